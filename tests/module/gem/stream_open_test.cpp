// SPDX-License-Identifier: MIT
// VwStreamOpen and VwStreamClose: header fields, output format, line size,
// line buffer, FileInfo, and what a failed or repeated call leaves behind.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "support/agreed_facts.h"
#include "support/host_memory.h"
#include "support/img_file.h"
#include "support/memory_checks.h"

using namespace qftest;

// The case table drives two opens per row. The expected values follow from 25400 micrometres to
// the inch, divided as integers with the fraction dropped.
TEST(Resolution, PixelSizeInMicrometresGivesDotsPerInch) {
    struct Case {
        std::uint16_t micrometres;
        std::uint32_t dpi;
    };
    // 85 gives 25400 / 85 = 298.8, held to 298, so rounding to nearest would fail here. 25400 is
    // the largest size that still gives 1, and from 25401 on the quotient is 0. A size of 0 can't
    // be divided by and gives 300 instead.
    constexpr Case cases[] = {{0, 300},   {1, 25400}, {85, 298}, {254, 100},
                              {25400, 1}, {25401, 0}, {65535, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("pixel size " + std::to_string(c.micrometres));
        // Each word on its own, the other one fixed, so a swap shows.
        TestHeader h;
        h.pixelWidthUm = c.micrometres;
        // 127 micrometres gives 25400 / 127 = 200 exactly, a result that no row of the table
        // expects, so the two directions can't be confused.
        h.pixelHeightUm = 127;
        Stream wide(imgFile(h));
        ASSERT_EQ(wide.open(), 0);
        EXPECT_EQ(wide.proc->header.hdrHorzDpi, c.dpi);
        EXPECT_EQ(wide.proc->header.hdrVertDpi, 200u);

        // After the swap the height carries the value under test and the width the fixed 127, so
        // the same header now checks the vertical resolution.
        std::swap(h.pixelWidthUm, h.pixelHeightUm);
        Stream tall(imgFile(h));
        ASSERT_EQ(tall.open(), 0);
        EXPECT_EQ(tall.proc->header.hdrHorzDpi, 200u);
        EXPECT_EQ(tall.proc->header.hdrVertDpi, c.dpi);
    }
}

// One plane gives bilevel whatever the header length. With more planes in these rows, a header of
// exactly 9 words lets bit 0 of the ninth word choose between Indexed8 (set) and Rgb24 (clear),
// and other lengths give Planar4.
TEST(OutputFormat, ChosenFromPlanesHeaderLengthAndNinthWord) {
    struct Case {
        std::string name;
        std::uint16_t planes;
        std::uint16_t headerWords;
        // Left empty when the file has no ninth word. A value does not mean that open uses it: the
        // rows with 10 header words set it and still expect the default.
        std::optional<std::uint16_t> ninth;
        std::uint32_t format;
        std::uint32_t bitsPerPixel;
        std::int16_t skipHalf;
        // Expected ProcInfo value after open: the word as stored in the file when the header is
        // exactly 9 words long, otherwise 5.
        std::uint16_t colourWord;
        // Two bytes a word, but never below the 8 fixed words: a stated length of 7 still takes 16
        // bytes, while 9 words take 18 and 10 take 20.
        std::uint32_t headerBytes;  // bytes open took, as VwStreamTell gives them
    };
    // The 0xFFFF and 0x0002 rows show that bit 0 alone decides: 0xFFFF has it set and gives
    // Indexed8, 0x0002 has another bit set and gives Rgb24. The 8-plane rows are the ones that
    // expect skipHalf to be 1, with either header length.
    const Case cases[] = {
        {"1 plane", 1, 8, {}, FormatBilevel, 1, 0, 5, 16},
        {"1 plane, 9 words, bit 0 set", 1, 9, 0x0001, FormatBilevel, 1, 0, 0x0001, 18},
        {"1 plane, 9 words, bit 0 clear", 1, 9, 0x1234, FormatBilevel, 1, 0, 0x1234, 18},
        {"3 planes, 9 words, bit 0 set", 3, 9, 0x0001, FormatIndexed8, 8, 0, 0x0001, 18},
        {"3 planes, 9 words, 0xFFFF", 3, 9, 0xFFFF, FormatIndexed8, 8, 0, 0xFFFF, 18},
        {"3 planes, 9 words, bit 0 clear", 3, 9, 0x0000, FormatRgb24, 24, 0, 0x0000, 18},
        {"3 planes, 9 words, only bit 1 set", 3, 9, 0x0002, FormatRgb24, 24, 0, 0x0002, 18},
        {"8 planes, 9 words, bit 0 set", 8, 9, 0x0001, FormatIndexed8, 8, 1, 0x0001, 18},
        {"0 planes", 0, 8, {}, FormatPlanar4, 4, 0, 5, 16},
        {"2 planes", 2, 8, {}, FormatPlanar4, 4, 0, 5, 16},
        {"3 planes", 3, 8, {}, FormatPlanar4, 4, 0, 5, 16},
        {"4 planes", 4, 8, {}, FormatPlanar4, 4, 0, 5, 16},
        {"8 planes", 8, 8, {}, FormatPlanar4, 4, 1, 5, 16},
        {"4 planes, header length 7", 4, 7, {}, FormatPlanar4, 4, 0, 5, 16},
        // Words 8 and 9 are taken and dropped: word 8 is no ninth word.
        {"4 planes, header length 10", 4, 10, 0x0001, FormatPlanar4, 4, 0, 5, 20},
        {"3 planes, header length 10", 3, 10, 0x0001, FormatPlanar4, 4, 0, 5, 20},
        {"1 plane, header length 10", 1, 10, 0x0000, FormatBilevel, 1, 0, 5, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHeader h;
        h.planes = c.planes;
        h.headerWords = c.headerWords;
        h.colourWord = c.ninth;
        // Ten words are the 8 fixed ones, the colour word and this extra one. Without it the file
        // would be a word shorter than its header says.
        if (c.headerWords == 10) h.extraWords = {0x0203};
        Stream s(imgFile(h));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->header.hdrFormat, c.format);
        EXPECT_EQ(s.proc->header.hdrBitsPerPixel, c.bitsPerPixel);
        // The output header reports one plane even where the file has 3, 4 or 8, because the depth
        // is given by hdrBitsPerPixel.
        EXPECT_EQ(s.proc->header.hdrPlanes, 1u);
        EXPECT_EQ(s.proc->save.skipHalf, c.skipHalf);
        EXPECT_EQ(s.proc->save.halfToggle, 0);
        EXPECT_EQ(s.proc->headerWords, c.headerWords);
        EXPECT_EQ(s.proc->colourWord, c.colourWord);
        EXPECT_EQ(tell(s), c.headerBytes);
    }
}

// A header longer than 9 words is taken whole before the run data, through
// the block input: across a block boundary, ending exactly at one, or
// running past the end of the data, which then reads as the end of the data
// (the skip stops at the take that finds the end).
TEST(HeaderLength, WordsPastTheNinthAreTakenAndDroppedBeforeTheRunData) {
    struct Case {
        std::string name;
        std::uint16_t headerWords;
        // Less than headerWords in the last two rows, which makes the file end inside its own
        // header.
        std::size_t wordsInFile;  // header words the file holds
        // Two bytes for each header word taken. When the data runs out, the take that finds the
        // end is counted too: 15 words are 30 bytes and tell gives 31, and 2048 words are 4096
        // bytes and tell gives 4097.
        std::uint32_t told;       // VwStreamTell right after open
        std::vector<Bytes> lines;
    };
    // The run data is a literal of two bytes, 0x12 0x34, then a solid run of two zero bytes.
    // Bilevel output is inverted, so the lines arrive as 0xED 0xCB and 0xFF 0xFF. A skip that is
    // off by even one byte would decode something else.
    const std::vector<Bytes> data = {{0xED, 0xCB}, {0xFF, 0xFF}};
    const std::vector<Bytes> ended = {{0x00, 0x00}, {0x00, 0x00}};
    // The boundaries come from the 4096-byte input block. 2048 words fill one block exactly, so
    // the run data starts in the next. 65535 words end 2 bytes short of 32 blocks (131072), so the
    // literal's two-byte prefix lies in one block and its contents in the next.
    const Case cases[] = {
        {"10 words", 10, 10, 20, data},
        {"11 words, the extended colour header", 11, 11, 22, data},
        {"11 + 3 x 16 words, with a palette", 59, 59, 118, data},
        {"2048 words end at the block boundary", 2048, 2048, 4096, data},
        {"3000 words cross the block boundary", 3000, 3000, 6000, data},
        {"65535 words, 32 blocks of header", 65535, 65535, 131070, data},
        {"100 words, the file ends after 15", 100, 15, 31, ended},
        {"4000 words, the file ends with the first block", 4000, 2048, 4097, ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHeader h;
        h.headerWords = c.headerWords;
        h.width = 16;  // 2 bytes a line
        h.height = 2;
        h.colourWord = 0x0001;
        // The first 9 words come from the fixed fields and colourWord, so filling starts at index
        // 9. A 10-word header gets one filler word. The high bit keeps each filler word non-zero.
        for (std::size_t w = 9; w < c.wordsInFile; ++w)
            h.extraWords.push_back(static_cast<std::uint16_t>(0x8000 | w));
        // A header cut short gets no run data behind it. Any byte there would be taken as header
        // and the end of the data would move.
        const bool whole = c.wordsInFile == c.headerWords;
        Stream s(imgFile(h, whole ? Bytes{0x80, 0x02, 0x12, 0x34, 0x02} : Bytes{}));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(tell(s), c.told);
        // The ninth word in the file is 0x0001, but the length is not 9, so the default 5 must
        // stand.
        EXPECT_EQ(s.proc->colourWord, 5);
        EXPECT_EQ(s.proc->header.hdrFormat, FormatBilevel);
        s.section();
        s.readAll();
        EXPECT_EQ(s.log->lines(), c.lines);
    }
}

TEST(ImageHeader, EveryWordIsSetAfreshAtOpen) {
    TestHeader h;
    h.planes = 4;
    h.pixelWidthUm = 254;
    h.pixelHeightUm = 127;
    h.width = 1234;
    h.height = 567;
    Stream s(imgFile(h));
    // The fill makes a field that open leaves alone show up as 0xA5 bytes, where a zeroed record
    // would hide it in the fields expected to be 0.
    std::memset(&s.proc->header, 0xA5, sizeof(BitmapHeader));  // a record used before
    ASSERT_EQ(s.open(), 0);

    const BitmapHeader& b = s.proc->header;
    EXPECT_EQ(b.hdrSize, 72u);
    EXPECT_EQ(b.hdrFormat, FormatPlanar4);
    EXPECT_EQ(b.reserved8, 0u);
    EXPECT_EQ(b.hdrWidth, 1234u);
    EXPECT_EQ(b.hdrHeight, 567u);
    // A tile is one line of the picture: as wide as the image and 1 high.
    EXPECT_EQ(b.hdrTileWidth, 1234u);
    EXPECT_EQ(b.hdrTileHeight, 1u);
    EXPECT_EQ(b.hdrBitsPerPixel, 4u);
    EXPECT_EQ(b.hdrPlanes, 1u);
    EXPECT_EQ(b.hdrHorzDpi, 100u);
    EXPECT_EQ(b.hdrVertDpi, 200u);
    for (std::uint32_t w : b.reserved44) EXPECT_EQ(w, 0u);
}

// The bits of a line are rounded up to whole bytes, and at 4, 8 and 24 bits an odd byte count goes
// up to the next even one: 10 pixels at 4 bits are 5 bytes, held as 6. The result is kept in 16
// bits, so 65535 pixels at 8 bits become 65536 and wrap to 0.
TEST(LineBytes, FromWidthAndDepthIn16Bits) {
    struct Case {
        std::uint16_t width;
        unsigned bitsPerPixel;
        std::uint16_t lineBytes;
    };
    constexpr Case cases[] = {
        {640, 1, 80},   {639, 1, 80},   {10, 4, 6},       {16, 4, 8},        {2, 4, 2},     {8, 24, 24},
        {5, 24, 16},    {5, 8, 6},      {0, 1, 0},        {0, 4, 0},         {0, 8, 0},     {0, 24, 0},
        {21846, 24, 3}, {21845, 24, 0}, {65535, 1, 8192}, {65535, 4, 32768}, {65535, 8, 0}, {65528, 8, 65528},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " pixels at " + std::to_string(c.bitsPerPixel));
        Stream s(imgFile(atDepth(c.bitsPerPixel, c.width)));
        ASSERT_EQ(s.open(), 0);
        // Stops the case if the header built by atDepth did not lead to the depth the row is
        // about, since lineBytes would then prove nothing.
        ASSERT_EQ(s.proc->header.hdrBitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(s.proc->lineBytes, c.lineBytes);
    }
}

// The product is taken in 32 bits, raised to at least 8192 and to at least one line, then held to
// 65536. For 2 x 100 x 80 it is 16000 and passes unchanged.
TEST(LineBuffer, SizeIsPatternLengthTimesLinesTimesLineBytesHeldTo64K) {
    struct Case {
        std::string name;
        std::uint16_t patternLen;
        std::uint16_t height;
        std::uint16_t width;
        unsigned bitsPerPixel;
        std::uint32_t size;
    };
    // The wrapping rows: 4096 x 1024 x 1024 is 2 to the 32nd, which leaves 0, so the minimum of
    // 8192 applies. 16384 x 16 x 16384 is the same product, but there one line is longer than 8192
    // and sets the size. 65535 x 65535 x 32768 leaves 32768 in its low 32 bits.
    const Case cases[] = {
        {"2 x 100 x 80", 2, 100, 640, 1, 16000},
        {"1 x 1000 x 16", 1, 1000, 5, 24, 16000},
        {"just above the minimum", 1, 8193, 8, 1, 8193},
        {"pattern length 0", 0, 100, 640, 1, 8192},
        {"one line of one byte", 1, 1, 8, 1, 8192},
        {"no lines", 3, 0, 640, 1, 8192},
        {"pattern length 0, lines of 20000", 0, 100, 20000, 8, 20000},
        {"product wraps to 0, lines of 1024", 4096, 1024, 8192, 1, 8192},
        {"product wraps to 0, lines of 16384", 16384, 16, 16384, 8, 16384},
        {"the empty file's product wraps to 32768", 65535, 65535, 65535, 4, 32768},
        // No write lands at or past 65536, so the product is held there.
        {"4000 x 3000 at 24 bits, pattern length 3", 3, 3000, 4000, 24, 65536},
        {"exactly 65536", 1, 8192, 64, 1, 65536},
        {"one line more than 65536", 1, 8193, 64, 1, 65536},
        {"pattern length 0, lines of 65528", 0, 2, 65528, 8, 65528},
        {"two lines of 65528", 1, 2, 65528, 8, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHeader h = atDepth(c.bitsPerPixel, c.width);
        h.patternLen = c.patternLen;
        h.height = c.height;
        Stream s(imgFile(h));
        // Done after the Stream is built, so that the counts cover the open alone.
        hostmem::reset();
        ASSERT_EQ(s.open(), 0);
        // Comparing the whole list also proves that open makes a single allocation.
        EXPECT_EQ(hostmem::counts().sizes, (std::vector<std::uint32_t>{c.size}));
        EXPECT_EQ(hostmem::blockSize(s.proc->lineHandle), c.size);
        EXPECT_TRUE(hostmem::isLocked(s.proc->lineHandle));
        EXPECT_NE(s.proc->line, nullptr);
    }
}

TEST(FileTypeId, OnlyTheLow16BitsAreCompared) {
    struct Case {
        std::int32_t id;
        std::int32_t result;
    };
    // 1513 is 0x05E9, so adding or subtracting 65536 or setting bits above the low 16 still
    // matches. Adding 32768 changes bit 15, which is compared, and is refused.
    constexpr Case cases[] = {
        {1513, 0},  {1513 + 65536, 0}, {1513 - 65536, 0}, {0x7FFF05E9, 0},
        {1514, -1}, {-1, -1},          {0, -1},           {1513 + 32768, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        Stream s(imgFile(TestHeader{}));
        std::memset(s.fileInfo, 0x5A, sizeof s.fileInfo);
        std::uint8_t unused[16];
        std::memset(unused, 0x3C, sizeof unused);
        // A copy of the record before the call, so that a refused id can be shown to have changed
        // no byte of it.
        const RecordBytes before = bytesOf(s.proc);
        hostmem::reset();

        EXPECT_EQ(api().streamOpen(s.file.handle(), c.id, unused, s.fileInfo, s.proc), c.result);
        for (std::uint8_t b : unused) EXPECT_EQ(b, 0x3C);
        if (c.result == 0) {
            EXPECT_EQ(s.fileInfo[0], kFileInfoHead[0]);
            EXPECT_EQ(s.proc->header.hdrWidth, 8u);
            // The checks below hold for a refused id; an accepted one writes FileInfo, reads the
            // file and allocates.
            continue;
        }
        // Nothing written anywhere, nothing read, nothing taken.
        for (std::uint8_t b : s.fileInfo) EXPECT_EQ(b, 0x5A);
        EXPECT_TRUE(bytesOf(s.proc) == before);
        EXPECT_TRUE(s.file.log.empty());
        EXPECT_TRUE(hostmem::counts().sizes.empty());
        EXPECT_EQ(hostmem::counts().locks, 0u);
    }
}

TEST(FileInfo, OnlyTheFixedHeadAndTheNameAreWritten) {
    Stream s(imgFile(TestHeader{}));
    // Neighbouring bytes get different values, so a write into the gap or past the name shows up,
    // even one that copies a nearby byte.
    for (std::size_t i = 0; i < sizeof s.fileInfo; ++i) s.fileInfo[i] = static_cast<std::uint8_t>(0x90 + i);
    ASSERT_EQ(s.open(), 0);

    for (std::size_t i = 0; i < kFileInfoHead.size(); ++i)
        EXPECT_EQ(s.fileInfo[i], kFileInfoHead[i]) << "byte " << i;
    for (std::size_t i = kFileInfoHead.size(); i < kFileInfoNameOffset; ++i)
        EXPECT_EQ(s.fileInfo[i], static_cast<std::uint8_t>(0x90 + i)) << "byte " << i;
    static_assert(sizeof kFileTypeName == 17);
    EXPECT_EQ(std::memcmp(s.fileInfo + kFileInfoNameOffset, kFileTypeName, sizeof kFileTypeName), 0);
    for (std::size_t i = kFileInfoNameOffset + sizeof kFileTypeName; i < sizeof s.fileInfo; ++i)
        EXPECT_EQ(s.fileInfo[i], static_cast<std::uint8_t>(0x90 + i)) << "byte " << i;
}

// Open sets the reading state and the input afresh, whatever the record
// held, and leaves the host's parts of it alone.
TEST(ReOpen, ResetsReadingStateAndKeepsHostFields) {
    TestHeader h;
    h.width = 16;
    h.height = 1;
    Stream s(imgFile(h, {0x80, 0x02, 0x0F, 0xF0}));
    ImgProc& p = *s.proc;
    // Open must not write savePos, so this value has to survive, while the other four save fields
    // are non-zero and have to come back as 0.
    p.save.savePos = 0xDEADBEEF;
    p.save.lineNo = 7;
    p.save.repeatCount = 3;
    p.save.halfToggle = 1;
    p.save.skipHalf = 1;
    // An input that had ended: without priming no header would be read.
    p.bufCount = 5;
    p.bufEndPos = 12288;
    p.bufLeft = -3;
    const SysHandle procHandle = p.procHandle;
    const SoRtnTable routines = p.rtn;
    void* const user1 = p.user1;
    void* const user2 = p.user2;

    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(p.save.savePos, 0xDEADBEEFu);
    EXPECT_EQ(p.save.lineNo, 0);
    EXPECT_EQ(p.save.repeatCount, 0);
    EXPECT_EQ(p.save.halfToggle, 0);
    EXPECT_EQ(p.save.skipHalf, 0);
    EXPECT_EQ(std::memcmp(&p.rtn, &routines, sizeof routines), 0);
    EXPECT_EQ(p.user1, user1);
    EXPECT_EQ(p.user2, user2);
    EXPECT_EQ(p.procHandle, procHandle);
    // The file is 20 bytes long: 16 of header and 4 of run data. One seek to 0 and one read fetch
    // it whole.
    EXPECT_EQ(s.file.log, (std::vector<IoEvent>{{IoEvent::Seek, 0, 0}, {IoEvent::Read, 0, 20}}));
    EXPECT_EQ(p.bufCount, 20);
    // The end position counts a full block of 4096 although the read gave only 20 bytes. The
    // header took 16 of them, which leaves 4 and puts bufPtr at offset 16.
    EXPECT_EQ(p.bufEndPos, 4096u);
    EXPECT_EQ(p.bufLeft, 4);
    EXPECT_EQ(p.bufPtr, p.buf + 16);

    s.readAll();
    // The literal 0x0F 0xF0 comes out inverted, which shows that reading went on right after the
    // header.
    EXPECT_EQ(s.log->lines(), (std::vector<Bytes>{{0xF0, 0x0F}}));
}

// A record opened again gives its line buffer back before it takes a new
// one, so no sequence of opens on one record holds more than one buffer.
TEST(ReOpen, GivesTheHeldLineBufferBackFirst) {
    struct Case {
        std::string name;
        std::vector<std::int32_t> typeIds;       // one open each, in order
        // Counted from 0: 0 fails the first allocation, 1 lets the first succeed and fails the
        // second.
        std::optional<std::size_t> failAllocAt;  // the allocation that fails
        std::vector<std::int32_t> results;
        std::size_t heldAfter;  // line buffers held after the opens
        std::size_t frees;      // by the opens, before any close
    };
    // In the failing second open, the old buffer is freed before the new one is asked for, so one
    // free is counted and nothing is held. If the first open fails there is nothing to give back,
    // and the second one takes its buffer with no free.
    const Case cases[] = {
        {"open, open", {ImgFileTypeId, ImgFileTypeId}, std::nullopt, {0, 0}, 1, 1},
        {"open three times", {ImgFileTypeId, ImgFileTypeId, ImgFileTypeId}, std::nullopt, {0, 0, 0}, 1, 2},
        // A wrong id touches nothing, the held buffer included.
        {"open, open with another id", {ImgFileTypeId, 1514}, std::nullopt, {0, -1}, 1, 0},
        {"open, open whose allocation fails", {ImgFileTypeId, ImgFileTypeId}, 1, {0, 13}, 0, 1},
        {"failed open, open", {ImgFileTypeId, ImgFileTypeId}, 0, {13, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(imgFile(TestHeader{}));
        // The baseline is taken once the Stream exists, so blocks held by the test's own setup
        // don't count as line buffers.
        const std::size_t live = hostmem::liveBlocks();
        hostmem::reset();
        if (c.failAllocAt) hostmem::failAllocAfter(*c.failAllocAt);
        std::vector<std::int32_t> results;
        for (std::int32_t id : c.typeIds)
            results.push_back(api().streamOpen(s.file.handle(), id, nullptr, s.fileInfo, s.proc));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(hostmem::liveBlocks(), live + c.heldAfter);
        EXPECT_EQ(hostmem::counts().frees, c.frees);
        // Closing is also done after a failed last open; it must bring the count back to the
        // baseline without a bad free.
        api().streamClose(s.file.handle(), s.proc);
        EXPECT_EQ(hostmem::liveBlocks(), live);
        EXPECT_EQ(hostmem::counts().badFrees, 0u);
    }
}

// Sizes the old rule asked for beyond 65536 bytes: a host that gives no
// more than that opens them all.
TEST(LineBuffer, AHostThatGivesAtMost64KOpensFilesTheRuleSizesLarger) {
    struct Case {
        std::uint16_t patternLen, height, width;
        unsigned bitsPerPixel;
    };
    // The unlimited products are far above the limit: 3 x 3000 x 12000 is 108000000, and 255 x
    // 65535 x 320 still leaves more than a thousand million after wrapping at 32 bits. Each must
    // be held to 65536 before the host is asked.
    const Case cases[] = {{3, 3000, 4000, 24}, {2, 65535, 65535, 1}, {255, 65535, 640, 4}, {1, 2, 65528, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TestHeader h = atDepth(c.bitsPerPixel, c.width);
        h.patternLen = c.patternLen;
        h.height = c.height;
        Stream s(imgFile(h));
        hostmem::reset();
        hostmem::refuseAbove(65536);
        EXPECT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->lineCapacity, 65536u);
        hostmem::reset();
    }
}

// No line buffer: the host gives no handle, or no address for it. 13, the
// failure step gives back what was taken, FileInfo and the header stay as
// written, and a close by the host afterwards releases nothing twice.
TEST(NoLineBuffer, FailedAllocationOrLockGives13AndHoldsNothing) {
    struct Case {
        std::string name;
        bool failLock;       // else the allocation fails
        std::size_t allocs;  // successful ones
        std::size_t frees;
    };
    // A failed lock comes after a successful allocation, so that block has to be freed again: one
    // allocation, one free. A failed allocation leaves nothing to free.
    const Case cases[] = {{"allocation fails", false, 0, 0}, {"lock fails", true, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(imgFile(TestHeader{}));
        const std::size_t liveBefore = hostmem::liveBlocks();
        hostmem::reset();
        if (c.failLock)
            hostmem::failLockAfter(0);
        else
            hostmem::failAllocAfter(0);

        EXPECT_EQ(s.open(), 13);
        EXPECT_EQ(hostmem::liveBlocks(), liveBefore);
        EXPECT_EQ(s.proc->lineHandle, 0u);
        EXPECT_EQ(s.proc->line, nullptr);
        // FileInfo and the image header are filled in before the buffer is asked for, so they hold
        // their values even though open returns 13.
        EXPECT_EQ(s.fileInfo[0], kFileInfoHead[0]);
        EXPECT_EQ(std::memcmp(s.fileInfo + kFileInfoNameOffset, kFileTypeName, sizeof kFileTypeName), 0);
        EXPECT_EQ(s.proc->header.hdrWidth, 8u);
        EXPECT_EQ(s.proc->header.hdrFormat, FormatBilevel);

        api().streamClose(s.file.handle(), s.proc);  // the host closes anyway
        expectNothingHeld({.allocs = c.allocs, .frees = c.frees, .live = liveBefore});
    }
}

TEST(Close, ReleasesTheLineBufferOnce) {
    Stream s(imgFile(TestHeader{}));
    hostmem::reset();
    ASSERT_EQ(s.open(), 0);
    // Kept in a local because close sets lineHandle to 0, and the block's state is asked for
    // afterwards.
    const SysHandle handle = s.proc->lineHandle;
    ASSERT_TRUE(hostmem::isLive(handle));
    const std::size_t liveOpen = hostmem::liveBlocks();

    api().streamClose(s.file.handle(), s.proc);
    EXPECT_FALSE(hostmem::isLive(handle));
    EXPECT_EQ(hostmem::liveBlocks(), liveOpen - 1);
    EXPECT_EQ(s.proc->lineHandle, 0u);
    EXPECT_EQ(s.proc->line, nullptr);

    // The second close finds the handle at 0 and has nothing to release, so the counts below stay
    // at one unlock and one free.
    api().streamClose(s.file.handle(), s.proc);
    const MemoryCounts m = hostmem::counts();
    EXPECT_EQ(m.allocs, 1u);
    EXPECT_EQ(m.unlocks, 1u);
    EXPECT_EQ(m.frees, 1u);
    EXPECT_EQ(m.badFrees, 0u);
    EXPECT_EQ(hostmem::liveBlocks(), liveOpen - 1);
    // The two entries are the seek and the read made by open.
    EXPECT_EQ(s.file.log.size(), 2u);  // close reads nothing
}
