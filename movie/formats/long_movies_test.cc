// Long QuickTime movies edited: a movie of up to 24 hours, its pictures
// and sound on time scales that do not divide each other, with single
// sound samples and pictures deleted, is written in a time scale in which
// every duration fits its 32-bit field, and reads back, in our reader and
// in ffmpeg, the pictures frame by frame and the samples it played.
#include "movie/formats/numbered_frames_testing.h"
#include "movie/media/media_tracks.h"
#include "movie/model/model_test_support.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace movietest;

namespace {

const int kLongWidth = 4, kLongHeight = 2;
// Sound is stored as 10-second chunks that all hold the bytes of the
// first: a day of it costs a small file.
const int kLongChunkSeconds = 10;
// Pictures: this many single frames at each end, held pictures between.
const int kLongEdgeFrames = 60;

struct LongMovies : ::testing::Test {
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

// What a long movie is made of and how it is edited.
struct LongMovie {
    std::string what;
    double fps;
    int32_t pictureScale;       // the picture track's time scale (a whole period)
    double hz;                  // sound rate, on its own time scale
    bool soundFirst;            // the sound track first: the movie takes its time scale
    int32_t movieScale;         // 0: its first track's
    int64_t seconds;            // of pictures
    int64_t soundSeconds;       // a track holds at most 2^31 - 1 frames
    std::vector<int64_t> soundDeletes;  // one sample each, at these frames in turn
    std::vector<int> pictureDeletes;    // one frame each; below 0: from the end
    // The finest time scale the movie fits leaves the sound's edits not
    // whole: each edit's end may move by one sample.
    bool soundRounded;
    bool ffmpeg;                // the pictures also compared with ffmpeg's
};

// The sample at place p of the sound as made: a count within each chunk.
int16_t LongMovieSample(int64_t p, int64_t chunkFrames)
{
    return (int16_t)(p % chunkFrames);
}

// The movie at path made and edited; the pictures each frame shows and,
// for each sound frame left, its place in the sound as made.
struct MadeLongMovie {
    std::vector<int> pictures;
    std::vector<int64_t> deletedSound;  // places as made, sorted
    int64_t soundFrames = 0, chunkFrames = 0;

