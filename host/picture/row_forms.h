// SPDX-License-Identifier: MIT
// The reader's rows (1, 4 or 8 bits a pixel into a palette, or RGB) in the
// forms the C API hands out: one index byte a pixel, or RGB (the reader's
// own expansion, RgbRows).
#pragma once

#include <cstdint>

#include "qf_reader/picture_reader.h"

namespace qf::picture {

class RowForms {
public:
    explicit RowForms(const qf::reader::PictureInfo& info);
    // One index a pixel of an indexed row.
    void toIndices(const std::uint8_t* in, std::uint8_t* out) const;
    // Red, green, blue a pixel, in the colours of qf::reader::colourTable.
    void toRgb(const std::uint8_t* in, std::uint8_t* out) const { rgb_.convert(in, out); }

private:
    qf::reader::PixelLayout layout_;
    std::size_t width_;
    qf::reader::RgbRows rgb_;
};

}  // namespace qf::picture
