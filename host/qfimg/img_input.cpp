// SPDX-License-Identifier: MIT
#include "img_input.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include "rounding.h"
#include "runtime_library.h"

namespace qfimg {

namespace {

// Says why in `error`, and is false: a reading step's failure.
bool failWith(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

namespace reader = qf::reader;

// GEM IMG's readers take the header's sizes as signed words: netpbm's
// gemtopnm reads 32768 rows as -1, and qfimg's own reader calls a side of
// more than 32767 implausible. A picture the file could hold, but that
// they would not read back, is refused.
constexpr std::uint32_t kMaxSide = 32767;
// A reader gives back the mapped pages behind it in steps of this many
// bytes: what of the input stays in memory.
constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

// The input's bytes: a regular file mapped, anything else read whole.
// The mapped pages a reader is done with may be given back (releaseBehind()):
// they come again from the page cache when read again, so that reading a
// tall picture does not grow the process by the file.
class FileBytes {
public:
    // Both ways of loading end with size_ set and data() covering that many bytes. The mapping is
    // tried only for a regular file with a size above 0: mmap refuses a length of 0, and a pipe
    // has no size to map. When the mapping fails, the read loop takes over.
    explicit FileBytes(const std::string& path) {
        const bool stdinput = path == "-";
        const int fd = stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED)
                map_ = static_cast<const std::uint8_t*>(p), size_ = static_cast<std::size_t>(st.st_size);
        }
        if (map_ == nullptr) {
            std::uint8_t buf[1 << 16];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n == 0) break;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // close() may set errno itself, so the reason for the failed read is kept
                    // first. The destructor does not run when a constructor throws, so the
                    // descriptor has to be closed here.
                    const int e = errno;
                    if (!stdinput) ::close(fd);
                    throw std::runtime_error(name(path) + ": " + std::strerror(e));
                }
                held_.insert(held_.end(), buf, buf + n);
            }
            size_ = held_.size();
        }
        // A mapping outlives its descriptor, so the file can be closed at once. Standard input was
        // not opened here and stays open.
        if (!stdinput) ::close(fd);
    }
    ~FileBytes() {
        if (map_ != nullptr) ::munmap(const_cast<std::uint8_t*>(map_), size_);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    const std::uint8_t* data() const { return map_ != nullptr ? map_ : held_.data(); }
    std::size_t size() const { return size_; }
    // A reader at `at` gives back the whole pages of a mapped file from
    // `released` on, once kReleaseStep bytes have been read past it, and
    // moves `released` there.
    void releaseBehind(std::size_t at, std::size_t& released) const {
        // Both positions are unsigned, so `released` must not be greater than `at`. The callers
        // start it at 0 and only move `at` forwards.
        if (at - released < kReleaseStep) return;
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // The start is rounded up and the end down to whole pages, as madvise needs a page-aligned
        // address. With pages of 4096 bytes, `released` 5000 and `at` 1100000 give 8192 to
        // 1097728.
        const std::size_t from = (released + page - 1) / page * page, to = at / page * page;
        if (map_ != nullptr && from < to)
            ::madvise(const_cast<std::uint8_t*>(map_) + from, to - from, MADV_DONTNEED);
        // This moves on for bytes held in memory too, where nothing is given back, so the next
        // attempt waits for another kReleaseStep.
        released = at;
    }
    static std::string name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

private:
    const std::uint8_t* map_ = nullptr;
    std::vector<std::uint8_t> held_;
    std::size_t size_ = 0;
};

