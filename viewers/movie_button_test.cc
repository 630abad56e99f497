// Movie component: timing rules, the buttons and clicks, the picture read
// back from the window (with and without the ABGR pixel format), and the
// sound captured from the audio device, on QuickTime movies made by ffmpeg
// and compared with what ffmpeg decodes of them.
#include "viewers/figure_test_fixture.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio.h"
#include "audio/altest_util.h"
#include "platform/audiodev/audiodev.h"
#include "viewers/movie_button.h"
#include "viewers/movie_sound.h"
#include "okds/fifo_testing.h"
#include "okds/tool_testing.h"

namespace figtest {
namespace {

TEST(MovieButtonRules, FrameInterval) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double rate;
        int length;
        int ms;
    } cases[] = {
        {"24 fps", 24, 240, 31},
        {"25 fps, 30 frames", 25, 30, 30},
        {"25 fps, 29 frames: the quotient falls just below 40", 25, 29, 29},
        {"10 fps", 10, 10, 90},
        {"above 100 fps: no delay", 200, 50, 0},
        {"rate 0", 0, 10, 0},
        {"length 0", 10, 0, 0},
        {"rate not a number", nan, 10, 0},
        {"a frame every few weeks", 1e-9, 3, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(FwMovieFrameInterval(c.rate, c.length), c.ms) << c.what;
}

TEST(MovieButtonRules, DeviceRateBandsAndQueueClamp) {
    const struct {
        double audio;
        long device;
    } rates[] = {{44056, 44100}, {9391, 8000}, {9392, 11025}, {46009, 44100}, {46010, 48000}, {37566.9, 32000},
                 {22050, 22050}, {16000, 16000}, {0, 8000}, {96000, 48000}};
    for (const auto& r : rates) EXPECT_EQ(FwMovieOutputRate(r.audio), r.device) << r.audio;
    const struct {
        long samples, queue;
    } queues[] = {{1, 1020}, {1018, 1020}, {1019, 1021}, {48000, 48002}, {261998, 262000}, {1000000, 262000}};
    for (const auto& q : queues) EXPECT_EQ(FwMovieQueueSize(q.samples, 2), q.queue) << q.samples;
}

// The component with its inner state in view.
class Probe : public FwMovieButton {
public:
    using FwMovieButton::FwMovieButton;
    bool playing() const { return playing_ != 0; }
    bool soundRunning() const { return sound_ != nullptr; }
    bool movieOpen() const { return movie_ != nullptr; }
    int current() const { return currentFrame_; }
    int interval() const { return interval_; }
    Widget area() const { return drawingArea_; }
    Widget button(const char* name) const { return controlRow_ ? XtNameToWidget(controlRow_, name) : nullptr; }
    void* context() const { return glContext_; }
};

bool runProgram(const std::vector<std::string>& args) { return RunTool(args) == 0; }

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MovieButton : public ::testing::Test {
protected:
    void SetUp() override {
        display = app()->display();
        char name[] = "/tmp/moviebuttonXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        audiodev_test_reset();
        shell = XtVaAppCreateShell("movietest", "XelHelp", topLevelShellWidgetClass, display, XmNwidth, 200,
                                   XmNheight, 200, nullptr);
        form = XmCreateForm(shell, const_cast<char*>("form"), nullptr, 0);
        XtManageChild(form);
        XtRealizeWidget(shell);
        int event = 0, error = 0;
        if (XCompositeQueryExtension(display, &event, &error))
            XCompositeRedirectWindow(display, XtWindow(shell), CompositeRedirectAutomatic);
        mvInitQuickTime();
    }

    void TearDown() override {
        delete movie;
        movie = nullptr;
        if (shell != nullptr) XtDestroyWidget(shell);
        pump(20);
        audiodev_test_reset();
        std::filesystem::remove_all(dir);
    }

    // A copy of a fixture (testdata/make_movies.sh): "m.mov" 64 x 48, 10
    // frames at 10 per second, raw ARGB, with one second of a 500 Hz tone
    // at 8000 frames per second, 16-bit mono; "j.mov" the same as
    // Motion-JPEG; "v.mov" 16 x 12 without sound.
    std::string copyMovie(const std::string& file) {
        std::vector<unsigned char> bytes = readAll(std::string(KESTRIN_MOVIE_TESTDATA) + "/" + file);
        std::string path = dir + "/" + file;
        writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    // ffmpeg's decoding of the file with these output options; empty when
    // ffmpeg cannot run.
    std::vector<unsigned char> decoded(const std::string& path, const std::vector<std::string>& output) {
        std::string out = dir + "/decoded";
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", path};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back(out);
        return runProgram(args) ? readAll(out) : std::vector<unsigned char>();
    }

    Probe* open(const std::string& path) {
        movie = new Probe("movie", form, path.c_str());
        movie->show();
        pump(150);
        return movie;
    }

    // A second component of the same file beside the one open() made, so
    // that two sounds can play at once.
    std::unique_ptr<Probe> openSecond(const std::string& path) {
        auto second = std::make_unique<Probe>("movie2", form, path.c_str());
        second->show();
        pump(100);
        return second;
    }

    void pump(int ms) {
        runUntil([] { return false; }, ms);
    }

    // Runs the event loop until done() or the time is up; done()'s answer.
    bool runUntil(const std::function<bool()>& done, int ms = 10000) {
        XtAppContext ac = app()->appContext();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            XSync(display, False);
            while (XtAppPending(ac)) XtAppProcessEvent(ac, XtIMAll);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool playedOut() {
        return runUntil([this] { return !movie->playing() && !movie->soundRunning(); });
    }

    // The picture in the window as rows of R, G, B from the top.
    std::vector<unsigned char> picture(int w, int h) {
        XSync(display, False);
        XImage* shot = XGetImage(display, XtWindow(movie->area()), 0, 0, w, h, AllPlanes, ZPixmap);
        std::vector<unsigned char> rgb;
        if (shot == nullptr) return rgb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned long p = XGetPixel(shot, x, y);
                rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                       static_cast<unsigned char>(p)});
            }
        XDestroyImage(shot);
        return rgb;
    }

    static Dimension size(Widget w, const char* which) {
        Dimension v = 0;
        XtVaGetValues(w, which, &v, nullptr);
        return v;
    }

    // The extensions of the component's GL context.
    std::string glExtensions() {
        if (movie->context() == nullptr) return "";
        glXMakeCurrent(display, XtWindow(movie->area()), static_cast<GLXContext>(movie->context()));
        const GLubyte* list = glGetString(GL_EXTENSIONS);
        std::string extensions = list != nullptr ? reinterpret_cast<const char*>(list) : "";
        glXMakeCurrent(display, None, nullptr);
        return extensions;
    }

    // The device's output rate.
    static long deviceRate() {
        long pair[2] = {AL_PARAM_OUTPUT_RATE, 0};
        return ALgetparams(AL_DEVICE, pair, 2) == 0 ? pair[1] : -1;
    }

    // The capture file of the one port the sound used.
    std::vector<unsigned char> captured() {
        std::vector<unsigned char> all;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return all;
        int files = 0;
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "port", 4) != 0) continue;
            ++files;
            all = readAll(dir + "/" + e->d_name);
        }
        closedir(d);
        EXPECT_EQ(files, 1);
        return all;
    }

    // The click on the picture as the translation calls it.
    void click(const char* action = "ActivateSingleClick") {
        XEvent event{};
        event.xbutton.type = ButtonRelease;
        event.xbutton.display = display;
        event.xbutton.window = XtWindow(movie->area());
        event.xbutton.button = Button1;
        XtCallActionProc(movie->area(), action, &event, nullptr, 0);
    }

    void press(const char* button) { XtCallCallbacks(movie->button(button), XmNactivateCallback, nullptr); }

    Display* display = nullptr;
    std::string dir;
    Widget shell = nullptr, form = nullptr;
    Probe* movie = nullptr;
};

