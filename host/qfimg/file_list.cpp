// SPDX-License-Identifier: MIT
#include "file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qfimg {

FileList splitFileList(const std::string& bytes, bool nulSeparated, const std::string& name) {
    FileList list;
    const char end = nulSeparated ? '\0' : '\n';
    // Checked before splitting: otherwise a NUL-ended list would come back as one long name with
    // NUL bytes inside.
    if (!nulSeparated && bytes.find('\0') != std::string::npos) {
        list.error = name + ": the list holds a NUL byte; a list of NUL-ended names (find -print0) needs -0";
        return list;
    }
    std::size_t trimmed = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t stop = bytes.find(end, start);
        // The last entry may lack its end byte: "a\nb" gives a and b. With "a\n", start reaches
        // the size and no empty entry follows.
        if (stop == std::string::npos) stop = bytes.size();
        std::string entry = bytes.substr(start, stop - start);
        start = stop + 1;
        if (!nulSeparated) {
            const std::size_t keep = entry.find_last_not_of("\r \t");
            // For "x.img \r" keep is 4 and the size becomes 5. A line of blanks only becomes
            // empty: it counts as trimmed, then is skipped below.
            const std::size_t size = keep == std::string::npos ? 0 : keep + 1;
            if (size != entry.size()) {
                ++trimmed;
                entry.resize(size);
            }
        }
        // Every entry is a path: "-" is the file of that name, not standard input.
        if (entry == "-") entry = "./-";
        if (!entry.empty()) list.names.push_back(std::move(entry));
    }
    if (trimmed != 0)
        list.note = name + ": carriage returns and blanks at the end of " + std::to_string(trimmed) +
                    (trimmed == 1 ? " line" : " lines") + " were dropped";
    return list;
}

FileList readFileList(const std::string& from, bool nulSeparated) {
    // Read with the system's calls: the C++ streams would set up their
    // locales at every start of the program, which a conversion never needs.
    const std::string name = from == "-" ? "<stdin>" : from;
    const int fd = from == "-" ? STDIN_FILENO : ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    FileList failed;
    if (fd < 0) {
        failed.error = from + ": cannot open: " + std::strerror(errno);
        return failed;
    }
    std::string bytes;
    char chunk[65536];
    ssize_t n;
    // 0 is the end of the input. A read interrupted by a signal is tried again; another error
    // leaves the loop with n still negative, which is how it is told from the end below.
    while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (n > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    // Saved before close(), which may change errno. It means something only when n is negative.
    const int err = errno;
    if (fd != STDIN_FILENO) ::close(fd);
    if (n < 0) {
        failed.error = name + ": cannot read: " + std::strerror(err);
        return failed;
    }
    return splitFileList(bytes, nulSeparated, name);
}

}  // namespace qfimg
