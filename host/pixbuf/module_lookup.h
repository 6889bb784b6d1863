// SPDX-License-Identifier: MIT
// The module libqf_img.so as the loader finds it: beside the loader in a
// build tree, or in the module's own folder of the install, at a fixed place
// relative to gdk-pixbuf's loader folder. Loaded once for the process.
#pragma once

#include "qf_reader/module_lookup.h"

namespace qf::pixbuf {

using qf::reader::LoadedModule;

// The module, loaded on the first call (thread-safe); the same afterwards.
const LoadedModule& readerModule();

}  // namespace qf::pixbuf
