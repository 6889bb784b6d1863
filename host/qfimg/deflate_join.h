// SPDX-License-Identifier: MIT
// Deflate streams made one: a whole raw deflate stream (its last block
// marked last) turned into a piece that the next stream's blocks can
// follow, as zlib's Z_SYNC_FLUSH leaves one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace qfimg {

// The stream in bytes [begin, end) of `bytes`: its last block is no longer
// marked last, and an empty stored block follows it, so that it ends on a
// byte boundary. False (the bytes then unusable) when they are not one
// whole raw deflate stream. Uses zlib's inflate to find the blocks.
bool continueAfter(ByteBuffer& bytes, std::size_t begin);

}  // namespace qfimg
