// SPDX-License-Identifier: MIT
// Save, read on, restore, read again: the lines after a restore are the lines
// that followed the save, byte for byte and in number. Checked on the real
// files of the shared corpus and on generated files of many blocks, with
// stops that leave copies of a replicated line owed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "support/img_file.h"

using namespace qftest;

namespace {

using Line = std::vector<std::uint8_t>;
using Lines = std::vector<Line>;
using Block = std::array<std::uint8_t, sizeof(ImgSave)>;

ImgSave fields(const Block& b) {
    ImgSave v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}

// Where a stream stops: at the first line-done signal once `atLeast` lines
// have been delivered; an `owed` stop waits (for a while) for a delivery
// after which replication copies are still owed.
struct Stop {
    std::size_t atLeast;
    bool owed;
};

struct Summary {
    std::size_t saves = 0;
    std::size_t savesWithCopiesOwed = 0;
    std::size_t restores = 0;
    std::size_t inBuffer = 0;
    std::size_t earlierBlock = 0;
    std::size_t laterBlock = 0;
    std::size_t unrestorable = 0;  // saves in a block past the end of the file
    std::uint32_t furthestSave = 0;
};

bool sameLines(const Lines& got, const Lines& want, const std::string& what) {
    if (got.size() != want.size()) {
        ADD_FAILURE() << what << ": " << got.size() << " lines, expected " << want.size();
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << what << ": line " << i << " differs";
            return false;
        }
    }
    return true;
}

// One stream read through with stops, saving after each. A stop changes what
// follows it (copies owed at a stop are not delivered), so a read after a
// restore makes the stops that followed the save again, at the same line
// counts, and must arrive at each with the saved block of that stop.
class RoundTrip {
public:
    explicit RoundTrip(Bytes bytes) : size_(bytes.size()), s_(std::move(bytes)) {}

    // Reads the whole image, saving after every stop; restores every save,
    // latest first, and reads to the end; then restores each save, reads a
    // few lines, restores it again (mostly within the buffer), reads a few
    // lines, and jumps from there to another save and reads to the end.
    void run(const std::vector<Stop>& stops, Summary& sum) {
        ASSERT_EQ(s_.open(), 0);
        s_.section();
        s_.log->clear();
        record(stops);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        sum.saves += saves_.size();
        // A position in a block that the file does not reach cannot be
        // restored: the block read delivers nothing.
        std::vector<std::size_t> usable;
        for (std::size_t i = 0; i < saves_.size(); ++i) {
            const ImgSave f = fields(saves_[i].block);
            if (f.repeatCount != 0) ++sum.savesWithCopiesOwed;
            sum.furthestSave = std::max(sum.furthestSave, f.savePos);
            if ((f.savePos & ~static_cast<std::uint32_t>(ImgBlockSize - 1)) < size_)
                usable.push_back(i);
            else
                ++sum.unrestorable;
        }
        ASSERT_GE(usable.size(), 2u) << "too few stops to compare";

        for (std::size_t u = usable.size(); u-- > 0;) {
            const std::size_t i = usable[u];
            if (!sameLines(restoreAndRead(i, 0, sum), after(i), "restore of save " + std::to_string(i)))
                return;
        }
        for (std::size_t u = 0; u < usable.size(); ++u) {
            const std::size_t i = usable[u];
            const std::size_t j = usable[(u * 5 + 3) % usable.size()];
            Lines want = after(i);
            want.resize(std::min<std::size_t>(want.size(), 3));
            if (!sameLines(restoreAndRead(i, 3, sum), want, "first lines after save " + std::to_string(i)))
                return;
            if (!sameLines(restoreAndRead(i, 3, sum), want,
                           "first lines after save " + std::to_string(i) + " restored again"))
                return;
            if (!sameLines(restoreAndRead(j, 0, sum), after(j),
                           "restore of save " + std::to_string(j) + " after save " + std::to_string(i)))
                return;
        }
    }

private:
    struct Saved {
        Block block;
        std::size_t linesBefore;  // lines delivered before the save
    };

    Block tellAndGet() {
        EXPECT_EQ(api().streamTell(s_.file.handle(), s_.proc), 0);
        Block b;
        b.fill(0xEE);
        api().getData(b.data(), s_.proc);
        return b;
    }

