// The tracks of MPEG-1 movies over streams made by ffmpeg
// (testdata/mpeg1/make-fixtures.sh): frames and samples against ffmpeg's
// own decoding, the length learnt by prescan or by reading, the playback
// reads forwards, backwards and at other speeds, and the audio rendering.
#include "movie/media/mpeg1_tracks.h"

#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "movie/playback/player.h"
#include "okds/tool_testing.h"
#include "platform/compress/compress.h"
#include "platform/compress/mpeg_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const int kNoPrescan = 0x10000;

std::string Mpeg1StreamFixture(const char *name)
{
    return std::string(MEDIA_TESTDATA) + "/mpeg1/" + name;
}

// What the stream's decoder header says, as the reader asks it.
struct StreamInfo {
    int32_t width = 0, height = 0, channels = 0, sampleWidth = 0;
    float rate = 0, aspect = 0, audioRate = 0;
    bool video = false, audio = false;
};

float Bits(int32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}

StreamInfo Probe(const Bytes &file)
{
    StreamInfo s;
    int32_t n = std::min<int32_t>(clQueryMaxHeaderSize(CL_MPEG1_SYSTEM), (int32_t)file.size());
    clHandle h = nullptr;
    if (clOpenDemux(CL_MPEG1_SYSTEM, &h) >= 0 && clReadHeader(h, n, file.data()) >= 0) {
        int kind = clGetParam(h, CL_MPEG_STREAM_KIND);
        s.video = kind == CL_MPEG_KIND_VIDEO ||
                  (kind == CL_MPEG_KIND_SYSTEM && clGetParam(h, CL_MPEG_VIDEO_STREAMS) > 0);
        s.audio = kind == CL_MPEG_KIND_AUDIO ||
                  (kind == CL_MPEG_KIND_SYSTEM && clGetParam(h, CL_MPEG_AUDIO_STREAMS) >= 1);
    }
    if (h)
        clCloseDemux(h);
    if (s.video && clOpenDecompressor(CL_MPEG1_VIDEO, &h) >= 0) {
        int32_t p[8] = {CL_WIDTH, 0, CL_HEIGHT, 0, CL_RATE, 0, CL_MPEG_PIXEL_ASPECT, 0};
        if (clReadHeader(h, n, file.data()) >= 0 && clGetParams(h, p, 8) >= 0) {
            s.width = p[1];
            s.height = p[3];
            s.rate = Bits(p[5]);
            s.aspect = Bits(p[7]);
        }
        clCloseDecompressor(h);
    }
    if (s.audio && clOpenDecompressor(CL_MPEG1_AUDIO, &h) >= 0) {
        int32_t p[6] = {CL_AUDIO_CHANNELS, 0, CL_AUDIO_WIDTH, 0, CL_RATE, 0};
        if (clReadHeader(h, n, file.data()) >= 0 && clGetParams(h, p, 6) >= 0) {
            s.channels = p[1];
            s.sampleWidth = p[3];
            s.audioRate = Bits(p[5]);
        }
        clCloseDecompressor(h);
    }
    return s;
}

struct ParamsDeleter {
    void operator()(mvParams *p) const { dmParamsDestroy(p); }
};
using OwnedParams = std::unique_ptr<mvParams, ParamsDeleter>;

OwnedParams NewParams()
{
    mvParams *p = nullptr;
    EXPECT_EQ(0, dmParamsCreate(&p));
    return OwnedParams(p);
}

