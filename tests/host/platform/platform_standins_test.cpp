// SPDX-License-Identifier: MIT
// The platform stand-ins' own contract, reached through dlopen so that the
// test host's memory and option calls (which the module binds to in the
// other tests) stay out of the way: handles are never reused and a dead one
// is ignored, locks are counted, blocks keep their contents while other
// blocks come and go; options keep their bytes, refuse a room too small and
// are gone once cleared. Many threads share both libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "qf_img/platform.h"

namespace {

template <class Fn>
Fn symbol(const char* path, const char* name) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

struct Memory {
    decltype(&SYSNativeAlloc) alloc = symbol<decltype(&SYSNativeAlloc)>(QF_HD_CORE_PATH, "SYSNativeAlloc");
    decltype(&SYSNativeLock) lock = symbol<decltype(&SYSNativeLock)>(QF_HD_CORE_PATH, "SYSNativeLock");
    decltype(&SYSNativeUnlock) unlock =
        symbol<decltype(&SYSNativeUnlock)>(QF_HD_CORE_PATH, "SYSNativeUnlock");
    decltype(&SYSNativeFree) release = symbol<decltype(&SYSNativeFree)>(QF_HD_CORE_PATH, "SYSNativeFree");
};

struct Options {
    decltype(&UTGetGlobalOption) get =
        symbol<decltype(&UTGetGlobalOption)>(QF_KT_UT_PATH, "UTGetGlobalOption");
    decltype(&UTSetGlobalOption) set =
        symbol<decltype(&UTSetGlobalOption)>(QF_KT_UT_PATH, "UTSetGlobalOption");
    decltype(&UTClearGlobalOption) clear =
        symbol<decltype(&UTClearGlobalOption)>(QF_KT_UT_PATH, "UTClearGlobalOption");
};

class HandleMemory : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.alloc && m.lock && m.unlock && m.release) << QF_HD_CORE_PATH; }

    // Writes a tag derived from the handle over the whole block.
    void tag(SysHandle h, std::uint32_t size) {
        auto* p = static_cast<std::uint8_t*>(m.lock(h));
        ASSERT_NE(p, nullptr);
        for (std::uint32_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(h * 31 + i);
        ASSERT_EQ(m.unlock(h), 0);
    }
    bool tagged(SysHandle h, std::uint32_t size) {
        const auto* p = static_cast<const std::uint8_t*>(m.lock(h));
        if (p == nullptr) return false;
        bool same = true;
        for (std::uint32_t i = 0; i < size; ++i) same = same && p[i] == static_cast<std::uint8_t>(h * 31 + i);
        return m.unlock(h) == 0 && same;
    }
    Memory m;
};

TEST_F(HandleMemory, LocksAreCountedAndTheAddressStays) {
    const SysHandle h = m.alloc(100);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(m.unlock(h), -1) << "unlocked before any lock";
    void* first = m.lock(h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m.lock(h), first);
    EXPECT_EQ(m.unlock(h), 0);
    EXPECT_EQ(m.unlock(h), 0);
    EXPECT_EQ(m.unlock(h), -1);
    EXPECT_EQ(m.release(h), 0);
}

TEST_F(HandleMemory, ADeadOrNullHandleIsIgnored) {
    const SysHandle h = m.alloc(0);
    ASSERT_NE(h, 0u) << "a block of 0 bytes is still a block";
    ASSERT_EQ(m.release(h), 0);
    for (const SysHandle dead : {h, SysHandle{0}, ~SysHandle{0}}) {
        EXPECT_EQ(m.lock(dead), nullptr);
        EXPECT_EQ(m.unlock(dead), -1);
        EXPECT_EQ(m.release(dead), -1);
    }
}

// Thousands of blocks allocated and freed in a shuffled order, with new
// ones in between: every live block keeps its handle and bytes, every
// freed handle stays dead and no handle is ever handed out twice.
TEST_F(HandleMemory, ManyBlocksComeAndGoWithoutMixingUp) {
    constexpr std::uint32_t kSize = 24;
    std::mt19937 random(7);
    std::set<SysHandle> everIssued;
    std::vector<SysHandle> live, dead;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 1500; ++i) {
            const SysHandle h = m.alloc(kSize);
            ASSERT_NE(h, 0u);
            ASSERT_TRUE(everIssued.insert(h).second) << "handle " << h << " issued twice";
            tag(h, kSize);
            live.push_back(h);
        }
        std::shuffle(live.begin(), live.end(), random);
        const std::size_t keep = live.size() / 3;
        for (std::size_t i = keep; i < live.size(); ++i) {
            ASSERT_EQ(m.release(live[i]), 0);
            dead.push_back(live[i]);
        }
        live.resize(keep);
        for (const SysHandle h : live) ASSERT_TRUE(tagged(h, kSize)) << "round " << round << ", handle " << h;
    }
    for (const SysHandle h : dead) EXPECT_EQ(m.lock(h), nullptr) << "freed handle " << h << " came back";
    for (const SysHandle h : live) EXPECT_EQ(m.release(h), 0);
}