// A channel over white at `alpha` (0 to 255).
std::uint8_t overWhite(unsigned value, unsigned alpha) {
    // The 127 rounds the division by 255 to the nearest. Value 100 at alpha 128 is (12800 + 32385
    // + 127) / 255 = 177. Alpha 255 gives the value back and alpha 0 gives 255. Both arguments
    // must be at most 255 for the result to fit a byte.
    return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Says why a size is refused, or returns an empty string when it is accepted. The callers put the
// input's name in front.
std::string sizeCheck(std::uint64_t w, std::uint64_t h, const Options& opt) {
    if (w == 0 || h == 0)
        return "a picture of 0 pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    if (w > kMaxSide || h > kMaxSide)
        return std::to_string(w) + " x " + std::to_string(h) + " pixels: GEM IMG holds at most 32767 a side";
    // The sides are known to be at most 32767 here, so the product is at most 1073676289 and
    // cannot wrap. A limit of 0 switches this test off.
    if (opt.maxPixels != 0 && w * h > opt.maxPixels)
        return std::to_string(w) + " x " + std::to_string(h) + " = " + std::to_string(w * h) +
               " pixels, more than --max-pixels " + std::to_string(opt.maxPixels) +
               " allows (--max-pixels 0 for no limit)";
    return {};
}

// Keeps the whole input for as long as the object lives, so that start() can look at the header
// and read() can later begin again from the first byte.
class Input : public ImgInput {
public:
    Input(std::unique_ptr<FileBytes> bytes, std::string name)
        : bytes_(std::move(bytes)), name_(std::move(name)) {}

protected:
    std::unique_ptr<FileBytes> bytes_;
    std::string name_;
};

// ---- PNG ----

// libpng is loaded when the first PNG is read, not at every start (PNG is
// written by our own encoder): the functions are taken from it by name.
// clang-format off
#define QFIMG_PNG_READ(X)                                                                           \
    X(png_create_read_struct) X(png_create_info_struct) X(png_destroy_read_struct)                  \
    X(png_set_read_fn) X(png_get_io_ptr) X(png_get_error_ptr) X(png_error) X(png_set_longjmp_fn)    \
    X(png_longjmp) X(png_set_user_limits) X(png_read_info) X(png_get_image_width)                   \
    X(png_get_image_height) X(png_get_bit_depth) X(png_get_color_type) X(png_get_valid)             \
    X(png_get_pHYs) X(png_set_expand) X(png_set_scale_16) X(png_set_gray_to_rgb)                    \
    X(png_set_strip_alpha) X(png_set_interlace_handling) X(png_read_update_info)                    \
    X(png_get_channels) X(png_read_image) X(png_read_row)
// clang-format on
#define QFIMG_TEXT(x) #x
// The second macro is needed: the arguments are expanded on their way through this one, before #
// turns them into text. Two values of 16 give "libpng16.so.16"; # applied here directly would give
// the names of the macros instead.
#define QFIMG_SONAME(dll, so) "libpng" QFIMG_TEXT(dll) ".so." QFIMG_TEXT(so)

// A function pointer for each name in QFIMG_PNG_READ. A libpng function that the code below starts
// to use has to be added to that list as well.
struct PngReadLib {
    QFIMG_LIBRARY_MEMBERS_AS_SYMBOLS(QFIMG_PNG_READ)
    std::string error;  // why it could not be loaded; empty when it was
};

// The library's name is built from the png.h compiled against, so that its types and constants
// match the functions loaded. A failure is kept as text rather than thrown, and run() looks at it
// before it calls through any of the pointers.
PngReadLib loadPngReadLib() {
    PngReadLib lib;
    RuntimeLibrary png(QFIMG_SONAME(PNG_LIBPNG_VER_DLLNUM, PNG_LIBPNG_VER_SONUM));
    lib.takeFrom(png);
    if (!png.complete()) lib.error = "cannot load libpng: " + png.error();
    return lib;
}

// Loaded once, by whichever thread reads a PNG first.
const PngReadLib& pngReadLib() { return loadedOnce<loadPngReadLib>(); }

// start() and read() both go through run(), which sets up a new libpng reader at byte 0 each time.
// The first call stops after the header and the second decodes the rows, so no libpng state is
// kept between them.
class PngInput : public Input {
public:
    using Input::Input;

    bool start(const Options& opt, std::string& error) {
        kind_ = Kind::Png;
        return run(nullptr, opt, error);
    }
    // Empty options will do here, as run() looks at them only in the header pass. The size was
    // therefore checked by start(), which has to have succeeded before. The `packed` argument is
    // ignored: PNG rows are handed over as RGB.
    bool read(const RowFn& row, bool, std::string& error) override { return run(&row, {}, error); }

private:
    // What the callbacks share with run(): libpng gets its address both as the error pointer and
    // as the read function's pointer. `at` is the next byte to hand out, `released` belongs to
    // releaseBehind(), and `why` carries the message across the jump.
    struct Source {
        const FileBytes& bytes;
        std::size_t at, released;
        std::string why;
    };
    static void readData(png_structp png, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(pngReadLib().png_get_io_ptr(png));
        // `at` never passes the size, because of this very test, so the subtraction cannot wrap.
        // png_error() does not return: it ends in onError(), which jumps back into run(), and the
        // copy below is not reached.
        if (n > s->bytes.size() - s->at)
            pngReadLib().png_error(png, "the file ends inside the PNG data (a cut PNG)");
        std::memcpy(out, s->bytes.data() + s->at, n);
        s->at += n;
        s->bytes.releaseBehind(s->at, s->released);
    }
    // libpng requires that an error handler does not return. The message is copied into `why`
    // before the jump, since its text may lie in a stack frame of libpng that the jump discards.
    static void onError(png_structp png, png_const_charp message) {
        auto* s = static_cast<Source*>(pngReadLib().png_get_error_ptr(png));
        s->why = message;
        pngReadLib().png_longjmp(png, 1);
    }
    // Given so that libpng does not print its warnings to standard error, as its default handler
    // does.
    static void onWarning(png_structp, png_const_charp) {}

    // Reads the header (row == nullptr: the size, resolution and notes)
    // or every row.
    bool run(const RowFn* row, const Options& opt, std::string& error) {
        const PngReadLib& lib = pngReadLib();
        if (!lib.error.empty()) return failWith(error, name_ + ": PNG: " + lib.error);
        Source src{*bytes_, 0, 0, {}};
        png_structp png = lib.png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, onError, onWarning);
        png_infop info = png ? lib.png_create_info_struct(png) : nullptr;
        if (png == nullptr || info == nullptr) {
            // Serves both failures: libpng does nothing for a null reader, and frees the reader
            // when only the info structure could not be made.
            lib.png_destroy_read_struct(&png, nullptr, nullptr);
            error = name_ + ": out of memory for libpng";
            return false;
        }
        // Everything that lives across the jump back from an error is made before it.
        // cppcheck-suppress variableScope ; they must outlive a longjmp from libpng
        std::vector<std::uint8_t> buffer, whole, rgb;
        // cppcheck-suppress variableScope ; as above
        std::vector<png_bytep> rows;
        // Changed after setjmp(), hence volatile: the value of a plain local changed there is
        // indeterminate after a longjmp.
        volatile bool ok = false;
        // What the png_jmpbuf() macro does, but through the loaded pointers, as the macro would
        // call libpng by name. setjmp() gives 0 the first time; an error inside libpng comes back
        // here with 1 and takes the else branch far below.
        if (setjmp(*lib.png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf))) == 0) {
            lib.png_set_read_fn(png, &src, readData);
            // Sizes are checked after the header, with qfimg's own message.
            lib.png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
            lib.png_read_info(png, info);
            const png_uint_32 w = lib.png_get_image_width(png, info), h = lib.png_get_image_height(png, info);
            const int depth = lib.png_get_bit_depth(png, info), type = lib.png_get_color_type(png, info);
            // Transparency comes either as an alpha channel or as a tRNS chunk, which names
            // transparent palette entries or one transparent colour. png_set_expand() later turns
            // the chunk into an alpha channel, so both cases arrive as four channels.
            const bool alpha =
                (type & PNG_COLOR_MASK_ALPHA) != 0 || lib.png_get_valid(png, info, PNG_INFO_tRNS);
            if (row == nullptr) {
                width_ = w, height_ = h;
                if (const std::string why = sizeCheck(w, h, opt); !why.empty()) {
                    error = name_ + ": " + why;
                } else {
                    png_uint_32 xppm = 0, yppm = 0;
                    int unit = 0;
                    // pHYs may give only the ratio of the sides, with an unknown unit; that says
                    // nothing about size and is passed over. A value of 0 is excluded as the
                    // divisor below.
                    if (lib.png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER &&
                        xppm > 0 && yppm > 0) {
                        // Pixels per metre become micrometres per pixel: 11811 gives 1e6 / 11811 =
                        // 84.67 before rounding. Below 16 pixels per metre the result would not
                        // fit 16 bits (15 gives 66667), so it is capped at 65535 before the cast.
                        pixelWidthUm_ = static_cast<std::uint16_t>(
                            qf::format::roundedToNearest(std::min(65535.0, 1e6 / xppm)));
                        pixelHeightUm_ = static_cast<std::uint16_t>(
                            qf::format::roundedToNearest(std::min(65535.0, 1e6 / yppm)));
                    }
                    // The notes are added in the header pass alone, so that reading the rows, even
                    // more than once, does not repeat them.
                    if (alpha) notes_.push_back("its transparency is composited on white");
                    if (depth == 16) notes_.push_back("its 16-bit channels are rounded to 8 bits");
                    ok = true;
                }
            } else {
                // These requests bring each kind of PNG to 8-bit RGB or RGBA: palettes and low
                // depths are expanded, 16 bits scaled down and grey spread over three channels.
                // They must come before png_read_update_info(), which applies them to the channel
                // count asked for after it.
                lib.png_set_expand(png);
                lib.png_set_scale_16(png);
                lib.png_set_gray_to_rgb(png);
                if (!alpha) lib.png_set_strip_alpha(png);
                const int passes = lib.png_set_interlace_handling(png);
                lib.png_read_update_info(png, info);
                const std::size_t channels = lib.png_get_channels(png, info),
                                  stride = std::size_t{w} * channels;
                rgb.resize(std::size_t{w} * 3);
                // Hands one row on as RGB. Three channels go straight from libpng's row; four are
                // composited on white into `rgb`, which is used again for the next row.
                auto deliver = [&](const std::uint8_t* in) {
                    if (channels == 3) return (*row)(in);
                    for (std::size_t x = 0; x < w; ++x)
                        for (unsigned k = 0; k < 3; ++k)
                            rgb[3 * x + k] = overWhite(in[4 * x + k], in[4 * x + 3]);
                    return (*row)(rgb.data());
                };
                // A row function's false stops the reading, which is no error.
                if (passes > 1) {
                    // An interlaced PNG spreads its rows over several passes, so no row is final
                    // until the last pass. The whole picture has to be held: 4000 x 3000 pixels of
                    // RGB take 36 MB. Other pictures need one row at a time.
                    whole.resize(stride * h);
                    for (png_uint_32 y = 0; y < h; ++y) rows.push_back(whole.data() + y * stride);
                    lib.png_read_image(png, rows.data());
                    for (png_uint_32 y = 0; y < h && deliver(rows[y]); ++y) {
                    }
                } else {
                    buffer.resize(stride);
                    for (png_uint_32 y = 0; y < h; ++y) {
                        lib.png_read_row(png, buffer.data(), nullptr);
                        if (!deliver(buffer.data())) break;
                    }
                }
                // Reached also when the row function stopped early. The reader is then destroyed
                // below without reading the rest of the file.
                ok = true;
            }
        } else {
            error = name_ + (row == nullptr ? ": not a PNG qfimg can read: " : ": the PNG cannot be read: ") +
                    src.why;
            ok = false;
        }
        lib.png_destroy_read_struct(&png, &info, nullptr);
        return ok;
    }
};

