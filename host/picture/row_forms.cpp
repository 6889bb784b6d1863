// SPDX-License-Identifier: MIT
#include "row_forms.h"

#include <cstring>

namespace qf::picture {

using qf::reader::PixelLayout;

// Unpacks palette indices to one byte a pixel according to the picture's layout; RGB goes through
// the reader's converter.
RowForms::RowForms(const qf::reader::PictureInfo& info)
    : layout_(info.layout), width_(info.width), rgb_(info) {}

void RowForms::toIndices(const std::uint8_t* in, std::uint8_t* out) const {
    switch (layout_) {
        case PixelLayout::Index1:
            // The leftmost pixel is the highest bit: x = 10 takes byte 1 shifted right by 5.
            for (std::size_t x = 0; x < width_; ++x) out[x] = (in[x / 8] >> (7 - x % 8)) & 1u;
            return;
        case PixelLayout::Index4:
            for (std::size_t x = 0; x < width_; ++x) out[x] = (in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u;
            return;
        case PixelLayout::Index8: std::memcpy(out, in, width_); return;
        case PixelLayout::Rgb24: return;  // no indices: refused before reading
    }
}

}  // namespace qf::picture
