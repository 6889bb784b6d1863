// SPDX-License-Identifier: MIT
// Writes the seeds of the picture reader's fuzz entry (reader_fuzzer.cpp)
// into a folder: pictures of the project's encoder that the reader decodes
// itself (palettes of their own, 5 to 8 planes, true colour), whole behind
// choice 7, and a few short inputs behind each built-in header choice.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gem_encoder.h"
#include "gem_format.h"

namespace fs = std::filesystem;
using qf::format::Bytes;
using qf::format::ImgHeader;

namespace {

void put(const fs::path& dir, const std::string& name, std::uint8_t choice, const Bytes& body) {
    std::ofstream out(dir / name, std::ios::binary);
    out.put(static_cast<char>(choice));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

Bytes values(std::size_t n, unsigned planes) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 13) % (1u << planes));
    return v;
}

std::vector<qf::format::Rgb1000> palette(unsigned planes) {
    std::vector<qf::format::Rgb1000> p(1u << planes);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = {static_cast<std::uint16_t>(i * 37 % 1001), static_cast<std::uint16_t>(i * 91 % 1001),
                static_cast<std::uint16_t>(1000 - i * 13 % 1001)};
    return p;
}

Bytes cut(Bytes b, std::size_t size) {
    if (b.size() > size) b.resize(size);
    return b;
}

void wholeFiles(const fs::path& dir) {
    constexpr std::uint16_t w = 37, h = 9;
    qf::format::EncodeOptions across;
    across.runsAcrossRows = true;
    qf::format::EncodeOptions replicated;
    replicated.replication = qf::format::Replication::On;
    for (unsigned planes = 5; planes <= 8; ++planes) {
        ImgHeader header;
        header.extraWords = qf::format::ximgWords(palette(planes));
        header.headerWords = static_cast<std::uint16_t>(8 + header.extraWords.size());
        const std::string name = "ximg-planar" + std::to_string(planes);
        const Bytes v = values(std::size_t{w} * h, planes);
        put(dir, name, 7, qf::format::encodePlanar(w, h, planes, v, header));
        put(dir, name + "-replicated", 7, qf::format::encodePlanar(w, h, planes, v, header, replicated));
        put(dir, name + "-across-rows", 7, qf::format::encodePlanar(w, h, planes, v, header, across));
        put(dir, name + "-cut", 7, cut(qf::format::encodePlanar(w, h, planes, v, header), 200));
    }
    for (unsigned planes : {16u, 24u, 32u}) {
        const Bytes rgb = values(std::size_t{w} * h * 3, 8);
        const std::string name = "ximg-rgb" + std::to_string(planes);
        put(dir, name, 7, qf::format::encodeChunky(w, h, planes, rgb));
        put(dir, name + "-replicated", 7, qf::format::encodeChunky(w, h, planes, rgb, {}, replicated));
        put(dir, name + "-cut", 7, cut(qf::format::encodeChunky(w, h, planes, rgb), 150));
    }
    // A palette of 0x0RGB words behind "STTT", four planes.
    std::vector<std::uint16_t> words(16);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 0x111 % 0x800);
    ImgHeader sttt;
    sttt.extraWords = qf::format::stttWords(words);
    sttt.headerWords = static_cast<std::uint16_t>(8 + sttt.extraWords.size());
    put(dir, "sttt-planar4", 7, qf::format::encodePlanar(w, h, 4, values(std::size_t{w} * h, 4), sttt));
}

// Behind choices 0 to 6: width 31, height 7 and a pattern length of 2
// (choice 3: 6 planes), then a literal run, a replication record, solid and
// pattern runs.
void builtInHeaders(const fs::path& dir) {
    Bytes body = {0x1E, 0x00, 0x06, 0x00, 0x12};
    qf::format::LineCoder c(body);
    const std::uint8_t lit[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    const std::uint8_t pat[] = {0x55, 0xAA};
    c.literal(lit).replicate(3).solid(true, 5).solid(false, 4).pattern(pat, 4);
    for (std::uint8_t choice = 0; choice < 7; ++choice)
        put(dir, "choice-" + std::to_string(choice), choice, body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    wholeFiles(dir);
    builtInHeaders(dir);
    return 0;
}
