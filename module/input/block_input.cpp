// SPDX-License-Identifier: MIT
#include "input/block_input.h"

#include <algorithm>
#include <cstdint>

namespace qf {

std::int16_t readBlockAt(FileHandle* file, ImgProc* proc, std::uint32_t pos) {
    // The I/O object is reached afresh through this call's file handle;
    // without one the file has no bytes.
    IoObject* io = file != nullptr ? file->io : nullptr;
    std::uint32_t got = 0;
    proc->bufEndPos = pos + static_cast<std::uint32_t>(ImgBlockSize);
    if (io != nullptr) {
        io->seek(io, 0, pos);
        io->read(io, proc->buf, static_cast<std::uint32_t>(ImgBlockSize), &got);
    }
    // Kept as a signed 16-bit count: a host that stores -1 for a failed read
    // ends the data; only a count above the block is held to the block.
    const auto count = static_cast<std::int16_t>(got);
    const auto block = static_cast<std::int16_t>(ImgBlockSize);
    proc->bufCount = count > block ? block : count;
    return proc->bufCount;
}

std::uint8_t ImgNextBlock(FileHandle* file, ImgProc* proc) {
    if (proc->bufCount < static_cast<std::int16_t>(ImgBlockSize)) return 0xFF;  // the last block is used up
    const std::int16_t count = readBlockAt(file, proc, proc->bufEndPos);
    if (count <= 0) return 0xFF;
    proc->bufLeft = static_cast<std::int16_t>(count - 1);
    proc->bufPtr = proc->buf + 1;
    return proc->buf[0];
}

std::uint8_t takeAfterBlock(FileHandle* file, ImgProc* proc) {
    if (proc->bufLeft != INT16_MIN) --proc->bufLeft;
    return ImgNextBlock(file, proc);
}

void skipBytes(FileHandle* file, ImgProc* proc, std::uint32_t count) {
    while (count > 0) {
        if (proc->bufLeft > 0) {
            const auto n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(proc->bufLeft));
            proc->bufPtr += n;
            proc->bufLeft = static_cast<std::int16_t>(proc->bufLeft - static_cast<std::int16_t>(n));
            count -= n;
        } else if (proc->bufLeft == 0) {
            ImgGetByte(file, proc);  // refills, or finds the end of the data
            --count;
        } else {
            return;  // past the end of the data
        }
    }
}

}  // namespace qf
