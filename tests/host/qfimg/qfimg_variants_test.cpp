// SPDX-License-Identifier: MIT
// qfimg on every variant the picture reader shows: each converts with exit
// 0, true colour to RGB PNG and PPM, indexed pictures to a palette PNG, the
// resolution in pHYs, and PNG and PPM show the same pixels as FFmpeg (or, without
// it, as the reader); info names the variant, the palette's source, the
// pixel aspect and what will be shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "host/reader/reader_support.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;

// Checks the tool against pictures encoded in memory and, where the corpus is present, against
// stored reference pictures. Each entry of variants() becomes one run of the Variants test, which
// converts it to PNG and PPM, turns the PNG into RGB with rgbOf, compares the two, and then
// compares the PPM with an independent decode or the reader's. The other tests check what info
// says, as JSON and as text, and a batch over the corpus files.
struct Variant {
    std::string name;
    Bytes file;
    int colourType;                 // of the PNG: 3 palette, 2 RGB
    bool asFfmpeg = true;           // FFmpeg shows the same picture
    const char* warning = nullptr;  // expected on standard error, else nothing
};

// The pixel is twice as wide as high (254 by 127 micrometres), so swapped axes would show in the
// resolution and in the 2:1 aspect. headerWords is not derived from the words passed in: the
// caller must count them on top of the 8 that come first.
qf::format::ImgHeader withPalette(std::vector<std::uint16_t> words, std::uint16_t headerWords) {
    qf::format::ImgHeader h;
    h.pixelWidthUm = 254;
    h.pixelHeightUm = 127;
    h.extraWords = std::move(words);
    h.headerWords = headerWords;
    return h;
}

// A width of 45 is no multiple of 8, so a plane's row takes 6 bytes with 3 bits unused, and a
// decoder that shows the padding or miscounts a row is caught. The palette has an entry for each
// value the planes can form, such as 16 for 4 planes.
Bytes ximgPlanar(unsigned planes, std::uint16_t w = 45, std::uint16_t h = 17) {
    auto words = qf::format::ximgWords(readertest::distinctPalette(1u << planes));
    const auto n = static_cast<std::uint16_t>(8 + words.size());
    return qf::format::encodePlanar(w, h, planes, readertest::planeValues(w, h, planes, 7),
                                    withPalette(words, n), {qf::format::Replication::On, false});
}

// Fields are filled by position: colour type, then asFfmpeg, then the warning. An entry that
// leaves out the last two expects FFmpeg's picture and a silent conversion.
std::vector<Variant> variants() {
    std::vector<Variant> v;
    for (unsigned planes : {1u, 2u, 4u, 8u})
        v.push_back({"ximg_" + std::to_string(planes), ximgPlanar(planes), 3});
    v.push_back(
        {"sttt_4",
         qf::format::encodePlanar(45, 17, 4, readertest::planeValues(45, 17, 4, 1),
                                  withPalette(qf::format::stttWords(readertest::distinctRgbWords(16)), 27)),
         3, false});  // FFmpeg shows a channel's 7 as 224, the ST as full intensity
    {
        // The 17 header words are the usual 8, the colour word set below and 8 colours, one for
        // each value of 3 planes.
        qf::format::ImgHeader h = withPalette(readertest::distinctRgbWords(8), 17);
        h.colourWord = 0;
        v.push_back({"palette_words_3",
                     qf::format::encodePlanar(45, 17, 3, readertest::planeValues(45, 17, 3, 2), h), 3,
                     false});
    }
    // Here true is the default, written out only because the warning comes after it. Grey levels
    // still have to arrive as a palette PNG, hence the 3.
    v.push_back({"grey_8",
                 qf::format::encodePlanar(45, 17, 8, readertest::planeValues(45, 17, 8, 3), {},
                                          {qf::format::Replication::On, false}),
                 3, true, "the file carries no palette; shown as grey levels"});
    // With asFfmpeg false the picture is held against the reader's own decode.
    v.push_back({"ximg_7", ximgPlanar(7), 3, false});
    for (unsigned planes : {16u, 24u, 32u})
        v.push_back({"true_colour_" + std::to_string(planes),
                     qf::format::encodeChunky(45, 17, planes, readertest::rgbValues(45, 17, planes)), 2});
    return v;
}

