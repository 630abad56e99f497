// Edits of picture and sound tracks checked against a model of what each
// track must play: pictures that show their own numbers, sound counting up
// sample by sample.  Each case is checked in memory and again after the
// movie is written and opened again, as a QuickTime and as a native movie:
// pastes within one track and between tracks (of frames stored under
// another parameters entry, across a blank frame, past the end), cuts,
// copies and scales inside a slowed stretch, a parameters entry replaced
// and put back, and a movie copy the destination refuses.
#include "movie/formats/numbered_frames_testing.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace movietest;

// Named: the test program may be built as one unit with the other tests.
namespace edit_model {

const int kW = 16, kH = 8;

const char *FormatName(mvFileFormat f)
{
    return f == MV_FORMAT_QT ? "QuickTime" : "native";
}

// A movie file of its own, written and opened again on demand.
struct Movie {
    mvFileFormat format;
    TempPath path;
    mvMovie m = nullptr;

    Movie(mvFileFormat f, const std::string &name)
        : format(f), path(name + (f == MV_FORMAT_QT ? ".mov" : ".mv"))
    {
        Params p;
        mvSetMovieDefaults(p, format);
        EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m)) << mvGetErrno();
    }
    ~Movie()
    {
        if (m)
            mvDestroyMovie(m);
    }
    Movie(const Movie &) = delete;
    Movie &operator=(const Movie &) = delete;

    // Track `index` of the movie (tracks come back in the order added).
    mvTrack Track(int index) const
    {
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvFindTrackByIndex(m, index, &t)) << mvGetErrno();
        return t;
    }
    // Writes the movie and opens it again; false, with a failure added,
    // when either fails.
    bool Reopen()
    {
        if (mvClose(m) != 0) {
            ADD_FAILURE() << FormatName(format) << " movie not written: " << mvGetErrno() << " "
                          << __mvErrorDetail;
            mvDestroyMovie(m);
            m = nullptr;
            return false;
        }
        m = nullptr;
        if (mvOpenFile(path.c_str(), O_RDWR, &m) != 0) {
            ADD_FAILURE() << FormatName(format) << " movie does not open: " << mvGetErrno();
            m = nullptr;
            return false;
        }
        return true;
    }
};

// A picture track of uncompressed 16 x 8 pictures at the rate, on the time
// scale (0: its own), showing the numbered pictures.
mvTrack AddPictures(Movie &movie, const std::vector<int> &numbers, double rate = 30.0,
                    int32_t scale = 600)
{
    mvTrack t = AddUncompressedPictures(movie.m, movie.format, rate, kW, kH);
    if (t == nullptr)
        return nullptr;
    if (scale) {
        EXPECT_EQ(0, mvSetTrackTimeScale(t, scale));
    }
    for (size_t i = 0; i < numbers.size(); i++) {
        std::vector<unsigned char> p = NumberedPicture(numbers[i], kW, kH);
        EXPECT_EQ(0, mvInsertFrames(t, (int)i, 1, (int64_t)p.size(), p.data())) << mvGetErrno();
    }
    return t;
}

std::vector<int> Shown(mvTrack t)
{
    return ShownNumbers(t, std::max(0, mvGetTrackLength(t)), kW, kH);
}

// A track of 16-bit mono sound at 8000 Hz holding `count` samples counting
// up from `from`.
mvTrack AddSound(Movie &movie, int count, int from = 0)
{
    SoundFormat f(16, 401, 8000, 1);
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvAddTrack(movie.m, MV_MEDIUM_AUDIO, f, nullptr, &t)) << mvGetErrno();
    std::vector<int16_t> s((size_t)count);
    for (int i = 0; i < count; i++)
        s[(size_t)i] = (int16_t)(uint16_t)(from + i);
    EXPECT_EQ(0, mvInsertFrames(t, 0, count, 2 * (int64_t)count, s.data())) << mvGetErrno();
    return t;
}

// What a paste of count frames from `first` to `target` within one track
// playing v makes it play.
template <typename T> std::vector<T> PastedWithin(std::vector<T> v, int first, int count, int target)
{
    std::vector<T> range(v.begin() + first, v.begin() + first + count);
    v.insert(v.begin() + target, range.begin(), range.end());
    return v;
}

class EditModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

