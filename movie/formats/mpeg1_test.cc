// MPEG-1 reader: files made by ffmpeg and mjpegtools
// (testdata/mpeg1/make_movies.sh) and damaged copies
// (testdata/mpeg1/make_damaged.py), opened as read-only movies whose
// tracks decode from the file; lengths against ffprobe's frame counts,
// pictures and sound against ffmpeg's own decoding.
#include "movie/formats/file_formats.h"
#include "movie/formats/format_test_support.h"
#include "movie/formats/packets_testing.h"
#include "movie/model/model_test_support.h"
#include "okds/tool_testing.h"
#include "platform/compress/compress_testing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace movietest;

namespace {

// Opens small MPEG-1 fixtures through the public movie calls and compares what the tracks give
// with independent evidence: ffprobe's counts, ffmpeg's decoding, a parse of the packets done
// here, or a second way of reading the same file. The tests derived from Mpeg1Format share one
// movie pointer, filled by Open, searched by Track and destroyed in TearDown, so a test that opens
// a second file has to destroy and clear the first. Comparisons that need an outside tool are
// skipped when it gives nothing. The later tests cut or damage streams and expect the reader to
// end early but tidily, with the same range error and length as at a normal end.
std::string Mpeg1MovieFixture(const char *name)
{
    return FormatFixture(std::string("mpeg1/") + name);
}

// ffprobe's counts of decoded frames of the first video and the first
// sound stream of a file (0 for a kind it lacks); false when ffprobe cannot
// run.
bool FfprobeFrames(const std::string &file, int *video, int *sound)
{
    // Counting makes ffprobe decode the streams, so the numbers do not rest on what the headers
    // claim. No output at all is taken as a tool that could not run, and the two counts are then
    // left untouched.
    std::string out = ToolOutput({"ffprobe", "-v", "quiet", "-count_frames", "-show_entries",
                                  "stream=codec_type,nb_read_frames", "-of", "csv=p=0", file});
    if (out.empty())
        return false;
    FfprobeFrameCounts(out, video, sound);
    return true;
}

// ffmpeg's decoding of a file: pictures as bytes X,B,G,R top row first, or
// sound as interleaved 16-bit host-order samples; empty when it cannot run.
std::vector<unsigned char> FfmpegDecode(const std::string &file, bool pictures)
{
    TempPath out("mpeg1-decoded");
    // One thread and, for pictures, passthrough timing: no picture is repeated or dropped to fit a
    // frame rate, so picture n of the output is the n-th one decoded and can be found by its
    // offset alone.
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-threads", "1", "-i", file};
    if (pictures)
        cmd.insert(cmd.end(), {"-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
                               "-pix_fmt", "0bgr", "-"});
    else
        cmd.insert(cmd.end(), {"-map", "0:a", "-f", "s16le", "-"});
    // An empty result means no comparison is possible; the callers skip on it rather than fail.
    if (RunTool(cmd, out.path) != 0)
        return {};
    return ReadFile(out.path);
}

// Owns the movie under test. A non-null pointer at the end is destroyed and that call must
// succeed, so tests which destroy the movie themselves set it to null to keep TearDown from doing
// it twice.
class Mpeg1Format : public ::testing::Test {
protected:
    void SetUp() override { mvClearErrno(); }
    void TearDown() override
    {
        if (movie) {
            EXPECT_EQ(0, mvDestroyMovie(movie));
        }
    }

