// The test framework comes first: the X toolkit headers that okds brings in
// define macros (None, Bool, ...) that clash with its internals.
#include <gtest/gtest.h>

#include "okds/okds.h"
#include "okds/fatal_testing.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Built from slength rather than by searching for a NUL, so NULs inside the string take part in
// comparisons: a string made from ("ab", 3) gives three characters here, not two.
std::string text(const OkStr& s)
{
    return std::string(s.data, s.slength - 1);
}

// Checks the address as well as the length, because an empty string holding a heap byte of its own
// would still read as empty.
bool isShared(const OkStr& s)
{
    return s.data == &OkStr::emptyString && s.slength == 1;
}

// In the threadsafe style the child process runs the binary again and repeats the test body up to
// the death statement, so the setup before each EXPECT_DEATH must be repeatable.
class OkStrDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(OkStr, EveryEmptyStringUsesTheSharedByte)
{
    // Each case is a factory, so its string is made inside the loop and a failure can be reported
    // under its name. The zero count is written 0u because a plain 0 would convert equally well to
    // the count and the format overload, making the call ambiguous.
    std::vector<std::pair<const char*, std::function<OkStr()>>> cases = {
        {"default", [] { return OkStr(); }},
        {"empty text", [] { return OkStr(""); }},
        {"zero count", [] { return OkStr("abc", 0u); }},
        {"removed", [] { OkStr s("abc"); s.remove(0, 3); return s; }},
        {"resized to 0", [] { OkStr s("abc"); s.resize(0, 0); return s; }},
        {"assigned empty", [] { OkStr s("abc"); s = ""; return s; }},
        {"assigned null", [] { OkStr s("abc"); s = static_cast<const char*>(nullptr); return s; }},
        {"assigned empty string", [] { OkStr s("abc"); s = OkStr(); return s; }},
        {"copied empty", [] { OkStr e; return OkStr(e); }},
        {"cut all", [] { OkStr s("abc"); s.cut(0, 3); return s; }},
        {"int with empty result", [] { return OkStr(5, ""); }},
    };
    for (auto& [name, make] : cases) {
        OkStr s = make();
        EXPECT_TRUE(isShared(s)) << name;
    }
    // Removing nothing and reserving room must both leave an empty string on the shared byte.
    OkStr empty;
    empty.remove(0, 0);
    empty.setMaxLength(20);
    EXPECT_TRUE(isShared(empty));
    // A stray write through one empty string would change every other one, so the byte is checked
    // after all the edits above.
    EXPECT_EQ(OkStr::emptyString, 0);
}

TEST(OkStr, ConstructorsCopyExactly)
{
    OkStr abc("abcdef", 3u);
    EXPECT_EQ(text(abc), "abc");
    EXPECT_EQ(abc.slength, 4u);

    // An explicit count copies past a short text's NUL.
    OkStr ab("ab", 3u);
    EXPECT_EQ(ab.slength, 4u);
    EXPECT_EQ(ab[2], '\0');
    // Equality uses the counted length, 3 against 2, while compare stops at the first NUL and sees
    // "ab" on both sides.
    EXPECT_FALSE(ab == "ab");
    EXPECT_EQ(compare(ab, "ab"), 0);

    OkStr zeros(3);
    EXPECT_EQ(zeros.slength, 4u);
    // Four bytes are read for three characters, so the closing NUL is checked too.
    EXPECT_EQ(std::string(zeros.data, 4), std::string(4, '\0'));

    OkStr copy(abc);
    // The copy needs its own buffer; with a shared one, editing or destroying either string would
    // affect the other.
    EXPECT_NE(copy.data, abc.data);
    EXPECT_TRUE(copy == abc);
    EXPECT_TRUE(abc.copy() == "abc");
}

