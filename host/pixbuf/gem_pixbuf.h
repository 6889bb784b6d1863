// SPDX-License-Identifier: MIT
// A GEM Bitmap (IMG) picture decoded into an RGB pixbuf through the picture
// reader, in four steps: open (the header), prepare (the pixbuf, at the size
// asked for), read (the rows), finish. A whole-file load takes them one after
// another; the incremental load (incremental_load.h) opens and reads where
// the bytes arrive and prepares and finishes where gdk-pixbuf's callbacks
// may be made.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qf_reader/picture_reader.h"

namespace qf::pixbuf {

class AreaShrink;

// In square pixels and GEM's own colours. No step lets an exception out
// (they come from gdk-pixbuf's C code); a step that fails answers false and
// keeps the error for finish.
class PixbufDecode {
public:
    PixbufDecode();
    ~PixbufDecode();
    PixbufDecode(const PixbufDecode&) = delete;
    PixbufDecode& operator=(const PixbufDecode&) = delete;

    // Opens the picture, held whole or arriving; false with the reader's
    // message for a file it cannot show or more pixels than its limit.
    bool open(std::vector<std::uint8_t> file);
    bool open(qf::reader::ArrivingFile& file);
    // Makes the pixbuf: at the size that `size` asks for when that is
    // smaller (a thumbnail: the rows are shrunk as they come), else at the
    // picture's; white when `white`. False when no pixels are asked for or
    // there is no memory for them.
    bool prepare(GdkPixbufModuleSizeFunc size, gpointer user, bool white);
    // Decodes the rows into the pixbuf. `stop` is asked before each row.
    void read(const bool* stop = nullptr);

    const qf::reader::PictureInfo& info() const { return picture_->info(); }  // once opened
    GdkPixbuf* pixbuf() const;                  // from prepare on; this object's reference
    int rowsDone() const { return rowsDone_; }  // the pixbuf's rows that read has written, from the top
    bool complete() const;                      // read has written every row from the file

    // The picture (a new reference), or null with `error` set. A picture
    // that ends early is shown as far as the file holds it, the rest white,
    // with the reader's warning logged and in the pixbuf's option "warning".
    GdkPixbuf* finish(GError** error);
    // A copy of the error of the step that failed.
    void copyError(GError** error) const;

private:
    bool fail(GdkPixbufError code, const std::string& message);
    // Runs a step; an exception is its error.
    template <class Step>
    bool guarded(Step step);
    bool opened(std::unique_ptr<qf::reader::Picture> picture, const qf::reader::Failure& why);

    std::unique_ptr<qf::reader::Picture> picture_;
    GdkPixbuf* pixbuf_ = nullptr;
    std::unique_ptr<AreaShrink> shrink_;
    std::vector<guchar> fullRow_;
    qf::reader::ReadResult result_;
    bool read_ = false;
    int rowsDone_ = 0;
    GError* error_ = nullptr;
};

// The whole file: the four steps at the picture's size.
GdkPixbuf* decodeGem(std::vector<std::uint8_t> file, GError** error);

// False, with `error` set as the reader words it, for a file of `size`
// bytes (or more, when `orMore`) that the reader refuses for its size: a
// load checks it before it reads or keeps more of the file.
bool sizeAllowed(std::uint64_t size, bool orMore, GError** error);

}  // namespace qf::pixbuf
