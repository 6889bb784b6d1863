// SPDX-License-Identifier: MIT
#include "module_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "gem_format.h"

namespace qf::reader {

namespace {

constexpr std::uint16_t kHostLevel = 30;

template <class Fn>
SoRtn routine(Fn fn) {
    return reinterpret_cast<SoRtn>(fn);
}

}  // namespace

struct ModuleStream::Job {
    ImgProc* proc = nullptr;
    ImageInfo* info = nullptr;
    // The lines of one read call, held back until the reader knows they
    // are the file's (see readLines); their copies are kept as a count.
    std::vector<std::uint8_t> held;
    std::uint32_t heldCopies = 0;
    bool done = false;

    static Job* of(void* user1) { return static_cast<Job*>(user1); }

    // Reading stops between decoded lines, so that the reader can ask the
    // module where its input stands (VwStreamTell) after every one. Never
    // while copies of a replicated line are owed: a stop then would lose them.
    static std::int32_t onSignal(std::int32_t code, std::int32_t, void* user1, void*) {
        Job* job = of(user1);
        if (code == SignalImageDone) job->done = true;
        return job->proc->save.repeatCount <= 1 ? 1 : 0;
    }
    static void onSection(std::int32_t, std::int32_t, std::int32_t, void*, void*) {}
    static void onHeader(const BitmapHeader* header, void* user1, void*) {
        of(user1)->info->header = *header;
    }
    static void onPaletteOpen(void* user1, void*) { of(user1)->info->palette.clear(); }
    static void onPaletteColor(std::int32_t r, std::int32_t g, std::int32_t b, void* user1, void*) {
        of(user1)->info->palette.push_back(
            {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    }
    static void onPaletteClose(void*, void*) {}
    // Within one read call every line is the same decoded line again.
    static void onLine(const std::uint8_t* line, void* user1, void*) {
        Job* job = of(user1);
        if (job->heldCopies++ == 0) job->held.assign(line, line + job->proc->lineBytes);
    }
};

Module::Module(const std::string& path) {
    // The platform libraries beside the module are loaded by their paths
    // first, where they are there: the loader then takes them as loaded,
    // instead of looking for each in the hardware-capability folders under
    // the module's RUNPATH ($ORIGIN) before the folder itself, some twenty
    // failed look-ups at every start. Elsewhere the loader's own search
    // finds them, as it would without this.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    for (const char* library : {QF_PLATFORM_LIBRARIES})
        if (void* h = dlopen((folder + library).c_str(), RTLD_NOW | RTLD_LOCAL)) platform_.push_back(h);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const std::string error = std::string("cannot load the module: ") + dlerror();
        closePlatform();
        throw std::runtime_error(error);
    }
    auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(dlsym(handle_, "VwGetRtns"));
    if (getRtns == nullptr) {
        dlclose(handle_);
        closePlatform();
        throw std::runtime_error(path + " is not the GEM IMG module: it has no VwGetRtns");
    }
    getRtns(&table_, kHostLevel);
    static constexpr unsigned kNeeded[] = {EntryStreamOpen, EntryStreamSection, EntryStreamRead, EntryLocalUp,
                                           EntryLocalDown,  EntryAllocProc,     EntryFreeProc,   EntrySetUser,
                                           EntrySetSoRtn,   EntryStreamClose};
    const auto* missing = std::find_if(std::begin(kNeeded), std::end(kNeeded),
                                       [this](unsigned s) { return table_.slot[s] == nullptr; });
    if (missing != std::end(kNeeded)) {
        dlclose(handle_);
        closePlatform();
        throw std::runtime_error(path + ": the entry table lacks slot " + std::to_string(*missing));
    }
    entry<decltype(&VwLocalUp)>(EntryLocalUp)(nullptr, &local_, &defaults_);
}

Module::~Module() {
    void* hostValue = nullptr;
    entry<decltype(&VwLocalDown)>(EntryLocalDown)(local_, &hostValue);
    dlclose(handle_);
    closePlatform();
}

void Module::closePlatform() {
    for (void* h : platform_) dlclose(h);
    platform_.clear();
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

ModuleStream::ModuleStream(const Module& module, const InputFile& in) : module_(module), in_(in), io_(in) {
    proc_ = module_.entry<decltype(&VwAllocProc)>(EntryAllocProc)();
    if (proc_ == nullptr) return;  // no record: openResult -2
    job_ = std::make_unique<Job>();
    job_->proc = proc_;
    job_->info = &info_;
    module_.entry<decltype(&VwSetUser)>(EntrySetUser)(job_.get(), nullptr, proc_);
    const auto setRtn = module_.entry<decltype(&VwSetSoRtn)>(EntrySetSoRtn);
    setRtn(RtnIdSignal, routine(&Job::onSignal), proc_);
    setRtn(RtnIdSection, routine(&Job::onSection), proc_);
    setRtn(RtnIdImageHeader, routine(&Job::onHeader), proc_);
    setRtn(RtnIdPaletteOpen, routine(&Job::onPaletteOpen), proc_);
    setRtn(RtnIdPaletteColor, routine(&Job::onPaletteColor), proc_);
    setRtn(RtnIdPaletteClose, routine(&Job::onPaletteClose), proc_);
    setRtn(RtnIdLine, routine(&Job::onLine), proc_);
    std::uint8_t fileInfo[128] = {};
    openResult_ = module_.entry<decltype(&VwStreamOpen)>(EntryStreamOpen)(&io_.handle, ImgFileTypeId, nullptr,
                                                                          fileInfo, proc_);
    if (openResult_ != ImgOk) return;
    std::memcpy(info_.fileType, fileInfo + 24, sizeof info_.fileType - 1);
    module_.entry<decltype(&VwStreamSection)>(EntryStreamSection)(&io_.handle, proc_);
    info_.lineBytes = proc_->lineBytes;
}

ModuleStream::~ModuleStream() {
    if (proc_ == nullptr) return;
    module_.entry<decltype(&VwStreamClose)>(EntryStreamClose)(&io_.handle, proc_);
    module_.entry<decltype(&VwFreeProc)>(EntryFreeProc)(proc_);
}

ReadResult ModuleStream::readLines(LineConsumer& consumer) {
    if (openResult_ != ImgOk) return {ReadResult::Failed, 0, "the module's stream is not open"};
    const auto read = module_.entry<decltype(&VwStreamRead)>(EntryStreamRead);
    const auto tell = module_.table_.slot[EntryStreamTell] != nullptr
                          ? module_.entry<decltype(&VwStreamTell)>(EntryStreamTell)
                          : nullptr;
    // Every call ends between two lines and decodes one line of the file
    // (its copies included); one that delivers nothing means the record is
    // at its last line already. A told position past the end of the file
    // means that the line was made of the end-of-data fill (a short read
    // ends the module's input, so the I/O object alone cannot tell a
    // truncated file from a whole one): that line is not handed on.
    Job& job = *job_;
    job.held.reserve(proc_->lineBytes);
    std::uint32_t lines = 0;
    bool stop = false, ended = false;
    std::uint64_t lineStart = qf::format::codedDataStart(proc_->headerWords, in_.size());
    while (!job.done && !stop && proc_->save.lineNo < proc_->header.hdrHeight) {
        job.heldCopies = 0;
        read(&io_.handle, proc_);
        if (job.heldCopies == 0) break;
        if (tell != nullptr) {
            tell(&io_.handle, proc_);
            if (proc_->save.savePos > in_.size()) {
                ended = true;
                endedLineStart_ = lineStart;
                break;
            }
            lineStart = proc_->save.savePos;
        }
        for (std::uint32_t i = 0; i < job.heldCopies && !stop; ++i) {
            ++lines;
            stop = !consumer.line(job.held.data(), job.held.size());
        }
    }
    if (io_.readFailed)
        return {ReadResult::Failed, 0, std::string("read error: ") + std::strerror(io_.readErrno)};
    if (ended) return {ReadResult::EndedEarly, lines, {}};
    if (stop) return {ReadResult::Stopped, 0, {}};
    if (job.done) return {};
    return {ReadResult::Failed, 0,
            "the module delivered " + std::to_string(lines) + " of " +
                std::to_string(proc_->header.hdrHeight) + " lines"};
}

}  // namespace qf::reader
