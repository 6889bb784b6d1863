// SPDX-License-Identifier: MIT
// True-colour pictures written by the project's encoder, through the
// loader's whole-file call and a GdkPixbufLoader in chunks: every pixel as
// encoded, at every plane count of the chunky form, with widths off the
// rows' rounding; and the header's resolution as x-dpi and y-dpi.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "gem_encoder.h"
#include "host/reader/shown_cases.h"
#include "loader_module.h"

namespace {

using qf::format::Bytes;

GdkPixbuf* loadWhole(const Bytes& file, GError** error) {
    const GdkPixbufModuleLoadFunc load = pixbuftest::loaderModule().load;
    FILE* f = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    if (f == nullptr) return nullptr;
    GdkPixbuf* pixbuf = load(f, error);
    std::fclose(f);
    return pixbuf;
}

// RGB bytes of the pixbuf, rows without their padding.
Bytes rgbOf(GdkPixbuf* pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    Bytes out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), p + y * stride, p + y * stride + 3 * w);
    return out;
}

struct Chunky {
    unsigned planes;
    std::uint16_t width, height;
};

TEST(EncodedPictures, TrueColourComesOutPixelForPixel) {
    for (const Chunky c : {Chunky{24, 37, 23}, Chunky{24, 16, 5}, Chunky{32, 21, 9}, Chunky{16, 13, 7}}) {
        SCOPED_TRACE(std::to_string(c.planes) + " planes, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        Bytes rgb(std::size_t{c.width} * c.height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
        if (c.planes == 16) {
            // RGB565 keeps 5, 6 and 5 bits, widened by repeating their top bits.
            for (std::size_t i = 0; i < rgb.size(); ++i) {
                const unsigned bits = i % 3 == 1 ? 6 : 5, v = rgb[i] >> (8 - bits);
                rgb[i] = static_cast<std::uint8_t>(v << (8 - bits) | v >> (2 * bits - 8));
            }
        }
        qf::format::ImgHeader header;
        header.pixelWidthUm = 254;  // 100 dpi
        header.pixelHeightUm = 254;
        const Bytes file = qf::format::encodeChunky(c.width, c.height, c.planes, rgb, header);

        GError* error = nullptr;
        GdkPixbuf* whole = loadWhole(file, &error);
        ASSERT_NE(whole, nullptr) << error->message;
        EXPECT_EQ(rgbOf(whole), rgb);
        EXPECT_STREQ(gdk_pixbuf_get_option(whole, "x-dpi"), "100");
        EXPECT_STREQ(gdk_pixbuf_get_option(whole, "y-dpi"), "100");
        g_object_unref(whole);

        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gem", &error);
        ASSERT_NE(loader, nullptr) << error->message;
        bool ok = true;
        for (std::size_t at = 0; ok && at < file.size(); at += 13)
            ok = gdk_pixbuf_loader_write(loader, file.data() + at,
                                         std::min<std::size_t>(13, file.size() - at), &error);
        ok = ok && gdk_pixbuf_loader_close(loader, &error);
        ASSERT_TRUE(ok) << error->message;
        EXPECT_EQ(rgbOf(gdk_pixbuf_loader_get_pixbuf(loader)), rgb);
        g_object_unref(loader);
    }
}

// Pixels twice as wide as tall (254 x 127 um, 100 x 200 dpi) come out as
// square pixels of 127 um: each column twice, at 200 dpi both ways; twice as
// tall, each row twice.
TEST(EncodedPictures, NonSquarePixelsComeOutSquare) {
    struct Case {
        std::uint16_t widthUm, heightUm;
        int across, down;  // copies of each pixel
    };
    const std::uint16_t w = 21, h = 9;
    Bytes rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
    for (const Case c : {Case{254, 127, 2, 1}, Case{127, 254, 1, 2}}) {
        SCOPED_TRACE(std::to_string(c.widthUm) + " x " + std::to_string(c.heightUm) + " um");
        qf::format::ImgHeader header;
        header.pixelWidthUm = c.widthUm;
        header.pixelHeightUm = c.heightUm;
        GError* error = nullptr;
        GdkPixbuf* pixbuf = loadWhole(qf::format::encodeChunky(w, h, 24, rgb, header), &error);
        ASSERT_NE(pixbuf, nullptr) << error->message;
        ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), w * c.across);
        ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), h * c.down);
        Bytes expected;
        for (int y = 0; y < h * c.down; ++y)
            for (int x = 0; x < w * c.across; ++x) {
                const std::uint8_t* p = &rgb[(std::size_t(y / c.down) * w + std::size_t(x / c.across)) * 3];
                expected.insert(expected.end(), p, p + 3);
            }
        EXPECT_EQ(rgbOf(pixbuf), expected);
        EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf, "x-dpi"), "200");
        EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf, "y-dpi"), "200");
        g_object_unref(pixbuf);
    }
}

// Pictures as their makers showed them, as qfimg --square shows them: the
// same pixels both ways in, and for a file that ends early the warning in
// the pixbuf's option.
TEST(EncodedPictures, ShowAsTheirMakersShowedThem) {
    for (const showntest::Case& c : showntest::shownCases()) {
        SCOPED_TRACE(c.name);
        GError* error = nullptr;
        GdkPixbuf* whole = loadWhole(c.file, &error);
        if (whole == nullptr) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            continue;
        }
        EXPECT_EQ(gdk_pixbuf_get_width(whole), static_cast<int>(c.width));
        EXPECT_EQ(gdk_pixbuf_get_height(whole), static_cast<int>(c.height));
        EXPECT_TRUE(rgbOf(whole) == c.rgb) << "the pixels differ";
        const char* warning = gdk_pixbuf_get_option(whole, "warning");
        EXPECT_EQ(warning != nullptr, c.endsEarly);
        if (warning != nullptr) {
            EXPECT_NE(std::string(warning).find(c.warning), std::string::npos) << warning;
        }
        g_object_unref(whole);
    }
}

}  // namespace