TEST(OkStr, NumbersAndTextsAreFormatted)
{
    // Where a format does not fit, the whole of it is dropped, not just the bad conversion: "<%d>"
    // with "a" gives "a", without the brackets. A format with no conversion fits any argument and
    // is kept, so 9 with "nine" gives "nine".
    struct Case {
        const char* name;
        OkStr value;
        std::string expected;
    };
    const std::string wide = std::string(97, ' ') + "abc";
    Case cases[] = {
        {"int default", OkStr(7, nullptr), "7"},
        {"double default", OkStr(2.5, nullptr), "2.5"},
        {"float default", OkStr(0.5f, nullptr), "0.5"},
        {"text default", OkStr("some text", static_cast<const char*>(nullptr)), "some text"},
        {"int format", OkStr(42, "%05d items"), "00042 items"},
        {"double format", OkStr(3.14159, "%.2f"), "3.14"},
        {"text format", OkStr("book", "Cannot open %s."), "Cannot open book."},
        {"percent sign", OkStr(50, "%d%%"), "50%"},
        // Widths larger than any fixed work buffer.
        {"wide text", OkStr("abc", "%100s"), wide},
        {"wide int", OkStr(1, "%150d"), std::string(149, ' ') + "1"},
        // Formats that do not fit their argument fall back to the default.
        {"int given %s", OkStr(3, "%s"), "3"},
        {"int given %n", OkStr(3, "%d%n"), "3"},
        {"text given two %s", OkStr("a", "%s and %s"), "a"},
        {"text given %d", OkStr("a", "<%d>"), "a"},
        {"double given %Lf", OkStr(1.5, "%Lf"), "1.5"},
        {"float given *", OkStr(1.5f, "%*g"), "1.5"},
        {"no conversion", OkStr(9, "nine"), "nine"},
    };
    for (auto& c : cases) EXPECT_EQ(text(c.value), c.expected) << c.name;
    // With %f, 1e100 has 101 digits before the point and six after it, 108 characters in all, so
    // slength is 109.
    EXPECT_GT(OkStr(1e100, "%f").slength, 100u);
}

TEST(OkStr, AssignmentReusesOrReleasesTheBuffer)
{
    OkStr s("abcdef");
    char* buffer = s.data;
    // "xy" needs 3 bytes and the buffer already has 7.
    s = "xy";
    EXPECT_EQ(s.data, buffer); // large enough: kept
    EXPECT_EQ(text(s), "xy");
    s = "a much longer text than before";
    EXPECT_EQ(text(s), "a much longer text than before");
    s = s;
    EXPECT_EQ(text(s), "a much longer text than before");
    OkStr other("other");
    s = other;
    EXPECT_TRUE(s == other);
    EXPECT_NE(s.data, other.data);
}

TEST(OkStr, TextInsideTheOwnBufferIsSafeToUse)
{
    OkStr s("prefix/name");
    // Offset 7 is the "n" after the slash. Source and destination overlap here, so the buffer must
    // not be released or overwritten before the text has been taken from it.
    s = s.data + 7; // its own tail
    EXPECT_EQ(text(s), "name");
    s = s.data; // itself
    EXPECT_EQ(text(s), "name");

    OkStr a("abc");
    a.append(a.data); // growth may move the buffer a.data points into
    EXPECT_EQ(text(a), "abcabc");
    a.append(a.data + 4, 2);
    EXPECT_EQ(text(a), "abcabcbc");

    OkStr b("xyz");
    // Opening the gap at 1 shifts part of the source itself. The inserted text must be the one
    // from before the shift: "x" + "xyz" + "yz".
    b.insert(b.data, 1);
    EXPECT_EQ(text(b), "xxyzyz");
}

