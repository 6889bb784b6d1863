// SPDX-License-Identifier: MIT
// A deflate coder for the filtered rows of a bilevel picture, which looks
// for two kinds of match only: a run of the byte before (distance 1) and
// the bytes of the row above (distance: one filtered row). A page of
// text or drawing is white runs and rows much like the row above, so
// these two find most of what a general match finder finds, at the cost
// of two word compares a position instead of hash chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace qfimg {

// Appends to `out` the raw deflate blocks of bytes [0, n) of `bytes`, whose
// rows are `stride` bytes apart. `last`: the last block is marked last;
// otherwise an empty stored block follows, so that the piece ends on a byte
// boundary and the next piece's blocks can follow it. Matches reach back
// no further than the piece's first byte.
void deflateRowMatches(const std::uint8_t* bytes, std::size_t n, std::size_t stride, bool last,
                       ByteBuffer& out);

}  // namespace qfimg
