// SPDX-License-Identifier: MIT
/* A minimal C host for libqf_img.so: loads the module, drives one GEM IMG
 * file through the usual sequence of calls and writes a bilevel image as a
 * binary PBM (P4, 1 = black) on standard output; for the other formats it
 * prints the image header and the number of lines delivered.
 *
 *   minimal_host_c MODULE.so FILE.img > FILE.pbm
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
} Picture;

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
    if (header->hdrFormat == FormatBilevel)
        printf("P4\n%u %u\n", (unsigned)header->hdrWidth, (unsigned)header->hdrHeight);
    else
        printf("%u x %u, format %u, %u bits per pixel\n", (unsigned)header->hdrWidth,
               (unsigned)header->hdrHeight, (unsigned)header->hdrFormat, (unsigned)header->hdrBitsPerPixel);
}

static void onLine(const uint8_t* line, void* user1, void* user2) {
    Picture* pic = (Picture*)user1;
    uint32_t i;
    (void)user2;
    ++pic->lines;
    if (pic->header.hdrFormat != FormatBilevel) return;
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

    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE.so FILE.img\n", argv[0]);
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    getRtns = findGetRtns(module);
    bytes = readFile(argv[2], &size);
    if (getRtns == NULL || bytes == NULL) {
        fprintf(stderr, getRtns == NULL ? "no VwGetRtns in %s\n" : "cannot read %s\n",
                getRtns == NULL ? argv[1] : argv[2]);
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
        const int32_t unused[] = {RtnIdSection, RtnIdPaletteOpen, RtnIdPaletteColor, RtnIdPaletteClose};
        size_t i;
        for (i = 0; i < sizeof unused / sizeof unused[0]; ++i) setRtn(unused[i], NULL, proc);
        setRtn(RtnIdSignal, (SoRtn)onSignal, proc);
        setRtn(RtnIdImageHeader, (SoRtn)onHeader, proc);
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
        if (picture.header.hdrFormat != FormatBilevel) printf("%u lines\n", (unsigned)picture.lines);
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
