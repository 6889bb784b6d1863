// SPDX-License-Identifier: MIT
// Buffers of a fixed size that stay with their thread between the files it
// reads and writes, while the thread asks for it (a BufferKeeping object
// lives): a batch's worker then goes from file to file with the same memory,
// its pages already there, instead of freeing it and taking it again for
// each. Elsewhere (a library's caller, one file) a buffer is taken and freed
// as usual, and a thread that ends keeps nothing: no thread-exit handler is
// registered, which the libraries built without start files could not do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qf::reader {

// The kinds of buffer kept, one of each a thread.
enum class KeptKind { InputWindow, RunChunk, OutputStream, Count };

namespace kept {
inline thread_local unsigned keepers = 0;
// Keepings begun on this thread, so that what is kept with them elsewhere
// (qfimg's output folder) is known to be of the present one.
inline thread_local unsigned keepings = 0;
inline thread_local std::uint8_t* spares[static_cast<int>(KeptKind::Count)] = {};
}  // namespace kept

// While one lives on a thread, that thread keeps its buffers; the last to
// go frees them.
class BufferKeeping {
public:
    BufferKeeping() {
        // cppcheck-suppress knownConditionTrueFalse ; keepings nest: another may live already
        if (kept::keepers++ == 0) ++kept::keepings;
    }
    ~BufferKeeping() {
        // cppcheck-suppress knownConditionTrueFalse ; keepings nest: another may still live
        if (--kept::keepers != 0) return;
        for (std::uint8_t*& spare : kept::spares) {
            delete[] spare;
            spare = nullptr;
        }
    }
    BufferKeeping(const BufferKeeping&) = delete;
    BufferKeeping& operator=(const BufferKeeping&) = delete;
};

template <KeptKind Kind, std::size_t Bytes>
class KeptBuffer {
public:
    static constexpr std::size_t kBytes = Bytes;

    KeptBuffer() = default;
    ~KeptBuffer() {
        std::uint8_t*& spare = kept::spares[static_cast<int>(Kind)];
        if (buffer_ && kept::keepers != 0 && spare == nullptr) spare = buffer_.release();
    }
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;

    // The buffer, taken at the first call. Never cleared: it holds whatever
    // its last user left.
    std::uint8_t* get() {
        if (!buffer_) {
            std::uint8_t*& spare = kept::spares[static_cast<int>(Kind)];
            buffer_.reset(spare != nullptr ? spare : new std::uint8_t[Bytes]);
            spare = nullptr;
        }
        return buffer_.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace qf::reader
