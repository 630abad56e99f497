// The play, stop and rewind buttons of an audio figure window, pressed
// through their activate callbacks; the device captures what plays.
#include "viewers/figure_test_fixture.h"

#include <Xm/Xm.h>

#include <filesystem>

#include "platform/audiodev/audiodev.h"
#include "viewers/aifc.h"
#include "viewers/aifc_test_clips.h"

namespace figtest {
namespace {

using namespace aifctest;

class AudioFigure : public FigureTest {
protected:
    void SetUp() override {
        FigureTest::SetUp();
        capture = figures + "/capture";
        mkdir(capture.c_str(), 0755);
        audiodev_test_reset();
        audiodev_set_sink(AUDIODEV_SINK_CAPTURE, capture.c_str(), 1);  // in real time
    }
    void TearDown() override {
        FigureTest::TearDown();  // closes the figure windows, and so the players
        audiodev_test_reset();
    }

    static void press(FwIconButton* b) { XtCallCallbacks(b->baseWidget(), XmNactivateCallback, nullptr); }

    // Waits until the capture holds at least n words; returns them.
    std::vector<int32_t> playedAtLeast(size_t n) {
        std::vector<int32_t> w;
        for (int i = 0; i < 500 && (w = capturedWords(capture + "/port0.raw")).size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return w;
    }

    std::string capture;
};

TEST_F(AudioFigure, RewindStopsAndTheNextPlayStartsAtTheFirstFrame) {
    const Clip k = {AF_FILE_AIFF, 8000, 1, 16, 8000 * 10};
    writeClip(figures + "/clip.aiff", k);
    OkImgView* img = link("filename=clip.aiff");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->type, kFigAudio);
    ASSERT_NE(img->aifc, nullptr);
    ASSERT_NE(img->playB, nullptr);
    EXPECT_EQ(theAifc.load(), nullptr);

    const std::vector<int32_t> start = deviceWords(k, 400);
    press(img->playB);
    EXPECT_EQ(theAifc.load(), img->aifc);
    std::vector<int32_t> w = playedAtLeast(start.size());
    ASSERT_GE(w.size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), w.begin()));

    press(img->rewindB);
    EXPECT_EQ(theAifc.load(), nullptr);
    EXPECT_EQ(audiodev_test_open_descriptors(), 0);
    unlink((capture + "/port0.raw").c_str());

    press(img->playB);
    EXPECT_EQ(theAifc.load(), img->aifc);
    w = playedAtLeast(start.size());
    ASSERT_GE(w.size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), w.begin()));

    press(img->stopB);
    EXPECT_EQ(theAifc.load(), nullptr);
    EXPECT_EQ(audiodev_test_open_descriptors(), 0);

    // Closing the window while the clip plays stops it.
    press(img->playB);
    EXPECT_EQ(theAifc.load(), img->aifc);
    mgr->closeBook(nullptr);
    EXPECT_EQ(theAifc.load(), nullptr);
    EXPECT_EQ(audiodev_test_open_descriptors(), 0);
}

}  // namespace
}  // namespace figtest
