// VwStreamSection: section kind, image header and, for the indexed formats,
// a 16-entry palette. No palette is read from the file.
#include "module/routines.h"
#include "qf_img/entry_points.h"

extern "C" const std::uint8_t ImgInit[48] = {
    0,  0,   0,   0,   0,   170, 0,   170, 0,  0,   170, 170, 170, 0,   0,   170,
    0,  170, 170, 85,  0,   170, 170, 170, 85, 85,  85,  85,  85,  255, 85,  255,
    85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,  255, 255, 255,
};

namespace {

// The four-plane palette entry p. Pixel values arrive inverted, so entry p
// shows the plane value 15 - p.
void planarEntry(unsigned p, std::int32_t rgb[3]) {
    if (p == 0 || p == 15) {
        rgb[0] = rgb[1] = rgb[2] = p == 0 ? 0 : 255;
        return;
    }
    if (p == 8) {
        rgb[0] = rgb[1] = rgb[2] = 192;
        return;
    }
    const std::int32_t on = p < 8 ? 128 : 255;
    for (unsigned c = 0; c < 3; ++c) rgb[c] = (p >> c & 1) ? 0 : on;
}

void sendPalette(const ImgProc* proc, std::uint32_t format) {
    qf::callRoutine<SoPaletteOpenFn>(proc, SoRtnPaletteOpen);
    for (unsigned p = 0; p < 16; ++p) {
        std::int32_t rgb[3];
        if (format == FormatIndexed8) {
            for (unsigned c = 0; c < 3; ++c) rgb[c] = ImgInit[3 * p + c];
        } else {
            planarEntry(p, rgb);
        }
        qf::callRoutine<SoPaletteColorFn>(proc, SoRtnPaletteColor, rgb[0], rgb[1], rgb[2]);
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