OwnedParams Mpeg1ImageParams(const StreamInfo &s)
{
    OwnedParams p = NewParams();
    dmSetImageDefaults(p.get(), s.width, s.height, 1001);
    dmParamsSetFloat(p.get(), "DM_IMAGE_RATE", s.rate);
    dmParamsSetFloat(p.get(), "DM_IMAGE_PIXEL_ASPECT", s.aspect);
    dmParamsSetString(p.get(), "DM_IMAGE_COMPRESSION", "MPEG-1 Video");
    dmParamsSetEnum(p.get(), "DM_IMAGE_INTERLACING", 0);
    dmParamsSetEnum(p.get(), "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP);
    return p;
}

OwnedParams Mpeg1AudioParams(const StreamInfo &s)
{
    OwnedParams p = NewParams();
    dmSetAudioDefaults(p.get(), s.sampleWidth, s.audioRate, s.channels);
    dmParamsSetString(p.get(), "DM_AUDIO_COMPRESSION", "MPEG-1 Audio");
    dmParamsSetEnum(p.get(), "DM_AUDIO_FORMAT", 401);
    return p;
}

// A movie built on the file as the MPEG-1 reader builds it: read-only,
// prescan and audio bandwidth from the open flags, an image track and,
// when the stream has sound, an audio track.
struct Mpeg1Movie {
    mvMovie movie = nullptr;
    mvTrack image = nullptr, audio = nullptr;
    StreamInfo info;

    Mpeg1Movie(const std::string &path, int flags, bool readOnly = true)
    {
        Bytes file = mpegtest::ReadAll(path);
        info = Probe(file);
        mvStorage s = nullptr;
        if (file.empty() || __mvS_CreateWithFile(path.c_str(), O_RDONLY, &s) != 0)
            return;
        __mvS_CacheFile(s, 0);
        OwnedParams list = NewParams();
        mvSetMovieDefaults(list.get(), MV_FORMAT_MPEG1);
        if (__mvMV_Create(s, list.get(), nullptr, &movie) != 0) {
            __mvS_Destroy(s);
            movie = nullptr;
            return;
        }
        __mvMV_SetPrescan(movie, (flags & kNoPrescan) ? 0 : 1);
        __mvMV_SetAudioBandwidth(movie, flags & 0x60000);
        __mvMV_SetReadOnly(movie, readOnly ? 1 : 0);
    }
    ~Mpeg1Movie()
    {
        if (movie)
            mvDestroyMovie(movie);
    }
    int AddImage() { return mvAddTrack(movie, MV_MEDIUM_IMAGE, Mpeg1ImageParams(info).get(), nullptr, &image); }
    int AddAudio() { return mvAddTrack(movie, MV_MEDIUM_AUDIO, Mpeg1AudioParams(info).get(), nullptr, &audio); }
};

// ffmpeg's decoding of a fixture: pictures as X,B,G,R top row first, or
// 16-bit little-endian interleaved samples.
Bytes FfmpegStreamDecode(const std::string &path, bool video)
{
    const char *home = getenv("HOME");
    std::string out = std::string(home ? home : "/tmp") + "/mpeg1-ref." + std::to_string(getpid());
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", path};
    if (video)
        cmd.insert(cmd.end(), {"-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
                               "-pix_fmt", "0bgr"});
    else
        cmd.insert(cmd.end(), {"-map", "0:a", "-f", "s16le"});
    cmd.push_back(out);
    Bytes b;
    if (RunTool(cmd) == 0)
        b = mpegtest::ReadAll(out);
    unlink(out.c_str());
    return b;
}

// Mean red of an X,B,G,R frame.
double MeanRed(const unsigned char *frame, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; i++)
        sum += frame[4 * i + 3];
    return sum / (double)pixels;
}

// Largest difference of colour bytes between our frame (bottom row first)
// and ffmpeg's (top row first).
int FrameDiff(const unsigned char *ours, const unsigned char *ffmpeg, int w, int h)
{
    int worst = 0;
    for (int y = 0; y < h; y++)
        for (int i = 0; i < w * 4; i++)
            if (i % 4)
                worst = std::max(worst, std::abs(ours[(size_t)(h - 1 - y) * w * 4 + i] -
                                                 ffmpeg[(size_t)y * w * 4 + i]));
    return worst;
}

std::unique_ptr<mvPlayer> Player(int playing, double speed, int everyFrame = 0)
{
    std::unique_ptr<mvPlayer> p(new mvPlayer());
    p->playing = playing;
    p->speed = speed;
    p->everyFrame = everyFrame;
    return p;
}

mvMPEG1ImageData *ImageData(mvTrack t)
{
    return static_cast<mvMPEG1ImageData *>(t->pTrackMediaData);
}

mvMPEG1AudioData *AudioData(mvTrack t)
{
    return static_cast<mvMPEG1AudioData *>(t->pTrackMediaData);
}

// What the audio decoder was last told to spend.
int DecoderBandwidth(mvTrack t)
{
    return clGetParam(AudioData(t)->codec->decompressor, CL_MPEG_BANDWIDTH);
}

