// In-process decode throughput through the module's real interface, beside
// memcpy and memset of the same number of bytes, so the ratio to the memory
// bound is printed at the end.
//
// Throughput counts output bytes: lineBytes for every delivered line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "bench_images.h"
#include "support/host_memory.h"
#include "support/memory_file.h"
#include "support/module_api.h"

namespace {

using qftest::api;

struct Sink {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::uint32_t lineBytes = 0;
    std::uint8_t check = 0;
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
    sink->check = static_cast<std::uint8_t>(sink->check ^ line[0] ^ line[sink->lineBytes / 2]);
}

// One whole decode, the host's full sequence from record to release.
Sink decode(qftest::MemoryFile& file) {
    const qftest::ModuleApi& m = api();
    Sink sink;
    ImgProc* proc = m.allocProc();
    m.setUser(&sink, nullptr, proc);
    m.setSoRtn(RtnIdSignal, reinterpret_cast<SoRtn>(&onSignal), proc);
    m.setSoRtn(RtnIdLine, reinterpret_cast<SoRtn>(&onLine), proc);
    for (std::int32_t id : {RtnIdSection, RtnIdImageHeader, RtnIdPaletteOpen, RtnIdPaletteColor, RtnIdPaletteClose})
        m.setSoRtn(id, nullptr, proc);
    std::uint8_t info[64];
    if (m.streamOpen(file.handle(), ImgFileTypeId, nullptr, info, proc) == 0) {
        sink.lineBytes = proc->lineBytes;
        m.streamSection(file.handle(), proc);
        while (!sink.done) m.streamRead(file.handle(), proc);
    }
    m.streamClose(file.handle(), proc);
    m.freeProc(proc);
    return sink;
}

std::map<std::string, std::uint64_t>& outputBytes() {
    static std::map<std::string, std::uint64_t> bytes;
    return bytes;
}

void decodeBench(benchmark::State& state, const qfbench::BenchImage* image) {
    qftest::MemoryFile file(image->file);
    const Sink first = decode(file);
    // Allocations while decoding: none but the record and the line buffer.
    qftest::hostmem::reset();
    decode(file);
    const auto counts = qftest::hostmem::counts();
    for (auto _ : state) {
        file.log.clear();
        Sink sink = decode(file);
        benchmark::DoNotOptimize(sink.check);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * first.bytes));
    state.counters["lines"] = static_cast<double>(first.lines);
    state.counters["file_bytes"] = static_cast<double>(image->file.size());
    state.counters["host_allocs"] = static_cast<double>(counts.allocs);
    state.counters["line_buffer"] = counts.sizes.size() > 1 ? counts.sizes[1] : 0;
    outputBytes()[image->name] = first.bytes;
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

// Collects bytes per second per benchmark for the closing ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rate[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<qfbench::BenchImage> images = {
        qfbench::bilevelNoise(), qfbench::bilevelPage(), qfbench::patternRows(), qfbench::fourPlane()};
    for (const auto& image : images) {
        qftest::MemoryFile file(image.file);
        const std::uint64_t bytes = decode(file).bytes;
        benchmark::RegisterBenchmark(("decode/" + image.name).c_str(), decodeBench, &image);
        benchmark::RegisterBenchmark(("memcpy/" + image.name).c_str(), memcpyBench, bytes);
        benchmark::RegisterBenchmark(("memset/" + image.name).c_str(), memsetBench, bytes);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-16s %12s %12s %12s %10s %10s\n", "image", "decode MB/s", "memcpy MB/s", "memset MB/s",
                "vs memcpy", "vs memset");
    for (const auto& image : images) {
        const double d = reporter.rate["decode/" + image.name], c = reporter.rate["memcpy/" + image.name],
                     s = reporter.rate["memset/" + image.name];
        if (d == 0 || c == 0 || s == 0) continue;
        std::printf("%-16s %12.0f %12.0f %12.0f %9.1f%% %9.1f%%\n", image.name.c_str(), d / 1e6, c / 1e6,
                    s / 1e6, 100 * d / c, 100 * d / s);
    }
    benchmark::Shutdown();
    return 0;
}
