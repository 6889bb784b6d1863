// SPDX-License-Identifier: MIT
// The loader on files it cannot show, through both of gdk-pixbuf's ways in:
// the module's whole-file call (as gdk_pixbuf_new_from_file makes it) and a
// GdkPixbufLoader of type "gem" fed in chunks. Each gives a GError with the
// reader's message and no picture, never a crash; the hostile inputs of the
// fuzz corpus and regressions are replayed the same way (under ASan in the
// asan preset).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gem_encoder.h"
#include "loader_module.h"
#include "qf_reader/picture_reader.h"

namespace {

using qf::format::Bytes;
using qf::format::ImgHeader;

using pixbuftest::loaderModule;
using pixbuftest::samePixels;

struct Outcome {
    GdkPixbuf* pixbuf = nullptr;  // the result; for the incremental load, the loader's own
    GError* error = nullptr;
    GdkPixbufLoader* loader = nullptr;
    Outcome() = default;
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() {
        if (loader != nullptr)
            g_object_unref(loader);
        else if (pixbuf != nullptr)
            g_object_unref(pixbuf);
        g_clear_error(&error);
    }
};

void loadWhole(const Bytes& file, Outcome& out) {
    FILE* f = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    out.pixbuf = loaderModule().load(f, &out.error);
    std::fclose(f);
}

// Returns whether the loader closed without an error; the pixbuf it
// prepared, if any, stays in out.pixbuf.
bool loadInChunks(const Bytes& file, std::size_t chunk, Outcome& out) {
    out.loader = gdk_pixbuf_loader_new_with_type("gem", &out.error);
    if (out.loader == nullptr) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < file.size(); at += chunk)
        ok = gdk_pixbuf_loader_write(out.loader, file.data() + at, std::min(chunk, file.size() - at),
                                     &out.error);
    if (ok) ok = gdk_pixbuf_loader_close(out.loader, &out.error);
    out.pixbuf = gdk_pixbuf_loader_get_pixbuf(out.loader);
    return ok;
}

// What the reader says of the file when it refuses it before decoding.
std::string readerRefusal(const Bytes& file) {
    qf::reader::Failure why;
    auto picture = qf::reader::Picture::open("x", file, nullptr, {}, why);
    return picture ? std::string{} : why.message;
}

Bytes headerOnly(ImgHeader h, std::size_t dataBytes) {
    Bytes file = qf::format::headerBytes(h);
    file.resize(file.size() + dataBytes, 0x80);
    return file;
}

ImgHeader header(std::uint16_t width, std::uint16_t height, std::uint16_t planes = 1) {
    ImgHeader h;
    h.width = width;
    h.height = height;
    h.planes = planes;
    return h;
}

struct Refused {
    const char* what;
    Bytes file;
    GdkPixbufError code;
};

TEST(PixbufLoaderErrors, RefusedFilesGiveTheReadersMessageBothWays) {
    const Refused cases[] = {
        {"shorter than a header", Bytes{0, 1, 0, 8, 0, 1}, GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"no width", headerOnly(header(0, 16), 64), GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"header length 3",
         [] {
             auto f = headerOnly(header(16, 16), 64);
             f[3] = 3;
             return f;
         }(),
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"more pixels than the reader's limit", headerOnly(header(32767, 32767), 16),
         GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
        {"5 planes without a palette: the module would show planes 0 to 3", headerOnly(header(16, 16, 5), 64),
         GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = readerRefusal(c.file);
        ASSERT_FALSE(message.empty());
        Outcome whole;
        loadWhole(c.file, whole);
        EXPECT_EQ(whole.pixbuf, nullptr);
        ASSERT_NE(whole.error, nullptr);
        EXPECT_TRUE(g_error_matches(whole.error, GDK_PIXBUF_ERROR, c.code)) << whole.error->message;
        EXPECT_EQ(whole.error->message, message);
        Outcome chunks;
        EXPECT_FALSE(loadInChunks(c.file, 7, chunks));
        EXPECT_EQ(chunks.pixbuf, nullptr);  // refused before any pixel was prepared
        ASSERT_NE(chunks.error, nullptr);
        EXPECT_TRUE(g_error_matches(chunks.error, GDK_PIXBUF_ERROR, c.code)) << chunks.error->message;
        EXPECT_EQ(chunks.error->message, message);
    }
}

// Rows from `from` on are white in `pixbuf`.
bool whiteFrom(GdkPixbuf* pixbuf, int from) {
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), w = gdk_pixbuf_get_width(pixbuf);
    for (int y = from; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int i = 0; i < 3 * w; ++i)
            if (p[y * stride + i] != 255) return false;
    return true;
}

// The module beside the loader, as the loader finds it in a build tree.
std::shared_ptr<const qf::reader::Module> readerModule() {
    static const auto module = [] {
        const std::string loader = QF_PIXBUF_LOADER_PATH;
        std::string error;
        auto m = qf::reader::loadModule(loader.substr(0, loader.rfind('/') + 1) + "libqf_img.so", error);
        if (!m) throw std::runtime_error(error);
        return m;
    }();
    return module;
}

// A file that ends early shows as qfimg shows it: what the file holds, then
// white, with the reader's warning in the pixbuf's "warning" option, both
// ways in.
TEST(PixbufLoaderEndsEarly, ShowsWhatTheFileHoldsWithTheWarning) {
    // An 8-plane picture (the reader's own decoder) of 40 rows of noise, cut
    // in the middle of its data, and the bilevel chart (the module's).
    Bytes values(64 * 40);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 37 + i / 64);
    const Bytes planar = qf::format::encodePlanar(64, 40, 8, values);
    const Bytes chart = qf::format::sampleChart();
    for (const Bytes* whole : {&planar, &chart}) {
        const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(whole->size() / 2));
        qf::reader::Failure why;
        auto picture = qf::reader::Picture::open("x", cut, readerModule(), {}, why);
        ASSERT_TRUE(picture) << why.message;
        const qf::reader::ReadResult r =
            picture->read([](std::uint32_t, const std::uint8_t*) { return true; });
        ASSERT_EQ(r.outcome, qf::reader::ReadResult::EndedEarly);
        EXPECT_TRUE(r.keptPart);
        const std::string warning = qf::reader::endedEarlyWarning(r, picture->info().height);
        EXPECT_EQ(warning.rfind("the file ends before its last line (in line " +
                                    std::to_string(r.firstMissingRow + 1) + " of ",
                                0),
                  0u)
            << warning;

        Outcome file;
        loadWhole(cut, file);
        ASSERT_NE(file.pixbuf, nullptr) << (file.error != nullptr ? file.error->message : "");
        EXPECT_EQ(file.error, nullptr);
        const char* option = gdk_pixbuf_get_option(file.pixbuf, "warning");
        EXPECT_EQ(option != nullptr ? std::string(option) : "", warning);
        EXPECT_TRUE(whiteFrom(file.pixbuf, static_cast<int>(r.firstMissingRow) + 1));
        EXPECT_FALSE(whiteFrom(file.pixbuf, static_cast<int>(r.firstMissingRow))) << "the last line's part";
        Outcome chunks;
        EXPECT_TRUE(loadInChunks(cut, 4096, chunks));
        ASSERT_NE(chunks.pixbuf, nullptr);
        EXPECT_TRUE(samePixels(chunks.pixbuf, file.pixbuf));
    }
}

