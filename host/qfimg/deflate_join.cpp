// SPDX-License-Identifier: MIT
#include "deflate_join.h"

#include "zlib_library.h"

namespace qfimg {

namespace {

// A raw inflate stream per thread, kept between stripes.
class ThreadInflater {
public:
    ~ThreadInflater() {
        if (ready_) zlibLibrary().inflateEnd(&z_);
    }
    z_stream* begin() {
        const ZlibLibrary& zl = zlibLibrary();
        if (ready_) return zl.inflateReset(&z_) == Z_OK ? &z_ : nullptr;
        ready_ = zl.startInflate(&z_, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
        return ready_ ? &z_ : nullptr;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

}  // namespace

bool continueAfter(ByteBuffer& bytes, std::size_t begin) {
    thread_local ThreadInflater inflater;
    thread_local std::vector<std::uint8_t> scratch(1 << 16);  // the inflated bytes, not kept
    z_stream* z = inflater.begin();
    if (z == nullptr) return false;
    std::uint8_t* const data = bytes.data() + begin;
    const std::size_t n = bytes.size() - begin;
    z->next_in = data;
    z->avail_in = static_cast<uInt>(n);
    // Z_BLOCK stops at each block's end; the bit after it begins the next
    // block, and the last such place before the stream's end begins the
    // last block, whose first bit says so.
    std::size_t lastBlockBit = 0;
    for (;;) {
        z->next_out = scratch.data();
        z->avail_out = static_cast<uInt>(scratch.size());
        const int r = zlibLibrary().inflate(z, Z_BLOCK);
        const std::size_t taken = static_cast<std::size_t>(z->next_in - data);
        const bool blockEnd = (z->data_type & 128) != 0, inLast = (z->data_type & 64) != 0;
        if (r == Z_STREAM_END || (r == Z_OK && blockEnd && inLast)) break;  // the last block's end
        if (r != Z_OK || (z->avail_in == 0 && z->avail_out != 0)) return false;
        if (blockEnd) lastBlockBit = taken * 8 - (z->data_type & 7);
    }
    const std::size_t taken = static_cast<std::size_t>(z->next_in - data);
    const unsigned spare = static_cast<unsigned>(z->data_type & 7);  // bits of the last byte not used
    if (taken != n) return false;
    data[lastBlockBit / 8] &= static_cast<std::uint8_t>(~(1u << (lastBlockBit % 8)));
    // An empty stored block: three 0 bits of header from the stream's end
    // (BFINAL 0, BTYPE 00), 0 bits to the byte's end, then LEN 0, NLEN.
    bytes.back() &= static_cast<std::uint8_t>(0xFFu >> spare);
    if (spare < 3) bytes.push_back(0);
    bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

}  // namespace qfimg
