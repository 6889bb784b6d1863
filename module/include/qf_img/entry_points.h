// SPDX-License-Identifier: MIT
// The module's exported entry points and data, the entry-table slots, the
// routine ids and the signatures of the routines the module calls.
//
// The header compiles as C (C11 or later) and as C++ (C++17 or later).
#pragma once

#include "qf_img/records.h"

// The module is built with hidden visibility; these alone are its exports.
#pragma GCC visibility push(default)
#ifdef __cplusplus
extern "C" {
#endif

// Each entry point is declared through its function type, NameFn, so that a
// host can hold what it finds in the entry table or through dlsym in a
// pointer of the right type: VwStreamOpenFn* open = ...
typedef void VwGetRtnsFn(EntryTable* table, uint16_t hostLevel);
VwGetRtnsFn VwGetRtns;
typedef void VwLocalUpFn(void* hostValue, ImgLocal** blockSlot, ImgProc* routineRecord);
VwLocalUpFn VwLocalUp;
typedef void VwLocalDownFn(ImgLocal* block, void** valueSlot);
VwLocalDownFn VwLocalDown;
typedef ImgProc* VwAllocProcFn(void);
VwAllocProcFn VwAllocProc;
typedef void VwFreeProcFn(ImgProc* proc);
VwFreeProcFn VwFreeProc;
typedef void VwSetUserFn(void* user1, void* user2, ImgProc* proc);
VwSetUserFn VwSetUser;
typedef void VwSetSoRtnFn(int32_t routineId, SoRtn routine, ImgProc* proc);
VwSetSoRtnFn VwSetSoRtn;
typedef int32_t VwGetInfoFn(void* answer, uint16_t code);
VwGetInfoFn VwGetInfo;

// fileInfo: the host's FileInfo record (records.h), FileInfoSize bytes.
typedef int32_t VwStreamOpenFn(FileHandle* file, int32_t typeId, void* unused, void* fileInfo, ImgProc* proc);
VwStreamOpenFn VwStreamOpen;
typedef void VwStreamCloseFn(FileHandle* file, ImgProc* proc);
VwStreamCloseFn VwStreamClose;
typedef int32_t VwStreamSectionFn(FileHandle* file, ImgProc* proc);
VwStreamSectionFn VwStreamSection;
typedef int32_t VwStreamReadFn(FileHandle* file, ImgProc* proc);
VwStreamReadFn VwStreamRead;
typedef int32_t VwStreamTellFn(FileHandle* file, ImgProc* proc);
VwStreamTellFn VwStreamTell;
typedef int32_t VwStreamSeekFn(FileHandle* file, ImgProc* proc);
VwStreamSeekFn VwStreamSeek;
typedef void VwGetDataFn(void* dest, ImgProc* proc);
VwGetDataFn VwGetData;
typedef void VwSetDataFn(const void* src, ImgProc* proc);
VwSetDataFn VwSetData;

typedef int32_t VwDoSpecialFn(void);
VwDoSpecialFn VwDoSpecial;
typedef void VwStreamReadRecordFn(void);
VwStreamReadRecordFn VwStreamReadRecord;
typedef void VwGetSectionDataFn(void);
VwGetSectionDataFn VwGetSectionData;
typedef void VwSetSectionDataFn(void);
VwSetSectionDataFn VwSetSectionData;
// The do-nothing routine; where a result is used it yields its first argument.
typedef intptr_t SODummyFn(intptr_t first);
SODummyFn SODummy;

extern const ImgIdRecord ImgId;
extern const uint8_t ImgInit[48];
extern const char* const version;

#ifdef __cplusplus
}  // extern "C"
#endif
#pragma GCC visibility pop

// Entry-table slots written by VwGetRtns.
typedef enum EntrySlot QF_ENUM_TYPE(unsigned){
    EntryStreamOpen = 0, EntryStreamSection = 1, EntryStreamRead = 2,   EntryStreamTell = 3,
    EntryStreamSeek = 4, EntryGetInfo = 5,       EntryGetData = 6,      EntrySetData = 7,
    EntryLocalUp = 8,    EntryLocalDown = 9,     EntryAllocProc = 10,   EntryFreeProc = 11,
    EntrySetUser = 12,   EntrySetSoRtn = 13,     EntryStreamClose = 14, EntryStreamReadRecord = 17,
    EntryDoSpecial = 18,
} EntrySlot;

// Routine ids of the routines the module calls, and their slots.
typedef enum RoutineId QF_ENUM_TYPE(int32_t){
    RtnIdSignal = 5,        RtnIdSection = 18,      RtnIdImageHeader = 26, RtnIdPaletteOpen = 27,
    RtnIdPaletteColor = 28, RtnIdPaletteClose = 29, RtnIdLine = 30,
} RoutineId;
typedef enum RoutineSlot QF_ENUM_TYPE(unsigned){
    SoRtnSignal = 10,       SoRtnSection = 23,      SoRtnImageHeader = 31, SoRtnPaletteOpen = 34,
    SoRtnPaletteColor = 35, SoRtnPaletteClose = 36, SoRtnLine = 37,
} RoutineSlot;

// Signatures of the routines the module calls; user1 and user2 come last.
typedef int32_t (*SoSignalFn)(int32_t code, int32_t zero, void* user1, void* user2);
typedef void (*SoSectionFn)(int32_t kind, int32_t a, int32_t b, void* user1, void* user2);
typedef void (*SoImageHeaderFn)(const BitmapHeader* header, void* user1, void* user2);
typedef void (*SoPaletteOpenFn)(void* user1, void* user2);
typedef void (*SoPaletteColorFn)(int32_t red, int32_t green, int32_t blue, void* user1, void* user2);
typedef void (*SoPaletteCloseFn)(void* user1, void* user2);
typedef void (*SoLineFn)(const uint8_t* line, void* user1, void* user2);
