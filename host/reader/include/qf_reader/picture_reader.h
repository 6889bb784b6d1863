// SPDX-License-Identifier: MIT
// The picture reader: opens a GEM Bitmap (IMG) file, identifies its variant
// from the header and hands out its rows of pixels, with the picture's size,
// resolution and palette. Files that the module libqf_img.so shows as they
// are go through the module; extended headers with a palette of their own,
// 5 to 8 planes and true colour go through the reader's own decoder.
//
// Use:
//     std::string error;
//     auto module = qf::reader::loadModule(qf::reader::moduleBesideProgram(), error);
//     qf::reader::Failure why;
//     auto picture = qf::reader::Picture::open("in.img", module.get(), {}, why);
//     if (!picture) ... why.message ...
//     const qf::reader::PictureInfo& info = picture->info();
//     picture->read([&](std::uint32_t row, const std::uint8_t* pixels) { ...; return true; });
//
// Several pictures may be read at once on different threads, with one
// module; one picture is read by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gem_format.h"

namespace qf::reader {

using Rgb = std::array<std::uint8_t, 3>;

// How a row holds its pixels; the leftmost pixel comes first, in the high
// bits of its byte where a byte holds several.
enum class PixelLayout {
    Index1,  // 1 bit a pixel, into a 2-entry palette
    Index4,  // 4 bits a pixel, into a 16-entry palette
    Index8,  // 1 byte a pixel, into a 256-entry palette
    Rgb24,   // red, green, blue, a byte each
};

// The header's form.
enum class Variant {
    Plain,         // 8 words, or a longer header without a tag the reader knows
    NineWord,      // 9 words: the ninth names one of the module's byte-wise layouts
    Ximg,          // "XIMG" at bytes 16 to 19: a colour model, then a palette or true colour
    Sttt,          // "STTT" at bytes 16 to 19: a palette of 0x0RGB words
    Timg,          // "TIMG" at bytes 16 to 19: 15 planes of true colour, 5 bits a channel
    PaletteWords,  // no tag, 9 + 2^planes words (2 to 4 planes) or 25 words (1 to 4 planes):
                   // word 8, then 0x0RGB palette words
};

enum class PaletteSource {
    None,    // no palette: bilevel black and white, or true colour
    File,    // the file's own
    Module,  // the module's
    Grey,    // 8 planes without one: grey levels (see the README's colours)
    Gem,     // 2 to 4 planes without one: GEM's own 16 colours, those of PC GEM's VGA and EGA drivers
    Given,   // 2 to 4 planes without one: the colours of Options::palette
};

enum class Decoder { Module, Reader };

struct PictureInfo {
    qf::format::ImgHeader header;  // the file's words (the ninth with a 9-word header)
    Variant variant = Variant::Plain;
    std::uint32_t width = 0, height = 0;     // 0 only in a file that Options::force passed
    std::uint32_t horzDpi = 0, vertDpi = 0;  // 25400 / the pixel size in um; 300 for a size of 0
    // The size in um of the pixels handed out: the header's, or with
    // Options::squarePixels the smaller of the two on both axes.
    std::uint16_t pixelWidthUm = 0, pixelHeightUm = 0;
    PixelLayout layout = PixelLayout::Index1;
    // The colours of the Index layouts, entry i for pixel value i; values past
    // them are black. Empty for Rgb24, and for Index1 black (0) and white (1).
    std::vector<Rgb> palette;
    PaletteSource paletteSource = PaletteSource::None;
    Decoder decoder = Decoder::Module;
    std::uint32_t lineBytes = 0;        // bytes of a decoded line (the module's may hold one more)
    std::uint64_t codedBytes = 0;       // the file's bytes after its header: the coded rows
    std::string fileType;               // the file type's name
    std::string shown;                  // what will be shown, e.g. "256 colours from the file's XIMG palette"
    std::string unrecognised;           // why the file is not recognised, when Options::force passed it
    std::vector<std::string> partial;   // how the module shows the file only in part (Options::allowPartial)
    std::vector<std::string> warnings;  // for the user: a palette missing or not used

