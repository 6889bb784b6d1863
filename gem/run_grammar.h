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

#include "input/block_input.h"

namespace qf {

template <class Writer>
inline void decodeOperation(FileHandle* file, ImgProc* proc, Writer& writer, std::uint16_t& pos) {
    const std::uint8_t op = ImgGetByte(file, proc);
    if (op == 0x80) {
        writer.literal(file, proc, pos, ImgGetByte(file, proc));
    } else if (op != 0) {
        // Stored complemented: a run of file zeros sets, a run of file ones clears.
        writer.solid(pos, op & 0x7F, op < 0x80);
    } else {
        const std::uint8_t count = ImgGetByte(file, proc);
        if (pos == 0 && count == 0) {
            if (ImgGetByte(file, proc) == 0xFF) proc->save.repeatCount = ImgGetByte(file, proc);
        } else {
            writer.pattern(file, proc, pos, count);
        }
    }
}

}  // namespace qf
