// Pictures inserted into and deleted from tracks whose frames last no
// whole number of units of their time scale (59.94, 14.985, 29.97,
// 60000/1001 and 24000/1001 frames a second): each frame must show its
// own picture in our reader before the movie is written, after it is
// written and opened again, and in ffmpeg.  The table inserts and deletes
// 1 and 3 frames at 0, 5, the middle and the end of tracks of 17, 100 and
// 1,001 pictures, of QuickTime and native movies made here and of
// QuickTime movies ffmpeg made at time scales of 600, 30000 or 60000, and
// 90000 units a second; ffmpeg decodes every edited QuickTime file of the
// shorter tracks and three of the longest.  The named cases are the ones
// users met.
#include "movie/formats/format_test_support.h"
#include "movie/formats/numbered_frames_testing.h"
#include "movie/media/media_tracks.h"
#include "movie/model/model_test_support.h"
#include "okds/okbytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace movietest;

namespace {

const int kW = 16, kH = 8;

// Where a track comes from: made here (QuickTime or native, frames
// appended one by one and the edit made before the movie is first
// written), or made by ffmpeg at a time scale (opened, edited, written).
enum class Maker { kQuickTime, kNative, kFfmpeg600, kFfmpegFine, kFfmpeg90000 };

struct Rate {
    const char *what;
    const char *ffmpeg; // as ffmpeg's -r takes it
    double value;
    int32_t fineScale; // the time scale of kFfmpegFine
};

const Rate kRates[] = {
    {"59.94", "2997/50", 59.94, 60000},
    {"14.985", "2997/200", 14.985, 30000},
    {"29.97", "2997/100", 29.97, 30000},
    {"60000/1001", "60000/1001", 60000.0 / 1001.0, 60000},
    {"24000/1001", "24000/1001", 24000.0 / 1001.0, 30000},
};

int32_t FfmpegScale(Maker maker, const Rate &rate)
{
    switch (maker) {
    case Maker::kFfmpeg600:
        return 600;
    case Maker::kFfmpegFine:
        return rate.fineScale;
    case Maker::kFfmpeg90000:
        return 90000;
    default:
        return 0;
    }
}

std::string MakerName(Maker maker, const Rate &rate)
{
    switch (maker) {
    case Maker::kQuickTime:
        return "QuickTime";
    case Maker::kNative:
        return "native";
    default:
        return "ffmpeg at " + std::to_string(FfmpegScale(maker, rate));
    }
}

// An edit of a track of n frames: insert count pictures (numbered from
// 4000) or delete count frames, at frame at; no edit at all when count is 0.
struct FrameEdit {
    bool insert;
    int count, at;