    // Opens a fixture into movie.
    ::testing::AssertionResult Open(const char *name, int flags = 0)
    {
        // The old pointer is dropped without being destroyed, so an earlier movie must already be
        // gone. Null also holds if the open fails, which leaves TearDown nothing to destroy.
        movie = nullptr;
        mvClearErrno();
        if (mvOpenFile(Mpeg1MovieFixture(name).c_str(), O_RDONLY | flags, &movie) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << ": error " << mvGetErrno() << " " << __mvErrorDetail;
    }

    mvTrack Track(mvMedium medium)
    {
        mvTrack t = nullptr;
        // A missing track is recorded as a failure but does not stop the test, so callers assert
        // on the pointer before using it.
        EXPECT_EQ(0, mvFindTrackByMedium(movie, medium, &t));
        return t;
    }

    mvMovie movie = nullptr;
};

// Each file fails at a different stage: a.mpg passes the stream probe but has no video stream,
// a.mp2 starts with neither of the two start codes __mvIsMPEG1File accepts, and headonly.mpg makes
// a compression-library call fail.
TEST_F(Mpeg1Format, FilesWithoutPicturesOrStreamsAreRefused)
{
    struct {
        const char *file;
        int error;
    } cases[] = {
        {"a.mpg", MV_ERR_MPEG1_NO_IMAGE},     // sound only, in a system stream
        {"a.mp2", MV_ERR_NOT_MOVIE},          // a bare sound stream is no movie
        {"headonly.mpg", MV_ERR_COMPRESSION}, // headers only: no sequence header
    };
    for (auto c : cases) {
        mvMovie m = nullptr;
        mvClearErrno();
        EXPECT_EQ(-1, mvOpenFile(Mpeg1MovieFixture(c.file).c_str(), O_RDONLY, &m)) << c.file;
        EXPECT_EQ(c.error, mvGetErrno()) << c.file << " " << __mvErrorDetail;
        // The reader stores its result only as its last step, so a refused file leaves the
        // caller's pointer alone.
        EXPECT_EQ(nullptr, m);
    }
}

// Mean of one byte of every pixel of an XBGR frame (1 B, 2 G, 3 R).
double Mean(const unsigned char *frame, size_t bytes, int channel)
{
    // Starts at the wanted byte and steps a whole pixel, so a 64x48 frame of 12288 bytes averages
    // 3072 values. The size must be a nonzero multiple of 4.
    double sum = 0;
    for (size_t i = (size_t)channel; i < bytes; i += 4)
        sum += frame[i];
    return sum / (double)(bytes / 4);
}

// Checks each parameter that add_image_track and add_audio_track copy from the decoders' headers,
// for system streams and a bare video stream, with and without sound.
TEST_F(Mpeg1Format, FilesOfTwoProducersOpenAsReadOnlyMovies)
{
    struct {
        const char *file;
        int width, height;
        bool audio;
        double audioRate;
        int channels;
    } cases[] = {
        {"av.mpg", 48, 32, true, 32000.0, 2},
        {"v.m1v", 48, 32, false, 0, 0},
        {"count.mpg", 64, 48, false, 0, 0},
        {"mplex.mpg", 64, 48, true, 48000.0, 2},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Open(c.file));
        EXPECT_EQ(MV_FORMAT_MPEG1, mvGetFileFormat(movie));
        EXPECT_TRUE(mvIsReadOnly(movie));
        EXPECT_EQ(c.audio ? 2 : 1, mvGetNumTracks(movie));
        EXPECT_EQ(25, mvGetMovieTimeScale(movie));
        mvTrack image = Track(MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, image);
        EXPECT_STREQ("MPEG-1 Video", mvGetImageCompression(image));
        EXPECT_EQ(c.width, mvGetImageWidth(image));
        EXPECT_EQ(c.height, mvGetImageHeight(image));
        EXPECT_EQ(25.0, mvGetImageRate(image));
        EXPECT_EQ(1101, mvGetImageOrientation(image));
        EXPECT_EQ(0, mvGetImageInterlacing(image));
        EXPECT_EQ(1001, mvGetImagePacking(image));
        EXPECT_EQ(1.0, dmParamsGetFloat(mvGetParams(image), "DM_IMAGE_PIXEL_ASPECT"));
        int frames = 0, soundFrames = 0;
        bool probed = FfprobeFrames(Mpeg1MovieFixture(c.file), &frames, &soundFrames);
        // Without ffprobe only the two length checks are left out; the parameters are still
        // tested.
        if (probed) {
            EXPECT_EQ(frames, mvGetTrackLength(image)) << "the prescan counts ffprobe's frames";
        }
        if (c.audio) {
            mvTrack audio = Track(MV_MEDIUM_AUDIO);
            ASSERT_NE(nullptr, audio);
            EXPECT_STREQ("MPEG-1 Audio", mvGetAudioCompression(audio));
            EXPECT_EQ(401, mvGetAudioFormat(audio));
            EXPECT_EQ(16, mvGetAudioWidth(audio));
            EXPECT_EQ(c.channels, mvGetAudioChannels(audio));
            EXPECT_EQ(c.audioRate, mvGetAudioRate(audio));
            if (probed) {
                // An MPEG-1 Layer II frame decodes to 1152 samples a channel, and the track's
                // length counts one sample of each channel together: 10 decoder frames would make
                // 11520, mono or stereo.
                EXPECT_EQ(soundFrames * 1152, mvGetTrackLength(audio));
            }
        }
        int64_t bytes = (int64_t)c.width * c.height * 4;
        std::vector<unsigned char> frame((size_t)bytes);
        // The buffer has exactly the size of one frame, so the refusal comes from the movie being
        // read-only and not from a bad size.
        EXPECT_EQ(-1, mvInsertFrames(image, 0, 1, bytes, frame.data()));
        EXPECT_EQ(0, mvDestroyMovie(movie));
        movie = nullptr;
    }
}

TEST_F(Mpeg1Format, WithoutPrescanTheLengthIsLearntAtTheEnd)
{
    ASSERT_TRUE(Open("av.mpg", MV_OPEN_NO_PRESCAN));
    mvTrack image = Track(MV_MEDIUM_IMAGE), audio = Track(MV_MEDIUM_AUDIO);
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, audio);
    // -1 stands for a length not yet known: with the prescan off, opening does not count the
    // frames.
    EXPECT_EQ(-1, mvGetTrackLength(image));
    EXPECT_EQ(-1, mvGetTrackLength(audio));
    std::vector<unsigned char> frame(48 * 32 * 4);
    EXPECT_EQ(0, mvReadFrames(image, 3, 1, (int64_t)frame.size(), frame.data()));
    EXPECT_EQ(-1, mvGetTrackLength(image)) << "the end is not met yet";
    mvClearErrno();
    // av.mpg has 20 pictures. Frame 3 was reached without meeting the end; looking for frame 25
    // runs into it, which fails the read but settles the length at 20.
    EXPECT_EQ(-1, mvReadFrames(image, 25, 1, (int64_t)frame.size(), frame.data()));
    EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
    EXPECT_EQ(20, mvGetTrackLength(image));
}

