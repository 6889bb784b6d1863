// SPDX-License-Identifier: MIT
// qfimg's PNG encoder in-process: every kind of row, every filter, stripes
// of every size on one thread or several, read back by libpng (the pixels),
// by zlib (one whole stream with a true checksum), and by pngcheck and
// FFmpeg where they are installed.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "png_encoder.h"
#include "tool_support.h"

namespace {

using qfimg::PngEncoder;
using qfimg::PngEncoding;
using qfimg::PngFilter;
using qfimg::PngHeader;
using tooltest::Bytes;

struct Encoded {
    bool ok = false;
    bool parallel = false, libdeflate = false;
    std::string error;
    Bytes file;
};

Encoded encode(const PngHeader& header, const std::vector<Bytes>& rows, const PngEncoding& encoding) {
    Encoded e;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        PngEncoder encoder(out, header, encoding);
        e.ok = encoder.start();
        for (const Bytes& r : rows) e.ok = e.ok && encoder.row(r.data());
        e.ok = e.ok && encoder.finish();
        e.parallel = encoder.parallel();
        e.libdeflate = encoder.throughLibdeflate();
        e.error = encoder.error();
    }
    std::fclose(out);
    e.file.assign(buffer, buffer + size);
    std::free(buffer);
    return e;
}

// The image data of all IDAT chunks, inflated as one zlib stream: false
// unless it ends exactly at the last chunk's end with a true checksum.
bool inflateImageData(const Bytes& file, Bytes& inflated) {
    Bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t n = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                              std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT")
            stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
        at += 12 + n;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    int r = Z_OK;
    std::vector<std::uint8_t> chunk(1 << 16);
    while (r == Z_OK) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        r = inflate(&z, Z_NO_FLUSH);
        inflated.insert(inflated.end(), chunk.data(), z.next_out);
    }
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Rows of random bytes; in every fourth row a run copied from the row
// above, so that the filters and matches have something to find.
std::vector<Bytes> randomRows(std::size_t rowBytes, std::uint32_t height, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            rows[y][i] = y % 4 == 3 && i < rowBytes / 2 ? rows[y - 1][i] : static_cast<std::uint8_t>(rng());
    return rows;
}

PngHeader headerOf(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType) {
    PngHeader h;
    h.width = width;
    h.height = height;
    h.depth = depth;
    h.colourType = colourType;
    if (colourType == 3)
        for (unsigned i = 0; i < (1u << depth); ++i)
            h.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
    return h;
}

std::size_t rowBytesOf(const PngHeader& h) {
    return (std::size_t{h.width} * h.depth * (h.colourType == 2 ? 3 : 1) + 7) / 8;
}

struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t depth, colourType;
    PngFilter filter;
    unsigned threads;
    std::size_t stripeBytes;
};

// Stripes of a few rows, of one row, of one row larger than deflate's
// window; a picture on one thread too large for one call; pictures of one
// row and one pixel; depths whose rows end inside a byte.
const Case kCases[] = {
    {"bilevel, stripes of three rows", 13, 40, 1, 0, PngFilter::None, 4, 6},
    {"sixteen colours, odd width", 9, 33, 4, 3, PngFilter::None, 3, 15},
    {"256 colours, adaptive", 50, 61, 8, 3, PngFilter::Adaptive, 5, 200},
    {"RGB, sub", 21, 30, 8, 2, PngFilter::Sub, 4, 100},
    {"RGB, up", 21, 30, 8, 2, PngFilter::Up, 4, 100},
    {"RGB, average", 21, 30, 8, 2, PngFilter::Average, 4, 100},
    {"RGB, paeth", 21, 30, 8, 2, PngFilter::Paeth, 4, 100},
    {"RGB, adaptive, one thread", 21, 30, 8, 2, PngFilter::Adaptive, 1, 100},
    {"RGB rows longer than the window, a stripe each", 12000, 5, 8, 2, PngFilter::Adaptive, 3, 1000},
    {"RGB, more than 1 MB on one thread", 1000, 400, 8, 2, PngFilter::Sub, 1, 65536},
    {"one row", 300, 1, 8, 2, PngFilter::Paeth, 4, 10},
    {"one pixel", 1, 1, 1, 0, PngFilter::Adaptive, 4, 10},
    {"one column", 1, 70, 4, 3, PngFilter::Paeth, 4, 3},
};