    // The place as made of sound frame q of the edited track.
    int64_t Place(int64_t q) const
    {
        int64_t p = q;
        for (int64_t d : deletedSound)
            if (d <= p)
                p++;
        return p;
    }
    int16_t Sample(int64_t q) const { return LongMovieSample(Place(q), chunkFrames); }
    int16_t SampleAt(int64_t place) const { return LongMovieSample(place, chunkFrames); }
};

// The movie at path, made and edited (not yet written) in *m.
void MakeLongMovie(const LongMovie &c, const std::string &path, MadeLongMovie *made, mvMovie *out)
{
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_QT);
    ASSERT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, out));
    mvMovie m = *out;
    SoundFormat sf(16, 401, c.hz, 1);
    mvTrack sound = nullptr, pictures = nullptr;
    if (c.soundFirst) {
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, sf, nullptr, &sound));
    }
    pictures = AddUncompressedPictures(m, MV_FORMAT_QT, c.fps, kLongWidth, kLongHeight);
    ASSERT_NE(nullptr, pictures);
    if (!c.soundFirst) {
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, sf, nullptr, &sound));
    }
    if (c.pictureScale) {
        ASSERT_EQ(0, mvSetTrackTimeScale(pictures, c.pictureScale));
    }
    if (c.movieScale) {
        ASSERT_EQ(0, mvSetMovieTimeScale(m, c.movieScale));
    }
    const int32_t ps = mvGetTrackTimeScale(pictures);
    const int64_t period = std::llround(ps / c.fps);
    ASSERT_EQ(ps, std::llround(period * c.fps)) << "a whole period";

    // Pictures: single frames, then about 30 held ones, then single frames.
    const int64_t frames = (int64_t)std::floor(c.seconds * c.fps);
    const int64_t heldFrames = frames - 2 * kLongEdgeFrames;
    const int64_t held = heldFrames / 30 > 0 ? 30 : 1, hold = heldFrames / held;
    int number = 0;
    int64_t at = 0;
    auto put = [&](int64_t periods) {
        std::vector<unsigned char> b = StoredNumberedPicture(number, kLongWidth, kLongHeight);
        ASSERT_EQ(0, mvInsertTrackData(pictures, 1, at * period, periods * period, ps,
                                       (int32_t)b.size(), b.data(), 0, 1))
            << mvGetErrno();
        made->pictures.insert(made->pictures.end(), (size_t)periods, number++);
        at += periods;
    };
    for (int i = 0; i < kLongEdgeFrames; i++)
        put(1);
    for (int64_t i = 0; i < held; i++)
        put(hold);
    for (int i = 0; i < kLongEdgeFrames; i++)
        put(1);
    ASSERT_EQ((int64_t)made->pictures.size(), mvGetTrackLength(pictures));

    // Sound: the first chunk's bytes, then chunks that share them.
    const int64_t chunk = (int64_t)c.hz * kLongChunkSeconds;
    made->chunkFrames = chunk;
    std::vector<int16_t> s((size_t)chunk);
    for (int64_t i = 0; i < chunk; i++)
        s[(size_t)i] = LongMovieSample(i, chunk);
    ASSERT_EQ(0, mvInsertFrames(sound, 0, (int)chunk, 2 * chunk, s.data()));
    int64_t offset = 0;
    ASSERT_EQ(0, mvGetTrackDataOffset(sound, 0, &offset));
    const int32_t hz = mvGetTrackTimeScale(sound);
    ASSERT_EQ((int32_t)c.hz, hz);
    for (int64_t i = 1; i < c.soundSeconds / kLongChunkSeconds; i++)
        ASSERT_EQ(0, mvInsertTrackDataAtOffset(sound, (int)chunk, i * chunk, chunk, hz, offset,
                                               (int32_t)(2 * chunk), 1, 0))
            << mvGetErrno();
    made->soundFrames = mvGetTrackLength(sound);

    for (int64_t q : c.soundDeletes) {
        ASSERT_EQ(0, mvDeleteFrames(sound, (int)q, 1)) << mvGetErrno();
        int64_t place = made->Place(q);
        made->deletedSound.insert(
            std::upper_bound(made->deletedSound.begin(), made->deletedSound.end(), place), place);
        made->soundFrames--;
    }
    for (int f : c.pictureDeletes) {
        int at = f >= 0 ? f : (int)made->pictures.size() + f;
        ASSERT_EQ(0, mvDeleteFrames(pictures, at, 1)) << mvGetErrno();
        made->pictures.erase(made->pictures.begin() + at);
    }
    ASSERT_EQ(made->soundFrames, mvGetTrackLength(sound));
    ASSERT_EQ((int64_t)made->pictures.size(), mvGetTrackLength(pictures));
}

// The frames worth looking at in a list of pictures: those next to a
// change of picture.
std::vector<int64_t> PictureEdges(const std::vector<int> &pictures)
{
    std::vector<int64_t> at;
    for (size_t f = 0; f < pictures.size(); f++)
        if (f == 0 || f + 1 == pictures.size() || pictures[f] != pictures[f - 1] ||
            pictures[f] != pictures[f + 1])
            at.push_back((int64_t)f);
    return at;
}

// How the pictures read back differ from those made, at every frame next
// to a change of picture (a held picture is one sample: the frames inside
// it show what its ends show).
std::string LongPicturesDiffer(mvTrack t, const std::vector<int> &want)
{
    std::ostringstream out;
    if (mvGetTrackLength(t) != (int)want.size())
        out << mvGetTrackLength(t) << " frames of " << want.size() << "; ";
    std::vector<unsigned char> b((size_t)kLongWidth * kLongHeight * 4);
    int wrong = 0;
    for (int64_t f : PictureEdges(want)) {
        int n = mvReadFrames(t, (int)f, 1, (int64_t)b.size(), b.data()) != 0
                    ? -2
                    : ShownNumber(kLongWidth, kLongHeight, [&](int x, int y, unsigned char rgb[3]) {
                          const unsigned char *px =
                              &b[((size_t)(kLongHeight - 1 - y) * kLongWidth + (size_t)x) * 4];
                          rgb[0] = px[3];
                          rgb[1] = px[2];
                          rgb[2] = px[1];
                      });
        if (n != want[(size_t)f] && ++wrong <= 4)
            out << "frame " << f << " shows " << n << " for " << want[(size_t)f] << "; ";
    }
    if (wrong)
        out << wrong << " frames wrong";
    return out.str();
}

