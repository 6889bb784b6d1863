// SPDX-License-Identifier: MIT
// The writer's held codings: pieces kept past the memory bound go to a
// temporary file and come back whole and in order with those still in
// memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "held_bytes.h"

namespace {

using qf::format::Bytes;
using qf::format::HeldBytes;

// Piece k: its size from the table, its bytes from k and the position, so
// that a piece read back in the wrong place or cut differs.
Bytes piece(std::size_t k, std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(k * 31 + i * 7 + (i >> 8));
    return b;
}

TEST(HeldBytes, PiecesComeBackInOrderWhereverTheyWereKept) {
    // Pieces of every kind of size against the bound: empty, smaller,
    // equal, larger (those go to the file straight), and a last one that
    // stays in memory after the file took the rest.
    const std::vector<std::size_t> sizes = {0, 5, 100, 64, 65, 1000, 3, 0, 200, 7};
    const struct {
        std::size_t bound;
        bool file;  // some pieces must have gone to the file
    } cases[] = {{0, true}, {1, true}, {64, true}, {300, true}, {1u << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("bound " + std::to_string(c.bound));
        HeldBytes held(c.bound);
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const Bytes p = piece(k, sizes[k]);
            // A piece of two parts is one piece.
            const auto half = std::span<const std::uint8_t>(p).first(p.size() / 2);
            held.append({half, std::span<const std::uint8_t>(p).subspan(half.size())});
            total += p.size();
        }
        EXPECT_EQ(held.size(), total);
        EXPECT_EQ(held.bytesInFile() > 0, c.file);
        EXPECT_LE(held.size() - held.bytesInFile(), std::max<std::size_t>(1, c.bound));
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::span<const std::uint8_t> back = held.next(sizes[k]);
            const Bytes want = piece(k, sizes[k]);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), want.begin(), want.end())) << "piece " << k;
        }
        EXPECT_THROW(held.next(1), std::logic_error);
    }
}

TEST(HeldBytes, RefusesAPieceAfterTheReadingBegan) {
    HeldBytes held(4);
    const Bytes p = piece(1, 10);
    held.append({p});
    held.next(10);
    EXPECT_THROW(held.append({p}), std::logic_error);
}

// Whether an open descriptor of this process is a file without a name in
// `dir` (the kernel shows one as "DIR/#INODE (deleted)").
bool unnamedFileOpenIn(const std::filesystem::path& dir) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind((dir / "#").string(), 0) == 0) return true;
    }
    return false;
}

// Sets TMPDIR for one scope, as it was after.
class TmpdirSet {
public:
    explicit TmpdirSet(const std::string& value) {
        if (const char* was = std::getenv("TMPDIR")) was_ = was, had_ = true;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirSet() { had_ ? ::setenv("TMPDIR", was_.c_str(), 1) : ::unsetenv("TMPDIR"); }
    TmpdirSet(const TmpdirSet&) = delete;
    TmpdirSet& operator=(const TmpdirSet&) = delete;

private:
    std::string was_;
    bool had_ = false;
};

TEST(HeldBytes, TheFileGoesToTmpdirElseTheSystemsFolder) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qf_held_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Bytes p = piece(2, 100);
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there ? "TMPDIR a folder" : "TMPDIR missing");
        const TmpdirSet tmpdir(there ? dir.string() : (dir / "missing").string());
        HeldBytes held(10);
        held.append({p});
        held.append({p});
        ASSERT_GT(held.bytesInFile(), 0u);
        EXPECT_EQ(unnamedFileOpenIn(dir), there);
        for (int k = 0; k < 2; ++k) {
            const auto back = held.next(p.size());
            EXPECT_TRUE(std::equal(back.begin(), back.end(), p.begin(), p.end()));
        }
    }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

}  // namespace
