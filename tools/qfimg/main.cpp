// qfimg: the GEM IMG host program. It loads libqf_img.so at run time (never
// linking it), identifies each input as GEM IMG, drives it through the
// module and writes the picture as PNG or netpbm, line by line.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image_writer.h"
#include "input_file.h"
#include "module_host.h"

namespace qfimg {
namespace {

struct Outcome {
    bool ok = false;
    std::vector<std::string> warnings;
    std::string error;
};

// Everything said about one file goes out in one piece, so that parallel
// conversions do not interleave their lines.
class Reporter {
public:
    explicit Reporter(bool progress, std::size_t total) : progress_(progress), total_(total) {}

    void report(const Outcome& o) {
        std::lock_guard lock(mutex_);
        if (progress_) std::fputs("\r\033[K", stderr);
        for (const std::string& w : o.warnings) std::fprintf(stderr, "qfimg: warning: %s\n", w.c_str());
        if (!o.ok) std::fprintf(stderr, "qfimg: %s\n", o.error.c_str());
        ++done_;
        if (progress_) drawBar();
    }
    void close() {
        if (progress_) std::fputs("\n", stderr);
    }

private:
    void drawBar() {
        constexpr std::size_t width = 40;
        const std::size_t filled = total_ == 0 ? width : done_ * width / total_;
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "[%s] %zu/%zu", bar.c_str(), done_, total_);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    bool progress_;
    std::size_t total_, done_ = 0;
};

// Reads the header and identifies the file; nullopt with the outcome's
// error set when it is to be refused.
std::optional<GemHeader> openAndIdentify(const InputFile& in, bool force, Outcome& outcome) {
    const GemHeader header = readGemHeader(in);
    const std::string why = identify(in, header);
    if (!why.empty()) {
        if (!force) {
            outcome.error =
                in.name() + ": not a GEM IMG file: " + why + " (--force passes it to the module anyway)";
            return std::nullopt;
        }
        outcome.warnings.push_back(in.name() + ": not a GEM IMG file (" + why +
                                   "), decoded anyway (--force)");
    }
    for (const std::string& r : remarks(header)) outcome.warnings.push_back(in.name() + ": " + r);
    return header;
}

Outcome convertOne(const Module& module, const std::string& inPath, const std::string& outPath,
                   OutputFormat format, bool force) {
    Outcome o;
    try {
        const InputFile in(inPath);
        if (!openAndIdentify(in, force, o)) return o;
        OutputFile out(outPath);
        const std::unique_ptr<ImageWriter> writer = makeWriter(format, out.stream());
        const DecodeResult r = module.decode(in, *writer);
        if (!r.opened) {
            o.error = in.name() + ": the module cannot open it (result " + std::to_string(r.openResult) + ")";
            return o;
        }
        if (r.readFailed) {
            o.error = in.name() + ": read error: " + std::strerror(r.readErrno);
            return o;
        }
        if (!writer->error().empty()) {
            o.error = (outPath == "-" ? std::string("<stdout>") : outPath) + ": " + writer->error();
            return o;
        }
        if (r.dataEnded)
            o.warnings.push_back(in.name() + ": the file ends before its last line" +
                                 (r.dataEndedAtLine != 0 ? " (in line " + std::to_string(r.dataEndedAtLine) +
                                                               " of " + std::to_string(r.linesDelivered) + ")"
                                                         : std::string()) +
                                 "; the rest is decoded as the module's end-of-data fill");
        if (!writer->finish()) {
            o.error = (outPath == "-" ? std::string("<stdout>") : outPath) + ": " + writer->error();
            return o;
        }
        if (!out.commit(o.error)) return o;
        o.ok = true;
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

std::string stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) base.erase(dot);
    return base;
}

int runConvert(const Module& module, const std::vector<std::string>& files, const std::string& outDir,
               const std::string& formatName, bool force, unsigned jobs) {
    OutputFormat format = OutputFormat::Png;
    if (!formatName.empty() && !formatFromName(formatName, format)) {
        std::fprintf(stderr, "qfimg: unknown format '%s' (png, pnm, pbm, pgm, ppm, pam)\n",
                     formatName.c_str());
        return 2;
    }
    if (outDir.empty()) {
        if (files.size() != 2) {
            std::fputs("qfimg: convert takes IN OUT, or -o DIR FILES...\n", stderr);
            return 2;
        }
        const std::string& out = files[1];
        if (formatName.empty() && out != "-") {
            const std::size_t dot = out.rfind('.');
            const std::size_t slash = out.rfind('/');
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
                !formatFromName(out.substr(dot), format)) {
                std::fprintf(stderr,
                             "qfimg: cannot tell the output format from '%s'; name it with --format\n",
                             out.c_str());
                return 2;
            }
        }
        Reporter reporter(false, 1);
        const Outcome o = convertOne(module, files[0], out, format, force);
        reporter.report(o);
        return o.ok ? 0 : 1;
    }

