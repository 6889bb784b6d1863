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

}  // namespace

extern "C" const char* const version = kVersionMarker;

extern "C" std::int32_t VwGetInfo(void* answer, std::uint16_t code) {
    switch (code) {
        case 1: put16(answer, sizeof(ImgSave)); break;
        case 2: put16(answer, offsetof(ImgProc, rtn)); break;
        case 3: put16(answer, sizeof(ImgLocal)); break;
        case 4: put16(answer, 400); break;
        case 5: put16(answer, 440); break;
        case 6: put16(answer, 1); break;
        case 7: put16(answer, ImgId.typeId); break;
        case 8: std::memcpy(answer, kBuildDate, sizeof kBuildDate); break;
        case 9: std::memcpy(answer, kBuildTime, sizeof kBuildTime); break;
        case 10:
        case 11: put16(answer, 0); break;
        case 12: put32(answer, 0x12345678u); break;
        case 13: put32(answer, 0); break;
        default: return 0;
    }
    return 1;
}