    bool imageDone() const {
        const auto sig = s_.log->signals();
        return !sig.empty() && sig.back() == SignalImageDone;
    }

    void record(const std::vector<Stop>& stops) {
        const std::size_t height = s_.proc->header.hdrHeight;
        const std::size_t patience = std::max<std::size_t>(height / (2 * (stops.size() + 1)), 1);
        std::size_t next = 0;
        s_.log->lineDoneAnswer = [&](std::size_t n) -> std::int32_t {
            if (next >= stops.size() || n < stops[next].atLeast) return 0;
            const bool owedNow = s_.proc->save.repeatCount != 0;
            if (stops[next].owed && !owedNow && n < stops[next].atLeast + patience) return 0;
            ++next;
            return 1;
        };
        for (std::size_t calls = 0; calls <= stops.size() && !imageDone(); ++calls) {
            s_.read();
            if (!imageDone()) saves_.push_back({tellAndGet(), s_.log->count(RoutineCall::Line)});
        }
        ASSERT_TRUE(imageDone());
        all_ = s_.log->lines();
    }

    Lines after(std::size_t i) const {
        return Lines(all_.begin() + static_cast<std::ptrdiff_t>(saves_[i].linesBefore), all_.end());
    }

    // Restores save i, checking the host calls of the restore and that the
    // position tells back unchanged; then reads `limit` lines (0: to the
    // end), stopping where the recording stopped after save i.
    Lines restoreAndRead(std::size_t i, std::size_t limit, Summary& sum) {
        const Saved& sv = saves_[i];
        const ImgProc& p = *s_.proc;
        const std::uint32_t pos = fields(sv.block).savePos;
        const std::uint32_t start = p.bufEndPos - static_cast<std::uint32_t>(ImgBlockSize);
        EXPECT_GT(p.bufCount, 0) << "the last block read delivered nothing";
        const auto count = static_cast<std::uint32_t>(std::max<std::int16_t>(p.bufCount, 0));
        const std::uint32_t aligned = pos & ~static_cast<std::uint32_t>(ImgBlockSize - 1);

        std::vector<IoEvent> expected;
        if (start <= pos && pos < start + count) {
            expected = {seekTo(p.bufEndPos)};
            ++sum.inBuffer;
        } else {
            const auto got = static_cast<std::uint32_t>(std::min<std::size_t>(ImgBlockSize, size_ - aligned));
            expected = {seekTo(aligned), readAt(aligned, got)};
            ++(aligned < start ? sum.earlierBlock : sum.laterBlock);
        }
        ++sum.restores;

        s_.file.log.clear();
        api().setData(sv.block.data(), s_.proc);
        EXPECT_EQ(api().streamSeek(s_.file.handle(), s_.proc), 0) << "restore to " << pos;
        EXPECT_EQ(s_.file.log, expected) << "restore to " << pos;
        EXPECT_EQ(tellAndGet(), sv.block) << "restore to " << pos;

        s_.log->clear();
        std::size_t next = i + 1;  // the next recorded stop
        bool atRecordedStop = false;
        s_.log->lineDoneAnswer = [&](std::size_t n) -> std::int32_t {
            atRecordedStop = next < saves_.size() && n == saves_[next].linesBefore - sv.linesBefore;
            return atRecordedStop || (limit != 0 && n >= limit) ? 1 : 0;
        };
        for (std::size_t calls = 0; calls <= saves_.size() && !imageDone(); ++calls) {
            atRecordedStop = false;
            s_.read();
            if (imageDone()) break;
            if (atRecordedStop) {
                EXPECT_EQ(tellAndGet(), saves_[next].block)
                    << "at stop " << next << " after restore to " << pos;
                ++next;
            }
            if (limit != 0 && s_.log->count(RoutineCall::Line) >= limit) break;
        }
        return s_.log->lines();
    }

    std::size_t size_;
    Stream s_;
    std::vector<Saved> saves_;
    Lines all_;
};

// `count` stops spread over `height` lines, every other one waiting for owed
// copies when `owed` is set.
std::vector<Stop> spreadStops(std::size_t height, std::size_t count, bool owed, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Stop> stops;
    const std::size_t step = height / (count + 1);
    for (std::size_t k = 1; k <= count; ++k) {
        const std::size_t jitter = step > 2 ? rng() % (step / 2) : 0;
        stops.push_back({std::max<std::size_t>(1, k * step - jitter), owed && k % 2 == 0});
    }
    return stops;
}

