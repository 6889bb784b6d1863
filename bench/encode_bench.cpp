// SPDX-License-Identifier: MIT
// GEM IMG encoding throughput of the writer (host/format/gem_writer.h) on
// bilevel pages, beside netpbm's pbmtogem on the same pages.
//
// Throughput counts the page's uncoded bytes (rows of ceil(width / 8)).
//   writer/PAGE      the whole file, the pattern length chosen (each scan
//                    line coded with lengths 1 to 4, the shortest kept)
//   writer_p2/PAGE   the whole file with pattern length 2, the bytes handed
//                    out as they are made
//   writer_cores/PAGE  as writer/PAGE, its scan lines coded on every core
//                    the bench may use (taskset), as qfimg codes one file
//   pbmtogem/PAGE    pbmtogem run on the page's PBM file, output to
//                    /dev/null: a whole process (its start included), wall
//                    time; left out when pbmtogem is not installed
// The pages: ../shared/bench/page300.ref.pbm (a 300 dpi text page), a
// 2040 x 16000 dither of noise made by netpbm as compare.sh makes it (when
// netpbm is installed) and the bilevel references of ../shared/corpus when
// they are there; else a generated text-like page. Each file's size is
// printed once, against pbmtogem's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gem_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qf::format::Bytes;

struct Page {
    std::string name, path;  // path: the PBM file pbmtogem reads (empty for a generated page)
    std::uint16_t width = 0, height = 0;
    Bytes rows;  // packed, 1 = black
};

// A raw PBM (P4) with no comments, as the shared pages are.
bool parsePbm(const Bytes& b, Page& page) {
    unsigned w = 0, h = 0;
    int used = 0;
    const std::string head(b.begin(),
                           b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size(), 64)));
    if (std::sscanf(head.c_str(), "P4 %u %u%n", &w, &h, &used) != 2 || w == 0 || h == 0 || w > 65535 ||
        h > 65535)
        return false;
    const std::size_t start = static_cast<std::size_t>(used) + 1, bytes = std::size_t{(w + 7) / 8} * h;
    if (b.size() < start + bytes) return false;
    page.width = static_cast<std::uint16_t>(w);
    page.height = static_cast<std::uint16_t>(h);
    page.rows.assign(b.begin() + static_cast<std::ptrdiff_t>(start),
                     b.begin() + static_cast<std::ptrdiff_t>(start + bytes));
    return true;
}

Page generatedPage() {
    Page p{"generated-text", "", 2040, 3000, {}};
    const std::size_t stride = 255;
    p.rows.assign(stride * p.height, 0);
    std::uint32_t s = 1;
    for (std::size_t y = 0; y < p.height; ++y) {
        if (y % 50 >= 32 || y < 150 || y > 2850) continue;  // margins and line gaps
        for (std::size_t x = 20; x < stride - 20; ++x) {
            s = s * 1664525u + 1013904223u;
            if (x % 9 != 0) p.rows[y * stride + x] = static_cast<std::uint8_t>((s >> 24) & (s >> 16));
        }
    }
    return p;
}

// The dither compare.sh writes with pbmtogem, as a PBM file; empty when
// netpbm cannot make it.
std::string ditherPage() {
    const std::string path = (fs::temp_directory_path() / "qf-encode-bench-dither.pbm").string();
    const std::string make =
        "pgmnoise -randomseed=1 2040 16000 2>/dev/null | pamditherbw -fs -randomseed=1 2>/dev/null | "
        "pamtopnm > " +
        path + " 2>/dev/null";
    return std::system(make.c_str()) == 0 ? path : std::string();
}

std::vector<Page> loadPages() {
    std::vector<Page> pages;
    std::vector<std::string> paths{QF_BENCH_PAGES_DIR "/page300.ref.pbm"};
    if (const std::string dither = ditherPage(); !dither.empty()) paths.push_back(dither);
    for (const char* name : {"tiger", "dancer", "prsunlim", "grafprog"})
        paths.push_back(std::string(QF_CORPUS_DIR "/") + name + ".ref.pbm");
    for (const std::string& path : paths) {
        std::ifstream f(path, std::ios::binary);
        if (!f) continue;
        const Bytes bytes((std::istreambuf_iterator<char>(f)), {});
        Page p;
        p.name = fs::path(path).stem().stem().string();
        if (p.name == "qf-encode-bench-dither") p.name = "dither";
        p.path = path;
        if (parsePbm(bytes, p)) pages.push_back(std::move(p));
    }
    if (pages.empty()) pages.push_back(generatedPage());
    return pages;
}

std::size_t encode(const Page& p, unsigned patternLen, unsigned threads = 1) {
    qf::format::Layout layout;
    layout.width = p.width;
    layout.height = p.height;
    layout.patternLen = patternLen;
    std::size_t size = 0;
    qf::format::ImgWriter writer(
        layout, [&](std::span<const std::uint8_t> b) { size += b.size(); }, threads);
    const std::size_t stride = (p.width + 7u) / 8u;
    for (std::size_t y = 0; y < p.height; ++y) writer.scanLine({p.rows.data() + y * stride, stride});
    writer.finish();
    return size;
}

unsigned cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1u;
}

bool havePbmtogem() { return std::system("command -v pbmtogem >/dev/null 2>&1") == 0; }

// pbmtogem PATH > OUT; the size of what it wrote, or -1.
long runPbmtogem(const std::string& path, const char* out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("pbmtogem"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "pbmtogem", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::error_code ec;
    const auto size = fs::file_size(out, ec);
    return ec ? 0 : static_cast<long>(size);
}

void registerPages() {
    static const std::vector<Page> pages = loadPages();
    const bool pbmtogem = havePbmtogem();
    for (const Page& p : pages) {
        const std::int64_t bytes = static_cast<std::int64_t>(p.rows.size());
        std::printf("%-16s %5u x %-5u  writer %8zu bytes (pattern length chosen), %8zu (length 2)",
                    p.name.c_str(), p.width, p.height, encode(p, 0), encode(p, 2));
        const std::string out = (fs::temp_directory_path() / "qf-encode-bench.img").string();
        if (pbmtogem && !p.path.empty()) std::printf(", pbmtogem %8ld", runPbmtogem(p.path, out.c_str()));
        std::printf("\n");
        benchmark::RegisterBenchmark(("writer/" + p.name).c_str(), [&p, bytes](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(encode(p, 0));
            s.SetBytesProcessed(s.iterations() * bytes);
        });
        benchmark::RegisterBenchmark(("writer_cores/" + p.name).c_str(), [&p, bytes](benchmark::State& s) {
            const unsigned threads = cores();
            for (auto _ : s) benchmark::DoNotOptimize(encode(p, 0, threads));
            s.SetBytesProcessed(s.iterations() * bytes);
            s.counters["threads"] = threads;
        })->UseRealTime();
        benchmark::RegisterBenchmark(("writer_p2/" + p.name).c_str(), [&p, bytes](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(encode(p, 2));
            s.SetBytesProcessed(s.iterations() * bytes);
        });
        if (pbmtogem && !p.path.empty())
            benchmark::RegisterBenchmark(("pbmtogem/" + p.name).c_str(), [&p, bytes](benchmark::State& s) {
                for (auto _ : s)
                    if (runPbmtogem(p.path, "/dev/null") < 0) s.SkipWithError("pbmtogem failed");
                s.SetBytesProcessed(s.iterations() * bytes);
            })->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerPages();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
