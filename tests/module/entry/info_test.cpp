// SPDX-License-Identifier: MIT
// The host's information queries and the module's exported data.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "gem_format.h"
#include "support/module_api.h"

using namespace qftest;

namespace {

using qf::format::Bytes;

// Low byte first: 4232 is 0x1088 and becomes {0x88, 0x10}. The casts keep the low eight bits and
// spare the braces a narrowing error.
Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

constexpr std::size_t kBuffer = 32;
// Two different fills, because a stray byte that happens to equal one of them cannot also equal
// the other.
constexpr std::uint8_t kFills[] = {0xEE, 0x11};

struct Answer {
    std::int32_t result;
    std::array<std::uint8_t, kBuffer> bytes;
};

// The buffer is longer than the longest answer asked for here (12 bytes), so the tail still
// holding the fill shows how much was written.
Answer ask(std::uint16_t code, std::uint8_t fill) {
    Answer a{};
    a.bytes.fill(fill);
    a.result = api().getInfo(a.bytes.data(), code);
    return a;
}

// The answer's bytes, then the fill untouched to the end of the buffer.
void expectAnswer(std::uint16_t code, const Bytes& answer) {
    for (std::uint8_t fill : kFills) {
        SCOPED_TRACE("code " + std::to_string(code) + ", buffer filled with " + std::to_string(fill));
        const Answer a = ask(code, fill);
        EXPECT_EQ(a.result, 1);
        // Starts as pure fill and gets the answer laid over its front, so a single comparison
        // checks both the value and the width. The answer must fit in kBuffer, as the copy has no
        // bound of its own.
        Bytes expected(kBuffer, fill);
        std::copy(answer.begin(), answer.end(), expected.begin());
        EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.end()), expected);
    }
}

// The text a code writes: everything up to the fill of the 0xEE buffer.
std::string textOf(std::uint16_t code, std::size_t length) {
    // `length` counts the closing NUL and must lie between 1 and kBuffer; the string returned is
    // one character shorter.
    const Answer a = ask(code, 0xEE);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.bytes[length - 1], 0) << "code " << code << " ends in a NUL";
    for (std::size_t i = length; i < kBuffer; ++i) EXPECT_EQ(a.bytes[i], 0xEE) << "byte " << i;
    return std::string(reinterpret_cast<const char*>(a.bytes.data()), length - 1);
}

// The caller keeps from + n within the string. The cast is needed because isdigit is undefined for
// negative char values.
bool digits(const std::string& s, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

TEST(InfoQuery, NumericCodesWriteTheirValueAndNothingElse) {
    // Codes 8 and 9 answer with text and have tests of their own. Width matters even for zeros:
    // code 10 must clear two bytes and code 13 four, with the fill intact after them.
    const std::pair<std::uint16_t, Bytes> cases[] = {
        {1, le16(12)}, {2, le16(4232)}, {3, le16(48)}, {4, le16(400)}, {5, le16(440)},
        {6, le16(1)},  {7, le16(1513)}, {10, le16(0)}, {11, le16(0)},  {12, le32(0x12345678u)},
        {13, le32(0)},
    };
    for (const auto& [code, answer] : cases) expectAnswer(code, answer);
}

TEST(InfoQuery, FileTypeIdIsTheOneInImgId) {
    const Answer a = ask(7, 0xEE);
    std::uint16_t id;
    // Copied out rather than read through a cast pointer, since the byte array promises no
    // alignment for a 16-bit value.
    std::memcpy(&id, a.bytes.data(), sizeof id);
    EXPECT_EQ(id, api().imgId->typeId);
}

TEST(InfoQuery, UnknownCodesAnswerZeroAndWriteNothing) {
    // 0 and 14 sit just outside the known range 1 to 13. 257 and 0x8001 have 1 as their low byte,
    // so a lookup on that byte alone would wrongly answer them as code 1.
    const std::uint16_t codes[] = {0, 14, 15, 255, 256, 257, 0x8001, 65535};
    for (std::uint16_t code : codes)
        for (std::uint8_t fill : kFills) {
            SCOPED_TRACE("code " + std::to_string(code));
            const Answer a = ask(code, fill);
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.end()), Bytes(kBuffer, fill));
        }
}

// No buffer: no answer, whatever the code.
TEST(InfoQuery, NullAnswerBufferAnswersZero) {
    for (std::uint16_t code = 0; code <= 14; ++code)
        EXPECT_EQ(api().getInfo(nullptr, code), 0) << "code " << code;
}

