// SPDX-License-Identifier: MIT
// Libraries loaded at run time: what a missing file or a missing function
// leaves, and that a found function is the one asked for, also when a list
// of members binds them.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "runtime_library.h"

// Declared, never defined: no library has it.
extern "C" int qf_no_such_function(int);

namespace {

using qfimg::RuntimeLibrary;

// Members named apart from their symbols, one that no library exports.
#define QF_TEST_SYMBOLS(X) X(checksum, adler32) X(missing, qf_no_such_function) X(crc, crc32)
struct TestLibrary {
    QFIMG_LIBRARY_MEMBERS(QF_TEST_SYMBOLS)
};

TEST(RuntimeLibrary, MissingFileIsNotOpenedAndSaysWhy) {
    RuntimeLibrary so("libqf-no-such-library.so.9");
    EXPECT_FALSE(so.opened());
    EXPECT_FALSE(so.complete());
    EXPECT_NE(so.error().find("libqf-no-such-library.so.9"), std::string::npos) << so.error();
    decltype(&::crc32) fn = &::crc32;
    so.take(fn, "crc32");
    EXPECT_EQ(fn, nullptr);
}

TEST(RuntimeLibrary, FirstMissingFunctionIsTheErrorAndFoundOnesWork) {
    RuntimeLibrary so("libz.so.1");
    ASSERT_TRUE(so.opened()) << so.error();
    decltype(&::adler32) adler = nullptr;
    so.take(adler, "adler32");
    EXPECT_TRUE(so.complete());
    ASSERT_NE(adler, nullptr);
    const char text[] = "Wikipedia";
    EXPECT_EQ(adler(1, reinterpret_cast<const Bytef*>(text), std::strlen(text)), 0x11E60398u);

    void (*missing)() = &::abort;
    so.take(missing, "qf_no_such_function");
    void (*alsoMissing)() = nullptr;
    so.take(alsoMissing, "qf_nor_this_one");
    EXPECT_EQ(missing, nullptr);
    EXPECT_FALSE(so.complete());
    EXPECT_EQ(so.error(), "libz.so.1 has no qf_no_such_function");
}

TEST(RuntimeLibrary, AListOfMembersIsBoundByTheSymbolsNames) {
    RuntimeLibrary so("libz.so.1");
    ASSERT_TRUE(so.opened()) << so.error();
    TestLibrary lib;
    lib.takeFrom(so);
    const char text[] = "Wikipedia";
    ASSERT_NE(lib.checksum, nullptr);
    EXPECT_EQ(lib.checksum(1, reinterpret_cast<const Bytef*>(text), std::strlen(text)), 0x11E60398u);
    ASSERT_NE(lib.crc, nullptr);
    EXPECT_EQ(lib.crc(0, reinterpret_cast<const Bytef*>(text), std::strlen(text)),
              ::crc32(0, reinterpret_cast<const Bytef*>(text), std::strlen(text)));
    EXPECT_EQ(lib.missing, nullptr);
    EXPECT_EQ(so.error(), "libz.so.1 has no qf_no_such_function");
}

}  // namespace