// How the sound read back differs from the sound made around each sample
// deleted and at both ends: empty when it is the same.  With `rounded`,
// the edits on either side of a deleted sample may meet one sample late
// (the deleted sample plays) or early (the one before it does not).
std::string LongSoundDiffers(mvTrack t, const MadeLongMovie &made, bool rounded)
{
    std::ostringstream out;
    auto read = [&](int64_t from) {
        std::vector<int16_t> got(8, -1);
        if (from < 0 || mvReadFrames(t, (int)from, 8, 16, got.data()) != 0)
            out << "no samples from " << from << "; ";
        return got;
    };
    auto samples = [&](std::vector<int64_t> places) {
        std::vector<int16_t> v;
        for (int64_t p : places)
            v.push_back(made.SampleAt(p));
        return v;
    };
    int64_t gained = 0;     // samples played more than made before here
    for (size_t i = 0; i < made.deletedSound.size(); i++) {
        // The sample after the deleted one plays at frame q.
        int64_t d = made.deletedSound[i], q = d - (int64_t)i;
        std::vector<int64_t> exact, late, early;
        for (int64_t k = -4; k < 4; k++)
            exact.push_back(made.Place(q + k));
        late = exact;
        late.insert(late.begin() + 4, d);
        late.pop_back();
        early = exact;
        early.erase(early.begin() + 3);
        early.push_back(made.Place(q + 4));
        std::vector<int16_t> got = read(q - 4 + gained);
        if (got == samples(exact))
            continue;
        if (rounded && got == samples(late)) {
            gained++;
        } else if (rounded && got == samples(early)) {
            gained--;
        } else {
            out << "around frame " << q << " (sample " << d << " deleted): got";
            for (int16_t v : got)
                out << " " << v;
            out << "; ";
        }
    }
    if (mvGetTrackLength(t) != made.soundFrames + gained)
        out << mvGetTrackLength(t) << " frames for " << made.soundFrames + gained << "; ";
    for (int64_t from : {int64_t{0}, made.soundFrames + gained - 8}) {
        std::vector<int16_t> want;
        for (int64_t k = 0; k < 8; k++)
            want.push_back(made.Sample(from - (from ? gained : 0) + k));
        if (read(from) != want)
            out << "samples from " << from << " differ; ";
    }
    return out.str();
}

// The pictures ffmpeg shows frame by frame at fps: each picture it decodes
// (none repeated or dropped) from the frame its time rounds to until the
// next one's, the last for its own duration; -3 where none shows.  Empty
// when ffmpeg cannot decode the file.
std::vector<int> FfmpegLongPictures(const std::string &file, double fps)
{
    TempPath raw("long-decoded.rgb"), times("long-decoded.crc");
    if (!Ffmpeg({"-threads", "1", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
                 "-f", "rawvideo", "-pix_fmt", "rgb24", raw.path, "-map", "0:v:0", "-fps_mode",
                 "passthrough", "-pix_fmt", "rgb24", "-f", "framecrc", times.path}))
        return {};
    std::vector<int> numbers = ShownNumbersRgb24(ReadFile(raw.path), kLongWidth, kLongHeight);
    // "#tb 0: N/D", then a line a frame: stream, dts, pts, duration, ...
    std::vector<unsigned char> text = ReadFile(times.path);
    std::istringstream lines(std::string(text.begin(), text.end()));
    double unit = 0;
    std::vector<std::pair<int64_t, int64_t>> frames;   // start and end, in frames at fps
    for (std::string line; std::getline(lines, line);) {
        long long n = 0, d = 0, dts = 0, pts = 0, duration = 0;
        if (sscanf(line.c_str(), "#tb 0: %lld/%lld", &n, &d) == 2 && d > 0)
            unit = (double)n / (double)d * fps;
        if (!line.empty() && line[0] != '#' &&
            sscanf(line.c_str(), "0, %lld, %lld, %lld", &dts, &pts, &duration) == 3)
            frames.emplace_back(std::llround((double)pts * unit),
                                std::llround((double)(pts + duration) * unit));
    }
    // A picture lasts until the next one starts (the lines give each the
    // period); a gap shows no picture, and a later picture takes the frames
    // it shares with an earlier one.
    std::vector<int> shown;
    for (size_t k = 0; k < frames.size() && k < numbers.size(); k++) {
        int64_t from = std::max<int64_t>(frames[k].first, 0);
        int64_t to = k + 1 < frames.size() ? frames[k + 1].first : frames[k].second;
        shown.resize((size_t)from, -3);
        shown.resize((size_t)std::max(from, to), numbers[k]);
    }
    return shown;
}

