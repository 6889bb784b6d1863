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

// Decodes `file`. Returns the picture (a new reference), or null with
// `error` set: the reader's message for a file it cannot show, a file that
// ends early or more pixels than its limit. With callbacks, a picture that
// ends early has been handed to `prepared` already, its missing rows white,
// and null comes back with the error all the same.
GdkPixbuf* decodeGem(std::vector<std::uint8_t> file, const Progress& progress, GError** error);

// False, with `error` set as the reader words it, for a file of `size`
// bytes (or more, when `orMore`) that the reader refuses for its size: a
// load checks it before it reads or keeps more of the file.
bool sizeAllowed(std::uint64_t size, bool orMore, GError** error);

}  // namespace qf::pixbuf
