/*
 * Checks the parameter lists through their public calls: order and replacement of elements,
 * ownership of strings, copying between lists, change stamps, the image and audio defaults with
 * their frame sizes, and the clock. Each list case builds its own lists, which are destroyed when
 * it ends, so no case depends on another. Within a case the steps often build on the elements set
 * before them.
 */
#include "platform/mediaparm/mediaparm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns one list for the length of a scope. It must not be copied: both copies would destroy the
// same list. Creation is checked with EXPECT because ASSERT returns from the function, which a
// constructor does not allow.
struct List {
    dmParams *p = nullptr;
    List() { EXPECT_EQ(0, dmParamsCreate(&p)); }
    ~List() { dmParamsDestroy(p); }
};

TEST(MediaParams, ElementsKeepInsertionOrderAndReplaceInPlace)
{
    List l;
    ASSERT_EQ(0, dmParamsSetInt(l.p, "A", 1));
    ASSERT_EQ(0, dmParamsSetString(l.p, "B", "text"));
    ASSERT_EQ(0, dmParamsSetFloat(l.p, "C", 2.5));
    ASSERT_EQ(0, dmParamsSetEnum(l.p, "D", 7));
    // Replacing keeps the position and takes the new type.
    ASSERT_EQ(0, dmParamsSetString(l.p, "A", "now a string"));
    ASSERT_EQ(4, dmParamsGetNumElems(l.p));
    const char *names[] = {"A", "B", "C", "D"};
    // "A" was set first as an int, so its string type here shows that the replacement took effect
    // in position 0.
    int types[] = {DM_TYPE_STRING, DM_TYPE_STRING, DM_TYPE_FLOAT, DM_TYPE_ENUM};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(names[i], dmParamsGetElem(l.p, i));
        EXPECT_EQ(types[i], dmParamsGetElemType(l.p, i));
    }
    EXPECT_STREQ("now a string", dmParamsGetString(l.p, "A"));
    // Index 4 is one past the last element and -1 one before the first, the two nearest values out
    // of range.
    EXPECT_EQ(nullptr, dmParamsGetElem(l.p, 4));
    EXPECT_EQ(-1, dmParamsGetElemType(l.p, -1));
    EXPECT_DOUBLE_EQ(2.5, dmParamsGetFloat(l.p, "C"));
    EXPECT_EQ(7, dmParamsGetEnum(l.p, "D"));
}

TEST(MediaParams, StringsAreOwnedCopiesAndAbsentGettersGiveZero)
{
    List l;
    std::string s = "original";
    ASSERT_EQ(0, dmParamsSetString(l.p, "S", s.c_str()));
    // Changing the caller's buffer shows that the list does not point into it.
    s[0] = 'X';
    EXPECT_STREQ("original", dmParamsGetString(l.p, "S"));
    // Setting a string from the element's own value is safe.
    ASSERT_EQ(0, dmParamsSetString(l.p, "S", dmParamsGetString(l.p, "S")));
    EXPECT_STREQ("original", dmParamsGetString(l.p, "S"));

    EXPECT_FALSE(dmParamsIsPresent(l.p, "missing"));
    EXPECT_EQ(0, dmParamsGetInt(l.p, "missing"));
    EXPECT_EQ(0.0, dmParamsGetFloat(l.p, "missing"));
    EXPECT_EQ(nullptr, dmParamsGetString(l.p, "missing"));
}

TEST(MediaParams, CopyElemAndCopyAll)
{
    List a, b;
    dmParamsSetInt(a.p, "X", 3);
    dmParamsSetString(a.p, "Y", "why");
    // The target starts with "X" as a float, so the copy has to replace the type as well as the
    // value.
    dmParamsSetFloat(b.p, "X", 9.0);
    ASSERT_EQ(0, dmParamsCopyElem(a.p, "X", b.p));
    EXPECT_EQ(DM_TYPE_INT, dmParamsGetElemType(b.p, 0));
    EXPECT_EQ(3, dmParamsGetInt(b.p, "X"));
    EXPECT_EQ(-1, dmParamsCopyElem(a.p, "nothing", b.p));
    ASSERT_EQ(0, dmParamsCopyAllElems(a.p, b.p));
    // "X" was there already and only "Y" is added, so the count is 2.
    EXPECT_EQ(2, dmParamsGetNumElems(b.p));
    EXPECT_STREQ("why", dmParamsGetString(b.p, "Y"));
}

