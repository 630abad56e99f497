// A movie that the application keeps using while a player shows it: saved
// while it plays, and its pictures and sound read while it plays, from the
// application's thread while the player's threads decode, paint and feed
// the sound device.  Whatever a save writes and a read returns must be
// what it is on the stopped movie.  The movies are made by ffmpeg (Motion
// JPEG or raw pictures over 22,050 Hz 16-bit sound, in the classic layout)
// and played without a window; the runs are bounded in time, and also run
// under the thread sanitizer, which sees a shared field before a result
// goes wrong.
#include "movie/playback/player.h"

#include "movie/media/image_track.h"
#include "movie/media/pixels.h"
#include "movie/model/model_test_support.h"
#include "movie/playback/playback_test_support.h"
#include "okds/tool_testing.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sharedmovie {
namespace {

using Clock = std::chrono::steady_clock;
using movietest::ReadFile;

// 100 pictures of 160 x 120 at 30 a second over a 440 Hz sine of 22,050
// 16-bit samples a second: 735 samples to a picture.
constexpr int kFrames = 100;
constexpr int kWidth = 160, kHeight = 120;
constexpr int kSamples = kFrames * 735;
constexpr size_t kPicture = (size_t)kWidth * kHeight * 4;

typedef std::vector<unsigned char> Bytes;

class SharedMovie : public ::testing::Test {
protected:
    std::string dir;
    mvMovie movie = nullptr;
    mvTrack image = nullptr, audio = nullptr;
    int samples = 0;  // of the sound track

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        playtest::AddMediaHandlers();
        dir = getenv("HOME");
        audiodev_test_reset();
        // Paced: a write of sound waits for room in the port, as on a
        // real device.
        audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    }

    void TearDown() override { playtest::EndPlayers(movie); }

    // Binds the movie to a player without a window and plays it in a
    // loop, keeping its error events only; every-frame mode and the speed
    // are set when given (not -1 and not 0).
    static ::testing::AssertionResult PlayInLoop(mvMovie m, int everyFrame = -1,
                                                 double speed = 0.0)
    {
        // The queue keeps the events sent from its making on.
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return ::testing::AssertionFailure() << "event queue: " << mvGetErrno();
        if (mvBindOpenGLWindow(m, nullptr, 0, nullptr) != 0)
            return ::testing::AssertionFailure() << "bind: " << mvGetErrno();
        mvSetSelectEvents(MV_EVENT_MASK_ERROR);
        if (mvSetPlayLoopMode(m, MV_LOOP_CONTINUOUSLY) != 0 ||
            (everyFrame >= 0 && mvSetPlayEveryFrame(m, everyFrame) != 0) ||
            (speed != 0.0 && mvSetPlaySpeed(m, speed) != 0) || mvPlay(m) != 0)
            return ::testing::AssertionFailure() << "play: " << mvGetErrno();
        return ::testing::AssertionSuccess();
    }

    // The movie as a classic QuickTime file `name` in the test's folder,
    // its pictures coded by the ffmpeg arguments `video`; "" when ffmpeg
    // or the script that makes it classic cannot run.
    std::string MakeClip(const std::string &name, const std::vector<std::string> &video)
    {
        std::string made = dir + "/" + name + "-ffmpeg.mov", out = dir + "/" + name + ".mov";
        std::vector<std::string> args = {
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=30",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-frames:v",
            std::to_string(kFrames), "-af", "atrim=end_sample=" + std::to_string(kSamples)};
        args.insert(args.end(), video.begin(), video.end());
        args.insert(args.end(), {"-c:a", "pcm_s16be", "-f", "mov", made});
        if (RunTool(args) != 0 ||
            RunTool({"python3", std::string(MOVIE_TESTDATA_DIR) + "/qt/patch_classic.py", made,
                     out}) != 0)
            return "";
        unlink(made.c_str());
        return out;
    }

    void Open(const std::string &path, int flags)
    {
        ASSERT_EQ(0, mvOpenFile(path.c_str(), flags, &movie)) << mvGetErrno();
        ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
        ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &audio));
        ASSERT_EQ(kFrames, mvGetTrackLength(image));
        // ffmpeg stops with the last picture: of raw pictures, before the
        // last of the sound.
        samples = mvGetTrackLength(audio);
        ASSERT_GT(samples, kSamples / 2);
    }

    // Every picture as RGBX, and the whole sound.
    static std::vector<Bytes> Pictures(mvTrack t)
    {
        std::vector<Bytes> all;
        for (int k = 0; k < kFrames; k++) {
            Bytes b(kPicture);
            EXPECT_EQ(0, mvReadFrames(t, k, 1, (int64_t)b.size(), b.data()))
                << "picture " << k << ": " << mvGetErrno();
            all.push_back(b);
        }
        return all;
    }
    Bytes Sound(mvTrack t)
    {
        Bytes b((size_t)samples * 2);
        EXPECT_EQ(0, mvReadFrames(t, 0, samples, (int64_t)b.size(), b.data())) << mvGetErrno();
        return b;
    }

    // The file's stored samples as ffmpeg reads them: for each stream (in
    // any order), a line of time, size and checksum per picture or sound
    // packet.
    std::vector<std::vector<std::string>> StoredSamples(const std::string &path)
    {
        std::string sums = dir + "/samples.framemd5";
        std::vector<std::vector<std::string>> streams;
        if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0", "-c", "copy", "-f",
                     "framemd5", sums}) != 0)
            return streams;
        Bytes text = ReadFile(sums);
        std::string line;
        for (unsigned char c : text) {
            if (c != '\n') {
                line += (char)c;
                continue;
            }
            size_t comma = line.find(',');
            if (!line.empty() && line[0] != '#' && comma != std::string::npos) {
                size_t stream = (size_t)atoi(line.c_str());
                if (streams.size() <= stream)
                    streams.resize(stream + 1);
                streams[stream].push_back(line.substr(comma + 1));
            }
            line.clear();
        }
        std::sort(streams.begin(), streams.end());
        return streams;
    }

    mvPlayer *Player()
    {
        mvPlayer *p = nullptr;
        __mvPB_FindByMovieID(movie, &p);
        return p;
    }

    // Error events queued so far; the others are dropped.
    static int ErrorEvents(std::vector<int> *codes)
    {
        int n = 0;
        mvEvent e;
        while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
            if (e.kind == MV_EVENT_ERROR) {
                n++;
                codes->push_back(e.errorcode);
            }
        return n;
    }

    // The picture the player has prepared for frame f, as it shows it.
    Bytes ShownPicture(int f)
    {
        mvPlayer *p = Player();
        EXPECT_NE(nullptr, p);
        if (p == nullptr)
            return {};
        EXPECT_EQ(0, mvSetCurrentFrame(movie, f));
        // A decode asked for before may still be under way: the frame is
        // shown once none is.
        for (int wait = 0; wait < 5000 && (p->shownFrame != f || p->decodeInFlight); wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(f, (int)p->shownFrame);
        __mvIT_LockPlay(image, 1);
        mvImageTrackData *md = __mvIT_Data(image);
        Bytes b;
        if (md->play && md->playCapacity >= (int64_t)kPicture)
            b.assign((unsigned char *)md->play, (unsigned char *)md->play + kPicture);
        __mvIT_LockPlay(image, 0);
        return b;
    }
};