TEST_F(MovieButton, FilesThatAreNoMoviesMakeNoWidgets) {
    writeFile(dir + "/text.mov", "not a movie at all");
    std::string unreadable = dir + "/gone.mov";
    FifoInPlace fifo(dir + "/pipe.mov");  // never waited on
    ASSERT_TRUE(fifo.made());
    for (const std::string& path : {dir + "/text.mov", unreadable, fifo.path()}) {
        Probe m("movie", form, path.c_str());
        EXPECT_EQ(m.baseWidget(), nullptr) << path;
        m.show();
        EXPECT_EQ(m.area(), nullptr) << path;
        m.play();
        EXPECT_FALSE(m.playing()) << path;
    }
    EXPECT_TRUE(fifo.neverWaitedOn());
}

// Tables of the component's actions given to Xt: Xt keeps each table it
// is given for as long as the application context lives.
int componentActionTables = 0;

}  // namespace
}  // namespace figtest

extern "C" void XtAppAddActions(XtAppContext app, XtActionList actions, Cardinal count) {
    using Add = void (*)(XtAppContext, XtActionList, Cardinal);
    static const Add real = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "XtAppAddActions"));
    for (Cardinal i = 0; i < count; i++)
        if (actions[i].string != nullptr && std::strcmp(actions[i].string, "ActivateSingleClick") == 0)
            ++figtest::componentActionTables;
    real(app, actions, count);
}

