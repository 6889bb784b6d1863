// SPDX-License-Identifier: MIT
// The shortest coding of one plane row (or one chunky row) of a GEM IMG
// file, for the writer.
//
// A row is coded on its own: no operation passes its end. The operations
// used are the ones every reader takes alike:
//   0x01..0x7F / 0x81..0xFF  solid runs of 1 to 127 bytes 0x00 / 0xFF
//   0x80 n ...               literal runs of 1 to 255 bytes
//   0x00 n ...               pattern runs of 2 to 255 copies of patternLen bytes
// (no count 0, whose meaning readers disagree on, and no 0x00 0x00 pair,
// which is the replication record's). Among all codings of the row with
// these operations the coder finds one of the fewest bytes: a shortest path
// over the row's byte positions, where an operation is an edge from the
// position it starts at to the one it ends at, weighted by its bytes. Each
// kind of edge is relaxed through a sliding-window minimum (on a row of at
// most 255 bytes, a running minimum: no window outgrows it), so a row costs
// a few steps a byte; a stretch of one solid byte longer than kLongRun is
// crossed in one step (its inside costs the same from wherever it is entered
// near its start, see row_coder.cpp), and on a short row so is a stretch
// where only literals end. Without pattern runs, operations need only start
// and end where runs of one solid byte or of other bytes do: that search
// takes a step a run, and so do the pattern searches between the zones
// where a pattern run can start or end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gem_format.h"

namespace qf::format {

class RowCoder {
public:
    static constexpr unsigned kMaxPatternLen = 4;

    // Appends the shortest coding of `row` with pattern runs of `patternLen`
    // bytes (1 to kMaxPatternLen; 0: no pattern runs) to `out`; returns the
    // bytes appended.
    std::size_t code(std::span<const std::uint8_t> row, unsigned patternLen, Bytes& out);

    // The pattern lengths that can make `row`'s coding shorter, bit p - 1 for
    // length p: a stretch of copies of p bytes, not all one solid byte, long
    // enough for a pattern run to beat the literals and solid runs that its
    // neighbours let code it, or a stretch of one solid byte long enough for
    // pattern runs to beat solid runs (the reasoning in pattern_uses.cpp).
    // For any other length the coding with pattern runs is as long as the
    // one without (length 0). Only the lengths in `lengths` (the same bits)
    // are judged.
    static unsigned patternUses(std::span<const std::uint8_t> row, unsigned lengths = 0xFu);

    // The most bytes code() appends for a row of `rowBytes` bytes: no more
    // than its bytes in literal runs.
    static std::size_t longestCoding(std::size_t rowBytes) { return rowBytes + 2 * ((rowBytes + 254) / 255); }

    // Sizes the search's work arrays for rows of up to `rowBytes` bytes, so
    // that coding them allocates nothing but what `out` grows by.
    void reserve(std::size_t rowBytes);

    // The fewest bytes that code `count` bytes of one solid value with solid
    // runs and pattern runs of `patternLen` bytes.
    static std::size_t solidStretchCost(std::size_t count, unsigned patternLen);

private:
    enum class Edge : std::uint8_t { Literal, Solid, Pattern, Stretch };

    void search(std::span<const std::uint8_t> row, unsigned p);
    template <class Window>
    void searchRuns(std::span<const std::uint8_t> row);
    template <class Window>
    void walkRuns(std::span<const std::uint8_t> row, std::size_t from, std::size_t to, Window& literal,
                  std::size_t& pushed);
    template <unsigned P>
    void findZones(std::span<const std::uint8_t> row);
    template <class Window>
    void searchIn(std::span<const std::uint8_t> row, unsigned p);
    template <unsigned P, class Window>
    void searchWith(std::span<const std::uint8_t> row);
    void emit(std::span<const std::uint8_t> row, unsigned p, Bytes& out);

    // Per position i: the fewest bytes that code row[0, i), and the edge
    // that ends there on such a coding.
    std::vector<std::uint32_t> cost_;
    std::vector<std::uint32_t> from_;
    std::vector<Edge> edge_;
    std::vector<std::uint32_t> window_;   // the deques' storage
    std::vector<std::uint32_t> ends_;     // emit's path, end to start
    std::vector<std::uint64_t> matches_;  // a bit a position: b[m] == b[m - P]
    struct Zone {
        std::uint32_t from, to;
    };
    std::vector<Zone> zones_;  // where pattern runs can start and end, in order
};

}  // namespace qf::format
