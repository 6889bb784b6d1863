// SPDX-License-Identifier: MIT
// The reader's rows (1, 4 or 8 bits a pixel into a palette, or RGB) in the
// forms the C API hands out: one index byte a pixel, or RGB.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qf_reader/picture_reader.h"

namespace qf::picture {

// The palette the indices of a picture refer to: the reader's, with black
// (0) and white (1) for a bilevel picture that has none; empty for true colour.
std::vector<qf::reader::Rgb> paletteOf(const qf::reader::PictureInfo& info);

class RowForms {
public:
    explicit RowForms(const qf::reader::PictureInfo& info);
    // One index a pixel of an indexed row.
    void toIndices(const std::uint8_t* in, std::uint8_t* out) const;
    // Red, green, blue a pixel; indices past the palette are black.
    void toRgb(const std::uint8_t* in, std::uint8_t* out) const;

private:
    qf::reader::PixelLayout layout_;
    std::size_t width_;
    std::array<qf::reader::Rgb, 256> colours_{};
    mutable std::vector<std::uint8_t> indices_;
};

}  // namespace qf::picture