TEST_F(SharedMovie, SavedWhilePlayingTheFileKeepsEveryPictureAndSample)
{
    // The application changes the title and saves, again and again, while
    // the player reads the same file for its pictures (every frame, or by
    // its clock with sound).  Every save reports success and must leave
    // the file as the same movie: every stored picture and sound packet
    // byte for byte as ffmpeg reads it, every picture and sample as this
    // library decodes it, and the player showing the right pictures after.
    std::string clip = MakeClip("save", {"-c:v", "mjpeg"});
    if (clip.empty())
        GTEST_SKIP() << "ffmpeg cannot run";
    std::vector<std::vector<std::string>> stored = StoredSamples(clip);
    ASSERT_EQ(2u, stored.size()) << "ffmpeg read no pictures or no sound";
    Open(clip, O_RDONLY);
    const std::vector<Bytes> pictures = Pictures(image);
    const Bytes sound = Sound(audio);
    std::vector<Bytes> prepared;
    for (int f : {0, 37, 99}) {
        int orientation;
        ASSERT_EQ(0, __mvIT_PrepareVideo(image, __mvT_GetTrackTime(image, f),
                                         __mvT_GetTimeScale(image), &orientation));
        mvImageTrackData *md = __mvIT_Data(image);
        prepared.emplace_back((unsigned char *)md->play, (unsigned char *)md->play + kPicture);
    }
    mvDestroyMovie(movie);
    movie = nullptr;

    struct Case {
        const char *what;
        int everyFrame;
    } cases[] = {{"every frame", 1}, {"by the clock, with sound", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/saved.mov";
        movietest::WriteFile(path, ReadFile(clip));
        Open(path, O_RDWR);
        ASSERT_TRUE(PlayInLoop(movie, c.everyFrame));
        // 400 saves, or as many as a second and a half holds.
        int saves = 0, failed = 0;
        for (auto start = Clock::now();
             saves < 400 && Clock::now() - start < std::chrono::milliseconds(1500); saves++) {
            std::string title = "Take " + std::to_string(saves);
            ASSERT_EQ(0, mvSetTitle(movie, title.c_str()));
            failed += mvWrite(movie) != 0;
        }
        EXPECT_EQ(0, failed) << "of " << saves << " saves";
        std::vector<int> codes;
        EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
        ASSERT_EQ(0, mvStop(movie));
        const int frames[] = {0, 37, 99};
        for (size_t i = 0; i < prepared.size(); i++)
            EXPECT_TRUE(ShownPicture(frames[i]) == prepared[i]) << "shown frame " << frames[i];
        ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
        movie = nullptr;

        EXPECT_EQ(stored, StoredSamples(path));
        Open(path, O_RDONLY);
        std::vector<Bytes> saved = Pictures(image);
        int wrong = 0, first = -1;
        for (int k = 0; k < kFrames; k++)
            if (saved[(size_t)k] != pictures[(size_t)k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(0, wrong) << "first " << first;
        EXPECT_TRUE(Sound(audio) == sound);
        mvDestroyMovie(movie);
        movie = nullptr;
        __mvPB_DestroyPlaybackGlobals();
    }
}

TEST_F(SharedMovie, ASaveWhilePlayingKeepsTheSoundOfCutSlowedStretches)
{
    // A QuickTime movie whose sound has a slowed stretch cut at odd
    // samples: such pieces play from half a sample into their stretch,
    // which a file does not hold, and a save stores their sound again as
    // they play, under the tracks' locks.  Saved once while the player
    // plays it with its sound, the device must take the sound of the
    // stopped movie sample for sample, and the movie and the file must
    // still play it.
    std::string path = dir + "/cut-slowed.mov", capture = dir + "/cut-slowed-capture";
    mkdir(capture.c_str(), 0700);
    unlink((capture + "/port0.raw").c_str());
    unlink(path.c_str());
    movietest::Params p;
    ASSERT_EQ(0, mvSetMovieDefaults(p, MV_FORMAT_QT));
    ASSERT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &movie)) << mvGetErrno();
    ASSERT_EQ(0, playtest::AddUncompressedImage(movie, 8, 8, 30.0, 1090, &image));
    // 35 pictures at 30 a second, and as much sound once edited: 35 x 735
    // samples at 22,050 a second.
    Bytes picture(8 * 8 * 4, 0x40);
    for (int f = 0; f < 35; f++)
        ASSERT_EQ(0, mvInsertFrames(image, f, 1, (int64_t)picture.size(), picture.data()));
    ASSERT_EQ(0, playtest::AddSound16(movie, 22050.0, 1, &audio));
    std::vector<int16_t> ramp(35 * 735 - 3001 + 3);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = (int16_t)((int)(i * 7 % 20011) - 10005);
    ASSERT_EQ(0, mvInsertFrames(audio, 0, (int)ramp.size(), 2 * (int64_t)ramp.size(), ramp.data()));
    // Samples 3000 to 6000 slowed x2, then single samples cut at odd
    // places inside the stretch.
    ASSERT_EQ(0, mvScaleFramesAtTime(audio, 3000, 3001, 22050, 2.0f));
    for (int cut : {3501, 4603, 6999})
        ASSERT_EQ(0, mvDeleteFrames(audio, cut, 1));
    ASSERT_EQ(0.5f, mvGetTrackScaleAtTime(audio, 5000, 22050));
    samples = mvGetTrackLength(audio);
    ASSERT_EQ(35 * 735, samples);
    std::vector<int16_t> want = movietest::MonoSamples(audio);

    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, capture.c_str(), 1);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, 0));
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));   // kept from here on
    ASSERT_EQ(0, mvPlay(movie));
    // The save, once the device has taken some of the sound.
    auto captured = [&] {
        Bytes b = ReadFile(capture + "/port0.raw");
        std::vector<int16_t> words;
        for (size_t i = 0; i + 4 <= b.size(); i += 4)
            words.push_back((int16_t)((int32_t)((uint32_t)b[i] << 24 | (uint32_t)b[i + 1] << 16 |
                                                (uint32_t)b[i + 2] << 8 | b[i + 3]) /
                                      256));
        return words;
    };
    for (int wait = 0; wait < 2000 && captured().size() < 2000; wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(0, mvWrite(movie)) << mvGetErrno();
    size_t atSave = captured().size();
    EXPECT_EQ(1.0f, mvGetTrackScaleAtTime(audio, 5000, 22050)) << "the stretch stored again";
    // Played to its end: the stop event, then the device's last sound.
    bool stopped = false;
    std::vector<int> codes;
    mvEvent e;
    for (struct pollfd pf = {fd, POLLIN, 0}; !stopped && poll(&pf, 1, 30000) == 1;)
        while (!stopped && mvPendingEvents() > 0 && mvNextEvent(&e) == 0) {
            stopped = e.kind == MV_EVENT_STOP;
            if (e.kind == MV_EVENT_ERROR)
                codes.push_back(e.errorcode);
        }
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(codes.empty()) << ::testing::PrintToString(codes);
    std::vector<int16_t> got;
    for (int wait = 0; wait < 600 && (got = captured()).size() < 2 * want.size(); wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(atSave, 2 * want.size()) << "saved only once the sound had played";
    ASSERT_EQ(2 * want.size(), got.size());
    // The mono sound on both channels.
    int wrong = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i / 2] && wrong++ == 0)
            first = i / 2;
    EXPECT_EQ(0, wrong) << "first at sample " << first << ", saved at " << atSave / 2;
    EXPECT_TRUE(movietest::MonoSamples(audio) == want);
    ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
    movie = nullptr;
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &audio));
    EXPECT_TRUE(movietest::MonoSamples(audio) == want) << "read back";
}

