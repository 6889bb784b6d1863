// SPDX-License-Identifier: MIT
/* A minimal C host for libqf_img.so: checks that a file is GEM IMG, loads
 * the module, drives the file through the usual sequence of calls and writes
 * the picture on standard output: a bilevel image as a binary PBM (P4,
 * 1 = black), any other as a binary PPM (P6) in the colours of the palette
 * that the module sends at section start.
 *
 *   minimal_host_c MODULE.so FILE.img > FILE.pnm
 *
 * Plain C11: builds with -std=c11 -Wall -Wextra -pedantic -Werror.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qf_img/entry_points.h"
#include "qf_img/records.h"

/* The host's I/O object over a file read into memory. The module reaches it
 * through the FileHandle and hands it back to the read and seek calls, so
 * the IoObject comes first and the rest of the struct is the host's own. */
typedef struct MemoryIo {
    IoObject io;
    const unsigned char* bytes;
    size_t size;
    uint32_t pos;
} MemoryIo;

static int32_t ioRead(IoObject* self, void* dest, uint32_t count, uint32_t* got) {
    MemoryIo* m = (MemoryIo*)self;
    size_t start = m->pos < m->size ? m->pos : m->size;
    size_t n = m->size - start < count ? m->size - start : count;
    if (n != 0) memcpy(dest, m->bytes + start, n);
    m->pos += (uint32_t)n;
    *got = (uint32_t)n;
    return 0;
}

static int32_t ioSeek(IoObject* self, int32_t whence, uint32_t pos) {
    (void)whence; /* always 0: from the start of the file */
    ((MemoryIo*)self)->pos = pos;
    return 0;
}

/* What the routines see: user1 points here. */
typedef struct Picture {
    BitmapHeader header;
    uint32_t rowBytes;
    uint32_t lines;
    int done;
    unsigned char palette[256][3]; /* as sent by the palette routines; the rest black */
    unsigned colours;
} Picture;

static uint16_t word(const unsigned char* bytes, size_t at) {
    return (uint16_t)(bytes[at] << 8 | bytes[at + 1]);
}

/* The module reads any bytes as a picture (an empty file as 65535 x 65535
 * in four planes), so the host identifies the file first: NULL when the
 * header is that of a GEM IMG file, else what is wrong with it. */
static const char* notGemBecause(const unsigned char* bytes, size_t size) {
    unsigned words, planes, width, height;
    if (size < 16) return "shorter than a GEM IMG header (16 bytes)";
    words = word(bytes, 2);
    planes = word(bytes, 4);
    width = word(bytes, 12);
    height = word(bytes, 14);
    if (words < 8 || words > 2048) return "a header length that is not 8 to 2048 words";
    if ((size_t)words * 2 > size) return "a header longer than the file";
    if (!((planes >= 1 && planes <= 8) || planes == 15 || planes == 16 || planes == 24 || planes == 32))
        return "a plane count that is not 1 to 8, 15, 16, 24 or 32";
    if (width == 0 || width > 32767 || height == 0 || height > 32767) return "a size that is not 1 to 32767";
    return NULL;
}

static int32_t onSignal(int32_t code, int32_t zero, void* user1, void* user2) {
    (void)zero;
    (void)user2;
    if (code == SignalImageDone) ((Picture*)user1)->done = 1;
    return 0; /* never ask to stop */
}

static void onHeader(const BitmapHeader* header, void* user1, void* user2) {
    Picture* pic = (Picture*)user1;
    (void)user2;
    pic->header = *header;
    pic->rowBytes = (header->hdrWidth + 7) / 8;
    printf("%s\n%u %u\n%s", header->hdrFormat == FormatBilevel ? "P4" : "P6", (unsigned)header->hdrWidth,
           (unsigned)header->hdrHeight, header->hdrFormat == FormatBilevel ? "" : "255\n");
}

/* The palette comes at section start, after the header and before any
 * line: open, one call per entry (entry 0 first), close. Bilevel and 24-bit
 * pictures get none. */
static void onPaletteOpen(void* user1, void* user2) {
    (void)user2;
    ((Picture*)user1)->colours = 0;
}

static void onPaletteColor(int32_t red, int32_t green, int32_t blue, void* user1, void* user2) {
    Picture* pic = (Picture*)user1;
    (void)user2;
    if (pic->colours == 256) return;
    pic->palette[pic->colours][0] = (unsigned char)red;
    pic->palette[pic->colours][1] = (unsigned char)green;
    pic->palette[pic->colours][2] = (unsigned char)blue;
    ++pic->colours;
}

static void onPaletteClose(void* user1, void* user2) {
    (void)user1;
    (void)user2;
}

/* One pixel of a colour line: its palette entry, or for 24-bit lines the
 * three bytes as delivered. */
