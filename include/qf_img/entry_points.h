// The module's exported entry points and data, the entry-table slots, the
// routine ids and the signatures of the routines the module calls.
#pragma once

#include <cstdint>

#include "qf_img/records.h"

// The module is built with hidden visibility; these alone are its exports.
#pragma GCC visibility push(default)
extern "C" {

void VwGetRtns(EntryTable* table, std::uint16_t hostLevel);
void VwLocalUp(void* hostValue, ImgLocal** blockSlot, ImgProc* routineRecord);
void VwLocalDown(ImgLocal* block, void** valueSlot);
ImgProc* VwAllocProc();
void VwFreeProc(ImgProc* proc);
void VwSetUser(void* user1, void* user2, ImgProc* proc);
void VwSetSoRtn(std::int32_t routineId, SoRtn routine, ImgProc* proc);
std::int32_t VwGetInfo(void* answer, std::uint16_t code);

std::int32_t VwStreamOpen(FileHandle* file, std::int32_t typeId, void* unused, void* fileInfo, ImgProc* proc);
void VwStreamClose(FileHandle* file, ImgProc* proc);
std::int32_t VwStreamSection(FileHandle* file, ImgProc* proc);
std::int32_t VwStreamRead(FileHandle* file, ImgProc* proc);
std::int32_t VwStreamTell(FileHandle* file, ImgProc* proc);
std::int32_t VwStreamSeek(FileHandle* file, ImgProc* proc);
void VwGetData(void* dest, ImgProc* proc);
void VwSetData(const void* src, ImgProc* proc);

std::int32_t VwDoSpecial();
void VwStreamReadRecord();
void VwGetSectionData();
void VwSetSectionData();
// The do-nothing routine; where a result is used it yields its first argument.
std::intptr_t SODummy(std::intptr_t first);

extern const ImgIdRecord ImgId;
extern const std::uint8_t ImgInit[48];
extern const char* const version;

}  // extern "C"
#pragma GCC visibility pop

// Entry-table slots written by VwGetRtns.
enum EntrySlot : unsigned {
    EntryStreamOpen = 0,
    EntryStreamSection = 1,
    EntryStreamRead = 2,
    EntryStreamTell = 3,
    EntryStreamSeek = 4,
    EntryGetInfo = 5,
    EntryGetData = 6,
    EntrySetData = 7,
    EntryLocalUp = 8,
    EntryLocalDown = 9,
    EntryAllocProc = 10,
    EntryFreeProc = 11,
    EntrySetUser = 12,
    EntrySetSoRtn = 13,
    EntryStreamClose = 14,
    EntryStreamReadRecord = 17,
    EntryDoSpecial = 18,
};

// Routine ids of the routines the module calls, and their slots.
enum RoutineId : std::int32_t {
    RtnIdSignal = 5,
    RtnIdSection = 18,
    RtnIdImageHeader = 26,
    RtnIdPaletteOpen = 27,
    RtnIdPaletteColor = 28,
    RtnIdPaletteClose = 29,
    RtnIdLine = 30,
};
enum RoutineSlot : unsigned {
    SoRtnSignal = 10,
    SoRtnSection = 23,
    SoRtnImageHeader = 31,
    SoRtnPaletteOpen = 34,
    SoRtnPaletteColor = 35,
    SoRtnPaletteClose = 36,
    SoRtnLine = 37,
};

// Signatures of the routines the module calls; user1 and user2 come last.
using SoSignalFn = std::int32_t (*)(std::int32_t code, std::int32_t zero, void* user1, void* user2);
using SoSectionFn = void (*)(std::int32_t kind, std::int32_t a, std::int32_t b, void* user1, void* user2);
using SoImageHeaderFn = void (*)(const BitmapHeader* header, void* user1, void* user2);
using SoPaletteOpenFn = void (*)(void* user1, void* user2);
using SoPaletteColorFn = void (*)(std::int32_t red, std::int32_t green, std::int32_t blue, void* user1,
                                  void* user2);
using SoPaletteCloseFn = void (*)(void* user1, void* user2);
using SoLineFn = void (*)(const std::uint8_t* line, void* user1, void* user2);
