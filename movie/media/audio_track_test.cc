// The audio track on movies made through the public calls: parameter
// checks, stored byte order, reads forwards, backwards and at the end,
// silence, the chunk cache, long chunks read in parts and per-chunk
// conversion.
#include "movie/media/media_tracks.h"
#include "movie/media/pcm_convert.h"
#include "movie/model/errors.h"
#include "movie/model/model_test_support.h"
#include "movie/model/movie_object.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using movietest::SoundFormat;
using movietest::Params;

namespace {

int reads = 0;
int64_t bytesRead = 0;
mvAMReadFunc realRead = nullptr;
ssize_t CountingRead(void *handle, void *buffer, size_t n)
{
    reads++;
    ssize_t got = realRead(handle, buffer, n);
    bytesRead += got > 0 ? got : 0;
    return got;
}

struct AudioTrack : ::testing::Test {
    std::string path;
    mvMovie movie = nullptr;

    void SetUp() override
    {
        // The real audio medium, also when a test medium was registered.
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        const char *home = getenv("HOME");
        path = std::string(home ? home : "/tmp") + "/audio." + std::to_string(getpid());
        Params p;
        mvSetMovieDefaults(p.p, MV_FORMAT_XEL3);
        ASSERT_EQ(0, mvCreateFile(path.c_str(), p.p, nullptr, &movie));
    }
    void TearDown() override
    {
        if (movie) {
            mvDestroyMovie(movie);
        }
        unlink(path.c_str());
    }
    mvTrack Add(int width = 16, int format = 401, double rate = 8000, int channels = 1)
    {
        SoundFormat p(width, format, rate, channels);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, p.p, nullptr, &t)) << mvGetErrno();
        return t;
    }
    static std::vector<int16_t> Ramp(int n, int from = 0)
    {
        std::vector<int16_t> v((size_t)n);
        for (int i = 0; i < n; i++)
            v[(size_t)i] = (int16_t)((from + i) * 37 - 1000);
        return v;
    }
};

TEST_F(AudioTrack, CreationChecksTheParameters)
{
    struct {
        const char *what;
        int width, format;
        double rate;
        bool dropCompression;
    } cases[] = {
        {"24-bit samples", 24, 401, 8000, false},
        {"format 403", 16, 403, 8000, false},
        {"rate below 1", 16, 401, 0.5, false},
        {"no compression key", 16, 401, 8000, true},
    };
    for (auto c : cases) {
        SoundFormat p(c.width, c.format, c.rate, 1);
        if (c.dropCompression) {
            Params q;
            for (const char *k : {"DM_AUDIO_WIDTH", "DM_AUDIO_CHANNELS", "DM_AUDIO_FORMAT", "DM_AUDIO_RATE"})
                dmParamsCopyElem(p.p, k, q.p);
            dmParamsDestroy(p.p);
            dmParamsCreate(&p.p);
            dmParamsCopyAllElems(q.p, p.p);
        }
        mvTrack t = nullptr;
        mvClearErrno();
        EXPECT_EQ(-1, mvAddTrack(movie, MV_MEDIUM_AUDIO, p.p, nullptr, &t)) << c.what;
        EXPECT_EQ(MV_ERR_AUDIO_PARAMS, mvGetErrno()) << c.what;
        if (c.dropCompression) {
            EXPECT_STREQ("param missing: DM_AUDIO_COMPRESSION", __mvErrorDetail);
        }
    }
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(4);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 4, 8, s.data()));
    SoundFormat other(16, 401, 11025, 1);
    EXPECT_EQ(-1, mvAddTrackDataParams(t, other.p));
    EXPECT_EQ(MV_ERR_AUDIO_RATES, mvGetErrno());
}

// The native file keeps the default volume as a number: one that is not
// a finite number is refused, and the movie written reads back.
TEST_F(AudioTrack, ADefaultVolumeIsAFiniteNumber)
{
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(8);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 8, 16, s.data()));
    ASSERT_EQ(0, mvSetDefaultVol(t, 0.5)) << mvGetErrno();
    for (double v : {(double)NAN, (double)INFINITY, -(double)INFINITY}) {
        mvClearErrno();
        EXPECT_EQ(-1, mvSetDefaultVol(t, v)) << v;
        EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno()) << v;
    }
    EXPECT_EQ(0.5, mvGetDefaultVol(t));
    ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
    movie = nullptr;
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDWR, &movie)) << mvGetErrno() << " "
                                                           << __mvErrorDetail;
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &t));
    EXPECT_EQ(0.5, mvGetDefaultVol(t));
    // A new track is refused the same.
    SoundFormat p(16, 401, 8000, 1);
    ASSERT_EQ(0, dmParamsSetFloat(p.p, "DEFAULT_VOL", NAN));
    mvTrack other = nullptr;
    mvClearErrno();
    EXPECT_EQ(-1, mvAddTrack(movie, MV_MEDIUM_AUDIO, p.p, nullptr, &other));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    EXPECT_EQ(1, mvGetNumTracks(movie));
}

