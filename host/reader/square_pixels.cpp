// SPDX-License-Identifier: MIT
#include "square_pixels.h"

#include <algorithm>
#include <vector>

#include "rounding.h"

namespace qf::reader {

namespace {

// Pixel i of `to` shows pixel floor((2i + 1) n / 2N) of `n`: the one under its centre.
std::uint32_t sourceOf(std::uint32_t i, std::uint32_t n, std::uint32_t to) {
    // The factor 2 keeps the half-pixel centre in whole numbers, and 64 bits hold the product.
    // With n = 3 and to = 6, i = 0..5 gives 0, 0, 1, 1, 2, 2. The result never falls as i grows
    // and stays below n while i < to.
    return static_cast<std::uint32_t>((2 * std::uint64_t{i} + 1) * n / (2 * std::uint64_t{to}));
}

unsigned bitsOf(PixelLayout layout) {
    // Indexed by the enumerator's value, so the entries must keep the order of PixelLayout.
    static constexpr unsigned kBits[] = {1, 4, 8, 24};
    return kBits[static_cast<int>(layout)];
}

// Wraps the file's picture and repeats its columns and rows while they stream through, so no more
// than one widened row is held.
class SquarePicture : public Picture {
public:
    SquarePicture(std::unique_ptr<Picture> inner, PictureInfo info)
        : inner_(std::move(inner)), info_(std::move(info)) {
        // Read through the members, as both parameters have been moved from by now.
        const PictureInfo& from = inner_->info();
        for (std::uint32_t x = 0; x < info_.width; ++x)
            columns_.push_back(sourceOf(x, from.width, info_.width));
    }

    const PictureInfo& info() const override { return info_; }
    const std::string& name() const override { return inner_->name(); }
    std::uint64_t fileSize() const override { return inner_->fileSize(); }

    ReadResult read(const RowSink& sink) override {
        const PictureInfo& from = inner_->info();
        std::vector<std::uint8_t> row(info_.rowBytes());
        std::uint32_t next = 0;  // the next row handed out
        return inner_->read([&](std::uint32_t y, const std::uint8_t* pixels) {
            // Relies on the rows coming in ascending order without gaps: `next` moves on only when
            // its own source row arrives.
            if (next >= info_.height || sourceOf(next, from.height, info_.height) != y) return true;
            const std::uint8_t* out = stretch(pixels, row);
            // One file row may serve several rows; it is widened once and the same bytes are
            // handed out each time.
            for (; next < info_.height && sourceOf(next, from.height, info_.height) == y; ++next)
                if (!sink(next, out)) return false;
            return true;
        });
    }

private:
    // The row widened to info_.width pixels, or `pixels` itself when the
    // width stays.
    const std::uint8_t* stretch(const std::uint8_t* pixels, std::vector<std::uint8_t>& row) const {
        if (info_.width == inner_->info().width) return pixels;
        const unsigned bits = bitsOf(info_.layout);
        if (bits >= 8) {
            const unsigned bytes = bits / 8;
            for (std::size_t x = 0; x < columns_.size(); ++x)
                for (unsigned b = 0; b < bytes; ++b) row[x * bytes + b] = pixels[columns_[x] * bytes + b];
            return row.data();
        }
        // Several pixels a byte, the leftmost in the high bits.
        const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
        // The pixels are ORed in below, so bits of the previous row must go first.
        std::fill(row.begin(), row.end(), std::uint8_t{0});
        for (std::size_t x = 0; x < columns_.size(); ++x) {
            const std::size_t from = columns_[x];
            // With 4 bits, column 3 is in byte 1 and is shifted by 8 - 4 * 2 = 0, the low half.
            const unsigned value = (pixels[from / perByte] >> (8 - bits * (from % perByte + 1))) & mask;
            row[x / perByte] |= static_cast<std::uint8_t>(value << (8 - bits * (x % perByte + 1)));
        }
        return row.data();
    }

    std::unique_ptr<Picture> inner_;
    PictureInfo info_;
    std::vector<std::uint32_t> columns_;  // the file's column of each column handed out
};

}  // namespace

std::unique_ptr<Picture> squareIfAsked(std::unique_ptr<Picture> picture, const Options& options,
                                       Failure& failure) {
    const PictureInfo& from = picture->info();
    const unsigned w = from.pixelWidthUm, h = from.pixelHeightUm;
    // The zero test also guards the division below.
    if (!options.squarePixels || w == 0 || h == 0 || w == h) return picture;
    PictureInfo to = from;
    // At least 1, so an axis is only ever stretched: 640 x 200 with pixels 100 wide and 200 high
    // becomes 640 x 400.
    const double ratio = static_cast<double>(std::max(w, h)) / std::min(w, h);
    if (w > h)
        to.width = static_cast<std::uint32_t>(qf::format::roundedToNearest(from.width * ratio));
    else
        to.height = static_cast<std::uint32_t>(qf::format::roundedToNearest(from.height * ratio));
    to.pixelWidthUm = to.pixelHeightUm = static_cast<std::uint16_t>(std::min(w, h));
    // The smaller pixel size kept above goes with the higher resolution.
    to.horzDpi = to.vertDpi = std::max(from.horzDpi, from.vertDpi);
    const std::uint64_t pixels = std::uint64_t{to.width} * to.height;
    // Checked on the enlarged size; a maxPixels of 0 sets no limit.
    if (options.maxPixels != 0 && pixels > options.maxPixels) {
        failure = {Failure::TooLarge, std::to_string(to.width) + " x " + std::to_string(to.height) + " = " +
                                          std::to_string(pixels) + " pixels with square pixels"};
        return nullptr;
    }
    to.lineBytes = static_cast<std::uint32_t>(to.rowBytes());
    return std::make_unique<SquarePicture>(std::move(picture), std::move(to));
}

}  // namespace qf::reader
