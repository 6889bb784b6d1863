// SPDX-License-Identifier: MIT
// Module set-up and tear-down: the module-level block with its scratch area
// sized from option 112, the routine record filled with the do-nothing
// routine, and the host value handed back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/host_memory.h"
#include "support/module_api.h"

using namespace qftest;

namespace {

void* const kHostValue = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xFEDCBA9876543210u));
ImgLocal* const kUnsetBlock = reinterpret_cast<ImgLocal*>(static_cast<std::uintptr_t>(0xB10C));
constexpr std::uint8_t kRecordFill = 0x5A;

// A record of the host's own, not from VwAllocProc, full of a fill pattern.
std::unique_ptr<ImgProc> hostRecord() {
    auto record = std::make_unique<ImgProc>();
    std::memset(static_cast<void*>(record.get()), kRecordFill, sizeof(ImgProc));
    return record;
}

// What the record must hold after set-up: the do-nothing routine in the 148
// slots that have a routine id, the fill everywhere else. Returns the first
// differing byte offset, or -1.
long firstWrongRoutineRecordByte(const ImgProc& record) {
    const SoRtn dummy = reinterpret_cast<SoRtn>(api().soDummy);
    std::uint8_t expected[sizeof(ImgProc)];
    std::memset(expected, kRecordFill, sizeof expected);
    for (std::size_t s = 0; s < SoRtnSlotCount; ++s)
        if (s != 127 && s != 128) std::memcpy(expected + offsetof(ImgProc, rtn) + 8 * s, &dummy, 8);
    const auto* now = reinterpret_cast<const std::uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof(ImgProc); ++i)
        if (now[i] != expected[i]) return static_cast<long>(i);
    return -1;
}

bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

struct ScratchCase {
    std::string name;
    std::optional<std::uint32_t> kilobytes;  // unset: option unreadable
    std::uint32_t scratchSize;
};

}  // namespace

TEST(ModuleSetUp, ScratchSizeComesFromOption112InKilobytes) {
    // The unreadable option leaves bytes in the buffer that would read as 4 KB.
    const unsigned char scribble[16] = {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const ScratchCase cases[] = {
        {"unreadable", std::nullopt, 2048},
        {"1 KB", 1, 1024},
        {"3 KB", 3, 3072},
        {"0 KB", 0, 0},
        {"4194304 KB wraps to 0", 4194304, 0},
        {"4194305 KB wraps to 1024", 4194305, 1024},
    };
    for (const ScratchCase& c : cases) {
        SCOPED_TRACE(c.name);
        hostopt::reset();
        if (c.kilobytes)
            hostopt::setScratchKilobytes(*c.kilobytes);
        else
            hostopt::setUnreadable(scribble);
        auto record = hostRecord();
        ImgLocal* block = kUnsetBlock;
        api().localUp(kHostValue, &block, record.get());

        EXPECT_EQ(hostopt::calls(), 1u);
        const auto request = hostopt::lastRequest();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->id, 112u);
        EXPECT_EQ(request->sizeIn, 16u);
        EXPECT_EQ(request->capacity, 16u);
        EXPECT_EQ(firstWrongRoutineRecordByte(*record), -1);

        ASSERT_NE(block, kUnsetBlock);
        // A zero-byte heap request may give an address or nothing; with
        // nothing the block slot gets null.
        if (block == nullptr && c.scratchSize == 0) continue;
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(allZero(block->reserved0, sizeof block->reserved0));
        EXPECT_EQ(block->reserved44, 0u);
        EXPECT_EQ(block->hostValue, kHostValue);
        EXPECT_EQ(block->scratchSize, c.scratchSize);
        ASSERT_NE(block->scratch, nullptr);
        EXPECT_TRUE(allZero(block->scratch, block->scratchSize));

        void* value = nullptr;
        api().localDown(block, &value);
        EXPECT_EQ(value, kHostValue);
    }
}

TEST(ModuleTearDown, NullBlockHandsBackNull) {
    void* value = kHostValue;
    api().localDown(nullptr, &value);
    EXPECT_EQ(value, nullptr);
}

// Lowers the soft address-space limit to the present size plus `headroom`
// for as long as it lives; the hard limit stays, so the old one comes back.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t headroom) {
        long vmKilobytes = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vmKilobytes = std::stol(line.substr(7));
        if (vmKilobytes == 0 || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(vmKilobytes) * 1024 + headroom;
        active_ = setrlimit(RLIMIT_AS, &lowered) == 0;
        // Emulators may accept the limit without applying it: a reservation
        // of twice the headroom must fail.
        void* probe = active_ ? mmap(nullptr, 2 * headroom, PROT_NONE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                              : MAP_FAILED;
        if (probe != MAP_FAILED) {
            munmap(probe, 2 * headroom);
            enforced_ = false;
        }
    }
    ~AddressSpaceLimit() {
        if (active_) setrlimit(RLIMIT_AS, &saved_);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    bool enforced() const { return active_ && enforced_; }

private:
    rlimit saved_{};
    bool active_ = false;
    bool enforced_ = true;
};

// A scratch area of nearly 4 GB under an address-space limit: the heap
// refuses it, the block already taken goes back, the block slot gets null
// and the routine record is filled all the same.
TEST(ModuleSetUp, RefusedScratchHandsOutNullAndStillFillsTheRecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's heap aborts instead of failing";
#else
    hostopt::reset();
    hostopt::setScratchKilobytes(4194303);  // 4294966272 bytes
    auto record = hostRecord();
    const ModuleApi& module = api();  // loaded before the limit
    constexpr int kRounds = 1000;
    ImgLocal* block = kUnsetBlock;
    long long heapGrowth = 0;
    {
        const AddressSpaceLimit limit(std::size_t{256} << 20);
        if (!limit.enforced()) GTEST_SKIP() << "no address-space limit can be enforced here";
        module.localUp(kHostValue, &block, record.get());
        // The block goes back each time: a thousand refusals leave the heap's
        // bytes in use where they were, give or take a few cached chunks.
        const std::size_t inUse = mallinfo2().uordblks;
        ImgLocal* again = kUnsetBlock;
        for (int i = 0; i < kRounds; ++i) module.localUp(kHostValue, &again, record.get());
        heapGrowth = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(inUse);
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(firstWrongRoutineRecordByte(*record), -1);
    EXPECT_LT(heapGrowth, static_cast<long long>(kRounds * sizeof(ImgLocal) / 4));
    hostopt::reset();
#endif
}
