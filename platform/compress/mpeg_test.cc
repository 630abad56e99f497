// Compression library: the decode-only schemes against files made by
// ffmpeg - MPEG-1 streams driven through the pull protocol as a reader
// would, Compact Video and Apple Video frames - and damaged input.
#include "platform/compress/compress.h"
#include "platform/compress/mpeg_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using mpegtest::Fixtures;
using mpegtest::Puller;

// The text of the latest library error, for tests that check which message a refused call gave.
std::string g_message;

// Formats into 512 bytes, cutting longer messages, and replaces the text kept before, so only the
// last error can be examined.
void Record(clHandle, int, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_message = text;
}

// Installs Record for one scope. The destructor puts the old handler back on every way out,
// including the early returns of ASSERT and GTEST_SKIP.
struct HandlerScope {
    clErrorHandler old;
    HandlerScope() : old(clSetErrorHandler(Record)) { g_message.clear(); }
    ~HandlerScope() { clSetErrorHandler(old); }
};

// Parameters are 32-bit integers, and rates and aspects travel in them as the bits of a float:
// 0x3F800000 is 1.0. memcpy reinterprets them without breaking the aliasing rules.
float FloatOf(int32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The file made by ffmpeg, or skip the test.
#define NEED(var, name)                                          \
    const Bytes &var = Fixtures::Get().File(name);               \
    if (var.empty())                                             \
        GTEST_SKIP() << "ffmpeg could not make " << name;

// Largest difference between a frame we decoded and ffmpeg's (rows
// reversed: ours are bottom first).
int FrameDiff(const Bytes &ours, const Bytes &ffmpeg, size_t frame, int w, int h)
{
    size_t row = (size_t)w * 4, size = row * (size_t)h;
    int worst = 0;
    for (int y = 0; y < h; y++) {
        // Row y from the top is row h - 1 - y in our picture: for 352x240, ffmpeg's row 0 is
        // compared with the row at byte 239 * 1408 = 336512.
        const unsigned char *a = ours.data() + (size_t)(h - 1 - y) * row;
        const unsigned char *b = ffmpeg.data() + frame * size + (size_t)y * row;
        for (size_t i = 0; i < row; i++) {
            if (i % 4 == 0)
                continue;  // X
            worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
        }
    }
    return worst;
}

TEST(Mpeg1Probe, KindsCountsAndHeaderValues)
{
    struct Case {
        const char *file;
        int kind, video, audio;
    } cases[] = {{"m.mpg", CL_MPEG_KIND_SYSTEM, 1, 1},
                 {"v.m1v", CL_MPEG_KIND_VIDEO, 1, 0},
                 {"a.mp2", CL_MPEG_KIND_AUDIO, 0, 1}};
    EXPECT_GE(clQueryMaxHeaderSize(CL_MPEG1_SYSTEM), 256 * 1024);
    EXPECT_GE(clQueryMaxHeaderSize(CL_MPEG1_VIDEO), 256 * 1024);
    EXPECT_GE(clQueryMaxHeaderSize(CL_MPEG1_AUDIO), 256 * 1024);
    for (const Case &c : cases) {
        const Bytes &file = Fixtures::Get().File(c.file);
        if (file.empty())
            GTEST_SKIP() << "ffmpeg could not make " << c.file;
        // Hands over no more than the library says a header may need, or the whole file when that
        // is shorter.
        Bytes header(file.begin(),
                     file.begin() + (long)std::min(file.size(), (size_t)clQueryMaxHeaderSize(CL_MPEG1_SYSTEM)));
        clHandle d;
        // The demultiplexer is expected to name all three kinds, bare video and bare audio
        // included, although it is opened for system streams.
        ASSERT_EQ(0, clOpenDemux(CL_MPEG1_SYSTEM, &d));
        ASSERT_GE(clReadHeader(d, (int32_t)header.size(), header.data()), 0) << c.file;
        EXPECT_EQ(c.kind, clGetParam(d, CL_MPEG_STREAM_KIND)) << c.file;
        EXPECT_EQ(c.video, clGetParam(d, CL_MPEG_VIDEO_STREAMS)) << c.file;
        EXPECT_EQ(c.audio, clGetParam(d, CL_MPEG_AUDIO_STREAMS)) << c.file;
        EXPECT_EQ(0, clCloseDemux(d));

        if (c.video) {
            clHandle v;
            ASSERT_EQ(0, clOpenDecompressor(CL_MPEG1_VIDEO, &v));
            ASSERT_GE(clReadHeader(v, (int32_t)header.size(), header.data()), 0) << c.file;
            // Names and values alternate, so the results land at the odd indices, and the count of
            // 10 is that of array entries.
            int32_t p[] = {CL_WIDTH, 0, CL_HEIGHT, 0, CL_RATE, 0, CL_MPEG_PIXEL_ASPECT, 0,
                           CL_BUFFER_SIZE, 0};
            ASSERT_EQ(0, clGetParams(v, p, 10));
            EXPECT_EQ(352, p[1]);
            EXPECT_EQ(240, p[3]);
            EXPECT_NEAR(29.97, FloatOf(p[5]), 0.01);
            EXPECT_FLOAT_EQ(1.0f, FloatOf(p[7]));
            EXPECT_GT(p[9], 0);
            clCloseDecompressor(v);
        }
        if (c.audio) {
            clHandle a;
            ASSERT_EQ(0, clOpenDecompressor(CL_MPEG1_AUDIO, &a));
            ASSERT_GE(clReadHeader(a, (int32_t)header.size(), header.data()), 0) << c.file;
            // The rate of an audio handle is the sample rate, again as float bits, and the width
            // is in bits per sample.
            int32_t p[] = {CL_AUDIO_CHANNELS, 0, CL_AUDIO_WIDTH, 0, CL_RATE, 0, CL_BUFFER_SIZE, 0};
            ASSERT_EQ(0, clGetParams(a, p, 8));
            EXPECT_EQ(2, p[1]);
            EXPECT_EQ(16, p[3]);
            EXPECT_EQ(44100.0f, FloatOf(p[5]));
            EXPECT_GT(p[7], 0);
            clCloseDecompressor(a);
        }
    }
}

TEST(Mpeg1Probe, OtherBytesAndTheWrongStreamAreRefused)
{
    HandlerScope scope;
    // 0x5A repeated holds neither a zero for a start code nor an 0xFF for an audio frame, so each
    // branch of the probe has to turn it down.
    Bytes junk(4096, 0x5A);
    clHandle d;
    ASSERT_EQ(0, clOpenDemux(CL_MPEG1_SYSTEM, &d));
    EXPECT_LT(clReadHeader(d, (int32_t)junk.size(), junk.data()), 0);
    EXPECT_NE(std::string::npos, g_message.find("not an MPEG-1 stream")) << g_message;
    clCloseDemux(d);

    const Bytes &audio = Fixtures::Get().File("a.mp2");
    if (audio.empty())
        GTEST_SKIP();
    clHandle v;
    ASSERT_EQ(0, clOpenDecompressor(CL_MPEG1_VIDEO, &v));
    // These bytes are a good MPEG stream, only not one with video. The refusal must therefore come
    // from the decoder's own check, with a message different from the one for junk.
    EXPECT_LT(clReadHeader(v, (int32_t)audio.size(), audio.data()), 0);
    EXPECT_NE(std::string::npos, g_message.find("no MPEG-1 video")) << g_message;
    clCloseDecompressor(v);

    // The demultiplexer is opened as one, and the decoders are not.
    clHandle h;
    EXPECT_LT(clOpenDecompressor(CL_MPEG1_SYSTEM, &h), 0);
    EXPECT_LT(clOpenDemux(CL_MPEG1_VIDEO, &h), 0);
    EXPECT_LT(clOpenCompressor(CL_MPEG1_AUDIO, &h), 0);
    // Record keeps one message, so this text belongs to the clOpenCompressor call just above.
    EXPECT_NE(std::string::npos, g_message.find("only decompresses")) << g_message;
}

// Every frame in order, for the system stream, the bare stream and a
// stream with B pictures.
TEST(Mpeg1Video, EveryFrameInOrderMatchesFfmpeg)
{
    for (const char *name : {"m.mpg", "v.m1v", "b.mpg"}) {
        const Bytes &file = Fixtures::Get().File(name);
        const Bytes &want = Fixtures::Get().Frames(name);
        if (file.empty() || want.empty())
            GTEST_SKIP() << "ffmpeg could not make " << name;
        const int w = 352, h = 240;
        size_t frameBytes = (size_t)w * h * 4;
        // The number of frames follows from the size of ffmpeg's raw output, at 337920 bytes a
        // frame. The check below keeps a nearly empty reference from passing as a match.
        size_t count = want.size() / frameBytes;
        ASSERT_GT(count, 20u);
        Puller p(CL_MPEG1_VIDEO, file);
        ASSERT_TRUE(p.Open()) << name;
        Bytes out(frameBytes);
        for (size_t f = 0; f < count; f++) {
            Puller::Result r = p.Video(CL_MPEG_MODE_NEXT, (int32_t)f, out.data());
            ASSERT_TRUE(r.ok) << name << " frame " << f;
            ASSERT_EQ(1, r.finished) << name << " frame " << f;
            ASSERT_EQ(0, r.endOfStream);
            // A difference of 1 is allowed because MPEG decoders may round the inverse transform
            // differently.
            ASSERT_LE(FrameDiff(out, want, f, w, h), 1) << name << " frame " << f;
            // reached may run ahead of the frame asked for, so only its lower bound is checked.
            EXPECT_GE(r.reached, (int32_t)f + 1);
            if (f == 0) {
                EXPECT_EQ(CL_MPEG_I_FRAME, r.type);
                EXPECT_EQ(255, out[0]) << "X";
            }
        }
        // Index count lies one past the last frame. Asking for it is no error: the call succeeds
        // without a picture, reports the end and gives the length of the stream in reached.
        Puller::Result end = p.Video(CL_MPEG_MODE_NEXT, (int32_t)count, out.data());
        ASSERT_TRUE(end.ok);
        EXPECT_EQ(0, end.finished);
        EXPECT_EQ(1, end.endOfStream) << name;
        EXPECT_EQ((int32_t)count, end.reached) << name;
        // Far less is read than restarts would take.
        EXPECT_LT(p.bytesRead, file.size() * 2) << name;
    }
}

TEST(Mpeg1Video, FramesOutOfOrderMatchDecodingInOrder)
{
    for (const char *name : {"m.mpg", "b.mpg"}) {
        const Bytes &file = Fixtures::Get().File(name);
        const Bytes &want = Fixtures::Get().Frames(name);
        if (file.empty() || want.empty())
            GTEST_SKIP() << "ffmpeg could not make " << name;
        const int w = 352, h = 240;
        size_t frameBytes = (size_t)w * h * 4;
        int count = (int)(want.size() / frameBytes);
        // One handle serves the whole list, so every jump starts from the state that the previous
        // frame left behind, which a new handle per frame would not test.
        Puller p(CL_MPEG1_VIDEO, file);
        ASSERT_TRUE(p.Open());
        Bytes out(frameBytes);
        // A fresh handle shown frame 20, then jumps back and forth, a frame
        // shown twice, B pictures, and the last frame.
        for (int f : {20, 25, 3, 3, 13, 12, 11, count - 1, 0, 1, 2, 24, 14}) {
            Puller::Result r = p.Video(CL_MPEG_MODE_DISPLAY, f, out.data());
            ASSERT_TRUE(r.ok) << name << " frame " << f;
            ASSERT_EQ(1, r.finished) << name << " frame " << f;
            ASSERT_LE(FrameDiff(out, want, (size_t)f, w, h), 1) << name << " frame " << f;
        }
    }
}

TEST(Mpeg1Video, QueriesNeverWriteAndTellTypesAndCosts)
{
    NEED(bfile, "b.mpg");
    Puller p(CL_MPEG1_VIDEO, bfile);
    ASSERT_TRUE(p.Open());
    // The filler 0xEE makes a write by a query visible; decoding a picture into the buffer would
    // replace it.
    Bytes out((size_t)352 * 240 * 4, 0xEE);
    // Nothing seen yet: no type.
    clSetParam(p.h, CL_MPEG_MODE, CL_MPEG_MODE_QUERY);
    // The type and the estimate are asked for the frame set in CL_MPEG_FRAME, so each question
    // sets that parameter before it reads the answer.
    clSetParam(p.h, CL_MPEG_FRAME, 5);
    EXPECT_EQ(0, clGetParam(p.h, CL_FRAME_TYPE));
    // A query makes the Puller load bytes until frame 5 is known, without decoding into out. After
    // it the types of frames 0 to 5 can be read.
    Puller::Result r = p.Video(CL_MPEG_MODE_QUERY, 5, out.data());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(1, r.finished);
    for (unsigned char b : out)
        ASSERT_EQ(0xEE, b);
    // ffmpeg's own types of the same stream.
    const std::string &types = Fixtures::Get().Types("b.mpg");
    ASSERT_FALSE(types.empty());
    // A letter missing from this map would be looked up as 0, the value that stands for an unknown
    // type above.
    std::map<char, int> code = {{'I', CL_MPEG_I_FRAME}, {'P', CL_MPEG_P_FRAME}, {'B', CL_MPEG_B_FRAME}};
    for (int f = 0; f <= 5; f++) {
        clSetParam(p.h, CL_MPEG_FRAME, f);
        EXPECT_EQ(code[types[(size_t)f]], clGetParam(p.h, CL_FRAME_TYPE)) << f;
        // No picture has been decoded yet, so reaching any of these frames must cost at least one.
        EXPECT_GE(clGetParam(p.h, CL_MPEG_ESTIMATE), 1) << f;
    }
    // The whole stream indexed: its length.
    r = p.Video(CL_MPEG_MODE_QUERY, 100000, out.data());
    EXPECT_EQ(1, r.endOfStream);
    EXPECT_EQ((int32_t)types.size(), r.reached);
    for (unsigned char b : out)
        ASSERT_EQ(0xEE, b);
    for (size_t f = 0; f < types.size(); f++) {
        clSetParam(p.h, CL_MPEG_MODE, CL_MPEG_MODE_QUERY);
        clSetParam(p.h, CL_MPEG_FRAME, (int32_t)f);
        ASSERT_EQ(code[types[f]], clGetParam(p.h, CL_FRAME_TYPE)) << f;
    }
    // A frame far from the decoder costs more than the next one.
    Puller::Result shown = p.Video(CL_MPEG_MODE_DISPLAY, 20, out.data());
    ASSERT_EQ(1, shown.finished);
    clSetParam(p.h, CL_MPEG_MODE, CL_MPEG_MODE_QUERY);
    clSetParam(p.h, CL_MPEG_FRAME, 20);
    EXPECT_EQ(0, clGetParam(p.h, CL_MPEG_ESTIMATE)) << "the frame held";
    clSetParam(p.h, CL_MPEG_FRAME, 2);
    // With frame 20 held, frame 2 lies behind the decoder and frame 21 directly ahead. Equal costs
    // are accepted; the next frame just may not cost more.
    int32_t far = clGetParam(p.h, CL_MPEG_ESTIMATE);
    clSetParam(p.h, CL_MPEG_FRAME, 21);
    EXPECT_LE(clGetParam(p.h, CL_MPEG_ESTIMATE), far);
}

TEST(Mpeg1Audio, EverySampleMatchesFfmpeg)
{
    for (const char *name : {"a.mp2", "m.mpg"}) {
        const Bytes &file = Fixtures::Get().File(name);
        const Bytes &want = Fixtures::Get().Samples(name);
        if (file.empty() || want.empty())
            GTEST_SKIP() << "ffmpeg could not make " << name;
        // ffmpeg's samples are 16-bit stereo here, 4 bytes for each sample position.
        size_t total = want.size() / 4;
        Puller p(CL_MPEG1_AUDIO, file);
        ASSERT_TRUE(p.Open()) << name;
        std::vector<int16_t> got;
        std::vector<int16_t> chunk(1152 * 2);
        int32_t first = 0;
        // Runs of 1152 follow each other until one meets the end. With 2500 samples, the runs at 0
        // and 1152 are full and the one at 2304 contributes 2500 - 2304 = 196.
        for (;;) {
            Puller::Result r = p.Audio(first, 1152, chunk.data());
            ASSERT_TRUE(r.ok) << name;
            if (r.endOfStream) {
                // Equality is allowed: when the length is a multiple of 1152, the run that meets
                // the end holds no sample at all.
                ASSERT_GE(r.reached, first);
                got.insert(got.end(), chunk.begin(), chunk.begin() + 2 * (r.reached - first));
                EXPECT_EQ((int32_t)total, r.reached) << name;
                break;
            }
            ASSERT_EQ(1, r.finished);
            ASSERT_EQ(first + 1152, r.reached);
            got.insert(got.end(), chunk.begin(), chunk.end());
            first += 1152;
        }
        ASSERT_EQ(total * 2, got.size()) << name;
        const int16_t *w = reinterpret_cast<const int16_t *>(want.data());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_LE(std::abs(got[i] - w[i]), 1) << name << " sample " << i;
    }
}

TEST(Mpeg1Audio, RunsAnywhereMatchTheWholeDecode)
{
    NEED(afile, "a.mp2");
    const Bytes &want = Fixtures::Get().Samples("a.mp2");
    ASSERT_FALSE(want.empty());
    const int16_t *w = reinterpret_cast<const int16_t *>(want.data());
    int32_t total = (int32_t)(want.size() / 4);
    Puller p(CL_MPEG1_AUDIO, afile);
    ASSERT_TRUE(p.Open());
    struct Run {
        int32_t first, count;
    } runs[] = {{20000, 3000}, {100, 50}, {150, 5000}, {total - 100, 400}, {5, 1}, {30000, 1152}};
    for (const Run &run : runs) {
        // The filler is not zero, so samples past the end count as silent only if the decoder has
        // written them.
        std::vector<int16_t> out((size_t)run.count * 2, 0x7777);
        Puller::Result r = p.Audio(run.first, run.count, out.data());
        ASSERT_TRUE(r.ok);
        // For the run at total - 100 that asks for 400, have is 100: the first 100 must match, the
        // other 300 must be zero, and the run reports the end instead of finishing.
        int32_t have = std::min(run.count, total - run.first);
        EXPECT_EQ(have == run.count ? 1 : 0, r.finished) << run.first;
        EXPECT_EQ(have == run.count ? 0 : 1, r.endOfStream) << run.first;
        EXPECT_EQ(run.first + have, r.reached) << run.first;
        for (int32_t i = 0; i < run.count * 2; i++) {
            int16_t expect = i < have * 2 ? w[(size_t)run.first * 2 + (size_t)i] : 0;
            ASSERT_LE(std::abs(out[(size_t)i] - expect), 1) << run.first << " + " << i / 2;
        }
    }
    std::vector<int16_t> out(64, 0x7777);
    // A run that begins before the stream is expected to give silence and report the end, not to
    // fail.
    Puller::Result r = p.Audio(-5, 32, out.data());
    EXPECT_EQ(1, r.endOfStream);
    for (int16_t s : out)
        ASSERT_EQ(0, s);
}

TEST(Mpeg1Audio, LayerThreeMatchesFfmpeg)
{
    NEED(file, "small.mp3");
    const Bytes &want = Fixtures::Get().Samples("small.mp3");
    ASSERT_FALSE(want.empty());
    int32_t total = (int32_t)(want.size() / 2);  // mono
    Puller p(CL_MPEG1_AUDIO, file);
    ASSERT_TRUE(p.Open());
    EXPECT_EQ(1, clGetParam(p.h, CL_AUDIO_CHANNELS));
    std::vector<int16_t> all((size_t)total + 100);
    // Asking for 100 samples more than there are makes this single run meet the end, which shows
    // the length in reached.
    Puller::Result r = p.Audio(0, total + 100, all.data());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(1, r.endOfStream);
    EXPECT_EQ(total, r.reached);
    const int16_t *w = reinterpret_cast<const int16_t *>(want.data());
    for (int32_t i = 0; i < total; i++)
        ASSERT_LE(std::abs(all[(size_t)i] - w[i]), 1) << i;
    // From the middle: the bit reservoir is filled from frames before.
    std::vector<int16_t> part(700);
    // Sample 5000 is no multiple of 1152 or 576, so the run begins inside a frame.
    r = p.Audio(5000, 700, part.data());
    ASSERT_EQ(1, r.finished);
    for (int32_t i = 0; i < 700; i++)
        ASSERT_LE(std::abs(part[(size_t)i] - w[5000 + i]), 1) << i;
}

// Everything a damaged file may be made to do, through both decoders.
void DriveDamaged(const Bytes &file, const std::string &what)
{
    clHandle d;
    ASSERT_EQ(0, clOpenDemux(CL_MPEG1_SYSTEM, &d));
    // The result is left unchecked on purpose: damaged bytes may be accepted or refused, as long
    // as the call returns.
    clReadHeader(d, (int32_t)file.size(), file.data());
    clCloseDemux(d);
    {
        Puller v(CL_MPEG1_VIDEO, file);
        if (v.Open()) {
            int32_t w = clGetParam(v.h, CL_WIDTH), h = clGetParam(v.h, CL_HEIGHT);
            // One byte more than the picture needs serves as a guard. The size comes from the
            // handle, because damage may have changed the width and height in the stream.
            Bytes out((size_t)w * (size_t)h * 4 + 1);
            out.back() = 0xEE;
            // Frames 0 to 9 go forward, then 3, 0 and 7 make the decoder go back over damaged
            // data.
            for (int32_t f : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 0, 7}) {
                Puller::Result r = v.Video(CL_MPEG_MODE_NEXT, f, out.data());
                // A failed or missing frame is acceptable here; only a pull that makes no end
                // counts as an error.
                ASSERT_FALSE(r.hung) << what << " frame " << f;
                if (r.ok && r.endOfStream)
                    break;
            }
            Puller::Result r = v.Video(CL_MPEG_MODE_QUERY, 1000, out.data());
            ASSERT_FALSE(r.hung) << what;
            ASSERT_EQ(0xEE, out.back()) << what;
        }
    }
    Puller a(CL_MPEG1_AUDIO, file);
    if (a.Open()) {
        // Two channels of 1152 samples, and one value behind them that has to survive every run.
        std::vector<int16_t> out(1152 * 2 + 1, 0x5A5A);
        for (int32_t first : {0, 1152, 2304, 100, 9000}) {
            Puller::Result r = a.Audio(first, 1152, out.data());
            ASSERT_FALSE(r.hung) << what << " sample " << first;
        }
        ASSERT_EQ(0x5A5A, out.back()) << what;
    }
}

