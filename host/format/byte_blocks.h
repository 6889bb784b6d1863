// SPDX-License-Identifier: MIT
// A row's bytes compared a block at a time, for the row coder's search and
// patternUses: bit i of each mask is for byte i of the block. SSE2 takes
// 16 bytes at a time, other targets (and QF_PORTABLE_BYTE_BLOCKS, which
// the tests build to run this path too) 8 in a 64-bit word.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QF_PORTABLE_BYTE_BLOCKS)
#include <emmintrin.h>
#endif

namespace qf::format::blocks {

#if defined(__SSE2__) && !defined(QF_PORTABLE_BYTE_BLOCKS)
inline constexpr unsigned kBlock = 16;

// Bit i set where a[i] == b[i].
inline unsigned equalBytes(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
}

// Bit i set where a[i] is 0x00 or 0xFF.
inline unsigned solidBytes(const std::uint8_t* a) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i solid =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_cmpeq_epi8(x, _mm_set1_epi8(-1)));
    return static_cast<unsigned>(_mm_movemask_epi8(solid));
}
#else
inline constexpr unsigned kBlock = 8;

// Bit i set when byte i of `x` (in memory order, little-endian) is zero.
inline unsigned zeroBytes(std::uint64_t x) {
    static_assert(std::endian::native == std::endian::little, "zeroBytes reads bytes in memory order");
    constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t high = ~(((x & kLow) + kLow) | x | kLow);  // 0x80 in each zero byte
    return static_cast<unsigned>(((high >> 7) * 0x0102040810204080ull) >> 56);
}

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline unsigned equalBytes(const std::uint8_t* a, const std::uint8_t* b) {
    return zeroBytes(load8(a) ^ load8(b));
}

inline unsigned solidBytes(const std::uint8_t* a) {
    const std::uint64_t x = load8(a);
    return zeroBytes(x) | zeroBytes(~x);
}
#endif

}  // namespace qf::format::blocks
