// SPDX-License-Identifier: MIT
#include "gem_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "held_bytes.h"
#include "row_coder.h"

namespace qf::format {

namespace {

constexpr std::size_t kReplicationBytes = 4;
constexpr std::uint32_t kMaxRepeats = 255;
constexpr std::size_t kSinkChunk = std::size_t{1} << 16;
// A batch holds this many bytes of distinct scan lines a thread (at least
// one line), coded in shares of kShareBytes (at least one line): small
// enough for the threads to end together, large enough that taking one
// costs little beside coding it.
constexpr std::size_t kBatchBytes = std::size_t{1} << 16;
constexpr std::size_t kShareBytes = std::size_t{1} << 14;
// Threads are started for a full batch or one of at least this many bytes
// of lines: below it, starting them costs about what they save (some 0.1
// ms).
constexpr std::size_t kThreadsFrom = std::size_t{1} << 17;

bool isTrueColour(const Layout& l) { return l.planes == 24; }

// The bits of a plane row's last byte that lie within the width.
std::uint8_t lastByteMask(std::uint16_t width) {
    return static_cast<std::uint8_t>(width % 8 == 0 ? 0xFFu : 0xFF00u >> (width % 8));
}

// Equal scan lines become one replication record and the line where that
// is shorter than the line over and over.
bool replicated(std::size_t once, std::uint32_t count) {
    return count >= 2 && (count - 1) * once > kReplicationBytes;
}

std::uint64_t codedBytes(std::size_t once, std::uint32_t count) {
    if (replicated(once, count)) return kReplicationBytes + once;
    return std::uint64_t{count} * once;
}

void putCoded(std::span<const std::uint8_t> once, std::uint32_t count, Bytes& out) {
    if (replicated(once.size(), count)) {
        out.insert(out.end(), {0x00, 0x00, 0xFF, static_cast<std::uint8_t>(count)});
        out.insert(out.end(), once.begin(), once.end());
    } else {
        for (std::uint32_t r = 0; r < count; ++r) out.insert(out.end(), once.begin(), once.end());
    }
}

// Per coded scan line: how many times it stands, the bytes of its coding
// without pattern runs (0: none kept, no candidate takes it) and, per
// candidate, the bytes of its own coding (0: it takes the one without).
constexpr std::size_t kCount = 0, kCommon = 1, kOwn = 2;

}  // namespace

// One pattern length's coding of the file: its size so far.
struct ImgWriter::Candidate {
    unsigned patternLen = 0;
    std::uint64_t size = 0;
};

// What one thread codes scan lines with: a coder a candidate, one for the
// codings without pattern runs, and per plane row of the line being coded
// the candidates that code it their own way and where its coding without
// pattern runs starts.
// Everything a thread writes to is sized here, on the thread that makes
// it, for the longest coding there can be: a coding thread allocates
// nothing (its first allocation would make it an arena of its own).
struct ImgWriter::Coder {
    Coder(std::size_t candidates, std::size_t rowBytes, unsigned rowsPerLine)
        : coders(candidates), mine(rowsPerLine), starts(rowsPerLine + 1) {
        for (RowCoder& c : coders) c.reserve(rowBytes);
        plainCoder.reserve(rowBytes);
    }
    std::vector<RowCoder> coders;
    RowCoder plainCoder;
    std::vector<unsigned> mine;       // bit c: candidate c's pattern runs can shorten the row
    std::vector<std::size_t> starts;  // in the share's common bytes, and the end
};

// A share of a batch, coded: its lines as the writer keeps them (see
// kCount), the codings without pattern runs one after the other in common,
// the candidates' own ones in own (a line's in candidate order). With
// several lengths the writer holds the shares' codings until finish() (see
// hold()). Both buffers are sized where the share is made, for the longest
// codings: what is never written to is address space only.
struct ImgWriter::Share {
    Share(std::size_t candidates, std::size_t lineCount, std::size_t lineBound) {
        common.reserve(lineCount * lineBound);
        own.reserve(lineCount * lineBound * candidates);
        lines.reserve(lineCount * (kOwn + candidates));
    }
    Bytes common, own;
    std::vector<std::uint32_t> lines;  // kOwn + candidates a scan line
};

// Threads that run one job together and wait until all have done it: job(0)
// on the caller, job(1) to job(n - 1) on the threads. Made when the first
// batch needs them; a thread that cannot be made leaves fewer.
class ImgWriter::Threads {
public:
    explicit Threads(unsigned extra) {
        try {
            for (unsigned t = 1; t <= extra; ++t) threads_.emplace_back([this, t] { serve(t); });
        } catch (const std::system_error&) {
            // Fewer threads: the ones made do the work.
        }
    }
    ~Threads() {
        stop();
        for (std::thread& t : threads_) t.join();
    }
    // Lets the threads end, without waiting for them: their wake-up and
    // exit (some 0.1 ms on four cores) go on while the caller writes.
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
    }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Threads there are, the caller's included.
    unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Runs job(0) to job(n - 1), n at most size(); rethrows the first
    // exception a job threw, once all are done.
    template <class Job>
    void run(unsigned n, const Job& job) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = job;
            active_ = n;
            remaining_ = n - 1;
            error_ = nullptr;
            ++generation_;
        }
        start_.notify_all();
        std::exception_ptr mine;
        try {
            job(0);
        } catch (...) {
            mine = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return remaining_ == 0; });
        if (mine) std::rethrow_exception(mine);
        if (error_) std::rethrow_exception(error_);
    }

