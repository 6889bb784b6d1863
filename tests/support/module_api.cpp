// SPDX-License-Identifier: MIT
#include "support/module_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qftest {

// Opens the module's shared library on first use and turns its addresses into typed pointers.
// api() runs load() once, and load() takes the path from modulePath(), opens it, looks up
// VwGetRtns by name and has it fill the table. Only then can entry() cast table slots, while
// exported() fetches the remaining symbols by name and aborts on a null one.
void* ModuleApi::symbol(const char* name) const { return dlsym(handle, name); }

std::string modulePath() {
    // Only an unset variable falls through to the built-in path; an empty one is returned as it
    // is.
    if (const char* env = std::getenv("QF_MODULE")) return env;
    return QF_MODULE_PATH;
}

namespace {

template <class Fn>
void entry(const EntryTable& table, unsigned slot, Fn& out) {
    out = reinterpret_cast<Fn>(table.slot[slot]);
}

template <class T>
void exported(const ModuleApi& api, const char* name, T& out) {
    out = reinterpret_cast<T>(api.symbol(name));
    if (out == nullptr) {
        std::fprintf(stderr, "module does not export %s\n", name);
        std::abort();
    }
}

ModuleApi load() {
    ModuleApi a;
    const std::string path = modulePath();
    // RTLD_NOW binds undefined functions here, so a missing one fails with a dlerror text instead
    // of in the middle of a test.
    a.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (a.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    exported(a, "VwGetRtns", a.getRtns);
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
    exported(a, "VwGetSectionData", a.getSectionData);
    exported(a, "VwSetSectionData", a.setSectionData);
    exported(a, "SODummy", a.soDummy);
    exported(a, "ImgId", a.imgId);
    exported(a, "ImgInit", a.imgInit);
    exported(a, "version", a.version);
    return a;
}

}  // namespace

const ModuleApi& api() {
    // A function-local static is initialised once, even when threads race for it.
    static const ModuleApi instance = load();
    return instance;
}

}  // namespace qftest
