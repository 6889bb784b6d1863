// SPDX-License-Identifier: MIT
// Calls the module imports from the host's platform libraries.
//
// libhd_core.so exports the handle-based memory calls, libkt_ut.so the
// option call. Both are resolved at load time, so a host (or a test) that
// defines these symbols itself takes precedence over the libraries.
//
// The header compiles as C (C11 or later) and as C++ (C++17 or later).
#pragma once

#include "qf_img/records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocates a block of at least `size` bytes; 0 when none can be had.
SysHandle SYSNativeAlloc(uint32_t size);
// Address of the block's memory, unmoved until unlocked; null for a dead handle.
void* SYSNativeLock(SysHandle handle);
int32_t SYSNativeUnlock(SysHandle handle);
// Frees the block; the handle is dead afterwards. A dead handle is ignored.
int32_t SYSNativeFree(SysHandle handle);

// Reads global option `id` into `value` (room for `capacity` bytes); on entry
// *size holds the room, on success the option's size. 0 when the option was read.
int32_t UTGetGlobalOption(uint32_t id, void* value, uint32_t* size, uint32_t capacity);

// Host side only (not imported by the module): set or remove an option.
int32_t UTSetGlobalOption(uint32_t id, const void* value, uint32_t size);
int32_t UTClearGlobalOption(uint32_t id);

#ifdef __cplusplus
}  // extern "C"
#endif
