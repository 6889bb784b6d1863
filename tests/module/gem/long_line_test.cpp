// SPDX-License-Identifier: MIT
// The decoders' whole-block stores on lines long enough for them: random
// streams of short operations (the kind a document page is made of) on lines
// of 16 to 700 bytes, lines and the whole line buffer against the reference
// decoder. A block that runs past an operation's end is only harmless where
// later operations of the same line overwrite it; these streams put every
// kind of operation after every other, at every distance from lineBytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/img_file.h"
#include "support/reference_decoder.h"

namespace qftest {
namespace {

struct Shape {
    const char* name;
    std::uint16_t planes;
    std::uint16_t patternLen;
};

class LongLines : public ::testing::TestWithParam<Shape> {};

// Short solid, literal and pattern runs, now and then a long one, a
// replication record or any byte at all.
Bytes shortOperations(std::mt19937& rng, std::uint16_t patternLen, std::size_t ops) {
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    Bytes out;
    auto data = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    };
    // A literal (0x80) or pattern (0x00) run's two bytes, its count mostly
    // short, one time in six up to 255; gives the count.
    auto counted = [&](std::uint8_t kind, std::uint32_t shortCounts) {
        const auto n = static_cast<std::uint8_t>(pick(pick(6) == 0 ? 256 : shortCounts));
        out.insert(out.end(), {kind, n});
        return n;
    };
    for (std::size_t i = 0; i < ops; ++i) {
        switch (pick(12)) {
            case 0:
            case 1:
            case 2: out.push_back(static_cast<std::uint8_t>((pick(2) ? 0x80 : 0) | (1 + pick(34)))); break;
            case 3: out.push_back(static_cast<std::uint8_t>((pick(2) ? 0x80 : 0) | (1 + pick(127)))); break;
            case 4:
            case 5:
            case 6: data(counted(0x80, 35)); break;
            case 7:
            case 8:
                counted(0x00, 9);
                data(patternLen);
                break;
            case 9: out.insert(out.end(), {0x00, 0x00, 0xFF, static_cast<std::uint8_t>(pick(3))}); break;
            default: out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    return out;
}

TEST_P(LongLines, ShortOperationsMatchTheReference) {
    const Shape shape = GetParam();
    std::mt19937 rng(20261223);
    for (int iteration = 0; iteration < 400; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        TestHeader h;
        h.planes = shape.planes;
        h.patternLen = shape.patternLen;
        // 16 to 700 bytes a line (planar: a quarter of that a plane, four
        // planes in every line whatever the file's count).
        const auto lineBytes = static_cast<std::uint32_t>(16 + rng() % 685);
        h.width = static_cast<std::uint16_t>(shape.planes > 1 ? lineBytes / 4 * 8 : lineBytes * 8);
        h.height = static_cast<std::uint16_t>(1 + rng() % 6);
        const Bytes data = shortOperations(rng, h.patternLen, static_cast<std::size_t>(20 + rng() % 400));
        Stream s(imgFile(h, data));
        ASSERT_EQ(s.open(), 0);
        s.section();
        const ImgProc& p = *s.proc;
        // Bytes left over from an earlier picture, which the decoder must
        // leave where no operation writes them. Added bits only: the bits of
        // planes a file does not give are set at open and must stay set.
        const std::uint32_t bound = std::min<std::uint32_t>(p.lineCapacity, 65536);
        for (std::uint32_t i = 0; i < bound; ++i)
            p.line[i] = static_cast<std::uint8_t>(p.line[i] | (i * 7 + 1));

        const auto setup = ReferenceDecoder::Setup::fromRecord(p);
        ReferenceDecoder model(setup, data);
        std::copy(p.line, p.line + bound, model.mem.begin());

        s.log->clear();
        s.readAll(64);
        model.readAll(64);
        ASSERT_EQ(s.log->lines(), model.deliveredLines());
        const auto differs = std::mismatch(p.line, p.line + bound, model.mem.begin());
        ASSERT_EQ(differs.first, p.line + bound)
            << "line buffer differs first at byte " << (differs.first - p.line) << " of " << bound;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongLines,
                         ::testing::Values(Shape{"BilevelPattern1", 1, 1}, Shape{"BilevelPattern2", 1, 2},
                                           Shape{"BilevelPattern4", 1, 4}, Shape{"BilevelPattern8", 1, 8},
                                           Shape{"BilevelPattern3", 1, 3}, Shape{"BilevelPattern0", 1, 0},
                                           Shape{"FourPlanePattern1", 4, 1}, Shape{"FourPlanePattern2", 4, 2},
                                           Shape{"FourPlanePattern3", 4, 3},
                                           Shape{"ThreePlanePattern2", 3, 2},
                                           Shape{"SixPlanePattern1", 6, 1}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace qftest
