// SPDX-License-Identifier: MIT
// VwStreamSection: section kind, image header and, for the indexed formats,
// a 16-entry palette. No palette is read from the file.
#include "entry/routines.h"
#include "qf_img/entry_points.h"

extern "C" const std::uint8_t ImgInit[48] = {
    0,  0,   0,   0,   0,   170, 0,   170, 0,  0,   170, 170, 170, 0,   0,   170,
    0,  170, 170, 85,  0,   170, 170, 170, 85, 85,  85,  85,  85,  255, 85,  255,
    85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,  255, 255, 255,
};

namespace {

// The four-plane palette, entry p for pixel value p: the usual 16 colours
// with half intensity 128, light grey 192 and dark grey 128. Pixel values
// arrive inverted, so entry p shows the plane value 15 - p.
constexpr std::uint8_t kPlanarPalette[48] = {
    0,   0,   0,   0, 128, 128, 128, 0, 128, 0,   0,   128,  // 0 to 3
    128, 128, 0,   0, 128, 0,   128, 0, 0,   128, 128, 128,  // 4 to 7
    192, 192, 192, 0, 255, 255, 255, 0, 255, 0,   0,   255,  // 8 to 11
    255, 255, 0,   0, 255, 0,   255, 0, 0,   255, 255, 255,  // 12 to 15
};

void sendPalette(const ImgProc* proc, std::uint32_t format) {
    const std::uint8_t* table = format == FormatIndexed8 ? ImgInit : kPlanarPalette;
    qf::callRoutine<SoPaletteOpenFn>(proc, SoRtnPaletteOpen);
    for (std::size_t p = 0; p < 16; ++p) {
        const std::uint8_t* rgb = &table[3 * p];
        qf::callRoutine<SoPaletteColorFn>(proc, SoRtnPaletteColor, std::int32_t{rgb[0]}, std::int32_t{rgb[1]},
                                          std::int32_t{rgb[2]});
    }
    qf::callRoutine<SoPaletteCloseFn>(proc, SoRtnPaletteClose);
}

}  // namespace

extern "C" std::int32_t VwStreamSection(FileHandle*, ImgProc* proc) {
    qf::callRoutine<SoSectionFn>(proc, SoRtnSection, SectionKindBitmap, 0, 0);
    qf::callRoutine<SoImageHeaderFn>(proc, SoRtnImageHeader, static_cast<const BitmapHeader*>(&proc->header));
    // Read after the header routine returns: it received the header itself.
    const std::uint32_t format = proc->header.hdrFormat;
    if (format == FormatIndexed8 || format == FormatPlanar4) sendPalette(proc, format);
    return 0;
}
