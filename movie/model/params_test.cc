// Error texts, movie parameter checks, one-key getters and setters, user
// parameters.
#include "movie/model/model_test_support.h"
#include "movie/model/userparams.h"

#include <cstring>

using movietest::MovieFixture;
using movietest::TempPath;

namespace {

// Checks the movie library's public error and parameter calls. The error tests read texts through
// the shared detail buffer, and the MovieParams tests run against a fresh movie made for each
// test. They cover defaults, refused values, partly applied lists, the changed and optimized
// marks, tracks, bad handles and registered user keys. Many checks clear the error number first,
// so that a code left by an earlier call cannot satisfy them.
TEST(ErrorText, RowsDetailsAndUnknownCodes)
{
    strcpy(__mvErrorDetail, "moov");
    // The detail is set for the whole table, yet only rows whose text takes one show it: 2007 and
    // 2057 end in moov, while 2020 does not. Codes 2000, 2056 and 2061 have no text of their own,
    // and small codes fall through to strerror.
    struct { int code; const char *text; } cases[] = {
        {2001, "Bad movie or track ID"},
        {2007, "Unsupported QuickTime(tm) Feature: moov"},
        {2020, "Bad settings for movie"},
        {2035, "Error occured in making rendering context current"},
        {2049, "Different Q tables detected between frames. Not supported in OMFI files."},
        {2054, "Cannot Save Edited Movie as Xel format.  Please flatten to single "
               "image/audio tracks or save as another format."},
        {2057, "Unsupported AVI Feature: moov"},
        {2060, "Read from movie file failed (corrupted file)"},
        {2000, "Unknown movie library error"},
        {2056, "Unknown movie library error"},
        {2061, "Unknown movie library error"},
        {2, strerror(2)},
        {0, strerror(0)},
    };
    for (auto c : cases)
        EXPECT_STREQ(c.text, mvGetErrorStr(c.code)) << c.code;

    // A detail filling its whole buffer is cut, never read past.
    memset(__mvErrorDetail, 'x', sizeof __mvErrorDetail);
    const char *s = mvGetErrorStr(2019);
    // The fixed text before the detail has 30 characters, so comparing 33 of them also covers the
    // first three x's. The whole result is cut at 1023 characters.
    EXPECT_EQ(1023u, strlen(s));
    EXPECT_EQ(0, strncmp(s, "Bad settings for image track: xxx", 33));
    // The detail buffer is global, so it is emptied to keep the x's out of later tests.
    __mvErrorDetail[0] = '\0';
}

TEST(ErrorText, ErrnoIsKeptUntilClearedOrSet)
{
    __mvSetErrno(2004);
    EXPECT_EQ(2004, mvGetErrno());
    EXPECT_EQ(2004, __mvGetErrno());
    mvClearErrno();
    EXPECT_EQ(0, mvGetErrno());
}

// The storage has to exist before the movie fixture, which is built on it. The assertion ends
// SetUp at once if the storage cannot be made, so no movie is built on a null one.
struct MovieParams : ::testing::Test {
    mvStorage storage = nullptr;
    std::unique_ptr<MovieFixture> fx;
    void SetUp() override
    {
        ASSERT_EQ(0, __mvS_CreateWithDummy(&storage));
        fx.reset(new MovieFixture(storage));
    }
};

TEST_F(MovieParams, DefaultsAreSetInOrder)
{
    mvParams *p = mvGetParams(fx->movie);
    ASSERT_NE(nullptr, p);
    // Position matters as well as presence: element i of the list must have name keys[i] and type
    // types[i].
    const char *keys[] = {"FILE_FORMAT", "LOOP_LIMIT", "LOOP_MODE", "OPTIMIZED"};
    int types[] = {DM_TYPE_ENUM, DM_TYPE_INT, DM_TYPE_ENUM, DM_TYPE_INT};
    ASSERT_EQ(4, dmParamsGetNumElems(p));
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(keys[i], dmParamsGetElem(p, i));
        EXPECT_EQ(types[i], dmParamsGetElemType(p, i));
    }
    EXPECT_EQ(MV_FORMAT_XEL3, mvGetFileFormat(fx->movie));
    EXPECT_EQ(0, __mvMV_CheckParamsPresent(p));
    // A list with just one of the four required keys must be refused with 2020.
    mvParams *partial;
    dmParamsCreate(&partial);
    dmParamsSetEnum(partial, "FILE_FORMAT", 2);
    mvClearErrno();
    EXPECT_EQ(-1, __mvMV_CheckParamsPresent(partial));
    EXPECT_EQ(2020, mvGetErrno());
    dmParamsDestroy(partial);
}