// What the application reads of a movie, and how often each kind of read
// came back wrong or failed.
enum ReadKind { kPictureRead, kSoundRead, kImageRender, kSoundRender, kLookUp, kKinds };
const char *const kKindNames[kKinds] = {"pictures", "sound", "image renders", "sound renders",
                                        "look-ups"};

struct Reads {
    mvMovie movie;
    mvTrack image, audio;
    int samples;
    movietest::Params imageFormat, soundFormat;

    Reads(mvMovie m, mvTrack i, mvTrack a, int s) : movie(m), image(i), audio(a), samples(s)
    {
        // Another packing, row order and size than the stored pictures,
        // and another rate and channel count than the stored sound: the
        // converters run too.
        dmSetImageDefaults(imageFormat, kWidth / 2, kHeight / 2, MV_PACK_XBGR);
        dmParamsSetEnum(imageFormat, "DM_IMAGE_ORIENTATION", DM_IMAGE_TOP_TO_BOTTOM);
        dmSetAudioDefaults(soundFormat, 16, 44100.0, 2);
    }

    // Read number n of its kind: the same n reads the same thing.  An
    // empty result is a failed read.
    Bytes Read(ReadKind kind, int n)
    {
        Bytes b;
        int k = n % kFrames;
        switch (kind) {
        case kPictureRead:
            b.resize(kPicture);
            if (mvReadFrames(image, k, 1, (int64_t)b.size(), b.data()) != 0)
                b.clear();
            break;
        case kSoundRead: {
            int first = n * 7919 % (samples - 1000);
            b.resize(1000 * 2);
            if (mvReadFrames(audio, first, 1000, (int64_t)b.size(), b.data()) != 0)
                b.clear();
            break;
        }
        case kImageRender:
            b.resize((size_t)dmImageFrameSize(imageFormat));
            if (mvRenderMovieToImageBuffer(movie, 2 * k + 1, 60, imageFormat, b.data()) != 0)
                b.clear();
            break;
        case kSoundRender: {
            int64_t bytes = 0, frames = 0;
            b.resize(1000 * 2 * 2 * 2 + 64);
            if (mvRenderMovieToAudioBuffer(movie, n * 7919 % (samples - 1000), 1000, 22050,
                                           MV_FORWARD, soundFormat, (int64_t)b.size(), b.data(),
                                           &bytes, &frames) != 0 ||
                frames != 2000)
                b.clear();
            else
                b.resize((size_t)bytes);
            break;
        }
        case kLookUp: {
            int index = -1, inChunk = -1;
            int64_t at = -1;
            if (mvGetTrackDataIndexAtTime(image, 2 * k + 1, 60, &index, &inChunk) != 0 ||
                mvGetTrackDataFrameOffset(audio, n % mvGetTrackNumDataIndex(audio), &at) != 0)
                break;
            int length = mvGetTrackLength(image);
            b.resize(sizeof index + sizeof at + sizeof length);
            memcpy(b.data(), &index, sizeof index);
            memcpy(b.data() + sizeof index, &at, sizeof at);
            memcpy(b.data() + sizeof index + sizeof at, &length, sizeof length);
            break;
        }
        default: break;
        }
        return b;
    }
};

