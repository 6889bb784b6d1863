// SPDX-License-Identifier: MIT
// An in-memory file behind the host's FileHandle / IoObject pair. It serves
// a byte string, keeps a read position, and logs every seek and read.
#pragma once

#include <cstdint>
#include <vector>

#include "qf_img/records.h"

namespace qftest {

struct IoEvent {
    enum Kind { Seek, Read } kind;
    std::uint32_t pos;    // position sought, or position the read started at
    std::uint32_t count;  // bytes a read delivered (0 for seeks)
    bool operator==(const IoEvent&) const = default;
};

// Expected log entries.
constexpr IoEvent seekTo(std::uint32_t pos) { return {IoEvent::Seek, pos, 0}; }
constexpr IoEvent readAt(std::uint32_t pos, std::uint32_t got) { return {IoEvent::Read, pos, got}; }

class MemoryFile {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes = {});
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    FileHandle* handle() { return &handle_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    std::vector<IoEvent> log;
    std::uint32_t position = 0;
    bool leaveCountUntouched = false;  // reads deliver bytes but store no count

private:
    struct Io {
        IoObject object;
        MemoryFile* owner;
    };
    static std::int32_t readOp(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got);
    static std::int32_t seekOp(IoObject* self, std::int32_t whence, std::uint32_t pos);

    std::vector<std::uint8_t> bytes_;
    Io io_{};
    FileHandle handle_{};
};

}  // namespace qftest