TEST_F(Mpeg1Format, ReadingPastTheEndGivesTheFramesThereAre)
{
    ASSERT_TRUE(Open("count5.m1v", MV_OPEN_NO_PRESCAN));
    mvTrack image = Track(MV_MEDIUM_IMAGE);
    ASSERT_NE(nullptr, image);
    const size_t bytes = 64 * 48 * 4;
    std::vector<unsigned char> frames(bytes * 10);
    mvClearErrno();
    // Asks for ten frames of a five-frame stream. The call fails as a whole, yet the five frames
    // that exist must already be in the buffer, in order from its start.
    EXPECT_EQ(-1, mvReadFrames(image, 0, 10, (int64_t)frames.size(), frames.data()));
    EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
    EXPECT_EQ(5, mvGetTrackLength(image));
    // The fixture's red level rises by 20 a picture: 0, 20, 40, 60, 80. A tolerance of 8 absorbs
    // coding loss but is under half a step, so a picture one place off cannot pass.
    for (int n = 0; n < 5; n++)
        EXPECT_NEAR(n * 20, Mean(frames.data() + n * bytes, bytes, 3), 8) << "frame " << n;
}

TEST_F(Mpeg1Format, FramesComeInDisplayOrderAndMatchFfmpeg)
{
    ASSERT_TRUE(Open("count.mpg"));
    mvTrack image = Track(MV_MEDIUM_IMAGE);
    ASSERT_NE(nullptr, image);
    const size_t bytes = 64 * 48 * 4;
    std::vector<unsigned char> frame(bytes);
    // Out of order on purpose: backwards, then across the B frames.
    for (int n : {9, 3, 0, 1, 2, 7, 4, 8, 5, 6}) {
        // Going from frame 9 back to 3 cannot be served by decoding onward, and B pictures are
        // stored after a later picture they depend on, so a reader that returned stored order
        // would show the wrong red level here.
        ASSERT_EQ(0, mvReadFrames(image, n, 1, (int64_t)bytes, frame.data())) << n;
        EXPECT_NEAR(n * 20, Mean(frame.data(), bytes, 3), 8) << "frame " << n;
        // Green stays near zero throughout, which catches channels taken from the wrong byte.
        EXPECT_NEAR(0, Mean(frame.data(), bytes, 2), 8) << "frame " << n;
    }

    // Frame 13 of av.mpg against ffmpeg's frame 13 (bottom row first here).
    EXPECT_EQ(0, mvDestroyMovie(movie));
    movie = nullptr;
    std::vector<unsigned char> theirs = FfmpegDecode(Mpeg1MovieFixture("av.mpg"), true);
    if (theirs.empty())
        GTEST_SKIP() << "ffmpeg cannot run";
    ASSERT_TRUE(Open("av.mpg"));
    const int w = 48, h = 32, n = 13;
    // Frame 13 is the fourteenth, so ffmpeg's output must hold at least 14 * 48 * 32 * 4 = 86016
    // bytes before it is indexed.
    ASSERT_GE(theirs.size(), (size_t)(n + 1) * w * h * 4);
    std::vector<unsigned char> ours((size_t)w * h * 4);
    ASSERT_EQ(0, mvReadFrames(Track(MV_MEDIUM_IMAGE), n, 1, (int64_t)ours.size(), ours.data()));
    int worst = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int ch = 1; ch < 4; ch++) {
                // Our rows run bottom to top and ffmpeg's top to bottom: for y = 0 this takes our
                // row 31 and, one line below, ffmpeg's row 13 * 32 + 0 = 416. Byte 0 of a pixel
                // carries no colour, so ch starts at 1.
                int a = ours[((size_t)(h - 1 - y) * w + x) * 4 + ch];
                int b = theirs[(((size_t)n * h + y) * w + x) * 4 + ch];
                worst = std::max(worst, std::abs(a - b));
            }
    // Two decoders may round the inverse transform and the colour conversion differently, so
    // equality is not asked for; the largest single difference is bounded, not the average.
    EXPECT_LE(worst, 6);
}