// ---- netpbm ----

class PnmInput : public Input {
public:
    using Input::Input;

    // isPnm() has to have accepted the bytes first, as parseHeader() reads the second one without
    // a test. `error` first holds the bare reason and is then wrapped with the input's name.
    bool start(const Options& opt, std::string& error) {
        kind_ = Kind::Pnm;
        if (!parseHeader(error)) {
            error = name_ + ": not a picture qfimg can read: " + error;
            return false;
        }
        if (const std::string why = sizeCheck(width_, height_, opt); !why.empty()) {
            error = name_ + ": " + why;
            return false;
        }
        // Only raw PBM (P4) can hand out its rows as packed bits. Plain PBM (P1) stores its digits
        // as text and is delivered as RGB.
        bilevelRows_ = magic_ == '4';
        if (maxval_ > 255) notes_.push_back("its 16-bit channels are rounded to 8 bits");
        if (alpha_) notes_.push_back("its transparency is composited on white");
        return true;
    }

    // Starts from dataStart_ with its own position, and changes no member, so it can be called
    // again. A false from the row function ends the reading as a success, as in PngInput.
    bool read(const RowFn& row, bool packed, std::string& error) override {
        std::size_t at = dataStart_;
        const std::uint8_t* d = bytes_->data();
        const std::size_t size = bytes_->size();
        const bool plain = magic_ >= '1' && magic_ <= '3';
        // Raw samples take two bytes, the high one first, when the maximum is above 255. A P6 row
        // of 10 pixels with a maximum of 65535 thus has 10 * 3 * 2 = 60 bytes, while a P4 row of
        // 10 pixels has (10 + 7) / 8 = 2.
        const std::size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        // cppcheck-suppress redundantAssignment ; one assignment, misread
        const std::size_t rawRow =
            magic_ == '4' ? (width_ + 7) / 8 : std::size_t{width_} * depth_ * sampleBytes;
        std::vector<std::uint8_t> rgb(std::size_t{width_} * 3);
        std::vector<unsigned> samples(std::size_t{width_} * depth_);
        std::size_t released = 0;
        for (std::uint32_t y = 0; y < height_; ++y) {
            bytes_->releaseBehind(at, released);
            if (!plain && size - at < rawRow) {
                error = name_ + ": the file ends in row " + std::to_string(y + 1) + " of " +
                        std::to_string(height_) + " (cut short)";
                return false;
            }
            // The file's own bytes are passed on without a copy. They keep PBM's sense, where 1 is
            // black, the opposite of the rows that ImageWriter takes.
            if (magic_ == '4' && packed) {
                if (!row(d + at)) return true;
                at += rawRow;
                continue;
            }
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (magic_ == '4') {
                    // The leftmost pixel is the highest bit: pixel 10 is bit 5 of the row's second
                    // byte.
                    samples[i] = (d[at + i / 8] >> (7 - i % 8)) & 1u;
                } else if (plain) {
                    if (!plainNumber(at, samples[i], magic_ == '1')) {
                        error = name_ + ": the file ends or holds other text in row " +
                                std::to_string(y + 1) + " (cut short)";
                        return false;
                    }
                } else {
                    samples[i] =
                        sampleBytes == 1 ? d[at + i] : unsigned{d[at + 2 * i]} << 8 | d[at + 2 * i + 1];
                }
            }
            // A plain row has no fixed length; there plainNumber() has already moved `at` past
            // each sample.
            if (!plain) at += rawRow;
            toRgb(samples, rgb);
            if (!row(rgb.data())) return true;
        }
        return true;
    }