// Pictures 1 to 6 pasted within their track, the target before, inside and
// after the range; and 60,000 samples pasted within their track, in steps
// of 50,000.
TEST_F(EditModel, APasteWithinOneTrackPastesWhatTheRangeHeld)
{
    struct Paste {
        int first, count, target;
    };
    const Paste pictures[] = {{2, 4, 0}, {0, 4, 2}, {1, 3, 2}, {0, 6, 3},
                              {0, 6, 0}, {0, 6, 6}, {5, 1, 0}, {1, 2, 5}};
    const Paste sound[] = {{0, 60000, 0}, {0, 60000, 30000}, {10000, 50000, 20000},
                           {0, 60000, 60000}};
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
        for (const Paste &p : pictures) {
            std::string what = std::string(FormatName(format)) + ": pictures " +
                               std::to_string(p.count) + " from " + std::to_string(p.first) +
                               " to " + std::to_string(p.target);
            Movie movie(format, "paste-within");
            std::vector<int> model = NumbersFrom(1, 6);
            mvTrack t = AddPictures(movie, model);
            ASSERT_EQ(0, mvPasteFrames(t, p.first, p.count, t, p.target))
                << what << ": " << mvGetErrno();
            model = PastedWithin(model, p.first, p.count, p.target);
            EXPECT_EQ("", NumbersDiffer(model, Shown(t))) << what;
            ASSERT_TRUE(movie.Reopen());
            EXPECT_EQ("", NumbersDiffer(model, Shown(movie.Track(0)))) << what << ", read back";
        }
        for (const Paste &p : sound) {
            std::string what = std::string(FormatName(format)) + ": samples " +
                               std::to_string(p.count) + " from " + std::to_string(p.first) +
                               " to " + std::to_string(p.target);
            Movie movie(format, "paste-within");
            mvTrack t = AddSound(movie, 60000);
            std::vector<int16_t> model = MonoSamples(t);
            ASSERT_EQ(0, mvPasteFrames(t, p.first, p.count, t, p.target))
                << what << ": " << mvGetErrno();
            model = PastedWithin(model, p.first, p.count, p.target);
            EXPECT_TRUE(model == MonoSamples(t)) << what;
            ASSERT_TRUE(movie.Reopen());
            EXPECT_TRUE(model == MonoSamples(movie.Track(0))) << what << ", read back";
        }
    }
}

// A picture of another movie's format copied by value into track a gives
// a a second parameters entry; pasted into track b (of a's format), it
// goes through its pixels under b's own entry, which stays b's only one.
TEST_F(EditModel, AFrameOfAnotherParametersEntryIsPastedThroughItsPixels)
{
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
        SCOPED_TRACE(FormatName(format));
        mvFileFormat other = format == MV_FORMAT_QT ? MV_FORMAT_XEL3 : MV_FORMAT_QT;
        Movie source(other, "paste-other-source"), movie(format, "paste-other");
        mvTrack s = AddPictures(source, {9});
        mvTrack a = AddPictures(movie, {1, 2}), b = AddPictures(movie, {7, 8});
        int64_t frame = mvGetTrackDuration(s, 600);
        ASSERT_EQ(0, mvCopyFramesAtTime(s, 0, frame, 600, a, frame, 600, 0)) << mvGetErrno();
        ASSERT_EQ(2, mvGetTrackNumDataParams(a));
        ASSERT_EQ("", NumbersDiffer({1, 9, 2}, Shown(a)));
        ASSERT_EQ(0, mvPasteFrames(a, 0, 3, b, 1)) << mvGetErrno();
        EXPECT_EQ(1, mvGetTrackNumDataParams(b));
        EXPECT_EQ("", NumbersDiffer({7, 1, 9, 2, 8}, Shown(b)));
        // A native file holds one format a track: a goes before the write.
        ASSERT_EQ(0, mvRemoveTrack(movie.m, a));
        ASSERT_TRUE(movie.Reopen());
        EXPECT_EQ("", NumbersDiffer({7, 1, 9, 2, 8}, Shown(movie.Track(0)))) << "read back";
    }
}

// A paste that cannot be done whole (a blank frame in the source range, or
// a range past the source's end) is refused with 2011 before anything
// changes.
TEST_F(EditModel, APasteAcrossABlankFrameOrPastTheEndChangesNothing)
{
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
        SCOPED_TRACE(FormatName(format));
        Movie movie(format, "paste-blank");
        mvTrack a = AddPictures(movie, {1, 2, 3}), b = AddPictures(movie, {7});
        ASSERT_EQ(0, mvInsertTrackGapAtTime(a, 40, 20, 600)) << mvGetErrno();
        ASSERT_EQ("", NumbersDiffer({1, 2, -1, 3}, Shown(a)));
        int entries = mvGetTrackNumDataIndex(b);
        const struct {
            const char *what;
            int first, count;
        } cases[] = {{"across the blank frame", 0, 4}, {"past the end", 3, 2}};
        for (const auto &c : cases) {
            mvClearErrno();
            EXPECT_EQ(-1, mvPasteFrames(a, c.first, c.count, b, 1)) << c.what;
            EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno()) << c.what;
            EXPECT_EQ("", NumbersDiffer({7}, Shown(b))) << c.what;
            EXPECT_EQ(entries, mvGetTrackNumDataIndex(b)) << c.what;
        }
        ASSERT_EQ(0, mvPasteFrames(a, 3, 1, b, 1)) << mvGetErrno();
        EXPECT_EQ("", NumbersDiffer({7, 3}, Shown(b)));
    }
}

