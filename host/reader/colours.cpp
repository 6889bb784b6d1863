// SPDX-License-Identifier: MIT
#include <cstring>

#include "qf_reader/picture_reader.h"

namespace qf::reader {

const std::vector<Rgb>& gemColours() {
    // Never destroyed: the reader registers no destructor, so that a shared
    // object linking it needs no start files and keeps the control-flow
    // property notes (the picture library; qf_hardening's PROPERTY_NOTES).
    static const auto* const colours =
        new std::vector<Rgb>(qf::format::kGemColours.begin(), qf::format::kGemColours.end());
    return *colours;
}

std::vector<Rgb> colourTable(const PictureInfo& info) {
    static constexpr std::size_t kEntries[] = {2, 16, 256, 0};  // by layout
    std::vector<Rgb> colours = info.layout == PixelLayout::Index1 && info.palette.empty()
                                   ? std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}
                                   : info.palette;
    colours.resize(kEntries[static_cast<int>(info.layout)], Rgb{0, 0, 0});
    return colours;
}

RgbRows::RgbRows(const PictureInfo& info)
    : layout_(info.layout), width_(info.width), colours_(colourTable(info)) {
    if (layout_ != PixelLayout::Index4) return;
    pairs_.resize(256);
    for (unsigned b = 0; b < 256; ++b) {
        std::memcpy(pairs_[b].data(), colours_[b >> 4].data(), 3);
        std::memcpy(pairs_[b].data() + 3, colours_[b & 0x0F].data(), 3);
    }
}

void RgbRows::convert(const std::uint8_t* in, std::uint8_t* out) const {
    const std::size_t w = width_;
    switch (layout_) {
        case PixelLayout::Rgb24: std::memcpy(out, in, 3 * w); return;
        case PixelLayout::Index8:
            for (std::size_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, colours_[in[x]].data(), 3);
            return;
        case PixelLayout::Index4: {
            // Eight bytes a pair but for the last, whose two spare bytes
            // would pass the row's end (the next pair overwrites them).
            const std::size_t pairs = w / 2;
            for (std::size_t i = 0; i + 1 < pairs; ++i) std::memcpy(out + 6 * i, pairs_[in[i]].data(), 8);
            if (pairs > 0) std::memcpy(out + 6 * (pairs - 1), pairs_[in[pairs - 1]].data(), 6);
            if (w % 2 != 0) std::memcpy(out + 6 * pairs, pairs_[in[pairs]].data(), 3);
            return;
        }
        case PixelLayout::Index1:
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(out + 3 * x, colours_[(in[x / 8] >> (7 - x % 8)) & 1u].data(), 3);
            return;
    }
}

}  // namespace qf::reader
