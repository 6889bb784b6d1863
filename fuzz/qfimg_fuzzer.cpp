// SPDX-License-Identifier: MIT
// Fuzz entry over the host program: the input is a file, and qfimg's own
// code runs on it in this process (its main, renamed): identification and
// the header printed as JSON (and as text for one input in four), then
// conversion to PNM and PNG.
//
// What qfimg says and writes is checked against what this entry works out
// from the file bytes itself (tests/support/file_oracle.h): the header fields in the JSON,
// and for pictures that the module shows in its own colours the format,
// resolutions, line size and palette; the size of the pictures written, and
// every pixel of the PBM or PPM: for the pictures the module decodes
// (bilevel, 16 colours, the 9-word 8-bit and true-colour layouts) against
// the reference decoder of the tests, each value through the palette that
// info printed (rows from an early end on as the background); for those the
// reader decodes itself (XIMG and STTT palettes, 5 to 8 planes, chunky true
// colour) against the reader's own rows, read here from the bytes. Results
// are 0 or 1, never a crash. Conversions are made for pictures of up to
// kMaxPixels pixels, PNG for one input in eight.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gem_format.h"
#include "qf_reader/picture_reader.h"
#include "support/file_oracle.h"
#include "support/reference_decoder.h"

// qfimg's main, compiled under this name for the fuzz program.
int qfimg_main(int argc, char** argv);

namespace {

using qf::format::Bytes;

#define QF_CHECK_SCOPE "qfimg"

[[noreturn]] void fail(const char* what) { qffuzz::checkFailed(QF_CHECK_SCOPE, what); }

std::string workDir;

// Conversions of larger pictures take more time than they find.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 18;

std::string path(const char* name) { return workDir + "/" + name; }

Bytes readFile(const std::string& p) {
    Bytes b;
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return b;
    }
    b.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (ssize_t n; got < b.size() && (n = read(fd, b.data() + got, b.size() - got)) > 0;)
        got += static_cast<std::size_t>(n);
    b.resize(got);
    close(fd);
    return b;
}