TEST(Mpeg1Tracks, PrescanCountsTheFramesAndReadsMatchFfmpeg)
{
    std::string path = Mpeg1StreamFixture("counted.m1v");
    Bytes ref = FfmpegStreamDecode(path, true);
    Mpeg1Movie m(path, 0);
    ASSERT_NE(nullptr, m.movie);
    ASSERT_EQ(0, m.AddImage()) << mvGetErrorStr(mvGetErrno());
    const int w = 64, h = 48;
    const size_t size = (size_t)w * h * 4;
    // ffprobe -count_frames counts 10.
    EXPECT_EQ(10, mvGetTrackLength(m.image));
    EXPECT_EQ(10, mvGetScannedLength(m.image));
    EXPECT_EQ(25.0, mvGetImageRate(m.image));
    EXPECT_EQ(25, mvGetMovieTimeScale(m.movie));
    EXPECT_EQ(1, __mvT_GetRenderMethods(m.image));

    Bytes all(10 * size);
    EXPECT_EQ(all.size(), ref.size());
    ASSERT_EQ(0, mvReadFrames(m.image, 0, 10, (int64_t)all.size(), all.data()));
    for (int f = 0; f < 10; f++) {
        EXPECT_NEAR(20.0 * f, MeanRed(all.data() + f * size, (size_t)w * h), 8.0) << f;
        if (ref.size() == all.size()) {
            EXPECT_LE(FrameDiff(all.data() + f * size, ref.data() + f * size, w, h), 1) << f;
        }
    }
    // Frames one at a time, out of order, as the help viewer reads them:
    // the B frames come back in display order.
    Bytes one(size);
    for (int f : {7, 2, 8, 0, 5}) {
        ASSERT_EQ(0, __mvT_ReadRGBXImage(m.image, f, (int64_t)one.size(), one.data())) << f;
        EXPECT_EQ(0, memcmp(one.data(), all.data() + f * size, size)) << f;
    }
    EXPECT_EQ(-1, __mvT_ReadRGBXImage(m.image, 0, (int64_t)size - 1, one.data()));
    EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno());
    EXPECT_EQ(-1, mvReadFrames(m.image, 0, 2, (int64_t)size, all.data()));
    EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno());
}

TEST(Mpeg1Tracks, WithoutPrescanTheLengthIsLearntAtTheEnd)
{
    Mpeg1Movie m(Mpeg1StreamFixture("five.m1v"), kNoPrescan);
    ASSERT_NE(nullptr, m.movie);
    ASSERT_EQ(0, m.AddImage()) << mvGetErrorStr(mvGetErrno());
    EXPECT_EQ(-1, mvGetTrackLength(m.image));
    EXPECT_EQ(0, mvGetScannedLength(m.image));
    const size_t size = 64 * 48 * 4;

    // Frames 0 to 9 of a 5-frame stream: the first 5 arrive, then 2011.
    Bytes out(10 * size, 0xEE);
    EXPECT_EQ(-1, mvReadFrames(m.image, 0, 10, (int64_t)out.size(), out.data()));
    EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
    EXPECT_EQ(5, mvGetTrackLength(m.image));
    EXPECT_EQ(5, mvGetScannedLength(m.image));
    for (int f = 0; f < 5; f++)
        EXPECT_NEAR(20.0 * f, MeanRed(out.data() + f * size, 64 * 48), 8.0) << f;
    EXPECT_EQ(0xEE, out[5 * size]);

    // One frame past the end through the viewer's path, on a fresh movie.
    Mpeg1Movie n(Mpeg1StreamFixture("five.m1v"), kNoPrescan);
    ASSERT_EQ(0, n.AddImage());
    Bytes one(size);
    EXPECT_EQ(0, __mvT_ReadRGBXImage(n.image, 2, (int64_t)size, one.data()));
    EXPECT_EQ(-1, mvGetTrackLength(n.image));
    EXPECT_GE(mvGetScannedLength(n.image), 3);
    EXPECT_EQ(-1, __mvT_ReadRGBXImage(n.image, 6, (int64_t)size, one.data()));
    EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
    EXPECT_EQ(5, mvGetTrackLength(n.image));
    EXPECT_NEAR(40.0, MeanRed(one.data(), 64 * 48), 8.0);  // left as it was
}

