// SPDX-License-Identifier: MIT
// Buffers kept on a thread between files: the next file's buffer is the
// last one's memory only while the thread keeps them, never one that is
// still in use, and nothing stays once the keeping ends.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

#include "qf_reader/kept_buffer.h"

namespace {

using qf::reader::BufferKeeping;
using qf::reader::KeptKind;
using Window = qf::reader::KeptBuffer<KeptKind::InputWindow, 4096>;
using Chunk = qf::reader::KeptBuffer<KeptKind::RunChunk, 4096>;

std::uint8_t* spare(KeptKind kind) { return qf::reader::kept::spares[static_cast<int>(kind)]; }

TEST(KeptBuffer, TheNextFileGetsTheSameMemoryWhileTheThreadKeepsIt) {
    std::thread([] {
        std::optional<BufferKeeping> keeping(std::in_place);
        std::uint8_t* first = nullptr;
        {
            Window w;
            first = w.get();
            std::memcpy(first, "left", 4);
        }
        EXPECT_EQ(spare(KeptKind::InputWindow), first);
        {
            Window w;
            ASSERT_EQ(w.get(), first);
            EXPECT_EQ(std::memcmp(w.get(), "left", 4), 0);  // not cleared
            EXPECT_EQ(spare(KeptKind::InputWindow), nullptr);
        }
        keeping.reset();
        EXPECT_EQ(spare(KeptKind::InputWindow), nullptr);  // freed with the keeping
    }).join();
}

TEST(KeptBuffer, BuffersInUseAtOnceAreNeverShared) {
    std::thread([] {
        const BufferKeeping keeping;
        {
            Window w;
            w.get();
        }
        Window a, b;
        Chunk c;
        EXPECT_NE(a.get(), b.get());
        EXPECT_NE(a.get(), c.get());  // another kind has a spare of its own
        EXPECT_EQ(spare(KeptKind::InputWindow), nullptr);
    }).join();
}

TEST(KeptBuffer, NothingIsKeptWithoutAKeeping) {
    std::thread([] {
        {
            Window w;
            w.get();
        }
        EXPECT_EQ(spare(KeptKind::InputWindow), nullptr);
        {
            const BufferKeeping outer;
            {
                const BufferKeeping inner;
                Window w;
                w.get();
            }
            EXPECT_NE(spare(KeptKind::InputWindow), nullptr);  // the outer keeping still holds it
        }
        EXPECT_EQ(spare(KeptKind::InputWindow), nullptr);
    }).join();
}

}  // namespace
