// SPDX-License-Identifier: MIT
// A library loaded at run time, its functions taken by name: for the
// compressors, which only PNG output needs.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace qfimg {

// Sets `fn` to the library's function `symbol`; false when it has none.
template <class Fn>
bool takeFunction(void* library, Fn& fn, const char* symbol) {
    static_assert(std::is_pointer_v<Fn>);
    fn = reinterpret_cast<Fn>(dlsym(library, symbol));
    return fn != nullptr;
}

}  // namespace qfimg
