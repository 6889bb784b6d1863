// SPDX-License-Identifier: MIT
#include "row_coder.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#include "byte_blocks.h"
#include "coding_limits.h"

namespace qf::format {

namespace {

using limits::ceilDiv;
using limits::isSolid;
using limits::kMaxCopies;
using limits::kMaxLiteral;
using limits::kMaxSolid;
using limits::planStretch;
using limits::StretchPlan;

// Stretches of one solid byte at least this long are crossed in one step.
// Inside such a stretch only solid runs and pattern runs of that byte pay:
// a literal that takes two or more of its bytes at either end codes no
// shorter than one that takes one and a solid run for the rest, and a
// pattern of other bytes cannot hold a whole copy inside it. So every
// shortest coding can be had with one that enters the stretch within
// kEdge bytes of its start and leaves it within kEdge bytes of its end,
// and costs solidStretchCost in between.
constexpr std::size_t kEdge = 4;
constexpr std::size_t kLongRun = 32;
static_assert(kEdge >= RowCoder::kMaxPatternLen && kLongRun > 2 * kEdge + 1);

// Positions in increasing order whose keys rise from front to back: the
// front is the smallest key in the window (the latest of equal ones). The
// keys are kept beside the positions, so that no step looks them up.
class MinWindow {
public:
    void attach(std::uint32_t* at, std::uint32_t* keys) { at_ = at, keys_ = keys, head_ = tail_ = 0; }
    bool empty() const { return head_ == tail_; }
    void clear() { head_ = tail_; }
    std::uint32_t front() const { return at_[head_]; }
    std::uint32_t frontKey() const { return keys_[head_]; }
    void push(std::uint32_t j, std::uint32_t key) {
        while (tail_ > head_ && keys_[tail_ - 1] >= key) --tail_;
        at_[tail_] = j, keys_[tail_++] = key;
    }
    void dropBefore(std::size_t lowest) {
        while (head_ < tail_ && at_[head_] < lowest) ++head_;
    }
    void popFront() { ++head_; }

private:
    std::uint32_t *at_ = nullptr, *keys_ = nullptr;
    std::size_t head_ = 0, tail_ = 0;
};

// The same for a row whose windows never lose a position (no row position
// lies beyond any run's reach): the smallest key pushed since the last
// clear(), the latest of equal ones, as MinWindow's front would be.
class RunningMin {
public:
    void attach(std::uint32_t*, std::uint32_t*) { clear(); }
    bool empty() const { return key_ == kEmpty; }
    void clear() { key_ = kEmpty; }
    std::uint32_t front() const { return at_; }
    std::uint32_t frontKey() const { return key_; }
    void push(std::uint32_t j, std::uint32_t key) {
        if (key <= key_) at_ = j, key_ = key;
    }
    void dropBefore(std::size_t) {}

private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t at_ = 0, key_ = kEmpty;
};

void putSolid(std::uint8_t value, std::size_t count, Bytes& out) {
    for (; count > 0;) {
        const std::size_t n = std::min(count, kMaxSolid);
        out.push_back(static_cast<std::uint8_t>((value == 0xFF ? 0x80u : 0u) | n));
        count -= n;
    }
}

void putPattern(const std::uint8_t* pattern, unsigned p, std::size_t copies, Bytes& out) {
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(copies));
    out.insert(out.end(), pattern, pattern + p);
}

void putStretch(std::uint8_t value, std::size_t count, unsigned p, Bytes& out) {
    const StretchPlan plan = planStretch(count, p);
    const std::uint8_t pattern[RowCoder::kMaxPatternLen] = {value, value, value, value};
    for (std::size_t k = 0; k < plan.patterns; ++k) {
        // The copies shared out evenly: each run 2 to 255.
        const std::size_t copies = plan.copies / plan.patterns + (k < plan.copies % plan.patterns ? 1 : 0);
        putPattern(pattern, p, copies, out);
    }
    putSolid(value, count - plan.copies * p, out);
}

}  // namespace

