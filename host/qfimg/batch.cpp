// SPDX-License-Identifier: MIT
#include "batch.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "batch_plan.h"
#include "file_list.h"
#include "folder_paths.h"
#include "output_formats.h"
#include "qf_reader/kept_buffer.h"
#include "test_hooks.h"
#include "worker_setup.h"

namespace qfimg {

namespace {

// The folder that `output` goes in, below `outDir`, made when missing.
bool makeFolderOf(const std::string& output, const std::string& outDir, std::string& error) {
    const std::string folder = parentFolder(output);
    if (folder == outDir) return true;
    const int err = makeFolders(folder);
    if (err == 0) return true;
    error = folder + ": cannot create the folder: " + std::strerror(err);
    return false;
}

// A conversion holds up to six descriptors at once: the input, the
// output's folder and the worker's kept copy of it, its temporary, a file
// rewritten in place and $TMPDIR's folder. No more run at once than the
// open-file limit (`limit`) leaves room for; 0 when it sets none.
constexpr unsigned kDescriptorsPerJob = 6;
unsigned jobsTheFileLimitAllows(struct rlimit& limit) {
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    const std::size_t open = entryCount("/proc/self/fd");
    const rlim_t spare = 8;  // the module, libpng, messages
    const rlim_t used = open + spare;
    const rlim_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    return std::max(1u, static_cast<unsigned>(std::min<rlim_t>(room / kDescriptorsPerJob, 1u << 16)));
}

// The batch's folder, made when missing.
bool makeOutputFolder(const std::string& outDir, std::string& error) {
    const int err = makeFolders(outDir);
    if (isFolder(outDir)) return true;
    error = outDir + ": " +
            (err != 0 && err != EEXIST && err != ENOTDIR
                 ? std::string("cannot create the folder: ") + std::strerror(err)
                 : "not a directory");
    return false;
}

// The files a batch reads, which no output may be.
std::vector<FileId> inputIds(const std::vector<BatchJob>& work) {
    std::vector<FileId> inputs;
    for (const BatchJob& job : work)
        if (FileId id; job.input == "-" ? fileIdOf(STDIN_FILENO, id) : fileIdOf(job.input, id))
            inputs.push_back(id);
    std::sort(inputs.begin(), inputs.end(), [](const FileId& a, const FileId& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    });
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    return inputs;
}

// `worker` on `count` threads, this one among them. Threads that cannot be
// made (a memory or process limit) leave fewer workers, down to this one.
template <typename Worker>
void runWorkers(unsigned jobs, Reporter& reporter, const Worker& worker) {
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
}

}  // namespace

unsigned coreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int runSingle(const ModuleSource& module, const ConvertPlan& plan) {
    std::vector<FileId> inputs(1);
    if (!(plan.input == "-" ? fileIdOf(STDIN_FILENO, inputs[0]) : fileIdOf(plan.input, inputs[0])))
        inputs.clear();
    Reporter reporter(false, plan.opt.quiet, 1);
    Options one = plan.opt;
    one.compression.threads = pngThreads(coreCount(), 1);
    const Outcome o =
        outputFormat(plan.format).convert(module, plan.input, plan.output, plan.format, one, inputs);
    reporter.report(o);
    return o.status == Outcome::Failed ? 1 : 0;
}

int runBatch(const ModuleSource& module, const ConvertPlan& plan) {
    const Options& opt = plan.opt;
    FileList list;
    if (!plan.filesFrom.empty()) {
        list = readFileList(plan.filesFrom, opt.nulSeparated);
        if (!list.error.empty()) {
            std::fprintf(stderr, "qfimg: %s\n", list.error.c_str());
            return 1;
        }
        if (!list.note.empty() && !opt.quiet) std::fprintf(stderr, "qfimg: note: %s\n", list.note.c_str());
    }
    if (plan.inputs.empty() && list.names.empty()) {
        std::fputs("qfimg: no input files\n", stderr);
        return kUsage;
    }
    const OutputFormatEntry& format = outputFormat(plan.format);
    // Formats made from GEM IMG pictures need the module for every file: a
    // module that cannot be loaded ends the batch before it starts.
    if (format.makeWriter != nullptr) module();
    std::string error;
    if (!makeOutputFolder(plan.outDir, error)) {
        std::fprintf(stderr, "qfimg: %s\n", error.c_str());
        return 1;
    }
    const std::vector<BatchJob> work =
        planBatch(plan.inputs, list.names, plan.outDir, format.extension, opt.recursive);
    const std::vector<FileId> inputs = inputIds(work);

    // A signal stops the batch: no file is started after it, those in work
    // are left as they were, and the summary says how far it came.
    stopOnSignals();
    auto jobs = static_cast<unsigned>(std::clamp<std::size_t>(work.size(), 1, plan.jobs));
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
    if (work.size() > 1) keepHeapBetweenFiles();
    Reporter reporter(true, opt.quiet, work.size());
    if (!fileLimitNote.empty()) reporter.note(fileLimitNote);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    runWorkers(jobs, reporter, [&] {
        const qf::reader::BufferKeeping keeping;  // the reader's and the output's buffers, file to file
        for (std::size_t i; stopSignal() == 0 && (i = next++) < work.size();) {
            Outcome o;
            if (!work[i].error.empty())
                o.error = work[i].error;
            else if (makeFolderOf(work[i].output, plan.outDir, o.error))
                o = format.convert(module, work[i].input, work[i].output, plan.format, each, inputs);
            if (o.status == Outcome::Failed) anyFailed = true;
            reporter.report(o);
        }
    });
    reporter.close(stopSignal());
    if (stopSignal() != 0) endBySignal(stopSignal());
    return anyFailed ? 1 : 0;
}

}  // namespace qfimg
