// SPDX-License-Identifier: MIT
// An output position in the line buffer. Positions are 16-bit: every advance
// wraps at 65536 by construction.
#pragma once

#include <cstdint>

namespace qf {

class LinePos {
public:
    constexpr explicit LinePos(std::uint16_t at = 0) : at_(at) {}
    constexpr operator std::uint16_t() const { return at_; }  // NOLINT(google-explicit-constructor)
    constexpr LinePos& operator+=(std::uint32_t bytes) {
        at_ = static_cast<std::uint16_t>(at_ + bytes);
        return *this;
    }

private:
    std::uint16_t at_;
};

}  // namespace qf
