// SPDX-License-Identifier: MIT
// Fuzz entry: one input drives the module through the whole host sequence.
//
// The input is read apart in fuzz_input.h: 32 control bytes, then an I/O
// plan and routine ids when asked for, then the file (as it stands, or as
// fragments repeated, for tall and large pictures). The control bytes are
// the host's choices (their layout is beside Control, in fuzz_input.h).
//
// Besides faults (ASan, UBSan, guard pages), every input is checked against
// what a host may rely on whatever the file holds: results, FileInfo and the
// entry table written as agreed, every VwGetInfo answer, a zero-filled record
// from VwAllocProc, the module-level block with a zero-filled scratch area,
// the routine record slot by slot, routines
// called with the record's user values and the line buffer, lines counted up
// to the image height and not beyond, at most one line per call when the
// do-nothing routine answers the signal, nothing delivered after a stop
// request, a read on the closed record taking and calling nothing, every
// seek and read of the I/O object made by the block rule, no host block
// leaked or released twice, every restore's seek, read and result as the
// blocks served decide them, after a genuine restore the same deliveries as
// after the save, and a second open of the record giving what the first
// gave. What open must give (header fields, format,
// resolutions, line size, line buffer size, where the data begins) and the
// palette are worked out by this host from the bytes its I/O object
// delivers, not read back from the module (tests/support/file_oracle.h). Every read call
// is also made on the plain reference decoder of the tests
// (tests/support/reference_decoder.h), set up from those expectations and
// given the same signal answers: the module must deliver the same lines,
// byte for byte, the same signals and the same reading state, over the whole
// picture, on from every restore (a save block of the host's own included;
// after a failed one, with the bytes the buffer still holds), until a single
// call takes the module half the time budget (the model, which unpacks
// every copy of a four-plane pattern, would take hundreds of times as long).
// Work per input is bounded by a time budget (QF_FUZZ_BUDGET_MS, 4 ms by
// default): past it every line-done signal asks to stop and no further call
// is made.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "qf_img/entry_points.h"
#include "support/file_oracle.h"
#include "support/host_memory.h"
#include "support/line_hash.h"
#include "support/module_api.h"
#include "support/reference_decoder.h"

namespace {

using qffuzz::Bytes;
using qffuzz::Control;
using qftest::api;

constexpr std::uint32_t kLargestHostBlock = 8u << 20;  // the host refuses more
constexpr std::uint32_t kScratchOptions[8] = {0, 4194303, 1, 2, 4194304, 4194305, 64, 1024};
// A scratch area above this may be refused by the process heap.
constexpr std::uint32_t kHeapMayRefuse = 1u << 30;
constexpr std::uint8_t kCanary = 0x5C;

#define QF_CHECK_SCOPE "host sequence"

std::chrono::milliseconds budget() {
    static const long ms = [] {
        const char* v = std::getenv("QF_FUZZ_BUDGET_MS");
        const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        return n > 0 ? n : 4L;
    }();
    return std::chrono::milliseconds(ms);
}

// How far inputs have reached, reported on stderr each time a new stretch
// of 4096 lines or a new 64 KB of file positions is reached.
struct Reach {
    std::uint32_t lineNo = 0;
    std::uint32_t readPos = 0;
    void line(std::uint32_t n) {
        if (n / 4096 > lineNo / 4096) std::fprintf(stderr, "qf reach: lineNo %u\n", n);
        if (n > lineNo) lineNo = n;
    }
    void read(std::uint32_t pos) {
        if (pos / 65536 > readPos / 65536) std::fprintf(stderr, "qf reach: block read at %u\n", pos);
        if (pos > readPos) readPos = pos;
    }
} reach;

// One event that a host sees during reading, for comparing two runs.
struct Delivery {
    std::uint16_t lineNo;
    std::int32_t signal;  // 0 for a line
    std::uint64_t hash;   // of the line's lineBytes bytes
    bool operator==(const Delivery&) const = default;
};

// The host's I/O object: the file served by the plan of fuzz_input.h, every
// call checked against the block rule. Reads are made only at multiples of
// 4096, each right after a seek to its own position, into the record's
// buffer, for 4096 bytes, with the count variable set to 0; outside a
// restore they follow each other block by block from position 0, and none
// follows a block that was not whole.
class HostileFile {
public:
    HostileFile(const Bytes& file, const qffuzz::IoPlan& plan, bool noCount)
        : file_(file), plan_(plan), noCount_(noCount) {
        io_.object.read = &readOp;
        io_.object.seek = &seekOp;
        io_.owner = this;
        handle_.io = &io_.object;
    }
    FileHandle* handle() { return &handle_; }

    // A new open reads from position 0 again.
    void restart() {
        sought_.reset();
        next_ = 0;
        ended_ = false;
    }

    // What a restore to `pos` must do, from the reads this object served:
    // a position among the bytes of the block read last costs one seek, to
    // that block's end, and no read; any other one seek and one read of its
    // block, and the restore fails (-1) exactly when that read delivers
    // nothing.
    struct RestoreForecast {
        bool reads;
        std::uint32_t seekTo;
        std::int32_t result;
        std::uint32_t block;  // the block read (reads) or held
    };
    RestoreForecast forecastRestore(std::uint32_t pos) const {
        if (lastKept > 0 && lastReadPos <= pos && pos - lastReadPos < static_cast<std::uint32_t>(lastKept))
            return {false, lastReadPos + qffuzz::kBlock, 0, lastReadPos};
        const std::uint32_t aligned = pos & ~std::uint32_t{qffuzz::kBlock - 1};
        const std::int16_t kept = qffuzz::keptCount(qffuzz::hostRead(file_, plan_, aligned, noCount_));
        return {true, aligned, kept <= 0 ? -1 : 0, aligned};
    }

    // The block buffer as this object's reads left it (the record's buffer
    // is zero-filled at first), and the last read: its position and the
    // count the module keeps from it.
    std::uint8_t shadow[qffuzz::kBlock] = {};
    std::uint32_t lastReadPos = 0;
    std::int16_t lastKept = 0;

