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
                      Shared{"hc-popbkg", reader::PixelLayout::Index8, reader::PaletteSource::File, 150},
                      Shared{"hc-dbox", reader::PixelLayout::Rgb24, reader::PaletteSource::None, 112}),
    [](const auto& p) {
        std::string name = p.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::optional<Bytes> indices = ffmpegIndices(file, values.size());
    ASSERT_TRUE(indices);
    EXPECT_EQ(values, *indices);
}

}  // namespace
}  // namespace readertest