TEST_F(AudioTrack, StoresBigEndianAndReadsInHostOrder)
{
    mvTrack t = Add();
    const int16_t s[2] = {0x0102, -2};
    ASSERT_EQ(0, mvInsertFrames(t, 0, 2, sizeof s, (void *)s));
    unsigned char raw[4];
    ASSERT_EQ(0, mvReadTrackData(t, 0, 4, raw));
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x02, 0xFF, 0xFE}), std::vector<unsigned char>(raw, raw + 4));
    int16_t back[2] = {0, 0};
    ASSERT_EQ(0, mvReadFrames(t, 0, 2, sizeof back, back));
    EXPECT_EQ(s[0], back[0]);
    EXPECT_EQ(s[1], back[1]);
}

TEST_F(AudioTrack, PlaybackReadStopsAtTheEnd)
{
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(100);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 100, 200, s.data()));
    EXPECT_EQ(100, mvGetTrackLength(t));
    std::vector<int16_t> out(100, 0);
    int end = -1;
    ASSERT_EQ(0, __mvT_Read2scompAudioPlay(t, 0, 100, 200, out.data(), &end, nullptr));
    EXPECT_EQ(0, end);
    EXPECT_EQ(s, out);
    std::vector<int16_t> untouched(2, 77);
    ASSERT_EQ(0, __mvT_Read2scompAudioPlay(t, 99, 2, 4, untouched.data(), &end, nullptr));
    EXPECT_EQ(1, end);
    EXPECT_EQ(std::vector<int16_t>(2, 77), untouched);
}

TEST_F(AudioTrack, EmptyEditsAndVolumeZeroPlaySilence)
{
    struct {
        int width, format;
        unsigned stored, twos;   // a silent sample as stored, and as read
    } cases[] = {{16, 401, 0, 0}, {8, 402, 0x7f, 0xff}, {16, 402, 0x7fff, 0xffff}};
    for (auto c : cases) {
        mvTrack t = Add(c.width, c.format);
        std::vector<unsigned char> in(20 * (c.width / 8), 0x11);
        ASSERT_EQ(0, mvInsertFrames(t, 0, 20, (int64_t)in.size(), in.data()));
        std::vector<unsigned char> again = in;
        ASSERT_EQ(0, mvInsertFrames(t, 20, 20, (int64_t)in.size(), in.data()));
        EXPECT_EQ(again, in) << "the caller's buffer stays as given";
        ASSERT_EQ(0, mvInsertTrackGapAtTime(t, 10, 5, 8000));
        int bytes = c.width / 8;
        std::vector<unsigned char> out(5 * bytes, 0xEE);
        int64_t f = 0, b = 0;
        ASSERT_EQ(0, __mvAT_ReadFramesAtTime(t, 10, 5, 8000, (int64_t)out.size(), out.data(), &f, &b));
        EXPECT_EQ(5, f);
        for (int i = 0; i < 5; i++) {
            unsigned v = bytes == 1 ? out[i] : *(uint16_t *)&out[2 * i];
            EXPECT_EQ(c.stored, v) << c.width << "/" << c.format;
        }
        ASSERT_EQ(0, mvReadFrames(t, 10, 5, (int64_t)out.size(), out.data()));
        unsigned v = bytes == 1 ? out[0] : *(uint16_t *)&out[0];
        EXPECT_EQ(c.twos, v) << c.width << "/" << c.format;
        // Both inserts stored the same sound.
        std::vector<unsigned char> a(bytes), z(bytes);
        ASSERT_EQ(0, mvReadFrames(t, 0, 1, bytes, a.data()));
        ASSERT_EQ(0, mvReadFrames(t, 30, 1, bytes, z.data()));
        EXPECT_EQ(a, z);
        mvRemoveTrack(movie, t);
    }
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(10, 5), out(10, 99);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 10, 20, s.data()));
    ASSERT_EQ(0, mvSetTrackPlayVolume(t, 0.0));
    ASSERT_EQ(0, mvReadFrames(t, 0, 10, 20, out.data()));
    EXPECT_EQ(std::vector<int16_t>(10, 0), out);
}

