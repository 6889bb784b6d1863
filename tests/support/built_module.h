// SPDX-License-Identifier: MIT
// The module of this build (QF_MODULE_PATH), loaded through the picture
// reader once for the process: for the tests and fuzz programs that read
// pictures through the reader.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "qf_reader/picture_reader.h"

namespace qftest {

inline const std::shared_ptr<const qf::reader::Module>& builtModule() {
    static const std::shared_ptr<const qf::reader::Module> m = [] {
        std::string error;
        auto loaded = qf::reader::loadModule(QF_MODULE_PATH, error);
        if (!loaded) throw std::runtime_error(error);
        return loaded;
    }();
    return m;
}

}  // namespace qftest
