// VwLocalUp / VwLocalDown: the module-level block and its scratch area.
#include <cstdlib>
#include <cstring>

#include "qf_img/entry_points.h"
#include "qf_img/platform.h"

namespace {

// Scratch size in bytes: the option counts kilobytes (32-bit, wrapping).
std::uint32_t scratchSize() {
    unsigned char value[16] = {};
    std::uint32_t size = sizeof value;
    if (UTGetGlobalOption(ScratchSizeOption, value, &size, sizeof value) != 0) return 2048;
    std::uint32_t kilobytes;
    std::memcpy(&kilobytes, value, sizeof kilobytes);
    return kilobytes * 1024u;
}

ImgLocal* makeBlock(void* hostValue) {
    const std::uint32_t size = scratchSize();
    auto* block = static_cast<ImgLocal*>(std::calloc(1, sizeof(ImgLocal)));
    if (block == nullptr) return nullptr;
    void* scratch = std::calloc(1, size);
    if (scratch == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->hostValue = hostValue;
    block->scratch = scratch;
    block->scratchSize = size;
    return block;
}

}  // namespace

extern "C" void VwLocalUp(void* hostValue, ImgLocal** blockSlot, ImgProc* routineRecord) {
    ImgLocal* block = makeBlock(hostValue);
    if (blockSlot != nullptr) *blockSlot = block;
    if (routineRecord == nullptr) return;
    // Slots 127 and 128 have no routine id and are left as the host had them.
    for (std::size_t s = 0; s < SoRtnSlotCount; ++s) {
        if (s == 127 || s == 128) continue;
        routineRecord->rtn.slot[s] = reinterpret_cast<SoRtn>(&SODummy);
    }
}

extern "C" void VwLocalDown(ImgLocal* block, void** valueSlot) {
    // A null block has no host value to hand back: the slot receives null.
    void* hostValue = nullptr;
    if (block != nullptr) {
        hostValue = block->hostValue;
        std::free(block->scratch);
        std::free(block);
    }
    if (valueSlot != nullptr) *valueSlot = hostValue;
}
