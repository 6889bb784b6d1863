// SPDX-License-Identifier: MIT
// The fuzz input, read apart: the host's choices, the I/O object's behaviour
// per block, routine ids to install, and the file itself, given as it
// stands or as a short program that repeats fragments (so that a few hundred
// input bytes make a picture of 65535 lines and megabytes of coded data).
//
//   0..31   control bytes (Control, below)
//   then    8 bytes of I/O plan when control byte 30 bit 1 is set
//   then    8 bytes of routine ids when control byte 30 bit 2 is set
//   then    the file: raw, or when control byte 30 bit 0 is set, 18 header
//           bytes as they stand followed by fragments, each
//             L, Nlo, Nhi, then L bytes: the L bytes written N + 1 times
//           (a fragment cut short by the end of the input is written once).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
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

// The control bytes: the host's choices.
//
//   0      routines: bits 0-1 the signal routine: 0 installed as null (the
//          do-nothing routine stands in), 1 answers from the table below,
//          2 none installed: VwLocalUp fills the record's slots with the
//          do-nothing routine, 3 as 2, then the answering routine on top;
//          bit 2 section, header and palette routines installed as null;
//          bit 3 the I/O object's reads store no count; bit 4 the section is
//          announced twice; bit 5 the stream is closed twice; bit 6 the save
//          block restored is bytes 16-27, not the one saved
//   1      failures: bits 0-1 the allocation that fails (1 the record's, 2
//          the line buffer's); bits 2-3 the lock that fails (likewise);
//          bits 4-5 the file type id: 0 1513, 1 1513 with high bits set,
//          2 another type, 3 -1513; bit 6 the record is opened a second
//          time after the first stream (each stream has half the time
//          budget); bit 7 with bit 6: without closing it first
//   2, 3   hostLevel for VwGetRtns, little-endian
//   4      option 112: 0 unreadable, 1-7 a value from kScratchOptions (one
//          of them a scratch area of nearly 4 GB, which the heap refuses),
//          8 and up that many kilobytes
//   5      save point: 0 after open, 1 after the section, n after n - 2
//          reads; 0xFF no save
//   6      reads between a save and its restore (and as many after it)
//   7      answers: bits 0-1 the stop answer, bits 2-3 the go-on answer
//   8-15   stop mask: SignalLineDone with (lineNo >> shift) % 64 == k is
//          answered with the stop answer when bit k is set
//   16-27  a save block of the host's own (bit 6 of byte 0)
//   28, 29 a VwGetInfo query code, little-endian
//   30     bit 0 the file is structured; bit 1 an I/O plan follows (reads
//          that fail, stop short, report more than a block or store no
//          count, at chosen blocks); bit 2 routine ids follow, installed
//          before the host's own and checked slot by slot; bits 3-7 the
//          stop mask's shift (taken modulo 16)
//   31     bits 0-1 further save/restore rounds; bits 2-7 reads between rounds
struct Control {
    std::uint8_t routines = 0;     // byte 0
    std::uint8_t failures = 0;     // byte 1
    std::uint16_t hostLevel = 30;  // bytes 2, 3
    std::uint8_t option = 0;       // byte 4
    std::uint8_t savePoint = 0xFF;
    std::uint8_t phaseReads = 0;
    std::uint8_t answers = 0;    // byte 7
    std::uint64_t stopMask = 0;  // bytes 8 to 15, bit k: byte 8 + k / 8, bit k % 8
    std::uint8_t saveBlock[12] = {};
    std::uint16_t infoCode = 0;  // bytes 28, 29
    std::uint8_t flags = 0;      // byte 30
    std::uint8_t rounds = 0;     // byte 31

    // The control bytes at the start of an input of `size` bytes; those
    // that it does not hold are 0.
    static Control decode(const std::uint8_t* p, std::size_t size) {
        std::uint8_t b[kControlBytes] = {};
        if (size != 0) std::memcpy(b, p, std::min(size, kControlBytes));
        Control c;
        c.routines = b[0];
        c.failures = b[1];
        c.hostLevel = static_cast<std::uint16_t>(b[2] | b[3] << 8);
        c.option = b[4];
        c.savePoint = b[5];
        c.phaseReads = b[6];
        c.answers = b[7];
        c.stopMask = 0;
        for (unsigned i = 0; i < 8; ++i) c.stopMask |= std::uint64_t{b[8 + i]} << (8 * i);
        std::memcpy(c.saveBlock, b + 16, sizeof c.saveBlock);
        c.infoCode = static_cast<std::uint16_t>(b[28] | b[29] << 8);
        c.flags = b[30];
        c.rounds = b[31];
        return c;
    }

