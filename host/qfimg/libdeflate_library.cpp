// SPDX-License-Identifier: MIT
#include "libdeflate_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace qfimg {

namespace {

LibdeflateLibrary load() {
    LibdeflateLibrary lib;
    void* handle = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return lib;
    bool all = true;
    const auto take = [&](auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, symbol));
        all = all && fn != nullptr;
    };
    take(lib.alloc, "libdeflate_alloc_compressor");
    take(lib.compress, "libdeflate_deflate_compress");
    take(lib.bound, "libdeflate_deflate_compress_bound");
    take(lib.free, "libdeflate_free_compressor");
    lib.loaded = all;
    return lib;
}

}  // namespace

const LibdeflateLibrary& libdeflateLibrary() {
    static const LibdeflateLibrary lib = load();
    return lib;
}

}  // namespace qfimg