    std::vector<int> Apply(std::vector<int> v) const
    {
        if (insert) {
            std::vector<int> in = NumbersFrom(4000, count);
            v.insert(v.begin() + at, in.begin(), in.end());
        } else {
            v.erase(v.begin() + at, v.begin() + at + count);
        }
        return v;
    }
    std::string What() const
    {
        if (count == 0)
            return "as made";
        return std::string(insert ? "insert " : "delete ") + std::to_string(count) + " at " +
               std::to_string(at);
    }
};

// The edits of the table for a track of n frames: 1 and 3 frames inserted
// and deleted at 0, 5, the middle and the end.
std::vector<FrameEdit> TableEdits(int n)
{
    std::vector<FrameEdit> edits = {{true, 0, 0}};
    for (bool insert : {true, false})
        for (int count : {1, 3})
            for (int at : {0, 5, n / 2, insert ? n : n - count})
                edits.push_back({insert, count, at});
    return edits;
}

// Whether ffmpeg decodes the file of an edit of a track of n frames: every
// one of the shorter tracks, a few of the longest (ffmpeg takes about
// 0.1 ms a frame).
bool FfmpegDecodes(int n, const FrameEdit &e)
{
    if (n < 1000)
        return true;
    return (e.insert && e.count == 1 && e.at == 0) ||
           (!e.insert && e.count == 1 && e.at == n / 2) || (e.insert && e.count == 3 && e.at == n);
}

void InsertNumberedPictures(mvTrack t, int at, const std::vector<int> &numbers)
{
    for (size_t i = 0; i < numbers.size(); i++) {
        std::vector<unsigned char> p = NumberedPicture(numbers[i], kW, kH);
        ASSERT_EQ(0, mvInsertFrames(t, at + (int)i, 1, (int64_t)p.size(), p.data()))
            << mvGetErrno();
    }
}

// A new movie at path of one picture track of frames numbered pictures at
// the rate, appended one by one.
mvMovie NewNumberedMovie(const std::string &path, mvFileFormat format, double rate, int frames,
                         int width = kW, int height = kH)
{
    Params p;
    mvSetMovieDefaults(p, format);
    mvMovie m = nullptr;
    unlink(path.c_str());
    EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m)) << mvGetErrno();
    mvTrack t = AddUncompressedPictures(m, format, rate, width, height);
    for (int f = 0; f < frames && t != nullptr; f++) {
        std::vector<unsigned char> p = NumberedPicture(f, width, height);
        if (mvInsertFrames(t, f, 1, (int64_t)p.size(), p.data()) != 0) {
            ADD_FAILURE() << "frame " << f << ": " << mvGetErrno();
            break;
        }
    }
    return m;
}

mvTrack Pictures(mvMovie m)
{
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t));
    return t;
}

// The numbers a track shows, and its length.
std::vector<int> Shown(mvTrack t, int width = kW, int height = kH)
{
    return ShownNumbers(t, std::max(0, mvGetTrackLength(t)), width, height);
}

// The numbers the movie file at path shows in our reader.
std::vector<int> ShownInFile(const std::string &path, int width = kW, int height = kH)
{
    mvMovie m = nullptr;
    if (mvOpenFile(path.c_str(), O_RDONLY, &m) != 0) {
        ADD_FAILURE() << path << " does not open: " << mvGetErrno() << " " << __mvErrorDetail;
        return {};
    }
    std::vector<int> shown = Shown(Pictures(m), width, height);
    EXPECT_EQ(0, mvDestroyMovie(m));
    return shown;
}

// Edits a movie's picture track; false, with a failure added, when the
// edit fails.
bool Edit(mvMovie m, const FrameEdit &e, int width = kW, int height = kH)
{
    if (e.count == 0)
        return true;
    mvTrack t = Pictures(m);
    if (e.insert) {
        std::vector<unsigned char> all;
        for (int n : NumbersFrom(4000, e.count)) {
            std::vector<unsigned char> p = NumberedPicture(n, width, height);
            all.insert(all.end(), p.begin(), p.end());
        }
        if (mvInsertFrames(t, e.at, e.count, (int64_t)all.size(), all.data()) == 0)
            return true;
    } else if (mvDeleteFrames(t, e.at, e.count) == 0) {
        return true;
    }
    ADD_FAILURE() << e.What() << " fails: " << mvGetErrno() << " " << __mvErrorDetail;
    return false;
}