// The case's filter, threads and stripes, in parallel whatever the size;
// the stripes through libdeflate (where installed) or zlib.
PngEncoding encodingOf(const Case& c, bool libdeflate) {
    PngEncoding encoding;
    encoding.filter = c.filter;
    encoding.threads = c.threads;
    encoding.stripeBytes = c.stripeBytes;
    encoding.parallelFrom = 0;
    encoding.libdeflate = libdeflate;
    return encoding;
}

bool libdeflateInstalled() {
    return tooltest::shell("ldconfig -p | grep -q 'libdeflate.so.0 '").exitCode == 0;
}

// Every case with each way of deflating the stripes.
std::vector<std::pair<Case, bool>> casesByDeflater() {
    std::vector<std::pair<Case, bool>> all;
    for (bool libdeflate : {false, true})
        for (const Case& c : kCases) all.emplace_back(c, libdeflate);
    return all;
}

TEST(PngEncoder, TheRowsComeBackFromLibpngAndTheStreamIsWhole) {
    for (const auto& [c, libdeflate] : casesByDeflater()) {
        SCOPED_TRACE(std::string(c.name) + (libdeflate ? ", libdeflate" : ", zlib"));
        const PngHeader header = headerOf(c.width, c.height, c.depth, c.colourType);
        const std::size_t rowBytes = rowBytesOf(header);
        const std::vector<Bytes> rows = randomRows(rowBytes, c.height, c.width);
        // The bits past a row's last pixel are written as 0 (libpng reads
        // them so whatever the file holds, so the file is checked apart).
        std::vector<Bytes> expected = rows;
        const unsigned rowBits = c.width * c.depth * (c.colourType == 2 ? 3u : 1u);
        if (rowBits % 8 != 0)
            for (Bytes& r : expected) r.back() &= static_cast<std::uint8_t>(0xFF00u >> (rowBits % 8));
        const Encoded e = encode(header, rows, encodingOf(c, libdeflate));
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_EQ(e.parallel, c.threads > 1 && c.height > 1);
        if (libdeflate && e.parallel) {
            EXPECT_EQ(e.libdeflate, libdeflateInstalled());
        }

        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("out.png"), e.file);
        const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.bitDepth, c.depth);
        EXPECT_EQ(png.colourType, c.colourType);
        EXPECT_EQ(png.palette.size(), header.palette.size());
        EXPECT_EQ(png.rows, expected);

        Bytes inflated;
        EXPECT_TRUE(inflateImageData(e.file, inflated));
        ASSERT_EQ(inflated.size(), (rowBytes + 1) * c.height);
        if (c.filter == PngFilter::None) {
            for (std::uint32_t y = 0; y < c.height; ++y) {
                const auto at = inflated.begin() + static_cast<std::ptrdiff_t>(y * (rowBytes + 1) + 1);
                EXPECT_TRUE(std::equal(expected[y].begin(), expected[y].end(), at)) << "row " << y;
            }
        }
    }
}

// zlib's stripes are primed with the bytes before them: in a picture whose
// rows repeat one random row (filter None keeps them so), a stripe's first
// row is a match into the stripe before. Unprimed, each of the 19 stripes
// after the first would store it as 1200 literal bytes; primed, a stripe
// costs its block's header and the byte-boundary marker.
TEST(PngEncoder, StripesReachBackAcrossTheirSeams) {
    const PngHeader header = headerOf(400, 200, 8, 2);
    const Bytes row = randomRows(1200, 1, 3)[0];
    const std::vector<Bytes> rows(200, row);
    PngEncoding serial;
    serial.filter = PngFilter::None;
    PngEncoding striped = serial;
    striped.threads = 4;
    striped.stripeBytes = 10 * 1201;
    striped.parallelFrom = 0;
    striped.libdeflate = false;
    const Encoded one = encode(header, rows, serial), many = encode(header, rows, striped);
    ASSERT_TRUE(one.ok && many.ok) << one.error << many.error;
    ASSERT_TRUE(many.parallel);
    EXPECT_LT(many.file.size(), one.file.size() + 19 * 1200 / 4);
}

