// SPDX-License-Identifier: MIT
// qfimg: the GEM IMG host program. It loads libqf_img.so at run time (never
// linking it), identifies each input as GEM IMG, drives it through the
// module and writes the picture as PNG or netpbm, line by line.
//
// Exit status: 0 when every file was converted (or skipped with
// --no-clobber), 1 when any file failed, 2 for a usage error of any kind.
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_writer.h"
#include "info_report.h"
#include "input_file.h"
#include "module_host.h"
#include "output_file.h"

#ifndef QFIMG_VERSION
// Turns the command line into runs of convert or info, and their outcomes into messages and an
// exit status. main lets preParse settle --version and unknown words, then CLI11 fills the options
// and runConvert or runInfo takes the files. In convertOne the input is identified, the output
// opened, and the module's lines pass a size check into a writer before the result is committed.
// In a batch, worker threads draw file indexes from one atomic counter and share a Reporter, whose
// mutex guards the counts and the terminal. The module is loaded before those threads start.
#define QFIMG_VERSION "0.0.0"
#endif

namespace qfimg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsage = 2;
// 256 * 1048576 = 268435456, the number that the help text of --max-pixels repeats.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{256} << 20;  // 256 megapixels

// Used by both commands; info sets force and quiet and leaves the rest at these defaults.
struct Options {
    // Empty means not given: the format then comes from OUT's extension, or is PNG.
    std::string format;
    bool force = false;
    bool strict = false;
    bool noClobber = false;
    bool quiet = false;
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

struct Outcome {
    // Failed is the starting value, so a path that returns early need only fill in error.
    enum Status { Converted, Skipped, Failed } status = Failed;
    std::vector<std::string> warnings;
    std::string error;
};

// Asked again at each redraw, so the line follows a resized window. 80 columns stand in when
// stderr is no terminal or reports a width of 0.
unsigned terminalWidth() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string clockText(double seconds) {
    // Rounds to the nearest second: 75.4 gives 1:15, and 3661.2 gives 1:01:01.
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lu:%02lu", s / 60, s % 60);
    return buf;
}

// The batch progress line: count, percentage, rate and time left, then a bar
// in whatever room is left, never wider than `width` - 1 columns (a line as
// wide as the terminal wraps on some terminals); on a narrow terminal the
// fields on the right are left out first.
std::string progressLine(std::size_t done, std::size_t total, double elapsed, unsigned width) {
    // The division rounds down, so 199 of 200 shows 99% and 100% waits for the last file.
    const unsigned pct = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    char count[64], percent[16], speed[32];
    std::snprintf(count, sizeof count, "%zu/%zu", done, total);
    std::snprintf(percent, sizeof percent, "%3u%%", pct);
    std::snprintf(speed, sizeof speed, rate >= 100 ? "%.0f files/s" : "%.1f files/s", rate);
    // The time left assumes the average rate so far: 2 of 8 files in 4 seconds is 0.5 a second, so
    // the other 6 give ETA 0:12. Before the first file is done there is no rate to go by.
    const std::string eta =
        "ETA " +
        (done == 0 || rate <= 0 ? std::string("--:--") : clockText(static_cast<double>(total - done) / rate));
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::string line;
    for (const std::string& field : {std::string(count), std::string(percent), std::string(speed), eta}) {
        const std::size_t need = line.size() + (line.empty() ? 0 : 1) + field.size();
        // Stops at the first field that does not fit instead of trying the shorter ones after it,
        // so what remains is the left part of the line.
        if (need > room) break;
        line += (line.empty() ? "" : " ") + field;
    }
    if (line.size() + 3 + 10 <= room) {  // a bar only when it can be ten wide
        // The 3 columns are two brackets and a space. With a width of 80 and 30 columns of text,
        // 79 - 30 - 3 = 46 are free and the bar takes its limit of 40.
        const std::size_t bar = std::min<std::size_t>(room - line.size() - 3, 40);
        // Rounded down as well: 3 of 8 files fill 15 of 40 places.
        const std::size_t filled = total == 0 ? bar : done * bar / total;
        line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + line;
    }
    return line;
}

// Everything said about one file goes out in one piece, so that parallel
// conversions do not interleave their lines; on a terminal a progress line
// stays below them, redrawn at most ten times a second.
class Reporter {
public:
    Reporter(bool batch, bool quiet, std::size_t total)
        : batch_(batch),
          quiet_(quiet),
          progress_(batch && !quiet && isatty(STDERR_FILENO) != 0),
          total_(total),
          start_(Clock::now()) {
        // No lock is needed here, since no other thread can have the object yet.
        if (progress_) draw(true);  // 0 of N, until the first file is done
    }

