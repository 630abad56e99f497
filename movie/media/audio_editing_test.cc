// Editing sound tracks through the public calls at the edges of the time
// line: times and lengths that do not fit are refused without a change,
// tracks reach INT_MAX frames and no further, edits that continue each
// other far into a long directory play the right samples, sound shared
// within one file copies by reference, sound copied by reference plays what
// was copied whatever is written or discarded after (and frames inserted
// after it go into the movie's own file), a copy that fails partway changes
// nothing.  Edits of rate 0 hold a frame, also when scaled, stretches scaled
// faster or slower play their samples skipped or repeated, chunks play for
// the time they last, and sound at a rate with a fraction plays every frame
// once, through every read and after the movie is written and opened again;
// a start offset is kept, and sound a native or QuickTime file cannot hold
// (a native file: an offset too) is refused before the file changes; sound
// taken by reference to bytes in its file reads them in the file's order.
// Sound shared with a file opened by a relative name opens again from any
// working folder, and sound of a movie without a name (a descriptor, a
// memory block) is copied by value; a movie whose data file is gone or cut
// short is refused with a detail naming that file.
// Sound put in by several inserts into a track whose time scale its rate
// does not divide plays every sample once and in order, in memory and in
// the file, also inserted or deleted between frames that share a unit; a
// QuickTime file holds such sound as ffmpeg decodes it.
#include "movie/media/media_tracks.h"
#include "movie/model/edit_at_time.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/model_test_support.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using movietest::Params;
using movietest::SoundFormat;

namespace {

// Everything an edit may change: the edits, the totals, the directory, the
// time scales and where the file grows next.
struct Snapshot {
    int64_t offset = 0, duration = 0, dirDuration = 0, totalFrames = 0, writeAt = 0;
    int length = 0;
    int32_t scale = 0, dirScale = 0;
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
        scale = __mvEL_GetTimeScale(el);
        dirScale = (int32_t)__mvDL_GetTimeScale(dl);
        writeAt = __mvFM_GetLocationToWrite(__mvT_GetMovie(t)->fileManager);
    }
    bool operator==(const Snapshot &o) const
    {
        return std::tie(offset, duration, dirDuration, totalFrames, length, edits, entries,
                        scale, dirScale, writeAt) ==
               std::tie(o.offset, o.duration, o.dirDuration, o.totalFrames, o.length, o.edits,
                        o.entries, o.scale, o.dirScale, o.writeAt);
    }
};

std::ostream &operator<<(std::ostream &os, const Snapshot &s)
{
    os << "offset " << s.offset << ", duration " << s.duration << ", " << s.edits.size()
       << " edits, " << s.entries.size() << " entries of " << s.dirDuration << " units and "
       << s.totalFrames << " frames, length " << s.length << ", scales " << s.scale << "/"
       << s.dirScale << ", next write at " << s.writeAt;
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
        Create(MV_FORMAT_XEL3);
    }
    // A new movie file in place of the fixture's movie.
    void Create(mvFileFormat format)
    {
        if (movie) {
            ASSERT_EQ(0, mvDestroyMovie(movie));
            movie = nullptr;
        }
        Params p;
        mvSetMovieDefaults(p.p, format);
        ASSERT_EQ(0, mvCreateFile(path.c_str(), p.p, nullptr, &movie));
    }
    // Closes the movie (writing it) and opens its file again, read-only.
    void Reopen()
    {
        ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
        movie = nullptr;
        ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    }
    void TearDown() override
    {
        if (movie) {
            EXPECT_EQ(0, mvDestroyMovie(movie));
        }
        unlink(path.c_str());
    }
    mvTrack Add(int width = 16, double rate = 8000, int sampleFormat = 401)
    {
        SoundFormat p(width, sampleFormat, rate, 1);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, p, nullptr, &t)) << mvGetErrno();
        return t;
    }
    // Every sample of a 16-bit mono track.
    static std::vector<int16_t> Samples(mvTrack t) { return movietest::MonoSamples(t); }
    // Every sample of the sound track of the movie file at path.
    static std::vector<int16_t> SamplesOfFile(const std::string &path)
    {
        mvMovie m = nullptr;
        EXPECT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &m)) << mvGetErrno();
        if (m == nullptr)
            return {};
        std::vector<int16_t> s = Samples(movietest::FindTrack(m, MV_MEDIUM_AUDIO));
        EXPECT_EQ(0, mvDestroyMovie(m));
        return s;
    }
    // A second movie file at path (relative or not), of format, with one
    // mono sound track of width bits at 8000 Hz (returned).
    static mvTrack OtherMovie(const std::string &path, mvFileFormat format, int width,
                              mvMovie *other)
    {
        Params p;
        mvSetMovieDefaults(p.p, format);
        *other = nullptr;
        EXPECT_EQ(0, mvCreateFile(path.c_str(), p.p, nullptr, other)) << path;
        SoundFormat sound(width, 401, 8000, 1);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(*other, MV_MEDIUM_AUDIO, sound, nullptr, &t));
        return t;
    }
    static mvTrack OtherMovie(const movietest::TempPath &path, mvFileFormat format, int width,
                              mvMovie *other)
    {
        return OtherMovie(path.path, format, width, other);
    }
    // Samples [first, first + count) of the 16-bit mono track t, the only
    // track of the fixture's movie, read with mvReadFrames, with the
    // playback read and by rendering the movie forwards and backwards, each
    // into a buffer of just that size filled first with a value no sample
    // has: all four must fill their buffer and agree.
    std::vector<int16_t> Played(mvTrack t, int first, int count)
    {
        const int16_t unwritten = -12345;
        const int64_t size = 2 * (int64_t)count;
        std::vector<int16_t> read((size_t)count, unwritten);
        EXPECT_EQ(0, mvReadFrames(t, first, count, size, read.data())) << mvGetErrno();
        std::vector<int16_t> played((size_t)count, unwritten);
        int end = -1;
        EXPECT_EQ(0, __mvT_Read2scompAudioPlay(t, first, count, size, played.data(), &end,
                                               nullptr));
        EXPECT_EQ(0, end);
        EXPECT_EQ(read, played) << "played";
        SoundFormat mono(16, 401, 8000, 1);
        for (int direction : {0, 1}) {
            std::vector<int16_t> rendered((size_t)count, unwritten);
            int64_t bytes = -1, frames = -1;
            EXPECT_EQ(0, mvRenderMovieToAudioBuffer(movie, direction ? first + count : first,
                                                    count, 8000, direction, mono.p, size,
                                                    rendered.data(), &bytes, &frames))
                << mvGetErrno();
            EXPECT_EQ(size, bytes);
            EXPECT_EQ(count, frames);
            if (direction)
                std::reverse(rendered.begin(), rendered.end());
            EXPECT_EQ(read, rendered) << (direction ? "rendered backwards" : "rendered");
        }
        return read;
    }
    // Samples that count up from `from`, inserted at frame `at`.
    static void Insert(mvTrack t, int at, int count, int from = 0)
    {
        std::vector<int16_t> s = CountingUp(from, count);
        ASSERT_EQ(0, mvInsertFrames(t, at, count, 2 * (int64_t)count, s.data()));
    }
    // How the samples read differ from those wanted: empty when they are
    // the same, else the counts and the first samples that differ.
    static std::string SamplesDiffer(const std::vector<int16_t> &want,
                                     const std::vector<int16_t> &got)
    {
        if (want == got)
            return "";
        std::string out = std::to_string(got.size()) + " frames of " + std::to_string(want.size());
        int shown = 0;
        for (size_t i = 0; i < want.size() && i < got.size() && shown < 4; i++)
            if (want[i] != got[i]) {
                out += (shown++ ? ", " : "; ") + std::string("frame ") + std::to_string(i) +
                       " plays " + std::to_string(got[i]) + " for " + std::to_string(want[i]);
            }
        return out;
    }
    // count samples from `from` up.
    static std::vector<int16_t> CountingUp(int from, int count)
    {
        std::vector<int16_t> s((size_t)count);
        for (int i = 0; i < count; i++)
            s[(size_t)i] = (int16_t)(from + i);
        return s;
    }
    // Writes bytes into the movie's file where no chunk was written, for
    // entries that refer to bytes already in the file.
    int64_t FileSize() const { return (int64_t)movietest::ReadFile(path).size(); }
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
        {"a track time scale of -3", [&] { return mvSetTrackTimeScale(t, -3); },
         MV_ERR_PARAM_RANGE},
        {"a track time scale of 0", [&] { return mvSetTrackTimeScale(t, 0); },
         MV_ERR_PARAM_RANGE},
        {"data in the file near the end of 64 bits",
         [&] { return mvInsertTrackDataAtOffset(t, 2, 0, 2, 8000, INT64_MAX - 100, 4, 1, 0); },
         MV_ERR_BAD_ARG},
        {"data in the file past 64 bits",
         [&] { return mvInsertTrackDataAtOffset(t, 2, 0, 2, 8000, INT64_MAX - 1, 4, 1, 0); },
         MV_ERR_BAD_ARG},
        {"data reaching past the end of the file",
         [&] { return mvInsertTrackDataAtOffset(t, 2, 0, 2, 8000, FileSize() - 2, 4, 1, 0); },
         MV_ERR_BAD_ARG},
        {"data in the file of no bytes",
         [&] { return mvInsertTrackDataAtOffset(t, 72, 0, 72, 8000, 8, 0, 1, 0); },
         MV_ERR_BAD_ARG},
        {"data in the file lasting no time",
         [&] { return mvInsertTrackDataAtOffset(t, 2, 72, 0, 8000, 8, 4, 1, 0); },
         MV_ERR_BAD_ARG},
        {"track data lasting no time",
         [&] { return mvInsertTrackData(t, 2, 72, 0, 8000, 4, two, 0, 1); }, MV_ERR_BAD_ARG},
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

// A reference refused at the end of 64-bit offsets leaves the movie as it
// was: frames go in after it and the movie is written whole.
TEST_F(AudioEditing, ARefusedReferenceLeavesTheMovieWritable)
{
    mvTrack t = Add();
    mvClearErrno();
    EXPECT_EQ(-1, mvInsertTrackDataAtOffset(t, 2, 0, 2, 8000, INT64_MAX - 100, 4, 1, 0));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    Insert(t, 2, 77, 100);
    int64_t at = -1;
    ASSERT_EQ(0, mvGetTrackDataOffset(t, 0, &at));
    ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, 2, 77, 2, 8000, at, 4, 1, 0)) << mvGetErrno();
    Reopen();
    std::vector<int16_t> want = CountingUp(100, 77);
    want.insert(want.end(), {100, 101});
    EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
}

// Samples handed to mvInsertTrackData (or to mvInsertFramesAtTime) are in
// the host's order: they read back as given, whatever was stored with their
// entry before, before and after the movie is written and opened again.
TEST_F(AudioEditing, TrackDataReadsBackAsGiven)
{
    const std::vector<int16_t> given = {20, 300, -5};
    struct {
        const char *what;
        mvFileFormat format;
        int before;        // frames inserted first
        bool atTime;       // inserted with mvInsertFramesAtTime
        int sampleFormat;  // of the track
    } cases[] = {
        {"a new native track", MV_FORMAT_XEL3, 0, false, 401},
        {"a native track holding frames", MV_FORMAT_XEL3, 18, false, 401},
        {"a new QuickTime track", MV_FORMAT_QT, 0, false, 401},
        {"a QuickTime track holding frames", MV_FORMAT_QT, 18, false, 401},
        {"frames at a time on a new native track", MV_FORMAT_XEL3, 0, true, 401},
        {"frames at a time on a new QuickTime track", MV_FORMAT_QT, 0, true, 401},
        {"unsigned sound in a QuickTime file", MV_FORMAT_QT, 18, false, 402},
    };
    for (auto c : cases) {
        Create(c.format);
        mvTrack t = Add(16, 8000, c.sampleFormat);
        Insert(t, 0, c.before, 1000);
        std::vector<int16_t> want = given;
        for (int i = 0; i < c.before; i++)
            want.push_back((int16_t)(1000 + i));
        // Handed in as stored: unsigned samples are offset by half the range.
        std::vector<int16_t> data = given;
        for (int16_t &v : data)
            v = (int16_t)(c.sampleFormat == 402 ? v ^ 0x8000 : v);
        SoundFormat format(16, c.sampleFormat, 8000, 1);
        ASSERT_EQ(0, c.atTime ? mvInsertFramesAtTime(t, 0, 3, 8000, data.data(), 6, format.p, 0)
                              : mvInsertTrackData(t, 3, 0, 3, 8000, 6, data.data(), 0, 1))
            << c.what;
        EXPECT_EQ(want, Samples(t)) << c.what << ", before writing";
        Reopen();
        EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
            << c.what << ", written and opened again";
    }
}