namespace figtest {
namespace {

// Movies shown and closed one after another, as a help window shows a topic
// with a movie again and again: the click actions are given to Xt once.
TEST_F(MovieButton, ActionsAreAddedOncePerApplication) {
    std::string path = copyMovie("v.mov");
    for (int i = 0; i < 5; i++) {
        open(path);
        ASSERT_NE(movie->area(), nullptr);
        delete movie;
        movie = nullptr;
    }
    open(path);
    click();
    EXPECT_TRUE(movie->playing());  // the picture still takes clicks
    EXPECT_LE(componentActionTables, 1);
}

// A one-frame movie of w x h pixels written by the movie library.
std::string writtenMovie(const std::string& path, int w, int h) {
    dmParams* params = nullptr;
    mvMovie m = nullptr;
    dmParamsCreate(&params);
    mvSetMovieDefaults(params, MV_FORMAT_QT);
    EXPECT_EQ(mvCreateFile(path.c_str(), params, nullptr, &m), 0);
    dmParamsDestroy(params);
    if (m == nullptr) return path;
    dmParamsCreate(&params);
    dmSetImageDefaults(params, w, h, 1090);  // X, R, G, B
    dmParamsSetFloat(params, "DM_IMAGE_RATE", 10.0);
    dmParamsSetString(params, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    mvTrack t = nullptr;
    EXPECT_EQ(mvAddTrack(m, MV_MEDIUM_IMAGE, params, nullptr, &t), 0);
    dmParamsDestroy(params);
    std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 4, 0x80);
    if (t != nullptr) {
        EXPECT_EQ(mvInsertFrames(t, 0, 1, static_cast<int64_t>(frame.size()), frame.data()), 0);
    }
    EXPECT_EQ(mvClose(m), 0);
    return path;
}

// Where a widget lies in another's window: left and right edge.
std::pair<int, int> span(Widget w, Widget in) {
    Position wx = 0, wy = 0, ix = 0, iy = 0;
    XtTranslateCoords(w, 0, 0, &wx, &wy);
    XtTranslateCoords(in, 0, 0, &ix, &iy);
    Dimension width = 0, border = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNborderWidth, &border, nullptr);
    return {wx - ix - border, wx - ix + width + border};
}

// The picture keeps the frame's size; the window is the frame's width when
// the buttons fit below it, else as wide as the buttons with the picture
// in the middle; every button lies inside the window.
TEST_F(MovieButton, WindowIsAsWideAsTheFrameOrItsButtons) {
    struct Case {
        const char* what;
        std::string path;
        int width, height;
    } cases[] = {
        {"16 x 12", copyMovie("v.mov"), 16, 12},
        {"64 x 48", copyMovie("m.mov"), 64, 48},
        {"320 x 24", writtenMovie(dir + "/wide.mov", 320, 24), 320, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.path);
        ASSERT_NE(movie->area(), nullptr);
        Widget form = movie->baseWidget(), row = XtNameToWidget(form, "ctrlRC");
        ASSERT_NE(row, nullptr);
        const int formWidth = size(form, XmNwidth);
        EXPECT_EQ(size(movie->area(), XmNwidth), c.width);
        EXPECT_EQ(size(movie->area(), XmNheight), c.height);
        EXPECT_EQ(size(form, XmNheight), c.height + 50);
        int buttonsRight = 0;
        for (const char* name : {"rewindB", "stopB", "playB"}) {
            Widget b = movie->button(name);
            ASSERT_NE(b, nullptr) << name;
            auto [left, right] = span(b, form);
            EXPECT_GE(left, 0) << name;
            EXPECT_LE(right, formWidth) << name;
            buttonsRight = std::max(buttonsRight, right);
        }
        if (c.width >= buttonsRight) {
            EXPECT_EQ(formWidth, c.width);
            EXPECT_EQ(size(row, XmNwidth), c.width);
            EXPECT_EQ(span(movie->area(), form).first, 0);
        } else {
            EXPECT_GT(formWidth, c.width);
            EXPECT_EQ(span(movie->area(), form).first, (formWidth - c.width) / 2);
        }
        delete movie;
        movie = nullptr;
    }
}

// A movie without pictures builds nothing; a component whose window never
// existed (no GL set up) is deleted cleanly.
TEST_F(MovieButton, SoundOnlyMovieAndComponentNeverRealized) {
    Probe sound("movie", form, KESTRIN_QT_TESTDATA "/twos-classic.mov");
    ASSERT_NE(sound.baseWidget(), nullptr);
    sound.show();
    EXPECT_EQ(sound.area(), nullptr);
    EXPECT_FALSE(sound.movieOpen());
    Widget hidden = XtVaAppCreateShell("hidden", "XelHelp", topLevelShellWidgetClass, display, nullptr);
    auto* unrealized = new Probe("movie", hidden, copyMovie("v.mov").c_str());
    unrealized->show();
    ASSERT_NE(unrealized->area(), nullptr);
    EXPECT_EQ(unrealized->context(), nullptr);
    unrealized->play();
    EXPECT_TRUE(unrealized->playing());
    delete unrealized;
    XtDestroyWidget(hidden);
}

// Sound of a raw movie captured byte for byte, and its first frame in the
// window after the end.
TEST_F(MovieButton, PlaysPictureAndSoundToTheEnd) {
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir.c_str(), 0);
    std::string path = copyMovie("m.mov");
    std::vector<unsigned char> samples = decoded(path, {"-f", "s16le"});
    std::vector<unsigned char> frame0 =
        decoded(path, {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
    if (samples.empty() || frame0.empty()) GTEST_SKIP() << "ffmpeg cannot run";
    ASSERT_EQ(samples.size(), 16000u);
    ASSERT_EQ(frame0.size(), 64u * 48 * 3);

    open(path);
    ASSERT_NE(movie->area(), nullptr);
    EXPECT_EQ(movie->interval(), 90);
    EXPECT_EQ(size(movie->area(), XmNwidth), 64);
    EXPECT_EQ(size(movie->baseWidget(), XmNheight), 48 + 50);
    EXPECT_EQ(size(movie->area(), XmNheight), 48);
    long before = deviceRate();
    press("playB");
    EXPECT_TRUE(movie->playing());
    EXPECT_TRUE(movie->soundRunning());
    ASSERT_TRUE(playedOut());
    EXPECT_TRUE(movie->movieOpen());
    EXPECT_EQ(deviceRate(), before);

    // Every 16-bit sample as a 24-bit device word on both channels.
    std::vector<unsigned char> want;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        int32_t s = static_cast<int16_t>(samples[i] | samples[i + 1] << 8);
        uint32_t word = static_cast<uint32_t>(s * 256);
        for (int channel = 0; channel < 2; ++channel)
            for (int shift = 24; shift >= 0; shift -= 8) want.push_back(static_cast<unsigned char>(word >> shift));
    }
    std::vector<unsigned char> got = captured();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);

