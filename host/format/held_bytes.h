// SPDX-License-Identifier: MIT
// Bytes that a writer must keep until its end, kept in order and read back
// once, in order: in memory up to a bound, the earlier ones in an unnamed
// temporary file past it, so that what is held does not grow the process
// with the picture. Where no temporary file can be made they stay in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "gem_encoder.h"

namespace qf::format {

class HeldBytes {
public:
    // At most `inMemory` bytes in memory (0 counts as 1: everything to the
    // file); address space for them is taken when the first bytes come.
    explicit HeldBytes(std::size_t inMemory);
    ~HeldBytes();
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Keeps one piece, `parts` one after the other, after those kept
    // before. Throws std::runtime_error when the temporary file cannot be
    // written (a full disk).
    void append(std::initializer_list<std::span<const std::uint8_t>> parts);
    std::uint64_t size() const { return inFile_ + memory_.size(); }
    // The bytes in the file (for tests: how much went there).
    std::uint64_t bytesInFile() const { return inFile_; }

    // Read back in the pieces they were appended in, from the first: each
    // call the next piece of `size` bytes, valid until the next call.
    // Throws std::runtime_error when the file cannot be read, or
    // std::logic_error when the pieces do not match.
    std::span<const std::uint8_t> next(std::size_t size);

private:
    void toFile(std::span<const std::uint8_t> bytes);

    std::size_t inMemory_;
    Bytes memory_;
    std::FILE* file_ = nullptr;  // made when memory_ first fills
    bool noFile_ = false;        // none could be made: all stays in memory
    std::uint64_t inFile_ = 0;
    // Reading back: how far, and the piece read from the file.
    std::uint64_t readFile_ = 0;
    std::size_t readMemory_ = 0;
    Bytes piece_;
};

}  // namespace qf::format
