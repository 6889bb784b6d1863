// SPDX-License-Identifier: MIT
// The per-stream record's life in host memory, the user values, and the
// exports that do nothing.
#include <gtest/gtest.h>

#include <string>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qf_img/platform.h"
#include "support/host_memory.h"
#include "support/memory_checks.h"
#include "support/memory_file.h"
#include "support/module_api.h"

using namespace qftest;

namespace {

std::vector<std::uint8_t> bytesOf(const ImgProc* proc) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(proc);
    return {p, p + sizeof(ImgProc)};
}

void* value(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

// The host calls entries through types of its own.
template <class To, class From>
To asType(From* f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// The host-memory calls that releasing the record makes.
MemoryCounts countsOfFreeing(ImgProc* proc) {
    hostmem::reset();
    api().freeProc(proc);
    return hostmem::counts();
}

}  // namespace

// The test host hands out blocks full of 0xA5: the zeros are the module's.
TEST(RecordAllocation, IsZeroEverywhereButItsLockedHandle) {
    hostmem::reset();
    const std::size_t live = hostmem::liveBlocks();
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);

    const MemoryCounts c = hostmem::counts();
    EXPECT_EQ(c.sizes, (std::vector<std::uint32_t>{5464}));
    EXPECT_EQ(c.locks, 1u);
    EXPECT_EQ(hostmem::liveBlocks(), live + 1);
    const SysHandle handle = proc->procHandle;
    EXPECT_TRUE(hostmem::isLive(handle));
    EXPECT_TRUE(hostmem::isLocked(handle));
    EXPECT_EQ(hostmem::blockSize(handle), 5464u);

    std::vector<std::uint8_t> expected(sizeof(ImgProc), 0);
    std::memcpy(expected.data() + offsetof(ImgProc, procHandle), &handle, sizeof handle);
    EXPECT_EQ(bytesOf(proc), expected);
    api().freeProc(proc);
}

// No memory for the record, or a handle that cannot be locked (given back):
// null, and nothing is held.
TEST(RecordAllocation, FailedAllocationOrLockGivesNullAndNothingIsHeld) {
    struct Case {
        std::string name;
        bool failLock;
        std::size_t allocs, frees;
    };
    const Case cases[] = {{"allocation fails", false, 0, 0}, {"lock fails", true, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostmem::reset();
        const std::size_t live = hostmem::liveBlocks();
        if (c.failLock)
            hostmem::failLockAfter(0);
        else
            hostmem::failAllocAfter(0);
        EXPECT_EQ(api().allocProc(), nullptr);
        expectNothingHeld({.allocs = c.allocs, .frees = c.frees, .live = live, .size = 5464});
    }
}

// The unlock counts only for a live, locked handle, so one unlock and one
// free counted mean the unlock came first.
TEST(RecordRelease, UnlocksThenFreesItsOwnHandle) {
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);
    const SysHandle handle = proc->procHandle;
    const std::size_t live = hostmem::liveBlocks();
    const MemoryCounts c = countsOfFreeing(proc);
    EXPECT_EQ(c.unlocks, 1u);
    EXPECT_EQ(c.frees, 1u);
    EXPECT_EQ(c.badFrees, 0u);
    EXPECT_FALSE(hostmem::isLive(handle));
    EXPECT_EQ(hostmem::liveBlocks(), live - 1);
}

TEST(RecordRelease, RecordWithoutHandleIsLeftAlone) {
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);
    const SysHandle handle = proc->procHandle;
    proc->procHandle = 0;
    const MemoryCounts c = countsOfFreeing(proc);
    EXPECT_EQ(c.unlocks, 0u);
    EXPECT_EQ(c.frees, 0u);
    EXPECT_EQ(c.badFrees, 0u);
    EXPECT_TRUE(hostmem::isLive(handle));
    EXPECT_TRUE(hostmem::isLocked(handle));
    proc->procHandle = handle;
    api().freeProc(proc);
    EXPECT_FALSE(hostmem::isLive(handle));
}

