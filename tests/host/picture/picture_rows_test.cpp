// SPDX-License-Identifier: MIT
// Pictures of every layout through the C calls: the facts and the pixels
// are the picture reader's, as RGB and as indices into the palette.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../reader/reader_support.h"
#include "picture_support.h"

namespace picturetest {
namespace {

using qf::format::ImgHeader;
namespace fmt = qf::format;

struct Case {
    std::string name;
    Bytes file;
    const char* variant;
    const char* paletteSource;
    std::size_t paletteSize;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

ImgHeader withPalette(std::vector<std::uint16_t> words, std::uint16_t pixelWidth = 254,
                      std::uint16_t pixelHeight = 127) {
    ImgHeader h;
    h.pixelWidthUm = pixelWidth;
    h.pixelHeightUm = pixelHeight;
    h.extraWords = std::move(words);
    h.headerWords = static_cast<std::uint16_t>(8 + h.extraWords.size());
    return h;
}

Bytes planar(std::uint16_t w, std::uint16_t h, unsigned planes, ImgHeader header = {}) {
    return fmt::encodePlanar(w, h, planes, readertest::planeValues(w, h, planes, planes + w), header);
}

std::vector<Case> cases() {
    // Odd widths: the last byte of a packed row is partly padding.
    return {
        {"bilevel chart", fmt::sampleChart(), "plain", "black and white", 2},
        {"bilevel odd width", fmt::ditheredNoise(21, 9), "plain", "black and white", 2},
        {"four planes, module's palette", fmt::sampleColourChart(), "plain", "module", 16},
        {"three planes, odd width", planar(13, 7, 3), "plain", "module", 16},
        {"STTT palette", planar(19, 6, 4, withPalette(fmt::stttWords(readertest::distinctRgbWords(16)))),
         "STTT", "file", 16},
        {"XIMG 8 planes", planar(17, 5, 8, withPalette(fmt::ximgWords(readertest::distinctPalette(256)))),
         "XIMG", "file", 256},
        {"XIMG 2 planes through the module",
         planar(11, 4, 2, withPalette(fmt::ximgWords(readertest::distinctPalette(4)))), "XIMG", "file", 16},
        {"8 planes without a palette", planar(9, 3, 8), "plain", "grey", 256},
        {"24-bit true colour", fmt::encodeChunky(23, 4, 24, readertest::rgbValues(23, 4, 3)), "XIMG", "none",
         0},
        {"16-bit true colour", fmt::encodeChunky(10, 3, 16, readertest::rgbValues(10, 3, 5)), "XIMG", "none",
         0},
    };
}

class PictureRows : public ::testing::TestWithParam<Case> {};

TEST_P(PictureRows, FactsAndPixelsAreTheReaders) {
    const Case& c = GetParam();
    const readertest::Read expected = readertest::readPicture(c.file);
    ASSERT_TRUE(expected.picture) << expected.failure.message;
    const qf::reader::PictureInfo& info = expected.picture->info();

    qf_picture_error error;
    PictureRef picture = openBytes(c.file, error);
    ASSERT_TRUE(picture) << error.message;
    EXPECT_EQ(error.status, QF_PICTURE_OK);
    EXPECT_EQ(qf_picture_width(picture.get()), info.width);
    EXPECT_EQ(qf_picture_height(picture.get()), info.height);
    EXPECT_EQ(qf_picture_dpi_x(picture.get()), info.horzDpi);
    EXPECT_EQ(qf_picture_dpi_y(picture.get()), info.vertDpi);
    EXPECT_EQ(qf_picture_planes(picture.get()), info.header.planes);
    EXPECT_STREQ(qf_picture_variant(picture.get()), c.variant);
    EXPECT_EQ(qf_picture_shown(picture.get()), info.shown);
    EXPECT_STREQ(qf_picture_palette_source(picture.get()), c.paletteSource);
    ASSERT_EQ(qf_picture_warning_count(picture.get()), info.warnings.size());
    for (std::size_t i = 0; i < info.warnings.size(); ++i)
        EXPECT_EQ(qf_picture_warning(picture.get(), i), info.warnings[i]);
    EXPECT_EQ(qf_picture_warning(picture.get(), info.warnings.size()), nullptr);
    EXPECT_EQ(qf_picture_palette_size(picture.get()), c.paletteSize);

    const Rows rgb = readRows(picture.get(), QF_PICTURE_ROWS_RGB);
    EXPECT_EQ(rgb.status, QF_PICTURE_OK) << rgb.error.message;
    EXPECT_EQ(rgb.rows, info.height);
    EXPECT_EQ(rgb.pixels, expected.image.rgb);

    if (c.paletteSize == 0) return;
    PictureRef again = openBytes(c.file, error);
    ASSERT_TRUE(again) << error.message;
    const Rows indices = readRows(again.get(), QF_PICTURE_ROWS_INDEX);
    EXPECT_EQ(indices.status, QF_PICTURE_OK) << indices.error.message;
    ASSERT_EQ(indices.pixels.size(), std::size_t{info.width} * info.height);
    EXPECT_EQ(throughPalette(again.get(), indices.pixels), expected.image.rgb);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PictureRows, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (char ch : param.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A file on disk, and rows into a buffer whose stride is longer than a
// row: the same pixels, the bytes between rows untouched.
TEST(PictureFile, OpensFromAPathAndReadsIntoAStridedBuffer) {
    const Bytes file = fmt::sampleColourChart();
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / "picture_api_colours.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    qf_picture_error error;
    PictureRef picture(qf_picture_open_file(path.c_str(), nullptr, &error));
    ASSERT_TRUE(picture) << error.message;
    const std::size_t width = qf_picture_width(picture.get()), height = qf_picture_height(picture.get());
    const std::size_t stride = 3 * width + 5;
    Bytes buffer(stride * height, 0xAB);
    ASSERT_EQ(qf_picture_read(picture.get(), QF_PICTURE_ROWS_RGB, buffer.data(), stride, &error),
              QF_PICTURE_OK)
        << error.message;
    const Bytes expected = readertest::readPicture(file).image.rgb;
    for (std::size_t y = 0; y < height; ++y) {
        const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(y * stride);
        ASSERT_TRUE(std::equal(row, row + static_cast<std::ptrdiff_t>(3 * width),
                               expected.begin() + static_cast<std::ptrdiff_t>(y * 3 * width)))
            << "row " << y;
        EXPECT_EQ(std::count(row + static_cast<std::ptrdiff_t>(3 * width),
                             row + static_cast<std::ptrdiff_t>(stride), 0xAB),
                  5)
            << "row " << y;
    }
    std::filesystem::remove(path);
}

TEST(PictureVersion, IsTheProjectsAndTheHeaders) {
    const std::string expected = std::to_string(QF_PICTURE_VERSION_MAJOR) + "." +
                                 std::to_string(QF_PICTURE_VERSION_MINOR) + "." +
                                 std::to_string(QF_PICTURE_VERSION_PATCH);
    EXPECT_EQ(qf_picture_version(), expected);
    EXPECT_EQ(qf_picture_version(), std::string(QF_PROJECT_VERSION));
}

}  // namespace
}  // namespace picturetest
