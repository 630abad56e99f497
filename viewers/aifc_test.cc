// The audio-file player: which files it accepts, what reaches the device,
// the device rate it leaves, and starting, stopping and ending clips.
// Fixtures are written by the audio-file library; the device captures what
// each port plays (KESTRIN_AUDIO_SINK=capture:DIR).
#include "viewers/aifc.h"

#include "audio/altest_util.h"
#include "platform/audiodev/audiodev.h"
#include "viewers/aifc_test_clips.h"

#include <gtest/gtest.h>

#include <audiofile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace aifctest;

long outputRate() {
    long pv[2] = {AL_PARAM_OUTPUT_RATE, 0};
    EXPECT_EQ(0, ALgetparams(AL_DEVICE, pv, 2));
    return pv[1];
}

void setOutputRate(long hz) {
    long pv[2] = {AL_PARAM_OUTPUT_RATE, hz};
    EXPECT_EQ(0, ALsetparams(AL_DEVICE, pv, 2));
}

class Aifc : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/aifc-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        setenv("KESTRIN_AUDIO_SINK", ("capture:" + dir).c_str(), 1);
        setenv("KESTRIN_AUDIO_UNPACED", "1", 1);
        audiodev_test_reset();  // reads the environment again
    }
    void TearDown() override {
        audiodev_test_reset();
        std::filesystem::remove_all(dir);
    }

    std::string clip(const char* name, const Clip& k) {
        std::string path = dir + "/" + name;
        writeClip(path, k);
        return path;
    }

    // Waits until no clip plays (at most 20 s); false when one still does.
    static bool waitIdle() {
        for (int i = 0; i < 2000 && theAifc.load() != nullptr; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return theAifc.load() == nullptr;
    }

    // The words the device took from port 0 (the capture of the last play).
    std::vector<int32_t> captured() { return capturedWords(dir + "/port0.raw"); }

    std::string dir;
};