class Variants : public ::testing::TestWithParam<Variant> {};

// The PNG's pixels as RGB.
readertest::RgbImage rgbOf(const tooltest::Png& png) {
    readertest::RgbImage img{png.width, png.height, {}};
    // Row by row from the top, the order of a PPM's data, so that the two images can be compared
    // directly.
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x) {
            if (png.colourType == 2) {
                img.rgb.insert(img.rgb.end(), png.rows[y].begin() + 3 * x, png.rows[y].begin() + 3 * x + 3);
            } else {
                // at() throws on an index beyond the palette, so a PNG with too few entries fails
                // the test instead of yielding stray colours.
                const tooltest::Rgb c = png.palette.at(png.sample(x, y));
                img.rgb.insert(img.rgb.end(), c.begin(), c.end());
            }
        }
    return img;
}

TEST_P(Variants, ConvertWithExitZeroToThePictureFfmpegShows) {
    const Variant& v = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), v.file);
    // The extension alone picks the format, and a due warning must appear for both.
    for (const char* out : {"out.png", "out.ppm"}) {
        const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path(out)});
        tooltest::expectOutcome(r, 0, v.warning != nullptr ? v.warning : "");
    }
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.colourType, v.colourType);
    ASSERT_TRUE(png.hasPhys);
    // The expected resolution is read back from the encoded file, so it holds for entries with the
    // default pixel size as well.
    const qf::format::ImgHeader h = qf::format::readHeader(v.file);
    // pHYs counts pixels per metre: 254 micrometres give 1e6 / 254 = 3937.007, rounded to 3937,
    // and 127 give 7874.
    const auto ppm = [](unsigned um) { return static_cast<std::uint32_t>(std::lround(1e6 / um)); };
    EXPECT_EQ(png.physX, ppm(h.pixelWidthUm));
    EXPECT_EQ(png.physY, ppm(h.pixelHeightUm));
    const tooltest::Pnm p = tooltest::readPnm(dir.path("out.ppm"));
    ASSERT_TRUE(p.ok && p.magic == "P6");
    const readertest::RgbImage fromPpm{p.width, p.height, p.data};
    std::string where;
    EXPECT_EQ(readertest::mismatches(rgbOf(png), fromPpm, where), 0u) << "PNG and PPM:" << where;

    // The oracle stays empty when the entry opts out or FFmpeg gives no picture, and the reader
    // then fills in. Only the PPM is compared, since the PNG has just been matched to it.
    std::optional<readertest::RgbImage> oracle;
    if (v.asFfmpeg) oracle = readertest::ffmpegDecode(v.file);
    if (!oracle) oracle = readertest::readPicture(v.file).image;
    where.clear();
    EXPECT_EQ(readertest::mismatches(fromPpm, *oracle, where), 0u) << where;
}

INSTANTIATE_TEST_SUITE_P(Encoded, Variants, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& p) { return p.param.name; });

// Leaves the other header fields at their defaults, so the picture carries no palette words.
qf::format::ImgHeader plainHeader(std::uint16_t planes, std::uint16_t w, std::uint16_t h) {
    qf::format::ImgHeader header;
    header.planes = planes;
    header.width = w;
    header.height = h;
    return header;
}