    std::array<std::uint8_t, kControlBytes> encode() const {
        std::array<std::uint8_t, kControlBytes> b{};
        b[0] = routines;
        b[1] = failures;
        b[2] = static_cast<std::uint8_t>(hostLevel & 0xFF);
        b[3] = static_cast<std::uint8_t>(hostLevel >> 8);
        b[4] = option;
        b[5] = savePoint;
        b[6] = phaseReads;
        b[7] = answers;
        for (unsigned i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(stopMask >> (8 * i));
        std::memcpy(b.data() + 16, saveBlock, sizeof saveBlock);
        b[28] = static_cast<std::uint8_t>(infoCode & 0xFF);
        b[29] = static_cast<std::uint8_t>(infoCode >> 8);
        b[30] = flags;
        b[31] = rounds;
        return b;
    }

    // What the bits say.
    unsigned signalMode() const { return routines & 3u; }
    bool signalAnswers() const { return (routines & 1u) != 0; }
    bool dummyByLocalUp() const { return (routines & 2u) != 0; }
    bool nullSectionRoutines() const { return (routines & 4u) != 0; }
    bool countUntouched() const { return (routines & 8u) != 0; }
    bool sectionTwice() const { return (routines & 16u) != 0; }
    bool closeTwice() const { return (routines & 32u) != 0; }
    bool hostileSaveBlock() const { return (routines & 64u) != 0; }
    unsigned allocFailure() const { return failures & 3u; }
    unsigned lockFailure() const { return failures >> 2 & 3u; }
    unsigned typeIdChoice() const { return failures >> 4 & 3u; }
    bool reopen() const { return (failures & 0x40u) != 0; }
    bool reopenWithoutClose() const { return (failures & 0xC0u) == 0xC0u; }
    bool savePointSet() const { return savePoint != 0xFF; }
    std::int32_t stopAnswer() const { return kStopAnswers[answers & 3u]; }
    std::int32_t goOnAnswer() const { return kGoOnAnswers[answers >> 2 & 3u]; }
    bool stopsAt(std::uint16_t lineNo) const {
        const unsigned k = (static_cast<unsigned>(lineNo) >> stopShift()) % 64u;
        return (stopMask >> k & 1u) != 0;
    }
    bool structuredFile() const { return (flags & 1u) != 0; }
    bool ioPlan() const { return (flags & 2u) != 0; }
    bool routineIds() const { return (flags & 4u) != 0; }
    unsigned stopShift() const { return (flags >> 3) % 16u; }
    unsigned restoreRounds() const { return 1 + (rounds & 3u); }
    unsigned readsBetweenRounds() const { return rounds >> 2; }

    static constexpr std::int32_t kStopAnswers[4] = {1, -1, 0x8000, 0x70000001};
    static constexpr std::int32_t kGoOnAnswers[4] = {0, 0x10000, static_cast<std::int32_t>(0xFFFF0000u),
                                                     0x7FFF0000};
};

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

// An input kept in a fuzz folder (the corpus, the regressions).
struct StoredInput {
    std::string name;
    Bytes bytes;
};

// Every input kept in `folders`: their regular files but dot files and
// notes (*.md), read whole.
inline std::vector<StoredInput> storedInputs(std::initializer_list<const char*> folders) {
    std::vector<StoredInput> inputs;
    for (const char* folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name.front() == '.' || entry.path().extension() == ".md")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            inputs.push_back({name, Bytes(std::istreambuf_iterator<char>(in), {})});
        }
    return inputs;
}

// The file of a host-sequence input, as the fuzz entry takes the input
// apart: after the control bytes, the I/O plan and the routine ids it
// asks for, as it stands or expanded from its structured form. Replays of
// the corpus through other readers start from it.
inline Bytes fileOfInput(const Bytes& input) {
    const std::size_t n = input.size();
    const Control control = Control::decode(input.data(), n);
    std::size_t at = std::min(n, kControlBytes);
    if (control.ioPlan()) at = std::min(n, at + kPlanBytes);
    if (control.routineIds()) at = std::min(n, at + kRoutineIdBytes);
    Bytes file;
    if (control.structuredFile())
        expandFile(input.data() + at, n - at, file);
    else
        file.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
    return file;
}

}  // namespace qffuzz
