// SPDX-License-Identifier: MIT
#include "support/module_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qftest {

// Loads the module and gives tests typed pointers to its functions. VwGetRtns is looked up by name
// first, because it fills the table from which most other pointers are cast; the remaining exports
// are then taken by name. The path is read when api() first loads the module, so QF_MODULE must be
// set before that.
void* ModuleApi::symbol(const char* name) const { return dlsym(handle, name); }

std::string modulePath() {
    if (const char* env = std::getenv("QF_MODULE")) return env;
    return QF_MODULE_PATH;
}

namespace {

// Fn comes from the member passed in, so a slot paired with the wrong member still compiles and
// would be called with the wrong signature.
template <class Fn>
void entry(const EntryTable& table, unsigned slot, Fn& out) {
    out = reinterpret_cast<Fn>(table.slot[slot]);
}

// Aborts the test program when the module could not be loaded or lacks an
// export asked for.
void mustBeComplete(const qfimg::RuntimeLibrary& so) {
    if (so.complete()) return;
    std::fprintf(stderr, "cannot use the module: %s\n", so.error().c_str());
    std::abort();
}

ModuleApi load() {
    ModuleApi a;
    qfimg::RuntimeLibrary so(modulePath());
    a.handle = so.handle();
    so.take(a.getRtns, "VwGetRtns");
    // Must come before the next line, which would otherwise call a null pointer.
    mustBeComplete(so);
    a.getRtns(&a.table, 30);
    const EntryTable& t = a.table;
    entry(t, EntryStreamOpen, a.streamOpen);
    entry(t, EntryStreamSection, a.streamSection);
    entry(t, EntryStreamRead, a.streamRead);
    entry(t, EntryStreamTell, a.streamTell);
    entry(t, EntryStreamSeek, a.streamSeek);
    entry(t, EntryGetInfo, a.getInfo);
    entry(t, EntryGetData, a.getData);
    entry(t, EntrySetData, a.setData);
    entry(t, EntryLocalUp, a.localUp);
    entry(t, EntryLocalDown, a.localDown);
    entry(t, EntryAllocProc, a.allocProc);
    entry(t, EntryFreeProc, a.freeProc);
    entry(t, EntrySetUser, a.setUser);
    entry(t, EntrySetSoRtn, a.setSoRtn);
    entry(t, EntryStreamClose, a.streamClose);
    entry(t, EntryStreamReadRecord, a.streamReadRecord);
    entry(t, EntryDoSpecial, a.doSpecial);
    a.takeFrom(so);
    // A second check, for the exports that takeFrom has just looked up.
    mustBeComplete(so);
    return a;
}

}  // namespace

const ModuleApi& api() { return qfimg::loadedOnce<load>(); }

}  // namespace qftest