    void report(const Outcome& o) {
        std::lock_guard lock(mutex_);
        // Decides whether text will be printed at all; if not, the progress line can stay where it
        // is.
        const bool says = (!quiet_ && !o.warnings.empty()) || o.status == Outcome::Failed;
        // The carriage return and the erase sequence remove the progress line, so that a message
        // does not start on top of its remains.
        if (progress_ && says && drawn_) std::fputs("\r\033[K", stderr), drawn_ = false;
        if (!quiet_)
            for (const std::string& w : o.warnings) std::fprintf(stderr, "qfimg: warning: %s\n", w.c_str());
        // Errors are printed even with --quiet.
        if (o.status == Outcome::Failed) std::fprintf(stderr, "qfimg: %s\n", o.error.c_str());
        ++done_;
        if (o.status == Outcome::Converted) ++converted_;
        if (o.status == Outcome::Skipped) ++skipped_;
        if (o.status == Outcome::Failed) ++failed_;
        if (!o.warnings.empty()) ++warned_;
        // Passing true for the last file gets round the redraw limit, so the line ends on the full
        // count.
        if (progress_) draw(done_ == total_);
    }

    // The closing summary of a batch.
    void close() {
        std::lock_guard lock(mutex_);
        // The progress line is removed so that the summary, or the shell's prompt, starts on a
        // clear line.
        if (progress_ && drawn_) std::fputs("\r\033[K", stderr);
        if (batch_ && !quiet_) {
            const double s = std::chrono::duration<double>(Clock::now() - start_).count();
            std::fprintf(stderr,
                         "qfimg: %zu converted, %zu skipped, %zu failed, %zu with warnings in %.2f s\n",
                         converted_, skipped_, failed_, warned_, s);
        }
        std::fflush(stderr);
    }

private:
    // Called with mutex_ held, except from the constructor. `last` forces the redraw.
    void draw(bool last) {
        const Clock::time_point now = Clock::now();
        // Lines said in between clear it; it comes back at the next redraw.
        if (!last && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // Erasing to the end of the line after the text removes what a longer earlier line left
        // behind.
        std::fprintf(stderr, "\r%s\033[K", progressLine(done_, total_, elapsed, terminalWidth()).c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex mutex_;
    bool batch_, quiet_, progress_;
    // done_ is the sum of converted_, skipped_ and failed_; warned_ counts separately, as a
    // converted or failed file may have warnings too.
    std::size_t total_, done_ = 0, converted_ = 0, skipped_ = 0, failed_ = 0, warned_ = 0;
    Clock::time_point start_, lastDraw_;
    // Whether a progress line is on the screen now and has to be erased before other text.
    bool drawn_ = false;
};

// The module, loaded when first needed: after the arguments are checked, so
// that a usage error is reported as one whatever the module.
class ModuleLoader {
public:
    explicit ModuleLoader(std::string path) : path_(std::move(path)) {}
    // Takes no lock, so the first call must come before any worker starts. The reference stays
    // good as long as the loader lives; runConvert hands it to its threads. A load that throws
    // leaves module_ empty.
    const Module& get() {
        // An empty path means that --module was not given.
        if (!module_) module_ = std::make_unique<Module>(path_.empty() ? Module::besideProgram() : path_);
        return *module_;
    }

private:
    std::string path_;
    std::unique_ptr<Module> module_;
};

// Reads the header and identifies the file; nullopt with the outcome's
// error set when it is to be refused. `convert` refuses files the module
// shows only in part, unless --force (and --strict refuses them always);
// info describes them.
std::optional<ImgHeader> openAndIdentify(const InputFile& in, const Options& opt, bool convert,
                                         Outcome& outcome, std::vector<std::string>* partial = nullptr) {
    const ImgHeader header = readImgHeader(in);
    // An empty string means the header passes; otherwise it is the reason, ready to go into a
    // message.
    const std::string why = identify(in, header);
    if (!why.empty()) {
        if (!opt.force) {
            outcome.error =
                in.name() + ": not a GEM IMG file: " + why + " (--force passes it to the module anyway)";
            return std::nullopt;
        }
        // With --force the mismatch becomes a warning and the checks go on.
        outcome.warnings.push_back(in.name() + ": not a GEM IMG file (" + why +
                                   "), decoded anyway (--force)");
    }
    const std::string part = partialReading(header);
    if (!part.empty()) {
        // Recorded before the refusal below, and without regard to --force, so that info can list
        // it in its report.
        if (partial != nullptr) partial->push_back(part);
        // --strict wins over --force: with both given the file is still refused, and the message
        // names --strict.
        if (convert && (opt.strict || !opt.force)) {
            outcome.error = in.name() + ": " + part +
                            (opt.strict ? " (--strict)" : "; --force converts it as the module shows it");
            return std::nullopt;
        }
        outcome.warnings.push_back(in.name() + ": " + part + (convert ? " (converted so, --force)" : ""));
    }
    return header;
}

// The writer behind a check of the picture's size: a hostile header can
// declare far more pixels than the file could ever hold.
class SizeGuard : public LineConsumer {
public:
    // Keeps a reference to the writer, which must therefore outlive the guard.
    SizeGuard(ImageWriter& writer, std::uint64_t maxPixels) : writer_(writer), maxPixels_(maxPixels) {}
    bool start(const ImageInfo& info) override {
        // Widened before the multiplication: 70000 x 70000 is 4900000000, more than 32 bits can
        // hold.
        const std::uint64_t pixels = std::uint64_t{info.header.hdrWidth} * info.header.hdrHeight;
        if (maxPixels_ != 0 && pixels > maxPixels_) {
            refusal_ = std::to_string(info.header.hdrWidth) + " x " + std::to_string(info.header.hdrHeight) +
                       " = " + std::to_string(pixels) + " pixels, more than --max-pixels " +
                       std::to_string(maxPixels_) + " allows (--max-pixels 0 for no limit)";
            // The writer has not been started at this point. The reason is kept in refusal_, where
            // convertOne looks for it after decoding.
            return false;
        }
        return writer_.start(info);
    }
    bool line(const std::uint8_t* data, std::size_t bytes) override { return writer_.line(data, bytes); }
    const std::string& refusal() const { return refusal_; }

private:
    ImageWriter& writer_;
    std::uint64_t maxPixels_;
    std::string refusal_;
};

// Converts one file and reports through the Outcome alone: exceptions are caught and become its
// error, so none can leave a worker thread. Several workers may be in here at once, each with its
// own input, output and writer. Status stays Failed until the commit, or an earlier skip, changes
// it.
Outcome convertOne(const Module& module, const std::string& inPath, const std::string& outPath,
                   OutputFormat format, const Options& opt, const std::vector<FileId>& inputs) {
    Outcome o;
    try {
        // The input first: nothing is opened for writing (a FIFO's reader
        // waits for nothing) when it cannot be read or is refused.
        const InputFile in(inPath);
        // Warnings gathered here stay in the outcome even if a later step fails.
        if (!openAndIdentify(in, opt, true, o)) return o;
        OutputFile out(outPath, inputs, opt.noClobber);
        if (out.skipped()) {
            o.status = Outcome::Skipped;
            // Nothing was decoded, so warnings about how it would be decoded no longer apply, and
            // the summary should not count them.
            o.warnings.clear();
            return o;
        }
        // The writer uses the stream that `out` owns; declared after `out`, it is destroyed before
        // it.
        const std::unique_ptr<ImageWriter> writer = makeWriter(format, out.stream());
        SizeGuard guard(*writer, opt.maxPixels);
        // The decoder sees only the guard, which passes on start and the lines.
        const DecodeResult r = module.decode(in, guard, true, opt.strict);
        if (!r.opened) {
            o.error = in.name() + ": the module cannot open it (result " + std::to_string(r.openResult) + ")";
            return o;
        }
        // Asked before the writer's error and before finish(), because a refused picture never
        // reached the writer.
        if (!guard.refusal().empty()) {
            o.error = in.name() + ": " + guard.refusal();
            return o;
        }
        // A read error is reported ahead of an early end of data, since the file itself may be
        // complete.
        if (r.readFailed) {
            o.error = in.name() + ": read error: " + std::strerror(r.readErrno);
            return o;
        }
        // The message names the output here, not the input, as the failure lies in writing.
        if (!writer->error().empty()) {
            o.error = out.name() + ": " + writer->error();
            return o;
        }
        if (r.dataEnded) {
            const std::string where = r.dataEndedAtLine != 0
                                          ? " (in line " + std::to_string(r.dataEndedAtLine) + " of " +
                                                std::to_string(r.linesDelivered) + ")"
                                          : std::string();
            if (opt.strict) {
                // Decoding stopped at that line.
                o.error = in.name() + ": the file ends before its last line" +
                          (r.dataEndedAtLine != 0 ? " (in line " + std::to_string(r.dataEndedAtLine) + ")"
                                                  : std::string()) +
                          " (--strict)";
                return o;
            }
            o.warnings.push_back(in.name() + ": the file ends before its last line" + where +
                                 "; the rest is decoded as the module's end-of-data fill");
        }
        // finish() completes the format's own ending and can still fail, so it has to come before
        // the commit.
        if (!writer->finish()) {
            o.error = out.name() + ": " + writer->error();
            return o;
        }
        // commit() writes its reason straight into o.error, and the status is still Failed then.
        if (!out.commit(o.error)) return o;
        // skipped() is asked a second time, so that a skip found at the commit is counted as one.
        o.status = out.skipped() ? Outcome::Skipped : Outcome::Converted;
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

// File name without folder and last extension: in/a.b.img gives a.b. A leading dot is no
// extension, so .img stays .img.
std::string stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) base.erase(dot);
    return base;
}

unsigned coreCount() {
    cpu_set_t set;
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has, for instance under taskset.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0 when it cannot tell, hence the lower bound of 1.
    return std::max(1u, std::thread::hardware_concurrency());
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
    // The stream is bound by reference, so one loop reads either source; `file` stays unopened for
    // "-".
    std::istream& list = from == "-" ? std::cin : file;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    // An ordinary end of the list sets the eof and fail bits but not bad, so this catches real
    // read errors.
    if (list.bad()) {
        std::fprintf(stderr, "qfimg: %s: cannot read\n", from == "-" ? "<stdin>" : from.c_str());
        return false;
    }
    return true;
}

// Takes the files by value because --files-from adds to them. Without outDir it handles one IN OUT
// pair on this thread; with it, a batch. Returns the exit status of the program.
int runConvert(ModuleLoader& loader, std::vector<std::string> files, const std::string& outDir,
               const std::string& filesFrom, const Options& opt, unsigned jobs) {
    OutputFormat format = OutputFormat::Png;
    // A format name is checked even if there turns out to be nothing to convert, so a wrong one is
    // a usage error.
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
        const std::string& out = files[1];
        // Standard output has no extension to go by, so "-" without --format is written as PNG.
        if (opt.format.empty() && out != "-") {
            const std::size_t dot = out.rfind('.');
            const std::size_t slash = out.rfind('/');
            // A dot before the last slash belongs to a folder: in a.b/out the dot is at 1 and the
            // slash at 3, so the name has no extension.
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
                !formatFromName(out.substr(dot), format)) {
                std::fprintf(stderr,
                             "qfimg: cannot tell the output format from '%s'; name it with --format\n",
                             out.c_str());
                return kUsage;
            }
        }
        std::vector<FileId> inputs(1);
        // If the input cannot be identified the list is emptied, so that no blank entry is
        // compared with the output; opening the input will then report the trouble.
        if (!(files[0] == "-" ? fileIdOf(STDIN_FILENO, inputs[0]) : fileIdOf(files[0], inputs[0])))
            inputs.clear();
        const Module& module = loader.get();
        // With batch false there is neither a progress line nor a summary.
        Reporter reporter(false, opt.quiet, 1);
        const Outcome o = convertOne(module, files[0], out, format, opt, inputs);
        reporter.report(o);
        // Skipped counts as success.
        return o.status == Outcome::Failed ? 1 : 0;
    }

    // The listed names are added after those from the command line, and both are treated alike
    // from here on.
    if (!filesFrom.empty() && !readFileList(filesFrom, files)) return 1;
    if (files.empty()) {
        std::fputs("qfimg: no input files\n", stderr);
        return kUsage;
    }
    // Loaded before the folder is made, so a module that cannot be loaded leaves no new folder
    // behind.
    const Module& module = loader.get();
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    struct stat st {};
    // The test is whether a directory is there now, not whether create_directories succeeded; ec
    // serves the message alone.
    if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The joined message is a temporary that lives until fprintf returns, so its c_str() can
        // be passed on.
        std::fprintf(stderr, "qfimg: %s: %s\n", outDir.c_str(),
                     ec && ec != std::errc::file_exists && ec != std::errc::not_a_directory
                         ? ("cannot create the folder: " + ec.message()).c_str()
                         : "not a directory");
        return 1;
    }
    // Batch: one output per input in outDir; two inputs of one name would
    // overwrite each other's output, so the second one fails. No output may
    // be any of the inputs.
    std::vector<std::string> outputs(files.size());
    // Runs parallel to files and outputs. An entry with an error text is reported as it stands and
    // not converted; its status is Failed by default.
    std::vector<Outcome> refused(files.size());
    std::vector<FileId> inputs;
    std::map<std::string, std::string> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] == "-") {
            refused[i].error = "-: standard input cannot be one of several inputs";
            // "-" has no name to build an output from, so its slot in outputs stays empty.
            continue;
        }
        // A file that cannot be identified is left out of the list; convertOne reports it when
        // opening it fails.
        if (FileId id; fileIdOf(files[i], id)) inputs.push_back(id);
        // With outDir "out" and PNG, in/chart.img becomes out/chart.png.
        outputs[i] = outDir + "/" + stem(files[i]) + extensionOf(format);
        // emplace keeps an entry that exists already, so it->second is the first file with this
        // output and goes into the message.
        auto [it, fresh] = taken.emplace(outputs[i], files[i]);
        if (!fresh)
            refused[i].error = files[i] + ": its output " + outputs[i] + " is also that of " + it->second;
    }
    // Ordered by device, then inode, which brings equal entries together as unique() below
    // requires.
    std::sort(inputs.begin(), inputs.end(), [](const FileId& a, const FileId& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    });
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());

    Reporter reporter(true, opt.quiet, files.size());
    // The index of the next file to hand out, shared by the workers.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    // Run by each thread. The lists captured by reference are no longer changed once the workers
    // start; what they do change is atomic or behind the Reporter's mutex.
    auto worker = [&] {
        // The atomic increment gives an index to one worker only. At the end each worker draws one
        // index past the last file and stops.
        for (std::size_t i; (i = next++) < files.size();) {
            const Outcome o = refused[i].error.empty()
                                  ? convertOne(module, files[i], outputs[i], format, opt, inputs)
                                  : refused[i];
            if (o.status == Outcome::Failed) anyFailed = true;
            reporter.report(o);
        }
    };
    // No more threads than files: -j 16 with 3 files gives 3. The list is not empty here.
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    std::vector<std::thread> threads;
    // Counting starts at 1 because this thread works too: -j 4 starts three threads.
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    // Joined before close(), so that the summary covers all files, and before the variables the
    // workers refer to go away.
    for (std::thread& t : threads) t.join();
    reporter.close();
    return anyFailed ? 1 : 0;
}