// A list's stamp changes with every element set, by each setter and by
// copies into it, and no other list has it; reads and copies out of the
// list leave it.
TEST(MediaParams, StampsChangeWithEverySetAndAreNeverShared)
{
    List a, b;
    EXPECT_NE(0u, dmParamsStamp(a.p));
    EXPECT_NE(dmParamsStamp(a.p), dmParamsStamp(b.p));
    EXPECT_EQ(0u, dmParamsStamp(nullptr));
    // Gives the second list an element, so that the two cases that copy into the first have
    // something to copy.
    ASSERT_EQ(0, dmParamsSetFloat(b.p, "R", 8000.0));
    // The cases run in order on the same two lists. Setting the same int again counts as a set:
    // the stamp tells of calls, not of a changed value.
    struct Case {
        const char *what;
        int (*set)(dmParams *a, dmParams *b);
    } cases[] = {
        {"new int", [](dmParams *a, dmParams *) { return dmParamsSetInt(a, "I", 1); }},
        {"same int again", [](dmParams *a, dmParams *) { return dmParamsSetInt(a, "I", 1); }},
        {"enum", [](dmParams *a, dmParams *) { return dmParamsSetEnum(a, "I", 2); }},
        {"float", [](dmParams *a, dmParams *) { return dmParamsSetFloat(a, "R", 44100.0); }},
        {"string", [](dmParams *a, dmParams *) { return dmParamsSetString(a, "S", "s"); }},
        {"one copied in", [](dmParams *a, dmParams *b) { return dmParamsCopyElem(b, "R", a); }},
        {"all copied in", [](dmParams *a, dmParams *b) { return dmParamsCopyAllElems(b, a); }},
    };
    for (const Case &c : cases) {
        uint64_t before = dmParamsStamp(a.p), other = dmParamsStamp(b.p);
        ASSERT_EQ(0, c.set(a.p, b.p)) << c.what;
        EXPECT_NE(before, dmParamsStamp(a.p)) << c.what;
        EXPECT_NE(dmParamsStamp(b.p), dmParamsStamp(a.p)) << c.what;
        // The second list is at most a source here, so its stamp must hold still.
        EXPECT_EQ(other, dmParamsStamp(b.p)) << c.what;
    }
    // "R" reads 8000.0 because the copies came after the float case had set 44100.0. Neither the
    // getters nor copying out of the list may move its stamp.
    uint64_t kept = dmParamsStamp(a.p);
    EXPECT_EQ(8000.0, dmParamsGetFloat(a.p, "R"));
    EXPECT_TRUE(dmParamsIsPresent(a.p, "S"));
    ASSERT_EQ(0, dmParamsCopyAllElems(a.p, b.p));
    EXPECT_EQ(kept, dmParamsStamp(a.p));
}

TEST(MediaParams, ImageDefaultsSetRequiredKeysOnly)
{
    List l;
    ASSERT_EQ(0, dmSetImageDefaults(l.p, 320, 240, 1001));
    for (const char *k : {"DM_IMAGE_WIDTH", "DM_IMAGE_HEIGHT", "DM_IMAGE_RATE",
                          "DM_IMAGE_COMPRESSION", "DM_IMAGE_INTERLACING",
                          "DM_IMAGE_PACKING", "DM_IMAGE_ORIENTATION"})
        EXPECT_TRUE(dmParamsIsPresent(l.p, k)) << k;
    // The defaults do not set the medium or the quality keys; that is left to the caller.
    for (const char *k : {"DM_MEDIUM", "DM_IMAGE_QUALITY_SPATIAL",
                          "DM_IMAGE_QUALITY_TEMPORAL"})
        EXPECT_FALSE(dmParamsIsPresent(l.p, k)) << k;
    EXPECT_STREQ("Uncompressed Video", dmParamsGetString(l.p, "DM_IMAGE_COMPRESSION"));
    EXPECT_EQ(1101, dmParamsGetEnum(l.p, "DM_IMAGE_ORIENTATION"));
    EXPECT_EQ(1.0, dmParamsGetFloat(l.p, "DM_IMAGE_PIXEL_ASPECT"));
    EXPECT_EQ(320u * 240u * 4u, dmImageFrameSize(l.p));

    // Covers each packing with a known pixel size, and one unknown packing, 4242, that must give a
    // frame size of 0.
    struct { int packing; size_t bytes; } cases[] = {
        {1001, 4}, {1002, 4}, {1005, 1}, {1008, 2}, {1090, 4},
        {1091, 2}, {2001, 4}, {2002, 4}, {4242, 0}};
    for (auto c : cases) {
        // Only the packing is replaced; width and height stay from the defaults, so the size
        // varies with the bytes per pixel alone.
        dmParamsSetEnum(l.p, "DM_IMAGE_PACKING", c.packing);
        EXPECT_EQ(320u * 240u * c.bytes, dmImageFrameSize(l.p)) << c.packing;
    }
}

TEST(MediaParams, AudioDefaultsAndFrameSize)
{
    List l;
    ASSERT_EQ(0, dmSetAudioDefaults(l.p, 16, 44100.0, 2));
    EXPECT_EQ(401, dmParamsGetEnum(l.p, "DM_AUDIO_FORMAT"));
    EXPECT_STREQ("Uncompressed Audio", dmParamsGetString(l.p, "DM_AUDIO_COMPRESSION"));
    EXPECT_DOUBLE_EQ(44100.0, dmParamsGetFloat(l.p, "DM_AUDIO_RATE"));
    EXPECT_FALSE(dmParamsIsPresent(l.p, "DM_MEDIUM"));
    // 16 bits are 2 bytes, times 2 channels; below, 8 bits are 1 byte, times 4 channels. Both make
    // 4.
    EXPECT_EQ(4u, dmAudioFrameSize(l.p));
    dmSetAudioDefaults(l.p, 8, 8000.0, 4);
    EXPECT_EQ(4u, dmAudioFrameSize(l.p));
    List empty;
    // Missing keys give 0 and not an error.
    EXPECT_EQ(0u, dmAudioFrameSize(empty.p));
    EXPECT_EQ(0u, dmImageFrameSize(empty.p));
}

TEST(MediaParams, USTRises)
{
    int64_t a = 0, b = 0;
    ASSERT_EQ(0, dmGetUST(&a));
    ASSERT_EQ(0, dmGetUST(&b));
    // Two readings in quick succession may be equal, so the test allows that and refuses only a
    // step back.
    EXPECT_LE(a, b);
    EXPECT_EQ(-1, dmGetUST(nullptr));
}

}  // namespace