class EditedFrames : public ::testing::TestWithParam<std::tuple<Maker, int>> {
protected:
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

// One case of the table: what our reader showed before writing and after
// reopening, and the file ffmpeg decodes.
struct Case {
    std::string what;
    std::vector<int> expected, before, after;
    std::unique_ptr<TempPath> file; // kept for ffmpeg, or null
    std::vector<int> inFfmpeg;
};

TEST_P(EditedFrames, EachFrameShowsItsPicture)
{
    const Maker maker = std::get<0>(GetParam());
    const Rate &rate = kRates[std::get<1>(GetParam())];
    const bool ffmpegSource = maker != Maker::kQuickTime && maker != Maker::kNative;
    const bool quickTime = maker != Maker::kNative;
    const bool tools = FfmpegRuns();
    if (ffmpegSource && !tools)
        GTEST_SKIP() << "ffmpeg cannot run";
    // Under the address sanitizer a frame takes ten times as long, and the
    // tracks of 1,001 frames, which reach no code the shorter ones do not,
    // are left to the other builds.
#if defined(__SANITIZE_ADDRESS__)
    const int sizes[] = {17, 100};
#else
    const int sizes[] = {17, 100, 1001};
#endif

    // ffmpeg's movies, one process for the three.
    std::vector<std::unique_ptr<TempPath>> sources;
    if (ffmpegSource) {
        std::vector<FfmpegMovie> movies;
        for (int n : sizes) {
            sources.push_back(
                std::make_unique<TempPath>("edited-source-" + std::to_string(n) + ".mov"));
            movies.push_back(
                {rate.ffmpeg, kW, kH, n, FfmpegScale(maker, rate), "rgb24", sources.back()->path});
        }
        ASSERT_TRUE(MakeFfmpegMovies(movies));
    }

    std::vector<Case> cases;
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; s++) {
        const int n = sizes[s];
        for (const FrameEdit &e : TableEdits(n)) {
            Case c;
            c.what = MakerName(maker, rate) + ", " + rate.what + " fps, " + std::to_string(n) +
                     " frames, " + e.What();
            c.expected = e.Apply(NumbersFrom(0, n));
            c.file = std::make_unique<TempPath>("edited-" + std::to_string(cases.size()) + ".mov");
            mvMovie m = nullptr;
            if (ffmpegSource) {
                WriteFile(c.file->path, ReadFile(sources[s]->path));
                if (mvOpenFile(c.file->c_str(), O_RDWR, &m) != 0) {
                    ADD_FAILURE() << c.what << ": does not open: " << mvGetErrno();
                    continue;
                }
            } else {
                m = NewNumberedMovie(c.file->path,
                                     maker == Maker::kQuickTime ? MV_FORMAT_QT : MV_FORMAT_XEL3,
                                     rate.value, n);
                if (m == nullptr)
                    continue;
            }
            if (!Edit(m, e)) {
                mvDestroyMovie(m);
                continue;
            }
            c.before = Shown(Pictures(m));
            if (mvClose(m) != 0) {
                ADD_FAILURE() << c.what << ": not written: " << mvGetErrno() << " "
                              << __mvErrorDetail;
                mvDestroyMovie(m);
                continue;
            }
            c.after = ShownInFile(c.file->path);
            if (!(quickTime && tools && FfmpegDecodes(n, e)))
                c.file.reset();
            cases.push_back(std::move(c));
        }
    }

    // ffmpeg decodes the files kept, as one process.
    std::vector<std::string> files;
    for (const Case &c : cases)
        if (c.file)
            files.push_back(c.file->path);
    std::vector<std::vector<int>> decoded = FfmpegShownNumbers(files, kW, kH);
    for (size_t i = 0, k = 0; i < cases.size(); i++)
        if (cases[i].file)
            cases[i].inFfmpeg = decoded[k++];

    int wrong = 0;
    for (const Case &c : cases) {
        std::string views;
        for (auto view :
             {std::make_pair("before writing", &c.before), std::make_pair("read back", &c.after),
              std::make_pair("in ffmpeg", &c.inFfmpeg)}) {
            if (view.second == &c.inFfmpeg && !c.file)
                continue;
            std::string d = NumbersDiffer(c.expected, *view.second);
            if (!d.empty())
                views += std::string("\n  ") + view.first + ": " + d;
        }
        if (!views.empty()) {
            wrong++;
            ADD_FAILURE() << c.what << views;
        }
    }
    printf("%s, %s fps: %d of %zu cases wrong\n", MakerName(maker, rate).c_str(), rate.what, wrong,
           cases.size());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Maker, int>> &info)
{
    static const char *makers[] = {"QuickTime", "Native", "Ffmpeg600", "FfmpegFine", "Ffmpeg90000"};
    std::string rate = kRates[std::get<1>(info.param)].what;
    std::replace(rate.begin(), rate.end(), '.', '_');
    std::replace(rate.begin(), rate.end(), '/', '_');
    return std::string(makers[(int)std::get<0>(info.param)]) + "_" + rate;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditedFrames,
    ::testing::Combine(::testing::Values(Maker::kQuickTime, Maker::kNative, Maker::kFfmpeg600,
                                         Maker::kFfmpegFine, Maker::kFfmpeg90000),
                       ::testing::Range(0, (int)(sizeof kRates / sizeof kRates[0]))),
    CaseName);

