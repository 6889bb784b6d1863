// SPDX-License-Identifier: MIT
// The module as a shared object that links the reader finds it (a desktop
// loader, a library): beside that object in a build tree, else at a fixed
// place from it, where the module's installed folder lies.
#pragma once

#include <memory>
#include <string>

#include "qf_reader/picture_reader.h"

namespace qf::reader {

struct LoadedModule {
    std::shared_ptr<const Module> module;  // null when it cannot be loaded
    std::string error;                     // why not
};

// libqf_img.so beside the shared object (or program) this code is linked
// into, else `fromThere` (a path relative to that object's folder); the
// message names the paths looked at when neither is there.
LoadedModule loadModuleNearThisObject(const std::string& fromThere);

}  // namespace qf::reader
