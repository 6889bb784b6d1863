// SPDX-License-Identifier: MIT
#include "tool_support.h"

#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/img_file.h"

namespace tooltest {

namespace fs = std::filesystem;

// Runs shell commands and reads back what they leave behind. qfimg() quotes its arguments into a
// line for shell(), which sends both outputs to files in a ScratchDir of its own and loads them
// before that folder goes. The PNG part decodes through libpng, whose errors jump back into
// readPngInto and reach the test as Png::error.
ScratchDir::ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "qfimg-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // A test may have taken away access to its own folder, and then the entries could not be
    // removed. The error code keeps a failure from throwing out of the destructor.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDir::list(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sub.empty() ? dir_ : path(sub)))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Within single quotes the shell takes everything literally but the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

RunResult shell(const std::string& command) {
    const ScratchDir tmp;
    const std::string out = tmp.path("stdout"), err = tmp.path("stderr");
    // The parentheses make the redirections cover a whole list such as a; b, not just its last
    // command.
    const std::string line = "( " + command + " ) >" + quote(out) + " 2>" + quote(err);
    const int status = std::system(line.c_str());
    RunResult r;
    if (status != -1 && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
        // The shell reports a child killed by a signal as 128 + the signal.
        if (r.exitCode > 128 && r.exitCode < 160) r.signal = r.exitCode - 128;
    } else if (status != -1 && WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    const Bytes o = readFile(out), e = readFile(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

RunResult qfimg(const std::vector<std::string>& args, const std::string& stdinPath) {
    std::string command = quote(QF_QFIMG_PATH);
    // append, not " " + quote(a): GCC 12 at -O3 warns falsely (-Wrestrict) on the latter.
    for (const std::string& a : args) command.append(" ").append(quote(a));
    command.append(" <").append(quote(stdinPath.empty() ? "/dev/null" : stdinPath));
    return shell(command);
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives empty bytes, the same as an empty file, and raises no error.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool exists(const std::string& path) { return fs::exists(path); }

// ---------------------------------------------------------------- PNG

namespace {

struct PngReadState {
    std::jmp_buf jump;
    std::string error;
};

// libpng requires that its error handler does not return, so the message is saved first and the
// jump then lands at the setjmp in readPngInto.
void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    state->error = message;
    std::longjmp(state->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Holds no object with a destructor between setjmp and the libpng calls.
bool readPngInto(std::FILE* f, PngReadState& state, Png& img) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &pngError, &pngWarning);
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 when called and 1 when pngError jumps back. png and info are set before it
    // and not changed until they are destroyed, so both are still valid after the jump.
    if (setjmp(state.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    img.width = png_get_image_width(png, info);
    img.height = png_get_image_height(png, info);
    img.bitDepth = png_get_bit_depth(png, info);
    img.colourType = png_get_color_type(png, info);
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) != 0)
        for (int i = 0; i < entries; ++i) img.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &px, &py, &unit) != 0) {
        img.hasPhys = true;
        img.physX = px;
        img.physY = py;
        img.physUnit = unit;
    }
    // Rows stay packed: for a grey or palette image 10 pixels wide this is 2 bytes at depth 1 and
    // 5 at depth 4.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    img.rows.resize(img.height);
    for (auto& row : img.rows) {
        row.resize(rowBytes);
        png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// The leftmost pixel sits in the highest bits. At depth 1, x = 10 is byte 1 shifted right by 5; at
// depth 4, x = 3 is the low half of byte 1. at() throws when the row or byte does not exist.
unsigned Png::sample(std::uint32_t x, std::uint32_t y) const {
    const Bytes& r = rows.at(y);
    switch (bitDepth) {
        case 1: return (r.at(x / 8) >> (7 - x % 8)) & 1u;
        case 4: return (r.at(x / 2) >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu;
        default: return r.at(x);
    }
}

Png readPng(const std::string& path) {
    Png img;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        img.error = "cannot open " + path;
        return img;
    }
    // Owned here, outside the function that longjmp re-enters, so the error text outlives the jump
    // and is destroyed normally.
    PngReadState state;
    img.ok = readPngInto(f, state, img);
    img.error = state.error;
    std::fclose(f);
    return img;
}

void expectOutcome(const RunResult& r, int exitCode, const char* message) {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    if (*message == '\0')
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- netpbm

Pnm readPnm(const std::string& path) { return qftest::parsePnm(readFile(path)); }

std::vector<Rgb> modulePalette(const Bytes& file) {
    qftest::Stream s(file);
    EXPECT_EQ(s.open(), 0);
    s.section();
    std::vector<Rgb> palette;
    // The log also holds other kinds of call; colours keep the order they were sent in, repeats
    // included.
    for (const qftest::RoutineCall& c : s.log->calls)
        if (c.kind == qftest::RoutineCall::PaletteColor)
            palette.push_back({static_cast<std::uint8_t>(c.a), static_cast<std::uint8_t>(c.b),
                               static_cast<std::uint8_t>(c.c)});
    return palette;
}

}  // namespace tooltest