class EditedFramesNamed : public ::testing::Test {
protected:
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

// Edits a copy of an ffmpeg movie of width x height pictures and checks
// that each frame shows its picture before writing, after reopening and
// in ffmpeg.
void ExpectEditedFfmpegMovieInPlace(const std::string &source, int n, const FrameEdit &e, int width,
                                    int height)
{
    SCOPED_TRACE(e.What());
    TempPath file("edited-named.mov");
    WriteFile(file.path, ReadFile(source));
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
    ASSERT_TRUE(Edit(m, e, width, height));
    std::vector<int> expected = e.Apply(NumbersFrom(0, n));
    EXPECT_EQ("", NumbersDiffer(expected, Shown(Pictures(m), width, height))) << "before writing";
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
    EXPECT_EQ("", NumbersDiffer(expected, ShownInFile(file.path, width, height))) << "read back";
    EXPECT_EQ("", NumbersDiffer(expected, FfmpegShownNumbers({file.path}, width, height)[0]))
        << "in ffmpeg";
}

// ffmpeg's movies at 60000/1001 (or 24000/1001) frames a second in
// 1/90000 s, a time scale many encoders write: a frame inserted near the
// start lasts 1,502 (3,754) units, no whole number of the movie's
// thousandths of a second.
TEST_F(EditedFramesNamed, FramesInsertedNearTheStartOfAnFfmpegMovieInNinetyThousandths)
{
    if (!FfmpegRuns())
        GTEST_SKIP() << "ffmpeg cannot run";
    TempPath ntsc60("named-60000.mov"), ntsc24("named-24000.mov");
    ASSERT_TRUE(MakeFfmpegMovies({{"60000/1001", 32, 24, 100, 90000, "rgb24", ntsc60.path},
                                  {"24000/1001", 32, 24, 100, 90000, "rgb24", ntsc24.path}}));
    ExpectEditedFfmpegMovieInPlace(ntsc60.path, 100, {true, 1, 0}, 32, 24);
    ExpectEditedFfmpegMovieInPlace(ntsc60.path, 100, {true, 1, 10}, 32, 24);
    ExpectEditedFfmpegMovieInPlace(ntsc24.path, 100, {true, 1, 0}, 32, 24);
}

// The edits of a QuickTime file's picture track as {duration in the
// movie's time scale, media time}, with the two time scales.
struct FileEdits {
    uint32_t movieScale = 0, mediaScale = 0;
    std::vector<std::pair<uint32_t, int32_t>> edits;
};

FileEdits EditsOf(const std::string &path)
{
    FileEdits out;
    std::vector<unsigned char> file = ReadFile(path);
    std::vector<unsigned char> mvhd = FindAtom(file, {"moov", "mvhd"});
    std::vector<unsigned char> mdhd = FindAtom(file, {"moov", "trak", "mdia", "mdhd"});
    std::vector<unsigned char> elst = FindAtom(file, {"moov", "trak", "edts", "elst"});
    if (mvhd.size() < 16 || mdhd.size() < 16 || elst.size() < 8)
        return out;
    out.movieScale = okGetBE32(&mvhd[12]);
    out.mediaScale = okGetBE32(&mdhd[12]);
    for (size_t at = 8; at + 12 <= elst.size(); at += 12)
        out.edits.emplace_back(okGetBE32(&elst[at]), (int32_t)okGetBE32(&elst[at + 4]));
    return out;
}

// A frame appended to that ffmpeg movie must play once in ffmpeg as in our
// reader: the edits written play the stored frames in order, none twice
// (each edit starts in the media where the one before it ends, or later,
// but for less than the movie's time unit, the finest an edit can tell).
TEST_F(EditedFramesNamed, AFrameAppendedToAnFfmpegMovieIsPlayedOnce)
{
    if (!FfmpegRuns())
        GTEST_SKIP() << "ffmpeg cannot run";
    struct {
        int frames;
        const char *pixels;
    } cases[] = {{100, "rgb24"}, {300, "rgb24"}, {100, "argb"}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + c.pixels);
        TempPath source("named-append-source.mov"), file("named-append.mov");
        ASSERT_TRUE(
            MakeFfmpegMovies({{"60000/1001", 32, 24, c.frames, 90000, c.pixels, source.path}}));
        WriteFile(file.path, ReadFile(source.path));
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        FrameEdit append{true, 1, c.frames};
        ASSERT_TRUE(Edit(m, append, 32, 24));
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        std::vector<int> expected = append.Apply(NumbersFrom(0, c.frames));
        EXPECT_EQ("", NumbersDiffer(expected, ShownInFile(file.path, 32, 24))) << "read back";
        EXPECT_EQ("", NumbersDiffer(expected, FfmpegShownNumbers({file.path}, 32, 24)[0]))
            << "in ffmpeg";
        FileEdits written = EditsOf(file.path);
        ASSERT_GT(written.movieScale, 0u);
        std::string list;
        int64_t end = 0;
        for (auto e : written.edits) {
            list += "(" + std::to_string(e.first) + ", " + std::to_string(e.second) + ") ";
            if (e.second < 0)
                continue;
            EXPECT_GT(e.second + (int64_t)(written.mediaScale / written.movieScale), end)
                << "an edit plays again what the one before it played: " << list;
            end = e.second +
                  mvConvertTime(e.first, (int32_t)written.movieScale, (int32_t)written.mediaScale);
        }
    }
}

