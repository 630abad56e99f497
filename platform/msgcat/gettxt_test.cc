#include "platform/msgcat/gettxt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

class GettxtTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(std::getenv("HOME")) / "msgs";
        fs::create_directories(dir / "xx_YY" / "LC_MESSAGES");
        std::ofstream(dir / "xx_YY" / "LC_MESSAGES" / "demo")
            << "first\n\nthird with\\ttab\\nand newline\n";
        setenv("KESTRIN_MSGDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KESTRIN_MSGDIR");
        setenv("LC_ALL", "C", 1);
        std::setlocale(LC_ALL, "C");
    }
    fs::path dir;
};

TEST_F(GettxtTest, CLocaleAlwaysGivesTheFallback) {
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ(gettxt("demo:1", "fallback"), "fallback");
}

TEST_F(GettxtTest, LooksMessagesUpByNumberInTheLocalesCatalog) {
    // The test locale is not installed, so set the category name by hand
    // through a locale that exists; the catalog name drives the lookup.
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    fs::create_directories(dir / "C.UTF-8" / "LC_MESSAGES");
    fs::copy_file(dir / "xx_YY" / "LC_MESSAGES" / "demo", dir / "C.UTF-8" / "LC_MESSAGES" / "demo");

    struct Case { const char *id; const char *want; } cases[] = {
        {"demo:1", "first"},
        {"demo:2", "fb"},                      // empty line: fallback
        {"demo:3", "third with\ttab\nand newline"},
        {"demo:4", "fb"},                      // past the end
        {"demo:0", "fb"},
        {"demo:x", "fb"},
        {"demo", "fb"},
        {"other:1", "fb"},                     // no such catalog
        {"../demo:1", "fb"},                   // names never leave the catalog folder
    };
    for (const auto &c : cases) EXPECT_STREQ(gettxt(c.id, "fb"), c.want) << c.id;
}

TEST_F(GettxtTest, NullIdGivesTheFallback) {
    EXPECT_STREQ(gettxt(nullptr, "fb"), "fb");
}
