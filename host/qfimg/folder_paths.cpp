// SPDX-License-Identifier: MIT
#include "folder_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace qfimg {

namespace {

// unique_ptr does not call its deleter on null, so a failed opendir needs no special care, and an
// open folder is closed on each return path.
struct FolderCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// Matches exactly "." and ".."; ".git" and "..." are ordinary names. Each test stops at the NUL,
// so a short name is not read past its end.
bool isDotName(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Where the last name of `path` starts.
std::size_t lastNameAt(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension of the last name starts, or npos.
std::size_t extensionAt(const std::string& path) {
    const std::size_t name = lastNameAt(path);
    const std::size_t dot = path.rfind('.');
    // A dot in a folder's name or at the start of the last name is no extension: "a.b/c" and
    // ".profile" have none. ".." needs the extra test, as its second dot lies after the name's
    // start.
    if (dot == std::string::npos || dot <= name || isDotName(path.c_str() + name)) return std::string::npos;
    return dot;
}

// The type of a folder's entry, symlinks not followed.
unsigned char entryType(const std::string& path, unsigned char type) {
    struct stat st {};
    // Some file systems do not report a type in readdir, and only then is lstat needed. If that
    // fails the type stays DT_UNKNOWN and walk passes the entry over.
    if (type != DT_UNKNOWN || ::lstat(path.c_str(), &st) != 0) return type;
    return S_ISDIR(st.st_mode)   ? DT_DIR
           : S_ISLNK(st.st_mode) ? DT_LNK
           : S_ISREG(st.st_mode) ? DT_REG
                                 : DT_UNKNOWN;
}

// Adds paths relative to `dir` and returns 0 or an errno value. The first error ends the whole
// walk, with the paths found so far left in `found`.
int walk(const std::string& dir, const std::string& relative, bool (*keep)(const std::string&),
         std::vector<std::string>& found) {
    const std::string here = relative.empty() ? dir : joinPath(dir, relative);
    const Folder folder(::opendir(here.c_str()));
    if (!folder) return errno;
    std::vector<std::string> below;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the calls in the body may set it.
    for (errno = 0; const dirent* e = ::readdir(folder.get()); errno = 0) {
        if (isDotName(e->d_name)) continue;
        const std::string name = e->d_name;
        const std::string path = joinPath(relative, name);
        const std::string full = joinPath(dir, path);
        const unsigned char type = entryType(full, e->d_type);
        struct stat st {};
        // A symlink to a folder is not DT_DIR, so it is not entered and links cannot make the walk
        // go round in circles. stat follows links, so one that leads to a regular file is kept.
        if (type == DT_DIR)
            below.push_back(path);
        else if (keep(name) && (type == DT_REG || (type != DT_UNKNOWN && ::stat(full.c_str(), &st) == 0 &&
                                                   S_ISREG(st.st_mode))))
            found.push_back(path);
    }
    if (errno != 0) return errno;
    for (const std::string& sub : below)
        if (const int err = walk(dir, sub, keep, found); err != 0) return err;
    return 0;
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || (!name.empty() && name[0] == '/')) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // Skips a run of slashes: "a//b" gives "a". For "/a" nothing but slashes is left, and the
    // parent is "/".
    const std::size_t kept = path.find_last_not_of('/', slash);
    return kept == std::string::npos ? "/" : path.substr(0, kept + 1);
}

std::string extensionOf(const std::string& path) {
    const std::size_t at = extensionAt(path);
    return at == std::string::npos ? "" : path.substr(at);
}

std::string withExtension(const std::string& path, const std::string& extension) {
    // Without an extension the position is npos and substr keeps the whole path. "d/x.img" with
    // "png" or ".png" gives "d/x.png".
    std::string out = path.substr(0, extensionAt(path));
    if (!extension.empty() && extension[0] != '.') out += '.';
    return out + extension;
}

// Works on the text alone and does not resolve symlinks. "/a/./b/../c" becomes "/a/c", and a ".."
// at the root is dropped.
std::string normalAbsolute(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) full = joinPath(cwd, path);
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= full.size();) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string name = full.substr(start, end - start);
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& name : names) normal += "/" + name;
    return normal.empty() ? "/" : normal;
}

bool pathBefore(const std::string& a, const std::string& b) {
    // '/' before every other byte: a name that is the start of another
    // comes first, and shorter paths before those they lead into.
    const auto key = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&key](char x, char y) { return key(x) < key(y); });
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int makeFolders(const std::string& path) {
    if (path.empty()) return EINVAL;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    // Parents are made first. The comparison with `path` stops the recursion at "/", which is its
    // own parent.
    if (const std::string parent = parentFolder(path); !parent.empty() && parent != path)
        if (const int err = makeFolders(parent); err != 0) return err;
    // EEXIST is fine if a folder is there now: another thread or process may have made it since
    // the stat. "a/b/" gets here too, as its parent "a/b" was just made.
    if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && isFolder(path))) return 0;
    return errno;
}

int filesUnder(const std::string& dir, bool (*keep)(const std::string&), std::vector<std::string>& found) {
    const int err = walk(dir, "", keep, found);
    // readdir promises no order, so sorting is what makes the result repeatable. It takes in all
    // of `found`, also after an error.
    std::sort(found.begin(), found.end(), pathBefore);
    return err;
}

// A folder that cannot be opened counts as 0, the same as an empty one.
std::size_t entryCount(const char* folder) {
    const Folder d(::opendir(folder));
    std::size_t count = 0;
    if (d)
        while (const dirent* e = ::readdir(d.get())) count += isDotName(e->d_name) ? 0 : 1;
    return count;
}

}  // namespace qfimg
