// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>

#include "qf_reader/kept_buffer.h"
#include "qf_reader/picture_reader.h"
#include "test_hooks.h"

namespace qfimg {

namespace {

// Named temporary files in work, so that an interrupt removes them too. The
// list only grows, by as many slots as there are temporaries at one time,
// and a free slot is taken again; the handler only walks it and unlinks.
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a live name
    std::size_t capacity = 0;
    int dirFd = -1;
    char* name = nullptr;
    TempSlot* next = nullptr;
};
std::atomic<TempSlot*> tempSlots{nullptr};

// Copies over an existing file that run now. An interrupt meanwhile waits
// for the last of them to end: stopped halfway, the file would hold neither
// picture.
std::atomic<int> copiesRunning{0};
std::atomic<int> pendingSignal{0};

[[noreturn]] void dieOf(int sig) {
    for (TempSlot* s = tempSlots.load(); s != nullptr; s = s->next)
        if (s->state.load() == 2) ::unlinkat(s->dirFd, s->name, 0);
    std::signal(sig, SIG_DFL);
    // In its handler the signal is blocked: let it through.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    // cppcheck-suppress unreachableCode ; raise() returns should the signal be held elsewhere
    ::_exit(128 + sig);
}

// A batch stops on the first signal (stopSignal() tells its workers); a
// second one ends the program at once.
std::atomic<bool> stopping{false};

void onInterrupt(int sig) {
    if (stopping.load() && pendingSignal.exchange(sig) == 0) return;
    pendingSignal = sig;
    if (copiesRunning.load() > 0) return;  // the copy's end delivers it
    dieOf(sig);
}

// Whatever ignores a signal (nohup, a shell's background job) keeps ignoring it.
void installInterruptCleanup() {
    static const bool installed = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            std::signal(sig, &onInterrupt);
        }
        return true;
    }();
    (void)installed;
}

// Around a copy over an existing file. begin() is false when an interrupt
// came first: then nothing is to be copied.
bool beginCopy() {
    ++copiesRunning;
    if (pendingSignal.load() == 0) return true;
    --copiesRunning;
    return false;
}

void endCopy() {
    if (--copiesRunning == 0 && pendingSignal.load() != 0 && !stopping.load()) dieOf(pendingSignal.load());
}

TempSlot* holdTemp(int dirFd, const std::string& name) {
    for (TempSlot* s = tempSlots.load(); s != nullptr; s = s->next) {
        int free = 0;
        if (s->capacity > name.size() && s->state.compare_exchange_strong(free, 1)) {
            std::memcpy(s->name, name.c_str(), name.size() + 1);
            s->dirFd = dirFd;
            s->state = 2;
            return s;
        }
    }
    auto* s = new TempSlot;
    s->capacity = name.size() + 1;
    s->name = new char[s->capacity];
    std::memcpy(s->name, name.c_str(), s->capacity);
    s->dirFd = dirFd;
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
    std::generate(s.begin(), s.end(), [] { return chars[rng() % (sizeof chars - 1)]; });
    return s;
}

// A hidden name for a file beside `leaf`, short enough for any file system.
std::string hiddenName(const std::string& leaf) { return "." + leaf.substr(0, 200) + "." + randomSuffix(); }

// The hidden name of the whole picture while it is copied over `leaf`: a
// run killed then leaves it, and the next run finds it there.
std::string spareName(const std::string& leaf) { return "." + leaf.substr(0, 200) + ".partial"; }

// fsync and close of what is written, which a test can make fail
// (QFIMG_TEST_FAIL=sync, close).
int syncFile(int fd) { return testhook::fails("sync") ? (errno = EIO, -1) : ::fsync(fd); }
int closeFile(int fd) {
    const int closed = ::close(fd);
    return testhook::fails("close") ? (errno = EIO, -1) : closed;
}

bool isInput(const std::vector<FileId>& inputs, const FileId& id) {
    return std::find(inputs.begin(), inputs.end(), id) != inputs.end();
}

std::string failure(const std::string& name, const std::string& what, int err) {
    return name + ": " + what + ": " + std::strerror(err);
}