// Data in the file lasts in the directory as long as the edit that plays
// it, also when its frames do not divide the duration, so that an edit
// split inside it still starts on stored data.
TEST_F(AudioEditing, DataInTheFileLastsAsLongAsItsEdit)
{
    struct {
        const char *what;
        int frames;
        int64_t duration;
    } cases[] = {
        {"3 frames over 5 units", 3, 5},
        {"12 frames over 9 units", 12, 9},
        {"4 frames over 4 units", 4, 4},
    };
    for (auto c : cases) {
        Create(MV_FORMAT_XEL3);
        mvTrack t = Add();
        Insert(t, 0, 20, 1000);
        int64_t at = -1;
        ASSERT_EQ(0, mvGetTrackDataOffset(t, 0, &at));
        ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, c.frames, 20, c.duration, 8000, at,
                                               2 * c.frames, 1, 0))
            << c.what;
        int64_t stored = -1;
        ASSERT_EQ(0, mvGetTrackDataFrameOffset(t, 2, &stored));
        EXPECT_EQ(20 + c.duration, stored) << c.what;
        EXPECT_EQ(20 + c.duration, mvGetTrackDuration(t, 8000)) << c.what;
        // Frames inserted just before the end split the edit.
        Insert(t, 20 + (int)c.duration - 1, 2, 3000);
        Snapshot after(t);
        for (const auto &e : after.edits)
            EXPECT_LE(std::get<1>(e), after.dirDuration) << c.what;
    }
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
// two apart (beyond 2^25 units), at the sound's speed and at twice it.
TEST_F(AudioEditing, EditsFarIntoALongChunkPlayTheRightSamples)
{
    const int64_t base = 4096, k = (int64_t)1 << 25, n = k + 64;
    std::vector<unsigned char> around(80);
    for (size_t i = 0; i < around.size(); i++)
        around[i] = (unsigned char)(i * 5 + 1);   // samples k - 16 .. k + 63, the end
    auto sample = [&](int64_t s) { return around[(size_t)(s - (k - 16))]; };

    struct {
        const char *what;
        int speed;          // of the track's last 8 frames and of the new edit
        int firstFrame;     // where the new edit starts in the chunk
        size_t edits;       // edits afterwards
    } cases[] = {
        {"one sample skipped", 1, (int)k + 2, 2},
        {"continuing exactly", 1, (int)k + 1, 1},
        {"one sample skipped at twice the speed", 2, (int)k + 2, 3},
        {"one sample back at twice the speed", 2, (int)k, 3},
        {"continuing exactly at twice the speed", 2, (int)k + 1, 2},
    };
    for (auto c : cases) {
        // One chunk of n samples, played up to sample k, the last 8 of
        // them at the speed.
        Create(MV_FORMAT_XEL3);
        Poke(base + k - 16, around);
        mvTrack t = Add(8, 48000);
        ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, (int)n, 0, n, 48000, base, (int32_t)n, 1, 0));
        ASSERT_EQ(0, mvDeleteFramesAtTime(t, k + 1, n, 48000));
        if (c.speed != 1) {
            ASSERT_EQ(0, mvScaleFramesAtTime(t, k - 7, 8, 48000, 1.0f / (float)c.speed)) << c.what;
        }
        const int64_t end = mvGetTrackDuration(t, 48000);

        ASSERT_EQ(0, mvInsertTrackByDataIndex(t, end, 10 / c.speed, 48000, 0, c.firstFrame, 0,
                                              c.firstFrame + 10))
            << c.what;
        EXPECT_EQ(c.edits, Snapshot(t).edits.size()) << c.what;
        std::vector<unsigned char> got(6), want;
        ASSERT_EQ(0, mvReadFrames(t, (int)end - 3, 6, 6, got.data()))
            << c.what << " " << mvGetErrno();
        for (int i : {3, 2, 1})
            want.push_back(sample(k + 1 - i * c.speed));
        for (int i : {0, 1, 2})
            want.push_back(sample(c.firstFrame + i * c.speed));
        EXPECT_EQ(want, got) << c.what;
    }
}

// Chunks of 18 and 2 samples counting up from 1000, then an edit of rate 0
// (both ends of mvInsertTrackByDataIndex at one frame) holding sample 1010
// for 6 frames.  (A native file keeps only whole chunks of sound, so copies
// here take whole chunks.)
void HoldAfterTwoChunks(mvTrack t)
{
    AudioEditing::Insert(t, 0, 18, 1000);
    AudioEditing::Insert(t, 18, 2, 1018);
    ASSERT_EQ(0, mvInsertTrackByDataIndex(t, 20, 6, 8000, 0, 10, 0, 10));
}

// An edit of rate 0 holds its frame for its whole length: read, played,
// rendered backwards, copied, and written and opened again.
TEST_F(AudioEditing, ARateZeroEditHoldsOneFrame)
{
    for (mvFileFormat format : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
        const char *what = format == MV_FORMAT_QT ? "QuickTime" : "native";
        Create(format);
        mvTrack t = Add();
        HoldAfterTwoChunks(t);
        EXPECT_EQ(0.0f, mvGetTrackScaleAtTime(t, 22, 8000)) << what;
        ASSERT_EQ(0, mvCopyFramesAtTime(t, 18, 6, 8000, t, 26, 8000, 0)) << what;
        std::vector<int16_t> want = CountingUp(1000, 20);
        want.insert(want.end(), {1010, 1010, 1010, 1010, 1010, 1010});
        want.insert(want.end(), {1018, 1019, 1010, 1010, 1010, 1010});
        EXPECT_EQ(want, Samples(t)) << what;

        // Read, played and rendered both ways from inside the first chunk.
        EXPECT_EQ(std::vector<int16_t>(want.begin() + 16, want.begin() + 26), Played(t, 16, 10))
            << what;

        Reopen();
        EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
            << what << ", written and opened again";
    }
    // No frame to hold past the last one.
    Create(MV_FORMAT_XEL3);
    mvTrack t = Add();
    Insert(t, 0, 20, 1000);
    Snapshot before(t);
    mvClearErrno();
    EXPECT_EQ(-1, mvInsertTrackByDataIndex(t, 20, 6, 8000, 0, 20, 0, 20));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    EXPECT_EQ(before, Snapshot(t));
}

// A stretch that holds a frame (an edit of rate 0), scaled by the track
// call or by the movie call, holds it for the scaled time (its rate stays
// 0), and an edit beside it in the stretch plays its samples repeated as
// ever: read, played and rendered both ways, and after the movie is
// written and opened again, native and QuickTime.
TEST_F(AudioEditing, AHeldFrameScaledIsHeldForTheScaledTime)
{
    // Samples 1000 to 1009, sample 1005 held for 7 frames at frame 3.
    auto held = [](int times) {
        std::vector<int16_t> s = {1000, 1001, 1002};
        s.insert(s.end(), (size_t)times, 1005);
        for (int16_t v : CountingUp(1003, 7))
            s.push_back(v);
        return s;
    };
    struct {
        const char *what;
        int64_t time, duration;
        float factor;
        std::vector<int16_t> want;
    } cases[] = {
        {"the held frame twice as long", 3, 7, 2.0f, held(14)},
        {"the held frame half as long", 3, 7, 0.5f, held(3)},
        {"the middle of the held frame three times as long", 5, 2, 3.0f, held(11)},
        {"a frame before the held one with it", 2, 8, 2.0f, {}},
    };
    cases[3].want = held(14);
    cases[3].want.insert(cases[3].want.begin() + 3, 1002);
    for (mvFileFormat format : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (bool wholeMovie : {false, true})
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(c.what) + (wholeMovie ? ", the movie scaled" : "") +
                             (format == MV_FORMAT_QT ? ", QuickTime" : ", native"));
                Create(format);
                mvTrack t = Add();
                Insert(t, 0, 10, 1000);
                ASSERT_EQ(0, mvInsertTrackByDataIndex(t, 3, 7, 8000, 0, 5, 0, 5));
                ASSERT_EQ(0, wholeMovie
                                 ? mvScaleMovieAtTime(movie, c.time, c.duration, 8000, c.factor, 0)
                                 : mvScaleFramesAtTime(t, c.time, c.duration, 8000, c.factor))
                    << mvGetErrno();
                EXPECT_EQ(0.0f, mvGetTrackScaleAtTime(t, (int64_t)c.want.size() - 8, 8000));
                ASSERT_EQ((int)c.want.size(), mvGetTrackLength(t));
                EXPECT_EQ(c.want, Played(t, 0, (int)c.want.size()));
                Reopen();
                EXPECT_EQ(c.want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
                    << "written and opened again";
            }
}

// A copy to another track takes every entry that the stretch plays, also
// behind an edit that plays faster: the edits after it play the same
// samples in the copy.
TEST_F(AudioEditing, CopiesTakeEveryEntryAScaledStretchPlays)
{
    mvTrack t = Add();
    mvTrack u = Add();
    Insert(t, 0, 3, 1000);
    Insert(t, 3, 300, 2000);
    ASSERT_EQ(0, mvScaleFramesAtTime(t, 0, 100, 8000, 0.5f));   // 50 units at rate 2
    ASSERT_EQ(0, mvCopyFramesAtTime(t, 0, 253, 8000, u, 0, 8000, 0));
    EXPECT_EQ(2, mvGetTrackNumDataIndex(u));
    std::vector<int16_t> want(203), got(203);
    ASSERT_EQ(0, mvReadFrames(t, 50, 203, 406, want.data()));
    ASSERT_EQ(0, mvReadFrames(u, 50, 203, 406, got.data()));
    EXPECT_EQ(want, got);
}

// The frames [first, first + count) of a 16-bit track of `channels`
// channels, read in pieces of a second.
std::vector<int16_t> Frames(mvTrack t, int first, int count, int channels)
{
    std::vector<int16_t> s((size_t)count * (size_t)channels);
    for (int done = 0; done < count;) {
        int n = std::min(count - done, 8000);
        EXPECT_EQ(0, mvReadFrames(t, first + done, n, 2 * (int64_t)n * channels,
                                  s.data() + (size_t)done * (size_t)channels))
            << mvGetErrno();
        done += n;
    }
    return s;
}

// The bytes the entries of a track's directory hold.
int64_t StoredBytes(mvTrack t)
{
    int64_t sum = 0;
    for (int i = 0; i < mvGetTrackNumDataIndex(t); i++) {
        int32_t size = 0;
        EXPECT_EQ(0, __mvDL_DirEntry(__mvT_DirList(t), i, nullptr, &size, nullptr, nullptr));
        sum += (uint32_t)size;
    }
    return sum;
}

std::vector<int16_t> FfmpegSamples(const std::string &file, int stream);

