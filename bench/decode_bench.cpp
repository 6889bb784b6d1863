// SPDX-License-Identifier: MIT
// In-process decode throughput through the module's real interface, beside
// memcpy and memset of the same number of bytes, so the ratio to the memory
// bound is printed at the end.
//
// Throughput counts output bytes: lineBytes for every delivered line.
//   decode/IMAGE        the VwStreamRead calls of one whole image (the host's
//                       reads into the block buffer included); open, section
//                       and close run with the clock stopped
//   open_to_close/IMAGE the host's whole sequence from record to release;
//                       this adds the host's allocation of the line buffer,
//                       which the test host fills with 0xA5 on purpose
//   floor/IMAGE         the same image through the floor decoder
//                       (floor_decoder.h), the yardstick of the decode times
//   reader/IMAGE        the same files through the picture reader from the
//                       bytes in memory (host/reader), open to the last row, with
//                       the module of the same run; its output bytes are the
//                       rows it hands out
//
// Before anything is timed, every image is decoded once and its lines and
// the line buffer afterwards are compared with the reference decoder of the
// tests; a difference ends the program with status 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_images.h"
#include "floor_decoder.h"
#include "gem_format.h"
#include "qf_reader/picture_reader.h"
#include "support/host_memory.h"
#include "support/line_hash.h"
#include "support/memory_file.h"
#include "support/module_api.h"
#include "support/reference_decoder.h"

namespace {

using qftest::api;

struct Sink {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::uint32_t lineBytes = 0;
    std::uint8_t check = 0;
    bool hashLines = false;
    std::uint64_t hash = qftest::kLineHashSeed;
    bool done = false;
};

std::int32_t onSignal(std::int32_t code, std::int32_t, void* user1, void*) {
    if (code == SignalImageDone) static_cast<Sink*>(user1)->done = true;
    return 0;
}

void onLine(const std::uint8_t* line, void* user1, void*) {
    auto* sink = static_cast<Sink*>(user1);
    ++sink->lines;
    sink->bytes += sink->lineBytes;
    if (sink->hashLines) sink->hash = qftest::lineHash(line, sink->lineBytes, sink->hash);
    sink->check = static_cast<std::uint8_t>(sink->check ^ line[0] ^ line[sink->lineBytes / 2]);
}

// One stream of the host's sequence, step by step.
class Session {
public:
    explicit Session(qftest::MemoryFile& file) : file_(file) {}

