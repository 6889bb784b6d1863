// Block-buffered input through the host's I/O object.
//
// The file is read in aligned 4096-byte blocks into the record's buffer. The
// byte take is inlined into the decoders; only an exhausted block costs a
// call. Every take after the end of the data yields 0xFF.
#pragma once

#include <cstdint>

#include "qf_img/records.h"

namespace qf {

inline constexpr std::int16_t kBlockBytes = static_cast<std::int16_t>(ImgBlockSize);

// Reads the block at bufEndPos; returns its first byte, or 0xFF at the end.
// Called with bufLeft already lowered below zero.
std::uint8_t ImgNextBlock(FileHandle* file, ImgProc* proc);

// Seeks the host's I/O object and reads one block at `pos` into the buffer.
// Returns the count the read reported, as the signed 16-bit value kept in
// bufCount (a host reporting more than a block is held to one block).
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

inline std::uint16_t ImgGetWord(FileHandle* file, ImgProc* proc) {
    const unsigned high = ImgGetByte(file, proc);
    const unsigned low = ImgGetByte(file, proc);
    return static_cast<std::uint16_t>(high << 8 | low);
}

// Stream position of the next byte to take (32-bit, wrapping).
inline std::uint32_t nextBytePos(const ImgProc* proc) {
    return proc->bufEndPos - static_cast<std::uint32_t>(ImgBlockSize) +
           static_cast<std::uint32_t>(static_cast<std::int32_t>(proc->bufCount) -
                                      static_cast<std::int32_t>(proc->bufLeft));
}

// Puts the input into its primed state: a used-up full block before position 0.
inline void primeInput(ImgProc* proc) {
    proc->bufCount = kBlockBytes;
    proc->bufEndPos = 0;
    proc->bufLeft = 0;
    proc->bufPtr = proc->buf;
}

}  // namespace qf
