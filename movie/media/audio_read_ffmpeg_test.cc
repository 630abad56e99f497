// Sound of QuickTime files made by ffmpeg (formats/testdata/qt/make_movies.sh)
// read as two's complement equals ffmpeg's own decoding, byte for byte.
#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/model_test_support.h"
#include "movie/model/track_object.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using movietest::ReadFile;
using movietest::TempPath;

// ffmpeg's decoding of a file's sound in raw format `format`, or empty.
std::vector<unsigned char> Decoded(const std::string &file, const char *format)
{
    TempPath out("audio-decoded");
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-f", format, out.path}) != 0)
        return {};
    return ReadFile(out.path);
}

TEST(AudioReadFfmpeg, TwosComplementReadsEqualFfmpegsDecoding)
{
    struct {
        const char *file, *format;
        int width;
    } cases[] = {{"sine-s16.mov", "s16le", 16},
                 {"sine-u8.mov", "s8", 8},
                 // Its edit is a few samples longer than its media.
                 {"sine-long-edit.mov", "s16le", 16}};
    // The real audio medium, also when a test medium was registered.
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
    for (auto c : cases) {
        std::string file = std::string(MOVIE_TESTDATA_DIR) + "/qt/" + c.file;
        std::vector<unsigned char> want = Decoded(file, c.format);
        if (want.empty())
            GTEST_SKIP() << "ffmpeg cannot run";
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.file << " " << mvGetErrno();
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &t));
        EXPECT_EQ(c.width, mvGetAudioWidth(t));
        int frames = mvGetTrackLength(t);
        ASSERT_EQ((int64_t)want.size(), (int64_t)frames * c.width / 8) << c.file;
        std::vector<unsigned char> got(want.size(), 0xEE);
        // In pieces that do not fall on chunk boundaries.
        const int piece = 1000;
        for (int f = 0; f < frames; f += piece) {
            int n = frames - f < piece ? frames - f : piece;
            int64_t at = (int64_t)f * c.width / 8;
            ASSERT_EQ(0, __mvT_Read2scompAudio(t, f, n, (int64_t)got.size() - at, got.data() + at))
                << c.file << " frame " << f << " " << mvGetErrno();
        }
        EXPECT_TRUE(want == got) << c.file;
        // Past the end there is nothing to read.
        std::vector<unsigned char> after(16, 0xEE);
        EXPECT_NE(0, __mvT_Read2scompAudio(t, frames, 1, (int64_t)after.size(), after.data()))
            << c.file;
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

}  // namespace