TEST_F(SharedMovie, ReadsWhilePlayingAreTheStoppedMoviesReads)
{
    // While the player shows the movie (every frame, or at speed 2 by its
    // clock with its sound), the application reads pictures, stretches of
    // sound, the movie rendered into image and sound buffers of its own
    // format, and looks frames up: each read must return what it returned
    // before the movie was bound, and succeed.
    struct Clip {
        const char *what;
        std::vector<std::string> video;
    } clips[] = {{"Motion JPEG", {"-c:v", "mjpeg"}},
                 {"raw pictures", {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}}};
    struct Mode {
        const char *what;
        int everyFrame;
        double speed;
    } modes[] = {{"every frame", 1, 1.0}, {"by the clock at speed 2", 0, 2.0}};
    constexpr int kSeen = 40;  // distinct reads of each kind
    for (const Clip &clip : clips) {
        SCOPED_TRACE(clip.what);
        std::string path = MakeClip("read", clip.video);
        if (path.empty())
            GTEST_SKIP() << "ffmpeg cannot run";
        Open(path, O_RDONLY);
        Reads reads(movie, image, audio, samples);
        std::vector<Bytes> before[kKinds];
        for (int kind = 0; kind < kKinds; kind++)
            for (int n = 0; n < kSeen; n++) {
                before[kind].push_back(reads.Read((ReadKind)kind, n));
                ASSERT_FALSE(before[kind].back().empty())
                    << kKindNames[kind] << " " << n << ": " << mvGetErrno();
            }
        for (const Mode &mode : modes) {
            SCOPED_TRACE(mode.what);
            ASSERT_TRUE(PlayInLoop(movie, mode.everyFrame, mode.speed));
            int done[kKinds] = {}, wrong[kKinds] = {}, failed[kKinds] = {};
            std::mt19937 pick(7);
            for (auto start = Clock::now();
                 Clock::now() - start < std::chrono::milliseconds(750);) {
                ReadKind kind = (ReadKind)(pick() % kKinds);
                int n = (int)(pick() % kSeen);
                Bytes got = reads.Read(kind, n);
                done[kind]++;
                if (got.empty())
                    failed[kind]++;
                else if (got != before[kind][(size_t)n])
                    wrong[kind]++;
            }
            for (int kind = 0; kind < kKinds; kind++) {
                EXPECT_EQ(0, wrong[kind]) << kKindNames[kind] << " of " << done[kind];
                EXPECT_EQ(0, failed[kind]) << kKindNames[kind] << " of " << done[kind];
            }
            std::vector<int> codes;
            EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
            ASSERT_EQ(0, mvStop(movie));
            ASSERT_EQ(0, mvUnbindOpenGLWindow(movie));
        }
        // And once stopped, as before.
        for (int kind = 0; kind < kKinds; kind++)
            for (int n = 0; n < kSeen; n++)
                EXPECT_TRUE(reads.Read((ReadKind)kind, n) == before[kind][(size_t)n])
                    << kKindNames[kind] << " " << n;
        mvDestroyMovie(movie);
        movie = nullptr;
        __mvPB_DestroyPlaybackGlobals();
    }
}

TEST_F(SharedMovie, TrackParametersSetWhilePlayingKeepThePlayerReadingItsTracks)
{
    // While the player reads the tracks by its clock with their sound, the
    // application sets the track parameters a save writes (the default
    // volume, the SMPTE start, parameters of its own), so that the tracks'
    // lists gain keys and move, and reads them back.  The player's
    // threads read the same lists for the rates and the tracks' reads
    // under their locks: each set must hold, the player must go on
    // without an error, and the thread sanitizer must see every list
    // change apart from those reads.
    std::string clip = MakeClip("params", {"-c:v", "mjpeg"});
    if (clip.empty())
        GTEST_SKIP() << "ffmpeg cannot run";
    constexpr int kKeys = 40;  // each list doubles its room twice or more
    for (int k = 0; k < kKeys; k++)
        ASSERT_EQ(0, mvAddUserParam(("SHARED_NOTE_" + std::to_string(k)).c_str()));
    Open(clip, O_RDONLY);
    const int frames = mvGetTrackLength(image);
    const double imageRate = mvGetImageRate(image), soundRate = mvGetAudioRate(audio);
    ASSERT_TRUE(PlayInLoop(movie, -1, 2.0));
    int sets = 0, wrong = 0;
    auto start = Clock::now();
    for (int n = 0; Clock::now() - start < std::chrono::milliseconds(750) || n < 2 * kKeys;
         n++) {
        mvTrack t = n % 2 ? image : audio;
        std::string value = "note " + std::to_string(n);
        std::string smpte = "00:00:" + std::to_string(10 + n % 50) + ":00";
        movietest::Params p;
        dmParamsSetString(p, ("SHARED_NOTE_" + std::to_string(n / 2 % kKeys)).c_str(),
                          value.c_str());
        if (t == audio) {
            ASSERT_EQ(0, mvSetParams(t, p, nullptr)) << mvGetErrno();
            ASSERT_EQ(0, mvSetTrackSMPTEStart(t, smpte.c_str())) << mvGetErrno();
            ASSERT_EQ(0, mvSetDefaultVol(audio, (n % 100) / 100.0)) << mvGetErrno();
            wrong += mvGetDefaultVol(audio) != (n % 100) / 100.0;
        } else {
            // A QuickTime picture track takes a list with its size.
            dmParamsSetString(p, "SMPTE_START", smpte.c_str());
            dmParamsSetInt(p, "DM_IMAGE_WIDTH", kWidth);
            dmParamsSetInt(p, "DM_IMAGE_HEIGHT", kHeight);
            ASSERT_EQ(0, mvSetParams(t, p, nullptr)) << mvGetErrno();
        }
        sets++;
        const char *got = dmParamsGetString(mvGetParams(t), ("SHARED_NOTE_" +
                                                             std::to_string(n / 2 % kKeys))
                                                                .c_str());
        wrong += got == nullptr || value != got;
        wrong += mvGetTrackSMPTEStart(t) == nullptr || smpte != mvGetTrackSMPTEStart(t);
        wrong += mvGetImageRate(image) != imageRate || mvGetAudioRate(audio) != soundRate;
        wrong += mvGetTrackLength(image) != frames;
    }
    EXPECT_EQ(0, wrong) << "of " << sets << " sets";
    std::vector<int> codes;
    EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
    EXPECT_NE(0, Player()->shownFrame.load());
    ASSERT_EQ(0, mvStop(movie));
    mvDestroyMovie(movie);
    movie = nullptr;
}

