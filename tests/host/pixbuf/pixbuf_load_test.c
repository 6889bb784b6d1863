/* SPDX-License-Identifier: MIT */
/* GEM pictures through gdk-pixbuf's own calls, as programs use them: the
 * whole file with gdk_pixbuf_new_from_file, and a GdkPixbufLoader fed in
 * small chunks. gdk-pixbuf chooses the loader itself: from the loader cache
 * that GDK_PIXBUF_MODULE_FILE names and the MIME type of the file's bytes.
 *
 *   pixbuf_load_test IMG REF [IMG REF ...]
 *
 * Each picture must equal its reference pixel for pixel:
 *   P4 (PBM)               1 = black, 0 = white
 *   P5 (PGM, maxval 15)    the plane value f of each pixel
 *   P6 (PPM, maxval 3)     GEM's own 16 colours (netpbm's), at 85 a step
 *   P6 (PPM, maxval 255)   the RGB colour itself, each channel within 1
 *                          (the corpus's rounding of 0..1000 palettes)
 * where a plane value f shows in GEM's own colours, and in square pixels:
 * the axis of the larger pixel size has round(n x larger / smaller) pixels,
 * each the reference's pixel under its centre. The resolution options x-dpi
 * and y-dpi must both be 25400 / the smaller pixel size in micrometres
 * (300 for a size of 0).
 * Exits 77 (skipped) when a file is missing, 1 on a mismatch. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    int width, height;
    guchar* rgb;   /* width x height x 3 */
    int tolerance; /* of each channel */
} Picture;

/* The corpus references' colours (maxval 3), entry f for plane value f. */
static const guchar kReferenceColours[16][3] = {
    {3, 3, 3}, {3, 0, 0}, {0, 3, 0}, {3, 3, 0}, {0, 0, 3}, {3, 0, 3}, {0, 3, 3}, {2, 2, 2},
    {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {0, 0, 0},
};

static int failures = 0;

static void fail(const char* what, const char* name) {
    fprintf(stderr, "FAIL: %s: %s\n", name, what);
    ++failures;
}

static int readNumber(FILE* f) {
    int c = fgetc(f);
    while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(f);
        c = fgetc(f);
    }
    int n = -1;
    while (c >= '0' && c <= '9') {
        n = (n < 0 ? 0 : n * 10) + (c - '0');
        c = fgetc(f);
    }
    return n; /* the one white-space byte after it is read */
}

static void setColour(guchar* out, const guchar* rgb) { memcpy(out, rgb, 3); }

/* GEM's colour of plane value f: the reference's at 85 a step. */
static void setGemColour(guchar* out, int f) {
    for (int c = 0; c < 3; ++c) out[c] = (guchar)(kReferenceColours[f][c] * 85);
}

/* The reference as the RGB picture the loader must give. */
static int readReference(const char* path, Picture* pic) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    char magic[2] = {0, 0};
    int ok = fread(magic, 1, 2, f) == 2 && magic[0] == 'P';
    const int kind = ok ? magic[1] - '0' : 0;
    pic->width = readNumber(f);
    pic->height = readNumber(f);
    const int maxval = kind == 4 ? 1 : readNumber(f);
    ok = ok && (kind == 4 || kind == 5 || kind == 6) && pic->width > 0 && pic->height > 0 && maxval > 0;
    pic->tolerance = kind == 6 && maxval == 255 ? 1 : 0;
    if (!ok) {
        fclose(f);
        return 0;
    }
    const size_t pixels = (size_t)pic->width * (size_t)pic->height;
    pic->rgb = g_malloc(pixels * 3);
    const size_t rowBytes =
        kind == 4 ? ((size_t)pic->width + 7) / 8 : (size_t)pic->width * (kind == 6 ? 3 : 1);
    guchar* row = g_malloc(rowBytes);
    for (int y = 0; ok && y < pic->height; ++y) {
        ok = fread(row, 1, rowBytes, f) == rowBytes;
        for (int x = 0; ok && x < pic->width; ++x) {
            guchar* out = pic->rgb + ((size_t)y * (size_t)pic->width + (size_t)x) * 3;
            if (kind == 4) {
                const guchar white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
                setColour(out, (row[x / 8] >> (7 - x % 8)) & 1 ? black : white);
            } else if (kind == 5) {
                ok = row[x] < 16;
                if (ok) setGemColour(out, row[x]);
            } else if (maxval == 255) {
                setColour(out, row + 3 * x);
            } else {
                int f = 0;
                while (f < 16 && memcmp(kReferenceColours[f], row + 3 * x, 3) != 0) ++f;
                ok = maxval == 3 && f < 16;
                if (ok) setGemColour(out, f);
            }
        }
    }
    g_free(row);
    fclose(f);
    return ok;
}