TEST(VariantInfo, NamesTheVariantPaletteSourceAspectAndWhatIsShown) {
    // Data sizes follow from 16 by 2 pixels: 32 bytes at one value a pixel, 96 at three channels,
    // and 64 at two bytes a pixel, which makes the 32-byte rows of plain_16. The two XIMG entries
    // differ in planes alone, yet 2 planes go to the module and 8 to the reader.
    const struct {
        const char* name;
        Bytes file;
        const char* variant;
        const char* source;
        const char* decoder;
        const char* aspect;
        const char* textLine;
    } cases[] = {
        {"ximg_8", ximgPlanar(8), "XIMG", "file", "reader", "2:1", "variant:         XIMG palette\n"},
        {"ximg_2", ximgPlanar(2), "XIMG", "file", "module", "2:1",
         "shown:           4 colours from the file's XIMG palette; decoded by the module\n"},
        {"grey_8", qf::format::encodePlanar(16, 2, 8, Bytes(32, 5)), "plain", "grey", "reader", "1:1",
         "warning:         the file carries no palette; shown as grey levels\n"},
        {"true_colour_24", qf::format::encodeChunky(16, 2, 24, Bytes(96, 9)), "XIMG", "none", "reader", "1:1",
         "variant:         XIMG, true colour\n"},
        {"gem_colours", qf::format::sampleColourChart(), "plain", "gem", "module", "1:1",
         "palette:         16 entries, source: gem\n"},
        {"timg_15", qf::format::encodeTimg(16, 2, Bytes(96, 9)), "TIMG", "none", "reader", "1:1",
         "shown:           true colour (15 planes, 5 bits a channel); decoded by the reader\n"},
        {"plain_16", qf::format::encodeRows(plainHeader(16, 16, 2), Bytes(64, 7), 32), "plain", "none",
         "reader", "1:1", "shown:           true colour (16-bit chunky pixels); decoded by the reader\n"},
    };
    for (const auto& c : cases) {
        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("in.img"), c.file);
        const auto json = tooltest::qfimg({"info", "--json", dir.path("in.img")});
        ASSERT_EQ(json.exitCode, 0) << c.name << ": " << json.err;
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["variant"], c.variant) << c.name;
        EXPECT_EQ(j["paletteSource"], c.source) << c.name;
        EXPECT_EQ(j["decoder"], c.decoder) << c.name;
        EXPECT_EQ(j["pixelAspect"], c.aspect) << c.name;
        // The JSON sentence need only be present; its wording is pinned by the text lines in the
        // table.
        EXPECT_FALSE(j["shown"].get<std::string>().empty()) << c.name;
        const auto text = tooltest::qfimg({"info", dir.path("in.img")});
        EXPECT_NE(text.out.find(c.textLine), std::string::npos) << c.name << "\n" << text.out;
    }
}

// The shared extended-header pictures through qfimg: exit 0, the palette
// pictures as their references show them, hc-dbox whole (its reference
// rounds its rows to 16 pixels, shears and ends early: only its first row
// is the file's), hc-exterior, which has no reference, in grey with the
// warning.
TEST(SharedVariants, ConvertAsTheirReferencesShowThem) {
    const std::string dirPath = std::string(QF_CORPUS_DIR) + "/variants";
    // One file stands for the whole corpus: if it exists, the others are expected too.
    if (!tooltest::exists(dirPath + "/8b-dbox.img")) GTEST_SKIP() << "no shared corpus at " << dirPath;
    tooltest::ScratchDir dir;
    const auto r =
        tooltest::qfimg({"convert", "-f", "ppm", "-o", dir.dir(), dirPath + "/8b-dbox.img",
                         dirPath + "/hc-popbkg.img", dirPath + "/hc-dbox.img", dirPath + "/hc-exterior.img"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A warning would name its file, so this shows that hc-dbox converts silently.
    EXPECT_EQ(r.err.find("hc-dbox.img"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("hc-exterior.img: the file carries no palette: its XIMG header of 11 words is too short"),
        std::string::npos)
        << r.err;
    // A picture with a warning still counts as converted, which is why all 4 are and the exit code
    // stays 0.
    EXPECT_NE(r.err.find("4 converted, 0 skipped, 0 failed, 1 with warnings"), std::string::npos) << r.err;
    for (const char* name : {"8b-dbox", "hc-popbkg", "hc-dbox"}) {
        const tooltest::Pnm out = tooltest::readPnm(dir.path(std::string(name) + ".ppm"));
        tooltest::Pnm ref = tooltest::readPnm(dirPath + "/" + name + ".ref.ppm");
        ASSERT_TRUE(out.ok && ref.ok) << name;
        if (std::string(name) == "hc-dbox") {
            // 360 bytes are one row of 120 pixels at 3 bytes each.
            EXPECT_TRUE(std::equal(out.data.begin(), out.data.begin() + 360, ref.data.begin())) << name;
            // The whole picture must differ, or the output would have taken over the reference's
            // faulty rows.
            EXPECT_FALSE(out.data == ref.data) << name;
        } else {
            EXPECT_TRUE(out.data == ref.data) << name;
        }
    }
}

}  // namespace
