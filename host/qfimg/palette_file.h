// SPDX-License-Identifier: MIT
// --palette: which colours show pictures of 2 to 4 planes that carry no
// palette of their own. "gem" (the default) and "module" name the reader's
// tables; anything else is a palette file, a GIMP palette (.gpl) or text
// lines of "r g b", entry f for plane value f.
#pragma once

#include <string>

#include "qf_reader/picture_reader.h"

namespace qfimg {

struct PaletteChoice {
    qf::reader::Colours colours = qf::reader::Colours::Gem;
    std::vector<qf::reader::Rgb> palette;  // Colours::Given
};

// Reads `value` into `choice`; false with `error` set (naming the file and
// its line) when it names a file that cannot be read or is no palette.
bool choosePalette(const std::string& value, PaletteChoice& choice, std::string& error);

}  // namespace qfimg