private:
    void serve(unsigned t) {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            if (t >= active_) continue;
            lock.unlock();
            std::exception_ptr error;
            try {
                job_(t);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !error_) error_ = error;
            if (--remaining_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::function<void(unsigned)> job_;
    std::uint64_t generation_ = 0;
    unsigned active_ = 0, remaining_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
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

ImgWriter::ImgWriter(const Layout& layout, Sink sink, unsigned threads, std::size_t heldInMemory)
    : layout_(layout), sink_(std::move(sink)), maxThreads_(std::max(1u, threads)) {
    const ImgHeader header = headerFor(layout_);
    rowsPerLine_ = isTrueColour(layout_) ? 1 : layout_.planes;
    planeBytes_ = isTrueColour(layout_) ? chunkyRowBytes(layout_.width, 24) : planeRowBytes(layout_.width);
    line_.resize(scanLineBytes(layout_));
    for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p)
        if (layout_.patternLen == 0 || layout_.patternLen == p) {
            candidates_.push_back(std::make_unique<Candidate>());
            candidates_.back()->patternLen = p;
        }
    lineBound_ = rowsPerLine_ * RowCoder::longestCoding(planeBytes_);
    coders_.push_back(std::make_unique<Coder>(candidates_.size(), planeBytes_, rowsPerLine_));
    batchLimit_ = std::max<std::size_t>(1, kBatchBytes * maxThreads_ / line_.size());
    batchLines_.reserve(std::min<std::size_t>(batchLimit_, layout_.height) * line_.size());
    // What goes to the sink at a time, at most a chunk and a line: sized
    // once, as it would grow by doubling to that, copied and faulted in at
    // each step.
    const std::uint64_t fileBound = std::uint64_t{layout_.height} * (lineBound_ + kReplicationBytes);
    out_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kSinkChunk, fileBound)) + lineBound_ +
                 kReplicationBytes);
    heldInMemory_ = heldInMemory;
    if (candidates_.size() > 1) {
        // Coding alone, the writer copies each share's codings into one
        // block and codes the next batch with the same shares: fewer fresh
        // pages than a share made each time. On threads it keeps the shares
        // as they are and makes fresh ones, which the threads fault in as
        // they code, in parallel, where the copy would be the caller's
        // alone. The block takes no more than the picture's codings can.
        keepShares_ = maxThreads_ > 1;
        const std::size_t candidates = candidates_.size();
        const std::uint64_t most =
            std::uint64_t{layout_.height} * ((kOwn + candidates) * sizeof(std::uint32_t) +
                                             (1 + candidates) * lineBound_ + 3 * sizeof(std::uint64_t));
        copied_ = std::make_unique<HeldBytes>(
            keepShares_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(heldInMemory, most)));
    }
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
    batchLines_.insert(batchLines_.end(), pending_.begin(), pending_.end());
    batchCounts_.push_back(pendingCount_);
    pendingCount_ = 0;
    if (batchCounts_.size() >= batchLimit_) codeBatch();
}

