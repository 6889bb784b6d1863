// Byte-wise decoding: 1-, 8- and 24-bit lines, every byte complemented.
//
// Runs are not clipped at lineBytes and positions wrap at 65536, as the
// format's decoders always did. Writes that would fall outside the line
// buffer are dropped, checked once per operation; the bytes taken from the
// file and every byte inside the buffer are exactly as without the bound.
#include <cstring>

#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/line_completion.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

struct ByteWriter {
    std::uint8_t* line;
    std::uint32_t bound;

    bool fits(std::uint16_t pos, std::uint32_t count) const { return pos + count <= bound; }
    void put(std::uint32_t pos, std::uint8_t value) const {
        const std::uint32_t at = pos & 0xFFFF;
        if (at < bound) line[at] = value;
    }

    void solid(std::uint16_t& pos, unsigned count, bool set) {
        const std::uint8_t value = set ? 0xFF : 0x00;
        if (fits(pos, count)) {
            std::memset(line + pos, value, count);
        } else {
            for (unsigned i = 0; i < count; ++i) put(pos + i, value);
        }
        pos = static_cast<std::uint16_t>(pos + count);
    }

    void literal(FileHandle* file, ImgProc* proc, std::uint16_t& pos, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            put(pos + i, static_cast<std::uint8_t>(~ImgGetByte(file, proc)));
        pos = static_cast<std::uint16_t>(pos + count);
    }

    // The first copy is taken from the file; further copies repeat it
    // cyclically up to patternLen x count (16-bit) bytes in all.
    void pattern(FileHandle* file, ImgProc* proc, std::uint16_t& pos, unsigned count) {
        const std::uint32_t len = proc->patternLen;
        if (len == 0) return;
        const std::uint32_t product = (len * count) & 0xFFFF;
        const std::uint32_t total = product <= len ? len : product;
        if (fits(pos, total)) {
            std::uint8_t* out = line + pos;
            for (std::uint32_t j = 0; j < len; ++j) out[j] = static_cast<std::uint8_t>(~ImgGetByte(file, proc));
            for (std::uint32_t k = len; k < total; ++k) out[k] = out[k - len];
        } else {
            // Part of the run falls outside the buffer, perhaps its first copy.
            // A run covers fewer than 65536 positions, so each is written
            // once: place each pattern byte at all of its positions as taken.
            for (std::uint32_t j = 0; j < len; ++j) {
                const auto value = static_cast<std::uint8_t>(~ImgGetByte(file, proc));
                for (std::uint32_t k = j; k < total; k += len) put(pos + k, value);
            }
        }
        pos = static_cast<std::uint16_t>(pos + total);
    }
};

}  // namespace

void readByteWise(FileHandle* file, ImgProc* proc) {
    ByteWriter writer{proc->line, writeBound(proc)};
    for (;;) {
        std::uint16_t pos = 0;
        do {
            if (proc->save.lineNo >= proc->header.hdrHeight) return;
            decodeOperation(file, proc, writer, pos);
        } while (proc->lineBytes > pos);
        if (completeLine(proc, DecodePath::ByteWise) == AfterLine::Return) return;
    }
}

}  // namespace qf