TEST(Mpeg1Tracks, PlaybackReadShowsFramesForwardsAndIFramesBackwards)
{
    Mpeg1Movie m(Mpeg1StreamFixture("counted.m1v"), kNoPrescan);
    ASSERT_NE(nullptr, m.movie);
    ASSERT_EQ(0, m.AddImage());
    mvMPEG1ImageData *md = ImageData(m.image);
    const size_t pixels = 64 * 48;
    int end = -1;

    // Stopped (or every frame shown): exactly the frame asked for.
    auto stopped = Player(0, 1.0);
    for (int f : {4, 1, 9}) {
        ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, f, &end, stopped.get()));
        EXPECT_EQ(0, end);
        EXPECT_EQ(f, md->lastFrame);
        EXPECT_NEAR(20.0 * f, MeanRed((unsigned char *)md->frame, pixels), 8.0) << f;
    }
    auto every = Player(1, 1.0, 1);
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, 2, &end, every.get()));
    EXPECT_EQ(2, md->lastFrame);

    // Backwards (the stream's I frames are 0, 3, 6 and 9): the nearest I
    // frame before the one asked for, nothing new when it is shown.
    auto back = Player(1, -1.0);
    struct {
        int ask, shown;
    } steps[] = {{8, 6}, {7, 6}, {6, 3}, {5, 3}, {3, 0}, {1, 0}, {0, 0}};
    for (auto s : steps) {
        ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, s.ask, &end, back.get()));
        EXPECT_EQ(s.shown, md->lastFrame) << s.ask;
        EXPECT_NEAR(20.0 * s.shown, MeanRed((unsigned char *)md->frame, pixels), 8.0) << s.ask;
    }

    // Forwards at speed: a small stream decodes well within the budget, so
    // every frame asked for is shown; once the shown frame is at or past
    // the one asked for, the next one is.
    auto play = Player(1, 1.0);
    ASSERT_EQ(0, md->lastFrame);
    for (int f = 1; f < 10; f++) {
        ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, f, &end, play.get()));
        EXPECT_EQ(0, end);
        EXPECT_EQ(f, md->lastFrame);
        EXPECT_NEAR(20.0 * f, MeanRed((unsigned char *)md->frame, pixels), 8.0) << f;
    }
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, 8, &end, play.get()));
    EXPECT_EQ(1, end);  // frame 10 does not exist
    EXPECT_EQ(-1, md->lastFrame);
    EXPECT_EQ(10, mvGetTrackLength(m.image));

    // Past the end while playing: the end flag, the last frame shown.
    Mpeg1Movie n(Mpeg1StreamFixture("counted.m1v"), kNoPrescan);
    ASSERT_EQ(0, n.AddImage());
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(n.image, 25, &end, play.get()));
    EXPECT_EQ(1, end);
    EXPECT_EQ(10, mvGetTrackLength(n.image));
    EXPECT_NEAR(180.0, MeanRed((unsigned char *)ImageData(n.image)->frame, pixels), 8.0);
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(n.image, -1, &end, play.get()));
    EXPECT_EQ(1, end);
}

TEST(Mpeg1Tracks, SoundMatchesFfmpegAndFollowsThePlaybackSpeed)
{
    std::string path = Mpeg1StreamFixture("av.mpg");
    Bytes ref = FfmpegStreamDecode(path, false);
    Mpeg1Movie m(path, 0);
    ASSERT_NE(nullptr, m.movie);
    ASSERT_EQ(0, m.AddImage());
    ASSERT_EQ(0, m.AddAudio()) << mvGetErrorStr(mvGetErrno()) << " " << __mvErrorDetail;
    EXPECT_EQ(20, mvGetTrackLength(m.image));
    EXPECT_EQ(2, __mvT_GetRenderMethods(m.audio));
    EXPECT_EQ(2, mvGetAudioChannels(m.audio));
    EXPECT_EQ(32000.0, mvGetAudioRate(m.audio));
    ASSERT_FALSE(ref.empty());
    const int total = (int)(ref.size() / 4);
    EXPECT_EQ(total, mvGetTrackLength(m.audio));
    EXPECT_EQ(total, mvGetScannedLength(m.audio));
    const int16_t *want = reinterpret_cast<const int16_t *>(ref.data());

    std::vector<int16_t> pcm(2 * 4000);
    ASSERT_EQ(0, mvReadFrames(m.audio, 5000, 4000, (int64_t)pcm.size() * 2, pcm.data()));
    for (size_t i = 0; i < pcm.size(); i++)
        ASSERT_LE(std::abs(pcm[i] - want[2 * 5000 + i]), 1) << i;
    EXPECT_EQ(2, DecoderBandwidth(m.audio));  // open flags 0

    // Played at speed 1 (no player: the help viewer's sound): the samples;
    // at speed 2: silence while the decoder moves on; backwards: silence.
    std::vector<int16_t> out(2 * 1280);
    const int64_t bytes = (int64_t)out.size() * 2;
    int end = -1;
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 1280, 1280, bytes, out.data(), &end, nullptr));
    EXPECT_EQ(0, end);
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_LE(std::abs(out[i] - want[2 * 1280 + i]), 1) << i;
    auto fast = Player(1, 2.0);
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 2560, 1280, bytes, out.data(), &end, fast.get()));
    EXPECT_EQ(0, end);
    EXPECT_EQ(std::vector<int16_t>(out.size(), 0), out);
    EXPECT_EQ(3840, AudioData(m.audio)->nextFrame);
    EXPECT_EQ(3, DecoderBandwidth(m.audio));
    auto back = Player(1, -1.0);
    std::fill(out.begin(), out.end(), 7);
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 3840, 1280, bytes, out.data(), &end, back.get()));
    EXPECT_EQ(0, end);
    EXPECT_EQ(std::vector<int16_t>(out.size(), 0), out);
    EXPECT_EQ(3840, AudioData(m.audio)->nextFrame);
    // Silent up to the end of a sound frame (4608 = 4 x 1152), then on at
    // speed 1 from there: the samples, though the silent run decoded
    // nothing.
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 3840, 768, bytes, out.data(), &end, fast.get()));
    EXPECT_EQ(4608, AudioData(m.audio)->nextFrame);
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 4608, 1280, bytes, out.data(), &end, nullptr));
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_LE(std::abs(out[i] - want[2 * 4608 + i]), 1) << i;

    // A jump forward at speed 1 resynchronises, then plays the samples.
    auto play = Player(1, 1.0);
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 12800, 1280, bytes, out.data(), &end, play.get()));
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_LE(std::abs(out[i] - want[2 * 12800 + i]), 1) << i;
    EXPECT_EQ(2, DecoderBandwidth(m.audio));

    // The end: zeros and the end flag; a negative first frame likewise.
    std::fill(out.begin(), out.end(), 7);
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, total - 100, 1280, bytes, out.data(), &end, play.get()));
    EXPECT_EQ(1, end);
    EXPECT_EQ(std::vector<int16_t>(out.size(), 0), out);
    std::fill(out.begin(), out.end(), 7);
    ASSERT_EQ(0, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, -5, 1280, bytes, out.data(), &end, play.get()));
    EXPECT_EQ(1, end);
    EXPECT_EQ(std::vector<int16_t>(out.size(), 0), out);
    EXPECT_EQ(-1, __mvAT_MPEG1_Read2scompAudioPlay(m.audio, 0, 1280, bytes - 1, out.data(), &end, play.get()));
    EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno());
}

