// SPDX-License-Identifier: MIT
// An output position in the line buffer, and the line buffer as the decoders
// write it. Positions are 16-bit: every advance wraps at 65536 by
// construction, and no write lands at or past the buffer's bound.
#pragma once

#include <cstdint>

namespace qf {

class LinePos {
public:
    // How many positions there are: 0 to 65535.
    static constexpr std::uint32_t kCount = 65536;

    constexpr explicit LinePos(std::uint16_t at = 0) : at_(at) {}
    // A count of positions taken as a position is: modulo kCount.
    static constexpr LinePos wrapped(std::uint32_t bytes) {
        return LinePos(static_cast<std::uint16_t>(bytes));
    }

    constexpr operator std::uint16_t() const { return at_; }  // NOLINT(google-explicit-constructor)
    constexpr LinePos& operator+=(std::uint32_t bytes) {
        at_ = static_cast<std::uint16_t>(at_ + bytes);
        return *this;
    }
    // The position `bytes` after this one.
    constexpr LinePos advanced(std::uint32_t bytes) const { return wrapped(at_ + bytes); }

private:
    std::uint16_t at_;
};

// The line buffer up to its write bound. Writes at or past the bound are
// dropped; `fits` tells where a stretch may be written whole, without a
// check per byte.
class ClippedLine {
public:
    constexpr ClippedLine(std::uint8_t* line, std::uint32_t bound) : line_(line), bound_(bound) {}

    // Whether `count` bytes from `pos` lie inside the buffer without wrapping.
    constexpr bool fits(LinePos pos, std::uint32_t count) const { return pos + count <= bound_; }

    void put(LinePos pos, std::uint8_t value) const {
        if (pos < bound_) line_[pos] = value;
    }
    // Sets the bits of `mask` at `pos` to those of `bits`, the others kept.
    void merge(LinePos pos, std::uint8_t mask, std::uint8_t bits) const {
        if (pos < bound_) line_[pos] = static_cast<std::uint8_t>((line_[pos] & ~mask) | (bits & mask));
    }

    std::uint32_t bound() const { return bound_; }
    // The buffer from `pos`, for stretches that `fits` admitted.
    std::uint8_t* at(LinePos pos) const { return line_ + pos; }

private:
    std::uint8_t* line_;
    std::uint32_t bound_;
};

}  // namespace qf