TEST_F(Mpeg1Format, SoundMatchesFfmpeg)
{
    std::vector<unsigned char> theirs = FfmpegDecode(Mpeg1MovieFixture("av.mpg"), false);
    if (theirs.empty())
        GTEST_SKIP() << "ffmpeg cannot run";
    ASSERT_TRUE(Open("av.mpg"));
    mvTrack audio = Track(MV_MEDIUM_AUDIO);
    ASSERT_NE(nullptr, audio);
    const int frames = 4000; // a few decoder frames, not on their bounds
    // Four bytes for each stereo 16-bit frame: frames 1000 to 4999 need 20000 bytes. They start
    // inside the first decoder frame (0 to 1151) and end inside the fifth (4608 to 5759), so
    // partial frames at both ends are tested.
    ASSERT_GE(theirs.size(), (size_t)(1000 + frames) * 4);
    std::vector<int16_t> ours((size_t)frames * 2);
    ASSERT_EQ(0, mvReadFrames(audio, 1000, frames, (int64_t)ours.size() * 2, ours.data()));
    int worst = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        // i counts single samples, two a frame, so the start of 1000 frames is skipped as 2000
        // samples, or 4000 bytes. The bytes are joined low first, as s16le stores them, whatever
        // the host's order.
        const unsigned char *b = &theirs[(1000 * 2 + i) * 2];
        int16_t s = (int16_t)(b[0] | b[1] << 8);
        worst = std::max(worst, std::abs(ours[i] - s));
    }
    EXPECT_LE(worst, 1);
}

// Follows the flag from mvOpenFile through the movie's bandwidth field and bandwidth_code to the
// decoder. No flag and 0x20000 both fall to the default, code 2.
TEST_F(Mpeg1Format, BandwidthCodesFollowTheOpenFlags)
{
    struct {
        int flags, code;
    } cases[] = {{0, 2}, {0x20000, 2}, {0x40000, 1}, {0x60000, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.flags);
        // Empties the record before the open, because the probe already sets a code there and an
        // earlier case's codes would otherwise be checked against this one.
        clClearRecordedBandwidths();
        ASSERT_TRUE(Open("av.mpg", MV_OPEN_NO_PRESCAN | c.flags));
        mvTrack audio = Track(MV_MEDIUM_AUDIO);
        ASSERT_NE(nullptr, audio);
        std::vector<int16_t> sound(1152 * 2);
        // Decodes one decoder frame, so that codes set while the track is read are recorded as
        // well as those of the probe.
        EXPECT_EQ(0, mvReadFrames(audio, 0, 1152, (int64_t)sound.size() * 2, sound.data()));
        int codes[256];
        int n = clRecordedBandwidths(codes, 256);
        ASSERT_GT(n, 0);
        // Keeps the loop below within the array.
        ASSERT_LE(n, 256);
        for (int i = 0; i < n; i++)
            EXPECT_EQ(c.code, codes[i]) << "set " << i;
        EXPECT_EQ(0, mvDestroyMovie(movie));
        movie = nullptr;
    }
}