private:
    bool bit() const { return magic_ == '1' || magic_ == '4'; }

    void toRgb(const std::vector<unsigned>& s, std::vector<std::uint8_t>& rgb) const {
        // Depths 1 and 2 are grey, whose one sample serves all three channels; 3 and 4 are RGB.
        // With alpha, it is the last sample of the pixel. parseHeader() lets no other depth
        // through.
        const std::size_t colours = depth_ >= 3 ? 3 : 1;
        for (std::size_t x = 0; x < width_; ++x) {
            const unsigned* px = &s[x * depth_];
            const unsigned a = alpha_ ? scale(px[depth_ - 1]) : 255;
            for (unsigned k = 0; k < 3; ++k) {
                // PBM's 1 is black, so its bits are turned round here. A PAM of black and white
                // has 1 for white and takes the ordinary path, where scale() makes 255 of it.
                unsigned v = bit() ? (px[0] != 0 ? 0u : 255u) : scale(px[colours == 3 ? k : 0]);
                rgb[3 * x + k] = alpha_ ? overWhite(v, a) : static_cast<std::uint8_t>(v);
            }
        }
    }
    // Brings 0..maxval_ to 0..255, rounded to the nearest: 32768 of 65535 is (8355840 + 32767) /
    // 65535 = 128. A sample above the maximum counts as the maximum, which keeps the result within
    // a byte.
    unsigned scale(unsigned v) const {
        v = std::min(v, maxval_);
        return maxval_ == 255 ? v : (v * 255u + maxval_ / 2) / maxval_;
    }

    // A comment runs from '#' to the end of its line; the newline is then skipped as space. Stops
    // at the end of the data, so callers must test `at` before they read there.
    void skipSpace(std::size_t& at) const {
        const std::uint8_t* d = bytes_->data();
        while (at < bytes_->size()) {
            if (d[at] == '#') {
                while (at < bytes_->size() && d[at] != '\n') ++at;
            } else if (std::isspace(d[at])) {
                ++at;
            } else {
                break;
            }
        }
    }
    // False when no digit stands at the next text. The loop ends once the value is past 32 bits,
    // so the 64-bit sum cannot overflow, and the result is capped at 4294967295. In a header the
    // checks on size, depth and maximum refuse such a value.
    bool number(std::size_t& at, unsigned& value) const {
        skipSpace(at);
        const std::uint8_t* d = bytes_->data();
        std::uint64_t v = 0;
        const std::size_t from = at;
        while (at < bytes_->size() && d[at] >= '0' && d[at] <= '9' && v <= 0xFFFFFFFFull)
            v = v * 10 + (d[at++] - '0');
        value = static_cast<unsigned>(std::min<std::uint64_t>(v, 0xFFFFFFFFull));
        return at > from;
    }
    // Plain PBM's digits need no space between them.
    bool plainNumber(std::size_t& at, unsigned& value, bool oneDigit) const {
        // In plain PBM "0110" is four pixels, where number() would read a single value of 110.
        if (!oneDigit) return number(at, value);
        skipSpace(at);
        if (at >= bytes_->size() || (bytes_->data()[at] != '0' && bytes_->data()[at] != '1')) return false;
        value = bytes_->data()[at++] - '0';
        return true;
    }
    std::string word(std::size_t& at) const {
        skipSpace(at);
        std::string w;
        while (at < bytes_->size() && !std::isspace(bytes_->data()[at]))
            w += static_cast<char>(bytes_->data()[at++]);
        return w;
    }

    bool parseHeader(std::string& error) {
        magic_ = static_cast<char>(bytes_->data()[1]);
        std::size_t at = 2;
        unsigned w = 0, h = 0;
        if (magic_ == '7') {
            unsigned depth = 0;
            for (;;) {
                const std::string key = word(at);
                // word() skips space and comments first, so it comes back empty only at the end of
                // the data.
                if (key.empty()) return failWith(error, "its PAM header has no ENDHDR");
                if (key == "ENDHDR") break;
                if (key == "TUPLTYPE")
                    word(at);  // the depth, not the tuple type, says how samples are read
                else if ((key == "WIDTH" && !number(at, w)) || (key == "HEIGHT" && !number(at, h)) ||
                         (key == "DEPTH" && !number(at, depth)) || (key == "MAXVAL" && !number(at, maxval_)))
                    return failWith(error, "its PAM header's " + key + " is not a number");
            }
            depth_ = depth;
            alpha_ = depth == 2 || depth == 4;
            if (depth < 1 || depth > 4)
                return failWith(error, "a PAM depth of " + std::to_string(depth) + " (1 to 4 are pictures)");
        } else {
            if (!number(at, w) || !number(at, h)) return failWith(error, "its netpbm header has no size");
            depth_ = magic_ == '3' || magic_ == '6' ? 3 : 1;
            // The bitmap formats P1 and P4 have no maximum value in their header; asking for one
            // would take the first pixels of a plain bitmap for it.
            if (!bit() && !number(at, maxval_))
                return failWith(error, "its netpbm header has no maximum value");
            if (bit()) maxval_ = 1;
        }
        if (maxval_ < 1 || maxval_ > 65535)
            return failWith(error, "a maximum value of " + std::to_string(maxval_));
        // The raster begins after one whitespace byte (plain ones are read as text).
        dataStart_ = magic_ >= '4' ? at + 1 : at;
        width_ = w, height_ = h;
        return true;
    }

    char magic_ = 0;
    unsigned depth_ = 1, maxval_ = 255;
    bool alpha_ = false;
    std::size_t dataStart_ = 0;
};

