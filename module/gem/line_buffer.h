// SPDX-License-Identifier: MIT
// Sizing of the line buffer and the bound that every decoder write obeys.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gem/line_pos.h"
#include "qf_img/records.h"

namespace qf {

// patternLen x height x lineBytes (32-bit, wrapping), held to 65536 (output
// positions are 16-bit: nothing is ever written at or past it), at least
// 8192 bytes, and never less than the lineBytes the host reads of every line.
inline std::uint32_t lineBufferSize(std::uint16_t patternLen, std::uint32_t height, std::uint16_t lineBytes) {
    std::uint32_t size = std::uint32_t{patternLen} * height * lineBytes;
    size = std::min(size, LinePos::kCount);
    size = std::max<std::uint32_t>(size, 8192);
    return std::max<std::uint32_t>(size, lineBytes);
}

// Output positions are 16-bit, so no write lands at or past 65536 whatever
// the buffer's size; writes at or past the returned bound are dropped.
inline std::uint32_t writeBound(const ImgProc* proc) { return std::min(proc->lineCapacity, LinePos::kCount); }

// The record's line buffer, as the decoders write it.
inline ClippedLine clippedLine(const ImgProc* proc) { return {proc->line, writeBound(proc)}; }

}  // namespace qf
