// Fuzz entry: one input drives the module through the whole host sequence.
//
// The first kControlBytes bytes are the host's choices; the rest is the file,
// served by an in-memory I/O object:
//
//   0      routines: bits 0-1 the signal routine: 0 installed as null (the
//          do-nothing routine stands in), 1 answers from the table below,
//          2 none installed: VwLocalUp fills the record's slots with the
//          do-nothing routine, 3 as 2, then the answering routine on top;
//          bit 2 section, header and palette routines installed as null;
//          bit 3 the I/O object's reads store no count; bit 4 the section is
//          announced twice; bit 5 the stream is closed twice; bit 6 the save
//          block restored is bytes 16-27, not the one saved
//   1      failures: bits 0-1 the allocation that fails (1 the record's, 2
//          the line buffer's); bits 2-3 the lock that fails (likewise);
//          bits 4-5 the file type id: 0 1513, 1 1513 with high bits set,
//          2 another type, 3 -1513
//   2, 3   hostLevel for VwGetRtns, little-endian
//   4      option 112: 0 unreadable, 1-7 a value from kScratchOptions,
//          8 and up that many kilobytes
//   5      save point: 0 after open, 1 after the section, n after n - 2
//          reads; 0xFF no save
//   6      reads between save and restore (and as many after the restore)
//   7      answers: bits 0-1 the stop answer, bits 2-3 the go-on answer
//   8-15   stop mask: SignalLineDone with lineNo % 64 == k is answered with
//          the stop answer when bit k is set
//   16-27  a save block of the host's own (bit 6 of byte 0)
//   28, 29 a VwGetInfo query code, little-endian
//   30     bit 0: the reference decoder follows four-plane streams with
//          patterns longer than 64 bytes too (slow: it unpacks every copy)
//   31     reserved
//
// Besides faults (ASan, UBSan, guard pages), every input is checked against
// what a host may rely on whatever the file holds: results, FileInfo and the
// entry table written as agreed, routines called with the record's user
// values and the line buffer, lines counted up to the image height and not
// beyond, at most one line per call when the do-nothing routine answers the
// signal, nothing delivered after a stop request, no host block leaked or
// released twice, and, after a genuine restore, the same deliveries as after
// the save. Every read call is also made on the plain reference decoder of
// the tests (tests/support/reference_decoder.h), given the same signal
// answers: the module must deliver the same lines, byte for byte, and the
// same signals (until a save block of the host's own or a failed restore
// leaves the model behind), for the first 256 lines. The work per input is
// bounded (read calls, lines, decoding work).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "qf_img/entry_points.h"
#include "support/host_memory.h"
#include "support/memory_file.h"
#include "support/module_api.h"
#include "gem_format.h"
#include "support/reference_decoder.h"

namespace {

using qftest::api;

constexpr std::size_t kControlBytes = 32;
constexpr std::size_t kMaxReadCalls = 2000;
constexpr std::size_t kMaxLines = 2000;
// Decoding work, counted per delivered line as its bytes plus the 508 that a
// solid run of the ended data writes, four times for planar lines (one pass
// per plane) and twice when every other line is skipped: slow units would
// otherwise crowd out the rest.
constexpr std::size_t kMaxWork = std::size_t{256} << 10;
constexpr std::size_t kMaxPhaseLines = 500;            // per save/restore phase
constexpr std::uint32_t kLargestHostBlock = 8u << 20;  // the host refuses more
constexpr std::size_t kModelLines = 256;  // the reference decoder follows this many lines, then stops
constexpr std::uint32_t kScratchOptions[8] = {0, 0, 1, 2, 4194304, 4194305, 64, 1024};
constexpr std::int32_t kStopAnswers[4] = {1, -1, 0x8000, 0x70000001};
constexpr std::int32_t kGoOnAnswers[4] = {0, 0x10000, static_cast<std::int32_t>(0xFFFF0000u), 0x7FFF0000};
constexpr std::uint8_t kCanary = 0x5C;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "host sequence check failed: %s\n", what);
    std::abort();
}

#define QF_CHECK(cond, what)     \
    do {                         \
        if (!(cond)) fail(what); \
    } while (0)

struct Control {
    std::uint8_t b[kControlBytes] = {};

