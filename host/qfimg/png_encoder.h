// SPDX-License-Identifier: MIT
// A PNG file written row by row: its chunks, the rows filtered and
// deflated through zlib, with no more of the picture held than a few
// stripes of rows.
//
// A large picture is cut into stripes of whole rows that are filtered and
// deflated on several threads at once and joined into one zlib stream:
// each stripe ends on a byte boundary (an empty stored block), and the
// stripes' Adler-32 checksums are combined into the stream's. zlib primes
// each stripe's deflate with the 32 KB of filtered bytes before it (so that
// matches reach back across the seam as in one stream); libdeflate, where
// it is installed, deflates each stripe alone, and its last block is then
// unmarked as the last (deflate_join.h).
//
// On one thread, libdeflate (where installed) takes a picture of up to
// 1 MB of filtered rows in one call, a larger one in stripes made one after
// the other; otherwise one ordinary zlib stream. zlib does all the work for
// run-length matching and level 0, which libdeflate does not offer. A
// bilevel picture's stripes may go through a coder of its own first, in
// place of libdeflate (row_match_deflate.h). Which stripes are in flight
// is bounded, so memory does not grow with the height.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "png_filter.h"

namespace qfimg {

// What the header chunks say (IHDR, PLTE, pHYs), in PNG's own terms.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 8;                                  // bits per sample: 1, 4 or 8
    std::uint8_t colourType = 0;                             // 0 grey, 2 RGB, 3 palette
    std::vector<std::array<std::uint8_t, 3>> palette;        // written for colour type 3
    std::uint32_t pixelsPerMetreX = 0, pixelsPerMetreY = 0;  // pHYs when both are set
};

struct PngEncoding {
    int level = 6;     // zlib's level, 0 to 9
    int strategy = 0;  // zlib's strategy (Z_DEFAULT_STRATEGY, Z_RLE, ...)
    PngFilter filter = PngFilter::None;
    unsigned threads = 1;  // at most this many stripes deflated at once
    // Filtered bytes a stripe holds at least (whole rows, one at least).
    std::size_t stripeBytes = std::size_t{128} << 10;
    // The filtered size of a picture from which stripes go in parallel:
    // below it, starting threads costs more than they save.
    std::uint64_t parallelFrom = std::uint64_t{1} << 20;
    // zlib's default strategy at a level from 1 goes through libdeflate
    // where it is installed (unprimed: it packs smaller all the same, and
    // faster); false: always zlib.
    bool libdeflate = true;
    // Bilevel rows: each stripe deflated by row_match_deflate.h (runs and
    // the row above only), or by libdeflate where that packs it poorly.
    // Only with libdeflate (which is then used at `level`).
    bool rowMatches = false;
};

class PngEncoder {
public:
    PngEncoder(std::FILE* out, PngHeader header, const PngEncoding& encoding);
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // The signature and header chunks. false with error() set on failure.
    bool start();
    // One row of rowBytes() bytes; rows past the height are ignored.
    bool row(const std::uint8_t* pixels);
    // After the last row: the rest of the image data and the end chunk.
    bool finish();

    std::size_t rowBytes() const;
    // Whether the picture's stripes go to several threads, and whether
    // libdeflate makes them (after start()).
    bool parallel() const;
    bool throughLibdeflate() const;
    const std::string& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qfimg
