// Editing sound tracks through the public calls at the edges of the time
// line: times and lengths that do not fit are refused without a change,
// tracks reach INT_MAX frames and no further, edits that continue each
// other far into a long directory play the right samples, and sound shared
// within one file copies by reference.
#include "movie/media/media_tracks.h"
#include "movie/model/edit_at_time.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/model_test_support.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using movietest::Params;

namespace {

// Everything an edit may change: the edits, the totals and the directory.
struct Snapshot {
    int64_t offset = 0, duration = 0, dirDuration = 0, totalFrames = 0;
    int length = 0;
    std::vector<std::tuple<int64_t, int64_t, float>> edits;
    std::vector<std::tuple<int64_t, int32_t, int32_t, int64_t>> entries;

    explicit Snapshot(mvTrack t)
    {
        mvEditList *el = __mvT_EditList(t);
        mvDirList *dl = __mvT_DirList(t);
        offset = el->head.duration;
        duration = __mvEL_GetDuration(el);
        for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next)
            edits.emplace_back(s->duration, s->dirTime, s->rate);
        dirDuration = __mvDL_GetDuration(dl);
        totalFrames = __mvDL_TotalFrames(dl);
        for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
            int64_t off = 0, d = 0;
            int32_t size = 0, frames = 0;
            __mvDL_DirEntry(dl, i, &off, &size, &frames, &d);
            entries.emplace_back(off, size, frames, d);
        }
        length = mvGetTrackLength(t);
    }
    bool operator==(const Snapshot &o) const
    {
        return std::tie(offset, duration, dirDuration, totalFrames, length, edits, entries) ==
               std::tie(o.offset, o.duration, o.dirDuration, o.totalFrames, o.length, o.edits,
                        o.entries);
    }
};

std::ostream &operator<<(std::ostream &os, const Snapshot &s)
{
    os << "offset " << s.offset << ", duration " << s.duration << ", " << s.edits.size()
       << " edits, " << s.entries.size() << " entries of " << s.dirDuration << " units and "
       << s.totalFrames << " frames, length " << s.length;
    return os;
}

struct AudioEditing : ::testing::Test {
    std::string path;
    mvMovie movie = nullptr;

    void SetUp() override
    {
        // The real audio medium, also when a test medium was registered.
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        const char *home = getenv("HOME");
        path = std::string(home ? home : "/tmp") + "/audioedit." + std::to_string(getpid());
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
    }
    mvTrack Add(int width = 16, double rate = 8000)
    {
        Params p;
        dmSetAudioDefaults(p.p, width, rate, 1);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, p.p, nullptr, &t)) << mvGetErrno();
        return t;
    }
    // Samples that count up from `from`, inserted at frame `at`.
    static void Insert(mvTrack t, int at, int count, int from = 0)
    {
        std::vector<int16_t> s((size_t)count);
        for (int i = 0; i < count; i++)
            s[(size_t)i] = (int16_t)(from + i);
        ASSERT_EQ(0, mvInsertFrames(t, at, count, 2 * (int64_t)count, s.data()));
    }
    // Writes bytes into the movie's file where no chunk was written, for
    // entries that refer to bytes already in the file.
    void Poke(int64_t offset, const std::vector<unsigned char> &bytes)
    {
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)bytes.size(), pwrite(fd, bytes.data(), bytes.size(), offset));
        close(fd);
    }
};

