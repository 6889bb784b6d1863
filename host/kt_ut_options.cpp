// Stand-in for the host's global options (libkt_ut.so).
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "qf_img/platform.h"

namespace {

// Keeps one process-wide table from option ids to byte strings, which the three C functions set,
// fetch and clear. Each of them holds the one mutex for its whole call, so a value is copied out
// whole, never half replaced.
struct Options {
    std::mutex mutex;
    std::map<std::uint32_t, std::vector<unsigned char>> values;
};

Options& options() {
    static Options instance;
    return instance;
}

}  // namespace

extern "C" std::int32_t UTGetGlobalOption(std::uint32_t id, void* value, std::uint32_t* size,
                                          std::uint32_t capacity) {
    Options& o = options();
    std::lock_guard lock(o.mutex);
    const auto it = o.values.find(id);
    if (it == o.values.end() || value == nullptr || size == nullptr) return -1;
    // The smaller of *size and capacity is the room: with *size 8 and capacity 4, a 6-byte value
    // gives -2, and value and *size stay as they were.
    const std::uint32_t room = *size < capacity ? *size : capacity;
    if (it->second.size() > room) return -2;
    std::memcpy(value, it->second.data(), it->second.size());
    *size = static_cast<std::uint32_t>(it->second.size());
    return 0;
}

extern "C" std::int32_t UTSetGlobalOption(std::uint32_t id, const void* value, std::uint32_t size) {
    Options& o = options();
    std::lock_guard lock(o.mutex);
    const auto* bytes = static_cast<const unsigned char*>(value);
    o.values[id].assign(bytes, bytes + size);
    return 0;
}

extern "C" std::int32_t UTClearGlobalOption(std::uint32_t id) {
    Options& o = options();
    std::lock_guard lock(o.mutex);
    return o.values.erase(id) != 0 ? 0 : -1;
}
