// SPDX-License-Identifier: MIT
// The picture reader in tests: a picture read whole as RGB, FFmpeg's decode
// of the same bytes, and the encoder's variants with the pictures they hold.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gem_encoder.h"
#include "qf_reader/picture_reader.h"

namespace readertest {

using qf::format::Bytes;
namespace reader = qf::reader;

// The module of this build, loaded once.
std::shared_ptr<const reader::Module> module();

// A picture as RGB bytes, row after row.
struct RgbImage {
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
    bool operator==(const RgbImage&) const = default;
};

// The reader's reading of `file`: its info, how the reading ended, and the
// rows it handed out turned into RGB through the palette.
struct Read {
    std::unique_ptr<reader::Picture> picture;  // null when open failed
    reader::Failure failure;
    reader::ReadResult result;
    std::uint32_t rows = 0;  // rows handed out
    RgbImage image;          // width x height; rows not handed out stay 0
};
Read readPicture(const Bytes& file, const reader::Options& options = {},
                 std::shared_ptr<const reader::Module> withModule = module());

// Tests of cases that each hold a GEM IMG `file`: before each, the case's
// picture is read through (a fatal failure where it does not open).
template <class Case>
class ReadsEachCase : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        read_ = readPicture(this->GetParam().file);
        ASSERT_TRUE(read_.picture) << read_.failure.message;
    }
    const Read& read() const { return read_; }
    const reader::PictureInfo& info() const { return read_.picture->info(); }

private:
    Read read_;
};

// The RGB colour of pixel x of a row in `info`'s layout.
std::array<std::uint8_t, 3> colourOf(const reader::PictureInfo& info, const std::uint8_t* row, std::size_t x);

// FFmpeg's decode (ffmpeg -i FILE -pix_fmt rgb24), or nothing when ffmpeg
// is not installed or refuses the file. haveFfmpeg() tells which.
bool haveFfmpeg();
std::optional<RgbImage> ffmpegDecode(const Bytes& file);
// FFmpeg's palette indices of an 8-bit indexed decode (its raw pal8 frame).
std::optional<Bytes> ffmpegIndices(const Bytes& file, std::size_t pixels);

// Pixels that differ, with the first few named in `where`.
std::size_t mismatches(const RgbImage& a, const RgbImage& b, std::string& where);

// Plane values for the variants: solid stretches (0 and the largest value)
// for solid runs, a repeating stretch for pattern runs, values that change
// every few pixels elsewhere, and each row three times over (replication).
Bytes planeValues(std::uint16_t width, std::uint16_t height, unsigned planes, std::uint32_t seed);
// RGB bytes for the true-colour variants, with the same kinds of stretches.
Bytes rgbValues(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
// An XIMG palette of `entries` distinct colours (distinct also after scaling to bytes).
std::vector<qf::format::Rgb1000> distinctPalette(unsigned entries);
std::array<std::uint8_t, 3> ximgRgb(const qf::format::Rgb1000& c);
// 0x0RGB words for `entries` distinct colours, and their RGB.
std::vector<std::uint16_t> distinctRgbWords(unsigned entries);
std::array<std::uint8_t, 3> wordRgb(std::uint16_t v);

}  // namespace readertest
