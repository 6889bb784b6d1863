// SPDX-License-Identifier: MIT
#include "module_lookup.h"

#include <map>
#include <mutex>

namespace qf::picture {

LoadedModule readerModule(const char* path) {
    // Each module is set up once for the process and kept to its end: hosts
    // load it once and share it between threads. The table is never
    // destroyed, so that the library registers no destructor and can carry
    // the control-flow property notes (see qf_hardening).
    static std::mutex mutex;
    static auto* const loaded = new std::map<std::string, LoadedModule>;
    const std::lock_guard<std::mutex> lock(mutex);
    const std::string key = path == nullptr ? std::string{} : std::string(path);
    auto found = loaded->find(key);
    if (found == loaded->end()) {
        LoadedModule module;
        if (path == nullptr)
            module = qf::reader::loadModuleNearThisObject(QF_PICTURE_MODULE_FROM_LIBRARY);
        else
            module.module = qf::reader::loadModule(key, module.error);
        found = loaded->emplace(key, std::move(module)).first;
    }
    return found->second;
}

}  // namespace qf::picture
