// SPDX-License-Identifier: MIT
// A whole GEM Bitmap (IMG) file to an RGB pixbuf, through the picture
// reader: what both the whole-file and the incremental load come to.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace qf::pixbuf {

// The incremental loader's callbacks; all null for a whole-file load.
struct Progress {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
};

// Decodes `file`, in square pixels and GEM's own colours. Returns the
// picture (a new reference), or null with `error` set: the reader's message
// for a file it cannot show or more pixels than its limit. A picture that
// ends early is shown as far as the file holds it, the rest white, with the
// reader's warning logged and in the pixbuf's option "warning".
GdkPixbuf* decodeGem(std::vector<std::uint8_t> file, const Progress& progress, GError** error);

// False, with `error` set as the reader words it, for a file of `size`
// bytes (or more, when `orMore`) that the reader refuses for its size: a
// load checks it before it reads or keeps more of the file.
bool sizeAllowed(std::uint64_t size, bool orMore, GError** error);

}  // namespace qf::pixbuf
