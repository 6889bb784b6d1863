// SPDX-License-Identifier: MIT
// The module libqf_img.so as the loader finds it: beside the loader in a
// build tree, or in the module's own folder of the install, at a fixed place
// relative to gdk-pixbuf's loader folder. Loaded once for the process.
#pragma once

#include <memory>
#include <string>

#include "qf_reader/picture_reader.h"

namespace qf::pixbuf {

struct LoadedModule {
    std::shared_ptr<const qf::reader::Module> module;  // null when it cannot be loaded
    std::string error;                                 // why not
};

// The module, loaded on the first call (thread-safe); the same afterwards.
const LoadedModule& readerModule();

}  // namespace qf::pixbuf