// A picture track with two parameters entries (its own, and that of a
// picture of the other format copied in): an entry replaced by one naming
// a compression scheme, the pictures read, and the entry put back, every
// picture decodes as before, in memory and read back.
TEST_F(EditModel, AParametersEntryReplacedAndPutBackDecodesAsBefore)
{
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
        mvFileFormat other = format == MV_FORMAT_QT ? MV_FORMAT_XEL3 : MV_FORMAT_QT;
        Movie source(other, "replaced-source"), movie(format, "replaced");
        mvTrack s = AddPictures(source, {9});
        mvTrack t = AddPictures(movie, {1, 2, 3});
        int64_t frame = mvGetTrackDuration(s, 600);
        ASSERT_EQ(0, mvCopyFramesAtTime(s, 0, frame, 600, t, 2 * frame, 600, 0)) << mvGetErrno();
        ASSERT_EQ(2, mvGetTrackNumDataParams(t));
        const std::vector<int> model = {1, 2, 9, 3};
        for (int entry : {0, 1})
            for (const char *scheme : {"JPEG", "RLE24", "RLE", "MVC1"}) {
                std::string what = std::string(FormatName(format)) + ": entry " +
                                   std::to_string(entry) + " named " + scheme;
                ASSERT_EQ("", NumbersDiffer(model, Shown(t))) << what << ", before";
                Params kept, replaced;
                ASSERT_EQ(0, mvGetTrackDataParams(t, entry, kept));
                ASSERT_EQ(0, mvGetTrackDataParams(t, entry, replaced));
                dmParamsSetString(replaced, "DM_IMAGE_COMPRESSION", scheme);
                ASSERT_EQ(0, mvSetTrackDataParams(t, entry, replaced)) << what;
                Shown(t);   // whatever they show meanwhile
                ASSERT_EQ(0, mvSetTrackDataParams(t, entry, kept)) << what;
                EXPECT_EQ("", NumbersDiffer(model, Shown(t))) << what;
            }
        // A native file holds one format a track: only a QuickTime movie
        // is written with both entries.
        if (format == MV_FORMAT_QT && movie.Reopen()) {
            EXPECT_EQ("", NumbersDiffer(model, Shown(movie.Track(0)))) << "read back";
        }
    }
}

// Pictures 1 to 10 slowed x3 (each shown three times), then pictures 50
// and 51, at 30 frames a second in 600ths of a second: frames cut one by
// one, copied and scaled inside the slowed stretch keep the pictures they
// showed, however many cuts there are, in memory and read back.
TEST_F(EditModel, CutsCopiesAndScalesInsideASlowedStretchKeepItsPictures)
{
    // One step: delete `count` frames at frame `at` (the frame `times`
    // times over), copy frames [at, at + count) to frame `to`, or scale
    // them by `factor`; frames last 20 units.
    struct Step {
        enum { kDelete, kCopy, kScale } kind;
        int at, count, times, to;
        float factor;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"frame 0 deleted 3 times", {{Step::kDelete, 0, 1, 3, 0, 0}}},
        {"frame 0 deleted 27 times", {{Step::kDelete, 0, 1, 27, 0, 0}}},
        {"frame 1 deleted 12 times", {{Step::kDelete, 1, 1, 12, 0, 0}}},
        {"frame 1 deleted", {{Step::kDelete, 1, 1, 1, 0, 0}}},
        {"frames 2 to 6 deleted, then frame 5 eight times",
         {{Step::kDelete, 2, 5, 1, 0, 0}, {Step::kDelete, 5, 1, 8, 0, 0}}},
        {"frames 4 to 7 copied to frame 0", {{Step::kCopy, 4, 4, 1, 0, 0}}},
        {"frames 13 to 17 copied to frame 31", {{Step::kCopy, 13, 5, 1, 31, 0}}},
        {"frames 4 to 6 slowed x2", {{Step::kScale, 4, 3, 1, 0, 2.0f}}},
        {"frame 1 deleted, then frames 7 to 10 slowed x2 and frame 8 deleted",
         {{Step::kDelete, 1, 1, 1, 0, 0}, {Step::kScale, 7, 4, 1, 0, 2.0f},
          {Step::kDelete, 8, 1, 1, 0, 0}}},
        // The stretch then reaches the end of the stored pictures.
        {"pictures 50 and 51 slowed x3 too, then frame 30 deleted",
         {{Step::kScale, 30, 2, 1, 0, 3.0f}, {Step::kDelete, 30, 1, 1, 0, 0}}},
    };
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3})
        for (const Case &c : cases) {
            std::string what = std::string(FormatName(format)) + ": " + c.what;
            Movie movie(format, "slowed-pictures");
            std::vector<int> pictures = NumbersFrom(1, 10);
            pictures.insert(pictures.end(), {50, 51});
            mvTrack t = AddPictures(movie, pictures);
            ASSERT_EQ(0, mvScaleFramesAtTime(t, 0, 200, 600, 3.0f)) << what;
            std::vector<int> model;
            for (int n : pictures)
                model.insert(model.end(), n <= 10 ? 3 : 1, n);
            ASSERT_EQ("", NumbersDiffer(model, Shown(t))) << what << ", slowed";
            for (const Step &s : c.steps)
                for (int k = 0; k < s.times; k++) {
                    std::vector<int> range(model.begin() + s.at, model.begin() + s.at + s.count);
                    if (s.kind == Step::kDelete) {
                        ASSERT_EQ(0, mvDeleteFrames(t, s.at, s.count)) << what;
                        model.erase(model.begin() + s.at, model.begin() + s.at + s.count);
                    } else if (s.kind == Step::kCopy) {
                        ASSERT_EQ(0, mvCopyFramesAtTime(t, 20 * s.at, 20 * s.count, 600, t,
                                                        20 * s.to, 600, 0))
                            << what;
                        model.insert(model.begin() + s.to, range.begin(), range.end());
                    } else {
                        ASSERT_EQ(0, mvScaleFramesAtTime(t, 20 * s.at, 20 * s.count, 600, s.factor))
                            << what;
                        std::vector<int> slowed;
                        for (int n : range)
                            slowed.insert(slowed.end(), (size_t)s.factor, n);
                        model.erase(model.begin() + s.at, model.begin() + s.at + s.count);
                        model.insert(model.begin() + s.at, slowed.begin(), slowed.end());
                    }
                }
            EXPECT_EQ("", NumbersDiffer(model, Shown(t))) << what;
            ASSERT_TRUE(movie.Reopen()) << what;
            EXPECT_EQ("", NumbersDiffer(model, Shown(movie.Track(0)))) << what << ", read back";
        }
}

