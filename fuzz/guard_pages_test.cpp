// SPDX-License-Identifier: MIT
// The guard-page host memory of sanitizer and fuzz builds: the first byte
// past a block faults, the block itself is usable up to its last byte, and a
// released block faults wherever it is touched. Both allocators are checked:
// the test host's own calls and those of the stand-in libhd_core.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qf_img/platform.h"

namespace {

struct Allocator {
    std::string name;
    SysHandle (*alloc)(std::uint32_t);
    void* (*lock)(SysHandle);
    std::int32_t (*unlock)(SysHandle);
    std::int32_t (*release)(SysHandle);
};

Allocator testHost() {
    return {"test host", &SYSNativeAlloc, &SYSNativeLock, &SYSNativeUnlock, &SYSNativeFree};
}

Allocator standIn() {
    void* lib = dlopen(QF_HD_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return {"stand-in", nullptr, nullptr, nullptr, nullptr};
    return {"stand-in", reinterpret_cast<SysHandle (*)(std::uint32_t)>(dlsym(lib, "SYSNativeAlloc")),
            reinterpret_cast<void* (*)(SysHandle)>(dlsym(lib, "SYSNativeLock")),
            reinterpret_cast<std::int32_t (*)(SysHandle)>(dlsym(lib, "SYSNativeUnlock")),
            reinterpret_cast<std::int32_t (*)(SysHandle)>(dlsym(lib, "SYSNativeFree"))};
}

class GuardPages : public testing::TestWithParam<Allocator (*)()> {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        a = GetParam()();
        ASSERT_NE(a.alloc, nullptr) << "cannot reach " << a.name;
    }
    volatile std::uint8_t* block(std::uint32_t size, SysHandle& handle) {
        handle = a.alloc(size);
        return static_cast<volatile std::uint8_t*>(a.lock(handle));
    }
    Allocator a;
};

TEST_P(GuardPages, ABlockIsUsableUpToItsLastByte) {
    for (std::uint32_t size : {1u, 15u, 4095u, 4096u, 5464u, 8193u}) {
        SysHandle h = 0;
        volatile std::uint8_t* p = block(size, h);
        ASSERT_NE(p, nullptr) << size;
        for (std::uint32_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(p[size - 1], static_cast<std::uint8_t>(size - 1));
        a.unlock(h);
        EXPECT_EQ(a.release(h), 0);
    }
}

TEST_P(GuardPages, TheFirstBytePastABlockFaults) {
    for (std::uint32_t size : {1u, 100u, 4096u, 8193u}) {
        SysHandle h = 0;
        volatile std::uint8_t* p = block(size, h);
        ASSERT_NE(p, nullptr);
        EXPECT_DEATH(p[size] = 1, "") << a.name << ", " << size << " bytes: write past the end";
        EXPECT_DEATH((void)p[size], "") << a.name << ", " << size << " bytes: read past the end";
        a.unlock(h);
        a.release(h);
    }
}

TEST_P(GuardPages, AReleasedBlockFaults) {
    SysHandle h = 0;
    volatile std::uint8_t* p = block(8192, h);
    ASSERT_NE(p, nullptr);
    p[0] = 7;
    a.unlock(h);
    ASSERT_EQ(a.release(h), 0);
    EXPECT_DEATH((void)p[0], "");
    EXPECT_DEATH(p[4000] = 1, "");
}

#if defined(__SANITIZE_ADDRESS__)
#define QF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_TEST_ASAN 1
#endif
#endif

#ifdef QF_TEST_ASAN
// ASan marks memory in 8-byte granules, so the slack is poisoned up to the
// granule that holds the block's first byte.
TEST_P(GuardPages, TheSlackBeforeABlockIsPoisonedForAsan) {
    SysHandle h = 0;
    volatile std::uint8_t* p = block(100, h);
    ASSERT_NE(p, nullptr);
    EXPECT_DEATH((void)p[-8], "");
    EXPECT_DEATH(p[-200] = 1, "");
    a.unlock(h);
    a.release(h);
}
#endif

std::string allocatorName(const testing::TestParamInfo<Allocator (*)()>& param) {
    return param.index == 0 ? "TestHost" : "StandIn";
}

INSTANTIATE_TEST_SUITE_P(BothAllocators, GuardPages, testing::Values(&testHost, &standIn), allocatorName);

}  // namespace