TEST_F(SharedMovie, AStreamLearningItsLengthWhilePlayingReportsLengthsThatOnlyGrow)
{
    // An MPEG-1 stream of 75 pictures opened without the scan that counts
    // them learns its length as it is decoded: by the player's file thread
    // while it plays, and by the application's reads of pictures at the
    // same time.  Another thread reads the lengths all the while: the
    // frames known so far only grow and never pass 75, the length is
    // unknown (-1) until it is 75, and the pictures read are those of the
    // stopped stream.
    std::string path = dir + "/learn.mpg";
    if (!playtest::MakeMpeg1Stream(path, 75))
        GTEST_SKIP() << "ffmpeg cannot run";
    constexpr int kCount = 75;
    const size_t size = (size_t)64 * 48 * 4;
    std::vector<Bytes> stopped;
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
    ASSERT_EQ(kCount, mvGetTrackLength(image));
    for (int k = 0; k < kCount; k++) {
        stopped.emplace_back(size);
        ASSERT_EQ(0, mvReadFrames(image, k, 1, (int64_t)size, stopped.back().data()))
            << k << ": " << mvGetErrno();
    }
    mvDestroyMovie(movie);
    movie = nullptr;

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY | MV_OPEN_NO_PRESCAN, &movie))
            << mvGetErrno();
        ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
        ASSERT_EQ(-1, mvGetTrackLength(image));
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        mvSetSelectEvents(MV_EVENT_MASK_ERROR);
        ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
        ASSERT_EQ(0, mvSetPlaySpeed(movie, 4.0));
        std::atomic<bool> done(false);
        std::atomic<int> reads(0), shrank(0), past(0), badLength(0);
        std::thread reader([&] {
            int last = 0;
            while (!done) {
                int scanned = mvGetScannedLength(image), length = mvGetTrackLength(image);
                reads++;
                shrank += scanned < last;
                past += scanned > kCount;
                badLength += length != -1 && length != kCount;
                last = scanned > last ? scanned : last;
            }
        });
        ASSERT_EQ(0, mvPlay(movie));
        // Pictures read meanwhile, in a stride that runs ahead of the
        // player's and back, until the length is known and a while after.
        int wrong = 0, failed = 0, picture = 0;
        std::mt19937 pick((unsigned)round);
        auto start = Clock::now(), known = start;
        for (bool learnt = false; Clock::now() - start < std::chrono::seconds(20) &&
                                  (!learnt || Clock::now() - known < std::chrono::milliseconds(100));
             picture++) {
            int k = (int)(pick() % kCount);
            Bytes b(size);
            if (mvReadFrames(image, k, 1, (int64_t)b.size(), b.data()) != 0)
                failed++;
            else if (b != stopped[(size_t)k])
                wrong++;
            if (!learnt && mvGetTrackLength(image) == kCount) {
                learnt = true;
                known = Clock::now();
            }
        }
        done = true;
        reader.join();
        EXPECT_EQ(0, wrong) << "of " << picture << " pictures";
        EXPECT_EQ(0, failed) << "of " << picture << " pictures";
        EXPECT_EQ(0, shrank.load()) << "of " << reads.load() << " reads";
        EXPECT_EQ(0, past.load()) << "of " << reads.load() << " reads";
        EXPECT_EQ(0, badLength.load()) << "of " << reads.load() << " reads";
        EXPECT_EQ(kCount, mvGetTrackLength(image));
        EXPECT_EQ(kCount, mvGetScannedLength(image));
        std::vector<int> codes;
        EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
        ASSERT_EQ(0, mvStop(movie));
        __mvPB_DestroyPlaybackGlobals();
        mvDestroyMovie(movie);
        movie = nullptr;
    }
}

// Whether two stretches of 16-bit sound hold the same samples to within
// one: the MPEG audio decoder rounds a sample either way by where it
// started decoding.
bool SameSound(const Bytes &a, const Bytes &b)
{
    if (a.size() != b.size() || a.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < a.size(); i += 2) {
        int16_t x, y;
        memcpy(&x, &a[i], 2);
        memcpy(&y, &b[i], 2);
        if (std::abs(x - y) > 1)
            return false;
    }
    return true;
}