static void putColourPixel(const Picture* pic, const uint8_t* line, uint32_t x) {
    unsigned value;
    switch (pic->header.hdrFormat) {
        case FormatPlanar4: value = (unsigned)(line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu; break;
        case FormatIndexed8: value = line[x]; break;
        default: fwrite(line + 3 * (size_t)x, 1, 3, stdout); return;
    }
    fwrite(pic->palette[value], 1, 3, stdout);
}

static void onLine(const uint8_t* line, void* user1, void* user2) {
    Picture* pic = (Picture*)user1;
    uint32_t i;
    (void)user2;
    ++pic->lines;
    if (pic->header.hdrFormat != FormatBilevel) {
        for (i = 0; i < pic->header.hdrWidth; ++i) putColourPixel(pic, line, i);
        return;
    }
    /* Bilevel lines arrive complemented (a clear bit is black); PBM has
     * 1 = black, so complement back and clear the pad bits of the row. */
    for (i = 0; i < pic->rowBytes; ++i) {
        unsigned char byte = (unsigned char)~line[i];
        if (i + 1 == pic->rowBytes && pic->header.hdrWidth % 8 != 0)
            byte &= (unsigned char)(0xFF << (8 - pic->header.hdrWidth % 8));
        putchar(byte);
    }
}

static unsigned char* readFile(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t used = 0, room = 0, n;
    if (f == NULL) return NULL;
    do {
        if (used == room) {
            unsigned char* grown = realloc(bytes, room = room ? 2 * room : 65536);
            if (grown == NULL) break;
            bytes = grown;
        }
        n = fread(bytes + used, 1, room - used, f);
        used += n;
    } while (n != 0);
    fclose(f);
    *size = used;
    return bytes;
}

/* dlsym hands out an object pointer; ISO C converts it to a function
 * pointer only by copying its bytes. */
static VwGetRtnsFn* findGetRtns(void* module) {
    VwGetRtnsFn* fn = NULL;
    void* symbol = dlsym(module, "VwGetRtns");
    if (symbol != NULL) memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

int main(int argc, char** argv) {
    void* module;
    VwGetRtnsFn* getRtns;
    EntryTable table;
    ImgProc* defaults;
    ImgLocal* local = NULL;
    ImgProc* proc;
    Picture picture;
    MemoryIo io;
    FileHandle file;
    FileInfo info;
    void* hostValue = NULL;
    int status = 0;
    size_t size = 0;
    unsigned char* bytes;
    const char* notGem;

    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE.so FILE.img\n", argv[0]);
        return 2;
    }
    bytes = readFile(argv[2], &size);
    if (bytes == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    notGem = notGemBecause(bytes, size);
    if (notGem != NULL) {
        fprintf(stderr, "%s: not a GEM IMG file: %s\n", argv[2], notGem);
        free(bytes);
        return 1;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    getRtns = findGetRtns(module);
    if (getRtns == NULL) {
        fprintf(stderr, "no VwGetRtns in %s\n", argv[1]);
        return 1;
    }

    /* 1. The entry points, then the module-level set-up. VwLocalUp fills the
     * routine slots of a record of ours with the do-nothing routine. */
    memset(&table, 0, sizeof table);
    getRtns(&table, 30);
    defaults = calloc(1, sizeof *defaults);
    if (defaults == NULL) return 1;
    ((VwLocalUpFn*)table.slot[EntryLocalUp])(NULL, &local, defaults);

    /* 2. One stream: record, user values, routines, open, section, read, close. */
    proc = ((VwAllocProcFn*)table.slot[EntryAllocProc])();
    if (proc == NULL) return 1;
    memset(&picture, 0, sizeof picture);
    ((VwSetUserFn*)table.slot[EntrySetUser])(&picture, NULL, proc);
    {
        VwSetSoRtnFn* setRtn = (VwSetSoRtnFn*)table.slot[EntrySetSoRtn];
        setRtn(RtnIdSection, NULL, proc); /* the do-nothing routine: one bitmap section */
        setRtn(RtnIdSignal, (SoRtn)onSignal, proc);
        setRtn(RtnIdImageHeader, (SoRtn)onHeader, proc);
        setRtn(RtnIdPaletteOpen, (SoRtn)onPaletteOpen, proc);
        setRtn(RtnIdPaletteColor, (SoRtn)onPaletteColor, proc);
        setRtn(RtnIdPaletteClose, (SoRtn)onPaletteClose, proc);
        setRtn(RtnIdLine, (SoRtn)onLine, proc);
    }

    memset(&io, 0, sizeof io);
    io.io.read = ioRead;
    io.io.seek = ioSeek;
    io.bytes = bytes;
    io.size = size;
    memset(&file, 0, sizeof file);
    file.io = &io.io;
    memset(&info, 0, sizeof info);
    if (((VwStreamOpenFn*)table.slot[EntryStreamOpen])(&file, ImgFileTypeId, NULL, &info, proc) != ImgOk) {
        fprintf(stderr, "the module cannot open %s\n", argv[2]);
        status = 1;
    } else {
        VwStreamReadFn* read = (VwStreamReadFn*)table.slot[EntryStreamRead];
        fprintf(stderr, "%s: %s\n", argv[2], info.name);
        ((VwStreamSectionFn*)table.slot[EntryStreamSection])(&file, proc);
        while (!picture.done && proc->save.lineNo < proc->header.hdrHeight) read(&file, proc);
    }
    ((VwStreamCloseFn*)table.slot[EntryStreamClose])(&file, proc);
    ((VwFreeProcFn*)table.slot[EntryFreeProc])(proc);

    /* 3. Module tear-down. */
    ((VwLocalDownFn*)table.slot[EntryLocalDown])(local, &hostValue);
    free(defaults);
    free(bytes);
    dlclose(module);
    return status;
}
