// SPDX-License-Identifier: MIT
#include "batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace qfimg {

namespace {

// Carries out the convert command. runConvert checks the arguments, then hands two names to
// convertSingle or works out one output path for each input and lets a group of threads convert
// them. The threads share the counter `next`, the flag anyFailed and the reporter; outputs,
// refused and inputs are complete before the first thread starts and are only read from then on.
// The module is fetched once per run, after the usage checks, and shared by all conversions.
std::string stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    // Only the last extension goes, so a.b.img becomes a.b; a name that merely starts with a dot,
    // such as .img, is kept whole.
    if (dot != std::string::npos && dot != 0) base.erase(dot);
    return base;
}

// One path a line; empty lines are skipped.
bool readFileList(const std::string& from, std::vector<std::string>& files) {
    std::ifstream file;
    if (from != "-") {
        file.open(from);
        if (!file) {
            std::fprintf(stderr, "qfimg: %s: cannot open: %s\n", from.c_str(), std::strerror(errno));
            return false;
        }
    }
    std::istream& list = from == "-" ? std::cin : file;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    // Reaching the end also fails the stream, so only bad() tells a read error from a finished
    // list.
    if (list.bad()) {
        std::fprintf(stderr, "qfimg: %s: cannot read\n", from == "-" ? "<stdin>" : from.c_str());
        return false;
    }
    return true;
}

int convertSingle(const ModuleSource& module, const std::vector<std::string>& files, const Options& opt) {
    OutputFormat format = OutputFormat::Png;
    // runConvert has already refused unknown names, so the result needs no check.
    if (!opt.format.empty()) formatFromName(opt.format, format);
    const std::string& out = files[1];
    // Output to "-" has no name to go by and stays PNG unless --format says otherwise.
    if (opt.format.empty() && out != "-") {
        const std::size_t dot = out.rfind('.');
        const std::size_t slash = out.rfind('/');
        // A dot before the last slash belongs to a folder: out.d/pic has no extension and is a
        // usage error.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
            !formatFromName(out.substr(dot), format)) {
            std::fprintf(stderr, "qfimg: cannot tell the output format from '%s'; name it with --format\n",
                         out.c_str());
            return kUsage;
        }
    }
    // The input's identity goes along so that the output can be held against it. When it cannot be
    // found the list is emptied, so no blank identity is compared.
    std::vector<FileId> inputs(1);
    if (!(files[0] == "-" ? fileIdOf(STDIN_FILENO, inputs[0]) : fileIdOf(files[0], inputs[0])))
        inputs.clear();
    const ModulePtr m = module();
    Reporter reporter(false, opt.quiet, 1);
    const Outcome o = convertOne(m, files[0], out, format, opt, inputs);
    reporter.report(o);
    return o.status == Outcome::Failed ? 1 : 0;
}

}  // namespace

// The affinity mask counts the cores this process may use, which can be fewer than the machine
// has. hardware_concurrency may return 0 when it does not know, hence the lower bound of 1.
unsigned coreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int runConvert(const ModuleSource& module, std::vector<std::string> files, const std::string& outDir,
               const std::string& filesFrom, const Options& opt, unsigned jobs) {
    OutputFormat format = OutputFormat::Png;
    if (!opt.format.empty() && !formatFromName(opt.format, format)) {
        std::fprintf(stderr, "qfimg: unknown format '%s' (png, pnm, pbm, pgm, ppm, pam)\n",
                     opt.format.c_str());
        return kUsage;
    }
    if (outDir.empty()) {
        if (!filesFrom.empty()) {
            std::fputs("qfimg: --files-from needs -o DIR\n", stderr);
            return kUsage;
        }
        if (files.size() != 2) {
            std::fputs("qfimg: convert takes IN OUT, or -o DIR FILES...\n", stderr);
            return kUsage;
        }
        return convertSingle(module, files, opt);
    }

    // The listed files are added after those named on the command line. A list that cannot be read
    // is a failure with status 1, not a usage error.
    if (!filesFrom.empty() && !readFileList(filesFrom, files)) return 1;
    if (files.empty()) {
        std::fputs("qfimg: no input files\n", stderr);
        return kUsage;
    }
    const ModulePtr m = module();
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    struct stat st {};
    // This stat decides, not the result of create_directories; ec serves only to word the message.
    // A file standing where the folder should be is reported as "not a directory".
    if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qfimg: %s: %s\n", outDir.c_str(),
                     ec && ec != std::errc::file_exists && ec != std::errc::not_a_directory
                         ? ("cannot create the folder: " + ec.message()).c_str()
                         : "not a directory");
        return 1;
    }
    // One output per input in outDir; two inputs of one name would
    // overwrite each other's output, so the second one fails. No output may
    // be any of the inputs.
    std::vector<std::string> outputs(files.size());
    // An entry with an error text is reported as it stands, and its file is never passed to
    // convertOne.
    std::vector<Outcome> refused(files.size());
    std::vector<FileId> inputs;
    std::map<std::string, std::string> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] == "-") {
            refused[i].error = "-: standard input cannot be one of several inputs";
            continue;
        }
        if (FileId id; fileIdOf(files[i], id)) inputs.push_back(id);
        outputs[i] = outDir + "/" + stem(files[i]) + extensionOf(format);
        // emplace keeps the first owner of a path: with a/x.img and b/x.img both leading to x.png
        // in the folder, the second is refused and the message names the first.
        auto [it, fresh] = taken.emplace(outputs[i], files[i]);
        if (!fresh)
            refused[i].error = files[i] + ": its output " + outputs[i] + " is also that of " + it->second;
    }
    // Inode numbers are unique only within a device, so both are compared. Sorting brings equal
    // identities together, which std::unique needs to drop a file that was named twice or through
    // a link.
    std::sort(inputs.begin(), inputs.end(), [](const FileId& a, const FileId& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    });
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());

    Reporter reporter(true, opt.quiet, files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto worker = [&] {
        // The atomic increment gives each index to a single thread; a thread that draws one past
        // the end stops. Outcomes are therefore reported in the order they finish, and from
        // several threads at once.
        for (std::size_t i; (i = next++) < files.size();) {
            const Outcome o = refused[i].error.empty()
                                  ? convertOne(m, files[i], outputs[i], format, opt, inputs)
                                  : refused[i];
            if (o.status == Outcome::Failed) anyFailed = true;
            reporter.report(o);
        }
    };
    // More threads than files would find nothing to do, and a request for 0 becomes 1. The calling
    // thread works as well, so jobs = 4 starts three more.
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    // The worker holds references to local variables, so every thread must have ended before the
    // summary is closed and this function returns.
    for (std::thread& t : threads) t.join();
    reporter.close();
    return anyFailed ? 1 : 0;
}

}  // namespace qfimg