TEST_F(AudioEditing, TimesAndLengthsThatDoNotFitChangeNothing)
{
    // 800 units at 8000 a second in two chunks, and a second track.
    mvTrack t = Add();
    Insert(t, 0, 500);
    Insert(t, 500, 300, 500);
    mvTrack u = Add();
    Insert(u, 0, 100);
    ASSERT_EQ(800, mvGetTrackDuration(t, 8000));
    const int16_t two[2] = {1, 2};
    struct Case {
        const char *what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"a gap of INT64_MAX", [&] { return mvInsertTrackGapAtTime(t, 10, INT64_MAX, 8000); },
         MV_ERR_TIME_RANGE},
        {"a gap whose conversion does not fit",
         [&] { return mvInsertTrackGapAtTime(t, 0, INT64_MAX / 4, 1); }, MV_ERR_BAD_ARG},
        {"a gap in a time scale of 0", [&] { return mvInsertTrackGapAtTime(t, 0, 10, 0); },
         MV_ERR_PARAM_RANGE},
        {"a gap in a negative time scale", [&] { return mvInsertTrackGapAtTime(t, 0, 10, -1); },
         MV_ERR_PARAM_RANGE},
        {"a gap that fits in time but passes INT_MAX frames",
         [&] { return mvInsertTrackGapAtTime(t, 10, INT64_MAX - 800, 8000); },
         MV_ERR_PARAM_RANGE},
        {"a gap one frame past INT_MAX frames",
         [&] { return mvInsertTrackGapAtTime(t, 10, (int64_t)INT_MAX - 799, 8000); },
         MV_ERR_PARAM_RANGE},
        {"a movie gap of INT64_MAX",
         [&] { return mvInsertMovieGapAtTime(movie, 10, INT64_MAX, 8000, 0); },
         MV_ERR_TIME_RANGE},
        {"a scale beyond 64 bits", [&] { return mvScaleFramesAtTime(t, 0, 10, 8000, 1e30f); },
         MV_ERR_TIME_RANGE},
        {"a scale to an infinite rate",
         [&] { return mvScaleFramesAtTime(t, 0, 10, 8000, 1e-39f); }, MV_ERR_TIME_RANGE},
        {"a scale past INT_MAX frames",
         [&] { return mvScaleFramesAtTime(t, 0, 800, 8000, 1e7f); }, MV_ERR_PARAM_RANGE},
        {"a copy to the end of 64 bits",
         [&] { return mvCopyFramesAtTime(t, 0, 800, 8000, t, INT64_MAX - 100, 8000, 0); },
         MV_ERR_TIME_RANGE},
        {"a copy to another track at the end of 64 bits",
         [&] { return mvCopyFramesAtTime(u, 0, 100, 8000, t, INT64_MAX - 50, 8000, 0); },
         MV_ERR_TIME_RANGE},
        {"a copy past INT_MAX frames",
         [&] { return mvCopyFramesAtTime(u, 0, 100, 8000, t, INT_MAX - 50, 8000, 0); },
         MV_ERR_PARAM_RANGE},
        {"a copy whose destination does not convert",
         [&] { return mvCopyFramesAtTime(u, 0, 100, 8000, t, INT64_MAX / 4, 1, 0); },
         MV_ERR_BAD_ARG},
        {"an offset of INT64_MAX", [&] { return mvSetTrackOffset(t, INT64_MAX, 8000); },
         MV_ERR_TIME_RANGE},
        {"a negative offset", [&] { return mvSetTrackOffset(t, -5, 8000); }, MV_ERR_TIME_RANGE},
        {"track data at the end of 64 bits",
         [&] { return mvInsertTrackData(t, 2, INT64_MAX - 5, 10, 8000, 4, two, 0, 1); },
         MV_ERR_TIME_RANGE},
        {"data in the file past INT_MAX frames",
         [&] { return mvInsertTrackDataAtOffset(t, 2, 800, INT_MAX, 8000, 8, 4, 1, 0); },
         MV_ERR_PARAM_RANGE},
        {"an edit over data read backwards",
         [&] { return mvInsertTrackByDataIndex(t, 0, 10, 8000, 1, 0, 0, 0); },
         MV_ERR_PARAM_RANGE},
        {"an edit from a frame past its chunk",
         [&] { return mvInsertTrackByDataIndex(t, 0, 10, 8000, 0, 501, 1, 0); },
         MV_ERR_PARAM_RANGE},
        {"a delete in a negative time scale",
         [&] { return mvDeleteFramesAtTime(t, 0, 10, -8000); }, MV_ERR_PARAM_RANGE},
    };
    for (const Case &c : cases) {
        Snapshot before(t), other(u);
        mvClearErrno();
        EXPECT_EQ(-1, c.call()) << c.what;
        EXPECT_EQ(c.error, mvGetErrno()) << c.what;
        EXPECT_EQ(before, Snapshot(t)) << c.what;
        EXPECT_EQ(other, Snapshot(u)) << c.what;
    }
    // The largest gap that fits makes a track of INT_MAX frames.
    ASSERT_EQ(0, mvInsertTrackGapAtTime(t, 10, (int64_t)INT_MAX - 800, 8000));
    EXPECT_EQ(INT_MAX, mvGetTrackLength(t));
    int out = 0;
    EXPECT_EQ(0, mvMapBetweenTracks(u, t, INT_MAX, &out));
    EXPECT_EQ(INT_MAX, out);
}

