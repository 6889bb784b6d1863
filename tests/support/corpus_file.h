// SPDX-License-Identifier: MIT
// The shared corpus of real GEM IMG files (../shared/corpus), for tests that
// skip when it is absent.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "support/img_file.h"

namespace qftest {

inline const std::filesystem::path& corpusDir() {
    static const std::filesystem::path dir = QF_CORPUS_DIR;
    return dir;
}

// The whole file, or nothing when it cannot be read.
inline std::optional<Bytes> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qftest
