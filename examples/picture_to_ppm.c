/* SPDX-License-Identifier: MIT */
/* A program of the picture library: writes a GEM IMG picture of any variant
 * to standard output as a binary PPM, row by row, and its facts to standard
 * error.
 *
 *     cc picture_to_ppm.c $(pkg-config --cflags --libs qf_picture) -o picture_to_ppm
 *     ./picture_to_ppm in.img > out.ppm
 *
 * Exit status 0 when the picture is whole, 1 when it cannot be read (a
 * picture whose data ends early is written, its missing rows white, and
 * fails), 2 for a usage error. */
#include <qf_picture.h>
#include <stdio.h>
#include <stdlib.h>

static int write_row(void* user, uint32_t row, const uint8_t* pixels) {
    const qf_picture* picture = (const qf_picture*)user;
    size_t bytes = qf_picture_row_bytes(picture, QF_PICTURE_ROWS_RGB);
    (void)row;
    return fwrite(pixels, 1, bytes, stdout) == bytes;
}

int main(int argc, char** argv) {
    qf_picture_error error;
    qf_picture_options options;
    qf_picture* picture;
    qf_picture_status status;
    size_t i;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.img > FILE.ppm\n", argv[0]);
        return 2;
    }
    qf_picture_options_init(&options);
    picture = qf_picture_open_file(argv[1], &options, &error);
    if (picture == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], error.message);
        return 1;
    }
    fprintf(stderr, "%s: %u x %u, %u planes, %u x %u dpi, %s header, %s\n", argv[1],
            (unsigned)qf_picture_width(picture), (unsigned)qf_picture_height(picture),
            qf_picture_planes(picture), (unsigned)qf_picture_dpi_x(picture),
            (unsigned)qf_picture_dpi_y(picture), qf_picture_variant(picture), qf_picture_shown(picture));
    for (i = 0; i < qf_picture_warning_count(picture); ++i)
        fprintf(stderr, "%s: warning: %s\n", argv[1], qf_picture_warning(picture, i));
    printf("P6\n%u %u\n255\n", (unsigned)qf_picture_width(picture), (unsigned)qf_picture_height(picture));
    status = qf_picture_read_rows(picture, QF_PICTURE_ROWS_RGB, write_row, picture, NULL, &error);
    if (status != QF_PICTURE_OK) fprintf(stderr, "%s: %s\n", argv[1], error.message);
    qf_picture_close(picture);
    if (fflush(stdout) != 0) return 1;
    return status == QF_PICTURE_OK ? EXIT_SUCCESS : 1;
}
