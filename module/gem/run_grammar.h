// SPDX-License-Identifier: MIT
// The run-length grammar shared by both decoding paths.
//
// A coded line is a sequence of operations, each an opcode and its operands:
//   0x01..0x7F        solid run of n = opcode file bytes 0x00
//   0x81..0xFF        solid run of n = opcode & 0x7F file bytes 0xFF
//   0x80 n data...    literal run of n bytes
//   0x00 0x00 x [r]   at output position 0: vertical replication (r when x is 0xFF)
//   0x00 n pattern... otherwise: pattern run, n copies of patternLen bytes
// What each operation writes is the path's business (its Writer).
#pragma once

#include <cstdint>

#include "gem/line_pos.h"
#include "input/block_input.h"

namespace qf {

// One operation. The record's repeatCount is written here; every take goes
// through the cursor.
template <class Writer>
inline void decodeOperation(InputCursor& in, ImgProc* proc, Writer& writer, LinePos& pos) {
    const std::uint8_t op = in.take();
    if ((op & 0x7F) != 0) {
        // Stored complemented: a run of file zeros sets, a run of file ones clears.
        writer.solid(pos, op & 0x7Fu, op < 0x80);
    } else if (op == 0x80) {
        writer.literal(in, pos, in.take());
    } else {
        const std::uint8_t count = in.take();
        if (pos == 0 && count == 0) {
            if (in.take() == 0xFF) proc->save.repeatCount = in.take();
        } else {
            writer.pattern(in, pos, count);
        }
    }
}

}  // namespace qf
