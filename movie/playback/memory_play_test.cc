// A QuickTime movie made by ffmpeg, opened from memory and played with its
// sound: the clock thread reads the sound while the file-I/O thread reads
// the pictures, both from the one memory block.  What reaches the audio
// device must be the file's own sound, as ffmpeg decodes it.
#include "movie/playback/player.h"

#include "movie/model/model_test_support.h"
#include "movie/playback/playback_test_support.h"
#include "okds/tool_testing.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using movietest::ReadFile;

// 100 frames of 320 x 240 at 30 a second, Motion JPEG, over a 440 Hz sine
// of 22,050 16-bit samples a second: 735 samples to a frame.
constexpr int kFrames = 100;
constexpr int kSamples = kFrames * 735;
constexpr int kPlays = 5;

class MemoryPlay : public ::testing::Test {
protected:
    std::string dir, movieFile, captureDir;
    std::vector<unsigned char> bytes;
    mvMovie movie = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        playtest::AddMediaHandlers();
        dir = getenv("HOME");
        movieFile = dir + "/sine-mjpeg.mov";
        captureDir = dir + "/memory-capture";
        mkdir(captureDir.c_str(), 0700);
        audiodev_test_reset();
    }

    void TearDown() override { playtest::EndPlayers(movie); }

    // The movie as a classic QuickTime file; false when ffmpeg or the
    // script that makes it classic cannot run.
    bool MakeMovie()
    {
        std::string made = dir + "/sine-mjpeg-ffmpeg.mov";
        return RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=320x240:rate=30", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=22050", "-frames:v",
                        std::to_string(kFrames), "-af",
                        "atrim=end_sample=" + std::to_string(kSamples), "-c:v", "mjpeg",
                        "-c:a", "pcm_s16be", "-f", "mov", made}) == 0 &&
               RunTool({"python3", std::string(MOVIE_TESTDATA_DIR) + "/qt/patch_classic.py",
                        made, movieFile}) == 0;
    }

    // ffmpeg's decoding of the movie's sound as 16-bit samples.
    std::vector<int16_t> Sine()
    {
        std::string raw = dir + "/sine.s16";
        if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", movieFile, "-f", "s16le", raw}) != 0)
            return {};
        std::vector<unsigned char> b = ReadFile(raw);
        std::vector<int16_t> s(b.size() / 2);
        for (size_t i = 0; i < s.size(); i++)
            s[i] = (int16_t)(uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
        return s;
    }

    // The samples the device took from the port, both channels: each word
    // 4 bytes, most significant first, a 16-bit sample times 256.
    std::vector<int32_t> Captured()
    {
        std::vector<unsigned char> b = ReadFile(captureDir + "/port0.raw");
        std::vector<int32_t> words;
        for (size_t i = 0; i + 4 <= b.size(); i += 4)
            words.push_back((int32_t)((uint32_t)b[i] << 24 | (uint32_t)b[i + 1] << 16 |
                                      (uint32_t)b[i + 2] << 8 | b[i + 3]) /
                            256);
        return words;
    }

    static bool NextStop()
    {
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return false;
        mvEvent e;
        struct pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 60000) == 1 && mvNextEvent(&e) == 0)
            if (e.kind == MV_EVENT_STOP)
                return true;
        return false;
    }
};

TEST_F(MemoryPlay, EachPlayFromMemorySoundsTheFilesSine)
{
    if (!MakeMovie())
        GTEST_SKIP() << "ffmpeg cannot run";
    std::vector<int16_t> sine = Sine();
    ASSERT_EQ((size_t)kSamples, sine.size());
    bytes = ReadFile(movieFile);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(0, mvOpenMem(bytes.data(), (uint32_t)bytes.size(), &movie)) << mvGetErrno();

    // Paced, as a device plays: every frame is decoded while its sound is
    // read.
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, captureDir.c_str(), 1);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, 0));
    for (int play = 0; play < kPlays; play++) {
        ASSERT_EQ(0, mvSetCurrentFrame(movie, 0));
        ASSERT_EQ(0, mvPlay(movie));
        ASSERT_TRUE(NextStop()) << "play " << play;
    }
    // Every frame's sound was written; wait until the device has taken it.
    // The mono sound plays on both channels.
    const size_t want = (size_t)kPlays * kSamples * 2;
    std::vector<int32_t> got;
    for (int wait = 0; wait < 600; wait++) {
        got = Captured();
        if (got.size() >= want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(want, got.size());

    int wrong = 0, fullScale = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] >= 32767 || got[i] <= -32768)
            fullScale++;
        if (got[i] != sine[i / 2 % kSamples] && wrong++ == 0)
            first = i / 2;
    }
    EXPECT_EQ(0, fullScale);
    EXPECT_EQ(0, wrong) << "first in play " << first / kSamples << " at sample "
                        << first % kSamples;
}

}  // namespace
