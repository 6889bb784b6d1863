// SPDX-License-Identifier: MIT
// Netpbm files as the tests read them: references and qfimg's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qftest {

// P4, P5, P6 or P7; `data` rows are as stored (P4 packed, 1 = black).
// `ok` when the header parses and the raster has exactly its size.
struct Pnm {
    bool ok = false;
    std::string magic;
    std::uint32_t width = 0, height = 0, maxval = 0, depth = 0;
    std::string tupleType;
    std::vector<std::uint8_t> data;
    std::size_t rowBytes() const;
};
Pnm parsePnm(const std::vector<std::uint8_t>& bytes);

}  // namespace qftest