TEST_F(AudioTrack, TheSameChunkTwiceCostsOneFileRead)
{
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(50);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 50, 100, s.data()));
    // The second chunk far from the first in the file (chunks near each
    // other are read together).
    std::vector<int16_t> far(40000);
    ASSERT_EQ(0, mvInsertFrames(Add(), 0, 40000, 80000, far.data()));
    ASSERT_EQ(0, mvInsertFrames(t, 50, 50, 100, s.data()));
    mvStorage storage = __mvMV_GetMovieStorage(movie);
    __mvS_CacheFile(storage, 0);
    realRead = storage->amRead;
    storage->amRead = CountingRead;
    std::vector<int16_t> out(10);
    reads = 0;
    ASSERT_EQ(0, mvReadFrames(t, 0, 10, 20, out.data()));
    int first = reads;
    EXPECT_GE(first, 1);
    ASSERT_EQ(0, mvReadFrames(t, 10, 10, 20, out.data()));
    EXPECT_EQ(first, reads);
    ASSERT_EQ(0, mvReadFrames(t, 60, 10, 20, out.data()));
    EXPECT_GT(reads, first);
    storage->amRead = realRead;
}

// Chunks lying near each other in the file, as chunks written one after
// another do, are read together: a thousand of one frame each take a few
// reads of the file forwards, and as few backwards, and play in order
// either way; once a write of the movie has moved them, they are read
// where they went.
TEST_F(AudioTrack, ChunksNearEachOtherAreReadTogether)
{
    mvTrack t = Add();
    const int n = 1000;
    std::vector<int16_t> s = Ramp(n);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(0, mvInsertFrames(t, i, 1, 2, &s[(size_t)i]));
    ASSERT_EQ(n, mvGetTrackNumDataIndex(t));
    mvStorage storage = __mvMV_GetMovieStorage(movie);
    realRead = storage->amRead;
    storage->amRead = CountingRead;
    for (int backward : {0, 1}) {
        reads = 0;
        std::vector<int16_t> out((size_t)n, 0);
        int64_t bytes = 0, frames = 0;
        mvAudioRenderArgs args = {backward ? n : 0, n, 8000, backward, 2 * (int64_t)n, &bytes,
                                  &frames, out.data(), nullptr, 1};
        ASSERT_EQ(0, __mvT_RenderToAudioBuffer(t, &args)) << mvGetErrno();
        if (backward)
            std::reverse(out.begin(), out.end());
        EXPECT_EQ(s, out) << (backward ? "backwards" : "forwards");
        EXPECT_LE(reads, 2 * (n / MV_AUDIO_AHEAD_CHUNKS + 2)) << (backward ? "backwards" : "forwards");
    }
    storage->amRead = realRead;
    int64_t was = -1, now = -1;
    ASSERT_EQ(0, mvGetTrackDataOffset(t, 0, &was));
    std::string title(5000, 't');
    ASSERT_EQ(0, mvSetTitle(movie, title.c_str()));
    ASSERT_EQ(0, mvWrite(movie)) << mvGetErrno();
    ASSERT_EQ(0, mvGetTrackDataOffset(t, 0, &now));
    EXPECT_NE(was, now);
    std::vector<int16_t> out((size_t)n, 0);
    ASSERT_EQ(0, mvReadFrames(t, 0, n, 2 * (int64_t)n, out.data()));
    EXPECT_EQ(s, out) << "after the write";
}

// A chunk kept from a read is read again once the data-params entry it is
// stored with is replaced (the list it was kept with is freed) or changed:
// an equal copy reads the same samples, one that says the samples are
// stored in the other byte order reads them swapped.
TEST_F(AudioTrack, AChunkIsReadAgainWhenItsEntryIsReplaced)
{
    struct Case {
        const char *what;
        int order;   // 0: as it is
        bool swapped;
    } cases[] = {
        {"an equal copy", 0, false},
        {"the other byte order", 2, true},
        {"back again", 1, false},
    };
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(20), out(20);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 20, 40, s.data()));
    ASSERT_EQ(0, mvReadFrames(t, 0, 20, 40, out.data()));
    for (const Case &c : cases) {
        Params entry;
        ASSERT_EQ(0, mvGetTrackDataParams(t, 0, entry.p));
        if (c.order)
            dmParamsSetEnum(entry.p, "MV_AUDIO_BYTE_ORDER", c.order);
        ASSERT_EQ(0, mvSetTrackDataParams(t, 0, entry.p)) << c.what;
        std::fill(out.begin(), out.end(), 0);
        ASSERT_EQ(0, mvReadFrames(t, 0, 20, 40, out.data())) << c.what;
        std::vector<int16_t> want = s;
        if (c.swapped)
            for (int16_t &v : want)
                v = (int16_t)(((uint16_t)v >> 8) | ((uint16_t)v << 8));
        EXPECT_EQ(want, out) << c.what;
    }
}

