// Hot-spot lines and files, parsed without a display.
#include <gtest/gtest.h>

#include <string>

#include "viewers/viewers.h"

namespace {

// Checks the line grammar, the rectangle arithmetic and the splitting of whole files on spots
// built straight from strings. The line cases come from tables whose text labels a failure, so a
// new rule usually needs just another row. The file cases run OkParseHotspots() and delete the
// spots themselves, since the array does not do it for them.
struct LineCase {
    const char* what;
    const char* line;
    int x1, y1, x2, y2, kind;
    const char* name;
    const char* target;
};

TEST(HotspotLine, FieldsAndKinds) {
    const LineCase cases[] = {
        {"figure link", "10,20,110,60 :valve.vg", 10, 20, 110, 60, 0, "", "valve.vg"},
        {"element match", "1,2,3,4 name =part7", 1, 2, 3, 4, 1, "name", "part7"},
        {"match keeps a second =", "1,2,3,4 name ==x", 1, 2, 3, 4, 1, "name", "=x"},
        {"query", "5 6 7 8\tTITLE /install procedure", 5, 6, 7, 8, 2, "TITLE", "install procedure"},
        {"unknown target", "1,2,3,4 name  target  with  two  gaps", 1, 2, 3, 4, -1, "name",
         "arget with two gaps"},
        {"name only", "1,2,3,4 word", 1, 2, 3, 4, -1, "word", ""},
        {"numbers only", "1,2,3,4", 1, 2, 3, 4, -1, "", ""},
        {"missing numbers", "7,8", 7, 8, 0, 0, -1, "", ""},
        {"leading separator", ",2,3,4,5 :f.vg", 0, 2, 3, 4, -1, "5", "f.vg"},
        {"digits then junk", "12px,0x5,-3,abc :a", 12, 0, -3, 0, 0, "", "a"},
        {"huge numbers clamp", "99999999999,-99999999999,0,0", 2147483647, -2147483647 - 1, 0, 0, -1, "", ""},
        {"CR stays in the last field", "1,2,3,4 n =t\r", 1, 2, 3, 4, 1, "n", "t\r"},
        {"colon alone", "1,2,3,4 :", 1, 2, 3, 4, 0, "", ""},
    };
    // EXPECT rather than ASSERT lets the remaining fields and rows run after a mismatch, and the
    // label tells which row failed.
    for (const auto& c : cases) {
        OkHotspot h(c.line);
        EXPECT_EQ(h.x1, c.x1) << c.what;
        EXPECT_EQ(h.y1, c.y1) << c.what;
        EXPECT_EQ(h.x2, c.x2) << c.what;
        EXPECT_EQ(h.y2, c.y2) << c.what;
        EXPECT_EQ(h.kind, c.kind) << c.what;
        EXPECT_STREQ(h.name.data, c.name) << c.what;
        EXPECT_STREQ(h.target.data, c.target) << c.what;
    }
}

TEST(HotspotLine, RectangleEdgesBelongToIt) {
    // Both edges count as inside although the width is the plain difference: x from 10 to 30
    // covers 21 columns, yet width() is 20.
    OkHotspot h("10,20,30,40");
    EXPECT_EQ(h.width(), 20);
    EXPECT_EQ(h.height(), 20);
    EXPECT_TRUE(h.isHotSpot(10, 20));
    EXPECT_TRUE(h.isHotSpot(30, 40));
    EXPECT_FALSE(h.isHotSpot(31, 40));
    EXPECT_FALSE(h.isHotSpot(30, 41));
    // Corners are kept in the order given, not sorted. With x1 = 30 and x2 = 10 no x can satisfy
    // both limits, so even a point between them misses.
    OkHotspot reversed("30,40,10,20");
    EXPECT_FALSE(reversed.isHotSpot(20, 30));
}

// What a click highlights: corners far apart (the parser clamps huge
// numbers to the ends of int) give a size clamped to int, from which the
// far corner is reached without leaving int.
TEST(HotspotLine, SizesOfFarCornersStayInInt) {
    // The smallest int is built by subtraction because 2147483648 does not fit an int literal.
    const int kMax = 2147483647, kMin = -kMax - 1;
    const struct {
        const char* line;
        int width, height;
    } cases[] = {
        {"-5,0,99999999999,1 :x", kMax, 1},
        {"-99999999999,-99999999999,99999999999,99999999999", kMax, kMax},
        {"99999999999,99999999999,-99999999999,-99999999999", kMin, kMin},
        {"10,-99999999999,-99999999999,10", kMin, kMax},
        {"2147483647,0,2147483646,5", -1, 5},
        {"30,40,10,20", -20, -20},
    };
    for (const auto& c : cases) {
        OkHotspot h(c.line);
        // In the first row x2 is clamped to 2147483647, so the true width from -5 would be
        // 2147483652; it is cut to 2147483647 and the far corner becomes 2147483642.
        EXPECT_EQ(h.width(), c.width) << c.line;
        EXPECT_EQ(h.height(), c.height) << c.line;
        // Added in long long, so that a sum outside int shows up as a failed check instead of
        // overflowing.
        const long long farX = static_cast<long long>(h.x1) + h.width(), farY = static_cast<long long>(h.y1) + h.height();
        EXPECT_TRUE(farX >= kMin && farX <= kMax && farY >= kMin && farY <= kMax) << c.line;
        // The first corner lies inside exactly when neither size is negative; a width of -1 is
        // enough to make it miss.
        EXPECT_EQ(h.isHotSpot(h.x1, h.y1), c.width >= 0 && c.height >= 0) << c.line;
    }
}

TEST(HotspotFile, CommentsBlankLinesAndLastLineWithoutFeed) {
    OkHotspotArray spots;
    OkParseHotspots("# pump\n\n\n1,1,2,2 :a.vg\n#2,2,3,3 :b.vg\n\n3,3,4,4 x =y", spots);
    ASSERT_EQ(spots.length(), 2u);
    EXPECT_STREQ(spots[0]->target.data, "a.vg");
    EXPECT_EQ(spots[1]->kind, 1);
    for (unsigned i = 0; i < spots.length(); i++) delete spots[i];

    // A fresh array is needed because parsing appends to what is already there.
    OkHotspotArray none;
    OkParseHotspots("# only comments\n\n#\n", none);
    EXPECT_EQ(none.length(), 0u);
}

TEST(HotspotFile, ThousandsOfLines) {
    std::string text;
    // Only the line feed ends a line, so the carriage return stays at the end of the target, as
    // the check on the last spot expects.
    for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",0,1,1 :f" + std::to_string(i) + "\r\n";
    OkHotspotArray spots;
    OkParseHotspots(text.c_str(), spots);
    ASSERT_EQ(spots.length(), 5000u);
    EXPECT_STREQ(spots[4999]->target.data, "f4999\r");
    for (unsigned i = 0; i < spots.length(); i++) delete spots[i];
}

}  // namespace
