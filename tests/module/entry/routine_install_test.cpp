// SPDX-License-Identifier: MIT
// Installing output routines by routine id: the slot each id lands in, the
// ids that store nothing, null routines and repeated installs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/module_api.h"

using namespace qftest;

namespace {

SoRtn fakeRoutine(std::uintptr_t tag) { return reinterpret_cast<SoRtn>(0x70000000u + tag); }
SoRtn slotSentinel(std::size_t slot) { return reinterpret_cast<SoRtn>(0x5E470000u + slot); }

SoRtn soDummy() { return reinterpret_cast<SoRtn>(api().soDummy); }

// A fresh record whose routine slots hold one sentinel each, and a copy of
// all its bytes to compare against after an install.
class RoutineInstall : public ::testing::Test {
protected:
    void SetUp() override {
        proc = api().allocProc();
        ASSERT_NE(proc, nullptr);
        for (std::size_t s = 0; s < SoRtnSlotCount; ++s) proc->rtn.slot[s] = slotSentinel(s);
        before = bytes();
    }
    void TearDown() override {
        if (proc != nullptr) api().freeProc(proc);
    }

    std::vector<std::uint8_t> bytes() const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(proc);
        return {p, p + sizeof(ImgProc)};
    }

    // Every byte of the record is as before, except the slots given.
    void expectOnlyChanged(const std::map<std::size_t, SoRtn>& changed) {
        std::vector<std::uint8_t> expected = before;
        for (const auto& [slot, routine] : changed)
            std::memcpy(expected.data() + offsetof(ImgProc, rtn) + 8 * slot, &routine, 8);
        const std::vector<std::uint8_t> now = bytes();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != expected[i]) {
                ADD_FAILURE() << "record byte " << i << " (slot " << (i - offsetof(ImgProc, rtn)) / 8
                              << " if in the table) is " << int(now[i]) << ", expected " << int(expected[i]);
                return;
            }
    }

    ImgProc* proc = nullptr;
    std::vector<std::uint8_t> before;
};

}  // namespace

// The map's structure, observed: every id writes only slots (nothing else
// of the record), 119 and 120 write none, 121 writes two (its own and 9),
// every other id one; together they reach every slot once, but slot 9 twice
// and slots 127 and 128 never.
TEST_F(RoutineInstall, IdMapReachesEverySlotOnceButNineTwiceAnd127And128Never) {
    std::array<int, SoRtnSlotCount> hits{};
    for (int id = 1; id <= 150; ++id) {
        SCOPED_TRACE("id " + std::to_string(id));
        for (std::size_t s = 0; s < SoRtnSlotCount; ++s) proc->rtn.slot[s] = slotSentinel(s);
        const SoRtn routine = fakeRoutine(static_cast<std::uintptr_t>(id));
        api().setSoRtn(id, routine, proc);
        std::map<std::size_t, SoRtn> changed;
        for (std::size_t s = 0; s < SoRtnSlotCount; ++s)
            if (proc->rtn.slot[s] != slotSentinel(s)) changed[s] = routine;
        expectOnlyChanged(changed);
        const std::size_t want = (id == 119 || id == 120) ? 0 : id == 121 ? 2 : 1;
        EXPECT_EQ(changed.size(), want);
        if (id == 121) {
            EXPECT_EQ(changed.count(9), 1u);
        }
        for (const auto& entry : changed) ++hits[entry.first];
    }
    for (std::size_t s = 0; s < SoRtnSlotCount; ++s) {
        const int want = s == 9 ? 2 : (s == 127 || s == 128) ? 0 : 1;
        EXPECT_EQ(hits[s], want) << "slot " << s;
    }
}

// The seven ids the module calls, and the ends of the map.
TEST_F(RoutineInstall, NamedIdsLandInTheirSlots) {
    const std::pair<int, std::size_t> cases[] = {{5, 10},    {18, 23},  {26, 31}, {27, 34},
                                                 {28, 35},   {29, 36},  {30, 37}, {1, 0},
                                                 {150, 149}, {104, 48}, {146, 4}};
    for (const auto& [id, slot] : cases) {
        api().setSoRtn(id, fakeRoutine(0x100u + static_cast<std::uintptr_t>(id)), proc);
        EXPECT_EQ(proc->rtn.slot[slot], fakeRoutine(0x100u + static_cast<std::uintptr_t>(id))) << "id " << id;
    }
}

