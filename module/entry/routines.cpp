// SPDX-License-Identifier: MIT
// Routine installation: the fixed id-to-slot map.
#include "entry/routines.h"

#include <array>

namespace qf {
namespace {

struct Run {
    std::int16_t firstId;
    std::int16_t lastId;
    std::int16_t firstSlot;  // -1: the ids store nothing
};

// Within a run the slot grows by one with the id.
constexpr std::array<Run, 30> kRuns{{
    {1, 1, 0},       {2, 26, 7},      {27, 30, 34},    {31, 35, 43},    {36, 69, 49},    {70, 75, 84},
    {76, 103, 91},   {104, 104, 48},  {105, 108, 119}, {109, 112, 39},  {113, 113, 38},  {114, 114, 90},
    {115, 118, 123}, {119, 120, -1},  {121, 121, 129}, {122, 122, 83},  {123, 128, 130}, {129, 129, 3},
    {130, 130, 136}, {131, 132, 5},   {133, 134, 137}, {135, 136, 32},  {137, 137, 139}, {138, 139, 1},
    {140, 140, 140}, {141, 142, 142}, {143, 143, 141}, {144, 145, 144}, {146, 146, 4},   {147, 150, 146},
}};

}  // namespace

int routineSlot(std::int16_t id) {
    for (const Run& run : kRuns) {
        if (id < run.firstId || id > run.lastId) continue;
        return run.firstSlot < 0 ? -1 : run.firstSlot + (id - run.firstId);
    }
    return -1;
}

}  // namespace qf

extern "C" void VwSetSoRtn(std::int32_t routineId, SoRtn routine, ImgProc* proc) {
    if (routine == nullptr) routine = reinterpret_cast<SoRtn>(&SODummy);
    const auto id = static_cast<std::int16_t>(routineId);
    const int slot = qf::routineSlot(id);
    if (slot < 0) return;
    proc->rtn.slot[slot] = routine;
    if (id == 121) proc->rtn.slot[9] = routine;
}
