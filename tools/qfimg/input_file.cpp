// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qfimg {

namespace {

// Builds "name: what: reason". err is passed in rather than read from errno here, so a caller can
// save it before a cleanup call changes it.
std::runtime_error failure(const std::string& name, const std::string& what, int err) {
    return std::runtime_error(name + ": " + what + ": " + std::strerror(err));
}

// The module's read callback. It returns 0 even at the end of the file, where got is simply
// smaller than count or 0; only a real read error returns -1.
std::int32_t ioRead(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got) {
    // The module hands back the address of the io member, so this cast holds only while io sits at
    // the very start of HostIo.
    auto* io = reinterpret_cast<HostIo*>(self);
    *got = 0;
    const long n = io->file->readAt(dest, count, io->pos);
    if (n < 0) {
        // Keeps the errno of the first failure, so later failing reads cannot replace the original
        // cause.
        if (!io->readFailed) io->readErrno = errno;
        io->readFailed = true;
        return -1;
    }
    io->pos += static_cast<std::uint64_t>(n);
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

// Takes pos as an offset from the start of the file and ignores the middle argument. It does no
// range check: a position past the end makes the next read deliver 0 bytes.
std::int32_t ioSeek(IoObject* self, std::int32_t, std::uint32_t pos) {
    reinterpret_cast<HostIo*>(self)->pos = pos;
    return 0;
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "<stdin>" : path) {
    if (path == "-") {
        // Standard input may be a pipe, which cannot be read at a position, so all of it is
        // gathered in memory_ first. fd_ stays unset, and that is how readAt knows to serve from
        // memory.
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw failure(name_, "cannot read", errno);
            }
            if (n == 0) break;
            memory_.insert(memory_.end(), chunk, chunk + n);
        }
        size_ = memory_.size();
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw failure(name_, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved first because close may change errno. The close is needed here and in the
        // directory case: the destructor does not run for an object whose constructor throws.
        const int err = errno;
        ::close(fd_);
        throw failure(name_, "cannot read", err);
    }
    // On Linux a directory opens read-only without complaint and would fail only at the first
    // read, so it is turned away here with the matching error.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw failure(name_, "cannot read", EISDIR);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

// Members are initialised in the order the class declares them, so size_ counts the moved bytes
// only while it is declared after memory_.
InputFile::InputFile(std::string name, std::vector<std::uint8_t> bytes)
    : name_(std::move(name)), memory_(std::move(bytes)), size_(memory_.size()) {}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Copies up to count bytes from pos and returns how many; fewer means the data ended, and -1 means
// an error with errno set. Although const, it refills a shared window, so one InputFile must not
// be read from two threads at once.
long InputFile::readAt(void* dest, std::uint32_t count, std::uint64_t pos) const {
    if (fd_ < 0) {
        if (pos >= memory_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(count, memory_.size() - pos);
        std::memcpy(dest, memory_.data() + pos, n);
        return static_cast<long>(n);
    }
    // Small reads go through the window, so a run of them costs one system call; larger ones go
    // straight to dest.
    if (count <= kWindow / 2) {
        // A request must lie wholly inside the window, otherwise the window is refilled to start
        // at pos. With 100 bytes held from position 0, a read of 10 at 95 refills from 95.
        if (pos < windowPos_ || pos + count > windowPos_ + windowBytes_) {
            if (!window_) window_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
            windowBytes_ = 0;
            windowPos_ = pos;
            while (windowBytes_ < kWindow) {
                const ssize_t n = ::pread(fd_, window_.get() + windowBytes_, kWindow - windowBytes_,
                                          static_cast<off_t>(pos + windowBytes_));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // Marks the window empty, so a half-filled one is not taken for valid data by
                    // a later call.
                    windowBytes_ = 0;
                    return -1;
                }
                if (n == 0) break;
                windowBytes_ += static_cast<std::size_t>(n);
            }
        }
        // Near the end of the file the window holds less than was asked for: with 5 bytes left, a
        // request for 10 yields 5.
        const std::size_t n = std::min<std::size_t>(count, windowBytes_ - (pos - windowPos_));
        std::memcpy(dest, window_.get() + (pos - windowPos_), n);
        return static_cast<long>(n);
    }
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(dest);
    // pread may return less than asked before the end of the file, so it is repeated until count
    // is reached or it returns 0.
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(pos + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

ImgHeader readImgHeader(const InputFile& in) {
    std::uint8_t b[qf::format::kHeaderPrefixBytes];
    const long got = in.readAt(b, sizeof b, 0);  // a short or failed read: the rest reads as 0xFF
    return qf::format::readHeader({b, got > 0 ? static_cast<std::size_t>(got) : 0});
}

// Returns the reason the file does not look like GEM IMG, or an empty string when it passes. The
// sizes are tested before the fields that depend on them.
std::string identify(const InputFile& in, const ImgHeader& h) {
    if (in.size() < 16) return "too short for a GEM IMG header (" + std::to_string(in.size()) + " bytes)";
    // GEM IMG headers are 8 words, 9 with a colour word, longer with the
    // extensions that carry a palette; anything else is not this format.
    if (h.headerWords < 8 || h.headerWords > 2048)
        return "header length " + std::to_string(h.headerWords) + " words is not that of a GEM IMG file";
    // The length counts 16-bit words, so 9 words need 18 bytes.
    if (std::uint64_t{h.headerWords} * 2 > in.size())
        return "header of " + std::to_string(h.headerWords) + " words is longer than the file";
    // Bit planes 1 to 8; 15, 16, 24 and 32 for the true-colour forms.
    if (!((h.planes >= 1 && h.planes <= 8) || h.planes == 15 || h.planes == 16 || h.planes == 24 ||
          h.planes == 32))
        return "plane count " + std::to_string(h.planes) + " is not that of a GEM IMG file";
    if (h.width == 0 || h.width > 32767 || h.height == 0 || h.height > 32767)
        return "implausible size " + std::to_string(h.width) + " x " + std::to_string(h.height);
    return {};
}

// Describes what the module will not show faithfully; empty means nothing to report. One plane is
// settled before the ninth word is looked at, so a 9-word header with a single plane gives no
// remark.
std::string partialReading(const ImgHeader& h) {
    const std::string planes = std::to_string(h.planes) + " planes";
    if (h.planes == 1) return {};
    if (h.headerWords == 9) {
        // The ninth word chooses one of the module's own byte-wise layouts,
        // whatever the file's planes hold.
        std::string what =
            "a 9-word header with " + planes + ": the module reads the data as " +
            (h.colourWord.value_or(0) & 1u ? "8-bit indexed pixels (one byte a pixel, 16 colours)"
                                           : "24-bit RGB pixels (three bytes a pixel)") +
            ", not as the file's own colour layout";
        if (h.planes == 8) what += ", and it delivers every other decoded line";
        return what;
    }
    // From here on the header is not 9 words long, and up to four planes are shown in full.
    if (h.planes <= 4) return {};
    // With 5 planes this reads "16 of the file's 32 colours", with 8 planes 256.
    if (h.planes <= 8)
        return planes + ": the module shows planes 0 to 3 only, 16 of the file's " +
               std::to_string(1u << h.planes) + " colours";
    if (h.planes <= 32)
        return planes +
               ": the module reads plane rows and shows planes 0 to 3 only, so true-colour pixels "
               "come out garbled";
    return planes + ": the module decodes four planes a line, so the picture comes out garbled";
}

// handle points at io inside this same object, so a copied or moved HostIo would still lead to the
// old one. The InputFile is only borrowed and must outlive it.
HostIo::HostIo(const InputFile& f) : file(&f) {
    io.read = &ioRead;
    io.seek = &ioSeek;
    handle.io = &io;
}

}  // namespace qfimg
