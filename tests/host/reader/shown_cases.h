// SPDX-License-Identifier: MIT
// Pictures as the programs that wrote them showed them, each file with the
// picture that qfimg (with --square) and the desktop loader must show: in
// square pixels, in GEM's own colours where the file has no palette. Made
// by the encoder, and from the shared corpus where it holds the case (left
// out when it is absent).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gem_format.h"

namespace showntest {

using qf::format::Bytes;

struct Case {
    Case(std::string n, Bytes f, std::uint32_t w = 0, std::uint32_t h = 0, Bytes pixels = {},
         std::string warn = {}, bool ends = false)
        : name(std::move(n)),
          file(std::move(f)),
          width(w),
          height(h),
          rgb(std::move(pixels)),
          warning(std::move(warn)),
          endsEarly(ends) {}
    std::string name;
    Bytes file;
    std::uint32_t width = 0, height = 0;
    Bytes rgb;               // width x height x 3
    std::string warning;     // a part of qfimg's warning, or empty for none
    bool endsEarly = false;  // the loader gives the warning too
};

std::vector<Case> shownCases();

// round(0.299 R + 0.587 G + 0.114 B) of each pixel.
Bytes lumaOf(const Bytes& rgb);

}  // namespace showntest