void ImgWriter::codeLines(Coder& coding, Share& share, std::size_t first, std::size_t last) const {
    const std::size_t bytesPerLine = line_.size(), candidates = candidates_.size();
    const unsigned everyone = (1u << candidates) - 1;
    const unsigned lengths =
        std::accumulate(candidates_.begin(), candidates_.end(), 0u,
                        [](unsigned l, const auto& c) { return l | 1u << (c->patternLen - 1); });
    for (std::size_t g = first; g < last; ++g) {
        const auto line = std::span(batchLines_).subspan(g * bytesPerLine, bytesPerLine);
        const auto planeRow = [&](unsigned k) { return line.subspan(k * planeBytes_, planeBytes_); };
        // The candidates whose pattern runs cannot shorten a row share its
        // coding without them, written once into common.
        const std::size_t commonFrom = share.common.size();
        unsigned own = 0;  // bit c: candidate c's line has rows of its own
        for (unsigned k = 0; k < rowsPerLine_; ++k) {
            const unsigned uses = RowCoder::patternUses(planeRow(k), lengths);
            unsigned mine = 0;
            for (std::size_t c = 0; c < candidates; ++c)
                if ((uses >> (candidates_[c]->patternLen - 1) & 1u) != 0) mine |= 1u << c;
            coding.mine[k] = mine;
            own |= mine;
            coding.starts[k] = share.common.size();
            if (mine != everyone) coding.plainCoder.code(planeRow(k), 0, share.common);
        }
        coding.starts[rowsPerLine_] = share.common.size();
        share.lines.push_back(batchCounts_[g]);
        share.lines.push_back(own == everyone ? 0
                                              : static_cast<std::uint32_t>(share.common.size() - commonFrom));
        for (std::size_t c = 0; c < candidates; ++c) {
            if ((own >> c & 1u) == 0) {
                share.lines.push_back(0);
                continue;
            }
            const std::size_t from = share.own.size();
            for (unsigned k = 0; k < rowsPerLine_; ++k) {
                if ((coding.mine[k] >> c & 1u) != 0) {
                    coding.coders[c].code(planeRow(k), candidates_[c]->patternLen, share.own);
                } else {
                    const auto common = share.common.begin();
                    share.own.insert(share.own.end(), common + static_cast<std::ptrdiff_t>(coding.starts[k]),
                                     common + static_cast<std::ptrdiff_t>(coding.starts[k + 1]));
                }
            }
            share.lines.push_back(static_cast<std::uint32_t>(share.own.size() - from));
        }
        if (own == everyone) share.common.resize(commonFrom);  // no candidate takes it
    }
}