// ---------------------------------------------------------------- info

class InfoCollector : public LineConsumer {
public:
    bool start(const ImageInfo& info) override {
        // A copy, since runInfo reads it after decode() has returned.
        info_ = info;
        return true;
    }
    // No pixels are wanted, so a line is refused if one comes.
    bool line(const std::uint8_t*, std::size_t) override { return false; }
    ImageInfo info_;
};

// Prints one report per file. A file that fails sets status 1 and gets its message, and the loop
// goes on with the next.
int runInfo(ModuleLoader& loader, const std::vector<std::string>& paths, bool json, const Options& opt) {
    if (std::count(paths.begin(), paths.end(), "-") > 1) {
        std::fputs("qfimg: standard input can be read only once\n", stderr);
        return kUsage;
    }
    const Module& module = loader.get();
    int status = 0;
    bool first = true;
    for (const std::string& path : paths) {
        Outcome o;
        InfoReport report;
        try {
            const InputFile in(path);
            // With false for `convert`, a file shown only in part is described and not refused;
            // the reason goes into the remarks.
            const std::optional<ImgHeader> header = openAndIdentify(in, opt, false, o, &report.remarks);
            // Thrown so that a refusal takes the same path as a failure to open: the handler
            // below.
            if (!header) throw std::runtime_error(o.error);
            InfoCollector collector;
            const DecodeResult r = module.decode(in, collector, false);
            if (!r.opened)
                throw std::runtime_error(in.name() + ": the module cannot open it (result " +
                                         std::to_string(r.openResult) + ")");
            if (!opt.quiet)
                for (const std::string& w : o.warnings)
                    std::fprintf(stderr, "qfimg: warning: %s\n", w.c_str());
            report.file = in.name();
            report.fileSize = in.size();
            report.header = *header;
            report.image = collector.info_;
        } catch (const std::exception& e) {
            // Reports already written are flushed first, so that they come before the error when
            // both streams go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "qfimg: %s\n", e.what());
            status = 1;
            continue;
        }
        // Text reports are separated by a blank line; JSON needs none. `first` is cleared after a
        // report is printed, so a failed first file does not lead to a blank line at the top.
        const std::string text = json ? infoJson(report) : (first ? "" : "\n") + infoText(report);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        first = false;
    }
    return status;
}