int openDir(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Where a path leads: the open folder that holds its last component, and
// that component's name, every symlink on the way followed (40 at most) as
// the kernel's protected-symlinks rule allows: a link in a sticky folder
// that others may write in only when its owner is the caller or the
// folder's. Each step is taken from the folder opened before it, so no
// link can be swapped in between the check and the use. Returns 0, or an
// errno; `refusal` is set instead when a link is not followed.
struct Place {
    int dirFd = -1;
    std::string dirPath;
    std::string leaf;
};

void pushParts(std::deque<std::string>& parts, const std::string& path) {
    std::deque<std::string> front;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at && path.compare(at, slash - at, ".") != 0)
            front.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    parts.insert(parts.begin(), front.begin(), front.end());
}

// The steps of walk() from the open folder place.dirFd on.
int walkFrom(std::deque<std::string> parts, Place& place, std::string& refusal) {
    auto into = [&](int fd, const std::string& p) {
        ::close(place.dirFd);
        place.dirFd = fd;
        place.dirPath = p;
    };
    for (int links = 0; !parts.empty();) {
        const std::string name = parts.front();
        parts.pop_front();
        struct stat st {};
        if (::fstatat(place.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && parts.empty()) {
                place.leaf = name;  // a new file
                return 0;
            }
            return errno;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) return ELOOP;
            struct stat dir {};
            if (::fstat(place.dirFd, &dir) != 0) return errno;
            if ((dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0 && st.st_uid != ::geteuid() &&
                st.st_uid != dir.st_uid) {
                refusal = "the symlink " + name + " in " + place.dirPath +
                          ", a sticky folder that others may write in, belongs to neither you nor the "
                          "folder's owner; not followed";
                return 0;
            }
            char buf[PATH_MAX];
            const ssize_t n = ::readlinkat(place.dirFd, name.c_str(), buf, sizeof buf);
            if (n < 0) return errno;
            if (n == 0 || static_cast<std::size_t>(n) >= sizeof buf) return ENAMETOOLONG;
            const std::string to(buf, static_cast<std::size_t>(n));
            if (to[0] == '/') {
                const int root = openDir("/");
                if (root < 0) return errno;
                into(root, "/");
            }
            pushParts(parts, to);
            if (parts.empty()) return EISDIR;
            continue;
        }
        if (parts.empty()) {
            place.leaf = name;
            return 0;
        }
        const int fd = ::openat(place.dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        into(fd, place.dirPath == "/" ? "/" + name : place.dirPath + "/" + name);
    }
    return 0;
}

int walk(const std::string& path, Place& place, std::string& refusal) {
    if (path.empty()) return ENOENT;
    std::deque<std::string> parts;
    pushParts(parts, path);
    if (parts.empty()) return EISDIR;
    place.dirPath = path[0] == '/' ? "/" : ".";
    place.dirFd = openDir(place.dirPath.c_str());
    if (place.dirFd < 0) return errno;
    return walkFrom(std::move(parts), place, refusal);
}

// The folder a batch's worker last wrote into, kept open for its next file
// there: each file then takes one step from it instead of the whole walk
// from the root (an open, a stat and a close a folder on the way). The
// folder is the one its path led to when it was first walked; a path that
// leads elsewhere since still writes there, as a walk begun before the
// change would have. Kept while the thread keeps its buffers (a batch), and
// walked again in the next batch of a program that runs several.
struct KeptFolder {
    std::string path;  // the path's text up to its last slash
    unsigned keeping = 0;
    int fd = -1;
    std::string dirPath;
    ~KeptFolder() {
        if (fd >= 0) ::close(fd);
    }
};
thread_local KeptFolder keptFolder;

// walk() through the kept folder where `path` names a file in it, else
// from the root (keeping the folder for the next file, in a batch).
int walkKept(const std::string& path, Place& place, std::string& refusal) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() ||
        qf::reader::kept::keepers == 0)
        return walk(path, place, refusal);
    const std::string folder = path.substr(0, slash), leaf = path.substr(slash + 1);
    if (leaf == "." || leaf == "..") return walk(path, place, refusal);
    if (keptFolder.fd < 0 || keptFolder.path != folder || keptFolder.keeping != qf::reader::kept::keepings) {
        Place there;
        std::string refused;
        const int walked = walk(folder + "/", there, refused);  // stops before the folder's last name
        int fd = -1;
        if (walked == 0 && refused.empty())
            fd = ::openat(there.dirFd, there.leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (there.dirFd >= 0) ::close(there.dirFd);
        if (fd < 0) return walk(path, place, refusal);  // says why, as ever
        if (keptFolder.fd >= 0) ::close(keptFolder.fd);
        keptFolder.fd = fd;
        keptFolder.path = folder;
        keptFolder.keeping = qf::reader::kept::keepings;
        keptFolder.dirPath = there.dirPath == "/" ? "/" + there.leaf : there.dirPath + "/" + there.leaf;
    }
    place.dirFd = ::fcntl(keptFolder.fd, F_DUPFD_CLOEXEC, 3);
    if (place.dirFd < 0) return errno;
    place.dirPath = keptFolder.dirPath;
    return walkFrom({leaf}, place, refusal);
}

}  // namespace