// Slowed, sped-up, cut and copied stretches of pictures at NTSC rates, on
// tracks the library made and ffmpeg made: after a QuickTime save every
// frame shows the picture it showed, within a unit of where it was (a unit
// of the track, or of the movie where that is coarser), and after a native
// save the same pictures.  Frames of a stretch at another rate than 1 lie
// on the clock of the track's rate, which a file does not hold: the reader
// takes it again from the samples, 59.94 for 60000/1001, where the frames
// that start half a unit into one must still round alike; an edit cut from
// a longer one may need another rate to read its pictures from a whole
// unit; and edit lengths rounded up to the movie's unit one by one would
// move the frames after them further at each.
TEST_F(EditModel, StretchesAtNtscRatesShowTheirPicturesWhereTheyWereAfterASave)
{
    // One step on frames [at, at + count): delete them, copy them to frame
    // `to`, or scale them by `factor`.
    struct Step {
        enum { kDelete, kCopy, kScale } kind;
        int at, count, to;
        float factor;
    };
    struct Case {
        const char *what;
        const char *ffmpegRate;   // made by ffmpeg at that rate, else here
        double rate;
        int32_t scale;
        int pictures;
        std::vector<Step> steps;
    } cases[] = {
        {"60000/1001 at 90000, frames 9-10 then 19-21 slowed x3", nullptr, 60000.0 / 1001.0, 90000,
         20, {{Step::kScale, 9, 2, 0, 3}, {Step::kScale, 19, 3, 0, 3}}},
        {"60000/1001 at 90000, frames 3-6 slowed x3", nullptr, 60000.0 / 1001.0, 90000, 16,
         {{Step::kScale, 3, 4, 0, 3}}},
        {"60000/1001 at 30000, frames 0-3 slowed x3", nullptr, 60000.0 / 1001.0, 30000, 19,
         {{Step::kScale, 0, 4, 0, 3}}},
        {"24000/1001 at 30000, frames 6-7 slowed x2", nullptr, 24000.0 / 1001.0, 30000, 13,
         {{Step::kScale, 6, 2, 0, 2}}},
        // Stretches cut from slowed ones.
        {"29.97 at 1000, a cut, then slowed x3, x3 and x2 across the first", nullptr, 29.97, 1000, 18,
         {{Step::kDelete, 1, 4, 0, 0},
          {Step::kScale, 11, 3, 0, 3},
          {Step::kScale, 5, 3, 0, 3},
          {Step::kScale, 6, 2, 0, 2}}},
        {"60000/1001 at 30000, cuts, a copy and slowed and sped-up stretches", nullptr,
         60000.0 / 1001.0, 30000, 17,
         {{Step::kDelete, 2, 2, 0, 0},
          {Step::kScale, 10, 3, 0, 3},
          {Step::kCopy, 20, 1, 19, 0},
          {Step::kDelete, 17, 1, 0, 0},
          {Step::kScale, 16, 4, 0, 0.5f}}},
        // The last stretch is cut from the x3 one, where no 16.16 rate
        // from near its start shows all of its pictures.
        {"24000/1001 at 30000, sped up, slowed, copied and cut stretches", nullptr,
         24000.0 / 1001.0, 30000, 16,
         {{Step::kScale, 12, 1, 0, 0.5f},
          {Step::kScale, 12, 3, 0, 3},
          {Step::kScale, 12, 2, 0, 0.5f},
          {Step::kCopy, 15, 4, 9, 0},
          {Step::kScale, 6, 4, 0, 0.5f}}},
        {"ffmpeg's 24000/1001 at 30000, frames 1-3 slowed x3, then frame 2 cut", "24000/1001", 0,
         30000, 24, {{Step::kScale, 1, 3, 0, 3}, {Step::kDelete, 2, 1, 0, 0}}},
        {"ffmpeg's 60000/1001 at 90000, frame 5 and frames 10-13 sped up x2", "60000/1001", 0,
         90000, 24, {{Step::kScale, 5, 1, 0, 0.5f}, {Step::kScale, 10, 4, 0, 0.5f}}},
        {"ffmpeg's 24000/1001 at 30000, sped up and slowed stretches", "24000/1001", 0, 30000, 24,
         {{Step::kScale, 6, 3, 0, 0.5f}, {Step::kScale, 10, 4, 0, 2}, {Step::kScale, 5, 1, 0, 2}}},
    };
    bool tools = FfmpegRuns();
    for (const Case &c : cases)
        for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
            // ffmpeg's movies are edited as they are, and saved QuickTime.
            if (c.ffmpegRate && (format != MV_FORMAT_QT || !tools))
                continue;
            std::string what = std::string(FormatName(format)) + ": " + c.what;
            std::unique_ptr<Movie> made;
            TempPath ffmpegMade("ntsc-stretches.mov");
            mvMovie m = nullptr;
            mvTrack t = nullptr;
            if (c.ffmpegRate) {
                ASSERT_TRUE(MakeFfmpegMovies(
                    {{c.ffmpegRate, kW, kH, c.pictures, c.scale, "rgb24", ffmpegMade.path}}));
                ASSERT_EQ(0, mvOpenFile(ffmpegMade.c_str(), O_RDWR, &m)) << what;
                t = FindTrack(m, MV_MEDIUM_IMAGE);
            } else {
                made = std::make_unique<Movie>(format, "ntsc-stretches");
                t = AddPictures(*made, NumbersFrom(0, c.pictures), c.rate, c.scale);
                m = made->m;
            }
            ASSERT_NE(nullptr, t) << what;
            int32_t ts = mvGetTrackTimeScale(t);
            for (const Step &s : c.steps) {
                int64_t at = __mvT_GetTrackTime(t, s.at);
                int64_t length = __mvT_GetTrackTime(t, s.at + s.count) - at;
                int rc = s.kind == Step::kDelete ? mvDeleteFrames(t, s.at, s.count)
                         : s.kind == Step::kCopy
                             ? mvCopyFramesAtTime(t, at, length, ts, t, __mvT_GetTrackTime(t, s.to),
                                                  ts, 0)
                             : mvScaleFramesAtTime(t, at, length, ts, s.factor);
                ASSERT_EQ(0, rc) << what << ": " << mvGetErrno();
            }
            std::vector<int> shown = Shown(t);
            std::vector<int64_t> times;
            for (size_t f = 0; f <= shown.size(); f++)
                times.push_back(__mvT_GetTrackTime(t, (int64_t)f));
            // Written and opened again.
            if (made) {
                ASSERT_TRUE(made->Reopen()) << what;
                m = made->m;
            } else {
                ASSERT_EQ(0, mvClose(m)) << what << ": " << mvGetErrno();
                ASSERT_EQ(0, mvOpenFile(ffmpegMade.c_str(), O_RDONLY, &m)) << what;
            }
            mvTrack back = FindTrack(m, MV_MEDIUM_IMAGE);
            EXPECT_EQ("", NumbersDiffer(shown, Shown(back))) << what;
            if (format == MV_FORMAT_QT) {
                // A native file plays its frames at the rate, one by one.
                int32_t written = mvGetMovieTimeScale(m), backScale = mvGetTrackTimeScale(back);
                int64_t unit = ts > written ? (ts + written - 1) / written : 1;
                int far = 0;
                std::string first;
                for (size_t f = 0; f < times.size() && f <= (size_t)mvGetTrackLength(back); f++) {
                    int64_t moved = mvConvertTime(__mvT_GetTrackTime(back, (int64_t)f), backScale, ts) -
                                    times[f];
                    if ((moved < 0 ? -moved : moved) > unit && far++ == 0)
                        first = "frame " + std::to_string(f) + " moved " + std::to_string(moved);
                }
                EXPECT_EQ(0, far) << what << ": " << first << " units of " << ts
                                  << " (the movie written in " << written << "ths)";
            }
            if (!made)
                mvDestroyMovie(m);
        }
}

