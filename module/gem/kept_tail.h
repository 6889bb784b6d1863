// SPDX-License-Identifier: MIT
// The bytes just past lineBytes, kept aside while a line (or a plane row)
// is decoded, so that the block forms may store whole blocks up to kReach
// bytes past lineBytes.
//
// The operations of a line, and of a plane row, write one contiguous
// stretch from position 0 to where the last one ends, at or past
// lineBytes; a block form's surplus stores write past an operation's end
// only for a later operation to write those bytes again, and past
// lineBytes no later one does. So at the end every kept byte at or past
// that position is put back; the bytes before it are the operations'
// own. They are put back by whole blocks that start there, so that
// nothing loads what the last stores wrote (a load across a store at
// another offset waits for it to commit); a block that runs past the
// reach writes the bytes there as they were: the operations wrote none of
// them, or the row ended past the reach and nothing is put back.
#pragma once

#include <cstdint>
#include <cstring>

#include "gem/block_forms.h"
#include "gem/bulk_bytes.h"

namespace qf {

template <std::uint32_t kReach>
class KeptTail {
    static_assert(kReach % 16 == 0);

public:
    static constexpr std::uint32_t kBytes = kReach;

    // Whether a line of `lineBytes` may keep its tail: it lies in the
    // buffer, and a position up to its end needs no wrap.
    static constexpr bool fits(std::uint32_t lineBytes, std::uint32_t bound) {
        return kBlockForms && lineBytes + 2 * kReach < bound;
    }

    // The tail at `tail`, or none (nullptr): then keep and putBack do nothing.
    explicit KeptTail(std::uint8_t* tail) : tail_(tail) { keep(); }

    // Takes what the bytes hold now: at the start of a line or row, and
    // after an operation that wrapped (it wrote them all, and the stretch
    // of positions begins again).
    void keep() {
        if (tail_ != nullptr) std::memcpy(kept_, tail_, sizeof kept_);
    }

    // Puts back the kept bytes from `ended` bytes past lineBytes, where the
    // last operation ended.
    void putBack(std::uint32_t ended) const {
        if (tail_ == nullptr || ended >= kReach) return;
        for (std::uint32_t i = 0; i < kReach; i += 16)
            storeBlock(tail_ + ended + i, loadBlock(kept_ + ended + i));
    }

private:
    std::uint8_t* tail_;
    alignas(16) std::uint8_t kept_[2 * kReach];
};

}  // namespace qf
