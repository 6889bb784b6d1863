// SPDX-License-Identifier: MIT
// Pictures opened and read at once on several threads, the first open of
// the process among them (the module is loaded then): each gets the
// pixels it gets alone.
#include <gtest/gtest.h>

#include <thread>

#include "gem_encoder.h"
#include "picture_support.h"

namespace picturetest {
namespace {

Bytes rgbOf(const Bytes& file) {
    qf_picture_error error;
    PictureRef picture = openBytes(file, error);
    if (!picture) return {};
    return readRows(picture.get(), QF_PICTURE_ROWS_RGB).pixels;
}

TEST(PictureThreads, PicturesReadAtOnceGetTheirOwnPixels) {
    // Through the module and through the reader's own decoder.
    const std::vector<Bytes> files = {qf::format::sampleChart(), qf::format::sampleColourChart(),
                                      qf::format::planarNoise(97, 61, 3),
                                      qf::format::encodeChunky(33, 21, 24, Bytes(33 * 21 * 3, 0x5A))};
    constexpr int kThreads = 8, kRounds = 4;
    std::vector<std::vector<Bytes>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                got[t].push_back(rgbOf(files[static_cast<std::size_t>(t + round) % files.size()]));
        });
    for (std::thread& t : threads) t.join();
    std::vector<Bytes> alone;
    for (const Bytes& f : files) alone.push_back(rgbOf(f));
    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round) {
            const Bytes& expected = alone[static_cast<std::size_t>(t + round) % files.size()];
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(got[t][static_cast<std::size_t>(round)], expected)
                << "thread " << t << ", round " << round;
        }
}

}  // namespace
}  // namespace picturetest
