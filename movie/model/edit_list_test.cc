// Edit lists: inserts with extension, splits, deletes, copies, scaling and
// the map to directory time.
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"

#include <functional>

using movietest::MovieFixture;

namespace {

struct Seg {
    int64_t duration, dirTime;
    float rate;
    bool operator==(const Seg &o) const
    {
        return duration == o.duration && dirTime == o.dirTime && rate == o.rate;
    }
};

// Lets gtest print the edits when two vectors differ; it finds this by argument-dependent lookup,
// so it has to stay in the namespace of Seg.
std::ostream &operator<<(std::ostream &os, const Seg &s)
{
    return os << "{" << s.duration << " @" << s.dirTime << " x" << s.rate << "}";
}

// Gives each test its own empty edit list on a new picture track. The directory starts with no
// media, so a test whose result depends on media has to call DirectoryOf first. TearDown destroys
// the list while the fixture still holds the track it was made on.
struct EditList : ::testing::Test {
    std::unique_ptr<MovieFixture> fx;
    mvTrack track = nullptr;
    mvEditList *el = nullptr;

    void SetUp() override
    {
        mvStorage s;
        ASSERT_EQ(0, __mvS_CreateWithDummy(&s));
        fx.reset(new MovieFixture(s));
        track = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
        fx->AddParamsEntry(track);
        // When a step up to here fails, gtest skips the test body but still runs TearDown, which
        // then passes on the null el.
        ASSERT_EQ(0, __mvEL_Create(track, &el));
        __mvEL_SetTimeScale(el, 600);
    }
    void TearDown() override { __mvEL_Destroy(el); }

    // Gives the directory `units` of media.
    void DirectoryOf(int64_t units)
    {
        // A failure here only leaves this helper: the test is marked as failed, but its body goes
        // on.
        ASSERT_EQ(0, __mvDL_InitDirEntry(track->dirList, 1, 8, 4, 0, 1, units, 0));
    }

    std::vector<Seg> Segments()
    {
        std::vector<Seg> v;
        // The list is a ring closed by el->head, which is no edit itself. The head carries the
        // start offset as its duration, so an offset doesn't show in the result.
        for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next)
            v.push_back({s->duration, s->dirTime, s->rate});
        return v;
    }
};

TEST_F(EditList, AnInsertThatContinuesItsPredecessorExtendsIt)
{
    DirectoryOf(2000);
    // The first edit ends at directory time 0 + 100 = 100, just where the second insert begins, so
    // the two become one edit of 200. That one ends at directory time 200, so the insert from 250
    // starts a new edit. The last insert does continue at 250 + 100 = 350, but at rate 2 it can't
    // be joined.
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 100, 100, 100, 1.0f));
    EXPECT_EQ((std::vector<Seg>{{200, 0, 1.0f}}), Segments());
    ASSERT_EQ(0, __mvEL_Insert(el, 200, 100, 250, 1.0f));  // not continuous
    ASSERT_EQ(0, __mvEL_Insert(el, 300, 50, 350, 2.0f));   // another rate
    EXPECT_EQ((std::vector<Seg>{{200, 0, 1.0f}, {100, 250, 1.0f}, {50, 350, 2.0f}}), Segments());
    EXPECT_EQ(350, __mvEL_GetDuration(el));
}

TEST_F(EditList, AnEmptyDirectoryCapsTheContinuationTest)
{
    // These are the first two inserts of the test above, but without a call of DirectoryOf: with
    // no media to continue into, the second stays an edit of its own.
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 100, 100, 100, 1.0f));
    EXPECT_EQ((std::vector<Seg>{{100, 0, 1.0f}, {100, 100, 1.0f}}), Segments());
}

