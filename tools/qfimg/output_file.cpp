// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

namespace qfimg {

namespace {

// 64 KB: larger writes are copied into the kernel markedly slower here; the
// buffer is never cleared, only filled by the writer.
constexpr std::size_t kOutputBuffer = std::size_t{1} << 16;

// Named temporary files in work, so that an interrupt removes them too. The
// list only grows, by as many slots as there are temporaries at one time,
// and a free slot is taken again; the handler only walks it and unlinks.
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a live name
    std::size_t capacity = 0;
    char* name = nullptr;
    TempSlot* next = nullptr;
};
std::atomic<TempSlot*> tempSlots{nullptr};

void onInterrupt(int sig) {
    for (TempSlot* s = tempSlots.load(); s != nullptr; s = s->next)
        if (s->state.load() == 2) ::unlink(s->name);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installInterruptCleanup() {
    static const bool installed = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, &onInterrupt);
        return true;
    }();
    (void)installed;
}

TempSlot* holdTemp(const std::string& path) {
    installInterruptCleanup();
    for (TempSlot* s = tempSlots.load(); s != nullptr; s = s->next) {
        int free = 0;
        if (s->capacity > path.size() && s->state.compare_exchange_strong(free, 1)) {
            std::memcpy(s->name, path.c_str(), path.size() + 1);
            s->state = 2;
            return s;
        }
    }
    auto* s = new TempSlot;
    s->capacity = path.size() + 1;
    s->name = new char[s->capacity];
    std::memcpy(s->name, path.c_str(), s->capacity);
    s->state = 2;
    TempSlot* head = tempSlots.load();
    do {
        s->next = head;
    } while (!tempSlots.compare_exchange_weak(head, s));
    return s;
}

void releaseTemp(void* slot) {
    if (slot != nullptr) static_cast<TempSlot*>(slot)->state = 0;
}

mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

std::string dirOf(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string baseOf(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The path with every symlink on its last component followed, as far as
// the links lead (a dangling link gives the name it points at).
std::string resolveLinks(std::string p) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return p;
        const std::string to(buf, static_cast<std::size_t>(n));
        p = to[0] == '/' ? to : dirOf(p) + "/" + to;
    }
    return p;  // a loop: opening it reports it
}

// Standard output and the descriptor names that stand for an open
// descriptor: those are written through the descriptor itself.
int descriptorNamed(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (path.size() > n && path.size() <= n + 6 && path.compare(0, n, prefix) == 0 &&
            std::all_of(path.begin() + static_cast<std::ptrdiff_t>(n), path.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoi(path.substr(n));
    }
    return -1;
}

std::string randomSuffix() {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::string s(8, 'x');
    for (char& c : s) c = chars[rng() % (sizeof chars - 1)];
    return s;
}

bool isInput(const std::vector<FileId>& inputs, const FileId& id) {
    return std::find(inputs.begin(), inputs.end(), id) != inputs.end();
}

std::string failure(const std::string& name, const std::string& what, int err) {
    return name + ": " + what + ": " + std::strerror(err);
}

}  // namespace

bool fileIdOf(const std::string& path, FileId& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

bool fileIdOf(int fd, FileId& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

OutputFile::OutputFile(const std::string& path, const std::vector<FileId>& inputs, bool noClobber)
    : name_(path == "-" ? "<stdout>" : path), noClobber_(noClobber) {
    if (const int fd = descriptorNamed(path); fd >= 0) {
        FileId id;
        if (!fileIdOf(fd, id)) throw OutputRefused(failure(name_, "cannot write", errno));
        if (isInput(inputs, id)) throw OutputRefused(name_ + ": is an input file; not written over");
        openStream(fd, false);
        return;
    }
    target_ = resolveLinks(path);
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        exists_ = true;
        if (isInput(inputs, {st.st_dev, st.st_ino}))
            throw OutputRefused(name_ + ": is an input file; not written over");
        if (S_ISDIR(st.st_mode)) throw OutputRefused(failure(name_, "cannot write", EISDIR));
        if (!S_ISREG(st.st_mode)) {
            // A FIFO, a device, a socket: what is written goes there as it comes.
            const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) throw OutputRefused(failure(name_, "cannot write", errno));
            openStream(fd, true);
            return;
        }
        if (noClobber_) {
            skipped_ = true;
            return;
        }
        targetMode_ = st.st_mode & 07777;
        // Another name for the same file would lose it to a rename.
        if (st.st_nlink > 1) mode_ = Mode::InPlace;
    } else if (errno != ENOENT) {
        throw OutputRefused(failure(name_, "cannot write", errno));
    }
    if (mode_ != Mode::InPlace) {
        mode_ = Mode::Replace;
        const int err = openTemporary(dirOf(target_));
        if (err == 0) return;
        // A folder we may not write in, holding a file we may: write the file itself.
        if (!exists_ || (err != EACCES && err != EPERM))
            throw OutputRefused(failure(name_, "cannot write", err));
        mode_ = Mode::InPlace;
    }
    destFd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (destFd_ < 0) throw OutputRefused(failure(name_, "cannot write", errno));
    const char* tmp = std::getenv("TMPDIR");
    if (const int err = openTemporary(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"); err != 0)
        throw OutputRefused(failure(name_, "cannot write", err));
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!tempName_.empty()) {
        ::unlink(tempName_.c_str());
        releaseTemp(tempSlot_);
    }
    if (destFd_ >= 0) ::close(destFd_);
}

void OutputFile::openStream(int fd, bool owned) {
    mode_ = Mode::Stream;
    fd_ = owned ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) throw OutputRefused(failure(name_, "cannot write", errno));
    stream_ = ::fdopen(fd_, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        ::close(fd_);
        throw OutputRefused(failure(name_, "cannot write", err));
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kOutputBuffer);
}

