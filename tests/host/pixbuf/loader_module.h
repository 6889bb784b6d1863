// SPDX-License-Identifier: MIT
// The built loader's own calls, as gdk-pixbuf takes them from the module.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pixbuftest {

// Loads the built module once, lets it fill its own table of entry points, and drives a load
// through that table without a GdkPixbufLoader in between. A caller sets the asked size on a
// DirectLoad, calls run with the whole file, then reads the recorded results. The callbacks run
// inside run and reach the object through the user pointer, so it must stay in place until run
// returns.
inline const GdkPixbufModule& loaderModule() {
    static const GdkPixbufModule module = [] {
        GdkPixbufModule m{};
        // The handle is not closed, because the table's function pointers lead into the library.
        // If a throw below leaves the static unset, the next call tries again.
        void* handle = dlopen(QF_PIXBUF_LOADER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(dlerror());
        auto fill = reinterpret_cast<GdkPixbufModuleFillVtableFunc>(dlsym(handle, "fill_vtable"));
        if (fill == nullptr) throw std::runtime_error("no fill_vtable");
        fill(&m);
        return m;
    }();
    return module;
}

// Two RGB pixbufs of the same size and pixels.
inline bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b)) return false;
    // Rows are compared one by one because a rowstride may include padding: at width 5 only 15
    // bytes of a row are pixels.
    for (int y = 0; y < h; ++y)
        if (std::memcmp(gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a),
                        gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b), std::size_t(3) * w) != 0)
            return false;
    return true;
}

// An incremental load through the module's own calls, fed in one piece,
// with a size asked for as gdk-pixbuf asks (-1: the picture's own).
struct DirectLoad {
    int askedWidth = -1, askedHeight = -1;
    GdkPixbuf* prepared = nullptr;  // the loader's picture, a reference of ours
    bool whiteWhenPrepared = false;
    bool fed = false, stopped = false;  // what load_increment and stop_load answered
    std::string error;                  // stop_load's, else load_increment's

    DirectLoad() = default;
    // A copy would release the same reference twice.
    DirectLoad(const DirectLoad&) = delete;
    DirectLoad& operator=(const DirectLoad&) = delete;
    ~DirectLoad() {
        if (prepared != nullptr) g_object_unref(prepared);
    }

    void run(const std::vector<std::uint8_t>& file) {
        const GdkPixbufModule& m = loaderModule();
        const auto onSize = [](gint* w, gint* h, gpointer user) {
            const auto* self = static_cast<DirectLoad*>(user);
            // A negative value leaves that axis as the loader proposed it, each axis on its own.
            if (self->askedWidth >= 0) *w = self->askedWidth;
            if (self->askedHeight >= 0) *h = self->askedHeight;
        };
        const auto onPrepared = [](GdkPixbuf* p, GdkPixbufAnimation*, gpointer user) {
            auto* self = static_cast<DirectLoad*>(user);
            self->prepared = GDK_PIXBUF(g_object_ref(p));
            const guchar* px = gdk_pixbuf_read_pixels(p);
            const int stride = gdk_pixbuf_get_rowstride(p), w = gdk_pixbuf_get_width(p);
            // Judged now, since later decoding may write into this same pixbuf.
            self->whiteWhenPrepared = true;
            for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
                for (int i = 0; i < 3 * w; ++i) self->whiteWhenPrepared &= px[y * stride + i] == 255;
        };
        const auto onUpdated = [](GdkPixbuf*, int, int, int, int, gpointer) {};
        GError* e = nullptr;
        gpointer context = m.begin_load(onSize, onPrepared, onUpdated, this, &e);
        if (context == nullptr) throw std::runtime_error("begin_load failed");
        fed = m.load_increment(context, file.data(), static_cast<guint>(file.size()), &e);
        if (e != nullptr) error = e->message;
        // A GError pointer must be null again before it is passed to another call.
        g_clear_error(&e);
        // Called even when load_increment failed, since this is what ends the context.
        stopped = m.stop_load(context, &e);
        if (e != nullptr) error = e->message;
        g_clear_error(&e);
    }
};

}  // namespace pixbuftest
