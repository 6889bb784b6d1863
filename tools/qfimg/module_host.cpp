// SPDX-License-Identifier: MIT
#include "module_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <stdexcept>

namespace qfimg {

namespace {

constexpr std::uint16_t kHostLevel = 30;

// The per-decode state that user1 points at.
struct Job {
    ImgProc* proc = nullptr;
    LineConsumer* consumer = nullptr;
    ImageInfo info;
    std::uint32_t lines = 0;
    std::uint32_t dataEndedAt = 0;  // first line that needed bytes past the end
    bool done = false;
    bool stop = false;
};

// Reading stops between decoded lines, so that the host can ask the module
// where its input stands (VwStreamTell) after every one. Never while copies
// of a replicated line are owed: a stop then would lose them.
std::int32_t onSignal(std::int32_t code, std::int32_t, void* user1, void*) {
    auto* job = static_cast<Job*>(user1);
    if (code == SignalImageDone) job->done = true;
    return job->stop || job->proc->save.repeatCount <= 1 ? 1 : 0;
}

void onSection(std::int32_t, std::int32_t, std::int32_t, void*, void*) {}

void onHeader(const BitmapHeader* header, void* user1, void*) {
    static_cast<Job*>(user1)->info.header = *header;
}

void onPaletteOpen(void* user1, void*) { static_cast<Job*>(user1)->info.palette.clear(); }

void onPaletteColor(std::int32_t r, std::int32_t g, std::int32_t b, void* user1, void*) {
    static_cast<Job*>(user1)->info.palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
}

void onPaletteClose(void*, void*) {}

void onLine(const std::uint8_t* line, void* user1, void*) {
    auto* job = static_cast<Job*>(user1);
    ++job->lines;
    if (job->stop) return;
    if (!job->consumer->line(line, job->proc->lineBytes)) job->stop = true;
}

template <class Fn>
SoRtn routine(Fn fn) {
    return reinterpret_cast<SoRtn>(fn);
}

}  // namespace

Module::Module(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
    auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(dlsym(handle_, "VwGetRtns"));
    if (getRtns == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path + " is not the GEM IMG module: it has no VwGetRtns");
    }
    getRtns(&table_, kHostLevel);
    for (unsigned s : {EntryStreamOpen, EntryStreamSection, EntryStreamRead, EntryLocalUp, EntryLocalDown,
                       EntryAllocProc, EntryFreeProc, EntrySetUser, EntrySetSoRtn, EntryStreamClose})
        if (table_.slot[s] == nullptr) {
            dlclose(handle_);
            throw std::runtime_error(path + ": the entry table lacks slot " + std::to_string(s));
        }
    entry<decltype(&VwLocalUp)>(EntryLocalUp)(nullptr, &local_, &defaults_);
}

Module::~Module() {
    void* hostValue = nullptr;
    entry<decltype(&VwLocalDown)>(EntryLocalDown)(local_, &hostValue);
    dlclose(handle_);
}

std::string Module::besideProgram() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "libqf_img.so";
    std::string self(buf, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "libqf_img.so";
}

std::string Module::version() const {
    std::string text;
    // `version` points at a NUL; the marker "NAME=VERSION" follows it.
    if (const auto* marker = static_cast<const char* const*>(dlsym(handle_, "version"));
        marker != nullptr && *marker != nullptr) {
        const std::string m(*marker + 1);
        const std::size_t eq = m.find('=');
        text = eq == std::string::npos ? m : m.substr(eq + 1);
    }
    if (table_.slot[EntryGetInfo] != nullptr) {
        const auto getInfo = entry<decltype(&VwGetInfo)>(EntryGetInfo);
        char date[16] = {}, time[16] = {};
        if (getInfo(date, 8) == 1 && getInfo(time, 9) == 1) {
            date[sizeof date - 1] = time[sizeof time - 1] = '\0';
            text += (text.empty() ? "built " : ", built ") + std::string(date) + " " + time;
        }
    }
    return text;
}

DecodeResult Module::decode(const InputFile& in, LineConsumer& consumer, bool readLines,
                            bool stopAtDataEnd) const {
    DecodeResult result;
    ImgProc* proc = entry<decltype(&VwAllocProc)>(EntryAllocProc)();
    if (proc == nullptr) return result;  // openResult 0, not opened: no record

    Job job;
    job.proc = proc;
    job.consumer = &consumer;
    entry<decltype(&VwSetUser)>(EntrySetUser)(&job, nullptr, proc);
    const auto setRtn = entry<decltype(&VwSetSoRtn)>(EntrySetSoRtn);
    setRtn(RtnIdSignal, routine(&onSignal), proc);
    setRtn(RtnIdSection, routine(&onSection), proc);
    setRtn(RtnIdImageHeader, routine(&onHeader), proc);
    setRtn(RtnIdPaletteOpen, routine(&onPaletteOpen), proc);
    setRtn(RtnIdPaletteColor, routine(&onPaletteColor), proc);
    setRtn(RtnIdPaletteClose, routine(&onPaletteClose), proc);
    setRtn(RtnIdLine, routine(&onLine), proc);

    HostIo io(in);
    std::uint8_t fileInfo[128] = {};
    result.openResult =
        entry<decltype(&VwStreamOpen)>(EntryStreamOpen)(&io.handle, ImgFileTypeId, nullptr, fileInfo, proc);
    if (result.openResult == ImgOk) {
        result.opened = true;
        std::memcpy(job.info.fileType, fileInfo + 24, sizeof job.info.fileType - 1);
        entry<decltype(&VwStreamSection)>(EntryStreamSection)(&io.handle, proc);
        job.info.lineBytes = proc->lineBytes;
        if (!consumer.start(job.info)) {
            job.stop = true;
        } else if (readLines) {
            const auto read = entry<decltype(&VwStreamRead)>(EntryStreamRead);
            const auto tell = table_.slot[EntryStreamTell] != nullptr
                                  ? entry<decltype(&VwStreamTell)>(EntryStreamTell)
                                  : nullptr;
            // Every call ends between two lines and decodes one line of the
            // file (its copies included); one that delivers nothing means
            // the record is at its last line already. A told position past
            // the end of the file means that line was made of the
            // end-of-data fill (a short read ends the module's input, so the
            // I/O object alone cannot tell a truncated file from a whole one).
            while (!job.done && !job.stop && proc->save.lineNo < proc->header.hdrHeight) {
                const std::uint32_t before = job.lines;
                read(&io.handle, proc);
                if (job.lines == before) break;
                if (tell == nullptr || job.dataEndedAt != 0) continue;
                tell(&io.handle, proc);
                if (proc->save.savePos > in.size()) {
                    job.dataEndedAt = before + 1;
                    job.stop = stopAtDataEnd;
                }
            }
        }
        result.stoppedByConsumer = job.stop;
        result.complete = job.done;
    }
    entry<decltype(&VwStreamClose)>(EntryStreamClose)(&io.handle, proc);
    entry<decltype(&VwFreeProc)>(EntryFreeProc)(proc);

    result.linesDelivered = job.lines;
    result.dataEnded = job.dataEndedAt != 0;
    result.dataEndedAtLine = job.dataEndedAt;
    result.readFailed = io.readFailed;
    result.readErrno = io.readErrno;
    return result;
}

}  // namespace qfimg