TEST_F(EditList, InsertingAnEmptyEditSplits)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 1000, 1.0f));
    // A directory time of -1 marks an empty edit. Time 30 lies inside the only edit, so its tail
    // of 70 moves behind the new one and starts at directory time 1000 + 30.
    ASSERT_EQ(0, __mvEL_Insert(el, 30, 50, -1, 1.0f));
    EXPECT_EQ((std::vector<Seg>{{30, 1000, 1.0f}, {50, -1, 1.0f}, {70, 1030, 1.0f}}), Segments());
    // The times stand on both sides of each edge. Edits are half open: 80 = 30 + 50 is already the
    // first unit of the tail, 149 its last at 1030 + 69 = 1099, and 150, the duration, lies
    // outside just as -1 does.
    struct { int64_t t, dir; } cases[] = {
        {0, 1000}, {29, 1029}, {40, -1}, {80, 1030}, {149, 1099}, {150, -1}, {-1, -1}};
    for (auto c : cases)
        EXPECT_EQ(c.dir, __mvEL_GetDirTime(el, c.t)) << c.t;
    EXPECT_TRUE(__mvEL_HasEmptyEdits(el));

    // Inserting past the end first fills the gap with an empty edit.
    ASSERT_EQ(0, __mvEL_Insert(el, 500, 10, 0, 1.0f));
    std::vector<Seg> segs = Segments();
    // Has to stop the test on failure, since segs[3] is read next. The gap runs from the old end
    // at 150 to 500, which makes 350 units.
    ASSERT_EQ(5u, segs.size());
    EXPECT_EQ((Seg{350, -1, 1.0f}), segs[3]);
    EXPECT_EQ(510, __mvEL_GetDuration(el));
}

TEST_F(EditList, DirectoryTimeAtOtherRatesRoundsAndIsCapped)
{
    DirectoryOf(95);
    // Time 3 tells rounding to even from rounding halves up, which would give 10 + 5 = 15; time 1
    // gives 12 either way. At time 59 the product is 88.5, rounded to 88, and the sum of 98 lies
    // past the directory's 95 units.
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 60, 10, 1.5f));
    EXPECT_EQ(10, __mvEL_GetDirTime(el, 0));
    EXPECT_EQ(12, __mvEL_GetDirTime(el, 1));   // 1.5 rounds to even
    EXPECT_EQ(14, __mvEL_GetDirTime(el, 3));   // 4.5 rounds to even
    EXPECT_EQ(94, __mvEL_GetDirTime(el, 56)); // 10 + 84
    EXPECT_EQ(95, __mvEL_GetDirTime(el, 59)); // 10 + 88 capped at 95
}

TEST_F(EditList, DeleteCutsSplitsAndChecksItsArguments)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    // Removes the times 10 to 29 from the middle of an edit: the head keeps 10 units and the tail
    // of 70 starts at directory time 30.
    ASSERT_EQ(0, __mvEL_Delete(el, 10, 20));
    EXPECT_EQ((std::vector<Seg>{{10, 0, 1.0f}, {70, 30, 1.0f}}), Segments());
    EXPECT_EQ(80, __mvEL_GetDuration(el));
    // Only 30 units are left after time 50, so a length that runs past the end is shortened and
    // not refused. The second edit falls from 70 to 40.
    ASSERT_EQ(0, __mvEL_Delete(el, 50, 1000));  // cut to the end
    EXPECT_EQ((std::vector<Seg>{{10, 0, 1.0f}, {40, 30, 1.0f}}), Segments());
    EXPECT_EQ(50, __mvEL_GetDuration(el));
    ASSERT_EQ(0, __mvEL_Delete(el, 0, 10));     // a whole edit
    EXPECT_EQ((std::vector<Seg>{{40, 30, 1.0f}}), Segments());
    // Cleared first so that the code read below can only come from the refused call.
    mvClearErrno();
    EXPECT_EQ(-1, __mvEL_Delete(el, 0, -1));
    EXPECT_EQ(2029, mvGetErrno());
    EXPECT_EQ(-1, __mvEL_Delete(el, -1, 5));
}

TEST_F(EditList, CopyAppendsThePiecesOfTheStretch)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 100, 200, 1000, 1.0f));
    // The stretch from 150 to 250 starts 50 units into the second edit, hence directory time 1050.
    // The copy goes to the end of the list, but isn't joined to the edit before it, which ends at
    // directory time 1200.
    ASSERT_EQ(0, __mvEL_Copy(el, 150, 100, 300));
    EXPECT_EQ((std::vector<Seg>{{100, 0, 1.0f}, {200, 1000, 1.0f}, {100, 1050, 1.0f}}),
              Segments());
    mvClearErrno();
    // The list is 400 units long and the stretch would end at 450. Unlike a delete, a copy that
    // runs past the end is refused.
    EXPECT_EQ(-1, __mvEL_Copy(el, 350, 100, 0));
    EXPECT_EQ(2029, mvGetErrno());
}

