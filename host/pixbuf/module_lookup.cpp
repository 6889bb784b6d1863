// SPDX-License-Identifier: MIT
#include "module_lookup.h"

namespace qf::pixbuf {

// Whatever the lookup returns is kept for the process, so later calls never search again.
const LoadedModule& readerModule() {
    static const LoadedModule loaded = qf::reader::loadModuleNearThisObject(QF_PIXBUF_MODULE_FROM_LOADER);
    return loaded;
}

}  // namespace qf::pixbuf
