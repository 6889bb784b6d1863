// SPDX-License-Identifier: MIT
// Stand-in for the host's global options (libkt_ut.so). A host sets a
// handful of options, so they are kept in one array, searched in order.
#include <cstdlib>
#include <cstring>

#include "native_mutex.h"
#include "qf_img/platform.h"

namespace {

struct Option {
    std::uint32_t id;
    std::uint32_t size;
    unsigned char* bytes;  // null when size is 0
};

struct Options {
    qf::NativeMutex mutex;
    Option* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;

    Option* find(std::uint32_t id) {
        for (std::size_t i = 0; i < count; ++i)
            if (items[i].id == id) return &items[i];
        return nullptr;
    }
};

constinit Options options;

// At unload (dlclose or exit) every option's memory goes back.
__attribute__((destructor)) void dropOptions() {
    const qf::NativeLock lock(options.mutex);
    for (std::size_t i = 0; i < options.count; ++i) std::free(options.items[i].bytes);
    std::free(options.items);
    options.items = nullptr;
    options.count = options.capacity = 0;
}

}  // namespace

extern "C" std::int32_t UTGetGlobalOption(std::uint32_t id, void* value, std::uint32_t* size,
                                          std::uint32_t capacity) {
    const qf::NativeLock lock(options.mutex);
    const Option* option = options.find(id);
    if (option == nullptr || value == nullptr || size == nullptr) return -1;
    const std::uint32_t room = *size < capacity ? *size : capacity;
    if (option->size > room) return -2;
    if (option->size != 0) std::memcpy(value, option->bytes, option->size);
    *size = option->size;
    return 0;
}

// -1 when there is no memory for it; the option is then as it was.
extern "C" std::int32_t UTSetGlobalOption(std::uint32_t id, const void* value, std::uint32_t size) {
    unsigned char* bytes = nullptr;
    if (size != 0) {
        bytes = static_cast<unsigned char*>(std::malloc(size));
        if (bytes == nullptr) return -1;
        std::memcpy(bytes, value, size);
    }
    const qf::NativeLock lock(options.mutex);
    Option* option = options.find(id);
    if (option == nullptr) {
        if (options.count == options.capacity) {
            const std::size_t capacity = options.capacity == 0 ? 8 : 2 * options.capacity;
            void* grown = std::realloc(options.items, capacity * sizeof(Option));
            if (grown == nullptr) {
                std::free(bytes);
                return -1;
            }
            options.items = static_cast<Option*>(grown);
            options.capacity = capacity;
        }
        option = &options.items[options.count++];
        *option = Option{id, 0, nullptr};
    }
    std::free(option->bytes);
    option->size = size;
    option->bytes = bytes;
    return 0;
}

extern "C" std::int32_t UTClearGlobalOption(std::uint32_t id) {
    const qf::NativeLock lock(options.mutex);
    Option* option = options.find(id);
    if (option == nullptr) return -1;
    std::free(option->bytes);
    *option = options.items[--options.count];
    return 0;
}
