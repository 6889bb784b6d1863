// SPDX-License-Identifier: MIT
#include "gem_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "coding_limits.h"

namespace qf::format {

namespace {

// Length of the stretch of bytes equal to bytes[i], from i on.
std::size_t runLength(std::span<const std::uint8_t> bytes, std::size_t i) {
    // Needs i < bytes.size(): the byte at i is counted without a look, so the result is at least
    // 1.
    std::size_t j = i + 1;
    while (j < bytes.size() && bytes[j] == bytes[i]) ++j;
    return j - i;
}

// How many whole copies of bytes[i, i + p) follow one another from i (at most 255).
std::size_t patternRepeats(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t p) {
    std::size_t k = 1;
    // The bound on i + (k + 1) * p keeps the next copy wholly inside the row before memcmp reads
    // it. Each copy is compared with the first one. The first copy itself is not checked, so the
    // caller must make sure that it fits and that p is not 0.
    while (k < limits::kMaxCopies && i + (k + 1) * p <= bytes.size() &&
           std::memcmp(bytes.data() + i, bytes.data() + i + k * p, p) == 0)
        ++k;
    return k;
}

class Rng {
public:
    // Equal seeds give equal pictures, since the seed is the whole state.
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {  // splitmix64: the same sequence on every platform
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0. With the 1 << 16 that ValueNoise passes, the remainder is simply the low 16
    // bits, so each value stays equally likely.
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

private:
    std::uint64_t s_;
};

// Ordered-dither thresholds, each of 0..63 once. A pixel is set when its threshold is below the
// level, so level 0 sets none of an 8 x 8 cell, 64 sets all of it, and level n sets exactly n
// pixels.
constexpr std::uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// Smooth noise in 0..1: random values on a lattice of `cell` pixels, blended
// bilinearly.
class ValueNoise {
public:
    // Two more than the whole cells: one for a last partial cell, one for the right or lower
    // neighbour that at() reads. With width 100 and cell 48, x = 99 lies in cell 2 and reads
    // column 3, the last of 4.
    ValueNoise(unsigned width, unsigned height, unsigned cell, std::uint64_t seed)
        : cell_(cell), cols_(width / cell + 2), rows_(height / cell + 2) {
        Rng rng(seed);
        lattice_.resize(static_cast<std::size_t>(cols_) * rows_);
        // The lattice is filled in row order from one generator, so a change of its size or of the
        // order of draws changes the picture for a given seed.
        std::generate(lattice_.begin(), lattice_.end(),
                      [&rng] { return static_cast<double>(rng.below(1u << 16)) / 65535.0; });
    }
    // Valid for x < width and y < height. It blends the four lattice points around the pixel,
    // first along x on the upper and lower edge, then along y between the two results.
    double at(unsigned x, unsigned y) const {
        const unsigned cx = x / cell_, cy = y / cell_;
        const double fx = static_cast<double>(x % cell_) / cell_;
        const double fy = static_cast<double>(y % cell_) / cell_;
        auto v = [&](unsigned i, unsigned j) { return lattice_[j * cols_ + i]; };
        const double top = v(cx, cy) * (1 - fx) + v(cx + 1, cy) * fx;
        const double bottom = v(cx, cy + 1) * (1 - fx) + v(cx + 1, cy + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }

private:
    unsigned cell_, cols_, rows_;
    std::vector<double> lattice_;
};

// Rows on their way into the file: coded one by one, or with runsAcrossRows
// gathered and coded as one stretch up to the next replication record,
// which must begin a scan line.
class PendingRows {
public:
    // Keeps a reference to the coder, which must outlive this object. Nothing is flushed on
    // destruction, so the owner has to call flush() after the last row.
    PendingRows(LineCoder& coder, std::uint16_t patternLen, bool across)
        : coder_(coder), patternLen_(patternLen), across_(across) {}
    void add(std::span<const std::uint8_t> row) {
        // The bytes are copied, not referenced: encodePlanar refills the same plane buffer for its
        // next row.
        if (across_)
            rows_.insert(rows_.end(), row.begin(), row.end());
        else
            coder_.row(row, patternLen_);
    }
    void replicate(std::uint8_t count) {
        // Gathered rows come before the record in the file, and ending their stretch here puts the
        // record at the start of a scan line. Without runsAcrossRows nothing is gathered and this
        // does nothing.
        flush();
        coder_.replicate(count);
    }
    void flush() {
        if (!rows_.empty()) coder_.row(rows_, patternLen_);
        rows_.clear();
    }

private:
    LineCoder& coder_;
    std::uint16_t patternLen_;
    bool across_;
    Bytes rows_;
};

// How many rows, from row y of `rows` (rows of `rowBytes` each, `height` in
// all) on, are the same as row y: 1 to 255, as one replication record holds.
std::size_t sameRowsFrom(std::span<const std::uint8_t> rows, std::size_t rowBytes, std::size_t y,
                         std::size_t height) {
    const auto row = rows.subspan(y * rowBytes, rowBytes);
    // Every candidate is compared with row y itself. Of 300 identical rows the first call returns
    // 255, and the caller's next call, from row 255 on, returns 45.
    std::size_t same = 1;
    while (
        same < 255 && y + same < height &&
        std::equal(row.begin(), row.end(), rows.begin() + static_cast<std::ptrdiff_t>((y + same) * rowBytes)))
        ++same;
    return same;
}

void setBit(Bytes& bits, std::size_t stride, unsigned x, unsigned y) {
    // Only sets bits, so the buffer must start out zeroed. For x = 10 it is byte 1 of the row and
    // mask 0x80 >> 2 = 0x20.
    bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

}  // namespace

LineCoder& LineCoder::solid(bool set, unsigned count) {
    // Outside this range the byte would be another opcode: a count of 0 gives 0x00 or 0x80, which
    // open a pattern or a literal run, and 128 would spill into the bit that holds the value.
    if (count < 1 || count > limits::kMaxSolid)
        throw std::invalid_argument("solid run: count must be 1..127");
    out_.push_back(static_cast<std::uint8_t>((set ? 0x80u : 0u) | count));
    return *this;
}

LineCoder& LineCoder::literal(std::span<const std::uint8_t> bytes) {
    // The count has a single byte. An empty span is accepted and gives 0x80 0x00, a literal of no
    // bytes.
    if (bytes.size() > limits::kMaxLiteral) throw std::invalid_argument("literal run: at most 255 bytes");
    out_.push_back(0x80);
    out_.push_back(static_cast<std::uint8_t>(bytes.size()));
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

LineCoder& LineCoder::pattern(std::span<const std::uint8_t> pat, std::uint8_t count) {
    out_.push_back(0x00);
    out_.push_back(count);
    out_.insert(out_.end(), pat.begin(), pat.end());
    return *this;
}

LineCoder& LineCoder::replicate(std::uint8_t count) {
    // Must be called before the row it applies to, and that row is then coded once only.
    out_.insert(out_.end(), {std::uint8_t{0x00}, std::uint8_t{0x00}, std::uint8_t{0xFF}, count});
    return *this;
}

LineCoder& LineCoder::raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

LineCoder& LineCoder::row(std::span<const std::uint8_t> bytes, std::uint16_t patternLen) {
    const std::size_t p = patternLen;
    // Bytes litStart to litStart + litLen have been passed over but not yet written, and they end
    // right at i. Each branch below that writes a run must flush them first, or the output would
    // be out of order.
    std::size_t litStart = 0, litLen = 0;  // pending literal bytes
    auto flush = [&] {
        // A long literal is split: 600 pending bytes become runs of 255, 255 and 90.
        while (litLen > 0) {
            const std::size_t n = std::min(litLen, limits::kMaxLiteral);
            literal(bytes.subspan(litStart, n));
            litStart += n;
            litLen -= n;
        }
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        // Zero for a byte other than 0x00 and 0xFF, which no solid run can code.
        const std::size_t solidLen = limits::isSolid(b) ? runLength(bytes, i) : 0;
        // A pattern run costs 2 + p bytes: worth it when the bytes it covers
        // would cost more as literal bytes.
        std::size_t patCopies = 0;
        // Two whole copies must fit, which also keeps the first memcmp in patternRepeats inside
        // the row. p >= 1 keeps out the zero length, for which that function would compare nothing
        // and count to 255.
        if (p >= 1 && p <= 16 && i + 2 * p <= bytes.size()) {
            patCopies = patternRepeats(bytes, i, p);
            // Literal bytes cost one each, plus two to open a literal.
            const std::size_t covered = patCopies * p;
            // Two copies of a 2-byte pattern cover 4 bytes. With no literal open they would cost 6
            // as literal bytes against 4 as a pattern run, so the pattern wins. With one open they
            // cost 4 against 4, and the bytes just join the literal.
            const std::size_t asLiteral = covered + (litLen == 0 ? 2 : 0);
            if (patCopies < 2 || covered <= solidLen || asLiteral <= 2 + p) patCopies = 0;
        }
        if (patCopies != 0) {
            flush();
            // The cast loses nothing, since patternRepeats stops at 255. At least 2 copies are
            // coded here, so the count 0 that would read as a replication record cannot occur.
            pattern(bytes.subspan(i, p), static_cast<std::uint8_t>(patCopies));
            i += patCopies * p;
            litStart = i;
        } else if (solidLen >= 3 || (solidLen >= 1 && litLen == 0)) {
            // Solid stretches of one or two bytes inside an open literal stay in it, because a
            // solid run costs a byte and reopening the literal afterwards two more. With no
            // literal open even a single solid byte is cheaper as a run.
            flush();
            // 300 equal bytes become runs of 127, 127 and 46, three bytes in all.
            for (std::size_t left = solidLen; left > 0;) {
                const unsigned n = static_cast<unsigned>(std::min(left, limits::kMaxSolid));
                solid(b == 0xFF, n);
                left -= n;
            }
            i += solidLen;
            litStart = i;
        } else {
            if (litLen == 0) litStart = i;
            ++litLen;
            // Moves on by one byte only, so that a run or pattern starting at the very next byte
            // is still found.
            ++i;
        }
    }
    // A row that ends in literal bytes still has them pending here.
    flush();
    return *this;
}

Bytes encodeRows(const ImgHeader& header, std::span<const std::uint8_t> pixels, std::size_t rowBytes,
                 const EncodeOptions& options) {
    const std::size_t height = header.height;
    // Surplus bytes are allowed and ignored. rowBytes is not compared with the header's width, so
    // the two are the caller's to match.
    if (pixels.size() < height * rowBytes) throw std::invalid_argument("encodeRows: too few bytes");
    Bytes out;
    writeHeader(header, out);
    LineCoder coder(out);
    // Auto counts as On here whatever the plane count; only encodePlanar treats 8 planes
    // differently.
    const bool replicate = options.replication != Replication::Off;
    PendingRows pending(coder, header.patternLen, options.runsAcrossRows);
    for (std::size_t y = 0; y < height;) {
        const std::size_t same = replicate ? sameRowsFrom(pixels, rowBytes, y, height) : 1;
        // The record goes ahead of the one coded row, and y then skips all the rows it stands for.
        // 300 identical rows give a record of 255 and a row, then a record of 45 and a row.
        if (same >= 2) pending.replicate(static_cast<std::uint8_t>(same));
        pending.add(pixels.subspan(y * rowBytes, rowBytes));
        y += same;
    }
    pending.flush();
    return out;
}

Bytes encodeBilevel(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> bits,
                    ImgHeader header, const EncodeOptions& options) {
    header.planes = 1;
    header.width = width;
    header.height = height;
    return encodeRows(header, bits, planeRowBytes(width), options);
}

Bytes encodePlanar(std::uint16_t width, std::uint16_t height, unsigned planes,
                   std::span<const std::uint8_t> values, ImgHeader header, const EncodeOptions& options) {
    // Plane values are bytes, so there are no bits for a ninth plane.
    if (planes < 1 || planes > 8) throw std::invalid_argument("encodePlanar: 1..8 planes");
    const std::size_t w = width;
    if (values.size() < w * height) throw std::invalid_argument("encodePlanar: too few values");
    header.planes = static_cast<std::uint16_t>(planes);
    header.width = width;
    header.height = height;
    const bool replicate =
        options.replication == Replication::On || (options.replication == Replication::Auto && planes != 8);
    Bytes out;
    writeHeader(header, out);
    LineCoder coder(out);
    PendingRows pending(coder, header.patternLen, options.runsAcrossRows);
    Bytes plane(planeRowBytes(width));
    for (std::size_t y = 0; y < height;) {
        const auto row = values.subspan(y * w, w);
        // Scan lines are compared by plane value, so one match covers all planes at once. Bits
        // above the coded planes take part too: a difference there only prevents a merge.
        const std::size_t same = replicate ? sameRowsFrom(values, w, y, height) : 1;
        // One record serves the whole scan line, so it is written before plane 0 and not before
        // each plane.
        if (same >= 2) pending.replicate(static_cast<std::uint8_t>(same));
        for (unsigned k = 0; k < planes; ++k) {
            // The loop below only sets bits, so what the previous plane left must be cleared.
            std::fill(plane.begin(), plane.end(), std::uint8_t{0});
            for (std::size_t x = 0; x < w; ++x)
                if ((row[x] >> k) & 1u) plane[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            pending.add(plane);
        }
        y += same;
    }
    pending.flush();
    return out;
}

Bytes encodeTimg(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> rgb,
                 ImgHeader header, const EncodeOptions& options) {
    const std::size_t w = width, rowBytes = planeRowBytes(width);
    if (rgb.size() < w * height * 3) throw std::invalid_argument("encodeTimg: too few bytes");
    constexpr unsigned kPlanes = 15;
    // The plane rows as rows of their own, coded without replication, then
    // the header's height set back to the scan lines'.
    Bytes rows(std::size_t{height} * kPlanes * rowBytes, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* c = &rgb[(y * w + x) * 3];
            // Red 255, green 128, blue 8 give 31, 16 and 1, so v = 31 + 512 + 1024 = 1567 and
            // planes 0 to 4, 9 and 10 are set for the pixel.
            const unsigned v = unsigned{c[0]} >> 3 | (unsigned{c[1]} >> 3) << 5 | (unsigned{c[2]} >> 3) << 10;
            for (unsigned k = 0; k < kPlanes; ++k)
                if ((v >> k) & 1u)
                    rows[(y * kPlanes + k) * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    // Eight standard words plus the three in extraWords; the two settings must change together.
    header.headerWords = 11;
    header.colourWord.reset();
    header.extraWords = {0x5449, 0x4D47, 0};  // "TIMG", then a word 0
    header.planes = kPlanes;
    header.width = width;
    // encodeRows takes its row count from this field, so it temporarily holds plane rows, 15 to a
    // scan line. The most that fits is 4369 scan lines, 65535 rows; 4370 throws just below.
    header.height = static_cast<std::uint16_t>(std::min<std::size_t>(std::size_t{height} * kPlanes, 0xFFFF));
    if (std::size_t{height} * kPlanes > 0xFFFF) throw std::invalid_argument("encodeTimg: too many lines");
    Bytes out = encodeRows(header, rows, rowBytes, {Replication::Off, options.runsAcrossRows});
    // The height is the eighth header word, big-endian at bytes 14 and 15. It is patched only
    // after encodeRows has used the larger count.
    out[14] = static_cast<std::uint8_t>(height >> 8);
    out[15] = static_cast<std::uint8_t>(height);
    return out;
}

std::vector<std::uint16_t> ximgWords(std::span<const Rgb1000> palette) {
    // Gives 3 + 3 words per entry: 16 entries make 51 words, for which the caller sets headerWords
    // to 59.
    std::vector<std::uint16_t> words{0x5849, 0x4D47, 0};  // "XIMG", colour model 0 (RGB)
    for (const Rgb1000& c : palette) words.insert(words.end(), {c.r, c.g, c.b});
    return words;
}

std::vector<std::uint16_t> stttWords(std::span<const std::uint16_t> paletteWords) {
    std::vector<std::uint16_t> words{0x5354, 0x5454, 0};  // "STTT", then a word before the palette
    words.insert(words.end(), paletteWords.begin(), paletteWords.end());
    return words;
}

Bytes chunkyRows(std::uint16_t width, std::uint16_t height, unsigned planes,
                 std::span<const std::uint8_t> rgb, std::size_t rowBytes) {
    if (planes != 16 && planes != 24 && planes != 32)
        throw std::invalid_argument("chunkyRows: 16, 24 or 32 planes");
    const std::size_t w = width, pixelBytes = planes / 8;
    if (rgb.size() < w * height * 3) throw std::invalid_argument("chunkyRows: too few bytes");
    if (rowBytes < w * pixelBytes) throw std::invalid_argument("chunkyRows: rows too short");
    // The zero fill supplies the row padding and also the leading byte of each 32-plane pixel,
    // neither of which is written below.
    Bytes rows(rowBytes * height, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* c = &rgb[(y * w + x) * 3];
            std::uint8_t* out = &rows[y * rowBytes + x * pixelBytes];
            if (planes == 16) {
                // Red 255, green 128, blue 8 give 31, 32 and 1, so v = 0xFC01, stored as 0xFC,
                // 0x01.
                const unsigned v = (c[0] >> 3u) << 11 | (c[1] >> 2u) << 5 | c[2] >> 3u;
                out[0] = static_cast<std::uint8_t>(v >> 8);
                out[1] = static_cast<std::uint8_t>(v);
            } else {
                // Right-aligns the three bytes in the pixel: offset 0 for 24 planes, 1 for 32.
                std::copy(c, c + 3, out + pixelBytes - 3);
            }
        }
    return rows;
}

Bytes encodeChunky(std::uint16_t width, std::uint16_t height, unsigned planes,
                   std::span<const std::uint8_t> rgb, ImgHeader header, const EncodeOptions& options) {
    // The same row length goes to chunkyRows and encodeRows, so that both step through the rows
    // alike.
    const std::size_t rowBytes = chunkyRowBytes(width, planes);
    const Bytes rows = chunkyRows(width, height, planes, rgb, rowBytes);
    header.headerWords = 11;
    header.colourWord.reset();
    header.extraWords = ximgWords({});
    header.planes = static_cast<std::uint16_t>(planes);
    header.width = width;
    header.height = height;
    return encodeRows(header, rows, rowBytes, options);
}

Bytes sampleChart() {
    constexpr unsigned W = 640, H = 400;
    const std::size_t stride = planeRowBytes(W);
    Bytes bits(stride * H);
    auto black = [&](unsigned x, unsigned y) -> bool {
        // Tested first: past this line x is 4 to 635, so the unsigned x - 4 below cannot wrap.
        if (x < 4 || y < 4 || x >= W - 4 || y >= H - 4) return true;  // frame
        if (y >= 16 && y < 80) {                                      // bars 1, 2, 4, 8 and 16 pixels wide
            // Five bands of 126 pixels cover x = 4 to 633; min() gives the two columns left over,
            // 634 and 635, the width of the last band.
            const unsigned band = (x - 4) / 126, width = 1u << std::min(band, 4u);
            return ((x - 4) / width) % 2 == 0;
        }
        if (y >= 96 && y < 160) {  // checkerboards, cells of 1 to 16 pixels
            const unsigned band = (x - 4) / 126, cell = 1u << std::min(band, 4u);
            return ((x / cell) + (y / cell)) % 2 == 0;
        }
        if (y >= 176 && y < 240) {  // grey ramp, ordered dither of 65 levels
            // Runs from 0 at x = 4 to 631 * 65 / 632 = 64 at x = 635, from no black pixel to all
            // black.
            const unsigned level = (x - 4) * 65 / (W - 8);
            return kBayer8[y % 8][x % 8] < level;
        }
        if (y >= 256 && y < 384) {
            // Signed, because pixels left of or above the centre (128, 320) give negative
            // differences.
            const int dx = static_cast<int>(x) - 128, dy = static_cast<int>(y) - 320;
            const int r2 = dx * dx + dy * dy;
            if (x < 256) return r2 <= 60 * 60 && r2 >= 52 * 52;  // ring
            if (x < 448) {  // fan of lines from the band's lower left corner
                // uy counts upwards from the band's bottom row, 383. Besides the lines of slope 1,
                // 1/2 and 2 this draws a grid every 16 pixels.
                const int ux = static_cast<int>(x) - 256, uy = 383 - static_cast<int>(y);
                return ux % 16 == 0 || uy % 16 == 0 || ux == uy || std::abs(ux - 2 * uy) <= 1 ||
                       std::abs(2 * ux - uy) <= 1;
            }
            if (x >= 464 && x < 624) return y < 320 || ((x / 4) % 2 == 0);  // block, then stripes
        }
        // The gaps between the bands, and the columns beside the last block, stay white.
        return false;
    };
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            if (black(x, y)) setBit(bits, stride, x, y);
    ImgHeader h;
    h.pixelWidthUm = h.pixelHeightUm = 254;  // 100 dpi
    return encodeBilevel(W, H, bits, h);
}

Bytes sampleColourChart() {
    constexpr unsigned W = 320, H = 200;
    Bytes values(static_cast<std::size_t>(W) * H);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            std::uint8_t f;
            if (y < 160) {  // 4 x 4 swatches of 80 x 40, plane values 0..15, black rules
                const bool rule = x % 80 < 2 || y % 40 < 2;
                // Pixel (170, 90) is in row 2, column 2 of the swatches and gets 2 * 4 + 2 = 10.
                // The last swatch has the value of the rules, 15, and merges with them.
                f = rule ? 15 : static_cast<std::uint8_t>((y / 40) * 4 + x / 80);
            } else if (y < 180) {
                f = static_cast<std::uint8_t>(x / 20);  // 16 bars
            } else {
                // Stripes 4 pixels wide that shift with each row and repeat after 64 pixels.
                f = static_cast<std::uint8_t>(((x + y) / 4) % 16);  // diagonal stripes
            }
            values[static_cast<std::size_t>(y) * W + x] = f;
        }
    ImgHeader h;
    h.pixelWidthUm = h.pixelHeightUm = 254;
    return encodePlanar(W, H, 4, values, h);
}

Bytes ditheredNoise(std::uint16_t width, std::uint16_t height, std::uint64_t seed) {
    const std::size_t stride = planeRowBytes(width);
    Bytes bits(stride * height);
    const ValueNoise noise(width, height, 48, seed);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Stretched so that wide areas saturate to white or black.
            const double v = std::clamp((noise.at(x, y) - 0.5) * 1.6 + 0.5, 0.0, 1.0);
            // v * 64 reaches 64 only at v = 1, where all thresholds pass. The stretch above gives
            // solid white for noise up to 0.1875 and solid black from 0.8125.
            if (kBayer8[y % 8][x % 8] < static_cast<unsigned>(v * 64.0)) setBit(bits, stride, x, y);
        }
    return encodeBilevel(width, height, bits);
}

Bytes planarNoise(std::uint16_t width, std::uint16_t height, std::uint64_t seed) {
    Bytes values(static_cast<std::size_t>(width) * height);
    const ValueNoise noise(width, height, 64, seed);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // 16 levels, dithered between neighbours near the boundaries.
            const double v = noise.at(x, y) * 15.0;
            auto level = static_cast<unsigned>(v);
            // The fraction decides how many pixels take the next level: at v = 6.5 it is 32 of 64,
            // so thresholds 0 to 31 go to 7 and the others stay at 6. Levels stay within the 0..15
            // that four planes hold.
            if ((v - level) * 64.0 > kBayer8[y % 8][x % 8] && level < 15) ++level;
            values[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(level);
        }
    return encodePlanar(width, height, 4, values);
}

}  // namespace qf::format
