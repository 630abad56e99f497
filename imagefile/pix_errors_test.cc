/*
 * Checks the texts the library gives for its error codes, what pixPerror prints, and how a message
 * catalog changes the result. The catalog test writes its own catalog below HOME and points
 * KESTRIN_MSGDIR at it, so the locale, the file and the variable must be in place before the first
 * lookup. PIXerrno, the locale and the environment are shared by the whole process.
 */
#include "imagefile/imagefile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

TEST(PixErrors, Texts) {
    // 499 and 600 lie on either side of the table, and 135 is the lowest code that no longer goes
    // to strerror.
    struct Case { int code; const char *text; } cases[] = {
        {500, "read/write mode not supported"},
        {501, "could not allocate memory"},
        {502, "bad magic number - file may not be image file"},
        {503, "unreconized raster encoding"},
        {504, "unreconized image type"},
        {505, "row or channel number out of range"},
        {506, "image dimension out of range"},
        {507, "image not opened for reading"},
        {508, "unsupported bytes per pixel value"},
        {509, "image not opened for writing"},
        {510, "read row function failed"},
        {511, "less data read than expected"},
        {512, "unable to write all data"},
        {513, "invalid file descriptor"},
        {514, "cannot seek on file descriptor"},
        {515, "write mode not allowed"},
        {600, "error code 600"},
        {499, "error code 499"},
        {135, "error code 135"},
    };
    for (const auto &c : cases) EXPECT_STREQ(pixErrorString(c.code), c.text) << c.code;
    EXPECT_STREQ(pixErrorString(ENOENT), std::strerror(ENOENT));
}

TEST(PixErrors, PerrorWritesTheTextOfTheLastError) {
    struct Case { const char *prefix; const char *want; } cases[] = {
        {"viewer", "viewer: less data read than expected\n"},
        {"", "less data read than expected\n"},
        {nullptr, "less data read than expected\n"},
    };
    for (const auto &c : cases) {
        PIXerrno = 511;
        testing::internal::CaptureStderr();
        pixPerror(c.prefix);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
    }
}

TEST(PixErrors, CatalogTextsAndAnUnsafeFormat) {
    // The locale's name is also the directory name below the catalog root, so both must be the
    // same text.
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    namespace fs = std::filesystem;
    fs::path dir = fs::path(std::getenv("HOME")) / "msgs";
    fs::create_directories(dir / "C.UTF-8" / "LC_MESSAGES");
    {
        // The block ends the stream's life, which writes the catalog out before the first lookup
        // reads it.
        std::ofstream out(dir / "C.UTF-8" / "LC_MESSAGES" / "uxxelqprt");
        for (int i = 1; i <= 55; i++) {
            if (i == 41) out << "kein Speicher";
            if (i == 55) out << "Fehler %s";   // would read a string that was never passed
            out << "\n";
        }
    }
    setenv("KESTRIN_MSGDIR", dir.c_str(), 1);
    EXPECT_STREQ(pixErrorString(501), "kein Speicher");
    EXPECT_STREQ(pixErrorString(502), "bad magic number - file may not be image file");
    // "%s" does not fit the single integer argument, so the built-in format is used instead.
    EXPECT_STREQ(pixErrorString(600), "error code 600");
    // The last few results stay valid together.
    const char *first = pixErrorString(601), *second = pixErrorString(602);
    EXPECT_STREQ(first, "error code 601");
    EXPECT_STREQ(second, "error code 602");
    // Undone so that later tests in this process see the built-in texts again.
    unsetenv("KESTRIN_MSGDIR");
    std::setlocale(LC_MESSAGES, "C");
}

}  // namespace
