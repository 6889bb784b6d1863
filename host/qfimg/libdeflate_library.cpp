// SPDX-License-Identifier: MIT
#include "libdeflate_library.h"

#include "runtime_library.h"

namespace qfimg {

namespace {

LibdeflateLibrary load() {
    LibdeflateLibrary lib;
    RuntimeLibrary so("libdeflate.so.0");
    so.take(lib.alloc, "libdeflate_alloc_compressor");
    so.take(lib.compress, "libdeflate_deflate_compress");
    so.take(lib.bound, "libdeflate_deflate_compress_bound");
    so.take(lib.free, "libdeflate_free_compressor");
    so.take(lib.adler32, "libdeflate_adler32");
    so.take(lib.crc32, "libdeflate_crc32");
    lib.loaded = so.complete();
    return lib;
}

}  // namespace

const LibdeflateLibrary& libdeflateLibrary() { return loadedOnce<load>(); }

}  // namespace qfimg