// Ids are signed 16-bit: only the low 16 bits of the argument count.
TEST_F(RoutineInstall, IdsOutsideOneTo150And119And120StoreNothing) {
    const std::int32_t ids[] = {0,       -1,      151,     32767,   -32768,  119,    120,       0x10000,
                                0x1FFFF, 0x18000, 0x10077, 0x10078, 0x10097, -65536, INT32_MIN, INT32_MAX};
    for (std::int32_t id : ids) {
        SCOPED_TRACE("id " + std::to_string(id));
        api().setSoRtn(id, fakeRoutine(1), proc);
        expectOnlyChanged({});
    }
}

TEST_F(RoutineInstall, IdsWhoseLow16BitsAreInRangeUseThoseBits) {
    const std::pair<std::int32_t, std::size_t> cases[] = {
        {0x10005, 10}, {0x7FFF0001, 0}, {-65536 + 150, 149}, {0x1001E, 37}};
    for (const auto& [id, slot] : cases) {
        SCOPED_TRACE("id " + std::to_string(id));
        api().setSoRtn(id, fakeRoutine(2), proc);
        expectOnlyChanged({{slot, fakeRoutine(2)}});
        proc->rtn.slot[slot] = slotSentinel(slot);
    }
    api().setSoRtn(0x10079, fakeRoutine(3), proc);  // id 121
    expectOnlyChanged({{129, fakeRoutine(3)}, {9, fakeRoutine(3)}});
}

TEST_F(RoutineInstall, Id121WritesSlots129And9AndALaterId4OnlySlot9) {
    api().setSoRtn(121, fakeRoutine(121), proc);
    expectOnlyChanged({{129, fakeRoutine(121)}, {9, fakeRoutine(121)}});
    api().setSoRtn(4, fakeRoutine(4), proc);
    expectOnlyChanged({{129, fakeRoutine(121)}, {9, fakeRoutine(4)}});
    api().setSoRtn(121, fakeRoutine(0x121), proc);
    expectOnlyChanged({{129, fakeRoutine(0x121)}, {9, fakeRoutine(0x121)}});
}

TEST_F(RoutineInstall, NullRoutineBecomesTheDoNothingRoutine) {
    const std::pair<int, std::vector<std::size_t>> cases[] = {
        {5, {10}}, {1, {0}}, {150, {149}}, {121, {129, 9}}};
    for (const auto& [id, slots] : cases) {
        SCOPED_TRACE("id " + std::to_string(id));
        api().setSoRtn(id, nullptr, proc);
        for (std::size_t s : slots) EXPECT_EQ(proc->rtn.slot[s], soDummy()) << "slot " << s;
    }
}

TEST_F(RoutineInstall, SecondInstallOfAnIdWins) {
    api().setSoRtn(30, fakeRoutine(1), proc);
    api().setSoRtn(30, fakeRoutine(2), proc);
    expectOnlyChanged({{37, fakeRoutine(2)}});
    api().setSoRtn(30, nullptr, proc);
    expectOnlyChanged({{37, soDummy()}});
}

TEST(FreshRecord, Slots127And128StayNullWhateverIdsAreInstalled) {
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);
    for (std::int32_t id = -200; id <= 400; ++id) api().setSoRtn(id, fakeRoutine(3), proc);
    for (std::int32_t id = 1; id <= 150; ++id) api().setSoRtn(id, nullptr, proc);
    EXPECT_EQ(proc->rtn.slot[127], nullptr);
    EXPECT_EQ(proc->rtn.slot[128], nullptr);
    for (std::size_t s = 0; s < SoRtnSlotCount; ++s) {
        if (s == 127 || s == 128) continue;
        EXPECT_EQ(proc->rtn.slot[s], soDummy()) << "slot " << s;
    }
    api().freeProc(proc);
}