TEST_F(MovieParams, ValueChecksRefuseWithoutApplying)
{
    struct { int (*set)(mvID, int); int value; bool ok; } cases[] = {
        {mvSetLoopMode, 0, true},  {mvSetLoopMode, 2, true},
        {mvSetLoopMode, 3, false}, {mvSetLoopMode, -1, false},
        {mvSetLoopLimit, 0, true}, {mvSetLoopLimit, 7, true},
        {mvSetLoopLimit, -1, false},
    };
    // The rows share one movie, so accepted values carry over from row to row. A refused value
    // must leave both settings as they were, not just the one being set.
    for (auto c : cases) {
        int modeBefore = mvGetLoopMode(fx->movie);
        int limitBefore = mvGetLoopLimit(fx->movie);
        mvClearErrno();
        EXPECT_EQ(c.ok ? 0 : -1, c.set(fx->movie, c.value)) << c.value;
        if (!c.ok) {
            EXPECT_EQ(2020, mvGetErrno());
            EXPECT_EQ(modeBefore, mvGetLoopMode(fx->movie));
            EXPECT_EQ(limitBefore, mvGetLoopLimit(fx->movie));
        }
    }
    // These are the last accepted values in the table: limit 7 and mode 2. The refused 3 and -1
    // that came after them left no trace.
    EXPECT_EQ(7, mvGetLoopLimit(fx->movie));
    EXPECT_EQ(2, mvGetLoopMode(fx->movie));

    mvParams *p;
    dmParamsCreate(&p);
    // File format 7 is refused as a whole, with the same code as a bad loop value.
    dmParamsSetEnum(p, "FILE_FORMAT", 7);
    EXPECT_EQ(-1, mvSetParams(fx->movie, p, nullptr));
    EXPECT_EQ(2020, mvGetErrno());
    dmParamsDestroy(p);
}

TEST_F(MovieParams, WrongTypeFailsWithKeyAndKeepsEarlierKeys)
{
    // Keys are handled in list order with no rollback: LOOP_LIMIT is stored as 5 in both the movie
    // and the copy, TITLE then fails because it holds an integer, and COMMENT is not looked at.
    // The failing key's name goes into the error detail.
    mvParams *p, *copy;
    dmParamsCreate(&p);
    dmParamsCreate(&copy);
    dmParamsSetInt(p, "LOOP_LIMIT", 5);     // applied before TITLE
    dmParamsSetInt(p, "TITLE", 12);
    dmParamsSetString(p, "COMMENT", "never reached");
    EXPECT_EQ(-1, mvSetParams(fx->movie, p, copy));
    EXPECT_EQ(2025, mvGetErrno());
    EXPECT_STREQ("TITLE", __mvErrorDetail);
    EXPECT_STREQ("Parameter value supplied is of the wrong type: TITLE", mvGetErrorStr(2025));
    EXPECT_EQ(5, mvGetLoopLimit(fx->movie));
    EXPECT_EQ(5, dmParamsGetInt(copy, "LOOP_LIMIT"));
    EXPECT_EQ(nullptr, mvGetComment(fx->movie));
    dmParamsDestroy(p);
    dmParamsDestroy(copy);
}

TEST_F(MovieParams, SettersMarkTheMovieChangedAndKeepOnlyMovieKeys)
{
    fx->movie->changed = 0;
    // An image rate means nothing to a movie, so the call succeeds without storing the key. The
    // changed flag is raised all the same.
    EXPECT_EQ(0, mvSetImageRate(fx->movie, 25.0));
    EXPECT_EQ(1, fx->movie->changed);
    EXPECT_FALSE(dmParamsIsPresent(mvGetParams(fx->movie), "DM_IMAGE_RATE"));
    EXPECT_EQ(0.0, mvGetImageRate(fx->movie));

    EXPECT_EQ(0, mvSetTitle(fx->movie, "A title"));
    EXPECT_EQ(0, mvSetComment(fx->movie, "A comment"));
    EXPECT_STREQ("A title", mvGetTitle(fx->movie));
    EXPECT_STREQ("A comment", mvGetComment(fx->movie));

    // A read-only movie never becomes changed.
    fx->movie->changed = 0;
    fx->movie->readOnly = 1;
    // The title call still returns 0 on a read-only movie; the flag staying 0 is the point checked
    // here.
    EXPECT_EQ(0, mvSetTitle(fx->movie, "Other"));
    EXPECT_EQ(0, fx->movie->changed);
}

TEST_F(MovieParams, ContentChangeResetsOptimized)
{
    // The mark is written straight into the list, which avoids the setters and whatever they do to
    // the movie's state. A header update must then keep it, and a content update must turn it back
    // to 0.
    dmParamsSetInt(fx->movie->params, "OPTIMIZED", 1);
    __mvMV_NeedsUpdate(fx->movie, MV_UPDATE_HEADER);
    EXPECT_EQ(1, mvGetOptimized(fx->movie));
    __mvMV_NeedsUpdate(fx->movie, MV_UPDATE_CONTENT);
    EXPECT_EQ(0, mvGetOptimized(fx->movie));
    EXPECT_EQ(1, fx->movie->changed);
}

