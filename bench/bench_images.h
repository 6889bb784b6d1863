// SPDX-License-Identifier: MIT
// The benchmark pictures, made with the project's encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qfbench {

struct BenchImage {
    std::string name;
    std::vector<std::uint8_t> file;
};

// Run-length operations in a file's coded data, as its header's plane count
// and width lay out the lines (every plane row its own sequence; a vertical
// replication record counts as one): the unit of "ns per operation".
std::uint64_t countOperations(const std::vector<std::uint8_t>& file);

// A file of a folder outside the project (the shared corpus and benchmark
// pages); empty when it cannot be read.
std::vector<std::uint8_t> readFile(const std::string& path);

// W1: 2040 x 16000 random bits coded as netpbm's pbmtogem codes them, each
// row a single literal run of 255 bytes (the whole-process comparison's file);
// another height gives the same kind of file that much taller or shorter.
BenchImage bilevelW1(std::uint16_t height = 16000);
// Bilevel dithered value noise, 2040 x 16000 (`qf_gemenc noise 2040 16000`):
// short literal, solid and pattern runs mixed, some 34 operations a row.
BenchImage bilevelNoise();
// Bilevel "scanned page": white paper with lines of text-like black strokes,
// mostly solid runs, blank rows replicated.
BenchImage bilevelPage();
// Byte-wise pattern runs of two and four bytes across every row.
BenchImage patternRows();
// Four planes of mixed content, 2040 x 4000: solid areas, dithered areas
// and text.
BenchImage fourPlane();
// Four planes of smooth value noise dithered to 16 levels, 2040 x 3000
// (`qf_gemenc planar 2040 3000`): short plane operations throughout.
BenchImage planarNoise();

}  // namespace qfbench
