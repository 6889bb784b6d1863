// SPDX-License-Identifier: MIT
// A plain reference decoder for tests: the run-length coding of both paths
// and line delivery, written for clarity rather than speed. It keeps the
// whole 16-bit output space in one array, so it needs no bound and no clip;
// tests compare the module's bounded line buffer with the first bytes of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qf_img/records.h"
#include "support/agreed_facts.h"

namespace qftest {

struct ModelCall {
    bool isLine = false;
    std::int32_t code = 0;           // signal code (signals only)
    std::uint16_t lineNo = 0;        // lineNo while the routine runs
    std::vector<std::uint8_t> line;  // first lineBytes bytes (lines only)
    bool operator==(const ModelCall&) const = default;
};

class ReferenceDecoder {
public:
    struct Setup {
        bool fourPlane = false;
        std::uint16_t lineBytes = 0;
        std::uint16_t patternLen = 0;
        std::uint32_t height = 0;
        std::int16_t skipHalf = 0;
        std::int16_t halfToggle = 0;
        std::uint16_t planes = 4;  // the file's plane count (four-plane path)

        // The values the module's record holds after open.
        static Setup fromRecord(const ImgProc& p) {
            Setup s;
            s.fourPlane = p.header.hdrFormat == FormatPlanar4;
            s.lineBytes = p.lineBytes;
            s.patternLen = p.patternLen;
            s.height = p.header.hdrHeight;
            s.skipHalf = p.save.skipHalf;
            s.halfToggle = p.save.halfToggle;
            s.planes = p.filePlanes;
            return s;
        }
    };

    ReferenceDecoder(const Setup& s, std::vector<std::uint8_t> data)
        : ReferenceDecoder(s, std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), 0) {}

    // The coded data: `size` bytes (at most to the end) from byte `start` of
    // `bytes`, shared rather than copied: a copy of the decoder (a saved
    // moment) shares them too.
    ReferenceDecoder(const Setup& s, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                     std::size_t start, std::size_t size = SIZE_MAX)
        : setup_(s), owner_(std::move(bytes)) {
        start = std::min(start, owner_->size());
        data_ = owner_->data() + start;
        size_ = std::min(size, owner_->size() - start);
        mem.assign(65536, 0);
        skipHalf = s.skipHalf;
        halfToggle = s.halfToggle;
    }

    // The whole output space; tests seed it with the module's buffer.
    std::vector<std::uint8_t> mem;
    std::uint16_t lineNo = 0;
    std::uint16_t repeatCount = 0;
    std::int16_t skipHalf = 0;
    std::int16_t halfToggle = 0;
    std::size_t taken = 0;  // bytes taken, takes past the end of the data included
    // Answer to the line-done signal, by lines delivered so far.
    std::function<std::int32_t(std::size_t)> lineDoneAnswer = [](std::size_t) { return 0; };
    bool dummySignal = false;  // the do-nothing routine: answers its code, is not seen
    std::vector<ModelCall> calls;

    // One VwStreamRead call.
    void read() {
        for (;;) {
            if (!decodeLine()) return;
            if (completeLine()) return;
        }
    }

    // read() until the image-done signal or `maxCalls` calls, as
    // Stream::readAll does for the module.
    void readAll(int maxCalls) {
        for (int call = 0; call < maxCalls && (calls.empty() || calls.back().code != SignalImageDone); ++call)
            read();
    }

    // The lines delivered so far, in order.
    std::vector<std::vector<std::uint8_t>> deliveredLines() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const ModelCall& c : calls)
            if (c.isLine) out.push_back(c.line);
        return out;
    }

    // The stream position after the bytes taken so far, for a file that has
    // `headerBytes` before the coded data: takes past the end go on counting,
    // up to 32768 of them.
    std::uint32_t position(std::size_t headerBytes) const {
        return static_cast<std::uint32_t>(headerBytes) + toldPosition(size_, taken);
    }

