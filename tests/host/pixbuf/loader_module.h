// SPDX-License-Identifier: MIT
// The built loader's own calls, as gdk-pixbuf takes them from the module.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>

namespace pixbuftest {

inline const GdkPixbufModule& loaderModule() {
    static const GdkPixbufModule module = [] {
        GdkPixbufModule m{};
        void* handle = dlopen(QF_PIXBUF_LOADER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(dlerror());
        auto fill = reinterpret_cast<GdkPixbufModuleFillVtableFunc>(dlsym(handle, "fill_vtable"));
        if (fill == nullptr) throw std::runtime_error("no fill_vtable");
        fill(&m);
        return m;
    }();
    return module;
}

}  // namespace pixbuftest