TEST_F(SharedMovie, MPEG1SoundReadWhilePlayingIsTheStoppedStreamsSound)
{
    // An MPEG-1 system stream's sound is decoded by one decoder, which the
    // player's sound thread drives frame by frame while the application
    // reads stretches of the same sound, as samples and rendered as the
    // movie's sound in another format.  Each read must return what it
    // returned before the movie was bound (as the same read does there,
    // from wherever the decoder stood: to within one in a sample).
    std::string path = dir + "/sound.mpg";
    if (!playtest::MakeMpeg1Stream(path, 50, 2))
        GTEST_SKIP() << "ffmpeg cannot run";
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    ASSERT_EQ(MV_FORMAT_MPEG1, mvGetFileFormat(movie));
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &audio));
    const int length = mvGetTrackLength(audio);
    ASSERT_GT(length, 32000);
    ASSERT_EQ(16, mvGetAudioWidth(audio));
    const int frameSize = 2 * mvGetAudioChannels(audio);
    movietest::Params format;
    dmSetAudioDefaults(format, 16, 22050.0, 1);
    constexpr int kSeen = 24, kSpan = 1152 * 2;
    // Read n: a stretch from a place of its own, as samples (even n) or
    // rendered (odd n); empty when it failed.
    auto read = [&](int n) {
        int first = n * 7919 % (length - kSpan);
        Bytes b;
        if (n % 2 == 0) {
            b.resize((size_t)kSpan * frameSize);
            if (mvReadFrames(audio, first, kSpan, (int64_t)b.size(), b.data()) != 0)
                b.clear();
        } else {
            int64_t bytes = 0, frames = 0;
            b.resize((size_t)kSpan * 2 + 64);
            if (mvRenderMovieToAudioBuffer(movie, first, kSpan, 32000, MV_FORWARD, format,
                                           (int64_t)b.size(), b.data(), &bytes, &frames) != 0)
                b.clear();
            else
                b.resize((size_t)bytes);
        }
        return b;
    };
    std::vector<Bytes> before;
    for (int n = 0; n < kSeen; n++) {
        before.push_back(read(n));
        ASSERT_FALSE(before.back().empty()) << n << ": " << mvGetErrno();
    }
    for (int n = kSeen - 1; n >= 0; n--)
        ASSERT_TRUE(SameSound(read(n), before[(size_t)n])) << "read " << n << " again";

    ASSERT_TRUE(PlayInLoop(movie));
    int done = 0, wrong = 0, failed = 0;
    std::mt19937 pick(11);
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(750);) {
        int n = (int)(pick() % kSeen);
        Bytes got = read(n);
        done++;
        if (got.empty())
            failed++;
        else if (!SameSound(got, before[(size_t)n]))
            wrong++;
    }
    EXPECT_EQ(0, wrong) << "of " << done;
    EXPECT_EQ(0, failed) << "of " << done;
    std::vector<int> codes;
    EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
    EXPECT_NE(0, Player()->shownFrame.load());
    ASSERT_EQ(0, mvStop(movie));
    for (int n = 0; n < kSeen; n++)
        EXPECT_TRUE(SameSound(read(n), before[(size_t)n])) << n;
    __mvPB_DestroyPlaybackGlobals();
    mvDestroyMovie(movie);
    movie = nullptr;
}

TEST_F(SharedMovie, AnMPEG1StreamsParametersSetWhilePlayingLeaveItsSoundAsItWas)
{
    // The tracks of an MPEG-1 system stream read their picture size and
    // sound format while the player draws and sounds them.  Meanwhile the
    // application sets parameters of its own on both tracks, a new one each
    // time, so that their lists keep gaining keys and now and then move,
    // reads the lists back through mvGetParams,
    // and renders the movie's sound in another format: each set must hold,
    // each render must return what it returned before the movie was bound
    // (to within one in a sample), and the player must go on without an
    // error.  The thread sanitizer sees a list read while it moves.
    std::string path = dir + "/params.mpg";
    if (!playtest::MakeMpeg1Stream(path, 50, 2))
        GTEST_SKIP() << "ffmpeg cannot run";
    constexpr int kKeys = 100;  // each list doubles its room three times
    for (int k = 0; k < kKeys; k++)
        ASSERT_EQ(0, mvAddUserParam(("STREAM_NOTE_" + std::to_string(k)).c_str()));
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    ASSERT_EQ(MV_FORMAT_MPEG1, mvGetFileFormat(movie));
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &audio));
    const int length = mvGetTrackLength(audio);
    ASSERT_GT(length, 32000);
    movietest::Params format;
    dmSetAudioDefaults(format, 16, 22050.0, 1);
    constexpr int kSeen = 12, kSpan = 1152 * 2;
    auto render = [&](int n) {
        int64_t bytes = 0, frames = 0;
        Bytes b((size_t)kSpan * 2 + 64);
        if (mvRenderMovieToAudioBuffer(movie, n * 7919 % (length - kSpan), kSpan, 32000,
                                       MV_FORWARD, format, (int64_t)b.size(), b.data(), &bytes,
                                       &frames) != 0)
            b.clear();
        else
            b.resize((size_t)bytes);
        return b;
    };
    std::vector<Bytes> before;
    for (int n = 0; n < kSeen; n++) {
        before.push_back(render(n));
        ASSERT_FALSE(before.back().empty()) << n << ": " << mvGetErrno();
    }

    ASSERT_TRUE(PlayInLoop(movie));
    int sets = 0, wrong = 0, renders = 0, wrongSound = 0;
    for (int n = 0; n < 2 * kKeys; n++) {
        mvTrack t = n % 2 ? image : audio;
        std::string key = "STREAM_NOTE_" + std::to_string(n / 2 % kKeys);
        std::string value = "note " + std::to_string(n);
        movietest::Params p;
        dmParamsSetString(p, key.c_str(), value.c_str());
        ASSERT_EQ(0, mvSetParams(t, p, nullptr)) << mvGetErrno();
        sets++;
        const char *got = dmParamsGetString(mvGetParams(t), key.c_str());
        wrong += got == nullptr || value != got;
        Bytes sound = render(n % kSeen);
        renders++;
        wrongSound += !SameSound(sound, before[(size_t)(n % kSeen)]);
    }
    EXPECT_EQ(0, wrong) << "of " << sets << " sets";
    EXPECT_EQ(0, wrongSound) << "of " << renders << " renders";
    std::vector<int> codes;
    EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
    EXPECT_NE(0, Player()->shownFrame.load());
    ASSERT_EQ(0, mvStop(movie));
    __mvPB_DestroyPlaybackGlobals();
    mvDestroyMovie(movie);
    movie = nullptr;
}

