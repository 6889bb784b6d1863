// SPDX-License-Identifier: MIT
// The shared corpus's extended-header pictures against their references
// (FFmpeg's decodes). Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "reader_support.h"
#include "support/pnm.h"

namespace readertest {
namespace {

std::string variant(const std::string& name) { return std::string(QF_CORPUS_DIR) + "/variants/" + name; }

Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Shared {
    const char* name;
    reader::PixelLayout layout;
    reader::PaletteSource source;
    std::uint32_t firstMissing;  // rows from the file; the height when whole
};

class SharedVariants : public ::testing::TestWithParam<Shared> {};

// A file that ends early shows its rows up to the end as the reference does;
// the reference leaves the rest black, the reader writes them white.
TEST_P(SharedVariants, MatchTheReference) {
    const Shared& s = GetParam();
    const std::string img = variant(std::string(s.name) + ".img");
    if (!std::filesystem::exists(img)) GTEST_SKIP() << "no shared corpus at " << img;
    const qftest::Pnm ref = qftest::parsePnm(slurp(variant(std::string(s.name) + ".ref.ppm")));
    ASSERT_TRUE(ref.ok && ref.magic == "P6" && ref.maxval == 255);
    const Read r = readPicture(slurp(img));
    ASSERT_TRUE(r.picture) << r.failure.message;
    EXPECT_EQ(r.picture->info().layout, s.layout);
    EXPECT_EQ(r.picture->info().paletteSource, s.source);
    EXPECT_EQ(r.picture->info().decoder, reader::Decoder::Reader);
    RgbImage expected{ref.width, ref.height, ref.data};
    if (s.firstMissing < ref.height) {
        EXPECT_EQ(r.result.outcome, reader::ReadResult::EndedEarly);
        EXPECT_EQ(r.result.firstMissingRow, s.firstMissing);
        for (std::size_t i = std::size_t{s.firstMissing} * ref.width * 3; i < expected.rgb.size(); ++i) {
            ASSERT_EQ(expected.rgb[i], 0) << "the reference's rows past the end";
            expected.rgb[i] = 255;
        }
    } else {
        EXPECT_EQ(r.result.outcome, reader::ReadResult::Complete);
    }
    std::string where;
    EXPECT_EQ(mismatches(r.image, expected, where), 0u) << where;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedVariants,
    ::testing::Values(Shared{"8b-dbox", reader::PixelLayout::Index8, reader::PaletteSource::File, 134},
                      Shared{"hc-popbkg", reader::PixelLayout::Index8, reader::PaletteSource::File, 150}),
    [](const auto& p) {
        std::string name = p.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// hc-dbox is 24-bit true colour, 120 pixels wide: its rows are 120 x 3
// bytes (the width rounded up to 8 pixels), and so the file holds all 120.
// Its reference, FFmpeg's, takes 128 pixels a row: its first row is ours,
// the rest shear, and the data "ends" in row 113. (With 360-byte rows every
// row ends where a run does; with 384-byte rows 26 of 112 do.)
TEST(SharedTrueColour, RowsOfTheWidthRoundedToEightPixels) {
    const std::string img = variant("hc-dbox.img");
    if (!std::filesystem::exists(img)) GTEST_SKIP() << "no shared corpus at " << img;
    const qftest::Pnm ref = qftest::parsePnm(slurp(variant("hc-dbox.ref.ppm")));
    ASSERT_TRUE(ref.ok && ref.width == 120 && ref.height == 120);
    const Read r = readPicture(slurp(img));
    ASSERT_TRUE(r.picture) << r.failure.message;
    EXPECT_EQ(r.picture->info().layout, reader::PixelLayout::Rgb24);
    EXPECT_EQ(r.result.outcome, reader::ReadResult::Complete);
    EXPECT_EQ(r.rows, 120u);
    EXPECT_TRUE(std::equal(ref.data.begin(), ref.data.begin() + 360, r.image.rgb.begin())) << "the first row";
    EXPECT_FALSE(std::all_of(r.image.rgb.begin() + 112 * 360, r.image.rgb.end(), [](std::uint8_t c) {
        return c == 255;
    })) << "the last rows are the file's, not the background";
}

// hc-exterior's header is too short for the palette its tag announces, and
// it has no reference: FFmpeg takes the palette from the picture data. The
// reader shows it in grey with a warning; its plane values are FFmpeg's
// palette indices, pixel for pixel.
TEST(SharedVariantWithoutReference, ShowsItsPlaneValuesInGreyWithAWarning) {
    const std::string img = variant("hc-exterior.img");
    if (!std::filesystem::exists(img)) GTEST_SKIP() << "no shared corpus at " << img;
    const Bytes file = slurp(img);
    reader::Failure why;
    auto picture = reader::Picture::open("hc-exterior.img", file, module(), {}, why);
    ASSERT_TRUE(picture) << why.message;
    const reader::PictureInfo& info = picture->info();
    EXPECT_EQ(info.paletteSource, reader::PaletteSource::Grey);
    ASSERT_EQ(info.warnings.size(), 1u);
    EXPECT_NE(info.warnings[0].find("too short for the 256-entry palette"), std::string::npos)
        << info.warnings[0];
    Bytes values;
    const reader::ReadResult r = picture->read([&](std::uint32_t, const std::uint8_t* row) {
        values.insert(values.end(), row, row + info.width);
        return true;
    });
    EXPECT_EQ(r.outcome, reader::ReadResult::Complete);
    ASSERT_EQ(values.size(), std::size_t{info.width} * info.height);
    // Grey 255 - f: neighbouring pixels differ by a few levels, not by the
    // 64 or more that reversing f's bits gives for a step of one.
    for (unsigned f : {0u, 1u, 2u, 128u, 255u})
        EXPECT_EQ(info.palette[f],
                  (reader::Rgb{static_cast<std::uint8_t>(255 - f), static_cast<std::uint8_t>(255 - f),
                               static_cast<std::uint8_t>(255 - f)}));
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::optional<Bytes> indices = ffmpegIndices(file, values.size());
    ASSERT_TRUE(indices);
    EXPECT_EQ(values, *indices);
}

}  // namespace
}  // namespace readertest
