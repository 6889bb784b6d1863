// SPDX-License-Identifier: MIT
// The reader's own decoder of GEM IMG run-length data, for the pictures that
// the module does not show: bit planes beyond four, and the chunky pixels of
// true-colour XIMG files. It reads the coded data as it comes and hands out
// each scan line's plane rows with the number of rows it stands for.
//
// The grammar, one operation after another:
//   0x01..0x7F        n bytes 0x00 (a solid run, n = the byte)
//   0x81..0xFF        n bytes 0xFF (n = the byte AND 0x7F)
//   0x80 n ...        n literal bytes (n = 0: 256)
//   0x00 n ...        n copies of the pattern, the header's pattern length in bytes
//   0x00 0x00 0xFF r  the scan line being decoded stands for r rows (r = 0: 256)
//   0x00 0x00 x       x + 1 bytes of the row left as the row before had them
// Rows are filled in file order: for every scan line one row of each plane,
// plane 0 first; a run that passes the end of a row goes on in the next.
//
// This is not the module's dialect (module/gem/run_grammar.h), on three
// points: the module reads a literal count of 0 as no bytes, takes
// 0x00 0x00 x (x not 0xFF) as three bytes that write nothing, and decodes
// every row apart, dropping what a run writes past the row's end. Why: the
// module keeps its reading for the files it shows; the variants this decoder
// serves are read elsewhere only by FFmpeg's decoder, which reads the three
// forms as here, so a file coded either way shows the same in both (the
// tests compare them). One difference on malformed files only: a
// replication record in the middle of a scan line counts for the whole line
// (FFmpeg replicates only the planes after it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "input_file.h"
#include "qf_reader/picture_reader.h"

namespace qf::reader {

// The coded rows of one picture.
struct CodedRows {
    unsigned planes = 1;           // rows a scan line (1 for chunky pixels)
    std::size_t rowWidth = 1;      // bytes of one row (at least 1)
    std::uint16_t patternLen = 0;  // bytes of a pattern
    std::uint32_t height = 0;      // scan lines
    std::uint8_t background = 0;   // the bytes of a scan line past where the data ends
    bool moduleDialect = false;    // read as the module does (see above)
    bool keepPart = true;          // hand out the scan line the data ends in (see decodeRuns)
};

// The file's bytes from `start` on, read through a buffer.
class ByteSource {
public:
    ByteSource(const InputFile& in, std::uint64_t start);
    // The next byte; false at the end of the file or on a read error.
    bool next(std::uint8_t& byte) {
        if (at_ == end_ && !refill()) return false;
        byte = buffer_[at_++];
        return true;
    }
    // Up to `n` bytes into `to` (or dropped, with `to` null); how many there
    // were before the end of the file or a read error.
    std::size_t take(std::uint8_t* to, std::size_t n);
    bool failed() const { return failed_; }
    int readErrno() const { return errno_; }

private:
    bool refill();

    using Chunk = KeptBuffer<KeptKind::RunChunk, std::size_t{1} << 16>;
    static constexpr std::size_t kChunk = Chunk::kBytes;
    const InputFile& in_;
    std::uint64_t pos_;
    Chunk chunk_;  // kept on the thread for its next file
    std::uint8_t* buffer_;
    std::size_t at_ = 0, end_ = 0;
    bool failed_ = false;
    int errno_ = 0;
};

// Receives each scan line: planes x rowWidth bytes, plane 0 first, and the
// rows it stands for (1 or more, no more than are left). false stops.
using ScanLineSink = std::function<bool(const std::uint8_t* planeRows, std::uint32_t rows)>;

// Complete, Stopped (the sink answered false), EndedEarly (the data ended
// before the last row: firstMissingRow is the first row not whole; a scan
// line the data ends in is handed out once, with what the data holds of it
// and `background` bytes after, and keptPart set, unless keepPart is off)
// or Failed (a read error).
ReadResult decodeRuns(const CodedRows& coded, ByteSource& source, const ScanLineSink& sink);

}  // namespace qf::reader