// A copy by value of a stretch of sound stores only the frames the stretch
// plays, however long the chunk that holds them: ten one-second copies
// (mvCopyFramesAtTime) out of ten minutes of 8000 Hz sound put in by one
// insert store ten seconds' worth, also after 100 single samples were
// inserted over it, mono or stereo, into a native or a QuickTime file, at
// rate 1 or with the whole track played twice or half as fast; a
// one-second copy of a movie (mvCopyMovieAtTime) with a picture track
// stores about one second of sound.  Every copy plays what the source
// played there (at rate 1 the samples put in, as a model of them says),
// before and after the movie is written and opened again (and in ffmpeg,
// a QuickTime file at rate 1), and its pictures are the source's.
TEST_F(AudioEditing, CopiesByValueStoreWhatTheStretchPlays)
{
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    const int rate = 8000, frames = rate * 600;
    const size_t pictureBytes = 4 * 2 * 4;
    struct Case {
        const char *what;
        mvFileFormat format;
        int channels, inserts;
        float scale;     // of the whole source track before the copies
        bool movieCopy;  // one copy of the movie, with pictures at 2 a second
    } cases[] = {
        {"native, one chunk", MV_FORMAT_XEL3, 1, 0, 1.0f, false},
        {"native, 100 single samples inserted", MV_FORMAT_XEL3, 1, 100, 1.0f, false},
        {"QuickTime, stereo, 100 single samples inserted", MV_FORMAT_QT, 2, 100, 1.0f, false},
        {"native, played twice as fast", MV_FORMAT_XEL3, 1, 100, 0.5f, false},
        {"QuickTime, stereo, played half as fast", MV_FORMAT_QT, 2, 0, 2.0f, false},
        {"native movie copy", MV_FORMAT_XEL3, 1, 100, 1.0f, true},
        {"QuickTime movie copy, stereo", MV_FORMAT_QT, 2, 100, 1.0f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t frameBytes = 2 * c.channels;
        // The source: its samples, and the model of them.
        movietest::TempPath sourcePath("audioedit-long");
        Params p;
        mvSetMovieDefaults(p.p, c.format);
        mvMovie source = nullptr;
        ASSERT_EQ(0, mvCreateFile(sourcePath.c_str(), p.p, nullptr, &source));
        mvTrack image = nullptr, t = nullptr;
        if (c.movieCopy) {
            Params ip;
            dmSetImageDefaults(ip, 4, 2, 1001);
            dmParamsSetFloat(ip, "DM_IMAGE_RATE", 2.0);
            ASSERT_EQ(0, mvAddTrack(source, MV_MEDIUM_IMAGE, ip, nullptr, &image)) << mvGetErrno();
            std::vector<unsigned char> picture(pictureBytes);
            ASSERT_EQ(pictureBytes, dmImageFrameSize(ip));
            for (int f = 0; f < 1200; f++) {
                std::fill(picture.begin(), picture.end(), (unsigned char)f);
                picture[0] = (unsigned char)(f >> 8);
                ASSERT_EQ(0, mvInsertFrames(image, f, 1, (int64_t)picture.size(), picture.data()));
            }
        }
        SoundFormat sound(16, 401, rate, c.channels);
        ASSERT_EQ(0, mvAddTrack(source, MV_MEDIUM_AUDIO, sound, nullptr, &t)) << mvGetErrno();
        std::vector<int16_t> model((size_t)frames * (size_t)c.channels);
        for (size_t i = 0; i < model.size(); i++)
            model[i] = (int16_t)(i * 31 + (i >> 12));
        ASSERT_EQ(0, mvInsertFrames(t, 0, frames, frameBytes * frames, model.data()));
        ASSERT_EQ(1, mvGetTrackNumDataIndex(t));
        for (int k = 0; k < c.inserts; k++) {
            int at = (int)((int64_t)(2 * k + 1) * frames / (2 * c.inserts)) + k;
            std::vector<int16_t> one((size_t)c.channels, (int16_t)(-1 - k));
            ASSERT_EQ(0, mvInsertFrames(t, at, 1, frameBytes, one.data()));
            model.insert(model.begin() + (long)at * c.channels, one.begin(), one.end());
        }
        if (c.scale != 1.0f) {
            ASSERT_EQ(0, mvScaleFramesAtTime(t, 0, mvGetTrackDuration(t, rate), rate, c.scale));
        }
        const int length = mvGetTrackLength(t);

        Create(c.format);
        mvTrack w = nullptr;
        if (!c.movieCopy) {
            ASSERT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, sound, nullptr, &w)) << mvGetErrno();
        }
        std::vector<int16_t> want;
        std::vector<std::vector<unsigned char>> pictures;
        for (int k = 0; k < (c.movieCopy ? 1 : 10); k++) {
            // Stretches at no round place (pictures: two of them).
            int at = c.movieCopy ? 4000 * 731 : (int)((int64_t)k * (length - rate) / 10) + 1234 * k;
            std::vector<int16_t> played = Frames(t, at, rate, c.channels);
            if (c.scale == 1.0f) {
                ASSERT_EQ(std::vector<int16_t>(model.begin() + (long)at * c.channels,
                                               model.begin() + (long)(at + rate) * c.channels),
                          played)
                    << "the source plays the model at " << at;
            }
            want.insert(want.end(), played.begin(), played.end());
            if (c.movieCopy) {
                ASSERT_EQ(0, mvCopyMovieAtTime(source, at, rate, rate, movie, 0, rate, 0, 0))
                    << mvGetErrno();
                for (int f = at / 4000; f < at / 4000 + 2; f++) {
                    std::vector<unsigned char> picture(pictureBytes);
                    ASSERT_EQ(0, mvReadFrames(image, f, 1, (int64_t)picture.size(), picture.data()));
                    pictures.push_back(picture);
                }
            } else {
                ASSERT_EQ(0, mvCopyFramesAtTime(t, at, rate, rate, w, (int64_t)k * rate, rate, 0))
                    << mvGetErrno();
            }
        }
        // The source frames the copies play, and a frame more at each end;
        // written, a stretch at another rate may be stored as it plays
        // instead (a file's edit cannot start where it plays).
        const int64_t seconds = c.movieCopy ? 1 : 10;
        const int64_t bound = seconds * ((int64_t)(rate / c.scale) + 2) * frameBytes;
        const int64_t written = c.scale == 1.0f ? bound : bound + seconds * rate * frameBytes;
        EXPECT_EQ(0, mvDestroyMovie(source));
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass ? "written and opened again" : "copied");
            mvTrack copied = movietest::FindTrack(movie, MV_MEDIUM_AUDIO);
            ASSERT_NE(nullptr, copied);
            EXPECT_EQ((int)(seconds * rate), mvGetTrackLength(copied));
            EXPECT_TRUE(want == Frames(copied, 0, mvGetTrackLength(copied), c.channels));
            EXPECT_LE(StoredBytes(copied), pass ? written : bound);
            if (c.movieCopy) {
                mvTrack pics = movietest::FindTrack(movie, MV_MEDIUM_IMAGE);
                ASSERT_NE(nullptr, pics);
                ASSERT_EQ(2, mvGetTrackLength(pics));
                for (int f = 0; f < 2; f++) {
                    std::vector<unsigned char> picture(pictureBytes);
                    ASSERT_EQ(0, mvReadFrames(pics, f, 1, (int64_t)picture.size(), picture.data()));
                    EXPECT_EQ(pictures[(size_t)f], picture) << "picture " << f;
                }
            }
            if (pass == 0)
                Reopen();
        }
        // A native file lists each frame a faster edit plays.
        if (c.scale == 1.0f) {
            EXPECT_LE(FileSize(), bound + 65536);
        }
        std::vector<int16_t> decoded;
        if (c.scale == 1.0f && c.format == MV_FORMAT_QT && !(decoded = FfmpegSamples(path, 0)).empty()) {
            EXPECT_TRUE(want == decoded) << "decoded by ffmpeg";
        }
    }
}

// Sound copied from another movie into a new track of a native movie shares
// the track's one data-params entry, so the movie is written.
TEST_F(AudioEditing, SoundCopiedIntoANewNativeTrackIsWritten)
{
    for (mvFileFormat from : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
        const char *what = from == MV_FORMAT_QT ? "from QuickTime" : "from native";
        Create(MV_FORMAT_XEL3);
        mvTrack w = Add();
        movietest::TempPath otherPath("audioedit-source");
        mvMovie other = nullptr;
        mvTrack t = OtherMovie(otherPath, from, 16, &other);
        ASSERT_NE(nullptr, t) << what;
        HoldAfterTwoChunks(t);
        ASSERT_EQ(0, mvCopyFramesAtTime(t, 18, 6, 8000, w, 0, 8000, 0)) << what;
        EXPECT_EQ(0, mvDestroyMovie(other));
        const std::vector<int16_t> want = {1018, 1019, 1010, 1010, 1010, 1010};
        EXPECT_EQ(want, Samples(w)) << what;
        EXPECT_EQ(1, mvGetTrackNumDataParams(w)) << what;
        Reopen();
        EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
            << what << ", written and opened again";
    }
}

// Sound written with mvInsertTrackData into a file that stores sound
// big-endian is stored and marked big-endian, and a copy within the movie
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
    EXPECT_EQ(1, dmParamsGetEnum(entry.p, "MV_AUDIO_BYTE_ORDER"));
    std::vector<unsigned char> stored(200);
    ASSERT_EQ(0, mvReadTrackData(v, 0, 200, stored.data()));
    EXPECT_EQ(0xe4, stored[0]);   // -7000 is 0xe4a8
    EXPECT_EQ(0xa8, stored[1]);

    ASSERT_EQ(0, mvCopyFramesAtTime(v, 0, 100, 8000, w, 0, 8000, 0)) << mvGetErrno();
    int64_t from = -1, to = -2;
    ASSERT_EQ(0, mvGetTrackDataOffset(v, 0, &from));
    ASSERT_EQ(0, mvGetTrackDataOffset(w, 0, &to));
    EXPECT_EQ(from, to);   // shared, not copied
    std::vector<int16_t> back(100);
    ASSERT_EQ(0, mvReadFrames(w, 0, 100, 200, back.data()));
    EXPECT_EQ(s, back);
}

