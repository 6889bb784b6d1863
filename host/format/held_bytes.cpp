// SPDX-License-Identifier: MIT
#include "held_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

namespace qf::format {

namespace {

[[noreturn]] void fileFailed(const char* what) {
    const int err = errno;
    throw std::runtime_error(
        std::string("GEM IMG writer: ") + what +
        " the codings held in a temporary file: " + (err != 0 ? std::strerror(err) : "an error"));
}

// A file without a name (none is left behind, also when the program is
// killed), in $TMPDIR as the user's other temporaries, else where tmpfile()
// makes them.
std::FILE* unnamedTemporary() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') {
        const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (std::FILE* file = ::fdopen(fd, "w+b")) return file;
            ::close(fd);
        }
    }
    return std::tmpfile();
}

}  // namespace

HeldBytes::HeldBytes(std::size_t inMemory) : inMemory_(std::max<std::size_t>(1, inMemory)) {}

HeldBytes::~HeldBytes() {
    if (file_ != nullptr) std::fclose(file_);
}

void HeldBytes::append(std::initializer_list<std::span<const std::uint8_t>> parts) {
    if (readFile_ != 0 || readMemory_ != 0) throw std::logic_error("HeldBytes: appended to while read back");
    const std::size_t bytes =
        std::accumulate(parts.begin(), parts.end(), std::size_t{0},
                        [](std::size_t n, const auto& part) { return n + part.size(); });
    // A piece lies whole in the file or whole in memory, so that it is read
    // back in one.
    if (memory_.size() + bytes > inMemory_ && !noFile_) {
        if (file_ == nullptr) {
            file_ = unnamedTemporary();
            noFile_ = file_ == nullptr;
        }
        if (file_ != nullptr) {
            toFile(memory_);
            memory_.clear();
            if (bytes > inMemory_) {
                for (const auto& part : parts) toFile(part);
                return;
            }
        }
    }
    // Reserved once, for the bound (or what the first piece needs): a held
    // buffer that grew by doubling would copy and touch fresh pages each time.
    if (memory_.capacity() == 0) memory_.reserve(std::max(inMemory_, bytes));
    for (const auto& part : parts) memory_.insert(memory_.end(), part.begin(), part.end());
}

void HeldBytes::toFile(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fileFailed("cannot write");
    inFile_ += bytes.size();
}

std::span<const std::uint8_t> HeldBytes::next(std::size_t size) {
    if (readFile_ < inFile_) {
        if (readFile_ == 0) {
            errno = 0;
            if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) fileFailed("cannot read");
        }
        if (size > inFile_ - readFile_) throw std::logic_error("HeldBytes: a piece read back past the file");
        piece_.resize(size);
        errno = 0;
        if (std::fread(piece_.data(), 1, size, file_) != size) fileFailed("cannot read");
        readFile_ += size;
        return piece_;
    }
    if (size > memory_.size() - readMemory_)
        throw std::logic_error("HeldBytes: a piece read back past the end");
    const auto at = std::span<const std::uint8_t>(memory_).subspan(readMemory_, size);
    readMemory_ += size;
    return at;
}

}  // namespace qf::format
