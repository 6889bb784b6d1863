// SPDX-License-Identifier: MIT
// Records shared between the module and its host, with fixed byte layouts.
//
// Everything here is part of the binary contract with the host: a 64-bit
// machine, 8-byte pointers and handles, integers in the machine's byte order.
// Every offset the host relies on is pinned by a QF_LAYOUT_CHECK below.
//
// The header compiles as C (C11 or later) and as C++ (C++17 or later).
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#endif

// One macro for the layout checks, so that C and C++ hosts see the same ones.
#ifdef __cplusplus
#define QF_LAYOUT_CHECK(condition) static_assert(condition, #condition)
#else
#define QF_LAYOUT_CHECK(condition) _Static_assert(condition, #condition)
#endif

// A named constant: typed in C++, an enumeration constant (an int) in C.
#ifdef __cplusplus
#define QF_CONSTANT(type, name, value) inline constexpr type name = value
#else
#define QF_CONSTANT(type, name, value) enum { name = (value) }
#endif

// The underlying type of an enumeration, where the language has one (C++).
#ifdef __cplusplus
#define QF_ENUM_TYPE(type) : type
#else
#define QF_ENUM_TYPE(type)
#endif

// Host memory handle (SYSNativeAlloc and friends). 0 means "no block".
typedef uint64_t SysHandle;

// ---------------------------------------------------------------- codes

// hdrFormat values.
enum QF_ENUM_TYPE(uint32_t) {
    FormatIndexed8 = 2,  // 8 bits per pixel
    FormatBilevel = 4,   // 1 bit per pixel
    FormatPlanar4 = 8,   // 4 bits per pixel, built from four planes
    FormatRgb24 = 32,    // 24 bits per pixel
};

// Codes passed to the signal routine.
enum QF_ENUM_TYPE(int32_t) {
    SignalImageDone = 2,
    SignalLineDone = 8,
};

// The section kind announced at section start.
QF_CONSTANT(int32_t, SectionKindBitmap, 4);

// The file type this module reads, and the global option it consults.
QF_CONSTANT(int16_t, ImgFileTypeId, 1513);
QF_CONSTANT(uint32_t, ScratchSizeOption, 112);

// Results of the stream calls.
enum QF_ENUM_TYPE(int32_t) {
    ImgOk = 0,
    ImgWrongType = -1,  // VwStreamOpen: not our file type id
    ImgNoData = -1,     // VwStreamSeek: the restore found no data
    ImgNoLineBuffer = 13,
};

QF_CONSTANT(size_t, ImgBlockSize, 4096);
QF_CONSTANT(size_t, SoRtnSlotCount, 150);
QF_CONSTANT(size_t, EntryTableSlotCount, 36);

// ---------------------------------------------------------------- records

// Reading position and line-delivery state; the host copies it out and back
// in as one 12-byte unit.
typedef struct ImgSave {
    uint32_t savePos;
    uint16_t lineNo;
    uint16_t repeatCount;
    int16_t skipHalf;
    int16_t halfToggle;
} ImgSave;

// The image header handed to the host by address at section start.
typedef struct BitmapHeader {
    uint32_t hdrSize;
    uint32_t hdrFormat;
    uint32_t reserved8;
    uint32_t hdrWidth;
    uint32_t hdrHeight;
    uint32_t hdrTileWidth;
    uint32_t hdrTileHeight;
    uint32_t hdrBitsPerPixel;
    uint32_t hdrPlanes;
    uint32_t hdrHorzDpi;
    uint32_t hdrVertDpi;
    uint32_t reserved44[7];
} BitmapHeader;

// Routine slot table: the host's output routines, called through these.
// Slots are untyped; each call site casts to the routine's own signature.
typedef void (*SoRtn)(void);
typedef struct SoRtnTable {
    SoRtn slot[SoRtnSlotCount];
} SoRtnTable;

// The per-stream record. All state of one stream lives here.
typedef struct ImgProc {
    ImgSave save;
    BitmapHeader header;
    uint32_t reserved84;
    int16_t bufCount;
    uint16_t pad90;
    uint32_t bufEndPos;
    uint8_t buf[ImgBlockSize];
    int16_t bufLeft;
    // Module-private, in what is otherwise alignment padding: the file's own
    // plane count (the host sees hdrPlanes 1), and the size of the line
    // buffer actually taken, which bounds every decoder write.
    uint16_t filePlanes;
    uint32_t lineCapacity;
    uint8_t* bufPtr;
    SysHandle lineHandle;
    uint8_t* line;
    uint16_t patternLen;
    uint16_t headerWords;
    uint16_t colourWord;
    uint16_t lineBytes;
    SoRtnTable rtn;
    void* user1;
    void* user2;
    uint64_t reserved5448;
    SysHandle procHandle;
} ImgProc;

// The module-level block, from the process heap.
typedef struct ImgLocal {
    uint8_t reserved0[24];
    void* hostValue;
    void* scratch;
    uint32_t scratchSize;
    uint32_t reserved44;
} ImgLocal;

// The host's table of entry points, filled by VwGetRtns.
typedef void (*VwEntry)(void);
typedef struct EntryTable {
    VwEntry slot[EntryTableSlotCount];
} EntryTable;

// The host's I/O object and the file handle that leads to it.
typedef struct IoObject IoObject;
// Reads up to `count` bytes into `dest`; stores the number read in *got.
typedef int32_t (*IoReadFn)(IoObject* self, void* dest, uint32_t count, uint32_t* got);
// Positions the next read at `pos` bytes from the start (`whence` is 0).
typedef int32_t (*IoSeekFn)(IoObject* self, int32_t whence, uint32_t pos);

