// Records shared between the module and its host, with fixed byte layouts.
//
// Everything here is part of the binary contract with the host: a 64-bit
// machine, 8-byte pointers and handles, integers in the machine's byte order.
// Every offset the host relies on is pinned by a static_assert below.
#pragma once

#include <cstddef>
#include <cstdint>

// Host memory handle (SYSNativeAlloc and friends). 0 means "no block".
using SysHandle = std::uint64_t;

// ---------------------------------------------------------------- codes

// hdrFormat values.
enum : std::uint32_t {
    FormatIndexed8 = 2,  // 8 bits per pixel
    FormatBilevel = 4,   // 1 bit per pixel
    FormatPlanar4 = 8,   // 4 bits per pixel, built from four planes
    FormatRgb24 = 32,    // 24 bits per pixel
};

// Codes passed to the signal routine.
enum : std::int32_t {
    SignalImageDone = 2,
    SignalLineDone = 8,
};

// The section kind announced at section start.
inline constexpr std::int32_t SectionKindBitmap = 4;

// The file type this module reads, and the global option it consults.
inline constexpr std::int16_t ImgFileTypeId = 1513;
inline constexpr std::uint32_t ScratchSizeOption = 112;

// Results of the stream calls.
enum : std::int32_t {
    ImgOk = 0,
    ImgWrongType = -1,  // VwStreamOpen: not our file type id
    ImgNoData = -1,     // VwStreamSeek: the restore found no data
    ImgNoLineBuffer = 13,
};

inline constexpr std::size_t ImgBlockSize = 4096;
inline constexpr std::size_t SoRtnSlotCount = 150;
inline constexpr std::size_t EntryTableSlotCount = 36;

// ---------------------------------------------------------------- records

// Reading position and line-delivery state; the host copies it out and back
// in as one 12-byte unit.
struct ImgSave {
    std::uint32_t savePos;
    std::uint16_t lineNo;
    std::uint16_t repeatCount;
    std::int16_t skipHalf;
    std::int16_t halfToggle;
};

// The image header handed to the host by address at section start.
struct BitmapHeader {
    std::uint32_t hdrSize;
    std::uint32_t hdrFormat;
    std::uint32_t reserved8;
    std::uint32_t hdrWidth;
    std::uint32_t hdrHeight;
    std::uint32_t hdrTileWidth;
    std::uint32_t hdrTileHeight;
    std::uint32_t hdrBitsPerPixel;
    std::uint32_t hdrPlanes;
    std::uint32_t hdrHorzDpi;
    std::uint32_t hdrVertDpi;
    std::uint32_t reserved44[7];
};

// Routine slot table: the host's output routines, called through these.
// Slots are untyped; each call site casts to the routine's own signature.
using SoRtn = void (*)();
struct SoRtnTable {
    SoRtn slot[SoRtnSlotCount];
};

// The per-stream record. All state of one stream lives here.
struct ImgProc {
    ImgSave save;              // 0
    BitmapHeader header;       // 12
    std::uint32_t reserved84;  // 84
    std::int16_t bufCount;     // 88
    std::uint16_t pad90;
    std::uint32_t bufEndPos;         // 92
    std::uint8_t buf[ImgBlockSize];  // 96
    std::int16_t bufLeft;            // 4192
    // Module-private, in what is otherwise alignment padding: the file's own
    // plane count (the host sees hdrPlanes 1), and the size of the line
    // buffer actually taken, which bounds every decoder write.
    std::uint16_t filePlanes;    // 4194
    std::uint32_t lineCapacity;  // 4196
    std::uint8_t* bufPtr;        // 4200
    SysHandle lineHandle;        // 4208
    std::uint8_t* line;          // 4216
    std::uint16_t patternLen;    // 4224
    std::uint16_t headerWords;   // 4226
    std::uint16_t colourWord;    // 4228
    std::uint16_t lineBytes;     // 4230
    SoRtnTable rtn;              // 4232
    void* user1;                 // 5432
    void* user2;                 // 5440
    std::uint64_t reserved5448;
    SysHandle procHandle;  // 5456
};

// The module-level block, from the process heap.
struct ImgLocal {
    std::uint8_t reserved0[24];
    void* hostValue;
    void* scratch;
    std::uint32_t scratchSize;
    std::uint32_t reserved44;
};