// A native movie at 47.952 frames a second: frame 8991 starts at
// 8991 x 4795 / 47.952 = 899062.5 units exactly.
TEST_F(EditedFramesNamed, MoviesAt47_952KeepTheirLastFrame)
{
    for (mvFileFormat format : {MV_FORMAT_XEL3, MV_FORMAT_QT}) {
        SCOPED_TRACE(format == MV_FORMAT_QT ? "QuickTime" : "native");
        TempPath file("named-47952.mov");
        mvMovie m = NewNumberedMovie(file.path, format, 47.952, 8992);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ("", NumbersDiffer(NumbersFrom(0, 8992), Shown(Pictures(m)))) << "before writing";
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        EXPECT_EQ("", NumbersDiffer(NumbersFrom(0, 8992), ShownInFile(file.path))) << "read back";
    }
}

// ffmpeg's movie at 24000/1001 frames a second in 1/600 s: its frames
// last 25 or 26 units, and frame 20 starts at 500.5 units, which ffmpeg
// rounded up.  Before any edit each frame shows its picture and the rate
// is the movie's, not 24.  At 30000/1001 in 1/600 s a frame deleted at
// the start leaves every other in place.
TEST_F(EditedFramesNamed, FfmpegMoviesInSixHundredthsReadInPlace)
{
    if (!FfmpegRuns())
        GTEST_SKIP() << "ffmpeg cannot run";
    TempPath ntsc24("named-600-24000.mov"), ntsc30("named-600-30000.mov");
    ASSERT_TRUE(MakeFfmpegMovies({{"24000/1001", 32, 24, 100, 600, "rgb24", ntsc24.path},
                                  {"30000/1001", 32, 24, 100, 600, "rgb24", ntsc30.path}}));
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(ntsc24.c_str(), O_RDONLY, &m)) << mvGetErrno();
    EXPECT_EQ("", NumbersDiffer(NumbersFrom(0, 100), Shown(Pictures(m), 32, 24)));
    EXPECT_NEAR(24000.0 / 1001.0, mvGetImageRate(Pictures(m)), 0.001);
    EXPECT_EQ(0, mvDestroyMovie(m));
    ExpectEditedFfmpegMovieInPlace(ntsc30.path, 100, {false, 1, 0}, 32, 24);
}

