// SPDX-License-Identifier: MIT
// The paths and folders of a batch, through the C library's calls:
// std::filesystem would link the C++ runtime's locales into qfimg, whose
// tables and symbols the loader relocates and binds at every start, a
// conversion of one small file included. The rules are those of
// std::filesystem's lexical forms where a batch's names meet them.
#pragma once

#include <string>
#include <vector>

namespace qfimg {

// `name` in `folder`: `name` alone when it is absolute or `folder` is
// empty, else one '/' between them.
std::string joinPath(const std::string& folder, const std::string& name);

// The path without its last name and the slashes before it: "a/b" of
// "a/b/c" and of "a/b/", "/" of "/c", "" of "c".
std::string parentFolder(const std::string& path);

// The extension of the path's last name, from its last dot ("" for none,
// for a name that starts with its only dot, and for "." and "..").
std::string extensionOf(const std::string& path);

// `path` with its extension replaced by `extension` (".png"), or with it
// added when it has none.
std::string withExtension(const std::string& path, const std::string& extension);

// `path` made absolute (from the current folder) and without ".", ".." and
// repeated slashes, as text: "/a/b/c.img".
std::string normalAbsolute(const std::string& path);

// Whether `a` comes before `b` name by name (as std::filesystem::path
// orders them), not character by character: "a/b" before "a-b".
bool pathBefore(const std::string& a, const std::string& b);

bool isFolder(const std::string& path);  // the path, symlinks followed, names a folder

// Makes `path` and each folder above it that is missing: 0, or the errno
// of the step that failed (ENOTDIR where a file stands in the way).
int makeFolders(const std::string& path);

// The regular files (symlinks followed) under `dir` whose names pass
// `keep`, in every folder below it (symlinks to folders not followed), as
// paths relative to it, sorted by pathBefore(): 0, or the errno of a folder
// that could not be read.
int filesUnder(const std::string& dir, bool (*keep)(const std::string& name),
               std::vector<std::string>& found);

// The entries of `folder` ("." and ".." not counted), or 0 when it cannot
// be read.
std::size_t entryCount(const char* folder);

}  // namespace qfimg
