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
#include <deque>
#include <mutex>
#include <unordered_map>

#include "qf_img/platform.h"

#ifdef QF_GUARD_PAGES
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#define QF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_ASAN 1
#endif
#endif
#ifdef QF_ASAN
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace {

#ifdef QF_GUARD_PAGES
constexpr unsigned char kFreshFill = 0xA5;

// Guard-page blocks (fuzz and sanitizer builds): every block is a mapping of
// its own whose last byte lies right before a PROT_NONE page, so an overrun
// faults even without ASan; ASan also sees the slack before the block as
// poisoned (up to the 8-byte granule of its first byte). Freed blocks drop
// their pages and turn inaccessible, and stay mapped so for a while, so that
// a stale address faults rather than reach a newer block.
class GuardPages {
public:
    void* allocate(std::size_t size) {
        const std::size_t length = mappingLength(size);
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        char* guard = static_cast<char*>(base) + length - page();
        if (mprotect(guard, page(), PROT_NONE) != 0) {
            munmap(base, length);
            return nullptr;
        }
        char* block = guard - size;
#ifdef QF_ASAN
        ASAN_POISON_MEMORY_REGION(base, static_cast<std::size_t>(block - static_cast<char*>(base)));
#endif
        return block;
    }

    void release(void* block, std::size_t size) {
        const std::size_t length = mappingLength(size);
        char* base = static_cast<char*>(block) + size + page() - length;
        madvise(base, length, MADV_DONTNEED);
        mprotect(base, length, PROT_NONE);
        std::lock_guard lock(mutex_);
        quarantine_.push_back({base, length});
        if (quarantine_.size() <= kQuarantined) return;
        const Mapping old = quarantine_.front();
        quarantine_.pop_front();
#ifdef QF_ASAN
        ASAN_UNPOISON_MEMORY_REGION(old.base, old.length);
#endif
        munmap(old.base, old.length);
    }

private:
    static constexpr std::size_t kQuarantined = 256;
    struct Mapping {
        char* base;
        std::size_t length;
    };
    static std::size_t page() {
        static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return size;
    }
    // Whole pages for the block, then the guard page.
    static std::size_t mappingLength(std::size_t size) {
        return (size + page() - 1) / page() * page() + page();
    }

    std::mutex mutex_;
    std::deque<Mapping> quarantine_;
};

GuardPages& guardPages() {
    static GuardPages instance;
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