/* `ref` in square pixels for the header's pixel sizes (words 4 and 5). */
static Picture squared(const Picture* ref, const guchar* header) {
    const unsigned w = (unsigned)header[8] << 8 | header[9], h = (unsigned)header[10] << 8 | header[11];
    Picture out = *ref;
    if (w != 0 && h != 0 && w > h) out.width = (int)((2.0 * ref->width * w / h + 1) / 2);
    if (w != 0 && h != 0 && h > w) out.height = (int)((2.0 * ref->height * h / w + 1) / 2);
    out.rgb = g_malloc((size_t)out.width * (size_t)out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const long sx = (2L * x + 1) * ref->width / (2L * out.width);
            const long sy = (2L * y + 1) * ref->height / (2L * out.height);
            setColour(out.rgb + ((size_t)y * (size_t)out.width + (size_t)x) * 3,
                      ref->rgb + ((size_t)sy * (size_t)ref->width + (size_t)sx) * 3);
        }
    return out;
}

/* Whether gdk-pixbuf chose this project's loader. */
static int isGem(GdkPixbufFormat* format) {
    if (!format) return 0;
    gchar* name = gdk_pixbuf_format_get_name(format);
    const int gem = strcmp(name, "gem") == 0;
    g_free(name);
    return gem;
}

static int dpiOf(unsigned um) { return um == 0 ? 300 : (int)(25400 / um); }

static void checkPixbuf(GdkPixbuf* pb, const Picture* ref, const guchar* header, const char* name) {
    if (gdk_pixbuf_get_width(pb) != ref->width || gdk_pixbuf_get_height(pb) != ref->height) {
        fprintf(stderr, "  %d x %d, the reference %d x %d\n", gdk_pixbuf_get_width(pb),
                gdk_pixbuf_get_height(pb), ref->width, ref->height);
        fail("size", name);
        return;
    }
    if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_n_channels(pb) != 3 ||
        gdk_pixbuf_get_has_alpha(pb) || gdk_pixbuf_get_bits_per_sample(pb) != 8) {
        fail("not an 8-bit RGB pixbuf", name);
        return;
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < ref->height; ++y) {
        const guchar* got = pixels + (size_t)y * (size_t)stride;
        const guchar* want = ref->rgb + (size_t)y * (size_t)ref->width * 3;
        for (int i = 0; i < ref->width * 3; ++i) {
            if (abs(got[i] - want[i]) <= ref->tolerance) continue;
            const int x = i / 3;
            fprintf(stderr, "  pixel (%d, %d) is %d %d %d, the reference %d %d %d\n", x, y, got[3 * x],
                    got[3 * x + 1], got[3 * x + 2], want[3 * x], want[3 * x + 1], want[3 * x + 2]);
            fail("pixels", name);
            return;
        }
    }
    const char* keys[2] = {"x-dpi", "y-dpi"};
    const unsigned w = (unsigned)header[8] << 8 | header[9], h = (unsigned)header[10] << 8 | header[11];
    for (int i = 0; i < 2; ++i) {
        const unsigned um = w != 0 && h != 0 ? MIN(w, h) : i == 0 ? w : h;
        const char* got = gdk_pixbuf_get_option(pb, keys[i]);
        char want[16];
        snprintf(want, sizeof want, "%d", dpiOf(um));
        if (!got || strcmp(got, want) != 0) {
            fprintf(stderr, "  %s is %s, not %s\n", keys[i], got ? got : "missing", want);
            fail("resolution", name);
        }
    }
}

/* What the incremental loader's signals said. */
typedef struct {
    int sized, prepared;
    int width, height;
    int* rowUpdates;
    int badArea;
} Signals;

static void onSize(GdkPixbufLoader* l, int w, int h, gpointer p) {
    (void)l;
    Signals* s = p;
    ++s->sized;
    s->width = w;
    s->height = h;
}

