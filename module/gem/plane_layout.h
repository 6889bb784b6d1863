// SPDX-License-Identifier: MIT
// How the four-plane path reads a file's plane count.
//
// A decoded line always holds four planes. Files of 2 or 3 planes give that
// many rows a scan line and leave the missing planes as clear file bits;
// files of 5 to 7 and of 9 to 32 planes (true colour among them) give their
// first four planes, and the rows of the rest are decoded and dropped within
// the same scan line. Every other count (4, 8, 0 and above 32) is decoded
// four rows to a line; 8 planes make two decoded lines a scan line, of which
// line completion delivers one.
#pragma once

#include <cstdint>

#include "gem/line_buffer.h"
#include "qf_img/records.h"

namespace qf {

// A plane position is always a multiple of 4, so the 65536 positions form
// this many groups of four output bytes, one file byte each.
inline constexpr std::uint32_t kPlaneGroups = LinePos::kCount / 4;

struct PlaneLayout {
    unsigned shown;    // rows merged into the line, planes 0 .. shown - 1
    unsigned dropped;  // rows taken after them and dropped
};

constexpr PlaneLayout planeLayout(std::uint16_t filePlanes) {
    if (filePlanes == 2 || filePlanes == 3) return {filePlanes, 0};
    if ((filePlanes >= 5 && filePlanes <= 7) || (filePlanes >= 9 && filePlanes <= 32))
        return {4, filePlanes - 4u};
    return {4, 0};
}

// The bits of the planes a file does not give, set in every output byte
// (delivered bits are inverted, so a clear file bit is a set bit).
constexpr std::uint8_t missingPlaneBits(std::uint16_t filePlanes) {
    std::uint8_t bits = 0;
    for (unsigned k = planeLayout(filePlanes).shown; k < 4; ++k)
        bits = static_cast<std::uint8_t>(bits | 0x11u << k);
    return bits;
}

// Sets, in the whole line buffer, the bits of the planes that a file of
// fewer than four planes does not give.
inline void presetMissingPlanes(ImgProc* proc) {
    const std::uint8_t bits = missingPlaneBits(proc->filePlanes);
    if (bits == 0) return;
    // Through a local pointer: a byte stored through proc->line could be
    // proc itself, so the loop would reload the pointer for every byte and
    // not be vectorised.
    std::uint8_t* const line = proc->line;
    const std::uint32_t bytes = writeBound(proc);
    for (std::uint32_t i = 0; i < bytes; ++i) line[i] = static_cast<std::uint8_t>(line[i] | bits);
}

}  // namespace qf