TEST(Mpeg1Tracks, SoundLengthWithoutPrescanAndBandwidthCodes)
{
    std::string path = Mpeg1StreamFixture("av.mpg");
    struct {
        int flags, code;
    } cases[] = {{0, 2}, {0x20000, 2}, {0x40000, 1}, {0x60000, 0}};
    for (auto c : cases) {
        Mpeg1Movie m(path, kNoPrescan | c.flags);
        ASSERT_NE(nullptr, m.movie);
        ASSERT_EQ(0, m.AddImage());
        ASSERT_EQ(0, m.AddAudio());
        EXPECT_EQ(c.code, AudioData(m.audio)->bandwidth) << c.flags;
        EXPECT_EQ(c.code, DecoderBandwidth(m.audio)) << c.flags;
        EXPECT_EQ(-1, mvGetTrackLength(m.audio));
        std::vector<int16_t> pcm(2 * 1000);
        ASSERT_EQ(0, mvReadFrames(m.audio, 0, 1000, (int64_t)pcm.size() * 2, pcm.data()));
        EXPECT_EQ(c.code, DecoderBandwidth(m.audio)) << c.flags;
        EXPECT_EQ(1000, mvGetScannedLength(m.audio));
        EXPECT_EQ(-1, mvGetTrackLength(m.audio));
    }
    Mpeg1Movie m(path, kNoPrescan);
    ASSERT_EQ(0, m.AddImage());
    ASSERT_EQ(0, m.AddAudio());
    std::vector<int16_t> pcm(2 * 40000);
    EXPECT_EQ(-1, mvReadFrames(m.audio, 0, 40000, (int64_t)pcm.size() * 2, pcm.data()));
    EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
    Mpeg1Movie scanned(path, 0);
    ASSERT_EQ(0, scanned.AddImage());
    ASSERT_EQ(0, scanned.AddAudio());
    EXPECT_EQ(mvGetTrackLength(scanned.audio), mvGetTrackLength(m.audio));
    EXPECT_EQ(mvGetTrackLength(scanned.audio), mvGetScannedLength(m.audio));
}

