// SPDX-License-Identifier: MIT
// The incremental load decodes the bytes as they arrive: fed in pieces of
// any size it shows what the whole file shows, it holds little memory
// however long the file, it refuses the increment that takes the file to
// 4 GiB, and gdk-pixbuf's file loading at a size stops reading once the
// picture is complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gem_encoder.h"
#include "loader_module.h"

namespace {

using pixbuftest::loaderModule;
using pixbuftest::samePixels;
using qf::format::Bytes;

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Ref = std::unique_ptr<GdkPixbuf, Unref>;

Ref loadWhole(const Bytes& file) {
    FILE* f = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    if (f == nullptr) return nullptr;
    GError* error = nullptr;
    Ref pixbuf(loaderModule().load(f, &error));
    std::fclose(f);
    g_clear_error(&error);
    return pixbuf;
}

// gdk-pixbuf's loader of type "gem", fed in pieces of `chunk` bytes.
struct ChunkLoad {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gem", nullptr);
    ChunkLoad() = default;
    ChunkLoad(const ChunkLoad&) = delete;
    ChunkLoad& operator=(const ChunkLoad&) = delete;
    ~ChunkLoad() {
        if (loader == nullptr) return;
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    bool write(const Bytes& bytes, std::size_t chunk) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            if (!gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(chunk, bytes.size() - at),
                                         nullptr))
                return false;
        return true;
    }
    // Whether gdk-pixbuf sees the picture still loading, as its file
    // loading at a size asks after each piece it reads.
    bool stillLoading() const {
        GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader);
        if (animation == nullptr) return true;
        GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, nullptr);
        const bool loading = gdk_pixbuf_animation_iter_on_currently_loading_frame(iter);
        g_object_unref(iter);
        return loading;
    }
};

std::string option(GdkPixbuf* p, const char* key) {
    const char* value = gdk_pixbuf_get_option(p, key);
    return value != nullptr ? value : "";
}

// The module's pictures and the reader's own, whole and cut short (the
// loader then looks back to where the module's last line began), in
// pieces from a byte on.
TEST(IncrementalLoad, PiecesOfAnySizeShowWhatTheWholeFileShows) {
    Bytes values(72 * 30);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 29 + i / 72);
    const Bytes planar = qf::format::encodePlanar(72, 30, 8, values);
    const Bytes chart = qf::format::sampleChart();
    const Bytes colours = qf::format::sampleColourChart();
    const struct {
        const char* what;
        Bytes file;
    } files[] = {
        {"bilevel, the module's", chart},
        {"16 colours, the module's", colours},
        {"8 planes, the reader's", planar},
        {"the module's, cut short",
         Bytes(chart.begin(), chart.begin() + static_cast<std::ptrdiff_t>(chart.size() / 2))},
        {"the reader's, cut short", Bytes(planar.begin(), planar.end() - 100)},
    };
    for (const auto& f : files) {
        const Ref whole = loadWhole(f.file);
        ASSERT_TRUE(whole) << f.what;
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}}) {
            SCOPED_TRACE(std::string(f.what) + ", pieces of " + std::to_string(chunk));
            ChunkLoad load;
            ASSERT_NE(load.loader, nullptr);
            EXPECT_TRUE(load.write(f.file, chunk));
            EXPECT_TRUE(gdk_pixbuf_loader_close(load.loader, nullptr));
            GdkPixbuf* shown = gdk_pixbuf_loader_get_pixbuf(load.loader);
            ASSERT_NE(shown, nullptr);
            EXPECT_TRUE(samePixels(shown, whole.get()));
            EXPECT_EQ(option(shown, "warning"), option(whole.get(), "warning"));
        }
    }
}

// The picture is complete once the bytes after its last line have come (the
// module reads whole blocks): then it is no longer the frame being loaded,
// and what follows is taken and only counted.
TEST(IncrementalLoad, ACompletePictureIsNoLongerTheFrameBeingLoaded) {
    const Bytes chart = qf::format::sampleChart();
    ChunkLoad load;
    ASSERT_NE(load.loader, nullptr);
    ASSERT_TRUE(load.write(chart, 4096));
    EXPECT_TRUE(load.stillLoading()) << "complete before the file ends";
    ASSERT_TRUE(load.write(Bytes(8192, 0x55), 4096));
    EXPECT_FALSE(load.stillLoading());
    EXPECT_TRUE(load.write(Bytes(1 << 20, 0x55), 65536));
    EXPECT_TRUE(gdk_pixbuf_loader_close(load.loader, nullptr));
    const Ref whole = loadWhole(chart);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(samePixels(gdk_pixbuf_loader_get_pixbuf(load.loader), whole.get()));
}

