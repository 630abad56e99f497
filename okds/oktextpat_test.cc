// The test framework comes first: the X toolkit headers that okds brings in
// define macros (None, Bool, ...) that clash with its internals.
#include <gtest/gtest.h>

#include "okds/okds.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Runs the fixed-text and regular-expression searches over tables of expected offsets. Most cases
// go through bracket(), which calls all three find operations of a pattern on one buffer and hands
// back the two offsets as a Found for the test to compare. Further tests look at the skip table,
// counted patterns, expressions that do not compile, copying, and the check for expression
// characters.
struct Found {
    int start, end;
};

// Also requires findBuffer and findEndBuffer to agree with bracketBuffer, so each table row
// exercises all three.
Found bracket(OkTextPat& p, const char* buffer)
{
    // 99 is not an expected offset in these tests, so an output left unwritten shows up as a
    // mismatch.
    int start = 99, end = 99;
    const unsigned n = static_cast<unsigned>(std::strlen(buffer));
    const int ret = p.bracketBuffer(buffer, n, start, end);
    EXPECT_EQ(start, p.findBuffer(buffer, n)) << buffer;
    EXPECT_EQ(end, p.findEndBuffer(buffer, n)) << buffer;
    (void)ret;
    return {start, end};
}

TEST(OkSLinearPat, FindsFixedTexts)
{
    // The end is the start plus the length: "abcab" found at 2 ends at 7. An empty pattern matches
    // at 0 and also ends at 0, so only the start tells it from no match (-1, 0).
    struct Case {
        const char* pattern;
        const char* buffer;
        int start, end;
    } cases[] = {
        {"abcab", "xxabcabx", 2, 7},
        {"", "anything", 0, 0},
        {"", "", 0, 0},
        {"longer", "long", -1, 0},
        {"whole", "whole", 0, 5},
        {"b", "abcb", 1, 2},
        {"needle", "haystack with a needle in it", 16, 22},
        {"aab", "aaaaab", 3, 6},
        {"Case", "case", -1, 0},
        {"\xE9t\xE9", "\xC9t\xE9 \xE9t\xE9", 4, 7}, // bytes above 127
    };
    for (auto& c : cases) {
        OkSLinearPat p(c.pattern, 0);
        Found f = bracket(p, c.buffer);
        EXPECT_EQ(f.start, c.start) << c.pattern << " in " << c.buffer;
        EXPECT_EQ(f.end, c.end) << c.pattern << " in " << c.buffer;
        int s, e;
        EXPECT_EQ(p.bracketBuffer(c.buffer, std::strlen(c.buffer), s, e), c.start);
    }
}

TEST(OkSLinearPat, SkipTableAndExplicitLengths)
{
    // The skip is the distance from a byte's last place before the final position to that final
    // position. In "abcab" the final index is 4, so 'a' at 3 gives 1, 'c' at 2 gives 2 and 'b' at
    // 1 gives 3; absent bytes give the full length, 5.
    OkSLinearPat p("abcab", 0);
    EXPECT_EQ(p.skip[static_cast<unsigned char>('a')], 1u);
    EXPECT_EQ(p.skip[static_cast<unsigned char>('b')], 3u);
    EXPECT_EQ(p.skip[static_cast<unsigned char>('c')], 2u);
    EXPECT_EQ(p.skip[static_cast<unsigned char>('x')], 5u);
    EXPECT_EQ(p.skip[0xFF], 5u);

    // A counted pattern may hold a NUL; only n bytes of the buffer count.
    OkSLinearPat nul("a\0b", 3);
    const char buffer[] = "xa\0bx";
    EXPECT_EQ(nul.findBuffer(buffer, 5), 1);
    // The match covers bytes 1 to 3, so a count of 3 cuts off its last byte.
    EXPECT_EQ(nul.findBuffer(buffer, 3), -1);

    OkSLinearPat fromStr(OkStr("lib"));
    EXPECT_EQ(fromStr.findEndBuffer("mylibrary", 9), 5);
}

TEST(OkRegEx, MatchesLeftmost)
{
    // "b*" on "abc" gives the empty match at 0, not the longer one at 1: leftmost wins.
    struct Case {
        const char* expression;
        const char* buffer;
        int start, end;
    } cases[] = {
        {"xelalias[ ]*=[ ]*\"", "title=\"T\" xelalias = \"name\"", 10, 22},
        {"xelalias[ ]*=[ ]*\"", "xelalias=\"n\"", 0, 10},
        {"xelalias[ ]*=[ ]*\"", "xelalias \"n\"", -1, 0},
        {"b*", "abc", 0, 0},
        {"ab*c", "xxabbbcx", 2, 7},
        {"^start", "not start", -1, 0},
        {"[0-9][0-9]*", "page 123 of 9", 5, 8},
    };
    for (auto& c : cases) {
        OkRegEx r(c.expression);
        ASSERT_TRUE(r.isValid()) << c.expression;
        Found f = bracket(r, c.buffer);
        EXPECT_EQ(f.start, c.start) << c.expression << " in " << c.buffer;
        EXPECT_EQ(f.end, c.end) << c.expression << " in " << c.buffer;
    }
}

TEST(OkRegEx, InvalidExpressionsFindNothing)
{
    // The bracket is never closed, so compilation fails; -2 keeps this apart from a plain miss,
    // -1.
    OkRegEx r("a[b");
    EXPECT_FALSE(r.isValid());
    for (const char* buffer : {"", "a[b", "abc"}) {
        Found f = bracket(r, buffer);
        EXPECT_EQ(f.start, -2);
        EXPECT_EQ(f.end, 0);
    }
}

TEST(OkRegEx, CopyAndAssignmentRecompile)
{
    auto original = std::make_unique<OkRegEx>("b+c");
    OkRegEx copy(*original);
    // With the original destroyed, the copy must work from its own expression.
    original.reset();
    EXPECT_EQ(copy.findBuffer("abbc", 4), 1);

    copy = "[";
    EXPECT_FALSE(copy.isValid());
    copy = "c";
    EXPECT_EQ(copy.findEndBuffer("abc", 3), 3);

    OkRegEx other("z");
    copy = other;
    EXPECT_EQ(copy.findBuffer("xyz", 3), 2);
    copy = copy; // its own text
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.findBuffer("xyz", 3), 2);
}

TEST(OkIsRegEx, LooksForExpressionCharacters)
{
    EXPECT_FALSE(OkIsRegEx("index"));
    EXPECT_FALSE(OkIsRegEx(""));
    EXPECT_FALSE(OkIsRegEx("plain words, no-symbols"));
    for (const char* s : {"a.b", "a+", "*", "^a", "a$", "(x)", "{2}", "[ab]", "x)"})
        EXPECT_TRUE(OkIsRegEx(s)) << s;
}

} // namespace
