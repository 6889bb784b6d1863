// Stand-in for the host's handle-based memory (libhd_core.so).
//
// Handles are never reused, so a dead handle can be recognised and ignored
// forever. A fresh block's contents are unspecified, as a real host's are:
// the module must not count on them being cleared. Ordinary builds leave the
// pages untouched (a line buffer sized for the whole image then costs memory
// only where lines are written); fuzz and sanitizer builds fill fresh blocks
// with a non-zero pattern so that any reliance on zeroed memory shows.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qf_img/platform.h"

#ifdef QF_GUARD_PAGES
#include "guard_pages.h"
#endif

namespace {

#ifdef QF_GUARD_PAGES
constexpr unsigned char kFreshFill = 0xA5;

qf::GuardPages& guardPages() {
    static qf::GuardPages instance;
    return instance;
}

void* takeMemory(std::size_t size) { return guardPages().allocate(size); }
void giveMemory(void* memory, std::size_t size) { guardPages().release(memory, size); }
#else
void* takeMemory(std::size_t size) { return std::malloc(size); }
void giveMemory(void* memory, std::size_t) { std::free(memory); }
#endif

struct Block {
    void* memory;
    std::uint32_t size;
    unsigned locks;  // cppcheck-suppress unusedStructMember ; counted through the map's iterators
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
    void* memory = takeMemory(size == 0 ? 1 : size);
    if (memory == nullptr) return 0;
#ifdef QF_GUARD_PAGES
    std::memset(memory, kFreshFill, size);
#endif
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
    Block block{};
    {
        HandleTable& t = table();
        std::lock_guard lock(t.mutex);
        const auto it = t.blocks.find(handle);
        if (it == t.blocks.end()) return -1;
        block = it->second;
        t.blocks.erase(it);
    }
    giveMemory(block.memory, block.size == 0 ? 1 : block.size);
    return 0;
}