// Tracks edited at 59.94 or 14.985 frames a second keep each frame in
// place and, read back, report the rate they were made at, which their
// frames' durations give back (not 59.93 or 14.984).
TEST_F(EditedFramesNamed, TracksEditedAtNtscRatesKeepTheirFramesAndRate)
{
    struct {
        double rate;
        int frames;
        FrameEdit edit;
    } cases[] = {
        {59.94, 100, {true, 3, 0}}, {14.985, 50, {true, 1, 0}}, {14.985, 100, {true, 1, 0}}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " fps, " + std::to_string(c.frames) + " frames, " +
                     c.edit.What());
        TempPath file("named-rate.mov");
        mvMovie m = NewNumberedMovie(file.path, MV_FORMAT_QT, c.rate, c.frames);
        ASSERT_NE(nullptr, m);
        FrameEdit e = c.edit;
        ASSERT_TRUE(Edit(m, e));
        std::vector<int> expected = e.Apply(NumbersFrom(0, c.frames));
        EXPECT_EQ("", NumbersDiffer(expected, Shown(Pictures(m)))) << "before writing";
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        EXPECT_EQ("", NumbersDiffer(expected, Shown(Pictures(m)))) << "read back";
        EXPECT_NEAR(c.rate, mvGetImageRate(Pictures(m)), 0.0005);
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// A QuickTime track at an NTSC rate whose frames last one of two
// neighbouring numbers of units (59.94 in 599ths of a second: 10, now and
// then 9) and which holds some pictures for several whole periods
// (mvInsertTrackData) keeps its rate and frames when written and opened
// again: its held samples are those periods, not frames of a faster rate.
TEST_F(EditedFramesNamed, HeldFramesAtNtscRatesKeepTheirFramesAndRate)
{
    // Runs of pictures: how many, and for how many periods each is held.
    using Runs = std::vector<std::pair<int, int>>;
    struct {
        double rate;
        Runs runs;
    } cases[] = {
        {59.94, {{200, 1}, {1, 5}, {10, 1}}},
        {14.985, {{200, 1}, {1, 5}, {10, 1}}},
        {47.952, {{200, 1}, {1, 5}, {10, 1}}},
        {59.94, {{1, 3}, {300, 1}}},
        {59.94, {{100, 1}, {1, 2}, {170, 1}, {1, 7}, {50, 1}, {2, 4}}},
        {14.985, {{40, 1}, {1, 30}, {40, 1}}},
        {29.97, {{100, 1}, {1, 5}, {10, 1}}},
    };
    for (const auto &c : cases) {
        std::string what = std::to_string(c.rate) + " fps:";
        for (auto run : c.runs)
            what += " " + std::to_string(run.first) + " x " + std::to_string(run.second);
        SCOPED_TRACE(what);
        TempPath file("named-held.mov");
        mvMovie m = NewNumberedMovie(file.path, MV_FORMAT_QT, c.rate, 0);
        ASSERT_NE(nullptr, m);
        mvTrack t = Pictures(m);
        const int32_t ts = mvGetTrackTimeScale(t);
        std::vector<int> expected;
        int number = 0;
        for (auto run : c.runs)
            for (int i = 0; i < run.first; i++, number++) {
                if (run.second == 1) {
                    ASSERT_NO_FATAL_FAILURE(
                        InsertNumberedPictures(t, mvGetTrackLength(t), {number}));
                } else {
                    std::vector<unsigned char> b = StoredNumberedPicture(number, kW, kH);
                    int64_t held = std::llround(run.second * ts / c.rate);
                    ASSERT_EQ(0, mvInsertTrackData(t, 1, mvGetTrackDuration(t, ts), held, ts,
                                                   (int32_t)b.size(), b.data(), 0, 1))
                        << mvGetErrno();
                }
                expected.insert(expected.end(), (size_t)run.second, number);
            }
        EXPECT_EQ("", NumbersDiffer(expected, Shown(t))) << "before writing";
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        EXPECT_EQ("", NumbersDiffer(expected, Shown(Pictures(m)))) << "read back";
        EXPECT_NEAR(c.rate, mvGetImageRate(Pictures(m)), 0.0005);
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// Pictures held for 2 to 5 periods at NTSC rates, anywhere in a track and
// as many as there are: a QuickTime file our library wrote (each held
// picture put in with mvInsertTrackData for its periods rounded, the
// frames after it on the clock from where it ends) or one ffmpeg wrote
// from a capture that dropped frames (-fps_mode vfr) reads back at the
// rate it was made at, within 0.01 % or within one unit over the whole
// track, whichever is more (rates whose frames start less than a unit
// apart over it write the same table), limited to 100; every frame shows
// its picture, as many as were made.
TEST_F(EditedFramesNamed, HeldFramesReadBackAtTheRateTheyWereMadeAt)
{
    using Held = std::vector<std::pair<int, int>>;   // picture, periods held
    struct Case {
        const char *ffmpeg;   // ffmpeg's rate, or null: made by our library
        double rate;
        int32_t scale;        // 0: the library's
        int frames;           // pictures
        Held held;
    };
    // Every 7th picture held for 2, 3, 4, 5, 2, ... periods.
    auto every7 = [](int frames) {
        Held h;
        for (int f = 3, k = 0; f < frames; f += 7, k++)
            h.push_back({f, 2 + k % 4});
        return h;
    };
    const Held scattered = {{1, 3}, {3, 5}, {4, 2}, {6, 4}, {8, 2},
                            {10, 5}, {12, 3}, {13, 2}, {15, 5}};
    const Case cases[] = {
        {nullptr, 14.985, 0, 200, {{100, 2}, {101, 2}, {102, 3}}},
        {nullptr, 47.952, 600, 200, {{5, 2}, {6, 2}, {7, 3}}},
        {nullptr, 59.94, 30000, 200, {{5, 2}, {6, 2}, {7, 3}}},
        {nullptr, 59.94, 1000, 60, {{59, 5}}},
        {nullptr, 23.976, 600, 60, {{59, 2}}},
        {nullptr, 23.976, 30000, 60, {{30, 2}}},
        {nullptr, 47.952, 90000, 200, {{199, 5}}},
        {nullptr, 14.985, 1000, 17, scattered},
        {nullptr, 29.97, 600, 200, every7(200)},
        {nullptr, 59.94, 0, 1000, every7(1000)},
        {"60000/1001", 60000.0 / 1001.0, 600, 96, {{10, 2}, {48, 2}, {68, 4}}},
        {"60000/1001", 60000.0 / 1001.0, 600, 90, every7(90)},
        {"30000/1001", 30000.0 / 1001.0, 1000, 100, every7(100)},
        {"30000/1001", 30000.0 / 1001.0, 1000, 100, {}},
        {"2997/50", 59.94, 1000, 98, {{30, 3}}},
        {"120000/1001", 120000.0 / 1001.0, 600, 197, {{50, 2}, {51, 3}}},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.ffmpeg ? "ffmpeg at " : "ours at ") +
                           std::to_string(c.rate) + " fps in " +
                           (c.scale ? "1/" + std::to_string(c.scale) + " s" : "its own scale") +
                           ", " + std::to_string(c.frames) + " pictures, held:";
        for (auto h : c.held)
            what += " " + std::to_string(h.first) + " x " + std::to_string(h.second);
        SCOPED_TRACE(what);
        std::vector<int> periods((size_t)c.frames, 1);
        for (auto h : c.held)
            periods[(size_t)h.first] = h.second;
        // The picture each period shows.
        std::vector<int> expected;
        TempPath file("named-held-rate.mov");
        if (c.ffmpeg) {
            if (!FfmpegRuns())
                GTEST_SKIP() << "ffmpeg cannot run";
            // A capture of a frame a period that dropped the frames after
            // each held picture's first: a picture is the number of the
            // frame it was captured at.
            std::vector<int> dropped;
            for (int f = 0; f < c.frames; f++) {
                int at = (int)expected.size();
                for (int k = 0; k < periods[(size_t)f]; k++) {
                    if (k > 0)
                        dropped.push_back(at + k);
                    expected.push_back(at);
                }
            }
            ASSERT_TRUE(MakeFfmpegMovies({{c.ffmpeg, kW, kH, (int)expected.size(), c.scale,
                                           "rgb24", file.path, dropped}}));
        } else {
            mvMovie m = NewNumberedMovie(file.path, MV_FORMAT_QT, c.rate, 0);
            ASSERT_NE(nullptr, m);
            mvTrack t = Pictures(m);
            if (c.scale) {
                ASSERT_EQ(0, mvSetTrackTimeScale(t, c.scale));
            }
            const int32_t ts = mvGetTrackTimeScale(t);
            for (int f = 0; f < c.frames; f++) {
                const int k = periods[(size_t)f];
                expected.insert(expected.end(), (size_t)k, f);
                if (k == 1) {
                    ASSERT_NO_FATAL_FAILURE(InsertNumberedPictures(t, mvGetTrackLength(t), {f}));
                    continue;
                }
                std::vector<unsigned char> b = StoredNumberedPicture(f, kW, kH);
                int64_t held = std::llround(k * ts / c.rate);
                ASSERT_EQ(0, mvInsertTrackData(t, 1, mvGetTrackDuration(t, ts), held, ts,
                                               (int32_t)b.size(), b.data(), 0, 1))
                    << mvGetErrno();
            }
            EXPECT_EQ("", NumbersDiffer(expected, Shown(t))) << "before writing";
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        }
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        mvTrack t = Pictures(m);
        const int32_t ts = mvGetTrackTimeScale(t);
        const double units = (double)mvGetTrackDuration(t, ts);
        const double rate = std::min(c.rate, 100.0);
        EXPECT_NEAR(rate, mvGetImageRate(t), rate * std::max(1e-4, 1.0 / units));
        // At 119.88 frames a second, limited to 100, the frames lie on the
        // slower clock.
        if (c.rate <= 100.0) {
            EXPECT_EQ("", NumbersDiffer(expected, Shown(t))) << "read back";
        }
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// A QuickTime movie whose frames at 29.97 a second last 20 or 21 units of
// its track's 1/600 s, saved as a new file (mvOptimize), keeps its frames.
TEST_F(EditedFramesNamed, AMovieSavedAsANewFileKeepsItsFrames)
{
    TempPath file("named-saved-source.mov"), saved("named-saved.mov");
    mvMovie m = NewNumberedMovie(file.path, MV_FORMAT_QT, 29.97, 0);
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(0, mvSetTrackTimeScale(Pictures(m), 600));
    ASSERT_NO_FATAL_FAILURE(InsertNumberedPictures(Pictures(m), 0, NumbersFrom(0, 30)));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_QT);
    mvMovie copy = nullptr;
    ASSERT_EQ(0, mvCreateFile(saved.c_str(), p, nullptr, &copy)) << mvGetErrno();
    EXPECT_EQ(0, mvOptimize(m, copy)) << mvGetErrno();
    EXPECT_EQ("", NumbersDiffer(NumbersFrom(0, 30), Shown(Pictures(copy)))) << "before writing";
    ASSERT_EQ(0, mvClose(copy)) << mvGetErrno();
    EXPECT_EQ(0, mvDestroyMovie(m));
    EXPECT_EQ("", NumbersDiffer(NumbersFrom(0, 30), ShownInFile(saved.path))) << "read back";
}

}  // namespace
