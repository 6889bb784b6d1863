// SPDX-License-Identifier: MIT
// The module as the reader sees it: loaded with dlopen, reached through the
// entry table that VwGetRtns fills at host level 30, set up once per process
// (VwLocalUp) and torn down at exit (VwLocalDown). A ModuleStream drives one
// file through the usual sequence of calls on a record of its own, so several
// files may be read at once on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input_file.h"
#include "qf_img/entry_points.h"
#include "qf_img/records.h"
#include "qf_reader/picture_reader.h"

namespace qf::reader {

// What the module announced at section start.
struct ImageInfo {
    BitmapHeader header{};
    std::vector<Rgb> palette;  // as sent, in order (empty: none sent)
    std::uint16_t lineBytes = 0;
    char fileType[40] = {};  // the name the module wrote into FileInfo
};

// Receives the module's lines in order; false stops the reading.
class LineConsumer {
public:
    virtual ~LineConsumer() = default;
    virtual bool line(const std::uint8_t* data, std::size_t bytes) = 0;
};

class Module {
public:
    // Loads `path`; throws std::runtime_error with dlerror's text.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::string version() const;

private:
    friend class ModuleStream;
    void closePlatform();
    template <class Fn>
    Fn entry(unsigned slot) const {
        return reinterpret_cast<Fn>(table_.slot[slot]);
    }

    void* handle_ = nullptr;
    std::vector<void*> platform_;  // the platform libraries, loaded before the module
    EntryTable table_{};
    ImgProc defaults_{};
    ImgLocal* local_ = nullptr;
};

// One file through the module: open and section start at construction,
// then its lines; closed and freed at destruction.
class ModuleStream {
public:
    ModuleStream(const Module& module, const InputFile& in);
    ~ModuleStream();
    ModuleStream(const ModuleStream&) = delete;
    ModuleStream& operator=(const ModuleStream&) = delete;

    // 0 when the stream is open (VwStreamOpen's result otherwise; 0 with no
    // record is reported as -2).
    std::int32_t openResult() const { return openResult_; }
    const ImageInfo& info() const { return info_; }
    // Every line, each as soon as it is decoded; stops before a line made of
    // the end-of-data fill (EndedEarly, firstMissingRow that line). The rows
    // after it are the caller's. Once per stream.
    ReadResult readLines(LineConsumer& consumer);
    // After an early end: where in the file the line the data ends in begins.
    std::uint64_t endedLineStart() const { return endedLineStart_; }

    struct Job;  // the state the routines see through user1

private:
    const Module& module_;
    const InputFile& in_;
    HostIo io_;
    ImgProc* proc_ = nullptr;
    std::int32_t openResult_ = -2;
    ImageInfo info_;
    std::unique_ptr<Job> job_;
    std::uint64_t endedLineStart_ = 0;
};

}  // namespace qf::reader