TEST_F(AudioTrack, WalksForwardsAndBackwardsOverEdits)
{
    mvTrack t = Add();
    std::vector<int16_t> s = Ramp(60);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 30, 60, s.data()));
    ASSERT_EQ(0, mvInsertFrames(t, 30, 30, 60, s.data() + 30));
    ASSERT_EQ(0, mvInsertTrackGapAtTime(t, 20, 10, 8000));
    ASSERT_EQ(0, mvCopyFramesAtTime(t, 5, 10, 8000, t, 70, 8000, 0));   // a second edit of the same data
    int64_t total = mvGetTrackDuration(t, 8000);
    ASSERT_EQ(80, total);
    std::vector<int16_t> fwd(80), bwd(80);
    int64_t f = 0, b = 0;
    ASSERT_EQ(0, __mvAT_RenderToAudioBuffer(t, 0, total, 8000, 0, 160, &b, &f, fwd.data(), nullptr, 1));
    EXPECT_EQ(80, f);
    EXPECT_EQ(160, b);
    ASSERT_EQ(0, __mvAT_RenderToAudioBuffer(t, total, total, 8000, 1, 160, &b, &f, bwd.data(), nullptr, 1));
    EXPECT_EQ(80, f);
    std::reverse(bwd.begin(), bwd.end());
    EXPECT_EQ(fwd, bwd);
    EXPECT_EQ(s[25], fwd[35]);
    EXPECT_EQ(0, fwd[22]);
    EXPECT_EQ(s[5], fwd[70]);

    EXPECT_EQ(-1, __mvAT_RenderToAudioBuffer(t, total, 10, 8000, 0, 160, &b, &f, fwd.data(), nullptr, 1));
    EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno());
    EXPECT_EQ(-1, __mvAT_RenderToAudioBuffer(t, 0, 10, 8000, 1, 160, &b, &f, fwd.data(), nullptr, 1));
    EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno());
    EXPECT_EQ(-1, __mvAT_RenderToAudioBuffer(t, 0, total, 8000, 0, 100, &b, &f, fwd.data(), nullptr, 1));
    EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno());

    // Frames inserted at frame 0 play first.
    std::vector<int16_t> head = {1, 2};
    ASSERT_EQ(0, mvInsertFrames(t, 0, 2, 4, head.data()));
    std::vector<int16_t> two(2);
    ASSERT_EQ(0, mvReadFrames(t, 0, 2, 4, two.data()));
    EXPECT_EQ(head, two);
}

TEST_F(AudioTrack, ChunksOfOtherFormatsComeOutInTheCallersFormat)
{
    mvTrack t = Add();
    std::vector<int16_t> s = {256, -512};
    ASSERT_EQ(0, mvInsertFrames(t, 0, 2, 4, s.data()));
    SoundFormat u8(8, 402, 8000, 1);
    dmParamsSetEnum(u8.p, "DM_MEDIUM", MV_MEDIUM_AUDIO);
    int index = mvAddTrackDataParams(t, u8.p);
    ASSERT_EQ(1, index);
    const unsigned char bytes[2] = {0x81, 0x7e};
    ASSERT_EQ(0, mvInsertTrackData(t, 2, 2, 2, 8000, 2, bytes, index, 1));
    SoundFormat want(16, 401, 8000, 1);
    int16_t out[4];
    int64_t f = 0, b = 0;
    ASSERT_EQ(0, __mvAT_RenderToAudioBuffer(t, 0, 4, 8000, 0, sizeof out, &b, &f, out, want.p, 1));
    EXPECT_EQ(4, f);
    EXPECT_EQ((std::vector<int16_t>{256, -512, 256, -512}), std::vector<int16_t>(out, out + 4));
}

