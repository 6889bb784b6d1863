// SPDX-License-Identifier: MIT
// The read loop of both decoding paths: decode a line, complete it, until
// line completion ends the call or the image is over. The path's difference
// lives in its line decoder alone.
#pragma once

#include "gem/line_completion.h"
#include "input/block_input.h"

namespace qf {

// `LineDecoder` is made from the record afresh for every line and decodes
// one line into the line buffer: `LineDecoder(proc).decode(in, proc)`; its
// `kPath` says how line completion treats a skipped line.
template <class LineDecoder>
void readLines(FileHandle* file, ImgProc* proc) {
    InputCursor in(file, proc);
    // lineNo changes only in line completion, so the test that comes before
    // every operation answers alike for all of a line's: it is made at the
    // first.
    while (proc->save.lineNo < proc->header.hdrHeight) {
        LineDecoder(proc).decode(in, proc);
        const InputCursor::CallOut delivery(in);
        if (completeLine(proc, LineDecoder::kPath) == AfterLine::Return) return;
    }
}

}  // namespace qf