    const ImgProc* proc = nullptr;
    bool inRestore = false;  // set by the host around VwStreamSeek
    // The calls of the restore under way, and the last position sought.
    unsigned restoreSeeks = 0, restoreReads = 0;
    std::uint32_t lastSought = 0;
    std::size_t calls = 0;  // seeks and reads

private:
    struct Io {
        IoObject object;
        HostileFile* owner;
    };

    static HostileFile& of(IoObject* self) { return *reinterpret_cast<Io*>(self)->owner; }

    static std::int32_t seekOp(IoObject* self, std::int32_t whence, std::uint32_t pos) {
        HostileFile& f = of(self);
        ++f.calls;
        QF_CHECK(whence == 0, "seeks are from the start of the file");
        f.sought_ = pos;
        f.lastSought = pos;
        if (f.inRestore) ++f.restoreSeeks;
        return 0;
    }

    static std::int32_t readOp(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got) {
        HostileFile& f = of(self);
        ++f.calls;
        QF_CHECK(f.sought_.has_value(), "every read comes right after a seek");
        const std::uint32_t pos = *f.sought_;
        f.sought_.reset();
        QF_CHECK(pos % qffuzz::kBlock == 0, "reads are made at multiples of 4096");
        QF_CHECK(count == qffuzz::kBlock, "reads ask for one block");
        QF_CHECK(f.proc != nullptr && dest == f.proc->buf, "reads go into the record's block buffer");
        QF_CHECK(got != nullptr && *got == 0, "the count variable is 0 before a read");
        if (f.inRestore) ++f.restoreReads;
        if (!f.inRestore) {
            QF_CHECK(!f.ended_, "no read after a block that was not whole, but in a restore");
            QF_CHECK(pos == f.next_, "outside a restore, reads follow each other block by block");
        }
        const qffuzz::BlockRead r = qffuzz::hostRead(f.file_, f.plan_, pos, f.noCount_);
        r.place(f.file_, pos, static_cast<std::uint8_t*>(dest));
        std::memcpy(f.shadow, dest, r.placed());
        if (r.storesCount) *got = r.count;
        const std::int16_t kept = qffuzz::keptCount(r);
        f.lastReadPos = pos;
        f.lastKept = kept;
        f.ended_ = kept < static_cast<std::int16_t>(qffuzz::kBlock);
        f.next_ = pos + qffuzz::kBlock;
        if (!f.inRestore) reach.read(pos);
        return 0;
    }

    const Bytes& file_;
    const qffuzz::IoPlan& plan_;
    bool noCount_;
    std::optional<std::uint32_t> sought_;
    std::uint32_t next_ = 0;
    bool ended_ = false;
    Io io_{};
    FileHandle handle_{};
};

struct Host {
    const Control* control = nullptr;
    ImgProc* proc = nullptr;
    std::uint32_t height = 0;
    std::chrono::steady_clock::time_point deadline;

    // Per read call.
    std::size_t linesThisCall = 0;
    bool callOver = false;  // a stop request or the image-done signal came
    bool budgetOver = false;

    std::vector<Delivery>* recording = nullptr;
    std::vector<Delivery> thisCall;             // deliveries of the current read call
    std::vector<std::int32_t> answersThisCall;  // line-done answers given in it
    std::vector<qftest::Rgb> palette;           // colours of the last section start
    unsigned paletteOpens = 0, paletteCloses = 0;