static void onPrepared(GdkPixbufLoader* l, gpointer p) {
    (void)l;
    ++((Signals*)p)->prepared;
}

static void onUpdated(GdkPixbufLoader* l, int x, int y, int w, int h, gpointer p) {
    (void)l;
    Signals* s = p;
    if (x != 0 || w != s->width || y < 0 || h < 1 || y + h > s->height) {
        ++s->badArea;
        return;
    }
    for (int r = y; r < y + h; ++r) ++s->rowUpdates[r];
}

static void loadIncrementally(const guchar* file, gsize size, gsize chunk, const Picture* ref,
                              const char* name) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Signals s = {0, 0, 0, 0, g_new0(int, ref->height), 0};
    s.width = ref->width;
    s.height = ref->height;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSize), &s);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), &s);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), &s);
    GError* error = NULL;
    gboolean ok = TRUE;
    for (gsize at = 0; ok && at < size; at += chunk)
        ok = gdk_pixbuf_loader_write(loader, file + at, MIN(chunk, size - at), &error);
    ok = ok && gdk_pixbuf_loader_close(loader, &error);
    char what[64];
    snprintf(what, sizeof what, "incremental load, %zu-byte chunks", (size_t)chunk);
    if (error != NULL || !ok) {
        fprintf(stderr, "  %s\n", error ? error->message : "no error");
        fail(what, name);
    } else {
        if (!isGem(gdk_pixbuf_loader_get_format(loader))) fail("not the GEM loader", name);
        if (s.sized != 1 || s.prepared != 1 || s.badArea != 0) {
            fprintf(stderr, "  size-prepared %d, area-prepared %d times, %d areas outside the picture\n",
                    s.sized, s.prepared, s.badArea);
            fail(what, name);
        }
        for (int y = 0; y < ref->height; ++y)
            if (s.rowUpdates[y] != 1) {
                fprintf(stderr, "  row %d updated %d times\n", y, s.rowUpdates[y]);
                fail(what, name);
                break;
            }
        checkPixbuf(gdk_pixbuf_loader_get_pixbuf(loader), ref, file, name);
    }
    g_clear_error(&error);
    g_free(s.rowUpdates);
    g_object_unref(loader);
}

static void checkFile(const char* img, const Picture* ref) {
    guchar* file = NULL;
    gsize size = 0;
    GError* error = NULL;
    if (!g_file_get_contents(img, (gchar**)&file, &size, &error) || size < 16) {
        fail(error ? error->message : "shorter than a header", img);
        g_clear_error(&error);
        g_free(file);
        return;
    }
    Picture shown = squared(ref, file);
    int w = 0, h = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(img, &w, &h);
    if (!isGem(format) || w != shown.width || h != shown.height) fail("gdk_pixbuf_get_file_info", img);
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(img, &error);
    if (error != NULL || pb == NULL) {
        fprintf(stderr, "  %s\n", error ? error->message : "no error");
        fail("gdk_pixbuf_new_from_file", img);
    } else {
        checkPixbuf(pb, &shown, file, img);
    }
    g_clear_error(&error);
    if (pb) g_object_unref(pb);
    const gsize chunks[] = {1, 61, 4096};
    for (size_t i = 0; i < G_N_ELEMENTS(chunks); ++i) loadIncrementally(file, size, chunks[i], &shown, img);
    g_free(shown.rgb);
    g_free(file);
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (access(argv[i], R_OK) != 0) {
            printf("skipped: no %s\n", argv[i]);
            return 77;
        }
    }
    for (int i = 1; i < argc; i += 2) {
        Picture ref = {0, 0, NULL, 0};
        if (i + 1 >= argc) {
            fprintf(stderr, "usage: %s IMG REF [IMG REF ...]\n", argv[0]);
            return 2;
        }
        if (!readReference(argv[i + 1], &ref)) {
            fail("not a reference this test reads", argv[i + 1]);
        } else {
            const int before = failures;
            checkFile(argv[i], &ref);
            printf("%s %s: %d x %d\n", failures == before ? "ok" : "FAILED", argv[i], ref.width, ref.height);
        }
        g_free(ref.rgb);
    }
    return failures == 0 ? 0 : 1;
}
