// SPDX-License-Identifier: MIT
#include "convert_plan.h"

#include <algorithm>

#include "batch.h"
#include "folder_paths.h"
#include "output_formats.h"

namespace qfimg {

namespace {

// An output that names a folder: one that exists, or a name ending in '/'.
bool namesFolder(const std::string& path) { return (!path.empty() && path.back() == '/') || isFolder(path); }

// Serves both a typed "-" and an OUT left out, since the two come to the same output name.
constexpr const char* kTerminal =
    "standard output is a terminal; name the output file (qfimg convert IN OUT) or redirect it";

// The format of one output: --format's, else that of OUT's extension.
bool singleFormat(const std::string& out, const Options& opt, OutputFormat& format, std::string& error) {
    // `format` keeps what the caller put there: --format's choice, or the plan's default PNG when
    // standard output has no extension to go by.
    if (!opt.format.empty() || out == "-") return true;
    const std::size_t dot = out.rfind('.');
    const std::size_t slash = out.rfind('/');
    // A dot before the last slash belongs to a folder: in "a.b/out" the dot is at 1 and the slash
    // at 3, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        error = "cannot tell the output format from '" + out +
                "' (no extension); name it with --format: " + outputFormatNames();
        return false;
    }
    const OutputFormatEntry* entry = findOutputFormat(out.substr(dot));
    if (entry == nullptr) {
        error = out + ": qfimg does not write " + out.substr(dot) + " files; it writes " +
                outputFormatNames() + " (from OUT's extension or --format)";
        return false;
    }
    format = entry->format;
    return true;
}

// --planes, --variant and --pixel-size say how a GEM IMG file is written.
bool imgOptionsFit(OutputFormat format, const Options& opt, std::string& error) {
    // Compared with the defaults, so an option that was typed with its default value passes as not
    // given.
    if (format == OutputFormat::Img || opt.img == ImgOptions{}) return true;
    error = "--planes, --variant and --pixel-size are for GEM IMG output (OUT.img or -f img)";
    return false;
}

}  // namespace

// Tries the single form first and returns from inside it; what falls through must be a batch and
// needs a folder.
bool resolveConvert(const CommandLine& line, bool stdoutIsTerminal, ConvertPlan& plan, std::string& error) {
    plan = ConvertPlan{};
    plan.opt = line.opt;
    // The result is used without a null test, so --format's name must have been checked before
    // this call.
    if (!line.opt.format.empty()) plan.format = findOutputFormat(line.opt.format)->format;
    if (line.opt.nulSeparated && line.filesFrom.empty()) {
        error = "-0 says how --files-from LIST ends its names; there is no --files-from";
        return false;
    }
    std::vector<std::string> files = line.files;
    plan.outDir = line.outDir;
    // With -o, --files-from or -r every name is an input, so the last one is not tried as an
    // output.
    if (plan.outDir.empty() && line.filesFrom.empty() && !line.opt.recursive) {
        // `a.img b.img out/` gives outDir "out/" and two inputs. Three names whose last is no
        // folder match neither branch and end at the usage error below.
        if (files.size() >= 2 && namesFolder(files.back())) {
            plan.outDir = files.back();
            files.pop_back();
        } else if (files.size() == 1 || files.size() == 2) {
            plan.input = files[0];
            plan.output = files.size() == 2 ? files[1] : "-";
            if (plan.output == "-" && stdoutIsTerminal) {
                error = kTerminal;
                return false;
            }
            return singleFormat(plan.output, line.opt, plan.format, error) &&
                   imgOptionsFit(plan.format, line.opt, error);
        }
    }
    // Also reached with no files at all, so a bare `convert` gets the usage line and not "no input
    // files".
    if (plan.outDir.empty()) {
        error = !line.filesFrom.empty() ? "--files-from needs -o DIR"
                : line.opt.recursive    ? "-r needs -o DIR"
                                        : "convert takes IN OUT, or -o DIR FILES...";
        return false;
    }
    if (line.filesFrom == "-" && std::count(files.begin(), files.end(), "-") != 0) {
        error = "standard input cannot be both the list and an input";
        return false;
    }
    if (files.empty() && line.filesFrom.empty()) {
        error = "no input files";
        return false;
    }
    // A batch has no OUT extension to read, so the format here is --format's or PNG; --planes with
    // -o therefore needs -f img.
    if (!imgOptionsFit(plan.format, line.opt, error)) return false;
    plan.kind = ConvertPlan::Kind::Batch;
    plan.inputs = std::move(files);
    plan.filesFrom = line.filesFrom;
    plan.jobs = line.jobs != 0 ? line.jobs : coreCount();
    return true;
}

// The result is read off `error`, so the caller must pass it in empty.
bool resolveInfo(const CommandLine& line, std::string& error) {
    if (line.files.empty())
        error = "info takes FILES... (qfimg info FILE...)";
    else if (std::count(line.files.begin(), line.files.end(), "-") > 1)
        error = "standard input can be read only once";
    return error.empty();
}

}  // namespace qfimg
