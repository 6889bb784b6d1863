// SPDX-License-Identifier: MIT
// The run-length grammar shared by both decoding paths.
//
// A coded line is a sequence of operations, each an opcode and its operands:
//   0x01..0x7F        solid run of n = opcode file bytes 0x00
//   0x81..0xFF        solid run of n = opcode & 0x7F file bytes 0xFF
//   0x80 n data...    literal run of n bytes
//   0x00 0x00 x [r]   at output position 0: vertical replication (r when x is 0xFF)
//   0x00 n pattern... otherwise: pattern run, n copies of patternLen bytes
// An opcode's kind and count are read here alone (Operation), by the exact
// forms as they take the bytes and by the block forms from bytes read ahead
// in the input block. What each operation writes is the path's business
// (its Writer).
#pragma once

#include <cstdint>

#include "gem/line_pos.h"
#include "input/block_input.h"

namespace qf {

// One operation as its first one or two bytes give it. Each question is
// asked of the bytes read, not of a kind worked out before: in the block
// forms, which branch on the kind anyway, each test is then one compare and
// the count of a known kind one byte, with no selection in the chain that
// leads to the next opcode.
struct Operation {
    std::uint8_t opcode;
    std::uint8_t second;  // the byte after the opcode; a solid run has none

    bool isSolid() const { return (opcode & 0x7F) != 0; }
    bool isLiteral() const { return opcode == 0x80; }
    bool isPattern() const { return opcode == 0; }
    // Solid and literal runs: bytes; pattern runs: copies.
    unsigned count() const { return isSolid() ? opcode & 0x7Fu : second; }
    // At output position 0, 0x00 0x00 is a vertical replication record.
    bool isReplication(LinePos pos) const { return isPattern() && pos == 0 && second == 0; }

    // A solid run's bytes as decoded: file bytes are stored complemented,
    // so a run of file zeros is 0xFF and a run of file ones 0x00.
    std::uint8_t solidValue() const { return static_cast<std::uint8_t>(opcode & 0x80 ? 0x00 : 0xFF); }
};

// `next()` gives the byte after the opcode; it is called only for the
// kinds that have one (literal and pattern runs), so the exact forms take
// it there.
template <class Next>
inline Operation classify(std::uint8_t opcode, Next&& next) {
    return {opcode, (opcode & 0x7F) != 0 ? std::uint8_t{0} : next()};
}

// The operation at `from`, whose two bytes lie in the input block.
inline Operation classifyAt(const std::uint8_t* from) { return {from[0], from[1]}; }

// Whether a pattern of `len` bytes is 1, 2, 4 or 8 bytes long: one that
// fills a 64-bit word, and a 16-byte block, with whole copies.
constexpr bool isWordPattern(std::uint32_t len) { return len != 0 && len <= 8 && (len & (len - 1)) == 0; }

// One operation. The record's repeatCount is written here; every take goes
// through the cursor.
template <class Writer>
inline void decodeOperation(InputCursor& in, ImgProc* proc, Writer& writer, LinePos& pos) {
    const Operation op = classify(in.take(), [&in] { return in.take(); });
    if (op.isSolid()) {
        writer.solid(pos, op.count(), op.solidValue());
    } else if (op.isLiteral()) {
        writer.literal(in, pos, op.count());
    } else if (op.isReplication(pos)) {
        if (in.take() == 0xFF) proc->save.repeatCount = in.take();
    } else {
        writer.pattern(in, pos, op.count());
    }
}

}  // namespace qf
