// SPDX-License-Identifier: MIT
// The block forms of the four-plane path's operations: the same bytes taken
// and the same plane bits written as by the exact forms in
// four_plane_path.cpp, in words and 16-byte blocks. Each returns false,
// having taken and written nothing, where its guard leaves the operation to
// the exact form.
//
// Plane k owns bit k of both nibbles of every output byte; one file byte (8
// pixels) covers a group of four output bytes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gem/block_forms.h"
#include "gem/bulk_bytes.h"
#include "gem/byte_blocks.h"
#include "gem/line_pos.h"
#include "gem/plane_layout.h"
#include "gem/run_grammar.h"
#include "input/block_input.h"

namespace qf::plane_blocks {

// The bits of plane k for a file byte b of plane data, as the native 32-bit
// word of its four output bytes: with t = ~b, output byte i gets bit 7 - 2i
// of t in bit 4 + k and bit 6 - 2i in bit k. One table per plane spares a
// shift by a variable count; 4 KB of read-only data (the module writes no
// global variable).
using PlaneTable = std::array<std::uint32_t, 256>;
inline constexpr std::array<PlaneTable, 4> kPlaneBits = [] {
    std::array<PlaneTable, 4> tables{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned t = ~b & 0xFFu;
        std::uint32_t word = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned bits = ((t >> (7 - 2 * i)) & 1u) << 4 | ((t >> (6 - 2 * i)) & 1u);
            const unsigned at = std::endian::native == std::endian::little ? i : 3 - i;
            word |= bits << (8 * at);
        }
        for (unsigned k = 0; k < 4; ++k) tables[k][b] = word << k;
    }
    return tables;
}();

inline constexpr std::uint64_t kPlane0Mask = 0x1111111111111111ull;
inline std::uint64_t mask64(unsigned plane) { return kPlane0Mask << plane; }
inline std::uint32_t mask32(unsigned plane) { return static_cast<std::uint32_t>(kPlane0Mask) << plane; }

// Sixteen file bytes at a time in vector registers (SSE2, NEON): each byte
// repeated into the four lanes of its group, then per lane the two bits of
// t = ~b that the lane's place in its group selects, as compare masks.
using Words16 = std::uint16_t __attribute__((vector_size(16)));
using Words64 = std::uint64_t __attribute__((vector_size(16)));

inline constexpr Block16 kHighSelect = {0x80, 0x20, 0x08, 0x02, 0x80, 0x20, 0x08, 0x02,
                                        0x80, 0x20, 0x08, 0x02, 0x80, 0x20, 0x08, 0x02};
inline constexpr Block16 kLowSelect = {0x40, 0x10, 0x04, 0x01, 0x40, 0x10, 0x04, 0x01,
                                       0x40, 0x10, 0x04, 0x01, 0x40, 0x10, 0x04, 0x01};

// Every lane holding `bits`, for each plane k of its high bit 0x10 << k,
// its low bit 0x01 << k and both: read-only data, not built in registers.
constexpr Block16 splat(std::uint8_t b) { return Block16{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b}; }
inline constexpr Block16 kHighBit[4] = {splat(0x10), splat(0x20), splat(0x40), splat(0x80)};
inline constexpr Block16 kLowBit[4] = {splat(0x01), splat(0x02), splat(0x04), splat(0x08)};
inline constexpr Block16 kBothBits[4] = {splat(0x11), splat(0x22), splat(0x44), splat(0x88)};

// All-ones in the lanes of the first k groups of a block, k = 0 .. 4.
inline constexpr std::uint8_t X = 0xFF;
inline constexpr Block16 kLeadingGroups[5] = {Block16{}, Block16{X, X, X, X}, Block16{X, X, X, X, X, X, X, X},
                                              Block16{X, X, X, X, X, X, X, X, X, X, X, X}, ~Block16{}};