TEST_F(HandleMemory, BlocksKeepTheirBytesWhileOthersAreFreed) {
    std::vector<SysHandle> handles(3000);
    for (auto& h : handles) {
        h = m.alloc(48);
        ASSERT_NE(h, 0u);
        tag(h, 48);
    }
    // Every other one, then from the back: entries of the table move as
    // others leave, and must keep their blocks.
    for (std::size_t i = 0; i < handles.size(); i += 2) ASSERT_EQ(m.release(handles[i]), 0);
    for (std::size_t i = 1; i < handles.size(); i += 2) EXPECT_TRUE(tagged(handles[i], 48)) << handles[i];
    for (std::size_t i = handles.size() - 1; i < handles.size(); i -= 2) ASSERT_EQ(m.release(handles[i]), 0);
}

TEST_F(HandleMemory, ThreadsShareTheTable) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([this, &failures, t] {
            std::vector<SysHandle> mine;
            for (int i = 0; i < 2000; ++i) {
                const SysHandle h = m.alloc(16);
                auto* p = static_cast<std::uint8_t*>(m.lock(h));
                if (h == 0 || p == nullptr) {
                    ++failures[t];
                    continue;
                }
                std::memset(p, static_cast<int>(t), 16);
                m.unlock(h);
                mine.push_back(h);
                if (i % 3 == 0) {
                    if (m.release(mine.front()) != 0) ++failures[t];
                    mine.erase(mine.begin());
                }
            }
            for (const SysHandle h : mine) {
                const auto* p = static_cast<const std::uint8_t*>(m.lock(h));
                if (p == nullptr || p[0] != t || p[15] != t) ++failures[t];
                m.unlock(h);
                if (m.release(h) != 0) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::accumulate(failures.begin(), failures.end(), 0), 0);
}

class GlobalOptions : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(o.get && o.set && o.clear) << QF_KT_UT_PATH; }
    // The option's bytes as read with room for `room` bytes, or the call's result.
    std::int32_t read(std::uint32_t id, std::vector<unsigned char>& out, std::uint32_t room,
                      std::uint32_t capacity = 64) {
        out.assign(64, 0xEE);
        std::uint32_t size = room;
        const std::int32_t result = o.get(id, out.data(), &size, capacity);
        if (result == 0) out.resize(size);
        return result;
    }
    Options o;
};

TEST_F(GlobalOptions, KeepTheirBytesAndRefuseTooLittleRoom) {
    const unsigned char value[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(o.set(0x5001, value, sizeof value), 0);
    std::vector<unsigned char> out;
    ASSERT_EQ(read(0x5001, out, 64), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(value, value + 5));
    ASSERT_EQ(read(0x5001, out, 5, 5), 0);
    EXPECT_EQ(read(0x5001, out, 4), -2) << "room in *size too small";
    EXPECT_EQ(read(0x5001, out, 64, 4), -2) << "capacity too small";
    std::uint32_t size = 64;
    EXPECT_EQ(o.get(0x5001, nullptr, &size, 64), -1);
    EXPECT_EQ(o.get(0x5001, out.data(), nullptr, 64), -1);
    EXPECT_EQ(read(0x5002, out, 64), -1) << "never set";

    // Set again: the new bytes replace the old, whatever their size.
    ASSERT_EQ(o.set(0x5001, value + 3, 2), 0);
    ASSERT_EQ(read(0x5001, out, 64), 0);
    EXPECT_EQ(out, (std::vector<unsigned char>{4, 5}));
    ASSERT_EQ(o.set(0x5001, nullptr, 0), 0);
    ASSERT_EQ(read(0x5001, out, 0), 0);
    EXPECT_TRUE(out.empty());

    EXPECT_EQ(o.clear(0x5001), 0);
    EXPECT_EQ(read(0x5001, out, 64), -1);
    EXPECT_EQ(o.clear(0x5001), -1);
}

TEST_F(GlobalOptions, ClearingOneLeavesTheOthers) {
    constexpr std::uint32_t kFirst = 0x6000, kCount = 40;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const std::uint32_t bytes[2] = {i, ~i};
        ASSERT_EQ(o.set(kFirst + i, bytes, sizeof bytes), 0);
    }
    for (const std::uint32_t gone : {0u, 17u, kCount - 1}) ASSERT_EQ(o.clear(kFirst + gone), 0);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        std::vector<unsigned char> out;
        const bool cleared = i == 0 || i == 17 || i == kCount - 1;
        ASSERT_EQ(read(kFirst + i, out, 64), cleared ? -1 : 0) << i;
        if (cleared) continue;
        std::uint32_t bytes[2];
        ASSERT_EQ(out.size(), sizeof bytes);
        std::memcpy(bytes, out.data(), sizeof bytes);
        EXPECT_EQ(bytes[0], i);
        EXPECT_EQ(bytes[1], ~i);
    }
    for (std::uint32_t i = 0; i < kCount; ++i) o.clear(kFirst + i);
}

}  // namespace
