/*
 * Opens a 32-pixel bilevel line, reads it and checks the inverted output: 0x02 gives FF FF, 0x81
 * gives 00 and the literal 0x0F gives F0, four bytes in one line, then the done signal.
 */
#include <gtest/gtest.h>

#include "support/host_memory.h"
#include "support/img_file.h"

using namespace qftest;

TEST(ByteWiseDecoding, SolidAndLiteralRunsFormOneLine) {
    ImgHeader h;
    h.width = 32;
    h.height = 1;
    Stream s(imgFile(h, {0x02, 0x81, 0x80, 0x01, 0x0F}));
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.proc->lineBytes, 4);
    EXPECT_EQ(hostmem::blockSize(s.proc->lineHandle), 8192u);
    s.section();
    s.readAll();
    ASSERT_EQ(s.log->lines().size(), 1u);
    EXPECT_EQ(s.log->lines()[0], (Bytes{0xFF, 0xFF, 0x00, 0xF0}));
    EXPECT_EQ(s.log->signals(), (std::vector<std::int32_t>{SignalImageDone}));
    EXPECT_TRUE(s.log->userValuesIntact);
}