void writeFile(const std::string& p, const std::uint8_t* data, std::size_t size) {
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QF_CHECK(fd >= 0, "the input written");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        QF_CHECK(n > 0, "the input written");
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// qfimg with these arguments; its standard output is kept in `out`.
int run(std::vector<std::string> args, std::string& out) {
    args.insert(args.begin(), "qfimg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Standard output into memory: a file cut and written again at every
    // run costs more than the run on some file systems.
    static const int captured = memfd_create("qfimg-stdout", MFD_CLOEXEC);
    QF_CHECK(captured >= 0 && ftruncate(captured, 0) == 0, "standard output captured");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    QF_CHECK(saved >= 0 && dup2(captured, STDOUT_FILENO) == STDOUT_FILENO, "standard output redirected");
    const int rc = qfimg_main(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    struct stat st {};
    QF_CHECK(fstat(captured, &st) == 0, "standard output captured");
    out.resize(static_cast<std::size_t>(st.st_size));
    QF_CHECK(pread(captured, out.data(), out.size(), 0) == st.st_size, "standard output read back");
    lseek(captured, 0, SEEK_SET);
    QF_CHECK(rc == 0 || rc == 1, "qfimg ends with 0 or 1");
    return rc;
}

// What the JSON says will be shown.
struct Shown {
    bool byModule = false;
    bool bilevel = false;  // black and white: PBM
    unsigned bitsPerPixel = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;
};

Shown checkJson(const std::string& text, const qftest::ExpectedOpen& e) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    QF_CHECK(!j.is_discarded() && j.is_object(), "info --json prints one JSON object");
    QF_CHECK(j["width"] == e.width && j["height"] == e.height, "JSON width and height");
    QF_CHECK(j["header"]["headerWords"] == e.headerWords && j["header"]["planes"] == e.planes &&
                 j["header"]["patternLen"] == e.patternLen,
             "JSON header words");
    QF_CHECK(j["dpi"]["horizontal"] == e.horzDpi && j["dpi"]["vertical"] == e.vertDpi, "JSON resolutions");
    Shown shown;
    shown.byModule = j["decoder"] == "module";
    shown.bilevel = j["format"] == "bilevel" && j["paletteSource"] == "none";
    shown.bitsPerPixel = j["bitsPerPixel"].get<unsigned>();
    for (const auto& c : j["palette"])
        shown.palette.push_back(
            {c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(), c[2].get<std::uint8_t>()});
    if (!shown.byModule) return shown;
    QF_CHECK(j["formatCode"] == e.format && j["bitsPerPixel"] == e.bitsPerPixel, "JSON format");
    QF_CHECK(j["lineBytes"] == e.lineBytes, "JSON line size");
    if (j["paletteSource"] == "file") {  // the module's values in the file's colours
        QF_CHECK(shown.palette.size() == (e.format == FormatBilevel ? 2u : 16u), "JSON file palette size");
        return shown;
    }
    QF_CHECK(shown.bilevel == (e.format == FormatBilevel), "JSON bilevel");
    QF_CHECK(j["palette"].size() == e.palette.size(), "JSON palette size");
    for (std::size_t i = 0; i < e.palette.size(); ++i) {
        const auto& c = j["palette"][i];
        QF_CHECK(c[0] == e.palette[i][0] && c[1] == e.palette[i][1] && c[2] == e.palette[i][2],
                 "JSON palette");
    }
    return shown;
}

// The netpbm header "P<n>\n<w> <h>\n" (and "255\n" but for P4); the offset
// of the pixels, or 0 when the header is not of that form.
std::size_t pnmHeader(const Bytes& b, char kind, std::uint32_t w, std::uint32_t h) {
    std::string head = std::string("P") + kind + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (kind != '4') head += "255\n";
    if (b.size() < head.size() || std::memcmp(b.data(), head.data(), head.size()) != 0) return 0;
    return head.size();
}

// The module's lines as the reference decoder makes them, read as qfimg
// reads the module: a decoded line (with its copies) at a time; the lines
// of the read that takes a byte past the end of the data, and every one
// after, are missing (the background).
std::vector<Bytes> referenceLines(const Bytes& file, const qftest::ExpectedOpen& e) {
    qftest::ReferenceDecoder model = qftest::referenceDecoder(e, file);
    model.lineDoneAnswer = [&model](std::size_t) { return model.repeatCount <= 1 ? 1 : 0; };
    const std::size_t dataBytes = file.size() - std::min(e.dataStart, file.size());
    std::vector<Bytes> lines;
    while (lines.size() < e.height) {
        model.calls.clear();
        model.read();
        const std::size_t before = lines.size();
        for (qftest::ModelCall& c : model.calls)
            if (c.isLine) lines.push_back(std::move(c.line));  // taken, not copied: they are many
        if (lines.size() == before || model.taken > dataBytes) {
            lines.resize(before);
            break;
        }
    }
    return lines;
}

std::shared_ptr<const qf::reader::Module> readerModule;

// The line the data ends in, as the reader keeps what the file holds of it
// (the module shows nothing of it), appended to the reference decoder's
// lines when it is the next one.
void addKeptLine(std::vector<Bytes>& lines, const Bytes& file) {
    qf::reader::Options o;
    o.force = true;
    o.allowPartial = true;
    o.maxPixels = 0;
    o.colours = qf::reader::Colours::Module;
    qf::reader::Failure why;
    const auto picture = qf::reader::Picture::open("in.img", file, readerModule, o, why);
    if (picture == nullptr) return;
    Bytes kept;
    const qf::reader::ReadResult r = picture->read([&](std::uint32_t y, const std::uint8_t* pixels) {
        if (y == lines.size()) kept.assign(pixels, pixels + picture->info().rowBytes());
        return true;
    });
    if (r.outcome == qf::reader::ReadResult::EndedEarly && r.keptPart && r.firstMissingRow == lines.size())
        lines.push_back(std::move(kept));
}

// Every PBM row from the reference decoder's lines: the module's lines hold
// 1 for white, PBM 1 for black, and the bits past the width are 0.
void checkPbm(const Bytes& pbm, std::size_t at, const std::vector<Bytes>& lines,
              const qftest::ExpectedOpen& e) {
    const std::size_t rowBytes = qf::format::planeRowBytes(e.width);
    Bytes want(rowBytes);
    for (std::size_t row = 0; row < e.height; ++row) {
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const bool have = row < lines.size() && i < lines[row].size();
            want[i] = have ? static_cast<std::uint8_t>(~lines[row][i]) : std::uint8_t{0};
        }
        if (e.width % 8 != 0) want.back() &= static_cast<std::uint8_t>(0xFF00u >> (e.width % 8));
        QF_CHECK(std::memcmp(pbm.data() + at + row * rowBytes, want.data(), rowBytes) == 0,
                 "PBM pixels as the reference decoder's lines");
    }
}

// The colours of a row of `bpp` bits a pixel: each value through
// `palette` (values past it black), or the row's own bytes in true colour.
template <class Palette>
void coloursOf(const std::uint8_t* row, std::size_t width, unsigned bpp, const Palette& palette, Bytes& rgb) {
    if (bpp == 24) {
        std::memcpy(rgb.data(), row, width * 3);
        return;
    }
    std::array<std::array<std::uint8_t, 3>, 256> colour{};
    for (std::size_t v = 0; v < palette.size() && v < 256; ++v) colour[v] = palette[v];
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned v = bpp == 1   ? row[x / 8] >> (7 - x % 8) & 1u
                           : bpp == 4 ? row[x / 2] >> (x % 2 == 0 ? 4 : 0) & 15u
                                      : row[x];
        std::memcpy(&rgb[3 * x], colour[v].data(), 3);
    }
}