// Before the argument parser: --version, an unknown command by name, and
// no command at all. Returns -1 to go on.
int preParse(int argc, char** argv, std::string& modulePath) {
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--module" && i + 1 < argc) {
            // The ++i steps over the path, which would otherwise be taken for a command.
            modulePath = argv[++i];
        } else if (a.rfind("--module=", 0) == 0) {
            // 9 is the length of "--module=".
            modulePath = a.substr(9);
        } else if (a == "--version") {
            // Only noted here, and the scan goes on, so that --module may also come after
            // --version.
            version = true;
        } else if (a == "-h" || a == "--help" || a == "--help-all") {
            break;  // the parser's
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "qfimg: unknown option '%s' (qfimg --help)\n", a.c_str());
            return kUsage;
        } else if (a == "convert" || a == "info") {
            // What follows the command belongs to the parser.
            break;
        } else {
            std::fprintf(stderr, "qfimg: unknown command '%s': the commands are convert and info\n",
                         a.c_str());
            return kUsage;
        }
    }
    if (version) {
        std::printf("qfimg %s\n", QFIMG_VERSION);
        // The same default that ModuleLoader uses, resolved here because the path is printed too.
        const std::string path = modulePath.empty() ? Module::besideProgram() : modulePath;
        try {
            const Module module(path);
            const std::string v = module.version();
            std::printf("module %s %s\n", path.c_str(), v.empty() ? "(no version)" : v.c_str());
        } catch (const std::exception& e) {
            // qfimg's own version is already printed and is flushed ahead of the error.
            std::fflush(stdout);
            std::fprintf(stderr, "qfimg: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    return -1;
}

}  // namespace
}  // namespace qfimg