TEST_F(Aifc, PlaysTheConvertedSamplesAtTheRateItChooses) {
    struct Case {
        const char* what;
        Clip clip;
        bool plays;
        long rate;         // device output rate after play
        int chunkFrames;   // (rate + 1) / 2
        int chunkBytes;
        int32_t ring;      // device words of the port: 2 x queue (+ 1)
    } cases[] = {
        // The example: chunk 11025 frames, a queue of 22050 samples, rate 22050.
        {"AIFF 22050 Hz mono 16-bit", {AF_FILE_AIFF, 22050, 1, 16, 30000}, true, 22050, 11025, 22050, 2 * 22050 + 1},
        {"WAVE 22050 Hz mono 16-bit", {AF_FILE_WAVE, 22050, 1, 16, 30000}, true, 22050, 11025, 22050, 2 * 22050 + 1},
        {"WAVE 8-bit, unsigned on disk", {AF_FILE_WAVE, 8000, 1, 8, 9001}, true, 8000, 4000, 4000, 2 * 8000 + 1},
        {"AIFF 48000 Hz stereo 24-bit", {AF_FILE_AIFF, 48000, 2, 24, 50000}, true, 48000, 24000, 192000, 96000 + 1},
        {"AIFF at 44099.9 Hz", {AF_FILE_AIFF, 44099.9, 2, 16, 30000}, true, 44100, 22050, 88200, 88200 + 1},
        {"AIFF at 12000 Hz plays at 44100", {AF_FILE_AIFF, 12000, 1, 16, 5000}, true, 44100, 22050, 44100, 88200 + 1},
        {"four channels", {AF_FILE_AIFF, 32000, 4, 16, 1000}, false, 32000, 0, 0, 0},
        {"32-bit samples", {AF_FILE_AIFF, 16000, 1, 32, 1000}, false, 16000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setOutputRate(11025);
        unlink((dir + "/port0.raw").c_str());
        OkAifc player;
        ASSERT_EQ(1, player.init(clip("clip", c.clip).c_str()));
        player.play();
        EXPECT_EQ(c.rate, outputRate());
        if (!c.plays) {
            EXPECT_EQ(nullptr, theAifc.load());
            EXPECT_EQ(nullptr, player.port);
            EXPECT_EQ(0, audiodev_test_open_descriptors());
            player.stop();
            continue;
        }
        EXPECT_EQ(&player, theAifc.load());
        // The port stays open at least four ticks after the last sample.
        audiodev_port_state st;
        ASSERT_EQ(0, audiodev_test_port(0, &st));
        EXPECT_STREQ("OkAifc", st.name);
        EXPECT_EQ(c.ring, st.ring);
        EXPECT_EQ(c.chunkFrames, player.chunkFrames);
        EXPECT_EQ(c.chunkBytes, player.chunkBytes);
        EXPECT_EQ(c.chunkFrames * c.clip.channels, player.chunkSamples);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(deviceWords(c.clip, c.clip.frames), captured());
        // The clip took itself down.
        EXPECT_EQ(nullptr, player.port);
        EXPECT_EQ(nullptr, player.file);
        EXPECT_EQ(0, audiodev_test_open_descriptors());
        player.stop();
    }
}

// A file cut short after its header promised more frames plays what is
// there and ends like a whole one; so does a header claiming far more.
TEST_F(Aifc, ShortFileEndsLikeANormalOne) {
    const Clip k = {AF_FILE_WAVE, 22050, 1, 16, 30000};
    std::string path = clip("short.wav", k);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    const off_t header = st.st_size - 2 * k.frames;
    ASSERT_EQ(0, truncate(path.c_str(), header + 2 * 12345));
    OkAifc player;
    ASSERT_EQ(1, player.init(path.c_str()));
    player.play();
    ASSERT_TRUE(waitIdle());
    // What the audio-file library can read of the cut data (it reads whole
    // blocks), from the first frame on.
    std::vector<int32_t> words = captured();
    EXPECT_GE(words.size(), 2u * 11025);
    EXPECT_LE(words.size(), 2u * 12345);
    EXPECT_EQ(deviceWords(k, (long)words.size() / 2), words);
    EXPECT_EQ(0, audiodev_test_open_descriptors());
    player.stop();
}

// Once a clip has ended, play starts it again from its first frame.
TEST_F(Aifc, PlayAgainAfterTheEndStartsFromTheBeginning) {
    const Clip k = {AF_FILE_AIFF, 16000, 2, 16, 20000};
    OkAifc player;
    ASSERT_EQ(1, player.init(clip("again.aiff", k).c_str()));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        unlink((dir + "/port0.raw").c_str());
        player.play();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(deviceWords(k, k.frames), captured());
    }
    player.stop();
}

class AifcPaced : public Aifc {
protected:
    void SetUp() override {
        Aifc::SetUp();
        audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir.c_str(), 1);  // played in real time
    }
};

// One clip at a time: play on the playing player or on another one does
// nothing, nor does a player made and closed in the meantime forget the
// playing one; stop ends the clip at once (the player waits for room in
// the port) and closes everything.
TEST_F(AifcPaced, OneClipAtATimeAndStopEndsIt) {
    const Clip k = {AF_FILE_AIFF, 8000, 1, 16, 8000 * 20};  // 20 seconds
    std::string first = clip("first.aiff", k), second = clip("second.aiff", k);
    OkAifc player, other;
    ASSERT_EQ(1, player.init(first.c_str()));
    ASSERT_EQ(1, other.init(second.c_str()));
    player.play();
    ASSERT_EQ(&player, theAifc.load());
    player.play();
    other.play();
    {
        OkAifc probe;  // as the figure window's type test makes one
        EXPECT_EQ(1, probe.init(second.c_str()));
        probe.close();
    }
    EXPECT_EQ(&player, theAifc.load());
    other.play();
    EXPECT_EQ(1, audiodev_test_open_descriptors());  // one port
    EXPECT_EQ(nullptr, other.port);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    player.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(nullptr, theAifc.load());
    EXPECT_EQ(nullptr, player.port);
    EXPECT_EQ(nullptr, player.file);
    EXPECT_EQ(nullptr, player.buffer);
    EXPECT_EQ(0, audiodev_test_open_descriptors());
    std::vector<int32_t> words = captured();
    ASSERT_FALSE(words.empty());
    EXPECT_LT(words.size(), 2u * k.frames);  // stopped early

    // Now the other player may start.
    other.play();
    EXPECT_EQ(&other, theAifc.load());
    other.stop();
    EXPECT_EQ(nullptr, theAifc.load());
}

