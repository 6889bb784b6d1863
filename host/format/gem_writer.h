// SPDX-License-Identifier: MIT
// The GEM IMG writer: a picture's rows in, a file of the fewest bytes out,
// in a form that every reader takes alike.
//
// Rows are coded as they arrive (see row_coder.h for one row); the last
// scan line is kept, to find equal scan lines, which become one vertical
// replication record (0x00 0x00 0xFF count, count 2 to 255) and the line
// once, where that is shorter. Scan lines that differ from the one before
// are gathered into batches of a bounded size and coded there, on up to
// `threads` threads that take shares of whole lines in turn (a line's
// coding needs nothing of the others), the codings joined in order: the
// uncoded lines held are one batch, whatever the height. A small picture
// stays on the calling thread. The pattern length is the header's, one for
// the file:
// with Layout::patternLen 0 the writer codes every scan line with each
// length 1 to 4 and keeps the shortest file, so the coded bytes are held
// until finish() (as they are made up to a bound, those after it in a
// temporary file: held_bytes.h); with a length given they go to the sink as
// they are made.
//
// Variants written: 1 to 8 bit planes, a plain 8-word header or an XIMG
// header with a palette (entry values 0 to 1000); and XIMG true colour, 24
// planes of chunky R, G, B bytes in rows of the width rounded up to 8 pixels
// (the padding 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "gem_encoder.h"
#include "gem_format.h"

namespace qf::format {

class HeldBytes;
class RowCoder;

struct Layout {
    std::uint16_t width = 0, height = 0;  // 1 to 65535 each
    unsigned planes = 1;                  // 1 to 8, or 24 for true colour
    bool ximg = false;                    // an XIMG header (always for 24 planes)
    std::vector<Rgb1000> palette;         // XIMG with 1 to 8 planes: 2^planes entries
    std::uint16_t pixelWidthUm = 85, pixelHeightUm = 85;
    unsigned patternLen = 0;  // 1 to 4; 0: the one that gives the fewest bytes
};

// The file's header for `layout`; throws std::invalid_argument for a layout
// the writer does not make.
ImgHeader headerFor(const Layout& layout);

// Bytes of one coded scan line's uncoded rows: planes x planeRowBytes, or
// the chunky row.
std::size_t scanLineBytes(const Layout& layout);

class ImgWriter {
public:
    // Receives the file's bytes in order. May throw to stop the writing.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    // The coded bytes held in memory with the pattern length chosen; those
    // after wait in a temporary file. Above a page's codings (a 2040 x
    // 16000 dither holds some 7.7 MiB).
    static constexpr std::size_t kHeldInMemory = std::size_t{8} << 20;

    // `threads`: at most this many threads code a batch (0 counts as 1).
    ImgWriter(const Layout& layout, Sink sink, unsigned threads = 1,
              std::size_t heldInMemory = kHeldInMemory);
    ~ImgWriter();
    ImgWriter(const ImgWriter&) = delete;
    ImgWriter& operator=(const ImgWriter&) = delete;

    // One row of pixels, in order: a plane value a pixel (width bytes,
    // values below 2^planes), or R, G, B a pixel for 24 planes.
    void row(std::span<const std::uint8_t> pixels);
    // One scan line as the file holds it before coding: planes x
    // planeRowBytes(width) bytes, plane 0 first, leftmost pixel in bit 7
    // (a bilevel row: 1 is black); or the chunky row (scanLineBytes). Bits
    // past the width are cleared.
    void scanLine(std::span<const std::uint8_t> rows);
    // After the last row: writes what is held. Throws std::logic_error when
    // rows are missing.
    void finish();

    // The file's bytes once finished (header included).
    std::uint64_t bytesWritten() const { return written_; }
    // The pattern length the file got (known once finished).
    unsigned patternLen() const { return patternLen_; }

private:
    struct Candidate;
    struct Coder;
    struct Share;
    class Threads;
    void flushRepeats();
    void codeBatch();
    std::size_t linesPerShare() const;
    std::unique_ptr<Share> newShare() const;
    bool hold(std::unique_ptr<Share>& share);
    void dropPlainOwn(Share& share) const;
    void emitHeld(std::size_t best);
    void sendOut();  // out_ to the sink, counted in written_
    void emitShare(std::span<const std::uint32_t> lines, std::span<const std::uint8_t> common,
                   std::span<const std::uint8_t> own, std::size_t best);
    void codeLines(Coder& coder, Share& share, std::size_t first, std::size_t last) const;

    Layout layout_;
    Sink sink_;
    std::size_t planeBytes_ = 0;  // bytes of one coded row
    unsigned rowsPerLine_ = 1;    // coded rows a scan line
    std::vector<std::unique_ptr<Candidate>> candidates_;
    // Several lengths: the shares coded so far, in order (see hold()): as
    // they are, then copied (in memory up to the bound, then in a file).
    std::vector<std::unique_ptr<Share>> held_;
    std::size_t heldBytes_ = 0, heldInMemory_ = 0;
    bool keepShares_ = false;
    std::unique_ptr<HeldBytes> copied_;
    std::size_t copiedShares_ = 0;
    Bytes out_;  // coded bytes not yet handed to the sink
    // One a thread (coders_[0] is the calling thread's), and one a share
    // of a batch.
    std::vector<std::unique_ptr<Coder>> coders_;
    std::vector<std::unique_ptr<Share>> shares_;
    std::unique_ptr<Threads> threads_;
    unsigned maxThreads_ = 1;
    // The batch: distinct scan lines one after the other, and how many
    // times each stands in a row.
    std::vector<std::uint8_t> batchLines_;
    std::vector<std::uint32_t> batchCounts_;
    std::size_t batchLimit_ = 1;                // scan lines a batch holds
    std::size_t lineBound_ = 0;                 // the most bytes a scan line's coding takes
    std::vector<std::uint8_t> line_, pending_;  // the scan line being built, the one repeated
    std::uint32_t pendingCount_ = 0;            // how many times pending_ stands in a row
    std::uint32_t rows_ = 0;
    std::uint64_t written_ = 0;
    unsigned patternLen_ = 0;
    bool finished_ = false;
};

// A whole picture in memory, for tests and small tools: `rows` holds
// height rows of row() input.
Bytes writeImg(const Layout& layout, std::span<const std::uint8_t> rows);

}  // namespace qf::format
