// SPDX-License-Identifier: MIT
#include "qf_reader/module_lookup.h"

#include <dlfcn.h>
#include <unistd.h>

namespace qf::reader {

namespace {

// The folder of the object this function is linked into, with a trailing slash.
std::string thisObjectsFolder() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&thisObjectsFolder), &self) == 0 || self.dli_fname == nullptr)
        return {};
    const std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    // The slash stays, so "/opt/a/libx.so" gives "/opt/a/"; a name without a slash gives an empty
    // string, which the caller reports as an unknown folder.
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

LoadedModule loadModuleNearThisObject(const std::string& fromThere) {
    const std::string folder = thisObjectsFolder();
    if (folder.empty()) return {nullptr, "the folder of the code that loads the module is not known"};
    std::string tried;
    // The folder itself is tried first, then `fromThere`, which is appended to the folder and so
    // must be relative to it.
    for (const std::string& relative : {std::string("libqf_img.so"), fromThere}) {
        const std::string path = folder + relative;
        if (access(path.c_str(), R_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // The first readable candidate decides: if loadModule fails on it, the null module and its
        // error text are returned and no further path is tried.
        LoadedModule loaded;
        loaded.module = loadModule(path, loaded.error);
        return loaded;
    }
    return {nullptr, "libqf_img.so is not installed (looked for " + tried + ")"};
}

}  // namespace qf::reader
