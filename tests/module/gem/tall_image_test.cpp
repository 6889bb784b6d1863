// SPDX-License-Identifier: MIT
// Whole pictures the size of page scans and beyond: thousands to 65535 lines,
// many of them copies from replication records, coded data far past 64 KB.
// Each picture is read three ways (no stops, a stop after every line, stops
// at chosen lines) and every call is compared with the reference decoder:
// the lines and signals delivered, the reading state, the saved position.
// The read that stops after every line saves its position after each line;
// restores then go back and forth between blocks, past 64 KB too, and a read
// after the end of the picture must do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/img_file.h"
#include "support/reference_decoder.h"

using namespace qftest;

namespace {

struct TallPicture {
    const char* name;
    bool fourPlane;
    std::uint16_t width;   // pixels, a multiple of 8
    std::uint16_t height;  // lines delivered by a read without stops
    unsigned seed;
    unsigned maxCopies;  // replication counts drawn from 2..maxCopies (0: none)
};

// A small deterministic generator, so every row is the same file every run.
struct Draw {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    unsigned below(unsigned n) { return next() % n; }
};

// One coded row of `bytes` source bytes: a literal stretch, a solid run of
// either kind, a pattern run (pattern length 2) and a literal tail, the mix
// drawn per line so that neighbouring lines differ.
void codeRow(Bytes& out, Draw& d, unsigned bytes) {
    unsigned pos = 0;
    while (pos < bytes) {
        const unsigned left = bytes - pos;
        switch (d.below(4)) {
            case 0: {  // literal
                const unsigned n = 1 + d.below(std::min(left, 12u));
                out.push_back(0x80);
                out.push_back(static_cast<std::uint8_t>(n));
                for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(d.next()));
                pos += n;
                break;
            }
            case 1:  // solid run of zero bytes, or of 0xFF bytes
            case 2: {
                const unsigned n = 1 + d.below(std::min(left, 20u));
                out.push_back(static_cast<std::uint8_t>(n | (d.below(2) != 0 ? 0x80u : 0u)));
                pos += n;
                break;
            }
            default: {  // pattern run, away from the start of the row
                if (pos == 0 || left < 4) {
                    out.push_back(0x80);
                    out.push_back(1);
                    out.push_back(static_cast<std::uint8_t>(d.next()));
                    pos += 1;
                    break;
                }
                const unsigned copies = 1 + d.below(left / 2);
                out.push_back(0x00);
                out.push_back(static_cast<std::uint8_t>(copies));
                out.push_back(static_cast<std::uint8_t>(d.next()));
                out.push_back(static_cast<std::uint8_t>(d.next()));
                pos += 2 * copies;
                break;
            }
        }
    }
}

struct Coded {
    Bytes file;
    std::size_t dataBytes = 0;
};

// Coded lines until a read without stops has delivered `height` lines: with
// copies drawn for about half of the lines, so that lines with a count and
// lines without one follow each other.
Coded makePicture(const TallPicture& p) {
    Draw d{p.seed};
    Bytes data;
    const unsigned rowBytes = p.width / 8u;
    unsigned delivered = 0;
    while (delivered < p.height) {
        unsigned copies = 1;
        if (p.maxCopies >= 2 && d.below(2) == 0) {
            copies = 2 + d.below(p.maxCopies - 1);
            data.insert(data.end(), {0x00, 0x00, 0xFF, static_cast<std::uint8_t>(copies)});
        }
        for (unsigned plane = 0; plane < (p.fourPlane ? 4u : 1u); ++plane) codeRow(data, d, rowBytes);
        delivered += copies;
    }
    TestHeader h;
    h.planes = p.fourPlane ? 4 : 1;
    h.patternLen = 2;
    h.width = p.width;
    h.height = p.height;
    Coded c;
    c.file = imgFile(h, data);
    c.dataBytes = data.size();
    return c;
}

// The host side of one stream: lean routines that keep what one read call
// delivered, in the reference decoder's terms, and answer the line-done
// signal by the line number.
struct TallHost {
    ImgProc* proc = nullptr;
    std::set<std::uint32_t> stopAt;
    bool stopAlways = false;
    std::vector<ModelCall> calls;

    std::int32_t answer(std::uint16_t lineNo) const {
        return stopAlways || stopAt.count(lineNo) != 0 ? 1 : 0;
    }

    static TallHost& self(void* u1) { return *static_cast<TallHost*>(u1); }
    static void onLine(const std::uint8_t* line, void* u1, void*) {
        TallHost& h = self(u1);
        h.calls.push_back({true, 0, h.proc->save.lineNo, Bytes(line, line + h.proc->lineBytes)});
    }
    static std::int32_t onSignal(std::int32_t code, std::int32_t, void* u1, void*) {
        TallHost& h = self(u1);
        h.calls.push_back({false, code, h.proc->save.lineNo, {}});
        return code == SignalLineDone ? h.answer(h.proc->save.lineNo) : 0;
    }