    // The reference decoder replays each call after it, several times as
    // slow as the module: a call is cut short when the time it has taken,
    // with the model's replay of it, would pass the budget.
    std::chrono::steady_clock::time_point callStart;
    double modelRatio = 4.0;  // model time over module time, as seen so far
    bool overBudget() {
        if (budgetOver) return true;
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> call = now - callStart;
        const auto projected =
            now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(call * modelRatio);
        if (projected > deadline) budgetOver = true;
        return budgetOver;
    }
};

constexpr std::uintptr_t kUser2 = 0x7E57AB1E;
volatile std::uint64_t lineSum;

Host& hostOf(void* user1, void* user2) {
    QF_CHECK(reinterpret_cast<std::uintptr_t>(user2) == kUser2, "user2 passed unchanged");
    return *static_cast<Host*>(user1);
}

void onLine(const std::uint8_t* line, void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    ImgProc* proc = h.proc;
    QF_CHECK(!h.callOver, "no line after a stop request or the image-done signal");
    QF_CHECK(line == proc->line && line != nullptr, "the line routine gets the line buffer");
    QF_CHECK(proc->save.lineNo >= 1 && proc->save.lineNo <= h.height,
             "lineNo counts this line, up to the height");
    if (!h.control->signalAnswers())
        QF_CHECK(h.linesThisCall == 0, "one line per call when the do-nothing routine signals");
    const std::size_t n = proc->lineBytes;
    const std::uint64_t hash = qftest::lineHash(line, n);  // the host reads every byte
    lineSum = lineSum + hash;
    ++h.linesThisCall;
    reach.line(proc->save.lineNo);
    const Delivery d{proc->save.lineNo, 0, hash};
    h.thisCall.push_back(d);
    if (h.recording != nullptr) h.recording->push_back(d);
}

std::int32_t onSignal(std::int32_t code, std::int32_t zero, void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    ImgProc* proc = h.proc;
    QF_CHECK(zero == 0, "the signal's second argument is 0");
    QF_CHECK(code == SignalLineDone || code == SignalImageDone, "signal codes");
    QF_CHECK(h.linesThisCall != 0 && !h.callOver, "a signal follows each delivered line");
    const Delivery d{proc->save.lineNo, code, 0};
    h.thisCall.push_back(d);
    if (h.recording != nullptr) h.recording->push_back(d);
    if (code == SignalImageDone) {
        QF_CHECK(proc->save.lineNo == h.height, "image done exactly at the height");
        h.callOver = true;
        return h.control->stopAnswer();  // not looked at
    }
    QF_CHECK(proc->save.lineNo < h.height, "line done before the height");
    const bool stop = h.control->stopsAt(proc->save.lineNo) || h.overBudget();
    h.callOver = stop;
    const std::int32_t answer = stop ? h.control->stopAnswer() : h.control->goOnAnswer();
    h.answersThisCall.push_back(answer);
    return answer;
}

void onSection(std::int32_t kind, std::int32_t a, std::int32_t b, void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    QF_CHECK(kind == SectionKindBitmap && a == 0 && b == 0, "section arguments");
    h.palette.clear();
    h.paletteOpens = h.paletteCloses = 0;
}

void onHeader(const BitmapHeader* header, void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    QF_CHECK(header == &h.proc->header, "the header routine gets the record's header");
}

void onPaletteOpen(void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    QF_CHECK(h.paletteOpens++ == 0 && h.palette.empty(), "the palette opens once, before its colours");
}

void onPaletteClose(void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    QF_CHECK(h.paletteOpens == 1 && h.paletteCloses++ == 0, "the palette closes once, after it opened");
}

void onPaletteColor(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    QF_CHECK(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255, "colour components are bytes");
    QF_CHECK(h.paletteOpens == 1 && h.paletteCloses == 0, "colours come between open and close");
    h.palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
}

template <class Fn>
SoRtn rtn(Fn fn) {
    return reinterpret_cast<SoRtn>(fn);
}

// Routine ids from the input installed into the stream's record before the
// host's own routines, odd ones as null: each slot must then hold exactly
// what the id map says, and every other slot what it held before.
void installRoutineIds(ImgProc* proc, const std::uint8_t* ids) {
    SoRtn expected[SoRtnSlotCount];
    std::memcpy(expected, proc->rtn.slot, sizeof expected);
    const auto dummy = rtn(api().soDummy);
    for (unsigned i = 0; i < 4; ++i) {
        const auto id = static_cast<std::int16_t>(ids[2 * i] | ids[2 * i + 1] << 8);
        // Small ids are common in the input; fold the rest into -2..151.
        const auto folded = static_cast<std::int16_t>(id >= -2 && id <= 151 ? id : (id & 0xFF) % 154 - 2);
        const SoRtn given =
            i % 2 == 0 ? nullptr : reinterpret_cast<SoRtn>(static_cast<std::uintptr_t>(0x51070 + i));
        api().setSoRtn(folded, given, proc);
        const int slot = qftest::routineSlot(folded);
        if (slot < 0) continue;
        const SoRtn stored = given == nullptr ? dummy : given;
        expected[slot] = stored;
        if (folded == 121) expected[9] = stored;
    }
    for (unsigned s = 0; s < SoRtnSlotCount; ++s)
        QF_CHECK(proc->rtn.slot[s] == expected[s],
                 "VwSetSoRtn stores into the slot of the id and nowhere else");
}

void checkEntryTable(std::uint16_t level) {
    EntryTable table;
    const auto sentinel = reinterpret_cast<VwEntry>(static_cast<std::uintptr_t>(0xDEAD0001));
    for (VwEntry& e : table.slot) e = sentinel;
    api().getRtns(&table, level);
    QF_CHECK(table.slot[34] == nullptr && table.slot[35] == nullptr, "slots 34 and 35 cleared");
    for (unsigned s = 0; s < 34; ++s) {
        const bool written = level != 0 && (s <= 17 || (s == 18 && level > 18) ||
                                            (s >= 19 && s <= 22 && level > 22) || (s >= 23 && level > 29));
        if (!written)
            QF_CHECK(table.slot[s] == sentinel, "unwritten entry slots keep the host's value");
        else
            QF_CHECK(table.slot[s] == api().table.slot[s], "written entry slots match host level 30");
    }
}

// The build date and time answers: "Mmm dd yyyy" and "hh:mm:ss", each with
// its NUL.
bool isBuildDate(const std::uint8_t* a) {
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    bool month = false;
    for (unsigned m = 0; m < 12; ++m) month = month || std::memcmp(a, kMonths + 3 * m, 3) == 0;
    auto digit = [&](unsigned i) { return a[i] >= '0' && a[i] <= '9'; };
    return month && a[3] == ' ' && (a[4] == ' ' || digit(4)) && digit(5) && a[6] == ' ' && digit(7) &&
           digit(8) && digit(9) && digit(10) && a[11] == 0;
}

bool isBuildTime(const std::uint8_t* a) {
    auto digit = [&](unsigned i) { return a[i] >= '0' && a[i] <= '9'; };
    return digit(0) && digit(1) && a[2] == ':' && digit(3) && digit(4) && a[5] == ':' && digit(6) &&
           digit(7) && a[8] == 0;
}

// One VwGetInfo query: codes 1 to 13 answer 1 and write exactly their
// answer's bytes, every other code answers 0 and writes nothing.
void checkInfo(std::uint16_t code) {
    struct Fixed {
        unsigned bytes;
        std::uint32_t value;
    };
    // Codes 1 to 13; the date (8) and time (9) are checked for their form.
    static constexpr Fixed kAnswers[14] = {{0, 0},   {2, 12}, {2, 4232},        {2, 48}, {2, 400},
                                           {2, 440}, {2, 1},  {2, 1513},        {12, 0}, {9, 0},
                                           {2, 0},   {2, 0},  {4, 0x12345678u}, {4, 0}};
    // The date and time first seen: every later answer is the same.
    static std::uint8_t firstDate[12], firstTime[9];
    static bool seen[2] = {};
    std::uint8_t answer[32];
    std::memset(answer, kCanary, sizeof answer);
    const std::int32_t known = api().getInfo(answer, code);
    QF_CHECK(known == (code >= 1 && code <= 13 ? 1 : 0), "VwGetInfo answers codes 1 to 13");
    const unsigned written = known != 0 ? kAnswers[code].bytes : 0;
    for (std::size_t i = written; i < sizeof answer; ++i)
        QF_CHECK(answer[i] == kCanary, "VwGetInfo writes only its answer");
    if (written == 2) {
        std::uint16_t v;
        std::memcpy(&v, answer, 2);
        QF_CHECK(v == kAnswers[code].value, "VwGetInfo's 16-bit answers");
    } else if (written == 4) {
        std::uint32_t v;
        std::memcpy(&v, answer, 4);
        QF_CHECK(v == kAnswers[code].value, "VwGetInfo's 32-bit answers");
    } else if (written != 0) {
        const bool date = code == 8;
        QF_CHECK(date ? isBuildDate(answer) : isBuildTime(answer), "VwGetInfo's build date and time texts");
        std::uint8_t* first = date ? firstDate : firstTime;
        if (!seen[date ? 0 : 1]) std::memcpy(first, answer, written);
        seen[date ? 0 : 1] = true;
        QF_CHECK(std::memcmp(first, answer, written) == 0,
                 "VwGetInfo gives the same date and time every time");
    }
}

// Every query of the table, the input's own code, and the do-nothing
// exports, which do nothing whatever they are given.
void checkInfoAndDoNothingExports(std::uint16_t code) {
    for (std::uint16_t c = 0; c <= 14; ++c) checkInfo(c);
    checkInfo(code);
    checkInfo(0xFFFF);
    QF_CHECK(api().doSpecial() == 0, "VwDoSpecial gives 0");
    api().streamReadRecord();
    api().getSectionData();
    api().setSectionData();
}

// A record fresh from VwAllocProc reads zero everywhere but procHandle,
// which holds its own live, locked handle (host blocks come filled with
// 0xA5: nothing is zero unless the module zeroed it).
void checkFreshRecord(const ImgProc* proc) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(proc);
    const std::size_t handleAt = offsetof(ImgProc, procHandle);
    for (std::size_t i = 0; i < sizeof(ImgProc); ++i)
        if (i < handleAt || i >= handleAt + sizeof proc->procHandle)
            QF_CHECK(bytes[i] == 0, "VwAllocProc gives a zero-filled record");
    QF_CHECK(qftest::hostmem::isLocked(proc->procHandle) &&
                 qftest::hostmem::blockSize(proc->procHandle) == sizeof(ImgProc),
             "procHandle is the record's own locked block");
}

