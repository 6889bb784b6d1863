// SPDX-License-Identifier: MIT
// What a GEM IMG header says, as far as the reader needs it: the header
// words, the variant its length and tag make it, the palette it carries, and
// which decoder shows the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"
#include "qf_reader/picture_reader.h"

namespace qf::reader {

using qf::format::ImgHeader;

struct HeaderFacts {
    ImgHeader header;
    Variant variant = Variant::Plain;
    std::vector<Rgb> filePalette;  // entry f colours plane value f; empty when the file gives none usable
    std::string paletteNote;       // why a palette the header announces is not used; empty otherwise
};

// The header words and what they make of the file. Bytes past the end of the
// file read as 0xFF, as the module reads them.
HeaderFacts readHeaderFacts(const InputFile& in);

enum class Route {
    Module,                  // the module shows the picture the file holds
    ModulePartial,           // the module shows it only in part, or in its own layout; the reader not at all
    ReaderPlanar,            // the reader's decoder: 5 to 8 bit planes
    ReaderChunky,            // the reader's decoder: chunky pixels, 16, 24 or 32 planes of an XIMG file,
                             // 16 or 24 planes of a plain one
    ReaderTrueColourPlanes,  // the reader's decoder: the 15 planes of a TIMG file, 5 bits a channel
};

struct Plan {
    Route route = Route::Module;
    std::string partial;  // ModulePartial: what the module shows instead
};

Plan planFor(const HeaderFacts& facts);

// 25400 / the pixel size in micrometres, 300 for a size of 0 (the module's rule).
std::uint32_t dpiOf(std::uint16_t pixelSizeUm);

// Grey level of plane value f in an 8-plane file without a palette:
// 255 - f where an XIMG header is too short for its palette (as the Atari
// desktop that writes such files shows them: plane 0 is the lowest bit),
// else 255 - (f with its 8 bits reversed), as FFmpeg shows untagged files.
std::uint8_t greyOf(std::uint8_t f, Variant variant);

}  // namespace qf::reader
