// SPDX-License-Identifier: MIT
// Line completion: delivery or skip, stop requests, vertical replication.
#pragma once

#include "qf_img/records.h"

namespace qf {

// Where the two decoding paths differ, and only while halves are skipped:
// the four-plane path, whose 8-plane scan lines are two decoded halves,
// keeps them aligned (a skipped half never delivered, the last copy of a
// delivered half leaving the toggle as its delivery set it); the byte-wise
// path skips a skipped line's copies with it.
enum class DecodePath { ByteWise, FourPlane };

enum class AfterLine { NextLine, Return };

// Called when the decoding path has a complete line in the line buffer.
AfterLine completeLine(ImgProc* proc, DecodePath path);

}  // namespace qf
