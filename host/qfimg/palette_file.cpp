// SPDX-License-Identifier: MIT
#include "palette_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qfimg {

namespace {

// One "r g b [name]" line: three numbers 0 to 255, then anything.
bool readColour(const std::string& line, qf::reader::Rgb& colour) {
    std::istringstream in(line);
    for (std::uint8_t& c : colour) {
        int v = -1;
        if (!(in >> v) || v < 0 || v > 255) return false;
        c = static_cast<std::uint8_t>(v);
    }
    return true;
}

}  // namespace

bool choosePalette(const std::string& value, PaletteChoice& choice, std::string& error) {
    choice = {};
    if (value == "gem") return true;
    if (value == "module") {
        choice.colours = qf::reader::Colours::Module;
        return true;
    }
    std::ifstream in(value);
    if (!in) {
        error = value + ": cannot read the palette: " + std::strerror(errno) +
                " (--palette takes gem, module or a palette file)";
        return false;
    }
    choice.colours = qf::reader::Colours::Given;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // A GIMP palette's heading and its fields.
        if (number == 1 && line == "GIMP Palette") continue;
        if (line.rfind("Name:", 0) == 0 || line.rfind("Columns:", 0) == 0) continue;
        qf::reader::Rgb colour{};
        if (!readColour(line, colour)) {
            error = value + ", line " + std::to_string(number) + ": not a colour of three numbers 0 to 255";
            return false;
        }
        if (choice.palette.size() == 256) {
            error = value + ": more than 256 colours";
            return false;
        }
        choice.palette.push_back(colour);
    }
    if (choice.palette.empty()) {
        error = value + ": the palette holds no colours";
        return false;
    }
    return true;
}

}  // namespace qfimg