void ImgWriter::codeBatch() {
    const std::size_t lines = batchCounts_.size();
    if (lines == 0) return;
    // Shares of about kShareBytes, taken by the threads in turn; a batch of
    // one share, or a small picture's, stays on the caller.
    const std::size_t perShare = linesPerShare();
    const std::size_t shareCount = (lines + perShare - 1) / perShare;
    // A thread for each kBatchBytes of lines at most (the most a batch has a
    // thread): one started for less costs about what it saves.
    const std::size_t worth = (batchLines_.size() + kBatchBytes - 1) / kBatchBytes;
    unsigned n = static_cast<unsigned>(std::min({shareCount, worth, std::size_t{maxThreads_}}));
    if (!threads_ && batchCounts_.size() < batchLimit_ && batchLines_.size() < kThreadsFrom) n = 1;
    if (n > 1 && !threads_) {
        threads_ = std::make_unique<Threads>(n - 1);
        while (coders_.size() < threads_->size())
            coders_.push_back(std::make_unique<Coder>(candidates_.size(), planeBytes_, rowsPerLine_));
    }
    if (threads_) n = std::min(n, threads_->size());
    while (shares_.size() < shareCount) shares_.push_back(newShare());
    std::atomic<std::size_t> next{0};
    const auto code = [&](unsigned t) {
        for (std::size_t k; (k = next++) < shareCount;)
            codeLines(*coders_[t], *shares_[k], k * perShare, std::min(lines, (k + 1) * perShare));
    };
    if (n == 1)
        code(0);
    else
        threads_->run(n, code);
    // The shares in order: one length's lines go out, several lengths'
    // shares are kept, and fresh ones take their place.
    const std::size_t candidates = candidates_.size(), stride = kOwn + candidates;
    for (std::size_t k = 0; k < shareCount; ++k) {
        Share& share = *shares_[k];
        if (candidates == 1) {
            emitShare(share.lines, share.common, share.own, 0);
        } else {
            for (std::size_t r = 0; r < share.lines.size(); r += stride) {
                const std::uint32_t* line = &share.lines[r];
                for (std::size_t c = 0; c < candidates; ++c)
                    candidates_[c]->size +=
                        codedBytes(line[kOwn + c] == 0 ? line[kCommon] : line[kOwn + c], line[kCount]);
            }
            if (hold(shares_[k])) continue;
        }
        share.common.clear();
        share.own.clear();
        share.lines.clear();
    }
    batchLines_.clear();
    batchCounts_.clear();
}

std::size_t ImgWriter::linesPerShare() const { return std::max<std::size_t>(1, kShareBytes / line_.size()); }

// Sized for a share's lines, and no more than the picture has.
std::unique_ptr<ImgWriter::Share> ImgWriter::newShare() const {
    return std::make_unique<Share>(candidates_.size(), std::min<std::size_t>(linesPerShare(), layout_.height),
                                   lineBound_);
}

// Keeps a coded share until finish(): on threads as it is while the kept
// ones stay within the bound (true: a fresh share takes its place), else
// copied to the held bytes (false: the share codes again), which keep the
// bound in memory alone and put the rest in their file. A share copied
// sends all after it there too, so that the order stays.
bool ImgWriter::hold(std::unique_ptr<Share>& share) {
    dropPlainOwn(*share);
    const std::size_t bytes =
        share->lines.size() * sizeof share->lines[0] + share->common.size() + share->own.size();
    if (keepShares_ && copiedShares_ == 0 && heldBytes_ + bytes <= heldInMemory_) {
        // Its own codings' block, touched as they were coded, goes back for
        // the next share to take.
        share->own.shrink_to_fit();
        heldBytes_ += bytes;
        held_.push_back(std::move(share));
        share = newShare();
        return true;
    }
    // The three sizes, then the line records, common and own codings.
    const std::uint64_t sizes[3] = {share->lines.size(), share->common.size(), share->own.size()};
    const auto bytesOf = [](const auto& v) {
        return std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof v[0]);
    };
    copied_->append({std::span(reinterpret_cast<const std::uint8_t*>(sizes), sizeof sizes)});
    copied_->append({bytesOf(share->lines), share->common, share->own});
    ++copiedShares_;
    return false;
}

