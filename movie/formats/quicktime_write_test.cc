// QuickTime writer: movies written here are judged by ffprobe and ffmpeg and
// read back by our reader; the header's fields for the edge cases are
// checked in the written atoms.
#include "movie/formats/file_formats.h"
#include "movie/formats/format_test_support.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "okds/okbytes.h"
#include "okds/tool_testing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

using namespace movietest;

namespace {

using Bytes = std::vector<unsigned char>;

// Runs a tool with its standard output into a file; the output, or empty
// when the tool cannot run or fails.
std::string Run(std::vector<std::string> args)
{
    return ToolOutput(std::move(args));
}

// ffprobe's "key=value" lines of one stream.
std::map<std::string, std::string> Stream(const std::string &file, const char *selector)
{
    std::string text = Run({"ffprobe", "-v", "error", "-select_streams", selector,
                            "-show_entries",
                            "stream=codec_name,codec_tag_string,width,height,nb_frames,"
                            "sample_rate,channels,bits_per_coded_sample",
                            "-of", "default=nw=1", file});
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// ffprobe's packets of one stream as "size,pos".
std::vector<std::string> Packets(const std::string &file, const char *selector)
{
    std::string text = Run({"ffprobe", "-v", "error", "-select_streams", selector,
                            "-show_entries", "packet=pos,size", "-of", "csv=p=0", file});
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

Bytes FfmpegOutput(const std::string &file, const char *selector, const char *format,
             const char *pixelFormat)
{
    TempPath out("qtw-decoded");
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", file, "-map", selector,
                                     "-f", format};
    if (pixelFormat) {
        args.push_back("-pix_fmt");
        args.push_back(pixelFormat);
    }
    args.push_back(out.path);
    if (Run(args).empty() && ReadFile(out.path).empty())
        return {};
    return ReadFile(out.path);
}

bool ToolsRun()
{
    return !Run({"ffprobe", "-version"}).empty();
}

// The n-th "trak" of the "moov".
Bytes Trak(const Bytes &file, int n)
{
    size_t moovAt;
    Bytes moov = FindAtom(file, {"moov"}, &moovAt);
    size_t p = 0;
    while (p + 8 <= moov.size()) {
        uint32_t size = okGetBE32(&moov[p]);
        if (size < 8)
            break;
        if (!memcmp(&moov[p + 4], "trak", 4) && n-- == 0)
            return Bytes(moov.begin() + (long)p, moov.begin() + (long)(p + size));
        p += size;
    }
    return {};
}

class QuickTimeWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

mvMovie NewMovie(const std::string &path)
{
    Params p;
    EXPECT_EQ(0, mvSetMovieDefaults(p, MV_FORMAT_QT));
    mvMovie m = nullptr;
    EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m)) << mvGetErrno();
    return m;
}

mvTrack AddImage(mvMovie m, const char *scheme, int width, int height, int packing = 1090,
                 double rate = 12.0)
{
    Params ip;
    dmSetImageDefaults(ip, width, height, packing);
    dmParamsSetFloat(ip, "DM_IMAGE_RATE", rate);
    dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", scheme);
    dmParamsSetFloat(ip, "DM_IMAGE_QUALITY_SPATIAL", 1.0);
    dmParamsSetFloat(ip, "DM_IMAGE_QUALITY_TEMPORAL", 1.0);
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t))
        << mvGetErrno() << " " << __mvErrorDetail;
    return t;
}

mvTrack AddAudio(mvMovie m, int width, double rate, int channels, int format = 401)
{
    Params ap;
    dmSetAudioDefaults(ap, width, rate, channels);
    dmParamsSetEnum(ap, "DM_AUDIO_FORMAT", format);
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, ap, nullptr, &t)) << mvGetErrno();
    return t;
}

// Frame f of a width x height picture as the library hands frames over:
// bottom row first, each pixel X, B, G, R with X 0.
Bytes RampPicture(int width, int height, int f)
{
    Bytes b((size_t)width * (size_t)height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *p = &b[((size_t)y * (size_t)width + (size_t)x) * 4];
            p[0] = 0;
            p[1] = (unsigned char)(x * 8 + f * 20);
            p[2] = (unsigned char)(y * 10);
            p[3] = (unsigned char)(f * 50 + x + y);
        }
    return b;
}

// Inserts n frames RampPicture(width, height, f) into an image track, keeping
// them in *frames.
void InsertPictures(mvTrack t, int width, int height, int n, std::vector<Bytes> *frames)
{
    for (int f = 0; f < n; f++) {
        frames->push_back(RampPicture(width, height, f));
        ASSERT_EQ(0, mvInsertFrames(t, f, 1, (int64_t)frames->back().size(), frames->back().data()))
            << "frame " << f << ": " << mvGetErrno() << " " << __mvErrorDetail;
    }
}

// Frames as ffmpeg decodes them to "argb": top row first, each pixel X R G B.
Bytes FfmpegArgb(const std::vector<Bytes> &frames, int width, int height)
{
    Bytes all;
    for (const Bytes &f : frames)
        for (int y = height - 1; y >= 0; y--)
            for (int x = 0; x < width; x++) {
                const unsigned char *p = &f[((size_t)y * (size_t)width + (size_t)x) * 4];
                all.insert(all.end(), {p[0], p[3], p[2], p[1]});
            }
    return all;
}

// Our reader gives back every frame written, and no more.
void ExpectFramesReadBack(mvTrack t, const std::vector<Bytes> &frames)
{
    int length = mvGetTrackLength(t);
    EXPECT_EQ((int)frames.size(), length);
    for (int f = 0; f < (int)frames.size() && f < length; f++) {
        Bytes back(frames[f].size());
        ASSERT_EQ(0, mvReadFrames(t, f, 1, (int64_t)back.size(), back.data())) << "frame " << f;
        ASSERT_TRUE(frames[f] == back) << "frame " << f << " is not the frame written";
    }
}

// Every frame of a file's image track as our reader reads it: RGBX frames
// of width x height.
std::vector<Bytes> FramesReadBack(const std::string &file, int width, int height)
{
    std::vector<Bytes> frames;
    mvMovie m = nullptr;
    if (mvOpenFile(file.c_str(), O_RDONLY, &m) != 0) {
        ADD_FAILURE() << file << " does not open: " << mvGetErrno();
        return frames;
    }
    mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
    for (int f = 0; t != nullptr && f < mvGetTrackLength(t); f++) {
        frames.emplace_back((size_t)width * (size_t)height * 4);
        if (mvReadFrames(t, f, 1, (int64_t)frames.back().size(), frames.back().data()) != 0) {
            ADD_FAILURE() << "frame " << f << ": " << mvGetErrno();
            break;
        }
    }
    EXPECT_EQ(0, mvDestroyMovie(m));
    return frames;
}

// Where a run of decoded frames of frameBytes each first differs from the
// frames expected: empty when they are the same.
std::string FirstDifference(const Bytes &expected, const Bytes &decoded, size_t frameBytes)
{
    size_t at = (size_t)(std::mismatch(expected.begin(), expected.end(), decoded.begin(),
                                       decoded.end()).first - expected.begin());
    if (at == expected.size() && decoded.size() == expected.size())
        return "";
    return std::to_string(decoded.size() / frameBytes) + " frames of " +
           std::to_string(expected.size() / frameBytes) + ", the first difference in frame " +
           std::to_string(at / frameBytes);
}