// free(NULL) does nothing, and so does releasing no record; releasing one
// twice is the host's fault, as with free.
TEST(RecordRelease, NullRecordIsIgnored) {
    hostmem::reset();
    api().freeProc(nullptr);
    const MemoryCounts c = hostmem::counts();
    EXPECT_EQ(c.unlocks + c.frees + c.badFrees, 0u);
}

// Releasing a record whose stream was not closed gives back the record only.
TEST(RecordRelease, LeavesAnUnclosedLineBufferAllocated) {
    // A bilevel header of eight words, 16 pixels by 1 line.
    MemoryFile file({0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, 16, 0, 1});
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);
    std::uint8_t fileInfo[64] = {};
    ASSERT_EQ(api().streamOpen(file.handle(), ImgFileTypeId, nullptr, fileInfo, proc), 0);
    const SysHandle record = proc->procHandle;
    const SysHandle line = proc->lineHandle;
    ASSERT_NE(line, 0u);
    ASSERT_TRUE(hostmem::isLive(line));

    api().freeProc(proc);
    EXPECT_FALSE(hostmem::isLive(record));
    EXPECT_TRUE(hostmem::isLive(line));
    EXPECT_TRUE(hostmem::isLocked(line));

    SYSNativeUnlock(line);
    SYSNativeFree(line);
}

TEST(UserValues, AreStoredInTheirTwoFieldsAndNothingElseChanges) {
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);
    const std::uintptr_t pairs[][2] = {
        {0x1111222233334444u, 0x5555666677778888u}, {0, UINTPTR_MAX}, {UINTPTR_MAX, 0}};
    for (const auto& [u1, u2] : pairs) {
        std::vector<std::uint8_t> expected = bytesOf(proc);
        std::memcpy(expected.data() + offsetof(ImgProc, user1), &u1, 8);
        std::memcpy(expected.data() + offsetof(ImgProc, user2), &u2, 8);
        api().setUser(value(u1), value(u2), proc);
        EXPECT_EQ(bytesOf(proc), expected);
    }
    api().freeProc(proc);
}

// The host calls these with arguments of its own; they touch none of them.
TEST(DoNothingExports, IgnoreTheirArgumentsAndChangeNothing) {
    ImgProc* proc = api().allocProc();
    ASSERT_NE(proc, nullptr);
    api().setUser(value(1), value(2), proc);
    MemoryFile file({1, 2, 3});
    std::uint8_t area[64];
    std::memset(area, 0xC3, sizeof area);
    const std::vector<std::uint8_t> before = bytesOf(proc);

    using WithArgs = void (*)(FileHandle*, ImgProc*, void*, std::int32_t);
    for (const char* name : {"VwStreamReadRecord", "VwGetSectionData", "VwSetSectionData"}) {
        SCOPED_TRACE(name);
        reinterpret_cast<WithArgs>(api().symbol(name))(file.handle(), proc, area, 7);
        EXPECT_EQ(bytesOf(proc), before);
        EXPECT_EQ(std::vector<std::uint8_t>(area, area + sizeof area),
                  std::vector<std::uint8_t>(sizeof area, 0xC3));
        EXPECT_TRUE(file.log.empty());
    }

    using DoSpecialWithArgs = std::int32_t (*)(FileHandle*, ImgProc*, std::int32_t, void*);
    EXPECT_EQ(api().doSpecial(), 0);
    EXPECT_EQ(asType<DoSpecialWithArgs>(api().doSpecial)(file.handle(), proc, -1, area), 0);
    EXPECT_EQ(bytesOf(proc), before);
    EXPECT_TRUE(file.log.empty());
    api().freeProc(proc);
}

TEST(DoNothingRoutine, AnswersWithItsFirstArgument) {
    EXPECT_EQ(api().soDummy(8), 8);
    EXPECT_EQ(api().soDummy(0), 0);
    EXPECT_EQ(api().soDummy(-1), -1);
    // In a signal slot it answers each signal with that signal's own code.
    const auto asSignal = asType<SoSignalFn>(api().soDummy);
    EXPECT_EQ(asSignal(SignalLineDone, 0, value(1), value(2)), SignalLineDone);
    EXPECT_EQ(asSignal(SignalImageDone, 0, value(1), value(2)), SignalImageDone);
}