// A sparse file of 4 GiB behind a 64 x 64 header: refused for its size
// before it is read (the module's positions would wrap), through the
// module's whole-file call and gdk-pixbuf's file loading.
TEST(PixbufLoaderErrors, FilesOfFourGiBAreRefusedBeforeTheyAreRead) {
    const std::string path = testing::TempDir() + "/sparse-4g-" + std::to_string(::getpid()) + ".img";
    {
        const Bytes head = headerOnly(header(64, 64), 0);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), head.size());
    }
    const std::uint64_t size = std::uint64_t{1} << 32;
    std::filesystem::resize_file(path, size);
    const std::string message =
        "GEM picture: 4294967296 bytes: a file of 4 GiB (4294967296 bytes) or more cannot be read";
    Outcome whole;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    whole.pixbuf = loaderModule().load(f, &whole.error);
    EXPECT_EQ(std::ftell(f), 0L) << "the file was read";
    std::fclose(f);
    EXPECT_EQ(whole.pixbuf, nullptr);
    ASSERT_NE(whole.error, nullptr);
    EXPECT_EQ(std::string(whole.error->message).rfind(message, 0), 0u) << whole.error->message;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find(message), std::string::npos) << error->message;
    g_clear_error(&error);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    std::filesystem::remove(path);
}

// Fed past 4 GiB, the incremental load refuses the increment that crosses
// it (before it reads its bytes), every one after it, and stop_load says
// why. A size is all it takes: the bytes of the refused increment are not
// there.
TEST(PixbufLoaderErrors, AnIncrementPastFourGiBIsRefusedAndStaysRefused) {
    const GdkPixbufModule& m = loaderModule();
    const auto none = [](GdkPixbuf*, GdkPixbufAnimation*, gpointer) {};
    const auto noUpdate = [](GdkPixbuf*, int, int, int, int, gpointer) {};
    GError* error = nullptr;
    gpointer context = m.begin_load(nullptr, none, noUpdate, nullptr, &error);
    ASSERT_NE(context, nullptr);
    const Bytes head = headerOnly(header(64, 64), 0);
    EXPECT_TRUE(m.load_increment(context, head.data(), static_cast<guint>(head.size()), &error));
    const std::string message = "GEM picture: 4294967296 bytes or more: a file of 4 GiB";
    const guint rest = std::numeric_limits<guint>::max() - static_cast<guint>(head.size()) + 1;
    EXPECT_FALSE(m.load_increment(context, head.data(), rest, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error->message).rfind(message, 0), 0u) << error->message;
    g_clear_error(&error);
    EXPECT_FALSE(m.load_increment(context, head.data(), 1, &error));
    g_clear_error(&error);
    EXPECT_FALSE(m.stop_load(context, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error->message).rfind(message, 0), 0u) << error->message;
    g_clear_error(&error);
}

