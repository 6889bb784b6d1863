// SPDX-License-Identifier: MIT
// The module as this host sees it: loaded with dlopen, reached through the
// entry table that VwGetRtns fills at host level 30, set up once per process
// (VwLocalUp) and torn down at exit (VwLocalDown). decode() drives one file
// through the usual sequence of calls on a record of its own, so several
// decodes may run at once on different threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"
#include "qf_img/entry_points.h"
#include "qf_img/records.h"

namespace qfimg {

using Rgb = std::array<std::uint8_t, 3>;

// What the module announced at section start.
struct ImageInfo {
    BitmapHeader header{};
    std::vector<Rgb> palette;  // as sent, in order (empty: none sent)
    std::uint16_t lineBytes = 0;
    char fileType[40] = {};  // the name the module wrote into FileInfo
};

// Receives the picture: start() once after section start, then every line.
// A false result ends the decode (the consumer keeps its own error).
class LineConsumer {
public:
    virtual ~LineConsumer() = default;
    virtual bool start(const ImageInfo& info) = 0;
    virtual bool line(const std::uint8_t* data, std::size_t bytes) = 0;
};

struct DecodeResult {
    bool opened = false;
    std::int32_t openResult = 0;
    bool stoppedByConsumer = false;
    std::uint32_t linesDelivered = 0;
    bool complete = false;   // the image-done signal came
    bool dataEnded = false;  // the file ended before the last line
    std::uint32_t dataEndedAtLine = 0;
    bool readFailed = false;
    int readErrno = 0;
};

class Module {
public:
    // Loads `path`; throws std::runtime_error with dlerror's text.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // libqf_img.so in the directory of the running program.
    static std::string besideProgram();

    // One file. With readLines false it stops after section start; with
    // stopAtDataEnd it stops after the first line made past the end of the file.
    DecodeResult decode(const InputFile& in, LineConsumer& consumer, bool readLines = true,
                        bool stopAtDataEnd = false) const;

    const std::string& path() const { return path_; }
    // The module's version (from its version marker) and build date and
    // time (from its information queries), e.g. "8.5.8.210.2512230113, built
    // Dec 23 2026 16:00:00"; parts it does not answer are left out.
    std::string version() const;

private:
    template <class Fn>
    Fn entry(unsigned slot) const {
        return reinterpret_cast<Fn>(table_.slot[slot]);
    }

    std::string path_;
    void* handle_ = nullptr;
    EntryTable table_{};
    ImgProc defaults_{};
    ImgLocal* local_ = nullptr;
};

}  // namespace qfimg
