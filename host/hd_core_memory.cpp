// Stand-in for the host's handle-based memory (libhd_core.so).
//
// Handles are never reused, so a dead handle can be recognised and ignored
// forever. Fresh blocks are filled with a non-zero pattern: the module must
// not count on the host to clear them.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qf_img/platform.h"

namespace {

constexpr unsigned char kFreshFill = 0xA5;

struct Block {
    void* memory;
    std::uint32_t size;
    unsigned locks;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<SysHandle, Block> blocks;
    SysHandle next = 1;
};

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

}  // namespace

extern "C" SysHandle SYSNativeAlloc(std::uint32_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return 0;
    std::memset(memory, kFreshFill, size);
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    const SysHandle handle = t.next++;
    t.blocks.emplace(handle, Block{memory, size, 0});
    return handle;
}

extern "C" void* SYSNativeLock(SysHandle handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.blocks.find(handle);
    if (it == t.blocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.memory;
}

extern "C" std::int32_t SYSNativeUnlock(SysHandle handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.blocks.find(handle);
    if (it == t.blocks.end() || it->second.locks == 0) return -1;
    --it->second.locks;
    return 0;
}

extern "C" std::int32_t SYSNativeFree(SysHandle handle) {
    void* memory = nullptr;
    {
        HandleTable& t = table();
        std::lock_guard lock(t.mutex);
        const auto it = t.blocks.find(handle);
        if (it == t.blocks.end()) return -1;
        memory = it->second.memory;
        t.blocks.erase(it);
    }
    std::free(memory);
    return 0;
}