// The first 1000 or all 2000 stored samples slowed x2 at 8000 units a
// second (sample x of the stretch plays stored sample x / 2 rounded to
// nearest, ties to even; past the last stored sample, the last): samples
// cut one by one from it, and a stretch copied from inside it, keep what
// they played, in memory and read back.  Where a stretch slowed to the
// end plays the last sample held, the sound a save stores again after the
// stored sound must not take its place.
TEST_F(EditModel, CutsInsideSlowedSoundKeepItsSamples)
{
    struct Case {
        const char *what;
        int slowed;                 // stored samples slowed
        int at, count, times, to;   // to < 0: delete count at `at`, times over
    } cases[] = {
        {"sample 0 deleted 5 times", 1000, 0, 1, 5, -1},
        {"sample 7 deleted 9 times", 1000, 7, 1, 9, -1},
        {"samples 101 to 103 deleted", 1000, 101, 3, 1, -1},
        {"samples 9 to 41 copied to 0", 1000, 9, 33, 1, 0},
        {"samples 3 to 4 copied to 1000", 1000, 3, 2, 1, 1000},
        {"all slowed, samples 3 to 8 copied to two before the end", 2000, 3, 6, 1, 3998},
        {"all slowed, samples 3 to 8 copied to one before the end", 2000, 3, 6, 1, 3999},
        {"all slowed, samples 5 to 15 copied twice to three before the end", 2000, 5, 11, 2,
         3997},
    };
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3})
        for (const Case &c : cases) {
            std::string what = std::string(FormatName(format)) + ": " + c.what;
            Movie movie(format, "slowed-sound");
            mvTrack t = AddSound(movie, 2000, 100);
            ASSERT_EQ(0, mvScaleFramesAtTime(t, 0, c.slowed, 8000, 2.0f)) << what;
            std::vector<int16_t> model;
            for (int x = 0; x < 2 * c.slowed; x++)
                model.push_back((int16_t)(100 + std::min((int)std::nearbyint(x / 2.0), 1999)));
            for (int x = c.slowed; x < 2000; x++)
                model.push_back((int16_t)(100 + x));
            ASSERT_TRUE(model == MonoSamples(t)) << what << ", slowed";
            for (int k = 0; k < c.times; k++) {
                std::vector<int16_t> range(model.begin() + c.at, model.begin() + c.at + c.count);
                if (c.to < 0) {
                    ASSERT_EQ(0, mvDeleteFrames(t, c.at, c.count)) << what;
                    model.erase(model.begin() + c.at, model.begin() + c.at + c.count);
                } else {
                    ASSERT_EQ(0, mvCopyFramesAtTime(t, c.at, c.count, 8000, t, c.to, 8000, 0))
                        << what;
                    model.insert(model.begin() + c.to, range.begin(), range.end());
                }
            }
            EXPECT_TRUE(model == MonoSamples(t)) << what;
            ASSERT_TRUE(movie.Reopen()) << what;
            EXPECT_TRUE(model == MonoSamples(movie.Track(0))) << what << ", read back";
        }
}