private:
    std::uint8_t take() {
        const std::uint8_t b = taken < size_ ? data_[taken] : 0xFF;
        ++taken;
        return b;
    }
    std::uint8_t& at(std::uint32_t pos) { return mem[pos & 0xFFFF]; }
    void swapDropped() {
        if (dropped_.empty()) dropped_.assign(65536, 0);
        std::swap(mem, dropped_);
    }

    // Rows a scan line gives: 2 or 3 for such files, 5 to 7 and 9 to 32
    // whose rows past the fourth are decoded into a throwaway space, 4 for
    // the rest (8 planes being two decoded lines of 4 rows).
    unsigned rowsPerLine() const {
        const unsigned p = setup_.planes;
        return (p >= 2 && p <= 7) || (p >= 9 && p <= 32) ? p : 4;
    }

    bool decodeLine() {
        if (setup_.fourPlane) {
            const unsigned rows = rowsPerLine();
            // Planes a file does not give read as clear bits, inverted: set.
            for (unsigned plane = rows; plane < 4; ++plane)
                for (std::uint32_t i = 0; i < setup_.lineBytes; ++i)
                    mem[i] = static_cast<std::uint8_t>(mem[i] | (0x11u << plane));
            for (unsigned plane = 0; plane < rows; ++plane) {
                const auto high = static_cast<std::uint8_t>(0x10u << (plane % 4));
                const auto low = static_cast<std::uint8_t>(0x01u << (plane % 4));
                // Dropped rows change nothing that is delivered: they are
                // decoded into the throwaway space, swapped in for them.
                if (plane == 4) swapDropped();
                std::uint32_t pos = 0;
                do {
                    if (lineNo >= setup_.height) {
                        if (plane >= 4) swapDropped();
                        return false;
                    }
                    planeOperation(pos, high, low);
                    pos &= 0xFFFF;
                } while (setup_.lineBytes > pos);
            }
            if (rows > 4) swapDropped();
        } else {
            std::uint32_t pos = 0;
            do {
                if (lineNo >= setup_.height) return false;
                byteOperation(pos);
                pos &= 0xFFFF;
            } while (setup_.lineBytes > pos);
        }
        return true;
    }

    void byteOperation(std::uint32_t& pos) {
        const std::uint8_t op = take();
        if (op == 0x80) {
            const unsigned n = take();
            for (unsigned i = 0; i < n; ++i) at(pos + i) = static_cast<std::uint8_t>(~take());
            pos += n;
        } else if (op != 0) {
            const unsigned n = op & 0x7Fu;
            const std::uint8_t value = op < 0x80 ? 0xFF : 0x00;
            for (unsigned i = 0; i < n; ++i) at(pos + i) = value;
            pos += n;
        } else {
            const unsigned n = take();
            if (pos == 0 && n == 0) {
                if (take() == 0xFF) repeatCount = take();
                return;
            }
            const std::uint32_t len = setup_.patternLen;
            if (len == 0) return;
            std::vector<std::uint8_t> first(len);
            for (std::uint32_t j = 0; j < len; ++j) {
                first[j] = static_cast<std::uint8_t>(~take());
                at(pos + j) = first[j];
            }
            const std::uint32_t total = (len * n) & 0xFFFF;
            if (total <= len) {
                pos += len;
                return;
            }
            for (std::uint32_t k = 0; k < total - len; ++k) at(pos + len + k) = first[k % len];
            pos += total;
        }
    }

    void unpack(std::uint32_t pos, std::uint8_t bits, std::uint8_t high, std::uint8_t low) {
        for (unsigned i = 0; i < 4; ++i) {
            std::uint8_t& b = at(pos + i);
            b = static_cast<std::uint8_t>(((bits >> (7 - 2 * i)) & 1) ? (b | high) : (b & ~high));
            b = static_cast<std::uint8_t>(((bits >> (6 - 2 * i)) & 1) ? (b | low) : (b & ~low));
        }
    }

    void planeOperation(std::uint32_t& pos, std::uint8_t high, std::uint8_t low) {
        const std::uint8_t op = take();
        if (op == 0x80) {
            const unsigned n = take();
            for (unsigned i = 0; i < n; ++i) {
                unpack(pos, static_cast<std::uint8_t>(~take()), high, low);
                pos += 4;
            }
        } else if (op != 0) {
            const unsigned n = op & 0x7Fu;
            const auto mask = static_cast<std::uint8_t>(high | low);
            for (unsigned i = 0; i < 4 * n; ++i) {
                std::uint8_t& b = at(pos + i);
                b = static_cast<std::uint8_t>(op < 0x80 ? (b | mask) : (b & ~mask));
            }
            pos += 4 * n;
        } else {
            const unsigned n = take();
            if (pos == 0 && n == 0) {
                if (take() == 0xFF) repeatCount = take();
                return;
            }
            std::vector<std::uint8_t> pattern(setup_.patternLen);
            for (auto& p : pattern) p = static_cast<std::uint8_t>(~take());
            for (unsigned c = 0; c < n; ++c) {
                for (const std::uint8_t p : pattern) {
                    unpack(pos, p, high, low);
                    pos = (pos + 4) & 0xFFFF;
                }
            }
        }
    }

    std::int32_t signal(std::int32_t code) {
        if (dummySignal) return code;
        calls.push_back({false, code, lineNo, {}});
        return code == SignalLineDone ? lineDoneAnswer(lines()) : 0;
    }

    std::size_t lines() const {
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [](const ModelCall& c) { return c.isLine; }));
    }

    // What one decoded line does when nothing interrupts it, as the line
    // completion table gives it: how often it is delivered, halfToggle
    // while it is delivered and after it. H is halfToggle before the line,
    // r its replication count. Only 0 and 1 take part in skipping: any
    // other H never flips to 0.
    struct Completion {
        unsigned deliveries;
        std::int16_t toggleWhileDelivered;
        std::int16_t toggleAfter;
    };
    static std::int16_t flipped(std::int16_t h) { return static_cast<std::int16_t>(1 - h); }
    Completion completionOf(std::int16_t h, std::uint16_t r) const {
        const unsigned copies = r <= 1 ? 1u : r;
        const bool skipping = skipHalf != 0 && (h == 0 || h == 1);
        // The four-plane path keeps skipped and delivered halves apart: a
        // replicated line ends with the toggle its deliveries had, and a
        // skipped line is skipped once, its count dropped.
        const bool halves = setup_.fourPlane && skipHalf != 0;
        if (!skipping) {
            if (r == 0) return {1, flipped(h), flipped(h)};
            return {copies, flipped(h), halves ? flipped(h) : h};
        }
        if (h == 0)
            return r == 0 ? Completion{1, 1, 1} : Completion{copies, 1, static_cast<std::int16_t>(halves)};
        if (r == 0) return {0, 0, 0};
        // Skipped with a count: the byte-wise path skips every copy.
        return halves ? Completion{0, 0, 0} : Completion{0, 0, 1};
    }

    // True when the call returns. A stop request or the end of the image
    // after delivery k leaves the state of that moment: halfToggle as while
    // delivered, the copies not yet made still counted in repeatCount.
    bool completeLine() {
        const std::uint16_t r = repeatCount;
        const Completion c = completionOf(halfToggle, r);
        for (unsigned k = 1; k <= c.deliveries; ++k) {
            halfToggle = c.toggleWhileDelivered;
            repeatCount = r == 0 ? 0 : static_cast<std::uint16_t>(r - (k - 1));
            lineNo = static_cast<std::uint16_t>(lineNo + 1);
            calls.push_back(
                {true, 0, lineNo, std::vector<std::uint8_t>(mem.begin(), mem.begin() + setup_.lineBytes)});
            if (lineNo >= setup_.height) {
                signal(SignalImageDone);
                return true;
            }
            if (static_cast<std::uint16_t>(signal(SignalLineDone)) != 0) return true;
        }
        halfToggle = c.toggleAfter;
        repeatCount = 0;
        return false;
    }

    Setup setup_;
    std::shared_ptr<const std::vector<std::uint8_t>> owner_;
    const std::uint8_t* data_ = nullptr;  // into *owner_, which copies share
    std::size_t size_ = 0;
    std::vector<std::uint8_t> dropped_;  // the throwaway space of dropped rows
};

}  // namespace qftest
