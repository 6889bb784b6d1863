// SPDX-License-Identifier: MIT
// Block-buffered input, observed through VwStreamOpen and VwStreamRead: the
// seeks and reads the host sees, the header words and the decoded lines.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "support/host_memory.h"
#include "support/img_file.h"

using namespace qftest;

namespace {

using Line = std::vector<std::uint8_t>;
using Lines = std::vector<Line>;

// A bilevel header: 1 byte a line for width 8.

}  // namespace

TEST(EmptyFile, OpensWithEveryHeaderWordReadAsFFFF) {
    Stream s({});
    hostmem::reset();
    ASSERT_EQ(s.open(), 0);

    const ImgProc& p = *s.proc;
    EXPECT_EQ(p.headerWords, 65535);
    EXPECT_EQ(p.colourWord, 5);
    EXPECT_EQ(p.header.hdrFormat, FormatPlanar4);
    EXPECT_EQ(p.header.hdrBitsPerPixel, 4u);
    EXPECT_EQ(p.header.hdrPlanes, 1u);
    EXPECT_EQ(p.save.skipHalf, 0);
    EXPECT_EQ(p.patternLen, 65535);
    EXPECT_EQ(p.header.hdrHorzDpi, 0u);
    EXPECT_EQ(p.header.hdrVertDpi, 0u);
    EXPECT_EQ(p.header.hdrWidth, 65535u);
    EXPECT_EQ(p.header.hdrTileWidth, 65535u);
    EXPECT_EQ(p.header.hdrHeight, 65535u);
    EXPECT_EQ(p.lineBytes, 32768);
    // 65535 x 65535 x 32768 wraps to 32768.
    EXPECT_EQ(hostmem::counts().sizes, (std::vector<std::uint32_t>{32768}));
    EXPECT_EQ(hostmem::blockSize(p.lineHandle), 32768u);

    // One read of nothing; the other fifteen takes read no more.
    EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 0)}));
    EXPECT_EQ(p.bufCount, 0);
}

// Files that end exactly at, or one byte past, the first block boundary.
// Data: literal runs of one byte (0x80 0x01 b) after the 16-byte header,
// 1360 of them filling the first block to 4096 bytes.
TEST(BlockBoundary, FileOfOneBlockOrOneByteMoreIsReadTwiceThenNoMore) {
    struct Case {
        std::string name;
        Bytes tail;               // bytes after the first 4096
        std::uint32_t secondGot;  // what the read at 4096 delivers
        Lines tailLines;          // lines decoded from the tail
    };
    const Case cases[] = {
        {"exactly 4096 bytes", {}, 0, {}},
        {"4097 bytes", {0x01}, 1, {{0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint16_t kLiterals = 1360;
        constexpr std::uint16_t kAfterEnd = 3;  // lines decoded past the data
        Bytes data;
        Lines expected;
        for (unsigned i = 0; i < kLiterals; ++i) {
            const auto b = static_cast<std::uint8_t>(i % 255);  // never 0xFF
            data.insert(data.end(), {0x80, 0x01, b});
            expected.push_back({static_cast<std::uint8_t>(~b)});
        }
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        expected.insert(expected.end(), c.tailLines.begin(), c.tailLines.end());
        // Past the end every opcode is 0xFF: a solid run of 0x00 bytes.
        for (unsigned i = 0; i < kAfterEnd; ++i) expected.push_back({0x00});

        const auto height = static_cast<std::uint16_t>(expected.size());
        Bytes file = imgFile(bilevel(8, height), data);
        ASSERT_EQ(file.size(), 4096 + c.tail.size());
        Stream s(std::move(file));
        ASSERT_EQ(s.open(), 0);
        s.readAll();

        EXPECT_EQ(s.log->lines(), expected);
        EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 4096), seekTo(4096),
                                                    readAt(4096, c.secondGot)}));
        EXPECT_EQ(s.proc->bufCount, static_cast<std::int16_t>(c.secondGot));
        EXPECT_EQ(s.proc->bufEndPos, 8192u);
    }
}