std::uint32_t expectedScratch(const Control& c) {
    const std::uint8_t v = c.option;
    if (v == 0) return 2048;
    const std::uint32_t kilobytes = v < 8 ? kScratchOptions[v] : v;
    return kilobytes * 1024u;
}

void setOption(const Control& c) {
    qftest::hostopt::reset();
    if (c.option == 0) {
        unsigned char scribble[16];
        std::memset(scribble, 0xC3, sizeof scribble);
        qftest::hostopt::setUnreadable(scribble);
    } else {
        qftest::hostopt::setScratchKilobytes(c.option < 8 ? kScratchOptions[c.option] : c.option);
    }
}

bool allZero(const void* p, std::size_t n) {
    static const std::uint8_t kZeros[4096] = {};
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t at = 0; at < n; at += sizeof kZeros)
        if (std::memcmp(b + at, kZeros, std::min(n - at, sizeof kZeros)) != 0) return false;
    return true;
}

// The module-level block: its fields, zero in its reserved bytes, and a
// zero-filled scratch area of the option's size.
void checkLocalBlock(const Control& c, ImgLocal* block, void* hostValue) {
    const std::uint32_t size = expectedScratch(c);
    if (block == nullptr) {
        QF_CHECK(size == 0 || size > kHeapMayRefuse,
                 "a module-level block unless the heap refuses the scratch area");
        return;
    }
    QF_CHECK(block->hostValue == hostValue && block->scratchSize == size, "module-level block fields");
    QF_CHECK(allZero(block->reserved0, sizeof block->reserved0) && block->reserved44 == 0,
             "the module-level block's reserved bytes are zero");
    QF_CHECK(block->scratch != nullptr || size == 0, "scratch area");
    // Up to its first megabyte and its last page: a heap that grants the
    // area of nearly 4 GB gives fresh pages, which only the module's first
    // writes would make anything but zero.
    if (block->scratch != nullptr) {
        const auto* area = static_cast<const std::uint8_t*>(block->scratch);
        const std::size_t head = std::min<std::size_t>(size, 1u << 20),
                          tail = std::min<std::size_t>(size, 4096);
        QF_CHECK(allZero(area, head) && allZero(area + size - tail, tail), "the scratch area is zero-filled");
    }
}

void checkLocalUpSlots(const ImgProc* record, SoRtn before127, SoRtn before128) {
    const auto dummy = rtn(api().soDummy);
    for (unsigned s = 0; s < SoRtnSlotCount; ++s) {
        if (s == 127)
            QF_CHECK(record->rtn.slot[s] == before127, "slot 127 left alone");
        else if (s == 128)
            QF_CHECK(record->rtn.slot[s] == before128, "slot 128 left alone");
        else
            QF_CHECK(record->rtn.slot[s] == dummy, "VwLocalUp fills routine slots with SODummy");
    }
}

std::int32_t typeIdOf(const Control& c) {
    switch (c.typeIdChoice()) {
        case 0: return ImgFileTypeId;
        case 1: return ImgFileTypeId | 0x2A0000;
        case 2: return ImgFileTypeId + 1;
        default: return -ImgFileTypeId;
    }
}

void checkFileInfo(const std::uint8_t* info, std::size_t size, bool written) {
    using qftest::kFileInfoHead, qftest::kFileInfoNameOffset, qftest::kFileTypeName;
    for (std::size_t i = 0; i < size; ++i) {
        bool ok;
        if (written && i < kFileInfoHead.size())
            ok = info[i] == kFileInfoHead[i];
        else if (written && i >= kFileInfoNameOffset && i < kFileInfoNameOffset + sizeof kFileTypeName)
            ok = info[i] == static_cast<std::uint8_t>(kFileTypeName[i - kFileInfoNameOffset]);
        else
            ok = info[i] == kCanary;
        QF_CHECK(ok, "FileInfo written exactly where agreed");
    }
}

// Where the model's bytes come from, and the position the module tells
// after the model's takes: `base` plus the takes so far (starting from
// `startTakes`), takes past the end of the `size` bytes counting up to
// `pastLimit` of them, as the record's 16-bit count of bytes left goes.
struct ModelInput {
    std::uint32_t base = 0;
    std::size_t size = 0;
    std::size_t startTakes = 0;
    std::uint32_t pastLimit = 32768;
    std::uint32_t told(std::size_t taken) const {
        return base + qftest::toldPosition(size, startTakes + taken, pastLimit);
    }
};

