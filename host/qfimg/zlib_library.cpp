// SPDX-License-Identifier: MIT
#include "zlib_library.h"

namespace qfimg {

namespace {

ZlibLibrary load() {
    ZlibLibrary lib;
    RuntimeLibrary so("libz.so.1");
    if (!so.opened()) {
        // The function members stay null here, and loadedOnce keeps this result too, so a failed
        // load is not tried again in this process.
        lib.error = "PNG: cannot load zlib: " + so.error();
        return lib;
    }
    lib.takeFrom(so);
    if (!so.complete()) lib.error = "PNG: " + so.error();
    return lib;
}

}  // namespace

const ZlibLibrary& zlibLibrary() { return loadedOnce<load>(); }

}  // namespace qfimg
