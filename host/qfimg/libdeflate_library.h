// SPDX-License-Identifier: MIT
// libdeflate, loaded when a PNG's stripes are first deflated in parallel:
// on whole stripes it packs smaller than zlib's same level in some 40 % of
// the time (bench/README.md). It cannot be primed with the bytes before a
// stripe, nor continue a stream, so a stripe's stream is made a piece of
// one stream afterwards (see png_encoder.cpp). Optional: without it, zlib
// deflates the stripes.
#pragma once

#include <libdeflate.h>

#include "runtime_library.h"

namespace qfimg {

// clang-format off
// The checksums too: several times zlib's speed on long buffers (zlib 1.2's
// are bytewise).
#define QFIMG_LIBDEFLATE_SYMBOLS(X)                                                 \
    X(alloc, libdeflate_alloc_compressor) X(compress, libdeflate_deflate_compress) \
    X(bound, libdeflate_deflate_compress_bound) X(free, libdeflate_free_compressor) \
    X(adler32, libdeflate_adler32) X(crc32, libdeflate_crc32)
// clang-format on

struct LibdeflateLibrary {
    QFIMG_LIBRARY_MEMBERS(QFIMG_LIBDEFLATE_SYMBOLS)
    bool loaded = false;
};

// Loaded once, by whichever thread asks first, and kept for the life of
// the process; not loaded (and not used) when it is not installed.
const LibdeflateLibrary& libdeflateLibrary();

}  // namespace qfimg
