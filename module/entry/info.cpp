// SPDX-License-Identifier: MIT
// VwGetInfo and the version marker.
#include <cstring>

#include "qf_img/entry_points.h"

namespace {

// One NUL, then the marker text: read through `version` the string is empty.
constexpr char kVersionMarker[] = "\0KAZ_VER=8.5.8.210.2512230113";
static_assert(sizeof kVersionMarker == 30);

// "Mmm dd yyyy" and "hh:mm:ss": from SOURCE_DATE_EPOCH through the build
// when it is set (a reproducible build), else the compiler's own.
#ifdef QF_BUILD_DATE
constexpr char kBuildDate[] = QF_BUILD_DATE;
constexpr char kBuildTime[] = QF_BUILD_TIME;
#else
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
#endif
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);

void put16(void* answer, std::uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void put32(void* answer, std::uint32_t value) { std::memcpy(answer, &value, sizeof value); }

enum class Answer { Word, Long, FileTypeId, BuildDate, BuildTime };

// One row a query code. Codes 4 to 6 and 10 to 13 have fixed answers whose
// meaning the host alone knows.
// (cppcheck does not see the members read through the loop of VwGetInfo)
struct InfoRow {
    std::uint16_t code;
    // cppcheck-suppress unusedStructMember
    Answer kind;
    std::uint32_t value;
};

constexpr InfoRow kQueries[] = {
    {1, Answer::Word, sizeof(ImgSave)},         // also the offset of the image header
    {2, Answer::Word, offsetof(ImgProc, rtn)},  // the routine slots in the record
    {3, Answer::Word, sizeof(ImgLocal)},        // the module-level block
    {4, Answer::Word, 400},
    {5, Answer::Word, 440},
    {6, Answer::Word, 1},
    {7, Answer::FileTypeId, 0},  // from ImgId
    {8, Answer::BuildDate, 0},
    {9, Answer::BuildTime, 0},
    {10, Answer::Word, 0},
    {11, Answer::Word, 0},
    {12, Answer::Long, 0x12345678u},
    {13, Answer::Long, 0},
};

}  // namespace

extern "C" const char* const version = kVersionMarker;

extern "C" std::int32_t VwGetInfo(void* answer, std::uint16_t code) {
    if (answer == nullptr) return 0;
    for (const InfoRow& row : kQueries) {
        if (row.code != code) continue;
        switch (row.kind) {
            case Answer::Word: put16(answer, static_cast<std::uint16_t>(row.value)); break;
            case Answer::Long: put32(answer, row.value); break;
            case Answer::FileTypeId: put16(answer, ImgId.typeId); break;
            case Answer::BuildDate: std::memcpy(answer, kBuildDate, sizeof kBuildDate); break;
            case Answer::BuildTime: std::memcpy(answer, kBuildTime, sizeof kBuildTime); break;
        }
        return 1;
    }
    return 0;
}
