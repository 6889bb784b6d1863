// SPDX-License-Identifier: MIT
#include "zlib_library.h"

#include "runtime_library.h"

namespace qfimg {

namespace {

ZlibLibrary load() {
    ZlibLibrary lib;
    RuntimeLibrary so("libz.so.1");
    if (!so.opened()) {
        lib.error = "PNG: cannot load zlib: " + so.error();
        return lib;
    }
    so.take(lib.init, "deflateInit2_");
    so.take(lib.reset, "deflateReset");
    so.take(lib.setDictionary, "deflateSetDictionary");
    so.take(lib.deflate, "deflate");
    so.take(lib.end, "deflateEnd");
    so.take(lib.startInflate, "inflateInit2_");
    so.take(lib.inflateReset, "inflateReset");
    so.take(lib.inflate, "inflate");
    so.take(lib.inflateEnd, "inflateEnd");
    so.take(lib.crc32, "crc32");
    so.take(lib.adler32, "adler32");
    so.take(lib.adler32Combine, "adler32_combine");
    if (!so.complete()) lib.error = "PNG: " + so.error();
    return lib;
}

}  // namespace

const ZlibLibrary& zlibLibrary() { return loadedOnce<load>(); }

}  // namespace qfimg
