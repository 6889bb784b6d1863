// SPDX-License-Identifier: MIT
#include "palette_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qfimg {

namespace {

// One "r g b [name]" line: three numbers 0 to 255, each after any white
// space and with an optional sign, then anything. Read with the C library,
// not a string stream: streams would link C++'s locales into qfimg, whose
// tables the loader relocates at every start.
bool readColour(const std::string& line, qf::reader::Rgb& colour) {
    const char* at = line.c_str();
    for (std::uint8_t& c : colour) {
        char* end = nullptr;
        const long v = std::strtol(at, &end, 10);
        if (end == at || v < 0 || v > 255) return false;
        c = static_cast<std::uint8_t>(v);
        at = end;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file's lines without their '\n', the last one also when it has none;
// false at its end.
bool nextLine(std::FILE* in, std::string& line) {
    char* text = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&text, &capacity, in);
    if (n > 0) line.assign(text, static_cast<std::size_t>(text[n - 1] == '\n' ? n - 1 : n));
    std::free(text);
    return n > 0;
}

}  // namespace

bool choosePalette(const std::string& value, PaletteChoice& choice, std::string& error) {
    choice = {};
    if (value == "gem") return true;
    if (value == "module") {
        choice.colours = qf::reader::Colours::Module;
        return true;
    }
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(value.c_str(), "re"));
    if (!in) {
        error = value + ": cannot read the palette: " + std::strerror(errno) +
                " (--palette takes gem, module or a palette file)";
        return false;
    }
    choice.colours = qf::reader::Colours::Given;
    std::string line;
    for (unsigned number = 1; nextLine(in.get(), line); ++number) {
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
