// SPDX-License-Identifier: MIT
// PNG's row filters: each byte stored as its difference from a prediction
// made of the bytes before it and above it, so that deflate finds more
// repeats in smooth pictures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfimg {

// The five filter types by their number in the file, and Adaptive: per row,
// the type whose bytes, taken as signed, sum to the least magnitude.
enum class PngFilter : std::uint8_t { None, Sub, Up, Average, Paeth, Adaptive };

// Writes row (n bytes) filtered to out: the type byte, then n bytes.
// `above` is the row above (n bytes of zeros for the first row); `bpp` the
// bytes of one pixel, at least 1.
void filterRow(PngFilter filter, std::size_t bpp, const std::uint8_t* row, const std::uint8_t* above,
               std::size_t n, std::uint8_t* out);

}  // namespace qfimg