TEST(Mpeg1Damaged, CutAndFlippedFilesEndCleanly)
{
    HandlerScope quiet;
    for (const char *name : {"small.mpg", "small.mp3"}) {
        const Bytes &file = Fixtures::Get().File(name);
        if (file.empty())
            GTEST_SKIP() << "ffmpeg could not make " << name;
        // Starts at 0, so the empty file is tried too, and the step of 97 places the cuts at
        // varied points within packets and frames.
        for (size_t cut = 0; cut < file.size(); cut += 97) {
            Bytes part(file.begin(), file.begin() + (long)cut);
            DriveDamaged(part, std::string(name) + " cut at " + std::to_string(cut));
            // An ASSERT in DriveDamaged returns only from that function, so the loop has to look
            // for the failure itself to stop.
            if (HasFatalFailure())
                return;
        }
        for (size_t at = 0; at < file.size(); at += 29) {
            Bytes bad = file;
            // Exclusive or with 0xA5 changes four bits, so the byte is certain to differ: 00
            // becomes A5 and FF becomes 5A.
            bad[at] ^= 0xA5;
            DriveDamaged(bad, std::string(name) + " flipped at " + std::to_string(at));
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(Mpeg1Damaged, ACutStreamEndsWithEndOfStream)
{
    NEED(file, "m.mpg");
    const Bytes &want = Fixtures::Get().Frames("m.mpg");
    ASSERT_FALSE(want.empty());
    Bytes half(file.begin(), file.begin() + (long)file.size() / 2);
    Puller p(CL_MPEG1_VIDEO, half);
    ASSERT_TRUE(p.Open());
    Bytes out((size_t)352 * 240 * 4);
    int32_t f = 0;
    for (;; f++) {
        Puller::Result r = p.Video(CL_MPEG_MODE_NEXT, f, out.data());
        ASSERT_TRUE(r.ok) << f;
        if (r.endOfStream) {
            // The first frame that cannot be had is also the count of those delivered, since
            // frames are numbered from 0.
            EXPECT_EQ(f, r.reached);
            break;
        }
        // Only the first five frames are compared with ffmpeg's; the ones after them, up to the
        // cut, just have to arrive.
        if (f < 5) {
            EXPECT_LE(FrameDiff(out, want, (size_t)f, 352, 240), 1) << f;
        }
    }
    EXPECT_GT(f, 5);
    // Half the file has to give fewer frames than the whole, or the cut would not have been
    // noticed.
    EXPECT_LT((size_t)f, want.size() / ((size_t)352 * 240 * 4));
}

// Compact Video and Apple Video frames from QuickTime files: ten frames
// each (a key frame first, on a fresh handle, then predicted ones).
TEST(AppleVideo, FramesDecodeToFfmpegsPixels)
{
    struct Case {
        const char *clip;
        const char *scheme;
    } cases[] = {{"cvid10", "Apple Compact Video"}, {"rpza10", "Apple Video"}};
    for (const Case &c : cases) {
        const mpegtest::Clip &clip = Fixtures::Get().AppleClip(c.clip);
        if (clip.frames.empty())
            GTEST_SKIP() << "ffmpeg could not make " << c.clip;
        int id = clQuerySchemeFromName(CL_VIDEO, c.scheme);
        ASSERT_GE(id, 0);
        clHandle h;
        ASSERT_EQ(0, clOpenDecompressor(id, &h));
        int32_t p[] = {CL_WIDTH, clip.width, CL_HEIGHT, clip.height, CL_ORIENTATION, 1};
        ASSERT_EQ(0, clSetParams(h, p, 6));
        size_t pixels = (size_t)clip.width * (size_t)clip.height;
        for (size_t f = 0; f < clip.frames.size(); f++) {
            // Each frame gets a new buffer full of 0xEE. A predicted frame must therefore come out
            // whole from the decoder's own state, as it cannot rely on the previous picture still
            // lying in out. The 16 bytes behind it are a guard.
            Bytes out(pixels * 4 + 16, 0xEE);
            const Bytes &in = clip.frames[f];
            ASSERT_EQ(0, clDecompress(h, 1, (int32_t)in.size(), in.data(), out.data()))
                << c.clip << " frame " << f;
            for (int y = 0; y < clip.height; y++)
                for (int x = 0; x < clip.width; x++) {
                    // Our rows run bottom first and a pixel is X, blue, green, red, so red is at
                    // o[3], while the reference is top first in red, green, blue order.
                    const unsigned char *o =
                        &out[((size_t)(clip.height - 1 - y) * (size_t)clip.width + (size_t)x) * 4];
                    const unsigned char *r = &clip.rgb[(f * pixels + (size_t)y * clip.width + x) * 3];
                    // Unlike the MPEG tests, this one allows no difference at all.
                    ASSERT_EQ(r[0], o[3]) << c.clip << " frame " << f << " at " << x << "," << y;
                    ASSERT_EQ(r[1], o[2]);
                    ASSERT_EQ(r[2], o[1]);
                }
            for (size_t i = pixels * 4; i < out.size(); i++)
                ASSERT_EQ(0xEE, out[i]);
        }
        clCloseDecompressor(h);
    }
}

TEST(AppleVideo, DamagedFramesFailOrDecodeWithinTheFrame)
{
    HandlerScope quiet;
    for (const char *name : {"cvid10", "rpza10"}) {
        const mpegtest::Clip &clip = Fixtures::Get().AppleClip(name);
        if (clip.frames.empty())
            GTEST_SKIP() << "ffmpeg could not make " << name;
        int id = clQuerySchemeFromName(CL_VIDEO, name[0] == 'c' ? "Apple Compact Video" : "Apple Video");
        clHandle h;
        ASSERT_EQ(0, clOpenDecompressor(id, &h));
        int32_t p[] = {CL_WIDTH, clip.width, CL_HEIGHT, clip.height};
        ASSERT_EQ(0, clSetParams(h, p, 4));
        size_t size = (size_t)clip.width * (size_t)clip.height * 4;
        Bytes out(size + 8, 0xEE);
        // The same handle takes all damaged frames, so whatever state one of them leaves is what
        // the next one is decoded with.
        for (const Bytes &frame : clip.frames) {
            for (size_t cut = 0; cut < frame.size(); cut += 97) {
                Bytes part(frame.begin(), frame.begin() + (long)cut);
                // The cut at 0 gives an empty vector, whose data() may be null; reserving a byte
                // provides a real pointer to go with the size of 0.
                part.reserve(1);
                // Failing and decoding are both fine, so the result is ignored; what counts is the
                // guard behind the picture, checked after the last frame.
                clDecompress(h, 1, (int32_t)part.size(), part.data(), out.data());
            }
            for (size_t at = 0; at < frame.size(); at += 13) {
                Bytes bad = frame;
                bad[at] ^= 0xA5;
                clDecompress(h, 1, (int32_t)bad.size(), bad.data(), out.data());
            }
        }
        for (size_t i = size; i < out.size(); i++)
            ASSERT_EQ(0xEE, out[i]) << name;
        if (name[0] == 'c') {
            // A Compact Video frame tells its size: another than set is
            // refused.
            int32_t q[] = {CL_WIDTH, clip.width + 4};
            // Only the width changes; the height set before stays in force.
            clSetParams(h, q, 2);
            Bytes bigger((size_t)(clip.width + 4) * (size_t)clip.height * 4);
            // The damaged frames above may have left a message, which would satisfy the last check
            // even if this refusal reported nothing.
            g_message.clear();
            EXPECT_LT(clDecompress(h, 1, (int32_t)clip.frames[0].size(), clip.frames[0].data(),
                                   bigger.data()),
                      0);
            EXPECT_FALSE(g_message.empty());
        }
        clCloseDecompressor(h);
    }
}

}  // namespace