// A copy from another movie whose second chunk can no longer be read (its
// file was cut short) fails and leaves the destination as it was: no
// entries, data-params entries or file space taken, and the movie is still
// written whole.
TEST_F(AudioEditing, ACopyThatFailsPartwayChangesNothing)
{
    mvTrack t = Add();
    Insert(t, 0, 20, 1000);
    movietest::TempPath otherPath("audioedit-cut");
    mvMovie other = nullptr;
    mvTrack u = OtherMovie(otherPath, MV_FORMAT_XEL3, 8, &other);
    ASSERT_NE(nullptr, u);
    std::vector<int8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(0, mvInsertFrames(u, 0, 10, 10, bytes.data()));
    ASSERT_EQ(0, mvInsertFrames(u, 10, 10, 10, bytes.data()));
    int64_t second = -1;
    ASSERT_EQ(0, mvGetTrackDataOffset(u, 1, &second));
    ASSERT_EQ(0, truncate(otherPath.c_str(), second + 2));

    Snapshot before(t);
    mvClearErrno();
    EXPECT_EQ(-1, mvCopyFramesAtTime(u, 0, 20, 8000, t, 20, 8000, 0));
    EXPECT_EQ(MV_ERR_READ_FAILED, mvGetErrno());
    EXPECT_EQ(before, Snapshot(t));
    EXPECT_EQ(1, mvGetTrackNumDataParams(t));
    EXPECT_EQ(0, mvDestroyMovie(other));
    Reopen();
    EXPECT_EQ(CountingUp(1000, 20), Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
}

// A stretch scaled to play faster or slower plays its samples skipped or
// repeated in time: each frame plays the sample that the track's time
// maps to (as mvGetTrackDataIndexAtTime names it, and as a picture track
// picks its frames), through every read, into buffers of just the
// track's length; a buffer one frame short is refused whole.
// A copy of a stretch looks at the source entries it may take, not at
// every entry of the source: single frames copied from scattered places of
// a track of 5,000 chunks, by reference and with their bytes, each look at
// a few entries, and the copies play the frames copied.
TEST_F(AudioEditing, CopiesLookAtTheEntriesTheyTakeOnly)
{
    const int chunks = 5000;
    mvTrack from = Add();
    for (int i = 0; i < chunks; i++)
        Insert(from, i, 1, i);
    ASSERT_EQ(chunks, mvGetTrackNumDataIndex(from));
    mvDirList *dir = __mvT_DirList(from);
    for (int byReference : {1, 0}) {
        SCOPED_TRACE(byReference ? "by reference" : "with their bytes");
        mvMovie other = nullptr;
        movietest::TempPath otherPath("audioedit-copies");
        mvTrack to = byReference ? Add() : OtherMovie(otherPath, MV_FORMAT_XEL3, 16, &other);
        std::vector<int16_t> want;
        int64_t most = 0;
        for (int k = 0; k < 200; k++) {
            int at = (int)((k * 7919L) % chunks);
            int64_t walked = dir->walked;
            ASSERT_EQ(0, mvCopyFramesAtTime(from, at, 1, 8000, to, k, 8000, byReference))
                << mvGetErrno();
            most = std::max(most, dir->walked - walked);
            want.push_back((int16_t)at);
        }
        EXPECT_LE(most, 8);
        EXPECT_EQ(want, Samples(to));
        if (other) {
            EXPECT_EQ(0, mvDestroyMovie(other));
        }
    }
}

TEST_F(AudioEditing, ScaledStretchesPlayTheirSamplesSkippedOrRepeated)
{
    // Chunks of 20 samples from 1000 and 10 from 2000; a stretch of 8
    // frames across the two scaled.
    struct {
        const char *what;
        float factor;
        int length;
        std::vector<int16_t> begins;   // the first samples played
    } cases[] = {
        {"twice as fast", 0.5f, 26, {1014, 1015, 1016, 1018, 2000, 2002, 2004, 2005}},
        {"twice as slow", 2.0f, 38, {1014, 1015, 1016, 1016}},
        {"three times as slow", 3.0f, 46, {1014, 1015, 1016, 1016, 1017}},
    };
    for (const auto &c : cases) {
        Create(MV_FORMAT_XEL3);
        mvTrack t = Add();
        Insert(t, 0, 20, 1000);
        Insert(t, 20, 10, 2000);
        ASSERT_EQ(0, mvScaleFramesAtTime(t, 16, 8, 8000, c.factor)) << c.what;
        ASSERT_EQ(c.length, mvGetTrackLength(t)) << c.what;
        std::vector<int16_t> all = Played(t, 0, c.length);
        EXPECT_EQ(c.begins, std::vector<int16_t>(all.begin() + 14, all.begin() + 14 + (long)c.begins.size()))
            << c.what;
        for (int f = 0; f < c.length; f++) {
            int index = -1, frame = -1;
            ASSERT_EQ(0, mvGetTrackDataIndexAtTime(t, f, 8000, &index, &frame)) << c.what;
            EXPECT_EQ((index == 0 ? 1000 : 2000) + frame, all[(size_t)f])
                << c.what << ", frame " << f;
        }
        // Inside the scaled stretch the same as in the whole.
        EXPECT_EQ(std::vector<int16_t>(all.begin() + 17, all.begin() + 22), Played(t, 17, 5))
            << c.what;
        std::vector<int16_t> shortOne((size_t)c.length, 7);
        mvClearErrno();
        EXPECT_EQ(-1, mvReadFrames(t, 0, c.length, 2 * (int64_t)c.length - 2, shortOne.data()))
            << c.what;
        EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno()) << c.what;
        EXPECT_EQ(std::vector<int16_t>((size_t)c.length, 7), shortOne) << c.what;
    }
}

// Sound whose chunk lasts longer or shorter than its frames (given so to
// mvInsertTrackData or mvInsertFramesAtTime) plays for the time it lasts,
// each frame for its share of that time; written and opened again it
// plays the same.  (A QuickTime file gives each sample a whole unit of
// time at least, so only the native file keeps sound squeezed into fewer
// units than it has frames.)
TEST_F(AudioEditing, SoundPlaysForTheTimeItsChunkLasts)
{
    std::vector<int16_t> given = {5, 6, 7, 8, 9, 10};
    SoundFormat format(16, 401, 8000, 1);
    struct {
        const char *what;
        int frames;
        int64_t duration;
        bool atTime;   // mvInsertFramesAtTime
        std::vector<int16_t> want;
    } cases[] = {
        {"4 frames over 6 units", 4, 6, false, {5, 5, 6, 7, 7, 8}},
        {"6 frames over 3 units", 6, 3, false, {5, 7, 9}},
        {"3 frames over 9 units, inserted at a time", 3, 9, true, {5, 5, 5, 6, 6, 6, 7, 7, 7}},
        {"6 frames over 4 units, inserted at a time", 6, 4, true, {5, 6, 8, 9}},
    };
    for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (const auto &c : cases) {
            const std::string what = std::string(c.what) + (f == MV_FORMAT_QT ? ", QuickTime" : "");
            Create(f);
            mvTrack t = Add();
            Insert(t, 0, 2, 100);
            ASSERT_EQ(0, c.atTime ? mvInsertFramesAtTime(t, 2, c.duration, 8000, given.data(),
                                                         2 * c.frames, format.p, 0)
                                  : mvInsertTrackData(t, c.frames, 2, c.duration, 8000,
                                                      2 * c.frames, given.data(), 0, 1))
                << what;
            std::vector<int16_t> want = {100, 101};
            want.insert(want.end(), c.want.begin(), c.want.end());
            ASSERT_EQ((int)want.size(), mvGetTrackLength(t)) << what;
            EXPECT_EQ(want, Played(t, 0, (int)want.size())) << what;
            if (f == MV_FORMAT_QT && c.duration < c.frames)
                continue;
            Reopen();
            EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
                << what << ", written and opened again";
        }
}

// An edit that plays part of a chunk, or its frames skipped, repeated or
// held, is written as it plays: opened again, the track plays just the
// samples it played before it was written, in a native file and in a
// QuickTime file.
TEST_F(AudioEditing, WrittenTracksPlayWhatTheirEditsPlayed)
{
    const int16_t four[4] = {5, 6, 7, 8};
    struct Case {
        const char *what;
        std::function<int(mvTrack)> edit;
        int length;   // of the edited track
    } cases[] = {
        {"a delete inside a chunk", [](mvTrack t) { return mvDeleteFrames(t, 5, 5); }, 25},
        {"a delete across two chunks", [](mvTrack t) { return mvDeleteFrames(t, 15, 10); }, 20},
        {"part of a chunk copied within the track",
         [](mvTrack t) { return mvCopyFramesAtTime(t, 3, 4, 8000, t, 30, 8000, 0); }, 34},
        {"part of a chunk by data index",
         [](mvTrack t) { return mvInsertTrackByDataIndex(t, 30, 5, 8000, 0, 2, 0, 7); }, 35},
        {"a frame held", [](mvTrack t) { return mvInsertTrackByDataIndex(t, 0, 6, 8000, 1, 3, 1, 3); },
         36},
        {"a stretch played twice as fast",
         [](mvTrack t) { return mvScaleFramesAtTime(t, 4, 8, 8000, 0.5f); }, 26},
        {"a stretch played twice as slow",
         [](mvTrack t) { return mvScaleFramesAtTime(t, 4, 8, 8000, 2.0f); }, 38},
        {"the whole track played twice as slow, its last frame at the end of the sound",
         [](mvTrack t) { return mvScaleFramesAtTime(t, 0, 30, 8000, 2.0f); }, 60},
        {"track data lasting longer than its frames",
         [&](mvTrack t) { return mvInsertTrackData(t, 4, 30, 7, 8000, 8, four, 0, 1); }, 37},
    };
    for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + (f == MV_FORMAT_QT ? ", QuickTime" : "");
            Create(f);
            mvTrack t = Add();
            Insert(t, 0, 20, 1000);
            Insert(t, 20, 10, 2000);
            ASSERT_EQ(0, c.edit(t)) << what;
            ASSERT_EQ(c.length, mvGetTrackLength(t)) << what;
            std::vector<int16_t> before = Played(t, 0, c.length);
            Reopen();
            EXPECT_EQ(before, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))) << what;
        }
}

// Frames inserted into a sound track whose time scale was set finer than
// its rate last as long in its stored data as in its edits, so they play
// as given (before and after the movie is written), not the sound stored
// after them or silence.
TEST_F(AudioEditing, FramesInsertedIntoATrackOfAFinerTimeScalePlayAsGiven)
{
    for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
        const char *what = f == MV_FORMAT_QT ? "QuickTime" : "native";
        Create(f);
        mvTrack t = Add();
        ASSERT_EQ(0, mvSetTrackTimeScale(t, 48000));
        Insert(t, 0, 10, 100);
        Insert(t, 5, 4, 200);
        const std::vector<int16_t> want = {100, 101, 102, 103, 104, 200, 201,
                                           202, 203, 105, 106, 107, 108, 109};
        ASSERT_EQ(14, mvGetTrackLength(t)) << what;
        EXPECT_EQ(want, Played(t, 0, 14)) << what;
        Reopen();
        EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))) << what;
    }
}

// Frames inserted into a track whose time scale its rate does not divide
// (8000 Hz sound on 44,100 or 11,025 units a second) start between two
// units: each still plays its own sample, before and after the file is
// written.
TEST_F(AudioEditing, FramesOnATimeScaleTheRateDoesNotDividePlayInOrder)
{
    for (int32_t scale : {44100, 11025})
        for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
            SCOPED_TRACE(std::string(f == MV_FORMAT_QT ? "QuickTime, " : "native, ") +
                         std::to_string(scale) + " units a second");
            Create(f);
            mvTrack t = Add();
            ASSERT_EQ(0, mvSetTrackTimeScale(t, scale));
            Insert(t, 0, 10, 100);
            EXPECT_EQ(10, mvGetTrackLength(t));
            std::vector<int16_t> read(10, -7);
            EXPECT_EQ(0, mvReadFrames(t, 0, 10, 20, read.data())) << mvGetErrno();
            EXPECT_EQ(CountingUp(100, 10), read);
            Reopen();
            EXPECT_EQ(10, mvGetTrackLength(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
            std::vector<int16_t> back(10, -7);
            EXPECT_EQ(0, mvReadFrames(movietest::FindTrack(movie, MV_MEDIUM_AUDIO), 0, 10, 20,
                                      back.data()))
                << mvGetErrno();
            EXPECT_EQ(CountingUp(100, 10), back);
        }
}

// Sound put in by several inserts on a time scale the rate may not divide:
// 10 times 10 frames at the end, then 4 at frame 50.  Every frame plays once
// and in order, before writing and after reopening.
TEST_F(AudioEditing, FramesInsertedInStepsOnAnyTimeScalePlayInOrder)
{
    std::vector<int16_t> want = CountingUp(0, 50), four = CountingUp(-500, 4),
                         rest = CountingUp(50, 50);
    want.insert(want.end(), four.begin(), four.end());
    want.insert(want.end(), rest.begin(), rest.end());
    for (int32_t scale : {8000, 11025, 22050, 32000, 44100, 48000, 96000})
        for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
            SCOPED_TRACE(std::string(f == MV_FORMAT_QT ? "QuickTime, " : "native, ") +
                         std::to_string(scale) + " units a second");
            Create(f);
            mvTrack t = Add();
            ASSERT_EQ(0, mvSetTrackTimeScale(t, scale));
            for (int k = 0; k < 10; k++)
                Insert(t, 10 * k, 10, 10 * k);
            Insert(t, 50, 4, -500);
            EXPECT_EQ(104, mvGetTrackLength(t));
            EXPECT_EQ(want, Samples(t));
            Reopen();
            t = movietest::FindTrack(movie, MV_MEDIUM_AUDIO);
            EXPECT_EQ(104, mvGetTrackLength(t)) << "reopened";
            EXPECT_EQ(want, Samples(t)) << "reopened";
        }
}