// A file without a name where the file system allows it, so that a killed
// run leaves nothing; else a hidden name beside the destination, removed on
// interrupt (and at once in place mode, where the name is never needed).
int OutputFile::openTemporary(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        anonymous_ = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        std::string templ = dir + "/." + baseOf(target_) + ".XXXXXX";
        fd = ::mkstemp(templ.data());
        if (fd < 0) return errno;
        ::fchmod(fd, newFileMode());
        if (mode_ == Mode::InPlace) {
            ::unlink(templ.c_str());
            anonymous_ = true;
        } else {
            tempName_ = templ;
            tempSlot_ = holdTemp(tempName_);
        }
    } else {
        return errno;
    }
    fd_ = fd;
    stream_ = ::fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kOutputBuffer);
    return 0;
}

bool OutputFile::commit(std::string& error) {
    if (skipped_) return true;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        error = failure(name_, "write failed", errno != 0 ? errno : EIO);
        return false;
    }
    switch (mode_) {
        case Mode::Stream: return closeStream(error);
        case Mode::InPlace: return commitInPlace(error);
        case Mode::Replace: return commitReplace(error);
    }
    return false;
}

bool OutputFile::closeStream(std::string& error) {
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) error = failure(name_, "write failed", errno);
    return closed == 0;
}

// The picture is complete: only now is the existing file cut and rewritten.
bool OutputFile::commitInPlace(std::string& error) {
    if (::lseek(fd_, 0, SEEK_SET) != 0 || ::ftruncate(destFd_, 0) != 0) {
        error = failure(name_, "cannot write", errno);
        return false;
    }
    const auto chunk = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
    for (;;) {
        const ssize_t n = ::read(fd_, chunk.get(), kOutputBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = failure(name_, "write failed", errno);
            return false;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(destFd_, chunk.get() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = failure(name_, "write failed", errno);
                return false;
            }
            done += w;
        }
    }
    const int closed = ::close(destFd_);
    destFd_ = -1;
    if (closed != 0) {
        error = failure(name_, "write failed", errno);
        return false;
    }
    return closeStream(error);
}

// The complete picture takes the destination's name.
bool OutputFile::commitReplace(std::string& error) {
    if (exists_) ::fchmod(fd_, targetMode_);
    const std::string dir = dirOf(target_);
    if (anonymous_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (!exists_ || noClobber_) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return closeStream(error);
            if (errno != EEXIST) {
                error = failure(name_, "cannot write", errno);
                return false;
            }
            if (noClobber_) {  // it appeared meanwhile
                skipped_ = true;
                closeStream(error);
                return true;
            }
        }
        // An existing file: link under a hidden name, then rename over it.
        for (int attempt = 0;; ++attempt) {
            const std::string hidden = dir + "/." + baseOf(target_) + "." + randomSuffix();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = hidden;
                tempSlot_ = holdTemp(tempName_);
                break;
            }
            if (errno != EEXIST || attempt == 100) {
                error = failure(name_, "cannot write", errno);
                return false;
            }
        }
    } else if (noClobber_) {
        const int linked = ::link(tempName_.c_str(), target_.c_str());
        const int err = errno;
        ::unlink(tempName_.c_str());
        releaseTemp(tempSlot_);
        tempName_.clear();
        if (linked != 0 && err != EEXIST) {
            error = failure(name_, "cannot write", err);
            return false;
        }
        skipped_ = linked != 0;
        return closeStream(error) || skipped_;
    }
    // The slot is given up first: a signal after the rename must not remove
    // the finished picture under its new name.
    releaseTemp(tempSlot_);
    tempSlot_ = nullptr;
    if (::rename(tempName_.c_str(), target_.c_str()) != 0) {
        error = failure(name_, "cannot write", errno);
        return false;  // the destructor removes the temporary
    }
    tempName_.clear();
    return closeStream(error);
}

}  // namespace qfimg
