/* SPDX-License-Identifier: MIT */
/* libqf_picture: GEM Bitmap (IMG) pictures of every variant for C programs.
 *
 *     qf_picture_error error;
 *     qf_picture* picture = qf_picture_open_file("in.img", NULL, &error);
 *     if (!picture) { fprintf(stderr, "%s\n", error.message); ... }
 *     uint32_t width = qf_picture_width(picture), height = qf_picture_height(picture);
 *     uint8_t* rgb = malloc((size_t)width * height * 3);
 *     if (qf_picture_read(picture, QF_PICTURE_ROWS_RGB, rgb, (size_t)width * 3, &error) != QF_PICTURE_OK) ...
 *     qf_picture_close(picture);
 *
 * A picture hands out the file's own pixel grid: width x height pixels, at
 * the horizontal and vertical resolution it declares (square pixels on
 * request). Its rows are read
 * once, in order, as RGB (3 bytes a pixel) or, for pictures with a palette,
 * as one palette index a pixel.
 *
 * Threads: any number of pictures may be opened and read at once on
 * different threads; one picture is used by one thread at a time. The
 * decoding module libqf_img.so is loaded once for the process, on the first
 * open that needs it.
 *
 * Strings returned by the library belong to the picture (or are static) and
 * stay valid until qf_picture_close. */
#ifndef QF_PICTURE_H
#define QF_PICTURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. qf_picture_version() gives the library's. */
#define QF_PICTURE_VERSION_MAJOR 1
#define QF_PICTURE_VERSION_MINOR 0
#define QF_PICTURE_VERSION_PATCH 0

typedef struct qf_picture qf_picture;

typedef enum qf_picture_status {
    QF_PICTURE_OK = 0,
    QF_PICTURE_CANNOT_READ = 1,   /* the file cannot be opened or read, or holds 4 GiB or more */
    QF_PICTURE_NOT_GEM = 2,       /* the bytes are not a GEM IMG picture */
    QF_PICTURE_SHOWN_IN_PART = 3, /* only the module shows it, and only in part (allow_partial) */
    QF_PICTURE_TOO_LARGE = 4,     /* more pixels than the options' max_pixels */
    QF_PICTURE_MODULE_FAILED = 5, /* libqf_img.so cannot be loaded, or cannot open the file */
    QF_PICTURE_ENDED_EARLY = 6,   /* the data ends before the last row (see qf_picture_read_rows) */
    QF_PICTURE_READ_FAILED = 7,   /* a read error, or the file changed while it was read */
    QF_PICTURE_STOPPED = 8,       /* the row callback answered 0 */
    QF_PICTURE_BAD_ARGUMENT = 9,  /* a null pointer, a short stride, indices of true colour, a second read */
    QF_PICTURE_NO_MEMORY = 10
} qf_picture_status;

/* A failure: its status and a message for people (UTF-8, without the file's
 * name but for QF_PICTURE_CANNOT_READ), cut to fit. */
typedef struct qf_picture_error {
    qf_picture_status status;
    char message[512];
} qf_picture_error;

/* The colours of 2 to 4 planes without a palette of their own. */
typedef enum qf_picture_colours {
    QF_PICTURE_COLOURS_GEM = 0,    /* GEM's own 16, as PC GEM's VGA and EGA drivers show them */
    QF_PICTURE_COLOURS_MODULE = 1, /* the module's, as its palette routines hand them out */
    QF_PICTURE_COLOURS_GIVEN = 2   /* the options' palette */
} qf_picture_colours;

typedef struct qf_picture_options {
    uint64_t max_pixels;     /* refused above this many pixels, before decoding; 0: no limit */
    int strict;              /* an early end of the data fails the read (no background rows) */
    int allow_partial;       /* a file that only the module shows in part opens, with a warning */
    const char* module_path; /* libqf_img.so to load; NULL: beside this library, else where it is installed */
    /* Non-square pixels as square ones: the axis of the larger pixels gets
     * more of them (max_pixels applies to the picture so made), at the
     * finer axis's resolution on both. */
    int square_pixels;
    qf_picture_colours colours;
    const uint8_t* palette; /* QF_PICTURE_COLOURS_GIVEN: red, green, blue of entry 0, 1, ... (copied) */
    size_t palette_size;    /* entries in `palette`; plane values past them are black */
} qf_picture_options;

