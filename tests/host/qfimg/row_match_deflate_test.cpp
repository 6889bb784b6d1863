// SPDX-License-Identifier: MIT
// The row-match deflate coder: what it writes inflates (by zlib) to what
// it was given, alone and as pieces of one stream, on rows that exercise
// each kind of symbol and the edges of its codes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "row_match_deflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The raw deflate stream inflated; false unless it ends where it should.
bool inflateRaw(const qfimg::ByteBuffer& packed, std::size_t expected, Bytes& out) {
    out.assign(expected + 16, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

struct Case {
    const char* name;
    std::size_t stride, rows;
    // Byte x of row y from a random value r.
    std::uint8_t (*byte)(std::size_t x, std::size_t y, std::uint32_t r);
};

// Random bytes (literals only, a few length codes: the litlen code ends
// well before its last symbol), white rows (runs of 258 and the row
// above), text-like rows (short runs, rows like the one above but for a
// few bytes), a stride beyond deflate's window (no row matches), rows of
// one byte, and a single byte.
const Case kCases[] = {
    {"random", 256, 40, [](std::size_t, std::size_t, std::uint32_t r) { return std::uint8_t(r); }},
    {"white", 256, 300,
     [](std::size_t x, std::size_t, std::uint32_t) { return std::uint8_t(x == 0 ? 0 : 0xFF); }},
    {"text-like", 61, 500,
     [](std::size_t x, std::size_t y, std::uint32_t r) {
         return std::uint8_t(x == 0 ? 0 : (x / 5 + y / 7) % 3 == 0 ? (r % 16 == 0 ? r >> 8 : 0xF0) : 0xFF);
     }},
    {"wide rows", 40000, 3,
     [](std::size_t x, std::size_t, std::uint32_t r) { return std::uint8_t(x % 300 < 100 ? r : 7); }},
    {"one byte a row", 1, 1000,
     [](std::size_t, std::size_t y, std::uint32_t) { return std::uint8_t(y / 10); }},
    {"one byte", 1, 1, [](std::size_t, std::size_t, std::uint32_t) { return std::uint8_t(42); }},
};

Bytes rowsOf(const Case& c) {
    std::mt19937 rng(7);
    Bytes bytes;
    for (std::size_t y = 0; y < c.rows; ++y)
        for (std::size_t x = 0; x < c.stride; ++x)
            bytes.push_back(c.byte(x, y, static_cast<std::uint32_t>(rng())));
    return bytes;
}

TEST(RowMatchDeflate, InflatesToItsInputAloneAndInPieces) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = rowsOf(c);
        qfimg::ByteBuffer whole;
        qfimg::deflateRowMatches(bytes.data(), bytes.size(), c.stride, true, whole);
        Bytes back;
        ASSERT_TRUE(inflateRaw(whole, bytes.size(), back));
        EXPECT_TRUE(back == bytes);

        // Three pieces, split anywhere: the first two end on a byte
        // boundary with an empty stored block, and the stream is one.
        qfimg::ByteBuffer pieces;
        const std::size_t a = bytes.size() / 3, b = 2 * bytes.size() / 3;
        qfimg::deflateRowMatches(bytes.data(), a, c.stride, false, pieces);
        const std::string boundary(reinterpret_cast<const char*>(pieces.data() + pieces.size() - 4), 4);
        EXPECT_EQ(boundary, std::string("\x00\x00\xFF\xFF", 4));
        qfimg::deflateRowMatches(bytes.data() + a, b - a, c.stride, false, pieces);
        qfimg::deflateRowMatches(bytes.data() + b, bytes.size() - b, c.stride, true, pieces);
        ASSERT_TRUE(inflateRaw(pieces, bytes.size(), back));
        EXPECT_TRUE(back == bytes);
    }
}

// What the two kinds of match are for: white rows and rows that repeat the
// row above cost next to nothing, and more than 32 K symbols take several
// blocks that still make one stream.
TEST(RowMatchDeflate, RunsAndTheRowAbovePackSmall) {
    const Bytes white = rowsOf(kCases[1]);
    qfimg::ByteBuffer packed;
    qfimg::deflateRowMatches(white.data(), white.size(), 256, true, packed);
    EXPECT_LT(packed.size(), white.size() / 100);

    Bytes repeated(256 * 2000);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < 256; ++i) repeated[i] = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 256; i < repeated.size(); ++i) repeated[i] = repeated[i - 256];
    packed.clear();
    qfimg::deflateRowMatches(repeated.data(), repeated.size(), 256, true, packed);
    EXPECT_LT(packed.size(), 256 + repeated.size() / 100);

    Bytes noise(300000);
    for (auto& v : noise) v = static_cast<std::uint8_t>(rng());
    packed.clear();
    qfimg::deflateRowMatches(noise.data(), noise.size(), 300, true, packed);
    Bytes back;
    ASSERT_TRUE(inflateRaw(packed, noise.size(), back));
    EXPECT_TRUE(back == noise);
}

}  // namespace
