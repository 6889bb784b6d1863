// SPDX-License-Identifier: MIT
#include "image_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "png_encoder.h"
#include "qf_img/records.h"

namespace qfimg {

namespace {

using qf::reader::PictureInfo;
using qf::reader::PixelLayout;
using qf::reader::Rgb;

// Common checks and the palette.
class WriterBase : public ImageWriter {
protected:
    bool check(const PictureInfo& info) {
        info_ = info;
        if (info.width == 0 || info.height == 0)
            return fail("the image has no pixels (" + std::to_string(info.width) + " x " +
                        std::to_string(info.height) + ")");
        bilevel_ = isBilevel(info);
        palette_ = qf::reader::colourTable(info);
        return true;
    }
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    PictureInfo info_;
    std::vector<Rgb> palette_;
    bool bilevel_ = false;
};

// ---------------------------------------------------------------- PNG

// Whether a bilevel picture's coding saved less than a tenth of its rows'
// bytes: random-looking pictures, on which no zlib level finds more than
// run-length matching does.
bool barelyCoded(const PictureInfo& info) {
    const std::uint64_t rawBytes = std::uint64_t{info.rowBytes()} * info.height;
    return info.codedBytes * 10 > rawBytes * 9;
}

// zlib's level and strategy for a kind of picture, as measured with
// qfimg on the benchmark pictures (bench/README.md): the default keeps the
// file within some 10 % of zlib's level 6 at a fraction of its time (level 4
// for bilevel pictures, 5 for 16 colours), and takes fast's setting for a
// bilevel picture that its coding barely shrank (level 4 there took 2.5
// times as long for a file of the same size); fast is level 1, and for
// bilevel pictures run-length matching only; best is level 9. Pictures of
// 256 colours and RGB keep zlib's own default, level 6, also as the default.
// RGB rows are filtered adaptively, the others not at all: of the five
// filters and the adaptive choice, these gave the smallest files in all on
// the real files (bilevel, 16 and 256 colours: no filter 5 % smaller than
// the next best, adaptive; a photograph-like RGB picture: adaptive 3 to 5 %
// smaller than any one filter); see bench/README.md. A bilevel picture's
// rows go through row matches first (png_encoder.h): on the text page 9 %
// smaller than level 4 and 2.5 times as fast.
PngEncoding pngEncoding(const PictureInfo& info, PngCompression c) {
    PngEncoding e;
    e.threads = c.threads;
    e.filter = info.layout == PixelLayout::Rgb24 ? PngFilter::Adaptive : PngFilter::None;
    const bool bilevel = isBilevel(info);
    e.strategy = Z_DEFAULT_STRATEGY;
    switch (c.preset) {
        case PngCompression::Level: e.level = c.level; return e;
        case PngCompression::Fast:
            e.level = 1;
            if (bilevel) e.strategy = Z_RLE;
            return e;
        case PngCompression::Best: e.level = 9; return e;
        case PngCompression::Default: break;
    }
    if (bilevel && barelyCoded(info))
        e.level = 1, e.strategy = Z_RLE;
    else
        e.level = bilevel ? 4 : info.layout == PixelLayout::Index4 ? 5 : 6;
    e.rowMatches = bilevel && e.strategy == Z_DEFAULT_STRATEGY;
    return e;
}

// A pixel size in micrometres as pixels per metre, rounded to the nearest;
// 0 for a size of 0. Rounded here rather than by the maths library, which
// qfimg then need not load.
std::uint32_t pixelsPerMetre(std::uint16_t um) {
    return um == 0 ? 0 : (std::uint32_t{2000000} + um) / (std::uint32_t{2} * um);  // floor(1e6 / um + 1/2)
}

class PngWriter : public WriterBase {
public:
    PngWriter(std::FILE* out, PngCompression compression) : out_(out), compression_(compression) {}

    bool start(const PictureInfo& info) override {
        if (!check(info)) return false;
        PngHeader header;
        header.width = info.width;
        header.height = info.height;
        header.colourType = 3;  // palette
        switch (info.layout) {
            case PixelLayout::Index1:
                header.depth = 1;
                if (bilevel_) header.colourType = 0;  // grey: 0 black, 1 white, as the rows are
                break;
            case PixelLayout::Index4: header.depth = 4; break;
            case PixelLayout::Index8: break;
            case PixelLayout::Rgb24: header.colourType = 2; break;
        }
        header.palette.assign(palette_.begin(), palette_.end());
        // The pixel size in micrometres as pixels per metre; no pHYs for a size of 0.
        header.pixelsPerMetreX = pixelsPerMetre(info.pixelWidthUm);
        header.pixelsPerMetreY = pixelsPerMetre(info.pixelHeightUm);
        encoder_.emplace(out_, std::move(header), pngEncoding(info, compression_));
        return encoder_->start() || fail(encoder_->error());
    }

    bool row(const std::uint8_t* pixels) override { return encoder_->row(pixels) || fail(encoder_->error()); }

    bool finish() override {
        if (!error_.empty()) return false;
        return encoder_->finish() || fail(encoder_->error());
    }

private:
    std::FILE* out_;
    PngCompression compression_;
    std::optional<PngEncoder> encoder_;
};

// ---------------------------------------------------------------- netpbm

class PnmWriter : public WriterBase {
public:
    PnmWriter(OutputFormat format, std::FILE* out) : format_(format), out_(out) {}