    void install() {
        api().setUser(this, nullptr, proc);
        api().setSoRtn(RtnIdLine, reinterpret_cast<SoRtn>(&onLine), proc);
        api().setSoRtn(RtnIdSignal, reinterpret_cast<SoRtn>(&onSignal), proc);
    }
};

struct SavePoint {
    std::uint8_t block[sizeof(ImgSave)];
    std::uint32_t pos;
    ModelCall next;  // the line the following call delivered
};

constexpr std::size_t kHeaderBytes = 16;

// One stream of the module on the picture, beside the reference decoder.
class TallRead {
public:
    TallRead(const TallPicture& p, const Coded& coded) : stream_(coded.file), dataBytes_(coded.dataBytes) {
        EXPECT_EQ(stream_.open(), 0);
        EXPECT_EQ(stream_.proc->lineBytes, p.width / (p.fourPlane ? 2u : 8u));
        host.proc = stream_.proc;
        host.install();
        ReferenceDecoder::Setup s;
        s.fourPlane = p.fourPlane;
        s.lineBytes = stream_.proc->lineBytes;
        s.patternLen = 2;
        s.height = p.height;
        model_ = std::make_unique<ReferenceDecoder>(
            s, Bytes(coded.file.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes), coded.file.end()));
        std::copy(stream_.proc->line, stream_.proc->line + s.lineBytes, model_->mem.begin());
        // The model's calls are moved out at every signal, which keeps its
        // count of lines so far cheap over a call of 65535 lines.
        model_->lineDoneAnswer = [this](std::size_t) {
            drainModel();
            return host.answer(model_->lineNo);
        };
    }

    ImgProc* proc() { return stream_.proc; }
    const ImgSave& state() { return stream_.proc->save; }
    const ReferenceDecoder& model() const { return *model_; }

    // One read call on the module and the model; false once they differ.
    bool readAndCompare(const char* how) {
        host.calls.clear();
        modelCalls_.clear();
        const std::uint16_t before = state().lineNo;
        EXPECT_EQ(api().streamRead(stream_.file.handle(), proc()), 0);
        model_->read();
        drainModel();
        const ImgSave& s = state();
        const bool same = host.calls == modelCalls_ && s.lineNo == model_->lineNo &&
                          s.repeatCount == model_->repeatCount && s.halfToggle == model_->halfToggle;
        EXPECT_TRUE(same) << how << ": the call that began after line " << before << " made "
                          << host.calls.size() << " routine calls (reference " << modelCalls_.size()
                          << "), lineNo " << s.lineNo << " (reference " << model_->lineNo << "), repeatCount "
                          << s.repeatCount << " (reference " << model_->repeatCount << ")";
        return same;
    }

    // A plain read call, its deliveries in host.calls.
    void read() {
        host.calls.clear();
        EXPECT_EQ(api().streamRead(stream_.file.handle(), proc()), 0);
    }

    // After the last line: a further call takes nothing and calls nothing.
    void expectEndDoesNothing(const char* how) {
        const std::size_t io = stream_.file.log.size();
        const std::uint16_t lineNo = state().lineNo;
        read();
        EXPECT_TRUE(host.calls.empty())
            << how << ": a read after line " << lineNo << " made " << host.calls.size() << " routine calls";
        EXPECT_EQ(stream_.file.log.size(), io) << how << ": a read after the end used the file";
        EXPECT_EQ(state().lineNo, lineNo) << how;
    }

    // Tell and take the save block; while the model reads with the module,
    // the position must be the model's.
    SavePoint save(bool withModel = true) {
        SavePoint sp{};
        EXPECT_EQ(api().streamTell(stream_.file.handle(), proc()), 0);
        sp.pos = state().savePos;
        api().getData(sp.block, proc());
        if (withModel && model_->taken <= dataBytes_) {
            EXPECT_EQ(sp.pos, kHeaderBytes + model_->taken) << "saved position after line " << model_->lineNo;
        }
        return sp;
    }

    // Restores a save; true when the seek succeeded and tell gives it back.
    bool restore(const SavePoint& sp) {
        api().setData(sp.block, proc());
        const std::int32_t seek = api().streamSeek(stream_.file.handle(), proc());
        EXPECT_EQ(seek, 0);
        EXPECT_EQ(api().streamTell(stream_.file.handle(), proc()), 0);
        EXPECT_EQ(state().savePos, sp.pos);
        return seek == 0 && state().savePos == sp.pos;
    }

    TallHost host;

private:
    Stream stream_;
    std::size_t dataBytes_;
    std::unique_ptr<ReferenceDecoder> model_;
    std::vector<ModelCall> modelCalls_;

    void drainModel() {
        std::move(model_->calls.begin(), model_->calls.end(), std::back_inserter(modelCalls_));
        model_->calls.clear();
    }
};