void stopOnSignals() {
    stopping = true;
    installInterruptCleanup();
}

int stopSignal() { return stopping.load() ? pendingSignal.load() : 0; }

void endBySignal(int sig) {
    stopping = false;
    dieOf(sig);
}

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

int checkStandardOutput(int status) {
    static std::atomic<bool> said{false};  // once a run
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int err = errno;
    if (err == 0) err = errno != 0 ? errno : EIO;
    if (!failed) return status;
    if (!said.exchange(true))
        std::fprintf(stderr, "qfimg: %s\n", failure("<stdout>", "write failed", err).c_str());
    return status == 0 ? 1 : status;
}

OutputFile::OutputFile(const std::string& path, const std::vector<FileId>& inputs, bool noClobber)
    : name_(path == "-" ? "<stdout>" : qf::reader::shownName(path)), noClobber_(noClobber) {
    if (const int fd = descriptorNamed(path); fd >= 0) {
        FileId id;
        if (!fileIdOf(fd, id)) throw OutputRefused(failure(name_, "cannot write", errno));
        if (isInput(inputs, id)) throw OutputRefused(name_ + ": is an input file; not written over");
        openStream(fd, false);
        return;
    }
    Place place;
    std::string refusal;
    const int walked = walkKept(path, place, refusal);
    dirFd_ = place.dirFd;
    leaf_ = place.leaf;
    dirPath_ = place.dirPath;
    if (!refusal.empty()) throw OutputRefused(name_ + ": " + refusal);
    if (walked != 0) throw OutputRefused(failure(name_, "cannot write", walked));
    struct stat st {};
    if (::fstatat(dirFd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        exists_ = true;
        if (isInput(inputs, {st.st_dev, st.st_ino}))
            throw OutputRefused(name_ + ": is an input file; not written over");
        if (S_ISDIR(st.st_mode)) throw OutputRefused(failure(name_, "cannot write", EISDIR));
        if (S_ISLNK(st.st_mode))
            throw OutputRefused(failure(name_, "cannot write", ELOOP));  // made meanwhile
        if (!S_ISREG(st.st_mode)) {
            // A FIFO, a device, a socket: what is written goes there as it comes.
            const int fd = ::openat(dirFd_, leaf_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) throw OutputRefused(failure(name_, "cannot write", errno));
            openStream(fd, true);
            return;
        }
        // A picture left whole beside it: a run was killed while it copied
        // the picture over the file, which may be torn. Written again, also
        // when no file is to be written over; the copy goes once it is.
        struct stat spare {};
        staleSpare_ = ::fstatat(dirFd_, spareName(leaf_).c_str(), &spare, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(spare.st_mode);
        if (staleSpare_) {
            noClobber_ = false;
        } else if (noClobber_) {
            skipped_ = true;
            return;
        }
        targetMode_ = st.st_mode & 07777;
        // Another name for the same file would lose it to a rename.
        if (st.st_nlink > 1) mode_ = Mode::InPlace;
    } else if (errno != ENOENT) {
        throw OutputRefused(failure(name_, "cannot write", errno));
    }
    installInterruptCleanup();
    int err = openTemporary(dirFd_, dirPath_);
    if (mode_ != Mode::InPlace) {
        mode_ = Mode::Replace;
        if (err == 0) return;
        // A folder we may not write in, holding a file we may: write the file itself.
        if (!exists_ || (err != EACCES && err != EPERM))
            throw OutputRefused(failure(name_, "cannot write", err));
        mode_ = Mode::InPlace;
    }
    destFd_ = ::openat(dirFd_, leaf_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (destFd_ < 0) throw OutputRefused(failure(name_, "cannot write", errno));
    struct stat opened {};
    if (::fstat(destFd_, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        throw OutputRefused(name_ + ": replaced by another file while it was opened; not written");
    if (err == 0) return;
    if (err != EACCES && err != EPERM) throw OutputRefused(failure(name_, "cannot write", err));
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmpPath = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const int tmpFd = openDir(tmpPath.c_str());
    if (tmpFd < 0) throw OutputRefused(failure(name_, "cannot write in " + tmpPath, errno));
    if (err = openTemporary(tmpFd, tmpPath); err != 0) {
        ::close(tmpFd);
        throw OutputRefused(failure(name_, "cannot write in " + tmpPath, err));
    }
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!tempName_.empty()) {
        ::unlinkat(tempDirFd_, tempName_.c_str(), 0);
        releaseTemp(tempSlot_);
    }
    if (destFd_ >= 0) ::close(destFd_);
    if (tempDirFd_ >= 0 && tempDirFd_ != dirFd_) ::close(tempDirFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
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
    std::setvbuf(stream_, reinterpret_cast<char*>(buffer_.get()), _IOFBF, Buffer::kBytes);
}

// A file without a name where the file system allows it, so that a killed
// run leaves nothing; else a hidden name in the folder, removed on interrupt.
int OutputFile::openTemporary(int dirFd, const std::string& dirPath) {
    int fd = testhook::fails("tmpfile") ? (errno = EOPNOTSUPP, -1)
                                        : ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    std::string named;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; fd < 0; ++attempt) {
            named = hiddenName(leaf_);
            fd = ::openat(dirFd, named.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && (errno != EEXIST || attempt == 100)) return errno;
        }
        ::fchmod(fd, newFileMode());
    } else if (fd < 0) {
        return errno;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int err = errno;
        ::close(fd);
        if (!named.empty()) ::unlinkat(dirFd, named.c_str(), 0);
        return err;
    }
    fd_ = fd;
    stream_ = file;
    tempDirFd_ = dirFd;
    tempDirPath_ = dirPath;
    anonymous_ = named.empty();
    if (!anonymous_) {
        tempName_ = named;
        tempSlot_ = holdTemp(dirFd, tempName_);
    }
    std::setvbuf(stream_, reinterpret_cast<char*>(buffer_.get()), _IOFBF, Buffer::kBytes);
    return 0;
}

bool OutputFile::commit(std::string& error) {
    if (skipped_) return true;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        error = failure(name_, "write failed", errno != 0 ? errno : EIO);
        return false;
    }
    bool done = false;
    switch (mode_) {
        case Mode::Stream: return closeStream(error);
        case Mode::InPlace: done = commitInPlace(error); break;
        case Mode::Replace: done = commitReplace(error); break;
    }
    if (done && staleSpare_) ::unlinkat(dirFd_, spareName(leaf_).c_str(), 0);
    return done;
}

bool OutputFile::closeStream(std::string& error) {
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) error = failure(name_, "write failed", errno);
    return closed == 0;
}

// The existing file is rewritten only once the picture is whole and on
// disk, and the room for it is taken: a full disk fails before the file is
// touched. The copy over it cannot be undone halfway; while it runs the
// picture also has a name of its own, which is removed when it is done (a
// run killed meanwhile leaves it, for the picture), and an interrupt waits
// for the copy's end.
bool OutputFile::commitInPlace(std::string& error) {
    struct stat temp {
    }, dest{};
    if (syncFile(fd_) != 0 || ::fstat(fd_, &temp) != 0 || ::fstat(destFd_, &dest) != 0) {
        error = failure(name_, "write failed", errno);
        return false;
    }
    testhook::stopAt("written");
    if (!beginCopy()) {
        error = name_ + ": interrupted; left as it was";
        return false;
    }
    std::string copyError;
    bool copied = reserve(temp.st_size, dest.st_size, copyError);
    if (copied) {
        keepSpare();
        copied = copyOver(temp.st_size, copyError);
    }
    if (copied) {
        testhook::stopAt("copied");
        if (!tempName_.empty()) ::unlinkat(tempDirFd_, tempName_.c_str(), 0);
        tempName_.clear();
    } else if (spare_ && !tempName_.empty()) {
        copyError +=
            "; it holds part of the new picture, which is whole in " + tempDirPath_ + "/" + tempName_;
        tempName_.clear();  // kept
    }
    endCopy();
    const int closed = closeFile(destFd_);
    destFd_ = -1;
    if (copied && closed != 0) copyError = failure(name_, "write failed", errno);
    std::string ignored;  // the temporary's: it has done its part
    closeStream(ignored);
    error = copyError;
    return copied && closed == 0;
}

// Room for `size` bytes in the destination, now `had` bytes long. Where the
// file system cannot reserve it, the part past the file's end is written
// first (the old bytes stay as they are); a failure cuts it off again.
bool OutputFile::reserve(off_t size, off_t had, std::string& error) {
    if (size <= had || ::fallocate(destFd_, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
    int err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS) {
        err = 0;
        const auto chunk = std::make_unique_for_overwrite<char[]>(Buffer::kBytes);
        for (off_t at = had; at < size && err == 0;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, Buffer::kBytes));
            const ssize_t n = ::pread(fd_, chunk.get(), want, at);
            const ssize_t w = n > 0 ? ::pwrite(destFd_, chunk.get(), static_cast<std::size_t>(n), at) : n;
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) err = w < 0 ? errno : EIO;
            at += w > 0 ? w : 0;
        }
        if (err == 0 && ::fdatasync(destFd_) != 0) err = errno;
        if (err == 0) return true;
    }
    const bool cut = ::ftruncate(destFd_, had) == 0;
    error = failure(name_, "cannot write", err) +
            (cut ? "; left as it was" : "; part of the new picture follows its old end");
    return false;
}

