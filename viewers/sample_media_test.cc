// The sample library's movie and sound clip hold what viewers/sample_media.h
// draws, as our movie library and audio player read them and as ffmpeg
// decodes them.
#include <gtest/gtest.h>

#include <audiofile.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "okds/tool_testing.h"
#include "viewers/aifc.h"
#include "viewers/sample_media.h"

namespace {

using namespace samplemedia;

// Ends in a slash because the tests append the bare file names to it.
const std::string kFigures =
    std::string(KESTRIN_SAMPLES_DIR) + "/library/XEL_bookshelves/Help_Library/books/KestrinGuide/figures/";

// What ffmpeg decodes of a file with these output options; empty when it
// cannot run.
std::vector<unsigned char> ffmpegDecoded(const std::string& path, std::vector<std::string> output) {
    // A writable array, since mkstemp replaces the six X characters in place; afterwards it holds
    // the path handed to ffmpeg and to unlink.
    char name[] = "/tmp/samplemediaXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return {};
    // Only the name is needed from here on: ffmpeg opens the path itself, and -y lets it overwrite
    // the empty file that mkstemp has just created.
    close(fd);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", path};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back(name);
    std::vector<unsigned char> bytes;
    // A run that fails leaves bytes empty, which the tests take as the sign to skip their
    // comparison with ffmpeg.
    if (RunTool(args) == 0) {
        std::ifstream in(name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unlink(name);
    return bytes;
}

TEST(SampleMedia, MovieHoldsTheDrawnFrames) {
    const std::string path = kFigures + kMovieFile;
    mvInitQuickTime();
    ASSERT_TRUE(mvIsMovieFile(path.c_str()));
    mvMovie movie = nullptr;
    ASSERT_EQ(mvOpenFile(path.c_str(), O_RDONLY, &movie), 0) << mvGetErrno();
    mvTrack track = nullptr;
    ASSERT_EQ(mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &track), 0);
    EXPECT_EQ(mvGetImageWidth(track), kWidth);
    EXPECT_EQ(mvGetImageHeight(track), kHeight);
    EXPECT_EQ(mvGetImageRate(track), kFrameRate);
    ASSERT_EQ(mvGetTrackLength(track), kFrames);
    EXPECT_STREQ(mvGetImageCompression(track), "Apple Animation");

    // Ours: bottom row first, each pixel X, B, G, R.
    std::vector<unsigned char> drawn, ours(static_cast<size_t>(kWidth) * kHeight * 4);
    // Besides checking each frame, the loop gathers all of them in drawn, 160 x 120 x 3 = 57600
    // bytes a frame, to match ffmpeg's raw output, which is one unbroken run of frames.
    for (int f = 0; f < kFrames; ++f) {
        const std::vector<unsigned char> rgb = frameRgb(f);
        drawn.insert(drawn.end(), rgb.begin(), rgb.end());
        // A failed read ends the test here, as ours could still hold the previous frame's pixels.
        ASSERT_EQ(mvReadFrames(track, f, 1, static_cast<int64_t>(ours.size()), ours.data()), 0) << f;
        size_t differ = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned char* want = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
                // Turns the row order round: y = 0, the top row drawn, is compared with stored row
                // 119, which starts at byte 119 x 160 x 4 = 76160. The X byte, got[0], is left out
                // of the comparison.
                const unsigned char* got = &ours[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
                differ += got[3] != want[0] || got[2] != want[1] || got[1] != want[2];
            }
        EXPECT_EQ(differ, 0u) << "frame " << f;
    }
    EXPECT_EQ(mvClose(movie), 0);

    const std::vector<unsigned char> theirs = ffmpegDecoded(path, {"-f", "rawvideo", "-pix_fmt", "rgb24"});
    // The checks through the movie library have already run by now, so the skip gives up only the
    // second opinion.
    if (theirs.empty()) GTEST_SKIP() << "ffmpeg cannot run";
    EXPECT_TRUE(theirs == drawn);
}

TEST(SampleMedia, SoundClipHoldsTheDrawnSamples) {
    const std::string path = kFigures + kSoundFile;
    OkAifc player;
    EXPECT_EQ(player.init(path.c_str()), 1);

    AFfilehandle file = afOpenFile(path.c_str(), "r", nullptr);
    ASSERT_NE(file, AF_NULL_FILEHANDLE);
    EXPECT_EQ(afGetRate(file, AF_DEFAULT_TRACK), kSoundRate);
    EXPECT_EQ(afGetChannels(file, AF_DEFAULT_TRACK), 1);
    ASSERT_EQ(afGetFrameCount(file, AF_DEFAULT_TRACK), kSoundFrames);
    std::vector<signed char> ours(kSoundFrames);
    // With 8-bit mono sound a frame is one byte, so 4800 frames fill the vector exactly.
    ASSERT_EQ(afReadFrames(file, AF_DEFAULT_TRACK, ours.data(), kSoundFrames), kSoundFrames);
    afCloseFile(file);
    std::vector<signed char> drawn(kSoundFrames);
    for (int i = 0; i < kSoundFrames; ++i) drawn[static_cast<size_t>(i)] = chimeSample(i);
    EXPECT_TRUE(ours == drawn);

    const std::vector<unsigned char> theirs = ffmpegDecoded(path, {"-f", "s8"});
    if (theirs.empty()) GTEST_SKIP() << "ffmpeg cannot run";
    // The conversion to unsigned char keeps the bit pattern: sample 0 is drawn as -100 and becomes
    // 156, the byte that signed 8-bit output holds for it.
    EXPECT_TRUE(theirs == std::vector<unsigned char>(drawn.begin(), drawn.end()));
}

}  // namespace
