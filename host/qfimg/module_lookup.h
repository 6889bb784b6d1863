// SPDX-License-Identifier: MIT
// Where qfimg finds libqf_img.so: the path --module names, else beside the
// program (where the packages install both), else in the install's module
// folder, so that a copy of qfimg elsewhere still finds an installed module.
#pragma once

#include <string>
#include <vector>

#include "convert.h"

namespace qfimg {

// The folders searched, in order, when --module names no module.
std::vector<std::string> moduleFolders();

// Loads the module from `modulePath`, or from the first folder that holds
// libqf_img.so; null with `error` set (naming --module and the folders
// searched when there was none). `loaded` is the path it came from.
ModulePtr findModule(const std::string& modulePath, std::string& loaded, std::string& error);

}  // namespace qfimg
