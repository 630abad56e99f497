// Frame places on long edit lists: a delete, an insert or a read costs the
// same at any number of edits, counted in the edits looked at and counted
// again and in the rate looked up; what the track plays stays what a model
// of the same edits plays, also after the rate changes and after directory
// entries are taken back and others appended in their place.
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using movietest::Params;
using movietest::SoundFormat;

namespace {

struct FramePlaces : ::testing::Test {
    std::string path;
    mvMovie movie = nullptr;

    void SetUp() override
    {
        // The real media, also when test media were registered.
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        const char *home = getenv("HOME");
        path = std::string(home ? home : "/tmp") + "/places." + std::to_string(getpid());
        Params p;
        mvSetMovieDefaults(p.p, MV_FORMAT_XEL3);
        ASSERT_EQ(0, mvCreateFile(path.c_str(), p.p, nullptr, &movie));
    }
    void TearDown() override
    {
        if (movie) {
            EXPECT_EQ(0, mvDestroyMovie(movie));
        }
        unlink(path.c_str());
        _mvT_RemoveTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        _mvT_RemoveTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
    }
    mvTrack Sound()
    {
        SoundFormat p(16, 401, 8000, 1);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, p, nullptr, &t)) << mvGetErrno();
        return t;
    }
};

using movietest::MonoSamples;

// The places 0..n-1 in a scattered order.
std::vector<int> Scattered(int n)
{
    std::vector<int> order((size_t)n);
    for (int i = 0; i < n; i++)
        order[(size_t)i] = i;
    uint32_t seed = 12345;
    for (int i = n - 1; i > 0; i--) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[(size_t)i], order[(size_t)((seed >> 8) % (uint32_t)(i + 1))]);
    }
    return order;
}

// A sound track cut into 3,000 edits by single frames deleted at scattered
// places, then given 1,000 single frames inserted at scattered places:
// each call looks at no more edits than a few searches of a tree of them
// take (a walk or a recount of the list takes thousands) and counts the
// frames of a few edits again.  The track plays what a model of the same
// calls plays.
TEST_F(FramePlaces, EachEditOfALongListCostsAFewSearches)
{
    const int edits = 3000, inserts = 1000;
    mvTrack t = Sound();
    std::vector<int16_t> model((size_t)(2 * edits));
    for (int i = 0; i < 2 * edits; i++)
        model[(size_t)i] = (int16_t)i;
    ASSERT_EQ(0, mvInsertFrames(t, 0, 2 * edits, 4 * (int64_t)edits, model.data()));
    mvEditList *el = __mvT_EditList(t);
    uint64_t mostSteps = 0, mostCounted = 0;
    auto measure = [&](const char *call, int at, const std::function<int()> &f) {
        uint64_t steps = el->steps, counted = el->counted;
        ASSERT_EQ(0, f()) << call << " at " << at << ": " << mvGetErrno();
        mostSteps = std::max(mostSteps, el->steps - steps);
        mostCounted = std::max(mostCounted, el->counted - counted);
    };
    // Every other frame deleted: the odd ones, found in the model.
    for (int k : Scattered(edits)) {
        int16_t value = (int16_t)(2 * k + 1);
        int at = (int)(std::find(model.begin(), model.end(), value) - model.begin());
        measure("delete", at, [&] { return mvDeleteFrames(t, at, 1); });
        model.erase(model.begin() + at);
    }
    for (int k : Scattered(inserts)) {
        int at = (int)((int64_t)k * (int64_t)model.size() / inserts);
        int16_t sample = (int16_t)(-1 - k);
        measure("insert", at, [&] { return mvInsertFrames(t, at, 1, 2, &sample); });
        model.insert(model.begin() + at, sample);
    }
    EXPECT_LE(mostSteps, 600u);
    EXPECT_LE(mostCounted, 8u);
    uint64_t steps = el->steps;
    EXPECT_EQ(model, MonoSamples(t));
    EXPECT_LE(el->steps - steps, 2 * model.size());
}

// The track's rate, by a medium read from its parameters by name, is
// looked up once for a read of all the frames of thousands of edits.
double (*realRate)(mvTrack) = nullptr;
int rateCalls = 0;
double CountedRate(mvTrack t)
{
    rateCalls++;
    return realRate(t);
}