// Where each picture of a system stream is whole: for every picture, in
// stream order, the end of the video packet that holds its last byte (a
// picture runs to the next picture, group or sequence header, or the
// sequence end); *firstPacket gets the end of the first video packet.
std::vector<size_t> WholePictureEnds(const std::vector<unsigned char> &b, size_t *firstPacket)
{
    // Works in two passes: the first strips the packets down to the bare video stream, the second
    // looks for start codes in it. Searching the file directly would miss a start code split
    // between two packets.
    std::vector<unsigned char> es;
    std::vector<std::pair<size_t, size_t>> packets;  // elementary end, file end
    size_t i = 0;
    // Six bytes are needed for a start code and the length after it.
    while (i + 6 <= b.size()) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
            i++;
            continue;
        }
        int code = b[i + 3];
        // These codes have no length field: an MPEG-1 pack header is 12 bytes in all, and the
        // others are stepped over as bare 4-byte codes.
        if (code < 0xBB) {
            i += code == 0xBA ? 12 : 4;
            continue;
        }
        // The length counts the bytes after itself: a packet at 0 with length bytes 07 E8 (2024)
        // ends at 2030.
        size_t end = i + 6 + (size_t)(b[i + 4] << 8 | b[i + 5]);
        if (end > b.size())
            break;
        if (code >= 0xE0 && code <= 0xEF) {
            size_t j = i + 6;
            // Skips the MPEG-1 packet header: stuffing bytes, an optional 2-byte buffer size
            // marked 01, then 5 bytes for one time stamp, 10 for two, or a single byte for none.
            while (j < end && b[j] == 0xFF)
                j++;
            if (j < end && (b[j] & 0xC0) == 0x40)
                j += 2;
            j += j < end && (b[j] & 0xF0) == 0x20 ? 5 : j < end && (b[j] & 0xF0) == 0x30 ? 10 : 1;
            // The header skip may step past a very short packet; the minimum then makes the range
            // empty instead of reversed.
            es.insert(es.end(), b.begin() + (long)std::min(j, end), b.begin() + (long)end);
            // Both ends are exclusive and grow from packet to packet, which the binary search
            // below relies on.
            packets.push_back({es.size(), end});
        }
        i = end;
    }
    *firstPacket = packets.empty() ? b.size() : packets[0].second;
    std::vector<size_t> starts, closers;
    for (size_t k = 0; k + 4 <= es.size(); k++)
        if (es[k] == 0 && es[k + 1] == 0 && es[k + 2] == 1) {
            int code = es[k + 3];
            if (code == 0)
                starts.push_back(k);
            // Slice codes are not listed, since slices are part of their picture. Picture codes go
            // into both lists, because one picture ends where the next begins.
            if (code == 0 || code == 0xB3 || code == 0xB7 || code == 0xB8)
                closers.push_back(k);
        }
    std::vector<size_t> ends;
    for (size_t start : starts) {
        // The picture's own start is among the closers, so the search must be for one strictly
        // after it.
        auto next = std::upper_bound(closers.begin(), closers.end(), start);
        size_t last = (next == closers.end() ? es.size() : *next) - 1;
        // Finds the first packet whose elementary end lies beyond the last byte. With ends 2000
        // and 4000, byte 1999 is in the first packet and byte 2000 in the second; SIZE_MAX makes
        // an end equal to the byte count as too early. The last byte lies inside the collected
        // stream, so a packet is always found.
        auto holder = std::upper_bound(packets.begin(), packets.end(),
                                       std::make_pair(last, SIZE_MAX));
        ends.push_back(holder->second);
    }
    return ends;
}

