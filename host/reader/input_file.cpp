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

namespace qf::reader {

namespace {

// Serves the bytes of one input through a single positioned read, readAt, whether they come from a
// file descriptor, from memory or from an ArrivingFile. Standard input is gathered into memory,
// first its head and the remainder when readRest asks for it. The constructors and the standard
// input reader throw with a message naming the input, while readAt returns -1 and leaves the
// reason in errno. HostIo puts a current position on top of readAt, which ioRead advances and
// ioSeek sets.
std::runtime_error failure(const std::string& name, const std::string& what, int err) {
    return std::runtime_error(shownName(name) + ": " + what + ": " + std::strerror(err));
}

std::runtime_error tooLarge(const std::string& name, std::uint64_t size, bool more) {
    return std::runtime_error(fileTooLarge(name, size, more));
}

std::int32_t ioRead(IoObject* self, void* dest, std::uint32_t count, std::uint32_t* got) {
    // The cast holds only while the IoObject passed in lies at the very start of its HostIo.
    auto* io = reinterpret_cast<HostIo*>(self);
    *got = 0;
    const long n = io->file->readAt(dest, count, io->pos);
    if (n < 0) {
        // The first failure's errno is kept; later failed reads do not overwrite it.
        if (!io->readFailed) io->readErrno = errno;
        io->readFailed = true;
        return -1;
    }
    // Advances by what was really read, so a short read at the end still returns 0 and the next
    // one gets 0 bytes.
    io->pos += static_cast<std::uint64_t>(n);
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t ioSeek(IoObject* self, std::int32_t, std::uint32_t pos) {
    reinterpret_cast<HostIo*>(self)->pos = pos;
    return 0;
}

}  // namespace

std::string fileTooLarge(const std::string& name, std::uint64_t size, bool orMore) {
    return shownName(name) + ": " + std::to_string(size) + (orMore ? " bytes or more" : " bytes") +
           ": a file of 4 GiB (4294967296 bytes) or more cannot be read (the module's positions are 32 bits)";
}

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "<stdin>" : path) {
    if (path == "-") {
        whole_ = false;
        readStandardInput(kHeadBytes);
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw failure(name_, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // close may change errno, so it is saved first. The descriptor is closed by hand because a
        // constructor that throws never runs the destructor.
        const int err = errno;
        ::close(fd_);
        throw failure(name_, "cannot read", err);
    }
    // A directory opens read-only without an error, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw failure(name_, "cannot read", EISDIR);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    mtimeSec_ = st.st_mtim.tv_sec;
    mtimeNsec_ = st.st_mtim.tv_nsec;
    if (size_ >= kMaxSize) {
        ::close(fd_);
        fd_ = -1;
        throw tooLarge(name_, size_, false);
    }
}

void InputFile::readStandardInput(std::size_t upTo) {
    std::uint8_t chunk[65536];
    while (memory_.size() < upTo) {
        // Never takes more than upTo from the stream; what follows stays there for readRest.
        const std::size_t want = std::min<std::size_t>(sizeof chunk, upTo - memory_.size());
        const ssize_t n = ::read(STDIN_FILENO, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw failure(name_, "cannot read", errno);
        }
        if (n == 0) {
            whole_ = true;
            break;
        }
        memory_.insert(memory_.end(), chunk, chunk + n);
        if (memory_.size() >= kMaxSize) throw tooLarge(name_, memory_.size(), true);
    }
    size_ = memory_.size();
    // The inserts may have moved memory_'s storage, so the view is set anew; pointers taken from
    // bytes_ earlier are no longer valid.
    bytes_ = memory_;
}

void InputFile::readRest() {
    if (!whole_) readStandardInput(kMaxSize);
}

std::string InputFile::changed() const {
    if (fd_ < 0) return {};
    struct stat st {};
    // A failed fstat also gives a non-empty answer, so it counts as a change.
    if (::fstat(fd_, &st) != 0) return std::string("cannot tell: ") + std::strerror(errno);
    if (static_cast<std::uint64_t>(st.st_size) != size_)
        return "its size went from " + std::to_string(size_) + " to " + std::to_string(st.st_size) + " bytes";
    if (st.st_mtim.tv_sec != mtimeSec_ || st.st_mtim.tv_nsec != mtimeNsec_) return "it was modified";
    return {};
}

InputFile::InputFile(std::string name, std::vector<std::uint8_t> bytes)
    : name_(std::move(name)), memory_(std::move(bytes)), bytes_(memory_), size_(memory_.size()) {
    if (size_ >= kMaxSize) throw tooLarge(name_, size_, false);
}

InputFile::InputFile(std::string name, std::span<const std::uint8_t> bytes)
    : name_(std::move(name)), bytes_(bytes), size_(bytes.size()) {
    if (size_ >= kMaxSize) throw tooLarge(name_, size_, false);
}

InputFile::InputFile(std::string name, ArrivingFile& arriving)
    : name_(std::move(name)), arriving_(&arriving) {}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

long InputFile::readAt(void* dest, std::uint32_t count, std::uint64_t pos) const {
    if (arriving_ != nullptr) return arriving_->readAt(dest, count, pos);
    if (fd_ < 0) {
        if (pos >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - pos);
        std::memcpy(dest, bytes_.data() + pos, n);
        return static_cast<long>(n);
    }
    // Small reads share a window; larger ones go straight to the file. A read that starts inside
    // the window but runs past it refills from its own position, where at most half a window
    // always fits.
    if (count <= kWindow / 2) {
        // The window is filled up to the size the file had when it was
        // opened, no further: a file that changes while it is read is
        // refused at the end (changed()), and the read that would only
        // find the end is not made.
        if (pos < windowPos_ || (pos + count > windowPos_ + windowBytes_ && !windowAtEnd_)) {
            windowBytes_ = 0;
            windowPos_ = pos;
            windowAtEnd_ = false;
            while (windowBytes_ < kWindow && !windowAtEnd_) {
                const ssize_t n = pos + windowBytes_ >= size_
                                      ? 0
                                      : ::pread(fd_, window_.get() + windowBytes_, kWindow - windowBytes_,
                                                static_cast<off_t>(pos + windowBytes_));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // Drops a partly filled window, so that the next read of any bytes there tries
                    // the file again.
                    windowBytes_ = 0;
                    return -1;
                }
                windowBytes_ += static_cast<std::size_t>(n);
                // With a size of 1000 and pos 990, one pread of 10 bytes reaches 1000 and ends the
                // loop without another call.
                windowAtEnd_ = n == 0 || pos + windowBytes_ >= size_;
            }
        }
        const std::uint64_t offset = pos - windowPos_;
        // For a window of 10 bytes at 990, a read of 8 at 996 has offset 6 and gets the 4 bytes
        // left.
        const std::size_t n =
            offset >= windowBytes_ ? 0 : std::min<std::size_t>(count, windowBytes_ - offset);
        if (n != 0) std::memcpy(dest, window_.get() + offset, n);
        return static_cast<long>(n);
    }
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(dest);
    // pread may return fewer bytes than asked before the end, so it is repeated until count is met
    // or it returns 0.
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

HostIo::HostIo(const InputFile& f) : file(&f) {
    io.read = &ioRead;
    io.seek = &ioSeek;
    // handle points into this same object, so a plain copy of a HostIo would still refer to the
    // original's io.
    handle.io = &io;
}

}  // namespace qf::reader
