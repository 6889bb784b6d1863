// SPDX-License-Identifier: MIT
// Streams on different records are independent: decoded on 16 threads at
// once, each with its own record, every stream delivers exactly what it
// delivers when decoded alone, save and restore included. The module-level
// calls are made concurrently too. Under ThreadSanitizer any shared state
// that the module writes shows up as a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gem_encoder.h"
#include "support/host_memory.h"
#include "support/img_file.h"

namespace fs = std::filesystem;
using namespace qftest;

namespace {

constexpr unsigned kThreads = 16;
// With 16 threads and 3 rounds each case is decoded 48 times beside the others.
constexpr unsigned kRounds = 3;

struct Case {
    std::string name;
    Bytes bytes;
};

// Everything a host sees of one stream.
struct Decode {
    std::int32_t openResult = 0;
    std::uint32_t format = 0;
    std::size_t routineCalls = 0;
    std::vector<std::vector<std::uint8_t>> lines;
    std::vector<std::int32_t> signals;
    bool userValuesIntact = false;
    // The comparison covers every field, so a field added here joins the check between lone and
    // concurrent decodes without further code.
    bool operator==(const Decode&) const = default;
};

// The same arguments give the same bytes on every run, each below mod, so mod 8 fits three planes.
// For i = 14 the sum is 98 + 1 = 99, which gives 3 with mod 8 and 99 with mod 256.
Bytes values(std::size_t n, unsigned mod) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 13) % mod);
    return v;
}

std::vector<Case> cases() {
    namespace format = qf::format;
    std::vector<Case> out = {
        {"bilevel chart", format::sampleChart()},
        {"bilevel noise", format::ditheredNoise(200, 60)},
        {"planar4 chart", format::sampleColourChart()},
        {"planar4 noise", format::planarNoise(90, 30)},
        {"planar8", format::encodePlanar(64, 20, 8, values(64 * 20, 256))},
        {"planar3", format::encodePlanar(50, 20, 3, values(50 * 20, 8))},
    };
    for (bool indexed : {true, false}) {
        format::ImgHeader h;
        h.headerWords = 9;
        h.planes = 8;
        h.width = 30;
        h.height = 24;
        h.colourWord = indexed ? 1 : 0;
        // Both pictures are 30 pixels wide and differ in the colour word: one byte a pixel makes
        // rows of 30 bytes, three bytes a pixel rows of 90.
        const std::size_t row = indexed ? 30 : 90;
        out.push_back({indexed ? "indexed8" : "rgb24", format::encodeRows(h, values(row * 24, 256), row)});
    }
    const fs::path corpus = QF_CORPUS_DIR;
    // Without the corpus directory the test still runs, on the eight generated cases alone.
    if (fs::is_directory(corpus)) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(corpus))
            if (e.path().extension() == ".img") files.push_back(e.path());
        // A directory is listed in no fixed order; sorting gives the cases the same order on each
        // machine and run.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            out.push_back({f.filename().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
        }
    }
    return out;
}

// Opens, announces and reads the whole image, stopping every seventh line;
// after the third read it saves the position, reads three calls on and
// restores it, so that part of the image is delivered twice.
Decode decode(const Bytes& bytes) {
    Stream s(bytes);
    s.log->lineDoneAnswer = [](std::size_t lines) { return lines % 7 == 0 ? 1 : 0; };
    Decode d;
    d.openResult = s.open();
    // The other fields keep their defaults here, so two failed opens with the same result would
    // compare equal. The test therefore first asserts that each lone decode opened.
    if (d.openResult != 0) return d;
    d.format = s.proc->header.hdrFormat;
    s.section();
    for (int i = 0; i < 3; ++i) s.read();
    std::uint8_t saved[sizeof(ImgSave)];
    // The order matters: streamTell notes the position in the record before getData takes the
    // saved bytes out, and on the way back setData puts them in before streamSeek moves the file.
    api().streamTell(s.file.handle(), s.proc);
    api().getData(saved, s.proc);
    for (int i = 0; i < 3; ++i) s.read();
    api().setData(saved, s.proc);
    api().streamSeek(s.file.handle(), s.proc);
    s.readAll();
    d.routineCalls = s.log->calls.size();
    d.lines = s.log->lines();
    d.signals = s.log->signals();
    d.userValuesIntact = s.log->userValuesIntact;
    return d;
}