// Stretches of sound slowed x2 or sped up x2 on tracks of 600 and 1000
// units a second (13 1/3 and 8 samples of 8,000 Hz a unit), then cut at
// samples that lie inside a unit: at the track's start and end, inside the
// stretch, and down to a piece shorter than a unit.  A QuickTime file
// holds edits that start on whole units, so such pieces are stored again
// as they play before the save: the sound reads back as it played, after
// a QuickTime and a native save.
TEST_F(EditModel, CutSlowedSoundOnCoarseScalesReadsBackAsItPlayed)
{
    struct Case {
        const char *what;
        int64_t at, length;      // the stretch, in 600ths of a second
        float factor;
        std::vector<std::pair<int, int>> cuts;   // sample, count
    } cases[] = {
        {"slowed from the start, sample 1 cut", 0, 30, 2.0f, {{1, 1}}},
        {"slowed from the start, samples 0 to 2 cut", 0, 30, 2.0f, {{0, 3}}},
        {"slowed to the end, the last sample and one before it cut", 240, 60, 2.0f,
         {{-1, 1}, {-5, 1}}},
        {"sped up inside, samples cut at odd places", 60, 120, 0.5f, {{485, 1}, {530, 3}}},
        {"sped up to the end, cut down to a piece shorter than a unit", 200, 100, 0.5f,
         {{-1, 1}, {-2, 1}}},
        {"slowed inside, cut down to a piece shorter than a unit", 30, 3, 2.0f,
         {{243, 1}, {245, 77}}},
    };
    for (int32_t scale : {600, 1000})
        for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3})
            for (const Case &c : cases) {
                std::string what = std::string(FormatName(format)) + " at " +
                                   std::to_string(scale) + ": " + c.what;
                Movie movie(format, "cut-slowed-sound");
                mvTrack t = AddSound(movie, 4000, 100);
                ASSERT_EQ(0, mvSetTrackTimeScale(t, scale)) << what;
                ASSERT_EQ(0, mvScaleFramesAtTime(t, c.at, c.length, 600, c.factor))
                    << what << ": " << mvGetErrno();
                for (auto [sample, count] : c.cuts) {
                    int first = sample < 0 ? mvGetTrackLength(t) + sample : sample;
                    ASSERT_EQ(0, mvDeleteFrames(t, first, count)) << what << ": " << mvGetErrno();
                }
                std::vector<int16_t> played = MonoSamples(t);
                ASSERT_TRUE(movie.Reopen()) << what;
                std::vector<int16_t> back = MonoSamples(movie.Track(0));
                size_t first = 0;
                while (first < played.size() && first < back.size() && played[first] == back[first])
                    first++;
                EXPECT_TRUE(played == back) << what << ": " << back.size() << " samples of "
                                            << played.size() << ", sample " << first << " differs";
            }
}

