// SPDX-License-Identifier: MIT
// Fuzz entry over the picture reader's own decoder (no module is loaded).
// The first input byte chooses a header that leads to it, the next five give
// the width, height and pattern length, and the rest is the coded data:
//   0  8 planes, no palette (grey)
//   1  8 planes, "XIMG" in an 11-word header too short for its palette
//   2  8 planes, "XIMG" with a 256-entry palette taken from the input
//   3  5 to 7 planes, "XIMG" with a palette
//   4, 5, 6  16, 24, 32 planes of chunky pixels, "XIMG"
//   7  the rest is the whole file as it stands
// Beyond faults it checks what a user of the reader relies on: every row
// handed out once, in order, to the picture's height; plane values within
// the plane count; rows from an early end on the white background, and none
// of them when strict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "gem_format.h"
#include "qf_reader/picture_reader.h"

#define QF_CHECK_SCOPE "reader"

namespace {

using qf::format::Bytes;
namespace reader = qf::reader;

// A file for the input's choice; empty when the input is too short.
Bytes fileOf(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return {};
    const unsigned choice = data[0] % 8;
    if (choice == 7) return Bytes(data + 1, data + size);
    qf::format::ImgHeader h;
    h.width = static_cast<std::uint16_t>(1 + (data[1] | (data[2] & 3) << 8));   // 1 to 1024
    h.height = static_cast<std::uint16_t>(1 + (data[3] | (data[4] & 1) << 8));  // 1 to 512
    h.patternLen = data[5] % 5;
    h.planes = 8;
    const std::uint8_t* rest = data + 6;
    std::size_t left = size - 6;
    std::vector<std::uint16_t> extra;
    if (choice != 0) extra = {0x5849, 0x4D47, 0};  // "XIMG", colour model 0
    if (choice == 2 || choice == 3) {
        if (choice == 3) h.planes = static_cast<std::uint16_t>(5 + (data[5] >> 4) % 3);
        // The palette's words from the input, as far as it goes.
        for (unsigned i = 0; i < 3u << h.planes; ++i) {
            const unsigned v = left >= 2 ? (rest[0] << 8 | rest[1]) : 0;
            if (left >= 2) rest += 2, left -= 2;
            extra.push_back(static_cast<std::uint16_t>(v));
        }
    }
    if (choice >= 4) h.planes = static_cast<std::uint16_t>(choice == 4 ? 16 : choice == 5 ? 24 : 32);
    h.extraWords = extra;
    h.headerWords = static_cast<std::uint16_t>(8 + extra.size());
    Bytes file;
    qf::format::writeHeader(h, file);
    file.insert(file.end(), rest, rest + left);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes file = fileOf(data, size);
    if (file.empty()) return 0;
    for (const bool strict : {false, true}) {
        reader::Options options;
        options.strict = strict;
        options.maxPixels = std::uint64_t{1} << 20;
        reader::Failure why;
        const auto picture = reader::Picture::open("in.img", file, nullptr, options, why);
        if (!picture) {
            QF_CHECK(why.kind != reader::Failure::None && !why.message.empty(), "a refusal says why");
            return 0;
        }
        const reader::PictureInfo& info = picture->info();
        QF_CHECK(info.decoder == reader::Decoder::Reader, "without a module only the reader decodes");
        QF_CHECK(info.width == info.header.width && info.height == info.header.height, "the header's size");
        const std::size_t rowBytes = info.rowBytes();
        const unsigned planes = info.header.planes;
        const std::uint8_t background = info.layout == reader::PixelLayout::Rgb24 ? 0xFF : 0x00;
        std::uint32_t next = 0;
        std::vector<bool> blank;  // rows all background
        const reader::ReadResult r = picture->read([&](std::uint32_t y, const std::uint8_t* row) {
            QF_CHECK(y == next && y < info.height, "rows in order, each once, within the height");
            ++next;
            if (info.layout == reader::PixelLayout::Index8 && planes < 8)
                for (std::size_t x = 0; x < rowBytes; ++x)
                    QF_CHECK(row[x] >> planes == 0, "plane values fit");
            blank.push_back(
                std::all_of(row, row + rowBytes, [&](std::uint8_t b) { return b == background; }));
            return true;
        });
        QF_CHECK(r.outcome == reader::ReadResult::Complete || r.outcome == reader::ReadResult::EndedEarly,
                 "reading from memory completes or ends early");
        if (r.outcome == reader::ReadResult::Complete) {
            QF_CHECK(next == info.height, "every row");
            continue;
        }
        QF_CHECK(r.firstMissingRow < info.height, "the first missing row lies in the picture");
        QF_CHECK(next == (strict ? r.firstMissingRow : info.height), "rows to the end, or to the data's end");
        // The row the data ends in keeps what the file holds of it (not with
        // --strict, where no row of it is handed out).
        QF_CHECK(!(strict && r.keptPart), "strict: no part of the last row");
        for (std::uint32_t y = r.firstMissingRow + (r.keptPart ? 1 : 0); y < next; ++y)
            QF_CHECK(blank[y], "missing rows are background");
    }
    return 0;
}
