// SPDX-License-Identifier: MIT
// A fingerprint of delivered lines, for comparing two decoders' output.
// Eight bytes a step: the fuzz host hashes every line twice (the module's and
// the model's), much of its work per input. Chained over a picture by
// passing the previous value as `seed`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qftest {

inline constexpr std::uint64_t kLineHashSeed = 0x9E3779B97F4A7C15ull;

inline std::uint64_t lineHash(const std::uint8_t* p, std::size_t n, std::uint64_t seed = kLineHashSeed) {
    std::uint64_t h = seed ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace qftest