// slices.mpg: 5 s at 30 frames/s with sound, made by ffmpeg's encoder on 8
// threads, which cuts every picture into 8 slices.  Cut at every 1 KB, the
// file opens (unless the cut comes before the first video packet) with the
// whole pictures before the cut, with prescan and without: the last is the
// whole file's frame, and reading the one after fails as the end.
TEST_F(Mpeg1Format, FilesCutAnywhereOpenWithTheWholePicturesBeforeTheCut)
{
    const std::vector<unsigned char> whole = ReadFile(Mpeg1MovieFixture("slices.mpg"));
    size_t firstPacket = 0;
    const std::vector<size_t> ends = WholePictureEnds(whole, &firstPacket);
    // 5 s at 30 frames a second; this also checks the parser above before its results are used as
    // the expectation.
    ASSERT_EQ(150u, ends.size());
    ASSERT_TRUE(Open("slices.mpg"));
    // The uncut movie stays open for the whole test to supply the right pictures; the cut ones use
    // the local m.
    mvTrack reference = Track(MV_MEDIUM_IMAGE);
    ASSERT_NE(nullptr, reference);
    const size_t bytes = 352 * 240 * 4;
    std::vector<unsigned char> ours(bytes), theirs(bytes);
    TempPath cutFile("slices-cut.mpg");
    int fd = open(cutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    size_t written = 0;
    for (size_t cut = 1024; cut < whole.size(); cut += 1024) {
        // The same file grows by 1024 bytes a round, so it is always the first cut bytes of the
        // whole without being rewritten.
        ASSERT_EQ((ssize_t)(cut - written), write(fd, whole.data() + written, cut - written));
        written = cut;
        // A picture counts once the packet with its last byte is complete: if packets closing
        // pictures ended at 2030, 4060 and 6090, a cut at 4096 would give 2.
        const int expected = (int)std::count_if(ends.begin(), ends.end(),
                                                [&](size_t e) { return e <= cut; });
        for (int flags : {0, MV_OPEN_NO_PRESCAN}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + (flags ? " without prescan" : ""));
            mvMovie m = nullptr;
            mvClearErrno();
            int rc = mvOpenFile(cutFile.c_str(), O_RDONLY | flags, &m);
            // No video data is there for the decoder's header, so the open fails and there is no
            // movie to destroy.
            if (cut < firstPacket) {
                EXPECT_EQ(-1, rc);
                EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
                continue;
            }
            ASSERT_EQ(0, rc) << mvGetErrno() << " " << __mvErrorDetail;
            mvTrack image = FindTrack(m, MV_MEDIUM_IMAGE);
            ASSERT_NE(nullptr, image);
            // With prescan the count is known at once and may be 0, when the cut falls inside the
            // first picture; without it the length is unknown until a read meets the end.
            EXPECT_EQ(flags ? -1 : expected, mvGetTrackLength(image));
            if (expected > 0) {
                ASSERT_EQ(0, mvReadFrames(image, expected - 1, 1, (int64_t)bytes, ours.data()))
                    << mvGetErrno() << " " << __mvErrorDetail;
                ASSERT_EQ(0, mvReadFrames(reference, expected - 1, 1, (int64_t)bytes,
                                          theirs.data()));
                // The same decoder made both pictures, so they must agree byte for byte; a missing
                // slice would show as a difference.
                EXPECT_TRUE(ours == theirs) << "frame " << expected - 1 << " is no whole picture";
            }
            mvClearErrno();
            // Frame numbers start at 0, so number expected is the first that is not there. The
            // failed read also teaches the movie opened without prescan its length, checked two
            // lines on.
            EXPECT_EQ(-1, mvReadFrames(image, expected, 1, (int64_t)bytes, ours.data()));
            EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno()) << __mvErrorDetail;
            EXPECT_EQ(expected, mvGetTrackLength(image));
            EXPECT_EQ(0, mvDestroyMovie(m));
        }
    }
    close(fd);
}