    bool open(Sink& sink) {
        const qftest::ModuleApi& m = api();
        proc_ = m.allocProc();
        m.setUser(&sink, nullptr, proc_);
        m.setSoRtn(RtnIdSignal, reinterpret_cast<SoRtn>(&onSignal), proc_);
        m.setSoRtn(RtnIdLine, reinterpret_cast<SoRtn>(&onLine), proc_);
        for (std::int32_t id :
             {RtnIdSection, RtnIdImageHeader, RtnIdPaletteOpen, RtnIdPaletteColor, RtnIdPaletteClose})
            m.setSoRtn(id, nullptr, proc_);
        std::uint8_t info[64];
        file_.log.clear();
        if (m.streamOpen(file_.handle(), ImgFileTypeId, nullptr, info, proc_) != 0) return false;
        sink.lineBytes = proc_->lineBytes;
        m.streamSection(file_.handle(), proc_);
        return true;
    }
    void read(const Sink& sink) {
        while (!sink.done) api().streamRead(file_.handle(), proc_);
    }
    void close() {
        api().streamClose(file_.handle(), proc_);
        api().freeProc(proc_);
    }
    ImgProc* proc() const { return proc_; }

private:
    qftest::MemoryFile& file_;
    ImgProc* proc_ = nullptr;
};

Sink decodeWhole(qftest::MemoryFile& file, bool hashLines = false) {
    Sink sink;
    sink.hashLines = hashLines;
    Session s(file);
    if (s.open(sink)) s.read(sink);
    s.close();
    return sink;
}

// The module's lines against the reference decoder's, by hash, and the line
// buffer as the decode leaves it.
bool matchesReference(const qfbench::BenchImage& image) {
    qftest::MemoryFile file(image.file);
    Sink sink;
    sink.hashLines = true;
    Session s(file);
    if (!s.open(sink)) {
        std::fprintf(stderr, "%s: the module does not open it\n", image.name.c_str());
        return false;
    }
    const ImgProc& p = *s.proc();
    const auto setup = qftest::ReferenceDecoder::Setup::fromRecord(p);
    const std::size_t headerBytes = qf::format::codedDataStart(p.headerWords, image.file.size());
    qftest::ReferenceDecoder model(
        setup, {image.file.begin() + static_cast<std::ptrdiff_t>(headerBytes), image.file.end()});
    std::copy(p.line, p.line + std::min<std::uint32_t>(p.lineCapacity, 65536), model.mem.begin());
    s.read(sink);
    model.readAll(4);
    // The whole buffer too: bytes past a line's end stay as the coding left them.
    const std::uint32_t bound = std::min<std::uint32_t>(p.lineCapacity, 65536);
    const bool sameBuffer = std::equal(p.line, p.line + bound, model.mem.begin());
    s.close();
    if (!sameBuffer) {
        std::fprintf(stderr, "%s: the line buffer differs from the reference decoder's\n",
                     image.name.c_str());
        return false;
    }
    std::uint64_t hash = qftest::kLineHashSeed, lines = 0;
    for (const qftest::ModelCall& c : model.calls)
        if (c.isLine) hash = qftest::lineHash(c.line.data(), c.line.size(), hash), ++lines;
    if (hash != sink.hash || lines != sink.lines) {
        std::fprintf(stderr, "%s: the module's %llu lines differ from the reference decoder's %llu\n",
                     image.name.c_str(), static_cast<unsigned long long>(sink.lines),
                     static_cast<unsigned long long>(lines));
        return false;
    }
    return true;
}

// What one decode takes: the line buffer the host is asked for, the extent
// of it that the module wrote (the test host fills fresh blocks with 0xA5;
// the last byte that differs bounds the writes from below), and the host
// allocations made by the reads.
struct MemoryUse {
    std::uint32_t lineBuffer = 0, written = 0;
    std::size_t allocsInReads = 0;
};

MemoryUse memoryUse(const qfbench::BenchImage& image) {
    qftest::MemoryFile file(image.file);
    qftest::hostmem::reset();
    MemoryUse use;
    Sink sink;
    Session s(file);
    if (!s.open(sink)) return use;
    const std::size_t beforeReads = qftest::hostmem::counts().allocs;
    s.read(sink);
    use.allocsInReads = qftest::hostmem::counts().allocs - beforeReads;
    const ImgProc& p = *s.proc();
    use.lineBuffer = p.lineCapacity;
    for (std::uint32_t i = p.lineCapacity; i > 0; --i)
        if (p.line[i - 1] != 0xA5) {
            use.written = i;
            break;
        }
    s.close();
    return use;
}

// One case of the bench: one file, or several decoded one after the other
// in each iteration (the corpus together).
struct BenchCase {
    std::string name;
    std::vector<qfbench::BenchImage> images;
    std::uint64_t bytes = 0;        // output bytes of one pass
    std::uint64_t readerBytes = 0;  // bytes of the rows the picture reader hands out in one pass
    std::uint64_t operations = 0;   // run-length operations of one pass
    // One floor decoder an image, when the floor decodes them all as the
    // module does.
    std::vector<std::unique_ptr<qfbench::FloorDecoder>> floors;
};

// The floor decoder of an image, when it gives the module's lines.
std::unique_ptr<qfbench::FloorDecoder> floorFor(const qfbench::BenchImage& image) {
    qftest::MemoryFile file(image.file);
    const Sink module = decodeWhole(file, true);
    auto floor = std::make_unique<qfbench::FloorDecoder>(image.file, module.lineBytes);
    if (!floor->supported()) return nullptr;
    const qfbench::FloorOutput out = floor->decode(true);
    if (out.lines != module.lines || out.hash != module.hash) {
        std::fprintf(stderr, "note: %s: the floor decoder's lines differ from the module's, no floor\n",
                     image.name.c_str());
        return nullptr;
    }
    return floor;
}

void floorBench(benchmark::State& state, const BenchCase* bench) {
    std::uint8_t check = 0;
    for (auto _ : state)
        for (const auto& floor : bench->floors)
            check = static_cast<std::uint8_t>(check ^ floor->decode(false).check);
    benchmark::DoNotOptimize(check);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench->bytes));
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(bench->operations),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// How many times a case's pictures are decoded in one iteration of its
// decode benchmark: each iteration pauses the clock for the opens and
// closes, and every pause and resume reads the thread's CPU time through a
// system call, part of which falls inside the timed reads; at some 20,000
// operations an iteration that part is under 1 %, for a small file alone it
// was most of the time.
std::size_t passesFor(const BenchCase& bench) {
    constexpr std::uint64_t kOperations = 20000;
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, kOperations / std::max<std::uint64_t>(bench.operations, 1)));
}

