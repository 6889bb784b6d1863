// SPDX-License-Identifier: MIT
// VwStreamRead on a record that holds no line buffer, a host's plausible
// mistake: after VwStreamClose, or after an open that failed with 13. The
// call returns at once, taking no input, writing nowhere, calling no routine.
#include <gtest/gtest.h>

#include <string>

#include "support/host_memory.h"
#include "support/img_file.h"

using namespace qftest;

namespace {

enum class NoBuffer { Closed, AllocationRefused, LockRefused };

struct Case {
    std::string name;
    std::uint16_t planes;  // 1: byte-wise path; 4: four-plane path
    NoBuffer how;
};

// Lines wide enough for the paths' whole-block stores, each a solid run and
// a literal run, so that a read would write at once.
Bytes pictureOf(std::uint16_t planes) {
    TestHeader h;
    h.planes = planes;
    h.width = 640;
    h.height = 4;
    Bytes data;
    for (unsigned row = 0; row < h.height * planes; ++row) data.insert(data.end(), {0x40, 0x80, 0x10});
    data.resize(data.size() + 16 * 64, 0x5A);
    return imgFile(h, data);
}

class ReadWithoutLineBuffer : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { hostmem::reset(); }
};

TEST_P(ReadWithoutLineBuffer, ReturnsAtOnceTakingAndWritingNothing) {
    const Case& c = GetParam();
    Stream s(pictureOf(c.planes));
    switch (c.how) {
        case NoBuffer::Closed:
            ASSERT_EQ(s.open(), 0);
            s.section();
            api().streamClose(s.file.handle(), s.proc);
            break;
        case NoBuffer::AllocationRefused:
            hostmem::failAllocAfter(0);
            ASSERT_EQ(s.open(), ImgNoLineBuffer);
            break;
        case NoBuffer::LockRefused:
            hostmem::failLockAfter(0);
            ASSERT_EQ(s.open(), ImgNoLineBuffer);
            break;
    }
    hostmem::reset();
    ASSERT_EQ(s.proc->line, nullptr);
    ASSERT_LT(s.proc->save.lineNo, s.proc->header.hdrHeight) << "a read would decode";
    s.log->clear();
    const std::size_t ioBefore = s.file.log.size();
    const MemoryCounts memoryBefore = hostmem::counts();
    const RecordBytes before = bytesOf(s.proc);
    for (int call = 0; call < 2; ++call) EXPECT_EQ(s.read(), 0);
    EXPECT_TRUE(s.log->calls.empty()) << "a routine was called";
    EXPECT_EQ(s.file.log.size(), ioBefore) << "the file was read";
    EXPECT_TRUE(bytesOf(s.proc) == before) << "the record changed";
    EXPECT_EQ(hostmem::counts().sizes.size(), memoryBefore.sizes.size()) << "memory was taken";
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadWithoutLineBuffer,
    ::testing::Values(Case{"ByteWiseAfterClose", 1, NoBuffer::Closed},
                      Case{"FourPlaneAfterClose", 4, NoBuffer::Closed},
                      Case{"ByteWiseAfterRefusedAllocation", 1, NoBuffer::AllocationRefused},
                      Case{"FourPlaneAfterRefusedAllocation", 4, NoBuffer::AllocationRefused},
                      Case{"ByteWiseAfterRefusedLock", 1, NoBuffer::LockRefused},
                      Case{"FourPlaneAfterRefusedLock", 4, NoBuffer::LockRefused}),
    [](const auto& p) { return p.param.name; });

}  // namespace