TEST_F(EditList, CopyToAnEarlierTimeCopiesTheStretchAsItWas)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 100, 100, 1000, 1.0f));
    // The target lies inside the stretch, so the insert splits the first edit at 50 and moves the
    // rest of the source. The copied pieces must still be the whole 100 at 0 and 100 at 1000, not
    // what lies at those times once the first piece is in.
    ASSERT_EQ(0, __mvEL_Copy(el, 0, 200, 50));
    EXPECT_EQ((std::vector<Seg>{{50, 0, 1.0f}, {100, 0, 1.0f}, {100, 1000, 1.0f},
                                {50, 50, 1.0f}, {100, 1000, 1.0f}}),
              Segments());
    EXPECT_EQ(400, __mvEL_GetDuration(el));
}

TEST_F(EditList, ScalingChangesOnlyTheStretch)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 100, 100, 500, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 200, 100, 900, 1.0f));
    // Half the duration plays the same media at twice the rate: 100 units at rate 1 become 50 at
    // rate 2. The third edit starts at 200, just past the stretch, and keeps its values.
    ASSERT_EQ(0, __mvEL_Scale(el, 0, 200, 0.5f));
    EXPECT_EQ((std::vector<Seg>{{50, 0, 2.0f}, {50, 500, 2.0f}, {100, 900, 1.0f}}), Segments());
    EXPECT_EQ(200, __mvEL_GetDuration(el));
    EXPECT_FLOAT_EQ(2.0f, __mvEL_GetScale(el, 60));
    // After the scale the list ends at 200, so no edit lies there and -1 stands for no rate.
    EXPECT_FLOAT_EQ(-1.0f, __mvEL_GetScale(el, 200));
    EXPECT_EQ(-1, __mvEL_Scale(el, 200, 0, 2.0f));
    EXPECT_EQ(2029, mvGetErrno());

    // The second argument picks the operation: 1 multiplies by the third, 2 divides by it, and 3
    // is refused. Only durations change, 50 * 3 / 2 = 75, while directory times and rates stay as
    // they were.
    ASSERT_EQ(0, __mvEL_ScaleList(el, 1, 3));
    EXPECT_EQ(600, __mvEL_GetDuration(el));
    ASSERT_EQ(0, __mvEL_ScaleList(el, 2, 2));
    EXPECT_EQ((std::vector<Seg>{{75, 0, 2.0f}, {75, 500, 2.0f}, {150, 900, 1.0f}}), Segments());
    EXPECT_EQ(-1, __mvEL_ScaleList(el, 3, 2));
    EXPECT_EQ(2008, mvGetErrno());
}

// Long sound tracks: times past 2^24 and 2^31 units stay exact at rate 1.0.
TEST_F(EditList, LongEditsAtRateOneStayExact)
{
    const int64_t kLong = 3000000000;   // more than 17 hours at 48 kHz
    const int64_t kOdd = (1 << 24) + 1; // not a single-precision value
    DirectoryOf(2 * kLong);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, kLong, 0, 1.0f));
    // In single precision 2^31 + 10 would round to 2^31, as floats there lie 256 apart. The exact
    // directory time of the remaining edit shows that the split doesn't go through a float.
    ASSERT_EQ(0, __mvEL_Delete(el, 0, (INT64_C(1) << 31) + 10));
    EXPECT_EQ((std::vector<Seg>{{kLong - (INT64_C(1) << 31) - 10, (INT64_C(1) << 31) + 10, 1.0f}}),
              Segments());
    ASSERT_EQ(0, __mvEL_Delete(el, 0, kOdd));
    EXPECT_EQ((INT64_C(1) << 31) + 10 + kOdd, __mvEL_GetDirTime(el, 0));

    // The directory time at which the list now starts, after the two deletes.
    int64_t base = (INT64_C(1) << 31) + 10 + kOdd;
    ASSERT_EQ(0, __mvEL_Insert(el, kOdd, 5, -1, 1.0f));      // splits at 2^24 + 1
    EXPECT_EQ(base + kOdd, Segments()[2].dirTime);
    // The source time skips the first kOdd units and the 5 empty ones, then goes kOdd into the
    // third edit, which starts at base + kOdd. The copy therefore starts at base + 2 * kOdd, and
    // its last unit, at time 6, lies 6 further.
    ASSERT_EQ(0, __mvEL_Copy(el, kOdd + 5 + kOdd, 7, 0));     // a piece from inside
    EXPECT_EQ(base + 2 * kOdd, Segments()[0].dirTime);
    EXPECT_EQ(base + 2 * kOdd + 6, __mvEL_GetDirTime(el, 6));
}

