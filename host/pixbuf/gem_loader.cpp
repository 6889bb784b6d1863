// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader module for GEM Bitmap (IMG) pictures: its format
// description and its calls, a whole file from a FILE, read whole and then
// decoded through the picture reader (gem_pixbuf.h), and the incremental
// load that viewers and thumbnailers use, decoded as its bytes arrive
// (incremental_load.h).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gem_format.h"
#include "gem_pixbuf.h"
#include "incremental_load.h"

namespace {

using qf::format::Bytes;

void setError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

const char kNoMemory[] = "not enough memory for the file";

GdkPixbuf* loadFile(FILE* f, GError** error) {
    // A file the reader refuses for its size is not read at all; from a
    // pipe, no more than that size is kept.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        !qf::pixbuf::sizeAllowed(static_cast<std::uint64_t>(st.st_size), false, error))
        return nullptr;
    Bytes file;
    try {
        char block[65536];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
            if (!qf::pixbuf::sizeAllowed(file.size() + got, true, error)) return nullptr;
            file.insert(file.end(), block, block + got);
        }
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, kNoMemory);
        return nullptr;
    }
    if (std::ferror(f)) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot read the file: %s",
                    std::strerror(errno));
        return nullptr;
    }
    return qf::pixbuf::decodeGem(std::move(file), error);
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    auto* load = new (std::nothrow) qf::pixbuf::IncrementalLoad(size, prepared, updated, user);
    if (load == nullptr) setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, kNoMemory);
    return load;
}

gboolean loadIncrement(gpointer context, const guchar* data, guint size, GError** error) {
    return static_cast<qf::pixbuf::IncrementalLoad*>(context)->add(data, size, error);
}

gboolean stopLoad(gpointer context, GError** error) {
    auto* load = static_cast<qf::pixbuf::IncrementalLoad*>(context);
    const bool shown = load->stop(error);
    delete load;
    return shown;
}

// The header's first words: version 1, any header length, then a plane
// count below 256 that is not 0 (a NUL ends a prefix, so the bytes that
// must be 0 stand as blanks marked 'z').
GdkPixbufModulePattern signature[] = {
    {const_cast<char*>(" \x01    "), const_cast<char*>("z xxzn"), 80},
    {nullptr, nullptr, 0},
};
const gchar* mimeTypes[] = {"image/x-gem", nullptr};
const gchar* extensions[] = {"img", "ximg", nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = const_cast<gchar*>("gem");
    info->signature = signature;
    info->description = const_cast<gchar*>("GEM Bitmap (IMG)");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
