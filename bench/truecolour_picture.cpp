// SPDX-License-Identifier: MIT
// qf_truecolour_picture W H OUT.img: a 24-plane XIMG picture that looks
// like a photograph to a PNG filter: smooth shading in every channel, a few
// hard-edged shapes, and a little noise in every pixel (as a sensor or a
// scanner leaves), deterministic.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gem_encoder.h"

int main(int argc, char** argv) {
    const long w = argc == 4 ? std::strtol(argv[1], nullptr, 10) : 0;
    const long h = argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (w < 1 || w > 32767 || h < 1 || h > 32767) {
        std::fputs("usage: qf_truecolour_picture WIDTH HEIGHT OUT.img\n", stderr);
        return 2;
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    std::mt19937 rng(1);
    std::uint8_t* p = rgb.data();
    for (long y = 0; y < h; ++y) {
        const double v = static_cast<double>(y) / static_cast<double>(h);
        for (long x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / static_cast<double>(w);
            double c[3] = {110 + 90 * std::sin(6.0 * u + 2.0 * v), 120 + 80 * std::cos(4.0 * v - 3.0 * u),
                           100 + 70 * std::sin(9.0 * u * v + 1.0)};
            // Shapes: a disc and a band of flat colour.
            const double du = u - 0.6, dv = v - 0.4;
            if (du * du + dv * dv < 0.02) c[0] = 230, c[1] = 40, c[2] = 50;
            if (v > 0.75 && v < 0.8) c[0] = c[1] = c[2] = 20;
            for (double& ch : c) {
                const int noise = static_cast<int>(rng() % 5) - 2;
                const long value = std::lround(ch) + noise;
                *p++ = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    const qf::format::Bytes file =
        qf::format::encodeChunky(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 24, rgb);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "qf_truecolour_picture: cannot write %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    return 0;
}
