// Sizing of the line buffer and the bound that every decoder write obeys.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qf_img/records.h"

namespace qf {

// patternLen x height x lineBytes (32-bit, wrapping), at least 8192 bytes,
// and never less than the lineBytes the host reads of every line.
std::uint32_t lineBufferSize(std::uint16_t patternLen, std::uint32_t height, std::uint16_t lineBytes);

// Output positions are 16-bit, so no write lands at or past 65536 whatever
// the buffer's size; writes at or past the returned bound are dropped.
inline std::uint32_t writeBound(const ImgProc* proc) {
    return std::min<std::uint32_t>(proc->lineCapacity, 65536u);
}

}  // namespace qf
