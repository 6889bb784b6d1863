// SPDX-License-Identifier: MIT
// The reader's file input: an input file (a path, or standard input read
// into memory, since the module seeks) and the I/O object the module reads
// it through.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qf_img/records.h"
#include "qf_reader/kept_buffer.h"
#include "qf_reader/picture_reader.h"

namespace qf::reader {

class InputFile {
public:
    // Opens `path`. Throws std::runtime_error with a message naming the file
    // when it cannot be opened or read, or when it holds kMaxSize bytes or
    // more. "-" is standard input, read into memory: only its first
    // kHeadBytes here (all of it when it is shorter), so that the header can
    // be looked at before the rest is read (readRest).
    explicit InputFile(const std::string& path);
    // A file held in memory already, named `name` in messages; refused as
    // above when it holds kMaxSize bytes or more.
    InputFile(std::string name, std::vector<std::uint8_t> bytes);
    // The same for bytes held elsewhere, which outlive this object.
    InputFile(std::string name, std::span<const std::uint8_t> bytes);
    // A file whose bytes arrive while it is read (see ArrivingFile); its
    // size is what has come so far until it ends.
    InputFile(std::string name, ArrivingFile& arriving);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    static constexpr std::uint64_t kMaxSize = kMaxFileSize;
    // The eight header words.
    static constexpr std::size_t kHeadBytes = 16;

    // False while standard input is held only in part; readRest() reads the
    // rest (it throws as the constructor does).
    bool whole() const { return whole_; }
    void readRest();

    const std::string& name() const { return name_; }
    std::uint64_t size() const { return arriving_ != nullptr ? arriving_->sizeSoFar() : size_; }
    // Reads up to `count` bytes at `pos`; returns the number read, or -1 on an
    // I/O error (errno set).
    long readAt(void* dest, std::uint32_t count, std::uint64_t pos) const;
    // What changed in the file since it was opened (its size or its
    // modification time), empty when nothing did.
    std::string changed() const;

private:
    // Standard input into memory_ until it holds `upTo` bytes or ends.
    void readStandardInput(std::size_t upTo);

    std::string name_;
    int fd_ = -1;
    std::vector<std::uint8_t> memory_;     // standard input, or bytes given
    std::span<const std::uint8_t> bytes_;  // the bytes held in memory: memory_'s, or a caller's
    ArrivingFile* arriving_ = nullptr;
    // Reads of a file go through a window of kWindow bytes: the module reads
    // block after block of 4096 bytes, and a system call for each would cost
    // more than the decoding. The window's memory does not grow with the file.
    // 64 KB: larger reads are copied out of the kernel markedly slower here
    // (they no longer stay in the cache), and the window is never cleared,
    // only filled by the reads.
    using Window = KeptBuffer<KeptKind::InputWindow, std::size_t{1} << 16>;
    static constexpr std::size_t kWindow = Window::kBytes;
    mutable Window window_;  // kept on the thread for its next file
    mutable std::uint64_t windowPos_ = 0;
    mutable std::size_t windowBytes_ = 0;
    mutable bool windowAtEnd_ = false;  // the window reaches the end of the file
    std::uint64_t size_ = 0;
    bool whole_ = true;
    std::int64_t mtimeSec_ = 0, mtimeNsec_ = 0;
};

// The host's I/O object over an InputFile.
struct HostIo {
    IoObject io{};  // first: the module receives &io
    FileHandle handle{};
    const InputFile* file = nullptr;
    std::uint64_t pos = 0;
    bool readFailed = false;  // an I/O error
    int readErrno = 0;

    explicit HostIo(const InputFile& f);
    HostIo(const HostIo&) = delete;
    HostIo& operator=(const HostIo&) = delete;
};

}  // namespace qf::reader
