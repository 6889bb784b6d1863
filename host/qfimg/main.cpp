// SPDX-License-Identifier: MIT
// qfimg: the GEM IMG host program, its arguments. Every file goes through
// the picture reader (host/reader/), which loads libqf_img.so at run time (never
// linking it) and shows each variant of the format; qfimg writes the rows
// as PNG or netpbm (image_writer.h) into their destinations
// (output_file.h), one file or a batch (batch.h), with progress
// (progress.h), or describes the files (info_report.h).
//
// Exit status: 0 when every file was converted (or skipped with
// --no-clobber), 1 when any file failed, 2 for a usage error of any kind.
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch.h"
#include "image_writer.h"
#include "img_output.h"
#include "info_report.h"
#include "module_lookup.h"
#include "qf_reader/picture_reader.h"

#ifndef QFIMG_VERSION
// Turns the command line into options and hands them to the convert or info command. preParse goes
// first: it answers --version itself, rejects unknown words and may insert a missing "convert",
// changing the argument list that the CLI11 parser then reads. Options given as names are checked
// as text during parsing and turned into values only afterwards, by the same functions. The module
// is found when a command first asks for it, and exceptions from either command become a message
// and status 1.
#define QFIMG_VERSION "0.0.0"
#endif

namespace qfimg {
namespace {

// A word where a command is expected that names a file: `qfimg IN OUT` is
// `qfimg convert IN OUT`.
bool looksLikeFile(const std::string& word) {
    struct stat st {};
    // A dot or slash is enough, even when no such file exists: a mistyped "pictur.png" is then
    // treated as a missing file rather than an unknown command. A bare word such as "scan" must
    // exist on disk.
    return word.find_first_of("./") != std::string::npos || ::stat(word.c_str(), &st) == 0;
}

// Before the argument parser: --version, a file where the command belongs
// (`convert` is put in front of it in `args`), an unknown command by name,
// and no command at all. Returns -1 to go on.
int preParse(std::vector<char*>& args, std::string& modulePath) {
    // A static array, because `args` keeps the pointer after this function returns, and writable,
    // because argv's elements are char* and not const.
    static char convertWord[] = "convert";
    bool version = false;
    // Starts after the program's name and looks only at what stands before the command; the first
    // command, file or help option ends the scan.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string a = args[i];
        if (a == "--module" && i + 1 < args.size()) {
            // Stepping over the value keeps the module's path from being taken for an input file
            // in the next round.
            modulePath = args[++i];
        } else if (a.rfind("--module=", 0) == 0) {
            // 9 is the length of "--module=", so "--module=./a.so" leaves "./a.so".
            modulePath = a.substr(9);
        } else if (a == "--version") {
            // Only noted here, not acted on, so that a --module standing after it is still picked
            // up before the module is looked for.
            version = true;
        } else if (a == "-h" || a == "--help" || a == "--help-all") {
            break;  // the parser's
        } else if (a == "convert" || a == "info") {
            break;
        } else if (a == "-" || (a[0] != '-' && looksLikeFile(a))) {
            // `qfimg a.png b.img` becomes `qfimg convert a.png b.img`, with options already passed
            // staying in front. Inserting may move the vector's storage, but the loop ends right
            // here and the index is not used again. An empty argument does not reach this: its
            // first character reads as NUL and no file has an empty name.
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), convertWord);
            break;
        } else if (a[0] == '-') {
            // Options of a command placed before it end here: `qfimg -q a.img` is refused, `qfimg
            // a.img -q` is not.
            std::fprintf(stderr, "qfimg: unknown option '%s' (qfimg --help)\n", a.c_str());
            return kUsage;
        } else {
            std::fprintf(stderr,
                         "qfimg: unknown command '%s': the commands are convert and info (and no file has "
                         "that name)\n",
                         a.c_str());
            return kUsage;
        }
    }
    if (version) {
        std::printf("qfimg %s\n", QFIMG_VERSION);
        std::string path, error;
        const ModulePtr module = findModule(modulePath, path, error);
        if (!module) {
            // qfimg's own version has been printed by now; the flush puts it ahead of the error
            // even when standard output is buffered.
            std::fflush(stdout);
            std::fprintf(stderr, "qfimg: %s\n", error.c_str());
            return 1;
        }
        const std::string v = qf::reader::moduleVersion(*module);
        std::printf("module %s %s\n", path.c_str(), v.empty() ? "(no version)" : v.c_str());
        return checkStandardOutput(0);
    }
    return -1;
}

