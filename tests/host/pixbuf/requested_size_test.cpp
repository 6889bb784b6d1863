// SPDX-License-Identifier: MIT
// A size asked for through gdk-pixbuf (a thumbnail, gdk_pixbuf_new_from_file_at_size)
// is what the loader decodes to: the picture it prepares is of that size,
// its pixels the means of the areas they cover, and a huge header costs the
// memory of the thumbnail, not of the picture.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gem_encoder.h"
#include "loader_module.h"

namespace {

using qf::format::Bytes;

// A bilevel picture, 1 = black, from a function of the pixel.
template <class Black>
Bytes bilevel(std::uint16_t width, std::uint16_t height, Black black) {
    const std::size_t rowBytes = (width + 7u) / 8u;
    Bytes bits(rowBytes * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (black(x, y)) bits[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    return qf::format::encodeBilevel(width, height, bits);
}

unsigned red(GdkPixbuf* p, int x, int y) {
    return gdk_pixbuf_read_pixels(p)[y * gdk_pixbuf_get_rowstride(p) + 3 * x];
}

struct SizeCase {
    const char* what;
    std::uint16_t width, height;  // the picture's
    int askedWidth, askedHeight;
    int preparedWidth, preparedHeight;
};

// Top-left quadrant black; asked sizes below, at and above the picture's.
TEST(RequestedSize, IsThePreparedPictureAndAreasAreAveraged) {
    const SizeCase cases[] = {
        {"a quarter", 512, 256, 128, 64, 128, 64},
        {"uneven steps", 333, 100, 100, 30, 100, 30},
        {"its own size", 64, 32, 64, 32, 64, 32},
        {"larger: decoded at its size, scaled by gdk-pixbuf", 40, 20, 80, 40, 40, 20},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = bilevel(c.width, c.height, [&](std::uint32_t x, std::uint32_t y) {
            return x < c.width / 2u && y < c.height / 2u;
        });
        pixbuftest::DirectLoad load;
        load.askedWidth = c.askedWidth;
        load.askedHeight = c.askedHeight;
        load.run(file);
        EXPECT_TRUE(load.stopped) << load.error;
        GdkPixbuf* p = load.prepared;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(p), c.preparedWidth);
        EXPECT_EQ(gdk_pixbuf_get_height(p), c.preparedHeight);
        const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
        EXPECT_EQ(red(p, 0, 0), 0u);
        EXPECT_EQ(red(p, w / 4, h / 4), 0u);
        EXPECT_EQ(red(p, 3 * w / 4, h / 4), 255u);
        EXPECT_EQ(red(p, w / 4, 3 * h / 4), 255u);
        EXPECT_EQ(red(p, w - 1, h - 1), 255u);
    }
    // Black and white columns in turn: grey, a mean and not a sample.
    const Bytes stripes = bilevel(64, 8, [](std::uint32_t x, std::uint32_t) { return x % 2 == 0; });
    pixbuftest::DirectLoad load;
    load.askedWidth = 16;
    load.askedHeight = 2;
    load.run(stripes);
    ASSERT_NE(load.prepared, nullptr);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(red(load.prepared, x, 1), 128u) << "x " << x;
}

// A 256-pixel thumbnail of 16384 x 16384 pixels (a file of a few kilobytes),
// in a child process whose peak memory is measured: well below the 805 MB of
// the picture at its size.
TEST(RequestedSize, AThumbnailOfAHugeHeaderTakesLittleMemory) {
    const std::string path = testing::TempDir() + "/huge-" + std::to_string(::getpid()) + ".img";
    {
        const Bytes file =
            bilevel(16384, 16384, [](std::uint32_t x, std::uint32_t y) { return x < 8192 && y < 8192; });
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        GdkPixbuf* p = gdk_pixbuf_new_from_file_at_size(path.c_str(), 256, 256, nullptr);
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        const bool right =
            p != nullptr && gdk_pixbuf_get_width(p) == 256 && red(p, 0, 0) == 0 && red(p, 255, 255) == 255;
        const long grewKb = after.ru_maxrss - before.ru_maxrss;
        _exit(!right ? 2 : grewKb < 60 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "no right thumbnail";
    EXPECT_NE(WEXITSTATUS(status), 1) << "its memory grew by 60 MB or more";
    std::remove(path.c_str());
}

}  // namespace