TEST(Mpeg1Tracks, AudioRendersAsStoredOrConverted)
{
    std::string path = Mpeg1StreamFixture("av.mpg");
    Bytes ref = FfmpegStreamDecode(path, false);
    ASSERT_FALSE(ref.empty());
    const int16_t *want = reinterpret_cast<const int16_t *>(ref.data());
    Mpeg1Movie m(path, 0);
    ASSERT_NE(nullptr, m.movie);
    ASSERT_EQ(0, m.AddImage());
    ASSERT_EQ(0, m.AddAudio());

    // 2/25 s from 6/25 s in the movie's scale: as stored.
    std::vector<int16_t> out(2 * 3200 + 64, 0x5555);
    int64_t b = -1, f = -1;
    mvAudioRenderArgs args = {};
    args.time = 6;
    args.duration = 2;  // 2560 frames
    args.timeScale = 25;
    args.bufferSize = (int64_t)out.size() * 2;
    args.outBytes = &b;
    args.outFrames = &f;
    args.buffer = out.data();
    args.format = nullptr;
    args.mixMode = 1;
    ASSERT_EQ(0, __mvT_RenderToAudioBuffer(m.audio, &args));
    EXPECT_EQ(2560, f);
    EXPECT_EQ(2560 * 4, b);
    const int first = 6 * 32000 / 25;
    for (int i = 0; i < 2 * 2560; i++)
        ASSERT_LE(std::abs(out[(size_t)i] - want[2 * first + i]), 1) << i;
    EXPECT_EQ(0x5555, out[2 * 2560]);

    // Mono at half the rate: converted, half the frames.
    OwnedParams mono = NewParams();
    dmSetAudioDefaults(mono.get(), 16, 16000.0, 1);
    args.format = mono.get();
    ASSERT_EQ(0, __mvT_RenderToAudioBuffer(m.audio, &args));
    EXPECT_EQ(1280, f);
    EXPECT_EQ(1280 * 2, b);

    // Silent track; a span past the end renders nothing.
    args.format = nullptr;
    ASSERT_EQ(0, mvSetTrackPlayVolume(m.audio, 0.0));
    std::fill(out.begin(), out.end(), 7);
    ASSERT_EQ(0, __mvT_RenderToAudioBuffer(m.audio, &args));
    EXPECT_EQ(2560, f);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0, out[2 * 2560 - 1]);
    ASSERT_EQ(0, mvSetTrackPlayVolume(m.audio, 1.0));
    args.time = 24;
    EXPECT_EQ(-1, __mvT_RenderToAudioBuffer(m.audio, &args));
    EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno());
    EXPECT_EQ(0, f);
}

TEST(Mpeg1Tracks, TracksAreReadOnlyAndMustDescribeTheStream)
{
    std::string path = Mpeg1StreamFixture("av.mpg");
    {
        Mpeg1Movie m(path, 0, /*readOnly=*/false);
        ASSERT_NE(nullptr, m.movie);
        EXPECT_EQ(-1, m.AddImage());
        EXPECT_EQ(MV_ERR_MPEG1_FEATURE, mvGetErrno());
        EXPECT_STREQ("cannot create a writable image track", __mvErrorDetail);
        EXPECT_EQ(-1, m.AddAudio());
        EXPECT_EQ(MV_ERR_MPEG1_FEATURE, mvGetErrno());
        EXPECT_STREQ("cannot create a writable audio track", __mvErrorDetail);
        EXPECT_EQ(0, mvGetNumTracks(m.movie));
    }
    Mpeg1Movie m(path, kNoPrescan);
    ASSERT_NE(nullptr, m.movie);
    ASSERT_EQ(0, m.AddImage());
    // Parameters the decoder would write past: refused.
    struct {
        const char *key;
        int value;
        bool audio;
        int error;
    } bad[] = {
        {"DM_IMAGE_WIDTH", 32, false, MV_ERR_IMAGE_PARAMS},
        {"DM_IMAGE_PACKING", 1005, false, MV_ERR_IMAGE_PARAMS},
        {"DM_IMAGE_RATE", 0, false, MV_ERR_IMAGE_PARAMS},
        {"DM_AUDIO_CHANNELS", 1, true, MV_ERR_AUDIO_PARAMS},
        {"DM_AUDIO_WIDTH", 8, true, MV_ERR_AUDIO_PARAMS},
        {"DM_AUDIO_FORMAT", 403, true, MV_ERR_AUDIO_PARAMS},
    };
    for (auto c : bad) {
        OwnedParams p = c.audio ? Mpeg1AudioParams(m.info) : Mpeg1ImageParams(m.info);
        if (strcmp(c.key, "DM_IMAGE_RATE") == 0)
            dmParamsSetFloat(p.get(), c.key, c.value);
        else
            dmParamsSetInt(p.get(), c.key, c.value);
        mvTrack t = nullptr;
        EXPECT_EQ(-1, mvAddTrack(m.movie, c.audio ? MV_MEDIUM_AUDIO : MV_MEDIUM_IMAGE, p.get(),
                                 nullptr, &t))
            << c.key;
        EXPECT_EQ(c.error, mvGetErrno()) << c.key;
    }
    EXPECT_EQ(1, mvGetNumTracks(m.movie));
    // What the media leave out is refused by the dispatchers.
    Bytes frame(64);
    EXPECT_EQ(-1, mvInsertFrames(m.image, 0, 1, (int64_t)frame.size(), frame.data()));
    EXPECT_EQ(MV_ERR_UNDEFINED_OP, mvGetErrno());
    EXPECT_EQ(-1, __mvT_ReadFramesAtTime(m.image, 0, 1, 25, (int64_t)frame.size(), frame.data(),
                                         nullptr, nullptr));
    EXPECT_EQ(MV_ERR_MEDIUM, mvGetErrno());
}

