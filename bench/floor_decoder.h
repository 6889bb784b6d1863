// SPDX-License-Identifier: MIT
// The floor: a decoder of the same run-length grammar in as few steps as
// the bench's writers found, as the yardstick that the module's decode times
// are set against. It reads the file from memory in one piece and writes
// into a line buffer of its own, with none of the module's interface: no
// block buffer or refills, no host routines, no record, no checks on the
// coding (well-formed files only; it refuses what it does not handle). Four
// planes are decoded a row apart and interleaved once a line, which the
// module's four-plane path may not do (it merges every plane into the line
// buffer as it decodes): for them the floor is below what the module's rule
// allows.
#pragma once

#include <cstdint>
#include <vector>

namespace qfbench {

struct FloorOutput {
    std::uint64_t lines = 0;  // delivered, replications counted
    std::uint64_t hash = 0;   // of the delivered lines (hashed only when asked)
    std::uint8_t check = 0;   // a byte from each line, so nothing is left out
};

class FloorDecoder {
public:
    // `lineBytes` as the module reports it for the file.
    FloorDecoder(const std::vector<std::uint8_t>& file, std::uint32_t lineBytes);

    // Whether the file is one the floor decodes: 1 to 4 planes and lines
    // that stay inside its buffer.
    bool supported() const { return supported_; }

    // Decodes the whole image; hashes every delivered line when asked (as
    // the bench's line routine does for the reference check).
    FloorOutput decode(bool hashLines);

private:
    std::vector<std::uint8_t> data_;  // the coded data, then end-of-data bytes 0xFF
    std::vector<std::uint8_t> line_;
    std::vector<std::uint8_t> rows_;       // four plane rows
    std::size_t lineAt_ = 0, rowsAt_ = 0;  // where in them the line and the rows begin
    std::uint32_t lineBytes_, rowBytes_, planes_, patternLen_, height_;
    bool supported_ = true;
};

}  // namespace qfbench
