// SPDX-License-Identifier: MIT
// VwLocalUp / VwLocalDown: the module-level block and its scratch area.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "qf_img/entry_points.h"
#include "qf_img/platform.h"

namespace {

constexpr std::uint32_t kDefaultScratchBytes = 2048;  // when the option cannot be read
// Slots of the routine record that no routine id reaches: left as the host had them.
constexpr std::size_t kUnusedSlots[] = {127, 128};

// Scratch size in bytes: the option counts kilobytes (32-bit, wrapping).
std::uint32_t scratchSize() {
    unsigned char value[16] = {};
    std::uint32_t size = sizeof value;
    if (UTGetGlobalOption(ScratchSizeOption, value, &size, sizeof value) != 0) return kDefaultScratchBytes;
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
    for (std::size_t s = 0; s < SoRtnSlotCount; ++s) {
        if (std::find(std::begin(kUnusedSlots), std::end(kUnusedSlots), s) != std::end(kUnusedSlots))
            continue;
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