// A whole number from `min` to `max`, written in decimal digits alone: not
// negative, no sign, no fraction, no wrap past 2^64.
CLI::Validator wholeNumber(std::uint64_t min, std::uint64_t max) {
    const std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    // CLI11 takes an empty string from a validator as acceptance and any other as the error
    // message. The lambda holds copies of the limits and text because it is called long after this
    // function has returned.
    return CLI::Validator(
        [min, max, range](std::string& text) {
            std::uint64_t value = 0;
            const char* end = text.data() + text.size();
            const auto [at, ec] = std::from_chars(text.data(), end, value);
            // from_chars takes no sign for an unsigned type, reports overflow through `ec`, and
            // stops at the first character that is no digit. So "-1" and "2^64" fail, and "4.5"
            // fails because `at` stays on the dot.
            if (text.empty() || ec != std::errc() || at != end || value < min || value > max)
                return "'" + text + "' is not " + range;
            return std::string();
        },
        "");
}

}  // namespace
}  // namespace qfimg

int main(int argc, char** argv) {
    std::string modulePath;
    // A copy of the pointers, so preParse can insert an argument; the strings themselves still
    // belong to argv.
    std::vector<char*> args(argv, argv + argc);
    // Any result from 0 up is an exit status, -1 means to go on to the parser. `modulePath` may be
    // filled already, and the parser sets it again when it meets --module.
    if (const int early = qfimg::preParse(args, modulePath); early >= 0) return early;

    CLI::App app{
        "qfimg converts GEM Bitmap (IMG) files to PNG or netpbm through libqf_img.so, and PNG, netpbm and "
        "GEM IMG pictures to GEM IMG.",
        "qfimg"};
    app.footer(
        "Exit status: 0 when every file was converted (or skipped with --no-clobber), 1 when any "
        "failed, 2 for a usage error.\nqfimg COMMAND --help shows the options of a command.");
    // Exactly one command, which lets the end of main treat anything that is not convert as info.
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Print the options of every command and exit");
    app.add_option("--module", modulePath,
                   "The module to load (default: libqf_img.so beside qfimg, else in the installed folder)")
        ->type_name("PATH");
    bool versionFlag = false;
    app.add_flag("--version", versionFlag, "Print qfimg's version and the module's version and build date");

    qfimg::Options opt;
    CLI::App* convert = app.add_subcommand(
        "convert", "Convert IN to OUT (standard output when OUT is missing), or every FILE into DIR (-o)");
    // Lets options of the program itself, such as --module, also be given after the command's
    // name.
    convert->fallthrough();
    std::vector<std::string> files;
    std::string outDir, filesFrom;
    unsigned jobs = qfimg::coreCount();
    convert
        ->add_option("files", files,
                     "IN [OUT], or with -o the input files ('-' = stdin/stdout; OUT a folder: -o OUT)")
        ->type_name("FILE");
    convert->add_option("-o,--output-dir", outDir, "Write each FILE's picture into DIR (made when missing)")
        ->type_name("DIR");
    convert
        ->add_option("--files-from", filesFrom, "Read more input files from LIST, one a line ('-' = stdin)")
        ->type_name("LIST");
    convert->add_flag("-0,--null", opt.nulSeparated, "The names in LIST end with a NUL byte (find -print0)");
    convert->add_flag("-r,--recursive", opt.recursive,
                      "Convert the GEM IMG files (*.img, *.ximg) under each folder named, into the same "
                      "folders under DIR");
    convert
        ->add_option("-f,--format", opt.format,
                     "png, pnm (PBM or PPM as fits), pbm, pgm, ppm, pam or img (GEM IMG); default: OUT's "
                     "extension (.ximg is img), or png")
        ->type_name("FORMAT");
    convert
        ->add_option("--planes", opt.img.variant.planes,
                     "GEM IMG output: 1 to 8 bit planes, or 24 (true colour); default: the fewest that hold "
                     "the picture's colours")
        ->check(qfimg::wholeNumber(1, 24))
        ->type_name("N");
    std::string variant, pixelSize;
    convert
        ->add_option("--variant", variant,
                     "GEM IMG output: plain (8-word header, GEM's colours) or ximg (the picture's own "
                     "palette, or true colour); default: plain where the colours allow")
        ->check([](const std::string& v) {
            // Only the verdict counts here: the parsed value is thrown away and the text parsed
            // again after the whole command line has been accepted.
            qf::format::HeaderChoice c;
            return qfimg::variantFromName(v, c) ? std::string() : "plain or ximg";
        })
        ->type_name("VARIANT");
    convert
        ->add_option("--pixel-size", pixelSize,
                     "GEM IMG output: the pixel's width and height in micrometres, W,H (default: from the "
                     "input's resolution, else 85,85)")
        ->check([](const std::string& v) {
            // Scratch values as for --variant; the real ones are filled in after parsing.
            std::uint16_t w = 0, h = 0;
            return qfimg::pixelSizeFromText(v, w, h) ? std::string() : "W,H in micrometres, 1 to 65535 each";
        })
        ->type_name("W,H");
    convert->add_option("-j,--jobs", jobs, "Convert N files at a time (default: the number of cores)")
        ->check(qfimg::wholeNumber(1, 1024))
        ->type_name("N");
    convert->add_flag("-n,--no-clobber", opt.noClobber, "Skip outputs that exist already");
    // The default named here is 2^28, the pixels of a 16384 by 16384 picture. 0 has to pass the
    // check, as it lifts the limit.
    convert
        ->add_option("--max-pixels", opt.maxPixels,
                     "Refuse pictures of more than N pixels (default 268435456; 0: no limit)")
        ->check(qfimg::wholeNumber(0, INT64_MAX))
        ->type_name("N");
    convert->add_flag("--strict", opt.strict,
                      "A file that ends early, or that the module shows only in part, is an error");
    convert->add_flag("--force", opt.force,
                      "Decode files that do not look like GEM IMG, and files the module shows only in part");
    convert->add_flag("-q,--quiet", opt.quiet, "Print errors only: no warnings, progress or summary");
    std::string compression = "default";
    convert
        ->add_option(
            "--compression", compression,
            "PNG compression: fast, default (chosen per kind of picture), best, or a zlib level 0 to 9")
        ->check([](const std::string& v) {
            qfimg::PngCompression c;
            return qfimg::compressionFromName(v, c) ? std::string() : "fast, default, best or a level 0 to 9";
        })
        ->type_name("LEVEL");

    std::string palette = "gem";
    // Shared by the --palette options of both commands. choosePalette's own message is handed to
    // the parser, so a bad palette is a usage error found before any file is converted.
    const auto paletteCheck = [](const std::string& v) {
        qfimg::PaletteChoice choice;
        std::string error;
        return qfimg::choosePalette(v, choice, error) ? std::string() : error;
    };
    convert
        ->add_option("--palette", palette,
                     "Colours of 2 to 4 planes without a palette: gem (GEM's own, the default), module, or a "
                     "palette file (.gpl, or lines of r g b)")
        ->check(paletteCheck)
        ->type_name("PALETTE");
    convert->add_flag("--square", opt.square, "Stretch pictures of non-square pixels to square pixels");

    CLI::App* info = app.add_subcommand("info", "Show each file's header, format, resolution and palette");
    info->fallthrough();
    std::vector<std::string> infoFiles;
    bool json = false;
    // Kept apart from convert's options, so that flags and defaults of one command do not reach
    // the other.
    qfimg::Options infoOpt;
    info->add_option("files", infoFiles, "GEM IMG files ('-' = stdin)")->required()->type_name("FILE");
    info->add_flag("--json", json, "Print one JSON object a line, one line a file");
    info->add_flag("--force", infoOpt.force, "Pass files that do not look like GEM IMG");
    info->add_flag("-q,--quiet", infoOpt.quiet, "Print errors only");
    // Left empty unless a palette is named; that is how the code after parsing knows to keep the
    // default of Options.
    std::string infoPalette;
    info->add_option("--palette", infoPalette,
                     "List the palette's entries, in PALETTE's colours where the file has none (gem, "
                     "module or a palette file; default gem)")
        ->expected(0, 1)
        ->check(paletteCheck)
        ->type_name("[PALETTE]");
    bool verbose = false;
    info->add_flag("-v,--verbose", verbose, "List the palette's entries");

    try {
        // The inserted "convert" counts too, so the size comes from `args` and not from argc.
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::CallForHelp& e) {
        return qfimg::checkStandardOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return qfimg::checkStandardOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // Recognised by the library's wording, so a CLI11 release that words it differently would
        // show its own message here; the exit status stays the same.
        if (what.find("subcommand is required") != std::string::npos)
            what = "a command is needed: convert or info";
        // Keeps the message on a single line, whatever the parser's text contains.
        std::replace(what.begin(), what.end(), '\n', ' ');
        std::fprintf(stderr, "qfimg: %s (qfimg --help)\n", what.c_str());
        // CLI11 has a code of its own for each kind of error; one fixed status replaces them all.
        return qfimg::kUsage;
    }

    // The result is not looked at: text from the command line has passed the same function as its
    // check, and otherwise it is the default "default".
    qfimg::compressionFromName(compression, opt.compression);
    std::string paletteError;
    qfimg::choosePalette(palette, opt.palette, paletteError);
    // Giving --palette at all asks for the list, so its count is tested; the option may come
    // without a value, and the text alone would not show that.
    infoOpt.showPalette = verbose || info->count("--palette") != 0;
    if (!infoPalette.empty()) qfimg::choosePalette(infoPalette, infoOpt.palette, paletteError);
    // Empty means the option was not given, which leaves the setting in Options as it was.
    if (!variant.empty()) qfimg::variantFromName(variant, opt.img.variant.header);
    // Once parsed both sides are at least 1, so convertToImg, which reads 0 as not given, prefers
    // them to the input's resolution.
    if (!pixelSize.empty()) qfimg::pixelSizeFromText(pixelSize, opt.img.pixelWidthUm, opt.img.pixelHeightUm);
    // Loaded when a command first needs it; a module that cannot be loaded
    // ends the program with status 1.
    qfimg::ModulePtr module;
    // Holds `module` and `modulePath` by reference, so it must not outlive main. The first call
    // fills `module` and later ones return the same pointer. It takes no lock of its own;
    // convertToImg puts one around its calls.
    const qfimg::ModuleSource moduleSource = [&] {
        if (!module) {
            std::string path, error;
            module = qfimg::findModule(modulePath, path, error);
            // Thrown because a ModuleSource has no other way to report failure. `module` stays
            // null, so a later call would search again.
            if (!module) throw std::runtime_error(error);
        }
        return module;
    };
    try {
        // A CLI11 subcommand converts to true when it was the one given on the command line.
        if (*convert) return qfimg::runConvert(moduleSource, files, outDir, filesFrom, opt, jobs);
        // runInfo's status passes through a last check of standard output, since buffered text may
        // fail to be written only at the end.
        return qfimg::checkStandardOutput(qfimg::runInfo(moduleSource, infoFiles, json, infoOpt));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfimg: %s\n", e.what());
        return 1;
    }
}
