// SPDX-License-Identifier: MIT
#include "png_encoder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "deflate_join.h"
#include "libdeflate_library.h"
#include "row_match_deflate.h"
#include "zlib_library.h"

namespace qfimg {

namespace {

using Byte = std::uint8_t;
constexpr std::size_t kWindow = 32768;  // how far back deflate looks
constexpr std::size_t kSerialStripeBytes = 16384;
// On one thread libdeflate takes a picture of up to this many filtered
// bytes in one call; a larger one in stripes, as the workers would.
constexpr std::size_t kWholeBytes = std::size_t{1} << 20;
// Row matches are tried against libdeflate on four windows of whole rows
// spread over a stripe, together a 32nd of it and 4 KB each at least;
// a stripe of up to 64 KB (a small picture) is made both ways.
constexpr std::size_t kTrialWindows = 4, kTrialShare = 32, kTrialWindowAtLeast = 4096;
constexpr std::size_t kBothWaysUpTo = 65536;
// A larger picture for one call on one thread is tried on its first 256 KB
// of rows: where row matches win there, the rows go on in pieces of 64 KB,
// and the whole picture is never held (its pages faulted in cost as much
// as a third of the coding).
constexpr std::size_t kDecideBytes = std::size_t{256} << 10, kPieceBytes = std::size_t{64} << 10;

template <class Buffer>
void putWord(Buffer& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<Byte>(v >> shift));
}

// One deflate stream per thread, kept between pictures (a new one costs
// some 270 KB of allocations), made again only when its setting changes.
class ThreadDeflater {
public:
    ~ThreadDeflater() {
        if (ready_) zlibLibrary().end(&z_);
    }
    // Ready for a new stream; null when zlib fails (out of memory).
    z_stream* begin(int level, int strategy, int windowBits) {
        const ZlibLibrary& zl = zlibLibrary();
        if (ready_ && level == level_ && strategy == strategy_ && windowBits == windowBits_)
            return zl.reset(&z_) == Z_OK ? &z_ : nullptr;
        if (ready_) zl.end(&z_);
        z_ = z_stream{};
        ready_ = zl.init(&z_, level, Z_DEFLATED, windowBits, 8, strategy, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream))) == Z_OK;
        level_ = level, strategy_ = strategy, windowBits_ = windowBits;
        return ready_ ? &z_ : nullptr;
    }

private:
    z_stream z_{};
    bool ready_ = false;
    int level_ = 0, strategy_ = 0, windowBits_ = 0;
};

}  // namespace

struct PngStripe;

namespace {

// The stripes a thread's last picture left, for its next one.
std::vector<std::shared_ptr<PngStripe>>& threadSpares() {
    thread_local std::vector<std::shared_ptr<PngStripe>> spares;
    return spares;
}

// One libdeflate compressor per thread and level, kept between stripes.
class ThreadCompressor {
public:
    ~ThreadCompressor() {
        if (c_ != nullptr) libdeflateLibrary().free(c_);
    }
    libdeflate_compressor* get(int level) {
        const LibdeflateLibrary& ld = libdeflateLibrary();
        if (c_ != nullptr && level == level_) return c_;
        if (c_ != nullptr) ld.free(c_);
        c_ = ld.alloc(level);
        level_ = level;
        return c_;
    }

private:
    libdeflate_compressor* c_ = nullptr;
    int level_ = 0;
};

// The checksums, through libdeflate where it is loaded.
std::uint32_t crcOf(const Byte* bytes, std::size_t n) {
    const LibdeflateLibrary& ld = libdeflateLibrary();
    if (ld.loaded) return ld.crc32(0, bytes, n);
    return static_cast<std::uint32_t>(zlibLibrary().crc32(0, bytes, static_cast<uInt>(n)));
}
std::uint32_t adlerOf(const Byte* bytes, std::size_t n) {
    const LibdeflateLibrary& ld = libdeflateLibrary();
    if (ld.loaded) return ld.adler32(1, bytes, n);
    return static_cast<std::uint32_t>(zlibLibrary().adler32(1, bytes, static_cast<uInt>(n)));
}

// The Adler-32 of two pieces one after the other, from theirs and the
// second's length: the first's byte sum goes on (minus the 1 that each
// starts from), and the sum of sums takes it once more for each byte of
// the second.
std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    constexpr std::uint64_t kModulus = 65521;
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t a = (a1 + a2 + kModulus - 1) % kModulus;
    const std::uint64_t b = (b1 + b2 + secondLength % kModulus * ((a1 + kModulus - 1) % kModulus)) % kModulus;
    return static_cast<std::uint32_t>(b << 16 | a);
}

