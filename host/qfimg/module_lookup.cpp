// SPDX-License-Identifier: MIT
#include "module_lookup.h"

#include <unistd.h>

#include <algorithm>

namespace qfimg {

namespace {

// Picks the module file to load: an explicit path is final, while a search settles on the first
// folder where the file exists, and a failure comes back as text in `error`.
constexpr const char* kModuleName = "libqf_img.so";

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/a/x.so" gives "/a"; "/x.so" gives an empty string, which the slash added in findModule
    // turns back into the root.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> moduleFolders() {
    std::vector<std::string> folders{folderOf(qf::reader::moduleBesideProgram())};
#ifdef QFIMG_MODULE_DIR
    // Compared as text, so one folder spelled two ways is listed twice.
    for (const char* dir : {QFIMG_MODULE_DIR, QFIMG_PACKAGE_MODULE_DIR})
        if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.emplace_back(dir);
#endif
    return folders;
}

ModulePtr findModule(const std::string& modulePath, std::string& loaded, std::string& error) {
    if (!modulePath.empty()) {
        // Set before the load, so it names the path even when that fails.
        loaded = modulePath;
        ModulePtr module = qf::reader::loadModule(modulePath, error);
        if (!module) error += " (--module " + modulePath + ")";
        return module;
    }
    const std::vector<std::string> folders = moduleFolders();
    for (const std::string& dir : folders) {
        loaded = dir + "/" + kModuleName;
        // A module that is there but does not load is reported as it is,
        // not passed over for another one.
        if (::access(loaded.c_str(), F_OK) == 0) return qf::reader::loadModule(loaded, error);
    }
    error = std::string("cannot load the module: no ") + kModuleName + " in ";
    // Three folders read "a, b or c"; a single one gets no separator.
    for (std::size_t i = 0; i < folders.size(); ++i)
        error += (i == 0 ? "" : i + 1 == folders.size() ? " or " : ", ") + folders[i];
    error += "; name it with --module PATH";
    // Until here it holds the last path tried, where nothing was found.
    loaded.clear();
    return nullptr;
}

}  // namespace qfimg
