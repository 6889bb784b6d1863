// SPDX-License-Identifier: MIT
#include "bench_images.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "gem_encoder.h"
#include "support/img_file.h"

namespace qfbench {
namespace {

// Builds the benchmark pictures in memory and counts the run-length operations in a coded file.
// The random generators set up here have constant seeds, so a picture comes out the same on every
// run. Some builders fill a pixel buffer and hand it to an encoder, while others lay down the
// coded rows themselves to fix which operations occur. The counter walks coded data without
// writing pixels, tracking only the file position and the bytes covered in the current plane row.
constexpr std::uint16_t kWidth = 2040;  // 255 bytes a row

}  // namespace

BenchImage bilevelW1(std::uint16_t height) {
    std::mt19937_64 rng(1);
    const qf::format::Bytes file = qftest::literalRows(
        // The pixel size as pbmtogem writes it.
        {.patternLen = 1, .pixelWidthUm = 372, .pixelHeightUm = 372, .width = kWidth, .height = height},
        [&](std::span<std::uint8_t> row) {
            for (auto& b : row) b = static_cast<std::uint8_t>(rng());
        });
    // A height of 64000 gives the suffix x4, from 64000 / 16000.
    return {height == 16000 ? "bilevel_w1" : "bilevel_w1_x" + std::to_string(height / 16000), file};
}

BenchImage bilevelNoise() { return {"bilevel_noise", qf::format::ditheredNoise(kWidth, 16000, 1)}; }

BenchImage planarNoise() { return {"planar_noise", qf::format::planarNoise(kWidth, 3000, 1)}; }

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file and an empty one give the same result, so one empty() test covers both.
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t countOperations(const std::vector<std::uint8_t>& file) {
    if (file.size() < 16) return 0;
    const qf::format::ImgHeader h = qf::format::readHeader(file);
    // A plane count of 0 is taken as 1; otherwise the plane loop would never run and the outer
    // loop would never end.
    const unsigned planes = h.planes == 0 ? 1 : h.planes, patternLen = h.patternLen;
    const auto rowBytes = static_cast<unsigned>(qf::format::planeRowBytes(h.width));
    std::uint64_t ops = 0;
    std::size_t i = qf::format::codedDataStart(h.headerWords, file.size());
    // Past the end this yields 0xFF without advancing, so cut-off data cannot cause a read outside
    // the vector.
    auto take = [&] { return i < file.size() ? file[i++] : std::uint8_t{0xFF}; };
    // Rows until the data is used up: a row is `planes` plane rows.
    while (i < file.size()) {
        for (unsigned plane = 0; plane < planes && i < file.size(); ++plane) {
            unsigned pos = 0;
            do {
                const std::uint8_t op = take();
                ++ops;
                // The low seven bits are the run length in bytes: 0x05 and 0x85 both cover 5.
                if ((op & 0x7F) != 0) {
                    pos += op & 0x7Fu;
                } else if (op == 0x80) {
                    const unsigned n = take();
                    // May step past the end of the file; the loop conditions then stop the walk.
                    i += n;
                    pos += n;
                } else {
                    const unsigned n = take();
                    if (pos == 0 && n == 0) {
                        // Replication leaves pos at 0, so the row it applies to is still read by
                        // this same loop.
                        if (take() == 0xFF) take();
                    } else {
                        i += patternLen;
                        // The pattern is stored once and repeated n times: length 2 with n = 100
                        // covers 200 bytes. A zero count advances as one.
                        pos += patternLen * std::max(n, 1u);
                    }
                }
            } while (pos < rowBytes && rowBytes > 0 && i < file.size());
        }
    }
    return ops;
}

BenchImage bilevelPage() {
    constexpr std::uint16_t height = 3000;
    const std::size_t rowBytes = qf::format::planeRowBytes(kWidth);
    std::vector<std::uint8_t> bits(rowBytes * height, 0);
    std::minstd_rand rng(11);
    // Text lines 24 px high every 40 px, words of strokes with white between.
    for (unsigned top = 120; top + 24 < height - 120; top += 40) {
        unsigned x = 150;
        while (x < kWidth - 200) {
            // Words are 40 to 199 pixels wide and start before 1840, so the last pixel stays below
            // 2040.
            const unsigned word = 40 + static_cast<unsigned>(rng() % 160);
            for (unsigned px = x; px < x + word; ++px) {
                if (rng() % 5 == 0) continue;  // gaps between strokes
                // Strokes are 13 to 23 pixels high and end above top + 24.
                const auto from = top + static_cast<unsigned>(rng() % 6),
                           to = top + 18 + static_cast<unsigned>(rng() % 6);
                for (unsigned y = from; y < to; ++y)
                    bits[y * rowBytes + px / 8] |= static_cast<std::uint8_t>(0x80u >> (px % 8));
            }
            x += word + 20 + static_cast<unsigned>(rng() % 30);
        }
    }
    return {"bilevel_page", qf::format::encodeBilevel(kWidth, height, bits)};
}

BenchImage patternRows() {
    constexpr std::uint16_t height = 3000;
    qf::format::ImgHeader header;
    // Must equal the size of the pattern array below.
    header.patternLen = 2;
    header.width = kWidth;
    header.height = height;
    qf::format::Bytes file;
    qf::format::writeHeader(header, file);
    qf::format::LineCoder coder(file);
    for (unsigned y = 0; y < height; ++y) {
        // The first byte alternates between 0x55 and 0xAA and the second follows y, so
        // neighbouring rows differ.
        const std::uint8_t a = static_cast<std::uint8_t>(0x55 << (y & 1)), b = static_cast<std::uint8_t>(y);
        const std::uint8_t pattern[2] = {a, b};
        coder.pattern(pattern, 100).pattern(pattern, 27).solid(true, 1);  // 200 + 54 + 1 bytes
    }
    return {"pattern_rows", file};
}

BenchImage fourPlane() {
    constexpr std::uint16_t width = kWidth, height = 4000;  // P1's size in compare.sh
    // One byte a pixel, holding a value from 0 to 15 for the four planes.
    std::vector<std::uint8_t> values(std::size_t{width} * height);
    std::minstd_rand rng(5);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            std::uint8_t v;
            if (x < width / 3)
                v = static_cast<std::uint8_t>((y / 100) % 16);  // solid bands
            else if (x < 2 * width / 3)
                v = static_cast<std::uint8_t>(rng() % 16);  // dithered
            else
                v = (rng() % 7 == 0 && (y % 40) < 24) ? 15 : 0;  // sparse text
            values[std::size_t{y} * width + x] = v;
        }
    }
    return {"four_plane", qf::format::encodePlanar(width, height, 4, values)};
}

}  // namespace qfbench
