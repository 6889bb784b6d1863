// SPDX-License-Identifier: MIT
// The block forms of the byte-wise path's operations: the same bytes taken
// and written as by the exact forms in bytewise_path.cpp, in words and
// 16-byte blocks. Each returns false, having taken and written nothing, where
// its guard leaves the operation to the exact form.
//
// Surplus stores. The operations of a line write one contiguous stretch
// from position 0: each begins where the one before ended, and the line is
// not complete until the position reaches lineBytes or wraps past 65535.
// So a store of whole blocks that runs past an operation's end but not past
// lineBytes is harmless: every byte it writes beyond the operation lies
// where a later operation of the same line writes (wraps included, as the
// position reaches 65536 >= lineBytes before it wraps), and that one writes
// it last; nothing is delivered before the line is complete. lineBytes is
// never more than the buffer, so such stores stay inside it. Where a store
// would pass lineBytes, the operation stores exactly its own bytes.
//
// Past lineBytes. Where the buffer has room, the line's decoder keeps the
// bytes from lineBytes aside (ByteTail, kept_tail.h) and lets short runs
// store their blocks up to 32 bytes past lineBytes (their reach); when the
// line is complete, every kept byte at or past the position where it
// ended is put back, so the buffer is left as the exact forms leave it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gem/block_forms.h"
#include "gem/bulk_bytes.h"
#include "gem/kept_tail.h"
#include "gem/line_pos.h"
#include "gem/run_grammar.h"
#include "input/block_input.h"

