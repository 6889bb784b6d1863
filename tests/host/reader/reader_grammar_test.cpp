// SPDX-License-Identifier: MIT
// The corners of the run grammar in the reader's own decoder, on coded data
// written byte by byte: what each gives, and that FFmpeg gives the same.
#include <gtest/gtest.h>

#include "reader_support.h"
#include "support/img_file.h"

namespace readertest {
namespace {

// An 8-plane file without a palette (grey), `width` pixels wide, with the
// coded data as given.
Bytes greyFile(std::uint16_t width, std::uint16_t height, const Bytes& data, std::uint16_t patternLen = 2) {
    qf::format::ImgHeader h;
    h.planes = 8;
    h.width = width;
    h.height = height;
    h.patternLen = patternLen;
    Bytes file;
    qf::format::writeHeader(h, file);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

Bytes repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }
using qftest::cat;

struct Corner {
    const char* name;
    Bytes file;
    std::uint32_t rowsFromFile;  // rows before the data ends
    // Plane values expected at (x, y), or none to rely on FFmpeg alone.
    std::vector<std::pair<std::pair<unsigned, unsigned>, unsigned>> values;
    // FFmpeg gives the same. Not for a replication record inside a scan
    // line: the reader replicates the whole line, FFmpeg only the planes
    // after the record.
    bool asFfmpeg = true;
    // The data ends inside scan line rowsFromFile: what it holds of it is shown.
    bool keepsPart = false;
};

// Width 8: one byte a plane row, eight rows a scan line; a byte 0xFF in
// plane k gives bit k to all eight pixels.
std::vector<Corner> corners() {
    return {
        {"literal_count_zero_is_256_bytes",
         greyFile(8, 32, cat({{0x80, 0x00}, repeat(255, 0x00), {0xFF}})),
         32,
         {{{0, 0}, 0}, {{7, 31}, 128}}},
        {"solid_runs_pass_from_row_to_row_and_line_to_line",
         greyFile(8, 3, {0x8C, 0x0C}),  // twelve rows of 0xFF, then twelve of 0x00
         3,
         {{{0, 0}, 255}, {{0, 1}, 15}, {{0, 2}, 0}}},
        {"pattern_runs_copy_their_bytes_n_times",
         greyFile(8, 2, {0x00, 0x08, 0xFF, 0x00}),  // eight copies of FF 00
         2,
         {{{0, 0}, 0x55}, {{0, 1}, 0x55}}},
        {"replication_zero_stands_for_256_rows",
         greyFile(8, 300, cat({{0x00, 0x00, 0xFF, 0x00}, {0x81, 0x07}, {0x00, 0x00, 0xFF, 0x2C}, {0x08}})),
         300,
         {{{3, 0}, 1}, {{3, 255}, 1}, {{3, 256}, 0}, {{3, 299}, 0}}},
        {"a_skip_keeps_the_row_before",
         greyFile(8, 2, {0x81, 0x07, 0x00, 0x00, 0x00, 0x87, 0x01}),  // row 2's plane 0 kept as row 1's
         2,
         {{{0, 0}, 1}, {{0, 1}, 255}}},
        {"replication_in_the_middle_of_a_scan_line",
         greyFile(8, 4, {0x84, 0x00, 0x00, 0xFF, 0x03, 0x84, 0x08}),
         4,
         {{{0, 0}, 0xFF}, {{0, 2}, 0xFF}, {{0, 3}, 0x00}},
         false},
        {"a_pattern_cut_short_by_the_end",
         greyFile(8, 2, {0x81, 0x00, 0x05, 0xAA}),
         0,
         {{{0, 0}, 1}, {{7, 0}, 1}},
         true,
         true},
        {"data_ends_inside_the_second_scan_line",
         greyFile(8, 3, {0x88, 0x83}),
         1,
         {{{0, 0}, 255}, {{0, 1}, 7}, {{7, 1}, 7}},
         true,
         true},
        {"data_ends_between_scan_lines", greyFile(8, 3, {0x88}), 1, {{{0, 0}, 255}}},
    };
}

class Grammar : public ReadsEachCase<Corner> {};

TEST_P(Grammar, GivesWhatFfmpegGives) {
    const Corner& c = GetParam();
    const Read& r = read();
    if (c.rowsFromFile < info().height) {
        EXPECT_EQ(r.result.outcome, reader::ReadResult::EndedEarly);
        EXPECT_EQ(r.result.firstMissingRow, c.rowsFromFile);
        EXPECT_EQ(r.result.keptPart, c.keepsPart);
    } else {
        EXPECT_EQ(r.result.outcome, reader::ReadResult::Complete);
    }
    // Plane value f is grey 255 - (f with its bits reversed).
    for (const auto& [at, f] : c.values) {
        unsigned rev = 0;
        for (unsigned k = 0; k < 8; ++k) rev |= ((f >> k) & 1u) << (7 - k);
        EXPECT_EQ(r.image.rgb[(std::size_t{at.second} * info().width + at.first) * 3], 255 - rev)
            << at.first << "," << at.second;
    }
    if (!c.asFfmpeg) return;
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::optional<RgbImage> ff = ffmpegDecode(c.file);
    ASSERT_TRUE(ff);
    // FFmpeg leaves the rows past the end black; the reader writes them white.
    RgbImage ours = r.image;
    for (std::size_t i = std::size_t{c.rowsFromFile + (c.keepsPart ? 1 : 0)} * info().width * 3;
         i < ours.rgb.size(); ++i) {
        EXPECT_EQ(ours.rgb[i], 255);
        ours.rgb[i] = ff->rgb.size() > i ? ff->rgb[i] : 0;
    }
    std::string where;
    EXPECT_EQ(mismatches(ours, *ff, where), 0u) << where;
}

INSTANTIATE_TEST_SUITE_P(Corners, Grammar, ::testing::ValuesIn(corners()),
                         [](const ::testing::TestParamInfo<Corner>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace readertest
