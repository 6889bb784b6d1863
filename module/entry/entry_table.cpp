// SPDX-License-Identifier: MIT
// VwGetRtns: hands the host the module's entry points.
#include "qf_img/entry_points.h"

namespace {

// Host levels at which the table grows.
constexpr std::uint16_t kAnyLevel = 0;         // slots cleared for every host
constexpr std::uint16_t kBaseLevel = 1;        // the stream and record calls
constexpr std::uint16_t kDoSpecialLevel = 19;  // VwDoSpecial
constexpr std::uint16_t kLevel23Slots = 23;    // slots 19 to 22 cleared
constexpr std::uint16_t kFullLevel = 30;       // slots 23 to 33 cleared

// An entry as the table holds it. Rows keep a pointer to this rather than
// the cast address, so the rows are constant data: no initialiser runs at load.
template <auto Fn>
VwEntry entry() {
    return reinterpret_cast<VwEntry>(Fn);
}

// Slots first to last get the entry (none: cleared) from host level `fromLevel` on.
// (cppcheck does not see the members read through the range loop below)
struct EntryRow {
    // cppcheck-suppress unusedStructMember
    unsigned first, last;
    std::uint16_t fromLevel;
    // cppcheck-suppress unusedStructMember
    VwEntry (*entry)();
};

constexpr EntryRow kRows[] = {
    {34, 35, kAnyLevel, nullptr},
    {EntryStreamOpen, EntryStreamOpen, kBaseLevel, &entry<&VwStreamOpen>},
    {EntryStreamSection, EntryStreamSection, kBaseLevel, &entry<&VwStreamSection>},
    {EntryStreamRead, EntryStreamRead, kBaseLevel, &entry<&VwStreamRead>},
    {EntryStreamTell, EntryStreamTell, kBaseLevel, &entry<&VwStreamTell>},
    {EntryStreamSeek, EntryStreamSeek, kBaseLevel, &entry<&VwStreamSeek>},
    {EntryGetInfo, EntryGetInfo, kBaseLevel, &entry<&VwGetInfo>},
    {EntryGetData, EntryGetData, kBaseLevel, &entry<&VwGetData>},
    {EntrySetData, EntrySetData, kBaseLevel, &entry<&VwSetData>},
    {EntryLocalUp, EntryLocalUp, kBaseLevel, &entry<&VwLocalUp>},
    {EntryLocalDown, EntryLocalDown, kBaseLevel, &entry<&VwLocalDown>},
    {EntryAllocProc, EntryAllocProc, kBaseLevel, &entry<&VwAllocProc>},
    {EntryFreeProc, EntryFreeProc, kBaseLevel, &entry<&VwFreeProc>},
    {EntrySetUser, EntrySetUser, kBaseLevel, &entry<&VwSetUser>},
    {EntrySetSoRtn, EntrySetSoRtn, kBaseLevel, &entry<&VwSetSoRtn>},
    {EntryStreamClose, EntryStreamClose, kBaseLevel, &entry<&VwStreamClose>},
    {15, 16, kBaseLevel, nullptr},
    {EntryStreamReadRecord, EntryStreamReadRecord, kBaseLevel, &entry<&VwStreamReadRecord>},
    {EntryDoSpecial, EntryDoSpecial, kDoSpecialLevel, &entry<&VwDoSpecial>},
    {19, 22, kLevel23Slots, nullptr},
    {23, 33, kFullLevel, nullptr},
};

}  // namespace

extern "C" void VwGetRtns(EntryTable* table, std::uint16_t hostLevel) {
    for (const EntryRow& row : kRows) {
        if (hostLevel < row.fromLevel) continue;
        const VwEntry value = row.entry != nullptr ? row.entry() : nullptr;
        for (unsigned s = row.first; s <= row.last; ++s) table->slot[s] = value;
    }
}
