// SPDX-License-Identifier: MIT
#include "row_forms.h"

#include <cstring>

namespace qf::picture {

using qf::reader::PixelLayout;
using qf::reader::Rgb;

std::vector<Rgb> paletteOf(const qf::reader::PictureInfo& info) {
    if (info.layout == PixelLayout::Index1 && info.palette.empty()) return {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    return info.palette;
}

RowForms::RowForms(const qf::reader::PictureInfo& info)
    : layout_(info.layout), width_(info.width), indices_(info.width) {
    const std::vector<Rgb> palette = paletteOf(info);
    for (std::size_t i = 0; i < palette.size() && i < colours_.size(); ++i) colours_[i] = palette[i];
}

void RowForms::toIndices(const std::uint8_t* in, std::uint8_t* out) const {
    switch (layout_) {
        case PixelLayout::Index1:
            for (std::size_t x = 0; x < width_; ++x) out[x] = (in[x / 8] >> (7 - x % 8)) & 1u;
            return;
        case PixelLayout::Index4:
            for (std::size_t x = 0; x < width_; ++x) out[x] = (in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u;
            return;
        case PixelLayout::Index8: std::memcpy(out, in, width_); return;
        case PixelLayout::Rgb24: return;  // no indices: refused before reading
    }
}

void RowForms::toRgb(const std::uint8_t* in, std::uint8_t* out) const {
    if (layout_ == PixelLayout::Rgb24) {
        std::memcpy(out, in, 3 * width_);
        return;
    }
    toIndices(in, indices_.data());
    for (std::size_t x = 0; x < width_; ++x) std::memcpy(out + 3 * x, colours_[indices_[x]].data(), 3);
}

}  // namespace qf::picture