// Files as a user meets them: opened by name, frames read one after
// another until the end (2011) or a failure.
struct OpenedMovie {
    mvMovie movie = nullptr;
    mvTrack image = nullptr;
    int openError = 0;
    OpenedMovie(const std::string &path, int flags)
    {
        if (mvOpenFile(path.c_str(), flags, &movie) != 0) {
            openError = mvGetErrno();
            movie = nullptr;
        } else if (mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image) != 0) {
            image = nullptr;
        }
    }
    ~OpenedMovie()
    {
        if (movie)
            mvDestroyMovie(movie);
    }
    // Frames from 0 on until a read fails; *error gets its error.
    std::vector<Bytes> ReadAll(int *error, int limit = 1000)
    {
        std::vector<Bytes> frames;
        Bytes f((size_t)dmParamsGetInt(image->params, "DM_IMAGE_WIDTH") *
                dmParamsGetInt(image->params, "DM_IMAGE_HEIGHT") * 4);
        mvClearErrno();
        while ((int)frames.size() < limit &&
               mvReadFrames(image, (int)frames.size(), 1, (int64_t)f.size(), f.data()) == 0)
            frames.push_back(f);
        *error = mvGetErrno();
        return frames;
    }
};

std::string WriteHomeFile(const std::string &name, const Bytes &b)
{
    const char *home = getenv("HOME");
    std::string path = std::string(home ? home : "/tmp") + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
    return path;
}

// Offsets of the picture start codes of a bare video stream.
std::vector<size_t> Pictures(const Bytes &b)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 6 <= b.size(); i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0)
            at.push_back(i);
    return at;
}

// A file cut inside a picture, or just before it, opens with the whole
// pictures before the cut, with or without prescan; each is a frame of the
// whole file, in order, and reading on gives 2011.
TEST(Mpeg1Tracks, CutFilesOpenWithTheWholePicturesBeforeTheCut)
{
    Bytes whole = mpegtest::ReadAll(Mpeg1StreamFixture("counted.m1v"));
    std::vector<size_t> pics = Pictures(whole);
    ASSERT_EQ(10u, pics.size());
    int error = 0;
    std::vector<Bytes> frames = OpenedMovie(Mpeg1StreamFixture("counted.m1v"), 0).ReadAll(&error);
    ASSERT_EQ(10u, frames.size());
    for (size_t j = 1; j < pics.size(); j++) {
        size_t end = j + 1 < pics.size() ? pics[j + 1] : whole.size();
        for (size_t cut : {pics[j], pics[j] + 12, (pics[j] + end) / 2}) {
            std::string path = WriteHomeFile("cut.m1v", Bytes(whole.begin(), whole.begin() + (long)cut));
            for (int flags : {0, kNoPrescan}) {
                SCOPED_TRACE("picture " + std::to_string(j) + " cut at " + std::to_string(cut) +
                             (flags ? " without prescan" : ""));
                OpenedMovie m(path, flags);
                ASSERT_NE(nullptr, m.image) << m.openError << " " << __mvErrorDetail;
                if (!flags) {
                    EXPECT_EQ((int)j, mvGetTrackLength(m.image));
                }
                std::vector<Bytes> got = m.ReadAll(&error);
                EXPECT_EQ(j, got.size());
                EXPECT_EQ(MV_ERR_FRAME_RANGE, error);
                EXPECT_EQ((int)j, mvGetTrackLength(m.image));
                size_t k = 0;
                for (size_t f = 0; f < got.size(); f++) {
                    while (k < frames.size() && frames[k] != got[f])
                        k++;
                    EXPECT_LT(k, frames.size()) << "frame " << f << " is no whole picture";
                    k++;
                }
            }
        }
    }
}

