// SPDX-License-Identifier: MIT
// Byte-wise decoding: 1-, 8- and 24-bit lines, every byte complemented.
//
// Runs are not clipped at lineBytes and positions wrap at 65536, as the
// format's decoders always did. Writes that would fall outside the line
// buffer are dropped; the bytes taken from the file and every byte inside
// the buffer are exactly as without the bound. Each operation is written
// here in its exact form, byte by byte; its block form (byte_blocks.h) does
// the same where the run lies in the buffer.
#include "gem/byte_blocks.h"
#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/read_lines.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

struct ByteWriter {
    ClippedLine line;
    std::uint32_t lineBytes;
    std::uint32_t patternLen;

    void solid(LinePos& pos, unsigned count, std::uint8_t value) {
        if (!byte_blocks::solid(line, lineBytes, pos, count, value))
            for (unsigned i = 0; i < count; ++i) line.put(pos.advanced(i), value);
        pos += count;
    }

    void literal(InputCursor& in, LinePos& pos, unsigned count) {
        if (!byte_blocks::literal(line, lineBytes, in, pos, count))
            for (unsigned i = 0; i < count; ++i)
                line.put(pos.advanced(i), static_cast<std::uint8_t>(~in.take()));
        pos += count;
    }

    // The first copy is taken from the file; further copies repeat it
    // cyclically up to patternLen x count (16-bit) bytes in all. A run covers
    // fewer than 65536 positions, so each is written once: each pattern byte
    // is placed at all of its positions as it is taken.
    void pattern(InputCursor& in, LinePos& pos, unsigned count) {
        const std::uint32_t len = patternLen;
        if (len == 0) return;
        const std::uint32_t total = byte_blocks::patternRunBytes(len, count);
        if (!byte_blocks::pattern(line, lineBytes, in, pos, len, total)) {
            for (std::uint32_t j = 0; j < len; ++j) {
                const auto value = static_cast<std::uint8_t>(~in.take());
                for (std::uint32_t k = j; k < total; k += len) line.put(pos.advanced(k), value);
            }
        }
        pos += total;
    }
};

// One byte-wise line: runs from position 0 until the position reaches
// lineBytes, short runs through their block form where it applies.
struct ByteWiseLine {
    static constexpr DecodePath kPath = DecodePath::ByteWise;
    ByteWriter writer;
    std::uint32_t wordPatternLen;  // patternLen when it is 1, 2, 4 or 8, else 0
    bool keepsTail;                // the line's tail kept aside (byte_blocks::ByteTail)

    explicit ByteWiseLine(const ImgProc* proc)
        : writer{clippedLine(proc), proc->lineBytes, proc->patternLen},
          wordPatternLen(isWordPattern(proc->patternLen) ? proc->patternLen : 0),
          keepsTail(byte_blocks::ByteTail::fits(proc->lineBytes, writer.line.bound())) {}

    // One loop for both cases: two copies of it left decodeOperation out of
    // line, and the cursor in memory around its calls.
    void decode(InputCursor& in, ImgProc* proc) {
        const std::uint16_t lineBytes = proc->lineBytes;
        const std::uint32_t reach = keepsTail ? lineBytes + byte_blocks::ByteTail::kBytes : lineBytes;
        byte_blocks::ByteTail tail(keepsTail ? writer.line.at(LinePos(lineBytes)) : nullptr);
        LinePos pos;
        do {
            if (byte_blocks::shortRun(writer.line, reach, in, pos, wordPatternLen)) [[likely]]
                continue;
            const LinePos before = pos;
            decodeOperation(in, proc, writer, pos);
            if (pos < before) [[unlikely]]
                tail.keep();
        } while (lineBytes > pos);
        tail.putBack(pos - lineBytes);
    }
};

}  // namespace

void readByteWise(FileHandle* file, ImgProc* proc) { readLines<ByteWiseLine>(file, proc); }

}  // namespace qf
