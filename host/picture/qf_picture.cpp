// SPDX-License-Identifier: MIT
// The C entry points over the picture reader. No exception leaves them.
#include "qf_picture.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "module_lookup.h"
#include "qf_reader/picture_reader.h"
#include "row_forms.h"

using qf::reader::Failure;
using qf::reader::PictureInfo;
using qf::reader::PixelLayout;
using qf::reader::ReadResult;

// Wraps the C++ picture reader in a C handle and turns its failures into a status and a message.
// Both open calls go through openWith, which translates the options, fetches the module, lets the
// reader open the input and stores the palette and warnings in the handle. The fact functions then
// answer from that handle without changing it. Reading runs once per handle: each row passes from
// the reader through RowForms into one row buffer and on to the caller's callback, and
// qf_picture_read is the same path with a callback that copies into the caller's buffer.
struct qf_picture {
    std::unique_ptr<qf::reader::Picture> reader;
    std::vector<qf::reader::Rgb> palette;
    std::vector<std::string> warnings;
    bool read = false;
};

namespace {

void report(qf_picture_error* error, qf_picture_status status, const std::string& message) {
    if (error == nullptr) return;
    error->status = status;
    // Cut to fit, never inside a UTF-8 sequence.
    std::size_t n = std::min(message.size(), sizeof error->message - 1);
    // message[n] is the first byte left out. If it continues a character, n moves back to that
    // character's lead byte, which is then left out as well: a 3-byte character at bytes 510 to
    // 512 takes n from 511 to 510, and bytes 0 to 509 are kept.
    if (n < message.size())
        while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0u) == 0x80u) --n;
    std::memcpy(error->message, message.data(), n);
    error->message[n] = '\0';
}

qf_picture_status statusOf(Failure::Kind kind) {
    switch (kind) {
        case Failure::None: return QF_PICTURE_OK;
        case Failure::CannotRead: return QF_PICTURE_CANNOT_READ;
        case Failure::NotGem: return QF_PICTURE_NOT_GEM;
        case Failure::ShownInPart: return QF_PICTURE_SHOWN_IN_PART;
        case Failure::TooLarge: return QF_PICTURE_TOO_LARGE;
        case Failure::ModuleFailed: return QF_PICTURE_MODULE_FAILED;
    }
    // Reached only when kind holds none of the listed values.
    return QF_PICTURE_MODULE_FAILED;
}

// An enum as a C caller passed it: any int may come, which C++ may not
// load as the enum: it is copied, never loaded.
template <typename Enum>
int valueOf(const Enum& e) {
    int value = 0;
    // The copy below takes sizeof value bytes, so an enum of another width must stop the build.
    static_assert(sizeof value == sizeof e);
    std::memcpy(&value, &e, sizeof value);
    return value;
}

// False means an unknown choice or a given palette without entries; openWith answers both with the
// same bad-argument message. The switch is on a plain int, so a stray value from C ends in the
// default.
bool coloursOf(const qf_picture_options& options, qf::reader::Options& to) {
    switch (valueOf(options.colours)) {
        case QF_PICTURE_COLOURS_GEM: to.colours = qf::reader::Colours::Gem; return true;
        case QF_PICTURE_COLOURS_MODULE: to.colours = qf::reader::Colours::Module; return true;
        case QF_PICTURE_COLOURS_GIVEN:
            if (options.palette == nullptr || options.palette_size == 0) return false;
            to.colours = qf::reader::Colours::Given;
            // The caller's array must hold 3 * palette_size bytes: entry 2 is read from bytes 6, 7
            // and 8. The colours are copied, so the array may go once the open returns.
            for (std::size_t i = 0; i < options.palette_size; ++i)
                to.palette.push_back(
                    {options.palette[3 * i], options.palette[3 * i + 1], options.palette[3 * i + 2]});
            return true;
        default: return false;
    }
}

// Runs `body` with every exception turned into a status.
template <typename Body>
auto guarded(qf_picture_error* error, decltype(std::declval<Body>()()) onError, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        report(error, QF_PICTURE_NO_MEMORY, "not enough memory");
    } catch (const std::exception& e) {
        report(error, QF_PICTURE_READ_FAILED, e.what());
    }
    // Reached only after a catch above; the caller picks the value that means failure in its own
    // return type.
    return onError;
}

