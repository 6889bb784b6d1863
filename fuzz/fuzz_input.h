// SPDX-License-Identifier: MIT
// The fuzz input, read apart: the host's choices, the I/O object's behaviour
// per block, routine ids to install, and the file itself, given as it
// stands or as a short program that repeats fragments (so that a few hundred
// input bytes make a picture of 65535 lines and megabytes of coded data).
//
//   0..31   control bytes (the layout is in host_sequence_fuzzer.cpp)
//   then    8 bytes of I/O plan when control byte 30 bit 1 is set
//   then    8 bytes of routine ids when control byte 30 bit 2 is set
//   then    the file: raw, or when control byte 30 bit 0 is set, 18 header
//           bytes as they stand followed by fragments, each
//             L, Nlo, Nhi, then L bytes: the L bytes written N + 1 times
//           (a fragment cut short by the end of the input is written once).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gem_format.h"

namespace qffuzz {

constexpr std::size_t kControlBytes = 32;
constexpr std::size_t kPlanBytes = 8;
constexpr std::size_t kRoutineIdBytes = 8;
constexpr std::size_t kStructuredHeaderBytes = qf::format::kHeaderPrefixBytes;
constexpr std::size_t kLargestFile = std::size_t{8} << 20;  // a structured file stops growing here
constexpr std::uint32_t kBlock = 4096;

using qf::format::Bytes;

// What the host's read does at one block position.
struct BlockFault {
    enum Kind : std::uint8_t { Normal, Short, Fail, Oversized, NoCount } kind = Normal;
    std::uint32_t amount = 0;  // Short: bytes delivered; Oversized: the count reported
};

struct IoPlan {
    struct Entry {
        std::uint32_t block;
        BlockFault fault;
    };
    std::vector<Entry> entries;

    BlockFault at(std::uint32_t pos) const {
        for (const Entry& e : entries)
            if (e.block == pos / kBlock) return e.fault;
        return {};
    }
};

// Four entries of (block, kind): the block index is the byte, or for
// bytes of 0xF0 and up a block counted back from the file's last.
inline IoPlan planFrom(const std::uint8_t* p, std::size_t fileSize) {
    IoPlan plan;
    const auto blocks = static_cast<std::uint32_t>(fileSize / kBlock + 1);
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint8_t where = p[2 * i], kind = p[2 * i + 1];
        std::uint32_t block = where;
        if (where >= 0xF0) block = blocks > (where - 0xEFu) ? blocks - (where - 0xEFu) : 0;
        BlockFault f;
        switch (kind & 7u) {
            case 1:
                f.kind = BlockFault::Short;
                f.amount = 1 + (kind >> 3) * 130u;  // 1 to 4031
                break;
            case 2: f.kind = BlockFault::Fail; break;
            case 3:
                f.kind = BlockFault::Oversized;
                f.amount = 4097 + (kind >> 3) * 1000u;  // 4097 to 35097: past 32767 the count is negative
                break;
            case 4: f.kind = BlockFault::NoCount; break;
            default: continue;
        }
        plan.entries.push_back({block, f});
    }
    return plan;
}

// What the host's read at `pos` puts into the buffer and reports, given
// the file and the plan. The same position always gives the same answer.
struct BlockRead {
    std::uint32_t fileBytes = 0;  // the file's bytes from `pos` on, placed at the start of the buffer
    std::uint32_t filler = 0;     // then as many bytes of `fill`
    std::uint8_t fill = 0;
    std::uint32_t count = 0;  // stored into the count variable
    bool storesCount = true;
    std::uint32_t placed() const { return fileBytes + filler; }
    // Writes what the read places into `dest`.
    void place(const Bytes& file, std::uint32_t pos, std::uint8_t* dest) const {
        if (fileBytes != 0) std::memcpy(dest, file.data() + pos, fileBytes);
        if (filler != 0) std::memset(dest + fileBytes, fill, filler);
    }
};