    unsigned signalMode() const { return b[0] & 3u; }
    bool signalAnswers() const { return (b[0] & 1u) != 0; }
    bool dummyByLocalUp() const { return (b[0] & 2u) != 0; }
    bool nullSectionRoutines() const { return (b[0] & 4u) != 0; }
    bool countUntouched() const { return (b[0] & 8u) != 0; }
    bool sectionTwice() const { return (b[0] & 16u) != 0; }
    bool closeTwice() const { return (b[0] & 32u) != 0; }
    bool hostileSaveBlock() const { return (b[0] & 64u) != 0; }
    unsigned allocFailure() const { return b[1] & 3u; }
    unsigned lockFailure() const { return b[1] >> 2 & 3u; }
    unsigned typeIdChoice() const { return b[1] >> 4 & 3u; }
    std::uint16_t hostLevel() const { return static_cast<std::uint16_t>(b[2] | b[3] << 8); }
    bool savePointSet() const { return b[5] != 0xFF; }
    unsigned savePoint() const { return b[5]; }
    unsigned phaseReads() const { return b[6]; }
    std::int32_t stopAnswer() const { return kStopAnswers[b[7] & 3u]; }
    std::int32_t goOnAnswer() const { return kGoOnAnswers[b[7] >> 2 & 3u]; }
    bool stopsAt(std::uint16_t lineNo) const {
        const unsigned k = lineNo % 64u;
        return (b[8 + k / 8] >> (k % 8) & 1u) != 0;
    }
    const std::uint8_t* saveBlock() const { return b + 16; }
    std::uint16_t infoCode() const { return static_cast<std::uint16_t>(b[28] | b[29] << 8); }
    bool modelForLongPlanarPatterns() const { return (b[30] & 1u) != 0; }
};

// One event that a host sees during reading, for comparing two runs.
struct Delivery {
    std::uint16_t lineNo;
    std::int32_t signal;  // 0 for a line
    std::uint64_t hash;   // of the line's lineBytes bytes
    bool operator==(const Delivery&) const = default;
};

struct Host {
    const Control* control = nullptr;
    ImgProc* proc = nullptr;
    std::uint32_t height = 0;

    // Per read call.
    std::size_t linesThisCall = 0;
    bool callOver = false;  // a stop request or the image-done signal came

    // Budget over the whole input.
    std::size_t lines = 0;
    std::size_t work = 0;
    bool budgetOver = false;

    std::vector<Delivery>* recording = nullptr;
    std::vector<Delivery> thisCall;             // deliveries of the current read call
    std::vector<std::int32_t> answersThisCall;  // line-done answers given in it
    std::size_t phaseLines = 0;
    bool phaseForced = false;

    bool overBudget() const { return lines >= kMaxLines || work >= kMaxWork; }
};

constexpr std::uintptr_t kUser2 = 0x7E57AB1E;
volatile std::uint64_t lineSum;

Host& hostOf(void* user1, void* user2) {
    QF_CHECK(reinterpret_cast<std::uintptr_t>(user2) == kUser2, "user2 passed unchanged");
    return *static_cast<Host*>(user1);
}

std::uint64_t fnv(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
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
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += line[i];  // the host reads every byte
    lineSum = lineSum + sum;
    ++h.linesThisCall;
    ++h.lines;
    std::size_t cost = n + 512;
    if (proc->header.hdrFormat == FormatPlanar4) cost *= 4;
    if (proc->save.skipHalf != 0) cost *= 2;
    h.work += cost;
    const Delivery d{proc->save.lineNo, 0, fnv(line, n)};
    h.thisCall.push_back(d);
    if (h.recording != nullptr) {
        h.recording->push_back(d);
        ++h.phaseLines;
    }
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
    bool stop = h.control->stopsAt(proc->save.lineNo);
    if (h.overBudget()) {
        h.budgetOver = true;
        stop = true;
    }
    if (h.recording != nullptr && h.phaseLines >= kMaxPhaseLines) {
        h.phaseForced = true;
        stop = true;
    }
    h.callOver = stop;
    const std::int32_t answer = stop ? h.control->stopAnswer() : h.control->goOnAnswer();
    h.answersThisCall.push_back(answer);
    return answer;
}