// The host's table of entry points, filled by VwGetRtns.
using VwEntry = void (*)();
struct EntryTable {
    VwEntry slot[EntryTableSlotCount];
};

// The host's I/O object and the file handle that leads to it.
struct IoObject;
// Reads up to `count` bytes into `dest`; stores the number read in *got.
using IoReadFn = std::int32_t (*)(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got);
// Positions the next read at `pos` bytes from the start (`whence` is 0).
using IoSeekFn = std::int32_t (*)(IoObject* self, std::int32_t whence, std::uint32_t pos);

struct IoObject {
    void* reserved0;
    IoReadFn read;  // 8
    void* reserved16;
    IoSeekFn seek;  // 24
};

struct FileHandle {
    void* reserved0[3];
    IoObject* io;  // 24
};

// The exported record naming the file type.
struct ImgIdRecord {
    std::uint16_t typeId;
    std::uint8_t kind;
    char name[33];
};

// ---------------------------------------------------------------- layout checks

static_assert(sizeof(ImgSave) == 12);
static_assert(offsetof(ImgSave, savePos) == 0);
static_assert(offsetof(ImgSave, lineNo) == 4);
static_assert(offsetof(ImgSave, repeatCount) == 6);
static_assert(offsetof(ImgSave, skipHalf) == 8);
static_assert(offsetof(ImgSave, halfToggle) == 10);

static_assert(sizeof(BitmapHeader) == 72);
static_assert(offsetof(BitmapHeader, hdrFormat) == 4);
static_assert(offsetof(BitmapHeader, hdrWidth) == 12);
static_assert(offsetof(BitmapHeader, hdrHeight) == 16);
static_assert(offsetof(BitmapHeader, hdrTileWidth) == 20);
static_assert(offsetof(BitmapHeader, hdrTileHeight) == 24);
static_assert(offsetof(BitmapHeader, hdrBitsPerPixel) == 28);
static_assert(offsetof(BitmapHeader, hdrPlanes) == 32);
static_assert(offsetof(BitmapHeader, hdrHorzDpi) == 36);
static_assert(offsetof(BitmapHeader, hdrVertDpi) == 40);
static_assert(offsetof(BitmapHeader, reserved44) == 44);

static_assert(sizeof(ImgProc) == 5464);
static_assert(offsetof(ImgProc, save) == 0);
static_assert(offsetof(ImgProc, header) == 12);
static_assert(offsetof(ImgProc, reserved84) == 84);
static_assert(offsetof(ImgProc, bufCount) == 88);
static_assert(offsetof(ImgProc, bufEndPos) == 92);
static_assert(offsetof(ImgProc, buf) == 96);
static_assert(offsetof(ImgProc, bufLeft) == 4192);
static_assert(offsetof(ImgProc, filePlanes) == 4194);
static_assert(offsetof(ImgProc, lineCapacity) == 4196);
static_assert(offsetof(ImgProc, bufPtr) == 4200);
static_assert(offsetof(ImgProc, lineHandle) == 4208);
static_assert(offsetof(ImgProc, line) == 4216);
static_assert(offsetof(ImgProc, patternLen) == 4224);
static_assert(offsetof(ImgProc, headerWords) == 4226);
static_assert(offsetof(ImgProc, colourWord) == 4228);
static_assert(offsetof(ImgProc, lineBytes) == 4230);
static_assert(offsetof(ImgProc, rtn) == 4232);
static_assert(sizeof(SoRtnTable) == 1200);
static_assert(offsetof(ImgProc, user1) == 5432);
static_assert(offsetof(ImgProc, user2) == 5440);
static_assert(offsetof(ImgProc, reserved5448) == 5448);
static_assert(offsetof(ImgProc, procHandle) == 5456);

static_assert(sizeof(ImgLocal) == 48);
static_assert(offsetof(ImgLocal, hostValue) == 24);
static_assert(offsetof(ImgLocal, scratch) == 32);
static_assert(offsetof(ImgLocal, scratchSize) == 40);

static_assert(sizeof(EntryTable) == 8 * EntryTableSlotCount);
static_assert(offsetof(IoObject, read) == 8);
static_assert(offsetof(IoObject, seek) == 24);
static_assert(offsetof(FileHandle, io) == 24);

static_assert(sizeof(ImgIdRecord) == 36);
static_assert(offsetof(ImgIdRecord, kind) == 2);
static_assert(offsetof(ImgIdRecord, name) == 3);
