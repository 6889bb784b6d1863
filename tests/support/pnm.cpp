// SPDX-License-Identifier: MIT
#include "support/pnm.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace qftest {

// Parses Netpbm bytes into header fields and a raster, then checks that the raster has the size
// the header promises. parsePnm() reads the magic, takes the keyed P7 header or the positional
// one, copies the rest and sets ok last. Each early return leaves ok false, so test it before
// using the fields. rowBytes() depends on the magic: a P4 row of width 10 takes (10 + 7) / 8 = 2
// bytes.
std::size_t Pnm::rowBytes() const {
    if (magic == "P4") return (width + 7) / 8;
    if (magic == "P5") return width;
    if (magic == "P6") return std::size_t{width} * 3;
    return std::size_t{width} * depth;
}

Pnm parsePnm(const std::vector<std::uint8_t>& bytes) {
    Pnm p;
    std::size_t pos = 0;
    // Gives an empty string at the end of the input, and stops on the whitespace after a token
    // without consuming it.
    auto token = [&]() {
        std::string t;
        for (;;) {
            while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
        return t;
    };
    p.magic = token();
    try {
        if (p.magic == "P7") {
            // An empty key means the input ended before ENDHDR.
            for (std::string key = token(); key != "ENDHDR" && !key.empty(); key = token()) {
                const std::string value = token();
                if (key == "WIDTH") p.width = static_cast<std::uint32_t>(std::stoul(value));
                if (key == "HEIGHT") p.height = static_cast<std::uint32_t>(std::stoul(value));
                if (key == "DEPTH") p.depth = static_cast<std::uint32_t>(std::stoul(value));
                if (key == "MAXVAL") p.maxval = static_cast<std::uint32_t>(std::stoul(value));
                if (key == "TUPLTYPE") p.tupleType = value;
            }
        } else if (p.magic == "P4" || p.magic == "P5" || p.magic == "P6") {
            p.width = static_cast<std::uint32_t>(std::stoul(token()));
            p.height = static_cast<std::uint32_t>(std::stoul(token()));
            // P4 has no maxval field; asking for one would eat raster bytes.
            p.maxval = p.magic == "P4" ? 1 : static_cast<std::uint32_t>(std::stoul(token()));
            p.depth = p.magic == "P6" ? 3 : 1;
        } else {
            return p;
        }
    } catch (const std::exception&) {
        return p;
    }
    ++pos;  // the single whitespace byte before the raster
    if (pos > bytes.size()) return p;
    p.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    // Surplus bytes fail as well as missing ones.
    p.ok = p.data.size() == p.rowBytes() * p.height;
    return p;
}

}  // namespace qftest
