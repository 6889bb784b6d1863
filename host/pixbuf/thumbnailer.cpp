// SPDX-License-Identifier: MIT
// gem-thumbnailer -s SIZE INPUT OUTPUT: a file manager's preview of a GEM
// picture, as a PNG no larger than SIZE on its longer side, made through the
// gdk-pixbuf loader. gdk-pixbuf never tells an incremental loader the file's
// size, so a file the reader refuses for its size (4 GiB or more) would be
// read to its end before the loader could refuse it; here the opened file's
// size is checked first and nothing of such a file is read. Exit 0: written;
// 1: the file was refused or could not be read or written; 2: usage.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qf_reader/picture_reader.h"

namespace {

const char kUsage[] = "usage: gem-thumbnailer -s SIZE INPUT OUTPUT\n";
constexpr long kLargestSize = 16384;

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& name, const std::string& what) {
    throw Failure{qf::reader::shownName(name) + ": " + what};
}

// The error's message (`otherwise` without one), the error freed.
std::string takeMessage(GError*& error, const char* otherwise) {
    std::string message = error != nullptr ? error->message : otherwise;
    g_clear_error(&error);
    return message;
}

// The file the thumbnail is made of: opened without blocking (a FIFO named
// like a picture must not hang the file manager), and refused unless it is
// a regular file under the reader's size limit.
int openPicture(const std::string& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path, err != 0 ? std::string("cannot read: ") + std::strerror(err) : "not a regular file");
    }
    size = static_cast<std::uint64_t>(st.st_size);
    if (size >= qf::reader::kMaxFileSize) {
        ::close(fd);
        throw Failure{qf::reader::fileTooLarge(path, size, false)};
    }
    return fd;
}

// Scales a larger picture down to fit the size, the shorter side rounded
// to the nearest pixel (at least one); a smaller one keeps its own.
void fitSize(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    const long size = *static_cast<long*>(data);
    const long longer = std::max(width, height);
    if (width <= 0 || height <= 0 || longer <= size) return;
    const auto fit = [&](long side) {
        return static_cast<int>(std::max(1L, (2 * side * size + longer) / (2 * longer)));
    };
    gdk_pixbuf_loader_set_size(loader, fit(width), fit(height));
}

// The loader fed from the opened file up to its size at the open, until its
// frame is complete (what gdk-pixbuf's own file loads wait for).
GdkPixbuf* decode(const std::string& path, int fd, std::uint64_t size, long wanted) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gem", &error);
    if (loader == nullptr) fail(path, takeMessage(error, "no loader of GEM pictures"));
    g_signal_connect(loader, "size-prepared", G_CALLBACK(fitSize), &wanted);
    static unsigned char buffer[65536];
    bool complete = false, ok = true;
    std::string why;
    while (!complete && size > 0) {
        const ssize_t n =
            ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buffer)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) why = std::string("cannot read: ") + std::strerror(errno), ok = false;
            break;
        }
        size -= static_cast<std::uint64_t>(n);
        if (!gdk_pixbuf_loader_write(loader, buffer, static_cast<gsize>(n), &error)) {
            ok = false;
            break;
        }
        if (GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader)) {
            GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, nullptr);
            complete = !gdk_pixbuf_animation_iter_on_currently_loading_frame(iter);
            g_object_unref(iter);
        }
    }
    ::close(fd);
    // Closed also after an error, which the loader then needs no more of.
    if (!gdk_pixbuf_loader_close(loader, ok && error == nullptr ? &error : nullptr) && !complete) ok = false;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    const std::string loaderWhy = takeMessage(error, "the picture was not read");
    g_object_unref(loader);
    if (pixbuf == nullptr) fail(path, why.empty() ? loaderWhy : why);
    return pixbuf;
}

gboolean writeAll(const gchar* bytes, gsize count, GError** error, gpointer data) {
    const int fd = *static_cast<int*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "%s", std::strerror(errno));
            return FALSE;
        }
        bytes += n;
        count -= static_cast<gsize>(n);
    }
    return TRUE;
}

// The PNG goes to a hidden temporary beside OUTPUT, renamed over it once
// whole: a run that fails or is stopped leaves no half thumbnail there.
void savePng(GdkPixbuf* pixbuf, const std::string& out) {
    const std::size_t slash = out.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail(out, std::string("cannot write: ") + std::strerror(errno));
    GError* error = nullptr;
    int target = fd;
    const bool saved =
        gdk_pixbuf_save_to_callback(pixbuf, writeAll, &target, "png", &error, nullptr) != FALSE;
    std::string why = saved ? "" : takeMessage(error, "the PNG was not written");
    if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
    if (why.empty() && ::rename(temp.c_str(), out.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        ::unlink(temp.c_str());
        fail(out, "cannot write: " + why);
    }
}

// INPUT is a path (%i), or a file URI (%u) as other entries pass it.
std::string inputPath(const char* arg) {
    if (std::strncmp(arg, "file:", 5) != 0) return arg;
    gchar* path = g_filename_from_uri(arg, nullptr, nullptr);
    if (path == nullptr) fail(arg, "not a local file");
    std::string result = path;
    g_free(path);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    char* end = nullptr;
    const long size = argc == 5 && std::strcmp(argv[1], "-s") == 0 ? std::strtol(argv[2], &end, 10) : 0;
    if (end == nullptr || end == argv[2] || *end != '\0' || size < 1 || size > kLargestSize) {
        if (argc == 5 && std::strcmp(argv[1], "-s") == 0)
            std::fprintf(stderr, "gem-thumbnailer: SIZE is a number of pixels from 1 to %ld\n", kLargestSize);
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const std::string input = inputPath(argv[3]);
        std::uint64_t bytes = 0;
        const int fd = openPicture(input, bytes);
        GdkPixbuf* pixbuf = decode(input, fd, bytes, size);
        try {
            savePng(pixbuf, argv[4]);
        } catch (...) {
            g_object_unref(pixbuf);
            throw;
        }
        g_object_unref(pixbuf);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "gem-thumbnailer: %s\n", failure.message.c_str());
        return 1;
    }
    return 0;
}