// An application's own audio error handler stays installed through a clip
// that ends by itself and one stopped while it writes (the write then
// fails); it hears of each failure of the application's own calls meanwhile
// and of none of the player's.
TEST_F(AifcPaced, TheApplicationsAudioHandlerStays) {
    ALApplicationCalls app;
    OkAifc player;
    ASSERT_EQ(1, player.init(clip("short.aiff", {AF_FILE_AIFF, 8000, 1, 16, 800}).c_str()));
    player.play();
    ASSERT_TRUE(waitIdle());
    player.stop();
    ASSERT_EQ(1, player.init(clip("long.aiff", {AF_FILE_AIFF, 8000, 1, 16, 8000 * 20}).c_str()));
    player.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    player.stop();
    EXPECT_TRUE(app.HeardItsOwnFailuresOnly());
}

TEST_F(Aifc, StopWhenIdleOnlyCloses) {
    OkAifc player;
    ASSERT_EQ(1, player.init(clip("idle.aiff", {AF_FILE_AIFF, 8000, 1, 16, 100}).c_str()));
    player.stop();
    player.stop();
    EXPECT_EQ(nullptr, theAifc.load());
    EXPECT_EQ(0, audiodev_test_open_descriptors());
    EXPECT_FALSE(player.child.joinable());
}

TEST_F(Aifc, InitAcceptsOnlySoundFilesItCanOpen) {
    std::string good = clip("good.aiff", {AF_FILE_AIFF, 8000, 1, 16, 100});
    std::string text = dir + "/text";
    FILE* f = fopen(text.c_str(), "w");
    fputs("no sound here\n", f);
    fclose(f);
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string longName = dir + "/" + std::string(255 - dir.size(), 'x');  // 256 characters
    struct Case {
        const char* what;
        std::string path;
        int accepted;
    } cases[] = {
        {"AIFF file", good, 1},
        {"missing file", dir + "/gone.aiff", 0},
        {"text file", text, 0},
        {"directory", dir, 0},
        {"FIFO (refused, not waited on)", fifo, 0},
        {"path of 256 characters", longName, 0},
    };
    for (const auto& c : cases) {
        OkAifc player;
        EXPECT_EQ(c.accepted, player.init(c.path.c_str())) << c.what;
        if (c.accepted) {
            EXPECT_EQ(c.path, player.fileName) << c.what;
        }
    }

    // Without the audio device no file is audio.
    setenv("KESTRIN_AUDIO_SINK", "none", 1);
    audiodev_test_reset();
    OkAifc player;
    EXPECT_EQ(0, player.init(good.c_str()));
}

// Damaged headers: refused by init or play, or played up to what can be
// read; never a hang or a crash.
TEST_F(Aifc, DamagedHeadersNeverHang) {
    std::string path = clip("base.aiff", {AF_FILE_AIFF, 22050, 1, 16, 3000});
    FILE* f = fopen(path.c_str(), "rb");
    std::vector<unsigned char> base(100000);
    base.resize(fread(base.data(), 1, base.size(), f));
    fclose(f);
    size_t comm = 0;
    for (size_t i = 0; i + 4 <= base.size(); i++)
        if (base[i] == 'C' && base[i + 1] == 'O' && base[i + 2] == 'M' && base[i + 3] == 'M') comm = i + 8;
    ASSERT_GT(comm, 0u);
    struct Case {
        const char* what;
        size_t at;  // from the start of the COMM fields
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"0 channels", 0, {0, 0}},
        {"255 channels", 0, {0, 255}},
        {"2^31 frames", 2, {0x80, 0, 0, 0}},
        {"64-bit samples", 6, {0, 64}},
        {"0 bits", 6, {0, 0}},
        {"rate 0", 8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative rate", 8, {0xc0, 0x0d, 0xac, 0x44, 0, 0, 0, 0, 0, 0}},
        {"huge rate", 8, {0x7f, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = base;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + (long)(comm + c.at));
        std::string damaged = dir + "/damaged.aiff";
        f = fopen(damaged.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        OkAifc player;
        if (player.init(damaged.c_str())) {
            player.play();
        }
        EXPECT_TRUE(waitIdle());
        player.stop();
        EXPECT_EQ(0, audiodev_test_open_descriptors());
    }
}

}  // namespace