TEST(OkStr, EditingChangesTextAndLength)
{
    OkStr s;
    s.append("hello");
    s.append(' ');
    s.append("world!!", 5);
    // A count of 0 asks for the whole text, which is empty here, so nothing is added.
    s.append("", 0);
    EXPECT_EQ(text(s), "hello world");

    s.insert("big ", 6);
    EXPECT_EQ(text(s), "hello big world");
    s.insert("", 99); // nothing to insert: no position check
    // slength - 1 is the end position, just before the closing NUL, and is still valid for an
    // insertion.
    s.insert('!', s.slength - 1);
    s.insert('>', 0);
    EXPECT_EQ(text(s), ">hello big world!");

    s.remove(0, 1);
    // With the ">" gone, positions 5 to 8 hold " big".
    s.remove(5, 4);
    EXPECT_EQ(text(s), "hello world!");

    OkStr removed = s.cut(5, 6);
    EXPECT_EQ(text(removed), " world");
    EXPECT_EQ(text(s), "hello!");

    // Growing from 6 to 8 characters adds two fill bytes; the ninth byte is the closing NUL.
    s.resize(8, 0);
    EXPECT_EQ(s.slength, 9u);
    EXPECT_EQ(std::string(s.data, 9), std::string("hello!\0\0\0", 9));
    char* buffer = s.data;
    s.resize(2, 0);
    EXPECT_EQ(text(s), "he");
    EXPECT_EQ(s.data, buffer); // shortening keeps the buffer

    OkStr grown("x");
    // Reserving room changes neither text nor slength.
    grown.setMaxLength(50);
    EXPECT_EQ(text(grown), "x");
    grown.append("yz");
    EXPECT_EQ(text(grown), "xyz");

    // The last two bytes are an upper and lower case pair in Latin-1. They must stay as they are,
    // since only ASCII letters change case.
    OkStr mixed("MiXed 1\xC4\xE4");
    mixed.lower();
    EXPECT_EQ(text(mixed), "mixed 1\xC4\xE4");
    mixed.raise();
    EXPECT_EQ(text(mixed), "MIXED 1\xC4\xE4");
}

TEST(OkStr, ReadingLeavesTheStringAlone)
{
    OkStr s("abcdef");
    EXPECT_EQ(text(s.extract(2, 3)), "cde");
    // A start at the very end is valid as long as no characters are asked for.
    EXPECT_TRUE(isShared(s.extract(6, 0)));
    EXPECT_EQ(text(s.extract(4, 2)), "ef");
    EXPECT_EQ(text(s.head(2)), "ab");
    EXPECT_EQ(text(s.head(6)), "abcdef");
    EXPECT_EQ(text(s.tail(2)), "ef");
    EXPECT_TRUE(isShared(s.tail(0)));
    EXPECT_EQ(OkStr("a,b,,c").cnt(','), 3u);
    s[0] = 'A';
    EXPECT_EQ(text(s), "Abcdef");
}

