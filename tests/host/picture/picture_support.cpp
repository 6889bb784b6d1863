// SPDX-License-Identifier: MIT
#include "picture_support.h"

#include <gtest/gtest.h>

namespace picturetest {

// Wraps the C picture calls for tests: a picture opened from memory is owned by a PictureRef, its
// rows are gathered into one buffer, and index bytes can then become RGB.
PictureRef openBytes(const Bytes& file, qf_picture_error& error, const qf_picture_options* options) {
    return PictureRef(qf_picture_open_memory(file.data(), file.size(), options, &error));
}

Rows readRows(qf_picture* picture, qf_picture_rows form) {
    Rows r;
    struct Sink {
        Rows* rows;
        std::size_t rowBytes;
        std::uint32_t height;
    } sink{&r, qf_picture_row_bytes(picture, form), qf_picture_height(picture)};
    // Captures nothing, so it converts to a plain C function pointer; its state travels through
    // `user`.
    const qf_picture_row_fn take = [](void* user, std::uint32_t row, const std::uint8_t* pixels) {
        auto* s = static_cast<Sink*>(user);
        // The count so far is the index due next: after two rows, only row 2 passes.
        EXPECT_EQ(row, s->rows->rows) << "rows out of order";
        EXPECT_LT(row, s->height);
        s->rows->pixels.insert(s->rows->pixels.end(), pixels, pixels + s->rowBytes);
        ++s->rows->rows;
        return 1;
    };
    r.status = qf_picture_read_rows(picture, form, take, &sink, &r.firstMissing, &r.error);
    return r;
}

Bytes throughPalette(const qf_picture* picture, const Bytes& indices) {
    Bytes rgb;
    for (std::uint8_t i : indices) {
        std::uint8_t c[3] = {0, 0, 0};
        // A failed lookup doesn't stop the loop, so the result still has three bytes per index.
        EXPECT_EQ(qf_picture_palette_entry(picture, i, c), 1) << "index " << int{i} << " past the palette";
        rgb.insert(rgb.end(), c, c + 3);
    }
    return rgb;
}

}  // namespace picturetest
