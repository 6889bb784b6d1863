// SPDX-License-Identifier: MIT
#include "image_writer.h"

#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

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

struct ZlibSetting {
    int level, strategy;
};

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
ZlibSetting zlibSetting(const PictureInfo& info, PngCompression c) {
    const bool bilevel = isBilevel(info);
    switch (c.preset) {
        case PngCompression::Level: return {c.level, Z_DEFAULT_STRATEGY};
        case PngCompression::Fast: return {1, bilevel ? Z_RLE : Z_DEFAULT_STRATEGY};
        case PngCompression::Best: return {9, Z_DEFAULT_STRATEGY};
        case PngCompression::Default: break;
    }
    if (bilevel) return barelyCoded(info) ? ZlibSetting{1, Z_RLE} : ZlibSetting{4, Z_DEFAULT_STRATEGY};
    if (info.layout == PixelLayout::Index4) return {5, Z_DEFAULT_STRATEGY};
    return {6, Z_DEFAULT_STRATEGY};
}

// libpng (and zlib behind it) is loaded when the first PNG is written, not
// at every start: mapping and relocating the two libraries is a tenth of a
// millisecond that a netpbm conversion never needs. The program links
// neither; it takes the functions it calls from the library by name.
#define QFIMG_TEXT(x) #x
#define QFIMG_SONAME(dll, so) "libpng" QFIMG_TEXT(dll) ".so." QFIMG_TEXT(so)

struct PngLib {
    decltype(&png_create_write_struct) createWriteStruct = nullptr;
    decltype(&png_create_info_struct) createInfoStruct = nullptr;
    decltype(&png_destroy_write_struct) destroyWriteStruct = nullptr;
    decltype(&png_get_error_ptr) getErrorPtr = nullptr;
    decltype(&png_set_user_limits) setUserLimits = nullptr;
    decltype(&png_set_compression_level) setCompressionLevel = nullptr;
    decltype(&png_set_compression_strategy) setCompressionStrategy = nullptr;
    decltype(&png_init_io) initIo = nullptr;
    decltype(&png_set_IHDR) setIhdr = nullptr;
    decltype(&png_set_PLTE) setPlte = nullptr;
    decltype(&png_set_pHYs) setPhys = nullptr;
    decltype(&png_write_info) writeInfo = nullptr;
    decltype(&png_write_row) writeRow = nullptr;
    decltype(&png_write_end) writeEnd = nullptr;
    std::string error;  // why it could not be loaded; empty when it was
};

PngLib loadPngLib() {
    PngLib lib;
    const char* const name = QFIMG_SONAME(PNG_LIBPNG_VER_DLLNUM, PNG_LIBPNG_VER_SONUM);
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);  // kept for the life of the process
    if (handle == nullptr) {
        lib.error = std::string("PNG: cannot load libpng: ") + dlerror();
        return lib;
    }
    const auto take = [&](auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, symbol));
        if (fn == nullptr && lib.error.empty()) lib.error = std::string("PNG: ") + name + " has no " + symbol;
    };
    take(lib.createWriteStruct, "png_create_write_struct");
    take(lib.createInfoStruct, "png_create_info_struct");
    take(lib.destroyWriteStruct, "png_destroy_write_struct");
    take(lib.getErrorPtr, "png_get_error_ptr");
    take(lib.setUserLimits, "png_set_user_limits");
    take(lib.setCompressionLevel, "png_set_compression_level");
    take(lib.setCompressionStrategy, "png_set_compression_strategy");
    take(lib.initIo, "png_init_io");
    take(lib.setIhdr, "png_set_IHDR");
    take(lib.setPlte, "png_set_PLTE");
    take(lib.setPhys, "png_set_pHYs");
    take(lib.writeInfo, "png_write_info");
    take(lib.writeRow, "png_write_row");
    take(lib.writeEnd, "png_write_end");
    return lib;
}

// Loaded once, by whichever conversion thread comes first.
const PngLib& pngLib() {
    static const PngLib lib = loadPngLib();
    return lib;
}

class PngWriter : public WriterBase {
public:
    PngWriter(std::FILE* out, PngCompression compression)
        : out_(out), lib_(pngLib()), compression_(compression) {}
    ~PngWriter() override {
        if (png_ != nullptr) lib_.destroyWriteStruct(&png_, &pngInfo_);
    }

