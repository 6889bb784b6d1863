// SPDX-License-Identifier: MIT
#include "info_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "image_writer.h"

namespace qfimg {

namespace {

// Formats an InfoReport as aligned text or as one line of JSON. Both functions read the header
// words of the file and the module's view of the picture side by side, so a width or a format can
// be compared between the two. The text is built up by a small printf-like helper that appends to
// a string; the JSON is built as an ordered object and dumped at the end.
template <class... Args>
void append(std::string& out, const char* format, Args... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    // snprintf returns the length the whole text would have had, so a cut text must be clamped:
    // for 600 characters n is 600, but buf holds 511 and the terminator. A negative n is an error
    // and appends nothing.
    if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace

std::string infoText(const InfoReport& r) {
    const ImgHeader& h = r.header;
    const BitmapHeader& b = r.image.header;
    // The name is joined directly and not through append, whose buffer would cut a long path.
    std::string out = "file:            " + r.file;
    append(out, " (%llu bytes)\n", static_cast<unsigned long long>(r.fileSize));
    append(out, "version:         %u\n", h.version);
    append(out, "header length:   %u words\n", h.headerWords);
    // The word is optional, and its line is left out when the header has none.
    if (h.colourWord) append(out, "ninth word:      0x%04X\n", *h.colourWord);
    append(out, "planes:          %u\n", h.planes);
    append(out, "pattern length:  %u\n", h.patternLen);
    append(out, "pixel size:      %u x %u um\n", h.pixelWidthUm, h.pixelHeightUm);
    append(out, "size:            %u x %u\n", b.hdrWidth, b.hdrHeight);
    append(out, "format:          %s (%u)\n", formatName(b.hdrFormat), b.hdrFormat);
    append(out, "bits per pixel:  %u\n", b.hdrBitsPerPixel);
    append(out, "dpi:             %u x %u\n", b.hdrHorzDpi, b.hdrVertDpi);
    append(out, "line bytes:      %u\n", r.image.lineBytes);
    for (const std::string& remark : r.remarks) out += "shown in part:   " + remark + "\n";
    append(out, "palette:         %zu entries\n", r.image.palette.size());
    for (std::size_t i = 0; i < r.image.palette.size(); ++i) {
        const Rgb& c = r.image.palette[i];
        append(out, "  %3zu: %3u %3u %3u\n", i, c[0], c[1], c[2]);
    }
    return out;
}

std::string infoJson(const InfoReport& r) {
    const ImgHeader& h = r.header;
    const BitmapHeader& b = r.image.header;
    // The ordered type keeps keys in the order of insertion; the plain json type would sort them.
    nlohmann::ordered_json j;
    j["file"] = r.file;
    j["fileSize"] = r.fileSize;
    j["fileType"] = r.image.fileType;
    j["header"] = {{"version", h.version},
                   {"headerWords", h.headerWords},
                   {"planes", h.planes},
                   {"patternLen", h.patternLen},
                   {"pixelWidthUm", h.pixelWidthUm},
                   {"pixelHeightUm", h.pixelHeightUm},
                   {"width", h.width},
                   {"height", h.height}};
    // The key is present either way, with null for a header without the word.
    j["header"]["ninthWord"] = h.colourWord ? nlohmann::ordered_json(*h.colourWord) : nullptr;
    j["format"] = formatName(b.hdrFormat);
    j["formatCode"] = b.hdrFormat;
    // This is the module's width; the file's own is under header.
    j["width"] = b.hdrWidth;
    j["height"] = b.hdrHeight;
    j["bitsPerPixel"] = b.hdrBitsPerPixel;
    j["dpi"] = {{"horizontal", b.hdrHorzDpi}, {"vertical", b.hdrVertDpi}};
    j["lineBytes"] = r.image.lineBytes;
    j["shownInPart"] = r.remarks;
    // Set to an array first, so that a picture without a palette gives [] and not a missing key.
    j["palette"] = nlohmann::ordered_json::array();
    for (const Rgb& c : r.image.palette) j["palette"].push_back({c[0], c[1], c[2]});
    // Indent -1 puts the whole object on one line. The replace handler is needed because the
    // default one throws on a string that is not UTF-8, as a file name may be.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace qfimg