template <typename OpenReader>
qf_picture* openWith(const qf_picture_options* given, qf_picture_error* error, OpenReader openReader) {
    report(error, QF_PICTURE_OK, "");
    qf_picture_options options;
    qf_picture_options_init(&options);
    // The caller's struct replaces the defaults as a whole, so it has to be filled by
    // qf_picture_options_init first. One that is merely zeroed has max_pixels 0, which means no
    // limit.
    if (given != nullptr) options = *given;
    qf::reader::Options readerOptions;
    readerOptions.maxPixels = options.max_pixels;
    readerOptions.strict = options.strict != 0;
    readerOptions.allowPartial = options.allow_partial != 0;
    readerOptions.squarePixels = options.square_pixels != 0;
    if (!coloursOf(options, readerOptions)) {
        report(error, QF_PICTURE_BAD_ARGUMENT,
               "an unknown colour choice, or a given palette without colours");
        return nullptr;
    }
    // A module that did not load is no failure yet: openReader gets it as it is. readerModule
    // keeps its result per path, a failed load included, so a later open with the same path does
    // not try again.
    const qf::picture::LoadedModule loaded = qf::picture::readerModule(options.module_path);
    Failure why;
    auto reader = openReader(loaded.module, readerOptions, why);
    if (!reader) {
        std::string message = why.message;
        // The loader's own error explains the failure only if there is no module; if one was
        // loaded, the reader's message stands alone.
        if (why.kind == Failure::ModuleFailed && !loaded.module) message += ": " + loaded.error;
        report(error, statusOf(why.kind), message);
        return nullptr;
    }
    auto picture = std::make_unique<qf_picture>();
    const PictureInfo& info = reader->info();
    picture->palette = qf::reader::colourTable(info);
    // What is shown only in part comes first in the list, before the ordinary warnings.
    picture->warnings = info.partial;
    picture->warnings.insert(picture->warnings.end(), info.warnings.begin(), info.warnings.end());
    picture->reader = std::move(reader);
    // Until here the unique_ptr owns the handle, so an exception while the lists are copied frees
    // it. From here the caller owns it and gives it back with qf_picture_close.
    return picture.release();
}

// The picture must not be null. Its reader needs no test, since openWith sets it before a caller
// sees the handle.
const PictureInfo& infoOf(const qf_picture* picture) { return picture->reader->info(); }

}  // namespace