// The record after open against what this host worked out from the bytes.
void checkOpened(FileHandle* file, ImgProc* proc, const qftest::ExpectedOpen& e,
                 std::uint32_t toldAfterHeader) {
    const BitmapHeader& h = proc->header;
    QF_CHECK(h.hdrSize == 72 && h.hdrTileHeight == 1 && h.hdrPlanes == 1, "fixed header fields");
    QF_CHECK(h.hdrWidth == e.width && h.hdrTileWidth == e.width && h.hdrHeight == e.height,
             "width and height from the file");
    QF_CHECK(h.hdrFormat == e.format && h.hdrBitsPerPixel == e.bitsPerPixel, "format and bits per pixel");
    QF_CHECK(h.hdrHorzDpi == e.horzDpi && h.hdrVertDpi == e.vertDpi, "resolutions from the pixel sizes");
    QF_CHECK(h.reserved8 == 0, "unused header words stay 0");
    for (const std::uint32_t w : h.reserved44) QF_CHECK(w == 0, "unused header words stay 0");
    QF_CHECK(proc->lineBytes == e.lineBytes, "line size");
    QF_CHECK(proc->patternLen == e.patternLen && proc->headerWords == e.headerWords &&
                 proc->colourWord == e.colourWord,
             "pattern length, header length and colour word from the file");
    QF_CHECK(proc->line != nullptr && qftest::hostmem::isLocked(proc->lineHandle), "line buffer held locked");
    QF_CHECK(qftest::hostmem::blockSize(proc->lineHandle) == e.lineBufferSize, "line buffer size");
    QF_CHECK(proc->save.lineNo == 0 && proc->save.repeatCount == 0 && proc->save.halfToggle == 0 &&
                 proc->save.skipHalf == e.skipHalf,
             "reading state at open");
    // Where reading stands, as the module tells it: right after the header.
    api().streamTell(file, proc);
    QF_CHECK(proc->save.savePos == toldAfterHeader, "open leaves the input right after the header");
}

// Bytes that the I/O object delivers: `size` bytes from `start` of `bytes`.
struct StreamBytes {
    std::shared_ptr<const Bytes> bytes;
    std::size_t start = 0, size = 0;
    std::span<const std::uint8_t> span() const { return {bytes->data() + start, size}; }
};

class Sequence {
public:
    Sequence(const Control& c, std::shared_ptr<const Bytes> file, const qffuzz::IoPlan& plan,
             const std::uint8_t* routineIds)
        : c_(c),
          fileBytes_(std::move(file)),
          plan_(plan),
          file_(*fileBytes_, plan, c.countUntouched()),
          stream_(deliveredFrom(0)),
          routineIds_(routineIds) {
        host_.control = &c;
    }

    void run();

private:
    FileHandle* fh() { return file_.handle(); }

    // What reading from the block at `from` on delivers: the file's own
    // bytes, shared, unless reads past its end reported whole blocks.
    StreamBytes deliveredFrom(std::uint32_t from) const {
        const qffuzz::Delivered d = qffuzz::deliveredStream(*fileBytes_, plan_, c_.countUntouched(), from);
        if (std::size_t{from} + d.size <= fileBytes_->size()) return {fileBytes_, from, d.size};
        return {std::make_shared<const Bytes>(
                    qffuzz::deliveredBytes(*fileBytes_, plan_, c_.countUntouched(), from, d.size)),
                0, d.size};
    }

    // The reference decoder on `data` from byte `start`, set up from what
    // this host worked out at open, in the given reading state. The
    // module's line buffer holds whatever earlier lines (or the fresh host
    // block) left in it: the model starts from its contents.
    void startModel(const StreamBytes& data, std::size_t start, const ImgSave& state,
                    const ModelInput& input) {
        qftest::ReferenceDecoder::Setup setup = qftest::decoderSetup(expected_);
        setup.skipHalf = state.skipHalf;
        setup.halfToggle = state.halfToggle;
        start = std::min(start, data.size);
        model_.emplace(setup, data.bytes, data.start + start, data.size - start);
        model_->lineNo = state.lineNo;
        model_->repeatCount = state.repeatCount;
        std::memcpy(model_->mem.data(), host_.proc->line,
                    std::min<std::size_t>(qftest::hostmem::blockSize(host_.proc->lineHandle), 65536));
        model_->dummySignal = !c_.signalAnswers();
        modelInput_ = input;
        staleInput_ = false;
    }

    // The same read call on the model, answered as the module was answered.
    void modelRead() {
        if (!model_) return;
        qftest::ReferenceDecoder& m = *model_;
        std::size_t answer = 0;
        bool askedTooOften = false;
        std::size_t compared = 0;
        // The model's calls are compared and dropped at every signal: its
        // count of the lines so far stays cheap in a call of 65535 lines.
        auto compare = [&] {
            for (const qftest::ModelCall& call : m.calls) {
                QF_CHECK(compared < host_.thisCall.size(),
                         "the module makes the reference decoder's routine calls");
                const Delivery want{call.lineNo, call.isLine ? 0 : call.code,
                                    call.isLine ? qftest::lineHash(call.line.data(), call.line.size()) : 0};
                QF_CHECK(want == host_.thisCall[compared++],
                         "the module delivers what the reference decoder delivers");
            }
            m.calls.clear();
        };
        m.lineDoneAnswer = [&](std::size_t) -> std::int32_t {
            compare();
            if (answer < host_.answersThisCall.size()) return host_.answersThisCall[answer++];
            askedTooOften = true;
            return 1;
        };
        m.calls.clear();
        m.read();
        compare();
        QF_CHECK(!askedTooOften && answer == host_.answersThisCall.size(),
                 "the model signals as the module did");
        QF_CHECK(compared == host_.thisCall.size(), "the module makes the reference decoder's routine calls");
        const ImgSave& s = host_.proc->save;
        QF_CHECK(m.lineNo == s.lineNo && m.repeatCount == s.repeatCount && m.halfToggle == s.halfToggle,
                 "reading state as in the reference decoder");
        api().streamTell(fh(), host_.proc);
        QF_CHECK(host_.proc->save.savePos == modelInput_.told(m.taken),
                 "the position after a call is the reference decoder's");
    }

