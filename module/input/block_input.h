// SPDX-License-Identifier: MIT
// Block-buffered input through the host's I/O object.
//
// The file is read in aligned 4096-byte blocks into the record's buffer. The
// byte take is inlined into the decoders; only an exhausted block costs a
// call. Every take after the end of the data yields 0xFF.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qf_img/records.h"

namespace qf {

// Reads the block at bufEndPos; returns its first byte, or 0xFF at the end.
// Called with bufLeft already lowered below zero.
std::uint8_t ImgNextBlock(FileHandle* file, ImgProc* proc);

// Seeks the host's I/O object and reads one block at `pos` into the buffer.
// Returns the count the read reported, as the signed 16-bit value kept in
// bufCount (0 and below end the data; 4097 to 32767 are held to one block).
std::int16_t readBlockAt(FileHandle* file, ImgProc* proc, std::uint32_t pos);

// Slow half of the byte take: lowers bufLeft (never below -32768) and refills.
std::uint8_t takeAfterBlock(FileHandle* file, ImgProc* proc);

inline std::uint8_t ImgGetByte(FileHandle* file, ImgProc* proc) {
    // Tested before lowering: at -32768 a lowered 16-bit value would wrap
    // to 32767 and serve bytes from past the buffer.
    if (proc->bufLeft <= 0) [[unlikely]]
        return takeAfterBlock(file, proc);
    --proc->bufLeft;
    return *proc->bufPtr++;
}

// The take position of a decoding loop, held in registers: bufPtr and
// bufLeft as the takes so far have left them. The record holds them again
// whenever anything else may look at them: the cursor writes them back when
// it goes out of scope (every way out of a read call), and a CallOut scope
// writes them back before a call out of the decoder (a host routine, a
// refill) and picks them up again after it. Every take is exactly
// ImgGetByte's: the fast path runs only while bufLeft is positive, and
// everything else goes through takeAfterBlock with the record in sync.
class InputCursor {
public:
    InputCursor(FileHandle* file, ImgProc* proc)
        : file_(file), proc_(proc), ptr_(proc->bufPtr), left_(proc->bufLeft) {}
    ~InputCursor() { sync(); }
    InputCursor(const InputCursor&) = delete;
    InputCursor& operator=(const InputCursor&) = delete;

    // For the length of a call out of the decoder: the record in sync
    // before it, the cursor following what the call did to it after.
    class CallOut {
    public:
        explicit CallOut(InputCursor& in) : in_(in) { in_.sync(); }
        ~CallOut() { in_.reload(); }
        CallOut(const CallOut&) = delete;
        CallOut& operator=(const CallOut&) = delete;

    private:
        InputCursor& in_;
    };

    std::uint8_t take() {
        if (left_ <= 0) [[unlikely]]
            return takeSlow();
        --left_;
        return *ptr_++;
    }

    // Takes `count` bytes as `count` take() calls would, handing them to
    // `piece(from, n, offset)` in order: each stretch that lies in the block
    // whole straight from the buffer, each byte of a refill or of the end
    // of the data alone.
    template <class Piece>
    void takeBytes(std::uint32_t count, Piece&& piece) {
        std::uint32_t done = 0;
        while (done < count) {
            if (left_ > 0) [[likely]] {
                const std::uint32_t n = std::min(static_cast<std::uint32_t>(left_), count - done);
                const std::uint8_t* from = ptr_;
                ptr_ += n;
                left_ -= static_cast<std::int32_t>(n);
                piece(from, n, done);
                done += n;
            } else {
                const std::uint8_t byte = takeSlow();
                piece(&byte, 1u, done);
                ++done;
            }
        }
    }

    // Whether the next `count` bytes lie in the block (and so may be read
    // ahead of their takes).
    bool inBlock(std::uint32_t count) const { return left_ >= static_cast<std::int32_t>(count); }
    // How many bytes from the take position lie in the block.
    std::uint32_t leftInBlock() const { return left_ > 0 ? static_cast<std::uint32_t>(left_) : 0; }
    // Whether the byte before the take position lies in the block buffer
    // (one taken from it), so that a block read ahead may start there.
    bool hasByteBefore() const { return ptr_ > proc_->buf; }
    // Takes `count` bytes that lie in the block, as `count` take() calls
    // would; returns their address.
    const std::uint8_t* takeInBlock(std::uint32_t count) {
        const std::uint8_t* from = ptr_;
        ptr_ += count;
        left_ -= static_cast<std::int32_t>(count);
        return from;
    }

    // Takes `count` bytes and drops them.
    void skip(std::uint32_t count) {
        takeBytes(count, [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
    }

private:
    void sync() const {
        proc_->bufPtr = ptr_;
        proc_->bufLeft = static_cast<std::int16_t>(left_);
    }
    void reload() {
        ptr_ = proc_->bufPtr;
        left_ = proc_->bufLeft;
    }

    std::uint8_t takeSlow() {
        const CallOut refill(*this);
        return takeAfterBlock(file_, proc_);
    }

    FileHandle* file_;
    ImgProc* proc_;
    std::uint8_t* ptr_;
    std::int32_t left_;
};

// Takes `count` bytes and drops them, as ImgGetByte calls would, those in
// the block without a take each. Once a take finds the end of the data the
// rest are not taken: further takes would only move the told position.
void skipBytes(FileHandle* file, ImgProc* proc, std::uint32_t count);

inline std::uint16_t ImgGetWord(FileHandle* file, ImgProc* proc) {
    const unsigned high = ImgGetByte(file, proc);
    const unsigned low = ImgGetByte(file, proc);
    return static_cast<std::uint16_t>(high << 8 | low);
}

// Stream position of the next byte to take (32-bit, wrapping). A block
// whose read kept a negative count delivered nothing: it counts as 0 bytes,
// so a position told past the end never points back into the data.
inline std::uint32_t nextBytePos(const ImgProc* proc) {
    const std::int32_t delivered = std::max<std::int32_t>(proc->bufCount, 0);
    return proc->bufEndPos - static_cast<std::uint32_t>(ImgBlockSize) +
           static_cast<std::uint32_t>(delivered - static_cast<std::int32_t>(proc->bufLeft));
}

// Puts the input into its primed state: a used-up full block before position 0.
inline void primeInput(ImgProc* proc) {
    proc->bufCount = static_cast<std::int16_t>(ImgBlockSize);
    proc->bufEndPos = 0;
    proc->bufLeft = 0;
    proc->bufPtr = proc->buf;
}

}  // namespace qf