// Sound a native file cannot hold is refused before the file changes:
// sound that plays from another movie's file (copied by reference from a
// file opened read-only, which shares it; the index points into its own
// file only), and a chunk with less than a
// frame's bytes, which plays silence (the file holds no silence, as it
// holds no empty edit).  Once that stretch is deleted the movie is
// written.
TEST_F(AudioEditing, SoundANativeFileCannotHoldIsRefused)
{
    movietest::TempPath otherPath("audioedit-shared");
    mvMovie other = nullptr;
    mvTrack u = OtherMovie(otherPath, MV_FORMAT_XEL3, 16, &other);
    ASSERT_NE(nullptr, u);
    Insert(u, 0, 10, 500);
    ASSERT_EQ(0, mvClose(other));
    ASSERT_EQ(0, mvOpenFile(otherPath.c_str(), O_RDONLY, &other));
    u = movietest::FindTrack(other, MV_MEDIUM_AUDIO);
    struct Case {
        const char *what;
        std::function<int(mvTrack)> add;   // 10 frames at frame 20
    } cases[] = {
        {"sound of another file",
         [&](mvTrack t) { return mvCopyFramesAtTime(u, 0, 10, 8000, t, 20, 8000, 1); }},
        {"a chunk of one byte",
         [&](mvTrack t) {
             int64_t at = -1;
             mvGetTrackDataOffset(t, 0, &at);
             return mvInsertTrackDataAtOffset(t, 10, 20, 10, 8000, at, 1, 1, 0);
         }},
    };
    for (const Case &c : cases) {
        Create(MV_FORMAT_XEL3);
        mvTrack t = Add();
        Insert(t, 0, 20, 1000);
        ASSERT_EQ(0, c.add(t)) << c.what << " " << mvGetErrno();
        ASSERT_EQ(30, mvGetTrackLength(t)) << c.what;
        const std::vector<unsigned char> file = movietest::ReadFile(path);
        mvClearErrno();
        EXPECT_EQ(-1, mvClose(movie)) << c.what;
        EXPECT_EQ(MV_ERR_XEL_SAVE, mvGetErrno()) << c.what;
        EXPECT_EQ(file, movietest::ReadFile(path)) << c.what;
        ASSERT_EQ(0, mvDeleteFramesAtTime(t, 20, 10, 8000)) << c.what;
        Reopen();
        EXPECT_EQ(CountingUp(1000, 20), Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
            << c.what;
    }
    EXPECT_EQ(0, mvDestroyMovie(other));
}

// A track's start offset plays silence before the track's sound, and a
// QuickTime file keeps it.  A native file has no place for it: a native
// movie with one is refused before its file changes, also an ffmpeg movie
// whose sound starts late (an empty edit before it) saved as native, and
// the movie stays as it was: it plays the same and is written as
// QuickTime.  An offset set on a movie opened from its file is written
// too.
TEST_F(AudioEditing, AStartOffsetIsKeptOrItsNativeWriteRefused)
{
    const std::string late = std::string(MOVIE_TESTDATA_DIR) + "/qt/twos-late-classic.mov";
    const std::string early = std::string(MOVIE_TESTDATA_DIR) + "/qt/twos-classic.mov";
    // ffmpeg's decoding of a file's sound (which leaves out the offset).
    auto decoded = [](const std::string &file) {
        movietest::TempPath out("audioedit-decoded");
        std::vector<int16_t> s;
        if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-f", "s16le", out.path}) != 0)
            return s;
        std::vector<unsigned char> bytes = movietest::ReadFile(out.path);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            s.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
        return s;
    };
    struct Case {
        const char *what;
        const std::string *file;    // opened from a copy of it, else a new movie
        bool reopened;              // the new movie written and opened again first
        mvFileFormat format;        // of a new movie, or the one a file is saved as
        int64_t offset;             // set with mvSetTrackOffset, or 0
        int64_t want;               // the offset the track then has
    } cases[] = {
        {"a new QuickTime movie", nullptr, false, MV_FORMAT_QT, 100, 100},
        {"a new native movie", nullptr, false, MV_FORMAT_XEL3, 100, 100},
        {"a QuickTime movie opened from its file", nullptr, true, MV_FORMAT_QT, 100, 100},
        {"a native movie opened from its file", nullptr, true, MV_FORMAT_XEL3, 100, 100},
        {"an ffmpeg movie whose sound starts late, saved as native", &late, false,
         MV_FORMAT_XEL3, 0, 2000},
        // A tenth of a second: whole units of the file's movie time scale.
        {"an ffmpeg movie given an offset", &early, false, MV_FORMAT_QT, 800, 800},
        {"an ffmpeg movie given an offset, saved as native", &early, false, MV_FORMAT_XEL3, 800,
         800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> sound;
        if (c.file) {
            sound = decoded(*c.file);
            if (sound.empty())
                GTEST_SKIP() << "ffmpeg cannot run";
            if (movie) {
                ASSERT_EQ(0, mvDestroyMovie(movie));
                movie = nullptr;
            }
            movietest::WriteFile(path, movietest::ReadFile(*c.file));
        } else {
            Create(c.format);
            Insert(Add(), 0, 50, 1000);
            sound = CountingUp(1000, 50);
            if (c.reopened) {
                ASSERT_EQ(0, mvClose(movie));
                movie = nullptr;
            }
        }
        if (!movie) {
            ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDWR, &movie)) << mvGetErrno();
        }
        if (c.file && c.format != MV_FORMAT_QT) {
            Params saveAs;
            dmParamsSetEnum(saveAs, "FILE_FORMAT", c.format);
            ASSERT_EQ(0, mvSetParams(movie, saveAs, nullptr));
        }
        mvTrack t = movietest::FindTrack(movie, MV_MEDIUM_AUDIO);
        if (c.offset) {
            ASSERT_EQ(0, mvSetTrackOffset(t, c.offset, 8000));
        }
        ASSERT_EQ(c.want, mvGetTrackOffset(t, 8000));
        ASSERT_EQ(c.want + (int64_t)sound.size(), mvGetTrackDuration(t, 8000));
        std::vector<int16_t> want((size_t)c.want, 0);
        want.insert(want.end(), sound.begin(), sound.end());
        ASSERT_EQ((int)want.size(), mvGetTrackLength(t));
        EXPECT_EQ(want, Played(t, 0, (int)want.size()));
        if (c.format == MV_FORMAT_XEL3) {
            const std::vector<unsigned char> file = movietest::ReadFile(path);
            mvClearErrno();
            int closed = mvClose(movie);
            if (closed == 0)
                movie = nullptr;
            ASSERT_EQ(-1, closed);
            EXPECT_EQ(MV_ERR_XEL_SAVE, mvGetErrno());
            EXPECT_EQ(file, movietest::ReadFile(path));
            EXPECT_EQ(c.want, mvGetTrackOffset(t, 8000));
            EXPECT_EQ(want, Played(t, 0, (int)want.size())) << "after the refusal";
            Params saveAs;
            dmParamsSetEnum(saveAs, "FILE_FORMAT", MV_FORMAT_QT);
            ASSERT_EQ(0, mvSetParams(movie, saveAs, nullptr));
        }
        Reopen();
        t = movietest::FindTrack(movie, MV_MEDIUM_AUDIO);
        EXPECT_EQ(c.want, mvGetTrackOffset(t, 8000)) << "written and opened again";
        EXPECT_EQ(c.want + (int64_t)sound.size(), mvGetTrackDuration(t, 8000));
        EXPECT_EQ(want, Samples(t)) << "written and opened again";
    }
}

// A QuickTime file reads a sound chunk back as its frames times the frame
// size, so a chunk whose bytes hold another number of whole frames (which
// it plays) is refused before the file changes: written, it would play
// other samples, or point past the end of the file.
TEST_F(AudioEditing, SoundAQuickTimeFileCannotHoldIsRefused)
{
    struct {
        const char *what;
        int frames;
        int32_t bytes;
    } cases[] = {
        {"one byte for 10 frames", 10, 1},
        {"9 bytes for 25 frames", 25, 9},
        {"40 bytes for 10 frames", 10, 40},
    };
    for (const auto &c : cases) {
        Create(MV_FORMAT_QT);
        mvTrack t = Add();
        Insert(t, 0, 20, 1000);
        int64_t at = -1;
        ASSERT_EQ(0, mvGetTrackDataOffset(t, 0, &at));
        ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, c.frames, 20, 10, 8000, at, c.bytes, 1, 0))
            << c.what << " " << mvGetErrno();
        ASSERT_EQ(30, mvGetTrackLength(t)) << c.what;
        const std::vector<unsigned char> file = movietest::ReadFile(path);
        mvClearErrno();
        EXPECT_EQ(-1, mvClose(movie)) << c.what;
        EXPECT_EQ(MV_ERR_QT_FEATURE, mvGetErrno()) << c.what;
        EXPECT_EQ(file, movietest::ReadFile(path)) << c.what;
    }
}

// Sound copied by reference from a movie whose file is still being written
// plays what was copied, whatever is written, discarded or edited after:
// the source written first (its header takes the start of its file), the
// copy written first, or the source discarded unwritten (its file cut
// back to nothing), then a frame inserted into the copy; native and
// QuickTime either way, before and after both are written and opened
// again.
TEST_F(AudioEditing, SoundCopiedByReferencePlaysWhatWasCopied)
{
    enum Order { kSourceFirst, kCopyFirst, kSourceDiscarded };
    const char *orders[] = {"source written first", "copy written first", "source discarded"};
    const std::vector<int16_t> source = CountingUp(1000, 100);
    std::vector<int16_t> copied = CountingUp(1010, 50);
    std::vector<int16_t> edited = copied;
    edited.insert(edited.begin(), 7);
    for (mvFileFormat from : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (mvFileFormat to : {MV_FORMAT_XEL3, MV_FORMAT_QT})
            for (Order order : {kSourceFirst, kCopyFirst, kSourceDiscarded}) {
                SCOPED_TRACE(std::string(from == MV_FORMAT_QT ? "QuickTime" : "native") + " to " +
                             (to == MV_FORMAT_QT ? "QuickTime, " : "native, ") + orders[order]);
                Create(to);
                mvTrack w = Add();
                movietest::TempPath otherPath("audioedit-source");
                mvMovie other = nullptr;
                mvTrack t = OtherMovie(otherPath, from, 16, &other);
                ASSERT_NE(nullptr, t);
                Insert(t, 0, 100, 1000);
                ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 1)) << mvGetErrno();
                EXPECT_EQ(copied, Samples(w));
                if (order == kSourceFirst) {
                    EXPECT_EQ(0, mvClose(other)) << mvGetErrno();
                } else if (order == kSourceDiscarded) {
                    EXPECT_EQ(0, mvDestroyMovie(other));
                }
                EXPECT_EQ(copied, Samples(w));
                int16_t seven = 7;
                ASSERT_EQ(0, mvInsertFrames(w, 0, 1, 2, &seven)) << mvGetErrno();
                EXPECT_EQ(edited, Samples(w));
                Reopen();
                if (order == kCopyFirst) {
                    EXPECT_EQ(0, mvClose(other)) << mvGetErrno();
                }
                EXPECT_EQ(edited, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
                if (order != kSourceDiscarded) {
                    EXPECT_EQ(source, SamplesOfFile(otherPath.path));
                }
            }
}

// Frames inserted into a QuickTime track after sound was copied into it by
// reference go into its own file, never into the file it copied from,
// whether that one was written before the insert or after the copy:
// frames given (mvInsertFrames) and bytes already in the file
// (mvInsertTrackDataAtOffset, at the copied chunk's offset, which holds
// the frames copied: a writable source's bytes are copied, those played).
TEST_F(AudioEditing, FramesInsertedAfterACopyByReferenceGoIntoTheirOwnFile)
{
    const std::vector<int16_t> source = CountingUp(1000, 100);
    const std::vector<int16_t> copied = CountingUp(1010, 50);
    struct Case {
        const char *what;
        std::vector<int16_t> inserted;
        std::function<int(mvTrack)> insert;
    } cases[] = {
        {"mvInsertFrames", {7, 7, 7},
         [](mvTrack w) {
             int16_t s[] = {7, 7, 7};
             return mvInsertFrames(w, 0, 3, 6, s);
         }},
        {"mvInsertTrackDataAtOffset", {1010, 1011, 1012},
         [](mvTrack w) {
             int64_t at = -1;
             EXPECT_EQ(0, mvGetTrackDataOffset(w, 0, &at));
             return mvInsertTrackDataAtOffset(w, 3, 0, 3, 8000, at, 6, 1, 0);
         }},
    };
    for (mvFileFormat from : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (const Case &c : cases)
            for (bool sourceFirst : {true, false}) {
                SCOPED_TRACE(std::string(from == MV_FORMAT_QT ? "from QuickTime, " : "from native, ") +
                             c.what + (sourceFirst ? ", source written first" : ", source written last"));
                Create(MV_FORMAT_QT);
                mvTrack w = Add();
                movietest::TempPath otherPath("audioedit-source");
                mvMovie other = nullptr;
                mvTrack t = OtherMovie(otherPath, from, 16, &other);
                ASSERT_NE(nullptr, t);
                Insert(t, 0, 100, 1000);
                ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 1)) << mvGetErrno();
                if (sourceFirst) {
                    EXPECT_EQ(0, mvClose(other)) << mvGetErrno();
                }
                ASSERT_EQ(0, c.insert(w)) << mvGetErrno();
                std::vector<int16_t> want = c.inserted;
                want.insert(want.end(), copied.begin(), copied.end());
                EXPECT_EQ(want, Samples(w));
                Reopen();
                if (!sourceFirst) {
                    EXPECT_EQ(0, mvClose(other)) << mvGetErrno();
                }
                EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
                EXPECT_EQ(source, SamplesOfFile(otherPath.path));
            }
}

