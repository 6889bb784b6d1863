// SPDX-License-Identifier: MIT
#include "area_shrink.h"

#include <algorithm>

namespace qf::pixbuf {

// Averages blocks of source pixels into one result row at a time, in integers. The constructor
// maps source columns to result columns once, add() gathers colour sums, and take() divides them
// and clears them. When add() returns a row number, take() must run before the next add(), or two
// result rows would mix.
AreaShrink::AreaShrink(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t width,
                       std::uint32_t height)
    : srcHeight_(srcHeight),
      height_(height),
      columnOf_(srcWidth),
      columnArea_(width),
      sums_(3 * std::size_t{width}) {
    for (std::uint32_t x = 0; x < srcWidth; ++x) {
        // Shrinking 5 columns to 2 gives 0 0 0 1 1, so the areas are 3 and 2.
        columnOf_[x] = static_cast<std::uint32_t>(std::uint64_t{x} * width / srcWidth);
        ++columnArea_[columnOf_[x]];
    }
}

std::uint32_t AreaShrink::rowOf(std::uint32_t y) const {
    return static_cast<std::uint32_t>(std::uint64_t{y} * height_ / srcHeight_);
}

long AreaShrink::add(std::uint32_t y, const std::uint8_t* rgb) {
    for (std::size_t x = 0; x < columnOf_.size(); ++x)
        for (std::size_t c = 0; c < 3; ++c) sums_[3 * columnOf_[x] + c] += rgb[3 * x + c];
    ++rows_;
    const std::uint32_t row = rowOf(y);
    if (y + 1 < srcHeight_ && rowOf(y + 1) == row) return -1;
    return row;
}

void AreaShrink::take(std::uint8_t* out) {
    for (std::size_t x = 0; x < columnArea_.size(); ++x) {
        const std::uint64_t area = std::uint64_t{columnArea_[x]} * rows_;
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<std::uint8_t>((sums_[3 * x + c] + area / 2) / area);
    }
    std::fill(sums_.begin(), sums_.end(), std::uint64_t{0});
    rows_ = 0;
}

}  // namespace qf::pixbuf
