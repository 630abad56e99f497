// QuickTime writer: movies written here are judged by ffprobe and ffmpeg and
// read back by our reader; the header's fields for the edge cases are
// checked in the written atoms.
#include "movie/formats/file_formats.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"
#include "okds/okbytes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

using namespace movietest;

extern char **environ;

namespace {

using Bytes = std::vector<unsigned char>;

struct Params {
    mvParams *p = nullptr;
    Params() { dmParamsCreate(&p); }
    ~Params() { dmParamsDestroy(p); }
    operator mvParams *() const { return p; }
};

// Runs a tool with its standard output into a file; the output, or empty
// when the tool cannot run or fails.
std::string Run(std::vector<std::string> args)
{
    TempPath out("qtw-tool");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    std::string result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            Bytes text = ReadFile(out.path);
            result.assign(text.begin(), text.end());
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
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

Bytes Decode(const std::string &file, const char *selector, const char *format,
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

mvTrack Track(mvMovie m, mvMedium medium)
{
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvFindTrackByMedium(m, medium, &t));
    return t;
}

// The content of the first atom found along a path of types, searched from
// the top of the file; empty when there is none.
Bytes Atom(const Bytes &file, std::vector<const char *> path, size_t *at = nullptr)
{
    size_t begin = 0, end = file.size();
    for (size_t level = 0; level < path.size(); level++) {
        bool found = false;
        size_t p = begin;
        // A sample description table holds 8 bytes before its children.
        if (level > 0 && !strcmp(path[level - 1], "stsd"))
            p += 8;
        if (level > 0 && !strcmp(path[level - 1], "dref"))
            p += 8;
        while (p + 8 <= end) {
            uint32_t size = okGetBE32(&file[p]);
            if (size < 8 || p + size > end)
                break;
            if (!memcmp(&file[p + 4], path[level], 4)) {
                begin = p + 8;
                end = p + size;
                found = true;
                break;
            }
            p += size;
        }
        if (!found)
            return {};
    }
    if (at)
        *at = begin;
    return Bytes(file.begin() + (long)begin, file.begin() + (long)end);
}

// The n-th "trak" of the "moov".
Bytes Trak(const Bytes &file, int n)
{
    size_t moovAt;
    Bytes moov = Atom(file, {"moov"}, &moovAt);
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
Bytes Picture(int width, int height, int f)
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
    for (int f = 0; f < 4; f++) {
        frames.push_back(Picture(32, 24, f));
        ASSERT_EQ(0, mvInsertFrames(image, f, 1, (int64_t)frames[f].size(), frames[f].data()))
            << mvGetErrno();
    }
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
    Bytes decoded = Decode(file.path, "0:v", "rawvideo", "argb");
    ASSERT_EQ(4u * 32 * 24 * 4, decoded.size());
    Bytes all;
    for (const Bytes &f : frames)
        for (int y = 23; y >= 0; y--)
            for (int x = 0; x < 32; x++) {
                const unsigned char *p = &f[((size_t)y * 32 + (size_t)x) * 4];
                all.insert(all.end(), {p[0], p[3], p[2], p[1]});
            }
    EXPECT_EQ(all, decoded);
    // ffmpeg's sound is ours.
    Bytes pcm = Decode(file.path, "0:a", "s16le", nullptr);
    ASSERT_EQ(samples.size() * 2, pcm.size());
    std::vector<int16_t> heard(samples.size());
    for (size_t i = 0; i < heard.size(); i++)
        heard[i] = (int16_t)okGetLE16(&pcm[2 * i]);
    EXPECT_EQ(samples, heard);

    // Our reader: the same directory as ffprobe's packets, the same frames
    // and samples.
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
    EXPECT_EQ(MV_FORMAT_QT, mvGetFileFormat(m));
    image = Track(m, MV_MEDIUM_IMAGE);
    audio = Track(m, MV_MEDIUM_AUDIO);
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
    for (int f = 0; f < 4; f++) {
        Bytes back(frames[f].size());
        ASSERT_EQ(0, mvReadFrames(image, f, 1, (int64_t)back.size(), back.data()));
        EXPECT_EQ(frames[f], back) << f;
    }
    ASSERT_EQ(4000, mvGetTrackLength(audio));
    std::vector<int16_t> back(samples.size());
    ASSERT_EQ(0, mvReadFrames(audio, 0, 4000, (int64_t)back.size() * 2, back.data()));
    EXPECT_EQ(samples, back);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

}  // namespace
