// SPDX-License-Identifier: MIT
// The picture reader's own decoder, in process: bytes of rows handed out a
// second for the variants that only it decodes (8 planes with a palette,
// 24-bit true colour), beside memcpy of the same number of bytes. Before
// anything is timed, each picture is read once and checked against the
// pixels it was made from; a difference ends the program with status 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gem_encoder.h"
#include "qf_reader/picture_reader.h"

namespace {

using qf::format::Bytes;

struct Picture {
    std::string name;
    Bytes file;
    Bytes rows;  // the rows the reader must hand out, one after another
};

// Value noise that changes every few pixels, with solid stretches: the
// mix of literal and solid runs of a real 8-plane or true-colour picture.
std::uint8_t valueAt(std::size_t x, std::size_t y, unsigned seed) {
    if ((x / 64 + y / 32) % 5 == 0) return static_cast<std::uint8_t>(seed * 40);
    const std::size_t cell = (x / 3) * 2654435761u ^ (y / 2) * 40503u ^ seed * 97u;
    return static_cast<std::uint8_t>(cell >> 7);
}

Picture eightPlanes(std::uint16_t w, std::uint16_t h) {
    Bytes values(std::size_t{w} * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) values[y * w + x] = valueAt(x, y, 1);
    std::vector<qf::format::Rgb1000> palette;
    for (unsigned e = 0; e < 256; ++e)
        palette.push_back({static_cast<std::uint16_t>(e * 3), static_cast<std::uint16_t>(1000 - e * 3),
                           static_cast<std::uint16_t>(e * 2)});
    qf::format::ImgHeader header;
    header.extraWords = qf::format::ximgWords(palette);
    header.headerWords = static_cast<std::uint16_t>(8 + header.extraWords.size());
    return {"ximg_8_planes_" + std::to_string(w) + "x" + std::to_string(h),
            qf::format::encodePlanar(w, h, 8, values, header, {qf::format::Replication::Off, false}), values};
}

Picture trueColour(std::uint16_t w, std::uint16_t h) {
    Bytes rgb(std::size_t{w} * h * 3);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < 3; ++c) rgb[(y * w + x) * 3 + c] = valueAt(x, y, c + 2);
    return {"ximg_24_planes_" + std::to_string(w) + "x" + std::to_string(h),
            qf::format::encodeChunky(w, h, 24, rgb, {}, {qf::format::Replication::Off, false}), rgb};
}

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> p{eightPlanes(2048, 1024), trueColour(2048, 1024)};
    return p;
}

// Reads the picture whole; the bytes of its rows, or the rows themselves
// when `rows` is given.
std::size_t readAll(const Picture& p, Bytes* rows) {
    qf::reader::Failure why;
    auto picture = qf::reader::Picture::open(p.name, p.file, nullptr, {}, why);
    if (!picture) {
        std::fprintf(stderr, "%s: %s\n", p.name.c_str(), why.message.c_str());
        std::exit(1);
    }
    const std::size_t rowBytes = picture->info().rowBytes();
    std::size_t bytes = 0;
    const qf::reader::ReadResult r = picture->read([&](std::uint32_t, const std::uint8_t* row) {
        if (rows != nullptr) rows->insert(rows->end(), row, row + rowBytes);
        bytes += rowBytes;
        benchmark::DoNotOptimize(row[rowBytes - 1]);
        return true;
    });
    if (r.outcome != qf::reader::ReadResult::Complete) {
        std::fprintf(stderr, "%s: the reading did not complete\n", p.name.c_str());
        std::exit(1);
    }
    return bytes;
}

void decode(benchmark::State& state, const Picture* p) {
    std::size_t bytes = 0;
    for (auto _ : state) bytes += readAll(*p, nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void copy(benchmark::State& state, std::size_t n) {
    Bytes from(n, 0x5A), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

int main(int argc, char** argv) {
    for (const Picture& p : pictures()) {
        Bytes rows;
        readAll(p, &rows);
        if (rows != p.rows) {
            std::fprintf(stderr, "%s: the reader's rows are not the picture's\n", p.name.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(("reader/" + p.name).c_str(), decode, &p);
        benchmark::RegisterBenchmark(("memcpy/" + p.name).c_str(), copy, p.rows.size());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
