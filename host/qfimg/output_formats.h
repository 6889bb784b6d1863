// SPDX-License-Identifier: MIT
// The formats qfimg writes, one entry each: the name --format takes, the
// extension that picks it from OUT (and that a batch's files get), the line
// --help shows and the writer. Messages, --help, the man page and the bash
// completion (through --help) all read this table.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "image_writer.h"

namespace qfimg {

using WriterMaker = std::unique_ptr<ImageWriter> (*)(OutputFormat format, std::FILE* out,
                                                     PngCompression compression);

struct OutputFormatEntry {
    OutputFormat format;
    const char* name;       // "png"
    const char* extension;  // ".png"
    const char* description;
    WriterMaker makeWriter;
};

std::span<const OutputFormatEntry> outputFormats();
const OutputFormatEntry& outputFormat(OutputFormat format);
// The entry a --format value ("ppm") or an extension (".PPM") names, in
// any case; null when none does.
const OutputFormatEntry* findOutputFormat(std::string nameOrExtension);
// The names for messages: "png, pnm, pbm, pgm, ppm and pam".
std::string outputFormatNames();

}  // namespace qfimg