// ---------------------------------------------------------------- generated files

class Coder {
public:
    explicit Coder(std::uint32_t seed) : rng_(seed) {}

    unsigned below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }

    // 0x00 0x00 0xFF r: a vertical replication record (or, now and then, one
    // with another flag that is dropped).
    void record(Bytes& out) {
        if (chance(85)) {
            out.insert(out.end(), {0x00, 0x00, 0xFF, static_cast<std::uint8_t>(below(5))});
        } else {
            out.insert(out.end(), {0x00, 0x00, static_cast<std::uint8_t>(below(255))});
        }
    }

    // Operations that cover `units` units from position 0: bytes of a
    // byte-wise line or source bytes of a plane row. Runs may overshoot.
    void run(Bytes& out, unsigned units, unsigned patternLen, bool fourPlane) {
        unsigned pos = 0;
        while (pos < units) {
            const unsigned left = units - pos;
            switch (below(5)) {
                case 0:
                case 1: {  // solid run, either value
                    const unsigned n = 1 + below(std::min(127u, left + 8));
                    out.push_back(static_cast<std::uint8_t>(n | (chance(50) ? 0x80u : 0u)));
                    pos += n;
                    break;
                }
                case 2:
                case 3: {  // literal run, now and then empty
                    const unsigned n = chance(5) ? 0 : 1 + below(std::min(255u, left));
                    out.insert(out.end(), {0x80, static_cast<std::uint8_t>(n)});
                    for (unsigned i = 0; i < n; ++i) out.push_back(byte());
                    pos += n;
                    break;
                }
                default: {  // pattern run; count 0 only away from position 0
                    unsigned n = 1 + below(std::max(1u, left / patternLen));
                    if (pos != 0 && chance(10)) n = 0;
                    out.insert(out.end(), {0x00, static_cast<std::uint8_t>(std::min(n, 255u))});
                    for (unsigned i = 0; i < patternLen; ++i) out.push_back(byte());
                    const unsigned copies = n == 0 ? (fourPlane ? 0 : 1) : std::min(n, 255u);
                    pos += copies * patternLen;
                    break;
                }
            }
        }
    }

    Bytes random(std::size_t n) {
        Bytes out(n);
        for (auto& b : out) b = byte();
        return out;
    }

private:
    std::mt19937 rng_;
};

struct Generated {
    std::string name;
    Bytes file;
    bool replication;  // holds replication records, so stops can leave copies owed
};

// Coded byte-wise lines until `bytes` of data; lineBytes from the header.
Bytes bytewiseLines(Coder& c, unsigned lineBytes, unsigned patternLen, std::size_t bytes) {
    Bytes data;
    while (data.size() < bytes) {
        if (c.chance(30)) c.record(data);
        c.run(data, lineBytes, patternLen, false);
    }
    return data;
}

// Coded scan lines of `planes` plane rows, each `rowBytes` source bytes.
Bytes planeLines(Coder& c, unsigned planes, unsigned rowBytes, unsigned patternLen, std::size_t bytes) {
    Bytes data;
    while (data.size() < bytes) {
        for (unsigned k = 0; k < planes; ++k) {
            if (c.chance(k == 0 ? 25 : 4)) c.record(data);
            c.run(data, rowBytes, patternLen, true);
        }
    }
    return data;
}

// `planes` planes of `width` pixels, `height` lines; with a colour word, a
// nine-word header that carries it.
TestHeader shaped(std::uint16_t planes, std::uint16_t width, std::uint16_t height, std::uint16_t patternLen,
                  std::optional<std::uint16_t> colourWord = std::nullopt) {
    TestHeader h;
    h.planes = planes;
    h.width = width;
    h.height = height;
    h.patternLen = patternLen;
    if (colourWord) {
        h.headerWords = 9;
        h.colourWord = *colourWord;
    }
    return h;
}

struct Recipe {
    const char* name;
    unsigned seed;
    TestHeader header;
    Bytes (*data)(Coder&);
    bool replication;
};

