// SPDX-License-Identifier: MIT
// qfimg: the GEM IMG host program. Every file goes through the picture
// reader (host/reader/), which loads libqf_img.so at run time (never linking
// it) and shows each variant of the format; qfimg writes the rows as PNG or
// netpbm (output_formats.h) into their destinations (output_file.h), one
// file or a batch (batch.h), with progress (progress.h), or describes the
// files (info_report.h).
//
// A run is three steps: the command line is read (command_line.h), resolved
// into what is to be done (convert_plan.h), then done.
//
// Exit status: 0 when every file was converted (or skipped with
// --no-clobber), 1 when any file failed, 2 for a usage error of any kind.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "convert_plan.h"
#include "info_report.h"
#include "module_lookup.h"
#include "qf_reader/picture_reader.h"

#ifndef QFIMG_VERSION
#define QFIMG_VERSION "0.0.0"
#endif

namespace qfimg {
namespace {

int usageError(const std::string& error) {
    std::fprintf(stderr, "qfimg: %s\n", error.c_str());
    return kUsage;
}

int printVersion(const std::string& modulePath) {
    std::printf("qfimg %s\n", QFIMG_VERSION);
    std::string path, error;
    const ModulePtr module = findModule(modulePath, path, error);
    if (!module) {
        std::fflush(stdout);
        std::fprintf(stderr, "qfimg: %s\n", error.c_str());
        return 1;
    }
    const std::string v = qf::reader::moduleVersion(*module);
    std::printf("module %s %s\n", path.c_str(), v.empty() ? "(no version)" : v.c_str());
    return checkStandardOutput(0);
}

int run(const CommandLine& line) {
    if (line.help || line.helpAll) {
        const std::string text = helpText(line.command, line.helpAll);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return checkStandardOutput(0);
    }
    if (line.version) return printVersion(line.modulePath);
    if (line.command == Command::None)
        return usageError("a command is needed: convert or info, or a file (qfimg IN OUT; qfimg --help)");
    std::string error;
    ConvertPlan plan;
    if (line.command == Command::Convert ? !resolveConvert(line, ::isatty(STDOUT_FILENO) != 0, plan, error)
                                         : !resolveInfo(line, error))
        return usageError(error);

    // Loaded when a command first needs it, after every usage error; a
    // module that cannot be loaded ends the program with status 1.
    std::once_flag loadOnce;
    ModulePtr module;
    std::string loadError;
    const ModuleSource moduleSource = [&] {
        std::call_once(loadOnce, [&] {
            std::string path;
            module = findModule(line.modulePath, path, loadError);
        });
        if (!module) throw std::runtime_error(loadError);
        return module;
    };
    try {
        if (line.command == Command::Info)
            return checkStandardOutput(runInfo(moduleSource, line.files, line.json, line.opt));
        return plan.kind == ConvertPlan::Kind::Single ? runSingle(moduleSource, plan)
                                                      : runBatch(moduleSource, plan);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfimg: %s\n", e.what());
        return 1;
    }
}

}  // namespace
}  // namespace qfimg

int main(int argc, char** argv) {
    qfimg::CommandLine line;
    std::string error;
    if (!qfimg::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line, error))
        return qfimg::usageError(error);
    return qfimg::run(line);
}
