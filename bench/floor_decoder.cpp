// SPDX-License-Identifier: MIT
#include "floor_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gem_format.h"
#include "support/line_hash.h"

namespace qfbench {
namespace {

// Room past a line for the last operation's overrun: a solid run of 127, a
// literal of 255, a pattern run of 255 copies of up to kMaxPattern bytes.
constexpr std::uint32_t kMaxPattern = 16;
constexpr std::uint32_t kOverrun = 255 * kMaxPattern + 32;
// End-of-data bytes after the coded data: the reader of a file that ends
// early sees 0xFF, which decodes as solid runs to the end of every line.
constexpr std::size_t kEndBytes = 65536;
// A store and a later load whose addresses agree in their low 12 bits look
// alike to the processor until the store's address is known, and the load
// waits: with the line buffer and the coded data at such offsets a small
// file's every operation did (ttt at 5 ns an operation instead of 1.5, by
// where the allocations fell). The line and the rows are placed at these
// distances from the data, modulo 4096.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kLineDistance = 2048, kRowsDistance = 1024;

// The offset into `buffer` (kPage bytes longer than needed) at which it
// lies `distance` bytes after `data`, modulo kPage.
std::size_t placedAt(const std::uint8_t* data, const std::uint8_t* buffer, std::size_t distance) {
    const auto from = reinterpret_cast<std::uintptr_t>(data), to = reinterpret_cast<std::uintptr_t>(buffer);
    return (from + distance - to) % kPage;
}

// The four-plane interleave below builds each group's bytes in a 32-bit
// lane, lowest byte first.
static_assert(std::endian::native == std::endian::little);

using Block = std::uint8_t __attribute__((vector_size(16)));
inline Block load(const std::uint8_t* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}
inline void store(std::uint8_t* p, Block b) { std::memcpy(p, &b, sizeof b); }

// Eight bytes of copies of the 1-, 2-, 4- or 8-byte pattern at `p`: loads
// of a fixed size (one of a variable size is a library call).
inline std::uint64_t copiesInWord(const std::uint8_t* p, std::uint32_t len) {
    std::uint64_t word = 0;
    switch (len) {
        case 1: return p[0] * 0x0101010101010101ull;
        case 2: std::memcpy(&word, p, 2); return word * 0x0001000100010001ull;
        case 4: std::memcpy(&word, p, 4); return word * 0x0000000100000001ull;
        default: std::memcpy(&word, p, 8); return word;
    }
}

// The four plane rows' bytes j .. j + 15 (inverted plane bytes t) as the
// 64 output bytes from 4j: output byte 4j + i gets bit 7 - 2i of row k's
// byte in bit 4 + k and bit 6 - 2i in bit k. Each 32-bit lane gathers a
// group's four bytes, row 3 lowest, and the lane's bits are then moved in
// place by four exchanges of bit pairs (a bit matrix transpose): with the
// bit index as (plane, byte of the group, bit pair, bit of the pair), the
// first two exchanges swap the plane with the complemented group index
// (feeding the rows in reverse makes the plane come out straight), the
// last two rotate the bit of the pair above the plane.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
using Halves = std::uint16_t __attribute__((vector_size(16)));
inline Lanes exchange(Lanes x, unsigned delta, std::uint32_t mask) {
    const Lanes t = (x ^ (x >> delta)) & mask;
    return x ^ t ^ (t << delta);
}
inline void interleave16(std::uint8_t* out, const std::uint8_t* r0, const std::uint8_t* r1,
                         const std::uint8_t* r2, const std::uint8_t* r3) {
    const Block a = load(r0), b = load(r1), c = load(r2), d = load(r3);
    // Bytes (r3, r2) and (r1, r0) paired, then the pairs into lanes.
    const auto dc0 = std::bit_cast<Halves>(
        __builtin_shufflevector(d, c, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    const auto dc1 = std::bit_cast<Halves>(
        __builtin_shufflevector(d, c, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    const auto ba0 = std::bit_cast<Halves>(
        __builtin_shufflevector(b, a, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    const auto ba1 = std::bit_cast<Halves>(
        __builtin_shufflevector(b, a, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    const Halves lanes[4] = {__builtin_shufflevector(dc0, ba0, 0, 8, 1, 9, 2, 10, 3, 11),
                             __builtin_shufflevector(dc0, ba0, 4, 12, 5, 13, 6, 14, 7, 15),
                             __builtin_shufflevector(dc1, ba1, 0, 8, 1, 9, 2, 10, 3, 11),
                             __builtin_shufflevector(dc1, ba1, 4, 12, 5, 13, 6, 14, 7, 15)};
    for (unsigned q = 0; q < 4; ++q) {
        Lanes x = std::bit_cast<Lanes>(lanes[q]);
        x = exchange(x, 20, 0x00000F0F);
        x = exchange(x, 10, 0x00330033);
        x = exchange(x, 3, 0x0A0A0A0A);
        x = exchange(x, 1, 0x22222222);
        std::memcpy(out + 16 * q, &x, 16);
    }
}

// One row of operations from `p` into `out`, every byte inverted, until the
// position reaches `end`: positions in bytes of `out`. Runs are stored in
// whole 16-byte blocks: what a block writes past its run is written again
// by the next operation, or lies past the row in the buffer's spare room.
// `countZeroCopies` is what a pattern run of count 0 writes (one copy
// byte-wise, none in planes). Returns the replication count of a record in
// the row, or -1.
int decodeRow(const std::uint8_t*& from, std::uint8_t* out, std::uint32_t end, std::uint32_t patternLen,
              unsigned countZeroCopies) {
    // The take position in a local: through the reference, every store to
    // `out` (bytes, which may alias anything) would reload it.
    const std::uint8_t* p = from;
    int repeat = -1;
    std::uint32_t pos = 0;
    do {
        const unsigned op = p[0];
        // A pattern run first: in documents that branch predicts well, and
        // the one between solid and literal runs, which does not, comes once.
        // Laid out of the way of the other two: on the real bilevel files
        // the module came out as fast as the floor without it.
        if (op == 0) [[unlikely]] {
            const unsigned n = p[1];
            p += 2;
            if (pos == 0 && n == 0) {
                if (*p++ == 0xFF) repeat = *p++;
                continue;
            }
            const std::uint32_t copies = n == 0 ? countZeroCopies : n;
            if (copies == 0 || patternLen == 0) {
                p += patternLen;
                continue;
            }
            const std::uint32_t total = patternLen * copies;
            if (patternLen <= 8 && (patternLen & (patternLen - 1)) == 0) {
                // Whole blocks of copies of a 1-, 2-, 4- or 8-byte pattern.
                const std::uint64_t word = copiesInWord(p, patternLen);
                const std::uint64_t words[2] = {~word, ~word};
                Block block;
                std::memcpy(&block, words, sizeof block);
                for (std::uint32_t i = 0; i < total; i += 16) store(out + pos + i, block);
                p += patternLen;
                pos += total;
                continue;
            }
            for (std::uint32_t i = 0; i < patternLen; ++i) out[pos + i] = static_cast<std::uint8_t>(~p[i]);
            p += patternLen;
            for (std::uint32_t done = patternLen; done < total;) {
                const std::uint32_t m = std::min(done, total - done);
                std::memcpy(out + pos + done, out + pos, m);
                done += m;
            }
            pos += total;
        } else if (op == 0x80) {
            const unsigned n = p[1];
            store(out + pos, ~load(p + 2));
            store(out + pos + 16, ~load(p + 18));
            for (unsigned i = 32; i < n; i += 16) store(out + pos + i, ~load(p + 2 + i));
            p += 2 + n;
            pos += n;
        } else {
            const unsigned n = op & 0x7F;
            const std::uint8_t value = op & 0x80 ? 0x00 : 0xFF;
            const Block fill = {value, value, value, value, value, value, value, value,
                                value, value, value, value, value, value, value, value};
            store(out + pos, fill);
            store(out + pos + 16, fill);
            for (unsigned i = 32; i < n; i += 16) store(out + pos + i, fill);
            p += 1;
            pos += n;
        }
    } while (pos < end);
    from = p;
    return repeat;
}

}  // namespace

FloorDecoder::FloorDecoder(const std::vector<std::uint8_t>& file, std::uint32_t lineBytes)
    : lineBytes_(lineBytes) {
    const qf::format::ImgHeader h = qf::format::readHeader(file);
    planes_ = h.planes;
    patternLen_ = h.patternLen;
    height_ = h.height;
    rowBytes_ = planes_ == 1 ? lineBytes : (lineBytes + 3) / 4;
    // Byte-wise lines of up to 65535 bytes (they wrap past it), patterns a
    // floor's fixed room holds.
    supported_ = planes_ >= 1 && planes_ <= 4 && patternLen_ <= kMaxPattern && lineBytes < 65536;
    const std::size_t start = qf::format::codedDataStart(h.headerWords, file.size());
    data_.assign(file.begin() + static_cast<std::ptrdiff_t>(std::min(start, file.size())), file.end());
    data_.resize(data_.size() + kEndBytes, 0xFF);
    line_.assign(std::size_t{4} * rowBytes_ + kOverrun + 16 + kPage, 0);
    lineAt_ = placedAt(data_.data(), line_.data(), kLineDistance);
    if (planes_ > 1) {
        rows_.assign(4 * (std::size_t{rowBytes_} + kOverrun) + kPage, 0xFF);
        rowsAt_ = placedAt(data_.data(), rows_.data(), kRowsDistance);
    }
}

FloorOutput FloorDecoder::decode(bool hashLines) {
    FloorOutput result;
    result.hash = qftest::kLineHashSeed;
    if (!supported_) return result;
    const std::uint8_t* p = data_.data();
    const std::uint8_t* const stop = data_.data() + data_.size() - kEndBytes / 2;
    std::uint8_t* const line = line_.data() + lineAt_;
    const std::size_t rowStride = rowBytes_ + kOverrun;
    while (result.lines < height_ && p < stop) {
        int repeat = -1;
        if (planes_ == 1) {
            repeat = decodeRow(p, line, rowBytes_, patternLen_, 1);
        } else {
            // A later plane's record overrides an earlier one's.
            for (unsigned k = 0; k < planes_; ++k)
                if (const int r =
                        decodeRow(p, rows_.data() + rowsAt_ + k * rowStride, rowBytes_, patternLen_, 0);
                    r >= 0)
                    repeat = r;
            const std::uint8_t* r0 = rows_.data() + rowsAt_;
            const std::uint8_t* r1 = r0 + rowStride;
            const std::uint8_t* r2 = r1 + rowStride;
            const std::uint8_t* r3 = r2 + rowStride;
            // 16 groups a step: the rows and the line have room past their ends.
            for (std::uint32_t j = 0; j < rowBytes_; j += 16)
                interleave16(line + 4 * j, r0 + j, r1 + j, r2 + j, r3 + j);
        }
        const std::uint64_t copies =
            std::min<std::uint64_t>(repeat > 1 ? static_cast<unsigned>(repeat) : 1, height_ - result.lines);
        for (std::uint64_t c = 0; c < copies; ++c) {
            if (hashLines) result.hash = qftest::lineHash(line, lineBytes_, result.hash);
            result.check = static_cast<std::uint8_t>(result.check ^ line[0] ^ line[lineBytes_ / 2]);
        }
        result.lines += copies;
    }
    return result;
}

}  // namespace qfbench
