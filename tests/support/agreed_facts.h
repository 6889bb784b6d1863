// SPDX-License-Identifier: MIT
// What the module and its host agree on, written down once for the tests'
// oracles (the tests, the reference decoder, the fuzz host and its file
// oracle). These are the host's own copies: nothing here is taken from the
// module, so that a fault in the module's tables is not copied into them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace qftest {

// FileInfo as VwStreamOpen writes it: a fixed head, and the file type's
// name (with its terminating zero) at a fixed offset; nothing else.
inline constexpr std::array<std::uint8_t, 8> kFileInfoHead = {0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
inline constexpr std::size_t kFileInfoNameOffset = 24;
inline constexpr char kFileTypeName[] = "GEM Bitmap (IMG)";

using Rgb = std::array<std::uint8_t, 3>;

// clang-format off
// The palette of 8-bit pictures (the exported ImgInit), entry 0 first.
inline constexpr std::array<Rgb, 16> kFixedPalette = {{
    {0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170},
    {170, 0, 0}, {170, 0, 170}, {170, 85, 0}, {170, 170, 170},
    {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
}};

// The palette of four-plane pictures, entry p for pixel value p, which
// shows plane value 15 - p: planes 0, 1 and 2 red, green and blue at half
// strength below 8 and full above, 7 a dark grey and 8 a light grey.
inline constexpr std::array<Rgb, 16> kPlanarPalette = {{
    {0, 0, 0}, {0, 128, 128}, {128, 0, 128}, {0, 0, 128},
    {128, 128, 0}, {0, 128, 0}, {128, 0, 0}, {128, 128, 128},
    {192, 192, 192}, {0, 255, 255}, {255, 0, 255}, {0, 0, 255},
    {255, 255, 0}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255},
}};
// clang-format on

// The slot of the routine record that VwSetSoRtn stores routine id `id`
// into, -1 for ids that store nothing. Id 121 also stores into slot 9, the
// slot of id 4.
constexpr int routineSlot(std::int16_t id) {
    struct Run {
        int firstId, lastId, firstSlot;
    };
    constexpr Run kRuns[] = {
        {1, 1, 0},       {2, 26, 7},      {27, 30, 34},    {31, 35, 43},    {36, 69, 49},   {70, 75, 84},
        {76, 103, 91},   {104, 104, 48},  {105, 108, 119}, {109, 112, 39},  {113, 113, 38}, {114, 114, 90},
        {115, 118, 123}, {121, 121, 129}, {122, 122, 83},  {123, 128, 130}, {129, 129, 3},  {130, 130, 136},
        {131, 132, 5},   {133, 134, 137}, {135, 136, 32},  {137, 137, 139}, {138, 139, 1},  {140, 140, 140},
        {141, 142, 142}, {143, 143, 141}, {144, 145, 144}, {146, 146, 4},   {147, 150, 146}};
    for (const Run& r : kRuns)
        if (id >= r.firstId && id <= r.lastId) return r.firstSlot + (id - r.firstId);
    return -1;
}

// The stream position that the record tells after `takes` byte takes from
// where reading began, relative to it, when the reads from there deliver
// `delivered` bytes: past the end every take still counts, up to
// `pastLimit` of them (32768 from a fresh block: the record's 16-bit count
// of bytes left stops at -32768).
constexpr std::uint32_t toldPosition(std::size_t delivered, std::size_t takes,
                                     std::uint32_t pastLimit = 32768) {
    if (takes <= delivered) return static_cast<std::uint32_t>(takes);
    return static_cast<std::uint32_t>(delivered + std::min<std::size_t>(takes - delivered, pastLimit));
}

}  // namespace qftest
