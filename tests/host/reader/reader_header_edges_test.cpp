// SPDX-License-Identifier: MIT
// Headers at the edges of what the reader takes them for: a tag is read
// from 11 words on, a palette only when the header holds all of it, and
// sizes up to 32767 pixels a side; a replication record counts for its own
// line alone.
#include <gtest/gtest.h>

#include "reader_support.h"

namespace readertest {
namespace {

// A four-plane picture of 8 x 2 behind `extra` header words.
Bytes fourPlanes(const std::vector<std::uint16_t>& extra, std::uint16_t width = 8, std::uint16_t height = 2) {
    qf::format::ImgHeader h;
    h.extraWords = extra;
    h.headerWords = static_cast<std::uint16_t>(8 + extra.size());
    return qf::format::encodePlanar(width, height, 4, Bytes(std::size_t{width} * height, 5), h);
}

std::vector<std::uint16_t> ximg16(int drop) {
    std::vector<std::uint16_t> w = qf::format::ximgWords(distinctPalette(16));
    w.resize(w.size() - static_cast<std::size_t>(drop));
    return w;
}

TEST(HeaderEdges, PaletteAndTagAreReadOnlyWhereTheHeaderHoldsThem) {
    const struct {
        const char* name;
        Bytes file;
        reader::Variant variant;
        bool fileColours;  // the palette is the file's
    } cases[] = {
        {"XIMG with its whole palette", fourPlanes(ximg16(0)), reader::Variant::Ximg, true},
        {"XIMG one word short", fourPlanes(ximg16(1)), reader::Variant::Ximg, false},
        // Words 8 and 9 spell "XIMG", but a 10-word header has no tag.
        {"10 words", fourPlanes({0x5849, 0x4D47}), reader::Variant::Plain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readPicture(c.file);
        ASSERT_TRUE(r.picture) << r.failure.message;
        EXPECT_EQ(r.picture->info().variant, c.variant);
        EXPECT_EQ(r.picture->info().paletteSource == reader::PaletteSource::File, c.fileColours);
    }
    const Read shortOne = readPicture(fourPlanes(ximg16(1)));
    ASSERT_TRUE(shortOne.picture);
    EXPECT_NE(shortOne.picture->info().shown.find("too short for the 16-entry palette"), std::string::npos)
        << shortOne.picture->info().shown;
}

TEST(HeaderEdges, SidesOfMoreThan32767PixelsAreNotGem) {
    reader::Options unlimited;
    unlimited.maxPixels = 0;
    for (const auto& [width, height, gem] : {std::tuple{32767, 1, true}, std::tuple{1, 32767, true},
                                             std::tuple{32768, 1, false}, std::tuple{1, 32768, false}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Bytes file = qf::format::headerBytes(
            {.width = static_cast<std::uint16_t>(width), .height = static_cast<std::uint16_t>(height)});
        const Read r = readPicture(file, unlimited);
        if (gem) {
            EXPECT_NE(r.failure.kind, reader::Failure::NotGem) << r.failure.message;
        } else {
            EXPECT_EQ(r.failure.kind, reader::Failure::NotGem);
            EXPECT_NE(r.failure.message.find("implausible size"), std::string::npos) << r.failure.message;
        }
    }
}

// A replication record repeats its own scan line only: the lines after it
// come once each (eight planes, the reader's decoder).
TEST(Replication, RepeatsOnlyTheLineThatFollowsIt) {
    constexpr std::uint16_t w = 16, h = 7;
    Bytes values(std::size_t{w} * h);
    const unsigned rowOf[h] = {0, 0, 0, 1, 2, 2, 3};  // three, one, two, one
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            values[y * w + x] = static_cast<std::uint8_t>(rowOf[y] * 40 + x * 3);
    qf::format::EncodeOptions on;
    on.replication = qf::format::Replication::On;
    const Bytes file = qf::format::encodePlanar(w, h, 8, values, {}, on);
    reader::Failure why;
    auto picture = reader::Picture::open("x", file, nullptr, {}, why);
    ASSERT_TRUE(picture) << why.message;
    Bytes rows;
    const reader::ReadResult r = picture->read([&](std::uint32_t, const std::uint8_t* row) {
        rows.insert(rows.end(), row, row + w);
        return true;
    });
    EXPECT_EQ(r.outcome, reader::ReadResult::Complete);
    EXPECT_EQ(rows, values);
}

}  // namespace
}  // namespace readertest
