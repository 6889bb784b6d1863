// SPDX-License-Identifier: MIT
// zlib, loaded when the first PNG is written rather than at every start:
// mapping and relocating it is time that a netpbm conversion never needs.
// The program does not link it; it takes the few functions it calls by name.
#pragma once

#include <zlib.h>

#include <string>

#include "runtime_library.h"

namespace qfimg {

// clang-format off
#define QFIMG_ZLIB_SYMBOLS(X)                                                                 \
    X(init, deflateInit2_) X(reset, deflateReset) X(setDictionary, deflateSetDictionary)      \
    X(deflate, deflate) X(end, deflateEnd)                                                    \
    /* inflate, to find where a stripe's own stream ends (png_encoder.cpp) */                 \
    X(startInflate, inflateInit2_) X(inflateReset, inflateReset) X(inflate, inflate)          \
    X(inflateEnd, inflateEnd) X(crc32, crc32) X(adler32, adler32)
// clang-format on

struct ZlibLibrary {
    QFIMG_LIBRARY_MEMBERS(QFIMG_ZLIB_SYMBOLS)
    std::string error;  // why it could not be loaded; empty when it was
};

// Loaded once, by whichever thread asks first, and kept for the life of
// the process.
const ZlibLibrary& zlibLibrary();

}  // namespace qfimg
