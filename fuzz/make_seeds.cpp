// SPDX-License-Identifier: MIT
// Writes the seed corpus of the host-sequence fuzzer into a folder: files made
// by the project's encoder (qf_gemenc), each behind a few choices of the host
// (the 32 control bytes that host_sequence_fuzzer.cpp reads first).
//
// The files cover every operation kind, every output format, odd headers,
// long patterns (products that wrap at 16 bits, up to the longest), widths
// that wrap lineBytes at 24 bits per pixel, block boundaries and truncated
// files. Real files (*.img in the folders named after the
// output folder) are added behind two of the choices.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "gem_encoder.h"
#include "gem_format.h"

namespace fs = std::filesystem;
using qf::format::Bytes;
using qf::format::ImgHeader;
using qf::format::LineCoder;

namespace {

// The host's choices (Control in fuzz_input.h), and the I/O plan and
// routine ids that follow them when their flags say so.
struct Choices : qffuzz::Control {
    Choices(const qffuzz::Control& control = {}) : Control(control) {}  // NOLINT(google-explicit-constructor)

    Bytes plan;            // kPlanBytes, written when flags bit 1
    Bytes routineIdBytes;  // kRoutineIdBytes, written when flags bit 2

    Bytes bytes() const {
        const auto control = encode();
        Bytes b(control.begin(), control.end());
        if (ioPlan()) b.insert(b.end(), plan.begin(), plan.end());
        if (routineIds()) b.insert(b.end(), routineIdBytes.begin(), routineIdBytes.end());
        return b;
    }
};

// The do-nothing routine signals: one line a call, no save.
Choices plainDummy() { return {}; }

// A signal routine that stops at every third line, a save after two reads
// and a restore four reads later.
Choices stopsAndRestore() {
    return qffuzz::Control{.routines = 1,
                           .option = 3,
                           .savePoint = 4,
                           .phaseReads = 4,
                           .answers = 0x05,  // stop -1, go on 0x10000
                           .stopMask = 0x4924924924924924ull};
}

// The slots filled by VwLocalUp, a routine that never stops, and a save
// right after the section start whose phase covers the whole image.
Choices wholeImagePhase() {
    return qffuzz::Control{.routines = 3, .option = 9, .savePoint = 1, .phaseReads = 255, .answers = 0x0A};
}

class Writer {
public:
    explicit Writer(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

    void put(const std::string& name, const Choices& c, const Bytes& file) {
        Bytes all = c.bytes();
        all.insert(all.end(), file.begin(), file.end());
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
        ++count_;
    }

    // The file under the three usual choices of the host.
    void file(const std::string& name, const Bytes& file) {
        put(name + ".dummy", plainDummy(), file);
        put(name + ".stops", stopsAndRestore(), file);
        put(name + ".phase", wholeImagePhase(), file);
    }

    std::size_t count() const { return count_; }

private:
    fs::path dir_;
    std::size_t count_ = 0;
};

Bytes header(const ImgHeader& h) {
    Bytes out;
    qf::format::writeHeader(h, out);
    return out;
}

Bytes truncated(Bytes b, std::size_t size) {
    if (b.size() > size) b.resize(size);
    return b;
}

// Deterministic bytes for pictures.
Bytes ramp(std::size_t n, unsigned step) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * step / 3 + (i % 7 == 0 ? 0xFF : 0));
    return b;
}

ImgHeader nineWord(std::uint16_t width, std::uint16_t height, bool indexed) {
    return {.headerWords = 9, .planes = 8, .width = width, .height = height, .colourWord = indexed ? 1 : 0};
}

// Every operation kind of the byte-wise grammar in one file, corners included.
Bytes everyByteWiseOperation() {
    Bytes out = header({.patternLen = 2, .width = 32, .height = 12});
    LineCoder c(out);
    const std::uint8_t pat[] = {0xAB, 0xCD};
    const std::uint8_t lit[] = {0x0F, 0xF0, 0x55};
    c.solid(false, 2).solid(true, 1).literal(std::span(lit, 1));        // 0x02 0x81 0x80 0x01 0x0F
    c.replicate(3).solid(false, 4);                                     // replication then a row
    c.raw(std::vector<std::uint8_t>{0x00, 0x00, 0x12}).solid(true, 4);  // flag other than 0xFF
    c.solid(false, 1)
        .raw(std::vector<std::uint8_t>{0x00, 0x00, 0xAB, 0xCD})
        .solid(true, 1);                                                           // 0x00 0x00 away from 0
    c.pattern(pat, 0).pattern(pat, 1).literal(std::span(lit, 0)).solid(false, 2);  // counts 0
    c.pattern(pat, 255);                                                           // far past the line
    c.literal(lit).solid(true, 127);
    c.replicate(0).replicate(1).solid(false, 4);
    c.replicate(255).literal(lit).solid(false, 1);
    return out;
}

