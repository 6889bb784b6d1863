// SPDX-License-Identifier: MIT
// VwStreamRead: the path is chosen afresh at the start of every call.
#include "gem/decoding_paths.h"
#include "qf_img/entry_points.h"

extern "C" std::int32_t VwStreamRead(FileHandle* file, ImgProc* proc) {
    if (proc->header.hdrFormat == FormatPlanar4)
        qf::readFourPlane(file, proc);
    else
        qf::readByteWise(file, proc);
    return 0;
}