    pump(50);
    EXPECT_NE(glExtensions().find("GL_EXT_abgr"), std::string::npos);
    EXPECT_TRUE(picture(64, 48) == frame0);
}

// The picture drawn without the ABGR pixel format: the same first frame.
TEST_F(MovieButton, FrameDrawnWithoutTheAbgrFormat) {
    std::string path = copyMovie("m.mov");
    std::vector<unsigned char> frame0 =
        decoded(path, {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
    if (frame0.empty()) GTEST_SKIP() << "ffmpeg cannot run";
    // GL reads the override when the process makes its first context, which
    // earlier cases of this program may have made: the component draws in a
    // process of its own, and this one keeps the format.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_abgr", 1);
    EXPECT_EXIT(
        {
            open(path);
            EXPECT_NE(movie->context(), nullptr);
            EXPECT_EQ(glExtensions().find("GL_EXT_abgr"), std::string::npos);
            XClearArea(display, XtWindow(movie->area()), 0, 0, 0, 0, True);  // an expose redraws frame 0
            pump(100);
            EXPECT_TRUE(picture(64, 48) == frame0);
            bool failed = ::testing::Test::HasFailure();
            TearDown();  // the files; the process ends here
            fflush(stdout);
            std::_Exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("MESA_EXTENSION_OVERRIDE");
}

TEST_F(MovieButton, ButtonsAndClicksStartAndStop) {
    std::string path = copyMovie("v.mov");
    open(path);
    ASSERT_NE(movie->area(), nullptr);
    press("playB");
    EXPECT_TRUE(movie->playing());
    EXPECT_FALSE(movie->soundRunning());  // no sound track
    ASSERT_TRUE(runUntil([this] { return movie->current() >= 3; }));
    int at = movie->current();
    press("playB");  // while playing: nothing
    EXPECT_EQ(movie->current(), at);
    press("stopB");
    EXPECT_FALSE(movie->playing());
    press("stopB");  // while stopped: nothing
    EXPECT_FALSE(movie->playing());
    click();
    EXPECT_TRUE(movie->playing());
    EXPECT_EQ(movie->current(), 1);
    click("ActivateDblClick");
    EXPECT_TRUE(movie->playing());
    click();
    EXPECT_FALSE(movie->playing());
    press("playB");
    press("rewindB");
    EXPECT_FALSE(movie->playing());
    // To the end and again: the buttons still work.
    click();
    ASSERT_TRUE(runUntil([this] { return !movie->playing(); }));
    EXPECT_EQ(movie->current(), 10);
    press("playB");
    EXPECT_TRUE(movie->playing());
    ASSERT_TRUE(runUntil([this] { return !movie->playing(); }));
    EXPECT_TRUE(movie->movieOpen());
}

// Sound on the paced device: the rate is set for the play and set back when
// the sound is stopped early; a muted component starts no sound.
TEST_F(MovieButton, DeviceRateDuringPlayAndAfterAnEarlyStop) {
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    std::string path = copyMovie("m.mov");
    open(path);
    long pair[2] = {AL_PARAM_OUTPUT_RATE, 44100};
    ASSERT_EQ(ALsetparams(AL_DEVICE, pair, 2), 0);
    movie->setMute(1);
    press("playB");
    EXPECT_TRUE(movie->playing());
    EXPECT_FALSE(movie->soundRunning());
    press("stopB");
    movie->setMute(0);
    press("playB");
    EXPECT_TRUE(movie->soundRunning());
    EXPECT_TRUE(runUntil([] { return deviceRate() == 8000; }, 2000));
    ASSERT_TRUE(runUntil([this] { return movie->current() >= 3; }));
    press("stopB");
    EXPECT_FALSE(movie->soundRunning());
    EXPECT_EQ(deviceRate(), 44100);
    // Destroyed while playing: the sound ends with it.
    press("playB");
    EXPECT_TRUE(runUntil([] { return deviceRate() == 8000; }, 2000));
    delete movie;
    movie = nullptr;
    EXPECT_EQ(deviceRate(), 44100);
}

// The second play's sound is written whole and ends, as the first did.
TEST_F(MovieButton, SecondPlayPlaysTheSoundAgain) {
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir.c_str(), 0);
    std::string path = copyMovie("m.mov");
    open(path);
    press("playB");
    ASSERT_TRUE(playedOut());
    std::vector<unsigned char> first = captured();
    EXPECT_EQ(first.size(), 8000u * 2 * 4);
    press("playB");
    ASSERT_TRUE(playedOut());
    EXPECT_TRUE(captured() == first);
}

// An MPEG-1 system stream (20 frames 48 x 32 of one colour at 25 per
// second, 0.8 s of a 300 Hz tone in stereo): pictures and sound decoded
// straight from the file as it plays.
TEST_F(MovieButton, Mpeg1MoviePlaysPictureAndSound) {
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir.c_str(), 0);
    std::vector<unsigned char> bytes = readAll(KESTRIN_MPEG1_TESTDATA "/av.mpg");
    std::string path = dir + "/av.mpg";
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    std::vector<unsigned char> samples = decoded(path, {"-f", "s16le"});
    std::vector<unsigned char> frame0 =
        decoded(path, {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
    if (samples.empty() || frame0.empty()) GTEST_SKIP() << "ffmpeg cannot run";
    ASSERT_EQ(frame0.size(), 48u * 32 * 3);

    open(path);
    ASSERT_NE(movie->area(), nullptr);
    EXPECT_EQ(size(movie->area(), XmNwidth), 48);
    EXPECT_EQ(size(movie->area(), XmNheight), 32);
    press("playB");
    ASSERT_TRUE(playedOut());
    EXPECT_TRUE(movie->movieOpen());

    // Each 16-bit sample as a 24-bit device word, within the decoder's
    // rounding; the last partial frame's sound may be cut.
    std::vector<unsigned char> got = captured();
    size_t words = got.size() / 4;
    EXPECT_GE(words, samples.size() / 2 - 2 * 1152);
    ASSERT_LE(words, samples.size() / 2);
    int worst = 0;
    for (size_t i = 0; i < words; ++i) {
        int32_t want = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8) * 256;
        int32_t word = static_cast<int32_t>(static_cast<uint32_t>(got[4 * i]) << 24 | got[4 * i + 1] << 16 |
                                            got[4 * i + 2] << 8 | got[4 * i + 3]);
        worst = std::max(worst, std::abs(word - want));
    }
    EXPECT_LE(worst, 256);

    pump(50);
    std::vector<unsigned char> shown = picture(48, 32);
    ASSERT_EQ(shown.size(), frame0.size());
    int diff = 0;
    for (size_t i = 0; i < shown.size(); ++i) diff = std::max(diff, std::abs(shown[i] - frame0[i]));
    EXPECT_LE(diff, 2);
}

TEST_F(MovieButton, MotionJpegPlaysToItsEnd) {
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 0);
    std::string path = copyMovie("j.mov");
    open(path);
    ASSERT_NE(movie->area(), nullptr);
    click();
    ASSERT_TRUE(playedOut());
    EXPECT_EQ(movie->current(), 10);
    EXPECT_TRUE(movie->movieOpen());
}

// A frame that cannot be decoded closes the movie and stops it, sound too;
// later plays stop after one step.
TEST_F(MovieButton, FrameThatFailsClosesTheMovie) {
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    std::string path = copyMovie("j.mov");
    std::vector<unsigned char> bytes = readAll(path);
    int images = 0;
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF && ++images > 3)
            bytes[i] = bytes[i + 1] = 0;  // frames from the fourth on start with no image marker
    ASSERT_EQ(images, 10);
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    open(path);
    ASSERT_NE(movie->area(), nullptr);
    press("playB");
    EXPECT_TRUE(movie->soundRunning());
    ASSERT_TRUE(runUntil([this] { return !movie->playing(); }));
    EXPECT_FALSE(movie->movieOpen());
    EXPECT_FALSE(movie->soundRunning());
    press("playB");
    EXPECT_TRUE(movie->playing());
    EXPECT_TRUE(runUntil([this] { return !movie->playing(); }, 1000));
}

// Two components play their sounds at once, each through its own port; the
// rate found before the first is put back when the last one ends.
TEST_F(MovieButton, TwoSoundsAtOnceShareTheDeviceRate) {
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    const std::string path = copyMovie("m.mov");
    Probe* first = open(path);
    std::unique_ptr<Probe> second = openSecond(path);
    long pair[2] = {AL_PARAM_OUTPUT_RATE, 44100};
    ASSERT_EQ(ALsetparams(AL_DEVICE, pair, 2), 0);
    first->play();
    second->play();
    ASSERT_TRUE(first->soundRunning() && second->soundRunning());
    EXPECT_TRUE(runUntil([] { return deviceRate() == 8000; }, 2000));
    auto ports = [] {
        int open = 0;
        for (int n = 0; n < AUDIODEV_PORTS; ++n) {
            audiodev_port_state state{};
            if (audiodev_test_port(n, &state) == 0 && state.attached) ++open;
        }
        return open;
    };
    EXPECT_TRUE(runUntil([&] { return ports() == 2; }, 2000));
    first->stop();
    EXPECT_EQ(deviceRate(), 8000);
    second->stop();
    EXPECT_EQ(deviceRate(), 44100);
    EXPECT_EQ(ports(), 0);
}

// An application's own audio error handler stays installed while two
// components start and stop their sounds, and hears of each failure of the
// application's own calls meanwhile (the sounds' set-up runs on their own
// threads while the application's thread makes its calls).
TEST_F(MovieButton, TheApplicationsAudioHandlerStays) {
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    const std::string path = copyMovie("m.mov");
    Probe* first = open(path);
    std::unique_ptr<Probe> second = openSecond(path);
    ALApplicationCalls app;
    for (int round = 0; round < 5; ++round) {
        first->play();
        second->play();
        EXPECT_TRUE(first->soundRunning() && second->soundRunning());
        pump(50);
        first->stop();
        second->stop();
    }
    EXPECT_TRUE(app.HeardItsOwnFailuresOnly());
}

// Sound longer than the picture plays on after the last frame without
// holding up the event loop; stop ends it, and so does the next play.
TEST_F(MovieButton, SoundOutlastingThePictureDoesNotHoldTheEventLoop) {
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    open(copyMovie("long.mov"));
    long before = deviceRate();
    press("playB");
    ASSERT_TRUE(runUntil([this] { return !movie->playing(); }, 2000));
    EXPECT_TRUE(movie->soundRunning());
    EXPECT_EQ(deviceRate(), 8000);
    press("stopB");
    EXPECT_FALSE(movie->soundRunning());
    EXPECT_EQ(deviceRate(), before);
    press("playB");
    ASSERT_TRUE(runUntil([this] { return !movie->playing(); }, 2000));
    EXPECT_TRUE(movie->soundRunning());
    press("playB");
    EXPECT_TRUE(movie->soundRunning());
    EXPECT_EQ(movie->current(), 1);
    // Left alone, the sound ends by itself and is joined.
    EXPECT_TRUE(runUntil([this] { return !movie->soundRunning(); }, 8000));
    EXPECT_EQ(deviceRate(), before);
}

// A movie figure: its window holds the component, which plays on a button-1
// click into the picture and goes when the window closes while it plays.
using MovieFigure = FigureTest;

TEST_F(MovieFigure, WindowPlaysOnAClickAndClosesWhilePlaying) {
    audiodev_test_reset();
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    std::vector<unsigned char> bytes = readAll(std::string(KESTRIN_MOVIE_TESTDATA) + "/m.mov");
    const std::string path = figure("m.mov", std::string(bytes.begin(), bytes.end()));
    OkImgView* img = mgr->createObj(view, nullptr, 4, path.c_str(), "m", kFigMovie);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(posted(), "");
    ASSERT_NE(img->movie, nullptr);
    Widget area = XtNameToWidget(img->movie->baseWidget(), "movieDraw");
    ASSERT_NE(area, nullptr);
    settle(200);
    EXPECT_TRUE(XtIsManaged(img->movie->baseWidget()));
    auto rate = [] {
        long pair[2] = {AL_PARAM_OUTPUT_RATE, 0};
        return ALgetparams(AL_DEVICE, pair, 2) == 0 ? pair[1] : -1;
    };
    const long before = rate();
    ASSERT_NE(before, 8000);
    XEvent ev{};
    ev.xbutton.display = display;
    ev.xbutton.window = XtWindow(area);
    ev.xbutton.same_screen = True;
    ev.xbutton.button = Button1;
    ev.xbutton.x = ev.xbutton.y = 10;
    ev.xbutton.type = ButtonPress;
    XtDispatchEvent(&ev);
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.state = Button1Mask;
    XtDispatchEvent(&ev);
    // Playing: its sound has set the device's rate.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (rate() != 8000 && std::chrono::steady_clock::now() < end) settle(10);
    EXPECT_EQ(rate(), 8000);
    img->closeView(0);
    EXPECT_EQ(img->movie, nullptr);
    EXPECT_EQ(rate(), before);
    audiodev_test_reset();
}

}  // namespace
}  // namespace figtest
