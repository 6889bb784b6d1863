// SPDX-License-Identifier: MIT
#include "gem_pixbuf.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "area_shrink.h"
#include "module_lookup.h"
#include "qf_reader/picture_reader.h"

namespace qf::pixbuf {

namespace {

using qf::reader::Failure;
using qf::reader::PictureInfo;

struct Unref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufRef = std::unique_ptr<GdkPixbuf, Unref>;

// The name messages give the file (the loader is not told it).
const char kPictureName[] = "GEM picture";

void setError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

GdkPixbufError errorCode(Failure::Kind kind) {
    switch (kind) {
        case Failure::NotGem: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        case Failure::ShownInPart: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        case Failure::TooLarge: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        default: return GDK_PIXBUF_ERROR_FAILED;
    }
}

GdkPixbuf* decode(std::vector<std::uint8_t> file, const Progress& progress, GError** error) {
    const LoadedModule& loaded = readerModule();
    Failure why;
    // Viewers take no notice of x-dpi and y-dpi: the pixels come square.
    qf::reader::Options options;
    options.squarePixels = true;
    auto picture = qf::reader::Picture::open(kPictureName, std::move(file), loaded.module, options, why);
    if (!picture) {
        std::string message = why.message;
        if (why.kind == Failure::ModuleFailed && !loaded.module) message += ": " + loaded.error;
        setError(error, errorCode(why.kind), message);
        return nullptr;
    }
    const PictureInfo& info = picture->info();
    // Width and height are 1 to 32767 once the reader has opened the file.
    int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
    if (progress.size != nullptr) {
        // A smaller size asked for (a thumbnail) is decoded at that size, the
        // rows shrunk as they come; gdk-pixbuf scales up what is larger.
        int askedWidth = width, askedHeight = height;
        progress.size(&askedWidth, &askedHeight, progress.user);
        if (askedWidth <= 0 || askedHeight <= 0) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, "no pixels were asked for");
            return nullptr;
        }
        width = std::min(width, askedWidth);
        height = std::min(height, askedHeight);
    }
    std::unique_ptr<AreaShrink> shrink;
    std::vector<guchar> fullRow;
    if (width != static_cast<int>(info.width) || height != static_cast<int>(info.height)) {
        shrink = std::make_unique<AreaShrink>(info.width, info.height, width, height);
        fullRow.resize(3 * std::size_t{info.width});
    }
    PixbufRef owned(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    GdkPixbuf* pixbuf = owned.get();
    if (pixbuf == nullptr) {
        setError(
            error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return nullptr;
    }
    gdk_pixbuf_set_option(pixbuf, "x-dpi", std::to_string(info.horzDpi).c_str());
    gdk_pixbuf_set_option(pixbuf, "y-dpi", std::to_string(info.vertDpi).c_str());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    if (progress.prepared != nullptr) {
        // A viewer shows the picture as it comes: white until its rows do.
        gdk_pixbuf_fill(pixbuf, 0xFFFFFFFFu);
        progress.prepared(pixbuf, nullptr, progress.user);
    }
    const qf::reader::RgbRows rgb(info);
    const qf::reader::ReadResult r = picture->read([&](std::uint32_t row, const std::uint8_t* in) {
        long done = row;
        if (shrink) {
            rgb.convert(in, fullRow.data());
            done = shrink->add(row, fullRow.data());
            if (done >= 0) shrink->take(pixels + static_cast<std::size_t>(done) * stride);
        } else {
            rgb.convert(in, pixels + std::size_t{row} * stride);
        }
        if (done >= 0 && progress.updated != nullptr)
            progress.updated(pixbuf, 0, static_cast<int>(done), width, 1, progress.user);
        return true;
    });
    switch (r.outcome) {
        case qf::reader::ReadResult::Complete: return owned.release();
        case qf::reader::ReadResult::EndedEarly: {
            // Shown as qfimg shows it, with qfimg's warning: in the log and
            // in the pixbuf's "warning" option.
            const std::string warning = qf::reader::endedEarlyWarning(r, info.header.height);
            g_warning("%s", warning.c_str());
            gdk_pixbuf_set_option(pixbuf, "warning", warning.c_str());
            return owned.release();
        }
        default: setError(error, GDK_PIXBUF_ERROR_FAILED, r.error); return nullptr;
    }
}

}  // namespace

bool sizeAllowed(std::uint64_t size, bool orMore, GError** error) {
    if (size < qf::reader::kMaxFileSize) return true;
    setError(error, GDK_PIXBUF_ERROR_FAILED, qf::reader::fileTooLarge(kPictureName, size, orMore));
    return false;
}

GdkPixbuf* decodeGem(std::vector<std::uint8_t> file, const Progress& progress, GError** error) {
    // No exception may leave for gdk-pixbuf's C code.
    try {
        return decode(std::move(file), progress, error);
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to decode the picture");
    } catch (const std::exception& e) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, e.what());
    }
    return nullptr;
}

}  // namespace qf::pixbuf
