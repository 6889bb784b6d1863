// SPDX-License-Identifier: MIT
// libdeflate, loaded when a PNG's stripes are first deflated in parallel:
// on whole stripes it packs smaller than zlib's same level in some 40 % of
// the time (bench/README.md). It cannot be primed with the bytes before a
// stripe, nor continue a stream, so a stripe's stream is made a piece of
// one stream afterwards (see png_encoder.cpp). Optional: without it, zlib
// deflates the stripes.
#pragma once

#include <libdeflate.h>

namespace qfimg {

struct LibdeflateLibrary {
    decltype(&::libdeflate_alloc_compressor) alloc = nullptr;
    decltype(&::libdeflate_deflate_compress) compress = nullptr;
    decltype(&::libdeflate_deflate_compress_bound) bound = nullptr;
    decltype(&::libdeflate_free_compressor) free = nullptr;
    // Several times zlib's speed on long buffers (zlib 1.2's are bytewise).
    decltype(&::libdeflate_adler32) adler32 = nullptr;
    decltype(&::libdeflate_crc32) crc32 = nullptr;
    bool loaded = false;
};

// Loaded once, by whichever thread asks first, and kept for the life of
// the process; not loaded (and not used) when it is not installed.
const LibdeflateLibrary& libdeflateLibrary();

}  // namespace qfimg