// The same for four planes: pattern runs at a plane's start and inside it,
// a replication record at the start of the third plane.
Bytes everyPlanarOperation(unsigned planes) {
    Bytes out =
        header({.planes = static_cast<std::uint16_t>(planes), .patternLen = 2, .width = 16, .height = 6});
    LineCoder c(out);
    const std::uint8_t pat[] = {0x0F, 0xF0};
    const std::uint8_t row0[] = {0xAA, 0x55}, row1[] = {0xF0, 0x0F}, row2[] = {0xCC, 0x33},
                       row3[] = {0x00, 0xFF};
    for (unsigned line = 0; line < 3; ++line) {
        c.literal(row0).literal(row1).literal(row2).literal(row3);
        c.solid(false, 1)
            .pattern(pat, 1)
            .replicate(2)
            .solid(true, 2)
            .raw(std::vector<std::uint8_t>{0x00, 0x00, 0x07})
            .pattern(pat, 0)
            .pattern(pat, 3);
        c.literal(std::span(row0, 0)).solid(true, 2).pattern(pat, 255);
    }
    return out;
}

Bytes longPattern(std::uint16_t patternLen, std::uint8_t count, unsigned planes, std::uint16_t width) {
    Bytes out = header({.planes = static_cast<std::uint16_t>(planes),
                        .patternLen = patternLen,
                        .width = width,
                        .height = 3});
    LineCoder c(out);
    const Bytes pat = ramp(patternLen, 5);
    c.solid(false, 3).pattern(pat, count).pattern(pat, 1).solid(true, 9);
    return out;
}

// A bilevel file of exactly `size` bytes, literal runs to the end.
Bytes sizedFile(std::size_t size) {
    Bytes out = header({.width = 2000, .height = 40});
    LineCoder c(out);
    const Bytes noise = ramp(255, 11);
    while (out.size() + 257 <= size) c.literal(noise);
    while (out.size() < size) c.solid(out.size() % 2 == 0, 5);
    return out;
}

