// SPDX-License-Identifier: MIT
// The C library in tests: a picture opened and read whole through its C
// calls, in both row forms.
#pragma once

#include <qf_picture.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace picturetest {

using Bytes = std::vector<std::uint8_t>;

struct Close {
    void operator()(qf_picture* p) const { qf_picture_close(p); }
};
using PictureRef = std::unique_ptr<qf_picture, Close>;

PictureRef openBytes(const Bytes& file, qf_picture_error& error, const qf_picture_options* options = nullptr);

// Every row of a fresh picture in one form, through the callback (the rows
// must come in order, each once).
struct Rows {
    qf_picture_status status = QF_PICTURE_OK;
    qf_picture_error error{};
    std::uint32_t firstMissing = 0;
    std::uint32_t rows = 0;  // rows handed out
    Bytes pixels;            // row after row, qf_picture_row_bytes each
};
Rows readRows(qf_picture* picture, qf_picture_rows form);

// Indices turned into RGB through the picture's palette.
Bytes throughPalette(const qf_picture* picture, const Bytes& indices);

}  // namespace picturetest