// No stops: one call delivers the whole picture, and the data ends exactly
// at its last line. Restoring the end after an early restore reads nothing.
void readWithoutStops(const TallPicture& p, const Coded& coded) {
    SCOPED_TRACE("no stops");
    TallRead r(p, coded);
    const SavePoint start = r.save();
    ASSERT_TRUE(r.readAndCompare("no stops"));
    ASSERT_EQ(r.state().lineNo, p.height);
    ASSERT_EQ(r.model().taken, coded.dataBytes) << "the picture's data ends at its last line";
    r.expectEndDoesNothing("no stops");
    const SavePoint end = r.save();
    ASSERT_EQ(end.pos, kHeaderBytes + coded.dataBytes);
    ASSERT_TRUE(r.restore(start));
    r.host.stopAlways = true;
    r.read();
    ASSERT_EQ(r.host.calls.size(), 2u) << "the first line again";
    ASSERT_TRUE(r.restore(end));
    r.expectEndDoesNothing("restored to the end");
}

// A stop after every line and a save after each call; then restores into
// earlier and later blocks, into the block held and past 64 KB, each followed
// by reads that must deliver what the same reads delivered after the save.
void readLineByLine(const TallPicture& p, const Coded& coded) {
    SCOPED_TRACE("a stop after every line");
    TallRead r(p, coded);
    r.host.stopAlways = true;
    std::vector<SavePoint> saves{r.save()};
    while (r.state().lineNo < p.height) {
        if (!r.readAndCompare("a stop after every line")) return;
        ASSERT_EQ(r.host.calls.size(), 2u);
        saves.back().next = r.host.calls.front();
        saves.push_back(r.save());
    }
    r.expectEndDoesNothing("a stop after every line");

    const auto end = static_cast<std::uint32_t>(kHeaderBytes + coded.dataBytes);
    ASSERT_GT(end, 65536u + 4096u * 4) << "the picture reaches past 64 KB";
    auto firstAt = [&](std::uint32_t pos) {
        const auto it =
            std::find_if(saves.begin(), saves.end(), [&](const SavePoint& s) { return s.pos >= pos; });
        return static_cast<std::size_t>(it - saves.begin());
    };
    std::vector<std::size_t> order;
    for (const std::uint32_t pos :
         {end - end / 3, 4100u, 70000u, 65536u + 4096u * 3 + 1000u, 1u, end - 5000u}) {
        order.push_back(firstAt(pos));
        order.push_back(firstAt(pos) + 1);  // in the block held, or just past it
    }
    order.push_back(2001);
    for (const std::size_t k : order) {
        if (k + 3 >= saves.size() || saves[k + 3].pos >= end) continue;
        SCOPED_TRACE("restore to the save after line " + std::to_string(k) + ", position " +
                     std::to_string(saves[k].pos));
        ASSERT_TRUE(r.restore(saves[k]));
        for (std::size_t i = k; i < k + 3; ++i) {
            r.read();
            ASSERT_FALSE(r.host.calls.empty());
            ASSERT_EQ(r.host.calls.front(), saves[i].next) << "line " << i + 1 << " after the restore";
            ASSERT_EQ(r.save(false).pos, saves[i + 1].pos);
        }
    }
}

// Stops at chosen lines: past 2000 (often while copies are owed), at
// block-sized line numbers, at 32767 and 32768, just before the end.
void readWithChosenStops(const TallPicture& p, const Coded& coded) {
    SCOPED_TRACE("stops at chosen lines");
    TallRead r(p, coded);
    r.host.stopAt = {2001, 2002, 2003, 3000, 3001, 4096, 4097, 32767, 32768, 32769};
    r.host.stopAt.insert(p.height - 1u);
    r.host.stopAt.insert(p.height - 2u);
    unsigned owedAtStop = 0;
    std::size_t calls = 0;
    while (r.state().lineNo < p.height) {
        if (!r.readAndCompare("stops at chosen lines")) return;
        ASSERT_LT(++calls, r.host.stopAt.size() + 2);
        if (r.state().lineNo < p.height && r.state().lineNo > 2000 && r.state().repeatCount > 1) ++owedAtStop;
    }
    r.expectEndDoesNothing("stops at chosen lines");
    if (p.maxCopies >= 2) {
        EXPECT_GT(owedAtStop, 0u) << "the picture has a stop past line 2000 with copies owed";
    }
}

TEST(TallImageTest, EveryLineAsTheReferenceDeliversItThroughStopsSavesAndRestores) {
    const TallPicture pictures[] = {
        {"bilevel, 2400 lines of 128 bytes", false, 1024, 2400, 1, 0},
        {"bilevel, 32768 lines", false, 32, 32768, 2, 4},
        {"bilevel, 40000 lines, wide copies", false, 96, 40000, 3, 6},
        {"bilevel, 65535 lines", false, 32, 65535, 4, 5},
        {"four-plane, 5000 lines of 128 bytes", true, 256, 5000, 5, 3},
        {"four-plane, 33000 lines", true, 32, 33000, 6, 3},
        {"four-plane, 65535 lines", true, 16, 65535, 7, 4},
    };
    for (const TallPicture& p : pictures) {
        SCOPED_TRACE(p.name);
        const Coded coded = makePicture(p);
        readWithoutStops(p, coded);
        readLineByLine(p, coded);
        readWithChosenStops(p, coded);
    }
}

}  // namespace
