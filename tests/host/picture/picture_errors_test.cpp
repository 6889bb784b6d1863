// SPDX-License-Identifier: MIT
// What the C calls do with files they cannot show and with calls made
// wrong: a status and a message, never a crash; the fuzz inputs replayed
// (under ASan in the asan preset).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_input.h"
#include "gem_encoder.h"
#include "picture_support.h"

namespace picturetest {
namespace {

namespace fmt = qf::format;

// The parameter is a copy, so the caller's bytes stay whole. A length above the file's size would
// pad it with zeros instead of cutting it, so n must not exceed the size.
Bytes cutAfter(Bytes file, std::size_t n) {
    file.resize(n);
    return file;
}

// The init call comes first, so that each field not set here has the library's starting value. The
// module path is kept as a bare pointer: the string must outlive the options, as the literals
// passed here do.
qf_picture_options optionsWith(std::uint64_t maxPixels, int strict, int allowPartial,
                               const char* module = nullptr, int square = 0) {
    qf_picture_options o;
    qf_picture_options_init(&o);
    o.max_pixels = maxPixels;
    o.strict = strict;
    o.allow_partial = allowPartial;
    o.module_path = module;
    o.square_pixels = square;
    return o;
}

// Asks for the caller's palette but sets neither the palette pointer nor its size. The limit of
// 2^28 pixels keeps size from being the reason for the refusal.
qf_picture_options givenWithout() {
    qf_picture_options o = optionsWith(std::uint64_t{256} << 20, 0, 0);
    o.colours = QF_PICTURE_COLOURS_GIVEN;
    return o;
}

// The 7 is copied in as bytes because converting an out-of-range number to an enum can be
// undefined in C++. The copy writes the size of an int, so the field has to be at least that wide.
qf_picture_options unknownColours() {
    qf_picture_options o = optionsWith(std::uint64_t{256} << 20, 0, 0);
    const int seven = 7;  // a choice that C callers can pass
    std::memcpy(&o.colours, &seven, sizeof seven);
    return o;
}

// Pixels twice as tall as wide: as squares, twice the rows.
qf::format::ImgHeader tallPixels() {
    qf::format::ImgHeader h;
    // 508 / 254 = 2, so a picture of 16 x 10 such pixels becomes 16 x 20 when it is squared: 320
    // pixels in place of 160.
    h.pixelWidthUm = 254;
    h.pixelHeightUm = 508;
    return h;
}

// 2^28 = 268,435,456 pixels, far above the 256,000 of the 640 x 400 chart, so cases using it are
// refused for some other reason.
const std::uint64_t kDefaultLimit = std::uint64_t{256} << 20;

// Five planes without a palette: only the module shows them, in part.
Bytes fivePlanes() { return fmt::encodePlanar(16, 2, 5, Bytes(32, 9)); }

// One row of the table below. The options are held by value, so the test can pass their address
// while the row lives; the name appears only in the trace of a failure.
struct Refusal {
    std::string name;
    Bytes file;
    qf_picture_options options;
    qf_picture_status status;
    std::string message;  // a part of the message
};

TEST(PictureOpenErrors, RefusedWithAStatusAndTheReadersMessage) {
    const std::string text = "this is a text file, not a picture at all";
    // Two rows sit right at a limit. The chart has 640 x 400 = 256,000 pixels and is allowed
    // 255,999. The tall picture is allowed exactly its own 16 x 10 = 160 pixels, so it is only the
    // squared size of 320 that goes over.
    const std::vector<Refusal> refusals = {
        {"text", Bytes(text.begin(), text.end()), optionsWith(kDefaultLimit, 0, 0), QF_PICTURE_NOT_GEM,
         "is not that of a GEM IMG file"},
        {"too short", cutAfter(fmt::sampleChart(), 10), optionsWith(kDefaultLimit, 0, 0), QF_PICTURE_NOT_GEM,
         "too short"},
        {"empty", {}, optionsWith(kDefaultLimit, 0, 0), QF_PICTURE_NOT_GEM, "too short"},
        {"over the pixel limit", fmt::sampleChart(), optionsWith(640 * 400 - 1, 0, 0), QF_PICTURE_TOO_LARGE,
         "640 x 400 = 256000 pixels"},
        {"shown in part", fivePlanes(), optionsWith(kDefaultLimit, 0, 0), QF_PICTURE_SHOWN_IN_PART,
         "planes 0 to 3"},
        {"module missing", fmt::sampleChart(), optionsWith(kDefaultLimit, 0, 0, "/nonexistent/libqf_img.so"),
         QF_PICTURE_MODULE_FAILED, "/nonexistent/libqf_img.so"},
        {"a given palette without colours", fmt::sampleColourChart(), givenWithout(), QF_PICTURE_BAD_ARGUMENT,
         "a given palette without colours"},
        {"an unknown colour choice", fmt::sampleColourChart(), unknownColours(), QF_PICTURE_BAD_ARGUMENT,
         "an unknown colour choice"},
        {"more square pixels than the limit", fmt::encodeBilevel(16, 10, Bytes(20, 0), tallPixels()),
         optionsWith(16 * 10, 0, 0, nullptr, 1), QF_PICTURE_TOO_LARGE, "pixels"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        qf_picture_error error;
        // Starting from OK makes the status check below fail if a refused open leaves the record
        // untouched.
        error.status = QF_PICTURE_OK;
        EXPECT_EQ(openBytes(r.file, error, &r.options), nullptr);
        EXPECT_EQ(error.status, r.status);
        // A search, not a comparison: the wording around the expected part may change without
        // breaking the test.
        EXPECT_NE(std::string(error.message).find(r.message), std::string::npos) << error.message;
    }
}

// Opens the same five planes that the table above sees refused, now with partial showing allowed.
// The text that was an error message there must come back as the single warning, and the rows must
// still read to the end.
TEST(PictureOpenErrors, WhatIsShownInPartOpensOnRequestWithAWarning) {
    const qf_picture_options options = optionsWith(kDefaultLimit, 0, 1);
    qf_picture_error error;
    PictureRef picture = openBytes(fivePlanes(), error, &options);
    ASSERT_TRUE(picture) << error.message;
    ASSERT_EQ(qf_picture_warning_count(picture.get()), 1u);
    EXPECT_NE(std::string(qf_picture_warning(picture.get(), 0)).find("planes 0 to 3"), std::string::npos);
    EXPECT_EQ(readRows(picture.get(), QF_PICTURE_ROWS_RGB).status, QF_PICTURE_OK);
}

TEST(PictureOpenErrors, AMissingFileIsNamedWithTheSystemsReason) {
    qf_picture_error error;
    EXPECT_EQ(qf_picture_open_file("/nonexistent/x.img", nullptr, &error), nullptr);
    EXPECT_EQ(error.status, QF_PICTURE_CANNOT_READ);
    EXPECT_NE(std::string(error.message).find("/nonexistent/x.img"), std::string::npos) << error.message;
    // This is the system's own text for a missing file, so the check depends on the platform's
    // wording and an untranslated message.
    EXPECT_NE(std::string(error.message).find("No such file"), std::string::npos) << error.message;
    // Without an error record the failure is still a null picture.
    EXPECT_EQ(qf_picture_open_file("/nonexistent/x.img", nullptr, nullptr), nullptr);
}

TEST(PictureOpenErrors, ALongMessageIsCutAtACharacterBoundary) {
    // The reader names the file with the system's reason; a long name of
    // two-byte characters makes the message longer than the record.
    std::string name = "/nonexistent/x";
    // Each pass adds two bytes, so the name is 14 + 2 x 400 = 814 bytes long.
    for (int i = 0; i < 400; ++i) name += "\xC3\xA9";  // é
    qf_picture_error error;
    EXPECT_EQ(qf_picture_open_file(name.c_str(), nullptr, &error), nullptr);
    const std::string message = error.message;
    // The prefix is 14 bytes, an even number, so half a character at the end would make the size
    // odd. This holds as long as the message begins with the name itself.
    EXPECT_EQ(message.size() % 2, 0u);  // "/nonexistent/x" and whole characters
    EXPECT_LT(message.size(), sizeof error.message);
    // One byte goes to the closing null, and at most one more is lost by dropping half a
    // character. With a record of 256 bytes, 255 would be odd, so 254 are kept, which is still
    // above 253.
    EXPECT_GT(message.size(), sizeof error.message - 3);
}

// The chart cut inside its data: rows up to the cut, then the background.
TEST(PictureReadErrors, AnEarlyEndGivesTheBackgroundOrStopsWithStrict) {
    const Bytes file = cutAfter(fmt::sampleChart(), 3000);
    // Both runs use the same cut file and must report the same status and message; they differ in
    // how many rows are delivered.
    for (int strict : {0, 1}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        const qf_picture_options options = optionsWith(kDefaultLimit, strict, 0);
        qf_picture_error error;
        PictureRef picture = openBytes(file, error, &options);
        ASSERT_TRUE(picture) << error.message;
        const Rows rows = readRows(picture.get(), QF_PICTURE_ROWS_RGB);
        EXPECT_EQ(rows.status, QF_PICTURE_ENDED_EARLY);
        EXPECT_EQ(rows.error.status, QF_PICTURE_ENDED_EARLY);
        // The two bounds show that the cut fell inside the rows, neither before the first nor
        // after the last, and they keep the arithmetic below in range.
        ASSERT_GT(rows.firstMissing, 0u);
        ASSERT_LT(rows.firstMissing, 400u);
        const std::string endsIn = "the file ends before its last line (in line " +
                                   std::to_string(rows.firstMissing + 1) + " of 400)";
        EXPECT_EQ(std::string(rows.error.message).substr(0, endsIn.size()), endsIn) << rows.error.message;
        // Strict reading stops at the first row that is not whole, so the count equals that row's
        // number. Otherwise the missing rows are filled in and all 400 arrive.
        EXPECT_EQ(rows.rows, strict ? rows.firstMissing : 400u);
        if (strict) continue;
        // The line it ends in may show what the file holds of it; the lines
        // after it are the background.
        const std::size_t firstMissingByte = std::size_t{rows.firstMissing + 1} * 640 * 3;
        // Needed before the iterator is moved. At most firstMissing is 399, which gives 400 x 640
        // x 3, exactly the end of the pixels and an empty range to check.
        ASSERT_LE(firstMissingByte, rows.pixels.size());
        EXPECT_TRUE(std::all_of(rows.pixels.begin() + static_cast<std::ptrdiff_t>(firstMissingByte),
                                rows.pixels.end(), [](std::uint8_t v) { return v == 255; }));
    }
}

// The order matters: the refused reads come first, on one open picture, then the read that
// succeeds, then one more. A refused call that used up the picture would make the good read fail.
TEST(PictureReadErrors, CallsMadeWrongAreRefused) {
    qf_picture_error error;
    EXPECT_EQ(qf_picture_open_file(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error.status, QF_PICTURE_BAD_ARGUMENT);
    EXPECT_EQ(qf_picture_open_memory(nullptr, 10, nullptr, &error), nullptr);
    EXPECT_EQ(error.status, QF_PICTURE_BAD_ARGUMENT);
    // There is nothing to check but that the call returns: closing a null picture has to be
    // harmless.
    qf_picture_close(nullptr);

    // 4 x 2 pixels of three bytes make 24 bytes, all 7, so the reading further down must return
    // them unchanged.
    const Bytes rgbFile = fmt::encodeChunky(4, 2, 24, Bytes(24, 7));
    PictureRef trueColour = openBytes(rgbFile, error);
    ASSERT_TRUE(trueColour) << error.message;
    EXPECT_EQ(qf_picture_palette_size(trueColour.get()), 0u);
    std::uint8_t rgb[3];
    EXPECT_EQ(qf_picture_palette_entry(trueColour.get(), 0, rgb), 0);
    Bytes buffer(4 * 2 * 3);
    // A stride of 4 is enough for one index byte per pixel, so the refusal comes from the missing
    // palette and not from the stride.
    EXPECT_EQ(qf_picture_read(trueColour.get(), QF_PICTURE_ROWS_INDEX, buffer.data(), 4, &error),
              QF_PICTURE_BAD_ARGUMENT);
    // Four RGB pixels need 4 x 3 = 12 bytes; 11 is the longest stride that is still too short.
    EXPECT_EQ(qf_picture_read(trueColour.get(), QF_PICTURE_ROWS_RGB, buffer.data(), 11, &error),
              QF_PICTURE_BAD_ARGUMENT);  // a stride shorter than a row
    EXPECT_EQ(qf_picture_read(trueColour.get(), QF_PICTURE_ROWS_RGB, nullptr, 12, &error),
              QF_PICTURE_BAD_ARGUMENT);
    const int seven = 7;  // a form that C callers can pass
    qf_picture_rows unknownForm;
    // Keeps the copy below from writing past the enum, or filling only part of it, should its size
    // ever differ from an int's.
    static_assert(sizeof unknownForm == sizeof seven);
    std::memcpy(&unknownForm, &seven, sizeof seven);
    // The callback would let the reading go on, so the unknown form is what gets refused.
    EXPECT_EQ(qf_picture_read_rows(
                  trueColour.get(), unknownForm, [](void*, std::uint32_t, const std::uint8_t*) { return 1; },
                  nullptr, nullptr, &error),
              QF_PICTURE_BAD_ARGUMENT);
    // None of these used up the one reading; after it, a second is refused.
    EXPECT_EQ(qf_picture_read(trueColour.get(), QF_PICTURE_ROWS_RGB, buffer.data(), 12, &error),
              QF_PICTURE_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end()), Bytes(24, 7));
    EXPECT_EQ(qf_picture_read(trueColour.get(), QF_PICTURE_ROWS_RGB, buffer.data(), 12, &error),
              QF_PICTURE_BAD_ARGUMENT);
    EXPECT_STREQ(error.message, "the picture was read already");
}

TEST(PictureReadErrors, TheCallbackStopsTheReading) {
    qf_picture_error error;
    PictureRef picture = openBytes(fmt::sampleChart(), error);
    ASSERT_TRUE(picture) << error.message;
    std::uint32_t rows = 0;
    // Without captures the lambda converts to a plain C function pointer, so its counter has to
    // travel through the user pointer. Rows 0 to 8 return 1 and go on; row 9, the tenth, returns
    // 0.
    const qf_picture_row_fn stopAtTen = [](void* user, std::uint32_t row, const std::uint8_t*) {
        ++*static_cast<std::uint32_t*>(user);
        return row < 9 ? 1 : 0;
    };
    EXPECT_EQ(qf_picture_read_rows(picture.get(), QF_PICTURE_ROWS_RGB, stopAtTen, &rows, nullptr, &error),
              QF_PICTURE_STOPPED);
    // Exactly ten: the row that asks to stop is counted, and the callback is not called again
    // after it.
    EXPECT_EQ(rows, 10u);
}

TEST(PictureIdentify, TheHeadersTestOnTheFirstBytes) {
    const Bytes chart = fmt::sampleChart();
    const std::string text = "not a picture, but a line of text";
    struct Head {
        const char* name;
        Bytes bytes;
        int expected;
    };
    Bytes zeroPlanes = chart;
    // The plane count is the big-endian word in bytes 4 and 5, and a bilevel chart has only its
    // low byte set, so clearing that byte leaves no planes.
    zeroPlanes[5] = 0;
    // The cuts at 16 and 15 bytes fix the least length that is recognised: the whole fixed header
    // is needed, and one byte fewer gives 0.
    const std::vector<Head> heads = {
        {"a GEM header", cutAfter(chart, 16), 1},
        {"a whole picture", chart, 1},
        {"15 bytes", cutAfter(chart, 15), 0},
        {"text", Bytes(text.begin(), text.end()), 0},
        {"no planes", zeroPlanes, 0},
        {"zeros", Bytes(64, 0), 0},
    };
    for (const Head& h : heads)
        EXPECT_EQ(qf_picture_identify(h.bytes.data(), h.bytes.size()), h.expected) << h.name;
    EXPECT_EQ(qf_picture_identify(nullptr, 16), 0);
}

// Opened and read in both forms: a picture whose rows all come, or a
// failure with a message; never a crash.
void expectRowsOrError(const Bytes& file, const std::string& name) {
    SCOPED_TRACE(name);
    // The file is opened anew for each form because a picture can be read only once.
    for (qf_picture_rows form : {QF_PICTURE_ROWS_RGB, QF_PICTURE_ROWS_INDEX}) {
        qf_picture_error error;
        PictureRef picture = openBytes(file, error);
        if (!picture) {
            EXPECT_NE(error.status, QF_PICTURE_OK);
            EXPECT_STRNE(error.message, "");
            // The form plays no part in opening, so trying the second one would only repeat the
            // same failure.
            return;
        }
        // Index rows need a palette; asking a true colour picture for them would be a wrong call
        // and would say nothing about the file.
        if (form == QF_PICTURE_ROWS_INDEX && qf_picture_palette_size(picture.get()) == 0) continue;
        const Rows rows = readRows(picture.get(), form);
        if (rows.status == QF_PICTURE_OK || rows.status == QF_PICTURE_ENDED_EARLY)
            EXPECT_EQ(rows.rows, qf_picture_height(picture.get()));
        else
            EXPECT_STRNE(rows.error.message, "");
    }
}

TEST(PictureFuzzInputs, HostileFilesGiveRowsOrAnError) {
    const auto inputs = qffuzz::storedInputs(
        {QF_FUZZ_DIR "/corpus", QF_FUZZ_DIR "/regressions", QF_FUZZ_DIR "/qfimg-corpus"});
    // Each input is tried twice: turned into a file by fileOfInput, and as the raw bytes.
    for (const auto& [name, input] : inputs) {
        expectRowsOrError(qffuzz::fileOfInput(input), name);
        expectRowsOrError(input, name + " as it stands");
    }
    // A missing or empty directory would leave the loop with little or nothing to do and the test
    // would still pass; this floor makes it fail.
    EXPECT_GT(inputs.size(), 700u);
}

}  // namespace
}  // namespace picturetest
