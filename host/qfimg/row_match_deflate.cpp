// SPDX-License-Identifier: MIT
#include "row_match_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <queue>
#include <vector>

namespace qfimg {

namespace {

using Byte = std::uint8_t;

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kMaxDistance = 32768;
// Tables indexed by a match length, 0 to kMaxMatch.
constexpr std::size_t kLengthSlots = 259;
static_assert(kLengthSlots == kMaxMatch + 1);
// A symbol's entry: a literal byte, or 256 + a match length.
constexpr std::size_t kEntries = 515;
static_assert(kEntries == 256 + kLengthSlots);
constexpr std::size_t kLitLenSymbols = 286, kDistSymbols = 30, kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
// Symbols a block holds at most: its codes fit what it holds, and the
// symbols are kept in a buffer of this size.
constexpr std::size_t kBlockSymbols = std::size_t{1} << 15;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code length code's lengths are sent.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0 to 28, of symbol 257 + it) of each match length.
constexpr std::array<std::uint8_t, kLengthSlots> lengthCodes() {
    std::array<std::uint8_t, kLengthSlots> codes{};
    for (std::size_t len = kMinMatch, c = 0; len <= kMaxMatch; ++len) {
        while (c + 1 < kLengthBase.size() && kLengthBase[c + 1] <= len) ++c;
        codes[len] = static_cast<std::uint8_t>(c);
    }
    return codes;
}
constexpr std::array<std::uint8_t, kLengthSlots> kLengthCode = lengthCodes();

unsigned distanceCode(std::size_t distance) {
    unsigned c = 0;
    while (c + 1 < kDistBase.size() && kDistBase[c + 1] <= distance) ++c;
    return c;
}

// How many bytes from a equal those from b, up to `max`. b may overlap a
// (a run: b is a - 1); only bytes before a + max are read.
inline std::uint64_t word(const Byte* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The first differing byte of two words' worth that differ: the low byte
// is the first in memory on little-endian machines, the high one else.
inline std::size_t firstDiffering(std::uint64_t difference) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(__builtin_ctzll(difference)) / 8;
    else
        return static_cast<std::size_t>(__builtin_clzll(difference)) / 8;
}

inline std::size_t matchLength(const Byte* a, const Byte* b, std::size_t max) {
    std::size_t k = 0;
    // Long matches (white rows, the row above) 32 bytes a step.
    for (; k + 32 <= max; k += 32) {
        const std::uint64_t d0 = word(a + k) ^ word(b + k), d1 = word(a + k + 8) ^ word(b + k + 8),
                            d2 = word(a + k + 16) ^ word(b + k + 16),
                            d3 = word(a + k + 24) ^ word(b + k + 24);
        if ((d0 | d1 | d2 | d3) == 0) continue;
        if (d0 != 0) return k + firstDiffering(d0);
        if (d1 != 0) return k + 8 + firstDiffering(d1);
        if (d2 != 0) return k + 16 + firstDiffering(d2);
        return k + 24 + firstDiffering(d3);
    }
    for (; k + 8 <= max; k += 8) {
        const std::uint64_t d = word(a + k) ^ word(b + k);
        if (d != 0) return k + firstDiffering(d);
    }
    while (k < max && a[k] == b[k]) ++k;
    return k;
}

// Huffman code lengths of at most maxBits for the counts, 0 for a count of
// 0. Where the tree grows too deep, the counts are halved (never to 0) and
// it is built again: the codes lose a little, and only on skewed blocks.
void codeLengths(const std::uint32_t* counts, std::size_t n, unsigned maxBits, std::uint8_t* lengths) {
    std::vector<std::uint32_t> weight(counts, counts + n);
    for (;;) {
        // Nodes: the symbols, then the inner nodes made; the parent of each.
        std::vector<std::uint64_t> nodeWeight(weight.begin(), weight.end());
        std::vector<int> parent(n, -1);
        using Entry = std::pair<std::uint64_t, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
        for (std::size_t s = 0; s < n; ++s)
            if (weight[s] != 0) heap.emplace(weight[s], static_cast<int>(s));
        while (heap.size() > 1) {
            const Entry a = heap.top();
            heap.pop();
            const Entry b = heap.top();
            heap.pop();
            const int node = static_cast<int>(nodeWeight.size());
            nodeWeight.push_back(a.first + b.first);
            parent.push_back(-1);
            parent[static_cast<std::size_t>(a.second)] = parent[static_cast<std::size_t>(b.second)] = node;
            heap.emplace(a.first + b.first, node);
        }
        // Inner nodes come after their children: their depths from the root down.
        std::vector<unsigned> depth(nodeWeight.size(), 0);
        for (std::size_t i = nodeWeight.size(); i-- > 0;)
            if (parent[i] >= 0) depth[i] = depth[static_cast<std::size_t>(parent[i])] + 1;
        unsigned deepest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            lengths[s] = static_cast<std::uint8_t>(weight[s] != 0 ? depth[s] : 0);
            deepest = std::max<unsigned>(deepest, lengths[s]);
        }
        if (deepest <= maxBits) return;
        std::transform(weight.begin(), weight.end(), weight.begin(),
                       [](std::uint32_t w) { return w == 0 ? 0 : 1 + w / 2; });
    }
}

// Canonical codes for the lengths, bit-reversed: deflate sends a code's
// first bit first, and the bit writer sends the low bits first.
void canonicalCodes(const std::uint8_t* lengths, std::size_t n, std::uint16_t* codes) {
    std::array<unsigned, 16> count{}, next{};
    for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (std::size_t s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        unsigned code = next[len]++, reversed = 0;
        for (unsigned b = 0; b < len; ++b, code >>= 1) reversed = reversed << 1 | (code & 1);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// Bits into bytes, the lowest first, into room made beforehand.
class BitWriter {
public:
    explicit BitWriter(Byte* at) : at_(at) {}
    void put(std::uint32_t value, unsigned bits) {
        acc_ |= std::uint64_t{value} << held_;
        held_ += bits;
        if (held_ >= 32) {
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(at_, &acc_, 4);
                at_ += 4;
            } else {
                for (int i = 0; i < 4; ++i) *at_++ = static_cast<Byte>(acc_ >> (8 * i));
            }
            acc_ >>= 32;
            held_ -= 32;
        }
    }
    // Pads with 0 bits to the byte's end; returns where the bytes end.
    Byte* align() {
        for (; held_ > 0; held_ = held_ > 8 ? held_ - 8 : 0, acc_ >>= 8) *at_++ = static_cast<Byte>(acc_);
        return at_;
    }

private:
    Byte* at_;
    std::uint64_t acc_ = 0;
    unsigned held_ = 0;
};

// A literal byte, or a match's length and which of the two distances.
struct Symbol {
    std::uint16_t entry;  // the byte, or 256 + the length
    std::uint8_t match;   // 0 for a literal, kRun or kAbove
};
constexpr std::uint8_t kRun = 1, kAbove = 2;

// One block's symbols and their counts.
struct Block {
    std::unique_ptr<Symbol[]> symbols = std::make_unique<Symbol[]>(kBlockSymbols);
    std::size_t count = 0;
    std::uint16_t stride = 0;  // the distance of kAbove
    std::array<std::uint32_t, kLitLenSymbols> litLenCount{};
    std::array<std::uint32_t, kDistSymbols> distCount{};
};

// The code lengths of both codes, run-length coded as the block header
// sends them: each entry a code length symbol (0 to 18) and its extra bits.
struct HeaderLengths {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> entries;
    std::array<std::uint32_t, kCodeLengthSymbols> count{};
};

HeaderLengths runLengthCoded(const std::uint8_t* lengths, std::size_t n) {
    HeaderLengths h;
    auto add = [&](unsigned symbol, unsigned extra) {
        h.entries.emplace_back(static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra));
        ++h.count[symbol];
    };
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t len = lengths[i];
        std::size_t run = 1;
        while (i + run < n && lengths[i + run] == len) ++run;
        i += run;
        if (len == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                add(18, static_cast<unsigned>(std::min<std::size_t>(run, 138) - 11));
            if (run >= 3) add(17, static_cast<unsigned>(run - 3)), run = 0;
            for (; run > 0; --run) add(0, 0);
        } else {
            add(len, 0);
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                add(16, static_cast<unsigned>(std::min<std::size_t>(run, 6) - 3));
            for (; run > 0; --run) add(len, 0);
        }
    }
    return h;
}

