// SPDX-License-Identifier: MIT
#include "gem_pixbuf.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "area_shrink.h"
#include "module_lookup.h"

namespace qf::pixbuf {

namespace {

using qf::reader::Failure;
using qf::reader::PictureInfo;

// The name messages give the file (the loader is not told it).
const char kPictureName[] = "GEM picture";

// Decodes a GEM picture into an RGB pixbuf in steps that share one PixbufDecode. open() obtains
// the reader's picture, prepare() sizes the pixbuf and sets up an AreaShrink if it is smaller,
// read() converts rows directly or through that shrinker, and finish() turns the outcome into a
// new reference or a GError. The first three run inside guarded(), which turns standard exceptions
// into the stored error. Each step relies on the one before it: prepare() and read() use the
// picture and the pixbuf without checking them.
void setError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// Kinds without a case of their own, ModuleFailed among them, come out as the general FAILED.
GdkPixbufError errorCode(Failure::Kind kind) {
    switch (kind) {
        case Failure::NotGem: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        case Failure::ShownInPart: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        case Failure::TooLarge: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        default: return GDK_PIXBUF_ERROR_FAILED;
    }
}

// Viewers take no notice of x-dpi and y-dpi: the pixels come square.
qf::reader::Options viewerOptions() {
    qf::reader::Options options;
    options.squarePixels = true;
    return options;
}

}  // namespace

PixbufDecode::PixbufDecode() = default;

PixbufDecode::~PixbufDecode() {
    // Drops this object's own reference; a pixbuf handed out by finish() lives on through the
    // caller's.
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    g_clear_error(&error_);
}

bool PixbufDecode::fail(GdkPixbufError code, const std::string& message) {
    // The first error wins: a later failure does not replace it, so finish() reports the original
    // cause.
    if (error_ == nullptr) setError(&error_, code, message);
    return false;
}

template <class Step>
bool PixbufDecode::guarded(Step step) {
    // bad_alloc is caught before std::exception, its base class, or it would lose its own error
    // code.
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to decode the picture");
    } catch (const std::exception& e) {
        return fail(GDK_PIXBUF_ERROR_FAILED, e.what());
    }
}

bool PixbufDecode::opened(std::unique_ptr<qf::reader::Picture> picture, const Failure& why) {
    if (picture) {
        picture_ = std::move(picture);
        return true;
    }
    const LoadedModule& loaded = readerModule();
    std::string message = why.message;
    // When no module was loaded, the lookup's reason is appended to the reader's message.
    if (why.kind == Failure::ModuleFailed && !loaded.module) message += ": " + loaded.error;
    return fail(errorCode(why.kind), message);
}

bool PixbufDecode::open(std::vector<std::uint8_t> file) {
    return guarded([&] {
        Failure why;
        return opened(qf::reader::Picture::open(kPictureName, std::move(file), readerModule().module,
                                                viewerOptions(), why),
                      why);
    });
}

bool PixbufDecode::open(qf::reader::ArrivingFile& file) {
    return guarded([&] {
        Failure why;
        return opened(
            qf::reader::Picture::open(kPictureName, file, readerModule().module, viewerOptions(), why), why);
    });
}

bool PixbufDecode::prepare(GdkPixbufModuleSizeFunc size, gpointer user, bool white) {
    return guarded([&] {
        const PictureInfo& info = picture_->info();
        // Width and height are 1 to 32767 once the reader has opened the file.
        int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
        if (size != nullptr) {
            // A smaller size asked for (a thumbnail) is decoded at that size, the
            // rows shrunk as they come; gdk-pixbuf scales up what is larger.
            int askedWidth = width, askedHeight = height;
            size(&askedWidth, &askedHeight, user);
            if (askedWidth <= 0 || askedHeight <= 0)
                return fail(GDK_PIXBUF_ERROR_FAILED, "no pixels were asked for");
            // Each side is limited on its own: a 640 x 400 picture asked for at 320 x 800 becomes
            // 320 x 400. AreaShrink can then count on a result no larger than its source.
            width = std::min(width, askedWidth);
            height = std::min(height, askedHeight);
        }
        if (width != static_cast<int>(info.width) || height != static_cast<int>(info.height)) {
            shrink_ = std::make_unique<AreaShrink>(info.width, info.height, width, height);
            fullRow_.resize(3 * std::size_t{info.width});
        }
        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
        // gdk_pixbuf_new reports a failed allocation by null, not by an exception, so guarded()
        // would not notice it.
        if (pixbuf_ == nullptr)
            return fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for " +
                                                                  std::to_string(width) + " x " +
                                                                  std::to_string(height) + " pixels");
        gdk_pixbuf_set_option(pixbuf_, "x-dpi", std::to_string(info.horzDpi).c_str());
        gdk_pixbuf_set_option(pixbuf_, "y-dpi", std::to_string(info.vertDpi).c_str());
        // A viewer shows the picture as it comes: white until its rows do.
        if (white) gdk_pixbuf_fill(pixbuf_, 0xFFFFFFFFu);
        return true;
    });
}