struct IoObject {
    void* reserved0;
    IoReadFn read;  // 8
    void* reserved16;
    IoSeekFn seek;  // 24
};

typedef struct FileHandle {
    void* reserved0[3];
    IoObject* io;  // 24
} FileHandle;

// The exported record naming the file type.
typedef struct ImgIdRecord {
    uint16_t typeId;
    uint8_t kind;
    char name[33];
} ImgIdRecord;

// The host's file-information record. VwStreamOpen writes the first eight
// bytes (04 00 00 00 00 01 03 00) and the file type's name, zero-terminated,
// from byte 24; it leaves every other byte as the host had it. A host
// provides the whole record, FileInfoSize bytes.
QF_CONSTANT(size_t, FileInfoSize, 64);
typedef struct FileInfo {
    uint8_t fixed[8];       // 0: written by the module
    uint8_t reserved8[16];  // 8: the host's own
    char name[40];          // 24: "GEM Bitmap (IMG)" and its zero, 17 bytes
} FileInfo;

// ---------------------------------------------------------------- layout checks

QF_LAYOUT_CHECK(sizeof(ImgSave) == 12);
QF_LAYOUT_CHECK(offsetof(ImgSave, savePos) == 0);
QF_LAYOUT_CHECK(offsetof(ImgSave, lineNo) == 4);
QF_LAYOUT_CHECK(offsetof(ImgSave, repeatCount) == 6);
QF_LAYOUT_CHECK(offsetof(ImgSave, skipHalf) == 8);
QF_LAYOUT_CHECK(offsetof(ImgSave, halfToggle) == 10);

QF_LAYOUT_CHECK(sizeof(BitmapHeader) == 72);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrFormat) == 4);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrWidth) == 12);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrHeight) == 16);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrTileWidth) == 20);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrTileHeight) == 24);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrBitsPerPixel) == 28);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrPlanes) == 32);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrHorzDpi) == 36);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, hdrVertDpi) == 40);
QF_LAYOUT_CHECK(offsetof(BitmapHeader, reserved44) == 44);

QF_LAYOUT_CHECK(sizeof(ImgProc) == 5464);
QF_LAYOUT_CHECK(offsetof(ImgProc, save) == 0);
QF_LAYOUT_CHECK(offsetof(ImgProc, header) == 12);
QF_LAYOUT_CHECK(offsetof(ImgProc, reserved84) == 84);
QF_LAYOUT_CHECK(offsetof(ImgProc, bufCount) == 88);
QF_LAYOUT_CHECK(offsetof(ImgProc, bufEndPos) == 92);
QF_LAYOUT_CHECK(offsetof(ImgProc, buf) == 96);
QF_LAYOUT_CHECK(offsetof(ImgProc, bufLeft) == 4192);
QF_LAYOUT_CHECK(offsetof(ImgProc, filePlanes) == 4194);
QF_LAYOUT_CHECK(offsetof(ImgProc, lineCapacity) == 4196);
QF_LAYOUT_CHECK(offsetof(ImgProc, bufPtr) == 4200);
QF_LAYOUT_CHECK(offsetof(ImgProc, lineHandle) == 4208);
QF_LAYOUT_CHECK(offsetof(ImgProc, line) == 4216);
QF_LAYOUT_CHECK(offsetof(ImgProc, patternLen) == 4224);
QF_LAYOUT_CHECK(offsetof(ImgProc, headerWords) == 4226);
QF_LAYOUT_CHECK(offsetof(ImgProc, colourWord) == 4228);
QF_LAYOUT_CHECK(offsetof(ImgProc, lineBytes) == 4230);
QF_LAYOUT_CHECK(offsetof(ImgProc, rtn) == 4232);
QF_LAYOUT_CHECK(sizeof(SoRtnTable) == 1200);
QF_LAYOUT_CHECK(offsetof(ImgProc, user1) == 5432);
QF_LAYOUT_CHECK(offsetof(ImgProc, user2) == 5440);
QF_LAYOUT_CHECK(offsetof(ImgProc, reserved5448) == 5448);
QF_LAYOUT_CHECK(offsetof(ImgProc, procHandle) == 5456);

QF_LAYOUT_CHECK(sizeof(ImgLocal) == 48);
QF_LAYOUT_CHECK(offsetof(ImgLocal, hostValue) == 24);
QF_LAYOUT_CHECK(offsetof(ImgLocal, scratch) == 32);
QF_LAYOUT_CHECK(offsetof(ImgLocal, scratchSize) == 40);

QF_LAYOUT_CHECK(sizeof(EntryTable) == 8 * EntryTableSlotCount);
QF_LAYOUT_CHECK(offsetof(IoObject, read) == 8);
QF_LAYOUT_CHECK(offsetof(IoObject, seek) == 24);
QF_LAYOUT_CHECK(offsetof(FileHandle, io) == 24);

QF_LAYOUT_CHECK(sizeof(ImgIdRecord) == 36);
QF_LAYOUT_CHECK(offsetof(ImgIdRecord, kind) == 2);
QF_LAYOUT_CHECK(offsetof(ImgIdRecord, name) == 3);

QF_LAYOUT_CHECK(sizeof(FileInfo) == FileInfoSize);
QF_LAYOUT_CHECK(offsetof(FileInfo, name) == 24);
