// SPDX-License-Identifier: MIT
// Output routines that log every call the module makes, for tests.
//
// The log installs itself in a record: user1 is the log, user2 a fixed tag,
// and every routine checks that both arrive unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qf_img/records.h"
#include "support/module_api.h"

namespace qftest {

struct RoutineCall {
    enum Kind { Signal, Section, ImageHeader, PaletteOpen, PaletteColor, PaletteClose, Line } kind;
    std::int32_t a = 0, b = 0, c = 0;  // numeric arguments in order
    const void* address = nullptr;     // header or line address
    std::vector<std::uint8_t> line;    // Line: the first lineBytes bytes
    std::uint16_t lineNo = 0;          // the record's lineNo during the call
};

class RoutineLog {
public:
    static constexpr std::uintptr_t kUser2Tag = 0x5EC0DE22;

    // Installs all seven routines (and the user values) in `proc`.
    explicit RoutineLog(ImgProc* proc);

    std::vector<RoutineCall> calls;
    // Answer to SignalLineDone; the argument counts the lines delivered so far.
    std::function<std::int32_t(std::size_t linesSoFar)> lineDoneAnswer = [](std::size_t) { return 0; };
    bool userValuesIntact = true;

    std::vector<std::vector<std::uint8_t>> lines() const;
    std::vector<std::int32_t> signals() const;
    std::size_t count(RoutineCall::Kind kind) const;
    void clear() {
        calls.clear();
        linesLogged_ = 0;
    }

    ImgProc* proc;

private:
    std::size_t linesLogged_ = 0;  // Line calls in `calls`, kept so answers cost no recount
    static RoutineLog& self(void* user1, void* user2);
    static std::int32_t onSignal(std::int32_t code, std::int32_t zero, void* u1, void* u2);
    static void onSection(std::int32_t kind, std::int32_t a, std::int32_t b, void* u1, void* u2);
    static void onHeader(const BitmapHeader* header, void* u1, void* u2);
    static void onPaletteOpen(void* u1, void* u2);
    static void onPaletteColor(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void* u2);
    static void onPaletteClose(void* u1, void* u2);
    static void onLine(const std::uint8_t* line, void* u1, void* u2);
};

}  // namespace qftest
