// SPDX-License-Identifier: MIT
// Byte-wise decoding: 1-, 8- and 24-bit lines, every byte complemented.
//
// Runs are not clipped at lineBytes and positions wrap at 65536, as the
// format's decoders always did. Writes that would fall outside the line
// buffer are dropped, checked once per operation; the bytes taken from the
// file and every byte inside the buffer are exactly as without the bound.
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
#include <algorithm>
#include <cstring>

#include "gem/bulk_bytes.h"
#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/read_lines.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

// Takes `count` bytes into `out`, each complemented.
void takeComplemented(InputCursor& in, std::uint8_t* out, std::uint32_t count) {
    in.takeBytes(count, [out](const std::uint8_t* from, std::uint32_t n, std::uint32_t at) {
        complementCopy(out + at, from, n);
    });
}

// Eight bytes of copies of a pattern of 1, 2, 4 or 8 bytes at `from`.
std::uint64_t patternWord(const std::uint8_t* from, std::uint32_t len) {
    switch (len) {
        case 1: return from[0] * 0x0101010101010101ull;
        case 2: return load16(from) * 0x0001000100010001ull;
        case 4: return load32(from) * 0x0000000100000001ull;
        default: return load64(from);
    }
}

// Fills out[len .. total) with copies of out[0 .. len), total > len.
void repeatPattern(std::uint8_t* out, std::uint32_t len, std::uint32_t total) {
    if (len <= 8 && (len & (len - 1)) == 0 && (total & (len - 1)) == 0) {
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
Block16 patternBlock(const std::uint8_t* from, std::uint32_t len) {
    const std::uint64_t word = patternWord(from, len);
    const std::uint64_t words[2] = {word, word};
    Block16 block;
    std::memcpy(&block, words, sizeof block);
    return block;
}

struct ByteWriter {
    std::uint8_t* line;
    std::uint32_t bound;
    std::uint32_t patternLen;
    std::uint32_t lineBytes;
    bool wordPattern;  // patternLen is 1, 2, 4 or 8

    // Whether `count` bytes from `pos` lie inside the buffer without wrapping.
    bool fits(std::uint16_t pos, std::uint32_t count) const { return pos + count <= bound; }
    // Whether a store of `count` bytes from `pos` ends inside the line (see
    // the surplus stores at the top).
    bool inLine(std::uint16_t pos, std::uint32_t count) const { return pos + count <= lineBytes; }
    void put(std::uint32_t pos, std::uint8_t value) const {
        const std::uint32_t at = pos & 0xFFFF;
        if (at < bound) line[at] = value;
    }

    void solid(LinePos& pos, unsigned count, bool set) {
        const std::uint8_t value = set ? 0xFF : 0x00;
        std::uint8_t* out = line + pos;
        if (count <= 16 && inLine(pos, 16)) [[likely]] {
            storeBlock(out, splatBlock(value));
        } else if (count < 16 && fits(pos, count + 16)) {
            // Short runs near the line's end: 16 bytes stored, then the 16
            // after the run put back as they were.
            const Block16 after = loadBlock(out + count);
            storeBlock(out, splatBlock(value));
            storeBlock(out + count, after);
        } else if (fits(pos, count)) [[likely]] {
            fillBytes(out, value, count);
        } else {
            for (unsigned i = 0; i < count; ++i) put(pos + i, value);
        }
        pos += count;
    }

    void literal(InputCursor& in, LinePos& pos, unsigned count) {
        std::uint8_t* out = line + pos;
        if (count <= 16 && inLine(pos, 16) && in.inBlock(16)) [[likely]] {
            storeBlock(out, ~loadBlock(in.takeInBlock(count)));
        } else if (count <= 16 && fits(pos, count + 16) && in.inBlock(16)) {
            // As short solid runs near the line's end.
            const Block16 after = loadBlock(out + count);
            storeBlock(out, ~loadBlock(in.takeInBlock(count)));
            storeBlock(out + count, after);
        } else if (fits(pos, count)) [[likely]] {
            takeComplemented(in, out, count);
        } else {
            for (unsigned i = 0; i < count; ++i) put(pos + i, static_cast<std::uint8_t>(~in.take()));
        }
        pos += count;
    }

    // The first copy is taken from the file; further copies repeat it
    // cyclically up to patternLen x count (16-bit) bytes in all.
    void pattern(InputCursor& in, LinePos& pos, unsigned count) {
        const std::uint32_t len = patternLen;
        if (len == 0) return;
        const std::uint32_t product = (len * count) & 0xFFFF;
        const std::uint32_t total = product <= len ? len : product;
        std::uint8_t* out = line + pos;
        if (len <= 8 && (len & (len - 1)) == 0 && in.inBlock(len) &&
            (inLine(pos, (total + 15) & ~15u) ||
             ((total & (len - 1)) == 0 && total >= 16 && fits(pos, total)))) [[likely]] {
            // A pattern of 1, 2, 4 or 8 bytes fills a block, made from the
            // file's bytes. Every block stored starts at a whole number of
            // copies: at a multiple of 16, or at total - 16 when the run is
            // whole copies; its bytes past the run end inside the line.
            const Block16 block = ~patternBlock(in.takeInBlock(len), len);
            if (inLine(pos, (total + 15) & ~15u)) {
                for (std::uint32_t at = 0; at < total; at += 16) storeBlock(out + at, block);
            } else {
                for (std::uint32_t at = 0; at + 16 < total; at += 16) storeBlock(out + at, block);
                storeBlock(out + total - 16, block);
            }
        } else if (fits(pos, total)) [[likely]] {
            takeComplemented(in, out, len);
            if (total > len) repeatPattern(out, len, total);
        } else {
            // Part of the run falls outside the buffer, perhaps its first copy.
            // A run covers fewer than 65536 positions, so each is written
            // once: place each pattern byte at all of its positions as taken.
            for (std::uint32_t j = 0; j < len; ++j) {
                const auto value = static_cast<std::uint8_t>(~in.take());
                for (std::uint32_t k = j; k < total; k += len) put(pos + k, value);
            }
        }
        pos += total;
    }

    // Solid and literal runs of up to 32 bytes, for a position at least 32
    // bytes before lineBytes and 34 file bytes in the block: two blocks
    // stored whatever the run's length, so that the length costs no branch.
    // (The kind is left to a branch: in documents it predicts well, and a
    // mask would make the next take wait for this operation's count.)
    // Returns false, having taken nothing, for every other operation.
    bool shortRun(InputCursor& in, LinePos& pos) const {
        const std::uint8_t* from = in.takeInBlock(0);
        const unsigned op = from[0];
        if (op == 0) return shortPattern(in, from, pos);
        const bool isLiteral = op == 0x80;
        const unsigned count = isLiteral ? from[1] : op & 0x7Fu;
        if (count > 32) return false;
        // The fill: file zeros are stored as 0xFF, file ones as 0x00.
        const Block16 fill = splatBlock(static_cast<std::uint8_t>(op < 0x80 ? 0xFF : 0x00));
        const Block16 pick = splatBlock(static_cast<std::uint8_t>(isLiteral ? 0xFF : 0x00));
        std::uint8_t* out = line + pos;
        storeBlock(out, (~loadBlock(from + 2) & pick) | (fill & ~pick));
        storeBlock(out + 16, (~loadBlock(from + 18) & pick) | (fill & ~pick));
        in.takeInBlock(isLiteral ? 2 + count : 1);
        pos += count;
        return true;
    }

    // A pattern run of up to 32 bytes of a 1-, 2-, 4- or 8-byte pattern, away
    // from the line's start (where 0x00 0x00 is a replication record): two
    // blocks of copies, as shortRun stores them.
    bool shortPattern(InputCursor& in, const std::uint8_t* from, LinePos& pos) const {
        const std::uint32_t len = patternLen;
        if (pos == 0 || !wordPattern) return false;
        const std::uint32_t product = len * from[1];  // below 65536: no wrap
        const std::uint32_t total = product <= len ? len : product;
        if (total > 32) return false;
        const Block16 block = ~patternBlock(from + 2, len);
        std::uint8_t* out = line + pos;
        storeBlock(out, block);
        storeBlock(out + 16, block);
        in.takeInBlock(2 + len);
        pos += total;
        return true;
    }
};

// One byte-wise line: runs from position 0 until the position reaches
// lineBytes, short runs through the two-block form where it applies.
struct ByteWiseLine {
    static constexpr DecodePath kPath = DecodePath::ByteWise;
    ByteWriter writer;

    explicit ByteWiseLine(const ImgProc* proc)
        : writer{proc->line, writeBound(proc), proc->patternLen, proc->lineBytes,
                 proc->patternLen != 0 && proc->patternLen <= 8 &&
                     (proc->patternLen & (proc->patternLen - 1)) == 0} {}

    void decode(InputCursor& in, ImgProc* proc) {
        const std::uint16_t lineBytes = proc->lineBytes;
        LinePos pos;
        do {
            if (pos + 32 <= lineBytes && in.inBlock(34) && writer.shortRun(in, pos)) [[likely]]
                continue;
            decodeOperation(in, proc, writer, pos);
        } while (lineBytes > pos);
    }
};

}  // namespace

void readByteWise(FileHandle* file, ImgProc* proc) { readLines<ByteWiseLine>(file, proc); }

}  // namespace qf