// Gives a second symbol a count where fewer than two have one: a tree of
// one leaf would give it a code of no bits, and an incomplete code is not
// taken by every inflater.
void atLeastTwo(std::uint32_t* counts, std::size_t n) {
    if (std::count_if(counts, counts + n, [](std::uint32_t c) { return c != 0; }) >= 2) return;
    counts[0] = std::max<std::uint32_t>(counts[0], 1);
    counts[1] = std::max<std::uint32_t>(counts[1], 1);
}

// Sends one block with codes made for its own symbols.
void writeBlock(Block& block, bool last, BitWriter& writer) {
    // A copy of the writer is kept in registers: through the reference,
    // each byte stored (bytes may alias anything) made its state reload.
    BitWriter bits = writer;
    ++block.litLenCount[kEndOfBlock];
    atLeastTwo(block.litLenCount.data(), kLitLenSymbols);
    atLeastTwo(block.distCount.data(), kDistSymbols);

    std::array<std::uint8_t, kLitLenSymbols> litLenLengths{};
    std::array<std::uint8_t, kDistSymbols> distLengths{};
    codeLengths(block.litLenCount.data(), kLitLenSymbols, 15, litLenLengths.data());
    codeLengths(block.distCount.data(), kDistSymbols, 15, distLengths.data());
    std::size_t litLens = kLitLenSymbols, dists = kDistSymbols;
    while (litLens > 257 && litLenLengths[litLens - 1] == 0) --litLens;
    while (dists > 1 && distLengths[dists - 1] == 0) --dists;
    // The header sends both codes' lengths as one sequence.
    std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> lengths{};
    std::copy_n(litLenLengths.begin(), litLens, lengths.begin());
    std::copy_n(distLengths.begin(), dists, lengths.begin() + static_cast<std::ptrdiff_t>(litLens));

    std::array<std::uint16_t, kLitLenSymbols> litLenCodes{};
    std::array<std::uint16_t, kDistSymbols> distCodes{};
    canonicalCodes(litLenLengths.data(), kLitLenSymbols, litLenCodes.data());
    canonicalCodes(distLengths.data(), kDistSymbols, distCodes.data());

    HeaderLengths header = runLengthCoded(lengths.data(), litLens + dists);
    std::array<std::uint8_t, kCodeLengthSymbols> clLengths{};
    std::array<std::uint16_t, kCodeLengthSymbols> clCodes{};
    atLeastTwo(header.count.data(), kCodeLengthSymbols);
    codeLengths(header.count.data(), kCodeLengthSymbols, 7, clLengths.data());
    canonicalCodes(clLengths.data(), kCodeLengthSymbols, clCodes.data());
    std::size_t clSent = kCodeLengthSymbols;
    while (clSent > 4 && clLengths[kCodeLengthOrder[clSent - 1]] == 0) --clSent;

    bits.put(last ? 1u : 0u, 1);
    bits.put(2, 2);  // dynamic codes
    bits.put(static_cast<std::uint32_t>(litLens - 257), 5);
    bits.put(static_cast<std::uint32_t>(dists - 1), 5);
    bits.put(static_cast<std::uint32_t>(clSent - 4), 4);
    for (std::size_t i = 0; i < clSent; ++i) bits.put(clLengths[kCodeLengthOrder[i]], 3);
    static constexpr std::uint8_t kRepeatBits[3] = {2, 3, 7};  // of symbols 16, 17, 18
    for (const auto& [symbol, extra] : header.entries) {
        bits.put(clCodes[symbol], clLengths[symbol]);
        if (symbol >= 16) bits.put(extra, kRepeatBits[symbol - 16]);
    }

    // The bits of each entry (a literal's code, or a length's code and
    // extra bits) and of each kind of match (none: no bits), so that a
    // symbol is two puts and no branch: literals and matches alternate
    // unpredictably.
    std::array<std::uint32_t, kEntries> entryBits{};
    std::array<std::uint8_t, kEntries> entryBitCount{};
    for (unsigned b = 0; b < 256; ++b) entryBits[b] = litLenCodes[b], entryBitCount[b] = litLenLengths[b];
    for (std::size_t len = kMinMatch; len <= kMaxMatch; ++len) {
        const unsigned lc = kLengthCode[len];
        entryBits[256 + len] = litLenCodes[257 + lc] | static_cast<std::uint32_t>(len - kLengthBase[lc])
                                                           << litLenLengths[257 + lc];
        entryBitCount[256 + len] = static_cast<std::uint8_t>(litLenLengths[257 + lc] + kLengthExtra[lc]);
    }
    std::array<std::uint32_t, 3> matchBits{};
    std::array<std::uint8_t, 3> matchBitCount{};
    for (std::uint8_t kind : {kRun, kAbove}) {
        const std::size_t distance = kind == kRun ? 1 : block.stride;
        if (distance == 0) continue;  // no matches above in this block
        const unsigned dc = distanceCode(distance);
        matchBits[kind] = distCodes[dc] | static_cast<std::uint32_t>(distance - kDistBase[dc])
                                              << distLengths[dc];
        matchBitCount[kind] = static_cast<std::uint8_t>(distLengths[dc] + kDistExtra[dc]);
    }
    for (const Symbol *s = block.symbols.get(), *end = s + block.count; s != end; ++s) {
        bits.put(entryBits[s->entry], entryBitCount[s->entry]);
        bits.put(matchBits[s->match], matchBitCount[s->match]);
    }
    bits.put(litLenCodes[kEndOfBlock], litLenLengths[kEndOfBlock]);
    writer = bits;
}