TEST_F(AudioEditing, DeletingFramesPastTheEndDeletesToTheEnd)
{
    struct {
        const char *what;
        int first, count;
        int64_t left;
    } cases[] = {
        {"a count of INT_MAX", 5, INT_MAX, 5},
        {"the first frame at INT_MAX", INT_MAX, 1, 800},
        {"both at INT_MAX", INT_MAX, INT_MAX, 800},
        {"exactly to the end", 790, 10, 790},
    };
    for (auto c : cases) {
        mvTrack t = Add();
        Insert(t, 0, 800);
        EXPECT_EQ(0, mvDeleteFrames(t, c.first, c.count)) << c.what;
        EXPECT_EQ(c.left, mvGetTrackDuration(t, 8000)) << c.what;
        EXPECT_EQ(c.left, mvGetTrackLength(t)) << c.what;
    }
}

// A rate near 0 (an edit that holds one directory unit for a long time)
// puts the next sample boundary at the edit's end, not past 64 bits.
TEST_F(AudioEditing, BoundariesOfANearlyStillEdit)
{
    mvTrack t = Add();
    Insert(t, 0, 100);
    mvEditList *el = __mvT_EditList(t);
    ASSERT_EQ(0, __mvEL_Delete(el, 0, 100));
    ASSERT_EQ(0, __mvEL_Insert(el, 0, 1000, 10, 1e-30f));
    int64_t b = -1;
    ASSERT_EQ(0, mvGetTrackBoundary(t, 0, 8000, MV_FORWARD, 0, &b));
    EXPECT_EQ(1000, b);
}

TEST_F(AudioEditing, TracksReachIntMaxFramesAndNoFurther)
{
    // 8-bit sound at 48 kHz, every byte one sample: a chunk of INT_MAX -
    // 1000 frames and one of 1000, both already in the file (only the tail
    // is written; the rest of the file is a hole).
    mvTrack t = Add(8, 48000);
    const int64_t base = 4096, big = (int64_t)INT_MAX - 1000;
    std::vector<unsigned char> tail(1000);
    for (size_t i = 0; i < tail.size(); i++)
        tail[i] = (unsigned char)(i * 7 + 3);
    Poke(base + big, tail);
    ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, (int)big, 0, big, 48000, base, (int32_t)big, 1, 0));
    ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, 1000, big, 1000, 48000, base + big, 1000, 1, 0));
    EXPECT_EQ(INT_MAX, mvGetTrackLength(t));
    EXPECT_EQ((int64_t)INT_MAX, __mvDL_TotalFrames(__mvT_DirList(t)));
    std::vector<unsigned char> last(10);
    ASSERT_EQ(0, mvReadFrames(t, INT_MAX - 10, 10, 10, last.data()));
    EXPECT_EQ(std::vector<unsigned char>(tail.end() - 10, tail.end()), last);

    // One frame more, in any way, is refused and changes nothing.
    Snapshot full(t);
    const unsigned char one = 1;
    struct {
        const char *what;
        std::function<int()> call;
    } grow[] = {
        {"inserted frames", [&] { return mvInsertFrames(t, INT_MAX, 1, 1, (void *)&one); }},
        {"track data", [&] { return mvInsertTrackData(t, 1, 0, 1, 48000, 1, &one, 0, 1); }},
        {"data in the file",
         [&] { return mvInsertTrackDataAtOffset(t, 1, 0, 1, 48000, base, 1, 1, 0); }},
        {"an edit over data", [&] { return mvInsertTrackByDataIndex(t, 5, 1, 48000, 1, 0, 1, 1); }},
        {"a gap", [&] { return mvInsertTrackGapAtTime(t, 5, 1, 48000); }},
        {"a copy", [&] { return mvCopyFramesAtTime(t, 10, 1, 48000, t, 0, 48000, 0); }},
    };
    for (auto &g : grow) {
        mvClearErrno();
        EXPECT_EQ(-1, g.call()) << g.what;
        EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno()) << g.what;
        EXPECT_EQ(full, Snapshot(t)) << g.what;
    }
}

