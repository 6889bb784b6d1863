// SPDX-License-Identifier: MIT
#include "libdeflate_library.h"

namespace qfimg {

namespace {

// Fills the table of libdeflate functions from the shared library, marking it loaded only if the
// library reports itself complete.
LibdeflateLibrary load() {
    LibdeflateLibrary lib;
    RuntimeLibrary so("libdeflate.so.0");
    lib.takeFrom(so);
    lib.loaded = so.complete();
    return lib;
}

}  // namespace

const LibdeflateLibrary& libdeflateLibrary() { return loadedOnce<load>(); }

}  // namespace qfimg