    // Bytes of a row handed out: width x bits per pixel, rounded up to bytes.
    std::size_t rowBytes() const;
};

// GEM's own 16 colours (qf::format::kGemColours), entry f for plane value f.
const std::vector<Rgb>& gemColours();

// The colour of every pixel value of an indexed layout (2, 16 or 256
// entries): the palette's entries, black past them; Index1 without a
// palette is black (0) and white (1). Empty for Rgb24.
std::vector<Rgb> colourTable(const PictureInfo& info);

// Rows of a picture's layout as RGB, three bytes a pixel, in the colours of
// colourTable.
class RgbRows {
public:
    explicit RgbRows(const PictureInfo& info);
    // `rgb` holds width x 3 bytes.
    void convert(const std::uint8_t* row, std::uint8_t* rgb) const;

private:
    PixelLayout layout_;
    std::size_t width_;
    std::vector<Rgb> colours_;
    // Index4: both pixels of a row byte at once, six bytes stored as eight.
    std::vector<std::array<std::uint8_t, 8>> pairs_;
};

// Why a picture cannot be opened or shown. `message` does not name the file,
// but for CannotRead, whose message names it with the system's reason.
struct Failure {
    enum Kind {
        None,
        CannotRead,    // the file cannot be opened or read, or holds 4 GiB or more
        NotGem,        // identification failed (Options::force hands it to the module)
        ShownInPart,   // only the module could show it, and only in part (Options::allowPartial)
        TooLarge,      // more pixels than Options::maxPixels (the message gives the size)
        ModuleFailed,  // the module could not open it, or no module was given where it is needed
    } kind = None;
    std::string message;
};

// The colours of 2 to 4 planes without a palette of their own.
enum class Colours {
    Gem,     // GEM's own (gemColours)
    Module,  // the module's, as its palette routines hand them out
    Given,   // Options::palette
};

struct Options {
    Colours colours = Colours::Gem;
    std::vector<Rgb> palette;   // Colours::Given: entry f for plane value f; values past it are black
    bool force = false;         // a file that is not recognised: handed to the module anyway
    bool allowPartial = false;  // a file that only the module shows, in part: shown so, with a warning
    bool strict = false;        // an early end stops the reading: no background rows
    // Pictures of non-square pixels as square pixels: the axis whose pixels
    // are the larger gets more of them, as many as make them as large as the
    // other axis's (rounded), each showing the file's pixel under its centre.
    // maxPixels applies to the picture so made.
    bool squarePixels = false;
    std::uint64_t maxPixels = std::uint64_t{256} << 20;  // 0 for no limit
};

// What read() came to.
struct ReadResult {
    enum Outcome {
        Complete,    // every row from the file
        EndedEarly,  // the data ended: rows from firstMissingRow on were handed out as background
                     // (white), or not at all with Options::strict
        Stopped,     // the row callback answered false
        Failed,      // a read error, or the file changed (size, modification time) while it
                     // was read; `error` says which
    } outcome = Complete;
    std::uint32_t firstMissingRow =
        0;  // 0-based, EndedEarly only: the first row the file does not hold whole
    std::string error;
    // EndedEarly: row firstMissingRow was handed out with what the file
    // holds of it, the rest of it background.
    bool keptPart = false;
};

// Empty when a file of `fileSize` bytes that begins with `header` looks like
// a GEM IMG file, else why it does not: the test Picture::open makes.
std::string identify(std::uint64_t fileSize, const qf::format::ImgHeader& header);

// The warning for a reading that ended early (EndedEarly), in the words
// that every front end gives it: the line it ends in of `height`, and what
// is shown of it and after it.
std::string endedEarlyWarning(const ReadResult& result, std::uint32_t height);

// The module, loaded with dlopen and set up once (thread-safe to share).
class Module;
std::shared_ptr<const Module> loadModule(const std::string& path, std::string& error);
// libqf_img.so in the folder of the running program.
std::string moduleBesideProgram();
// The module's version and build date, e.g. "8.5.8.210.2512230113, built Dec 23 2026 16:00:00".
std::string moduleVersion(const Module& module);

// The module's positions are 32 bits: past them it would read the file from
// its start again, so files of this size or more are refused (CannotRead,
// with the message of fileTooLarge, before they are read).
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 32;
// "NAME: SIZE bytes[ or more]: a file of 4 GiB ... cannot be read ...";
// `orMore` when only part of it was counted.
std::string fileTooLarge(const std::string& name, std::uint64_t size, bool orMore);

// A file name as messages show it: as it is, or, when it holds control
// characters, quoted as the shell reads it back ('a'$'\n''b.img').
std::string shownName(const std::string& name);

// Receives the rows in order, each once: row number (0-based) and its
// rowBytes() bytes. false stops the reading.
using RowSink = std::function<bool(std::uint32_t row, const std::uint8_t* pixels)>;

// A file whose bytes arrive in order while it is read (a desktop loader is
// handed them piece by piece): the reading asks for bytes as it needs them
// and waits in readAt until they have come.
class ArrivingFile {
public:
    virtual ~ArrivingFile() = default;
    // Up to `count` bytes at `pos` into `dest`: all of them unless the file
    // ends first (a short count is its end). -1, with errno set, for bytes
    // that are no longer kept.
    virtual long readAt(void* dest, std::uint32_t count, std::uint64_t pos) = 0;
    // The bytes that have come so far; the file's size once it has ended.
    virtual std::uint64_t sizeSoFar() const = 0;
};

class Picture {
public:
    // Opens `path` ("-" is standard input, read whole) and identifies it;
    // null with `failure` set when it cannot be shown. `module` may be null:
    // then only the pictures that the reader decodes itself open.
    static std::unique_ptr<Picture> open(const std::string& path, std::shared_ptr<const Module> module,
                                         const Options& options, Failure& failure);
    // The same for a file held in memory, named `name`.
    static std::unique_ptr<Picture> open(std::string name, std::vector<std::uint8_t> bytes,
                                         std::shared_ptr<const Module> module, const Options& options,
                                         Failure& failure);
    // The same for bytes held elsewhere (a mapped file), which outlive the picture.
    static std::unique_ptr<Picture> open(std::string name, std::span<const std::uint8_t> bytes,
                                         std::shared_ptr<const Module> module, const Options& options,
                                         Failure& failure);
    // The same for a file that arrives while it is read, which outlives the
    // picture: open and read wait in `file` for the bytes they need. Its
    // info's codedBytes counts the bytes that had come when it was opened.
    static std::unique_ptr<Picture> open(std::string name, ArrivingFile& file,
                                         std::shared_ptr<const Module> module, const Options& options,
                                         Failure& failure);
    virtual ~Picture() = default;

    virtual const PictureInfo& info() const = 0;
    // The file's name as given ("<stdin>" for standard input) and size.
    virtual const std::string& name() const = 0;
    virtual std::uint64_t fileSize() const = 0;
    // Hands out every row once, in order; once per picture.
    virtual ReadResult read(const RowSink& sink) = 0;
};

}  // namespace qf::reader