std::vector<Generated> generatedFiles() {
    const Recipe recipes[] = {
        // 800 bytes a line.
        {"random bytes, byte-wise", 11, shaped(1, 6400, 2500, 3), [](Coder& c) { return c.random(48000); },
         false},
        {"random bytes, four planes", 12, shaped(4, 1280, 2500, 2), [](Coder& c) { return c.random(60000); },
         false},
        // 24 bits per pixel, 18 header bytes.
        {"coded lines with replication, byte-wise, 9-word header", 13, shaped(3, 40, 2500, 3, 0),
         [](Coder& c) { return bytewiseLines(c, 120, 3, 45000); }, true},
        {"coded lines with replication, four planes", 14, shaped(4, 320, 1400, 2),
         [](Coder& c) { return planeLines(c, 4, 40, 2, 60000); }, true},
        // Two decoded lines a scan line, every other one skipped.
        {"coded 8-plane lines with replication, four planes", 15, shaped(8, 200, 1000, 1),
         [](Coder& c) { return planeLines(c, 8, 25, 1, 70000); }, true},
        // 8 bits per pixel, decoded byte-wise, every other line skipped.
        {"coded 8-plane lines with replication, byte-wise", 16, shaped(8, 100, 1200, 4, 1),
         [](Coder& c) { return bytewiseLines(c, 100, 4, 50000); }, true},
    };
    std::vector<Generated> out;
    for (const Recipe& r : recipes) {
        Coder c(r.seed);
        out.push_back({r.name, imgFile(r.header, r.data(c)), r.replication});
    }
    return out;
}

// Lowers the header's line count, when the data ends before it, to 4/5 of
// the lines found in the data, so that every save lies in the file.
void fitHeight(Bytes& file) {
    Stream probe(file);
    if (probe.open() != 0) std::abort();
    probe.log->lineDoneAnswer = [](std::size_t) { return 1; };
    const std::size_t height = probe.proc->header.hdrHeight;
    std::size_t lines = 0;
    while (probe.proc->save.lineNo < height) {
        probe.read();
        api().streamTell(probe.file.handle(), probe.proc);
        if (probe.proc->save.savePos >= file.size()) {
            const std::size_t fitted = lines * 4 / 5;
            file[14] = static_cast<std::uint8_t>(fitted >> 8);
            file[15] = static_cast<std::uint8_t>(fitted & 0xFF);
            return;
        }
        lines = probe.proc->save.lineNo;
    }
}

Bytes loadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SaveAndRestore, LinesAfterRestoreEqualThoseAfterSaveOnGeneratedFiles) {
    for (const Generated& g : generatedFiles()) {
        SCOPED_TRACE(g.name);
        ASSERT_GE(g.file.size(), 20000u);
        ASSERT_LE(g.file.size(), 100000u);
        ASSERT_NE(g.file.size() % ImgBlockSize, 0u);
        Bytes file = g.file;
        fitHeight(file);
        const std::uint32_t height = static_cast<std::uint32_t>(file[14]) << 8 | file[15];

        Summary sum;
        RoundTrip(file).run(spreadStops(height, 8, g.replication, height), sum);
        EXPECT_EQ(sum.unrestorable, 0u);
        EXPECT_GE(sum.furthestSave, 3 * ImgBlockSize) << "the saves do not spread over several blocks";
        EXPECT_GE(sum.earlierBlock, 1u) << "no restore went back to an earlier block";
        EXPECT_GE(sum.laterBlock, 1u) << "no restore went on to a later block";
        EXPECT_GE(sum.inBuffer, 1u) << "no restore within the buffer";
        if (g.replication) {
            EXPECT_GE(sum.savesWithCopiesOwed, 2u) << "no stop left copies owed";
        }
    }
}

TEST(SaveAndRestore, LinesAfterRestoreEqualThoseAfterSaveOnCorpusFiles) {
    const std::filesystem::path dir = QF_CORPUS_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".img") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes bytes = loadFile(path);
        ASSERT_GE(bytes.size(), 16u);
        const std::uint32_t height = static_cast<std::uint32_t>(bytes[14]) << 8 | bytes[15];

        Summary sum;
        RoundTrip(bytes).run(spreadStops(height, 6, true, height), sum);
        if (bytes.size() > 2 * ImgBlockSize) {
            EXPECT_GE(sum.earlierBlock, 1u);
        }
    }
}
