// SPDX-License-Identifier: MIT
#include "gem_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "row_coder.h"

namespace qf::format {

namespace {

constexpr std::size_t kReplicationBytes = 4;
constexpr std::uint32_t kMaxRepeats = 255;
constexpr std::size_t kSinkChunk = std::size_t{1} << 16;

bool isTrueColour(const Layout& l) { return l.planes == 24; }

// The bits of a plane row's last byte that lie within the width.
std::uint8_t lastByteMask(std::uint16_t width) {
    return static_cast<std::uint8_t>(width % 8 == 0 ? 0xFFu : 0xFF00u >> (width % 8));
}

}  // namespace

// One pattern length's coding of the file so far.
struct ImgWriter::Candidate {
    unsigned patternLen = 0;
    RowCoder coder;
    Bytes out;   // coded scan lines not yet handed to the sink
    Bytes line;  // the scan line being coded
    std::uint64_t total = 0;
};

ImgHeader headerFor(const Layout& l) {
    if (l.width == 0 || l.height == 0) throw std::invalid_argument("GEM IMG writer: a picture of 0 pixels");
    if (!((l.planes >= 1 && l.planes <= 8) || l.planes == 24))
        throw std::invalid_argument("GEM IMG writer: 1 to 8 planes, or 24");
    if (l.patternLen > RowCoder::kMaxPatternLen)
        throw std::invalid_argument("GEM IMG writer: a pattern length of 0 to 4");
    ImgHeader h;
    h.planes = static_cast<std::uint16_t>(l.planes);
    h.patternLen = static_cast<std::uint16_t>(l.patternLen == 0 ? 2 : l.patternLen);
    h.pixelWidthUm = l.pixelWidthUm;
    h.pixelHeightUm = l.pixelHeightUm;
    h.width = l.width;
    h.height = l.height;
    if (isTrueColour(l)) {
        if (!l.palette.empty()) throw std::invalid_argument("GEM IMG writer: true colour has no palette");
        h.extraWords = ximgWords({});
    } else if (l.ximg) {
        if (l.palette.size() != (std::size_t{1} << l.planes))
            throw std::invalid_argument("GEM IMG writer: an XIMG palette of 2^planes entries");
        h.extraWords = ximgWords(l.palette);
    } else if (!l.palette.empty()) {
        throw std::invalid_argument("GEM IMG writer: a palette needs an XIMG header");
    }
    h.headerWords = static_cast<std::uint16_t>(8 + h.extraWords.size());
    return h;
}

std::size_t scanLineBytes(const Layout& l) {
    return isTrueColour(l) ? chunkyRowBytes(l.width, 24) : l.planes * planeRowBytes(l.width);
}

ImgWriter::ImgWriter(const Layout& layout, Sink sink) : layout_(layout), sink_(std::move(sink)) {
    const ImgHeader header = headerFor(layout_);
    rowsPerLine_ = isTrueColour(layout_) ? 1 : layout_.planes;
    planeBytes_ = isTrueColour(layout_) ? chunkyRowBytes(layout_.width, 24) : planeRowBytes(layout_.width);
    line_.resize(scanLineBytes(layout_));
    for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p)
        if (layout_.patternLen == 0 || layout_.patternLen == p) {
            candidates_.push_back(std::make_unique<Candidate>());
            candidates_.back()->patternLen = p;
        }
    plainCoder_ = std::make_unique<RowCoder>();
    if (candidates_.size() == 1) {
        // One length: the header now, the rows as they come.
        Bytes bytes;
        writeHeader(header, bytes);
        sink_(bytes);
        written_ = bytes.size();
        patternLen_ = layout_.patternLen;
    }
}

ImgWriter::~ImgWriter() = default;

void ImgWriter::row(std::span<const std::uint8_t> pixels) {
    const std::size_t w = layout_.width;
    if (isTrueColour(layout_)) {
        if (pixels.size() != w * 3) throw std::invalid_argument("GEM IMG writer: a row of width x 3 bytes");
        std::copy(pixels.begin(), pixels.end(), line_.begin());
        std::fill(line_.begin() + static_cast<std::ptrdiff_t>(w * 3), line_.end(), std::uint8_t{0});
        scanLine(line_);
        return;
    }
    if (pixels.size() != w) throw std::invalid_argument("GEM IMG writer: a row of width values");
    std::fill(line_.begin(), line_.end(), std::uint8_t{0});
    for (std::size_t x = 0; x < w; ++x) {
        const unsigned v = pixels[x];
        const std::size_t byte = x / 8;
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
        for (unsigned k = 0; k < layout_.planes; ++k)
            if ((v >> k) & 1u) line_[k * planeBytes_ + byte] |= bit;
    }
    scanLine(line_);
}