// The chosen cases: the one reported (400 s, a sample deleted at 1003,
// which made the durations overflow, and at 1001, which did not), a day
// with the pictures first and with the sound first, pictures on ffmpeg's
// NTSC time scale.
TEST_F(LongMovies, EditedMoviesSaveAndReadBackAsEdited)
{
    const double ntsc = 30000.0 / 1001.0;
    // A track holds at most 2^31 - 1 frames: 13 hours at 44.1 kHz, 12 at 48.
    const int64_t hour = 3600, day = 24 * hour, h13 = 13 * hour, h12 = 12 * hour;
    // what, fps, picture scale, sound rate, sound first, movie scale, seconds
    // of pictures and of sound, samples deleted, pictures deleted, sound
    // rounded, compared with ffmpeg (whose reading of the file grows with
    // the sound's samples: an hour of sound there).
    std::vector<LongMovie> cases = {
        {"400 s, 29.97 fps first, 44.1 kHz, sample 1003 deleted", 29.97, 0, 44100, false, 0, 400,
         400, {1003}, {}, false, true},
        {"400 s, 29.97 fps first, 44.1 kHz, sample 1001 deleted", 29.97, 0, 44100, false, 0, 400,
         400, {1001}, {}, false, false},
        {"a day, 29.97 fps first, 44.1 kHz", 29.97, 0, 44100, false, 0, day, hour,
         {1003, hour * 22050, hour * 44100 - 5000}, {7, -9}, false, true},
        {"a day, 22.05 kHz first, 29.97 fps", 29.97, 0, 22050, true, 0, day, day,
         {1003, day * 11025, day * 22050 - 5000}, {7, 30, -9}, false, false},
        {"a day, 44.1 kHz first, 29.97 fps", 29.97, 0, 44100, true, 0, day, hour,
         {1003, hour * 22050, hour * 44100 - 5000}, {7, 30, -9}, false, true},
        {"a day, 44.1 kHz first for 13 hours, 29.97 fps", 29.97, 0, 44100, true, 0, day, h13,
         {1003, h13 * 22050, h13 * 44100 - 5000}, {7, 30, -9}, false, false},
        // An edit's start in a media of 30,000 units a second fits 32 bits
        // for 19 hours: pictures are deleted early.
        {"a day, 48 kHz first, 30000/1001 fps on 30000", ntsc, 30000, 48000, true, 0, day, hour,
         {1003}, {7, 30}, false, true},
        {"a day in 2997ths, 30000/1001 fps on 30000 first, 44.1 kHz", ntsc, 30000, 44100, false,
         0, day, h13, {1003, h13 * 22050, h13 * 44100 - 5000}, {7}, false, false},
        {"a day in 30000ths, 30000/1001 fps on 30000, 44.1 kHz", ntsc, 30000, 44100, false, 30000,
         day, h13, {1003, h13 * 22050, h13 * 44100 - 5000}, {7}, true, false},
        {"a day in 1000ths, 30000/1001 fps on 30000, 44.1 kHz", ntsc, 30000, 44100, false, 1000,
         day, h12, {1003, h12 * 22050, h12 * 44100 - 5000}, {7}, false, false},
    };
    // Two single samples deleted at random from 10 minutes (the report:
    // 11 of 16 could not be saved).
    for (unsigned seed = 1; seed <= 16; seed++) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> place(8, 600 * 44100 - 16);
        cases.push_back({"10 min, seed " + std::to_string(seed), 29.97, 0, 44100, false, 0, 600,
                         600, {place(random), place(random)}, {}, false, false});
    }
    const bool ffmpeg = FfmpegRuns();
    for (const LongMovie &c : cases) {
        SCOPED_TRACE(c.what);
        TempPath file("long.mov");
        MadeLongMovie made;
        mvMovie m = nullptr;
        MakeLongMovie(c, file.path, &made, &m);
        if (HasFatalFailure())
            return;
        mvClearErrno();
        int closed = mvClose(m);
        EXPECT_EQ(0, closed) << mvGetErrno() << " " << __mvErrorDetail;
        if (closed != 0) {
            mvDestroyMovie(m);
            continue;
        }
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        mvTrack sound = FindTrack(m, MV_MEDIUM_AUDIO), pictures = FindTrack(m, MV_MEDIUM_IMAGE);
        EXPECT_EQ("", LongPicturesDiffer(pictures, made.pictures)) << "read back";
        EXPECT_EQ("", LongSoundDiffers(sound, made, c.soundRounded)) << "read back";
        mvDestroyMovie(m);
        if (ffmpeg && c.ffmpeg) {
            std::vector<int> shown = FfmpegLongPictures(file.path, c.fps);
            EXPECT_EQ("", NumbersDiffer(made.pictures, shown)) << "in ffmpeg";
        }
    }
}

}  // namespace