// An edit that continues its predecessor exactly is merged into it; one
// that skips a sample is not, also where single precision cannot tell the
// two apart (beyond 2^25 units).
TEST_F(AudioEditing, EditsFarIntoALongChunkPlayTheRightSamples)
{
    mvTrack t = Add(8, 48000);
    const int64_t base = 4096, k = (int64_t)1 << 25, n = k + 64;
    std::vector<unsigned char> around(80);
    for (size_t i = 0; i < around.size(); i++)
        around[i] = (unsigned char)(i * 5 + 1);   // samples k - 16 .. k + 63, the end
    Poke(base + k - 16, around);
    auto sample = [&](int64_t s) { return around[(size_t)(s - (k - 16))]; };
    ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, (int)n, 0, n, 48000, base, (int32_t)n, 1, 0));
    ASSERT_EQ(0, mvDeleteFramesAtTime(t, k + 1, n, 48000));
    ASSERT_EQ(k + 1, mvGetTrackDuration(t, 48000));

    struct {
        const char *what;
        int firstFrame;     // where the new edit starts in the chunk
        size_t edits;       // edits afterwards
    } cases[] = {
        {"one sample skipped", (int)k + 2, 2},
        {"continuing exactly", (int)k + 1, 1},
    };
    for (auto c : cases) {
        ASSERT_EQ(0, mvDeleteFramesAtTime(t, k + 1, 100, 48000)) << c.what;
        ASSERT_EQ(0, mvInsertTrackByDataIndex(t, k + 1, 10, 48000, 0, c.firstFrame, 0,
                                              c.firstFrame + 10))
            << c.what;
        EXPECT_EQ(c.edits, Snapshot(t).edits.size()) << c.what;
        std::vector<unsigned char> got(6), want;
        ASSERT_EQ(0, mvReadFrames(t, (int)k - 2, 6, 6, got.data()))
            << c.what << " " << mvGetErrno();
        for (int64_t s : {k - 2, k - 1, k})
            want.push_back(sample(s));
        for (int64_t s = c.firstFrame; s < c.firstFrame + 3; s++)
            want.push_back(sample(s));
        EXPECT_EQ(want, got) << c.what;
    }
}

// Sound written with mvInsertTrackData into a file that stores sound
// big-endian is marked with the order it is in, and a copy within the movie
// shares its bytes like any other.
TEST_F(AudioEditing, TrackDataCopiesByReferenceWithinOneFile)
{
    mvTrack v = Add();
    mvTrack w = Add();
    std::vector<int16_t> s(100);
    for (int i = 0; i < 100; i++)
        s[(size_t)i] = (int16_t)(i * 300 - 7000);
    ASSERT_EQ(0, mvInsertTrackData(v, 100, 0, 100, 8000, 200, s.data(), 0, 1));
    Params entry;
    ASSERT_EQ(0, mvGetTrackDataParams(v, 0, entry.p));
    const uint16_t probe = 1;
    int host = *(const unsigned char *)&probe ? 2 : 1;
    EXPECT_EQ(host, dmParamsGetEnum(entry.p, "MV_AUDIO_BYTE_ORDER"));

    ASSERT_EQ(0, mvCopyFramesAtTime(v, 0, 100, 8000, w, 0, 8000, 0)) << mvGetErrno();
    int64_t from = -1, to = -2;
    ASSERT_EQ(0, mvGetTrackDataOffset(v, 0, &from));
    ASSERT_EQ(0, mvGetTrackDataOffset(w, 0, &to));
    EXPECT_EQ(from, to);   // shared, not copied
    std::vector<int16_t> back(100);
    ASSERT_EQ(0, mvReadFrames(w, 0, 100, 200, back.data()));
    EXPECT_EQ(s, back);
}

}  // namespace