// Sound in a file no movie writes (opened read-only) stays shared when
// copied by reference: the copy refers to that file, and a QuickTime copy
// written and opened again reads it there.  A QuickTime track holds one
// data reference: frames inserted into a track that plays another file
// are refused with nothing changed, and sound copied into a track that
// already has frames of its own is taken into its file.
TEST_F(AudioEditing, SoundOfAFileNoMovieWritesStaysShared)
{
    const std::vector<int16_t> copied = CountingUp(1010, 50);
    for (mvFileFormat from : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
        SCOPED_TRACE(from == MV_FORMAT_QT ? "from QuickTime" : "from native");
        movietest::TempPath otherPath("audioedit-shared");
        mvMovie other = nullptr;
        mvTrack t = OtherMovie(otherPath, from, 16, &other);
        ASSERT_NE(nullptr, t);
        Insert(t, 0, 100, 1000);
        ASSERT_EQ(0, mvClose(other));
        ASSERT_EQ(0, mvOpenFile(otherPath.c_str(), O_RDONLY, &other));
        t = movietest::FindTrack(other, MV_MEDIUM_AUDIO);
        const std::vector<unsigned char> file = movietest::ReadFile(otherPath.path);

        Create(MV_FORMAT_QT);
        mvTrack w = Add();
        ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 1)) << mvGetErrno();
        mvStorage s = nullptr;
        ASSERT_EQ(1, mvGetTrackNumStorages(w));
        ASSERT_EQ(0, mvGetTrackStorage(w, 0, &s));
        EXPECT_EQ(__mvMV_GetMovieStorage(other), s);
        Snapshot before(w);
        int16_t three[] = {7, 7, 7};
        int64_t at = -1;
        ASSERT_EQ(0, mvGetTrackDataOffset(w, 0, &at));
        for (int k = 0; k < 2; k++) {
            mvClearErrno();
            EXPECT_EQ(-1, k == 0 ? mvInsertFrames(w, 0, 3, 6, three)
                                 : mvInsertTrackDataAtOffset(w, 3, 0, 3, 8000, at, 6, 1, 0));
            EXPECT_EQ(MV_ERR_QT_FEATURE, mvGetErrno()) << k;
            EXPECT_EQ(before, Snapshot(w)) << k;
        }
        EXPECT_EQ(copied, Samples(w));
        Reopen();
        EXPECT_EQ(copied, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));

        Create(MV_FORMAT_QT);
        w = Add();
        Insert(w, 0, 3, 1);
        ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 3, 8000, 1)) << mvGetErrno();
        std::vector<int16_t> want = CountingUp(1, 3);
        want.insert(want.end(), copied.begin(), copied.end());
        EXPECT_EQ(want, Samples(w));
        EXPECT_EQ(0, mvDestroyMovie(other));
        Reopen();
        EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
        EXPECT_EQ(file, movietest::ReadFile(otherPath.path));
    }
}

// A QuickTime movie whose sound lies in another file opens no more once
// that file is gone or cut short (replaced by a shorter one), nor does a
// native movie cut short: each gives 2003 with a detail that names the
// file that could not be opened or read, not one an earlier call left.
// The data file put back, the movie opens again.
TEST_F(AudioEditing, AMissingOrCutShortDataFileIsNamed)
{
    const char *stale = "local_open(): open(): left by an earlier call";
    auto refused = [&](const std::string &file, const std::string &named, const char *what) {
        SCOPED_TRACE(what);
        mvMovie m = nullptr;
        mvClearErrno();
        __mvSetErrorDetail("%s", stale);
        EXPECT_EQ(-1, mvOpenFile(file.c_str(), O_RDONLY, &m));
        EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno());
        EXPECT_NE(nullptr, strstr(__mvErrorDetail, ("\"" + named + "\"").c_str()))
            << __mvErrorDetail;
    };
    movietest::TempPath dataPath("audioedit-data");
    mvMovie other = nullptr;
    mvTrack t = OtherMovie(dataPath, MV_FORMAT_QT, 16, &other);
    ASSERT_NE(nullptr, t);
    Insert(t, 0, 100, 1000);
    ASSERT_EQ(0, mvClose(other));
    ASSERT_EQ(0, mvOpenFile(dataPath.c_str(), O_RDONLY, &other));
    Create(MV_FORMAT_QT);
    ASSERT_EQ(0, mvCopyFramesAtTime(movietest::FindTrack(other, MV_MEDIUM_AUDIO), 10, 50, 8000,
                                    Add(), 0, 8000, 1))
        << mvGetErrno();
    ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
    movie = nullptr;
    EXPECT_EQ(0, mvDestroyMovie(other));
    const std::vector<unsigned char> data = movietest::ReadFile(dataPath.path);

    ASSERT_EQ(0, unlink(dataPath.c_str()));
    refused(path, dataPath.path, "the data file removed");
    movietest::WriteFile(dataPath.path, std::vector<unsigned char>(data.begin(), data.begin() + 64));
    refused(path, dataPath.path, "the data file cut short");
    movietest::WriteFile(dataPath.path, data);
    EXPECT_EQ(CountingUp(1010, 50), SamplesOfFile(path)) << "the data file put back";

    Create(MV_FORMAT_XEL3);
    Insert(Add(), 0, 1000);
    ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
    movie = nullptr;
    const std::vector<unsigned char> native = movietest::ReadFile(path);
    for (size_t cut : {(size_t)100, native.size() / 2, native.size() - 1}) {
        movietest::WriteFile(path, std::vector<unsigned char>(native.begin(), native.begin() + cut));
        refused(path, path, ("a native movie cut to " + std::to_string(cut) + " of " +
                             std::to_string(native.size()) + " bytes")
                                .c_str());
    }
}

// A QuickTime track that plays no stored frame, only silence (its frames
// deleted and a gap or a start offset in their place), is written as
// silence: opened again it plays its silence and none of the frames its
// file still holds, as ffmpeg decodes none of them.
TEST_F(AudioEditing, ATrackOfSilenceAloneIsWrittenAsSilence)
{
    struct Case {
        const char *what;
        std::function<int(mvTrack)> silence;   // for 2000 frames, the 4000 frames deleted
    } cases[] = {
        {"a gap",
         [](mvTrack t) {
             return mvInsertTrackGapAtTime(t, 0, 2000, 8000) ||
                    mvDeleteFramesAtTime(t, 2000, 4000, 8000);
         }},
        {"a start offset",
         [](mvTrack t) { return mvDeleteFrames(t, 0, 4000) || mvSetTrackOffset(t, 2000, 8000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Create(MV_FORMAT_QT);
        mvTrack t = Add();
        Insert(t, 0, 4000, 1000);
        ASSERT_EQ(0, c.silence(t)) << mvGetErrno();
        const std::vector<int16_t> want(2000, 0);
        ASSERT_EQ(2000, mvGetTrackLength(t));
        EXPECT_EQ(want, Played(t, 0, 2000));
        Reopen();
        EXPECT_EQ(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
            << "written and opened again";
        movietest::TempPath out("audioedit-silence");
        if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", out.path}) == 0) {
            std::vector<unsigned char> decoded = movietest::ReadFile(out.path);
            EXPECT_EQ(decoded.size(), (size_t)std::count(decoded.begin(), decoded.end(), 0))
                << "ffmpeg decodes stored samples";
        }
    }
}

// A rate with a fraction (22254.545 Hz among the classic ones) stores one
// frame per unit of its whole part: every frame inserted plays once and in
// order, in the track and in the file written from it.
TEST_F(AudioEditing, SoundAtARateWithAFractionPlaysEveryFrameOnce)
{
    const int n = 50000;
    for (double rate : {22254.5454, 8000.09423828125})
        for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
            SCOPED_TRACE(std::string(f == MV_FORMAT_QT ? "QuickTime, " : "native, ") +
                         std::to_string(rate) + " Hz");
            Create(f);
            mvTrack t = Add(16, rate);
            Insert(t, 0, n, 0);
            ASSERT_EQ(n, mvGetTrackLength(t));
            // Frames inserted far in land where they were asked to.
            Insert(t, 30000, 10, 1);
            std::vector<int16_t> want = CountingUp(0, 30000);
            for (int16_t v : CountingUp(1, 10))
                want.push_back(v);
            for (int16_t v : CountingUp(30000, n - 30000))
                want.push_back(v);
            ASSERT_EQ(n + 10, mvGetTrackLength(t));
            EXPECT_EQ(want, Samples(t));
            Reopen();
            t = movietest::FindTrack(movie, MV_MEDIUM_AUDIO);
            EXPECT_EQ(n + 10, mvGetTrackLength(t));
            EXPECT_EQ(want, Samples(t));
        }
}

// Sound put in by several inserts, at the end and then in the middle, into
// a new track whose time scale was set while it was empty: at 8000, 11,025
// and 22,050 Hz on 8000 to 96,000 units a second, native and QuickTime,
// every sample is the one put there, before the movie is written and after
// it is opened again.
TEST_F(AudioEditing, SoundInsertedInStepsOnAnyTimeScalePlaysInOrder)
{
    // Appended runs, then {at, count} inserts; inserted runs count from
    // 1000 x their step, so that each sample is told from every other.
    struct Steps {
        const char *what;
        std::vector<int> appended;
        std::vector<std::pair<int, int>> inserted;
    };
    const Steps patterns[] = {
        {"10 x 10 then 4 at 50", std::vector<int>(10, 10), {{50, 4}}},
        {"1000 at once", {1000}, {}},
        {"3 x 333 then 7 at 500 and 2 at 0", std::vector<int>(3, 333), {{500, 7}, {0, 2}}},
        {"1, 2, ... 10 then 5 at 54 and 3 at 1",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {{54, 5}, {1, 3}}},
    };
    int wrong = 0, cases = 0;
    for (double rate : {8000.0, 11025.0, 22050.0})
        for (int32_t scale : {8000, 11025, 22050, 32000, 44100, 48000, 96000})
            for (const Steps &steps : patterns)
                for (mvFileFormat f : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
                    const std::string what =
                        std::string(f == MV_FORMAT_QT ? "QuickTime, " : "native, ") +
                        std::to_string((int)rate) + " Hz on " + std::to_string(scale) +
                        " units a second, " + steps.what;
                    cases++;
                    Create(f);
                    mvTrack t = Add(16, rate);
                    ASSERT_EQ(0, mvSetTrackTimeScale(t, scale)) << what;
                    std::vector<int16_t> want;
                    int step = 1;
                    for (int n : steps.appended) {
                        std::vector<int16_t> s = CountingUp(1000 * step++, n);
                        ASSERT_EQ(0,
                                  mvInsertFrames(t, (int)want.size(), n, 2 * (int64_t)n, s.data()))
                            << what;
                        want.insert(want.end(), s.begin(), s.end());
                    }
                    for (auto in : steps.inserted) {
                        std::vector<int16_t> s = CountingUp(1000 * step++, in.second);
                        ASSERT_EQ(0, mvInsertFrames(t, in.first, in.second, 2 * (int64_t)in.second,
                                                    s.data()))
                            << what;
                        want.insert(want.begin() + in.first, s.begin(), s.end());
                    }
                    std::string differs;
                    std::vector<int16_t> before = Samples(t);
                    if (before != want)
                        differs += "\n  before writing: " + SamplesDiffer(want, before);
                    Reopen();
                    std::vector<int16_t> after =
                        Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO));
                    if (after != want)
                        differs += "\n  read back: " + SamplesDiffer(want, after);
                    if (!differs.empty()) {
                        wrong++;
                        ADD_FAILURE() << what << differs;
                    }
                }
    printf("%d of %d cases wrong\n", wrong, cases);
}

