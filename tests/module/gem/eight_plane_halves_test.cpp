// SPDX-License-Identifier: MIT
// 8-plane files in the four-plane path: each scan line is two decoded
// halves, planes 0 to 3 delivered and planes 4 to 7 skipped, whatever
// replication records the scan lines hold. A record in the delivered half
// gives it that many times (once for 0 or 1); one in the skipped half is
// dropped with it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gem_format.h"
#include "support/corpus_file.h"
#include "support/reference_read.h"

using namespace qftest;

namespace {

constexpr std::uint16_t kWidth = 16;  // two file bytes a plane row, 8 bytes a line
constexpr unsigned kScanLines = 5;
constexpr std::size_t kHeaderBytes = 16;

// Plane row bytes that tell every row of the file apart.
std::uint8_t rowByte(unsigned line, unsigned plane, unsigned i) {
    return static_cast<std::uint8_t>((line * 53 + plane * 29 + i * 101 + 7) % 256);
}

// The delivered line of planes 0 to 3 of a scan line: value 15 - f a pixel.
Bytes shownHalf(unsigned line) {
    Bytes out(kWidth / 2);
    for (unsigned x = 0; x < kWidth; ++x) {
        unsigned f = 0;
        for (unsigned plane = 0; plane < 4; ++plane)
            f |= ((rowByte(line, plane, x / 8) >> (7 - x % 8)) & 1u) << plane;
        const auto p = static_cast<std::uint8_t>(15 - f);
        out[x / 2] = static_cast<std::uint8_t>(x % 2 == 0 ? p << 4 : out[x / 2] | p);
    }
    return out;
}

struct Case {
    std::string name;
    unsigned line;       // scan line that holds the record
    unsigned plane;      // the record comes before this plane's row (0 to 7)
    std::uint8_t count;  // its replication count
};

struct Picture {
    Bytes file;
    std::size_t dataStart = kHeaderBytes;
    std::vector<Bytes> rows;  // what the module must deliver
};

// Five scan lines, each plane row a literal run, with the case's record;
// the height asks for one row more than the file gives, so that the line
// after the last scan line is decoded past the end of the data (every
// value 0) and shows whether the last scan line's halves stayed aligned.
Picture syntheticPicture(const Case& c) {
    Picture p;
    Bytes data;
    for (unsigned line = 0; line < kScanLines; ++line) {
        for (unsigned plane = 0; plane < 8; ++plane) {
            if (line == c.line && plane == c.plane) data.insert(data.end(), {0x00, 0x00, 0xFF, c.count});
            data.insert(data.end(), {0x80, 0x02, rowByte(line, plane, 0), rowByte(line, plane, 1)});
        }
        const bool copies = line == c.line && c.plane < 4 && c.count >= 2;
        p.rows.insert(p.rows.end(), copies ? c.count : 1u, shownHalf(line));
    }
    p.rows.push_back(Bytes(kWidth / 2, 0x00));
    TestHeader h;
    h.planes = 8;
    h.patternLen = 2;
    h.width = kWidth;
    h.height = static_cast<std::uint16_t>(p.rows.size());
    p.file = imgFile(h, data);
    return p;
}

class EightPlaneHalves : public ::testing::TestWithParam<Case> {};

TEST_P(EightPlaneHalves, PlanesZeroToThreeOfEveryScanLineAsTheReferenceGivesThem) {
    const Picture p = syntheticPicture(GetParam());
    Stream s(p.file);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->save.skipHalf, 1);
    const std::vector<Bytes> lines = readBesideReference(s, p.dataStart);
    ASSERT_EQ(lines.size(), p.rows.size());
    for (std::size_t y = 0; y < lines.size(); ++y) EXPECT_EQ(lines[y], p.rows[y]) << "row " << y;
    EXPECT_EQ(s.proc->save.repeatCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Records, EightPlaneHalves,
                         ::testing::Values(Case{"FirstLineCount1", 0, 0, 1}, Case{"FirstLineCount2", 0, 0, 2},
                                           Case{"FirstLineCount255", 0, 0, 255},
                                           Case{"MiddleLineCount1", 2, 0, 1},
                                           Case{"MiddleLineCount2", 2, 0, 2},
                                           Case{"MiddleLineCount255", 2, 0, 255},
                                           Case{"LastLineCount1", 4, 0, 1}, Case{"LastLineCount2", 4, 0, 2},
                                           Case{"LastLineCount255", 4, 0, 255},
                                           // Before the third plane: still the delivered half's count.
                                           Case{"MiddleLineThirdPlaneCount2", 2, 2, 2},
                                           // In the skipped half: dropped, the half is not delivered.
                                           Case{"MiddleLineFifthPlaneCount2", 2, 4, 2},
                                           Case{"FirstLineSeventhPlaneCount1", 0, 6, 1},
                                           Case{"LastLineFifthPlaneCount255", 4, 4, 255}),
                         [](const auto& p) { return p.param.name; });

// A real 8-plane picture (134 rows, an extended header with a palette) with
// a record of count 1 put before its first scan line: a single delivery, so
// the picture's rows are exactly those of the file without the record.
TEST(EightPlaneHalvesCorpus, RecordOfCountOneLeavesEveryRowOfARealPicture) {
    const std::filesystem::path path = corpusDir() / "variants" / "8b-dbox.img";
    const std::optional<Bytes> plain = readFileBytes(path);
    if (!plain) GTEST_SKIP() << "no " << path;
    const qf::format::ImgHeader h = qf::format::readHeader(*plain);
    ASSERT_EQ(h.planes, 8);
    const std::size_t start = qf::format::codedDataStart(h.headerWords, plain->size());
    Bytes withRecord = *plain;
    const Bytes record = {0x00, 0x00, 0xFF, 0x01};
    withRecord.insert(withRecord.begin() + static_cast<std::ptrdiff_t>(start), record.begin(), record.end());

    Stream plainStream(*plain);
    ASSERT_EQ(plainStream.open(), 0);
    const std::vector<Bytes> plainRows = readBesideReference(plainStream, start);
    ASSERT_EQ(plainRows.size(), 134u);

    Stream s(withRecord);
    ASSERT_EQ(s.open(), 0);
    const std::vector<Bytes> rows = readBesideReference(s, start);
    ASSERT_EQ(rows.size(), plainRows.size());
    std::size_t same = 0;
    for (std::size_t y = 0; y < rows.size(); ++y) same += rows[y] == plainRows[y] ? 1 : 0;
    EXPECT_EQ(same, rows.size()) << "rows as without the record";
    // The last scan line's skipped half is not taken: the image is over.
    EXPECT_EQ(tell(s), tell(plainStream) + record.size());
}

}  // namespace
