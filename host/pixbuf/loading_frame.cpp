// SPDX-License-Identifier: MIT
#include "loading_frame.h"

namespace {

// Defines two GObject types, an animation around one pixbuf and an iterator over it, so that
// gdk-pixbuf can ask whether the picture is still loading. newLoadingFrame makes the animation,
// and get_iter makes iterators that point back to it. An iterator copies no state: it reads the
// pixbuf and the loaded flag through its frame, so setFrameLoaded shows at once in iterators made
// earlier.
struct QfLoadingFrame {
    // Must stay the first member: frameOf casts between the base instance's address and this
    // struct's.
    GdkPixbufAnimation parent;
    GdkPixbuf* pixbuf;
    // GObject zero-fills a new instance, so this starts FALSE; nothing here turns it back once it
    // is TRUE.
    gboolean loaded;
};
struct QfLoadingFrameClass {
    GdkPixbufAnimationClass parent;
};

// The frame's one iterator state: the picture, as far as it has come.
struct QfLoadingFrameIter {
    GdkPixbufAnimationIter parent;
    QfLoadingFrame* frame;
};
struct QfLoadingFrameIterClass {
    GdkPixbufAnimationIterClass parent;
};

// Set by the class initialisers, so that the finalizers can chain up after dropping their own
// references.
gpointer frameParent = nullptr;
gpointer iterParent = nullptr;

QfLoadingFrame* frameOf(gpointer p) { return reinterpret_cast<QfLoadingFrame*>(p); }
QfLoadingFrameIter* iterOf(gpointer p) { return reinterpret_cast<QfLoadingFrameIter*>(p); }

void frameFinalize(GObject* object) {
    g_clear_object(&frameOf(object)->pixbuf);
    G_OBJECT_CLASS(frameParent)->finalize(object);
}

void iterFinalize(GObject* object) {
    g_clear_object(&iterOf(object)->frame);
    G_OBJECT_CLASS(iterParent)->finalize(object);
}

GType iterType();

// A still picture: one frame, shown for ever (-1), that never changes.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void frameClassInit(gpointer c, gpointer) {
    frameParent = g_type_class_peek_parent(c);
    G_OBJECT_CLASS(c)->finalize = frameFinalize;
    GdkPixbufAnimationClass* a = GDK_PIXBUF_ANIMATION_CLASS(c);
    a->is_static_image = [](GdkPixbufAnimation*) -> gboolean { return TRUE; };
    // Lends the frame's own reference; a caller that keeps the picture longer than the frame must
    // take one.
    a->get_static_image = [](GdkPixbufAnimation* self) { return frameOf(self)->pixbuf; };
    a->get_size = [](GdkPixbufAnimation* self, int* width, int* height) {
        if (width != nullptr) *width = gdk_pixbuf_get_width(frameOf(self)->pixbuf);
        if (height != nullptr) *height = gdk_pixbuf_get_height(frameOf(self)->pixbuf);
    };
    a->get_iter = [](GdkPixbufAnimation* self, const GTimeVal*) {
        auto* iter = iterOf(g_object_new(iterType(), nullptr));
        // This reference keeps the frame, and so its pixbuf, alive until iterFinalize drops it.
        iter->frame = frameOf(g_object_ref(self));
        return GDK_PIXBUF_ANIMATION_ITER(iter);
    };
}

void iterClassInit(gpointer c, gpointer) {
    iterParent = g_type_class_peek_parent(c);
    G_OBJECT_CLASS(c)->finalize = iterFinalize;
    GdkPixbufAnimationIterClass* i = GDK_PIXBUF_ANIMATION_ITER_CLASS(c);
    i->get_delay_time = [](GdkPixbufAnimationIter*) { return -1; };
    i->get_pixbuf = [](GdkPixbufAnimationIter* self) { return iterOf(self)->frame->pixbuf; };
    i->on_currently_loading_frame = [](GdkPixbufAnimationIter* self) -> gboolean {
        return !iterOf(self)->frame->loaded;
    };
    i->advance = [](GdkPixbufAnimationIter*, const GTimeVal*) -> gboolean { return FALSE; };
}
G_GNUC_END_IGNORE_DEPRECATIONS

// Registered once for the process (gdk-pixbuf never unloads its loaders).
GType frameType() {
    // A type name can be registered only once; the static's guarded initialisation holds
    // concurrent first calls to one registration.
    static const GType type = g_type_register_static_simple(GDK_TYPE_PIXBUF_ANIMATION, "QfGemLoadingFrame",
                                                            sizeof(QfLoadingFrameClass), frameClassInit,
                                                            sizeof(QfLoadingFrame), nullptr, GTypeFlags{});
    return type;
}

GType iterType() {
    static const GType type = g_type_register_static_simple(
        GDK_TYPE_PIXBUF_ANIMATION_ITER, "QfGemLoadingFrameIter", sizeof(QfLoadingFrameIterClass),
        iterClassInit, sizeof(QfLoadingFrameIter), nullptr, GTypeFlags{});
    return type;
}

}  // namespace

namespace qf::pixbuf {

GdkPixbufAnimation* newLoadingFrame(GdkPixbuf* pixbuf) {
    auto* frame = frameOf(g_object_new(frameType(), nullptr));
    frame->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    return GDK_PIXBUF_ANIMATION(frame);
}

void setFrameLoaded(GdkPixbufAnimation* frame) { frameOf(frame)->loaded = TRUE; }

}  // namespace qf::pixbuf