std::size_t RowCoder::solidStretchCost(std::size_t count, unsigned patternLen) {
    return planStretch(count, patternLen).cost;
}

namespace {

using blocks::equalBytes;
using blocks::kBlock;
using blocks::solidBytes;

constexpr unsigned kBlockMask = (1u << kBlock) - 1;

// Rows of bits a position: ors a block's bits into `words` from bit m on.
void putBits(std::vector<std::uint64_t>& words, std::size_t m, unsigned bits) {
    const std::size_t w = m / 64, shift = m % 64;
    words[w] |= std::uint64_t{bits} << shift;
    if (shift + kBlock > 64) words[w + 1] |= std::uint64_t{bits} >> (64 - shift);
}

void putBit(std::vector<std::uint64_t>& words, std::size_t m) {
    words[m / 64] |= std::uint64_t{1} << (m % 64);
}

// The first position from `from` on whose bit is `value`, or `end` if
// none is before it (the bits past the row are clear).
std::size_t findBit(const std::vector<std::uint64_t>& words, std::size_t from, std::size_t end, bool value) {
    std::size_t w = from / 64;
    if (w >= words.size()) return end;
    std::uint64_t bits = (value ? words[w] : ~words[w]) & (~std::uint64_t{0} << (from % 64));
    while (bits == 0) {
        if (++w == words.size()) return end;
        bits = value ? words[w] : ~words[w];
    }
    return std::min(end, w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
}

// The positions in [m0, m0 + kBlock) where a run starts, bit i for m0 + i,
// and the row's end (0 < m0 <= size): a run is a stretch of one solid byte,
// or of bytes other than 0x00 and 0xFF. A run starts at m unless b[m] goes
// on with b[m - 1]'s: the same solid byte, or neither solid.
unsigned runStartsNearEnd(std::span<const std::uint8_t> b, std::size_t m0) {
    const std::size_t n = b.size();
    unsigned starts = 1u << (n - m0);
    for (std::size_t m = m0; m < n; ++m)
        if (isSolid(b[m]) ? b[m] != b[m - 1] : isSolid(b[m - 1])) starts |= 1u << (m - m0);
    return starts;
}

inline unsigned runStartsIn(std::span<const std::uint8_t> b, std::size_t m0) {
    if (m0 + kBlock > b.size()) return runStartsNearEnd(b, m0);
    const unsigned solid = solidBytes(&b[m0]), solidBefore = solidBytes(&b[m0 - 1]);
    const unsigned goesOn = (equalBytes(&b[m0], &b[m0 - 1]) & solid) | ~(solid | solidBefore);
    return ~goesOn & kBlockMask;
}

}  // namespace

void RowCoder::reserve(std::size_t rowBytes) {
    cost_.reserve(rowBytes + 1);
    from_.reserve(rowBytes + 1);
    edge_.reserve(rowBytes + 1);
    window_.reserve(std::size_t{2} * (1 + kMaxPatternLen) * (rowBytes + 1));
    ends_.reserve(rowBytes + 1);
}

std::size_t RowCoder::code(std::span<const std::uint8_t> row, unsigned patternLen, Bytes& out) {
    const std::size_t before = out.size();
    if (row.empty()) return 0;
    search(row, patternLen);
    emit(row, patternLen, out);
    return out.size() - before;
}

void RowCoder::search(std::span<const std::uint8_t> b, unsigned p) {
    // A row of at most kMaxLiteral bytes is within every run's reach from
    // anywhere in it: its windows only ever gain positions.
    if (p == 0) {
        if (b.size() <= kMaxLiteral)
            searchRuns<RunningMin>(b);
        else
            searchRuns<MinWindow>(b);
        return;
    }
    if (b.size() <= kMaxLiteral)
        searchIn<RunningMin>(b, p);
    else
        searchIn<MinWindow>(b, p);
}

template <class Window>
void RowCoder::searchIn(std::span<const std::uint8_t> b, unsigned p) {
    switch (p) {
        case 1: searchWith<1, Window>(b); break;
        case 2: searchWith<2, Window>(b); break;
        case 3: searchWith<3, Window>(b); break;
        default: searchWith<4, Window>(b); break;
    }
}

// The search without pattern runs, a step a run (runs as runStartsIn
// finds them) rather than a step a byte. Every shortest coding has one as
// short whose operations start and end only at run ends, but for literals
// that meet inside a run of other bytes on a row longer than kMaxLiteral.
// Take an operation ending at x inside a run from s to e, the next one
// starting there:
// - in a run of other bytes both are literals; they make one literal, 2
//   bytes shorter, when they hold at most kMaxLiteral bytes together;
// - in a run of one solid byte, with solid runs over d bytes costing
//   ceil(d / kMaxSolid), never more than d nor than in two parts: solid runs
//   on both sides are one stretch of them; a literal before x and solid runs
//   after it end at s and start there (a literal starting inside the run
//   becomes solid runs); solid runs before x and a literal after it go on
//   to e, where the literal starts (or it becomes solid runs, if it ends in
//   the run); two literals become a literal to s, solid runs to e and a
//   literal from e. None of these codes longer, and none keeps x.
// So a run's end e costs the less of solid runs from its start, cost[s] +
// ceil((e - s) / kMaxSolid) (a solid run), and a literal from the cheapest
// earlier run end j, cost[j] - j + e + 2. On a longer row, literals that
// meet inside a run of other bytes go from a run end j to y as one chain,
// split anywhere: (y - j) + 2 ceil((y - j) / kMaxLiteral) bytes. The window
// stands for these with a start j + kMaxLiteral for each start j that leaves
// it as its front (the end of a literal of kMaxLiteral bytes from j, ranked
// 2 above j); a start that leaves it otherwise was pushed out by a later one
// no costlier, whose own chain starts later at no higher rank.
template <class Window>
void RowCoder::searchRuns(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    cost_.resize(n + 1);
    from_.resize(n + 1);
    edge_.resize(n + 1);
    window_.resize(std::size_t{2} * (n + 1));
    Window literal;
    literal.attach(window_.data(), window_.data() + (n + 1));
    cost_[0] = 0;
    literal.push(0, static_cast<std::uint32_t>(n));
    std::size_t pushed = 0;
    walkRuns(b, 0, n, literal, pushed);
}

// Relaxes the run ends after `from` up to `to`, and `to`, from the starts in
// the window (the latest at `pushed`), with literals and solid runs only:
// the positions between are no operation's ends (searchRuns). `from` is
// costed, and neither it nor `to` is inside a run of one solid byte.
template <class Window>
void RowCoder::walkRuns(std::span<const std::uint8_t> b, std::size_t from, std::size_t to, Window& literal,
                        std::size_t& pushed) {
    constexpr bool kSlides = std::is_same_v<Window, MinWindow>;
    const std::size_t n = b.size();
    // Locals, so that the stores into the arrays leave them in registers.
    Window window = literal;
    std::size_t latest = pushed;
    std::uint32_t* const cost = cost_.data();
    std::uint32_t* const via = from_.data();
    Edge* const edge = edge_.data();
    // A literal from j to i costs cost[j] - j + i + 2: ranked by cost[j] - j.
    const auto rank = [n](std::uint32_t c, std::size_t j) { return static_cast<std::uint32_t>(c + n - j); };
    std::size_t start = from;
    std::uint32_t startCost = cost[from];
    for (std::size_t m0 = from + 1; start < to; m0 += kBlock) {
        unsigned ends = runStartsIn(b, m0);
        if (to - m0 < kBlock) ends = (ends & ((1u << (to - m0)) - 1)) | 1u << (to - m0);  // up to `to`
        for (; ends != 0; ends &= ends - 1) {
            const std::size_t end = m0 + static_cast<unsigned>(std::countr_zero(ends));
            if constexpr (kSlides) {
                while (window.front() + kMaxLiteral < end) {
                    const std::size_t j = window.front(), at = j + kMaxLiteral;
                    window.popFront();
                    // A position there is as cheap already: the literal from j was open to it.
                    if (at == latest) continue;
                    cost[at] = cost[j] + static_cast<std::uint32_t>(kMaxLiteral + 2);
                    via[at] = static_cast<std::uint32_t>(j), edge[at] = Edge::Literal;
                    window.push(static_cast<std::uint32_t>(at), rank(cost[at], at));
                    latest = at;
                }
            }
            auto best = static_cast<std::uint32_t>(window.frontKey() - n + end + 2);  // modulo 2^32
            std::uint32_t origin = window.front();
            Edge kind = Edge::Literal;
            if (isSolid(b[start])) {
                const auto solid = static_cast<std::uint32_t>(startCost + ceilDiv(end - start, kMaxSolid));
                if (solid <= best)
                    best = solid, origin = static_cast<std::uint32_t>(start), kind = Edge::Solid;
            }
            cost[end] = best, via[end] = origin, edge[end] = kind;
            window.push(static_cast<std::uint32_t>(end), rank(best, end));
            latest = start = end;
            startCost = best;
        }
    }
    literal = window;
    pushed = latest;
}

// Zones closer than this are walked as one: a step a byte over a short gap
// costs less than leaving the byte-by-byte search and coming back to it.
constexpr std::size_t kZoneGap = 16;

// Marks where pattern runs of P bytes can start and end. A stretch
// [u, w) where b[m] == b[m - P] for each m holds pattern runs from u - P to
// w when it is P or more long; none elsewhere. Where the copy is one solid
// byte and no pattern run in the stretch could hold more than 127 (2 + P)
// bytes, solid runs code its bytes as shortly, and it is left out. Each
// zone is widened to whole runs of one solid byte at its ends, so that a
// search across it takes up and hands back runs whole, and zones less than
// kZoneGap apart are joined.
template <unsigned P>
void RowCoder::findZones(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    zones_.clear();
    matches_.assign(n / 64 + 1, 0);
    std::size_t m0 = P;
    for (; m0 + kBlock <= n; m0 += kBlock) putBits(matches_, m0, equalBytes(&b[m0], &b[m0 - P]));
    for (std::size_t m = m0; m < n; ++m)
        if (b[m] == b[m - P]) putBit(matches_, m);
    const auto solidRunsSuffice = [&](std::size_t u, std::size_t w) {
        const std::uint8_t v = b[u - 1];
        if (!isSolid(v) || !std::all_of(&b[u - P], &b[u], [v](std::uint8_t x) { return x == v; }))
            return false;
        return std::min(w - u + P, kMaxCopies * P) <= kMaxSolid * (2 + P);
    };
    for (std::size_t u = findBit(matches_, P, n, true); u < n; u = findBit(matches_, u, n, true)) {
        const std::size_t w = findBit(matches_, u, n, false);
        if (w - u >= P && !solidRunsSuffice(u, w)) {
            std::size_t from = u - P, to = w;
            while (from > 0 && isSolid(b[from]) && b[from - 1] == b[from]) --from;
            while (to < n && isSolid(b[to]) && b[to - 1] == b[to]) ++to;
            if (!zones_.empty() && from <= zones_.back().to + kZoneGap)
                zones_.back().to = static_cast<std::uint32_t>(std::max<std::size_t>(zones_.back().to, to));
            else
                zones_.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)});
        }
        u = w;
    }
}