void onSection(std::int32_t kind, std::int32_t a, std::int32_t b, void* u1, void* u2) {
    hostOf(u1, u2);
    QF_CHECK(kind == SectionKindBitmap && a == 0 && b == 0, "section arguments");
}

void onHeader(const BitmapHeader* header, void* u1, void* u2) {
    Host& h = hostOf(u1, u2);
    QF_CHECK(header == &h.proc->header, "the header routine gets the record's header");
}

void onPaletteOpen(void* u1, void* u2) { hostOf(u1, u2); }
void onPaletteClose(void* u1, void* u2) { hostOf(u1, u2); }

void onPaletteColor(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void* u2) {
    hostOf(u1, u2);
    QF_CHECK(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255, "colour components are bytes");
}

template <class Fn>
SoRtn rtn(Fn fn) {
    return reinterpret_cast<SoRtn>(fn);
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

// An answer never passes 12 bytes, and an unknown code writes nothing. The
// do-nothing exports do nothing whatever they are given.
void checkInfoAndDoNothingExports(std::uint16_t code) {
    std::uint8_t answer[32];
    std::memset(answer, kCanary, sizeof answer);
    const std::int32_t known = api().getInfo(answer, code);
    QF_CHECK(known == (code >= 1 && code <= 13 ? 1 : 0), "VwGetInfo answers codes 1 to 13");
    for (std::size_t i = known != 0 ? 12 : 0; i < sizeof answer; ++i)
        QF_CHECK(answer[i] == kCanary, "VwGetInfo writes only its answer");
    QF_CHECK(api().doSpecial() == 0, "VwDoSpecial gives 0");
    api().streamReadRecord();
    api().getSectionData();
    api().setSectionData();
}

std::uint32_t expectedScratch(const Control& c) {
    const std::uint8_t v = c.b[4];
    if (v == 0) return 2048;
    const std::uint32_t kilobytes = v < 8 ? kScratchOptions[v] : v;
    return kilobytes * 1024u;
}

void setOption(const Control& c) {
    qftest::hostopt::reset();
    if (c.b[4] == 0) {
        unsigned char scribble[16];
        std::memset(scribble, 0xC3, sizeof scribble);
        qftest::hostopt::setUnreadable(scribble);
    } else {
        qftest::hostopt::setScratchKilobytes(c.b[4] < 8 ? kScratchOptions[c.b[4]] : c.b[4]);
    }
}

void checkLocalBlock(const Control& c, ImgLocal* block, void* hostValue) {
    const std::uint32_t size = expectedScratch(c);
    if (block == nullptr) {
        QF_CHECK(size == 0, "a module-level block unless the heap refuses a zero-sized scratch area");
        return;
    }
    QF_CHECK(block->hostValue == hostValue && block->scratchSize == size, "module-level block fields");
    QF_CHECK(block->scratch != nullptr || size == 0, "scratch area");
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
    static constexpr std::uint8_t kHead[8] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
    static constexpr char kName[] = "GEM Bitmap (IMG)";
    for (std::size_t i = 0; i < size; ++i) {
        bool ok;
        if (written && i < 8)
            ok = info[i] == kHead[i];
        else if (written && i >= 24 && i < 24 + sizeof kName)
            ok = info[i] == static_cast<std::uint8_t>(kName[i - 24]);
        else
            ok = info[i] == kCanary;
        QF_CHECK(ok, "FileInfo written exactly where agreed");
    }
}

void checkOpened(const ImgProc* proc) {
    const BitmapHeader& h = proc->header;
    QF_CHECK(h.hdrSize == 72 && h.hdrTileHeight == 1 && h.hdrPlanes == 1 && h.hdrTileWidth == h.hdrWidth,
             "fixed header fields");
    const bool formatOk = (h.hdrFormat == FormatBilevel && h.hdrBitsPerPixel == 1) ||
                          (h.hdrFormat == FormatPlanar4 && h.hdrBitsPerPixel == 4) ||
                          (h.hdrFormat == FormatIndexed8 && h.hdrBitsPerPixel == 8) ||
                          (h.hdrFormat == FormatRgb24 && h.hdrBitsPerPixel == 24);
    QF_CHECK(formatOk, "format and bits per pixel");
    QF_CHECK(h.hdrWidth <= 0xFFFF && h.hdrHeight <= 0xFFFF, "dimensions from 16-bit words");
    QF_CHECK(proc->line != nullptr && qftest::hostmem::isLocked(proc->lineHandle), "line buffer held locked");
    QF_CHECK(qftest::hostmem::blockSize(proc->lineHandle) >= proc->lineBytes, "the line buffer holds a line");
    QF_CHECK(proc->save.lineNo == 0 && proc->save.repeatCount == 0 && proc->save.halfToggle == 0,
             "reading state at open");
}

class Sequence {
public:
    Sequence(const Control& c, qftest::MemoryFile& file) : c_(c), file_(file) { host_.control = &c; }

    void run();

private:
    FileHandle* fh() { return file_.handle(); }

    // The reference decoder, set up from the record after open, on the
    // coded data: the file past the header words that open read.
    void startModel() {
        const ImgProc* proc = host_.proc;
        // A long four-plane pattern run costs the model up to 16.7 million
        // unpacks, the module only the 16384 groups that survive the wrap.
        if (proc->header.hdrFormat == FormatPlanar4 && proc->patternLen > 64 &&
            !c_.modelForLongPlanarPatterns())
            return;
        const auto setup = qftest::ReferenceDecoder::Setup::fromRecord(*proc);
        const std::vector<std::uint8_t>& bytes = file_.bytes();
        const std::size_t headerBytes =
            qf::format::codedDataStart(proc->headerWords, bytes.size());
        std::vector<std::uint8_t> data;
        if (!c_.countUntouched() && bytes.size() > headerBytes)
            data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(headerBytes), bytes.end());
        model_.emplace(setup, std::move(data));
        model_->dummySignal = !c_.signalAnswers();
    }

    // The same read call on the model, answered as the module was answered.
    void modelRead() {
        if (!model_) return;
        qftest::ReferenceDecoder& m = *model_;
        std::size_t answer = 0;
        bool askedTooOften = false;
        m.lineDoneAnswer = [&](std::size_t) -> std::int32_t {
            if (answer < host_.answersThisCall.size()) return host_.answersThisCall[answer++];
            askedTooOften = true;
            return 1;
        };
        m.calls.clear();
        m.read();
        QF_CHECK(!askedTooOften && answer == host_.answersThisCall.size(),
                 "the model signals as the module did");
        std::vector<Delivery> expected;
        for (const qftest::ModelCall& call : m.calls)
            expected.push_back({call.lineNo, call.isLine ? 0 : call.code,
                                call.isLine ? fnv(call.line.data(), call.line.size()) : 0});
        QF_CHECK(expected == host_.thisCall, "the module delivers what the reference decoder delivers");
        const ImgSave& s = host_.proc->save;
        QF_CHECK(m.lineNo == s.lineNo && m.repeatCount == s.repeatCount && m.halfToggle == s.halfToggle,
                 "reading state as in the reference decoder");
        // The model is slow; the lines of a long stream past the first few
        // hundred bring little that those did not.
        modelLines_ += host_.linesThisCall;
        if (modelLines_ >= kModelLines) model_.reset();
    }

    // One VwStreamRead with the checks that hold for every call.
    void read() {
        ImgProc* proc = host_.proc;
        const std::uint16_t lineNoBefore = proc->save.lineNo;
        const std::size_t ioBefore = file_.log.size();
        host_.linesThisCall = 0;
        host_.callOver = false;
        host_.thisCall.clear();
        host_.answersThisCall.clear();
        QF_CHECK(api().streamRead(fh(), proc) == 0, "VwStreamRead gives 0");
        ++calls_;
        modelRead();
        if (lineNoBefore >= host_.height) {
            QF_CHECK(
                host_.linesThisCall == 0 && file_.log.size() == ioBefore && proc->save.lineNo == lineNoBefore,
                "a read after the last line does nothing");
        } else {
            QF_CHECK(host_.linesThisCall != 0, "a read before the last line delivers a line");
            if (c_.signalAnswers())
                QF_CHECK(host_.callOver, "a read ends on a stop request or the image-done signal");
        }
    }

    bool canRead() const { return calls_ < kMaxReadCalls && !host_.budgetOver && !host_.overBudget(); }

    void reads(std::size_t n) {
        for (std::size_t i = 0; i < n && canRead(); ++i) read();
    }

    void save() {
        QF_CHECK(api().streamTell(fh(), host_.proc) == 0, "VwStreamTell gives 0");
        api().getData(saved_, host_.proc);
        saved_[12] = saved_[13] = 0xEE;  // past the block: must stay the host's
        hasSave_ = true;
        savedModel_ = model_;
        modelLinesAtSave_ = modelLines_;
    }

    // Reads the phase's calls, recording what the host sees.
    std::vector<Delivery> phase(bool& forced) {
        std::vector<Delivery> out;
        host_.recording = &out;
        host_.phaseLines = 0;
        host_.phaseForced = false;
        const bool budgetBefore = host_.budgetOver;
        reads(c_.phaseReads());
        host_.recording = nullptr;
        forced = host_.phaseForced || host_.budgetOver != budgetBefore || !canRead();
        api().streamTell(fh(), host_.proc);
        std::uint8_t state[sizeof(ImgSave)];
        api().getData(state, host_.proc);
        out.push_back({0, -1, fnv(state, sizeof state)});
        return out;
    }

    void restoreAndCompare(const std::vector<Delivery>& before, bool forcedBefore) {
        ImgProc* proc = host_.proc;
        std::uint8_t block[sizeof(ImgSave) + 2];
        if (c_.hostileSaveBlock())
            std::memcpy(block, c_.saveBlock(), sizeof(ImgSave));
        else
            std::memcpy(block, saved_, sizeof(ImgSave));
        api().setData(block, proc);
        std::uint8_t back[sizeof(ImgSave) + 2];
        back[12] = back[13] = 0x3C;
        api().getData(back, proc);
        QF_CHECK(std::memcmp(back, block, sizeof(ImgSave)) == 0 && back[12] == 0x3C && back[13] == 0x3C,
                 "VwGetData gives back the 12 bytes VwSetData took, and no more");
        const std::int32_t seek = api().streamSeek(fh(), proc);
        QF_CHECK(seek == 0 || seek == -1, "VwStreamSeek gives 0 or -1");
        if (seek == 0) {
            std::uint32_t pos;
            std::memcpy(&pos, block, sizeof pos);
            api().streamTell(fh(), proc);
            QF_CHECK(proc->save.savePos == pos, "after a seek, tell gives back the saved position");
            proc->save.savePos = pos;
        }
        // The model goes on from the saved moment only after a genuine restore.
        if (seek == 0 && !c_.hostileSaveBlock()) {
            model_ = savedModel_;
            modelLines_ = modelLinesAtSave_;
        } else
            model_.reset();
        bool forcedAfter = false;
        const std::vector<Delivery> after = phase(forcedAfter);
        if (seek == 0 && !c_.hostileSaveBlock() && !forcedBefore && !forcedAfter)
            QF_CHECK(after == before, "after a restore the host sees what it saw after the save");
    }

    void readToEnd() {
        while (canRead() && host_.proc->save.lineNo < host_.height) read();
        if (canRead()) read();  // one more, which must do nothing
    }

    void install(ImgProc* proc) {
        const qftest::ModuleApi& m = api();
        m.setUser(&host_, reinterpret_cast<void*>(kUser2), proc);
        m.setSoRtn(RtnIdLine, rtn(&onLine), proc);
        if (c_.signalMode() == 0)
            m.setSoRtn(RtnIdSignal, nullptr, proc);
        else if (c_.signalAnswers())
            m.setSoRtn(RtnIdSignal, rtn(&onSignal), proc);
        const bool null = c_.nullSectionRoutines();
        m.setSoRtn(RtnIdSection, null ? nullptr : rtn(&onSection), proc);
        m.setSoRtn(RtnIdImageHeader, null ? nullptr : rtn(&onHeader), proc);
        m.setSoRtn(RtnIdPaletteOpen, null ? nullptr : rtn(&onPaletteOpen), proc);
        m.setSoRtn(RtnIdPaletteColor, null ? nullptr : rtn(&onPaletteColor), proc);
        m.setSoRtn(RtnIdPaletteClose, null ? nullptr : rtn(&onPaletteClose), proc);
    }

    void stream(ImgProc* proc);

    const Control& c_;
    qftest::MemoryFile& file_;
    Host host_;
    std::size_t calls_ = 0;
    std::uint8_t saved_[sizeof(ImgSave) + 2] = {};
    bool hasSave_ = false;
    std::optional<qftest::ReferenceDecoder> model_;
    std::size_t modelLines_ = 0;
    std::size_t modelLinesAtSave_ = 0;
    std::optional<qftest::ReferenceDecoder> savedModel_;
};