// The picture under a name of its own while it is copied, beside where the
// temporary is, and no longer removed by an interrupt. Without one (no
// name can be made) the copy goes on all the same.
// Beside the destination it takes spareName, for the next run to find;
// elsewhere ($TMPDIR), or where that name is taken, a hidden name of its own.
void OutputFile::keepSpare() {
    const bool besideIt = tempDirFd_ == dirFd_;
    if (anonymous_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = besideIt ? -1 : 0; attempt < 100; ++attempt) {
            // cppcheck-suppress knownConditionTrueFalse ; attempt starts at -1 beside the file
            const std::string spare = attempt < 0 ? spareName(leaf_) : hiddenName(leaf_);
            if (::linkat(AT_FDCWD, self.c_str(), tempDirFd_, spare.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = spare;
                spare_ = true;
                break;
            }
            if (errno != EEXIST) break;
        }
    } else {
        if (besideIt &&
            ::linkat(tempDirFd_, tempName_.c_str(), tempDirFd_, spareName(leaf_).c_str(), 0) == 0) {
            ::unlinkat(tempDirFd_, tempName_.c_str(), 0);
            tempName_ = spareName(leaf_);
        }
        releaseTemp(tempSlot_);
        tempSlot_ = nullptr;
        spare_ = true;
    }
}

