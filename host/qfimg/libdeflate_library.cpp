// SPDX-License-Identifier: MIT
#include "libdeflate_library.h"

#include "runtime_library.h"

namespace qfimg {

namespace {

LibdeflateLibrary load() {
    LibdeflateLibrary lib;
    void* handle = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return lib;
    lib.loaded = takeFunction(handle, lib.alloc, "libdeflate_alloc_compressor") &&
                 takeFunction(handle, lib.compress, "libdeflate_deflate_compress") &&
                 takeFunction(handle, lib.bound, "libdeflate_deflate_compress_bound") &&
                 takeFunction(handle, lib.free, "libdeflate_free_compressor");
    return lib;
}

}  // namespace

const LibdeflateLibrary& libdeflateLibrary() {
    static const LibdeflateLibrary lib = load();
    return lib;
}

}  // namespace qfimg