void Sequence::stream(ImgProc* proc) {
    std::uint8_t info[64];
    std::memset(info, kCanary, sizeof info);
    const std::int32_t typeId = typeIdOf(c_);
    const std::int32_t opened = api().streamOpen(fh(), typeId, nullptr, info, proc);
    const bool ours = static_cast<std::int16_t>(typeId) == ImgFileTypeId;
    checkFileInfo(info, sizeof info, ours);
    if (!ours) {
        QF_CHECK(opened == -1 && file_.log.empty(), "another file type is refused untouched");
        return;
    }
    if (opened != 0) {
        QF_CHECK(opened == 13, "VwStreamOpen gives 0, -1 or 13");
        const bool refused = c_.allocFailure() == 2 || c_.lockFailure() == 2 ||
                             qftest::hostmem::counts().sizes.back() > kLargestHostBlock;
        QF_CHECK(refused, "13 only when the host gives no line buffer");
        QF_CHECK(!qftest::hostmem::isLive(proc->lineHandle), "a failed open holds no line buffer");
        return;
    }
    checkOpened(proc);
    host_.height = proc->header.hdrHeight;
    startModel();

    if (c_.savePointSet() && c_.savePoint() == 0) save();
    QF_CHECK(api().streamSection(fh(), proc) == 0, "VwStreamSection gives 0");
    if (c_.sectionTwice()) QF_CHECK(api().streamSection(fh(), proc) == 0, "VwStreamSection gives 0");
    if (c_.savePointSet() && c_.savePoint() == 1) save();
    if (c_.savePointSet() && c_.savePoint() >= 2) {
        reads(c_.savePoint() - 2);
        save();
    }
    if (hasSave_) {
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
    file_.leaveCountUntouched = c_.countUntouched();
    setOption(c_);
    checkEntryTable(c_.hostLevel());
    checkInfoAndDoNothingExports(c_.infoCode());

    // Start-up: the routine record is a host record of its own, or the
    // stream's record itself (then taken first).
    static ImgProc hostRecord;
    const auto marker127 = reinterpret_cast<SoRtn>(static_cast<std::uintptr_t>(0xABC127));
    const auto marker128 = reinterpret_cast<SoRtn>(static_cast<std::uintptr_t>(0xABC128));
    ImgProc* proc = nullptr;
    ImgProc* routineRecord = &hostRecord;
    if (c_.dummyByLocalUp()) {
        proc = m.allocProc();
        if (proc != nullptr) routineRecord = proc;
    }
    ImgLocal* block = nullptr;
    void* hostValue = &block;
    routineRecord->rtn.slot[127] = marker127;
    routineRecord->rtn.slot[128] = marker128;
    m.localUp(hostValue, &block, routineRecord);
    checkLocalUpSlots(routineRecord, marker127, marker128);
    checkLocalBlock(c_, block, hostValue);
    if (!c_.dummyByLocalUp()) proc = m.allocProc();

    const bool procRefused = c_.allocFailure() == 1 || c_.lockFailure() == 1;
    QF_CHECK((proc == nullptr) == procRefused, "VwAllocProc gives null only when the host refuses");
    if (proc != nullptr) {
        QF_CHECK(qftest::hostmem::isLocked(proc->procHandle), "the record is held locked");
        host_.proc = proc;
        install(proc);
        stream(proc);
        m.streamClose(fh(), proc);
        if (c_.closeTwice()) m.streamClose(fh(), proc);
        QF_CHECK(!qftest::hostmem::isLive(proc->lineHandle) || proc->lineHandle == 0,
                 "close gives the line buffer back");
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Control control;
    if (size != 0) std::memcpy(control.b, data, size < kControlBytes ? size : kControlBytes);
    std::vector<std::uint8_t> bytes;
    if (size > kControlBytes) bytes.assign(data + kControlBytes, data + size);
    qftest::MemoryFile file(std::move(bytes));
    Sequence(control, file).run();
    return 0;
}
