// SPDX-License-Identifier: MIT
// A whole picture read through the module and, on the same coded data, by
// the reference decoder, compared call for call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "support/img_file.h"
#include "support/reference_decoder.h"

namespace qftest {

// Reads the opened stream `s` to the end of its image (no stop requests) and
// the reference decoder, set up from the record, on the file's bytes from
// `dataStart`. Expects the same lines, the same signals, the same reading
// state and the same told position; returns the module's lines.
inline std::vector<Bytes> readBesideReference(Stream& s, std::size_t dataStart) {
    const Bytes& file = s.file.bytes();
    const std::size_t start = std::min(dataStart, file.size());
    ReferenceDecoder model(ReferenceDecoder::Setup::fromRecord(*s.proc),
                           Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.end()));
    // The line buffer is host memory, not cleared: the model starts from it.
    const std::size_t held = std::min<std::size_t>(s.proc->lineCapacity, model.mem.size());
    std::copy(s.proc->line, s.proc->line + held, model.mem.begin());
    s.log->clear();
    s.readAll();
    model.readAll(1 << 20);
    const std::vector<Bytes> lines = s.log->lines();
    EXPECT_EQ(lines, model.deliveredLines());
    std::vector<std::int32_t> modelSignals;
    for (const ModelCall& c : model.calls)
        if (!c.isLine) modelSignals.push_back(c.code);
    EXPECT_EQ(s.log->signals(), modelSignals);
    EXPECT_EQ(s.proc->save.lineNo, model.lineNo);
    EXPECT_EQ(s.proc->save.repeatCount, model.repeatCount);
    EXPECT_EQ(s.proc->save.halfToggle, model.halfToggle);
    EXPECT_EQ(tell(s), model.position(start));
    return lines;
}

}  // namespace qftest