    // One VwStreamRead with the checks that hold for every call.
    void read() {
        ImgProc* proc = host_.proc;
        const std::uint16_t lineNoBefore = proc->save.lineNo;
        const std::size_t ioBefore = file_.calls;
        host_.linesThisCall = 0;
        host_.callOver = false;
        host_.thisCall.clear();
        host_.answersThisCall.clear();
        host_.callStart = std::chrono::steady_clock::now();
        QF_CHECK(api().streamRead(fh(), proc) == 0, "VwStreamRead gives 0");
        const auto moduleDone = std::chrono::steady_clock::now();
        // A single line that took the module half the budget (long
        // four-plane patterns over megabytes of data) would take the model
        // minutes: the model leaves such a stream.
        if (moduleDone - host_.callStart > budget() / 2 && model_) {
            model_.reset();
            modelGaveUp_ = true;
        }
        modelRead();
        if (model_) {
            const std::chrono::duration<double> module = moduleDone - host_.callStart;
            const std::chrono::duration<double> model = std::chrono::steady_clock::now() - moduleDone;
            if (module.count() > 1e-4) host_.modelRatio = std::max(1.0, model.count() / module.count());
        }
        if (lineNoBefore >= host_.height) {
            QF_CHECK(host_.linesThisCall == 0 && file_.calls == ioBefore && proc->save.lineNo == lineNoBefore,
                     "a read after the last line does nothing");
        } else {
            QF_CHECK(host_.linesThisCall != 0, "a read before the last line delivers a line");
            if (c_.signalAnswers())
                QF_CHECK(host_.callOver, "a read ends on a stop request or the image-done signal");
        }
    }

    bool canRead() {
        host_.callStart = std::chrono::steady_clock::now();
        return !host_.overBudget();
    }

    void reads(std::size_t n) {
        for (std::size_t i = 0; i < n && canRead(); ++i) read();
    }

    void save() {
        QF_CHECK(api().streamTell(fh(), host_.proc) == 0, "VwStreamTell gives 0");
        api().getData(saved_, host_.proc);
        saved_[12] = saved_[13] = 0xEE;  // past the block: must stay the host's
    }

    // Reads the phase's calls, recording what the host sees.
    std::vector<Delivery> phase(bool& forced) {
        std::vector<Delivery> out;
        host_.recording = &out;
        const bool budgetBefore = host_.budgetOver;
        reads(c_.phaseReads);
        host_.recording = nullptr;
        forced = host_.budgetOver != budgetBefore || !canRead();
        api().streamTell(fh(), host_.proc);
        std::uint8_t state[sizeof(ImgSave)];
        api().getData(state, host_.proc);
        out.push_back({0, -1, qftest::lineHash(state, sizeof state)});
        return out;
    }

    // The model after a restore to `pos`, in the reading state of `block`.
    // A restore that succeeds reads on from `pos` through the blocks from
    // the one holding it. One that fails leaves the input as it stood,
    // except that the block read delivered nothing: the bytes still left in
    // the buffer (as the failed read left it) are taken, then the end of the
    // data.
    void modelAfterRestore(const std::uint8_t* block, std::uint32_t pos,
                           const HostileFile::RestoreForecast& f, std::optional<std::uint32_t> toldBefore,
                           std::int16_t keptBefore, std::uint32_t lastReadBefore) {
        ImgSave state;
        std::memcpy(&state, block, sizeof state);
        if (modelGaveUp_) return;
        if (f.result == 0) {
            const std::uint32_t off = pos - f.block;
            const StreamBytes data = deliveredFrom(f.block);
            startModel(data, off, state, {f.block, data.size, off, 32768});
            return;
        }
        // The bytes left stand right before the end of the block read last,
        // when it delivered any: only known while the model followed the
        // module (and not after a failed restore, which leaves the buffer
        // pointer apart from the block held).
        if (!toldBefore || staleInput_) {
            model_.reset();
            return;
        }
        const std::int32_t delivered = std::max<std::int32_t>(keptBefore, 0);
        const std::int32_t left =
            static_cast<std::int32_t>(lastReadBefore + static_cast<std::uint32_t>(delivered) - *toldBefore);
        auto stale = std::make_shared<Bytes>();
        if (left > 0) stale->assign(file_.shadow + delivered - left, file_.shadow + delivered);
        const ModelInput input{f.block - static_cast<std::uint32_t>(left), stale->size(), 0,
                               static_cast<std::uint32_t>(32768 + std::min(left, 0))};
        startModel({stale, 0, stale->size()}, 0, state, input);
        staleInput_ = true;
    }

    void restoreAndCompare(const std::vector<Delivery>& before, bool forcedBefore) {
        ImgProc* proc = host_.proc;
        std::uint8_t block[sizeof(ImgSave) + 2];
        if (c_.hostileSaveBlock())
            std::memcpy(block, c_.saveBlock, sizeof(ImgSave));
        else
            std::memcpy(block, saved_, sizeof(ImgSave));
        std::optional<std::uint32_t> toldBefore;
        if (model_) toldBefore = modelInput_.told(model_->taken);
        api().setData(block, proc);
        std::uint8_t back[sizeof(ImgSave) + 2];
        back[12] = back[13] = 0x3C;
        api().getData(back, proc);
        QF_CHECK(std::memcmp(back, block, sizeof(ImgSave)) == 0 && back[12] == 0x3C && back[13] == 0x3C,
                 "VwGetData gives back the 12 bytes VwSetData took, and no more");
        std::uint32_t pos;
        std::memcpy(&pos, block, sizeof pos);
        const HostileFile::RestoreForecast f = file_.forecastRestore(pos);
        const std::int16_t keptBefore = file_.lastKept;
        const std::uint32_t lastReadBefore = file_.lastReadPos;
        file_.inRestore = true;
        file_.restoreSeeks = file_.restoreReads = 0;
        const std::int32_t seek = api().streamSeek(fh(), proc);
        file_.inRestore = false;
        QF_CHECK(file_.restoreSeeks == 1 && file_.restoreReads == (f.reads ? 1u : 0u),
                 "a restore makes one seek, and one read unless its position lies in the block held");
        QF_CHECK(file_.lastSought == f.seekTo,
                 "a restore seeks to the end of the block held, or to the block it reads");
        QF_CHECK(seek == f.result, "VwStreamSeek gives -1 exactly when the block it reads delivers nothing");
        modelAfterRestore(block, pos, f, toldBefore, keptBefore, lastReadBefore);
        api().streamTell(fh(), proc);
        if (seek == 0)
            QF_CHECK(proc->save.savePos == pos, "after a seek, tell gives back the saved position");
        if (model_) QF_CHECK(proc->save.savePos == modelInput_.told(0), "the position told after a restore");
        // Only a position among the delivered bytes is genuine: past their
        // end the file may hold other bytes than the reads before delivered.
        const bool genuine = seek == 0 && !c_.hostileSaveBlock() && pos <= stream_.size;
        bool forcedAfter = false;
        const std::vector<Delivery> after = phase(forcedAfter);
        if (genuine && !forcedBefore && !forcedAfter)
            QF_CHECK(after == before, "after a restore the host sees what it saw after the save");
    }

