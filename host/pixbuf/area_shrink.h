// SPDX-License-Identifier: MIT
// Shrinking a picture row by row as its rows arrive, by area averaging:
// each pixel of the result is the mean of the source pixels its area
// covers, so a thumbnail never needs the picture at its full size.
#pragma once

#include <cstdint>
#include <vector>

namespace qf::pixbuf {

class AreaShrink {
public:
    // From srcWidth x srcHeight to width x height, each 1 to its source's.
    AreaShrink(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t width, std::uint32_t height);

    // Adds source row `y` (rows come in order, each once; RGB, srcWidth
    // pixels). Returns the number of the result row it completes, whose
    // pixels take() then writes; -1 when it completes none.
    long add(std::uint32_t y, const std::uint8_t* rgb);
    // Writes the completed row (RGB, width pixels) to `out`.
    void take(std::uint8_t* out);

private:
    std::uint32_t rowOf(std::uint32_t y) const;  // the result row that source row `y` falls in

    std::uint32_t srcHeight_, height_;
    std::vector<std::uint32_t> columnOf_;    // the result column of each source column
    std::vector<std::uint32_t> columnArea_;  // source columns a result column covers
    std::vector<std::uint64_t> sums_;        // red, green and blue of each result column
    std::uint32_t rows_ = 0;                 // source rows in the current result row
};

}  // namespace qf::pixbuf