TEST(PixbufLoaderErrors, NoPixelsAskedForStopsTheLoad) {
    // gdk_pixbuf_get_file_info asks for a size of 0 once it knows the size.
    int width = 0, height = 0;
    const std::string path = testing::TempDir() + "/chart.img";
    const Bytes chart = qf::format::sampleChart();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(chart.data()), chart.size());
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "gem");
    g_free(name);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
}

// The module's incremental calls as gdk-pixbuf relies on them: the picture
// handed to `prepared` starts white and is the loader's to keep no longer
// than stop_load (only the caller's reference is left); stop_load answers
// FALSE with an error for a file that fails, or a size of no pixels (and
// then prepares nothing), and so does the increment that shows it (a
// header of no pixels asked for; a file too short for a header shows it
// only at its end); a file that ends early is shown with a warning that
// names the picture's height, also in a thumbnail.
TEST(PixbufLoaderCalls, PreparedPictureAndStopLoadAnswers) {
    Bytes cut = qf::format::sampleChart();
    cut.resize(cut.size() / 2);
    const struct {
        const char* what;
        Bytes file;
        int askedWidth, askedHeight;
        bool fed, stopped, prepared;
        const char* message;  // in the error, else in the warning option
    } cases[] = {
        {"whole", qf::format::sampleChart(), -1, -1, true, true, true, ""},
        {"a thumbnail", qf::format::sampleChart(), 64, 40, true, true, true, ""},
        {"ends early", cut, -1, -1, true, true, true, "the file ends before its last line"},
        {"a thumbnail that ends early", cut, 64, 40, true, true, true, " of 400)"},
        {"no width asked for", qf::format::sampleChart(), 0, 40, false, false, false,
         "no pixels were asked for"},
        {"no height asked for", qf::format::sampleChart(), 64, 0, false, false, false,
         "no pixels were asked for"},
        {"not GEM", Bytes(64, 'x'), -1, -1, true, false, false, "header length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixbuftest::DirectLoad load;
        load.askedWidth = c.askedWidth;
        load.askedHeight = c.askedHeight;
        load.run(c.file);
        EXPECT_EQ(load.fed, c.fed);
        EXPECT_EQ(load.stopped, c.stopped);
        EXPECT_EQ(c.stopped, load.error.empty()) << load.error;
        ASSERT_EQ(load.prepared != nullptr, c.prepared);
        const char* warning =
            load.prepared != nullptr ? gdk_pixbuf_get_option(load.prepared, "warning") : nullptr;
        const std::string said = c.stopped ? (warning != nullptr ? warning : "") : load.error;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(*c.message == '\0', said.empty()) << said;
        if (load.prepared == nullptr) continue;
        EXPECT_TRUE(load.whiteWhenPrepared);
        EXPECT_EQ(G_OBJECT(load.prepared)->ref_count, 1u);
    }
}

// The header's size in square pixels: the axis of the larger pixel size
// has round(n x larger / smaller) pixels.
std::pair<int, int> squareSize(const ImgHeader& h) {
    const double w = h.pixelWidthUm, ht = h.pixelHeightUm;
    if (w == 0 || ht == 0 || w == ht) return {h.width, h.height};
    if (w > ht) return {static_cast<int>(std::lround(h.width * w / ht)), h.height};
    return {h.width, static_cast<int>(std::lround(h.height * ht / w))};
}

// Either a picture of the header's size in square pixels and no error, or
// an error and no picture; a prepared picture, if any, of that size.
void expectPictureOrError(const Bytes& file, const std::string& name) {
    SCOPED_TRACE(name);
    const ImgHeader h = qf::format::readHeader(file);
    const auto [width, height] = squareSize(h);
    Outcome whole;
    loadWhole(file, whole);
    EXPECT_NE(whole.pixbuf == nullptr, whole.error == nullptr);
    if (whole.error != nullptr) {
        EXPECT_EQ(whole.error->domain, GDK_PIXBUF_ERROR);
        EXPECT_NE(std::string(whole.error->message), "");
    } else if (whole.pixbuf != nullptr) {
        EXPECT_EQ(gdk_pixbuf_get_width(whole.pixbuf), width);
        EXPECT_EQ(gdk_pixbuf_get_height(whole.pixbuf), height);
    }
    Outcome chunks;
    const bool ok = loadInChunks(file, 4096, chunks);
    EXPECT_EQ(ok, whole.error == nullptr);
    if (chunks.pixbuf != nullptr) {
        EXPECT_EQ(gdk_pixbuf_get_width(chunks.pixbuf), width);
        EXPECT_EQ(gdk_pixbuf_get_height(chunks.pixbuf), height);
    }
}

TEST(PixbufLoaderErrors, HostileInputsOfTheFuzzCorpusAndRegressions) {
    const auto inputs = qffuzz::storedInputs({QF_FUZZ_DIR "/corpus", QF_FUZZ_DIR "/regressions"});
    for (const auto& [name, input] : inputs) {
        expectPictureOrError(qffuzz::fileOfInput(input), name);
        expectPictureOrError(input, name + " as it stands");
    }
    EXPECT_GT(inputs.size(), 0u);
}

}  // namespace