void PixbufDecode::read(const bool* stop) {
    // The answer is dropped: after an exception read_ stays false, and the stored error reaches
    // the caller through finish().
    guarded([&] {
        const PictureInfo& info = picture_->info();
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
        // Rows in a pixbuf may be padded, so row offsets use the stride and not 3 * width.
        const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
        const qf::reader::RgbRows rgb(info);
        result_ = picture_->read([&](std::uint32_t row, const std::uint8_t* in) {
            // Tested before anything is written, so a row refused here leaves the pixels and
            // rowsDone_ as they were.
            if (stop != nullptr && *stop) return false;
            if (shrink_) {
                rgb.convert(in, fullRow_.data());
                const long done = shrink_->add(row, fullRow_.data());
                // The result row still needs source rows. Shrinking 400 rows to 200, rowsDone_
                // grows by one at every second source row.
                if (done < 0) return true;
                shrink_->take(pixels + static_cast<std::size_t>(done) * stride);
                rowsDone_ = static_cast<int>(done) + 1;
            } else {
                rgb.convert(in, pixels + std::size_t{row} * stride);
                rowsDone_ = static_cast<int>(row) + 1;
            }
            return true;
        });
        read_ = true;
        return true;
    });
}

GdkPixbuf* PixbufDecode::pixbuf() const { return pixbuf_; }

// read_ is tested first because result_ holds no outcome until the reader has returned.
bool PixbufDecode::complete() const { return read_ && result_.outcome == qf::reader::ReadResult::Complete; }

GdkPixbuf* PixbufDecode::finish(GError** error) {
    if (error_ == nullptr && read_) {
        switch (result_.outcome) {
            case qf::reader::ReadResult::Complete: return GDK_PIXBUF(g_object_ref(pixbuf_));
            case qf::reader::ReadResult::EndedEarly: {
                // Shown as qfimg shows it, with qfimg's warning: in the log and
                // in the pixbuf's "warning" option.
                const std::string warning =
                    qf::reader::endedEarlyWarning(result_, picture_->info().header.height);
                g_warning("%s", warning.c_str());
                gdk_pixbuf_set_option(pixbuf_, "warning", warning.c_str());
                return GDK_PIXBUF(g_object_ref(pixbuf_));
            }
            // Leaves the switch with the error stored, to be copied out below.
            default: fail(GDK_PIXBUF_ERROR_FAILED, result_.error);
        }
    }
    // Covers a read() that never ran, so that a null result has an error behind it.
    if (error_ == nullptr) fail(GDK_PIXBUF_ERROR_FAILED, "the picture was not read");
    copyError(error);
    return nullptr;
}

void PixbufDecode::copyError(GError** error) const {
    // A copy, because the destructor frees error_. An error the caller already holds is left
    // alone, as GLib does not allow overwriting one.
    if (error_ != nullptr && error != nullptr && *error == nullptr) *error = g_error_copy(error_);
}

GdkPixbuf* decodeGem(std::vector<std::uint8_t> file, GError** error) {
    PixbufDecode decode;
    // The && keeps read() from running without a picture or pixbuf; finish() then reports the step
    // that failed.
    if (decode.open(std::move(file)) && decode.prepare(nullptr, nullptr, false)) decode.read();
    return decode.finish(error);
}

bool sizeAllowed(std::uint64_t size, bool orMore, GError** error) {
    // A size equal to kMaxFileSize is already refused.
    if (size < qf::reader::kMaxFileSize) return true;
    setError(error, GDK_PIXBUF_ERROR_FAILED, qf::reader::fileTooLarge(kPictureName, size, orMore));
    return false;
}

}  // namespace qf::pixbuf
