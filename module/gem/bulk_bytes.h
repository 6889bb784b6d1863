// SPDX-License-Identifier: MIT
// Exact-length stores for the decoders' fast paths: nothing outside
// [out, out + n) is touched, and short lengths cost no library call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qf {

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }
inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Sixteen bytes in a vector register (SSE2, NEON).
using Block16 = std::uint8_t __attribute__((vector_size(16)));
inline Block16 loadBlock(const std::uint8_t* p) {
    Block16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeBlock(std::uint8_t* p, Block16 v) { std::memcpy(p, &v, sizeof v); }

// Every lane holding `value`.
inline Block16 splatBlock(std::uint8_t value) { return Block16{} + value; }

// n >= 16 bytes from `from` to `out` in 16-byte blocks, the last one ending
// at n and overlapping the one before; the two ranges are apart.
inline void copyBlocks(std::uint8_t* __restrict out, const std::uint8_t* __restrict from, std::size_t n,
                       Block16 flip) {
    const Block16 last = loadBlock(from + n - 16) ^ flip;
    for (std::size_t i = 0; i + 16 < n; i += 16) storeBlock(out + i, loadBlock(from + i) ^ flip);
    storeBlock(out + n - 16, last);
}

// n >= 16 bytes of copies of `block`, in blocks: each starts at a multiple
// of 16 but the last, which ends at n and overlaps the one before.
inline void fillBlocks(std::uint8_t* out, Block16 block, std::size_t n) {
    for (std::size_t i = 0; i + 16 < n; i += 16) storeBlock(out + i, block);
    storeBlock(out + n - 16, block);
}

// n bytes of `value`.
inline void fillBytes(std::uint8_t* out, std::uint8_t value, std::size_t n) {
    if (n >= 16) {
        fillBlocks(out, splatBlock(value), n);
        return;
    }
    const std::uint64_t v = 0x0101010101010101ull * value;
    if (n >= 8) {
        store64(out, v);
        store64(out + n - 8, v);
    } else if (n >= 4) {
        store32(out, static_cast<std::uint32_t>(v));
        store32(out + n - 4, static_cast<std::uint32_t>(v));
    } else if (n > 0) {
        out[0] = value;
        out[n / 2] = value;
        out[n - 1] = value;
    }
}

// The one's complement of n bytes from `from`; the two ranges are apart.
// Lengths past a whole block or word end with one overlapping store.
inline void complementCopy(std::uint8_t* __restrict out, const std::uint8_t* __restrict from, std::size_t n) {
    if (n >= 16) {
        copyBlocks(out, from, n, ~Block16{});
    } else if (n >= 8) {
        store64(out, ~load64(from));
        store64(out + n - 8, ~load64(from + n - 8));
    } else if (n >= 4) {
        store32(out, ~load32(from));
        store32(out + n - 4, ~load32(from + n - 4));
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~from[i]);
    }
}

}  // namespace qf
