// VwGetRtns: hands the host the module's entry points.
#include "qf_img/entry_points.h"

namespace {

template <class Fn>
VwEntry entry(Fn fn) {
    return reinterpret_cast<VwEntry>(fn);
}

void clearSlots(EntryTable* table, unsigned first, unsigned last) {
    for (unsigned s = first; s <= last; ++s) table->slot[s] = nullptr;
}

}  // namespace

extern "C" void VwGetRtns(EntryTable* table, std::uint16_t hostLevel) {
    clearSlots(table, 34, 35);
    if (hostLevel == 0) return;

    table->slot[EntryStreamOpen] = entry(&VwStreamOpen);
    table->slot[EntryStreamSection] = entry(&VwStreamSection);
    table->slot[EntryStreamRead] = entry(&VwStreamRead);
    table->slot[EntryStreamTell] = entry(&VwStreamTell);
    table->slot[EntryStreamSeek] = entry(&VwStreamSeek);
    table->slot[EntryGetInfo] = entry(&VwGetInfo);
    table->slot[EntryGetData] = entry(&VwGetData);
    table->slot[EntrySetData] = entry(&VwSetData);
    table->slot[EntryLocalUp] = entry(&VwLocalUp);
    table->slot[EntryLocalDown] = entry(&VwLocalDown);
    table->slot[EntryAllocProc] = entry(&VwAllocProc);
    table->slot[EntryFreeProc] = entry(&VwFreeProc);
    table->slot[EntrySetUser] = entry(&VwSetUser);
    table->slot[EntrySetSoRtn] = entry(&VwSetSoRtn);
    table->slot[EntryStreamClose] = entry(&VwStreamClose);
    clearSlots(table, 15, 16);
    table->slot[EntryStreamReadRecord] = entry(&VwStreamReadRecord);

    if (hostLevel > 18) table->slot[EntryDoSpecial] = entry(&VwDoSpecial);
    if (hostLevel > 22) clearSlots(table, 19, 22);
    if (hostLevel > 29) clearSlots(table, 23, 33);
}
