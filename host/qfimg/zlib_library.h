// SPDX-License-Identifier: MIT
// zlib, loaded when the first PNG is written rather than at every start:
// mapping and relocating it is time that a netpbm conversion never needs.
// The program does not link it; it takes the few functions it calls by name.
#pragma once

#include <zlib.h>

#include <string>

namespace qfimg {

struct ZlibLibrary {
    decltype(&::deflateInit2_) init = nullptr;
    decltype(&::deflateReset) reset = nullptr;
    decltype(&::deflateSetDictionary) setDictionary = nullptr;
    decltype(&::deflate) deflate = nullptr;
    decltype(&::deflateEnd) end = nullptr;
    // Inflate, to find where a stripe's own stream ends (png_encoder.cpp).
    decltype(&::inflateInit2_) startInflate = nullptr;
    decltype(&::inflateReset) inflateReset = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateEnd) inflateEnd = nullptr;
    decltype(&::crc32) crc32 = nullptr;
    decltype(&::adler32) adler32 = nullptr;
    decltype(&adler32_combine) adler32Combine = nullptr;
    std::string error;  // why it could not be loaded; empty when it was
};

// Loaded once, by whichever thread asks first, and kept for the life of
// the process.
const ZlibLibrary& zlibLibrary();

}  // namespace qfimg
