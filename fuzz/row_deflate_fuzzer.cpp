// SPDX-License-Identifier: MIT
// The bilevel rows' deflate coder that qfimg's PNG writer uses where it
// packs smaller than libdeflate: any bytes, cut into rows of a width and
// into pieces of one stream as the input's first three bytes say, must
// inflate (by zlib) to themselves, with the stream ending where they end.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "row_match_deflate.h"

#define QF_CHECK_SCOPE "row deflate"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Rows of 1 to 4096 bytes (a bilevel row of up to 32767 pixels, and the
    // filter byte, is at most 4097), in 1 to 4 pieces.
    const std::size_t stride = 1 + (std::size_t{data[0]} | std::size_t{data[1]} << 8) % 4096;
    const std::uint8_t* bytes = data + 3;
    const std::size_t n = size - 3;
    const std::size_t pieces = std::min<std::size_t>(1 + data[2] % 4, n);

    qfimg::ByteBuffer packed;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t from = n * i / pieces, to = n * (i + 1) / pieces;
        qfimg::deflateRowMatches(bytes + from, to - from, stride, i + 1 == pieces, packed);
    }

    std::vector<std::uint8_t> back(n + 64);
    z_stream z{};
    QF_CHECK(inflateInit2(&z, -15) == Z_OK, "inflate starts");
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int r = inflate(&z, Z_FINISH);
    const std::size_t got = z.total_out;
    const bool allRead = z.avail_in == 0;
    inflateEnd(&z);
    QF_CHECK(r == Z_STREAM_END, "one whole deflate stream");
    QF_CHECK(allRead, "nothing after the stream's end");
    QF_CHECK(got == n && std::memcmp(back.data(), bytes, n) == 0, "the bytes come back");
    return 0;
}