    struct stat st {};
    if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qfimg: %s: not a directory\n", outDir.c_str());
        return 1;
    }
    // Batch: one output per input in outDir; two inputs of one name would
    // overwrite each other's output, so the second one fails.
    std::vector<std::string> outputs(files.size());
    std::vector<Outcome> refused(files.size());
    std::map<std::string, std::string> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] == "-") {
            refused[i].error = "-: standard input cannot be one of several inputs";
            continue;
        }
        outputs[i] = outDir + "/" + stem(files[i]) + extensionOf(format);
        auto [it, fresh] = taken.emplace(outputs[i], files[i]);
        if (!fresh)
            refused[i].error = files[i] + ": its output " + outputs[i] + " is also that of " + it->second;
    }
    Reporter reporter(isatty(STDERR_FILENO) != 0, files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            const Outcome o = refused[i].error.empty()
                                  ? convertOne(module, files[i], outputs[i], format, force)
                                  : refused[i];
            if (!o.ok) anyFailed = true;
            reporter.report(o);
        }
    };
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    reporter.close();
    return anyFailed ? 1 : 0;
}

// ---------------------------------------------------------------- info

class InfoCollector : public LineConsumer {
public:
    bool start(const ImageInfo& info) override {
        info_ = info;
        return true;
    }
    bool line(const std::uint8_t*, std::size_t) override { return false; }
    ImageInfo info_;
};