namespace qf::byte_blocks {

// The bytes a pattern run covers: `count` copies of `len` bytes, modulo
// 65536 as positions are, and never fewer than the copy taken from the file.
inline std::uint32_t patternRunBytes(std::uint32_t len, std::uint32_t count) {
    const std::uint32_t product = LinePos::wrapped(len * count);
    return product <= len ? len : product;
}

// Takes `count` bytes into `out`, each complemented.
inline void takeComplemented(InputCursor& in, std::uint8_t* out, std::uint32_t count) {
    in.takeBytes(count, [out](const std::uint8_t* from, std::uint32_t n, std::uint32_t at) {
        complementCopy(out + at, from, n);
    });
}

// Eight bytes of copies of a pattern of 1, 2, 4 or 8 bytes at `from`.
inline std::uint64_t patternWord(const std::uint8_t* from, std::uint32_t len) {
    switch (len) {
        case 1: return from[0] * 0x0101010101010101ull;
        case 2: return load16(from) * 0x0001000100010001ull;
        case 4: return load32(from) * 0x0000000100000001ull;
        default: return load64(from);
    }
}

// Fills out[len .. total) with copies of out[0 .. len), total > len.
inline void repeatPattern(std::uint8_t* out, std::uint32_t len, std::uint32_t total) {
    if (isWordPattern(len) && (total & (len - 1)) == 0) {
        // A pattern of 1, 2, 4 or 8 bytes fills a word; every word stored
        // starts at a whole number of copies, the last one included.
        const std::uint64_t word = patternWord(out, len);
        std::uint32_t at = len;
        for (; at + 8 <= total; at += 8) store64(out + at, word);
        if (at < total) {
            if (total >= 8) {
                store64(out + total - 8, word);
            } else {
                for (; at < total; ++at) out[at] = out[at - len];
            }
        }
        return;
    }
    // Doubling: the stretch written so far, whole copies, goes after itself.
    for (std::uint32_t done = len; done < total;) {
        const std::uint32_t n = std::min(done, total - done);
        std::memcpy(out + done, out, n);
        done += n;
    }
}

// Sixteen bytes of copies of a pattern of 1, 2, 4 or 8 bytes at `from`.
inline Block16 patternBlock(const std::uint8_t* from, std::uint32_t len) {
    const std::uint64_t word = patternWord(from, len);
    const std::uint64_t words[2] = {word, word};
    Block16 block;
    std::memcpy(&block, words, sizeof block);
    return block;
}

// Whether a store of `count` bytes from `pos` ends inside the line (see the
// surplus stores at the top).
inline bool inLine(LinePos pos, std::uint32_t count, std::uint32_t lineBytes) {
    return pos + count <= lineBytes;
}

// A solid run of `count` bytes of `value` that lies in the buffer.
inline bool solid(const ClippedLine& line, std::uint32_t lineBytes, LinePos pos, unsigned count,
                  std::uint8_t value) {
    if (!kBlockForms || !line.fits(pos, count)) [[unlikely]]
        return false;
    std::uint8_t* out = line.at(pos);
    if (count <= 16 && inLine(pos, 16, lineBytes)) [[likely]] {
        storeBlock(out, splatBlock(value));
    } else if (count < 16 && line.fits(pos, count + 16)) {
        // Short runs near the line's end: 16 bytes stored, then the 16
        // after the run put back as they were.
        const Block16 after = loadBlock(out + count);
        storeBlock(out, splatBlock(value));
        storeBlock(out + count, after);
    } else {
        fillBytes(out, value, count);
    }
    return true;
}

// A literal run of `count` bytes that lies in the buffer.
inline bool literal(const ClippedLine& line, std::uint32_t lineBytes, InputCursor& in, LinePos pos,
                    unsigned count) {
    if (!kBlockForms || !line.fits(pos, count)) [[unlikely]]
        return false;
    std::uint8_t* out = line.at(pos);
    if (count <= 16 && inLine(pos, 16, lineBytes) && in.inBlock(16)) [[likely]] {
        storeBlock(out, ~loadBlock(in.takeInBlock(count)));
    } else if (count <= 16 && line.fits(pos, count + 16) && in.inBlock(16)) {
        // As short solid runs near the line's end.
        const Block16 after = loadBlock(out + count);
        storeBlock(out, ~loadBlock(in.takeInBlock(count)));
        storeBlock(out + count, after);
    } else {
        takeComplemented(in, out, count);
    }
    return true;
}

// A pattern run of `total` bytes of copies of `len` bytes that lies in the
// buffer: the first copy taken into the line, the others copied from it.
inline bool pattern(const ClippedLine& line, std::uint32_t lineBytes, InputCursor& in, LinePos pos,
                    std::uint32_t len, std::uint32_t total) {
    if (!kBlockForms || !line.fits(pos, total)) [[unlikely]]
        return false;
    std::uint8_t* out = line.at(pos);
    if (isWordPattern(len) && in.inBlock(len) &&
        (inLine(pos, (total + 15) & ~15u, lineBytes) || ((total & (len - 1)) == 0 && total >= 16)))
        [[likely]] {
        // A pattern of 1, 2, 4 or 8 bytes fills a block, made from the
        // file's bytes. Every block stored starts at a whole number of
        // copies: at a multiple of 16, or at total - 16 when the run is
        // whole copies; its bytes past the run end inside the line.
        const Block16 block = ~patternBlock(in.takeInBlock(len), len);
        if (inLine(pos, (total + 15) & ~15u, lineBytes)) {
            for (std::uint32_t at = 0; at < total; at += 16) storeBlock(out + at, block);
        } else {
            fillBlocks(out, block, total);
        }
    } else {
        takeComplemented(in, out, len);
        if (total > len) repeatPattern(out, len, total);
    }
    return true;
}

// A pattern run `op` at `from` of a 1-, 2-, 4- or 8-byte pattern
// (wordPatternLen, 0 for other lengths) that ends inside the line: up to 32
// bytes as two blocks, as shortRun stores them, longer ones a block at a
// time. A replication record is left to the caller.
inline bool wordPattern(const ClippedLine& line, std::uint32_t lineBytes, InputCursor& in,
                        const std::uint8_t* from, const Operation& op, LinePos& pos,
                        std::uint32_t wordPatternLen) {
    const std::uint32_t len = wordPatternLen;
    if (len == 0 || op.isReplication(pos)) return false;
    const std::uint32_t total = patternRunBytes(len, op.count());
    const Block16 block = ~patternBlock(from + 2, len);
    std::uint8_t* out = line.at(pos);
    if (total <= 32) {
        storeBlock(out, block);
        storeBlock(out + 16, block);
    } else if (inLine(pos, total, lineBytes)) {
        // A word pattern's run is whole copies and a block holds whole
        // copies, so the last block may end at the run's end.
        fillBlocks(out, block, total);
    } else {
        return false;
    }
    in.takeInBlock(2 + len);
    pos += total;
    return true;
}

// The 32 bytes past lineBytes that surplus stores may reach where the line
// keeps them (see "Past lineBytes" at the top).
using ByteTail = KeptTail<32>;

// Solid and literal runs of up to 32 bytes, and word pattern runs that end
// by `reach` (wordPattern), for a position at least 32 bytes before
// `reach` (lineBytes, or 32 bytes past it where the line keeps its tail)
// and 34 file bytes in the block: two blocks stored whatever the run's
// length, so that the length costs no branch. The kind is picked by
// branches, a pattern run tested first: in documents they predict well, and
// blending fill and data by masks made the next opcode's take wait for this
// operation's count. Carries out the operation and advances the position,
// or returns false, having taken nothing, for every other operation.
// (Replication records and literal runs of up to lineBytes taken here too
// measured slower on every bilevel picture but one: the loop grew.)
inline bool shortRun(const ClippedLine& line, std::uint32_t reach, InputCursor& in, LinePos& pos,
                     std::uint32_t wordPatternLen) {
    if (!kBlockForms || !inLine(pos, 32, reach) || !in.inBlock(34)) return false;
    const std::uint8_t* from = in.takeInBlock(0);
    const Operation op = classifyAt(from);
    if (op.isPattern()) return wordPattern(line, reach, in, from, op, pos, wordPatternLen);
    std::uint8_t* out = line.at(pos);
    // The count is tested in each branch, where it is one known byte.
    if (op.isLiteral()) {
        if (op.count() > 32) return false;
        storeBlock(out, ~loadBlock(from + 2));
        storeBlock(out + 16, ~loadBlock(from + 18));
        in.takeInBlock(2 + op.count());
    } else {
        if (op.count() > 32) return false;
        const Block16 fill = splatBlock(op.solidValue());
        storeBlock(out, fill);
        storeBlock(out + 16, fill);
        in.takeInBlock(1);
    }
    pos += op.count();
    return true;
}

}  // namespace qf::byte_blocks