// A literal run placed so that its opcode, its count or its data bytes lie
// on either side of offset 4096: the bytes join across the refill.
TEST(BlockBoundary, LiteralRunAcrossTheBoundaryDecodesExactly) {
    const Line data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const Line after = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    auto inverted = [](Line l) {
        for (auto& b : l) b = static_cast<std::uint8_t>(~b);
        return l;
    };
    // Offset of the literal's opcode 0x80 in the file.
    for (std::uint32_t opAt : {4086u, 4088u, 4090u, 4094u, 4095u, 4096u}) {
        SCOPED_TRACE("opcode at " + std::to_string(opAt));
        // Filler lines up to opAt: literal runs of 255 bytes, then single
        // 8-byte solid runs; each fills one line with 0xFF.
        Bytes bytes;
        std::size_t fillerLines = 0;
        while (16 + bytes.size() + 257 <= opAt) {
            bytes.insert(bytes.end(), {0x80, 0xFF});
            bytes.insert(bytes.end(), 255, 0x00);
            ++fillerLines;
        }
        for (; 16 + bytes.size() < opAt; ++fillerLines) bytes.push_back(0x08);
        bytes.insert(bytes.end(), {0x80, 0x08});
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), {0x80, 0x08});
        bytes.insert(bytes.end(), after.begin(), after.end());

        Lines expected(fillerLines, Line(8, 0xFF));
        expected.push_back(inverted(data));
        expected.push_back(inverted(after));
        expected.push_back(Line(8, 0x00));  // past the end

        Bytes file = imgFile(bilevel(64, static_cast<std::uint16_t>(expected.size())), bytes);
        const auto size = static_cast<std::uint32_t>(file.size());
        Stream s(std::move(file));
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.proc->lineBytes, 8);
        s.readAll();

        EXPECT_EQ(s.log->lines(), expected);
        EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 4096), seekTo(4096),
                                                    readAt(4096, size - 4096)}));
    }
}

// A header word whose high byte is the last byte of the file: its low byte
// reads 0xFF, and every word after it 0xFFFF.
TEST(ShortFile, WordCutAfterItsHighByteGetsLowByteFF) {
    TestHeader h;
    h.planes = 3;
    h.width = 16;
    h.height = 0x0200;

    {
        SCOPED_TRACE("height word cut");
        Bytes file = imgFile(h);
        file.pop_back();  // 15 bytes: the height word is 0x02, end
        Stream s(std::move(file));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->header.hdrHeight, 0x02FFu);
        EXPECT_EQ(s.proc->header.hdrWidth, 16u);
        EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 15)}));
    }
    {
        SCOPED_TRACE("header length word cut");
        Bytes file = imgFile(h);
        file.resize(3);  // version, then 0x00 of the header length
        Stream s(std::move(file));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->headerWords, 0x00FF);
        EXPECT_EQ(s.proc->patternLen, 0xFFFF);
        EXPECT_EQ(s.proc->header.hdrWidth, 0xFFFFu);
        EXPECT_EQ(s.proc->header.hdrHeight, 0xFFFFu);
        EXPECT_EQ(s.proc->colourWord, 5);
        EXPECT_EQ(s.proc->header.hdrFormat, FormatPlanar4);
    }
    {
        SCOPED_TRACE("ninth word cut");
        h.headerWords = 9;
        h.colourWord = 0x0000;  // would be 24 bits per pixel if the file had it
        Bytes file = imgFile(h);
        file.pop_back();  // the ninth word is 0x00, end: it reads 0x00FF
        Stream s(std::move(file));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->colourWord, 0x00FF);
        EXPECT_EQ(s.proc->header.hdrFormat, FormatIndexed8);
        EXPECT_EQ(s.proc->header.hdrBitsPerPixel, 8u);
    }
}

// The module zeroes the count before each read: a host that stores no count
// has delivered nothing, whatever it put into the buffer.
TEST(HostRead, CountLeftUntouchedMeansNoBytes) {
    TestHeader h;
    h.width = 64;
    h.height = 2;
    Stream s(imgFile(h, {0x80, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
    s.file.leaveCountUntouched = true;
    ASSERT_EQ(s.open(), 0);

    EXPECT_EQ(s.proc->bufCount, 0);
    EXPECT_EQ(s.proc->headerWords, 0xFFFF);
    EXPECT_EQ(s.proc->header.hdrWidth, 0xFFFFu);
    EXPECT_EQ(s.proc->header.hdrHeight, 0xFFFFu);
    EXPECT_EQ(s.proc->header.hdrFormat, FormatPlanar4);
    // The bytes did arrive, but no second read is made.
    EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 26)}));
}

namespace {

// Forwards to a MemoryFile but reports `report` for every read that filled
// its whole request.
struct OverReportingIo {
    IoObject object{};
    MemoryFile* inner = nullptr;
    std::uint32_t report = 0;
    FileHandle handle{};