TEST_F(QuickTimeWriter, WrittenMovieIsReadByFfmpegAndByUs)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    TempPath file("qtw-movie.mov");
    mvMovie m = NewMovie(file.path);
    ASSERT_NE(nullptr, m);
    mvTrack image = AddImage(m, "Uncompressed Video", 32, 24);
    mvTrack audio = AddAudio(m, 16, 8000.0, 1);
    ASSERT_TRUE(image && audio);
    std::vector<Bytes> frames;
    ASSERT_NO_FATAL_FAILURE(InsertPictures(image, 32, 24, 4, &frames));
    std::vector<int16_t> samples(4000);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (int16_t)(i * 97 - 12000);
    ASSERT_EQ(0, mvInsertFrames(audio, 0, 2000, 4000, samples.data()));
    ASSERT_EQ(0, mvInsertFrames(audio, 2000, 2000, 4000, samples.data() + 2000));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;

    Bytes bytes = ReadFile(file.path);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(0, memcmp(&bytes[4], "mdat", 4));

    auto v = Stream(file.path, "v");
    EXPECT_EQ("raw ", v["codec_tag_string"]);
    EXPECT_EQ("32", v["width"]);
    EXPECT_EQ("24", v["height"]);
    EXPECT_EQ("4", v["nb_frames"]);
    auto a = Stream(file.path, "a");
    EXPECT_EQ("twos", a["codec_tag_string"]);
    EXPECT_EQ("8000", a["sample_rate"]);
    EXPECT_EQ("1", a["channels"]);

    // ffmpeg's frames are ours, top row first, as X R G B.
    Bytes decoded = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
    ASSERT_EQ(4u * 32 * 24 * 4, decoded.size());
    EXPECT_EQ(FfmpegArgb(frames, 32, 24), decoded);
    // ffmpeg's sound is ours.
    Bytes pcm = FfmpegOutput(file.path, "0:a", "s16le", nullptr);
    ASSERT_EQ(samples.size() * 2, pcm.size());
    std::vector<int16_t> heard(samples.size());
    for (size_t i = 0; i < heard.size(); i++)
        heard[i] = (int16_t)okGetLE16(&pcm[2 * i]);
    EXPECT_EQ(samples, heard);

    // Our reader: the same directory as ffprobe's packets, the same frames
    // and samples.
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
    EXPECT_EQ(MV_FORMAT_QT, mvGetFileFormat(m));
    image = FindTrack(m, MV_MEDIUM_IMAGE);
    audio = FindTrack(m, MV_MEDIUM_AUDIO);
    ASSERT_TRUE(image && audio);
    std::vector<std::string> ours;
    mvDirList *dl = __mvT_DirList(image);
    for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
        int64_t offset;
        int32_t size;
        ASSERT_EQ(0, __mvDL_DirEntry(dl, i, &offset, &size, nullptr, nullptr));
        ours.push_back(std::to_string(size) + "," + std::to_string(offset));
    }
    EXPECT_EQ(Packets(file.path, "v"), ours);
    EXPECT_EQ(12.0, mvGetImageRate(image));
    ASSERT_EQ(4, mvGetTrackLength(image));
    ExpectFramesReadBack(image, frames);
    ASSERT_EQ(4000, mvGetTrackLength(audio));
    std::vector<int16_t> back(samples.size());
    ASSERT_EQ(0, mvReadFrames(audio, 0, 4000, (int64_t)back.size() * 2, back.data()));
    EXPECT_EQ(samples, back);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(QuickTimeWriter, CompressedTracksDecodeInFfmpeg)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    struct {
        const char *scheme;
        const char *tag;
        int maxDifference;
    } cases[] = {{"Apple Animation", "rle ", 0}, {"JPEG", "jpeg", 24}};
    for (auto c : cases) {
        SCOPED_TRACE(c.scheme);
        TempPath file("qtw-codec.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        mvTrack t = AddImage(m, c.scheme, 32, 24);
        ASSERT_NE(nullptr, t);
        std::vector<Bytes> frames;
        ASSERT_NO_FATAL_FAILURE(InsertPictures(t, 32, 24, 3, &frames));
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        auto v = Stream(file.path, "v");
        EXPECT_EQ(c.tag, v["codec_tag_string"]);
        EXPECT_EQ("3", v["nb_frames"]);
        Bytes decoded = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
        ASSERT_EQ(3u * 32 * 24 * 4, decoded.size());
        Bytes ours = FfmpegArgb(frames, 32, 24);
        int worst = 0;
        for (size_t i = 0; i < ours.size(); i++)
            if (i % 4 != 0)     // X is no colour
                worst = std::max(worst, std::abs(decoded[i] - ours[i]));
        EXPECT_LE(worst, c.maxDifference);
    }
}

TEST_F(QuickTimeWriter, ChangedFfmpegMovieStaysReadable)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    TempPath file("qtw-changed.mov");
    WriteFile(file.path, ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/a32-classic.mov"));
    Bytes original = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
    ASSERT_EQ(4u * 32 * 24 * 4, original.size());
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
    mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
    ASSERT_NE(nullptr, t);
    Bytes extra = RampPicture(32, 24, 3);
    ASSERT_EQ(0, mvInsertFrames(t, 4, 1, (int64_t)extra.size(), extra.data())) << mvGetErrno();
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;

    EXPECT_EQ("5", Stream(file.path, "v")["nb_frames"]);
    // ffmpeg's file times its edit in thousandths of a second and its media
    // in 1/12288 s: the edit read back is a few media units short of the
    // frames, so ffmpeg shows the new frame once more for the remainder.
    Bytes decoded = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
    ASSERT_GE(decoded.size(), 5u * 32 * 24 * 4);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), decoded.begin()));
    Bytes last = FfmpegArgb({extra}, 32, 24);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), decoded.begin() + (long)original.size()));

    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
    t = FindTrack(m, MV_MEDIUM_IMAGE);
    ASSERT_EQ(5, mvGetTrackLength(t));
    Bytes back(extra.size());
    ASSERT_EQ(0, mvReadFrames(t, 4, 1, (int64_t)back.size(), back.data()));
    EXPECT_EQ(extra, back);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(QuickTimeWriter, FfmpegNtscMovieKeepsEveryFrameWhenWrittenAgain)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // 13 frames of 1001 units each in ffmpeg's media time scale.
    struct {
        const char *what;
        const char *file;
        double rate;
    } cases[] = {
        {"30000/1001", "a32-ntsc30000-classic.mov", 30000.0 / 1001.0},
        {"24000/1001", "a32-ntsc24000-classic.mov", 24000.0 / 1001.0},
    };
    const size_t frameBytes = 8 * 4 * 4;
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        TempPath file("qtw-ntsc-ffmpeg.mov");
        WriteFile(file.path, ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.file));
        Bytes original = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
        ASSERT_EQ(13 * frameBytes, original.size());
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.rate, mvGetImageRate(t));
        ASSERT_EQ(13, mvGetTrackLength(t));
        Bytes extra = RampPicture(8, 4, 3);
        ASSERT_EQ(0, mvInsertFrames(t, 13, 1, (int64_t)extra.size(), extra.data())) << mvGetErrno();
        ASSERT_EQ(14, mvGetTrackLength(t));
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;

        // ffmpeg: the 13 frames as they were, then the new one, each once.
        Bytes expected = original, last = FfmpegArgb({extra}, 8, 4);
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_EQ("", FirstDifference(expected, FfmpegOutput(file.path, "0:v", "rawvideo", "argb"),
                                      frameBytes));
        // Our reader: the same frames at the same rate.
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.rate, mvGetImageRate(t));
        ASSERT_EQ(14, mvGetTrackLength(t));
        std::vector<Bytes> ours(14, Bytes(frameBytes));
        for (int f = 0; f < 14; f++)
            ASSERT_EQ(0, mvReadFrames(t, f, 1, (int64_t)frameBytes, ours[f].data())) << f;
        Bytes shown = FfmpegArgb(ours, 8, 4);
        for (size_t i = 0; i < expected.size(); i += 4)
            shown[i] = expected[i];     // the X byte is no colour
        EXPECT_EQ("", FirstDifference(expected, shown, frameBytes));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

TEST_F(QuickTimeWriter, FramesInsertedAnywhereKeepTheirPlaces)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // Movies whose edits are timed in units longer than the media's, so
    // that a frame lasts no whole number of them: ffmpeg's (thousandths of
    // a second over media in 1/12288 or 1/30000 s) and ours written so.
    // Two frames inserted at the start, after the first frame, in the
    // middle and at the end read back in order in ffmpeg and in our reader.
    struct Case {
        const char *what;
        const char *fixture;                // or ours, 6 frames:
        double rate;
        int32_t movieScale, trackScale;     // 0: as the library sets it
    } cases[] = {
        {"ffmpeg, 12 fps", "a32-12fps-classic.mov", 0, 0, 0},
        {"ffmpeg, 30000/1001 fps", "a32-ntsc30000-classic.mov", 0, 0, 0},
        {"ours, 12 fps in 1/12288 s, edits in 1/1000 s", nullptr, 12.0, 1000, 12288},
        {"ours, 59.94 fps, edits in 1/1000 s", nullptr, 59.94, 1000, 0},
    };
    const size_t frameBytes = 8 * 4 * 4;
    for (const Case &c : cases) {
        TempPath source("qtw-insert-source.mov");
        if (c.fixture) {
            WriteFile(source.path, ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.fixture));
        } else {
            mvMovie m = NewMovie(source.path);
            ASSERT_NE(nullptr, m) << c.what;
            mvTrack t = AddImage(m, "Uncompressed Video", 8, 4, 1090, c.rate);
            ASSERT_NE(nullptr, t) << c.what;
            ASSERT_EQ(0, mvSetMovieTimeScale(m, c.movieScale)) << c.what;
            if (c.trackScale) {
                ASSERT_EQ(0, mvSetTrackTimeScale(t, c.trackScale)) << c.what;
            }
            std::vector<Bytes> frames;
            ASSERT_NO_FATAL_FAILURE(InsertPictures(t, 8, 4, 6, &frames)) << c.what;
            ASSERT_EQ(0, mvClose(m)) << c.what << " " << mvGetErrno();
        }
        Bytes original = FfmpegOutput(source.path, "0:v", "rawvideo", "argb");
        int n = (int)(original.size() / frameBytes);
        ASSERT_GE(n, 6) << c.what;
        std::vector<Bytes> inserted = {RampPicture(8, 4, 4), RampPicture(8, 4, 5)};
        Bytes insertedArgb = FfmpegArgb(inserted, 8, 4);
        for (int at : {0, 1, n / 2, n}) {
            SCOPED_TRACE(std::string(c.what) + ", 2 frames at " + std::to_string(at));
            TempPath file("qtw-insert.mov");
            WriteFile(file.path, ReadFile(source.path));
            mvMovie m = nullptr;
            ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
            mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
            ASSERT_NE(nullptr, t);
            ASSERT_EQ(n, mvGetTrackLength(t));
            for (int k = 0; k < 2; k++)
                ASSERT_EQ(0, mvInsertFrames(t, at + k, 1, (int64_t)frameBytes, inserted[k].data()))
                    << mvGetErrno();
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;

            Bytes expected(original.begin(), original.begin() + (long)((size_t)at * frameBytes));
            expected.insert(expected.end(), insertedArgb.begin(), insertedArgb.end());
            expected.insert(expected.end(), original.begin() + (long)((size_t)at * frameBytes),
                            original.end());
            EXPECT_EQ("", FirstDifference(expected, FfmpegOutput(file.path, "0:v", "rawvideo", "argb"),
                                          frameBytes))
                << "ffmpeg";
            Bytes shown = FfmpegArgb(FramesReadBack(file.path, 8, 4), 8, 4);
            for (size_t i = 0; i < shown.size() && i < expected.size(); i += 4)
                shown[i] = expected[i];     // the X byte is no colour
            EXPECT_EQ("", FirstDifference(expected, shown, frameBytes)) << "our reader";
        }
    }
}