// The most bytes a block of kBlockSymbols can take: its header, and each
// symbol at 15 + 5 + 15 + 13 bits.
constexpr std::size_t kBlockRoom = 1024 + kBlockSymbols * 48 / 8;

}  // namespace

void deflateRowMatches(const Byte* bytes, std::size_t n, std::size_t stride, bool last, ByteBuffer& out) {
    thread_local Block block;
    const bool above = stride >= 1 && stride <= kMaxDistance;
    std::size_t used = out.size();
    // Room for the worst case at once (16 bits a byte, and each block's
    // header): grown block by block, the buffer was copied at each doubling
    // and its new pages faulted in again.
    out.reserve(used + 2 * n + (n / kBlockSymbols + 1) * 1024 + kBlockRoom);
    auto flush = [&](bool final) {
        out.resize(used + kBlockRoom);
        BitWriter bits(out.data() + used);
        writeBlock(block, final, bits);
        if (!final) {
            // An empty stored block: the byte boundary, as a sync flush leaves it.
            bits.put(0, 3);
            Byte* end = bits.align();
            static constexpr Byte kEmptyStored[] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN
            end = std::copy(std::begin(kEmptyStored), std::end(kEmptyStored), end);
            used = static_cast<std::size_t>(end - out.data());
        } else {
            used = static_cast<std::size_t>(bits.align() - out.data());
        }
        block.count = 0;
        block.litLenCount.fill(0);
        block.distCount.fill(0);
    };
    block.count = 0;
    block.litLenCount.fill(0);
    block.distCount.fill(0);
    const unsigned aboveCode = above ? distanceCode(stride) : 0;
    block.stride = static_cast<std::uint16_t>(above ? stride : 0);
    // The loop works on locals: through the thread's block, each store to a
    // count would make the compiler reload the block's pointers.
    std::uint32_t* const litLenCount = block.litLenCount.data();
    std::uint32_t* const distCount = block.distCount.data();
    Symbol* const symbols = block.symbols.get();
    std::size_t count = 0;
    for (std::size_t i = 0; i < n;) {
        const Byte b = bytes[i];
        // Most positions of a busy row match neither: a literal at once.
        if ((i == 0 || bytes[i - 1] != b) && (!above || i < stride || bytes[i - stride] != b)) {
            symbols[count++] = {b, 0};
            ++litLenCount[b];
            ++i;
        } else {
            const std::size_t max = std::min(kMaxMatch, n - i);
            std::size_t len = i >= 1 ? matchLength(bytes + i, bytes + i - 1, max) : 0, distance = 1;
            if (above && i >= stride && len < max) {
                const std::size_t up = matchLength(bytes + i, bytes + i - stride, max);
                if (up > len) len = up, distance = stride;
            }
            if (len >= kMinMatch) {
                symbols[count++] = {static_cast<std::uint16_t>(256 + len), distance == 1 ? kRun : kAbove};
                ++litLenCount[257 + kLengthCode[len]];
                ++distCount[distance == 1 ? 0 : aboveCode];
                i += len;
            } else {
                symbols[count++] = {b, 0};
                ++litLenCount[b];
                ++i;
            }
        }
        // A full block ends on a byte boundary, so that the next is written
        // into new room: 5 bytes, nothing beside a block's.
        if (count == kBlockSymbols && i < n) {
            block.count = count;
            flush(false);
            count = 0;
        }
    }
    block.count = count;
    flush(last);
    out.resize(used);
}

}  // namespace qfimg
