// SPDX-License-Identifier: MIT
#include "support/routine_log.h"

#include <algorithm>

namespace qftest {

// Hooks a set of static callbacks into a record and turns each call the module makes into a
// RoutineCall appended to `calls`. The callbacks have no object of their own: self() gets the log
// back from user1, so the log must stay at its address while the module can still call. Each entry
// also takes save.lineNo from the record at that moment, which is why proc must outlive the calls
// too.
RoutineLog::RoutineLog(ImgProc* p) : proc(p) {
    const ModuleApi& m = api();
    m.setUser(this, reinterpret_cast<void*>(kUser2Tag), proc);
    m.setSoRtn(RtnIdSignal, reinterpret_cast<SoRtn>(&onSignal), proc);
    m.setSoRtn(RtnIdSection, reinterpret_cast<SoRtn>(&onSection), proc);
    m.setSoRtn(RtnIdImageHeader, reinterpret_cast<SoRtn>(&onHeader), proc);
    m.setSoRtn(RtnIdPaletteOpen, reinterpret_cast<SoRtn>(&onPaletteOpen), proc);
    m.setSoRtn(RtnIdPaletteColor, reinterpret_cast<SoRtn>(&onPaletteColor), proc);
    m.setSoRtn(RtnIdPaletteClose, reinterpret_cast<SoRtn>(&onPaletteClose), proc);
    m.setSoRtn(RtnIdLine, reinterpret_cast<SoRtn>(&onLine), proc);
}

RoutineLog& RoutineLog::self(void* user1, void* user2) {
    auto& log = *static_cast<RoutineLog*>(user1);
    // A wrong user2 only clears the flag, and clear() does not set it again, so one bad call stays
    // visible to a later check.
    if (reinterpret_cast<std::uintptr_t>(user2) != kUser2Tag) log.userValuesIntact = false;
    return log;
}

std::vector<std::vector<std::uint8_t>> RoutineLog::lines() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const RoutineCall& c : calls)
        if (c.kind == RoutineCall::Line) out.push_back(c.line);
    return out;
}

std::vector<std::int32_t> RoutineLog::signals() const {
    std::vector<std::int32_t> out;
    for (const RoutineCall& c : calls)
        if (c.kind == RoutineCall::Signal) out.push_back(c.a);
    return out;
}

std::size_t RoutineLog::count(RoutineCall::Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [kind](const RoutineCall& c) { return c.kind == kind; }));
}

std::int32_t RoutineLog::onSignal(std::int32_t code, std::int32_t zero, void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    // Logged before the answer is worked out, so lineDoneAnswer already finds this signal in
    // `calls`.
    log.calls.push_back({RoutineCall::Signal, code, zero, 0, nullptr, {}, log.proc->save.lineNo});
    if (code != SignalLineDone) return 0;
    // The count includes the line just delivered: after the third onLine the answer function gets
    // 3.
    return log.lineDoneAnswer(log.linesLogged_);
}

void RoutineLog::onSection(std::int32_t kind, std::int32_t a, std::int32_t b, void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    log.calls.push_back({RoutineCall::Section, kind, a, b, nullptr, {}, log.proc->save.lineNo});
}

void RoutineLog::onHeader(const BitmapHeader* header, void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    // Only the header's address is kept; reading through it later shows what is there then.
    log.calls.push_back({RoutineCall::ImageHeader, 0, 0, 0, header, {}, log.proc->save.lineNo});
}

void RoutineLog::onPaletteOpen(void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    log.calls.push_back({RoutineCall::PaletteOpen, 0, 0, 0, nullptr, {}, log.proc->save.lineNo});
}

void RoutineLog::onPaletteColor(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    log.calls.push_back({RoutineCall::PaletteColor, r, g, b, nullptr, {}, log.proc->save.lineNo});
}

void RoutineLog::onPaletteClose(void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    log.calls.push_back({RoutineCall::PaletteClose, 0, 0, 0, nullptr, {}, log.proc->save.lineNo});
}

void RoutineLog::onLine(const std::uint8_t* line, void* u1, void* u2) {
    RoutineLog& log = self(u1, u2);
    RoutineCall call{RoutineCall::Line, 0, 0, 0, line, {}, log.proc->save.lineNo};
    // The bytes are copied during the call, so the entry does not change when the buffer is
    // written again.
    call.line.assign(line, line + log.proc->lineBytes);
    log.calls.push_back(std::move(call));
    ++log.linesLogged_;
}

}  // namespace qftest
