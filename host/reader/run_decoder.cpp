// SPDX-License-Identifier: MIT
#include "run_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qf::reader {

ByteSource::ByteSource(const InputFile& in, std::uint64_t start)
    : in_(in), pos_(start), buffer_(chunk_.get()) {}

bool ByteSource::refill() {
    if (failed_) return false;
    const long n = in_.readAt(buffer_, kChunk, pos_);
    if (n < 0) {
        failed_ = true;
        errno_ = errno;
        return false;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
    pos_ += end_;
    return end_ != 0;
}

std::size_t ByteSource::take(std::uint8_t* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (at_ == end_ && !refill()) break;
        const std::size_t k = std::min(n - got, end_ - at_);
        if (to != nullptr) std::memcpy(to + got, buffer_ + at_, k);
        at_ += k;
        got += k;
    }
    return got;
}

namespace {

class RunDecoder {
public:
    RunDecoder(const CodedRows& coded, ByteSource& source, const ScanLineSink& sink)
        : coded_(coded), source_(source), sink_(sink), rows_(coded.planes * coded.rowWidth, 0) {}

    ReadResult run() {
        std::uint8_t op = 0;
        while (!done() && nextOperation(op)) {
            if (op == 0x80) {
                if (!literal()) break;
            } else if (op != 0x00) {
                fill((op & 0x80) != 0 ? 0xFF : 0x00, op & 0x7Fu);
            } else if (!zeroOpcode()) {
                break;
            }
        }
        if (source_.failed())
            return {ReadResult::Failed, 0, std::string("read error: ") + std::strerror(source_.readErrno())};
        if (rowFull_) nextRow();
        if (stopped_) return {ReadResult::Stopped, 0, {}};
        if (y_ >= coded_.height) return {};
        const std::uint32_t firstMissing = y_;
        if ((x_ == 0 && plane_ == 0) || !coded_.keepPart) return {ReadResult::EndedEarly, firstMissing, {}};
        // What the data holds of its last scan line, the rest background.
        std::fill(rows_.begin() + static_cast<std::ptrdiff_t>(plane_ * coded_.rowWidth + x_), rows_.end(),
                  coded_.background);
        if (!sink_(rows_.data(), 1)) return {ReadResult::Stopped, 0, {}};
        return {ReadResult::EndedEarly, firstMissing, {}, true};
    }

private:
    bool done() const { return stopped_ || y_ >= coded_.height; }

    // The next opcode; in the module's dialect a row that an operation
    // filled ends with that operation.
    bool nextOperation(std::uint8_t& op) {
        if (rowFull_) nextRow();
        return !done() && source_.next(op);
    }

    // 0x80 n: n bytes as they stand (0 stands for 256, for the module none).
    bool literal() {
        std::uint8_t n = 0;
        if (!source_.next(n)) return false;
        std::size_t count = n == 0 && !coded_.moduleDialect ? 256 : n;
        // As far as the row goes at a time; in the module's dialect the
        // bytes past the row's end are taken and dropped.
        while (count > 0 && !done()) {
            const bool dropped = rowFull_;
            const std::size_t k = dropped ? count : std::min(count, coded_.rowWidth - x_);
            const std::size_t got = source_.take(dropped ? nullptr : here(), k);
            count -= got;
            if (!dropped) advanceBy(got);
            if (got != k) return false;
        }
        return true;
    }

    // A solid run, as far as the row goes at a time.
    void fill(std::uint8_t value, std::size_t count) {
        while (count > 0 && !done() && !rowFull_) {
            const std::size_t k = std::min(count, coded_.rowWidth - x_);
            std::memset(here(), value, k);
            count -= k;
            advanceBy(k);
        }
    }

    std::uint8_t* here() { return &rows_[plane_ * coded_.rowWidth + x_]; }

    // 0x00: a pattern run, a replication record or a stretch left as it was.
    bool zeroOpcode() {
        std::uint8_t n = 0;
        if (!source_.next(n)) return false;
        if (n != 0 || (coded_.moduleDialect && x_ != 0)) {
            // The module writes at least one copy.
            if (n == 0) n = 1;
            pattern_.resize(coded_.patternLen);
            for (std::uint8_t& b : pattern_)
                if (!source_.next(b)) return false;  // a pattern cut short is not used
            for (unsigned copy = 0; copy < n && !done(); ++copy)
                for (std::size_t k = 0; k < pattern_.size() && !done(); ++k) put(pattern_[k]);
            return true;
        }
        std::uint8_t flag = 0;
        if (!source_.next(flag)) return false;
        if (flag == 0xFF) {
            std::uint8_t r = 0;
            if (!source_.next(r)) return false;
            copies_ = r == 0 ? 256 : r;
            return true;
        }
        if (coded_.moduleDialect) return true;  // three bytes that write nothing
        for (unsigned i = 0; i < flag + 1u && !done(); ++i) advance();
        return true;
    }

    void put(std::uint8_t value) {
        if (rowFull_) return;  // past the row's end, in the module's dialect
        rows_[plane_ * coded_.rowWidth + x_] = value;
        advance();
    }

    // One byte further; at the end of a row the next plane's row begins
    // (in the module's dialect with the next operation).
    void advance() {
        if (!rowFull_) advanceBy(1);
    }

    // `k` bytes further, no further than the row's end.
    void advanceBy(std::size_t k) {
        if ((x_ += k) < coded_.rowWidth) return;
        if (coded_.moduleDialect)
            rowFull_ = true;
        else
            nextRow();
    }

    // The next plane's row; after the last plane's the scan line is handed out.
    void nextRow() {
        rowFull_ = false;
        x_ = 0;
        if (++plane_ < coded_.planes) return;
        plane_ = 0;
        const std::uint32_t rows = std::min(copies_, coded_.height - y_);
        if (!sink_(rows_.data(), rows)) stopped_ = true;
        y_ += rows;
        copies_ = 1;
    }

    const CodedRows& coded_;
    ByteSource& source_;
    const ScanLineSink& sink_;
    std::vector<std::uint8_t> rows_;  // the current scan line's rows, plane 0 first
    std::vector<std::uint8_t> pattern_;
    std::size_t x_ = 0;
    unsigned plane_ = 0;
    std::uint32_t y_ = 0;
    std::uint32_t copies_ = 1;
    bool rowFull_ = false;  // the module's dialect: the row is full, the operation goes on
    bool stopped_ = false;
};

}  // namespace

ReadResult decodeRuns(const CodedRows& coded, ByteSource& source, const ScanLineSink& sink) {
    return RunDecoder(coded, source, sink).run();
}

}  // namespace qf::reader