// A length's own coding of a line that came out as the line's coding
// without pattern runs (most of them: a length whose patterns could
// shorten a row seldom does) is dropped, the line taking the common one
// for that length too: the same bytes, held once.
void ImgWriter::dropPlainOwn(Share& share) const {
    const std::size_t candidates = candidates_.size(), stride = kOwn + candidates;
    std::size_t from = 0, to = 0, commonAt = 0;
    for (std::size_t r = 0; r < share.lines.size(); r += stride) {
        std::uint32_t* line = &share.lines[r];
        const std::uint32_t common = line[kCommon];
        for (std::size_t c = 0; c < candidates; ++c) {
            const std::uint32_t size = line[kOwn + c];
            if (size == 0) continue;
            if (size == common && std::memcmp(&share.own[from], &share.common[commonAt], size) == 0) {
                line[kOwn + c] = 0;
            } else {
                if (to != from) std::memmove(&share.own[to], &share.own[from], size);
                to += size;
            }
            from += size;
        }
        commonAt += common;
    }
    share.own.resize(to);
}

// The held shares in order, as length `best` codes them, to out_ and the
// sink: those kept as they are, then those copied.
void ImgWriter::emitHeld(std::size_t best) {
    for (const auto& share : held_) emitShare(share->lines, share->common, share->own, best);
    std::vector<std::uint32_t> lines;
    for (std::size_t s = 0; s < copiedShares_; ++s) {
        std::uint64_t sizes[3];
        std::memcpy(sizes, copied_->next(sizeof sizes).data(), sizeof sizes);
        const std::span<const std::uint8_t> piece =
            copied_->next(sizes[0] * sizeof lines[0] + sizes[1] + sizes[2]);
        lines.resize(sizes[0]);
        std::memcpy(lines.data(), piece.data(), sizes[0] * sizeof lines[0]);
        emitShare(lines, piece.subspan(sizes[0] * sizeof lines[0], sizes[1]),
                  piece.subspan(sizes[0] * sizeof lines[0] + sizes[1]), best);
    }
}

// One share's lines as candidate `best` codes them, to out_ and the sink
// (with one length, each share as it is coded).
void ImgWriter::emitShare(std::span<const std::uint32_t> lines, std::span<const std::uint8_t> common,
                          std::span<const std::uint8_t> own, std::size_t best) {
    const std::size_t candidates = candidates_.size(), stride = kOwn + candidates;
    std::size_t commonAt = 0, ownAt = 0;
    for (std::size_t r = 0; r < lines.size(); r += stride) {
        const std::uint32_t* line = &lines[r];
        std::size_t at = ownAt;  // the chosen length's own coding, if any
        for (std::size_t c = 0; c < best; ++c) at += line[kOwn + c];
        for (std::size_t c = 0; c < candidates; ++c) ownAt += line[kOwn + c];
        const std::uint32_t size = line[kOwn + best];
        putCoded(size == 0 ? common.subspan(commonAt, line[kCommon]) : own.subspan(at, size), line[kCount],
                 out_);
        commonAt += line[kCommon];
        if (out_.size() >= kSinkChunk) sendOut();
    }
}

void ImgWriter::sendOut() {
    sink_(out_);
    written_ += out_.size();
    out_.clear();
}

void ImgWriter::finish() {
    if (finished_) return;
    if (rows_ != layout_.height)
        throw std::logic_error("GEM IMG writer: " + std::to_string(rows_) + " of " +
                               std::to_string(layout_.height) + " rows given");
    flushRepeats();
    codeBatch();
    finished_ = true;
    if (threads_) threads_->stop();
    if (candidates_.size() == 1) {
        sendOut();
        return;
    }
    // The shortest; on a tie the shorter pattern, whose line buffer a
    // reader may size by it.
    const auto best = static_cast<std::size_t>(
        std::min_element(candidates_.begin(), candidates_.end(),
                         [](const auto& a, const auto& b) { return a->size < b->size; }) -
        candidates_.begin());
    Layout chosen = layout_;
    chosen.patternLen = candidates_[best]->patternLen;
    out_.clear();
    writeHeader(headerFor(chosen), out_);
    emitHeld(best);
    sendOut();
    patternLen_ = chosen.patternLen;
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
