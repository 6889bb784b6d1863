// SPDX-License-Identifier: MIT
// The formats qfimg writes, one entry each: the name --format takes, the
// extension that picks it from OUT (and that a batch's files get), the line
// --help shows, the writer of a picture's rows and what converts one file.
// Messages, --help, the man page and the bash completion (through --help)
// all read this table.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "convert.h"
#include "image_writer.h"

namespace qfimg {

using WriterMaker = std::unique_ptr<ImageWriter> (*)(OutputFormat format, std::FILE* out,
                                                     PngCompression compression);
using Converter = Outcome (*)(const ModuleSource& module, const std::string& inPath,
                              const std::string& outPath, OutputFormat format, const Options& opt,
                              const std::vector<FileId>& inputs);

struct OutputFormatEntry {
    OutputFormat format;
    const char* name;            // "png"
    const char* extension;       // ".png"
    const char* otherExtension;  // another OUT extension that picks it, or null
    const char* description;
    // The rows' writer, for formats made from GEM IMG pictures as the
    // reader shows them (convertOne); null for a format whose converter
    // writes the file itself.
    WriterMaker makeWriter;
    Converter convert;
};

std::span<const OutputFormatEntry> outputFormats();
const OutputFormatEntry& outputFormat(OutputFormat format);
// The entry a --format value ("ppm") or an extension (".PPM") names, in
// any case; null when none does.
const OutputFormatEntry* findOutputFormat(std::string nameOrExtension);
// The names for messages: "png, pnm, pbm, pgm, ppm, pam and img".
std::string outputFormatNames();

}  // namespace qfimg
