// SPDX-License-Identifier: MIT
// Rounding to the nearest whole number, halves away from zero (as lround
// rounds), in place: the maths library would otherwise be loaded at every
// start of qfimg for these few calls, which is some 9 page faults and six
// system calls of a small conversion.
#pragma once

#include <cstdint>

namespace qf::format {

// `x` is at least 0 and below 2^64. The fraction x - trunc(x) of a double
// is exact, so halves are told apart exactly.
constexpr std::uint64_t roundedToNearest(double x) {
    const auto whole = static_cast<std::uint64_t>(x);
    return whole + (x - static_cast<double>(whole) >= 0.5 ? 1 : 0);
}

}  // namespace qf::format