int main(int argc, char** argv) {
    std::string modulePath;
    // 0 or more is a finished run's exit status; -1 goes on to the parser.
    if (const int early = qfimg::preParse(argc, argv, modulePath); early >= 0) return early;

    CLI::App app{"qfimg converts GEM Bitmap (IMG) files to PNG or netpbm through libqf_img.so.", "qfimg"};
    app.footer(
        "Exit status: 0 when every file was converted (or skipped with --no-clobber), 1 when any "
        "failed, 2 for a usage error.\nqfimg COMMAND --help shows the options of a command.");
    // Exactly one command is required, which is why the end of main can take "not convert" to mean
    // info.
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Print the options of every command and exit");
    app.add_option("--module", modulePath, "The module to load (default: libqf_img.so beside qfimg)")
        ->type_name("PATH");
    bool versionFlag = false;
    app.add_flag("--version", versionFlag, "Print qfimg's version and the module's version and build date");

    qfimg::Options opt;
    CLI::App* convert = app.add_subcommand("convert", "Convert IN to OUT, or every FILE into DIR (-o)");
    // Options that convert does not know go up to the main parser, so --module may also follow the
    // command.
    convert->fallthrough();
    std::vector<std::string> files;
    std::string outDir, filesFrom;
    unsigned jobs = qfimg::coreCount();
    convert->add_option("files", files, "IN OUT, or with -o the input files ('-' = stdin/stdout)")
        ->type_name("FILE");
    convert->add_option("-o,--output-dir", outDir, "Write each FILE's picture into DIR (made when missing)")
        ->type_name("DIR");
    convert
        ->add_option("--files-from", filesFrom, "Read more input files from LIST, one a line ('-' = stdin)")
        ->type_name("LIST");
    convert
        ->add_option("-f,--format", opt.format,
                     "png, pnm (PBM or PPM as fits), pbm, pgm, ppm or pam; default: OUT's extension, or png")
        ->type_name("FORMAT");
    convert->add_option("-j,--jobs", jobs, "Convert N files at a time (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    convert->add_flag("-n,--no-clobber", opt.noClobber, "Skip outputs that exist already");
    convert
        ->add_option("--max-pixels", opt.maxPixels,
                     "Refuse pictures of more than N pixels (default 268435456; 0: no limit)")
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
            // A throwaway value: this is just the check, and an empty result tells CLI11 that the
            // text is accepted. The setting itself is read after parsing.
            qfimg::PngCompression c;
            return qfimg::compressionFromName(v, c) ? std::string() : "fast, default, best or a level 0 to 9";
        })
        ->type_name("LEVEL");

    CLI::App* info = app.add_subcommand("info", "Show each file's header, format, resolution and palette");
    info->fallthrough();
    std::vector<std::string> infoFiles;
    bool json = false;
    qfimg::Options infoOpt;
    info->add_option("files", infoFiles, "GEM IMG files ('-' = stdin)")->required()->type_name("FILE");
    info->add_flag("--json", json, "Print one JSON object a line, one line a file");
    info->add_flag("--force", infoOpt.force, "Pass files that do not look like GEM IMG");
    info->add_flag("-q,--quiet", infoOpt.quiet, "Print errors only");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The two help exceptions derive from ParseError, so they must be caught before it; exit()
        // prints the help and gives status 0.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // CLI11's own wording does not name the commands, so it is replaced.
        if (what.find("subcommand is required") != std::string::npos)
            what = "a command is needed: convert or info";
        // Line breaks become spaces to keep the error on one line.
        std::replace(what.begin(), what.end(), '\n', ' ');
        std::fprintf(stderr, "qfimg: %s (qfimg --help)\n", what.c_str());
        return qfimg::kUsage;
    }

    qfimg::PngCompression pngCompression;
    // The result needs no test: a value from the command line has passed the check above, and
    // without one the text is "default".
    qfimg::compressionFromName(compression, pngCompression);
    // Set before runConvert, because it holds for writers made afterwards and the workers make
    // theirs during the run.
    qfimg::setPngCompression(pngCompression);
    try {
        qfimg::ModuleLoader module(modulePath);
        // A subcommand converts to true when it was parsed.
        if (*convert) return qfimg::runConvert(module, files, outDir, filesFrom, opt, jobs);
        return qfimg::runInfo(module, infoFiles, json, infoOpt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfimg: %s\n", e.what());
        return 1;
    }
}
