// SPDX-License-Identifier: MIT
// Saving and restoring a reading position between two reads.
#include <cstring>

#include "input/block_input.h"
#include "qf_img/entry_points.h"

extern "C" std::int32_t VwStreamTell(FileHandle*, ImgProc* proc) {
    proc->save.savePos = qf::nextBytePos(proc);
    return 0;
}

extern "C" std::int32_t VwStreamSeek(FileHandle* file, ImgProc* proc) {
    const std::uint32_t pos = proc->save.savePos;
    const std::uint32_t start = proc->bufEndPos - static_cast<std::uint32_t>(ImgBlockSize);

    // A block that delivered nothing holds no bytes to restore into; any
    // restore then reads its block afresh, so an empty block at the end of
    // the data or a failed restore never locks the record out.
    if (proc->bufCount > 0) {
        const auto count = static_cast<std::uint32_t>(proc->bufCount);
        if (start <= pos && pos < start + count) {
            // Inside the buffered block: no read, but the host's position follows.
            const std::uint32_t off = pos - start;
            proc->bufLeft = static_cast<std::int16_t>(count - off);
            proc->bufPtr = proc->buf + off;
            IoObject* io = file != nullptr ? file->io : nullptr;
            if (io != nullptr) io->seek(io, 0, proc->bufEndPos);
            return 0;
        }
    }

    const std::uint32_t aligned = pos & ~static_cast<std::uint32_t>(ImgBlockSize - 1);
    const std::int16_t got = qf::readBlockAt(file, proc, aligned);
    if (got <= 0) return ImgNoData;
    const std::uint32_t off = pos - aligned;
    proc->bufLeft = static_cast<std::int16_t>(got - static_cast<std::int32_t>(off));
    proc->bufPtr = proc->buf + off;
    return 0;
}

extern "C" void VwGetData(void* dest, ImgProc* proc) { std::memcpy(dest, &proc->save, sizeof(ImgSave)); }

extern "C" void VwSetData(const void* src, ImgProc* proc) { std::memcpy(&proc->save, src, sizeof(ImgSave)); }