// RampPicture with the frame's number in its first pixel's blue and green,
// so that up to 65,536 frames differ.
Bytes NumberedPicture(int width, int height, int f)
{
    Bytes b = RampPicture(width, height, f);
    b[1] = (unsigned char)(f & 0xff);
    b[2] = (unsigned char)((f >> 8) & 0xff);
    return b;
}

// A movie ffmpeg writes: `frames` raw 8x4 pictures of their own (the frame
// number in red and green) at a rate, in a media time scale, made a classic
// file as the fixtures are (its first atom renamed "mdat", "url " data
// references made "alis").
bool FfmpegMovie(const std::string &path, const char *rate, int timeScale, int frames,
                 const char *pixelFormat)
{
    TempPath made("qtw-ffmpeg-made.mov");
    std::string source = std::string("nullsrc=s=8x4:r=") + rate +
                         ",format=rgb24,geq=r='mod(N,256)':g='trunc(N/256)*40+X*8':b='Y*60'";
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                 std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", pixelFormat,
                 "-video_track_timescale", std::to_string(timeScale), "-f", "mov",
                 made.path}) != 0)
        return false;
    Bytes b = ReadFile(made.path);
    if (b.size() < 8 || memcmp(&b[4], "ftyp", 4) != 0)
        return false;
    memcpy(&b[4], "mdat", 4);
    const unsigned char url[] = {0, 0, 0, 12, 'u', 'r', 'l', ' ', 0, 0, 0, 1};
    for (size_t i = 0; i + sizeof url <= b.size(); i++)
        if (memcmp(&b[i], url, sizeof url) == 0)
            memcpy(&b[i + 4], "alis", 4);
    WriteFile(path, b);
    return true;
}

TEST_F(QuickTimeWriter, FramesKeepTheirPlacesAtFractionalPeriods)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // Frames that last a fraction of a unit more or less than a whole
    // number: ours at 59.94, 14.985 and 24000/1001 fps, ffmpeg's at NTSC
    // rates in time scales 90000 and 600.  After frames are inserted,
    // deleted or appended, each frame reads as itself in our reader before
    // writing and after reopening, and in ffmpeg, which decodes just the
    // frames the track holds; the rate reads as it was.
    struct Case {
        const char *what;
        double rate;                 // ours, or
        const char *ffmpegRate;      // ffmpeg's,
        int timeScale;               // in this media time scale,
        const char *pixelFormat;     // with these pixels
        int frames;
        int at, count;               // count > 0 inserts, < 0 deletes
    } cases[] = {
        {"59.94, 1 inserted at 0", 59.94, nullptr, 0, nullptr, 100, 0, 1},
        {"14.985, 1 inserted at 0", 14.985, nullptr, 0, nullptr, 50, 0, 1},
        {"14.985, 3 deleted at 5", 14.985, nullptr, 0, nullptr, 17, 5, -3},
        {"24000/1001, 1 inserted at 0", 24000.0 / 1001.0, nullptr, 0, nullptr, 1001, 0, 1},
        {"ffmpeg 60000/1001 in 1/90000 s, 1 inserted at 0", 0, "60000/1001", 90000, "rgb24", 100,
         0, 1},
        {"ffmpeg 60000/1001 in 1/90000 s, 1 inserted at 10", 0, "60000/1001", 90000, "rgb24", 100,
         10, 1},
        {"ffmpeg 60000/1001 in 1/90000 s, 1 appended", 0, "60000/1001", 90000, "rgb24", 100, 100,
         1},
        {"ffmpeg 60000/1001 in 1/90000 s, argb, 1 appended", 0, "60000/1001", 90000, "argb", 300,
         300, 1},
        {"ffmpeg 24000/1001 in 1/600 s", 0, "24000/1001", 600, "rgb24", 100, 0, 0},
        {"ffmpeg 30000/1001 in 1/600 s, 1 deleted at 0", 0, "30000/1001", 600, "rgb24", 100, 0,
         -1},
    };
    const size_t frameBytes = 8 * 4 * 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempPath file("qtw-places.mov");
        Bytes original;
        if (c.ffmpegRate) {
            ASSERT_TRUE(FfmpegMovie(file.path, c.ffmpegRate, c.timeScale, c.frames, c.pixelFormat));
            original = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
        } else {
            mvMovie m = NewMovie(file.path);
            ASSERT_NE(nullptr, m);
            mvTrack t = AddImage(m, "Uncompressed Video", 8, 4, 1090, c.rate);
            ASSERT_NE(nullptr, t);
            std::vector<Bytes> frames;
            for (int f = 0; f < c.frames; f++) {
                frames.push_back(NumberedPicture(8, 4, f));
                ASSERT_EQ(0, mvInsertFrames(t, f, 1, (int64_t)frameBytes, frames.back().data()));
            }
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
            original = FfmpegArgb(frames, 8, 4);
        }
        ASSERT_EQ((size_t)c.frames * frameBytes, original.size());
        // What the track holds after the edit, as ffmpeg decodes it.
        Bytes expected = original;
        std::vector<Bytes> inserted;
        for (int k = 0; k < c.count; k++)
            inserted.push_back(NumberedPicture(8, 4, 40000 + k));
        Bytes insertedArgb = FfmpegArgb(inserted, 8, 4);
        expected.insert(expected.begin() + (long)((size_t)c.at * frameBytes), insertedArgb.begin(),
                        insertedArgb.end());
        if (c.count < 0)
            expected.erase(expected.begin() + (long)((size_t)c.at * frameBytes),
                           expected.begin() + (long)((size_t)(c.at - c.count) * frameBytes));

        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(c.frames, mvGetTrackLength(t));
        for (int k = 0; k < c.count; k++) {
            ASSERT_EQ(0, mvInsertFrames(t, c.at + k, 1, (int64_t)frameBytes, inserted[k].data()))
                << mvGetErrno();
        }
        if (c.count < 0) {
            ASSERT_EQ(0, mvDeleteFrames(t, c.at, -c.count)) << mvGetErrno();
        }
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass == 0 ? "our reader before writing" : "our reader after reopening");
            int length = mvGetTrackLength(t);
            std::vector<Bytes> ours;
            for (int f = 0; f < length; f++) {
                ours.emplace_back(frameBytes);
                ASSERT_EQ(0, mvReadFrames(t, f, 1, (int64_t)frameBytes, ours.back().data())) << f;
            }
            Bytes shown = FfmpegArgb(ours, 8, 4);
            for (size_t i = 0; i < shown.size() && i < expected.size(); i += 4)
                shown[i] = expected[i];     // the X byte is no colour
            EXPECT_EQ("", FirstDifference(expected, shown, frameBytes));
            // The rate as the durations give it back (59.94 or 60000/1001,
            // not 59.9396; 24000/1001, not 24).
            double rate = c.ffmpegRate ? strtod(c.ffmpegRate, nullptr) /
                                             strtod(strchr(c.ffmpegRate, '/') + 1, nullptr)
                                       : c.rate;
            EXPECT_NEAR(rate, mvGetImageRate(t), 1e-4);
            if (pass == 0) {
                ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
                ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
                t = FindTrack(m, MV_MEDIUM_IMAGE);
                ASSERT_NE(nullptr, t);
            }
        }
        EXPECT_EQ(0, mvDestroyMovie(m));
        // ffmpeg gives 3-byte pixels an alpha of 255: the X byte is no colour.
        Bytes decoded = FfmpegOutput(file.path, "0:v", "rawvideo", "argb");
        for (size_t i = 0; i < decoded.size() && i < expected.size(); i += 4)
            decoded[i] = expected[i];
        EXPECT_EQ("", FirstDifference(expected, decoded, frameBytes)) << "ffmpeg";
    }
}