// Sound whose frames last less than a unit of its track's time scale,
// where an edit cannot start between two frames of one unit: frames put in
// or taken out between them, native and QuickTime, play in order before
// the movie is written and after it is opened again.  Each step counts
// from 1000 x its number.
TEST_F(AudioEditing, SoundLastingLessThanAUnitIsEditedBetweenFramesOfOneUnit)
{
    struct Step {
        int at, count;   // count > 0: inserted, < 0: deleted
    };
    struct Case {
        const char *what;
        mvFileFormat format;
        double rate;
        int32_t scale;
        std::vector<Step> steps;
    } cases[] = {
        {"a frame appended alone", MV_FORMAT_XEL3, 22050, 8000, {{0, 1}, {1, 1}, {2, 3}}},
        {"12 inserted at 31 of 35", MV_FORMAT_QT, 44100, 22050, {{0, 35}, {31, 12}}},
        {"7 deleted at 34 of 100", MV_FORMAT_XEL3, 11025, 8000, {{0, 100}, {34, -7}}},
        {"7 deleted at 34 of 100", MV_FORMAT_QT, 11025, 8000, {{0, 100}, {34, -7}}},
        {"the first and the last frame deleted", MV_FORMAT_QT, 22050, 8000,
         {{0, 50}, {0, -1}, {48, -1}}},
        {"10 deleted across two chunks", MV_FORMAT_XEL3, 22050, 8000,
         {{0, 300}, {300, 100}, {295, -10}}},
        {"1 deleted, then 2 inserted where it was", MV_FORMAT_QT, 22050, 11025,
         {{0, 40}, {21, -1}, {21, 2}}},
    };
    for (const Case &c : cases) {
        const std::string what =
            std::string(c.format == MV_FORMAT_QT ? "QuickTime, " : "native, ") +
            std::to_string((int)c.rate) + " Hz on " + std::to_string(c.scale) +
            " units a second, " + c.what;
        Create(c.format);
        mvTrack t = Add(16, c.rate);
        ASSERT_EQ(0, mvSetTrackTimeScale(t, c.scale)) << what;
        std::vector<int16_t> want;
        int from = 1000;
        for (const Step &s : c.steps) {
            if (s.count > 0) {
                Insert(t, s.at, s.count, from);
                std::vector<int16_t> in = CountingUp(from, s.count);
                want.insert(want.begin() + s.at, in.begin(), in.end());
            } else {
                ASSERT_EQ(0, mvDeleteFrames(t, s.at, -s.count)) << what;
                want.erase(want.begin() + s.at, want.begin() + s.at - s.count);
            }
            from += 1000;
        }
        EXPECT_EQ("", SamplesDiffer(want, Samples(t))) << what << ", before writing";
        Reopen();
        EXPECT_EQ("", SamplesDiffer(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))))
            << what << ", read back";
    }
}

// A QuickTime file whose sound chunks last less or more than their frames'
// whole units (frames lasting less than a unit each, or 5 and 6 units
// each) holds each sample at its place: ffmpeg decodes the samples the
// track played, mono and stereo, and so does our reader.
TEST_F(AudioEditing, SoundNotLastingWholeUnitsIsWrittenAsFfmpegDecodesIt)
{
    struct Case {
        const char *what;
        double rate;
        int32_t scale;
        int channels;
        std::vector<std::pair<int, int>> inserted;   // {at, count}
        std::vector<std::pair<int, int>> deleted;
    } cases[] = {
        {"1, 2, ... 10 appended, 5 inserted at 54 and 3 at 1", 22050, 8000, 1,
         {{0, 1}, {1, 2}, {3, 3}, {6, 4}, {10, 5}, {15, 6}, {21, 7}, {28, 8}, {36, 9}, {45, 10},
          {54, 5}, {1, 3}},
         {}},
        {"300 then 7 inserted at 101 and 20 deleted at 31", 44100, 22050, 2,
         {{0, 300}, {101, 7}}, {{31, 20}}},
        {"1, 10 and 5 frames appended, frames lasting 5 or 6 units", 8000, 44100, 1,
         {{0, 1}, {1, 10}, {11, 5}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Create(MV_FORMAT_QT);
        SoundFormat f(16, 401, c.rate, c.channels);
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, f, nullptr, &t)) << mvGetErrno();
        ASSERT_EQ(0, mvSetTrackTimeScale(t, c.scale));
        std::vector<int16_t> want;
        int from = 0;
        for (auto in : c.inserted) {
            std::vector<int16_t> s = CountingUp(from, in.second * c.channels);
            ASSERT_EQ(0, mvInsertFrames(t, in.first, in.second, 2 * (int64_t)s.size(), s.data()));
            want.insert(want.begin() + in.first * c.channels, s.begin(), s.end());
            from += 1000;
        }
        for (auto out : c.deleted) {
            ASSERT_EQ(0, mvDeleteFrames(t, out.first, out.second));
            want.erase(want.begin() + out.first * c.channels,
                       want.begin() + (out.first + out.second) * c.channels);
        }
        auto samples = [&](mvTrack track) {
            std::vector<int16_t> s((size_t)std::max(0, mvGetTrackLength(track)) * c.channels);
            EXPECT_EQ(0, mvReadFrames(track, 0, mvGetTrackLength(track), 2 * (int64_t)s.size(),
                                      s.data()));
            return s;
        };
        std::vector<int16_t> played = samples(t);
        EXPECT_EQ("", SamplesDiffer(want, played)) << "before writing";
        Reopen();
        EXPECT_EQ("", SamplesDiffer(played, samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))))
            << "read back";
        movietest::TempPath out("audioedit-ffmpeg");
        if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", out.path}) != 0)
            GTEST_SKIP() << "ffmpeg cannot run";
        std::vector<unsigned char> bytes = movietest::ReadFile(out.path);
        std::vector<int16_t> decoded(bytes.size() / 2);
        for (size_t k = 0; k < decoded.size(); k++)
            decoded[k] = (int16_t)(bytes[2 * k] | bytes[2 * k + 1] << 8);
        EXPECT_EQ("", SamplesDiffer(played, decoded)) << "decoded by ffmpeg";
    }
}

// Sound that a new track of a native movie takes by reference to bytes
// already in the file (where another track stored its samples) reads them
// in the order the file stores them, big-endian, before the movie is
// written and after it is opened again.
TEST_F(AudioEditing, SoundTakenByReferenceToItsFileReadsInTheFilesOrder)
{
    mvTrack t = Add();
    Insert(t, 0, 100, 1000);
    ASSERT_EQ(0, mvWrite(movie)) << mvGetErrno();
    int64_t offset = -1;
    ASSERT_EQ(0, mvGetTrackDataOffset(t, 0, &offset));
    ASSERT_EQ(0, mvRemoveTrack(movie, t));
    t = Add();
    ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, 100, 0, 100, 8000, offset, 200, 1, 0))
        << mvGetErrno();
    const std::vector<int16_t> want = CountingUp(1000, 100);
    EXPECT_EQ("", SamplesDiffer(want, Samples(t))) << "before writing";
    Reopen();
    EXPECT_EQ("", SamplesDiffer(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))))
        << "read back";
}

// Sound edited in a QuickTime movie whose time scale is its picture
// track's (120 units a second at 12 frames a second) plays, written and
// opened again, the samples it played: the edits' lengths in the movie's
// time scale must not gain or lose samples.
TEST_F(AudioEditing, SoundEditedInAMovieTimedByItsPicturesPlaysAsEdited)
{
    Create(MV_FORMAT_QT);
    Params ip;
    dmSetImageDefaults(ip, 8, 4, 1090);
    dmParamsSetFloat(ip, "DM_IMAGE_RATE", 12.0);
    dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    mvTrack image = nullptr;
    ASSERT_EQ(0, mvAddTrack(movie, MV_MEDIUM_IMAGE, ip, nullptr, &image)) << mvGetErrno();
    std::vector<unsigned char> picture(8 * 4 * 4, 0x40);
    for (int f = 0; f < 4; f++)
        ASSERT_EQ(0, mvInsertFrames(image, f, 1, (int64_t)picture.size(), picture.data()));
    ASSERT_EQ(120, mvGetMovieTimeScale(movie));
    mvTrack t = Add();
    Insert(t, 0, 1000, 0);
    Insert(t, 1000, 1000, 1000);
    Insert(t, 200, 500, 5000);
    ASSERT_EQ(0, mvDeleteFrames(t, 50, 100));
    std::vector<int16_t> want = CountingUp(0, 50);
    for (int16_t v : CountingUp(150, 50))
        want.push_back(v);
    for (int16_t v : CountingUp(5000, 500))
        want.push_back(v);
    for (int16_t v : CountingUp(200, 1800))
        want.push_back(v);
    EXPECT_EQ("", SamplesDiffer(want, Samples(t))) << "before writing";
    Reopen();
    EXPECT_EQ("", SamplesDiffer(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))))
        << "read back";
}

// ffmpeg's decoding of audio stream `stream` of a movie file as 16-bit
// samples; empty when ffmpeg cannot run.
std::vector<int16_t> FfmpegSamples(const std::string &file, int stream)
{
    movietest::TempPath out("audioedit-decoded");
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-map",
                 "0:a:" + std::to_string(stream), "-f", "s16le", out.path}) != 0)
        return {};
    std::vector<unsigned char> bytes = movietest::ReadFile(out.path);
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return s;
}

// Edits of a 48 or 44.1 kHz track that last less than a unit of a
// QuickTime movie's 8000 (its first track's) play, written and opened
// again, just their own samples: 5 inserted before 20 must not gain the
// next one.  In ffmpeg too (the edits play whole chunks here, which is
// what ffmpeg keeps or drops).
TEST_F(AudioEditing, SoundEditsShorterThanAMovieUnitKeepTheirSamples)
{
    for (double rate : {48000.0, 44100.0}) {
        const std::string what = std::to_string((int)rate) + " Hz";
        Create(MV_FORMAT_QT);
        Insert(Add(), 0, 100, 7000);
        mvTrack t = Add(16, rate);
        Insert(t, 0, 20, 0);
        Insert(t, 0, 5, 100);
        Insert(t, 25, 3, 200);
        std::vector<int16_t> want = CountingUp(100, 5);
        for (int16_t v : CountingUp(0, 20))
            want.push_back(v);
        for (int16_t v : CountingUp(200, 3))
            want.push_back(v);
        EXPECT_EQ("", SamplesDiffer(want, Samples(t))) << what << ", before writing";
        Reopen();
        mvTrack back = nullptr;
        for (int i = 0; i < mvGetNumTracks(movie); i++) {
            mvTrack u = nullptr;
            ASSERT_EQ(0, mvFindTrackByIndex(movie, i, &u));
            if (mvGetTrackMedium(u) == MV_MEDIUM_AUDIO && mvGetAudioRate(u) == rate)
                back = u;
        }
        ASSERT_NE(nullptr, back) << what;
        EXPECT_EQ("", SamplesDiffer(want, Samples(back))) << what << ", read back";
        std::vector<int16_t> decoded = FfmpegSamples(path, 1);
        if (!decoded.empty()) {
            EXPECT_EQ("", SamplesDiffer(want, decoded)) << what << ", in ffmpeg";
        }
    }
}

