// SPDX-License-Identifier: MIT
// Building GEM IMG files byte by byte for tests, and opening them in a record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gem_format.h"
#include "support/memory_file.h"
#include "support/module_api.h"
#include "support/routine_log.h"

namespace qftest {

// The format's header with the tests' own defaults, not the format's: one
// plane, pattern length 1, one line of 8 pixels.
struct TestHeader : qf::format::ImgHeader {
    TestHeader() {
        patternLen = 1;
        width = 8;
        height = 1;
    }
};

// A bilevel picture's header: `width` pixels, `height` lines.
TestHeader bilevel(std::uint16_t width, std::uint16_t height, std::uint16_t patternLen = 1);

// A header the module decodes to `bitsPerPixel` (1, 4, 8 or 24), `width`
// pixels wide: one or four planes, or three under a nine-word header whose
// colour word picks indexed (8) or RGB (24).
TestHeader atDepth(unsigned bitsPerPixel, std::uint16_t width = 8);

// The header of atDepth that opens as the output `format` (FormatBilevel ...).
TestHeader openedAs(std::uint32_t format);

using qf::format::Bytes;

// The parts, one after the other.
Bytes cat(std::initializer_list<Bytes> parts);

// The header's words (as the format writes them), then `data` as it stands.
Bytes imgFile(const TestHeader& header, const Bytes& data = {});

// A bilevel file under `header` whose every row is one literal run of the
// bytes that `fillRow` writes into it (planeRowBytes(header.width) of them,
// at most 255), row by row: a coding larger than the bits it stands for.
Bytes literalRows(const qf::format::ImgHeader& header,
                  const std::function<void(std::span<std::uint8_t>)>& fillRow);

// One stream of the module on an in-memory file: a record with logging
// routines installed, opened (id 1513) on the bytes given.
struct Stream {
    explicit Stream(Bytes bytes);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::int32_t open();     // VwStreamOpen, result kept in openResult
    std::int32_t section();  // VwStreamSection
    std::int32_t read();     // one VwStreamRead call
    // VwStreamRead until the image-done signal or `maxCalls` calls.
    std::size_t readAll(std::size_t maxCalls = 1u << 20);

    MemoryFile file;
    ImgProc* proc = nullptr;
    std::unique_ptr<RoutineLog> log;
    std::uint8_t fileInfo[64] = {};
    std::int32_t openResult = 1;
};

// A snapshot of every byte of a record, to show what a call left alone.
using RecordBytes = std::array<std::uint8_t, sizeof(ImgProc)>;
RecordBytes bytesOf(const ImgProc* proc);

// VwStreamTell on the stream (its result must be 0), then the saved position.
std::uint32_t tell(Stream& s);

}  // namespace qftest