void decodeBench(benchmark::State& state, const BenchCase* bench) {
    const std::size_t passes = passesFor(*bench);
    std::vector<std::unique_ptr<qftest::MemoryFile>> files;
    for (std::size_t pass = 0; pass < passes; ++pass)
        for (const auto& image : bench->images)
            files.push_back(std::make_unique<qftest::MemoryFile>(image.file));
    // Allocations: the record and the line buffer, and none in the reads
    // (of one pass).
    std::size_t allocsInReads = 0, hostAllocs = 0;
    std::uint64_t lines = 0, fileBytes = 0;
    for (std::size_t i = 0; i < bench->images.size(); ++i) {
        auto& file = files[i];
        qftest::hostmem::reset();
        Sink first;
        Session s(*file);
        s.open(first);
        const std::size_t beforeReads = qftest::hostmem::counts().allocs;
        s.read(first);
        allocsInReads += qftest::hostmem::counts().allocs - beforeReads;
        s.close();
        hostAllocs = std::max(hostAllocs, qftest::hostmem::counts().allocs);
        lines += first.lines;
        fileBytes += file->bytes().size();
    }
    const auto counts = qftest::hostmem::counts();
    std::vector<Sink> sinks(files.size());
    std::vector<std::unique_ptr<Session>> sessions(files.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < files.size(); ++i) {
            sinks[i] = Sink{};
            sessions[i] = std::make_unique<Session>(*files[i]);
            sessions[i]->open(sinks[i]);
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < files.size(); ++i) sessions[i]->read(sinks[i]);
        state.PauseTiming();
        for (std::size_t i = 0; i < files.size(); ++i) {
            sessions[i]->close();
            benchmark::DoNotOptimize(sinks[i].check);
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * passes * bench->bytes));
    // Seconds per run-length operation (shown as ns, "n").
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(passes * bench->operations),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["operations"] = static_cast<double>(bench->operations);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.counters["allocs_in_reads"] = static_cast<double>(allocsInReads);
    state.counters["host_allocs"] = static_cast<double>(hostAllocs);
    if (bench->images.size() == 1)
        state.counters["line_buffer"] = counts.sizes.size() > 1 ? counts.sizes[1] : 0;
}

void sequenceBench(benchmark::State& state, const BenchCase* bench) {
    std::vector<std::unique_ptr<qftest::MemoryFile>> files;
    for (const auto& image : bench->images) files.push_back(std::make_unique<qftest::MemoryFile>(image.file));
    for (auto _ : state) {
        for (auto& file : files) {
            Sink sink = decodeWhole(*file);
            benchmark::DoNotOptimize(sink.check);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench->bytes));
}

// The picture reader over the module of this run (QF_MODULE when set), as
// the converter uses it on a file in memory.
const std::shared_ptr<const qf::reader::Module>& readerModule() {
    static const std::shared_ptr<const qf::reader::Module> module = [] {
        std::string error;
        auto loaded = qf::reader::loadModule(qftest::modulePath(), error);
        if (!loaded) {
            std::fprintf(stderr, "the picture reader cannot load the module: %s\n", error.c_str());
            std::exit(1);
        }
        return loaded;
    }();
    return module;
}

// Reads an image whole through the picture reader; the bytes of the rows it
// handed out, 0 when it did not open it or did not read it to the end.
std::uint64_t readThroughReader(const qfbench::BenchImage& image, std::uint8_t& check) {
    qf::reader::Failure why;
    // The bytes as they are held (as a mapped file is), not a copy.
    auto picture = qf::reader::Picture::open(image.name, std::span<const std::uint8_t>(image.file),
                                             readerModule(), {}, why);
    if (!picture) return 0;
    const std::size_t rowBytes = picture->info().rowBytes();
    std::uint64_t bytes = 0;
    const qf::reader::ReadResult r = picture->read([&](std::uint32_t, const std::uint8_t* row) {
        check = static_cast<std::uint8_t>(check ^ row[0] ^ row[rowBytes / 2]);
        bytes += rowBytes;
        return true;
    });
    return r.outcome == qf::reader::ReadResult::Complete ? bytes : 0;
}

