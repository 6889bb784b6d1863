// Four-plane decoding: four bit-plane rows merged into one line of 4-bit
// pixels, two to a byte, every plane bit inverted.
//
// Plane k owns bit k of both nibbles of every output byte; one source byte
// (8 pixels) covers four output bytes. As in the byte-wise path, positions
// wrap at 65536, nothing is clipped at lineBytes, and writes outside the
// line buffer are dropped without changing what is taken from the file.
#include <array>
#include <bit>

#include "gem/bulk_bytes.h"
#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/line_completion.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

// A plane position is always a multiple of 4, so the 65536 positions form
// this many four-byte groups.
constexpr std::uint32_t kGroups = 65536 / 4;

// The bits of plane k for a file byte b of plane data, as the native 32-bit
// word of its four output bytes: with t = ~b, output byte i gets bit 7 - 2i
// of t in bit 4 + k and bit 6 - 2i in bit k. One table per plane spares a
// shift by a variable count; 4 KB of read-only data (the module writes no
// global variable).
using PlaneTable = std::array<std::uint32_t, 256>;
constexpr std::array<PlaneTable, 4> kPlaneBits = [] {
    std::array<PlaneTable, 4> tables{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned t = ~b & 0xFFu;
        std::uint32_t word = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned bits = ((t >> (7 - 2 * i)) & 1u) << 4 | ((t >> (6 - 2 * i)) & 1u);
            const unsigned at = std::endian::native == std::endian::little ? i : 3 - i;
            word |= bits << (8 * at);
        }
        for (unsigned k = 0; k < 4; ++k) tables[k][b] = word << k;
    }
    return tables;
}();

// The 8 output bytes of two consecutive file bytes, as a native 64-bit word.
inline std::uint64_t planeBits2(const PlaneTable& table, std::uint8_t first, std::uint8_t second) {
    const std::uint64_t a = table[first], b = table[second];
    return std::endian::native == std::endian::little ? (a | b << 32) : (a << 32 | b);
}

constexpr std::uint64_t kPlane0Mask = 0x1111111111111111ull;

struct PlaneWriter {
    std::uint8_t* line;
    std::uint32_t bound;
    std::uint32_t patternLen;
    unsigned shift;  // the plane: its bits are 0x10 << shift and 0x01 << shift

    std::uint64_t mask64() const { return kPlane0Mask << shift; }
    std::uint32_t mask32() const { return static_cast<std::uint32_t>(kPlane0Mask) << shift; }

    // Whether `bytes` output bytes from `pos` lie inside the buffer without wrapping.
    bool fits(std::uint16_t pos, std::uint32_t bytes) const { return pos + bytes <= bound; }

