// SPDX-License-Identifier: MIT
// Loads the built module as a host does (dlopen) and reaches it through the
// entry table that VwGetRtns fills and the exports that are not in it.
#pragma once

#include <string>

#include "host/qfimg/runtime_library.h"
#include "qf_img/entry_points.h"

namespace qftest {

// clang-format off
#define QF_MODULE_EXPORTS(X)                                                                      \
    X(getSectionData, VwGetSectionData) X(setSectionData, VwSetSectionData) X(soDummy, SODummy) \
    X(imgId, ImgId) X(imgInit, ImgInit) X(version, version)
// clang-format on

struct ModuleApi {
    void* handle = nullptr;
    EntryTable table{};

    decltype(&VwGetRtns) getRtns = nullptr;
    decltype(&VwStreamOpen) streamOpen = nullptr;
    decltype(&VwStreamSection) streamSection = nullptr;
    decltype(&VwStreamRead) streamRead = nullptr;
    decltype(&VwStreamTell) streamTell = nullptr;
    decltype(&VwStreamSeek) streamSeek = nullptr;
    decltype(&VwGetInfo) getInfo = nullptr;
    decltype(&VwGetData) getData = nullptr;
    decltype(&VwSetData) setData = nullptr;
    decltype(&VwLocalUp) localUp = nullptr;
    decltype(&VwLocalDown) localDown = nullptr;
    decltype(&VwAllocProc) allocProc = nullptr;
    decltype(&VwFreeProc) freeProc = nullptr;
    decltype(&VwSetUser) setUser = nullptr;
    decltype(&VwSetSoRtn) setSoRtn = nullptr;
    decltype(&VwStreamClose) streamClose = nullptr;
    decltype(&VwStreamReadRecord) streamReadRecord = nullptr;
    decltype(&VwDoSpecial) doSpecial = nullptr;
    // The exports that the entry table does not hold.
    QFIMG_LIBRARY_MEMBERS(QF_MODULE_EXPORTS)

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;
};

// Path of the module under test (the build's libqf_img.so unless the
// environment names another in QF_MODULE).
std::string modulePath();

// The module, loaded once per process with the entry table filled at host
// level 30. Aborts the test program when it cannot be loaded.
const ModuleApi& api();

}  // namespace qftest
