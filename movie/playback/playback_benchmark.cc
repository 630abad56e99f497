// Playback engine speed.
//
// CommandRoundTrip: a no-op command posted through the command slot and
// run by the main playback thread, against a bare ping-pong of two threads
// over eventfds in the same run; median and 99th percentile in ns (goal:
// median at most 3x the ping-pong).
//
// PlayThirtyFps (needs $DISPLAY with GLX): a 10 s 30 frame/s 320x240
// motion-JPEG movie made by ffmpeg, bound to a window and played for 4 s;
// (turned into a classic QuickTime file by the format tests' patch script),
// the measured frame rate against the movie's (goal at least 0.97x) and the
// spread of the gaps between frame events.
#include "movie/playback/player.h"

#include "movie/model/errors.h"
#include "okds/tool_testing.h"

#include <benchmark/benchmark.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Turns ffmpeg's output into a classic QuickTime file.
#define PATCH_CLASSIC MOVIE_SOURCE_DIR "/formats/testdata/qt/patch_classic.py"

namespace {

using Clock = std::chrono::steady_clock;

double Ns(Clock::duration d) { return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

void Percentiles(benchmark::State &state, std::vector<double> &v, const char *prefix)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    state.counters[std::string(prefix) + "median_ns"] = v[v.size() / 2];
    state.counters[std::string(prefix) + "p99_ns"] = v[v.size() * 99 / 100];
}

void CommandRoundTrip(benchmark::State &state)
{
    if (const char *home = getenv("TMPDIR"); home == nullptr)
        setenv("TMPDIR", "/tmp", 1);
    if (__mvPB_InitOpenGLPlaybackGlobals() != 0) {
        state.SkipWithError("engine did not start");
        return;
    }
    // A player record that only receives commands.
    mvPlayer *p = nullptr;
    __mvPB_Create(&p);
    __mvPB_Init(p, nullptr, nullptr, 0, nullptr);

    // The bare ping-pong.
    int ping = eventfd(0, 0), pong = eventfd(0, 0);
    std::thread echo([&] {
        uint64_t v;
        while (read(ping, &v, sizeof v) == sizeof v && v != 2)
            write(pong, &v, sizeof v);
    });
    std::vector<double> cmd, bare;
    for (auto _ : state) {
        auto t0 = Clock::now();
        __mvPB_PostCommand(MV_CMD_NONE_5, p, nullptr, 0);
        auto t1 = Clock::now();
        uint64_t one = 1;
        write(ping, &one, sizeof one);
        read(pong, &one, sizeof one);
        auto t2 = Clock::now();
        cmd.push_back(Ns(t1 - t0));
        bare.push_back(Ns(t2 - t1));
    }
    uint64_t two = 2;
    write(ping, &two, sizeof two);
    echo.join();
    close(ping);
    close(pong);
    Percentiles(state, cmd, "command_");
    Percentiles(state, bare, "pingpong_");
    state.counters["ratio_of_medians"] = state.counters["command_median_ns"] /
                                         state.counters["pingpong_median_ns"];
    __mvPB_DestroyPlaybackGlobals();
}
BENCHMARK(CommandRoundTrip)->Iterations(20000)->UseRealTime();

void PlayThirtyFps(benchmark::State &state)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/kestrin-play-bench.XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        state.SkipWithError("no work directory");
        return;
    }
    dir = name.data();
    std::string mov = dir + "/p.mov";
    if (RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=size=320x240:rate=30", "-t", "10", "-c:v", "mjpeg", "-vtag", "jpeg",
                 dir + "/ffmpeg.mov"}) != 0 ||
        RunTool({"python3", PATCH_CLASSIC, dir + "/ffmpeg.mov", mov}) != 0) {
        state.SkipWithError("ffmpeg or the patch script failed");
        return;
    }
    unlink((dir + "/ffmpeg.mov").c_str());
    mvInitQuickTime();
    int attrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    XSetWindowAttributes swa = {};
    swa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    Window win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 320, 240, 0, vi->depth,
                               InputOutput, vi->visual, CWColormap, &swa);
    GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
    XFree(vi);
    XMapWindow(dpy, win);
    XSync(dpy, False);

    for (auto _ : state) {
        mvMovie m = nullptr;
        if (mvOpenFile(mov.c_str(), 0, &m) != 0 || mvBindOpenGLWindow(m, dpy, win, ctx) != 0) {
            state.SkipWithError("movie did not open or bind");
            break;
        }
        mvResizeOpenGLWindow(dpy, win, ctx);
        int fd;
        mvGetEventFD(&fd);
        mvSetSelectEvents(MV_EVENT_MASK_FRAME);
        mvPlay(m);
        std::vector<double> gaps;
        auto start = Clock::now(), last = start;
        while (Clock::now() - start < std::chrono::seconds(4)) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 1000) != 1)
                continue;
            mvEvent e;
            mvNextEvent(&e);
            auto now = Clock::now();
            gaps.push_back(Ns(now - last) / 1e6);
            last = now;
        }
        double rate = -1;
        mvGetActualFrameRate(m, &rate);
        state.counters["actual_fps"] = rate;
        state.counters["ratio_to_30"] = rate / 30.0;
        if (gaps.size() > 2) {
            gaps.erase(gaps.begin());
            double mean = 0, sq = 0;
            for (double g : gaps)
                mean += g;
            mean /= (double)gaps.size();
            for (double g : gaps)
                sq += (g - mean) * (g - mean);
            std::sort(gaps.begin(), gaps.end());
            state.counters["gap_mean_ms"] = mean;
            state.counters["gap_sd_ms"] = std::sqrt(sq / (double)gaps.size());
            state.counters["gap_p99_ms"] = gaps[gaps.size() * 99 / 100];
        }
        mvStop(m);
        mvClose(m);
    }
    glXDestroyContext(dpy, ctx);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    unlink(mov.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(PlayThirtyFps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