// ---- GEM IMG ----

class GemInput : public Input {
public:
    GemInput(std::unique_ptr<FileBytes> bytes, std::string name, ModulePtr module, const Options& opt)
        : Input(std::move(bytes), std::move(name)), module_(std::move(module)) {
        kind_ = Kind::Gem;
        // allowPartial needs `force` without the caller's `strict`.
        options_.force = opt.force;
        options_.allowPartial = opt.force && !opt.strict;
        options_.strict = true;  // a file cut short is refused: it would be written whole
        options_.maxPixels = opt.maxPixels;
    }

    // The reader's refusal, or empty.
    std::string start(reader::Failure& failure) {
        // The picture is opened only for its header and dropped on return; read() opens it again,
        // so that its rows start at the first one. `failure` goes back to ImgInput::open(), which
        // words the error by its kind.
        const auto picture = openPicture(failure);
        if (!picture) return failure.message;
        const reader::PictureInfo& info = picture->info();
        width_ = info.width, height_ = info.height;
        pixelWidthUm_ = info.header.pixelWidthUm;
        pixelHeightUm_ = info.header.pixelHeightUm;
        return {};
    }

    bool read(const RowFn& row, bool, std::string& error) override {
        reader::Failure failure;
        const auto picture = openPicture(failure);
        if (!picture) return failWith(error, name_ + ": " + failure.message);
        const reader::PictureInfo& info = picture->info();
        const reader::RgbRows toRgb(info);
        std::vector<std::uint8_t> rgb(std::size_t{info.width} * 3);
        // Each row is converted into the same buffer, so the pointer given to the row function
        // holds that row only until the next one. The row function's answer is passed on to the
        // reader.
        const reader::ReadResult r = picture->read([&](std::uint32_t, const std::uint8_t* in) {
            toRgb.convert(in, rgb.data());
            return row(rgb.data());
        });
        if (r.outcome == reader::ReadResult::Failed) return failWith(error, name_ + ": " + r.error);
        // A picture that ends early is an error even though rows were already delivered; the
        // caller must not take those for a whole picture. The 1 added makes the row's index a line
        // number counted from 1.
        if (r.outcome == reader::ReadResult::EndedEarly)
            return failWith(error, name_ + ": the file ends before its last line (in line " +
                                       std::to_string(r.firstMissingRow + 1) + ")");
        return true;
    }

private:
    std::unique_ptr<reader::Picture> openPicture(reader::Failure& failure) const {
        // The reader takes a vector, so the input is copied for each opening, and bytes_ stays
        // whole for the next one.
        return reader::Picture::open(
            name_, std::vector<std::uint8_t>(bytes_->data(), bytes_->data() + bytes_->size()), module_,
            options_, failure);
    }

