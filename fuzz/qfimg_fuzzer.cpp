// SPDX-License-Identifier: MIT
// Fuzz entry over the host program: the input is a file, and qfimg's own
// code runs on it in this process (its main, renamed): identification and
// the header printed as text and as JSON, then conversion to PNM and PNG.
//
// What qfimg says and writes is checked against what this entry works out
// from the file bytes itself (tests/support/file_oracle.h): the header fields in the JSON,
// and for pictures that the module shows in its own colours the format,
// resolutions, line size and palette; the size of the pictures written, and
// for bilevel pictures every pixel of the PBM against the reference decoder
// of the tests (rows from an early end on white). Results are 0 or 1, never
// a crash. Conversions are made for pictures of up to a million pixels.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gem_format.h"
#include "support/file_oracle.h"
#include "support/reference_decoder.h"

// qfimg's main, compiled under this name for the fuzz program.
int qfimg_main(int argc, char** argv);

namespace {

using qf::format::Bytes;

#define QF_CHECK_SCOPE "qfimg"

[[noreturn]] void fail(const char* what) { qffuzz::checkFailed(QF_CHECK_SCOPE, what); }

std::string workDir;

std::string path(const char* name) { return workDir + "/" + name; }

Bytes readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// qfimg with these arguments; its standard output is kept in `out`.
int run(std::vector<std::string> args, std::string& out) {
    args.insert(args.begin(), "qfimg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const std::string captured = path("stdout");
    const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QF_CHECK(saved >= 0 && fd >= 0, "standard output redirected");
    dup2(fd, STDOUT_FILENO);
    close(fd);
    const int rc = qfimg_main(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    const Bytes b = readFile(captured);
    out.assign(b.begin(), b.end());
    QF_CHECK(rc == 0 || rc == 1, "qfimg ends with 0 or 1");
    return rc;
}

// What the JSON says will be shown.
struct Shown {
    bool byModule = false;
    bool bilevel = false;  // black and white: PBM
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
    if (!shown.byModule) return shown;
    QF_CHECK(j["formatCode"] == e.format && j["bitsPerPixel"] == e.bitsPerPixel, "JSON format");
    QF_CHECK(j["lineBytes"] == e.lineBytes, "JSON line size");
    if (j["paletteSource"] == "file") return shown;  // the module's values in the file's colours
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

// Every PBM row from the reference decoder's lines: the module's lines hold
// 1 for white, PBM 1 for black, and the bits past the width are 0. The
// reference decoder is read as qfimg reads the module, a decoded line (with
// its copies) at a time; from the first line that takes a byte past the end
// of the data on, every row is white.
void checkBilevelPixels(const Bytes& pbm, std::size_t at, const Bytes& file, const qftest::ExpectedOpen& e) {
    qftest::ReferenceDecoder model = qftest::referenceDecoder(e, file);
    model.lineDoneAnswer = [&model](std::size_t) { return model.repeatCount <= 1 ? 1 : 0; };
    const std::size_t dataBytes = file.size() - std::min(e.dataStart, file.size());
    std::vector<std::vector<std::uint8_t>> lines;
    for (;;) {
        model.calls.clear();
        model.read();
        const std::vector<std::vector<std::uint8_t>> made = model.deliveredLines();
        if (made.empty() || model.taken > dataBytes) break;
        lines.insert(lines.end(), made.begin(), made.end());
    }
    const std::size_t rowBytes = qf::format::planeRowBytes(e.width);
    for (std::size_t row = 0; row < e.height; ++row)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            auto want = row < lines.size() ? static_cast<std::uint8_t>(~lines[row][i]) : std::uint8_t{0};
            if (i + 1 == rowBytes && e.width % 8 != 0)
                want &= static_cast<std::uint8_t>(0xFF00u >> (e.width % 8));
            QF_CHECK(pbm[at + row * rowBytes + i] == want, "PBM pixels as the reference decoder's lines");
        }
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
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/qfimg-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) fail("a working folder");
    workDir = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (workDir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    const Bytes file(data, data + size);
    const std::string in = path("in.img");
    {
        std::ofstream out(in, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const qftest::ExpectedOpen e = qftest::expectOpen(file);
    std::string out;

    run({"info", in}, out);
    QF_CHECK(run({"info", "--force", "--json", in}, out) == 0, "info --force reads every file");
    const Shown shown = checkJson(out, e);

    const std::uint64_t pixels = std::uint64_t{e.width} * e.height;
    if (pixels == 0 || pixels > (1u << 20)) return 0;

    const std::string pnm = path("out.pnm");
    std::remove(pnm.c_str());
    if (run({"convert", "--force", "-f", "pnm", in, pnm}, out) == 0) {
        const Bytes b = readFile(pnm);
        const bool bilevel = shown.bilevel;
        const std::size_t at = pnmHeader(b, bilevel ? '4' : '6', e.width, e.height);
        QF_CHECK(at != 0, "PNM header with the picture's size");
        const std::size_t rows = bilevel ? qf::format::planeRowBytes(e.width) * e.height : pixels * 3;
        QF_CHECK(b.size() == at + rows, "PNM holds every row");
        if (bilevel && shown.byModule) checkBilevelPixels(b, at, file, e);
    }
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
