#include "bench_images.h"

#include <random>

#include "gem_encoder.h"

namespace qfbench {
namespace {

constexpr std::uint16_t kWidth = 2040;  // 255 bytes a row

}  // namespace

BenchImage bilevelW1(std::uint16_t height) {
    qf::gem::ImgHeader header;
    header.patternLen = 1;
    header.pixelWidthUm = header.pixelHeightUm = 372;  // as pbmtogem writes them
    header.width = kWidth;
    header.height = height;
    qf::gem::Bytes file;
    qf::gem::writeHeader(header, file);
    qf::gem::LineCoder coder(file);
    std::mt19937_64 rng(1);
    std::vector<std::uint8_t> row(qf::gem::planeRowBytes(kWidth));
    for (unsigned y = 0; y < height; ++y) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
        coder.literal(row);
    }
    return {height == 16000 ? "bilevel_w1" : "bilevel_w1_x" + std::to_string(height / 16000), file};
}

BenchImage bilevelNoise() { return {"bilevel_noise", qf::gem::ditheredNoise(kWidth, 16000, 7)}; }

BenchImage bilevelPage() {
    constexpr std::uint16_t height = 3000;
    const std::size_t rowBytes = qf::gem::planeRowBytes(kWidth);
    std::vector<std::uint8_t> bits(rowBytes * height, 0);
    std::minstd_rand rng(11);
    // Text lines 24 px high every 40 px, words of strokes with white between.
    for (unsigned top = 120; top + 24 < height - 120; top += 40) {
        unsigned x = 150;
        while (x < kWidth - 200) {
            const unsigned word = 40 + static_cast<unsigned>(rng() % 160);
            for (unsigned px = x; px < x + word; ++px) {
                if (rng() % 5 == 0) continue;  // gaps between strokes
                const auto from = top + static_cast<unsigned>(rng() % 6),
                           to = top + 18 + static_cast<unsigned>(rng() % 6);
                for (unsigned y = from; y < to; ++y)
                    bits[y * rowBytes + px / 8] |= static_cast<std::uint8_t>(0x80u >> (px % 8));
            }
            x += word + 20 + static_cast<unsigned>(rng() % 30);
        }
    }
    return {"bilevel_page", qf::gem::encodeBilevel(kWidth, height, bits)};
}

BenchImage patternRows() {
    constexpr std::uint16_t height = 3000;
    qf::gem::ImgHeader header;
    header.patternLen = 2;
    header.width = kWidth;
    header.height = height;
    qf::gem::Bytes file;
    qf::gem::writeHeader(header, file);
    qf::gem::LineCoder coder(file);
    for (unsigned y = 0; y < height; ++y) {
        const std::uint8_t a = static_cast<std::uint8_t>(0x55 << (y & 1)), b = static_cast<std::uint8_t>(y);
        const std::uint8_t pattern[2] = {a, b};
        coder.pattern(pattern, 100).pattern(pattern, 27).solid(true, 1);  // 200 + 54 + 1 bytes
    }
    return {"pattern_rows", file};
}

BenchImage fourPlane() {
    constexpr std::uint16_t width = kWidth, height = 4000;  // P1's size in compare.sh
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
    return {"four_plane", qf::gem::encodePlanar(width, height, 4, values)};
}

}  // namespace qfbench