TEST_F(QuickTimeWriter, AnEditEndingInAFrameShowsNoFurtherFrameWhenWritten)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // 12 fps in 1/12288 s, edits in 1/1000 s: a frame lasts 1024 units, 83
    // and a third thousandths.  A delete from 1 unit before frame 1 to frame
    // 2 leaves an edit of 1023 units over frame 0; rounded up to 84 ms it
    // would reach 8 units into frame 1, which ffmpeg and our reader would
    // then show.
    TempPath file("qtw-edit-in-frame.mov");
    mvMovie m = NewMovie(file.path);
    ASSERT_NE(nullptr, m);
    mvTrack t = AddImage(m, "Uncompressed Video", 8, 4, 1090, 12.0);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, mvSetMovieTimeScale(m, 1000));
    ASSERT_EQ(0, mvSetTrackTimeScale(t, 12288));
    std::vector<Bytes> frames;
    for (int f = 0; f < 6; f++) {
        frames.push_back(NumberedPicture(8, 4, f));
        ASSERT_EQ(0, mvInsertFrames(t, f, 1, (int64_t)frames.back().size(), frames.back().data()));
    }
    ASSERT_EQ(0, mvDeleteFramesAtTime(t, 1023, 1025, 12288)) << mvGetErrno();
    frames.erase(frames.begin() + 1);
    {
        SCOPED_TRACE("before writing");
        ExpectFramesReadBack(t, frames);
    }
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
    Bytes expected = FfmpegArgb(frames, 8, 4);
    Bytes shown = FfmpegArgb(FramesReadBack(file.path, 8, 4), 8, 4);
    for (size_t i = 0; i < shown.size() && i < expected.size(); i += 4)
        shown[i] = expected[i];     // the X byte is no colour
    EXPECT_EQ("", FirstDifference(expected, shown, 8 * 4 * 4)) << "our reader";
    EXPECT_EQ("", FirstDifference(expected, FfmpegOutput(file.path, "0:v", "rawvideo", "argb"),
                                  8 * 4 * 4))
        << "ffmpeg";
}

uint32_t U32(const Bytes &b, size_t at) { return okGetBE32(&b[at]); }
uint16_t U16(const Bytes &b, size_t at) { return okGetBE16(&b[at]); }

// Inserts n one-byte samples (8-bit mono sound).
void Sound8(mvTrack t, int n)
{
    Bytes s((size_t)n, 0x40);
    ASSERT_EQ(0, mvInsertFrames(t, mvGetTrackLength(t), n, n, s.data())) << mvGetErrno();
}

// The time-to-sample runs {count, duration} of the first track of a
// file; {{0, 0}} when the table's size is not its count's.
using DurationRuns = std::vector<std::pair<uint32_t, uint32_t>>;

