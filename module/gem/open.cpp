// SPDX-License-Identifier: MIT
// VwStreamOpen / VwStreamClose: header, output format, line size, line buffer.
#include <cstring>

#include "gem/line_buffer.h"
#include "gem/plane_layout.h"
#include "input/block_input.h"
#include "qf_img/entry_points.h"
#include "qf_img/platform.h"

extern "C" const ImgIdRecord ImgId = {static_cast<std::uint16_t>(ImgFileTypeId), 4, "GEM Bitmap (IMG)"};

namespace {

constexpr std::uint8_t kFileInfoHead[8] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
constexpr std::size_t kFileInfoNameOffset = 24;

// Pixel size in micrometres to dots per inch; 0 means "unknown", taken as 300.
std::uint32_t dotsPerInch(std::uint16_t micrometres) {
    return micrometres == 0 ? 300u : 25400u / micrometres;
}

void initRecord(ImgProc* proc) {
    proc->save.lineNo = 0;
    proc->save.repeatCount = 0;
    proc->header = BitmapHeader{};
    proc->header.hdrSize = sizeof(BitmapHeader);
    proc->header.hdrTileHeight = 1;
    qf::primeInput(proc);
}

void readHeader(FileHandle* file, ImgProc* proc) {
    BitmapHeader& h = proc->header;
    qf::ImgGetWord(file, proc);  // format version: not checked
    proc->headerWords = qf::ImgGetWord(file, proc);
    h.hdrPlanes = qf::ImgGetWord(file, proc);
    proc->filePlanes = static_cast<std::uint16_t>(h.hdrPlanes);
    proc->save.skipHalf = h.hdrPlanes == 8 ? 1 : 0;
    proc->save.halfToggle = 0;
    proc->patternLen = qf::ImgGetWord(file, proc);
    const std::uint16_t pixelWidth = qf::ImgGetWord(file, proc);
    const std::uint16_t pixelHeight = qf::ImgGetWord(file, proc);
    h.hdrHorzDpi = dotsPerInch(pixelWidth);
    h.hdrVertDpi = dotsPerInch(pixelHeight);
    h.hdrWidth = qf::ImgGetWord(file, proc);
    h.hdrTileWidth = h.hdrWidth;
    h.hdrHeight = qf::ImgGetWord(file, proc);
    proc->colourWord = proc->headerWords == 9 ? qf::ImgGetWord(file, proc) : 5;
}

// The words of a longer header are not image data: they are taken and
// dropped.
void skipHeaderRest(FileHandle* file, ImgProc* proc) {
    if (proc->headerWords > 9) qf::skipBytes(file, proc, 2u * (proc->headerWords - 8u));
}

void chooseFormat(ImgProc* proc) {
    BitmapHeader& h = proc->header;
    if (h.hdrPlanes == 1) {
        h.hdrFormat = FormatBilevel;
        h.hdrBitsPerPixel = 1;
    } else if (proc->headerWords == 9) {
        const bool indexed = (proc->colourWord & 1) != 0;
        h.hdrFormat = indexed ? FormatIndexed8 : FormatRgb24;
        h.hdrBitsPerPixel = indexed ? 8 : 24;
    } else {
        h.hdrFormat = FormatPlanar4;
        h.hdrBitsPerPixel = 4;
    }
    h.hdrPlanes = 1;
}

// Bytes per decoded line, 16-bit; the extra byte goes to every format
// whose width is not a multiple of 8.
std::uint16_t lineBytesOf(const BitmapHeader& h) {
    auto bytes = static_cast<std::uint16_t>((h.hdrWidth * h.hdrBitsPerPixel) >> 3);
    if (h.hdrWidth % 8 != 0) bytes = static_cast<std::uint16_t>(bytes + 1);
    return bytes;
}

}  // namespace

extern "C" std::int32_t VwStreamOpen(FileHandle* file, std::int32_t typeId, void*, void* fileInfo,
                                     ImgProc* proc) {
    if (static_cast<std::int16_t>(typeId) != ImgFileTypeId) return ImgWrongType;

    auto* info = static_cast<std::uint8_t*>(fileInfo);
    std::memcpy(info, kFileInfoHead, sizeof kFileInfoHead);
    std::strcpy(reinterpret_cast<char*>(info + kFileInfoNameOffset), ImgId.name);

    // A record opened again gives its line buffer back before it takes a new one.
    VwStreamClose(file, proc);
    initRecord(proc);
    readHeader(file, proc);
    skipHeaderRest(file, proc);
    chooseFormat(proc);
    proc->lineBytes = lineBytesOf(proc->header);

    const std::uint32_t size = qf::lineBufferSize(proc->patternLen, proc->header.hdrHeight, proc->lineBytes);
    proc->lineHandle = SYSNativeAlloc(size);
    if (proc->lineHandle != 0) {
        proc->line = static_cast<std::uint8_t*>(SYSNativeLock(proc->lineHandle));
        if (proc->line != nullptr) {
            proc->lineCapacity = size;
            if (proc->header.hdrFormat == FormatPlanar4) qf::presetMissingPlanes(proc);
            return ImgOk;
        }
    }
    VwStreamClose(file, proc);
    return ImgNoLineBuffer;
}

extern "C" void VwStreamClose(FileHandle*, ImgProc* proc) {
    const SysHandle handle = proc->lineHandle;
    if (handle == 0) return;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
    // Forget the block so that a second close releases nothing twice.
    proc->lineHandle = 0;
    proc->line = nullptr;
    proc->lineCapacity = 0;
}