// Prescan counts the pictures without decoding them: a picture the decoder
// refuses in the middle of the stream does not stop the file opening, and
// reading it fails with the decoder's error (2022), not as the end.  The
// count is the one decoding every frame gives, on every stream here.
TEST(Mpeg1Tracks, PrescanCountsPicturesAsDecodingDoes)
{
    Bytes spoilt = mpegtest::ReadAll(Mpeg1StreamFixture("counted.m1v"));
    std::vector<size_t> pics = Pictures(spoilt);
    ASSERT_EQ(10u, pics.size());
    spoilt[pics[1] + 5] &= 0xC7;  // picture coding type 0
    std::string path = WriteHomeFile("spoilt.m1v", spoilt);
    {
        OpenedMovie m(path, 0);
        ASSERT_NE(nullptr, m.image) << m.openError << " " << __mvErrorDetail;
        EXPECT_EQ(10, mvGetTrackLength(m.image));
        Bytes f(64 * 48 * 4);
        EXPECT_EQ(0, mvReadFrames(m.image, 0, 1, (int64_t)f.size(), f.data()));
        EXPECT_EQ(-1, mvReadFrames(m.image, 1, 1, (int64_t)f.size(), f.data()));
        EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
        EXPECT_EQ(0, mvReadFrames(m.image, 9, 1, (int64_t)f.size(), f.data())) << mvGetErrno();
        EXPECT_EQ(10, mvGetTrackLength(m.image));
    }
    const std::string formats = std::string(MOVIE_TESTDATA_DIR) + "/mpeg1/";
    for (const std::string &file :
         {Mpeg1StreamFixture("counted.m1v"), Mpeg1StreamFixture("five.m1v"), Mpeg1StreamFixture("av.mpg"), formats + "v.m1v",
          formats + "av.mpg", formats + "count.mpg", formats + "count5.m1v", formats + "mplex.mpg",
          formats + "busy.mpg", formats + "cut.mpg", formats + "badpack.mpg",
          formats + "peslong.mpg"}) {
        SCOPED_TRACE(file);
        OpenedMovie counted(file, 0), read(file, kNoPrescan);
        ASSERT_NE(nullptr, counted.image) << counted.openError;
        ASSERT_NE(nullptr, read.image) << read.openError;
        int error = 0;
        size_t n = read.ReadAll(&error).size();
        EXPECT_EQ(MV_ERR_FRAME_RANGE, error);
        EXPECT_EQ((int)n, mvGetTrackLength(counted.image));
        EXPECT_EQ((int)n, mvGetTrackLength(read.image));
    }
}

// A header that claims a big picture takes no picture memory before a
// picture is decoded: the 20 bytes open, as a track of no frames, with
// less memory left than one such picture needs.
TEST(Mpeg1Tracks, PictureMemoryWaitsForAPicture)
{
    const Bytes tiny = {0x00, 0x00, 0x01, 0xb3, 0xf9, 0xff, 0x01, 0xb3, 0xf9, 0xff,
                        0xff, 0xff, 0x00, 0x01, 0xff, 0xff, 0xff, 0xff, 0x56, 0x3d};
    std::string path = WriteHomeFile("tiny.m1v", tiny);
    {
        // The decoders (the compression library's codec module) load with
        // the first MPEG-1 movie of the process: before the limit.
        OpenedMovie warm(path, 0);
    }
    long dataKb = 0;
    FILE *status = fopen("/proc/self/status", "r");
    ASSERT_NE(nullptr, status);
    char line[256];
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmData: %ld kB", &dataKb) == 1)
            break;
    fclose(status);
    ASSERT_GT(dataKb, 0);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_DATA, &old));
    struct rlimit tight = old;
    tight.rlim_cur = (rlim_t)(dataKb + 24 * 1024) * 1024;  // a picture needs 60 MB
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < tight.rlim_cur)
        tight.rlim_cur = old.rlim_cur;
    ASSERT_EQ(0, setrlimit(RLIMIT_DATA, &tight));
    int length = -2, width = 0;
    {
        OpenedMovie m(path, 0);
        if (m.image) {
            length = mvGetTrackLength(m.image);
            width = dmParamsGetInt(m.image->params, "DM_IMAGE_WIDTH");
        }
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_DATA, &old));
    EXPECT_EQ(0, length) << mvGetErrno();
    EXPECT_EQ(3999, width);
}

}  // namespace
