// SPDX-License-Identifier: MIT
// Fuzz entry over the GEM IMG writer: the input makes a picture and a
// request, the writer writes it, and the picture reader (through the
// module for 1 to 4 planes) must give back the same pixels.
//   byte 0       the picture's colours: 0 black and white, 1 GEM's table,
//                2 a few other colours, 3 up to 256 others, 4 true colour
//   byte 1       the request: planes (0 the writer's choice, else 1, 2, 3,
//                4, 8 or 24) and header (auto, plain, ximg)
//   byte 2       the pattern length, 0 (chosen) to 4
//   bytes 3, 4   width 1 to 1024, height 1 to 256
//   byte 5       how many colours the picture draws from
//   the rest     the pixels, one byte each (an index) or three (true
//                colour); past the input's end the last pixel repeats, so
//                that long runs and equal rows occur
// A request the picture does not fit is refused with a message; anything
// written reads back equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gem_writer.h"
#include "img_variant.h"
#include "qf_reader/picture_reader.h"
#include "support/built_module.h"

#define QF_CHECK_SCOPE "writer"

namespace {

namespace fmt = qf::format;
namespace reader = qf::reader;

fmt::Colour colourOf(unsigned kind, unsigned index, unsigned count) {
    index %= count;
    switch (kind) {
        case 0: return index % 2 ? fmt::Colour{0, 0, 0} : fmt::Colour{255, 255, 255};
        case 1: return fmt::kGemColours[index % 16];
        default: return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index * 7 + 3), 99};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const unsigned kind = data[0] % 5;
    static const unsigned kPlanes[] = {0, 1, 2, 3, 4, 8, 24};
    fmt::VariantRequest request;
    request.planes = kPlanes[data[1] % 7];
    request.header = static_cast<fmt::HeaderChoice>(data[1] / 7 % 3);
    const unsigned patternLen = data[2] % 5;
    const std::uint32_t width = 1 + (data[3] | (data[4] & 3u) << 8),
                        height = 1 + (data[4] >> 2 | (data[2] & 0xC0u));
    const unsigned count = kind == 2 ? 2 + data[5] % 15 : kind == 3 ? 1 + data[5] : 1 + data[5] % 16;
    const std::uint8_t* pixels = data + 6;
    const std::size_t left = size - 6;

    // The picture as RGB.
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    const std::size_t take = kind == 4 ? 3 : 1;
    for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
        const std::size_t at = left >= take ? std::min(p * take, (left / take - 1) * take) : 0;
        if (kind == 4) {
            for (std::size_t k = 0; k < 3; ++k) rgb[3 * p + k] = left >= 3 ? pixels[at + k] : 0;
        } else {
            const fmt::Colour c = colourOf(kind, left > 0 ? pixels[at] : 0, count);
            std::copy(c.begin(), c.end(), &rgb[3 * p]);
        }
    }
    fmt::ColourCensus census;
    for (std::uint32_t y = 0; y < height; ++y) census.addRow(&rgb[std::size_t{y} * width * 3], width);
    std::string error;
    const std::optional<fmt::VariantPlan> plan = fmt::planVariant(census, request, error);
    if (!plan) {
        QF_CHECK(!error.empty(), "a refusal says why");
        return 0;
    }

    fmt::Layout layout = plan->layout;
    layout.width = static_cast<std::uint16_t>(width);
    layout.height = static_cast<std::uint16_t>(height);
    layout.patternLen = patternLen;
    fmt::Bytes file;
    std::vector<std::vector<std::uint8_t>> values(height);
    {
        fmt::ImgWriter writer(
            layout, [&](std::span<const std::uint8_t> b) { file.insert(file.end(), b.begin(), b.end()); });
        for (std::uint32_t y = 0; y < height; ++y) {
            plan->rowValues(&rgb[std::size_t{y} * width * 3], width, values[y]);
            writer.row(values[y]);
        }
        writer.finish();
        QF_CHECK(writer.bytesWritten() == file.size(), "every byte reaches the sink");
    }

    reader::Failure why;
    const auto picture = reader::Picture::open("w.img", file, qftest::builtModule(), {}, why);
    QF_CHECK(picture != nullptr, "a written file opens");
    const reader::PictureInfo& info = picture->info();
    QF_CHECK(info.width == width && info.height == height, "the picture's size");
    // GEM's colours in a plain header are shown by the module as 15 - f.
    const bool moduleValues = !layout.ximg && layout.planes > 1;
    const std::vector<reader::Rgb> colours = info.palette;
    std::uint32_t next = 0;
    const reader::ReadResult r = picture->read([&](std::uint32_t y, const std::uint8_t* row) {
        QF_CHECK(y == next++, "rows in order");
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* want = &rgb[(std::size_t{y} * width + x) * 3];
            switch (info.layout) {
                case reader::PixelLayout::Rgb24:
                    QF_CHECK(row[3 * x] == want[0] && row[3 * x + 1] == want[1] && row[3 * x + 2] == want[2],
                             "true colour back");
                    break;
                case reader::PixelLayout::Index1: {
                    const unsigned v = (row[x / 8] >> (7 - x % 8)) & 1u;
                    const reader::Rgb c = colours.empty()
                                              ? (v ? reader::Rgb{255, 255, 255} : reader::Rgb{0, 0, 0})
                                              : colours.at(v);
                    QF_CHECK(c[0] == want[0] && c[1] == want[1] && c[2] == want[2], "1-plane pixel back");
                    break;
                }
                case reader::PixelLayout::Index4: {
                    const unsigned v = (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2]) & 0x0Fu;
                    if (moduleValues) {
                        QF_CHECK(v == 15u - values[y][x], "plane value back");
                    } else {
                        const reader::Rgb c = colours.at(v);
                        QF_CHECK(c[0] == want[0] && c[1] == want[1] && c[2] == want[2], "palette pixel back");
                    }
                    break;
                }
                case reader::PixelLayout::Index8: {
                    const reader::Rgb c = colours.at(row[x]);
                    QF_CHECK(c[0] == want[0] && c[1] == want[1] && c[2] == want[2], "8-plane pixel back");
                    break;
                }
            }
        }
        return true;
    });
    QF_CHECK(r.outcome == reader::ReadResult::Complete && next == height, "every row back");
    return 0;
}
