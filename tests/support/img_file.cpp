// SPDX-License-Identifier: MIT
#include "support/img_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gem_encoder.h"

namespace qftest {

// Makes headers and coded files for tests and drives the module over them. A header from one of
// the makers goes through imgFile or literalRows to become file bytes, which a Stream then serves
// from memory. The Stream owns the module's record from construction to destruction, and its calls
// work on that one record, so open comes before section and read.
TestHeader bilevel(std::uint16_t width, std::uint16_t height, std::uint16_t patternLen) {
    TestHeader h;
    h.width = width;
    h.height = height;
    h.patternLen = patternLen;
    return h;
}

TestHeader atDepth(unsigned bitsPerPixel, std::uint16_t width) {
    TestHeader h;
    h.width = width;
    switch (bitsPerPixel) {
        case 1: h.planes = 1; break;
        case 4: h.planes = 4; break;
        case 8:
            h.planes = 3;
            h.headerWords = 9;
            h.colourWord = 1;
            break;
        case 24:
            h.planes = 3;
            h.headerWords = 9;
            h.colourWord = 0;
            break;
        // Marks the test as failed but lets it run on, with the default header at the width asked
        // for.
        default: ADD_FAILURE() << "no header for depth " << bitsPerPixel;
    }
    return h;
}

TestHeader openedAs(std::uint32_t format) {
    switch (format) {
        case FormatBilevel: return atDepth(1);
        case FormatPlanar4: return atDepth(4);
        case FormatIndexed8: return atDepth(8);
        case FormatRgb24: return atDepth(24);
        default: ADD_FAILURE() << "no header for format " << format;
    }
    return {};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes literalRows(const qf::format::ImgHeader& header,
                  const std::function<void(std::span<std::uint8_t>)>& fillRow) {
    Bytes file;
    qf::format::writeHeader(header, file);
    qf::format::LineCoder coder(file);
    // One buffer serves every row, so fillRow finds the previous row's bytes in it and must write
    // each byte it wants changed.
    std::vector<std::uint8_t> row(qf::format::planeRowBytes(header.width));
    for (unsigned y = 0; y < header.height; ++y) {
        fillRow(row);
        coder.literal(row);
    }
    return file;
}

Bytes imgFile(const TestHeader& h, const Bytes& data) {
    Bytes out;
    qf::format::writeHeader(h, out);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The log is attached to the record, so the record must exist first. Without one no later call
// could work, so the program stops.
Stream::Stream(Bytes bytes) : file(std::move(bytes)) {
    proc = api().allocProc();
    if (proc == nullptr) std::abort();
    log = std::make_unique<RoutineLog>(proc);
}

// Closing still uses the record, so freeing it comes last. Both run whatever open returned, or if
// it was not called.
Stream::~Stream() {
    api().streamClose(file.handle(), proc);
    api().freeProc(proc);
}

std::int32_t Stream::open() {
    openResult = api().streamOpen(file.handle(), ImgFileTypeId, nullptr, fileInfo, proc);
    return openResult;
}

std::int32_t Stream::section() { return api().streamSection(file.handle(), proc); }

std::int32_t Stream::read() { return api().streamRead(file.handle(), proc); }

std::size_t Stream::readAll(std::size_t maxCalls) {
    std::size_t n = 0;
    auto done = [this] {
        const auto s = log->signals();
        return !s.empty() && s.back() == SignalImageDone;
    };
    // The line number is a second way to stop, for a picture whose lines are used up without a
    // final image-done signal. At height 0 no read is made and the result is 0.
    while (n < maxCalls && !done() && proc->save.lineNo < proc->header.hdrHeight) {
        read();
        ++n;
    }
    return n;
}

RecordBytes bytesOf(const ImgProc* proc) {
    RecordBytes out;
    std::memcpy(out.data(), proc, sizeof(ImgProc));
    return out;
}

// The module leaves the position in the record, not in its return value. A failed call marks the
// test as failed, yet the saved position is still returned.
std::uint32_t tell(Stream& s) {
    EXPECT_EQ(api().streamTell(s.file.handle(), s.proc), 0);
    return s.proc->save.savePos;
}

}  // namespace qftest