extern "C" {

void qf_picture_options_init(qf_picture_options* options) {
    if (options == nullptr) return;
    *options = {};
    // Zero is the default of the other fields; only the pixel limit differs, and it is taken from
    // the reader's own default so that the two agree.
    options->max_pixels = qf::reader::Options{}.maxPixels;
}

qf_picture* qf_picture_open_file(const char* path, const qf_picture_options* options,
                                 qf_picture_error* error) {
    if (path == nullptr) {
        report(error, QF_PICTURE_BAD_ARGUMENT, "no file name");
        return nullptr;
    }
    return guarded(error, static_cast<qf_picture*>(nullptr), [&] {
        return openWith(options, error, [&](auto module, const qf::reader::Options& o, Failure& why) {
            // The lambda holds its own copy of the module, so moving it on leaves openWith's
            // loaded.module intact for the test after a failure.
            return qf::reader::Picture::open(path, std::move(module), o, why);
        });
    });
}

qf_picture* qf_picture_open_memory(const void* bytes, std::size_t size, const qf_picture_options* options,
                                   qf_picture_error* error) {
    // Null with size 0 passes and is opened as an empty input, which leaves the verdict to the
    // reader.
    if (bytes == nullptr && size != 0) {
        report(error, QF_PICTURE_BAD_ARGUMENT, "no bytes");
        return nullptr;
    }
    return guarded(error, static_cast<qf_picture*>(nullptr), [&] {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        // Copied inside guarded, so that running out of memory here is reported as
        // QF_PICTURE_NO_MEMORY.
        std::vector<std::uint8_t> copy(first, first + size);
        return openWith(options, error, [&](auto module, const qf::reader::Options& o, Failure& why) {
            return qf::reader::Picture::open("<memory>", std::move(copy), std::move(module), o, why);
        });
    });
}

void qf_picture_close(qf_picture* picture) { delete picture; }

int qf_picture_identify(const void* bytes, std::size_t size) {
    if (bytes == nullptr || size < 16) return 0;
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    const auto header = qf::format::readHeader({first, size});
    // The header's own length is checked against the file when it is opened.
    return qf::reader::identify(UINT64_MAX, header).empty() ? 1 : 0;
}

std::uint32_t qf_picture_width(const qf_picture* picture) { return infoOf(picture).width; }
std::uint32_t qf_picture_height(const qf_picture* picture) { return infoOf(picture).height; }
std::uint32_t qf_picture_dpi_x(const qf_picture* picture) { return infoOf(picture).horzDpi; }
std::uint32_t qf_picture_dpi_y(const qf_picture* picture) { return infoOf(picture).vertDpi; }
unsigned qf_picture_planes(const qf_picture* picture) { return infoOf(picture).header.planes; }

const char* qf_picture_variant(const qf_picture* picture) {
    switch (infoOf(picture).variant) {
        case qf::reader::Variant::Plain: return "plain";
        case qf::reader::Variant::NineWord: return "9-word header";
        case qf::reader::Variant::Ximg: return "XIMG";
        case qf::reader::Variant::Sttt: return "STTT";
        case qf::reader::Variant::Timg: return "TIMG";
        case qf::reader::Variant::PaletteWords: return "palette words";
    }
    return "plain";
}

// The pointer leads into the reader's own info, so it ends with the picture.
const char* qf_picture_shown(const qf_picture* picture) { return infoOf(picture).shown.c_str(); }

const char* qf_picture_palette_source(const qf_picture* picture) {
    const PictureInfo& info = infoOf(picture);
    switch (info.paletteSource) {
        case qf::reader::PaletteSource::File: return "file";
        case qf::reader::PaletteSource::Module: return "module";
        case qf::reader::PaletteSource::Gem: return "gem";
        case qf::reader::PaletteSource::Given: return "given";
        case qf::reader::PaletteSource::Grey: return "grey";
        case qf::reader::PaletteSource::None: break;
    }
    // Without a palette source the layout decides: Rgb24 is true colour, anything else is black
    // and white.
    return info.layout == PixelLayout::Rgb24 ? "none" : "black and white";
}

std::size_t qf_picture_warning_count(const qf_picture* picture) { return picture->warnings.size(); }

const char* qf_picture_warning(const qf_picture* picture, std::size_t index) {
    return index < picture->warnings.size() ? picture->warnings[index].c_str() : nullptr;
}

std::size_t qf_picture_palette_size(const qf_picture* picture) { return picture->palette.size(); }

int qf_picture_palette_entry(const qf_picture* picture, std::size_t index, std::uint8_t rgb[3]) {
    // On a refusal rgb is left as it was.
    if (index >= picture->palette.size() || rgb == nullptr) return 0;
    std::memcpy(rgb, picture->palette[index].data(), 3);
    return 1;
}

std::size_t qf_picture_row_bytes(const qf_picture* picture, qf_picture_rows rows) {
    const std::size_t width = infoOf(picture).width;
    // At width 100 a row takes 100 bytes as indices and 300 as RGB. An unknown form counts as RGB
    // here; qf_picture_read_rows is what refuses it.
    return valueOf(rows) == QF_PICTURE_ROWS_INDEX ? width : 3 * width;
}

qf_picture_status qf_picture_read_rows(qf_picture* picture, qf_picture_rows rows, qf_picture_row_fn fn,
                                       void* user, std::uint32_t* first_missing_row,
                                       qf_picture_error* error) {
    report(error, QF_PICTURE_OK, "");
    // 0 is also a valid row number, so only the status QF_PICTURE_ENDED_EARLY tells that rows are
    // missing.
    if (first_missing_row != nullptr) *first_missing_row = 0;
    if (picture == nullptr || fn == nullptr ||
        (valueOf(rows) != QF_PICTURE_ROWS_RGB && valueOf(rows) != QF_PICTURE_ROWS_INDEX)) {
        report(error, QF_PICTURE_BAD_ARGUMENT, "no picture, no row callback or an unknown row form");
        return QF_PICTURE_BAD_ARGUMENT;
    }
    const PictureInfo& info = infoOf(picture);
    if (valueOf(rows) == QF_PICTURE_ROWS_INDEX && info.layout == PixelLayout::Rgb24) {
        report(error, QF_PICTURE_BAD_ARGUMENT, "a true-colour picture has no palette indices");
        return QF_PICTURE_BAD_ARGUMENT;
    }
    if (picture->read) {
        report(error, QF_PICTURE_BAD_ARGUMENT, "the picture was read already");
        return QF_PICTURE_BAD_ARGUMENT;
    }
    // Set after the argument checks, so a refused call leaves the picture readable, and before the
    // reading, so a stopped or failed one uses it up.
    picture->read = true;
    return guarded(error, QF_PICTURE_NO_MEMORY, [&] {
        const qf::picture::RowForms forms(info);
        // One buffer serves all rows: the callback must copy the pixels it wants to keep, as the
        // next row overwrites them.
        std::vector<std::uint8_t> out(qf_picture_row_bytes(picture, rows));
        const ReadResult r = picture->reader->read([&](std::uint32_t row, const std::uint8_t* in) {
            if (valueOf(rows) == QF_PICTURE_ROWS_INDEX)
                forms.toIndices(in, out.data());
            else
                forms.toRgb(in, out.data());
            // A 0 from the callback becomes false, which ends the reading with the outcome
            // Stopped.
            return fn(user, row, out.data()) != 0;
        });
        switch (r.outcome) {
            case ReadResult::Complete: return QF_PICTURE_OK;
            case ReadResult::Stopped:
                report(error, QF_PICTURE_STOPPED, "the row callback stopped the reading");
                return QF_PICTURE_STOPPED;
            case ReadResult::EndedEarly:
                if (first_missing_row != nullptr) *first_missing_row = r.firstMissingRow;
                report(error, QF_PICTURE_ENDED_EARLY, qf::reader::endedEarlyWarning(r, info.height));
                return QF_PICTURE_ENDED_EARLY;
            case ReadResult::Failed: break;
        }
        report(error, QF_PICTURE_READ_FAILED, r.error);
        return QF_PICTURE_READ_FAILED;
    });
}

qf_picture_status qf_picture_read(qf_picture* picture, qf_picture_rows rows, std::uint8_t* buffer,
                                  std::size_t stride, qf_picture_error* error) {
    // The null test has to come first, because qf_picture_row_bytes reads the picture's width.
    if (picture == nullptr || buffer == nullptr || stride < qf_picture_row_bytes(picture, rows)) {
        report(error, QF_PICTURE_BAD_ARGUMENT, "no picture, no buffer, or a stride shorter than a row");
        return QF_PICTURE_BAD_ARGUMENT;
    }
    struct Target {
        std::uint8_t* buffer;
        std::size_t stride, rowBytes;
    } target{buffer, stride, qf_picture_row_bytes(picture, rows)};
    // A lambda without captures converts to the C function pointer, so buffer and stride travel
    // through `user`.
    const qf_picture_row_fn copy = [](void* user, std::uint32_t row, const std::uint8_t* pixels) {
        const auto* t = static_cast<const Target*>(user);
        // Bytes between rowBytes and stride stay untouched: with 300-byte rows and stride 320, row
        // 2 fills bytes 640 to 939.
        std::memcpy(t->buffer + row * t->stride, pixels, t->rowBytes);
        return 1;
    };
    return qf_picture_read_rows(picture, rows, copy, &target, nullptr, error);
}

const char* qf_picture_version(void) { return QF_PICTURE_LIBRARY_VERSION; }

}  // extern "C"
