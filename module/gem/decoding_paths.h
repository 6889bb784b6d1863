// SPDX-License-Identifier: MIT
// The two decoding paths of VwStreamRead. Each decodes and completes lines
// until line completion ends the call or the image is over.
#pragma once

#include "qf_img/records.h"

namespace qf {

void readByteWise(FileHandle* file, ImgProc* proc);
void readFourPlane(FileHandle* file, ImgProc* proc);

}  // namespace qf