// A structured file (see fuzz_input.h): the header bytes, then fragments,
// each written count + 1 times.
struct Structured {
    Bytes bytes;
    explicit Structured(const ImgHeader& h) : bytes(header(h)) {
        bytes.resize(qffuzz::kStructuredHeaderBytes, 0);
    }
    Structured& fragment(const Bytes& piece, std::uint16_t times) {
        bytes.push_back(static_cast<std::uint8_t>(piece.size()));
        bytes.push_back(static_cast<std::uint8_t>((times - 1) & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((times - 1) >> 8));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return *this;
    }
};

ImgHeader tallHeader(std::uint16_t headerWords, std::uint16_t planes, std::uint16_t width,
                     std::uint16_t height) {
    // A colour word: nine words either way, the structured header's 18 bytes.
    return {.headerWords = headerWords, .planes = planes, .width = width, .height = height, .colourWord = 0};
}

// Pictures of up to 65535 lines and hundreds of KB from a few dozen input
// bytes, read with stops in long stretches (the stop mask's shift), saves and
// restores over several rounds, and hostile reads at chosen blocks.
void tallPictures(Writer& w) {
    // Bilevel, 9 words, 65535 lines of 4 bytes: copies of 3, then lines alone.
    const Bytes bilevel = Structured(tallHeader(9, 1, 32, 65535))
                              .fragment({0x00, 0x00, 0xFF, 0x03, 0x80, 0x04, 0x12, 0x34, 0x56, 0x78}, 12000)
                              .fragment({0x02, 0x00, 0x01, 0xA5, 0x3C}, 30000)
                              .bytes;
    // Four planes, 8 words, 40000 lines of 8 bytes.
    const Bytes planar =
        Structured(tallHeader(8, 4, 16, 40000))
            .fragment({0xFF, 0x02, 0x80, 0x02, 0xF0, 0x0F, 0x81, 0x01, 0x00, 0x01, 0x5A, 0xA5}, 14000)
            .fragment({0x00, 0x00, 0xFF, 0x04, 0x02, 0x82, 0x80, 0x02, 0x11, 0x22, 0x02}, 9000)
            .bytes;
    for (const auto& [name, file] : {std::pair{"bilevel", bilevel}, std::pair{"planar", planar}}) {
        Choices c;
        c.routines = 1;
        c.flags = 1 | (12 << 3);  // structured; stops while (lineNo >> 12) % 64 has its bit
        c.stopMask = 0x0000000000000AA4ull;
        c.savePoint = 3;
        c.phaseReads = 2;
        c.rounds = 3 | (1 << 2);
        w.put(std::string("tall-") + name + ".stops", c, file);
        c.flags = 1;
        c.stopMask = 0;
        c.savePoint = 0xFF;
        w.put(std::string("tall-") + name + ".whole", c, file);
        // A short read in block 40, a failed one further on, an oversized
        // count at block 2 (held to a block) and one past 32767 at the end.
        c.flags = 1 | 2 | (10 << 3);
        c.stopMask = 0x0F0F0F0F0F0F0F0Full;
        c.savePoint = 40;
        c.phaseReads = 3;
        c.rounds = 2 | (8 << 2);
        c.plan = {40, 1 | (9 << 3), 60, 2, 2, 3 | (4 << 3), 0xF1, 3 | (31 << 3)};
        w.put(std::string("tall-") + name + ".hostile-io", c, file);
    }
}

// Routine ids: a slot the module calls, the id that writes two slots, ids
// that store nothing, the last one; and a scratch area of nearly 4 GB, which
// the heap refuses.
void routineIdsAndScratch(Writer& w) {
    Choices c = stopsAndRestore();
    c.flags = 4;
    c.routineIdBytes = {5, 0, 121, 0, 119, 0, 150, 0};
    w.put("routine-ids", c, everyByteWiseOperation());
    c.routineIdBytes = {0xFF, 0xFF, 30, 0, 151, 0, 1, 0};
    w.put("routine-ids-2", c, everyByteWiseOperation());
    Choices big;
    big.option = 1;
    w.put("scratch-refused", big, everyByteWiseOperation());
}

void bilevelFiles(Writer& w) {
    w.file("bilevel-chart", qf::format::sampleChart());
    w.file("bilevel-noise", qf::format::ditheredNoise(96, 40));
    w.file("bilevel-odd-width", qf::format::ditheredNoise(37, 9, 3));
    w.file("bytewise-every-operation", everyByteWiseOperation());
    const ImgHeader h{.patternLen = 3, .pixelWidthUm = 0, .pixelHeightUm = 25401};
    const Bytes bits = ramp(qf::format::planeRowBytes(50) * 7, 3);
    w.file("bilevel-pattern3-dpi", qf::format::encodeBilevel(50, 7, bits, h));
}

// The 9-word forms: 8 and 24 bits per pixel, a bilevel 9-word header, and
// the widths that wrap lineBytes at 24 bits (21845 gives 0, 21846 gives 3).
void nineWordFiles(Writer& w) {
    for (bool indexed : {true, false}) {
        const unsigned bpp = indexed ? 8 : 24;
        for (std::uint16_t width : {std::uint16_t{5}, std::uint16_t{41}}) {
            ImgHeader h = nineWord(width, 6, indexed);
            const std::size_t row = qf::format::lineBytes(width, bpp);
            Bytes pixels = ramp(row * 6, indexed ? 1 : 7);
            for (std::size_t i = row; i < 2 * row; ++i) pixels[i] = pixels[i - row];  // a repeated row
            w.file(std::string(indexed ? "indexed8" : "rgb24") + "-w" + std::to_string(width),
                   qf::format::encodeRows(h, pixels, row));
        }
    }
    ImgHeader bilevel = nineWord(16, 2, true);
    bilevel.planes = 1;
    w.file("bilevel-9-word", qf::format::encodeRows(bilevel, ramp(4, 9), 2));
    for (std::uint16_t width : {std::uint16_t{21845}, std::uint16_t{21846}}) {
        Bytes out = header(nineWord(width, 5, false));
        LineCoder c(out);
        c.solid(false, 3).literal(ramp(3, 1)).replicate(2).solid(true, 3).pattern(ramp(2, 4), 2);
        w.file("rgb24-wrap-w" + std::to_string(width), out);
    }
}

// Four, eight, three and two planes.
void planarFiles(Writer& w) {
    w.file("planar4-chart", qf::format::sampleColourChart());
    w.file("planar4-noise", qf::format::planarNoise(48, 16));
    w.file("planar4-every-operation", everyPlanarOperation(4));
    w.file("planar8-every-operation", everyPlanarOperation(8));
    Bytes values(40 * 8);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>((i / 3 + i / 40) % 256);
    qf::format::EncodeOptions on;
    on.replication = qf::format::Replication::On;
    w.file("planar8", qf::format::encodePlanar(40, 8, 8, values));
    w.file("planar8-replicated", qf::format::encodePlanar(40, 8, 8, values, {}, on));
    w.file("planar3", qf::format::encodePlanar(40, 8, 3, values));
    w.file("planar2", qf::format::encodePlanar(40, 8, 2, values));
}

// Products of length and count that wrap to 10964 and to 0, and patterns of
// 600 bytes up to the longest. The longest ones are cut short: the rest of
// their pattern reads as 0xFF.
void longPatterns(Writer& w) {
    w.file("pattern-300x255", longPattern(300, 255, 1, 800));
    w.file("pattern-512x128", longPattern(512, 128, 1, 800));
    w.file("pattern-4000", truncated(longPattern(4000, 3, 1, 64), 3000));
    w.file("pattern-65535", truncated(longPattern(65535, 2, 1, 64), 3000));
    w.file("planar-pattern-600", longPattern(600, 9, 4, 64));
    w.file("planar-pattern-65535", truncated(longPattern(65535, 1, 4, 8), 3000));
}

// 10 words (two decoded as run data), 7 words, width 0.
void oddHeaders(Writer& w) {
    ImgHeader h{.headerWords = 10, .width = 16, .height = 2};
    Bytes ten = header(h);
    LineCoder(ten).raw(std::vector<std::uint8_t>{0x00, 0x07}).solid(false, 2).solid(true, 2);
    w.file("header-10-words", ten);
    h.headerWords = 7;
    Bytes seven = header(h);
    LineCoder(seven).raw(std::vector<std::uint8_t>{0x00, 0x07}).solid(false, 2).solid(true, 2);
    w.file("header-7-words", seven);
    Bytes zero = header({.width = 0, .height = 4});
    LineCoder(zero).replicate(2).solid(false, 1).literal(ramp(2, 1));
    w.file("width-0", zero);
}

void blockBoundariesAndTruncation(Writer& w) {
    w.file("exactly-4096", sizedFile(4096));
    w.file("exactly-4097", sizedFile(4097));
    const Bytes chart = qf::format::sampleChart();
    w.file("truncated-in-header", truncated(chart, 5));
    w.file("truncated-after-header", truncated(chart, 16));
    w.file("truncated-in-data", truncated(chart, 700));
    w.file("truncated-planar", truncated(qf::format::planarNoise(48, 16), 120));
    w.file("empty", {});
}

// Host choices on a small file: failing memory, host levels, info codes, a
// save block of the host's own, a read that stores no count.
void hostChoices(Writer& w) {
    const Bytes small = everyByteWiseOperation();
    for (unsigned f : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x30u}) {
        Choices c = stopsAndRestore();
        c.failures = static_cast<std::uint8_t>(f);
        w.put("host-failures-" + std::to_string(f), c, small);
    }
    for (unsigned level : {0u, 18u, 19u, 22u, 23u, 29u}) {
        Choices c;
        c.hostLevel = static_cast<std::uint16_t>(level);
        c.option = static_cast<std::uint8_t>(level % 8);
        c.infoCode = static_cast<std::uint16_t>(level / 2);
        w.put("host-level-" + std::to_string(level), c, small);
    }
    for (unsigned code : {8u, 12u, 13u, 14u, 65535u}) {
        Choices c;
        c.infoCode = static_cast<std::uint16_t>(code);
        w.put("host-info-" + std::to_string(code), c, small);
    }
    Choices c = stopsAndRestore();
    c.routines = 1 | 64;
    const std::uint8_t block[12] = {0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00};
    std::copy(std::begin(block), std::end(block), c.saveBlock);
    w.put("host-save-block", c, qf::format::planarNoise(48, 16));
    c.routines = 2 | 4 | 8 | 16 | 32;
    w.put("host-no-count", c, small);
}

void everything(Writer& w) {
    bilevelFiles(w);
    nineWordFiles(w);
    planarFiles(w);
    longPatterns(w);
    oddHeaders(w);
    blockBoundariesAndTruncation(w);
    hostChoices(w);
    tallPictures(w);
    routineIdsAndScratch(w);
}

// Real files as seeds too: every *.img in the folders given.
void realFiles(Writer& w, const fs::path& dir) {
    if (!fs::is_directory(dir)) return;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".img") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), {}};
        const std::string name = "real-" + e.path().stem().string();
        w.put(name + ".dummy", plainDummy(), file);
        w.put(name + ".stops", stopsAndRestore(), file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // An output folder that looks like an option is a mistyped fuzzer flag
    // (-max_total_time=60 once became a folder of seeds): refused.
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [IMG-FOLDER...]\n", argv[0]);
        return 2;
    }
    Writer w(argv[1]);
    everything(w);
    for (int i = 2; i < argc; ++i) realFiles(w, argv[i]);
    std::printf("%zu seeds in %s\n", w.count(), argv[1]);
    return 0;
}