TEST(ConcurrentDecoding, EveryStreamOnSixteenThreadsDecodesAsItDoesAlone) {
    // The cases and the lone results are complete before a thread starts and are only read
    // afterwards, so the threads share them without a lock.
    const std::vector<Case> all = cases();
    std::vector<Decode> alone;
    for (const Case& c : all) {
        alone.push_back(decode(c.bytes));
        ASSERT_EQ(alone.back().openResult, 0) << c.name;
        ASSERT_FALSE(alone.back().lines.empty()) << c.name;
        ASSERT_EQ(alone.back().signals.back(), SignalImageDone) << c.name;
    }
    // Counted after the lone decodes, so that blocks which outlive those are part of the baseline
    // and only what the threads leave behind shows up.
    const std::size_t liveBefore = hostmem::liveBlocks();

    // The barrier holds each thread until all 16 have arrived; otherwise the first ones could be
    // done before the last are created.
    std::barrier start(kThreads);
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned round = 0; round < kRounds; ++round) {
                // Each thread takes the files in its own order.
                for (std::size_t k = 0; k < all.size(); ++k) {
                    // With eight cases, thread 1 begins round 0 at case 5 and thread 2 at case 2
                    // (10 % 8). As k runs through all the indices, each round still covers every
                    // case once.
                    const std::size_t i = (k + t * 5 + round) % all.size();
                    // Each thread appends only to its own list, so no lock is needed; the lists
                    // are read after the joins.
                    if (!(decode(all[i].bytes) == alone[i])) mismatches[t].push_back(all[i].name);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    for (unsigned t = 0; t < kThreads; ++t)
        EXPECT_TRUE(mismatches[t].empty())
            << "thread " << t << " decoded differently: " << mismatches[t].front();
    EXPECT_EQ(hostmem::liveBlocks(), liveBefore);
}

// What the module-level calls give, for comparing threads.
struct ModuleSide {
    std::vector<VwEntry> table;
    std::vector<SoRtn> routineSlots;
    // Compared as an address, so every call whose result is to match must be given the same host
    // pointer.
    void* handedBack = nullptr;
    std::uint32_t scratchSize = 0;
    std::vector<std::int32_t> infoResults;
    bool operator==(const ModuleSide&) const = default;
};

ModuleSide moduleSide(void* hostValue) {
    const ModuleApi& m = api();
    ModuleSide side;
    // The table, like the record below, starts from zeroed or default values, so that a slot the
    // module does not fill cannot differ by chance between two calls.
    EntryTable table{};
    m.getRtns(&table, 30);
    side.table.assign(std::begin(table.slot), std::end(table.slot));
    auto record = std::make_unique<ImgProc>();
    ImgLocal* block = nullptr;
    m.localUp(hostValue, &block, record.get());
    side.routineSlots.assign(std::begin(record->rtn.slot), std::end(record->rtn.slot));
    side.scratchSize = block != nullptr ? block->scratchSize : 0;
    m.localDown(block, &side.handedBack);
    for (std::uint16_t code = 0; code <= 14; ++code) {
        std::uint8_t answer[64] = {};
        // Only the result of each query is kept; the answer's bytes are not part of the
        // comparison.
        side.infoResults.push_back(m.getInfo(answer, code));
    }
    return side;
}

TEST(ConcurrentDecoding, ModuleSetUpAndQueriesOnSixteenThreadsGiveWhatTheyGiveAlone) {
    int value = 0;
    const ModuleSide alone = moduleSide(&value);
    ASSERT_EQ(alone.handedBack, &value);
    std::barrier start(kThreads);
    // The threads count their matches in one atomic, and a mismatch shows as a total below 16 * 50
    // = 800.
    std::atomic<unsigned> same{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 50; ++i)
                if (moduleSide(&value) == alone) ++same;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(same.load(), kThreads * 50);
}

}  // namespace