TEST_F(EditList, DividingTheListKeepsTheTotalEqualToItsEdits)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 3, 0, 1.0f));
    ASSERT_EQ(0, __mvEL_Insert(el, 3, 3, 1000, 1.0f));
    // Each edit of 3 is cut down to 1, which makes 2 in all, while halving the old total of 6
    // would give 3. With a total of 3 the last unit, time 2, would lie in no edit.
    ASSERT_EQ(0, __mvEL_ScaleList(el, 2, 2));
    EXPECT_EQ((std::vector<Seg>{{1, 0, 1.0f}, {1, 1000, 1.0f}}), Segments());
    EXPECT_EQ(2, __mvEL_GetDuration(el));
    EXPECT_EQ(1000, __mvEL_GetDirTime(el, __mvEL_GetDuration(el) - 1));
}

// An edit of rate 0 holds its directory time: scaled, whole or in part,
// it holds it for the scaled time and its rate stays 0; the edits beside
// it in the stretch scale as ever.
TEST_F(EditList, AHeldEditScaledHoldsItsTimeForTheScaledTime)
{
    DirectoryOf(2000);
    // In the second case the stretch covers the last 50 units of the first edit, which become 25
    // at rate 2, and the whole held edit, which becomes 50. In the third, 20 units from the middle
    // become 60 between two rests of 40; the three parts aren't joined again.
    struct {
        const char *what;
        int64_t t, n;
        float factor;
        std::vector<Seg> want;
    } cases[] = {
        {"twice as long", 100, 100, 2.0f, {{100, 0, 1.0f}, {200, 500, 0.0f}, {100, 900, 1.0f}}},
        {"half as long with the end of the edit before", 50, 150, 0.5f,
         {{50, 0, 1.0f}, {25, 50, 2.0f}, {50, 500, 0.0f}, {100, 900, 1.0f}}},
        {"its middle three times as long", 140, 20, 3.0f,
         {{100, 0, 1.0f}, {40, 500, 0.0f}, {60, 500, 0.0f}, {40, 500, 0.0f}, {100, 900, 1.0f}}},
    };
    for (auto c : cases) {
        // Every case starts from a new list. It is kept in el, so TearDown destroys the last one.
        __mvEL_Destroy(el);
        ASSERT_EQ(0, __mvEL_Create(track, &el));
        __mvEL_SetTimeScale(el, 600);
        ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
        ASSERT_EQ(0, __mvEL_Insert(el, 100, 100, 500, 0.0f));
        ASSERT_EQ(0, __mvEL_Insert(el, 200, 100, 900, 1.0f));
        ASSERT_EQ(0, __mvEL_Scale(el, c.t, c.n, c.factor)) << c.what << " " << mvGetErrno();
        EXPECT_EQ(c.want, Segments()) << c.what;
        int64_t total = 0;
        for (const Seg &s : c.want)
            total += s.duration;
        EXPECT_EQ(total, __mvEL_GetDuration(el)) << c.what;
        // The last edit is 100 units long in every case, so total - 101 is the final unit of the
        // held time.
        EXPECT_EQ(500, __mvEL_GetDirTime(el, total - 101)) << c.what;
    }
}

// A scale whose edits would not fit, or whose rates would become 0 or
// infinite, is refused before any edit is split or changed.
TEST_F(EditList, ScalesThatDoNotFitChangeNothing)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    // So small a rate still fits a float, but divided by the factor of 100 below it rounds to 0.
    ASSERT_EQ(0, __mvEL_Insert(el, 100, 100, 1000, 1e-44f));   // nearly still
    const std::vector<Seg> before = Segments();
    struct {
        const char *what;
        int64_t t, n;
        float factor;
    } cases[] = {
        {"durations beyond 64 bits", 0, 100, 1e30f},
        {"a rate of 0", 150, 20, 100.0f},
        {"an infinite rate", 10, 20, 1e-39f},
        {"a stretch past the end", 150, INT64_MAX, 2.0f},
    };
    for (auto c : cases) {
        mvClearErrno();
        EXPECT_EQ(-1, __mvEL_Scale(el, c.t, c.n, c.factor)) << c.what;
        EXPECT_EQ(MV_ERR_TIME_RANGE, mvGetErrno()) << c.what;
        EXPECT_EQ(before, Segments()) << c.what;
        EXPECT_EQ(200, __mvEL_GetDuration(el)) << c.what;
    }
}

