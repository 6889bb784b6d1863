// SPDX-License-Identifier: MIT
// The incremental load's picture as gdk-pixbuf's loader holds it: a still
// picture (an animation of one frame) whose frame says when it is loaded
// whole. gdk_pixbuf_new_from_file_at_scale and _at_size, and with them
// gdk-pixbuf-thumbnailer, stop reading the file once its frame is no longer
// the one being loaded; for a picture that gdk-pixbuf wraps itself, it
// always is, and they read the file to its end.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qf::pixbuf {

// A frame showing `pixbuf` (it takes a reference), still being loaded; a
// new reference.
GdkPixbufAnimation* newLoadingFrame(GdkPixbuf* pixbuf);
// From now on the frame is loaded whole.
void setFrameLoaded(GdkPixbufAnimation* frame);

}  // namespace qf::pixbuf
