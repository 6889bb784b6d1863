// SPDX-License-Identifier: MIT
#include "batch.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "batch_plan.h"
#include "file_list.h"
#include "img_output.h"
#include "test_hooks.h"
#include "worker_setup.h"

namespace qfimg {

namespace {

constexpr const char* kFormatNames = "png, pnm, pbm, pgm, ppm, pam and img";

// An output that names a folder: one that exists, or a name ending in '/'.
bool namesFolder(const std::string& path) {
    struct stat st {};
    return (!path.empty() && path.back() == '/') || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The folder that `output` goes in, below `outDir`, made when missing.
bool makeFolderOf(const std::string& output, const std::string& outDir, std::string& error) {
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    if (folder == std::filesystem::path(outDir)) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return true;
    error = qf::reader::shownName(folder.string()) + ": cannot create the folder: " + ec.message();
    return false;
}

// --planes, --variant and --pixel-size are GEM IMG output's: with another
// format they would be ignored, so they are a usage error (said here).
bool imgOptionsFit(OutputFormat format, const Options& opt) {
    const ImgOptions& img = opt.img;
    if (format == OutputFormat::Img ||
        (img.variant.planes == 0 && img.variant.header == qf::format::HeaderChoice::Auto &&
         img.pixelWidthUm == 0))
        return true;
    std::fputs("qfimg: --planes, --variant and --pixel-size are for GEM IMG output (OUT.img or -f img)\n",
               stderr);
    return false;
}

// A conversion holds up to five descriptors at once: the input, the
// output's folder, its temporary, a file rewritten in place and $TMPDIR's
// folder. No more run at once than the open-file limit (`limit`) leaves
// room for; 0 when it sets none.
constexpr unsigned kDescriptorsPerJob = 5;
unsigned jobsTheFileLimitAllows(struct rlimit& limit) {
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    std::error_code ec;
    std::size_t open = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++open;
    const rlim_t spare = 8;  // the module, libpng, messages
    const rlim_t used = open + spare;
    const rlim_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    return std::max(1u, static_cast<unsigned>(std::min<rlim_t>(room / kDescriptorsPerJob, 1u << 16)));
}

int convertSingle(const ModuleSource& module, const std::vector<std::string>& files, const Options& opt) {
    OutputFormat format = OutputFormat::Png;
    if (!opt.format.empty()) formatFromName(opt.format, format);
    const std::string& out = files[1];
    if (opt.format.empty() && out != "-") {
        const std::size_t dot = out.rfind('.');
        const std::size_t slash = out.rfind('/');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            std::fprintf(stderr,
                         "qfimg: cannot tell the output format from '%s' (no extension); name it with "
                         "--format: %s\n",
                         out.c_str(), kFormatNames);
            return kUsage;
        }
        if (!formatFromName(out.substr(dot), format)) {
            std::fprintf(
                stderr,
                "qfimg: %s: qfimg does not write %s files; it writes %s (from OUT's extension or --format)\n",
                out.c_str(), out.substr(dot).c_str(), kFormatNames);
            return kUsage;
        }
    }
    if (!imgOptionsFit(format, opt)) return kUsage;
    std::vector<FileId> inputs(1);
    if (!(files[0] == "-" ? fileIdOf(STDIN_FILENO, inputs[0]) : fileIdOf(files[0], inputs[0])))
        inputs.clear();
    Reporter reporter(false, opt.quiet, 1);
    Options one = opt;
    one.compression.threads = pngThreads(coreCount(), 1);
    const Outcome o = format == OutputFormat::Img ? convertToImg(module, files[0], out, format, one, inputs)
                                                  : convertOne(module(), files[0], out, format, one, inputs);
    reporter.report(o);
    return o.status == Outcome::Failed ? 1 : 0;
}

}  // namespace

unsigned coreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int runConvert(const ModuleSource& module, std::vector<std::string> files, const std::string& outDirOption,
               const std::string& filesFrom, const Options& opt, unsigned jobs) {
    OutputFormat format = OutputFormat::Png;
    if (!opt.format.empty() && !formatFromName(opt.format, format)) {
        std::fprintf(stderr, "qfimg: unknown format '%s' (png, pnm, pbm, pgm, ppm, pam, img)\n",
                     opt.format.c_str());
        return kUsage;
    }
    if (opt.nulSeparated && filesFrom.empty()) {
        std::fputs("qfimg: -0 says how --files-from LIST ends its names; there is no --files-from\n", stderr);
        return kUsage;
    }
    std::string outDir = outDirOption;
    // What users try first: IN OUT, IN alone into a pipe, IN... FOLDER.
    if (outDir.empty() && filesFrom.empty() && !opt.recursive) {
        if (files.size() >= 2 && namesFolder(files.back())) {
            outDir = files.back();
            files.pop_back();
        } else if (files.size() == 1) {
            if (::isatty(STDOUT_FILENO) != 0) {
                std::fputs(
                    "qfimg: standard output is a terminal; name the output file (qfimg convert IN OUT) "
                    "or redirect it\n",
                    stderr);
                return kUsage;
            }
            files.emplace_back("-");
            return convertSingle(module, files, opt);
        } else if (files.size() == 2) {
            return convertSingle(module, files, opt);
        }
    }
    if (outDir.empty()) {
        std::fprintf(stderr, "qfimg: %s\n",
                     !filesFrom.empty() ? "--files-from needs -o DIR"
                     : opt.recursive    ? "-r needs -o DIR"
                                        : "convert takes IN OUT, or -o DIR FILES...");
        return kUsage;
    }
    if (!imgOptionsFit(format, opt)) return kUsage;
    if (filesFrom == "-" && std::count(files.begin(), files.end(), "-") != 0) {
        std::fputs("qfimg: standard input cannot be both the list and an input\n", stderr);
        return kUsage;
    }

    FileList list;
    if (!filesFrom.empty()) {
        list = readFileList(filesFrom, opt.nulSeparated);
        if (!list.error.empty()) {
            std::fprintf(stderr, "qfimg: %s\n", list.error.c_str());
            return 1;
        }
        if (!list.note.empty() && !opt.quiet) std::fprintf(stderr, "qfimg: note: %s\n", list.note.c_str());
    }
    if (files.empty() && list.names.empty()) {
        std::fputs("qfimg: no input files\n", stderr);
        return kUsage;
    }
    // GEM IMG output asks for the module only for GEM IMG inputs.
    const ModulePtr m = format == OutputFormat::Img ? nullptr : module();
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    struct stat st {};
    if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qfimg: %s: %s\n", qf::reader::shownName(outDir).c_str(),
                     ec && ec != std::errc::file_exists && ec != std::errc::not_a_directory
                         ? ("cannot create the folder: " + ec.message()).c_str()
                         : "not a directory");
        return 1;
    }
    // No output may be any of the inputs.
    const std::vector<BatchJob> plan =
        planBatch(files, list.names, outDir, extensionOf(format), opt.recursive);
    std::vector<FileId> inputs;
    for (const BatchJob& job : plan)
        if (FileId id; job.input == "-" ? fileIdOf(STDIN_FILENO, id) : fileIdOf(job.input, id))
            inputs.push_back(id);
    std::sort(inputs.begin(), inputs.end(), [](const FileId& a, const FileId& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    });
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());

    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(plan.size())));
    std::string fileLimitNote;
    struct rlimit limit {};
    if (const unsigned allowed = jobsTheFileLimitAllows(limit); allowed != 0 && allowed < jobs) {
        fileLimitNote = "converting " + std::to_string(allowed) + " file" + (allowed == 1 ? "" : "s") +
                        " at a time, not " + std::to_string(jobs) + ": the open-file limit (" +
                        std::to_string(limit.rlim_cur) + ") leaves room for no more";
        jobs = allowed;
    }
    Options each = opt;
    each.compression.threads = pngThreads(coreCount(), jobs);
    if (plan.size() > 1) keepHeapBetweenFiles();
    Reporter reporter(true, opt.quiet, plan.size());
    if (!fileLimitNote.empty()) reporter.note(fileLimitNote);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < plan.size();) {
            Outcome o;
            if (!plan[i].error.empty())
                o.error = plan[i].error;
            else if (makeFolderOf(plan[i].output, outDir, o.error))
                o = format == OutputFormat::Img
                        ? convertToImg(module, plan[i].input, plan[i].output, format, each, inputs)
                        : convertOne(m, plan[i].input, plan[i].output, format, each, inputs);
            if (o.status == Outcome::Failed) anyFailed = true;
            reporter.report(o);
        }
    };
    // Threads that cannot be made (a memory or process limit) leave fewer
    // workers, down to this one.
    std::vector<std::thread> threads;
    try {
        threads.reserve(jobs - 1);
        for (unsigned t = 1; t < jobs; ++t) {
            if (testhook::fails("threads"))
                throw std::system_error(EAGAIN, std::generic_category(), "thread");
            threads.emplace_back(worker);
        }
    } catch (const std::exception& e) {
        reporter.note("converting " + std::to_string(threads.size() + 1) + " file" +
                      (threads.empty() ? "" : "s") + " at a time, not " + std::to_string(jobs) +
                      ": no more threads can be made (" + e.what() + ")");
    }
    worker();
    for (std::thread& t : threads) t.join();
    reporter.close();
    return anyFailed ? 1 : 0;
}

}  // namespace qfimg
