// SPDX-License-Identifier: MIT
#include "png_filter.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace qfimg {

namespace {

using Byte = std::uint8_t;

inline Byte paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<Byte>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The prediction of byte i by each type, from the byte to its left (a),
// above (b) and above-left (c); a and c are 0 in the first pixel.
template <PngFilter F>
void apply(std::size_t bpp, const Byte* row, const Byte* above, std::size_t n, Byte* out) {
    const std::size_t lead = bpp < n ? bpp : n;
    for (std::size_t i = 0; i < lead; ++i) {
        const int b = above[i];
        int p = 0;
        if constexpr (F == PngFilter::Up || F == PngFilter::Paeth) p = b;
        if constexpr (F == PngFilter::Average) p = b / 2;
        out[i] = static_cast<Byte>(row[i] - p);
    }
    for (std::size_t i = lead; i < n; ++i) {
        const int a = row[i - bpp], b = above[i], c = above[i - bpp];
        int p = 0;
        if constexpr (F == PngFilter::Sub) p = a;
        if constexpr (F == PngFilter::Up) p = b;
        if constexpr (F == PngFilter::Average) p = (a + b) / 2;
        if constexpr (F == PngFilter::Paeth) p = paeth(a, b, c);
        out[i] = static_cast<Byte>(row[i] - p);
    }
}

void applyType(PngFilter filter, std::size_t bpp, const Byte* row, const Byte* above, std::size_t n,
               Byte* out) {
    switch (filter) {
        case PngFilter::Sub: apply<PngFilter::Sub>(bpp, row, above, n, out); break;
        case PngFilter::Up: apply<PngFilter::Up>(bpp, row, above, n, out); break;
        case PngFilter::Average: apply<PngFilter::Average>(bpp, row, above, n, out); break;
        case PngFilter::Paeth: apply<PngFilter::Paeth>(bpp, row, above, n, out); break;
        default: std::memcpy(out, row, n);
    }
}

// The sum of the bytes' magnitudes, each taken as a signed byte.
std::uint64_t magnitude(const Byte* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<std::int8_t>(bytes[i]);
        sum += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return sum;
}

}  // namespace

void filterRow(PngFilter filter, std::size_t bpp, const Byte* row, const Byte* above, std::size_t n,
               Byte* out) {
    if (filter != PngFilter::Adaptive) {
        out[0] = static_cast<Byte>(filter);
        applyType(filter, bpp, row, above, n, out + 1);
        return;
    }
    // Each type is tried in out and the best is made again at the end:
    // no scratch row to keep, at the cost of one more pass.
    PngFilter best = PngFilter::None;
    std::uint64_t least = magnitude(row, n);
    for (PngFilter f : {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        applyType(f, bpp, row, above, n, out + 1);
        const std::uint64_t m = magnitude(out + 1, n);
        if (m < least) least = m, best = f;
    }
    if (best != PngFilter::Paeth) applyType(best, bpp, row, above, n, out + 1);
    out[0] = static_cast<Byte>(best);
}

}  // namespace qfimg
