// SPDX-License-Identifier: MIT
#include "support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace qftest {

// Serves a byte vector through the host's read and seek callbacks, logging each call. The
// callbacks are static and find their object through the owner pointer stored here, which is why a
// MemoryFile must stay where it was built.
MemoryFile::MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    io_.object.read = &MemoryFile::readOp;
    io_.object.seek = &MemoryFile::seekOp;
    io_.owner = this;
    handle_.io = &io_.object;
}

std::int32_t MemoryFile::readOp(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got) {
    // The cast relies on object being the first member of Io, so both have the same address.
    MemoryFile& f = *reinterpret_cast<Io*>(self)->owner;
    const std::size_t size = f.bytes_.size();
    // With 10 bytes and position 12, start becomes 10 and n 0: a read past the end succeeds with
    // nothing delivered.
    const std::size_t start = std::min<std::size_t>(f.position, size);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, size - start));
    if (n != 0) std::memcpy(dest, f.bytes_.data() + start, n);
    f.log.push_back({IoEvent::Read, f.position, n});
    f.position += n;
    if (!f.leaveCountUntouched) *got = n;
    return 0;
}

std::int32_t MemoryFile::seekOp(IoObject* self, std::int32_t, std::uint32_t pos) {
    MemoryFile& f = *reinterpret_cast<Io*>(self)->owner;
    f.position = pos;
    f.log.push_back({IoEvent::Seek, pos, 0});
    return 0;
}

}  // namespace qftest