    // A host's mistake: a read on the closed record (also after an open that
    // failed, or that never took place) has no line buffer to decode into.
    void readAfterClose(ImgProc* proc) {
        std::vector<std::uint8_t> before(sizeof(ImgProc));
        std::memcpy(before.data(), proc, before.size());
        const std::size_t ioBefore = file_.calls;
        host_.thisCall.clear();
        host_.callOver = false;
        QF_CHECK(api().streamRead(fh(), proc) == 0, "VwStreamRead gives 0");
        QF_CHECK(host_.thisCall.empty() && file_.calls == ioBefore &&
                     std::memcmp(before.data(), proc, before.size()) == 0,
                 "a read without a line buffer takes nothing, writes nothing and calls nothing");
    }

    void readToEnd() {
        while (canRead() && host_.proc->save.lineNo < host_.height) read();
        if (canRead()) read();  // one more, which must do nothing
    }

    void install(ImgProc* proc) {
        const qftest::ModuleApi& m = api();
        if (routineIds_ != nullptr) installRoutineIds(proc, routineIds_);
        m.setUser(&host_, reinterpret_cast<void*>(kUser2), proc);
        m.setSoRtn(RtnIdLine, rtn(&onLine), proc);
        if (c_.signalMode() == 0)
            m.setSoRtn(RtnIdSignal, nullptr, proc);
        else if (c_.signalAnswers())
            m.setSoRtn(RtnIdSignal, rtn(&onSignal), proc);
        else if (routineIds_ != nullptr)
            m.setSoRtn(RtnIdSignal, nullptr, proc);  // a routine id may have put a marker there
        const bool null = c_.nullSectionRoutines();
        m.setSoRtn(RtnIdSection, null ? nullptr : rtn(&onSection), proc);
        m.setSoRtn(RtnIdImageHeader, null ? nullptr : rtn(&onHeader), proc);
        m.setSoRtn(RtnIdPaletteOpen, null ? nullptr : rtn(&onPaletteOpen), proc);
        m.setSoRtn(RtnIdPaletteColor, null ? nullptr : rtn(&onPaletteColor), proc);
        m.setSoRtn(RtnIdPaletteClose, null ? nullptr : rtn(&onPaletteClose), proc);
    }

    void section() {
        host_.palette.clear();
        host_.paletteOpens = host_.paletteCloses = 0;
        QF_CHECK(api().streamSection(fh(), host_.proc) == 0, "VwStreamSection gives 0");
        if (c_.nullSectionRoutines()) return;
        QF_CHECK(host_.palette == expected_.palette, "the palette of the format");
        QF_CHECK(host_.paletteOpens == (expected_.palette.empty() ? 0u : 1u) &&
                     host_.paletteCloses == host_.paletteOpens,
                 "a palette is opened and closed only for the formats that have one");
    }

    void stream(ImgProc* proc);

    const Control& c_;
    std::shared_ptr<const Bytes> fileBytes_;
    const qffuzz::IoPlan& plan_;
    HostileFile file_;
    StreamBytes stream_;  // what the I/O object delivers from position 0 on
    const std::uint8_t* routineIds_;
    qftest::ExpectedOpen expected_;
    Host host_;
    std::uint8_t saved_[sizeof(ImgSave) + 2] = {};
    std::optional<qftest::ReferenceDecoder> model_;
    ModelInput modelInput_;
    bool staleInput_ = false;  // the model takes what a failed restore left in the buffer
    bool modelGaveUp_ = false;
};

// One stream on the record, from open to the last read.
void Sequence::stream(ImgProc* proc) {
    std::uint8_t info[64];
    std::memset(info, kCanary, sizeof info);
    const std::int32_t typeId = typeIdOf(c_);
    file_.proc = proc;
    file_.restart();
    model_.reset();
    modelGaveUp_ = false;
    host_.height = 0;
    host_.budgetOver = false;
    host_.deadline = std::chrono::steady_clock::now() + (c_.reopen() ? budget() / 2 : budget());
    const std::size_t callsBefore = file_.calls;
    const qftest::MemoryCounts memoryBefore = qftest::hostmem::counts();
    const std::int32_t opened = api().streamOpen(fh(), typeId, nullptr, info, proc);
    const bool ours = static_cast<std::int16_t>(typeId) == ImgFileTypeId;
    checkFileInfo(info, sizeof info, ours);
    if (!ours) {
        QF_CHECK(opened == -1 && file_.calls == callsBefore, "another file type is refused untouched");
        return;
    }
    expected_ = qftest::expectOpen(stream_.span());
    if (opened != 0) {
        QF_CHECK(opened == 13, "VwStreamOpen gives 0, -1 or 13");
        // Refused: the allocation gave no handle, or its lock no address.
        const qftest::MemoryCounts memory = qftest::hostmem::counts();
        const bool refused = memory.allocs == memoryBefore.allocs || memory.locks == memoryBefore.locks;
        QF_CHECK(refused, "13 only when the host gives no line buffer");
        QF_CHECK(qftest::hostmem::counts().sizes.back() == expected_.lineBufferSize,
                 "the line buffer asked for has the size of the rule");
        QF_CHECK(!qftest::hostmem::isLive(proc->lineHandle), "a failed open holds no line buffer");
        return;
    }
    const ModelInput fromOpen{0, stream_.size, expected_.headerTakes, 32768};
    checkOpened(fh(), proc, expected_, fromOpen.told(0));
    host_.height = expected_.height;
    startModel(stream_, expected_.dataStart, proc->save, fromOpen);

    if (c_.savePointSet() && c_.savePoint == 0) save();
    section();
    if (c_.sectionTwice()) section();
    if (!c_.savePointSet()) {
        readToEnd();
        return;
    }
    if (c_.savePoint == 1) save();
    if (c_.savePoint >= 2) {
        reads(c_.savePoint - 2);
        save();
    }
    for (unsigned round = 0; round < c_.restoreRounds() && canRead(); ++round) {
        if (round != 0) {
            reads(c_.readsBetweenRounds());
            save();
        }
        bool forced = false;
        const std::vector<Delivery> before = phase(forced);
        restoreAndCompare(before, forced);
    }
    readToEnd();
}

