// SPDX-License-Identifier: MIT
// The module libqf_img.so as the picture library finds it: the path its
// caller names, else beside the library (a build tree), else in the
// module's installed folder at a fixed place from the library's.
#pragma once

#include "qf_reader/module_lookup.h"

namespace qf::picture {

using qf::reader::LoadedModule;

// The module at `path` (null: the default places), loaded on the first call
// for that path and the same afterwards; thread-safe.
LoadedModule readerModule(const char* path);

}  // namespace qf::picture