inline BlockRead hostRead(const Bytes& file, const IoPlan& plan, std::uint32_t pos, bool noCountAtAll) {
    BlockRead r;
    const std::size_t avail = pos < file.size() ? std::min<std::size_t>(file.size() - pos, kBlock) : 0;
    r.fileBytes = static_cast<std::uint32_t>(avail);
    r.count = r.fileBytes;
    r.storesCount = !noCountAtAll;
    const BlockFault f = plan.at(pos);
    switch (f.kind) {
        case BlockFault::Short:
            r.fileBytes = std::min(r.fileBytes, f.amount);
            r.count = r.fileBytes;
            break;
        case BlockFault::Fail:  // scribbled, and a count of -1
            r.fileBytes = 0;
            r.filler = kBlock;
            r.fill = 0xA5;
            r.count = 0xFFFFFFFFu;
            break;
        case BlockFault::Oversized:  // a whole block written, more reported
            r.filler = kBlock - r.fileBytes;
            r.fill = 0x5A;
            r.count = f.amount;
            break;
        case BlockFault::NoCount: r.storesCount = false; break;
        case BlockFault::Normal: break;
    }
    return r;
}

// The count as the module keeps it: the signed 16-bit value of the count
// stored, 4097 to 32767 held to one block.
inline std::int16_t keptCount(const BlockRead& r) {
    if (!r.storesCount) return 0;
    auto c = static_cast<std::int16_t>(r.count & 0xFFFF);
    if (c > static_cast<std::int16_t>(kBlock)) c = static_cast<std::int16_t>(kBlock);
    return c;
}

// The byte stream that reading from block position `from` on delivers
// (position 0: the file as the module reads it from open): whole blocks up
// to the first that is not whole, whose bytes (if any) come last. These are
// the file's bytes from `from` on, and past the file's end (where a read
// reported a whole block it did not have) the filler of those reads.
struct Delivered {
    std::size_t size = 0;
    std::int16_t lastCount = 0;  // the count kept from the read that ended it
};

inline Delivered deliveredStream(const Bytes& file, const IoPlan& plan, bool noCountAtAll,
                                 std::uint32_t from = 0) {
    Delivered out;
    for (std::uint32_t pos = from;; pos += kBlock) {
        const std::int16_t c = keptCount(hostRead(file, plan, pos, noCountAtAll));
        out.lastCount = c;
        if (c <= 0) break;
        out.size += static_cast<std::size_t>(c);
        if (c < static_cast<std::int16_t>(kBlock)) break;
    }
    return out;
}

// The bytes of a delivered stream that runs past the file's end.
inline Bytes deliveredBytes(const Bytes& file, const IoPlan& plan, bool noCountAtAll, std::uint32_t from,
                            std::size_t size) {
    Bytes out(size);
    for (std::size_t at = 0; at < size; at += kBlock) {
        const auto pos = static_cast<std::uint32_t>(from + at);
        const BlockRead r = hostRead(file, plan, pos, noCountAtAll);
        Bytes block(kBlock);
        r.place(file, pos, block.data());
        std::memcpy(out.data() + at, block.data(), std::min<std::size_t>(kBlock, size - at));
    }
    return out;
}

// Expands the structured form of a file into `out` (whose storage is kept
// from one input to the next).
inline void expandFile(const std::uint8_t* p, std::size_t n, Bytes& out) {
    const std::size_t head = std::min(n, kStructuredHeaderBytes);
    out.assign(p, p + head);
    std::size_t i = head;
    while (i < n && out.size() < kLargestFile) {
        const std::size_t len = p[i];
        if (i + 3 > n) {
            out.insert(out.end(), p + i, p + n);
            break;
        }
        std::size_t times = 1 + (p[i + 1] | std::size_t{p[i + 2]} << 8);
        i += 3;
        const std::size_t have = std::min(len, n - i);
        if (have < len) times = 1;
        if (have != 0) {
            // The copies that still fit (the last may pass the limit), made
            // by doubling what is already written.
            times = std::min(times, (kLargestFile - out.size() + have - 1) / have);
            const std::size_t at = out.size(), bytes = times * have;
            out.resize(at + bytes);
            std::memcpy(out.data() + at, p + i, have);
            for (std::size_t done = have; done < bytes;) {
                const std::size_t chunk = std::min(done, bytes - done);
                std::memcpy(out.data() + at + done, out.data() + at, chunk);
                done += chunk;
            }
        }
        i += have;
    }
    if (out.size() > kLargestFile) out.resize(kLargestFile);
}

}  // namespace qffuzz