void Sequence::run() {
    const qftest::ModuleApi& m = api();
    const std::size_t liveBefore = qftest::hostmem::liveBlocks();
    qftest::hostmem::reset();
    qftest::hostmem::refuseAbove(kLargestHostBlock);
    if (c_.allocFailure() == 1 || c_.allocFailure() == 2)
        qftest::hostmem::failAllocAfter(c_.allocFailure() - 1);
    if (c_.lockFailure() == 1 || c_.lockFailure() == 2) qftest::hostmem::failLockAfter(c_.lockFailure() - 1);
    setOption(c_);
    checkEntryTable(c_.hostLevel);
    checkInfoAndDoNothingExports(c_.infoCode);

    // Start-up: the routine record is a host record of its own, or the
    // stream's record itself (then taken first).
    static ImgProc hostRecord;
    const auto marker127 = reinterpret_cast<SoRtn>(static_cast<std::uintptr_t>(0xABC127));
    const auto marker128 = reinterpret_cast<SoRtn>(static_cast<std::uintptr_t>(0xABC128));
    ImgProc* proc = nullptr;
    ImgProc* routineRecord = &hostRecord;
    if (c_.dummyByLocalUp()) {
        proc = m.allocProc();
        if (proc != nullptr) {
            checkFreshRecord(proc);
            routineRecord = proc;
        }
    }
    ImgLocal* block = nullptr;
    void* hostValue = &block;
    routineRecord->rtn.slot[127] = marker127;
    routineRecord->rtn.slot[128] = marker128;
    m.localUp(hostValue, &block, routineRecord);
    checkLocalUpSlots(routineRecord, marker127, marker128);
    checkLocalBlock(c_, block, hostValue);
    if (!c_.dummyByLocalUp()) {
        proc = m.allocProc();
        if (proc != nullptr) checkFreshRecord(proc);
    }

    const bool procRefused = c_.allocFailure() == 1 || c_.lockFailure() == 1;
    QF_CHECK((proc == nullptr) == procRefused, "VwAllocProc gives null only when the host refuses");
    if (proc != nullptr) {
        QF_CHECK(qftest::hostmem::isLocked(proc->procHandle), "the record is held locked");
        host_.proc = proc;
        install(proc);
        stream(proc);
        if (!c_.reopenWithoutClose()) {
            m.streamClose(fh(), proc);
            if (c_.closeTwice()) m.streamClose(fh(), proc);
            QF_CHECK(!qftest::hostmem::isLive(proc->lineHandle) || proc->lineHandle == 0,
                     "close gives the line buffer back");
            readAfterClose(proc);
        }
        // The same record again, from a fresh open: everything as the first
        // time (open gives back a line buffer still held).
        if (c_.reopen()) {
            stream(proc);
            m.streamClose(fh(), proc);
            QF_CHECK(!qftest::hostmem::isLive(proc->lineHandle) || proc->lineHandle == 0,
                     "close gives the line buffer back");
            readAfterClose(proc);
        }
        m.freeProc(proc);
    }

    void* valueBack = nullptr;
    m.localDown(block, &valueBack);
    QF_CHECK(block == nullptr || valueBack == hostValue, "VwLocalDown hands back the host value");
    const qftest::MemoryCounts counts = qftest::hostmem::counts();
    QF_CHECK(qftest::hostmem::liveBlocks() == liveBefore, "no host block left behind");
    QF_CHECK(counts.badFrees == 0, "no host block released twice");
    QF_CHECK(counts.locks == counts.unlocks, "every lock undone");
}

}  // namespace

// In sanitizer builds the heap refuses what it cannot give (the scratch area
// of nearly 4 GB) instead of ending the process.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Control control = Control::decode(data, size);
    std::size_t at = std::min(size, qffuzz::kControlBytes);
    std::uint8_t plan[qffuzz::kPlanBytes] = {};
    std::uint8_t ids[qffuzz::kRoutineIdBytes] = {};
    if (control.ioPlan()) {
        const std::size_t n = std::min(size - at, qffuzz::kPlanBytes);
        std::memcpy(plan, data + at, n);
        at += n;
    }
    if (control.routineIds()) {
        const std::size_t n = std::min(size - at, qffuzz::kRoutineIdBytes);
        std::memcpy(ids, data + at, n);
        at += n;
    }
    // One buffer for the file of every input: a structured file is up to
    // 8 MB, and fresh memory for it each time would cost more than reading
    // it. Nothing holds it past the input.
    static Bytes buffer;
    if (control.structuredFile())
        qffuzz::expandFile(data + at, size - at, buffer);
    else
        buffer.assign(data + at, data + size);
    const std::shared_ptr<const Bytes> file(std::shared_ptr<const Bytes>(), &buffer);
    const qffuzz::IoPlan ioPlan = control.ioPlan() ? qffuzz::planFrom(plan, file->size()) : qffuzz::IoPlan{};
    Sequence(control, file, ioPlan, control.routineIds() ? ids : nullptr).run();
    return 0;
}