TEST(InfoQuery, BuildDateIsMonthDayYearInTwelveBytes) {
    const std::string date = textOf(8, 12);
    bool month = false;
    for (const char* m : kMonths) month = month || date.compare(0, 3, m) == 0;
    EXPECT_TRUE(month) << date;
    EXPECT_EQ(date[3], ' ') << date;
    EXPECT_TRUE((date[4] == ' ' || std::isdigit(static_cast<unsigned char>(date[4]))) &&
                std::isdigit(static_cast<unsigned char>(date[5])))
        << date;
    EXPECT_EQ(date[6], ' ') << date;
    EXPECT_TRUE(digits(date, 7, 4)) << date;
}

TEST(InfoQuery, BuildTimeIsHoursMinutesSecondsInNineBytes) {
    const std::string time = textOf(9, 9);
    EXPECT_TRUE(digits(time, 0, 2) && time[2] == ':' && digits(time, 3, 2) && time[5] == ':' &&
                digits(time, 6, 2))
        << time;
    EXPECT_LE(std::stoi(time.substr(0, 2)), 23) << time;
    EXPECT_LE(std::stoi(time.substr(3, 2)), 59) << time;
    // 60 leaves room for a leap second.
    EXPECT_LE(std::stoi(time.substr(6, 2)), 60) << time;
}

// A reproducible build takes the date and time from SOURCE_DATE_EPOCH, in UTC.
TEST(InfoQuery, BuildDateAndTimeComeFromSourceDateEpoch) {
#ifndef QF_SOURCE_DATE_EPOCH
    GTEST_SKIP() << "SOURCE_DATE_EPOCH was not set when the build was configured";
#else
    const auto epoch = static_cast<std::time_t>(QF_SOURCE_DATE_EPOCH);
    std::tm utc{};
    // gmtime_r returns null when the year cannot be represented; stopping here keeps unset fields
    // out of the expected text.
    ASSERT_NE(gmtime_r(&epoch, &utc), nullptr);
    char time[9];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    EXPECT_EQ(textOf(9, 9), time);

    // The day may be padded with a blank or a zero; everything else is fixed.
    const std::string date = textOf(8, 12);
    char blank[32], zero[32];
    // tm_mon counts from 0, so it indexes kMonths directly, while tm_year counts from 1900. For
    // day 5 the two forms give " 5" and "05"; from day 10 on they are identical.
    std::snprintf(blank, sizeof blank, "%s %2d %04d", kMonths[utc.tm_mon], utc.tm_mday, utc.tm_year + 1900);
    std::snprintf(zero, sizeof zero, "%s %02d %04d", kMonths[utc.tm_mon], utc.tm_mday, utc.tm_year + 1900);
    EXPECT_TRUE(date == blank || date == zero) << date << " for SOURCE_DATE_EPOCH " << epoch;
#endif
}

TEST(ExportedData, VersionPointsToAnEmptyStringFollowedByTheMarker) {
    static constexpr char kMarker[] = "\0KAZ_VER=8.5.8.210.2512230113";
    // One leading NUL, 28 visible characters and the literal's own closing NUL.
    static_assert(sizeof kMarker == 30);
    const char* v = *api().version;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::strlen(v), 0u);
    // The explicit length carries the comparison past the leading NUL; as C strings both sides
    // would be empty and the marker would go unchecked.
    EXPECT_EQ(std::string(v, 30), std::string(kMarker, 30));
}

TEST(ExportedData, ImgIdNamesTheFileType) {
    // The first two bytes are 1513 in little-endian order, the value code 7 answers. With the
    // third byte and 16 characters of name that makes 19 bytes, and the resize adds 17 zeros.
    Bytes expected = {0xE9, 0x05, 0x04};
    for (char c : std::string("GEM Bitmap (IMG)")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.resize(36, 0);
    const auto* p = reinterpret_cast<const std::uint8_t*>(api().imgId);
    EXPECT_EQ(Bytes(p, p + 36), expected);
}

// Entry 6 is (170, 85, 0).
TEST(ExportedData, ImgInitIsTheSixteenColourPalette) {
    // Three bytes an entry, so entry n starts at byte 3n: entry 6 is bytes 18 to 20, and 16
    // entries make 48 bytes.
    const Bytes expected = {
        0,  0,   0,   0,   0,   170, 0,   170, 0,  0,   170, 170, 170, 0,   0,   170,
        0,  170, 170, 85,  0,   170, 170, 170, 85, 85,  85,  85,  85,  255, 85,  255,
        85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,  255, 255, 255,
    };
    EXPECT_EQ(Bytes(api().imgInit, api().imgInit + 48), expected);
}