// lateseq.mpg (752 bytes, damaged): its first picture comes before the
// sequence header, and its last, a B picture, is ended by the end of the
// file.  Each frame is the same picture with prescan and without, in any
// order of reading, the length is the same, and the pictures are ffmpeg's.
TEST_F(Mpeg1Format, ADamagedStreamReadsTheSameWithAndWithoutPrescan)
{
    const int w = 48, h = 32;
    const size_t bytes = (size_t)w * h * 4;
    struct {
        int flags;
        std::vector<int> order;
    } runs[] = {
        {0, {0, 1, 2}},
        {MV_OPEN_NO_PRESCAN, {0, 1, 2}},
        {MV_OPEN_NO_PRESCAN, {2, 1, 0}},
        {MV_OPEN_NO_PRESCAN, {1, 0, 2}},
        {0, {2, 0, 1}},
    };
    // Holds the pictures of the first run, against which the later runs are compared; a fault
    // common to every run is left to the ffmpeg comparison at the end.
    std::vector<std::vector<unsigned char>> first;
    for (const auto &run : runs) {
        std::string what = std::string(run.flags ? "without" : "with") + " prescan, from frame " +
                           std::to_string(run.order[0]);
        SCOPED_TRACE(what);
        ASSERT_TRUE(Open("lateseq.mpg", run.flags));
        mvTrack image = Track(MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(run.flags ? -1 : 3, mvGetTrackLength(image));
        std::vector<std::vector<unsigned char>> frames(3, std::vector<unsigned char>(bytes));
        // Pictures are filed by frame number and not by the order read, so runs with different
        // orders can be compared directly.
        for (int n : run.order)
            ASSERT_EQ(0, mvReadFrames(image, n, 1, (int64_t)bytes, frames[(size_t)n].data()))
                << "frame " << n << ": " << mvGetErrno() << " " << __mvErrorDetail;
        mvClearErrno();
        // The failing read is handed the buffer of frame 0, which is compared afterwards, so it
        // should leave that picture as it was.
        EXPECT_EQ(-1, mvReadFrames(image, 3, 1, (int64_t)bytes, frames[0].data()));
        EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
        EXPECT_EQ(3, mvGetTrackLength(image));
        if (first.empty())
            first = frames;
        for (size_t n = 0; n < 3; n++)
            EXPECT_TRUE(frames[n] == first[n]) << "frame " << n;
        EXPECT_EQ(0, mvDestroyMovie(movie));
        movie = nullptr;
    }
    std::vector<unsigned char> theirs = FfmpegDecode(Mpeg1MovieFixture("lateseq.mpg"), true);
    if (theirs.empty())
        GTEST_SKIP() << "ffmpeg cannot run";
    // Exactly three pictures, 18432 bytes: ffmpeg too must find the early picture and the one
    // ended by the end of the file.
    ASSERT_EQ(3 * bytes, theirs.size());
    for (int n = 0; n < 3; n++) {
        int worst = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int ch = 1; ch < 4; ch++)
                    worst = std::max(worst, std::abs(first[(size_t)n][((size_t)(h - 1 - y) * w + x) * 4 + ch] -
                                                     theirs[(((size_t)n * h + y) * w + x) * 4 + ch]));
        EXPECT_LE(worst, 6) << "frame " << n;
    }
}

// Damaged copies of busy.mpg (10 frames): whatever survives opens, and
// reading on ends as the end of the stream.
TEST_F(Mpeg1Format, DamagedStreamsEndAsTheEndOfTheStream)
{
    for (const char *file : {"cut.mpg", "badpack.mpg", "peslong.mpg"}) {
        for (int flags : {0, MV_OPEN_NO_PRESCAN}) {
            SCOPED_TRACE(std::string(file) + (flags ? " without prescan" : ""));
            ASSERT_TRUE(Open(file, flags));
            mvTrack image = Track(MV_MEDIUM_IMAGE);
            ASSERT_NE(nullptr, image);
            const size_t bytes = 64 * 48 * 4;
            std::vector<unsigned char> frame(bytes);
            int n = 0;
            mvClearErrno();
            // The limit of 12 lies above the 10 pictures of the undamaged file, so a reader that
            // invented frames would stop here and fail the next check instead of looping on.
            while (n < 12 && mvReadFrames(image, n, 1, (int64_t)bytes, frame.data()) == 0)
                n++;
            EXPECT_LE(n, 10);
            EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
            // Whatever number survived the damage, the length must agree with the frames that
            // could really be read.
            EXPECT_EQ(n, mvGetTrackLength(image));
            mvTrack audio = nullptr;
            // The sound track is tested only if the open found one. The request for 16 decoder
            // frames, 18432 samples a channel, is meant to run past its end and must fail with the
            // same range error as the pictures.
            if (mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &audio) == 0) {
                std::vector<int16_t> sound(1152 * 16);
                mvClearErrno();
                EXPECT_EQ(-1, mvReadFrames(audio, 0, 1152 * 16, (int64_t)sound.size() * 2,
                                           sound.data()));
                EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
            }
            EXPECT_EQ(0, mvDestroyMovie(movie));
            movie = nullptr;
        }
    }
}

}  // namespace