    bool start(const PictureInfo& info) override {
        if (!check(info)) return false;
        const bool bilevel = bilevel_;
        if (format_ == OutputFormat::Pnm) format_ = bilevel ? OutputFormat::Pbm : OutputFormat::Ppm;
        if (!bilevel && format_ == OutputFormat::Pbm)
            return fail(std::string("PBM holds only bilevel pictures, this one is ") +
                        (info.layout == PixelLayout::Index1 ? "2-colour indexed" : formatName(info.layout)) +
                        "; write PGM, PPM, PAM or PNG");
        const unsigned w = info.width, ht = info.height;
        switch (format_) {
            case OutputFormat::Pbm: std::fprintf(out_, "P4\n%u %u\n", w, ht); break;
            case OutputFormat::Pgm: std::fprintf(out_, "P5\n%u %u\n255\n", w, ht); break;
            case OutputFormat::Ppm: std::fprintf(out_, "P6\n%u %u\n255\n", w, ht); break;
            default:
                std::fprintf(out_, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", w,
                             ht, bilevel ? 1 : 3, bilevel ? 1 : 255, bilevel ? "BLACKANDWHITE" : "RGB");
        }
        out_row_.resize(format_ == OutputFormat::Pbm ? info.rowBytes()
                        : (format_ == OutputFormat::Pgm || (format_ == OutputFormat::Pam && bilevel))
                            ? w
                            : std::size_t{w} * 3);
        rgb_.emplace(info);
        return true;
    }

    bool row(const std::uint8_t* r) override {
        if (++rows_ > info_.height) return true;
        const std::size_t w = info_.width;
        auto bit = [&](std::size_t x) { return (r[x / 8] >> (7 - x % 8)) & 1u; };  // 1 = white
        if (format_ == OutputFormat::Pbm) {
            // Through plain pointers: a store through the vector would
            // make its size be reloaded for every byte.
            std::uint8_t* out = out_row_.data();
            const std::size_t n = out_row_.size();
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~r[i]);
            if (w % 8 != 0) out_row_.back() &= static_cast<std::uint8_t>(0xFF00u >> (w % 8));
        } else if (bilevel_) {
            const std::uint8_t white = format_ == OutputFormat::Pam ? 1 : 255;
            if (out_row_.size() == w) {
                for (std::size_t x = 0; x < w; ++x) out_row_[x] = bit(x) ? white : 0;
            } else {
                for (std::size_t x = 0; x < w; ++x)
                    std::fill_n(&out_row_[3 * x], 3, bit(x) ? std::uint8_t{255} : std::uint8_t{0});
            }
        } else if (format_ == OutputFormat::Pgm) {
            // Luma, as ppmtopgm has it: round(0.299 R + 0.587 G + 0.114 B).
            rgbRow_.resize(std::size_t{w} * 3);
            rgb_->convert(r, rgbRow_.data());
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* c = &rgbRow_[3 * x];
                out_row_[x] =
                    static_cast<std::uint8_t>((299u * c[0] + 587u * c[1] + 114u * c[2] + 500) / 1000);
            }
        } else {
            rgb_->convert(r, out_row_.data());
        }
        if (std::fwrite(out_row_.data(), 1, out_row_.size(), out_) != out_row_.size())
            return fail(std::string("write failed: ") + std::strerror(errno));
        return true;
    }

    bool finish() override {
        if (!error_.empty()) return false;
        if (rows_ < info_.height)
            return fail("only " + std::to_string(rows_) + " of " + std::to_string(info_.height) +
                        " rows came");
        return true;
    }

private:
    OutputFormat format_;
    std::FILE* out_;
    std::vector<std::uint8_t> out_row_;
    std::optional<qf::reader::RgbRows> rgb_;
    std::vector<std::uint8_t> rgbRow_;  // PGM of a colour picture: a row's colours before their luma
    std::uint32_t rows_ = 0;
};

}  // namespace

bool isBilevel(const PictureInfo& info) { return info.layout == PixelLayout::Index1 && info.palette.empty(); }

const char* formatName(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Index1: return "bilevel";
        case PixelLayout::Index4: return "16-colour planar";
        case PixelLayout::Index8: return "8-bit indexed";
        case PixelLayout::Rgb24: return "24-bit RGB";
    }
    return "unknown";
}

std::uint32_t formatCode(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Index1: return FormatBilevel;
        case PixelLayout::Index4: return FormatPlanar4;
        case PixelLayout::Index8: return FormatIndexed8;
        case PixelLayout::Rgb24: return FormatRgb24;
    }
    return 0;
}

bool compressionFromName(const std::string& name, PngCompression& compression) {
    static const std::pair<const char*, PngCompression::Preset> presets[] = {
        {"fast", PngCompression::Fast}, {"default", PngCompression::Default}, {"best", PngCompression::Best}};
    for (const auto& [n, p] : presets)
        if (name == n) {
            compression = {p, -1};
            return true;
        }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        compression = {PngCompression::Level, name[0] - '0'};
        return true;
    }
    return false;
}

std::unique_ptr<ImageWriter> makePngWriter(OutputFormat, std::FILE* out, PngCompression compression) {
    return std::make_unique<PngWriter>(out, compression);
}

std::unique_ptr<ImageWriter> makePnmWriter(OutputFormat format, std::FILE* out, PngCompression) {
    return std::make_unique<PnmWriter>(format, out);
}

}  // namespace qfimg