ThreadDeflater& threadDeflater() {
    thread_local ThreadDeflater deflater;
    return deflater;
}

// Runs deflate over all of z's input with `flush` until it is done,
// appending what it makes to `out`. false on a zlib error.
bool deflateAll(z_stream& z, int flush, ByteBuffer& out) {
    const ZlibLibrary& zl = zlibLibrary();
    std::size_t used = out.size();
    for (;;) {
        if (out.size() - used < 64)
            out.resize(std::max<std::size_t>(used + z.avail_in / 2 + 1024, out.size() * 2));
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
        const int r = zl.deflate(&z, flush);
        used = static_cast<std::size_t>(z.next_out - out.data());
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        // Z_NO_FLUSH and Z_SYNC_FLUSH are done once the input is taken and
        // deflate left room: nothing more is pending.
        if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) break;
    }
    out.resize(used);
    return true;
}

}  // namespace

// Rows, filtered bytes and deflated bytes of one stripe. Its buffers are
// reused by later stripes.
struct PngStripe {
    std::size_t index = 0;
    bool last = false;
    ByteBuffer raw;  // the row above the stripe, then its rows (not with no filter)
    std::size_t rows = 0;
    ByteBuffer filtered;
    ByteBuffer packed;  // the chunk: length, "IDAT", data, CRC
    std::uint32_t adler = 1;
    // Parallel through zlib: the stripe before, for its last 32 KB, until
    // taken.
    std::shared_ptr<PngStripe> before;
    bool isFiltered = false, done = false, failed = false;
};

struct PngEncoder::Impl {
    std::FILE* out;
    PngHeader header;
    PngEncoding encoding;
    std::string error;
    std::size_t rowBytes = 0, bpp = 1, rowsPerStripe = 1;
    Byte lastByteMask = 0xFF;  // the bits of a row's last byte that are pixels
    std::uint32_t rowsIn = 0;
    std::size_t stripesMade = 0;
    bool isParallel = false, useLibdeflate = false, useRowMatches = false;
    // On one thread: the rows after which row matches are tried (0: not
    // so), and what that trial chose for the rest of the picture.
    std::size_t decideRows = 0;
    enum class Coder { Undecided, RowMatches, Libdeflate } coder = Coder::Undecided;
    std::uint32_t adler = 1;  // parallel: the stream's, combined so far
    std::shared_ptr<PngStripe> current;
    z_stream* serialStream = nullptr;  // not parallel: this thread's
    std::vector<std::shared_ptr<PngStripe>> spare;

    // Parallel: the stripes not yet written, in order; those not yet taken
    // by a worker; the workers.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<PngStripe>> inFlight, waiting;
    std::vector<std::thread> workers;
    std::shared_ptr<PngStripe> lastSubmitted;
    bool stopping = false;
    std::size_t maxInFlight = 0;

