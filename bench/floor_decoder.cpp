// SPDX-License-Identifier: MIT
#include "floor_decoder.h"

#include <algorithm>
#include <array>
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

// Four output bytes of plane k for an inverted plane byte t: output byte i
// gets bit 7 - 2i of t in bit 4 + k and bit 6 - 2i in bit k.
using SpreadTable = std::array<std::uint32_t, 256>;
const std::array<SpreadTable, 4> kSpread = [] {
    std::array<SpreadTable, 4> tables{};
    for (unsigned t = 0; t < 256; ++t) {
        std::uint8_t bytes[4];
        for (unsigned i = 0; i < 4; ++i)
            bytes[i] = static_cast<std::uint8_t>(((t >> (7 - 2 * i)) & 1u) << 4 | ((t >> (6 - 2 * i)) & 1u));
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        for (unsigned k = 0; k < 4; ++k) tables[k][t] = word << k;
    }
    return tables;
}();

using Block = std::uint8_t __attribute__((vector_size(16)));
inline Block load(const std::uint8_t* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}
inline void store(std::uint8_t* p, Block b) { std::memcpy(p, &b, sizeof b); }

// One row of operations from `p` into `out`, every byte inverted, until the
// position reaches `end`: positions in bytes of `out`. Runs are stored in
// whole 16-byte blocks: what a block writes past its run is written again
// by the next operation, or lies past the row in the buffer's spare room.
// `countZeroCopies` is what a pattern run of count 0 writes (one copy
// byte-wise, none in planes). Returns the replication count of a record in
// the row, or -1.
int decodeRow(const std::uint8_t*& p, std::uint8_t* out, std::uint32_t end, std::uint32_t patternLen,
              unsigned countZeroCopies) {
    int repeat = -1;
    std::uint32_t pos = 0;
    do {
        const unsigned op = p[0];
        if ((op & 0x7F) != 0) {
            const unsigned n = op & 0x7F;
            const std::uint8_t value = op & 0x80 ? 0x00 : 0xFF;
            const Block fill = {value, value, value, value, value, value, value, value,
                                value, value, value, value, value, value, value, value};
            store(out + pos, fill);
            store(out + pos + 16, fill);
            for (unsigned i = 32; i < n; i += 16) store(out + pos + i, fill);
            p += 1;
            pos += n;
        } else if (op == 0x80) {
            const unsigned n = p[1];
            store(out + pos, ~load(p + 2));
            store(out + pos + 16, ~load(p + 18));
            for (unsigned i = 32; i < n; i += 16) store(out + pos + i, ~load(p + 2 + i));
            p += 2 + n;
            pos += n;
        } else {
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
                std::uint64_t word = 0;
                std::memcpy(&word, p, patternLen);
                for (std::uint32_t bits = 8 * patternLen; bits < 64; bits *= 2) word |= word << bits;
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
        }
    } while (pos < end);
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
    line_.assign(std::size_t{4} * rowBytes_ + kOverrun + 16, 0);
    if (planes_ > 1) rows_.assign(4 * (std::size_t{rowBytes_} + kOverrun), 0xFF);
}

FloorOutput FloorDecoder::decode(bool hashLines) {
    FloorOutput result;
    result.hash = qftest::kLineHashSeed;
    if (!supported_) return result;
    const std::uint8_t* p = data_.data();
    const std::uint8_t* const stop = data_.data() + data_.size() - kEndBytes / 2;
    std::uint8_t* const line = line_.data();
    const std::size_t rowStride = rowBytes_ + kOverrun;
    while (result.lines < height_ && p < stop) {
        int repeat = -1;
        if (planes_ == 1) {
            repeat = decodeRow(p, line, rowBytes_, patternLen_, 1);
        } else {
            // A later plane's record overrides an earlier one's.
            for (unsigned k = 0; k < planes_; ++k)
                if (const int r = decodeRow(p, rows_.data() + k * rowStride, rowBytes_, patternLen_, 0);
                    r >= 0)
                    repeat = r;
            const std::uint8_t* r0 = rows_.data();
            const std::uint8_t* r1 = r0 + rowStride;
            const std::uint8_t* r2 = r1 + rowStride;
            const std::uint8_t* r3 = r2 + rowStride;
            for (std::uint32_t j = 0; j < rowBytes_; ++j) {
                const std::uint32_t word =
                    kSpread[0][r0[j]] | kSpread[1][r1[j]] | kSpread[2][r2[j]] | kSpread[3][r3[j]];
                std::memcpy(line + 4 * j, &word, 4);
            }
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