// One search a pattern length (searchRuns codes rows without pattern runs)
// and kind of window, so that the residues and the pattern windows are
// known when it is compiled. It takes a step a byte inside the zones where
// pattern runs can start and end, and a step a run between them (walkRuns:
// only literals and solid runs pass there, so searchRuns's reasons hold).
template <unsigned P, class Window>
void RowCoder::searchWith(std::span<const std::uint8_t> b) {
    static_assert(P >= 1 && P <= kMaxPatternLen);
    const std::size_t n = b.size();
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    constexpr unsigned kWindows = P;
    cost_.resize(n + 1);
    from_.resize(n + 1);
    edge_.resize(n + 1);
    window_.resize(std::size_t{2} * (1 + kWindows) * (n + 1));

    Window literal, pattern[kWindows];
    std::uint32_t* storage = window_.data();
    literal.attach(storage, storage + (n + 1));
    for (unsigned r = 0; r < kWindows; ++r)
        pattern[r].attach(storage + (2 + 2 * r) * (n + 1), storage + (3 + 2 * r) * (n + 1));
    // A literal from j to i costs cost[j] - j + i + 2: ranked by cost[j] - j.
    const auto literalKey = [&](std::size_t j) { return static_cast<std::uint32_t>(cost_[j] + n - j); };
    // Solid runs that the loop walks are at most kLongRun bytes (a longer
    // stretch is crossed, and only its last kEdge + 1 positions are walked),
    // within one run's reach: the cheapest start since the run began is
    // all there is to keep (the latest of equal ones).
    static_assert(kLongRun < kMaxSolid);
    std::uint32_t solidCost = kNone, solidFrom = 0;

    findZones<P>(b);
    cost_[0] = 0;
    literal.push(0, literalKey(0));
    std::size_t pushed = 0;      // the latest start in the literal window
    std::size_t lowest = 0;      // no edge starts before it (after a long stretch, its last kEdge bytes)
    std::size_t matchFrom = 0;   // b[m] == b[m - P] for every m in [matchFrom, i)
    std::size_t stretchEnd = 0;  // the long stretch being crossed, from stretchStart to stretchEnd
    std::size_t stretchStart = 0;
    std::size_t presetUntil = 0;        // cost[i] up to here holds the stretch's crossing already
    std::size_t zone = 0, zoneEnd = 0;  // the zone walked a byte at a time up to zoneEnd
    for (std::size_t i = 1; i <= n; ++i) {
        std::size_t m = i - 1;
        if (m >= zoneEnd) {
            while (zone < zones_.size() && zones_[zone].to <= m) ++zone;
            if (zone < zones_.size() && zones_[zone].from <= m) {
                zoneEnd = zones_[zone].to;  // a stretch of literals went on into it
            } else {
                const std::size_t zoneFrom = zone < zones_.size() ? zones_[zone].from : n;
                walkRuns(b, m, zoneFrom, literal, pushed);
                if (zoneFrom == n) break;
                zoneEnd = zones_[zone].to;
                m = zoneFrom, i = m + 1;
                solidCost = kNone, lowest = matchFrom = m;
                for (unsigned r = 0; r < P; ++r) pattern[r].clear();
            }
        }
        const std::uint8_t v = b[m];
        const bool solid = isSolid(v);
        if constexpr (std::is_same_v<Window, RunningMin>) {
            // Across a stretch of bytes other than 0x00 and 0xFF, each unlike
            // the one a pattern length before it, only literals end, each
            // from the cheapest start before the stretch (one from inside it
            // costs 2 more), and no pattern run can start a pattern length
            // or more before its end: one step writes its positions.
            const auto literalOnly = [&](std::size_t k) {
                return !isSolid(b[k]) && (k < P || b[k] != b[k - P]);
            };
            if (literalOnly(m)) {
                std::size_t e = i;
                while (e < n && literalOnly(e)) ++e;
                const std::uint32_t from = literal.front();
                const auto base = static_cast<std::uint32_t>(literal.frontKey() + 2 - n);  // modulo 2^32
                for (std::size_t x = i; x <= e; ++x)
                    cost_[x] = base + static_cast<std::uint32_t>(x), from_[x] = from,
                    edge_[x] = Edge::Literal;
                solidCost = kNone;
                matchFrom = e;
                for (unsigned r = 0; r < P; ++r) pattern[r].clear();
                i = e;
                continue;
            }
        }
        if (!solid) {
            solidCost = kNone;
        } else if (m == 0 || b[m - 1] != v) {
            solidCost = kNone;
            std::size_t e = m + 1;
            while (e < n && b[e] == v) ++e;
            if (e - m > kLongRun) stretchStart = m, stretchEnd = e;
        }
        if (solid && m >= lowest && cost_[m] <= solidCost)
            solidCost = cost_[m], solidFrom = static_cast<std::uint32_t>(m);
        if (m < P || b[m] != b[m - P]) {
            matchFrom = i;
            for (unsigned r = 0; r < P; ++r) pattern[r].clear();
        }
        if (i >= std::size_t{2} * P) {
            const std::size_t j = i - std::size_t{2} * P;
            if (j + P >= matchFrom && j >= lowest)
                pattern[j % kWindows].push(static_cast<std::uint32_t>(j), cost_[j]);
        }

        std::uint32_t best = i <= presetUntil ? cost_[i] : kNone;
        auto relax = [&](std::uint32_t c, std::size_t j, Edge e) {
            if (c < best) best = c, from_[i] = static_cast<std::uint32_t>(j), edge_[i] = e;
        };
        if (i > kMaxLiteral) literal.dropBefore(i - kMaxLiteral);
        if (!literal.empty())
            relax(static_cast<std::uint32_t>(literal.frontKey() - n + i + 2), literal.front(), Edge::Literal);
        if (solid && solidCost != kNone) relax(solidCost + 1, solidFrom, Edge::Solid);
        Window& w = pattern[i % kWindows];
        if (i > kMaxCopies * P) w.dropBefore(i - kMaxCopies * P);
        if (!w.empty()) relax(w.frontKey() + 2 + P, w.front(), Edge::Pattern);
        cost_[i] = best;
        literal.push(static_cast<std::uint32_t>(i), literalKey(i));
        pushed = i;

        if (stretchEnd != 0 && i == stretchStart + kEdge) {
            // Cross the stretch: its last kEdge + 1 positions from its first ones.
            const std::size_t landFrom = stretchEnd - kEdge;
            // The inside's cost for each of the 2 kEdge + 1 lengths that occur.
            const std::size_t shortest = landFrom - (stretchStart + kEdge);
            std::uint32_t inside[2 * kEdge + 1] = {};
            for (std::size_t k = 0; k <= 2 * kEdge; ++k)
                inside[k] = static_cast<std::uint32_t>(solidStretchCost(shortest + k, P));
            for (std::size_t x = landFrom; x <= stretchEnd; ++x) {
                std::uint32_t c = kNone;
                for (std::size_t a = stretchStart; a <= stretchStart + kEdge; ++a) {
                    const auto through = cost_[a] + inside[x - a - shortest];
                    if (through < c) c = through, from_[x] = static_cast<std::uint32_t>(a);
                }
                cost_[x] = c;
                edge_[x] = Edge::Stretch;
            }
            lowest = landFrom;
            literal.clear();
            literal.push(static_cast<std::uint32_t>(landFrom), literalKey(landFrom));
            pushed = landFrom;
            solidCost = cost_[landFrom], solidFrom = static_cast<std::uint32_t>(landFrom);
            for (unsigned r = 0; r < kWindows; ++r) pattern[r].clear();
            presetUntil = stretchEnd;
            stretchEnd = 0;
            i = landFrom;  // the loop goes on after the landing position
        }
    }
}

void RowCoder::emit(std::span<const std::uint8_t> b, unsigned p, Bytes& out) {
    // The edges of the shortest path, from the row's end back to its start.
    std::vector<std::uint32_t>& ends = ends_;
    ends.clear();
    for (std::size_t i = b.size(); i > 0; i = from_[i]) ends.push_back(static_cast<std::uint32_t>(i));
    std::size_t j = 0;
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const std::size_t i = *it, len = i - j;
        switch (edge_[i]) {
            case Edge::Literal:
                out.push_back(0x80);
                out.push_back(static_cast<std::uint8_t>(len));
                out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j),
                           b.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            case Edge::Solid: putSolid(b[j], len, out); break;
            case Edge::Pattern: putPattern(&b[j], p, len / p, out); break;
            case Edge::Stretch: putStretch(b[j], len, p, out); break;
        }
        j = i;
    }
}

}  // namespace qf::format
