// SPDX-License-Identifier: MIT
// Running the built qfimg in tests, and reading back what it writes.
#pragma once

#include "gem_format.h"
#include "support/pnm.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tooltest {

using qf::format::Bytes;
using Rgb = std::array<std::uint8_t, 3>;

// A fresh directory for one test, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    // Names of the entries in the directory (or a subdirectory), sorted.
    std::vector<std::string> list(const std::string& sub = "") const;

private:
    std::string dir_;
};

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

// A run that ended by itself with `exitCode`, whose standard error is empty
// when `message` is, else contains it.
void expectOutcome(const RunResult& r, int exitCode, const char* message);

// Runs qfimg with `args` (each shell-quoted); stdin from `stdinPath` when
// given. Standard output and error are collected whole.
RunResult qfimg(const std::vector<std::string>& args, const std::string& stdinPath = "");
// Runs any shell command line the same way.
RunResult shell(const std::string& command);
std::string quote(const std::string& s);

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool exists(const std::string& path);

struct Png {
    bool ok = false;
    std::string error;
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<Rgb> palette;
    std::vector<Bytes> rows;  // raw rows as stored (packed for depths below 8)
    bool hasPhys = false;
    std::uint32_t physX = 0, physY = 0;
    int physUnit = 0;

    // Sample x of row y for grey and palette images of depth 1, 4 or 8.
    unsigned sample(std::uint32_t x, std::uint32_t y) const;
};
Png readPng(const std::string& path);

using qftest::Pnm;
Pnm readPnm(const std::string& path);

// The palette the module sends for a file, as the in-process test host sees it.
std::vector<Rgb> modulePalette(const Bytes& file);

}  // namespace tooltest
