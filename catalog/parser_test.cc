// The search-expression parser with its default words.

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"

namespace {

// Runs OkParser on whole expressions and compares the query text, the return code and the state
// left behind. A table covers conversions and failures; separate tests cover the length limit, the
// words read by the constructor and the check of the proximity format. The expected texts rest on
// the default words and distance, so resources that override them would make the tests fail.
struct Case {
    const char* input;
    const char* result;  // checked only for code 0
    int code;
};

TEST(Parser, ConvertsExpressionsExactly) {
    const Case cases[] = {
        {"help", "HELP", 0},
        {"help window", "HELP WINDOW ", 0},
        {"window in motif", "WINDOW \"IN\" MOTIF ", 0},
        {"help & window", " ( HELP AND WINDOW ) ", 0},
        {"help or window & menu", " ( HELP OR  ( WINDOW AND MENU )  ) ", 0},
        {"help near window", " ( HELP within 12 words of WINDOW ) ", 0},
        {"[help window]", " ( HELP within 12 words of WINDOW ) ", 0},
        {"not (help)", " NOT HELP", 0},
        {"help or window", " ( HELP OR WINDOW ) ", 0},
        {"help,window", "HELP WINDOW ", 0},
        {"help not window", "HELP NOT WINDOW ", 0},
        {"(a) not (b)", " ( A AND  NOT B ) ", 0},
        {"a ) b", " ( A AND B ) ", 0},
        {"[a b] c", " (  ( A within 12 words of B )  AND C ) ", 0},
        {"ab*", "AB*", 0},
        {"a | b", " ( A OR B ) ", 0},
        {"\"with the menu\"", "\"WITH\" THE MENU ", 0},
        {"in & help", " ( \"IN\" AND HELP ) ", 0},
        {"[a & b]", " ( A within 12 words of B ) ", 0},
        {"a (b", "", 2},
        {"(help", "", 4},
        {"not", "", 4},
        {"in", "", 1},
        {"?", "", -1},
        {"\"help\" window", "", 5},
        {"a*", "", -1},
        {"*a", "", -1},
        {"help & a*", "", -1},
        {"\"help", "", 1},
        {"[help", "", 1},
        {"help & \" \"", "", -1},
        {"[a b", "", 1},
        {"& a b", "", 4},
        {"a &", "", 4},
        {"(a [b) c]", "", 3},
    };
    // One parser takes all the cases, so anything left over from one could show up in the next.
    OkParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parser.parse(c.input), c.code);
        // Holds because no input here is empty or overlong; those return a code without storing
        // it.
        EXPECT_EQ(parser.error, c.code);
        if (c.code == 0) {
            EXPECT_EQ(std::string(parser.result.data), c.result);
        }
        // Checked after failures too, where parse must free what parseString left on the stacks.
        EXPECT_EQ(parser.operatorStack.length(), 0u);
        EXPECT_EQ(parser.operandStack.length(), 0u);
    }
}

TEST(Parser, EmptyAndOverlongTextsKeepThePreviousResult) {
    OkParser parser;
    ASSERT_EQ(parser.parse("help"), 0);
    EXPECT_EQ(parser.parse(""), 1);
    EXPECT_EQ(parser.parse(nullptr), 1);
    // 1024 characters is the shortest length refused, and the 1023 below the longest accepted.
    std::string longText(1024, 'a');
    EXPECT_EQ(parser.parse(longText.c_str()), -1);
    EXPECT_EQ(std::string(parser.result.data), "HELP");
    // Still the 0 of the first parse.
    EXPECT_EQ(parser.error, 0);

    longText.resize(1023);
    EXPECT_EQ(parser.parse(longText.c_str()), 0);
    EXPECT_EQ(std::string(parser.result.data), std::string(1023, 'A'));
}

TEST(Parser, ReadsDefaultWords) {
    OkParser parser;
    ASSERT_EQ(parser.operatorWords.length(), 4u);
    EXPECT_EQ(parser.operatorWords[0], "OR");
    EXPECT_EQ(parser.operatorWords[3], "NOT");
    EXPECT_EQ(parser.reservedWords.length(), 16u);
    EXPECT_EQ(parser.proximityFormat, "within %d words of");
    EXPECT_EQ(parser.distance, 12);
    EXPECT_STREQ(parser.className(), "OkParser");
}

TEST(Parser, ProximityFormatIsChecked) {
    OkParser parser;
    // These conversions do not fit the one integer passed, so the default format is used.
    parser.proximityFormat = "near %s %n";
    ASSERT_EQ(parser.parse("a near b"), 0);
    EXPECT_EQ(std::string(parser.result.data), " ( A within 12 words of B ) ");
    // The same parser picks up the change, as parse reads the format on each call.
    parser.proximityFormat = "w/%d";
    ASSERT_EQ(parser.parse("a near b"), 0);
    EXPECT_EQ(std::string(parser.result.data), " ( A w/12 B ) ");
}

}  // namespace
