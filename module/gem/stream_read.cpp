// SPDX-License-Identifier: MIT
// VwStreamRead: the path is chosen afresh at the start of every call.
#include "gem/decoding_paths.h"
#include "qf_img/entry_points.h"

extern "C" std::int32_t VwStreamRead(FileHandle* file, ImgProc* proc) {
    // A record without a line buffer (closed, or its open failed) has
    // nothing to decode into: no input is taken and nothing is written.
    if (proc->line == nullptr) return 0;
    if (proc->header.hdrFormat == FormatPlanar4)
        qf::readFourPlane(file, proc);
    else
        qf::readByteWise(file, proc);
    return 0;
}
