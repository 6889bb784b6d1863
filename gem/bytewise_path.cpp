// Byte-wise decoding: 1-, 8- and 24-bit lines, every byte complemented.
//
// Runs are not clipped at lineBytes and positions wrap at 65536, as the
// format's decoders always did. Writes that would fall outside the line
// buffer are dropped, checked once per operation; the bytes taken from the
// file and every byte inside the buffer are exactly as without the bound.
#include <algorithm>
#include <cstring>

#include "gem/bulk_bytes.h"
#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/line_completion.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

// Takes `count` bytes into `out`, each complemented.
void takeComplemented(InputCursor& in, std::uint8_t* out, std::uint32_t count) {
    in.takeBytes(count, [out](const std::uint8_t* from, std::uint32_t n, std::uint32_t at) {
        complementCopy(out + at, from, n);
    });
}

// Fills out[len .. total) with copies of out[0 .. len), total > len.
void repeatPattern(std::uint8_t* out, std::uint32_t len, std::uint32_t total) {
    if (len <= 8 && (len & (len - 1)) == 0 && (total & (len - 1)) == 0) {
        // A pattern of 1, 2, 4 or 8 bytes fills a word; every word stored
        // starts at a whole number of copies, the last one included.
        std::uint64_t word = 0;
        switch (len) {
            case 1: word = out[0] * 0x0101010101010101ull; break;
            case 2: word = load16(out) * 0x0001000100010001ull; break;
            case 4: word = load32(out) * 0x0000000100000001ull; break;
            default: word = load64(out); break;
        }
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

struct ByteWriter {
    std::uint8_t* line;
    std::uint32_t bound;
    std::uint32_t patternLen;

    // Whether `count` bytes from `pos` lie inside the buffer without wrapping.
    bool fits(std::uint16_t pos, std::uint32_t count) const { return pos + count <= bound; }
    void put(std::uint32_t pos, std::uint8_t value) const {
        const std::uint32_t at = pos & 0xFFFF;
        if (at < bound) line[at] = value;
    }

    void solid(std::uint16_t& pos, unsigned count, bool set) {
        const std::uint8_t value = set ? 0xFF : 0x00;
        if (count <= 16 && fits(pos, count + 16)) [[likely]] {
            // Short runs without a branch on their length: 16 bytes stored,
            // then the 16 after the run put back as they were.
            std::uint8_t* out = line + pos;
            const Block16 after = loadBlock(out + count);
            storeBlock(out, value == 0 ? Block16{} : ~Block16{});
            storeBlock(out + count, after);
        } else if (fits(pos, count)) [[likely]] {
            fillBytes(line + pos, value, count);
        } else {
            for (unsigned i = 0; i < count; ++i) put(pos + i, value);
        }
        pos = static_cast<std::uint16_t>(pos + count);
    }

    void literal(InputCursor& in, std::uint16_t& pos, unsigned count) {
        if (count <= 16 && fits(pos, count + 16) && in.inBlock(16)) [[likely]] {
            // As short solid runs: 16 bytes read and stored, the 16 after
            // the run put back.
            std::uint8_t* out = line + pos;
            const Block16 after = loadBlock(out + count);
            storeBlock(out, ~loadBlock(in.takeInBlock(count)));
            storeBlock(out + count, after);
        } else if (fits(pos, count)) [[likely]] {
            takeComplemented(in, line + pos, count);
        } else {
            for (unsigned i = 0; i < count; ++i) put(pos + i, static_cast<std::uint8_t>(~in.take()));
        }
        pos = static_cast<std::uint16_t>(pos + count);
    }

    // The first copy is taken from the file; further copies repeat it
    // cyclically up to patternLen x count (16-bit) bytes in all.
    void pattern(InputCursor& in, std::uint16_t& pos, unsigned count) {
        const std::uint32_t len = patternLen;
        if (len == 0) return;
        const std::uint32_t product = (len * count) & 0xFFFF;
        const std::uint32_t total = product <= len ? len : product;
        if (fits(pos, total)) [[likely]] {
            std::uint8_t* out = line + pos;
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
        pos = static_cast<std::uint16_t>(pos + total);
    }
};

}  // namespace

void readByteWise(FileHandle* file, ImgProc* proc) {
    InputCursor in(file, proc);
    for (;;) {
        // lineNo changes only in line completion, so the test that comes
        // before every operation answers alike for all of a line's: it is
        // made at the first. The record is read afresh for every line.
        if (proc->save.lineNo >= proc->header.hdrHeight) break;
        ByteWriter writer{proc->line, writeBound(proc), proc->patternLen};
        const std::uint16_t lineBytes = proc->lineBytes;
        std::uint16_t pos = 0;
        do {
            decodeOperation(in, proc, writer, pos);
        } while (lineBytes > pos);
        in.sync();
        if (completeLine(proc, DecodePath::ByteWise) == AfterLine::Return) return;
        in.reload();
    }
    in.sync();
}

}  // namespace qf
