// QuickTime reader: files made by ffmpeg (testdata/qt/make_movies.sh), as
// made (refused) and patched into classic files (read), their directories
// compared with ffprobe's packets; hand-built atoms for the edge cases.
#include "movie/formats/file_formats.h"
#include "movie/model/test_medium.h"
#include "okds/okbytes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace movietest;

extern char **environ;

namespace {

std::string Movie(const char *name)
{
    return std::string(MOVIE_TESTDATA_DIR) + "/qt/" + name;
}

struct Packet {
    int64_t pos;
    int32_t size;
    int key;
    bool operator==(const Packet &o) const { return pos == o.pos && size == o.size && key == o.key; }
};

std::ostream &operator<<(std::ostream &os, const Packet &p)
{
    return os << "{" << p.pos << "," << p.size << "," << p.key << "}";
}

// ffprobe's packets of a file, or none when ffprobe cannot run.
std::vector<Packet> Probe(const std::string &file)
{
    TempPath out("qt-probe");
    std::string outArg = out.path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outArg.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const char *argv[] = {"ffprobe", "-v", "error", "-show_entries", "packet=pos,size,flags",
                          "-of", "csv=p=0", file.c_str(), nullptr};
    pid_t pid;
    std::vector<Packet> packets;
    if (posix_spawnp(&pid, "ffprobe", &actions, nullptr, (char *const *)argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::vector<unsigned char> text = ReadFile(outArg);
        std::istringstream lines(std::string(text.begin(), text.end()));
        std::string line;
        while (std::getline(lines, line)) {
            Packet p{};
            char flags[8] = {0};
            if (sscanf(line.c_str(), "%d,%lld,%7s", &p.size, (long long *)&p.pos, flags) == 3) {
                p.key = flags[0] == 'K';
                packets.push_back(p);
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return packets;
}

std::vector<Packet> Directory(mvTrack t)
{
    std::vector<Packet> out;
    mvDirList *dl = __mvT_DirList(t);
    for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
        Packet p{};
        EXPECT_EQ(0, __mvDL_DirEntry(dl, i, &p.pos, &p.size, nullptr, nullptr));
        p.key = __mvDL_DataIsKeyFrame(dl, i);
        out.push_back(p);
    }
    return out;
}

class QuickTimeFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestMedium();
        mvClearErrno();
    }
};

TEST_F(QuickTimeFormat, ModernFilesAreRefused)
{
    struct {
        const char *file;
        const char *why;
    } cases[] = {
        {"a32.mov", "starts with ftyp"},
        {"a32-ftyp-only.mov", "url data reference"},
        {"twos-long-description.mov", "sound description longer than version 0"},
    };
    for (auto c : cases) {
        mvMovie m = nullptr;
        mvClearErrno();
        EXPECT_EQ(-1, mvOpenFile(Movie(c.file).c_str(), O_RDONLY, &m)) << c.why;
        EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno()) << c.why;
        EXPECT_EQ(nullptr, m);
    }
}

TEST_F(QuickTimeFormat, ClassicFilesGiveFfprobesPackets)
{
    struct {
        const char *file;
        mvMedium medium;
        const char *scheme;     // image compression, or nullptr for sound
        int packing;
    } cases[] = {
        {"a32-classic.mov", MV_MEDIUM_IMAGE, "Uncompressed Video", 1090},
        {"rgb24-classic.mov", MV_MEDIUM_IMAGE, "Uncompressed Video", 1090},
        {"qtrle-classic.mov", MV_MEDIUM_IMAGE, "Apple Animation", 1090},
        {"twos-classic.mov", MV_MEDIUM_AUDIO, nullptr, 0},
    };
    for (auto c : cases) {
        std::string file = Movie(c.file);
        std::vector<Packet> expected = Probe(file);
        if (expected.empty())
            GTEST_SKIP() << "ffprobe cannot run";
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.file << " " << mvGetErrno();
        EXPECT_EQ(MV_FORMAT_QT, mvGetFileFormat(m));
        ASSERT_EQ(1, mvGetNumTracks(m)) << c.file;
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(m, c.medium, &t)) << c.file;
        std::vector<Packet> got = Directory(t);
        if (c.medium == MV_MEDIUM_AUDIO) {
            // ffprobe cuts a sound chunk into packets; the directory keeps
            // one entry per chunk.
            std::vector<Packet> chunks;
            for (const Packet &p : expected) {
                if (!chunks.empty() && chunks.back().pos + chunks.back().size == p.pos)
                    chunks.back().size += p.size;
                else
                    chunks.push_back(p);
            }
            expected = chunks;
        }
        EXPECT_EQ(expected, got) << c.file;
        if (c.scheme) {
            EXPECT_STREQ(c.scheme, mvGetImageCompression(t)) << c.file;
            EXPECT_EQ(c.packing, mvGetImagePacking(t)) << c.file;
            EXPECT_EQ(32, mvGetImageWidth(t));
            EXPECT_EQ(24, mvGetImageHeight(t));
            EXPECT_EQ(12.0, mvGetImageRate(t));
            EXPECT_EQ(32, mvGetTrackDisplayWidth(t));
            EXPECT_EQ(4, mvGetTrackLength(t));
        } else {
            EXPECT_EQ(8000.0, mvGetAudioRate(t));
            EXPECT_EQ(16, mvGetAudioWidth(t));
            EXPECT_EQ(1, mvGetAudioChannels(t));
            EXPECT_EQ(401, mvGetAudioFormat(t));
            EXPECT_EQ(1, dmParamsGetEnum(__mvDL_GetDataParamsByIndex(__mvT_DirList(t), 0),
                                         "MV_AUDIO_BYTE_ORDER"));
            EXPECT_EQ(4000, mvGetTrackLength(t));
        }
        EXPECT_EQ(1, mvGetTrackEnable(t));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// ffmpeg's decoding of a file's video as raw ARGB, or empty.
std::vector<unsigned char> Decoded(const std::string &file)
{
    TempPath out("qt-decoded");
    std::string outArg = out.path;
    const char *argv[] = {"ffmpeg", "-v", "error", "-y", "-i", file.c_str(), "-f", "rawvideo",
                          "-pix_fmt", "argb", outArg.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, (char *const *)argv, environ) != 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadFile(outArg) : std::vector<unsigned char>{};
}

TEST_F(QuickTimeFormat, RawPixelsReadBackAsFfmpegDecodesThem)
{
    std::string file = Movie("a32-classic.mov");
    std::vector<unsigned char> decoded = Decoded(file);
    if (decoded.empty())
        GTEST_SKIP() << "ffmpeg cannot run";
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m));
    mvTrack t = nullptr;
    ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t));
    EXPECT_EQ(32, dmParamsGetInt(__mvT_GetParams(t), "MV_IMAGE_CSIZE"));
    mvDirList *dl = __mvT_DirList(t);
    ASSERT_EQ(4, __mvDL_GetNumDataIndex(dl));
    std::vector<unsigned char> all;
    for (int f = 0; f < 4; f++) {
        std::vector<unsigned char> frame(32 * 24 * 4);
        ASSERT_EQ(0, __mvDL_ReadData(dl, f, (int64_t)frame.size(), frame.data())) << f;
        all.insert(all.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(decoded, all);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

}  // namespace
