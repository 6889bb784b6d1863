// SPDX-License-Identifier: MIT
#include "zlib_library.h"

#include "runtime_library.h"

namespace qfimg {

namespace {

ZlibLibrary load() {
    ZlibLibrary lib;
    const char* const name = "libz.so.1";
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        lib.error = std::string("PNG: cannot load zlib: ") + dlerror();
        return lib;
    }
    const auto take = [&](auto& fn, const char* symbol) {
        if (!takeFunction(handle, fn, symbol) && lib.error.empty())
            lib.error = std::string("PNG: ") + name + " has no " + symbol;
    };
    take(lib.init, "deflateInit2_");
    take(lib.reset, "deflateReset");
    take(lib.setDictionary, "deflateSetDictionary");
    take(lib.deflate, "deflate");
    take(lib.end, "deflateEnd");
    take(lib.startInflate, "inflateInit2_");
    take(lib.inflateReset, "inflateReset");
    take(lib.inflate, "inflate");
    take(lib.inflateEnd, "inflateEnd");
    take(lib.crc32, "crc32");
    take(lib.adler32, "adler32");
    take(lib.adler32Combine, "adler32_combine");
    return lib;
}

}  // namespace

const ZlibLibrary& zlibLibrary() {
    static const ZlibLibrary lib = load();
    return lib;
}

}  // namespace qfimg
