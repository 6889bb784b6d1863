// SPDX-License-Identifier: MIT
#include "module_lookup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <mutex>

namespace qf::picture {

namespace {

// The folder this library was loaded from, with a trailing slash.
std::string libraryFolder() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &self) == 0 || self.dli_fname == nullptr)
        return {};
    const std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

LoadedModule loadFrom(const std::string& path) {
    LoadedModule loaded;
    loaded.module = qf::reader::loadModule(path, loaded.error);
    return loaded;
}

LoadedModule loadDefault() {
    const std::string folder = libraryFolder();
    if (folder.empty()) return {nullptr, "the library's own folder is not known"};
    std::string tried;
    for (const char* relative : {"libqf_img.so", QF_PICTURE_MODULE_FROM_LIBRARY}) {
        const std::string path = folder + relative;
        if (access(path.c_str(), R_OK) == 0) return loadFrom(path);
        tried += (tried.empty() ? "" : ", ") + path;
    }
    return {nullptr, "libqf_img.so is not installed (looked for " + tried + ")"};
}

}  // namespace

LoadedModule readerModule(const char* path) {
    // Each module is set up once for the process and kept: hosts load it
    // once and share it between threads.
    static std::mutex mutex;
    static std::map<std::string, LoadedModule> loaded;
    const std::lock_guard<std::mutex> lock(mutex);
    const std::string key = path == nullptr ? std::string{} : std::string(path);
    auto found = loaded.find(key);
    if (found == loaded.end())
        found = loaded.emplace(key, path == nullptr ? loadDefault() : loadFrom(key)).first;
    return found->second;
}

}  // namespace qf::picture