DurationRuns SampleDurationRuns(const Bytes &file)
{
    Bytes stts = FindAtom(file, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
    if (stts.size() < 8 || stts.size() != 8 + 8 * (size_t)U32(stts, 4))
        return {{0, 0}};
    DurationRuns runs;
    for (size_t at = 8; at < stts.size(); at += 8)
        runs.emplace_back(U32(stts, at), U32(stts, at + 4));
    return runs;
}

// Gives the directory's entries of one frame each these durations.
void Durations(mvTrack t, std::vector<int64_t> durations)
{
    mvDirList *dl = __mvT_DirList(t);
    ASSERT_EQ((int)durations.size(), __mvDL_GetNumDataIndex(dl));
    dl->duration = 0;
    for (size_t i = 0; i < durations.size(); i++) {
        dl->entries[i].duration = durations[i];
        dl->duration += durations[i];
    }
    __mvDL_SeekToBeginning(dl);
}

TEST_F(QuickTimeWriter, HeaderFieldsForTheEdgeCases)
{
    struct Case {
        const char *what;
        void (*make)(mvMovie m);
        void (*check)(const Bytes &file);
    } cases[] = {
        {"mdat wraps the media from 0; moov right after it, at a multiple of 8",
         [](mvMovie m) {
             mvTrack t = AddAudio(m, 8, 8000.0, 1, 402);
             Sound8(t, 993);
             Sound8(t, 7);
         },
         [](const Bytes &f) {
             uint32_t M = U32(f, 0);
             EXPECT_EQ(0u, M % 8);
             ASSERT_LT(M + 8u, f.size());
             EXPECT_EQ(0, memcmp(&f[M + 4], "moov", 4));
             EXPECT_EQ(f.size(), M + U32(f, M));
             Bytes stco = FindAtom(f, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
             ASSERT_EQ(16u, stco.size());
             EXPECT_EQ(2u, U32(stco, 4));
             EXPECT_GE(U32(stco, 8), 8u);
             EXPECT_LE(U32(stco, 12) + 7, M);
             // Constant-duration sound: one sample size, no table.
             Bytes stsz = FindAtom(f, {"moov", "trak", "mdia", "minf", "stbl", "stsz"});
             ASSERT_EQ(12u, stsz.size());
             EXPECT_EQ(1u, U32(stsz, 4));
             EXPECT_EQ(1000u, U32(stsz, 8));
         }},
        {"track offset: a first edit {offset, -1, 1.0}",
         [](mvMovie m) {
             mvTrack t = AddImage(m, "Uncompressed Video", 8, 8);
             Bytes frame = RampPicture(8, 8, 0);
             ASSERT_EQ(0, mvInsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
             ASSERT_EQ(0, __mvT_SetOffset(t, 1, 2));
         },
         [](const Bytes &f) {
             uint32_t scale = U32(FindAtom(f, {"moov", "mvhd"}), 12);
             Bytes elst = FindAtom(f, {"moov", "trak", "edts", "elst"});
             ASSERT_EQ(32u, elst.size());
             EXPECT_EQ(2u, U32(elst, 4));
             EXPECT_EQ(scale / 2, U32(elst, 8));
             EXPECT_EQ(0xFFFFFFFFu, U32(elst, 12));
             EXPECT_EQ(0x10000u, U32(elst, 16));
             EXPECT_EQ(0u, U32(elst, 24));
             EXPECT_EQ(0x10000u, U32(elst, 28));
         }},
        {"audio disabled at volume 0.5: preferred volume -128",
         [](mvMovie m) {
             __mvMV_SetEnableAudio(m, 0);
             __mvMV_SetPlayVolume(m, 0.5f);
         },
         [](const Bytes &f) { EXPECT_EQ(0xFF80, U16(FindAtom(f, {"moov", "mvhd"}), 24)); }},
        {"disabled track: flags 14, enabled: 15; no edits without offset or frames",
         [](mvMovie m) {
             mvTrack a = AddAudio(m, 16, 8000.0, 1);
             AddAudio(m, 16, 8000.0, 1);
             __mvT_SetEnable(a, 0);
         },
         [](const Bytes &f) {
             EXPECT_EQ(14u, U32(FindAtom(Trak(f, 0), {"trak", "tkhd"}), 0));
             EXPECT_EQ(15u, U32(FindAtom(Trak(f, 1), {"trak", "tkhd"}), 0));
             EXPECT_TRUE(FindAtom(Trak(f, 0), {"trak", "edts"}).empty());
         }},
        {"entries lasting 20, 20, 20, 40: runs {3, 20} and {1, 40}",
         [](mvMovie m) {
             mvTrack t = AddImage(m, "Uncompressed Video", 8, 8);
             Bytes frame = RampPicture(8, 8, 0);
             for (int i = 0; i < 4; i++)
                 ASSERT_EQ(0, mvInsertFrames(t, i, 1, (int64_t)frame.size(), frame.data()));
             Durations(t, {20, 20, 20, 40});
         },
         [](const Bytes &f) {
             EXPECT_EQ((DurationRuns{{3, 20}, {1, 40}}), SampleDurationRuns(f));
             // Every frame is a key frame, counted as written.
             Bytes stss = FindAtom(f, {"moov", "trak", "mdia", "minf", "stbl", "stss"});
             ASSERT_EQ(24u, stss.size());
             EXPECT_EQ(4u, U32(stss, 4));
             EXPECT_EQ(4u, U32(stss, 20));
         }},
        {"pictures of 90,000ths lasting 3000, 3000, 2^31 - 1, 3000: as long in the file",
         [](mvMovie m) {
             mvTrack t = AddImage(m, "Uncompressed Video", 8, 8);
             ASSERT_EQ(0, mvSetTrackTimeScale(t, 90000));
             Bytes frame = RampPicture(8, 8, 0);
             int64_t at = 0;
             for (int64_t d : {int64_t{3000}, int64_t{3000}, int64_t{INT32_MAX}, int64_t{3000}}) {
                 ASSERT_EQ(0, mvInsertTrackData(t, 1, at, d, 90000, (int32_t)frame.size(),
                                                frame.data(), 0, 1))
                     << mvGetErrno();
                 at += d;
             }
         },
         [](const Bytes &f) {
             EXPECT_EQ((DurationRuns{{2, 3000}, {1, (uint32_t)INT32_MAX}, {1, 3000}}), SampleDurationRuns(f));
         }},
        {"3 samples lasting 2 units: runs {1, 0} and {2, 1}, each sample from its place",
         [](mvMovie m) {
             mvTrack t = AddAudio(m, 8, 8000.0, 1, 402);
             Sound8(t, 3);
             Durations(t, {2});
         },
         [](const Bytes &f) {
             EXPECT_EQ((DurationRuns{{1, 0}, {2, 1}}), SampleDurationRuns(f));
         }},
        {"JPEG odd field first, bottom-up: MJPG, vendor XEL, flags word 5",
         [](mvMovie m) {
             Params ip;
             dmSetImageDefaults(ip, 16, 16, 1001);
             dmParamsSetFloat(ip, "DM_IMAGE_RATE", 12.0);
             dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "JPEG");
             dmParamsSetEnum(ip, "DM_IMAGE_INTERLACING", 2);
             mvTrack t;
             ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t)) << mvGetErrno();
         },
         [](const Bytes &f) {
             Bytes d = FindAtom(f, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "MJPG"});
             ASSERT_GE(d.size(), 78u);
             EXPECT_EQ(5, U16(d, 4));
             EXPECT_EQ(1, U16(d, 6));   // data reference index
             EXPECT_EQ(0, memcmp(&d[12], "XEL ", 4));
             EXPECT_EQ(0, memcmp(&d[43], "XEL Motion JPEG Odd", 19));
             EXPECT_EQ(24, U16(d, 74));
         }},
        {"raw 16-bit: depth 16, vendor appl; sound: data reference index 0",
         [](mvMovie m) {
             AddImage(m, "Uncompressed Video", 8, 8, 1091);
             AddAudio(m, 16, 8000.0, 2);
         },
         [](const Bytes &f) {
             Bytes d = FindAtom(Trak(f, 0), {"trak", "mdia", "minf", "stbl", "stsd", "raw "});
             ASSERT_GE(d.size(), 78u);
             EXPECT_EQ(0, memcmp(&d[12], "appl", 4));
             EXPECT_EQ(16, U16(d, 74));
             Bytes a = FindAtom(Trak(f, 1), {"trak", "mdia", "minf", "stbl", "stsd", "twos"});
             ASSERT_EQ(28u, a.size());
             EXPECT_EQ(0, U16(a, 6));
             EXPECT_EQ(2, U16(a, 16));
             EXPECT_EQ(16, U16(a, 18));
             EXPECT_EQ(8000u << 16, U32(a, 24));
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempPath file("qtw-edge.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        c.make(m);
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        c.check(ReadFile(file.path));
        // Every file written reads back.
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno() << " " << __mvErrorDetail;
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

TEST_F(QuickTimeWriter, RefusedWritesLeaveTheFileAsItWas)
{
    struct Case {
        const char *what;
        int error;
        void (*change)(mvMovie m, mvTrack image, mvTrack audio);
        const char *detail;     // in the error's detail; nullptr: none asked
    } cases[] = {
        {"JPEG with interlacing 3", MV_ERR_UNSUPPORTED_SCHEME,
         [](mvMovie, mvTrack image, mvTrack) {
             dmParamsSetString(__mvDL_GetDataParamsByIndex(__mvT_DirList(image), 0),
                               "DM_IMAGE_COMPRESSION", "JPEG");
             dmParamsSetEnum(__mvDL_GetDataParamsByIndex(__mvT_DirList(image), 0),
                             "DM_IMAGE_INTERLACING", 3);
         },
         nullptr},
        {"raw grey pixels", MV_ERR_UNSUPPORTED_SCHEME,
         [](mvMovie, mvTrack image, mvTrack) {
             dmParamsSetEnum(__mvDL_GetDataParamsByIndex(__mvT_DirList(image), 0),
                             "DM_IMAGE_PACKING", 1005);
         },
         nullptr},
        {"sound format 403", MV_ERR_AUDIO_PARAMS,
         [](mvMovie, mvTrack, mvTrack audio) {
             dmParamsSetEnum(__mvDL_GetDataParamsByIndex(__mvT_DirList(audio), 0),
                             "DM_AUDIO_FORMAT", 403);
         },
         nullptr},
        {"a time beyond 32 bits", MV_ERR_PARAM_RANGE,
         [](mvMovie m, mvTrack, mvTrack) {
             __mvMV_SetCurrentTime(m, (int64_t)1 << 40, __mvMV_GetTimeScale(m));
         },
         "do not fit 32 bits"},
        // A reader takes a sample's duration as signed: it used to be
        // written, and the file did not open again (2003).
        {"a picture lasting 2^31 units", MV_ERR_PARAM_RANGE,
         [](mvMovie, mvTrack image, mvTrack) {
             int32_t ts = mvGetTrackTimeScale(image);
             Bytes frame = RampPicture(8, 8, 2);
             ASSERT_EQ(0, mvInsertTrackData(image, 1, mvGetTrackDuration(image, ts),
                                            (int64_t)1 << 31, ts, (int32_t)frame.size(),
                                            frame.data(), 0, 1))
                 << mvGetErrno();
         },
         "sample lasting 2147483648 units"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempPath file("qtw-refused.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        mvTrack image = AddImage(m, "Uncompressed Video", 8, 8);
        mvTrack audio = AddAudio(m, 16, 8000.0, 1);
        Bytes frame = RampPicture(8, 8, 1);
        ASSERT_EQ(0, mvInsertFrames(image, 0, 1, (int64_t)frame.size(), frame.data()));
        ASSERT_EQ(0, mvWrite(m)) << mvGetErrno();
        // A change may put media in the file; the refused write changes
        // nothing.
        c.change(m, image, audio);
        Bytes before = ReadFile(file.path);
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        mvClearErrno();
        EXPECT_EQ(-1, mvWrite(m));
        EXPECT_EQ(c.error, mvGetErrno());
        if (c.detail) {
            EXPECT_NE(nullptr, strstr(__mvErrorDetail, c.detail)) << __mvErrorDetail;
        }
        EXPECT_EQ(before, ReadFile(file.path));
        mvDestroyMovie(m);
        mvMovie back = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &back)) << mvGetErrno();
        EXPECT_EQ(2, mvGetNumTracks(back));
        mvDestroyMovie(back);
    }
}

TEST_F(QuickTimeWriter, MediaInAnotherFileAreNamedWhole)
{
    TempPath dir("qtw-dir");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    std::string longDir = dir.path + "/" + std::string(200, 'd');
    ASSERT_EQ(0, mkdir(longDir.c_str(), 0700));
    std::string shortName = dir.path + "/media", longName = longDir + "/" + std::string(60, 'm');
    for (const std::string *name : {&shortName, &longName})
        WriteFile(*name, Bytes(80, 0x5A));
    struct {
        const std::string *data;
        int rc, error;
    } cases[] = {{&shortName, 0, 0}, {&longName, -1, MV_ERR_PARAM_RANGE}};
    for (auto c : cases) {
        SCOPED_TRACE(c.data->size());
        TempPath file("qtw-ref.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        mvTrack t = AddAudio(m, 8, 8000.0, 1, 402);
        ASSERT_EQ(0, mvWrite(m));
        Bytes before = ReadFile(file.path);
        // The track's media: 64 samples at offset 16 of the other file.
        mvDirList *dl = __mvT_DirList(t);
        int ref = __mvDL_AddDataRef(dl, 1, nullptr, c.data->c_str());
        ASSERT_GE(ref, 0);
        dl->refs->active = ref;
        ASSERT_EQ(0, __mvDL_InitDirEntry(dl, 64, 16, 64, 0, 1, 64, ref));
        ASSERT_EQ(0, __mvEL_Insert(__mvT_EditList(t), 0,
                                   mvConvertTime(64, 8000, __mvEL_GetTimeScale(__mvT_EditList(t))),
                                   0, 1.0f));
        ASSERT_EQ(0, __mvT_UpdateLength(t));
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        mvClearErrno();
        EXPECT_EQ(c.rc, mvWrite(m));
        EXPECT_EQ(c.error, mvGetErrno());
        mvDestroyMovie(m);
        if (c.rc != 0) {
            EXPECT_EQ(before, ReadFile(file.path));
            continue;
        }
        Bytes alis = FindAtom(ReadFile(file.path), {"moov", "trak", "mdia", "minf", "dinf", "dref", "alis"});
        ASSERT_EQ(5 + c.data->size(), alis.size());
        EXPECT_EQ(2u, U32(alis, 0));
        EXPECT_EQ(std::string(alis.begin() + 5, alis.end()), *c.data);
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        t = FindTrack(m, MV_MEDIUM_AUDIO);
        ASSERT_EQ(64, mvGetTrackLength(t));
        Bytes samples(64);
        ASSERT_EQ(0, mvReadFrames(t, 0, 64, 64, samples.data())) << mvGetErrno();
        // Unsigned 8-bit samples handed out as two's complement.
        EXPECT_EQ(Bytes(64, 0x5A ^ 0x80), samples);
        mvDestroyMovie(m);
    }
    for (const std::string *name : {&shortName, &longName})
        unlink(name->c_str());
    rmdir(longDir.c_str());
    rmdir(dir.c_str());
}

TEST_F(QuickTimeWriter, SettingsSurviveAWriteAndARead)
{
    TempPath file("qtw-settings.mov");
    mvMovie m = NewMovie(file.path);
    ASSERT_NE(nullptr, m);
    mvTrack image = AddImage(m, "RLE24", 8, 8);
    mvTrack audio = AddAudio(m, 16, 8000.0, 1);
    Bytes frame = RampPicture(8, 8, 2);
    ASSERT_EQ(0, mvInsertFrames(image, 0, 1, (int64_t)frame.size(), frame.data()));
    const float matrix[9] = {1, 0, 12, 0, 1, -6, 0, 0, 1};
    ASSERT_EQ(0, __mvT_SetMatrix2d(image, matrix));
    __mvT_SetLayer(image, -2);
    __mvT_SetPlayVolume(audio, 0.75f);
    __mvMV_SetPlayVolume(m, 0.5f);
    __mvMV_SetPlaySpeed(m, 2.0);
    __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
    image = FindTrack(m, MV_MEDIUM_IMAGE);
    audio = FindTrack(m, MV_MEDIUM_AUDIO);
    ASSERT_TRUE(image && audio);
    EXPECT_STREQ("RLE24", mvGetImageCompression(image));
    float back[9];
    ASSERT_EQ(0, __mvT_GetMatrix2d(image, back));
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(matrix[i], back[i]) << i;
    EXPECT_EQ(-2, __mvT_GetLayer(image));
    EXPECT_FLOAT_EQ(0.75f, __mvT_GetPlayVolume(audio));
    EXPECT_FLOAT_EQ(0.5f, __mvMV_GetPlayVolume(m));
    EXPECT_EQ(2.0, __mvMV_GetPlaySpeed(m));
    Bytes read(frame.size());
    ASSERT_EQ(0, mvReadFrames(image, 0, 1, (int64_t)read.size(), read.data())) << mvGetErrno();
    EXPECT_EQ(frame, read);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(QuickTimeWriter, EditsReadFromAFileAreWrittenAsTheyWere)
{
    // An edit's length in the movie's unit reads as the nearest whole unit
    // of the media's time scale; written again it is the same length, and
    // the track keeps the frames it had.  ffmpeg's 4-frame Animation file
    // at 12 frames a second, its edit changed.
    struct {
        const char *what;
        uint32_t movieScale, mediaScale, edit, rate;    // rate as 16.16
    } cases[] = {
        {"332 ms of 333.3: the last frame not whole", 1000, 12288, 332, 0x10000},
        {"249 ms: two frames and most of the third", 1000, 12288, 249, 0x10000},
        {"the first frame held for 263/2024 s, the media in 1/1811953152 s", 2024, 1811953152,
         263, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        Bytes movie = ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/qtrle-classic.mov");
        size_t mvhd = 0, mdhd = 0, elst = 0;
        ASSERT_FALSE(FindAtom(movie, {"moov", "mvhd"}, &mvhd).empty());
        ASSERT_FALSE(FindAtom(movie, {"moov", "trak", "mdia", "mdhd"}, &mdhd).empty());
        ASSERT_EQ(20u, FindAtom(movie, {"moov", "trak", "edts", "elst"}, &elst).size());
        okPutBE32(&movie[mvhd + 12], c.movieScale);
        okPutBE32(&movie[mdhd + 12], c.mediaScale);
        okPutBE32(&movie[elst + 8], c.edit);
        okPutBE32(&movie[elst + 16], c.rate);
        TempPath file("qtw-edit.mov");
        WriteFile(file.path, movie);
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        int length = mvGetTrackLength(FindTrack(m, MV_MEDIUM_IMAGE));
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

        Bytes written = FindAtom(ReadFile(file.path), {"moov", "trak", "edts", "elst"});
        ASSERT_EQ(20u, written.size());
        EXPECT_EQ(c.edit, U32(written, 8));
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        EXPECT_EQ(length, mvGetTrackLength(FindTrack(m, MV_MEDIUM_IMAGE)));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

TEST_F(QuickTimeWriter, EveryFrameWrittenReadsBack)
{
    // Rates whose frame period is no whole number of the movie's time unit:
    // the lengths written are rounded, and must not lose the last frame.
    struct {
        double rate;
        int frames;
        int32_t movieScale, trackScale;     // 0: as the library sets them
    } cases[] = {
        {12.0, 7, 1000, 12288},     // ffmpeg's media unit
        {12.0, 7, 0, 0},
        {29.97, 7, 600, 0},
        {7.0, 7, 1000, 0},
        {7.0, 5, 600, 0},
        {29.97, 30, 1000, 0},
        {16.0, 13, 600, 600},       // frames start at halves: 0, 37.5, 75...
        // 999.999 units a frame: a start at a half every 1000 frames.
        {24000.0 / 1001.0, 2500, 0, 0},
    };
    bool tools = ToolsRun();
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " fps, " + std::to_string(c.frames) +
                     " frames, time scales " + std::to_string(c.movieScale) + " " +
                     std::to_string(c.trackScale));
        TempPath file("qtw-frames.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        mvTrack t = AddImage(m, "Uncompressed Video", 8, 4, 1090, c.rate);
        ASSERT_NE(nullptr, t);
        if (c.movieScale) {
            ASSERT_EQ(0, mvSetMovieTimeScale(m, c.movieScale));
        }
        if (c.trackScale) {
            ASSERT_EQ(0, mvSetTrackTimeScale(t, c.trackScale));
        }
        std::vector<Bytes> frames;
        ASSERT_NO_FATAL_FAILURE(InsertPictures(t, 8, 4, c.frames, &frames));
        ASSERT_EQ(c.frames, mvGetTrackLength(t));
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        ExpectFramesReadBack(t, frames);
        EXPECT_EQ(0, mvDestroyMovie(m));
        if (tools) {
            // ffmpeg plays the same frames, each once.
            EXPECT_EQ(FfmpegArgb(frames, 8, 4), FfmpegOutput(file.path, "0:v", "rawvideo", "argb"));
        }
    }
}

TEST_F(QuickTimeWriter, EveryFrameReadsBackAtNtscRates)
{
    // The preferred time scale of a rate is no whole multiple of it for
    // 59.94 (599) or for the exact NTSC rates: frames last 9 or 10 units
    // (99 or 100, ...) as their rounded start times fall.
    struct Case {
        const char *what;
        double rate;
    } rates[] = {
        {"12", 12.0},
        {"29.97", 29.97},
        {"59.94", 59.94},
        {"30000/1001", 30000.0 / 1001.0},
        {"24000/1001", 24000.0 / 1001.0},
        {"47.952", 47.952},
        {"14.985", 14.985},
        {"7", 7.0},
    };
    bool tools = ToolsRun();
    for (const Case &c : rates)
        for (int n : {1, 13, 100, 2803}) {
            SCOPED_TRACE(std::string(c.what) + " fps, " + std::to_string(n) + " frames");
            TempPath file("qtw-ntsc.mov");
            mvMovie m = NewMovie(file.path);
            ASSERT_NE(nullptr, m);
            mvTrack t = AddImage(m, "Uncompressed Video", 4, 2, 1090, c.rate);
            ASSERT_NE(nullptr, t);
            std::vector<Bytes> frames;
            ASSERT_NO_FATAL_FAILURE(InsertPictures(t, 4, 2, n, &frames));
            {
                SCOPED_TRACE("before writing");
                ExpectFramesReadBack(t, frames);
            }
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

            ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
            t = FindTrack(m, MV_MEDIUM_IMAGE);
            ASSERT_NE(nullptr, t);
            {
                SCOPED_TRACE("read back");
                ExpectFramesReadBack(t, frames);
            }
            // The rate read back is the rate written, as closely as whole
            // units of the media's time scale tell it (59.94 in 599ths of
            // a second reads as 59.9 while every frame lasts 10).
            EXPECT_NEAR(c.rate, mvGetImageRate(t), c.rate * 0.001);
            EXPECT_EQ(0, mvDestroyMovie(m));
            if (tools) {
                SCOPED_TRACE("ffmpeg");
                EXPECT_EQ("", FirstDifference(FfmpegArgb(frames, 4, 2),
                                              FfmpegOutput(file.path, "0:v", "rawvideo", "argb"),
                                              4 * 2 * 4));
            }
        }
}

// The depth of a file's first raw video description, or -1.
int Depth(const std::string &file)
{
    Bytes d = FindAtom(ReadFile(file), {"moov", "trak", "mdia", "minf", "stbl", "stsd", "raw "});
    return d.size() >= 76 ? okGetBE16(&d[74]) : -1;
}

TEST_F(QuickTimeWriter, RawPixelsKeepTheirColoursInFfmpeg)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // Frames written here have 4 bytes a pixel, whatever depth the track
    // was given: the file says depth 32 (also one pixel a row, as many
    // bytes as 3 padded to 4).
    for (int width : {8, 1}) {
        SCOPED_TRACE(width);
        TempPath file("qtw-depth.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        Params ip;
        dmSetImageDefaults(ip, width, 4, 1090);
        dmParamsSetFloat(ip, "DM_IMAGE_RATE", 12.0);
        dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
        dmParamsSetInt(ip, "MV_IMAGE_CSIZE", 24);
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t)) << mvGetErrno();
        std::vector<Bytes> frames;
        ASSERT_NO_FATAL_FAILURE(InsertPictures(t, width, 4, 2, &frames));
        ExpectFramesReadBack(t, frames);
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        EXPECT_EQ(32, Depth(file.path));
        EXPECT_EQ(FfmpegArgb(frames, width, 4), FfmpegOutput(file.path, "0:v", "rawvideo", "argb"));
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        t = FindTrack(m, MV_MEDIUM_IMAGE);
        ExpectFramesReadBack(t, frames);
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
    // A depth-24 file whose header is written again keeps depth 24: its
    // frames are still stored with 3 bytes a pixel (also one pixel a row,
    // 3 bytes padded to 4).
    struct {
        const char *file;
        size_t bytes;
    } depth24[] = {{"rgb24-classic.mov", 4u * 32 * 24 * 3}, {"rgb24-narrow-classic.mov", 3u * 1 * 5 * 3}};
    for (auto c : depth24) {
        SCOPED_TRACE(c.file);
        TempPath file("qtw-depth24.mov");
        WriteFile(file.path, ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.file));
        Bytes before = FfmpegOutput(file.path, "0:v", "rawvideo", "rgb24");
        ASSERT_EQ(c.bytes, before.size());
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
        EXPECT_EQ(24, Depth(file.path));
        EXPECT_EQ(before, FfmpegOutput(file.path, "0:v", "rawvideo", "rgb24"));
    }
}

// Frames laid out as ffmpeg's "argb", without the X byte: its "rgb24".
Bytes WithoutX(const Bytes &argb)
{
    Bytes rgb;
    for (size_t i = 0; i + 4 <= argb.size(); i += 4)
        rgb.insert(rgb.end(), argb.begin() + (long)i + 1, argb.begin() + (long)i + 4);
    return rgb;
}

TEST_F(QuickTimeWriter, FramesAppendedToA24BitFileDecodeInFfmpeg)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // ffmpeg's frames of 3-byte pixels (rows padded to an even length);
    // frames appended here are stored alike, under the file's description:
    // ffmpeg decodes a whole track at the depth of one description.
    struct {
        const char *file;
        int width, height, frames;
    } cases[] = {{"rgb24-classic.mov", 32, 24, 4}, {"rgb24-narrow-classic.mov", 1, 5, 3}};
    for (auto c : cases) {
        SCOPED_TRACE(c.file);
        const size_t frameBytes = (size_t)c.width * (size_t)c.height * 3;
        TempPath file("qtw-add24.mov");
        WriteFile(file.path, ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.file));
        Bytes expected = FfmpegOutput(file.path, "0:v", "rawvideo", "rgb24");
        ASSERT_EQ((size_t)c.frames * frameBytes, expected.size());
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        std::vector<Bytes> added = {RampPicture(c.width, c.height, 1), RampPicture(c.width, c.height, 2)};
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(0, mvInsertFrames(t, c.frames + i, 1, (int64_t)added[i].size(), added[i].data()))
                << mvGetErrno();
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;

        Bytes last = WithoutX(FfmpegArgb(added, c.width, c.height));
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_EQ("", FirstDifference(expected, FfmpegOutput(file.path, "0:v", "rawvideo", "rgb24"),
                                      frameBytes));
        // One description, of depth 24.
        Bytes stsd = FindAtom(ReadFile(file.path), {"moov", "trak", "mdia", "minf", "stbl", "stsd"});
        ASSERT_GE(stsd.size(), 8u);
        EXPECT_EQ(1u, U32(stsd, 4));
        EXPECT_EQ(24, Depth(file.path));
        // Our reader: the same frames.
        std::vector<Bytes> ours = FramesReadBack(file.path, c.width, c.height);
        ASSERT_EQ((size_t)c.frames + 2, ours.size());
        EXPECT_EQ("", FirstDifference(expected, WithoutX(FfmpegArgb(ours, c.width, c.height)),
                                      frameBytes));
    }
}

TEST_F(QuickTimeWriter, FramesPastedBetweenDepthsDecodeInFfmpeg)
{
    if (!ToolsRun())
        GTEST_SKIP() << "ffprobe cannot run";
    // ffmpeg's files of 6 frames of 8 x 4 pixels: frames 1 and 2 of one are
    // pasted at frame 3 of another, of another depth or of the same (whose
    // stored bytes are then copied as they are).  ffmpeg decodes a track at
    // the depth of its description.
    struct {
        const char *what, *from, *to;
    } cases[] = {
        {"raw, depth 24 into 32", "rgb24-12fps-classic.mov", "a32-12fps-classic.mov"},
        {"raw, depth 32 into 24", "a32-12fps-classic.mov", "rgb24-12fps-classic.mov"},
        {"raw, depth 24 into 24", "rgb24-12fps-classic.mov", "rgb24-12fps-classic.mov"},
        {"Animation, depth 24 into 32", "qtrle-rgb24-12fps-classic.mov",
         "qtrle-argb-12fps-classic.mov"},
        {"Animation, depth 32 into 24", "qtrle-argb-12fps-classic.mov",
         "qtrle-rgb24-12fps-classic.mov"},
    };
    const size_t frameBytes = 8 * 4 * 3;
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        std::string from = std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.from;
        TempPath file("qtw-paste.mov");
        WriteFile(file.path, ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.to));
        Bytes source = FfmpegOutput(from, "0:v", "rawvideo", "rgb24");
        Bytes expected = FfmpegOutput(file.path, "0:v", "rawvideo", "rgb24");
        ASSERT_EQ(6 * frameBytes, source.size());
        ASSERT_EQ(6 * frameBytes, expected.size());
        expected.insert(expected.begin() + (long)(3 * frameBytes), source.begin() + (long)frameBytes,
                        source.begin() + (long)(3 * frameBytes));
        mvMovie a = nullptr, m = nullptr;
        ASSERT_EQ(0, mvOpenFile(from.c_str(), O_RDONLY, &a)) << mvGetErrno();
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << mvGetErrno();
        EXPECT_EQ(0, mvPasteFrames(FindTrack(a, MV_MEDIUM_IMAGE), 1, 2, FindTrack(m, MV_MEDIUM_IMAGE), 3))
            << mvGetErrno();
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        EXPECT_EQ(0, mvDestroyMovie(a));

        EXPECT_EQ("", FirstDifference(expected, FfmpegOutput(file.path, "0:v", "rawvideo", "rgb24"),
                                      frameBytes))
            << "ffmpeg";
        EXPECT_EQ("", FirstDifference(expected, WithoutX(FfmpegArgb(FramesReadBack(file.path, 8, 4), 8, 4)),
                                      frameBytes))
            << "our reader";
    }
}

// Sound described with fewer bits than its samples' bytes (12 bits in 2
// bytes) reads the frames its chunks hold, a frame being the bytes the
// track counts for it.
TEST_F(QuickTimeWriter, SoundOfTwelveBitsReadsEveryFrame)
{
    TempPath file("qtw-12bit.mov");
    mvMovie m = NewMovie(file.path);
    ASSERT_NE(nullptr, m);
    mvTrack t = AddAudio(m, 16, 8000.0, 1);
    std::vector<int16_t> s(100);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (int16_t)((int)i * 16 - 800);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 100, 200, s.data()));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
    Bytes f = ReadFile(file.path);
    const char twos[] = "twos";
    auto at = std::search(f.begin(), f.end(), twos, twos + 4);
    ASSERT_NE(f.end(), at);
    okPutBE16(&*(at + 4 + 18), 12);
    WriteFile(file.path, f);
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
    mvTrack a = FindTrack(m, MV_MEDIUM_AUDIO);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(12, mvGetAudioWidth(a));
    ASSERT_EQ(100, mvGetTrackLength(a));
    std::vector<int16_t> back(100, -1);
    EXPECT_EQ(0, mvReadFrames(a, 0, 100, 200, back.data())) << mvGetErrno();
    EXPECT_EQ(s, back);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

// A track whose every frame was deleted (500 sound frames, 50 pictures)
// plays nothing, alone in its movie or beside a track that plays: written
// as QuickTime it lists no samples, so ffmpeg plays none of those the file
// still holds, and it opens again in our reader as a track of length 0,
// also after the movie is written again.
TEST_F(QuickTimeWriter, ATrackWithEveryFrameDeletedPlaysNothing)
{
    for (int medium : {MV_MEDIUM_AUDIO, MV_MEDIUM_IMAGE})
        for (bool beside : {false, true}) {
            const bool sound = medium == MV_MEDIUM_AUDIO;
            SCOPED_TRACE(std::string(sound ? "500 sound frames" : "50 pictures") +
                         (beside ? " beside a track that plays" : " alone"));
            TempPath file("qtw-all-deleted.mov");
            mvMovie m = NewMovie(file.path);
            ASSERT_NE(nullptr, m);
            mvTrack other = nullptr;
            std::vector<Bytes> pictures;
            if (beside && sound) {
                other = AddImage(m, "Uncompressed Video", 8, 4);
                InsertPictures(other, 8, 4, 3, &pictures);
            }
            mvTrack t = sound ? AddAudio(m, 16, 8000.0, 1) : AddImage(m, "Uncompressed Video", 8, 4);
            if (sound) {
                std::vector<int16_t> s(500, 1000);
                ASSERT_EQ(0, mvInsertFrames(t, 0, 500, 1000, s.data()));
            } else {
                InsertPictures(t, 8, 4, 50, &pictures);
            }
            std::vector<int16_t> samples(800, 2000);
            if (beside && !sound) {
                other = AddAudio(m, 16, 8000.0, 1);
                ASSERT_EQ(0, mvInsertFrames(other, 0, 800, 1600, samples.data()));
            }
            ASSERT_EQ(0, mvDeleteFrames(t, 0, mvGetTrackLength(t))) << mvGetErrno();
            ASSERT_EQ(0, mvGetTrackLength(t));
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
            for (bool again : {false, true}) {
                SCOPED_TRACE(again ? "written again" : "written once");
                ASSERT_EQ(0, mvOpenFile(file.c_str(), again ? O_RDONLY : O_RDWR, &m))
                    << mvGetErrno() << " " << __mvErrorDetail;
                ASSERT_EQ(beside ? 2 : 1, mvGetNumTracks(m));
                t = FindTrack(m, (mvMedium)medium);
                ASSERT_NE(nullptr, t);
                EXPECT_EQ(0, mvGetTrackLength(t));
                // A picture track keeps its rate, for the pictures put in next.
                if (!sound) {
                    EXPECT_EQ(12.0, mvGetImageRate(t));
                }
                if (beside) {
                    other = FindTrack(m, sound ? MV_MEDIUM_IMAGE : MV_MEDIUM_AUDIO);
                    ASSERT_NE(nullptr, other);
                    EXPECT_EQ(sound ? 3 : 800, mvGetTrackLength(other));
                }
                if (again) {
                    EXPECT_EQ(0, mvDestroyMovie(m));
                } else {
                    ASSERT_EQ(0, mvSetTrackEnable(t, mvGetTrackEnable(t)));
                    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
                }
                if (!ToolsRun())
                    continue;
                EXPECT_EQ(std::vector<std::string>(), Packets(file.path, sound ? "a" : "v"))
                    << "ffmpeg reads packets of the deleted frames";
                if (beside) {
                    EXPECT_EQ(sound ? 3u : 1u, Packets(file.path, sound ? "v" : "a").size());
                }
            }
        }
}

// A picture track whose every frame was deleted and which starts late
// shows black for its start offset, frame by frame at its rate: written
// and opened again it shows as many black frames at its rate (its pictures
// stay listed, as they tell the rate; 59.94 reads back as the 59.9 its
// samples of 10 units say), 12, 29.97 and 59.94 frames a second.
TEST_F(QuickTimeWriter, APictureTrackOfBlackAloneKeepsItsFrames)
{
    for (double rate : {12.0, 29.97, 59.94}) {
        SCOPED_TRACE(std::to_string(rate) + " frames a second");
        TempPath file("qtw-black.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        mvTrack t = AddImage(m, "Uncompressed Video", 8, 4, 1090, rate);
        std::vector<Bytes> pictures;
        InsertPictures(t, 8, 4, 50, &pictures);
        ASSERT_EQ(0, mvDeleteFrames(t, 0, 50));
        ASSERT_EQ(0, mvSetTrackOffset(t, 2000, 1000)) << mvGetErrno();
        const int length = mvGetTrackLength(t);
        const double shownRate = mvGetImageRate(t);
        ASSERT_GT(length, 0);
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(length, mvGetTrackLength(t));
        EXPECT_NEAR(shownRate, mvGetImageRate(t), shownRate * 0.001);
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// A QuickTime sound description holds the sample rate as unsigned 16.16:
// sound of 65,536 Hz or more is refused when it is added to a QuickTime
// movie, with 2045 and a detail that says why, before anything is edited;
// 65,535 Hz is written and read back.  A native movie of 96,000 Hz sound
// saved as QuickTime later is refused as it is written, with the same
// detail, and its file stays as it was; copied into a new QuickTime movie
// (mvOptimize), the track is refused as it is added.
TEST_F(QuickTimeWriter, SoundAQuickTimeDescriptionCannotHoldIsRefusedWhenAdded)
{
    std::string detail;
    for (double rate : {96000.0, 65536.0, 65535.0}) {
        SCOPED_TRACE(std::to_string((int)rate) + " Hz");
        TempPath file("qtw-rate.mov");
        mvMovie m = NewMovie(file.path);
        ASSERT_NE(nullptr, m);
        Params ap;
        dmSetAudioDefaults(ap, 16, rate, 1);
        mvTrack t = nullptr;
        __mvErrorDetail[0] = '\0';
        mvClearErrno();
        if (rate >= 65536.0) {
            EXPECT_EQ(-1, mvAddTrack(m, MV_MEDIUM_AUDIO, ap, nullptr, &t));
            EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
            EXPECT_NE(nullptr, strstr(__mvErrorDetail, "65536 Hz")) << __mvErrorDetail;
            EXPECT_EQ(0, mvGetNumTracks(m));
            if (rate == 96000.0)
                detail = __mvErrorDetail;
            EXPECT_EQ(0, mvDestroyMovie(m));
            continue;
        }
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, ap, nullptr, &t)) << mvGetErrno();
        std::vector<int16_t> s(100, 7);
        ASSERT_EQ(0, mvInsertFrames(t, 0, 100, 200, s.data()));
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
        EXPECT_EQ(rate, mvGetAudioRate(FindTrack(m, MV_MEDIUM_AUDIO)));
        EXPECT_EQ(100, mvGetTrackLength(FindTrack(m, MV_MEDIUM_AUDIO)));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }

    TempPath native("qtw-rate-native.mv"), copy("qtw-rate-copy.mov");
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_XEL3);
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvCreateFile(native.c_str(), p, nullptr, &m)) << mvGetErrno();
    mvTrack t = AddAudio(m, 16, 96000.0, 1);
    std::vector<int16_t> s(100, 7);
    ASSERT_EQ(0, mvInsertFrames(t, 0, 100, 200, s.data()));
    ASSERT_EQ(0, mvWrite(m)) << mvGetErrno();
    mvMovie qt = NewMovie(copy.path);
    ASSERT_NE(nullptr, qt);
    __mvErrorDetail[0] = '\0';
    EXPECT_EQ(-1, mvOptimize(m, qt));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    EXPECT_EQ(detail, __mvErrorDetail) << "added by a copy";
    EXPECT_EQ(0, mvDestroyMovie(qt));
    Bytes before = ReadFile(native.path);
    Params quickTime;
    dmParamsSetEnum(quickTime, "FILE_FORMAT", MV_FORMAT_QT);
    ASSERT_EQ(0, mvSetParams(m, quickTime, nullptr)) << mvGetErrno();
    __mvErrorDetail[0] = '\0';
    mvClearErrno();
    EXPECT_EQ(-1, mvWrite(m));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    EXPECT_EQ(detail, __mvErrorDetail) << "saved as QuickTime";
    EXPECT_EQ(before, ReadFile(native.path));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

}  // namespace
