// SPDX-License-Identifier: MIT
// The per-stream record's life, the user values and the do-nothing exports.
#include <cstring>

#include "qf_img/entry_points.h"
#include "qf_img/platform.h"

extern "C" ImgProc* VwAllocProc() {
    const SysHandle handle = SYSNativeAlloc(sizeof(ImgProc));
    if (handle == 0) return nullptr;
    auto* proc = static_cast<ImgProc*>(SYSNativeLock(handle));
    if (proc == nullptr) {
        // No address to write through: give the handle back so nothing leaks.
        SYSNativeFree(handle);
        return nullptr;
    }
    std::memset(proc, 0, sizeof(ImgProc));
    proc->procHandle = handle;
    return proc;
}

// No record, like free(NULL), is nothing to do.
extern "C" void VwFreeProc(ImgProc* proc) {
    if (proc == nullptr) return;
    const SysHandle handle = proc->procHandle;
    if (handle == 0) return;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

extern "C" void VwSetUser(void* user1, void* user2, ImgProc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

extern "C" std::int32_t VwDoSpecial() { return 0; }
extern "C" void VwStreamReadRecord() {}
extern "C" void VwGetSectionData() {}
extern "C" void VwSetSectionData() {}
extern "C" std::intptr_t SODummy(std::intptr_t first) { return first; }