// A long chunk (a minute of 22,050 Hz 16-bit stereo sound put in by one
// insert, 5.3 MB, which a native file stores big-endian) with single
// frames inserted over it is read in the parts a read needs (and the file
// written from it, which holds the pieces the frames play, as chunks of
// their own, reads the same): read a second at a time, rendered
// backwards a second at a time, read a second anywhere and read whole, it
// gives every frame as put in, and a read takes from the file about the
// bytes it gives, not the whole chunk again each time it comes back to it
// after an inserted frame.
TEST_F(AudioTrack, ALongChunkIsReadInTheParts)
{
    const int rate = 22050, n = 60 * rate, inserts = 30;
    const int64_t chunkBytes = 4 * (int64_t)n;
    mvTrack t = Add(16, 401, rate, 2);
    std::vector<int16_t> want((size_t)2 * n);
    for (int i = 0; i < n; i++) {
        want[2 * (size_t)i] = (int16_t)(i * 7);
        want[2 * (size_t)i + 1] = (int16_t)(-i * 3);
    }
    ASSERT_EQ(0, mvInsertFrames(t, 0, n, chunkBytes, want.data()));
    for (int k = 0; k < inserts; k++) {
        int at = (int)((int64_t)(2 * k + 1) * n / (2 * inserts)) + k;
        int16_t frame[2] = {(int16_t)(30000 + k), (int16_t)(-30000 - k)};
        ASSERT_EQ(0, mvInsertFrames(t, at, 1, 4, frame));
        want.insert(want.begin() + 2 * (ptrdiff_t)at, frame, frame + 2);
    }
    auto frames = [&](int first, int count) {
        return std::vector<int16_t>(want.begin() + 2 * (ptrdiff_t)first,
                                    want.begin() + 2 * ((ptrdiff_t)first + count));
    };
    const int length = n + inserts;
    SoundFormat stereo(16, 401, rate, 2);
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "written and opened again" : "as edited");
        if (written) {
            ASSERT_EQ(0, mvClose(movie)) << mvGetErrno();
            ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
            ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &t));
        }
        ASSERT_EQ(length, mvGetTrackLength(t));
        if (!written) {
            ASSERT_EQ(1 + inserts, mvGetTrackNumDataIndex(t));   // the file keeps the pieces
        }
        mvStorage storage = __mvMV_GetMovieStorage(movie);
        __mvS_CacheFile(storage, 0);
        realRead = storage->amRead;
        storage->amRead = CountingRead;

        bytesRead = 0;
        for (int f = 0; f < length; f += rate) {
            int count = std::min(rate, length - f);
            std::vector<int16_t> out((size_t)2 * count);
            ASSERT_EQ(0, mvReadFrames(t, f, count, 4 * (int64_t)count, out.data())) << f;
            ASSERT_EQ(frames(f, count), out) << "read from frame " << f;
        }
        EXPECT_LT(bytesRead, 2 * chunkBytes) << "read forwards";

        bytesRead = 0;
        for (int end = length; end > 0; end -= rate) {
            int count = std::min(rate, end);
            std::vector<int16_t> out((size_t)2 * count);
            int64_t b = 0, f = 0;
            ASSERT_EQ(0, mvRenderMovieToAudioBuffer(movie, end, count, rate, 1, stereo.p,
                                                    4 * (int64_t)count, out.data(), &b, &f))
                << mvGetErrno();
            ASSERT_EQ(count, f);
            std::vector<int16_t> forwards = frames(end - count, count);
            for (int i = 0; i < count; i++)
                ASSERT_TRUE(out[2 * (size_t)i] == forwards[2 * (size_t)(count - 1 - i)] &&
                            out[2 * (size_t)i + 1] == forwards[2 * (size_t)(count - 1 - i) + 1])
                    << "rendered backwards from frame " << end << ", frame " << i;
        }
        EXPECT_LT(bytesRead, 2 * chunkBytes) << "rendered backwards";

        for (int k = 0; k < 20; k++) {
            int first = (int)((int64_t)k * 7919 * rate % (length - rate));
            std::vector<int16_t> out((size_t)2 * rate);
            bytesRead = 0;
            ASSERT_EQ(0, mvReadFrames(t, first, rate, 4 * (int64_t)rate, out.data()));
            EXPECT_EQ(frames(first, rate), out) << "a second from frame " << first;
            EXPECT_LT(bytesRead, chunkBytes / 2) << "a second from frame " << first;
        }

        std::vector<int16_t> all((size_t)2 * length);
        ASSERT_EQ(0, mvReadFrames(t, 0, length, 4 * (int64_t)length, all.data()));
        EXPECT_TRUE(want == all) << "read whole";
        storage->amRead = realRead;
    }
}

}  // namespace