    // Merges the plane bits of `count` file bytes into the groups from `out`.
    void unpackBytes(std::uint8_t* out, const std::uint8_t* from, std::uint32_t count) const {
        const PlaneTable& table = kPlaneBits[shift];
        const std::uint64_t keep = ~mask64();
        std::uint32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            std::uint8_t* o = out + 4 * i;
            store64(o, (load64(o) & keep) | planeBits2(table, from[i], from[i + 1]));
            store64(o + 8, (load64(o + 8) & keep) | planeBits2(table, from[i + 2], from[i + 3]));
        }
        if (i + 2 <= count) {
            std::uint8_t* o = out + 4 * i;
            store64(o, (load64(o) & keep) | planeBits2(table, from[i], from[i + 1]));
            i += 2;
        }
        if (i < count) {
            std::uint8_t* o = out + 4 * i;
            store32(o, (load32(o) & static_cast<std::uint32_t>(keep)) | table[from[i]]);
        }
    }

    // Takes `count` file bytes and merges them into the groups from `out`.
    void takeUnpacked(InputCursor& in, std::uint8_t* out, std::uint32_t count) const {
        in.takeBytes(count, [this, out](const std::uint8_t* from, std::uint32_t n, std::uint32_t at) {
            unpackBytes(out + 4 * at, from, n);
        });
    }

    // ---- exact per-byte forms, for operations that leave the buffer or wrap

    void setBits(std::uint32_t at, std::uint8_t mask, bool on) const {
        if (at >= bound) return;
        line[at] = static_cast<std::uint8_t>(on ? line[at] | mask : line[at] & ~mask);
    }

    // Spreads the eight bits of an (already inverted) plane byte over the
    // four output bytes of the group at `pos`, high bit first.
    void unpack(std::uint32_t pos, std::uint8_t bits) const {
        const std::uint32_t at = pos & 0xFFFF;
        const auto high = static_cast<std::uint8_t>(0x10u << shift), low = static_cast<std::uint8_t>(0x01u << shift);
        for (unsigned i = 0; i < 4; ++i) {
            setBits(at + i, high, (bits >> (7 - 2 * i)) & 1);
            setBits(at + i, low, (bits >> (6 - 2 * i)) & 1);
        }
    }

    // ---- the operations

    // Masked word stores over the 4 x count bytes.
    void solid(std::uint16_t& pos, unsigned count, bool set) {
        const std::uint32_t bytes = 4 * count;
        if (fits(pos, bytes)) [[likely]] {
            std::uint8_t* out = line + pos;
            const std::uint64_t m64 = mask64();
            std::uint32_t i = 0;
            if (set) {
                for (; i + 8 <= bytes; i += 8) store64(out + i, load64(out + i) | m64);
                if (i < bytes) store32(out + i, load32(out + i) | mask32());
            } else {
                for (; i + 8 <= bytes; i += 8) store64(out + i, load64(out + i) & ~m64);
                if (i < bytes) store32(out + i, load32(out + i) & ~mask32());
            }
        } else {
            const auto mask = static_cast<std::uint8_t>(0x11u << shift);
            for (std::uint32_t i = 0; i < bytes; ++i) setBits((pos + i) & 0xFFFF, mask, set);
        }
        pos = static_cast<std::uint16_t>(pos + bytes);
    }

    void literal(InputCursor& in, std::uint16_t& pos, unsigned count) {
        if (fits(pos, 4 * count)) [[likely]] {
            takeUnpacked(in, line + pos, count);
        } else {
            for (unsigned i = 0; i < count; ++i)
                unpack(pos + 4 * i, static_cast<std::uint8_t>(~in.take()));
        }
        pos = static_cast<std::uint16_t>(pos + 4 * count);
    }

    // All patternLen bytes are taken, then the pattern is unpacked `count`
    // times over: groups g = 0 .. patternLen x count - 1, group g holding
    // pattern byte g mod patternLen at pos + 4g (16-bit).
    void pattern(InputCursor& in, std::uint16_t& pos, unsigned count) {
        const std::uint32_t len = patternLen;
        if (len == 0) return;
        const std::uint32_t groups = len * count;
        if (groups == 0) {
            in.skip(len);
        } else if (groups <= kGroups && fits(pos, 4 * groups)) [[likely]] {
            // The first copy from the file, then doubling copies of this
            // plane's bits of the copies written so far.
            std::uint8_t* out = line + pos;
            takeUnpacked(in, out, len);
            const std::uint32_t total = 4 * groups;
            const std::uint64_t m64 = mask64();
            for (std::uint32_t done = 4 * len; done < total;) {
                const std::uint32_t n = std::min(done, total - done);
                std::uint8_t* to = out + done;
                std::uint32_t i = 0;
                for (; i + 8 <= n; i += 8) store64(to + i, (load64(to + i) & ~m64) | (load64(out + i) & m64));
                if (i < n) store32(to + i, (load32(to + i) & ~mask32()) | (load32(out + i) & mask32()));
                done += n;
            }
        } else {
            // Only the last kGroups groups can survive, each in a group slot
            // of its own, so each pattern byte is placed at its surviving
            // groups as it is taken: any pattern length works without a
            // pattern buffer and without rewriting.
            const std::uint32_t first = groups > kGroups ? groups - kGroups : 0;
            for (std::uint32_t j = 0; j < len; ++j) {
                const auto bits = static_cast<std::uint8_t>(~in.take());
                std::uint32_t g = j;
                if (g < first) g += (first - j + len - 1) / len * len;
                for (; g < groups; g += len) unpack(pos + 4 * g, bits);
            }
        }
        pos = static_cast<std::uint16_t>(pos + 4 * groups);
    }
};

}  // namespace

void readFourPlane(FileHandle* file, ImgProc* proc) {
    InputCursor in(file, proc);
    for (;;) {
        // lineNo changes only in line completion, so the test that comes
        // before every operation answers alike for all of a line's four
        // planes: it is made at the first. The record is read afresh for
        // every line.
        if (proc->save.lineNo >= proc->header.hdrHeight) break;
        PlaneWriter writer{proc->line, writeBound(proc), proc->patternLen, 0};
        const std::uint16_t lineBytes = proc->lineBytes;
        for (unsigned plane = 0; plane < 4; ++plane) {
            writer.shift = plane;
            std::uint16_t pos = 0;
            do {
                decodeOperation(in, proc, writer, pos);
            } while (lineBytes > pos);
        }
        in.sync();
        if (completeLine(proc, DecodePath::FourPlane) == AfterLine::Return) return;
        in.reload();
    }
    in.sync();
}

}  // namespace qf
