// SPDX-License-Identifier: MIT
// File names in messages: a name with a line end or an escape sequence in
// it would otherwise break the message, or drive the terminal.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qf_reader/picture_reader.h"

namespace qf::reader {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// $'...' with the C escapes, octal for the rest.
std::string dollarQuoted(const std::string& run) {
    std::string out = "$'";
    for (const unsigned char c : run) {
        static const char* const kNamed = "\a\b\t\n\v\f\r";
        static const char kLetters[] = "abtnvfr";
        if (const char* at = c != 0 ? std::strchr(kNamed, c) : nullptr) {
            out += '\\';
            out += kLetters[at - kNamed];
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "'";
}

// '...' with each quote as '\''.
std::string singleQuoted(const std::string& run) {
    std::string out = "'";
    for (const char c : run) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string shownName(const std::string& name) {
    if (std::none_of(name.begin(), name.end(),
                     [](char c) { return isControl(static_cast<unsigned char>(c)); }))
        return name;
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        const bool control = isControl(static_cast<unsigned char>(name[at]));
        std::size_t end = at;
        while (end < name.size() && isControl(static_cast<unsigned char>(name[end])) == control) ++end;
        const std::string run = name.substr(at, end - at);
        out += control ? dollarQuoted(run) : singleQuoted(run);
        at = end;
    }
    return out;
}

}  // namespace qf::reader
