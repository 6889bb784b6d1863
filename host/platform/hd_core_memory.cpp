// SPDX-License-Identifier: MIT
// Stand-in for the host's handle-based memory (libhd_core.so).
//
// Handles are never reused, so a dead handle can be recognised and ignored
// forever. A fresh block's contents are unspecified, as a real host's are:
// the module must not count on them being cleared. Ordinary builds leave the
// pages untouched (a line buffer sized for the whole image then costs memory
// only where lines are written); fuzz and sanitizer builds fill fresh blocks
// with a non-zero pattern so that any reliance on zeroed memory shows.
//
// Like the host's own libraries, this one needs only the C library: a
// process that loads the module does not map the C++ runtime for it.
#include <cstdlib>
#include <cstring>

#include "native_mutex.h"
#include "qf_img/platform.h"

#ifdef QF_GUARD_PAGES
#include "guard_pages.h"
#endif

namespace {

#ifdef QF_GUARD_PAGES
constexpr unsigned char kFreshFill = 0xA5;

constinit qf::GuardPages guardPages;

void* takeMemory(std::size_t size) { return guardPages.allocate(size); }
void giveMemory(void* memory, std::size_t size) { guardPages.release(memory, size); }
#else
void* takeMemory(std::size_t size) { return std::malloc(size); }
void giveMemory(void* memory, std::size_t) { std::free(memory); }
#endif

struct Block {
    SysHandle handle;  // 0: the slot is free
    void* memory;
    std::uint32_t size;
    unsigned locks;
};

// The live blocks by handle: open addressing with linear probing, at most
// half full, deletion by moving later entries of a probe sequence back (no
// tombstones, so lookups stay short however many blocks have come and gone).
class HandleTable {
public:
    constexpr HandleTable() = default;

    qf::NativeMutex mutex;

    // A fresh handle for `block`, or 0 when the table cannot grow.
    SysHandle add(void* memory, std::uint32_t size) {
        if (2 * (count_ + 1) > capacity_ && !grow()) return 0;
        const SysHandle handle = next_++;
        place(Block{handle, memory, size, 0});
        ++count_;
        return handle;
    }

    Block* find(SysHandle handle) {
        if (handle == 0 || capacity_ == 0) return nullptr;
        for (std::size_t i = home(handle);; i = (i + 1) & (capacity_ - 1)) {
            if (slots_[i].handle == handle) return &slots_[i];
            if (slots_[i].handle == 0) return nullptr;
        }
    }

    void remove(const Block* block) {
        std::size_t hole = static_cast<std::size_t>(block - slots_);
        slots_[hole].handle = 0;
        --count_;
        // Later entries of the same run move into the hole when their home
        // does not lie (cyclically) between the hole and them.
        const std::size_t mask = capacity_ - 1;
        for (std::size_t i = (hole + 1) & mask; slots_[i].handle != 0; i = (i + 1) & mask) {
            const std::size_t distanceToHome = (i - home(slots_[i].handle)) & mask;
            const std::size_t distanceToHole = (i - hole) & mask;
            if (distanceToHome >= distanceToHole) {
                slots_[hole] = slots_[i];
                slots_[i].handle = 0;
                hole = i;
            }
        }
    }

    // Drops the table itself (the library is being unloaded).
    void release() {
        std::free(slots_);
        slots_ = nullptr;
        capacity_ = count_ = 0;
    }

private:
    std::size_t home(SysHandle handle) const {
        return static_cast<std::size_t>((handle * 0x9E3779B97F4A7C15ull) >> 32) & (capacity_ - 1);
    }
    void place(const Block& block) {
        std::size_t i = home(block.handle);
        while (slots_[i].handle != 0) i = (i + 1) & (capacity_ - 1);
        slots_[i] = block;
    }
    bool grow() {
        const std::size_t capacity = capacity_ == 0 ? 64 : 2 * capacity_;
        auto* slots = static_cast<Block*>(std::calloc(capacity, sizeof(Block)));
        if (slots == nullptr) return false;
        Block* old = slots_;
        const std::size_t oldCapacity = capacity_;
        slots_ = slots;
        capacity_ = capacity;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i].handle != 0) place(old[i]);
        std::free(old);
        return true;
    }

    Block* slots_ = nullptr;
    std::size_t capacity_ = 0;  // a power of two
    std::size_t count_ = 0;
    SysHandle next_ = 1;
};

constinit HandleTable table;

// At unload (dlclose or exit) the table's own memory goes back; blocks
// still live are the host's to answer for.
__attribute__((destructor)) void dropTable() {
    const qf::NativeLock lock(table.mutex);
    table.release();
}

}  // namespace

extern "C" SysHandle SYSNativeAlloc(std::uint32_t size) {
    void* memory = takeMemory(size == 0 ? 1 : size);
    if (memory == nullptr) return 0;
#ifdef QF_GUARD_PAGES
    std::memset(memory, kFreshFill, size);
#endif
    SysHandle handle = 0;
    {
        const qf::NativeLock lock(table.mutex);
        handle = table.add(memory, size);
    }
    if (handle == 0) giveMemory(memory, size == 0 ? 1 : size);
    return handle;
}

extern "C" void* SYSNativeLock(SysHandle handle) {
    const qf::NativeLock lock(table.mutex);
    Block* block = table.find(handle);
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->memory;
}

extern "C" std::int32_t SYSNativeUnlock(SysHandle handle) {
    const qf::NativeLock lock(table.mutex);
    Block* block = table.find(handle);
    if (block == nullptr || block->locks == 0) return -1;
    --block->locks;
    return 0;
}

extern "C" std::int32_t SYSNativeFree(SysHandle handle) {
    Block freed{};
    {
        const qf::NativeLock lock(table.mutex);
        Block* block = table.find(handle);
        if (block == nullptr) return -1;
        freed = *block;
        table.remove(block);
    }
    giveMemory(freed.memory, freed.size == 0 ? 1 : freed.size);
    return 0;
}