TEST_F(FramePlaces, ReadingThousandsOfEditsLooksTheRateUpOnce)
{
    mvTrack t = Sound();
    std::vector<int16_t> s(4000);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (int16_t)i;
    ASSERT_EQ(0, mvInsertFrames(t, 0, 4000, 8000, s.data()));
    // Frames 1, 3, 5, ... deleted: 2,000 edits of one frame each, one of
    // them scaled to play at half speed (its frames on the clock).
    for (int k = 0; k < 2000; k++)
        ASSERT_EQ(0, mvDeleteFrames(t, k + 1, 1));
    ASSERT_EQ(0, mvScaleFramesAtTime(t, 100, 1, 8000, 2.0f));
    std::vector<int16_t> want = MonoSamples(t);
    ASSERT_EQ(2001u, want.size());
    realRate = t->ops.GetRate;
    t->ops.GetRate = CountedRate;
    rateCalls = 0;
    EXPECT_EQ(want, MonoSamples(t));
    t->ops.GetRate = realRate;
    EXPECT_LE(rateCalls, 2);
}

// A picture track counts its frames again when its rate changes, through
// the call or in its parameter list itself, and when its time scale does: a
// picture of 20 units and one held for 100 show 1 and 5 frames at 30 a
// second (at 600 units a second), 1 and 3 at 15, and 1 and 3 at 30 a second
// on 1200 units.
TEST_F(FramePlaces, FramesFollowTheRateWhereverItIsSet)
{
    Params p;
    dmSetImageDefaults(p.p, 2, 2, 1001);
    dmParamsSetFloat(p.p, "DM_IMAGE_RATE", 30.0);
    mvTrack t = nullptr;
    ASSERT_EQ(0, mvAddTrack(movie, MV_MEDIUM_IMAGE, p.p, nullptr, &t)) << mvGetErrno();
    ASSERT_EQ(0, mvSetTrackTimeScale(t, 600));
    std::vector<unsigned char> pixels(16, 9);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 1, 16, pixels.data())) << mvGetErrno();
    ASSERT_EQ(0, mvInsertTrackData(t, 1, 20, 100, 600, 16, pixels.data(), 0, 1)) << mvGetErrno();
    EXPECT_EQ(6, mvGetTrackLength(t));
    ASSERT_EQ(0, mvSetImageRate(t, 15.0));
    EXPECT_EQ(4, mvGetTrackLength(t));
    ASSERT_EQ(0, dmParamsSetFloat(mvGetParams(t), "DM_IMAGE_RATE", 30.0));
    EXPECT_EQ(6, mvGetTrackLength(t));
    // The same units at 1200 a second last half as long: 1 and 3 frames.
    ASSERT_EQ(0, mvSetTrackTimeScale(t, 1200));
    EXPECT_EQ(4, mvGetTrackLength(t));
}

// Entries taken back (as a copy that fails takes back what it appended)
// and others appended in their place, as many and the last as long as
// before, are placed again: an edit over them shows their frames, not
// those of the entries taken back.
TEST_F(FramePlaces, EntriesAppendedWhereOthersWereTakenBackArePlacedAgain)
{
    mvTrack t = Sound();
    std::vector<int16_t> s(10, 1);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 10, 20, s.data()));
    mvDirList *dir = __mvT_DirList(t);
    mvDirMark mark;
    _mvDL_Mark(dir, &mark);
    // 5 and then 3 frames, one unit each.
    for (int frames : {5, 3})
        ASSERT_EQ(0, __mvDL_AddSamples(dir, frames, 2 * frames, s.data(), 0, 1, frames, nullptr));
    EXPECT_EQ(10, mvGetTrackLength(t));
    _mvDL_Undo(dir, &mark);
    for (int frames : {7, 3})
        ASSERT_EQ(0, __mvDL_AddSamples(dir, frames, 2 * frames, s.data(), 0, 1, frames, nullptr));
    // An edit playing the 10 frames appended.
    ASSERT_EQ(0, __mvEL_Insert(__mvT_EditList(t), 10, 10, 10, 1.0f));
    EXPECT_EQ(20, mvGetTrackLength(t));
    EXPECT_EQ(20u, MonoSamples(t).size());
}

}  // namespace
