// SPDX-License-Identifier: MIT
// Four-plane decoding: four bit-plane rows merged into one line of 4-bit
// pixels, two to a byte, every plane bit inverted.
//
// Plane k owns bit k of both nibbles of every output byte; one source byte
// (8 pixels) covers four output bytes. As in the byte-wise path, positions
// wrap at 65536, nothing is clipped at lineBytes, and writes outside the
// line buffer are dropped without changing what is taken from the file.
// Each operation is written here in its exact form, bit by bit; its block
// form (plane_blocks.h) does the same where the run lies in the buffer.
//
// Memory: each plane is merged into the line buffer while its row is
// decoded; no plane row is held apart, and the path keeps no storage of its
// own beyond the line buffer but what fits in the 512 bytes a pattern buffer
// would take (it needs none: patterns are unpacked from the file's bytes as
// they are taken). Of those the block forms use one staging window of 96
// bytes (plane_blocks::StagingWindow): a plane row's short solid and
// literal runs are gathered there as file bytes, at most half a row's (and
// at most 64), and merged into the line buffer when the window is full,
// before any other operation of the row and at the row's end, so the
// plane's writes keep their order. Rows of fewer than 64 file bytes (512
// pixels) get no window: there windows of under 32 bytes measured slower
// than merging each short run as it comes.
#include "gem/decoding_paths.h"
#include "gem/line_buffer.h"
#include "gem/plane_blocks.h"
#include "gem/plane_layout.h"
#include "gem/read_lines.h"
#include "gem/run_grammar.h"

namespace qf {
namespace {

struct PlaneWriter {
    ClippedLine line;
    std::uint32_t patternLen;
    unsigned plane;  // 0 to 3: its bits are 0x10 << plane and 0x01 << plane

    std::uint8_t bothBits() const { return static_cast<std::uint8_t>(0x11u << plane); }

    // Spreads the eight bits of an (already inverted) plane byte over the
    // four output bytes of the group at `pos`, high bit first: output byte
    // i gets bit 7 - 2i in bit 4 + plane and bit 6 - 2i in bit plane.
    void unpack(LinePos pos, std::uint8_t bits) const {
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned pair = ((bits >> (7 - 2 * i)) & 1u) << 4 | ((bits >> (6 - 2 * i)) & 1u);
            line.merge(pos.advanced(i), bothBits(), static_cast<std::uint8_t>(pair << plane));
        }
    }

    void solid(LinePos& pos, unsigned count, std::uint8_t value) {
        const std::uint32_t bytes = 4 * count;
        if (!plane_blocks::solid(line, plane, pos, bytes, value))
            for (std::uint32_t i = 0; i < bytes; ++i) line.merge(pos.advanced(i), bothBits(), value);
        pos += bytes;
    }

    void literal(InputCursor& in, LinePos& pos, unsigned count) {
        if (!plane_blocks::literal(line, plane, in, pos, count))
            for (unsigned i = 0; i < count; ++i)
                unpack(pos.advanced(4 * i), static_cast<std::uint8_t>(~in.take()));
        pos += 4 * count;
    }

    // All patternLen bytes are taken, then the pattern is unpacked `count`
    // times over: groups g = 0 .. patternLen x count - 1, group g holding
    // pattern byte g mod patternLen at pos + 4g (16-bit). Only the last
    // kPlaneGroups groups can survive, each in a group slot of its own, so
    // each pattern byte is placed at its surviving groups as it is taken:
    // any pattern length works without a pattern buffer and without
    // rewriting.
    void pattern(InputCursor& in, LinePos& pos, unsigned count) {
        const std::uint32_t len = patternLen;
        if (len == 0) return;
        const std::uint32_t groups = len * count;
        if (!plane_blocks::pattern(line, plane, in, pos, len, groups)) {
            const std::uint32_t first = groups > kPlaneGroups ? groups - kPlaneGroups : 0;
            for (std::uint32_t j = 0; j < len; ++j) {
                const auto bits = static_cast<std::uint8_t>(~in.take());
                std::uint32_t g = j;
                if (g < first) g += (first - j + len - 1) / len * len;
                for (; g < groups; g += len) unpack(pos.advanced(4 * g), bits);
            }
        }
        pos += 4 * groups;
    }

    plane_blocks::StagingWindow window;

    bool shortRuns(InputCursor& in, LinePos& pos, std::uint16_t lineBytes) {
        if (window.enabled()) return window.stage(plane, in, pos, lineBytes);
        return plane_blocks::shortRuns(line, plane, in, pos, lineBytes, patternLen);
    }
    // Before any other operation of the row and at its end.
    void flushStaged() { window.flush(plane); }
};

// The rows of planes past the fourth: the same operations with the same
// takes, positions and replication records, and nothing written.
struct DroppedPlane {
    std::uint32_t patternLen;

    static void solid(LinePos& pos, unsigned count, std::uint8_t) { pos += 4 * count; }
    static void literal(InputCursor& in, LinePos& pos, unsigned count) {
        in.skip(count);
        pos += 4 * count;
    }
    void pattern(InputCursor& in, LinePos& pos, unsigned count) const {
        if (patternLen == 0) return;
        in.skip(patternLen);
        pos += 4 * patternLen * count;
    }
    static bool shortRuns(InputCursor&, LinePos&, std::uint16_t) { return false; }
    static void flushStaged() {}
};

template <class Writer>
void decodeRow(InputCursor& in, ImgProc* proc, Writer& writer, std::uint16_t lineBytes) {
    LinePos pos;
    do {
        if (writer.shortRuns(in, pos, lineBytes)) [[likely]]
            continue;
        writer.flushStaged();
        decodeOperation(in, proc, writer, pos);
    } while (lineBytes > pos);
    writer.flushStaged();
}

// One four-plane line: the rows of the planes shown, each merged into the
// line, then those of the planes dropped.
struct FourPlaneLine {
    static constexpr DecodePath kPath = DecodePath::FourPlane;
    PlaneWriter writer;
    PlaneLayout planes;

    explicit FourPlaneLine(const ImgProc* proc)
        : writer{clippedLine(proc), proc->patternLen, 0, {clippedLine(proc), proc->lineBytes}},
          planes(planeLayout(proc->filePlanes)) {}

    void decode(InputCursor& in, ImgProc* proc) {
        const std::uint16_t lineBytes = proc->lineBytes;
        for (unsigned plane = 0; plane < planes.shown; ++plane) {
            writer.plane = plane;
            decodeRow(in, proc, writer, lineBytes);
        }
        DroppedPlane dropped{proc->patternLen};
        for (unsigned plane = 0; plane < planes.dropped; ++plane) decodeRow(in, proc, dropped, lineBytes);
    }
};

}  // namespace

void readFourPlane(FileHandle* file, ImgProc* proc) { readLines<FourPlaneLine>(file, proc); }

}  // namespace qf