    Impl(std::FILE* o, PngHeader h, const PngEncoding& e)
        : out(o), header(std::move(h)), encoding(e), spare(std::move(threadSpares())) {}

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& t : workers) t.join();
        // One is kept for this thread's next picture (up to some 3 MB: a
        // whole picture's rows, filtered and packed); a batch's workers
        // each keep one.
        spare.resize(std::min<std::size_t>(spare.size(), 1));
        threadSpares() = std::move(spare);
    }

    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    bool write(const void* bytes, std::size_t n) {
        if (n != 0 && std::fwrite(bytes, 1, n, out) != n)
            return fail(std::string("write failed: ") + std::strerror(errno));
        return true;
    }

    // A chunk made of `type` and `data`, in `chunk`.
    void makeChunk(const char* type, const Byte* data, std::size_t n, std::vector<Byte>& chunk) const {
        chunk.clear();
        putWord(chunk, static_cast<std::uint32_t>(n));
        chunk.insert(chunk.end(), type, type + 4);
        chunk.insert(chunk.end(), data, data + n);
        putWord(chunk, crcOf(chunk.data() + 4, chunk.size() - 4));
    }
    bool writeChunk(const char* type, const std::vector<Byte>& data) {
        std::vector<Byte> chunk;
        makeChunk(type, data.data(), data.size(), chunk);
        return write(chunk.data(), chunk.size());
    }

    bool start() {
        const unsigned channels = header.colourType == 2 ? 3 : 1;
        const std::uint64_t bits = std::uint64_t{header.width} * header.depth * channels;
        rowBytes = static_cast<std::size_t>((bits + 7) / 8);
        if (bits % 8 != 0) lastByteMask = static_cast<Byte>(0xFF00u >> (bits % 8));
        bpp = std::max<std::size_t>(1, header.depth * channels / 8);
        rowsPerStripe = std::max<std::size_t>(1, encoding.stripeBytes / (rowBytes + 1));
        const std::uint64_t total = std::uint64_t{rowBytes + 1} * header.height;
        const std::size_t stripes = (header.height + rowsPerStripe - 1) / rowsPerStripe;
        isParallel = encoding.threads > 1 && stripes > 1 && total >= encoding.parallelFrom;
        useLibdeflate = encoding.libdeflate && encoding.strategy == Z_DEFAULT_STRATEGY &&
                        encoding.level >= 1 && libdeflateLibrary().loaded;
        // Row matches fall back on libdeflate where they pack poorly.
        useRowMatches = encoding.rowMatches && useLibdeflate;
        if (!isParallel && useLibdeflate && total <= kWholeBytes) {
            rowsPerStripe = header.height;  // one call for the whole picture: no seams
            const std::size_t rows = std::max<std::size_t>(1, kDecideBytes / (rowBytes + 1));
            if (useRowMatches && total > kBothWaysUpTo && rows < header.height) decideRows = rows;
        } else if (!isParallel && !useLibdeflate) {
            // One zlib stream needs no large stripes: small ones keep the
            // memory it touches (and its page faults) small.
            rowsPerStripe =
                std::max<std::size_t>(1, std::min(encoding.stripeBytes, kSerialStripeBytes) / (rowBytes + 1));
        }
        // zlib is loaded when it is needed: not for a picture that libdeflate
        // (or row matches) makes in one call, checksums included.
        const bool oneCall = !isParallel && useLibdeflate && rowsPerStripe >= header.height;
        if (!oneCall && !zlibLibrary().error.empty()) return fail(zlibLibrary().error);

        static const Byte signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (!write(signature, sizeof signature)) return false;
        std::vector<Byte> ihdr;
        putWord(ihdr, header.width);
        putWord(ihdr, header.height);
        ihdr.insert(ihdr.end(), {header.depth, header.colourType, 0, 0, 0});
        if (!writeChunk("IHDR", ihdr)) return false;
        if (header.colourType == 3) {
            std::vector<Byte> plte;
            for (const auto& c : header.palette) plte.insert(plte.end(), c.begin(), c.end());
            if (!writeChunk("PLTE", plte)) return false;
        }
        if (header.pixelsPerMetreX != 0 && header.pixelsPerMetreY != 0) {
            std::vector<Byte> phys;
            putWord(phys, header.pixelsPerMetreX);
            putWord(phys, header.pixelsPerMetreY);
            phys.push_back(1);  // the unit is the metre
            if (!writeChunk("pHYs", phys)) return false;
        }
        if (isParallel) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(encoding.threads, stripes));
            maxInFlight = std::size_t{n} + 2;
            try {
                for (unsigned t = 0; t < n; ++t) workers.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                if (workers.empty()) isParallel = false;  // the picture goes on one thread
            }
        }
        if (!isParallel && !useLibdeflate) {
            serialStream = threadDeflater().begin(encoding.level, encoding.strategy, 15);
            if (serialStream == nullptr) return fail("PNG: zlib cannot start (out of memory)");
        }
        current = newStripe(nullptr);
        return true;
    }

    std::shared_ptr<PngStripe> newStripe(const Byte* above) {
        std::shared_ptr<PngStripe> s;
        if (!spare.empty()) {
            s = std::move(spare.back());
            spare.pop_back();
        } else {
            s = std::make_shared<PngStripe>();
        }
        s->index = stripesMade++;
        s->rows = 0;
        s->last = false;
        s->isFiltered = s->done = s->failed = false;
        s->filtered.clear();
        if (encoding.filter == PngFilter::None) {
            // The rows go straight into the filtered bytes, behind their
            // type byte: the row above is not needed.
            s->filtered.reserve(rowsPerStripe * (rowBytes + 1));
            return s;
        }
        s->raw.reserve((rowsPerStripe + 1) * rowBytes);
        if (above != nullptr)
            s->raw.assign(above, above + rowBytes);
        else
            s->raw.assign(rowBytes, 0);
        return s;
    }

    bool row(const Byte* pixels) {
        if (!error.empty()) return false;
        if (rowsIn == header.height) return true;
        ++rowsIn;
        ByteBuffer& to = encoding.filter == PngFilter::None ? current->filtered : current->raw;
        if (encoding.filter == PngFilter::None) to.push_back(static_cast<Byte>(PngFilter::None));
        to.insert(to.end(), pixels, pixels + rowBytes);
        to.back() &= lastByteMask;  // the bits past the last pixel are 0
        ++current->rows;
        const bool last = rowsIn == header.height;
        if (current->rows == decideRows && !last) {
            decideRows = 0;
            if (rowMatchesWin(*current)) {
                // The rows so far go out now, the rest in pieces.
                coder = Coder::RowMatches;
                rowsPerStripe = std::max<std::size_t>(1, kPieceBytes / (rowBytes + 1));
            } else {
                coder = Coder::Libdeflate;
            }
        }
        if (current->rows < rowsPerStripe && !last) return true;
        current->last = last;
        std::shared_ptr<PngStripe> s = current;
        if (!last) current = newStripe(s->raw.empty() ? nullptr : s->raw.data() + s->raw.size() - rowBytes);
        if (isParallel) return submit(std::move(s));
        bool ok = false;
        if (useLibdeflate) {
            // The stripes a worker would make, made here.
            filter(*s);
            ok =
                deflateStripe(*s, nullptr) ? writeStripe(*s) : fail("PNG: libdeflate failed (out of memory)");
        } else {
            ok = serial(*s);
        }
        spare.push_back(std::move(s));
        return ok;
    }

    void filter(PngStripe& s) const {
        if (encoding.filter == PngFilter::None) return;  // made as the rows came
        s.filtered.resize(s.rows * (rowBytes + 1));
        for (std::size_t r = 0; r < s.rows; ++r)
            filterRow(encoding.filter, bpp, s.raw.data() + (r + 1) * rowBytes, s.raw.data() + r * rowBytes,
                      rowBytes, s.filtered.data() + r * (rowBytes + 1));
    }

    // The chunk's length, type and CRC around the deflated bytes that
    // follow the 8 bytes left for the first two.
    void seal(PngStripe& s) const {
        const auto n = static_cast<std::uint32_t>(s.packed.size() - 8);
        for (int i = 0; i < 4; ++i) s.packed[i] = static_cast<Byte>(n >> (24 - 8 * i));
        std::memcpy(s.packed.data() + 4, "IDAT", 4);
        putWord(s.packed, crcOf(s.packed.data() + 4, s.packed.size() - 4));
    }

    // One stream through every stripe, on this thread.
    bool serial(PngStripe& s) {
        filter(s);
        z_stream& z = *serialStream;
        z.next_in = s.filtered.data();
        z.avail_in = static_cast<uInt>(s.filtered.size());
        s.packed.assign(8, 0);  // room for the length and type
        if (!deflateAll(z, s.last ? Z_FINISH : Z_NO_FLUSH, s.packed)) return fail("PNG: zlib failed");
        if (s.packed.size() == 8) return true;  // all of it still inside zlib
        seal(s);
        return write(s.packed.data(), s.packed.size());
    }

    // A worker's stripe: filtered, then deflated as a piece of one stream.
    bool deflateStripe(PngStripe& s, const PngStripe* before) const {
        s.packed.assign(8, 0);  // room for the length and type
        if (s.index == 0) {
            // The zlib header: deflate with a 32 KB window, and the level.
            const unsigned cmf = 0x78;
            const int level = encoding.level;
            unsigned flg = (level <= 1 ? 0u : level <= 5 ? 1u : level == 6 ? 2u : 3u) << 6;
            flg += 31 - (cmf * 256 + flg) % 31;
            s.packed.push_back(static_cast<Byte>(cmf));
            s.packed.push_back(static_cast<Byte>(flg));
        }
        // A stripe before the last ends with an empty stored block: on a
        // byte boundary, where the next one's bytes can follow.
        if (!(useRowMatches ? deflateByRows(s) : useLibdeflate ? deflateAlone(s) : deflatePrimed(s, before)))
            return false;
        s.adler = adlerOf(s.filtered.data(), s.filtered.size());
        seal(s);
        return true;
    }

    bool deflatePrimed(PngStripe& s, const PngStripe* before) const {
        z_stream* z = threadDeflater().begin(encoding.level, encoding.strategy, -15);
        if (z == nullptr) return false;
        if (before != nullptr) {
            const std::size_t n = std::min(kWindow, before->filtered.size());
            if (zlibLibrary().setDictionary(z, before->filtered.data() + before->filtered.size() - n,
                                            static_cast<uInt>(n)) != Z_OK)
                return false;
        }
        z->next_in = s.filtered.data();
        z->avail_in = static_cast<uInt>(s.filtered.size());
        return deflateAll(*z, s.last ? Z_FINISH : Z_SYNC_FLUSH, s.packed);
    }

    // Appends libdeflate's raw stream of n bytes to `into`; false when it
    // fails (out of memory).
    bool compressAlone(const Byte* bytes, std::size_t n, ByteBuffer& into) const {
        thread_local ThreadCompressor compressor;
        const LibdeflateLibrary& ld = libdeflateLibrary();
        libdeflate_compressor* c = compressor.get(encoding.level);
        if (c == nullptr) return false;
        const std::size_t at = into.size(), bound = ld.bound(c, n);
        into.resize(at + bound);
        const std::size_t made = ld.compress(c, bytes, n, into.data() + at, bound);
        into.resize(at + made);
        return made != 0;
    }

    bool deflateAlone(PngStripe& s) const {
        const std::size_t at = s.packed.size();
        if (!compressAlone(s.filtered.data(), s.filtered.size(), s.packed)) return false;
        return s.last || continueAfter(s.packed, at);
    }

    // Row matches where they pack the stripe smaller than libdeflate, which
    // finds matches at any distance: pages of text and line drawings go
    // through row matches, dithering, halftones and patterns not. A stripe
    // of a few trial windows is made both ways and the smaller kept; a
    // larger one is tried on windows spread over it, unless the picture's
    // first rows chose for it.
    bool deflateByRows(PngStripe& s) const {
        const std::size_t n = s.filtered.size(), stride = rowBytes + 1;
        if (coder == Coder::Libdeflate) return deflateAlone(s);
        if (coder == Coder::RowMatches || (n > bothWaysUpTo(n) && rowMatchesWin(s))) {
            deflateRowMatches(s.filtered.data(), n, stride, s.last, s.packed);
            return true;
        }
        if (n > bothWaysUpTo(n)) return deflateAlone(s);
        const std::size_t at = s.packed.size();
        if (!deflateAlone(s)) return false;
        thread_local ByteBuffer trial;
        trial.clear();
        deflateRowMatches(s.filtered.data(), n, stride, s.last, trial);
        if (trial.size() < s.packed.size() - at) {
            s.packed.resize(at);
            s.packed.insert(s.packed.end(), trial.begin(), trial.end());
        }
        return true;
    }

    // The trial windows of n filtered bytes: whole rows, at least one.
    std::size_t trialWindow(std::size_t n) const {
        const std::size_t stride = rowBytes + 1;
        const std::size_t share = std::max(kTrialWindowAtLeast, n / (kTrialWindows * kTrialShare));
        return std::max(stride, share / stride * stride);
    }
    std::size_t bothWaysUpTo(std::size_t n) const {
        return std::max(kBothWaysUpTo, kTrialWindows * trialWindow(n));
    }

    // Whether row matches pack the windows of the stripe's rows smaller
    // than libdeflate (false too where libdeflate fails: it then fails
    // again, and says so, on the stripe).
    bool rowMatchesWin(const PngStripe& s) const {
        thread_local ByteBuffer trial;
        const std::size_t n = s.filtered.size(), stride = rowBytes + 1, window = trialWindow(n);
        const std::size_t windowRows = window / stride, rows = n / stride;
        std::size_t byRows = 0, alone = 0;
        for (std::size_t k = 0; k < kTrialWindows; ++k) {
            const Byte* at = s.filtered.data() + (rows - windowRows) * k / (kTrialWindows - 1) * stride;
            trial.clear();
            deflateRowMatches(at, window, stride, true, trial);
            byRows += trial.size();
            trial.clear();
            if (!compressAlone(at, window, trial)) return false;
            alone += trial.size();
        }
        return byRows <= alone;
    }

    void work() {
        for (;;) {
            std::shared_ptr<PngStripe> s, before;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || !waiting.empty(); });
                if (stopping) return;
                s = std::move(waiting.front());
                waiting.pop_front();
            }
            bool ok = true;
            try {
                filter(*s);
            } catch (const std::exception&) {
                ok = false;  // out of memory: the stripe fails, the file with it
            }
            {
                std::unique_lock lock(mutex);
                s->isFiltered = true;
                changed.notify_all();
                before = std::move(s->before);
                // The stripe before was taken by a worker first and is being
                // filtered, which waits on nothing.
                if (before) changed.wait(lock, [&] { return before->isFiltered; });
            }
            try {
                ok = ok && deflateStripe(*s, before.get());
            } catch (const std::exception&) {
                ok = false;
            }
            {
                // Every reference a worker holds is dropped under the lock:
                // the writer reuses a stripe that it alone holds.
                std::lock_guard lock(mutex);
                before.reset();
                s->failed = !ok;
                s->done = true;
                s.reset();
            }
            changed.notify_all();
        }
    }

    bool submit(std::shared_ptr<PngStripe> s) {
        {
            std::lock_guard lock(mutex);
            // Only zlib's stripes are primed with the bytes before them.
            if (!useLibdeflate) {
                s->before = std::move(lastSubmitted);
                lastSubmitted = s;
            }
            inFlight.push_back(s);
            waiting.push_back(std::move(s));
        }
        changed.notify_all();
        return drain(false);
    }

    // A stripe made apart: its chunk, its checksum into the stream's.
    bool writeStripe(const PngStripe& s) {
        adler = s.index == 0 ? s.adler : combineAdler(adler, s.adler, s.filtered.size());
        return write(s.packed.data(), s.packed.size());
    }

    // Writes the finished stripes at the front, in order; waits for the
    // front one while too many are in flight, or until all are written.
    bool drain(bool all) {
        std::unique_lock lock(mutex);
        while (!inFlight.empty()) {
            if (!inFlight.front()->done) {
                if (!all && inFlight.size() < maxInFlight) break;
                changed.wait(lock, [&] { return inFlight.front()->done; });
            }
            std::shared_ptr<PngStripe> s = std::move(inFlight.front());
            inFlight.pop_front();
            lock.unlock();
            if (s->failed) return fail("PNG: zlib failed (out of memory)");
            if (!writeStripe(*s)) return false;
            lock.lock();
            if (s.use_count() == 1) spare.push_back(std::move(s));
        }
        return true;
    }

    bool finish() {
        if (!error.empty()) return false;
        if (rowsIn < header.height)
            return fail("only " + std::to_string(rowsIn) + " of " + std::to_string(header.height) +
                        " rows came");
        if (isParallel || useLibdeflate) {
            if (isParallel && !drain(true)) return false;
            std::vector<Byte> trailer;
            putWord(trailer, adler);
            if (!writeChunk("IDAT", trailer)) return false;
        }
        return writeChunk("IEND", {});
    }
};

PngEncoder::PngEncoder(std::FILE* out, PngHeader header, const PngEncoding& encoding)
    : impl_(std::make_unique<Impl>(out, std::move(header), encoding)) {}
PngEncoder::~PngEncoder() = default;
bool PngEncoder::start() { return impl_->start(); }
bool PngEncoder::row(const std::uint8_t* pixels) { return impl_->row(pixels); }
bool PngEncoder::finish() { return impl_->finish(); }
std::size_t PngEncoder::rowBytes() const { return impl_->rowBytes; }
bool PngEncoder::parallel() const { return impl_->isParallel; }
bool PngEncoder::throughLibdeflate() const { return impl_->useLibdeflate; }
const std::string& PngEncoder::error() const { return impl_->error; }

}  // namespace qfimg