// Sound whose samples are shorter than a unit of its track (8,000 Hz in
// 1000ths of a second, 16,000 Hz in 500ths: 8 and 32 samples a unit)
// holds as many samples in a stretch as its units hold, a gap its units'
// silence, one sped up or slowed down its units' samples at the new rate,
// each unit's samples sounding its first (where an edit at another rate
// reads the directory a unit at a time): counted to the stretch's end
// rounded, a 2-unit stretch played 20 samples of 16, the last ones read
// from the edit after it, which then played them again.  Checked against
// a model of the samples after each step, and after a QuickTime save
// (which stores again a stretch cut from a slowed one) and a native one.
TEST_F(EditModel, SoundOfSamplesShorterThanAUnitPlaysEachStretchOnce)
{
    // One step on the units [at, at + count): a gap of `count` units at
    // `at`, a cut, a copy to unit `to`, or a scale by `factor`.
    struct Step {
        enum { kGap, kCut, kCopy, kScale } kind;
        int at, count, to;
        float factor;
    };
    const std::vector<Step> steps = {
        {Step::kGap, 3, 2, 0, 0},      {Step::kScale, 10, 4, 0, 0.5f},
        {Step::kScale, 20, 3, 0, 2},   {Step::kCut, 21, 1, 0, 0},
        {Step::kCopy, 5, 2, 30, 0},    {Step::kScale, 33, 2, 0, 0.5f},
        {Step::kGap, 40, 1, 0, 0},     {Step::kCut, 0, 1, 0, 0},
    };
    const struct {
        double rate;
        int32_t scale;
    } tracks[] = {{8000, 1000}, {16000, 500}};
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3})
        for (const auto &k : tracks) {
            std::string what = std::string(FormatName(format)) + ", " +
                               std::to_string((int)k.rate) + " Hz in " + std::to_string(k.scale) +
                               "ths";
            const int per = (int)k.rate / k.scale;   // samples a unit
            Movie movie(format, "short-samples");
            SoundFormat f(16, 401, k.rate, 1);
            mvTrack t = nullptr;
            ASSERT_EQ(0, mvAddTrack(movie.m, MV_MEDIUM_AUDIO, f, nullptr, &t)) << mvGetErrno();
            ASSERT_EQ(0, mvSetTrackTimeScale(t, k.scale));
            std::vector<int16_t> model;
            for (int i = 0; i < 48 * per; i++)
                model.push_back((int16_t)(100 + i));
            std::vector<int16_t> in = model;
            ASSERT_EQ(0, mvInsertFrames(t, 0, (int)in.size(), 2 * (int64_t)in.size(), in.data()));
            bool same = true;
            for (const Step &s : steps) {
                // A native file holds no gap in its sound.
                if (s.kind == Step::kGap && format != MV_FORMAT_QT)
                    continue;
                std::string step = what + ", step " + std::to_string(&s - steps.data());
                auto at = model.begin() + s.at * per, end = at + s.count * per;
                if (s.kind == Step::kGap) {
                    ASSERT_EQ(0, mvInsertTrackGapAtTime(t, s.at, s.count, k.scale)) << step;
                    model.insert(at, (size_t)(s.count * per), 0);
                } else if (s.kind == Step::kCut) {
                    ASSERT_EQ(0, mvDeleteFramesAtTime(t, s.at, s.count, k.scale)) << step;
                    model.erase(at, end);
                } else if (s.kind == Step::kCopy) {
                    ASSERT_EQ(0, mvCopyFramesAtTime(t, s.at, s.count, k.scale, t, s.to, k.scale, 0))
                        << step;
                    std::vector<int16_t> range(at, end);
                    model.insert(model.begin() + s.to * per, range.begin(), range.end());
                } else {
                    ASSERT_EQ(0, mvScaleFramesAtTime(t, s.at, s.count, k.scale, s.factor)) << step;
                    // Unit u of the new stretch sounds the first sample of
                    // unit u / factor of the old, rounded to nearest (ties
                    // to even), for all its samples.
                    std::vector<int16_t> scaled;
                    for (int u = 0; u < (int)(s.count * s.factor); u++) {
                        int from = (int)std::nearbyint(u / s.factor);
                        scaled.insert(scaled.end(), (size_t)per, model[(size_t)((s.at + from) * per)]);
                    }
                    model.erase(at, end);
                    model.insert(model.begin() + s.at * per, scaled.begin(), scaled.end());
                }
                std::vector<int16_t> played = MonoSamples(t);
                if (played != model) {
                    size_t first = 0;
                    while (first < played.size() && first < model.size() &&
                           played[first] == model[first])
                        first++;
                    ADD_FAILURE() << step << ": " << played.size() << " samples of "
                                  << model.size() << ", sample " << first << " differs";
                    same = false;
                    break;
                }
            }
            if (!same)
                continue;
            ASSERT_TRUE(movie.Reopen()) << what;
            EXPECT_TRUE(model == MonoSamples(movie.Track(0)))
                << what << ", read back: " << MonoSamples(movie.Track(0)).size() << " samples of "
                << model.size();
        }
}

