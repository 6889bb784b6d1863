// SPDX-License-Identifier: MIT
// The entry table the host has filled at start-up: which slots each host
// level writes, with which exported entry, and which it leaves alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/module_api.h"

using namespace qftest;

namespace {

// A host table longer than the 36 slots the module knows of; every slot
// starts with its own sentinel so a write to the wrong slot shows.
constexpr std::size_t kHostSlots = 40;
using HostTable = std::array<VwEntry, kHostSlots>;

VwEntry sentinel(std::size_t slot) {
    return reinterpret_cast<VwEntry>(static_cast<std::uintptr_t>(0x5E470000u + slot));
}

HostTable sentinelTable() {
    HostTable t;
    for (std::size_t s = 0; s < kHostSlots; ++s) t[s] = sentinel(s);
    return t;
}

VwEntry exported(const char* name) {
    void* address = api().symbol(name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<VwEntry>(address);
}

// Slots 0 to 17 as the host expects them at every level but 0 (null: cleared).
constexpr std::array<const char*, 18> kBaseEntries = {
    "VwStreamOpen", "VwStreamSection", "VwStreamRead",  "VwStreamTell", "VwStreamSeek", "VwGetInfo",
    "VwGetData",    "VwSetData",       "VwLocalUp",     "VwLocalDown",  "VwAllocProc",  "VwFreeProc",
    "VwSetUser",    "VwSetSoRtn",      "VwStreamClose", nullptr,        nullptr,        "VwStreamReadRecord",
};

struct LevelCase {
    std::uint16_t level;
    bool base;         // slots 0 to 17 written
    bool doSpecial;    // slot 18 holds VwDoSpecial
    bool clear19to22;  // slots 19 to 22 null
    bool clear23to33;  // slots 23 to 33 null
};

constexpr LevelCase kLevels[] = {
    {0, false, false, false, false}, {1, true, false, false, false}, {18, true, false, false, false},
    {19, true, true, false, false},  {22, true, true, false, false}, {23, true, true, true, false},
    {29, true, true, true, false},   {30, true, true, true, true},   {65535, true, true, true, true},
};

HostTable expectedTable(const LevelCase& c) {
    HostTable t = sentinelTable();
    t[34] = t[35] = nullptr;  // at every level, 0 included
    if (c.base)
        for (std::size_t s = 0; s < kBaseEntries.size(); ++s)
            t[s] = kBaseEntries[s] != nullptr ? exported(kBaseEntries[s]) : nullptr;
    if (c.doSpecial) t[18] = exported("VwDoSpecial");
    if (c.clear19to22)
        for (std::size_t s = 19; s <= 22; ++s) t[s] = nullptr;
    if (c.clear23to33)
        for (std::size_t s = 23; s <= 33; ++s) t[s] = nullptr;
    return t;
}

}  // namespace

TEST(EntryTable, EachHostLevelWritesExactlyItsSlots) {
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE("hostLevel " + std::to_string(c.level));
        HostTable table = sentinelTable();
        api().getRtns(reinterpret_cast<EntryTable*>(table.data()), c.level);
        const HostTable expected = expectedTable(c);
        for (std::size_t s = 0; s < kHostSlots; ++s)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table[s]),
                      reinterpret_cast<std::uintptr_t>(expected[s]))
                << "slot " << s;
    }
}
