// SPDX-License-Identifier: MIT
// Calling the host's output routines through a record's slot table.
//
// Each call reads its slot and the user values afresh. A slot that holds the
// do-nothing routine (or, never installed, null) is not called at all: the
// do-nothing routine has no effect, and its only observable result, the
// signal answer, is its first argument.
#pragma once

#include <cstdint>

#include "qf_img/entry_points.h"
#include "qf_img/records.h"

namespace qf {

// cppcheck-suppress constParameter ; a function pointer has no pointee to make const
inline bool isDummySlot(SoRtn routine) {
    return routine == nullptr || routine == reinterpret_cast<SoRtn>(&SODummy);
}

template <class Fn, class... Args>
inline void callRoutine(const ImgProc* proc, unsigned slot, Args... args) {
    const SoRtn routine = proc->rtn.slot[slot];
    if (!isDummySlot(routine)) reinterpret_cast<Fn>(routine)(args..., proc->user1, proc->user2);
}

inline std::int32_t callSignal(const ImgProc* proc, std::int32_t code) {
    const SoRtn routine = proc->rtn.slot[SoRtnSignal];
    if (isDummySlot(routine)) return code;
    return reinterpret_cast<SoSignalFn>(routine)(code, 0, proc->user1, proc->user2);
}

// Slot of a routine id, or -1 for ids that store nothing. Id 121 also
// stores into slot 9 (see VwSetSoRtn).
int routineSlot(std::int16_t id);

}  // namespace qf
