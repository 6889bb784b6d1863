// Four-plane decoding: four bit-plane rows merged into one line of 4-bit
// pixels, two to a byte, every plane bit inverted.
//
// Plane k owns bit k of both nibbles of every output byte; one source byte
// (8 pixels) covers four output bytes. As in the byte-wise path, positions
// wrap at 65536, nothing is clipped at lineBytes, and writes outside the
// line buffer are dropped without changing what is taken from the file.
#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/line_completion.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

// A plane position is always a multiple of 4, so the 65536 positions form
// this many four-byte groups.
constexpr std::uint32_t kGroups = 65536 / 4;

struct PlaneWriter {
    std::uint8_t* line;
    std::uint32_t bound;
    std::uint8_t high;  // this plane's bit in the left pixel's nibble
    std::uint8_t low;   // and in the right pixel's

    void setBits(std::uint32_t at, std::uint8_t mask, bool on) const {
        if (at >= bound) return;
        line[at] = static_cast<std::uint8_t>(on ? line[at] | mask : line[at] & ~mask);
    }

    // Spreads the eight bits of an (already inverted) plane byte over the
    // four output bytes of the group at `pos`, high bit first.
    void unpack(std::uint32_t pos, std::uint8_t bits) const {
        const std::uint32_t at = pos & 0xFFFF;
        for (unsigned i = 0; i < 4; ++i) {
            setBits(at + i, high, (bits >> (7 - 2 * i)) & 1);
            setBits(at + i, low, (bits >> (6 - 2 * i)) & 1);
        }
    }

    void solid(std::uint16_t& pos, unsigned count, bool set) {
        const auto mask = static_cast<std::uint8_t>(high | low);
        for (unsigned i = 0; i < 4 * count; ++i) setBits((pos + i) & 0xFFFF, mask, set);
        pos = static_cast<std::uint16_t>(pos + 4 * count);
    }

    void literal(FileHandle* file, ImgProc* proc, std::uint16_t& pos, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            unpack(pos, static_cast<std::uint8_t>(~ImgGetByte(file, proc)));
            pos = static_cast<std::uint16_t>(pos + 4);
        }
    }

    // All patternLen bytes are taken, then the pattern is unpacked `count`
    // times over: groups g = 0 .. patternLen x count - 1, group g holding
    // pattern byte g mod patternLen at pos + 4g (16-bit). Only the last
    // kGroups groups can survive, each in a group slot of its own, so each
    // pattern byte is placed at its surviving groups as it is taken: any
    // pattern length works without a pattern buffer and without rewriting.
    void pattern(FileHandle* file, ImgProc* proc, std::uint16_t& pos, unsigned count) {
        const std::uint32_t len = proc->patternLen;
        if (len == 0) return;
        const std::uint32_t groups = len * count;
        const std::uint32_t first = groups > kGroups ? groups - kGroups : 0;
        for (std::uint32_t j = 0; j < len; ++j) {
            const auto bits = static_cast<std::uint8_t>(~ImgGetByte(file, proc));
            std::uint32_t g = j;
            if (g < first) g += (first - j + len - 1) / len * len;
            for (; g < groups; g += len) unpack(pos + 4 * g, bits);
        }
        pos = static_cast<std::uint16_t>(pos + 4 * groups);
    }
};

}  // namespace

void readFourPlane(FileHandle* file, ImgProc* proc) {
    PlaneWriter writer{proc->line, writeBound(proc), 0, 0};
    for (;;) {
        writer.high = 0x10;
        writer.low = 0x01;
        for (int plane = 0; plane < 4; ++plane) {
            std::uint16_t pos = 0;
            do {
                if (proc->save.lineNo >= proc->header.hdrHeight) return;
                decodeOperation(file, proc, writer, pos);
            } while (proc->lineBytes > pos);
            writer.high = static_cast<std::uint8_t>(writer.high << 1);
            writer.low = static_cast<std::uint8_t>(writer.low << 1);
        }
        if (completeLine(proc, DecodePath::FourPlane) == AfterLine::Return) return;
    }
}

}  // namespace qf
