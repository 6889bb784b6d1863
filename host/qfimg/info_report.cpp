// SPDX-License-Identifier: MIT
#include "info_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numeric>

#include "image_writer.h"

namespace qfimg {

namespace {

namespace reader = qf::reader;

// Describes pictures as aligned text or one-line JSON, and runs the info command over a list of
// files. Each path is opened through the picture reader, its PictureInfo is copied into an
// InfoReport, and one of two formatters turns that into a string written whole to standard output.
// Both formatters draw on the same small helpers for names, bit depth and aspect, so the two forms
// agree. A file that fails is reported and the loop goes on, while a failing standard output ends
// the run.
template <class... Args>
void append(std::string& out, const char* format, Args... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    // snprintf returns the length the full text would have had, not what fitted. For a result of
    // 600, only the 511 characters before the terminating NUL are copied; a negative result adds
    // nothing.
    if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

const char* variantName(reader::Variant v) {
    switch (v) {
        case reader::Variant::Plain: return "plain";
        case reader::Variant::NineWord: return "9-word header";
        case reader::Variant::Ximg: return "XIMG";
        case reader::Variant::Sttt: return "STTT";
        case reader::Variant::Timg: return "TIMG";
        case reader::Variant::PaletteWords: return "palette words";
    }
    return "";
}

std::string variantText(const reader::PictureInfo& p) {
    std::string text = variantName(p.variant);
    // True colour is tested first, so such a picture never gets the palette suffix. An XIMG
    // picture with indexed pixels and a palette from the file reads "XIMG palette".
    if (p.layout == reader::PixelLayout::Rgb24 && p.decoder == reader::Decoder::Reader)
        text += ", true colour";
    else if (p.paletteSource == reader::PaletteSource::File)
        text += " palette";
    return text;
}

const char* sourceName(reader::PaletteSource s) {
    switch (s) {
        case reader::PaletteSource::None: return "none";
        case reader::PaletteSource::File: return "file";
        case reader::PaletteSource::Module: return "module";
        case reader::PaletteSource::Grey: return "grey";
        case reader::PaletteSource::Gem: return "gem";
        case reader::PaletteSource::Given: return "given";
    }
    return "";
}

unsigned bitsPerPixel(reader::PixelLayout l) {
    switch (l) {
        case reader::PixelLayout::Index1: return 1;
        case reader::PixelLayout::Index4: return 4;
        case reader::PixelLayout::Index8: return 8;
        case reader::PixelLayout::Rgb24: return 24;
    }
    return 0;
}

// Pixel width to height, from the header's sizes in micrometres, in lowest terms.
std::string aspect(const qf::format::ImgHeader& h) {
    // A zero side has no ratio, and two zeros would make the divisor below 0. Otherwise 85 by 170
    // has the divisor 85 and gives "1:2".
    if (h.pixelWidthUm == 0 || h.pixelHeightUm == 0) return "unknown";
    const unsigned g = std::gcd(unsigned{h.pixelWidthUm}, unsigned{h.pixelHeightUm});
    return std::to_string(h.pixelWidthUm / g) + ":" + std::to_string(h.pixelHeightUm / g);
}

}  // namespace

std::string infoText(const InfoReport& r) {
    const reader::PictureInfo& p = r.picture;
    const qf::format::ImgHeader& h = p.header;
    // Names and other text of open length are joined with += rather than append(), whose buffer
    // would cut them at 511 characters.
    std::string out = "file:            " + reader::shownName(r.file);
    // The cast matches %llu, because the type behind uint64_t differs between platforms.
    append(out, " (%llu bytes)\n", static_cast<unsigned long long>(r.fileSize));
    append(out, "version:         %u\n", h.version);
    append(out, "header length:   %u words\n", h.headerWords);
    // Printed only when the header has a ninth word; the JSON form keeps the key and writes null
    // instead.
    if (h.colourWord) append(out, "ninth word:      0x%04X\n", *h.colourWord);
    out += "variant:         " + variantText(p) + "\n";
    append(out, "planes:          %u\n", h.planes);
    append(out, "pattern length:  %u\n", h.patternLen);
    append(out, "pixel size:      %u x %u um\n", h.pixelWidthUm, h.pixelHeightUm);
    out += "pixel aspect:    " + aspect(h) + "\n";
    append(out, "size:            %u x %u\n", p.width, p.height);
    append(out, "format:          %s (%u)\n", formatName(p.layout), formatCode(p.layout));
    append(out, "bits per pixel:  %u\n", bitsPerPixel(p.layout));
    append(out, "dpi:             %u x %u\n", p.horzDpi, p.vertDpi);
    append(out, "line bytes:      %u\n", p.lineBytes);
    out += "shown:           " + p.shown + "\n";
    for (const std::string& part : p.partial) out += "shown in part:   " + part + "\n";
    for (const std::string& w : p.warnings) out += "warning:         " + w + "\n";
    append(out, "palette:         %zu entries, source: %s\n", p.palette.size(), sourceName(p.paletteSource));
    // The palette switch sits in the loop's condition: when it is off no entry is listed, though
    // the count above is still printed.
    for (std::size_t i = 0; r.showPalette && i < p.palette.size(); ++i) {
        const reader::Rgb& c = p.palette[i];
        append(out, "  %3zu: %3u %3u %3u\n", i, c[0], c[1], c[2]);
    }
    return out;
}

namespace {

// "file", and for a name that is not UTF-8 (whose bytes JSON cannot hold,
// shown with U+FFFD in their place) "fileBytes": its bytes in hexadecimal.
void putName(nlohmann::ordered_json& j, const std::string& file) {
    j["file"] = file;
    // The dump is made only as a test. With its default strict handling the JSON library throws
    // type_error on invalid UTF-8, and that alone brings in "fileBytes".
    try {
        (void)j["file"].dump();
    } catch (const nlohmann::json::type_error&) {
        std::string hex;
        // Taken as unsigned char so that the shift yields 0 to 15 for high bytes as well: 0xE9
        // gives 14 and 9, hence "e9".
        for (const unsigned char c : file)
            hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        j["fileBytes"] = hex;
    }
}

}  // namespace

std::string infoJson(const InfoReport& r) {
    const reader::PictureInfo& p = r.picture;
    const qf::format::ImgHeader& h = p.header;
    nlohmann::ordered_json j;
    putName(j, r.file);
    j["fileSize"] = r.fileSize;
    j["fileType"] = p.fileType;
    j["header"] = {{"version", h.version},
                   {"headerWords", h.headerWords},
                   {"planes", h.planes},
                   {"patternLen", h.patternLen},
                   {"pixelWidthUm", h.pixelWidthUm},
                   {"pixelHeightUm", h.pixelHeightUm},
                   {"width", h.width},
                   {"height", h.height}};
    // Both arms become a JSON value, nullptr turning into null, so readers find the key whether or
    // not the header has the word.
    j["header"]["ninthWord"] = h.colourWord ? nlohmann::ordered_json(*h.colourWord) : nullptr;
    j["variant"] = variantName(p.variant);
    j["format"] = formatName(p.layout);
    j["formatCode"] = formatCode(p.layout);
    j["width"] = p.width;
    j["height"] = p.height;
    j["bitsPerPixel"] = bitsPerPixel(p.layout);
    j["dpi"] = {{"horizontal", p.horzDpi}, {"vertical", p.vertDpi}};
    j["pixelAspect"] = aspect(h);
    j["lineBytes"] = p.lineBytes;
    j["decoder"] = p.decoder == reader::Decoder::Module ? "module" : "reader";
    j["shown"] = p.shown;
    j["shownInPart"] = p.partial;
    j["warnings"] = p.warnings;
    j["paletteSource"] = sourceName(p.paletteSource);
    j["palette"] = nlohmann::ordered_json::array();
    // Each colour becomes an inner array of three numbers, such as [255,0,0].
    for (const reader::Rgb& c : p.palette) j["palette"].push_back({c[0], c[1], c[2]});
    // The indent of -1 keeps the object on one line. The replace handler matters: the name is
    // still in "file" as it came, and the default handler would throw on bytes that are not UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string infoErrorJson(const std::string& file, const std::string& error) {
    nlohmann::ordered_json j;
    putName(j, file);
    j["error"] = error;
    // The same handler as in infoJson, since both the name and the error text may hold bytes that
    // are not UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int runInfo(const ModuleSource& module, const std::vector<std::string>& paths, bool json,
            const Options& opt) {
    // The first reading uses standard input up, so a second "-" would find nothing; this is
    // refused before any file is opened.
    if (std::count(paths.begin(), paths.end(), "-") > 1) {
        std::fputs("qfimg: standard input can be read only once\n", stderr);
        return kUsage;
    }
    // Asked for once, ahead of the loop, and shared by all the files. If the source throws, no
    // file is described and the exception goes to the caller.
    const ModulePtr m = module();
    int status = 0;
    bool first = true;
    for (const std::string& path : paths) {
        Outcome o;
        const std::unique_ptr<reader::Picture> picture = openPicture(m, path, opt, false, o);
        if (!picture) {
            // In JSON mode a failed file still gets its line on standard output, so a reader can
            // match lines to paths; the message goes to standard error in either mode.
            if (json) {
                const std::string line = infoErrorJson(path == "-" ? "<stdin>" : path, o.error);
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
            // Flushed before writing to standard error, so that earlier reports come ahead of this
            // message when both streams share a terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "qfimg: %s\n", o.error.c_str());
            status = 1;
            continue;
        }
        if (!opt.quiet)
            for (const std::string& w : o.warnings) std::fprintf(stderr, "qfimg: warning: %s\n", w.c_str());
        const InfoReport report{picture->name(), picture->fileSize(), picture->info(), opt.showPalette};
        // The blank line goes between text reports, not before the first. `first` changes only
        // after a report was written, so failures at the start leave no empty line.
        const std::string text = json ? infoJson(report) : (first ? "" : "\n") + infoText(report);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Checked after each report, so a closed pipe or full disk stops the run instead of
        // decoding further files for nothing.
        if (checkStandardOutput(0) != 0) return 1;  // nothing more can be said
        first = false;
    }
    return status;
}

}  // namespace qfimg
