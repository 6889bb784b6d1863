// SPDX-License-Identifier: MIT
#include "module_lookup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <initializer_list>

namespace qf::pixbuf {

namespace {

// The folder this loader was loaded from, with a trailing slash.
std::string loaderFolder() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&loaderFolder), &self) == 0 || self.dli_fname == nullptr)
        return {};
    const std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

LoadedModule load() {
    const std::string folder = loaderFolder();
    if (folder.empty()) return {nullptr, "the loader's own folder is not known"};
    std::string tried;
    for (const char* relative : {"libqf_img.so", QF_PIXBUF_MODULE_FROM_LOADER}) {
        const std::string path = folder + relative;
        if (access(path.c_str(), R_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        LoadedModule loaded;
        loaded.module = qf::reader::loadModule(path, loaded.error);
        return loaded;
    }
    return {nullptr, "libqf_img.so is not installed (looked for " + tried + ")"};
}

}  // namespace

const LoadedModule& readerModule() {
    static const LoadedModule loaded = load();
    return loaded;
}

}  // namespace qf::pixbuf