TEST_F(EditList, OffsetBoundariesAndAtoms)
{
    DirectoryOf(2000);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 100, 0, 1.0f));
    // The offset moves the edit to the times 40 to 139 and counts towards the duration. Times
    // before 40 have no media.
    ASSERT_EQ(0, __mvEL_SetOffset(el, 40));
    EXPECT_EQ(40, __mvEL_GetOffset(el));
    EXPECT_EQ(140, __mvEL_GetDuration(el));
    EXPECT_EQ(-1, __mvEL_GetDirTime(el, 20));
    EXPECT_EQ(10, __mvEL_GetDirTime(el, 50));
    // Direction 1 asks for the start of the edit around t and 0 for its end. The offset acts as a
    // stretch from 0 to 40, and at or past the end both directions give the duration.
    struct { int64_t t; int dir; int64_t out; } cases[] = {
        {20, 0, 40}, {20, 1, 0}, {50, 0, 140}, {50, 1, 40}, {140, 0, 140}, {500, 1, 140}};
    for (auto c : cases) {
        int64_t out = -1;
        ASSERT_EQ(0, __mvEL_GetAtomBoundary(el, c.t, c.dir, &out));
        EXPECT_EQ(c.out, out) << c.t << " " << c.dir;
    }
    int64_t out;
    EXPECT_EQ(-1, __mvEL_GetAtomBoundary(el, 0, 2, &out));
    EXPECT_EQ(2028, mvGetErrno());
    int64_t d, dt;
    float r;
    // A time past the end is no error here: the head answers, with the offset of 40 as its
    // duration and -1 as its directory time.
    ASSERT_EQ(0, __mvEL_GetAtomInfo(el, 200, &d, &dt, &r));
    EXPECT_EQ(40, d);   // the head's values past the end
    EXPECT_EQ(-1, dt);
    mvClearErrno();
    EXPECT_EQ(-1, __mvEL_GetOffset(nullptr));
    EXPECT_EQ(2038, mvGetErrno());
    EXPECT_FALSE(__mvEL_IsEmpty(el));
}

// Lookups by time find the edit a walk over the list finds, at and around
// every kind of edit, after random inserts (of empty edits, at other rates,
// of no length), deletes, copies and scales that split, join and remove
// edits anywhere and move the start offset; and each looks at no more edits
// than a search of a tree of them takes.
TEST_F(EditList, LookupsFindTheEditAWalkFinds)
{
    DirectoryOf(1 << 20);
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 10000, 0, 1.0f));
    uint32_t seed = 99;
    // A fixed seed repeats the same edits on every run, so a failing step can be found again. The
    // low 8 bits are dropped because they repeat quickly in such a generator, and a bound of 0 or
    // less gives 0 rather than a division by zero.
    auto next = [&](int64_t n) {
        seed = seed * 1103515245u + 12345u;
        return n > 0 ? (int64_t)((seed >> 8) % (uint64_t)n) : 0;
    };
    uint64_t most = 0;
    for (int step = 0; step < 3000; step++) {
        int64_t total = __mvEL_GetDuration(el), offset = __mvEL_GetOffset(el);
        // The time may equal the total, which appends on an insert.
        int64_t t = offset + next(total - offset + 1), n = 1 + next(20);
        switch (next(10)) {
        case 0: case 1: case 2:
            ASSERT_EQ(0, __mvEL_Insert(el, t, n, next(3) == 0 ? -1 : next(1 << 19),
                                       next(4) == 0 ? 2.0f : 1.0f)) << step;
            break;
        case 3: case 4:
            ASSERT_EQ(0, __mvEL_Delete(el, t, n)) << step;
            break;
        case 5:
            // Copy and scale refuse a stretch past the end, so it is cut to what is left and
            // skipped at the end itself. Delete above needs no such care.
            if (t < total) {
                int64_t to = offset + next(total - offset + 1);
                ASSERT_EQ(0, __mvEL_Copy(el, t, std::min(n, total - t), to)) << step;
            }
            break;
        case 6:
            if (t < total) {
                float factor = next(2) ? 2.0f : 0.5f;
                ASSERT_EQ(0, __mvEL_Scale(el, t, std::min(n, total - t), factor)) << step;
            }
            break;
        case 7:
            ASSERT_EQ(0, __mvEL_Insert(el, t, 0, next(1000), 1.0f)) << step;
            break;
        case 8:
            ASSERT_EQ(0, __mvEL_SetOffset(el, next(3) ? offset : next(30))) << step;
            break;
        default:
            // A lookup right after a change, at its time.
            break;
        }
        total = __mvEL_GetDuration(el);
        offset = __mvEL_GetOffset(el);
        for (int k = 0; k < 20; k++) {
            // The first lookup goes to the time just edited, where the tree has changed; the
            // others may fall up to 9 units past the end.
            int64_t q = k == 0 ? t : next(total + 10);
            int64_t start = offset, from = -1, to = -1;
            // This walk gives the expected edges without the tree. An edit of no length contains
            // no time and is passed over.
            for (mvEditSegment *g = el->head.next; g != &el->head; start += g->duration, g = g->next)
                if (start <= q && q < start + g->duration) {
                    from = start;
                    to = start + g->duration;
                }
            if (q < offset) {
                from = 0;
                to = offset;
            } else if (q >= total) {
                from = to = total;
            }
            ASSERT_NE(-1, from) << "step " << step << ", time " << q;
            uint64_t steps = el->steps;
            int64_t b = -1, e = -1;
            ASSERT_EQ(0, __mvEL_GetAtomBoundary(el, q, 1, &b));
            ASSERT_EQ(0, __mvEL_GetAtomBoundary(el, q, 0, &e));
            // Counts the edits looked at by both lookups together, so the limit at the end holds
            // for the pair.
            most = std::max(most, el->steps - steps);
            ASSERT_EQ(from, b) << "step " << step << ", time " << q;
            ASSERT_EQ(to, e) << "step " << step << ", time " << q;
        }
        ASSERT_EQ(offset + (int64_t)[&] {
                      int64_t sum = 0;
                      for (mvEditSegment *g = el->head.next; g != &el->head; g = g->next)
                          sum += g->duration;
                      return sum;
                  }(),
                  total);
    }
    // With more than 500 edits, a lookup that walked the list would often go over the limit of 100
    // below.
    EXPECT_GT(Segments().size(), 500u);
    EXPECT_LE(most, 100u);
}