// Sparse: the chart, then zeros to 4 GiB. Loading it at a size (as
// gdk-pixbuf-thumbnailer does) stops reading it once the picture is complete,
// so it never comes to the size that would be refused.
TEST(IncrementalLoad, LoadingAtASizeStopsReadingAtTheEndOfThePicture) {
    const std::string path = testing::TempDir() + "/chart-4g-" + std::to_string(getpid()) + ".img";
    const Bytes chart = qf::format::sampleChart();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(chart.data()), chart.size());
    std::error_code failed;
    std::filesystem::resize_file(path, std::uint64_t{1} << 32, failed);
    if (failed) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "the temporary folder holds no sparse file of 4 GiB: " << failed.message();
    }
    GError* error = nullptr;
    const Ref thumbnail(gdk_pixbuf_new_from_file_at_size(path.c_str(), 256, 256, &error));
    std::filesystem::remove(path);
    ASSERT_TRUE(thumbnail) << (error != nullptr ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.get()), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(thumbnail.get()), 160);
    EXPECT_EQ(option(thumbnail.get(), "original-width"), "640");
    EXPECT_EQ(option(thumbnail.get(), "original-height"), "400");
}

std::size_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Long files through the module's incremental calls, in pieces of 64 KiB
// as gdk-pixbuf reads files: the memory they take stays small however long
// the file is (measured as it grows). After a complete picture the rest is
// only counted, to the increment that reaches 4 GiB, which is refused, as
// every one after it; a first line that never ends (zeros: records that
// write nothing) is decoded as it comes, and shown as ending early.
TEST(IncrementalLoad, MemoryStaysSmallAndTheIncrementReaching4GiBIsRefused) {
    const Bytes header = qf::format::headerBytes({.width = 64, .height = 64});
    const struct {
        const char* what;
        Bytes head;
        std::uint64_t length;  // the bytes fed in all, the head's among them
        bool refused;          // the increment reaching 4 GiB
    } cases[] = {
        {"a complete picture, then zeros to 4 GiB", qf::format::sampleChart(), std::uint64_t{1} << 32, true},
        {"a first line that never ends", header, std::uint64_t{256} << 20, false},
    };
    constexpr std::size_t kBound = std::size_t{32} << 20;
    const std::vector<guchar> zeros(65536, 0);
    const GdkPixbufModule& m = loaderModule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GError* error = nullptr;
        gpointer context = m.begin_load(
            nullptr, [](GdkPixbuf*, GdkPixbufAnimation*, gpointer) {},
            [](GdkPixbuf*, int, int, int, int, gpointer) {}, nullptr, &error);
        ASSERT_NE(context, nullptr);
        const std::size_t before = residentBytes();
        std::size_t grew = 0;
        ASSERT_TRUE(m.load_increment(context, c.head.data(), static_cast<guint>(c.head.size()), &error));
        std::uint64_t fed = c.head.size(), refusedAt = 0;
        for (std::uint64_t n = 0; fed < c.length && grew <= kBound; ++n) {
            const guint size = static_cast<guint>(std::min<std::uint64_t>(zeros.size(), c.length - fed));
            if (!m.load_increment(context, zeros.data(), size, &error)) {
                refusedAt = fed + size;
                break;
            }
            fed += size;
            if (n % 1024 == 0) grew = std::max(grew, residentBytes() - std::min(before, residentBytes()));
        }
        grew = std::max(grew, residentBytes() - std::min(before, residentBytes()));
        EXPECT_LE(grew, kBound) << "after " << fed << " bytes";
        if (c.refused) {
            EXPECT_EQ(refusedAt, std::uint64_t{1} << 32);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(std::string(error->message)
                          .rfind("GEM picture: 4294967296 bytes or more: a file of 4 GiB", 0),
                      0u)
                << error->message;
            g_clear_error(&error);
            EXPECT_FALSE(m.load_increment(context, zeros.data(), 1, &error));
            g_clear_error(&error);
            EXPECT_FALSE(m.stop_load(context, &error));
            EXPECT_NE(error, nullptr);
        } else {
            EXPECT_EQ(refusedAt, 0u) << (error != nullptr ? error->message : "");
            EXPECT_EQ(fed, c.length);
            EXPECT_TRUE(m.stop_load(context, &error)) << (error != nullptr ? error->message : "");
        }
        g_clear_error(&error);
    }
}

}  // namespace