TEST_F(MovieParams, GettersOnTracksAndBadHandles)
{
    mvTrack t = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    EXPECT_EQ(4, mvGetImageWidth(t));
    EXPECT_EQ(2, mvGetImageHeight(t));
    EXPECT_EQ(1001, mvGetImagePacking(t));
    EXPECT_STREQ("Uncompressed Video", mvGetImageCompression(t));
    EXPECT_EQ(200, mvGetTrackMedium(t));
    // LOOP_LIMIT is a movie key, so a track answers with the absent value 0.
    EXPECT_EQ(0, mvGetLoopLimit(t));

    // The address of a plain int stands for a pointer that is not null but is no handle either.
    // Both bad IDs must give the absent values from the getters and 2001 from a setter.
    int bogus = 99;
    for (mvID id : {(mvID) nullptr, (mvID)&bogus}) {
        EXPECT_EQ(nullptr, mvGetParams(id));
        EXPECT_EQ(0, mvGetImageWidth(id));
        EXPECT_EQ(0.0, mvGetAudioRate(id));
        EXPECT_EQ(nullptr, mvGetTitle(id));
        mvClearErrno();
        EXPECT_EQ(-1, mvSetTitle(id, "x"));
        EXPECT_EQ(2001, mvGetErrno());
    }

    // A track whose medium has no parameter setter.
    mvClearErrno();
    EXPECT_EQ(-1, mvSetDefaultVol(t, 0.5));
    EXPECT_EQ(2010, mvGetErrno());
}

TEST_F(MovieParams, UserParametersMustBeStrings)
{
    // Registering the same name twice is allowed, and the lookup is case-sensitive.
    ASSERT_EQ(0, mvAddUserParam("STUDIO"));
    ASSERT_EQ(0, mvAddUserParam("STUDIO"));
    EXPECT_TRUE(__mvUP_Present("STUDIO"));
    EXPECT_FALSE(__mvUP_Present("studio"));

    mvParams *p, *copy;
    dmParamsCreate(&p);
    dmParamsCreate(&copy);
    dmParamsSetString(p, "STUDIO", "north");
    dmParamsSetString(p, "NOT_REGISTERED", "ignored");
    ASSERT_EQ(0, mvSetParams(fx->movie, p, copy));
    EXPECT_STREQ("north", dmParamsGetString(mvGetParams(fx->movie), "STUDIO"));
    EXPECT_STREQ("north", dmParamsGetString(copy, "STUDIO"));
    // A key that is neither built in nor registered is dropped without an error, and the rest of
    // the list is still applied.
    EXPECT_FALSE(dmParamsIsPresent(mvGetParams(fx->movie), "NOT_REGISTERED"));

    // Setting STUDIO again replaces its string with an integer, which a user key may not hold.
    dmParamsSetInt(p, "STUDIO", 3);
    EXPECT_EQ(-1, mvSetParams(fx->movie, p, nullptr));
    EXPECT_EQ(2024, mvGetErrno());
    EXPECT_STREQ("Values for user parameters must be strings: STUDIO", mvGetErrorStr(2024));
    dmParamsDestroy(p);
    dmParamsDestroy(copy);
}

TEST(UserParams, CopyParamChecksTypeAndSkipsAbsentKeys)
{
    mvParams *src, *a, *b;
    dmParamsCreate(&src);
    dmParamsCreate(&a);
    dmParamsCreate(&b);
    dmParamsSetFloat(src, "DEFAULT_VOL", 0.5);
    // An absent key counts as success and leaves both targets untouched.
    EXPECT_EQ(0, __mvUP_CopyParam("SMPTE_START", DM_TYPE_STRING, src, a, b));
    EXPECT_EQ(0, dmParamsGetNumElems(a));
    EXPECT_EQ(0, __mvUP_CopyParam("DEFAULT_VOL", DM_TYPE_FLOAT, src, a, b));
    EXPECT_DOUBLE_EQ(0.5, dmParamsGetFloat(b, "DEFAULT_VOL"));
    // The second target may be null, and a type that differs from the stored one gives 2025 with
    // the key as detail.
    EXPECT_EQ(-1, __mvUP_CopyParam("DEFAULT_VOL", DM_TYPE_INT, src, a, nullptr));
    EXPECT_EQ(2025, mvGetErrno());
    EXPECT_STREQ("DEFAULT_VOL", __mvErrorDetail);
    dmParamsDestroy(src);
    dmParamsDestroy(a);
    dmParamsDestroy(b);
}

}  // namespace