void readerBench(benchmark::State& state, const BenchCase* bench) {
    std::uint8_t check = 0;
    for (auto _ : state)
        for (const auto& image : bench->images) readThroughReader(image, check);
    benchmark::DoNotOptimize(check);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench->readerBytes));
}

void memcpyBench(benchmark::State& state, std::uint64_t bytes) {
    std::vector<std::uint8_t> src(bytes, 0x5A), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void memsetBench(benchmark::State& state, std::uint64_t bytes) {
    std::vector<std::uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memset(dst.data(), static_cast<int>(state.iterations() & 0xFF), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Collects bytes per second per benchmark for the closing ratio table: the
// median of its repetitions, or its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    double rate(const std::string& name) const {
        if (const auto it = median_.find(name); it != median_.end()) return it->second;
        const auto it = single_.find(name);
        return it == single_.end() ? 0 : it->second;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            if (run.run_type == Run::RT_Iteration)
                single_[run.run_name.function_name] = it->second;
            else if (run.aggregate_name == "median")
                median_[run.run_name.function_name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double> single_, median_;
};

// The text page and the real files of the shared folders next to the
// project, when they are there, and the file named by QF_BENCH_FILE.
std::vector<BenchCase> sharedCases() {
    std::vector<BenchCase> cases;
    if (auto page = qfbench::readFile(std::string(QF_BENCH_PAGES_DIR) + "/page300.img"); !page.empty())
        cases.push_back({"text_page", {{"page300", std::move(page)}}, 0, 0, 0, {}});
    else
        std::fprintf(stderr, "note: %s/page300.img not found, text_page left out\n", QF_BENCH_PAGES_DIR);
    BenchCase corpus{"corpus", {}, 0, 0, 0, {}};
    for (const char* name : {"tiger", "dancer", "duck", "owl", "prsunlim", "memo", "ttt", "shorthi",
                             "grafprog", "condo", "pc1512", "house3"}) {
        auto file = qfbench::readFile(std::string(QF_CORPUS_DIR) + "/" + name + ".img");
        if (!file.empty()) corpus.images.push_back({name, std::move(file)});
    }
    // Each file alone as well, for where the corpus's time goes.
    if (std::getenv("QF_BENCH_EACH") != nullptr)
        for (const auto& image : corpus.images)
            cases.push_back({"corpus_" + image.name, {image}, 0, 0, 0, {}});
    if (!corpus.images.empty())
        cases.push_back(std::move(corpus));
    else
        std::fprintf(stderr, "note: no files in %s, corpus left out\n", QF_CORPUS_DIR);
    // A file of the user's own.
    if (const char* path = std::getenv("QF_BENCH_FILE"); path != nullptr && *path != 0) {
        if (auto file = qfbench::readFile(path); !file.empty())
            cases.push_back({"file", {{"file", std::move(file)}}, 0, 0, 0, {}});
        else
            std::fprintf(stderr, "note: QF_BENCH_FILE %s cannot be read, left out\n", path);
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<BenchCase> cases;
    for (auto image : {qfbench::bilevelW1(), qfbench::bilevelNoise(), qfbench::bilevelPage(),
                       qfbench::patternRows(), qfbench::fourPlane(), qfbench::planarNoise()})
        cases.push_back({image.name, {image}, 0, 0, 0, {}});
    for (auto& shared : sharedCases()) cases.push_back(std::move(shared));
    for (auto& bench : cases) {
        for (const auto& image : bench.images) {
            if (!matchesReference(image)) return 1;
            qftest::MemoryFile file(image.file);
            bench.bytes += decodeWhole(file).bytes;
            bench.operations += qfbench::countOperations(image.file);
            std::uint8_t check = 0;
            const std::uint64_t rows = readThroughReader(image, check);
            if (rows == 0) {
                std::fprintf(stderr, "%s: the picture reader does not read it whole\n", image.name.c_str());
                return 1;
            }
            bench.readerBytes += rows;
        }
        for (const auto& image : bench.images) {
            auto floor = floorFor(image);
            if (!floor) {
                bench.floors.clear();
                break;
            }
            bench.floors.push_back(std::move(floor));
        }
    }
    for (const auto& bench : cases) {
        benchmark::RegisterBenchmark(("decode/" + bench.name).c_str(), decodeBench, &bench);
        benchmark::RegisterBenchmark(("open_to_close/" + bench.name).c_str(), sequenceBench, &bench);
        benchmark::RegisterBenchmark(("reader/" + bench.name).c_str(), readerBench, &bench);
        benchmark::RegisterBenchmark(("memcpy/" + bench.name).c_str(), memcpyBench, bench.bytes);
        benchmark::RegisterBenchmark(("memset/" + bench.name).c_str(), memsetBench, bench.bytes);
        if (!bench.floors.empty())
            benchmark::RegisterBenchmark(("floor/" + bench.name).c_str(), floorBench, &bench);
    }
    // Repetitions in random order, so that a busy machine hurts every
    // benchmark alike; the command line can override both.
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions);
    args.push_back(interleave);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nMB/s of output, median of the repetitions; decode = the VwStreamRead calls, sequence = open to "
        "close; ns/op = decode time per run-length operation, floor = the floor decoder's, x floor = the "
        "decode's time over the floor's\n");
    std::printf("%-14s %9s %8s %8s %8s %7s %9s %9s %9s %10s %10s %10s\n", "image", "ops", "ns/op", "floor",
                "x floor", "decode", "sequence", "memcpy", "memset", "dec/memcpy", "dec/memset",
                "seq/memcpy");
    for (const auto& bench : cases) {
        const double d = reporter.rate("decode/" + bench.name),
                     q = reporter.rate("open_to_close/" + bench.name),
                     c = reporter.rate("memcpy/" + bench.name), s = reporter.rate("memset/" + bench.name);
        if (d == 0) continue;
        auto perOp = [&](double rate) {
            return bench.operations == 0 || rate == 0 ? 0
                                                      : 1e9 * static_cast<double>(bench.bytes) / rate /
                                                            static_cast<double>(bench.operations);
        };
        const double nsPerOp = perOp(d), floorPerOp = perOp(reporter.rate("floor/" + bench.name));
        char floorText[16] = "-", ratioText[16] = "-";
        if (floorPerOp > 0) {
            std::snprintf(floorText, sizeof floorText, "%.2f", floorPerOp);
            std::snprintf(ratioText, sizeof ratioText, "%.2f", nsPerOp / floorPerOp);
        }
        // A share of a case that was not run (filtered out) is left blank.
        auto share = [](double part, double whole) {
            std::array<char, 16> text{"-"};
            if (part > 0 && whole > 0) std::snprintf(text.data(), text.size(), "%.1f%%", 100 * part / whole);
            return text;
        };
        std::printf("%-14s %9llu %8.2f %8s %8s %7.0f %9.0f %9.0f %9.0f %10s %10s %10s\n", bench.name.c_str(),
                    static_cast<unsigned long long>(bench.operations), nsPerOp, floorText, ratioText, d / 1e6,
                    q / 1e6, c / 1e6, s / 1e6, share(d, c).data(), share(d, s).data(), share(q, c).data());
    }

    // The picture reader against the module's whole sequence, per output
    // byte: the reader's time for a byte of its rows over the module's for
    // a byte of its lines.
    std::printf(
        "\nthe picture reader in memory (MB/s of rows handed out) against the module's open to close\n");
    std::printf("%-16s %10s %10s %10s\n", "image", "reader", "sequence", "x module");
    for (const auto& bench : cases) {
        const double r = reporter.rate("reader/" + bench.name),
                     q = reporter.rate("open_to_close/" + bench.name);
        if (r == 0 || q == 0) continue;
        std::printf("%-16s %10.0f %10.0f %10.2f\n", bench.name.c_str(), r / 1e6, q / 1e6, q / r);
    }

    // Memory does not grow with the height: W1 beside the same file four
    // times as tall.
    std::printf("\nmemory per decode: line buffer asked of the host, extent the module wrote\n");
    std::printf("%-16s %8s %14s %14s %16s\n", "image", "lines", "line buffer", "written", "allocs in reads");
    for (const std::uint16_t height : {std::uint16_t{16000}, std::uint16_t{64000}}) {
        const qfbench::BenchImage image = qfbench::bilevelW1(height);
        const MemoryUse use = memoryUse(image);
        std::printf("%-16s %8u %14u %14u %16zu\n", image.name.c_str(), height, use.lineBuffer, use.written,
                    use.allocsInReads);
    }
    benchmark::Shutdown();
    return 0;
}