int runInfo(const Module& module, const std::string& path, bool json, bool force) {
    Outcome o;
    std::optional<GemHeader> header;
    InfoCollector collector;
    DecodeResult r;
    try {
        const InputFile in(path);
        header = openAndIdentify(in, force, o);
        if (!header) {
            Reporter(false, 1).report(o);
            return 1;
        }
        r = module.decode(in, collector, false);
        if (!r.opened) {
            std::fprintf(stderr, "qfimg: %s: the module cannot open it (result %d)\n", in.name().c_str(),
                         r.openResult);
            return 1;
        }
        for (const std::string& w : o.warnings) std::fprintf(stderr, "qfimg: warning: %s\n", w.c_str());
        const GemHeader& h = *header;
        const BitmapHeader& b = collector.info_.header;
        const std::vector<Rgb>& pal = collector.info_.palette;
        if (json) {
            nlohmann::ordered_json j;
            j["file"] = in.name();
            j["fileSize"] = in.size();
            j["fileType"] = collector.info_.fileType;
            j["header"] = {{"version", h.version},
                           {"headerWords", h.headerWords},
                           {"planes", h.planes},
                           {"patternLen", h.patternLen},
                           {"pixelWidthUm", h.pixelWidthUm},
                           {"pixelHeightUm", h.pixelHeightUm},
                           {"width", h.width},
                           {"height", h.height}};
            j["header"]["ninthWord"] = h.ninthWord ? nlohmann::ordered_json(*h.ninthWord) : nullptr;
            j["format"] = formatName(b.hdrFormat);
            j["formatCode"] = b.hdrFormat;
            j["width"] = b.hdrWidth;
            j["height"] = b.hdrHeight;
            j["bitsPerPixel"] = b.hdrBitsPerPixel;
            j["dpi"] = {{"horizontal", b.hdrHorzDpi}, {"vertical", b.hdrVertDpi}};
            j["lineBytes"] = collector.info_.lineBytes;
            j["palette"] = nlohmann::ordered_json::array();
            for (const Rgb& c : pal) j["palette"].push_back({c[0], c[1], c[2]});
            // File names need not be UTF-8: such bytes become U+FFFD.
            std::printf("%s\n",
                        j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        } else {
            std::printf("file:            %s (%llu bytes)\n", in.name().c_str(),
                        static_cast<unsigned long long>(in.size()));
            std::printf("version:         %u\n", h.version);
            std::printf("header length:   %u words\n", h.headerWords);
            if (h.ninthWord) std::printf("ninth word:      0x%04X\n", *h.ninthWord);
            std::printf("planes:          %u\n", h.planes);
            std::printf("pattern length:  %u\n", h.patternLen);
            std::printf("pixel size:      %u x %u um\n", h.pixelWidthUm, h.pixelHeightUm);
            std::printf("size:            %u x %u\n", b.hdrWidth, b.hdrHeight);
            std::printf("format:          %s (%u)\n", formatName(b.hdrFormat), b.hdrFormat);
            std::printf("bits per pixel:  %u\n", b.hdrBitsPerPixel);
            std::printf("dpi:             %u x %u\n", b.hdrHorzDpi, b.hdrVertDpi);
            std::printf("line bytes:      %u\n", collector.info_.lineBytes);
            std::printf("palette:         %zu entries\n", pal.size());
            for (std::size_t i = 0; i < pal.size(); ++i)
                std::printf("  %3zu: %3u %3u %3u\n", i, pal[i][0], pal[i][1], pal[i][2]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfimg: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace qfimg

int main(int argc, char** argv) {
    CLI::App app{"qfimg: converts GEM Bitmap (IMG) files to PNG or netpbm through libqf_img.so"};
    app.require_subcommand(1);
    std::string modulePath;
    app.add_option("--module", modulePath, "The module to load (default: libqf_img.so beside qfimg)");

    CLI::App* convert = app.add_subcommand("convert", "Convert IN to OUT, or every FILE into DIR (-o)");
    convert->fallthrough();
    std::vector<std::string> files;
    std::string outDir, format;
    bool force = false;
    unsigned jobs = 1;
    convert->add_option("files", files, "IN OUT, or with -o the input files ('-' = stdin/stdout)")
        ->required();
    convert->add_option("-o,--output-dir", outDir, "Write each FILE's picture into DIR");
    convert->add_option(
        "-f,--format", format,
        "png, pnm (PBM or PPM as fits), pbm, pgm, ppm or pam; default: OUT's extension, or png");
    convert->add_option("-j,--jobs", jobs, "Convert N files at a time")->check(CLI::Range(1u, 256u));
    convert->add_flag("--force", force, "Decode files that do not look like GEM IMG");
    std::string compression = "default";
    convert
        ->add_option(
            "--compression", compression,
            "PNG compression: fast, default (chosen per kind of picture), best, or a zlib level 0 to 9")
        ->check([](const std::string& v) {
            qfimg::PngCompression c;
            return qfimg::compressionFromName(v, c) ? std::string() : "fast, default, best or a level 0 to 9";
        });

    CLI::App* info = app.add_subcommand("info", "Show a file's header, format, resolution and palette");
    info->fallthrough();
    std::string infoFile;
    bool json = false, infoForce = false;
    info->add_option("file", infoFile, "The GEM IMG file ('-' = stdin)")->required();
    info->add_flag("--json", json, "Print JSON");
    info->add_flag("--force", infoForce, "Pass files that do not look like GEM IMG");

    CLI11_PARSE(app, argc, argv);

    try {
        const qfimg::Module module(modulePath.empty() ? qfimg::Module::besideProgram() : modulePath);
        qfimg::PngCompression pngCompression;
        qfimg::compressionFromName(compression, pngCompression);
        qfimg::setPngCompression(pngCompression);
        if (*convert) return qfimg::runConvert(module, files, outDir, format, force, jobs);
        return qfimg::runInfo(module, infoFile, json, infoForce);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfimg: %s\n", e.what());
        return 1;
    }
}