    ModulePtr module_;
    reader::Options options_;
};

// The whitespace after the digit keeps out other data that merely starts with 'P' and a digit. The
// length test also covers the bytes that parseHeader() reads unasked.
bool isPnm(const FileBytes& b) {
    return b.size() >= 3 && b.data()[0] == 'P' && b.data()[1] >= '1' && b.data()[1] <= '7' &&
           std::isspace(b.data()[2]);
}

bool isPng(const FileBytes& b) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), kSignature, 8) == 0;
}

}  // namespace

// Chooses the format by the first bytes, not by the path's extension. PNG and netpbm have
// signatures; whatever matches neither goes to the GEM IMG reader, whose refusal then stands for
// an unknown format. Null is returned with `error` set.
std::unique_ptr<ImgInput> ImgInput::open(const std::string& path, const std::function<ModulePtr()>& module,
                                         const Options& opt, std::string& error) {
    std::unique_ptr<FileBytes> bytes;
    try {
        bytes = std::make_unique<FileBytes>(path);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    const std::string name = FileBytes::name(path);
    if (isPng(*bytes)) {
        auto in = std::make_unique<PngInput>(std::move(bytes), name);
        if (!in->start(opt, error)) return nullptr;
        return in;
    }
    if (isPnm(*bytes)) {
        auto in = std::make_unique<PnmInput>(std::move(bytes), name);
        if (!in->start(opt, error)) return nullptr;
        return in;
    }
    // The module is asked for only here, so a PNG or netpbm input does without it.
    auto in = std::make_unique<GemInput>(std::move(bytes), name, module(), opt);
    reader::Failure failure;
    if (const std::string why = in->start(failure); !why.empty()) {
        if (failure.kind == reader::Failure::NotGem)
            error = name + ": not a picture qfimg can read (PNG, PBM, PGM, PPM, PAM or GEM IMG): " + why;
        else if (failure.kind == reader::Failure::TooLarge)
            error = name + ": " + why + ", more than --max-pixels " + std::to_string(opt.maxPixels) +
                    " allows (--max-pixels 0 for no limit)";
        else
            error = name + ": " + why;
        return nullptr;
    }
    // The reader was given the pixel limit, but kMaxSide is this file's own rule, so a GEM picture
    // passes the same check as the other formats.
    if (const std::string why = sizeCheck(in->width(), in->height(), opt); !why.empty()) {
        error = name + ": " + why;
        return nullptr;
    }
    return in;
}

}  // namespace qfimg
