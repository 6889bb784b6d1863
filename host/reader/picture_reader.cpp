// SPDX-License-Identifier: MIT
#include "qf_reader/picture_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "header_facts.h"
#include "input_file.h"
#include "module_host.h"
#include "run_decoder.h"
#include "square_pixels.h"

namespace qf::reader {

std::size_t PictureInfo::rowBytes() const {
    static constexpr unsigned kBits[] = {1, 4, 8, 24};
    return (std::size_t{width} * kBits[static_cast<int>(layout)] + 7) / 8;
}

std::shared_ptr<const Module> loadModule(const std::string& path, std::string& error) {
    try {
        return std::make_shared<const Module>(path);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

std::string moduleBesideProgram() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "libqf_img.so";
    std::string self(buf, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "libqf_img.so";
}

std::string moduleVersion(const Module& module) { return module.version(); }

std::string endedEarlyWarning(const ReadResult& r, std::uint32_t height) {
    const std::string line = std::to_string(r.firstMissingRow + 1);
    return "the file ends before its last line (in line " + line + " of " + std::to_string(height) + "); " +
           (r.keptPart ? "line " + line + " is shown as far as the file holds it, the rest"
                       : "line " + line + " and the lines after it are shown") +
           " as the background (white)";
}

namespace {

const char* paletteName(Variant v) {
    switch (v) {
        case Variant::Ximg: return "XIMG palette";
        case Variant::Sttt: return "STTT palette";
        case Variant::PaletteWords: return "palette words";
        default: return "palette";
    }
}

// Each byte's eight bits spread over eight bytes, the high bit into the
// first: bit 7 - j of b is byte j of spread()[b] (0 or 1), in memory order.
const std::array<std::uint64_t, 256>& spread() {
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> t{};
        for (unsigned b = 0; b < 256; ++b) {
            std::uint8_t bytes[8];
            for (unsigned j = 0; j < 8; ++j) bytes[j] = static_cast<std::uint8_t>((b >> (7 - j)) & 1u);
            std::memcpy(&t[b], bytes, 8);
        }
        return t;
    }();
    return table;
}

// Plane rows (plane k gives bit k of each pixel's value, the leftmost pixel
// in the high bit) to a byte a pixel, eight pixels at a time by the table:
// a plane's spread byte, shifted by k, sets bit k of each of the eight
// without carrying into the next.
void planesToPixels(const std::uint8_t* planes, unsigned count, std::size_t rowWidth, std::size_t width,
                    std::uint8_t* out) {
    const std::array<std::uint64_t, 256>& table = spread();
    for (std::size_t x = 0; x < width; x += 8) {
        std::uint64_t eight = 0;
        for (unsigned k = 0; k < count; ++k) eight |= table[planes[k * rowWidth + x / 8]] << k;
        std::memcpy(out + x, &eight, std::min<std::size_t>(8, width - x));
    }
}

class FilePicture : public Picture {
public:
    FilePicture(std::unique_ptr<InputFile> in, std::shared_ptr<const Module> module, const Options& options)
        : in_(std::move(in)), module_(std::move(module)), options_(options) {}

    bool open(Failure& failure);

    const PictureInfo& info() const override { return info_; }
    const std::string& name() const override { return in_->name(); }
    std::uint64_t fileSize() const override { return in_->size(); }
    ReadResult read(const RowSink& sink) override;

private:
    bool fail(Failure& failure, Failure::Kind kind, std::string message) {
        failure = {kind, std::move(message)};
        return false;
    }
    bool openWithModule(Failure& failure);
    void openWithReader();
    ReadResult readWithModule(const RowSink& sink);
    ReadResult readWithReader(const RowSink& sink);
    // After the module's early end: row r.firstMissingRow with what the file
    // holds of it (r.keptPart), where the module shows the file's planes.
    void keepLastLine(ReadResult& r, const RowSink& sink);
    // Rows from `from` on as the background: plane value 0, white in the
    // module's palette and without a palette.
    bool background(std::uint32_t from, const RowSink& sink);
    // A decoder's ending; after an early end the rows it did not hand out
    // as the background, unless Options::strict.
    ReadResult finish(ReadResult r, const RowSink& sink);

    std::unique_ptr<InputFile> in_;
    std::shared_ptr<const Module> module_;
    Options options_;
    HeaderFacts facts_;
    Plan plan_;
    PictureInfo info_;
    std::unique_ptr<ModuleStream> stream_;
    std::uint8_t backgroundByte_ = 0xFF;
    bool read_ = false;
};

bool FilePicture::open(Failure& failure) {
    if (!in_->whole()) {
        // Standard input: a header that is not GEM's is refused before the
        // rest is read (it may be gigabytes, or never end).
        if (!options_.force) {
            std::vector<std::uint8_t> head(InputFile::kHeadBytes);
            in_->readAt(head.data(), static_cast<std::uint32_t>(head.size()), 0);
            // Its size not yet known: the header's words alone are looked at.
            if (const std::string why = identify(UINT64_MAX, qf::format::readHeader(head)); !why.empty())
                return fail(failure, Failure::NotGem, why);
        }
        try {
            in_->readRest();
        } catch (const std::exception& e) {
            return fail(failure, Failure::CannotRead, e.what());
        }
    }
    facts_ = readHeaderFacts(*in_);
    const ImgHeader& h = facts_.header;
    info_.header = h;
    info_.variant = facts_.variant;
    info_.width = h.width;
    info_.height = h.height;
    info_.fileType = "GEM Bitmap (IMG)";
    info_.pixelWidthUm = h.pixelWidthUm;
    info_.pixelHeightUm = h.pixelHeightUm;
    info_.codedBytes = in_->size() - std::min<std::uint64_t>(
                                         qf::format::codedDataStart(h.headerWords, in_->size()), in_->size());
    plan_ = planFor(facts_);
    if (const std::string why = identify(in_->size(), h); !why.empty()) {
        if (!options_.force) return fail(failure, Failure::NotGem, why);
        info_.unrecognised = why;
        if (plan_.route != Route::ModulePartial) plan_ = {};  // the module's view, whatever the header says
    }
    if (plan_.route == Route::ModulePartial) {
        if (!options_.allowPartial) return fail(failure, Failure::ShownInPart, plan_.partial);
        info_.partial.push_back(plan_.partial);
    }
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    if (options_.maxPixels != 0 && pixels > options_.maxPixels)
        return fail(failure, Failure::TooLarge,
                    std::to_string(h.width) + " x " + std::to_string(h.height) + " = " +
                        std::to_string(pixels) + " pixels");
    if (plan_.route == Route::Module || plan_.route == Route::ModulePartial) return openWithModule(failure);
    openWithReader();
    return true;
}

bool FilePicture::openWithModule(Failure& failure) {
    if (!module_)
        return fail(failure, Failure::ModuleFailed, "the module is needed for this file, and none is loaded");
    stream_ = std::make_unique<ModuleStream>(*module_, *in_);
    if (stream_->openResult() != ImgOk)
        return fail(failure, Failure::ModuleFailed,
                    "the module cannot open it (result " + std::to_string(stream_->openResult()) + ")");
    const ImageInfo& m = stream_->info();
    const BitmapHeader& b = m.header;
    info_.decoder = Decoder::Module;
    info_.width = b.hdrWidth;
    info_.height = b.hdrHeight;
    info_.horzDpi = b.hdrHorzDpi;
    info_.vertDpi = b.hdrVertDpi;
    info_.lineBytes = m.lineBytes;
    info_.fileType = m.fileType;
    // The module's pixel values: 1 - f in bilevel lines, 15 - f in
    // four-plane lines (f the file's plane value); its own values in the
    // 8-bit layout.
    std::size_t entries = 0;
    unsigned maxValue = 0;
    switch (b.hdrFormat) {
        case FormatBilevel: info_.layout = PixelLayout::Index1, entries = 2, maxValue = 1; break;
        case FormatPlanar4: info_.layout = PixelLayout::Index4, entries = 16, maxValue = 15; break;
        case FormatIndexed8: info_.layout = PixelLayout::Index8, entries = 256, maxValue = 15; break;
        case FormatRgb24: info_.layout = PixelLayout::Rgb24; break;
        default:
            return fail(failure, Failure::ModuleFailed,
                        "the module reports an unknown format " + std::to_string(b.hdrFormat));
    }
    backgroundByte_ = info_.layout == PixelLayout::Index8 ? 0x0F : 0xFF;
    if (entries == 0) {
        info_.shown = "true colour (RGB)";
    } else if (!facts_.filePalette.empty() && info_.unrecognised.empty() && entries <= 16) {
        // The file's entry f colours the module's value maxValue - f.
        info_.palette.assign(entries, Rgb{0, 0, 0});
        for (std::size_t f = 0; f < facts_.filePalette.size() && f <= maxValue; ++f)
            info_.palette[maxValue - f] = facts_.filePalette[f];
        info_.paletteSource = PaletteSource::File;
        info_.shown = std::to_string(facts_.filePalette.size()) + " colours from the file's " +
                      paletteName(facts_.variant);
    } else if (b.hdrFormat == FormatBilevel) {
        info_.shown = "black and white";
    } else if (b.hdrFormat == FormatPlanar4 && options_.colours != Colours::Module) {
        // Plane value f is the module's value 15 - f.
        const bool given = options_.colours == Colours::Given;
        const std::vector<Rgb>& colours = given ? options_.palette : gemColours();
        info_.palette.assign(16, Rgb{0, 0, 0});
        for (std::size_t f = 0; f < colours.size() && f < 16; ++f) info_.palette[15 - f] = colours[f];
        info_.paletteSource = given ? PaletteSource::Given : PaletteSource::Gem;
        info_.shown = given ? "16 colours from the palette given" : "GEM's 16 colours";
    } else {
        info_.palette = m.palette;  // 8-bit values past the 16 sent come out black
        info_.paletteSource = PaletteSource::Module;
        info_.shown = b.hdrFormat == FormatPlanar4 ? "16 colours from the module's palette"
                                                   : "8-bit values in the module's 16 colours";
    }
    if (!facts_.paletteNote.empty()) info_.shown += " (" + facts_.paletteNote + ")";
    if (!info_.partial.empty()) info_.shown += ", in part";
    info_.shown += "; decoded by the module";
    return true;
}

void FilePicture::openWithReader() {
    const ImgHeader& h = facts_.header;
    info_.decoder = Decoder::Reader;
    info_.horzDpi = dpiOf(h.pixelWidthUm);
    info_.vertDpi = dpiOf(h.pixelHeightUm);
    if (plan_.route == Route::ReaderChunky || plan_.route == Route::ReaderTrueColourPlanes) {
        info_.layout = PixelLayout::Rgb24;
        info_.shown =
            "true colour (" + std::to_string(h.planes) +
            (plan_.route == Route::ReaderChunky ? "-bit chunky pixels)" : " planes, 5 bits a channel)");
        backgroundByte_ = 0xFF;
    } else {
        info_.layout = PixelLayout::Index8;
        backgroundByte_ = 0x00;
        if (!facts_.filePalette.empty()) {
            info_.palette = facts_.filePalette;
            info_.paletteSource = PaletteSource::File;
            info_.shown = std::to_string(facts_.filePalette.size()) + " colours from the file's " +
                          paletteName(facts_.variant);
        } else {
            for (unsigned f = 0; f < 256; ++f) {
                const std::uint8_t g = greyOf(static_cast<std::uint8_t>(f), facts_.variant);
                info_.palette.push_back({g, g, g});
            }
            info_.paletteSource = PaletteSource::Grey;
            info_.shown = "256 grey levels";
            info_.warnings.push_back((facts_.paletteNote.empty()
                                          ? std::string("the file carries no palette")
                                          : "the file carries no palette: " + facts_.paletteNote) +
                                     "; shown as grey levels");
        }
    }
    info_.lineBytes = static_cast<std::uint32_t>(info_.rowBytes());
    info_.shown += "; decoded by the reader";
}

ReadResult FilePicture::read(const RowSink& sink) {
    if (read_) return {ReadResult::Failed, 0, "the picture was read already"};
    read_ = true;
    ReadResult r = info_.decoder == Decoder::Module ? readWithModule(sink) : readWithReader(sink);
    if (r.outcome == ReadResult::Complete || r.outcome == ReadResult::EndedEarly)
        if (const std::string what = in_->changed(); !what.empty())
            return {ReadResult::Failed, 0,
                    "the file changed while it was read (" + what + "); not converted"};
    return r;
}

bool FilePicture::background(std::uint32_t from, const RowSink& sink) {
    const std::vector<std::uint8_t> row(info_.rowBytes(), backgroundByte_);
    for (std::uint32_t y = from; y < info_.height; ++y)
        if (!sink(y, row.data())) return false;
    return true;
}

ReadResult FilePicture::finish(ReadResult r, const RowSink& sink) {
    if (r.outcome == ReadResult::EndedEarly && !options_.strict &&
        !background(r.firstMissingRow + (r.keptPart ? 1 : 0), sink))
        return {ReadResult::Stopped, 0, {}};
    return r;
}

ReadResult FilePicture::readWithModule(const RowSink& sink) {
    // Rows as the module gives them; a line shorter than a row (its 16-bit
    // size can wrap) is completed with zero bytes.
    class Rows : public LineConsumer {
    public:
        Rows(const RowSink& sink, std::size_t rowBytes) : sink_(sink), row_(rowBytes) {}
        bool line(const std::uint8_t* data, std::size_t bytes) override {
            if (bytes < row_.size()) {
                if (bytes > 0) std::memcpy(row_.data(), data, bytes);  // an empty line may have no data
                std::fill(row_.begin() + static_cast<std::ptrdiff_t>(bytes), row_.end(), std::uint8_t{0});
                data = row_.data();
            }
            return sink_(y_++, data);
        }

    private:
        const RowSink& sink_;
        std::vector<std::uint8_t> row_;
        std::uint32_t y_ = 0;
    } rows(sink, info_.rowBytes());
    ReadResult r = stream_->readLines(rows);
    if (r.outcome == ReadResult::EndedEarly) keepLastLine(r, sink);
    return finish(r, sink);
}

void FilePicture::keepLastLine(ReadResult& r, const RowSink& sink) {
    // The module shows nothing of the line the data ends in: the reader
    // decodes what the file holds of it, the module's way, into the
    // module's layout (1 - f, or 15 - f two pixels a byte).
    const ImgHeader& h = facts_.header;
    if (options_.strict || plan_.route != Route::Module || h.planes > 4 ||
        r.firstMissingRow >= info_.height ||
        (info_.layout != PixelLayout::Index1 && info_.layout != PixelLayout::Index4))
        return;
    CodedRows coded;
    coded.planes = h.planes;
    coded.rowWidth = qf::format::planeRowBytes(h.width);
    coded.patternLen = h.patternLen;
    coded.height = 1;
    coded.moduleDialect = true;
    std::vector<std::uint8_t> out(info_.rowBytes());
    bool handed = false, stopped = false;
    ByteSource source(*in_, stream_->endedLineStart());
    decodeRuns(coded, source, [&](const std::uint8_t* planes, std::uint32_t) {
        if (info_.layout == PixelLayout::Index1) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~planes[i]);
        } else {
            std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
            for (unsigned k = 0; k < coded.planes; ++k)
                for (std::size_t x = 0; x < h.width; ++x)
                    if ((planes[k * coded.rowWidth + x / 8] >> (7 - x % 8)) & 1u)
                        out[x / 2] =
                            static_cast<std::uint8_t>(out[x / 2] & ~((x % 2 == 0 ? 0x10u : 0x01u) << k));
        }
        handed = true;
        stopped = !sink(r.firstMissingRow, out.data());
        return !stopped;
    });
    if (stopped)
        r = {ReadResult::Stopped, 0, {}};
    else
        r.keptPart = handed;
}

ReadResult FilePicture::readWithReader(const RowSink& sink) {
    const ImgHeader& h = facts_.header;
    const std::size_t width = h.width;
    CodedRows coded;
    coded.patternLen = h.patternLen;
    coded.height = h.height;
    coded.background = backgroundByte_;
    coded.keepPart = !options_.strict;
    unsigned pixelBytes = 0;  // chunky pixels: bytes a pixel
    if (plan_.route == Route::ReaderChunky) {
        pixelBytes = h.planes / 8u;
        coded.rowWidth = qf::format::chunkyRowBytes(h.width, h.planes, facts_.variant == Variant::Ximg);
    } else {
        coded.planes = h.planes;
        coded.rowWidth = qf::format::planeRowBytes(h.width);
    }
    std::vector<std::uint8_t> out(info_.rowBytes());
    std::uint32_t y = 0;
    const ScanLineSink scanLine = [&](const std::uint8_t* in, std::uint32_t copies) {
        const std::uint8_t* row = out.data();
        if (pixelBytes == 0 && coded.planes <= 8) {
            planesToPixels(in, coded.planes, coded.rowWidth, width, out.data());
        } else if (pixelBytes == 0) {
            // Fifteen planes: red in planes 0 to 4, green in 5 to 9, blue in
            // 10 to 14, the lowest bit first; widened by repeating their top bits.
            for (std::size_t x = 0; x < width; ++x) {
                unsigned v = 0;
                for (unsigned k = 0; k < coded.planes; ++k)
                    v |= ((in[k * coded.rowWidth + x / 8] >> (7 - x % 8)) & 1u) << k;
                for (unsigned c = 0; c < 3; ++c) {
                    const unsigned bits = (v >> (5 * c)) & 31u;
                    out[3 * x + c] = static_cast<std::uint8_t>(bits << 3 | bits >> 2);
                }
            }
        } else if (pixelBytes == 2) {
            // RGB565, big-endian; each channel widened by repeating its top bits.
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned v = unsigned{in[2 * x]} << 8 | in[2 * x + 1];
                const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                out[3 * x] = static_cast<std::uint8_t>(r << 3 | r >> 2);
                out[3 * x + 1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
                out[3 * x + 2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
            }
        } else if (pixelBytes == 3) {
            row = in;  // R, G, B as the row holds them
        } else {
            // 32-bit pixels lead with a byte that is not used.
            for (std::size_t x = 0; x < width; ++x) std::memcpy(&out[3 * x], in + 4 * x + 1, 3);
        }
        for (std::uint32_t i = 0; i < copies; ++i)
            if (!sink(y++, row)) return false;
        return true;
    };
    ByteSource source(*in_, qf::format::codedDataStart(h.headerWords, in_->size()));
    return finish(decodeRuns(coded, source, scanLine), sink);
}

// The picture of the InputFile made of `args`, or null with `failure` set.
// A throw of `Refusal` while making it is CannotRead: from a path, any
// exception (standard input is read whole and can run out of memory); from
// bytes or a file that arrives, only InputFile's refusal (a runtime_error), so that running out of
// memory reaches the caller.
template <class Refusal, class... Args>
std::unique_ptr<Picture> openInput(std::shared_ptr<const Module> module, const Options& options,
                                   Failure& failure, Args&&... args) {
    std::unique_ptr<InputFile> in;
    try {
        in = std::make_unique<InputFile>(std::forward<Args>(args)...);
    } catch (const Refusal& e) {
        failure = {Failure::CannotRead, e.what()};
        return nullptr;
    }
    auto picture = std::make_unique<FilePicture>(std::move(in), std::move(module), options);
    if (!picture->open(failure)) return nullptr;
    return squareIfAsked(std::move(picture), options, failure);
}

}  // namespace

std::unique_ptr<Picture> Picture::open(const std::string& path, std::shared_ptr<const Module> module,
                                       const Options& options, Failure& failure) {
    return openInput<std::exception>(std::move(module), options, failure, path);
}

std::unique_ptr<Picture> Picture::open(std::string name, std::vector<std::uint8_t> bytes,
                                       std::shared_ptr<const Module> module, const Options& options,
                                       Failure& failure) {
    return openInput<std::runtime_error>(std::move(module), options, failure, std::move(name),
                                         std::move(bytes));
}

std::unique_ptr<Picture> Picture::open(std::string name, std::span<const std::uint8_t> bytes,
                                       std::shared_ptr<const Module> module, const Options& options,
                                       Failure& failure) {
    return openInput<std::runtime_error>(std::move(module), options, failure, std::move(name), bytes);
}

std::unique_ptr<Picture> Picture::open(std::string name, ArrivingFile& file,
                                       std::shared_ptr<const Module> module, const Options& options,
                                       Failure& failure) {
    return openInput<std::runtime_error>(std::move(module), options, failure, std::move(name), file);
}

}  // namespace qf::reader