bool OutputFile::copyOver(off_t size, std::string& error) {
    const auto chunk = std::make_unique_for_overwrite<char[]>(Buffer::kBytes);
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, Buffer::kBytes));
        const ssize_t n = ::pread(fd_, chunk.get(), want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = failure(name_, "write failed", n < 0 ? errno : EIO);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(destFd_, chunk.get() + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = failure(name_, "write failed", w < 0 ? errno : EIO);
                return false;
            }
            done += w;
        }
        at += n;
        if (at < size) testhook::stopAt("copying");
    }
    if (::ftruncate(destFd_, size) != 0 || syncFile(destFd_) != 0) {
        error = failure(name_, "write failed", errno);
        return false;
    }
    return true;
}

// The complete picture takes the destination's name; one that replaces a
// file is on disk first.
bool OutputFile::commitReplace(std::string& error) {
    if (exists_) {
        ::fchmod(fd_, targetMode_);
        if (syncFile(fd_) != 0) {
            error = failure(name_, "write failed", errno);
            return false;
        }
    }
    testhook::stopAt("written");
    if (anonymous_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (!exists_ || noClobber_) {
            if (::linkat(AT_FDCWD, self.c_str(), dirFd_, leaf_.c_str(), AT_SYMLINK_FOLLOW) == 0)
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
            const std::string hidden = hiddenName(leaf_);
            if (::linkat(AT_FDCWD, self.c_str(), dirFd_, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = hidden;
                tempSlot_ = holdTemp(dirFd_, tempName_);
                break;
            }
            if (errno != EEXIST || attempt == 100) {
                error = failure(name_, "cannot write", errno);
                return false;
            }
        }
    } else if (noClobber_) {
        const int linked = ::linkat(tempDirFd_, tempName_.c_str(), dirFd_, leaf_.c_str(), 0);
        const int err = errno;
        ::unlinkat(tempDirFd_, tempName_.c_str(), 0);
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
    if (::renameat(dirFd_, tempName_.c_str(), dirFd_, leaf_.c_str()) != 0) {
        error = failure(name_, "cannot write", errno);
        return false;  // the destructor removes the temporary
    }
    tempName_.clear();
    return closeStream(error);
}

}  // namespace qfimg