// A movie copy the destination cannot take whole is refused before it
// changes anything: a native movie of 0.3 s of pictures and 0.1 s of
// 96 kHz sound into a QuickTime movie (which holds no 96 kHz sound), and
// into a native movie a stretch that begins past the sound's end.
TEST_F(EditModel, ARefusedMovieCopyChangesNothing)
{
    Movie source(MV_FORMAT_XEL3, "refused-copy-source");
    AddPictures(source, NumbersFrom(20, 9));
    SoundFormat f(16, 401, 96000, 1);
    mvTrack sound = nullptr;
    ASSERT_EQ(0, mvAddTrack(source.m, MV_MEDIUM_AUDIO, f, nullptr, &sound));
    std::vector<int16_t> s(9600, 7);
    ASSERT_EQ(0, mvInsertFrames(sound, 0, 9600, 2 * (int64_t)s.size(), s.data()));
    const struct {
        const char *what;
        mvFileFormat into;
        int64_t time, length;
        int error;
    } cases[] = {
        {"96 kHz sound into QuickTime", MV_FORMAT_QT, 0, 180, MV_ERR_PARAM_RANGE},
        {"a stretch past the sound's end", MV_FORMAT_XEL3, 150, 30, MV_ERR_TIME_RANGE},
    };
    for (const auto &c : cases) {
        Movie movie(c.into, "refused-copy");
        mvTrack t = AddPictures(movie, {1, 2});
        int64_t duration = mvGetMovieDuration(movie.m, 600);
        mvClearErrno();
        EXPECT_EQ(-1, mvCopyMovieAtTime(source.m, c.time, c.length, 600, movie.m, 20, 600, 0, 0))
            << c.what;
        EXPECT_EQ(c.error, mvGetErrno()) << c.what;
        EXPECT_EQ(1, mvGetNumTracks(movie.m)) << c.what;
        EXPECT_EQ("", NumbersDiffer({1, 2}, Shown(t))) << c.what;
        EXPECT_EQ(duration, mvGetMovieDuration(movie.m, 600)) << c.what;
        ASSERT_TRUE(movie.Reopen()) << c.what;
        EXPECT_EQ(1, mvGetNumTracks(movie.m)) << c.what;
        EXPECT_EQ("", NumbersDiffer({1, 2}, Shown(movie.Track(0)))) << c.what << ", read back";
    }
}

// A list's keys and values, in its order.
std::string ListText(mvParams *p)
{
    std::string text;
    for (int i = 0; i < dmParamsGetNumElems(p); i++) {
        const char *name = dmParamsGetElem(p, i);
        text += std::string(name) + "=";
        switch (dmParamsGetElemType(p, i)) {
        case DM_TYPE_STRING: text += dmParamsGetString(p, name); break;
        case DM_TYPE_FLOAT: text += std::to_string(dmParamsGetFloat(p, name)); break;
        default: text += std::to_string(dmParamsGetInt(p, name)); break;
        }
        text += " ";
    }
    return text;
}

TEST_F(EditModel, ACopyIntoAMovieOfTheOtherFormatLeavesTheSourcesParametersAlone)
{
    // A movie copy adds tracks made like the source's, and a native or
    // QuickTime movie settles the parameters of a picture track it is
    // given (a native one stores packing 1001): the source's own list must
    // stay as it is, so that the source reads, copies and saves as before.
    // Each source is copied into a movie of the other format, then into
    // one of its own, which must save and read back.
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
        SCOPED_TRACE(FormatName(format));
        mvFileFormat other = format == MV_FORMAT_QT ? MV_FORMAT_XEL3 : MV_FORMAT_QT;
        Movie source(format, "settled-source");
        mvTrack pictures = AddPictures(source, {4, 5, 6});
        ASSERT_NE(nullptr, pictures);
        AddSound(source, 800);
        const std::string list = ListText(mvGetParams(pictures));
        const int packing = mvGetImagePacking(pictures);
        {
            Movie into(other, "settled-other");
            ASSERT_EQ(0, mvCopyMovieAtTime(source.m, 0, 60, 600, into.m, 0, 600, 0, 0))
                << mvGetErrno();
            EXPECT_EQ("", NumbersDiffer({4, 5, 6}, Shown(FindTrack(into.m, MV_MEDIUM_IMAGE))));
        }
        EXPECT_EQ(list, ListText(mvGetParams(pictures)));
        EXPECT_EQ(packing, mvGetImagePacking(pictures));
        Movie own(format, "settled-own");
        ASSERT_EQ(0, mvCopyMovieAtTime(source.m, 0, 60, 600, own.m, 0, 600, 0, 0))
            << mvGetErrno();
        EXPECT_EQ(packing, mvGetImagePacking(FindTrack(own.m, MV_MEDIUM_IMAGE)));
        ASSERT_TRUE(own.Reopen());
        EXPECT_EQ("", NumbersDiffer({4, 5, 6}, Shown(FindTrack(own.m, MV_MEDIUM_IMAGE))));
        EXPECT_EQ(800, mvGetTrackLength(FindTrack(own.m, MV_MEDIUM_AUDIO)));
    }
}

}  // namespace edit_model