// Lanes 4j to 4j + 3 of the result: file byte j of the four in the lower or
// upper half of `pairs`, which holds eight file bytes each doubled.
inline Block16 repeatFour(Block16 pairs, bool upper) {
    const auto w = std::bit_cast<Words16>(pairs);
    const Words16 r = upper ? __builtin_shufflevector(w, w, 4, 4, 5, 5, 6, 6, 7, 7)
                            : __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3);
    return std::bit_cast<Block16>(r);
}

// Stores at `out` the plane bits of 4 file bytes, repeated as repeatFour
// gives them, merged into the 16 output bytes `before`, which `out` held.
inline void mergeVector(std::uint8_t* out, Block16 before, Block16 repeated, Block16 high, Block16 low,
                        Block16 keep) {
    const auto highOn = std::bit_cast<Block16>((repeated & kHighSelect) == 0);
    const auto lowOn = std::bit_cast<Block16>((repeated & kLowSelect) == 0);
    storeBlock(out, (before & keep) | (highOn & high) | (lowOn & low));
}

// Merges the plane bits of `count` file bytes into the groups from `out`.
// A merge changes only this plane's bits, to values that depend on the
// file byte alone, so merging a group twice leaves what merging it once
// does: lengths that are not whole steps end with one overlapping step.
// That step reads its output bytes before the others are stored, so no
// load waits on an overlapping store.
// Out of line, as one copy: inlined at each of its callers it made the row
// loop some 700 bytes longer and a decode take more instructions.
[[gnu::noinline]] inline void unpackBytes(unsigned plane, std::uint8_t* out, const std::uint8_t* from,
                                          std::uint32_t count) {
    const Block16 high = kHighBit[plane], low = kLowBit[plane], keep = ~kBothBits[plane];
    if (count >= 16) {
        // 16 file bytes to 64 output bytes, `before` being what they held.
        auto step = [&](std::uint32_t i, const Block16(&before)[4]) {
            const Block16 src = loadBlock(from + i);
            const Block16 first =
                __builtin_shufflevector(src, src, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
            const Block16 second =
                __builtin_shufflevector(src, src, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
            std::uint8_t* o = out + std::size_t{4} * i;
            mergeVector(o, before[0], repeatFour(first, false), high, low, keep);
            mergeVector(o + 16, before[1], repeatFour(first, true), high, low, keep);
            mergeVector(o + 32, before[2], repeatFour(second, false), high, low, keep);
            mergeVector(o + 48, before[3], repeatFour(second, true), high, low, keep);
        };
        auto held = [&](std::uint32_t i, Block16(&before)[4]) {
            for (std::size_t k = 0; k < 4; ++k) before[k] = loadBlock(out + std::size_t{4} * i + 16 * k);
        };
        Block16 last[4];
        held(count - 16, last);
        std::uint32_t i = 0;
        for (; i + 16 <= count; i += 16) {
            Block16 before[4];
            held(i, before);
            step(i, before);
        }
        if (i < count) step(count - 16, last);
    } else if (count >= 4) {
        auto step = [&](std::uint32_t i, Block16 before) {
            Block16 src{};
            std::memcpy(&src, from + i, 4);
            const Block16 doubled =
                __builtin_shufflevector(src, src, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
            mergeVector(out + std::size_t{4} * i, before, repeatFour(doubled, false), high, low, keep);
        };
        const Block16 last = loadBlock(out + std::size_t{4} * (count - 4));
        std::uint32_t i = 0;
        for (; i + 4 <= count; i += 4) step(i, loadBlock(out + std::size_t{4} * i));
        if (i < count) step(count - 4, last);
    } else {
        const PlaneTable& table = kPlaneBits[plane];
        const auto keep32 = static_cast<std::uint32_t>(~mask64(plane));
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* o = out + std::size_t{4} * i;
            store32(o, (load32(o) & keep32) | table[from[i]]);
        }
    }
}

// Takes `count` file bytes and merges them into the groups from `out`.
inline void takeUnpacked(unsigned plane, InputCursor& in, std::uint8_t* out, std::uint32_t count) {
    in.takeBytes(count, [plane, out](const std::uint8_t* from, std::uint32_t n, std::uint32_t at) {
        unpackBytes(plane, out + std::size_t{4} * at, from, n);
    });
}

// A solid run of `bytes` output bytes of `value` (0xFF or 0x00, as the
// run's Operation gives it) that lies in the buffer: masked stores over
// them; setting or clearing bits twice is setting or clearing them once, so
// the last store may overlap (its bytes read before the others are stored).
inline bool solid(const ClippedLine& line, unsigned plane, LinePos pos, std::uint32_t bytes,
                  std::uint8_t value) {
    if (!kBlockForms || !line.fits(pos, bytes)) [[unlikely]]
        return false;
    std::uint8_t* out = line.at(pos);
    const bool set = value != 0;
    const Block16 mask = kBothBits[plane];
    const Block16 on = set ? mask : Block16{}, keep = ~mask;
    if (bytes >= 16) {
        std::uint8_t* const end = out + bytes;
        const Block16 last = loadBlock(end - 16);
        std::uint8_t* p = out;
        for (; p + 32 <= end; p += 32) {
            const Block16 a = loadBlock(p), b = loadBlock(p + 16);
            storeBlock(p, (a & keep) | on);
            storeBlock(p + 16, (b & keep) | on);
        }
        if (p + 16 <= end) {
            storeBlock(p, (loadBlock(p) & keep) | on);
            p += 16;
        }
        if (p < end) storeBlock(end - 16, (last & keep) | on);
    } else if (bytes >= 8) {
        const std::uint64_t m = mask64(plane), on64 = set ? m : 0;
        std::uint8_t* end = out + bytes - 8;
        const std::uint64_t first = load64(out), last = load64(end);
        store64(out, (first & ~m) | on64);
        store64(end, (last & ~m) | on64);
    } else {
        const std::uint32_t m = mask32(plane);
        store32(out, (load32(out) & ~m) | (set ? m : 0));
    }
    return true;
}

// A literal run of `count` file bytes whose groups lie in the buffer.
inline bool literal(const ClippedLine& line, unsigned plane, InputCursor& in, LinePos pos, unsigned count) {
    if (!kBlockForms || !line.fits(pos, 4 * count)) [[unlikely]]
        return false;
    takeUnpacked(plane, in, line.at(pos), count);
    return true;
}

// A pattern run of `groups` groups, copies of `len` file bytes, that lies
// in the buffer and covers no group twice: the first copy from the file,
// then doubling copies of this plane's bits of the copies written so far.
inline bool pattern(const ClippedLine& line, unsigned plane, InputCursor& in, LinePos pos, std::uint32_t len,
                    std::uint32_t groups) {
    if (!kBlockForms || groups > kPlaneGroups || !line.fits(pos, 4 * groups)) [[unlikely]]
        return false;
    if (groups == 0) {
        in.skip(len);
        return true;
    }
    std::uint8_t* out = line.at(pos);
    takeUnpacked(plane, in, out, len);
    const std::uint32_t total = 4 * groups;
    const std::uint64_t m64 = mask64(plane);
    const std::uint32_t m32 = mask32(plane);
    for (std::uint32_t done = 4 * len; done < total;) {
        const std::uint32_t n = std::min(done, total - done);
        std::uint8_t* to = out + done;
        std::uint32_t i = 0;
        for (; i + 8 <= n; i += 8) store64(to + i, (load64(to + i) & ~m64) | (load64(out + i) & m64));
        if (i < n) store32(to + i, (load32(to + i) & ~m32) | (load32(out + i) & m32));
        done += n;
    }
    return true;
}

// A narrow plane row's solid, literal and word pattern runs as whole
// blocks (rows of 64 file bytes or more stage their short runs instead,
// StagingWindow below). See byte_blocks.h for why a store may run past an
// operation's end inside the line: the operations of a plane row write
// this plane's bits of one contiguous stretch from position 0 to lineBytes
// or past it, so later ones of the same row rewrite whatever this plane's
// bits a block left past its operation; the other planes' bits are merged
// back as they were. The blocks lie at multiples of 16 from the line's
// start, so each load finds the block that the operation before stored at
// the same place and size, and does not wait for a store to commit.
struct ShortRuns {
    static constexpr unsigned kBlocks = 4;                  // 64 output bytes
    static constexpr unsigned kMaxCount = 4 * kBlocks - 3;  // file bytes, at any group offset
    static constexpr std::uint32_t kReach = 16 * kBlocks;   // bytes stored from the block start
    static constexpr std::uint32_t kFileBytes = 2 + 16;     // opcode, count, 16 data bytes read
    static constexpr std::size_t kBlockBytes = 16;          // a block, as an offset

    // The row as the burst sees it.
    struct Row {
        std::uint8_t* line;  // the line buffer
        unsigned plane;
        std::uint32_t lineBytes;
        std::uint32_t bound;    // the line buffer's write bound
        std::uint32_t wordLen;  // patternLen when it is 1, 2, 4 or 8, else 0
        // The plane's bits and the others', held in registers for the
        // burst rather than loaded from the tables for every operation.
        Block16 high, low, keep;
    };

    // Merges the file bytes of `count` groups from group `k` of the block
    // at `out` (a multiple of 16 from the line's start), the 16 file bytes
    // of each step of 16 groups given by chunk(step), lane j for group j of
    // the step (the lanes before group k are not merged). Only the blocks
    // the groups touch are stored; with `exact` the last one keeps its
    // groups past the run as they were (the blocks end past lineBytes,
    // where no later operation of the row writes).
    template <class Chunk>
    static void mergeGroups(std::uint8_t* out, unsigned plane, unsigned k, std::uint32_t count, bool exact,
                            Chunk&& chunk) {
        const std::uint32_t span = k + count;
        const std::uint32_t blocks = (span + 3) / 4;
        const Block16 high = kHighBit[plane], low = kLowBit[plane], keep = ~kBothBits[plane];
        for (std::uint32_t b = 0; b < blocks; b += 4) {
            const Block16 src = chunk(b / 4);
            const Block16 halves[2] = {
                __builtin_shufflevector(src, src, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
                __builtin_shufflevector(src, src, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15,
                                        15)};
            for (std::uint32_t q = 0; q < 4 && b + q < blocks; ++q) {
                Block16 held = b + q == 0 ? kLeadingGroups[k] : Block16{};
                if (exact && b + q == blocks - 1) held |= ~kLeadingGroups[span - 4 * (blocks - 1)];
                std::uint8_t* o = out + kBlockBytes * (b + q);
                mergeVector(o, loadBlock(o), repeatFour(halves[q / 2], q % 2 != 0), high & ~held, low & ~held,
                            keep | held);
            }
        }
    }

    // A solid run of `count` groups from group `k` of the block at `out`,
    // stored as mergeGroups stores its blocks.
    static void solidGroups(std::uint8_t* out, unsigned plane, unsigned k, std::uint32_t count, bool exact,
                            bool set) {
        const std::uint32_t span = k + count;
        const std::uint32_t blocks = (span + 3) / 4;
        const Block16 mask = kBothBits[plane];
        for (std::uint32_t b = 0; b < blocks; ++b) {
            Block16 held = b == 0 ? kLeadingGroups[k] : Block16{};
            if (exact && b == blocks - 1) held |= ~kLeadingGroups[span - 4 * (blocks - 1)];
            const Block16 m = mask & ~held;
            std::uint8_t* o = out + kBlockBytes * b;
            const Block16 before = loadBlock(o);
            storeBlock(o, set ? before | m : before & ~m);
        }
    }

    // Any solid, literal or word pattern run (not a replication record) of
    // `count` groups whose blocks lie in the buffer; for a literal run,
    // `room` file bytes from `from` lie in the block. The bytes it takes, or
    // 0 when it is left to the other forms.
    static std::uint32_t anyRun(const Row& row, const std::uint8_t* from, const Operation& op,
                                std::uint32_t& pos, std::uint32_t room) {
        const std::uint32_t base = pos & ~15u;
        const unsigned k = (pos & 15u) / 4;
        std::uint32_t count;
        if (op.isPattern()) {
            if (row.wordLen == 0 || op.isReplication(LinePos(static_cast<std::uint16_t>(pos)))) return 0;
            count = row.wordLen * op.count();
        } else {
            count = op.count();
        }
        const std::uint32_t blocks = (k + count + 3) / 4;
        if (base + 16 * blocks > row.bound) return 0;
        const bool exact = base + 16 * blocks > row.lineBytes;
        std::uint8_t* out = row.line + base;
        std::uint32_t taken;
        if (op.isSolid()) {
            solidGroups(out, row.plane, k, count, exact, op.solidValue() != 0);
            taken = 1;
        } else if (op.isLiteral()) {
            // Step s loads its 16 bytes from 16s - k past the data's start
            // (the burst has a byte before the run's data when k is 3).
            const std::uint32_t steps = (k + count + 15) / 16;
            if (2 + 16 * steps > room + k) return 0;
            const std::uint8_t* data = from + 2;
            mergeGroups(out, row.plane, k, count, exact,
                        [&](std::uint32_t step) { return loadBlock(data + kBlockBytes * step - k); });
            taken = 2 + count;
        } else {
            // Copies of a pattern that divides 8 bytes: every step of 16
            // groups starts at a whole number of copies from the run's start.
            // Lane j holds copy byte j - k, modulo the pattern's length: the
            // word's bytes k places up (lanes in memory order).
            static_assert(std::endian::native == std::endian::little);
            const std::uint64_t word =
                std::rotl(byte_blocks::patternWord(from + 2, row.wordLen), 8 * static_cast<int>(k));
            const Words64 words = {word, word};
            const auto whole = std::bit_cast<Block16>(words);
            if (count != 0)
                mergeGroups(out, row.plane, k, count, exact, [&](std::uint32_t) { return whole; });
            taken = 2 + row.wordLen;
        }
        pos += 4 * count;
        return taken;
    }

    // One operation at `from`: a solid or literal run of up to kMaxCount
    // file bytes whose block and the three after it lie in the line as two
    // or four blocks, any other by anyRun. The bytes it takes, or 0 when it
    // is left to the other forms. `room` file bytes from `from` lie in the
    // block.
    static std::uint32_t run(const Row& row, const std::uint8_t* from, std::uint32_t& pos,
                             std::uint32_t room) {
        const Operation op = classifyAt(from);
        const unsigned count = op.count();
        if (op.isPattern() || count > kMaxCount || (pos & ~15u) + kReach > row.lineBytes) [[unlikely]]
            return anyRun(row, from, op, pos, room);
        const unsigned k = (pos & 15u) / 4;
        std::uint8_t* out = row.line + (pos & ~15u);
        // The first block keeps its groups before the position whole.
        const Block16 start = kLeadingGroups[k];
        const Block16 keep = row.keep;
        if (op.isSolid()) {
            // Both of the plane's bits set or cleared in every group.
            const Block16 on = op.solidValue() != 0 ? ~keep : Block16{};
            storeBlock(out, (loadBlock(out) & (keep | start)) | (on & ~start));
            storeBlock(out + 16, (loadBlock(out + 16) & keep) | on);
            if (k + count > 8) {
                storeBlock(out + 32, (loadBlock(out + 32) & keep) | on);
                storeBlock(out + 48, (loadBlock(out + 48) & keep) | on);
            }
            pos += 4 * count;
            return 1;
        }
        // The data by group from the block start, lane j holding file byte
        // j - k: a block loaded from k bytes before it (the lanes before the
        // run's are not merged).
        const Block16 src = loadBlock(from + 2 - k);
        const Block16 high = row.high, low = row.low;
        const Block16 first =
            __builtin_shufflevector(src, src, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const Block16 second =
            __builtin_shufflevector(src, src, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
        mergeVector(out, loadBlock(out), repeatFour(first, false), high & ~start, low & ~start, keep | start);
        mergeVector(out + 16, loadBlock(out + 16), repeatFour(first, true), high, low, keep);
        // The two blocks after them only for runs that reach them.
        if (k + count > 8) {
            mergeVector(out + 32, loadBlock(out + 32), repeatFour(second, false), high, low, keep);
            mergeVector(out + 48, loadBlock(out + 48), repeatFour(second, true), high, low, keep);
        }
        pos += 4 * count;
        return 2 + count;
    }
};

// Carries out the operations from the take position for as long as each is
// a solid, literal or word pattern run whose blocks lie in the buffer, the
// row goes on and the operation with the bytes read ahead of it
// (kFileBytes, a long literal run's data) lies in the input block; stops,
// having taken nothing of it, at the first other operation. Short runs away from the row's end take the
// two- or four-block form; the others are stored exactly past lineBytes.
// Returns whether the position moved.
inline bool shortRuns(const ClippedLine& line, unsigned plane, InputCursor& in, LinePos& pos,
                      std::uint32_t lineBytes, std::uint32_t patternLen) {
    using R = ShortRuns;
    // A run's data is read from up to 3 bytes before it (ShortRuns::run).
    const std::uint32_t left = in.leftInBlock();
    if (!kBlockForms || (pos & ~15u) + R::kReach > line.bound() || left < R::kFileBytes ||
        !in.hasByteBefore())
        return false;
    const R::Row row{line.at(LinePos{}),
                     plane,
                     lineBytes,
                     line.bound(),
                     isWordPattern(patternLen) ? patternLen : 0,
                     kHighBit[plane],
                     kLowBit[plane],
                     ~kBothBits[plane]};
    const std::uint8_t* const start = in.takeInBlock(0);
    const std::uint8_t* from = start;
    std::uint32_t at = pos;
    while (static_cast<std::uint32_t>(from - start) + R::kFileBytes <= left && at < lineBytes &&
           (at & ~15u) + R::kReach <= row.bound) {
        const std::uint32_t room = left - static_cast<std::uint32_t>(from - start);
        const std::uint32_t taken = R::run(row, from, at, room);
        if (taken == 0) break;
        from += taken;
    }
    in.takeInBlock(static_cast<std::uint32_t>(from - start));
    pos = LinePos(static_cast<std::uint16_t>(at));
    // Unless the burst ended at once, at another kind of operation.
    return from != start;
}

// A plane row's short solid and literal runs staged as file bytes and merged
// into the line buffer a window at a time, so that the bit spreading runs
// over 16 file bytes a step instead of once for every short operation.
//
// The window holds the file bytes of one contiguous stretch of this plane's
// groups: a solid run stands as its count of 0x00 or 0xFF bytes, a literal
// run as its data. It is merged (flush) when it is full, before any other
// operation of the row and at the row's end, so the plane's writes land in
// the order of its operations. It holds at most half a plane row
// (capacityFor), never a whole one, and its storage is kStorage bytes.
class StagingWindow {
public:
    static constexpr std::uint32_t kMaxHeld = 64;  // file bytes held at most
    static constexpr std::uint32_t kMaxRun = 32;   // the longest run staged
    // Smaller windows measured slower than ShortRuns on the real files
    // (rows of 50 to 60 file bytes).
    static constexpr std::uint32_t kMinHeld = 32;
    // The last run's two 16-byte stores may pass what is held.
    static constexpr std::uint32_t kStorage = kMaxHeld + kMaxRun;
    // A burst is taken from at most kBurst file bytes,
    // which with the read-ahead of the last lie in the input block.
    static constexpr std::uint32_t kBurst = 256;
    static constexpr std::uint32_t kReadAhead = 2 + kMaxRun;

    // Half a plane row of `lineBytes` (a file byte a group of four output
    // bytes), at most kMaxHeld; 0, no window, below kMinHeld.
    static constexpr std::uint32_t capacityFor(std::uint32_t lineBytes) {
        const std::uint32_t half = std::min((lineBytes + 3) / 4 / 2, kMaxHeld);
        return kBlockForms && half >= kMinHeld ? half : 0;
    }

    StagingWindow(const ClippedLine& line, std::uint32_t lineBytes)
        : line_(line), capacity_(capacityFor(lineBytes)) {}

    bool enabled() const { return capacity_ != 0; }

    // Carries out the operations from the take position for as long as
    // each is a solid or literal run whose groups lie in the buffer below
    // position 65536 and the plane row goes on, for no more than kBurst
    // file bytes: runs of up to kMaxRun file bytes (and the window's
    // capacity) staged, longer ones merged at once after what is held (a
    // literal run only when it lies in those bytes). Returns whether the
    // position moved; stops, having taken nothing of it, at the first other
    // operation.
    bool stage(unsigned plane, InputCursor& in, LinePos& pos, std::uint32_t lineBytes) {
        if (!enabled() || !in.inBlock(kReadAhead)) return false;
        // Near the block's end, one operation at a time.
        const std::uint32_t burst = in.inBlock(kBurst + kReadAhead) ? kBurst : 0;
        const std::uint8_t* const start = in.takeInBlock(0);
        const std::uint8_t* from = start;
        const std::uint32_t limit = std::min<std::uint32_t>(line_.bound(), LinePos::kCount - 1);
        std::uint32_t at = pos;
        while (static_cast<std::uint32_t>(from - start) <= burst && at < lineBytes) {
            const Operation op = classifyAt(from);
            if (op.isPattern()) break;
            const bool isLiteral = op.isLiteral();
            const unsigned count = op.count();
            if (at + 4 * count > limit) break;
            if (count > kMaxRun || count > capacity_) {
                // Longer runs are merged here, after what is held: a solid
                // run by the solid form, a literal run that lies in the
                // burst's bytes straight from the block.
                const auto taken = static_cast<std::uint32_t>(from - start);
                if (isLiteral && 2 + count > burst + kReadAhead - taken) break;
                flush(plane);
                if (isLiteral) {
                    unpackBytes(plane, line_.at(LinePos(static_cast<std::uint16_t>(at))), from + 2, count);
                    from += 2 + count;
                } else {
                    solid(line_, plane, LinePos(static_cast<std::uint16_t>(at)), 4 * count, op.solidValue());
                    from += 1;
                }
                at += 4 * count;
                continue;
            }
            if (held_ + count > capacity_) flush(plane);
            if (held_ == 0) first_ = at;
            std::uint8_t* to = bytes_ + held_;
            if (isLiteral) {
                storeBlock(to, loadBlock(from + 2));
                storeBlock(to + 16, loadBlock(from + 18));
                from += 2 + count;
            } else {
                // The run's file bytes: the complement of what it decodes to.
                const Block16 fill = splatBlock(static_cast<std::uint8_t>(~op.solidValue()));
                storeBlock(to, fill);
                storeBlock(to + 16, fill);
                from += 1;
            }
            held_ += count;
            at += 4 * count;
            if (held_ == capacity_) flush(plane);
        }
        in.takeInBlock(static_cast<std::uint32_t>(from - start));
        const bool moved = from != start;
        pos = LinePos(static_cast<std::uint16_t>(at));
        return moved;
    }

    // Merges what is held into the line buffer and empties the window.
    void flush(unsigned plane) {
        if (held_ == 0) return;
        unpackBytes(plane, line_.at(LinePos(static_cast<std::uint16_t>(first_))), bytes_, held_);
        held_ = 0;
    }

private:
    alignas(16) std::uint8_t bytes_[kStorage] = {};
    ClippedLine line_;
    std::uint32_t capacity_;
    std::uint32_t held_ = 0;   // file bytes held
    std::uint32_t first_ = 0;  // the output position of the first
};

}  // namespace qf::plane_blocks
