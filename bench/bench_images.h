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

// Bilevel dithered noise: almost every row is one literal run after another.
BenchImage bilevelNoise();
// Bilevel "scanned page": white paper with lines of text-like black strokes,
// mostly solid runs, blank rows replicated.
BenchImage bilevelPage();
// Byte-wise pattern runs of two and four bytes across every row.
BenchImage patternRows();
// Four planes of mixed content: solid areas, dithered areas and text.
BenchImage fourPlane();

}  // namespace qfbench