// Every PPM pixel of a picture the module decodes: the reference line's
// value at x in the module's layout through the palette that info printed
// (values past it black; true colour as it is); a missing line, or the part
// of one past a short line, is the background: value 1 (bilevel), 15, or
// white.
void checkModulePpm(const Bytes& ppm, std::size_t at, const std::vector<Bytes>& lines,
                    const qftest::ExpectedOpen& e, const Shown& shown) {
    const unsigned bpp = shown.bitsPerPixel;
    const std::size_t rowBytes = (std::size_t{e.width} * bpp + 7) / 8;
    Bytes row(rowBytes), want(std::size_t{e.width} * 3);
    for (std::size_t y = 0; y < e.height; ++y) {
        if (y < lines.size()) {
            // A line shorter than a row is completed with zero bytes.
            const Bytes& l = lines[y];
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            if (!l.empty()) std::memcpy(row.data(), l.data(), std::min(l.size(), rowBytes));
        } else {
            std::fill(row.begin(), row.end(), bpp == 8 ? std::uint8_t{0x0F} : std::uint8_t{0xFF});
        }
        coloursOf(row.data(), e.width, bpp, shown.palette, want);
        QF_CHECK(std::memcmp(ppm.data() + at + y * want.size(), want.data(), want.size()) == 0,
                 "PPM pixels as the reference decoder's lines");
    }
}