// The file does not depend on how many threads made it, nor on which
// finished first; below the threshold the picture stays on one thread.
TEST(PngEncoder, TheThreadsDoNotChangeTheFileAndSmallPicturesStayOnOne) {
    const PngHeader header = headerOf(64, 300, 8, 2);
    const std::vector<Bytes> rows = randomRows(rowBytesOf(header), header.height, 9);
    const std::uint64_t filtered = (rowBytesOf(header) + 1) * std::uint64_t{header.height};
    PngEncoding encoding;
    encoding.filter = PngFilter::Adaptive;
    encoding.stripeBytes = 1000;
    encoding.parallelFrom = filtered;
    Encoded seven;
    for (bool libdeflate : {false, true}) {
        SCOPED_TRACE(libdeflate ? "libdeflate" : "zlib");
        encoding.libdeflate = libdeflate;
        encoding.threads = 2;
        const Encoded two = encode(header, rows, encoding);
        encoding.threads = 7;
        seven = encode(header, rows, encoding);
        ASSERT_TRUE(two.ok && seven.ok);
        EXPECT_TRUE(two.parallel && seven.parallel);
        EXPECT_EQ(two.file, seven.file);
    }

    encoding.parallelFrom = filtered + 1;
    const Encoded below = encode(header, rows, encoding);
    encoding.threads = 1;
    encoding.parallelFrom = 0;
    const Encoded oneThread = encode(header, rows, encoding);
    ASSERT_TRUE(below.ok && oneThread.ok);
    EXPECT_FALSE(below.parallel);
    EXPECT_FALSE(oneThread.parallel);
    EXPECT_EQ(below.file, oneThread.file);
    EXPECT_NE(below.file, seven.file);
}

// Row matches on bilevel rows: kept where they pack smaller than
// libdeflate (lines of glyphs whose strokes repeat the row above, between
// white rows), libdeflate's stripe where not (a pattern of three bytes
// moved along a byte each row, which only matches at other distances
// find: the very file libdeflate alone makes). A small picture on one
// thread is made both ways; a larger one is tried on its first 256 KB of
// rows and then goes on in pieces (checksums combined); parallel stripes
// are tried each. In every way the rows read back whole.
// (On the real text page row matches are 9 % smaller than libdeflate's
// level 4; these glyphs are a near tie, which is not the point here.)
TEST(PngEncoder, RowMatchesWhereTheyPackSmallerAndLibdeflateElsewhere) {
    if (!libdeflateInstalled()) GTEST_SKIP() << "row matches need libdeflate, which is not installed";
    struct Way {
        std::uint32_t height;
        unsigned threads;
    };
    for (const Way way : {Way{400, 1}, Way{4000, 1}, Way{400, 3}}) {
        SCOPED_TRACE(std::to_string(way.height) + " rows, threads " + std::to_string(way.threads));
        const PngHeader header = headerOf(800, way.height, 1, 0);
        const std::size_t rowBytes = rowBytesOf(header);
        std::mt19937 rng(4);
        std::uint8_t glyphs[8][6];
        for (auto& glyph : glyphs)
            for (auto& b : glyph) b = static_cast<std::uint8_t>(rng() | 0x81);
        std::vector<Bytes> page(header.height, Bytes(rowBytes, 0xFF)), moving = page;
        std::vector<std::uint8_t> line(rowBytes);
        for (std::uint32_t y = 0; y < header.height; ++y) {
            if (y % 24 == 0)
                for (auto& g : line) g = static_cast<std::uint8_t>(rng() % 10);  // 8 and 9: spaces
            for (std::size_t x = 0; x < rowBytes; ++x) {
                if (y % 24 < 18 && line[x] < 8) page[y][x] = glyphs[line[x]][y % 24 / 3];
                moving[y][x] = static_cast<std::uint8_t>(0x3C + 0x51 * ((x + y) % 3));
            }
        }
        PngEncoding encoding;
        encoding.filter = PngFilter::None;
        encoding.level = 4;
        encoding.threads = way.threads;
        encoding.stripeBytes = 20000;
        encoding.parallelFrom = 0;
        PngEncoding byRows = encoding;
        byRows.rowMatches = true;
        for (const std::vector<Bytes>* rows : {&std::as_const(page), &std::as_const(moving)}) {
            const Encoded alone = encode(header, *rows, encoding), matched = encode(header, *rows, byRows);
            ASSERT_TRUE(alone.ok && matched.ok) << alone.error << matched.error;
            EXPECT_EQ(matched.parallel, way.threads > 1);
            if (rows == &page) {
                // Row matches chose, and cost at most 1 % (a trial on a
                // part of the rows, and the pieces' seams).
                EXPECT_NE(matched.file, alone.file);
                EXPECT_LE(matched.file.size(), alone.file.size() * 101 / 100);
            } else {
                EXPECT_EQ(matched.file, alone.file);
            }
            Bytes inflated;
            EXPECT_TRUE(inflateImageData(matched.file, inflated));
            tooltest::ScratchDir dir;
            tooltest::writeFile(dir.path("out.png"), matched.file);
            const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
            ASSERT_TRUE(png.ok) << png.error;
            EXPECT_EQ(png.rows, *rows);
        }
    }
}