// The tree over a track's edits keeps what edit_list.h states after
// random inserts, deletes, copies (within the track and from another),
// scales, gaps and start offsets on a picture track: it holds the edits in
// their order, each node's priority is not above its parent's, every
// child links back to its parent, each node sums its subtree (edit time,
// frames shown, farthest reach of an edit of rate 1), the frames each edit
// shows are what counting them afresh gives, and none waits to be counted.
TEST(EditListTree, KeepsItsOrderPrioritiesLinksAndSumsThroughRandomEdits)
{
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    movietest::TempPath path("edit-tree.mv");
    movietest::Params mp;
    mvSetMovieDefaults(mp, MV_FORMAT_XEL3);
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvCreateFile(path.c_str(), mp, nullptr, &m));
    mvTrack tracks[2];
    for (mvTrack &t : tracks) {
        movietest::Params ip;
        dmSetImageDefaults(ip, 2, 2, 1001);
        dmParamsSetFloat(ip, "DM_IMAGE_RATE", 30.0);
        dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t));
        ASSERT_EQ(0, mvSetTrackTimeScale(t, 600));
    }
    std::vector<unsigned char> frames(16 * 40, 7);
    for (mvTrack t : tracks)
        ASSERT_EQ(0, mvInsertFrames(t, 0, 40, (int64_t)frames.size(), frames.data()));
    mvTrack t = tracks[0];
    // The list belongs to the track, so the test edits it through the public track calls and never
    // destroys it.
    mvEditList *el = __mvT_EditList(t);

    // Checks the subtree under x, between x's neighbours in the list; gives
    // its first and last edits in *first and *last.
    std::function<void(const mvEditSegment *, const mvEditSegment **, const mvEditSegment **)>
        check = [&](const mvEditSegment *x, const mvEditSegment **first,
                    const mvEditSegment **last) {
            int64_t time = x->duration, shown = x->shown;
            // Empty edits and those at other rates have no reach; INT64_MIN stands for none, as it
            // loses against any other value.
            int64_t own = x->dirTime >= 0 && x->rate == 1.0f ? x->dirTime + x->duration : INT64_MIN;
            int64_t reach = own;
            *first = *last = x;
            for (const mvEditSegment *c : {x->left, x->right}) {
                if (c == nullptr)
                    continue;
                ASSERT_EQ(x, c->parent);
                ASSERT_LE(c->priority, x->priority);
                const mvEditSegment *f = nullptr, *l = nullptr;
                check(c, &f, &l);
                // In order: the left subtree ends just before x, the right
                // one begins just after it.
                if (c == x->left) {
                    ASSERT_EQ(x->prev, l);
                    *first = f;
                } else {
                    ASSERT_EQ(x->next, f);
                    *last = l;
                }
                time += c->spanTime;
                shown += c->spanShown;
                reach = std::max(reach, c->reach);
            }
            ASSERT_EQ(time, x->spanTime);
            ASSERT_EQ(shown, x->spanShown);
            ASSERT_EQ(reach, x->reach);
            ASSERT_EQ(0, x->recount);
            ASSERT_EQ(_mvT_EditFrames(t, x->dirTime, x->duration, x->rate), x->shown);
        };

    uint32_t seed = 2024;
    auto next = [&](int64_t n) {
        seed = seed * 1103515245u + 12345u;
        return n > 0 ? (int64_t)((seed >> 8) % (uint64_t)n) : 0;
    };
    for (int step = 0; step < 1500; step++) {
        int length = mvGetTrackLength(t);
        int64_t duration = mvGetTrackDuration(t, 600), offset = mvGetTrackOffset(t, 600);
        // Both ends are possible: at may be the offset or the duration. The calls that need
        // something after it test at < duration first.
        int64_t at = offset + next(duration - offset + 1), n = 1 + next(200);
        int rc = 0;
        switch (next(9)) {
        case 0:
            rc = mvInsertFrames(t, (int)next(length + 1), 2, 32, frames.data());
            break;
        case 1:
            // Keeps single frame deletes from using up the track; the deletes by time have no such
            // limit.
            if (length > 50)
                rc = mvDeleteFrames(t, (int)next(length), (int)std::min<int64_t>(1 + next(8), 3));
            break;
        case 2:
            rc = mvDeleteFramesAtTime(t, at, n, 600);
            break;
        case 3:
            if (at < duration)
                rc = mvCopyFramesAtTime(t, at, n, 600, t, offset + next(duration - offset + 1), 600, 1);
            break;
        case 4:
            rc = mvCopyFramesAtTime(tracks[1], next(800), n, 600, t, at, 600, next(2));
            break;
        case 5:
            if (at < duration)
                rc = mvScaleFramesAtTime(t, at, n, 600, next(3) == 0 ? 3.0f : next(2) ? 2.0f : 0.5f);
            break;
        case 6:
            rc = mvInsertTrackGapAtTime(t, at, 1 + next(40), 600);
            break;
        case 7:
            rc = mvSetTrackOffset(t, next(4) == 0 ? next(100) : 0, 600);
            break;
        default:
            break;
        }
        ASSERT_EQ(0, rc) << "step " << step << ": " << mvGetErrno();
        // Copies and scales by 2 or 3 could make the track ever longer, so half of the allowed
        // 40000 units is cut off once it is passed.
        if (mvGetTrackDuration(t, 600) > 40000) {
            ASSERT_EQ(0, mvDeleteFramesAtTime(t, offset, 20000, 600)) << step;
        }
        // Asked for before the checks below, which require that no edit is left waiting for its
        // count.
        ASSERT_GE(_mvT_PlacedFrameCount(t), 0);
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(nullptr, _mvEL_NextRecount(el));
        // Without a root the list has to be empty too, its head linked to itself.
        if (el->root == nullptr) {
            ASSERT_EQ(&el->head, el->head.next);
            continue;
        }
        ASSERT_EQ(nullptr, el->root->parent);
        const mvEditSegment *first = nullptr, *last = nullptr;
        check(el->root, &first, &last);
        // An ASSERT inside check only returns from that one call, so the failure has to be looked
        // for here before first and last are used.
        if (::testing::Test::HasFatalFailure())
            break;
        ASSERT_EQ(el->head.next, first);
        ASSERT_EQ(el->head.prev, last);
        // The list's duration includes the start offset, which the head holds; the tree sums the
        // edits alone.
        ASSERT_EQ(el->duration - el->head.duration, el->root->spanTime);
    }
    size_t edits = 0;
    for (mvEditSegment *g = el->head.next; g != &el->head; g = g->next)
        edits++;
    EXPECT_GT(edits, 100u);
    EXPECT_GT(mvGetTrackNumDataIndex(t), 40);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

}  // namespace
