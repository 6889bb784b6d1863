// SPDX-License-Identifier: MIT
// qf_write_floor IN BYTES: the least a whole-process GEM IMG writer can
// cost on this machine. It reads IN whole (one allocation, read(2) until
// the end) and writes BYTES bytes of it to standard output (IN over and
// over when BYTES is larger), coding nothing. compare.sh runs it with the
// size of qfimg's file of the same input, so that the table shows how far
// qfimg is from a program that only starts, reads and writes.
//
// Only the C library is used (no C++ runtime to load, no stdio), as the
// least such a program can take.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// A message on standard error; when even that fails, the status says it.
void say(std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (::write(STDERR_FILENO, p, std::strlen(p)) < 0) return;
}

int fail(const char* what) {
    say({"qf_write_floor: ", what, ": ", std::strerror(errno), "\n"});
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long long bytes = argc == 3 ? std::strtoull(argv[2], &end, 10) : 0;
    if (argc != 3 || end == argv[2] || *end != '\0') {
        say({"usage: qf_write_floor IN BYTES\n"});
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return fail(argv[1]);
    const auto size = static_cast<std::size_t>(st.st_size);
    auto* data = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (data == nullptr) return fail("malloc");
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(argv[1]);
        if (n == 0) break;  // shorter than it was: what was read is written
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got == 0 && bytes > 0) {
        errno = EINVAL;
        return fail("an empty input gives no bytes to write");
    }
    for (unsigned long long left = bytes; left > 0;) {
        const std::size_t want = left < got ? static_cast<std::size_t>(left) : got;
        const ssize_t n = ::write(STDOUT_FILENO, data, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("standard output");
        left -= static_cast<unsigned long long>(n);
    }
    return 0;
}
