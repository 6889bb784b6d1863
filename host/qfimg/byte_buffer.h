// SPDX-License-Identifier: MIT
// A vector of bytes whose resize leaves the new bytes as they come from
// the allocator: a buffer that deflate or a filter is about to write over
// is not cleared first (clearing a stripe's room for its deflated bytes
// wrote, and faulted in, as many bytes again as the stripe's rows).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qfimg {

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    // Implicit, as an allocator's conversion from its rebound forms must be.
    template <class U>
    // cppcheck-suppress noExplicitConstructor
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    // Made with no arguments: left uninitialised; anything else as usual.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

}  // namespace qfimg