// Every PPM pixel of a picture the reader decodes itself, against the
// reader's rows through its palette, read here from the same bytes.
void checkReaderPpm(const Bytes& ppm, std::size_t at, const Bytes& file, const qftest::ExpectedOpen& e) {
    qf::reader::Options o;
    o.force = true;
    o.allowPartial = true;
    o.maxPixels = 0;
    qf::reader::Failure why;
    const auto picture = qf::reader::Picture::open("in.img", file, readerModule, o, why);
    QF_CHECK(picture != nullptr, "the reader opens what qfimg converted");
    const qf::reader::PictureInfo& info = picture->info();
    QF_CHECK(info.width == e.width && info.height == e.height, "the reader's size");
    static constexpr unsigned kBits[] = {1, 4, 8, 24};
    const unsigned bpp = kBits[static_cast<int>(info.layout)];
    Bytes want(std::size_t{e.width} * 3);
    const qf::reader::ReadResult r = picture->read([&](std::uint32_t y, const std::uint8_t* pixels) {
        coloursOf(pixels, e.width, bpp, info.palette, want);
        QF_CHECK(std::memcmp(ppm.data() + at + std::size_t{y} * want.size(), want.data(), want.size()) == 0,
                 "PPM pixels as the reader's rows");
        return true;
    });
    QF_CHECK(r.outcome == qf::reader::ReadResult::Complete || r.outcome == qf::reader::ReadResult::EndedEarly,
             "the reader reads what qfimg converted");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // qfimg loads the module for every run and closes it again; held open
    // here, it stays mapped, and so do the coverage counters in it that
    // libFuzzer clears before every run.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) fail("the program's own path");
    std::string module(exe, static_cast<std::size_t>(n));
    module = module.substr(0, module.rfind('/') + 1) + "libqf_img.so";
    if (dlopen(module.c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr) fail("the module beside the program");
    std::string error;
    readerModule = qf::reader::loadModule(module, error);
    if (!readerModule) fail("the module for the reader's own reading");
    // In memory where there is a tmpfs for it: the files are written again
    // at every input.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/qfimg-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) fail("a working folder");
    workDir = templ;
    std::atexit([] {
        for (const char* name : {"in.img", "out.pnm", "out.png"}) unlink(path(name).c_str());
        rmdir(workDir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (workDir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    const Bytes file(data, data + size);
    const std::string in = path("in.img");
    writeFile(in, data, size);
    const qftest::ExpectedOpen e = qftest::expectOpen(file);
    std::string out;

    if (size % 4 == 1) run({"info", in}, out);  // the text: its own few lines
    // The module's own colours, which the reference decoder's model knows.
    QF_CHECK(run({"info", "--force", "--json", "--palette", "module", in}, out) == 0,
             "info --force reads every file");
    const Shown shown = checkJson(out, e);

    const std::uint64_t pixels = std::uint64_t{e.width} * e.height;
    if (pixels == 0 || pixels > kMaxPixels) return 0;

    const std::string pnm = path("out.pnm");
    std::remove(pnm.c_str());
    if (run({"convert", "--force", "--palette", "module", "-f", "pnm", in, pnm}, out) == 0) {
        const Bytes b = readFile(pnm);
        const bool bilevel = shown.bilevel;
        const std::size_t at = pnmHeader(b, bilevel ? '4' : '6', e.width, e.height);
        QF_CHECK(at != 0, "PNM header with the picture's size");
        const std::size_t rows = bilevel ? qf::format::planeRowBytes(e.width) * e.height : pixels * 3;
        QF_CHECK(b.size() == at + rows, "PNM holds every row");
        if (shown.byModule) {
            std::vector<Bytes> lines = referenceLines(file, e);
            addKeptLine(lines, file);
            if (bilevel)
                checkPbm(b, at, lines, e);
            else
                checkModulePpm(b, at, lines, e, shown);
        } else {
            checkReaderPpm(b, at, file, e);
        }
    }
    // PNG's compressor is most of a conversion's time and none of qfimg's
    // choices: one input in eight, at its default setting.
    if (size % 8 != 0) return 0;
    const std::string png = path("out.png");
    std::remove(png.c_str());
    if (run({"convert", "--force", in, png}, out) == 0) {
        const Bytes b = readFile(png);
        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        QF_CHECK(b.size() > 33 && std::memcmp(b.data(), kSignature, 8) == 0, "a PNG file");
        auto be32 = [&](std::size_t i) {
            return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 |
                   b[i + 3];
        };
        QF_CHECK(be32(16) == e.width && be32(20) == e.height, "PNG size");
    }
    return 0;
}
