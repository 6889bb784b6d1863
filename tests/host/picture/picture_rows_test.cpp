// SPDX-License-Identifier: MIT
// Pictures of every layout through the C calls: the facts and the pixels
// are the picture reader's, as RGB and as indices into the palette.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "../reader/reader_support.h"
#include "picture_support.h"

namespace picturetest {
namespace {

using qf::format::ImgHeader;
namespace fmt = qf::format;

// A file with the facts expected of it. The two sets of options must ask for the same thing, since
// the test compares what the C calls give under one with what the reader gives under the other.
struct Case {
    std::string name;
    Bytes file;
    const char* variant;
    const char* paletteSource;
    std::size_t paletteSize;
    // The C options, and the same for the reader.
    qf_picture_options options = defaults();
    qf::reader::Options readerOptions = {};

    // A function, because the C options are filled in by a call and a member initialiser can hold
    // only an expression.
    static qf_picture_options defaults() {
        qf_picture_options o;
        qf_picture_options_init(&o);
        return o;
    }
};

// A sixteen-colour palette of the caller's: entry f is (f, 16 f, 255 - f).
const std::uint8_t* givenPalette() {
    // Built on the first call and kept until the program ends, so the pointers stored in the cases
    // stay valid however often a case is copied. Entry 3, for example, is (3, 48, 252).
    static const auto palette = [] {
        std::array<std::uint8_t, 48> p{};
        for (unsigned f = 0; f < 16; ++f) {
            p[3 * f] = static_cast<std::uint8_t>(f);
            p[3 * f + 1] = static_cast<std::uint8_t>(16 * f);
            p[3 * f + 2] = static_cast<std::uint8_t>(255 - f);
        }
        return p;
    }();
    return palette.data();
}

// Works on its own copy of the case and sets the choice on both sides. The entries are appended to
// the reader's palette, so the case passed in must not have any there yet.
Case withColours(Case c, qf_picture_colours colours) {
    c.options.colours = colours;
    if (colours == QF_PICTURE_COLOURS_MODULE) c.readerOptions.colours = qf::reader::Colours::Module;
    if (colours == QF_PICTURE_COLOURS_GIVEN) {
        c.options.palette = givenPalette();
        // Counted in colours, not bytes: 16 entries stand for the 48 bytes behind the pointer.
        c.options.palette_size = 16;
        c.readerOptions.colours = qf::reader::Colours::Given;
        for (unsigned f = 0; f < 16; ++f)
            c.readerOptions.palette.push_back(
                {givenPalette()[3 * f], givenPalette()[3 * f + 1], givenPalette()[3 * f + 2]});
    }
    return c;
}

// Switches squares on for both sides; set on one alone, the sizes and pixels compared would
// differ.
Case squared(Case c) {
    c.options.square_pixels = 1;
    c.readerOptions.squarePixels = true;
    return c;
}

// GoogleTest finds this through the namespace of Case, so it has to stay beside it. Without it a
// failure would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

ImgHeader withPalette(std::vector<std::uint16_t> words, std::uint16_t pixelWidth = 254,
                      std::uint16_t pixelHeight = 127) {
    ImgHeader h;
    h.pixelWidthUm = pixelWidth;
    h.pixelHeightUm = pixelHeight;
    // From here on the words belong to the header, so the length below is taken from h.extraWords
    // and not from the emptied parameter.
    h.extraWords = std::move(words);
    // The fixed header is 8 words and the palette words follow it: 3 extra words would give a
    // length of 11.
    h.headerWords = static_cast<std::uint16_t>(8 + h.extraWords.size());
    return h;
}

Bytes planar(std::uint16_t w, std::uint16_t h, unsigned planes, ImgHeader header = {}) {
    return fmt::encodePlanar(w, h, planes, readertest::planeValues(w, h, planes, planes + w), header);
}

// The palette size is what the C calls report, which can be more than the planes could address:
// two or three planes are still listed with 16 entries. A size of 0 marks true colour, for which
// the test leaves out the index reading. Bilevel rows are padded to whole bytes, so 13 x 5 pixels
// take 2 x 5 = 10 bytes.
std::vector<Case> cases() {
    // Odd widths: the last byte of a packed row is partly padding.
    // Pixels twice as tall as wide (254 x 508 um), and twice as wide as tall.
    ImgHeader tall, wide;
    tall.pixelWidthUm = wide.pixelHeightUm = 254;
    tall.pixelHeightUm = wide.pixelWidthUm = 508;
    const Case fourPlanes{"four planes, GEM's colours", fmt::sampleColourChart(), "plain", "gem", 16};
    return {
        fourPlanes,
        withColours({"four planes, the module's colours", fmt::sampleColourChart(), "plain", "module", 16},
                    QF_PICTURE_COLOURS_MODULE),
        withColours({"four planes, a given palette", fmt::sampleColourChart(), "plain", "given", 16},
                    QF_PICTURE_COLOURS_GIVEN),
        squared({"tall pixels as squares", fmt::encodeBilevel(13, 5, Bytes(10, 0x5A), tall), "plain",
                 "black and white", 2}),
        squared(
            {"wide pixels as squares, the reader's decoder", planar(9, 4, 8, wide), "plain", "grey", 256}),
        {"bilevel chart", fmt::sampleChart(), "plain", "black and white", 2},
        {"bilevel odd width", fmt::ditheredNoise(21, 9), "plain", "black and white", 2},
        {"three planes, odd width", planar(13, 7, 3), "plain", "gem", 16},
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

// Holds no state of its own; it only carries the case to the test body.
class PictureRows : public ::testing::TestWithParam<Case> {};

// The reader decodes the file directly to give the expected facts and pixels, then the C calls
// open the same bytes. Variant, palette source and palette size are checked against the case; the
// other facts come from the reader.
TEST_P(PictureRows, FactsAndPixelsAreTheReaders) {
    const Case& c = GetParam();
    const readertest::Read expected = readertest::readPicture(c.file, c.readerOptions);
    // Must stop the test here, since the next line looks into the picture.
    ASSERT_TRUE(expected.picture) << expected.failure.message;
    const qf::reader::PictureInfo& info = expected.picture->info();

    qf_picture_error error;
    PictureRef picture = openBytes(c.file, error, &c.options);
    ASSERT_TRUE(picture) << error.message;
    EXPECT_EQ(error.status, QF_PICTURE_OK);
    // Multiplying crosswise compares the two shapes without dividing. A 13 x 5 picture squared to
    // 13 x 10 gives 13 x 5 = 65 against 10 x 13 = 130; equal products would mean that the shape
    // had not changed.
    if (c.options.square_pixels) {
        // The squares are not the header's grid.
        EXPECT_NE(info.width * info.header.height, info.height * info.header.width);
    }
    EXPECT_EQ(qf_picture_width(picture.get()), info.width);
    EXPECT_EQ(qf_picture_height(picture.get()), info.height);
    EXPECT_EQ(qf_picture_dpi_x(picture.get()), info.horzDpi);
    EXPECT_EQ(qf_picture_dpi_y(picture.get()), info.vertDpi);
    EXPECT_EQ(qf_picture_planes(picture.get()), info.header.planes);
    EXPECT_STREQ(qf_picture_variant(picture.get()), c.variant);
    EXPECT_EQ(qf_picture_shown(picture.get()), info.shown);
    EXPECT_STREQ(qf_picture_palette_source(picture.get()), c.paletteSource);
    // The counts must agree before the loop, which uses the reader's count to index both lists.
    ASSERT_EQ(qf_picture_warning_count(picture.get()), info.warnings.size());
    for (std::size_t i = 0; i < info.warnings.size(); ++i)
        EXPECT_EQ(qf_picture_warning(picture.get(), i), info.warnings[i]);
    // The index just past the last warning gives null; with no warnings that is index 0.
    EXPECT_EQ(qf_picture_warning(picture.get(), info.warnings.size()), nullptr);
    EXPECT_EQ(qf_picture_palette_size(picture.get()), c.paletteSize);

    const Rows rgb = readRows(picture.get(), QF_PICTURE_ROWS_RGB);
    EXPECT_EQ(rgb.status, QF_PICTURE_OK) << rgb.error.message;
    EXPECT_EQ(rgb.rows, info.height);
    EXPECT_EQ(rgb.pixels, expected.image.rgb);

    if (c.paletteSize == 0) return;
    // The first picture was used up by the RGB reading, so the indices need a fresh one, opened
    // with the same options.
    PictureRef again = openBytes(c.file, error, &c.options);
    ASSERT_TRUE(again) << error.message;
    const Rows indices = readRows(again.get(), QF_PICTURE_ROWS_INDEX);
    EXPECT_EQ(indices.status, QF_PICTURE_OK) << indices.error.message;
    // One byte for each pixel, against three in the RGB form.
    ASSERT_EQ(indices.pixels.size(), std::size_t{info.width} * info.height);
    // Looking each index up in the palette must give the same colours as the RGB reading, which
    // checks the indices and the palette entries together.
    EXPECT_EQ(throughPalette(again.get(), indices.pixels), expected.image.rgb);
}

// Test names may hold only letters, digits and underscores, so everything else becomes an
// underscore: "XIMG 8 planes" turns into "XIMG_8_planes". Two cases must not become the same name
// this way, as the names have to be unique.
INSTANTIATE_TEST_SUITE_P(Layouts, PictureRows, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             // The cast below is needed because isalnum is undefined for negative
                             // values, which a plain char can have.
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
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before it is opened below. Opening it also empties any file left by an
    // earlier run.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    qf_picture_error error;
    PictureRef picture(qf_picture_open_file(path.c_str(), nullptr, &error));
    ASSERT_TRUE(picture) << error.message;
    const std::size_t width = qf_picture_width(picture.get()), height = qf_picture_height(picture.get());
    // Five bytes more than a row needs, so a reader that ignored the stride would put every row
    // after the first in the wrong place.
    const std::size_t stride = 3 * width + 5;
    // The fill marks bytes that were never written. The buffer has room for the gap after the last
    // row too, so that one is checked like the others.
    Bytes buffer(stride * height, 0xAB);
    ASSERT_EQ(qf_picture_read(picture.get(), QF_PICTURE_ROWS_RGB, buffer.data(), stride, &error),
              QF_PICTURE_OK)
        << error.message;
    const Bytes expected = readertest::readPicture(file).image.rgb;
    for (std::size_t y = 0; y < height; ++y) {
        // Rows start a stride apart in the buffer but 3 x width apart in the expected pixels,
        // which are packed.
        const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(y * stride);
        ASSERT_TRUE(std::equal(row, row + static_cast<std::ptrdiff_t>(3 * width),
                               expected.begin() + static_cast<std::ptrdiff_t>(y * 3 * width)))
            << "row " << y;
        // All five gap bytes must still hold the fill; a write past the end of a row would lower
        // the count.
        EXPECT_EQ(std::count(row + static_cast<std::ptrdiff_t>(3 * width),
                             row + static_cast<std::ptrdiff_t>(stride), 0xAB),
                  5)
            << "row " << y;
    }
    std::filesystem::remove(path);
}

// Three sources must agree: the numbers in the header, the text that the library returns and the
// version set by the build. Raising one without the others fails here.
TEST(PictureVersion, IsTheProjectsAndTheHeaders) {
    const std::string expected = std::to_string(QF_PICTURE_VERSION_MAJOR) + "." +
                                 std::to_string(QF_PICTURE_VERSION_MINOR) + "." +
                                 std::to_string(QF_PICTURE_VERSION_PATCH);
    EXPECT_EQ(qf_picture_version(), expected);
    // Made a std::string so that the text is compared and not the address of a literal.
    EXPECT_EQ(qf_picture_version(), std::string(QF_PROJECT_VERSION));
}

}  // namespace
}  // namespace picturetest