    OverReportingIo(MemoryFile& file, std::uint32_t count) : inner(&file), report(count) {
        object.read = &read;
        object.seek = &seek;
        handle.io = &object;
    }
    static OverReportingIo& self(IoObject* io) { return *reinterpret_cast<OverReportingIo*>(io); }
    static std::int32_t read(IoObject* io, void* dest, std::uint32_t count, std::uint32_t* got) {
        IoObject* in = self(io).inner->handle()->io;
        const std::int32_t r = in->read(in, dest, count, got);
        if (*got == count) *got = self(io).report;
        return r;
    }
    static std::int32_t seek(IoObject* io, std::int32_t whence, std::uint32_t pos) {
        IoObject* in = self(io).inner->handle()->io;
        return in->seek(in, whence, pos);
    }
};

}  // namespace

// The host's count is kept as a signed 16-bit number. 4097 to 32767 are a
// full block held to 4096: the takes stay inside the buffer and the next
// block is read at 4096. Counts whose low 16 bits are 0 or negative (a
// failed read stored as -1, say) end the data at once: the header reads as
// 0xFFFF words and no block of stale bytes is decoded.
TEST(HostRead, CountIsSigned16BitAndOnlyCountsAboveTheBlockAreHeld) {
    Bytes data;
    Lines expected;
    for (unsigned i = 0; i < 1370; ++i) {  // runs on into the second block
        const auto b = static_cast<std::uint8_t>(i * 7 % 251);
        data.insert(data.end(), {0x80, 0x01, b});
        expected.push_back({static_cast<std::uint8_t>(~b)});
    }
    expected.push_back({0x00});
    const Bytes file = imgFile(bilevel(8, static_cast<std::uint16_t>(expected.size())), data);
    const auto size = static_cast<std::uint32_t>(file.size());

    struct Case {
        std::uint32_t report;
        std::int16_t bufCount;  // after the first read
    };
    const Case cases[] = {
        {4097u, 4096}, {5000u, 4096}, {32767u, 4096},    {32768u, -32768},
        {65535u, -1},  {65536u, 0},   {0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reported " + std::to_string(c.report));
        Stream s(file);
        OverReportingIo io(s.file, c.report);
        ASSERT_EQ(api().streamOpen(&io.handle, ImgFileTypeId, nullptr, s.fileInfo, s.proc), 0);
        EXPECT_EQ(s.proc->bufCount, c.bufCount);
        if (c.bufCount <= 0) {
            // Sixteen header takes past a block that delivered nothing: a
            // negative count counts as none, so the told position never
            // points back into the data.
            EXPECT_EQ(tell(s), 16u);
            EXPECT_EQ(s.proc->headerWords, 0xFFFF);
            EXPECT_EQ(s.proc->header.hdrHeight, 0xFFFFu);
            EXPECT_EQ(s.proc->header.hdrWidth, 0xFFFFu);
            EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 4096)}));
            continue;
        }
        EXPECT_EQ(s.proc->header.hdrHeight, expected.size());
        while (s.proc->save.lineNo < s.proc->header.hdrHeight) api().streamRead(&io.handle, s.proc);

        EXPECT_EQ(s.log->lines(), expected);
        EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 4096), seekTo(4096),
                                                    readAt(4096, size - 4096)}));
    }
}

namespace {

// Counts lines without keeping them: millions of takes make tens of
// thousands of long lines.
struct ZeroLineCounter {
    static inline const int kTag = 0;  // user2 is its address
    ImgProc* proc;
    std::size_t lines = 0;
    std::size_t nonZeroLines = 0;
    std::size_t imageDone = 0;
    bool userValuesIntact = true;

    static ZeroLineCounter& self(void* u1, void* u2) {
        auto& c = *static_cast<ZeroLineCounter*>(u1);
        if (u2 != &kTag) c.userValuesIntact = false;
        return c;
    }
    static void onLine(const std::uint8_t* line, void* u1, void* u2) {
        static const std::array<std::uint8_t, 65536> zeros{};
        ZeroLineCounter& c = self(u1, u2);
        ++c.lines;
        if (std::memcmp(line, zeros.data(), c.proc->lineBytes) != 0) ++c.nonZeroLines;
    }
    static std::int32_t onSignal(std::int32_t code, std::int32_t, void* u1, void* u2) {
        if (code == SignalImageDone) ++self(u1, u2).imageDone;
        return 0;
    }
    void install() {
        api().setUser(this, const_cast<int*>(&kTag), proc);
        api().setSoRtn(RtnIdLine, reinterpret_cast<SoRtn>(&onLine), proc);
        api().setSoRtn(RtnIdSignal, reinterpret_cast<SoRtn>(&onSignal), proc);
    }
};

}  // namespace