void ImgWriter::scanLine(std::span<const std::uint8_t> rows) {
    if (finished_ || rows_ >= layout_.height)
        throw std::logic_error("GEM IMG writer: more rows than the height");
    if (rows.size() != line_.size())
        throw std::invalid_argument("GEM IMG writer: a scan line of the wrong size");
    ++rows_;
    if (rows.data() != line_.data()) std::copy(rows.begin(), rows.end(), line_.begin());
    if (!isTrueColour(layout_) && layout_.width % 8 != 0)
        for (unsigned k = 0; k < rowsPerLine_; ++k)
            line_[(k + 1) * planeBytes_ - 1] &= lastByteMask(layout_.width);
    if (pendingCount_ > 0 && pendingCount_ < kMaxRepeats && line_ == pending_) {
        ++pendingCount_;
        return;
    }
    flushRepeats();
    pending_.swap(line_);
    line_.resize(pending_.size());
    pendingCount_ = 1;
}

void ImgWriter::flushRepeats() {
    if (pendingCount_ == 0) return;
    for (const auto& c : candidates_) c->line.clear();
    for (unsigned k = 0; k < rowsPerLine_; ++k) {
        // The lengths whose pattern runs cannot shorten the row share its
        // coding without them.
        const auto planeRow = std::span(pending_).subspan(k * planeBytes_, planeBytes_);
        const unsigned uses = RowCoder::patternUses(planeRow);
        bool shared = false;
        for (const auto& c : candidates_) {
            if ((uses >> (c->patternLen - 1) & 1u) != 0) {
                c->coder.code(planeRow, c->patternLen, c->line);
                continue;
            }
            if (!shared) {
                noPatterns_.clear();
                plainCoder_->code(planeRow, 0, noPatterns_);
                shared = true;
            }
            c->line.insert(c->line.end(), noPatterns_.begin(), noPatterns_.end());
        }
    }
    for (const auto& c : candidates_) {
        const std::size_t once = c->line.size();
        if (pendingCount_ >= 2 && (pendingCount_ - 1) * once > kReplicationBytes) {
            c->out.insert(c->out.end(), {0x00, 0x00, 0xFF, static_cast<std::uint8_t>(pendingCount_)});
            c->out.insert(c->out.end(), c->line.begin(), c->line.end());
        } else {
            for (std::uint32_t r = 0; r < pendingCount_; ++r)
                c->out.insert(c->out.end(), c->line.begin(), c->line.end());
        }
        if (candidates_.size() == 1 && c->out.size() >= kSinkChunk) {
            sink_(c->out);
            written_ += c->out.size();
            c->out.clear();
        }
    }
    pendingCount_ = 0;
}

void ImgWriter::finish() {
    if (finished_) return;
    if (rows_ != layout_.height)
        throw std::logic_error("GEM IMG writer: " + std::to_string(rows_) + " of " +
                               std::to_string(layout_.height) + " rows given");
    flushRepeats();
    finished_ = true;
    if (candidates_.size() == 1) {
        sink_(candidates_.front()->out);
        written_ += candidates_.front()->out.size();
        return;
    }
    // The shortest; on a tie the shorter pattern, whose line buffer a
    // reader may size by it.
    const Candidate* best =
        std::min_element(candidates_.begin(), candidates_.end(), [](const auto& a, const auto& b) {
            return a->out.size() < b->out.size();
        })->get();
    Layout chosen = layout_;
    chosen.patternLen = best->patternLen;
    Bytes bytes;
    writeHeader(headerFor(chosen), bytes);
    sink_(bytes);
    sink_(best->out);
    written_ = bytes.size() + best->out.size();
    patternLen_ = best->patternLen;
}

Bytes writeImg(const Layout& layout, std::span<const std::uint8_t> rows) {
    Bytes file;
    ImgWriter writer(layout, [&](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
    });
    const std::size_t rowBytes = isTrueColour(layout) ? std::size_t{layout.width} * 3 : layout.width;
    if (rows.size() != rowBytes * layout.height)
        throw std::invalid_argument("writeImg: height rows of pixels");
    for (std::size_t y = 0; y < layout.height; ++y) writer.row(rows.subspan(y * rowBytes, rowBytes));
    writer.finish();
    return file;
}

}  // namespace qf::format