TEST(PngEncoder, FailsOnWriteErrorsAndMissingRows) {
    const PngHeader header = headerOf(8, 5, 8, 0);
    const std::vector<Bytes> rows = randomRows(8, 5, 1);
    {
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);
        PngEncoder encoder(full, header, PngEncoding{});
        EXPECT_FALSE(encoder.start());
        EXPECT_NE(encoder.error().find("write failed"), std::string::npos) << encoder.error();
        std::fclose(full);
    }
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        PngEncoding encoding;
        encoding.threads = threads;
        encoding.stripeBytes = 9;
        encoding.parallelFrom = 0;
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        PngEncoder encoder(sink, header, encoding);
        ASSERT_TRUE(encoder.start());
        for (int y = 0; y < 2; ++y) ASSERT_TRUE(encoder.row(rows[y].data()));
        EXPECT_FALSE(encoder.finish());
        EXPECT_EQ(encoder.error(), "only 2 of 5 rows came");
        std::fclose(sink);
    }
}

// Other decoders than libpng: pngcheck's checks of every chunk, and
// FFmpeg's pixels of a striped RGB picture and a palette one.
TEST(PngEncoder, PngcheckAndFfmpegReadTheStripedFiles) {
    const bool pngcheck = tooltest::shell("command -v pngcheck").exitCode == 0;
    const bool ffmpeg = tooltest::shell("command -v ffmpeg").exitCode == 0;
    if (!pngcheck && !ffmpeg) GTEST_SKIP() << "neither pngcheck nor ffmpeg is installed";
    for (const Case& c : {kCases[2], kCases[8]}) {
        SCOPED_TRACE(c.name);
        const PngHeader header = headerOf(c.width, c.height, c.depth, c.colourType);
        const std::vector<Bytes> rows = randomRows(rowBytesOf(header), c.height, 5);
        const Encoded e = encode(header, rows, encodingOf(c, true));
        ASSERT_TRUE(e.ok && e.parallel);
        tooltest::ScratchDir dir;
        const std::string png = dir.path("out.png");
        tooltest::writeFile(png, e.file);
        if (pngcheck) {
            const auto r = tooltest::shell("pngcheck " + tooltest::quote(png));
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        }
        if (ffmpeg) {
            const auto r = tooltest::shell("ffmpeg -loglevel error -i " + tooltest::quote(png) +
                                           " -f rawvideo -pix_fmt rgb24 -");
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::string expected;
            for (const Bytes& row : rows)
                for (std::size_t x = 0; x < c.width; ++x) {
                    if (c.colourType == 2)
                        expected.append(row.begin() + static_cast<std::ptrdiff_t>(3 * x),
                                        row.begin() + static_cast<std::ptrdiff_t>(3 * x + 3));
                    else
                        expected.append(header.palette[row[x]].begin(), header.palette[row[x]].end());
                }
            EXPECT_TRUE(r.out == expected);
        }
    }
}

}  // namespace
