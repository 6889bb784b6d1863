// SPDX-License-Identifier: MIT
// Line completion: delivery or skip, stop requests, vertical replication.
#pragma once

#include "qf_img/records.h"

namespace qf {

// The one step in which the two decoding paths differ: what a skipped line
// does while copies are still owed.
enum class DecodePath { ByteWise, FourPlane };

enum class AfterLine { NextLine, Return };

// Called when the decoding path has a complete line in the line buffer.
AfterLine completeLine(ImgProc* proc, DecodePath path);

}  // namespace qf