TEST(OkStr, ScanningFindsPositions)
{
    const OkStr s("ab, cd;;ef");
    const unsigned len = s.slength - 1;
    // Forward scans return the index of the character found, or the length. Backward scans return
    // the position just after it, or 0: the last ";" is at 7, so nextR gives 8, and skipR from 8
    // passes both ";" and stops at 6, just after the "d".
    struct Case {
        const char* name;
        unsigned got, expected;
    } cases[] = {
        {"next c", s.next(0, ','), 2},
        {"next c at len", s.next(len, ','), len},
        {"next c none", s.next(3, ','), len},
        {"next set", s.next(0, ";, "), 2},
        {"next set counted", s.next(0, ";, ", 1), 6},
        {"skip", s.skip(2, ", "), 4},
        {"skip to end", OkStr("xxx").skip(0, 'x'), 3},
        {"nextR", s.nextR(len, ';'), 8},
        {"nextR at 0", s.nextR(0, ';'), 0},
        {"nextR none", s.nextR(2, ';'), 0},
        {"skipR", s.skipR(8, ';'), 6},
        {"skipR at 0", s.skipR(0, ';'), 0},
        {"skipR all", OkStr(";;").skipR(2, ';'), 0},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(OkStr, TokensSplitText)
{
    // token ends at a delimiter and then skips the whole run of them. The first call finds an
    // empty token at 0 and moves p past both commas to 2; at the end of the text p stays put.
    OkStr s(",,a");
    unsigned p = 0;
    EXPECT_TRUE(isShared(s.token(p, ',')));
    EXPECT_EQ(p, 2u);
    EXPECT_EQ(text(s.token(p, ',')), "a");
    EXPECT_EQ(p, 3u);
    EXPECT_TRUE(isShared(s.token(p, ',')));
    EXPECT_EQ(p, 3u);

    OkStr words("one  two\tthree");
    p = 0;
    std::vector<std::string> got;
    while (p < words.slength - 1) got.push_back(text(words.token(p, " \t")));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));

    // ptoken steps over a single delimiter, so empty fields survive. p goes 0, 2, 3, 5 and ends
    // one past the length, which is why the loop tests against slength and not slength - 1.
    OkStr fields("a,,b");
    p = 0;
    got.clear();
    while (p < fields.slength) got.push_back(text(fields.ptoken(p, ',')));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(p, 5u);

    // Going backward, p is the end of the next token: after "cd" both spaces are skipped and p is
    // 2, the end of "ab".
    OkStr back("ab  cd");
    p = 6;
    EXPECT_EQ(text(back.tokenR(p, ' ')), "cd");
    EXPECT_EQ(p, 2u);
    EXPECT_EQ(text(back.tokenR(p, " ")), "ab");
    EXPECT_EQ(p, 0u);
}

TEST(OkStr, ConcatenationBuildsOneTemporary)
{
    OkStr a("alpha"), b("beta");
    // The first join creates the temporary and the later ones append to it. It lives until the end
    // of the full expression, so the OkStr is built in time.
    OkStr joined = a | "-" | b | "-gamma";
    EXPECT_EQ(text(joined), "alpha-beta-gamma");
    EXPECT_EQ(text(OkStr("x" | b)), "xbeta");
    EXPECT_EQ(text(OkStr(a | b)), "alphabeta");
    joined = b | a;
    EXPECT_EQ(text(joined), "betaalpha");

    const std::string s50(50, 'x'), s49(49, 'y');
    {
        // 50 + 49 characters and the NUL fill the 100 byte buffer exactly.
        OkTempStr t(s50.data(), 50, s49.data(), 49);
        EXPECT_EQ(t.text, t.buffer); // 99 characters fit
        t.concat("z", 1);
        EXPECT_NE(t.text, t.buffer); // 100 do not
        EXPECT_EQ(t.count, 101u);
        EXPECT_EQ(std::string(t.text), s50 + s49 + "z");
        t.concat("!!", 2);
        EXPECT_EQ(std::string(t.text), s50 + s49 + "z!!");
    }
    OkStr x(s50.c_str());
    // The first join already makes 100 characters and moves to the heap; the second has to enlarge
    // that block.
    OkStr big = x | x | x;
    EXPECT_EQ(text(big), s50 + s50 + s50);
}

TEST(OkStr, ComparisonIsExactAndOrderingStopsAtNul)
{
    // aNul counts a NUL as its second character. It differs from a under ==, yet neither orders
    // before the other, so equal ordering does not imply equality.
    OkStr a("a"), b("b"), aNul("a", 2u);
    EXPECT_TRUE(a == "a");
    EXPECT_TRUE("a" == a);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == aNul);
    EXPECT_FALSE(a < aNul);
    EXPECT_FALSE(aNul < a);
    EXPECT_EQ(compare(a, aNul), 0);
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a);
    EXPECT_TRUE(a < "b" && "b" > a && a <= "a" && "a" >= a);
    EXPECT_FALSE(OkStr("A") == "a");
    EXPECT_LT(compare("abc", "abd"), 0);
    EXPECT_GT(compare(OkStr("b"), "a"), 0);
    // Bytes compare as unsigned values.
    EXPECT_TRUE(OkStr("\xE9") > "z");
}