// A stretch scaled to play slower gets a rate that 16.16 fixed point does
// not hold (1 / 1.5, 1 / 10).  Written and opened again it reads every
// sample it read: at 1 / 1.5 the rate is rounded up (truncated, the
// stretch reads other samples from its 15,600th frame on); at 1 / 10
// neither neighbour reads them all (frame 5 reads 0.5 and frame 15 1.5,
// ties), and a QuickTime movie is refused with 2007, its file as it was.
// A native file holds what plays.
TEST_F(AudioEditing, ScaledSoundReadsBackOrIsRefused)
{
    struct {
        int frames;
        float factor;
        bool quickTimeHolds;
    } cases[] = {{13334, 1.5f, true}, {100, 10.0f, false}};
    for (auto c : cases)
        for (mvFileFormat f : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
            const std::string what = std::string(f == MV_FORMAT_QT ? "QuickTime, " : "native, ") +
                                     "slowed by " + std::to_string(c.factor);
            Create(f);
            mvTrack t = Add();
            Insert(t, 0, c.frames + 100, 0);
            ASSERT_EQ(0, mvScaleFramesAtTime(t, 50, c.frames, 8000, c.factor)) << what;
            std::vector<int16_t> want = Samples(t);
            if (f == MV_FORMAT_QT && !c.quickTimeHolds) {
                std::vector<unsigned char> before = movietest::ReadFile(path);
                EXPECT_EQ(-1, mvClose(movie)) << what;
                EXPECT_EQ(MV_ERR_QT_FEATURE, mvGetErrno()) << what;
                EXPECT_EQ(before, movietest::ReadFile(path)) << what;
                ASSERT_EQ(0, mvDestroyMovie(movie));
                movie = nullptr;
                continue;
            }
            Reopen();
            EXPECT_EQ("", SamplesDiffer(want, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO))))
                << what << ", read back";
        }
}

// An edit of sound on a fine time scale (2^30 units a second) that starts
// past 2^31 - 1 units into its media: a QuickTime edit holds a signed
// 32-bit media time, so the close refuses with 2045 and leaves the file
// as it was, where it would have written the start as a negative time (an
// empty edit, silence in place of the sound).
TEST_F(AudioEditing, AQuickTimeEditStartingPastItsMediaTimeFieldIsRefused)
{
    Create(MV_FORMAT_QT);
    mvTrack t = Add();
    ASSERT_EQ(0, mvSetTrackTimeScale(t, 1 << 30));
    Insert(t, 0, 20000, 0);
    ASSERT_EQ(0, mvDeleteFrames(t, 0, 16100));
    std::vector<unsigned char> before = movietest::ReadFile(path);
    EXPECT_EQ(-1, mvClose(movie));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    EXPECT_EQ(before, movietest::ReadFile(path));
}

// A private folder for a test, removed with all it holds; the working
// folder it was made in is the working folder again afterwards.
struct Folder {
    std::string path, was;
    Folder()
    {
        const char *home = getenv("HOME");
        std::string name = std::string(home ? home : "/tmp") + "/audioedit-folder.XXXXXX";
        path = mkdtemp(name.data()) ? name : "";
        char *here = getcwd(nullptr, 0);
        was = here ? here : "/";
        free(here);
    }
    ~Folder()
    {
        EXPECT_EQ(0, chdir(was.c_str()));
        if (!path.empty())
            nftw(path.c_str(),
                 [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Sound copied by reference from a movie opened read-only by a relative
// name: the QuickTime copy refers to the file by the full path it had when
// it was opened, so the copy opens again from any working folder, by a
// relative name or by its full path, also when the folder changed between
// the copy and the write; native or QuickTime source.  A file written with
// a relative reference still reads from the folder it names.
TEST_F(AudioEditing, SoundSharedFromAFileOpenedByARelativeNameOpensFromAnyFolder)
{
    const std::vector<int16_t> copied = CountingUp(1010, 50);
    for (mvFileFormat from : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (bool movedFirst : {false, true}) {
            const std::string what = std::string(from == MV_FORMAT_QT ? "QuickTime" : "native") +
                                     (movedFirst ? " source, folder changed before the write"
                                                 : " source, folder changed after the write");
            Folder top;
            ASSERT_FALSE(top.path.empty());
            ASSERT_EQ(0, mkdir((top / "d2").c_str(), 0755));
            ASSERT_EQ(0, mkdir((top / "away").c_str(), 0755));
            // The source, written by its full path and opened by its name.
            mvMovie other = nullptr;
            mvTrack t = OtherMovie(top / "src.mov", from, 16, &other);
            ASSERT_NE(nullptr, t);
            Insert(t, 0, 100, 1000);
            ASSERT_EQ(0, mvClose(other)) << what;
            ASSERT_EQ(0, chdir(top.path.c_str()));
            ASSERT_EQ(0, mvOpenFile("src.mov", O_RDONLY, &other)) << what;
            t = movietest::FindTrack(other, MV_MEDIUM_AUDIO);
            mvMovie copy = nullptr;
            mvTrack w = OtherMovie("d2/b.mov", MV_FORMAT_QT, 16, &copy);
            ASSERT_NE(nullptr, w) << what;
            ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 1)) << what;
            mvStorage s = nullptr;
            ASSERT_EQ(0, mvGetTrackStorage(w, 0, &s));
            EXPECT_EQ(__mvMV_GetMovieStorage(other), s) << what << ": shared";
            if (movedFirst) {
                ASSERT_EQ(0, chdir("away"));
            }
            ASSERT_EQ(0, mvClose(copy)) << what << " " << mvGetErrno();
            ASSERT_EQ(0, mvDestroyMovie(other));
            struct {
                const char *folder;
                std::string name;
            } opens[] = {
                {"away", "../d2/b.mov"}, {"d2", "b.mov"}, {"/", top / "d2/b.mov"},
                {"away", top / "d2/b.mov"},
            };
            for (const auto &o : opens) {
                ASSERT_EQ(0, chdir(o.folder[0] == '/' ? o.folder : (top / o.folder).c_str()));
                mvMovie back = nullptr;
                ASSERT_EQ(0, mvOpenFile(o.name.c_str(), O_RDONLY, &back))
                    << what << ": " << o.name << " from " << o.folder << ", " << mvGetErrno();
                EXPECT_EQ(copied, Samples(movietest::FindTrack(back, MV_MEDIUM_AUDIO)))
                    << what << ": " << o.name << " from " << o.folder;
                EXPECT_EQ(0, mvDestroyMovie(back));
            }

            // The same file as it used to be written, with the name as the
            // source was opened (padded to the same length with "./").
            std::vector<unsigned char> bytes = movietest::ReadFile(top / "d2/b.mov");
            const std::string full = top / "src.mov";
            auto at = std::search(bytes.begin(), bytes.end(), full.begin(), full.end());
            ASSERT_NE(bytes.end(), at) << what << ": the full path is written";
            std::string relative = "src.mov";
            if ((full.size() - relative.size()) % 2)
                relative = "/" + relative;
            while (relative.size() < full.size())
                relative = "./" + relative;
            ASSERT_EQ(full.size(), relative.size());
            std::copy(relative.begin(), relative.end(), at);
            movietest::WriteFile(top / "d2/b.mov", bytes);
            ASSERT_EQ(0, chdir(top.path.c_str()));
            mvMovie back = nullptr;
            ASSERT_EQ(0, mvOpenFile("d2/b.mov", O_RDONLY, &back)) << what << ": relative reference";
            EXPECT_EQ(copied, Samples(movietest::FindTrack(back, MV_MEDIUM_AUDIO)))
                << what << ": relative reference";
            EXPECT_EQ(0, mvDestroyMovie(back));
        }
}

// The full path of a data file that a QuickTime data reference cannot
// hold (over 255 bytes, in a deep folder opened by a short relative name)
// is refused with 2045 and a detail when the copy is written, the file as
// it was; the same sound copied by value into a new movie is written and
// plays.
TEST_F(AudioEditing, AFullPathADataReferenceCannotHoldIsRefused)
{
    Folder top;
    ASSERT_FALSE(top.path.empty());
    std::string deep = top.path;
    while (deep.size() < 300) {
        deep += "/" + std::string(60, 'f');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
    }
    ASSERT_EQ(0, chdir(deep.c_str()));
    mvMovie other = nullptr;
    mvTrack t = OtherMovie("src.mov", MV_FORMAT_QT, 16, &other);
    ASSERT_NE(nullptr, t);
    Insert(t, 0, 100, 1000);
    ASSERT_EQ(0, mvClose(other));
    ASSERT_EQ(0, mvOpenFile("src.mov", O_RDONLY, &other));
    t = movietest::FindTrack(other, MV_MEDIUM_AUDIO);

    Create(MV_FORMAT_QT);
    mvTrack w = Add();
    ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 1)) << mvGetErrno();
    const std::vector<unsigned char> before = movietest::ReadFile(path);
    mvClearErrno();
    __mvSetErrorDetail("%s", "");
    EXPECT_EQ(-1, mvClose(movie));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    EXPECT_NE(nullptr, strstr(__mvErrorDetail, "path")) << __mvErrorDetail;
    EXPECT_EQ(before, movietest::ReadFile(path));

    Create(MV_FORMAT_QT);
    w = Add();
    ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 0)) << mvGetErrno();
    EXPECT_EQ(0, mvDestroyMovie(other));
    Reopen();
    EXPECT_EQ(CountingUp(1010, 50), Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)));
}

// A movie opened on a descriptor (read-only) or a memory block has no name
// a reference could be written with: sound copied from it by reference is
// copied into the destination's own file, native or QuickTime, so the
// copy is written and plays, opened again, what it played, also once the
// descriptor is closed and the block overwritten; ffmpeg decodes the same
// from the QuickTime file.
TEST_F(AudioEditing, SoundOfAMovieWithoutANameIsCopiedByValue)
{
    const std::vector<int16_t> copied = CountingUp(1010, 50);
    for (mvFileFormat from : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (mvFileFormat to : {MV_FORMAT_XEL3, MV_FORMAT_QT})
            for (bool descriptor : {true, false}) {
                const std::string what =
                    std::string(from == MV_FORMAT_QT ? "QuickTime" : "native") + " from a " +
                    (descriptor ? "read-only descriptor" : "memory block") + " to " +
                    (to == MV_FORMAT_QT ? "QuickTime" : "native");
                movietest::TempPath otherPath("audioedit-unnamed");
                mvMovie other = nullptr;
                mvTrack t = OtherMovie(otherPath, from, 16, &other);
                ASSERT_NE(nullptr, t);
                // Chunks of 10, 50 and 40 frames: the copy takes the
                // second whole, as ffmpeg plays it.
                Insert(t, 0, 10, 1000);
                Insert(t, 10, 50, 1010);
                Insert(t, 60, 40, 1060);
                ASSERT_EQ(0, mvClose(other));
                const std::vector<unsigned char> file = movietest::ReadFile(otherPath.path);
                std::vector<unsigned char> block = file;
                int fd = -1;
                if (descriptor) {
                    fd = open(otherPath.c_str(), O_RDONLY);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(0, mvOpenFD(fd, &other)) << what << " " << mvGetErrno();
                } else {
                    ASSERT_EQ(0, mvOpenMem(block.data(), (uint32_t)block.size(), &other)) << what;
                }
                t = movietest::FindTrack(other, MV_MEDIUM_AUDIO);

                Create(to);
                mvTrack w = Add();
                ASSERT_EQ(0, mvCopyFramesAtTime(t, 10, 50, 8000, w, 0, 8000, 1)) << what;
                mvStorage s = nullptr;
                EXPECT_EQ(1, mvGetTrackNumStorages(w)) << what;
                ASSERT_EQ(0, mvGetTrackStorage(w, 0, &s));
                EXPECT_EQ(__mvMV_GetMovieStorage(movie), s) << what << ": in its own file";
                EXPECT_EQ(0, mvDestroyMovie(other));
                if (fd >= 0)
                    close(fd);
                std::fill(block.begin(), block.end(), 0);
                EXPECT_EQ(copied, Samples(w)) << what;
                Reopen();
                EXPECT_EQ(copied, Samples(movietest::FindTrack(movie, MV_MEDIUM_AUDIO)))
                    << what << ", opened again";
                if (to == MV_FORMAT_QT) {
                    std::vector<int16_t> decoded = FfmpegSamples(path, 0);
                    if (!decoded.empty()) {
                        EXPECT_EQ("", SamplesDiffer(copied, decoded)) << what << ", in ffmpeg";
                    }
                }
                EXPECT_EQ(file, movietest::ReadFile(otherPath.path)) << what;
            }
}

}  // namespace