// What the application copies out of a movie into movies of its own, each
// kind of copy through its own path.
enum CopyKind {
    kPastePictures,      // stored bytes, into a movie of the source's format
    kPastePixels,        // through pixels, into a movie of the other format
    kPasteSound,
    kCopyPictures,       // at a time
    kCopySound,
    kCopyMovie,
    kOptimize,
    kCopyKinds
};
const char *const kCopyNames[kCopyKinds] = {
    "picture pastes", "pastes through pixels", "sound pastes", "picture copies at a time",
    "sound copies at a time", "movie copies", "optimizes"};

struct Copies {
    mvMovie movie;
    mvTrack image, audio;
    int samples;
    mvFileFormat format;  // the source's
    std::string path;     // of the movie each copy goes into

    // A new movie file of format f, with a track of the source's `from`
    // when it is given (null when either cannot be made).
    mvMovie NewMovie(mvFileFormat f, mvTrack from, mvTrack *to)
    {
        unlink(path.c_str());
        movietest::Params p;
        mvSetMovieDefaults(p, f);
        mvMovie m = nullptr;
        if (mvCreateFile(path.c_str(), p, nullptr, &m) != 0)
            return nullptr;
        // A list of the test's own: adding a track settles the list it is
        // given.
        movietest::Params like;
        if (from && (dmParamsCopyAllElems(mvGetParams(from), like) != 0 ||
                     mvAddTrack(m, (mvMedium)mvGetTrackMedium(from), like, nullptr, to) != 0)) {
            mvDestroyMovie(m);
            return nullptr;
        }
        return m;
    }

    // What a movie plays: each track's medium and length, the stored bytes
    // of each of its pictures, or its samples.  Empty when a read fails.
    static Bytes Contents(mvMovie m)
    {
        Bytes all;
        auto put = [&all](int v) {
            all.insert(all.end(), (unsigned char *)&v, (unsigned char *)&v + sizeof v);
        };
        for (int i = 0; i < mvGetNumTracks(m); i++) {
            mvTrack t = nullptr;
            if (mvFindTrackByIndex(m, i, &t) != 0)
                return {};
            int medium = mvGetTrackMedium(t), length = mvGetTrackLength(t);
            put(medium);
            put(length);
            for (int k = 0; medium == MV_MEDIUM_IMAGE && k < length; k++) {
                int size = mvGetCompressedImageSize(t, k);
                put(size);
                size_t at = all.size();
                all.resize(at + (size_t)(size > 0 ? size : 0));
                if (size <= 0 || mvReadCompressedImage(t, k, size, &all[at]) != 0)
                    return {};
            }
            if (medium == MV_MEDIUM_AUDIO && length > 0) {
                size_t at = all.size(), bytes = (size_t)length * mvGetAudioChannels(t) *
                                                ((mvGetAudioWidth(t) + 7) / 8);
                all.resize(at + bytes);
                if (mvReadFrames(t, 0, length, (int64_t)bytes, &all[at]) != 0)
                    return {};
            }
        }
        return all;
    }

    // Copy number n of its kind into a new movie, and what that movie
    // plays; empty when the copy failed.  The same n copies the same.
    Bytes Copy(CopyKind kind, int n)
    {
        mvFileFormat other = format == MV_FORMAT_QT ? MV_FORMAT_XEL3 : MV_FORMAT_QT;
        int first = n * 7 % (kFrames - 6), second = (first + 41) % (kFrames - 3);
        int sample = n * 7919 % (samples - 3000), sample2 = (sample + 20011) % (samples - 1000);
        mvTrack to = nullptr;
        mvMovie m = nullptr;
        int rc = -1;
        switch (kind) {
        case kPastePictures:
            // A stretch, then another into it.
            if ((m = NewMovie(format, image, &to)) != nullptr &&
                mvPasteFrames(image, first, 6, to, 0) == 0)
                rc = mvPasteFrames(image, second, 3, to, 2);
            break;
        case kPastePixels:
            // One picture at a time: a paste through pixels reads its steps
            // by the track's frame size, which for Motion JPEG (packing
            // 1008, two bytes a pixel) is half of what a read of a picture
            // gives, and a step of two pictures is refused (2044).
            if ((m = NewMovie(other, image, &to)) != nullptr &&
                mvPasteFrames(image, first, 1, to, 0) == 0 &&
                mvPasteFrames(image, second, 1, to, 0) == 0)
                rc = mvPasteFrames(image, first + 3, 1, to, 1);
            break;
        case kPasteSound:
            if ((m = NewMovie(format, audio, &to)) != nullptr &&
                mvPasteFrames(audio, sample, 3000, to, 0) == 0)
                rc = mvPasteFrames(audio, sample2, 1000, to, 1500);
            break;
        case kCopyPictures:
            if ((m = NewMovie(format, image, &to)) != nullptr &&
                mvCopyFramesAtTime(image, first, 6, 30, to, 0, 30, 0) == 0)
                rc = mvCopyFramesAtTime(image, second, 3, 30, to, 2, 30, 0);
            break;
        case kCopySound:
            if ((m = NewMovie(format, audio, &to)) != nullptr &&
                mvCopyFramesAtTime(audio, sample, 3000, 22050, to, 0, 22050, 0) == 0)
                rc = mvCopyFramesAtTime(audio, sample2, 1000, 22050, to, 1500, 22050, 0);
            break;
        case kCopyMovie:
            if ((m = NewMovie(format, nullptr, nullptr)) != nullptr)
                rc = mvCopyMovieAtTime(movie, first, 6, 30, m, 0, 30, 0, 1);
            break;
        case kOptimize:
            if ((m = NewMovie(format, nullptr, nullptr)) != nullptr)
                rc = mvOptimize(movie, m);
            break;
        default: break;
        }
        Bytes b = rc == 0 ? Contents(m) : Bytes();
        if (m)
            mvDestroyMovie(m);
        return b;
    }
};