// A header and no data: 65535 lines of 8192 bytes, each made of 65 solid
// runs of 127 (opcode 0xFF), so 65 x 65535 = 4259775 takes after the end.
TEST(AfterTheEnd, MillionsOfTakesYieldFFWithoutAnotherRead) {
    TestHeader h;
    h.patternLen = 0;  // keeps the line buffer at 8192 bytes
    h.width = 65535;
    h.height = 65535;
    Stream s(imgFile(h));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, 8192);
    ASSERT_EQ(s.proc->bufLeft, 0);  // the header used up the 16-byte block

    ZeroLineCounter counter{s.proc};
    counter.install();
    while (s.proc->save.lineNo < s.proc->header.hdrHeight) s.read();

    // Every line is all 0x00: no take after the end was served from buf.
    EXPECT_EQ(counter.lines, 65535u);
    EXPECT_EQ(counter.nonZeroLines, 0u);
    EXPECT_EQ(counter.imageDone, 1u);
    EXPECT_TRUE(counter.userValuesIntact);
    EXPECT_EQ(s.proc->bufLeft, -32768);
    EXPECT_EQ(s.proc->bufCount, 16);
    EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 16)}));
}

// The I/O object is reached through the handle of the current call, never
// through one kept from an earlier call.
TEST(HostRead, RefillGoesThroughTheCallsOwnFileHandle) {
    Bytes data;
    Lines expected;
    for (unsigned i = 0; i < 1362; ++i) {  // the last two lie in the second block
        const auto b = static_cast<std::uint8_t>(i % 200);
        data.insert(data.end(), {0x80, 0x01, b});
        expected.push_back({static_cast<std::uint8_t>(~b)});
    }
    const Bytes file = imgFile(bilevel(8, static_cast<std::uint16_t>(expected.size())), data);
    Stream s(file);
    ASSERT_EQ(s.open(), 0);
    MemoryFile other(file);
    while (s.proc->save.lineNo < s.proc->header.hdrHeight) api().streamRead(other.handle(), s.proc);

    EXPECT_EQ(s.log->lines(), expected);
    EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 4096)}));
    EXPECT_EQ(other.log, (std::vector<IoEvent>{seekTo(4096), readAt(4096, 6)}));
}

// A handle without an I/O object, or no handle at all, is a file with no
// bytes: every take ends the data and no call is made through it, whether
// the object is missing from the open on or goes missing later.
TEST(HostRead, MissingIoObjectReadsAsAnEmptyFile) {
    const Bytes file = imgFile(bilevel(8, 2), Bytes{0x80, 0x01, 0x0F, 0x80, 0x01, 0xF0});
    for (const bool noHandle : {false, true}) {
        SCOPED_TRACE(noHandle ? "null handle" : "handle with a null I/O object");
        Stream s(file);
        s.file.handle()->io = nullptr;
        ImgProc* proc = api().allocProc();
        ASSERT_NE(proc, nullptr);
        std::uint8_t info[64] = {};
        FileHandle* handle = noHandle ? nullptr : s.file.handle();
        ASSERT_EQ(api().streamOpen(handle, ImgFileTypeId, nullptr, info, proc), 0);
        EXPECT_EQ(proc->header.hdrWidth, 65535u);  // every header word reads as 0xFFFF
        EXPECT_EQ(proc->bufCount, 0);
        EXPECT_EQ(api().streamSeek(handle, proc), ImgNoData);
        api().streamClose(handle, proc);
        api().freeProc(proc);
    }

    // Lost after the open: the buffered block still serves a restore into it
    // and the takes; the refill past it finds the end.
    Stream s(file);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    tell(s);
    s.file.handle()->io = nullptr;
    EXPECT_EQ(api().streamSeek(s.file.handle(), s.proc), 0);
    s.readAll(8);
    EXPECT_EQ(s.log->lines(), (Lines{{0xF0}, {0x0F}}));
    EXPECT_EQ(s.file.log, (std::vector<IoEvent>{seekTo(0), readAt(0, 22)}));
}