TEST(OkStr, HashOfTheFirstEightBytes)
{
    EXPECT_EQ(OkStr().hash(), 0u);
    // Bytes are packed four to a word, high byte first. The last word is shifted left by 3 and
    // combined by xor with a full word before it, so "ab" gives 0x6162 * 8 = 0x30B10.
    EXPECT_EQ(OkStr("ab").hash(), ((0x61u * 256) + 0x62u) * 8);
    EXPECT_EQ(OkStr("\xFF").hash(), 0xFFu << 3); // bytes are unsigned
    EXPECT_EQ(OkStr("abcde").hash(), (0x61u << 3) ^ 0x61626364u);
    EXPECT_EQ(OkStr("abcdefghXYZ").hash(), (0x65666768u << 3) ^ 0x61626364u);
    // Bytes after the eighth do not count, so strings that share their first eight collide.
    EXPECT_EQ(OkStr("abcdefgh").hash(), OkStr("abcdefghij").hash());
}

TEST_F(OkStrDeathTest, OutOfRangeIsFatal)
{
    const char* h = "okds/okstr.h";
    OkStr s("abc");
    // ptoken takes its position by reference, so it needs a variable. The value 4 is the first
    // invalid position; 3, the end, is still allowed.
    unsigned p = s.slength;
    EXPECT_DEATH(s.next(s.slength, 'x'), FatalMessage(h, "posn<slength"));
    EXPECT_DEATH(s.skipR(9, "x"), FatalMessage(h, "posn<slength"));
    EXPECT_DEATH(s.ptoken(p, ','), FatalMessage(h, "posn<slength"));
    EXPECT_DEATH(s.insert("x", 5), FatalMessage(h, "posn<slength"));
    EXPECT_DEATH(s.insert('x', 4), FatalMessage(h, "move > 0"));
    EXPECT_DEATH(s.extract(3, 1), FatalMessage(h, "start+chars<slength"));
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0 and would pass, so the sum has to be checked without
    // wrapping.
    EXPECT_DEATH(s.extract(1, 0xFFFFFFFFu), FatalMessage(h, "start+chars<slength"));
    EXPECT_DEATH(s.remove(2, 2), FatalMessage(h, "start+chars < slength"));
    EXPECT_DEATH(s.cut(0, 4), FatalMessage(h, "start+chars < slength"));
    EXPECT_DEATH(s.head(4), FatalMessage(h, "chars<slength"));
    EXPECT_DEATH(s.tail(4), FatalMessage(h, "chars<slength"));
    EXPECT_DEATH(s[3], FatalMessage(h, "i<slength-1"));
    EXPECT_DEATH(OkStr()[0], FatalMessage(h, "i<slength-1"));
    // An empty result is fatal for floating point values, whereas the int constructor turns it
    // into the shared empty string.
    EXPECT_DEATH(OkStr(1.0, ""), FatalMessage(h, "slength>1"));
    EXPECT_DEATH(OkStr(1.0f, ""), FatalMessage(h, "slength>1"));
}

TEST_F(OkStrDeathTest, BrokenBufferInvariantsAreFatal)
{
    const char* h = "okds/okstr.h";
    // Nothing follows the bad assignment in the block, so it is the destructor that must notice
    // the null buffer.
    EXPECT_DEATH(
        {
            OkStr s;
            s.data = nullptr;
        },
        FatalMessage(h, "data"));
    // A string of slength 1 must point at the shared byte, not at some other buffer.
    EXPECT_DEATH(
        {
            static char stray[4] = "abc";
            OkStr s;
            s.data = stray;
            s.append('x');
        },
        FatalMessage(h, "data == &emptyString"));
    // The reverse case: a slength above 1 must never go with the shared byte.
    EXPECT_DEATH(
        {
            OkStr s;
            s.slength = 3;
            s.resize(0, 0);
        },
        FatalMessage(h, "data != &emptyString"));
}

} // namespace
