// SPDX-License-Identifier: MIT
// A minimal host for libqf_img.so: checks that a file is GEM IMG, loads the
// module, drives the file through the usual sequence of calls and prints the
// image as text.
//
//   minimal_host MODULE.so [--stop-every-line] [FILE.img]
//
// Without FILE it decodes a small picture built into this program. With
// --stop-every-line it asks the module to return after every line (as a host
// that hands control back between lines does), yet gets every row: see
// onSignal. The last line printed sums up the rows, the read calls made and
// a checksum of every delivered line.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qf_img/entry_points.h"
#include "qf_img/records.h"

namespace {

// A 16 x 4 bilevel image: a frame, coded with solid and literal runs and a
// vertical replication record for the two identical middle rows.
const std::uint8_t kBuiltIn[] = {
    0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01,  // version, 8 words, 1 plane, pattern 1
    0x00, 0x55, 0x00, 0x55, 0x00, 0x10, 0x00, 0x04,  // 85 um pixels, 16 x 4
    0x82,                                            // row 0: two bytes of black
    0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0x80, 0x01,  // rows 1-2: replicated twice, |      |
    0x82,                                            // row 3: black
};

// The host's I/O object over an in-memory file.
struct MemoryIo {
    IoObject io;
    const std::vector<std::uint8_t>* bytes;
    std::uint32_t pos;
};

std::int32_t ioRead(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got) {
    auto* m = reinterpret_cast<MemoryIo*>(self);
    const std::size_t size = m->bytes->size();
    const std::size_t start = m->pos < size ? m->pos : size;
    const std::size_t n = count < size - start ? count : size - start;
    if (n != 0) std::memcpy(dest, m->bytes->data() + start, n);
    m->pos += static_cast<std::uint32_t>(n);
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t ioSeek(IoObject* self, std::int32_t, std::uint32_t pos) {
    reinterpret_cast<MemoryIo*>(self)->pos = pos;
    return 0;
}

// What the routines see: user1 points here.
struct Picture {
    const ImgProc* proc = nullptr;
    BitmapHeader header{};
    bool done = false;
    bool stopEveryLine = false;
    std::uint32_t rows = 0;
    std::uint64_t checksum = 14695981039346656037ull;  // FNV-1a over every delivered line
};

// A stop request is honoured before the copies of a replicated line are
// handed out, and copies still owed then apply to the next line of the file:
// a host that stops while more than one copy is owed loses rows. So it asks
// to stop only when the record's repeatCount is 1 or less.
std::int32_t onSignal(std::int32_t code, std::int32_t, void* user1, void*) {
    auto* pic = static_cast<Picture*>(user1);
    if (code == SignalImageDone) pic->done = true;
    if (code != SignalLineDone || !pic->stopEveryLine) return 0;
    return pic->proc->save.repeatCount <= 1 ? 1 : 0;
}

void onHeader(const BitmapHeader* header, void* user1, void*) {
    auto* pic = static_cast<Picture*>(user1);
    pic->header = *header;
    std::printf("%u x %u, format %u, %u bit(s) per pixel, %u x %u dpi\n", header->hdrWidth, header->hdrHeight,
                header->hdrFormat, header->hdrBitsPerPixel, header->hdrHorzDpi, header->hdrVertDpi);
}

void onLine(const std::uint8_t* line, void* user1, void*) {
    auto* pic = static_cast<Picture*>(user1);
    ++pic->rows;
    for (std::uint32_t i = 0; i < pic->proc->lineBytes; ++i)
        pic->checksum = (pic->checksum ^ line[i]) * 1099511628211ull;
    if (pic->header.hdrFormat != FormatBilevel) {
        std::printf("line %u: %u bytes\n", pic->proc->save.lineNo, pic->proc->lineBytes);
        return;
    }
    // Bilevel data arrives complemented: a clear bit is a black pixel.
    for (std::uint32_t x = 0; x < pic->header.hdrWidth && x < 100; ++x)
        std::putchar((line[x / 8] >> (7 - x % 8) & 1) ? '.' : '#');
    std::putchar('\n');
}

bool readFile(const char* path, std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The module reads any bytes as a picture (an empty file as 65535 x 65535 in
// four planes), so the host identifies the file first: null when the header
// is that of a GEM IMG file, else what is wrong with it.
const char* notGemBecause(const std::vector<std::uint8_t>& b) {
    auto word = [&](std::size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); };
    if (b.size() < 16) return "shorter than a GEM IMG header (16 bytes)";
    const unsigned words = word(2), planes = word(4), width = word(12), height = word(14);
    if (words < 8 || words > 2048) return "a header length that is not 8 to 2048 words";
    if (std::size_t{words} * 2 > b.size()) return "a header longer than the file";
    if (!((planes >= 1 && planes <= 8) || planes == 15 || planes == 16 || planes == 24 || planes == 32))
        return "a plane count that is not 1 to 8, 15, 16, 24 or 32";
    if (width == 0 || width > 32767 || height == 0 || height > 32767) return "a size that is not 1 to 32767";
    return nullptr;
}

template <class Fn>
Fn slot(const EntryTable& table, unsigned index) {
    return reinterpret_cast<Fn>(table.slot[index]);
}

}  // namespace

int main(int argc, char** argv) {
    bool stopEveryLine = false;
    std::vector<const char*> paths;  // the module, then the file
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stop-every-line") == 0)
            stopEveryLine = true;
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty() || paths.size() > 2) {
        std::fprintf(stderr, "usage: %s MODULE.so [--stop-every-line] [FILE.img]\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> bytes(std::begin(kBuiltIn), std::end(kBuiltIn));
    if (paths.size() > 1) {
        bytes.clear();
        if (!readFile(paths[1], bytes)) {
            std::fprintf(stderr, "cannot read %s\n", paths[1]);
            return 1;
        }
        if (const char* why = notGemBecause(bytes)) {
            std::fprintf(stderr, "%s: not a GEM IMG file: %s\n", paths[1], why);
            return 1;
        }
    }
    void* module = dlopen(paths[0], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", paths[0], dlerror());
        return 1;
    }

    // 1. The entry points, then the module-level set-up.
    auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(dlsym(module, "VwGetRtns"));
    EntryTable table{};
    getRtns(&table, 30);
    ImgProc defaults{};  // VwLocalUp fills its routine slots; unused here
    ImgLocal* local = nullptr;
    slot<decltype(&VwLocalUp)>(table, EntryLocalUp)(nullptr, &local, &defaults);

    // 2. One stream: record, user values, routines, open, section, read, close.
    ImgProc* proc = slot<decltype(&VwAllocProc)>(table, EntryAllocProc)();
    if (proc == nullptr) return 1;
    Picture picture;
    picture.proc = proc;
    picture.stopEveryLine = stopEveryLine;
    slot<decltype(&VwSetUser)>(table, EntrySetUser)(&picture, nullptr, proc);
    auto setRtn = slot<decltype(&VwSetSoRtn)>(table, EntrySetSoRtn);
    for (std::int32_t id : {RtnIdSection, RtnIdPaletteOpen, RtnIdPaletteColor, RtnIdPaletteClose})
        setRtn(id, nullptr, proc);  // not needed here: the do-nothing routine
    setRtn(RtnIdSignal, reinterpret_cast<SoRtn>(&onSignal), proc);
    setRtn(RtnIdImageHeader, reinterpret_cast<SoRtn>(&onHeader), proc);
    setRtn(RtnIdLine, reinterpret_cast<SoRtn>(&onLine), proc);

    MemoryIo io{{}, &bytes, 0};
    io.io.read = &ioRead;
    io.io.seek = &ioSeek;
    FileHandle file{};
    file.io = &io.io;
    std::uint8_t fileInfo[64] = {};
    int status = 0;
    if (slot<decltype(&VwStreamOpen)>(table, EntryStreamOpen)(&file, ImgFileTypeId, nullptr, fileInfo,
                                                              proc) != 0) {
        std::fprintf(stderr, "the module cannot open this file\n");
        status = 1;
    } else {
        std::printf("file type: %s\n", reinterpret_cast<const char*>(fileInfo + 24));
        slot<decltype(&VwStreamSection)>(table, EntryStreamSection)(&file, proc);
        // Reading is over when lineNo reaches the height: a picture of
        // height 0 never signals that it is done.
        auto read = slot<decltype(&VwStreamRead)>(table, EntryStreamRead);
        unsigned calls = 0;
        while (!picture.done && proc->save.lineNo < proc->header.hdrHeight) {
            read(&file, proc);
            ++calls;
        }
        std::printf("rows %u, read calls %u, checksum %016llx\n", picture.rows, calls,
                    static_cast<unsigned long long>(picture.checksum));
    }
    slot<decltype(&VwStreamClose)>(table, EntryStreamClose)(&file, proc);
    slot<decltype(&VwFreeProc)>(table, EntryFreeProc)(proc);

    // 3. Module tear-down.
    void* hostValue = nullptr;
    slot<decltype(&VwLocalDown)>(table, EntryLocalDown)(local, &hostValue);
    dlclose(module);
    return status;
}