/* The defaults: 256 megapixels, not strict, no partial pictures, the file's
 * own pixel grid, GEM's colours. */
void qf_picture_options_init(qf_picture_options* options);

/* Opens and identifies a picture; NULL with `error` filled when it cannot be
 * shown. `options` and `error` may be NULL. "-" is standard input. */
qf_picture* qf_picture_open_file(const char* path, const qf_picture_options* options,
                                 qf_picture_error* error);
/* The same for `size` bytes in memory, which are copied. */
qf_picture* qf_picture_open_memory(const void* bytes, size_t size, const qf_picture_options* options,
                                   qf_picture_error* error);
void qf_picture_close(qf_picture* picture);

/* Nonzero when `size` bytes (16 are needed) begin like a GEM IMG picture:
 * the header test that opening makes, short of the file's length. */
int qf_picture_identify(const void* bytes, size_t size);

/* The picture's facts. */
uint32_t qf_picture_width(const qf_picture* picture);
uint32_t qf_picture_height(const qf_picture* picture);
/* Dots per inch, horizontal and vertical (300 when the file gives no pixel size). */
uint32_t qf_picture_dpi_x(const qf_picture* picture);
uint32_t qf_picture_dpi_y(const qf_picture* picture);
/* The header's bit planes (1 to 8, 15, 16, 24, 32). */
unsigned qf_picture_planes(const qf_picture* picture);
/* The header's form: "plain", "9-word header", "XIMG", "STTT", "TIMG" or "palette words". */
const char* qf_picture_variant(const qf_picture* picture);
/* What is shown, e.g. "16 colours from the module's palette; decoded by the module". */
const char* qf_picture_shown(const qf_picture* picture);
/* Where the colours come from: "none" (true colour), "black and white", "file", "gem", "module",
 * "given" or "grey". */
const char* qf_picture_palette_source(const qf_picture* picture);
/* Warnings for the user (a palette missing or not used, a picture shown in part). */
size_t qf_picture_warning_count(const qf_picture* picture);
const char* qf_picture_warning(const qf_picture* picture, size_t index); /* NULL past the end */

/* The palette of the indexed rows: 0 entries for true colour, else 2, 16 or
 * 256. Entry i colours index i; `rgb` receives red, green, blue. Returns 0
 * past the end. */
size_t qf_picture_palette_size(const qf_picture* picture);
int qf_picture_palette_entry(const qf_picture* picture, size_t index, uint8_t rgb[3]);

typedef enum qf_picture_rows {
    QF_PICTURE_ROWS_RGB = 0,  /* 3 bytes a pixel: red, green, blue */
    QF_PICTURE_ROWS_INDEX = 1 /* 1 byte a pixel: an entry of the palette (pictures with one only) */
} qf_picture_rows;

/* Bytes of one row in the given form. */
size_t qf_picture_row_bytes(const qf_picture* picture, qf_picture_rows rows);

/* Receives row `row` (0-based, in order, each once); returns nonzero to go on. */
typedef int (*qf_picture_row_fn)(void* user, uint32_t row, const uint8_t* pixels);

/* Reads every row once, in order, to the callback. A file whose data ends
 * early hands out its missing rows as the background (white) and returns
 * QF_PICTURE_ENDED_EARLY, with the first missing row in `first_missing_row`
 * (may be NULL); with strict the rows stop there. A picture is read once. */
qf_picture_status qf_picture_read_rows(qf_picture* picture, qf_picture_rows rows, qf_picture_row_fn fn,
                                       void* user, uint32_t* first_missing_row, qf_picture_error* error);
/* The same into `buffer`: height rows of qf_picture_row_bytes, `stride` bytes apart. */
qf_picture_status qf_picture_read(qf_picture* picture, qf_picture_rows rows, uint8_t* buffer, size_t stride,
                                  qf_picture_error* error);

/* The library's version, e.g. "1.0.0". */
const char* qf_picture_version(void);

#ifdef __cplusplus
}
#endif

#endif