TEST_F(SharedMovie, CopiesOutOfAPlayingMovieAreTheStoppedMoviesCopies)
{
    // While the player shows the movie (every frame, or by its clock with
    // its sound), the application copies pictures and sound out of it into
    // movies of its own: pastes of stored bytes and through pixels, copies
    // at a time of a track's stretch and of the movie's, and the whole
    // movie optimized.  Each copy must hold what the same copy held when
    // made before the movie was bound: the look-ups of the source move the
    // cursors that the player's threads move.  A QuickTime movie of Motion
    // JPEG pictures, one of raw pictures, and the raw one saved natively
    // (whose optimize pastes frame by frame).
    struct Clip {
        const char *what;
        std::vector<std::string> video;
        bool native;
    } clips[] = {{"Motion JPEG", {"-c:v", "mjpeg"}, false},
                 {"raw pictures", {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}, false},
                 {"raw pictures, native", {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}, true}};
    struct Mode {
        const char *what;
        int everyFrame;
    } modes[] = {{"every frame", 1}, {"by the clock, with sound", 0}};
    constexpr int kSeen = 4;  // distinct copies of each kind
    std::string raw;  // the raw pictures' file, made once
    for (const Clip &clip : clips) {
        SCOPED_TRACE(clip.what);
        std::string path = clip.native ? raw : MakeClip(clip.video[1], clip.video);
        if (path.empty())
            GTEST_SKIP() << "ffmpeg cannot run";
        if (clip.video[1] == std::string("rawvideo"))
            raw = path;
        if (clip.native) {
            // Every picture and sample pasted into a native file.
            Open(path, O_RDONLY);
            std::string native = dir + "/copied.mv";
            movietest::Params p;
            mvSetMovieDefaults(p, MV_FORMAT_XEL3);
            mvMovie to = nullptr;
            mvTrack toImage = nullptr, toAudio = nullptr;
            ASSERT_EQ(0, mvCreateFile(native.c_str(), p, nullptr, &to)) << mvGetErrno();
            ASSERT_EQ(0, mvAddTrack(to, MV_MEDIUM_IMAGE, mvGetParams(image), nullptr, &toImage));
            ASSERT_EQ(0, mvAddTrack(to, MV_MEDIUM_AUDIO, mvGetParams(audio), nullptr, &toAudio));
            ASSERT_EQ(0, mvPasteFrames(image, 0, kFrames, toImage, 0)) << mvGetErrno();
            ASSERT_EQ(0, mvPasteFrames(audio, 0, samples, toAudio, 0)) << mvGetErrno();
            ASSERT_EQ(0, mvClose(to)) << mvGetErrno() << " " << __mvErrorDetail;
            mvDestroyMovie(movie);
            path = native;
        }
        Open(path, O_RDWR);
        Copies copies{movie, image, audio, samples, (mvFileFormat)mvGetFileFormat(movie),
                      dir + "/copy"};
        ASSERT_EQ(clip.native ? MV_FORMAT_XEL3 : MV_FORMAT_QT, copies.format);
        // A QuickTime movie is optimized by a copy of the whole movie, a
        // native one frame by frame.
        auto variants = [&clip](int kind) {
            return kind != kOptimize ? kSeen : clip.native ? 1 : 0;
        };
        std::vector<Bytes> before[kCopyKinds];
        for (int kind = 0; kind < kCopyKinds; kind++)
            for (int n = 0; n < variants(kind); n++) {
                before[kind].push_back(copies.Copy((CopyKind)kind, n));
                ASSERT_FALSE(before[kind].back().empty())
                    << kCopyNames[kind] << " " << n << ": " << mvGetErrno() << " "
                    << __mvErrorDetail;
            }
        for (const Mode &mode : modes) {
            SCOPED_TRACE(mode.what);
            ASSERT_TRUE(PlayInLoop(movie, mode.everyFrame));
            int done[kCopyKinds] = {}, wrong[kCopyKinds] = {}, failed[kCopyKinds] = {};
            std::mt19937 pick(5);
            for (auto start = Clock::now();
                 Clock::now() - start < std::chrono::milliseconds(300);) {
                int kind = (int)(pick() % kCopyKinds);
                if (variants(kind) == 0)
                    continue;
                int n = (int)(pick() % (unsigned)variants(kind));
                Bytes got = copies.Copy((CopyKind)kind, n);
                done[kind]++;
                if (got.empty())
                    failed[kind]++;
                else if (got != before[kind][(size_t)n])
                    wrong[kind]++;
            }
            for (int kind = 0; kind < kCopyKinds; kind++) {
                EXPECT_EQ(0, wrong[kind]) << kCopyNames[kind] << " of " << done[kind];
                EXPECT_EQ(0, failed[kind]) << kCopyNames[kind] << " of " << done[kind];
            }
            std::vector<int> codes;
            EXPECT_EQ(0, ErrorEvents(&codes)) << ::testing::PrintToString(codes);
            EXPECT_NE(0, Player()->shownFrame.load());
            ASSERT_EQ(0, mvStop(movie));
            ASSERT_EQ(0, mvUnbindOpenGLWindow(movie));
        }
        mvDestroyMovie(movie);
        movie = nullptr;
        __mvPB_DestroyPlaybackGlobals();
    }
}

}  // namespace
}  // namespace sharedmovie
