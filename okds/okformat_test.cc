// The test framework comes first: the X toolkit headers that okds brings in
// define macros (None, Bool, ...) that clash with its internals.
#include <gtest/gtest.h>

#include "okds/okds.h"

namespace {

TEST(OkCheckedFormat, AcceptsOnlyConversionsThatFitTheArguments)
{
    const char* fallback = "FALLBACK";
    struct Case {
        const char* format;
        const char* kinds;
        bool accepted;
    } cases[] = {
        {"Cannot open %s.", "s", true},
        {"%-20.5s|", "s", true},
        {"no conversion at all", "s", true},
        {"100%% of %s", "s", true},
        {"%s in %s", "ss", true},
        {"%d of %s", "ds", true},
        {"%s in %s", "s", false},   // more conversions than arguments
        {"%d", "s", false},         // wrong kind
        {"%s", "d", false},
        {"%s %d", "ds", false},     // wrong order
        {"%n", "d", false},
        {"%s%n", "sd", false},
        {"%hhd %x %c %05u", "dddd", true},
        {"%ld", "d", false},
        {"%lld", "d", false},
        {"%zu", "d", false},
        {"%ls", "s", false},
        {"%g %.3f %le %A", "gggg", true},
        {"%Lf", "g", false},
        {"%*d", "dd", false},
        {"%.*s", "ds", false},
        {"%1$s", "s", false},
        {"%p", "s", false},
        {"%m", "", false},
        {"trailing %", "s", false},
        {"%", "", false},
    };
    for (auto& c : cases) {
        const char* got = OkCheckedFormat(c.format, c.kinds, fallback);
        EXPECT_EQ(got, c.accepted ? c.format : fallback) << c.format << " for " << c.kinds;
    }
    EXPECT_EQ(OkCheckedFormat(nullptr, "s", fallback), fallback);
}

} // namespace