    bool start(const PictureInfo& info) override {
        if (!check(info)) return false;
        if (!lib_.error.empty()) return fail(lib_.error);
        int colourType = PNG_COLOR_TYPE_PALETTE, depth = 8;
        switch (info.layout) {
            case PixelLayout::Index1:
                depth = 1, colourType = bilevel_ ? PNG_COLOR_TYPE_GRAY : colourType;
                break;
            case PixelLayout::Index4: depth = 4; break;
            case PixelLayout::Index8: break;
            case PixelLayout::Rgb24: colourType = PNG_COLOR_TYPE_RGB; break;
        }
        std::vector<png_color> plte;
        for (const Rgb& c : palette_) plte.push_back({c[0], c[1], c[2]});
        // The pixel size in micrometres as pixels per metre; no pHYs for a size of 0.
        const auto perMetre = [](std::uint16_t um) {
            return um == 0 ? png_uint_32{0} : static_cast<png_uint_32>(std::lround(1e6 / um));
        };
        const png_uint_32 ppmX = perMetre(info.pixelWidthUm), ppmY = perMetre(info.pixelHeightUm);
        zlib_ = zlibSetting(info, compression_);
        return begin(info.width, info.height, depth, colourType, plte, ppmX, ppmY);
    }

    bool row(const std::uint8_t* pixels) override {
        if (++rows_ > info_.height) return true;  // never more rows than declared
        return writeRow(pixels);
    }

    bool finish() override {
        if (!error_.empty()) return false;
        if (rows_ < info_.height)
            return fail("only " + std::to_string(rows_) + " of " + std::to_string(info_.height) +
                        " rows came");
        return end();
    }

private:
    static void onError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngWriter*>(pngLib().getErrorPtr(png));
        self->fail(std::string("PNG: ") + message);
        std::longjmp(self->jump_, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    // The functions that call libpng hold no objects with destructors, so
    // that the error longjmp skips nothing.
    bool begin(png_uint_32 w, png_uint_32 h, int depth, int colourType, const std::vector<png_color>& plte,
               png_uint_32 ppmX, png_uint_32 ppmY) {
        png_ = lib_.createWriteStruct(PNG_LIBPNG_VER_STRING, this, &onError, &onWarning);
        if (png_ == nullptr) return fail("PNG: out of memory");
        pngInfo_ = lib_.createInfoStruct(png_);
        if (pngInfo_ == nullptr) return fail("PNG: out of memory");
        if (setjmp(jump_)) return false;
        lib_.setUserLimits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
        lib_.setCompressionLevel(png_, zlib_.level);
        lib_.setCompressionStrategy(png_, zlib_.strategy);
        lib_.initIo(png_, out_);
        lib_.setIhdr(png_, pngInfo_, w, h, depth, colourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            lib_.setPlte(png_, pngInfo_, plte.data(), static_cast<int>(plte.size()));
        if (ppmX != 0 && ppmY != 0) lib_.setPhys(png_, pngInfo_, ppmX, ppmY, PNG_RESOLUTION_METER);
        lib_.writeInfo(png_, pngInfo_);
        return true;
    }
    bool writeRow(const std::uint8_t* r) {
        if (setjmp(jump_)) return false;
        lib_.writeRow(png_, r);
        return true;
    }
    bool end() {
        if (setjmp(jump_)) return false;
        lib_.writeEnd(png_, pngInfo_);
        return true;
    }

    std::FILE* out_;
    const PngLib& lib_;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    std::jmp_buf jump_{};
    PngCompression compression_;
    ZlibSetting zlib_{};
    std::uint32_t rows_ = 0;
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

bool formatFromName(std::string name, OutputFormat& format) {
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, OutputFormat> names[] = {
        {"png", OutputFormat::Png}, {"pnm", OutputFormat::Pnm}, {"pbm", OutputFormat::Pbm},
        {"pgm", OutputFormat::Pgm}, {"ppm", OutputFormat::Ppm}, {"pam", OutputFormat::Pam},
        {"img", OutputFormat::Img}, {"ximg", OutputFormat::Img}};
    for (const auto& [n, f] : names)
        if (name == n) {
            format = f;
            return true;
        }
    return false;
}

const char* extensionOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return ".png";
        case OutputFormat::Pnm: return ".pnm";
        case OutputFormat::Pbm: return ".pbm";
        case OutputFormat::Pgm: return ".pgm";
        case OutputFormat::Ppm: return ".ppm";
        case OutputFormat::Pam: return ".pam";
        case OutputFormat::Img: return ".img";
    }
    return "";
}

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

std::unique_ptr<ImageWriter> makeWriter(OutputFormat format, std::FILE* out, PngCompression compression) {
    if (format == OutputFormat::Png) return std::make_unique<PngWriter>(out, compression);
    return std::make_unique<PnmWriter>(format, out);
}

}  // namespace qfimg
