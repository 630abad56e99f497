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
//
// PlayThirtyFpsWhileTheApplicationReads (needs $DISPLAY with GLX): the
// movie with sound of PlayWithSoundKeepsTime, played for 6 s into the
// silent sink while another thread of the application reads, without a
// pause, a picture and 1,000 frames of sound at a time from all over the
// movie (argument 0), pictures only (1) or sound only (2); frames shown a
// second from the first second on (frames_per_s; goal at least 29) and the
// engine's own measure (actual_fps), and the reads made.
//
// PlayWithSoundKeepsTime (needs $DISPLAY with GLX): the same movie with a
// 22,050 Hz mono 16-bit sound track, played for 8 s into the audio device's
// silent sink, which takes the sound at the device rate.  Frame rate: frames
// shown over the 8 s by a straight line through the frame events
// (frames_per_s; goal 30.00), and the engine's own measure (actual_fps).
// Sound against picture: at each frame event, the movie time of the shown
// frame less the movie time of the sound the device has taken by then
// (taken words read off the device every 0.2 ms, interpolated between its
// 10 ms cycles); mean and spread over the events from 1 s on
// (picture_ahead_ms, picture_ahead_sd_ms), and how far the mean of the last
// second moved from that of the second one (drift_ms; goal within 5 ms).
#include "movie/playback/player.h"

#include "movie/media/benchmark_workdir.h"
#include "movie/model/errors.h"
#include "okds/tool_testing.h"
#include "platform/audiodev/audiodev.h"

#include <benchmark/benchmark.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// A 10 s 30 frame/s 320x240 motion-JPEG movie made by ffmpeg, with a
// 22,050 Hz mono 16-bit sound track when asked, as a classic QuickTime file
// in the work folder; "" when ffmpeg or the patch script failed.
std::string MakeClip(bool sound)
{
    std::string made = WorkDir() + (sound ? "/play-sound-ffmpeg.mov" : "/play-ffmpeg.mov");
    std::string mov = WorkDir() + (sound ? "/play-sound.mov" : "/play.mov");
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30"};
    if (sound)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
                                 "-c:a", "pcm_s16be", "-ac", "1"});
    args.insert(args.end(), {"-t", "10", "-c:v", "mjpeg", "-vtag", "jpeg", made});
    int rc = RunTool(args) != 0 || RunTool({"python3", PATCH_CLASSIC, made, mov}) != 0;
    unlink(made.c_str());
    return rc ? "" : mov;
}

// A mapped 320x240 RGBA window with a GL context, on $DISPLAY; one for all
// rows (a server whose last client goes resets, and refuses connections
// meanwhile).
struct PlayWindow {
    Display *dpy = XOpenDisplay(nullptr);
    Window win = 0;
    GLXContext ctx = nullptr;

    PlayWindow()
    {
        if (dpy == nullptr)
            return;
        int attrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
        XSetWindowAttributes swa = {};
        swa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
        win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 320, 240, 0, vi->depth,
                            InputOutput, vi->visual, CWColormap, &swa);
        ctx = glXCreateContext(dpy, vi, nullptr, True);
        XFree(vi);
        XMapWindow(dpy, win);
        XSync(dpy, False);
    }
    ~PlayWindow()
    {
        if (dpy == nullptr)
            return;
        glXDestroyContext(dpy, ctx);
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }

    // The movie opened and bound to the window, with its frame events on
    // the descriptor *fd; null (and the row skipped) when it did not open
    // or bind.
    mvMovie Bind(benchmark::State &state, const std::string &path, int *fd)
    {
        mvMovie m = nullptr;
        mvInitQuickTime();
        if (mvOpenFile(path.c_str(), 0, &m) != 0 || mvBindOpenGLWindow(m, dpy, win, ctx) != 0) {
            if (m)
                mvClose(m);
            state.SkipWithError("movie did not open or bind");
            return nullptr;
        }
        mvResizeOpenGLWindow(dpy, win, ctx);
        mvGetEventFD(fd);
        mvSetSelectEvents(MV_EVENT_MASK_FRAME);
        return m;
    }
};

PlayWindow &TheWindow()
{
    static PlayWindow w;
    return w;
}

// The clip a row plays into the window; "" (and the row skipped) without a
// display or a clip.
std::string ClipToPlay(benchmark::State &state, const PlayWindow &w, bool sound)
{
    if (w.dpy == nullptr) {
        state.SkipWithError("no display");
        return "";
    }
    std::string mov = MakeClip(sound);
    if (mov.empty())
        state.SkipWithError("ffmpeg or the patch script failed");
    return mov;
}

void PlayThirtyFps(benchmark::State &state)
{
    PlayWindow &w = TheWindow();
    std::string mov = ClipToPlay(state, w, false);
    if (mov.empty())
        return;
    for (auto _ : state) {
        int fd = -1;
        mvMovie m = w.Bind(state, mov, &fd);
        if (m == nullptr)
            break;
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
    unlink(mov.c_str());
}
BENCHMARK(PlayThirtyFps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlayThirtyFpsWhileTheApplicationReads(benchmark::State &state)
{
    PlayWindow &w = TheWindow();
    std::string mov = ClipToPlay(state, w, true);
    if (mov.empty())
        return;
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    for (auto _ : state) {
        int fd = -1;
        mvMovie m = w.Bind(state, mov, &fd);
        if (m == nullptr)
            break;
        mvTrack image = nullptr, audio = nullptr;
        mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image);
        mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &audio);
        int frames = mvGetTrackLength(image), samples = mvGetTrackLength(audio);
        // The application's thread reads without a pause: a picture, then
        // 1,000 frames of sound, each somewhere else in the movie (or
        // pictures only, or sound only).
        const bool readPictures = state.range(0) != 2, readSound = state.range(0) != 1;
        std::atomic<bool> done{false};
        std::atomic<long> pictures{0}, sounds{0}, failed{0};
        std::thread reader([&] {
            std::vector<unsigned char> picture((size_t)320 * 240 * 4), sound(2000);
            unsigned n = 1;
            while (!done.load()) {
                n = n * 1103515245u + 12345u;
                if (readPictures) {
                    failed += mvReadFrames(image, (int)(n % (unsigned)frames), 1,
                                           (int64_t)picture.size(), picture.data()) != 0;
                    pictures++;
                }
                if (readSound) {
                    failed += mvReadFrames(audio, (int)(n % (unsigned)(samples - 1000)), 1000,
                                           (int64_t)sound.size(), sound.data()) != 0;
                    sounds++;
                }
            }
        });
        mvPlay(m);
        long shown = 0;
        auto start = Clock::now(), first = start, last = start;
        while (Clock::now() - start < std::chrono::seconds(6)) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) != 1)
                continue;
            mvEvent e;
            if (mvNextEvent(&e) != 0 || e.kind != MV_EVENT_FRAME)
                continue;
            // Counted from the first second on: the reads and the play
            // have both begun.
            auto now = Clock::now();
            if (now - start < std::chrono::seconds(1))
                continue;
            if (shown++ == 0)
                first = now;
            last = now;
        }
        double rate = -1;
        mvGetActualFrameRate(m, &rate);
        done = true;
        reader.join();
        mvStop(m);
        mvClose(m);
        state.counters["actual_fps"] = rate;
        if (shown > 1)
            state.counters["frames_per_s"] = (double)(shown - 1) / (Ns(last - first) / 1e9);
        state.counters["pictures_read_per_s"] = (double)pictures.load() / 6.0;
        state.counters["sounds_read_per_s"] = (double)sounds.load() / 6.0;
        state.counters["failed_reads"] = (double)failed.load();
    }
    unlink(mov.c_str());
}
BENCHMARK(PlayThirtyFpsWhileTheApplicationReads)
    ->ArgName("pictures1_sound2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Device words the open output port has handed to the device so far, and
// the device channels; -1 without such a port.
long TakenWords(int *channels)
{
    audiodev_port_state st;
    for (int n = 0; audiodev_test_port(n, &st) == 0; n++)
        if (st.open && st.attached && st.direction == 1 && strncmp(st.name, "movi", 4) == 0) {
            *channels = st.channels;
            return st.consumed;
        }
    return -1;
}

void PlayWithSoundKeepsTime(benchmark::State &state)
{
    PlayWindow &w = TheWindow();
    std::string mov = ClipToPlay(state, w, true);
    if (mov.empty())
        return;
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    const double fps = 30.0;
    for (auto _ : state) {
        int fd = -1;
        mvMovie m = w.Bind(state, mov, &fd);
        if (m == nullptr)
            break;
        struct Sample {
            double t;   // seconds from the play
            double at;  // frame shown, or device frames taken
        };
        std::vector<Sample> shown, taken;
        std::atomic<bool> done{false};
        auto start = Clock::now();
        auto since = [&] { return Ns(Clock::now() - start) / 1e9; };
        int channels = 2;
        std::thread sampler([&] {
            long last = -1;
            while (!done.load()) {
                long words = TakenWords(&channels);
                if (words >= 0 && words != last) {
                    taken.push_back({since(), (double)words / channels});
                    last = words;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        mvPlay(m);
        while (Clock::now() - start < std::chrono::seconds(8)) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) != 1)
                continue;
            mvEvent e;
            if (mvNextEvent(&e) == 0 && e.kind == MV_EVENT_FRAME)
                shown.push_back({since(), (double)e.frame});
        }
        done = true;
        sampler.join();
        double rate = -1;
        mvGetActualFrameRate(m, &rate);
        long pv[2] = {AL_PARAM_OUTPUT_RATE, 0};
        ALgetparams(AL_DEVICE, pv, 2);
        const double soundRate = pv[1] > 0 ? (double)pv[1] : 22050.0;  // sound seconds
        mvStop(m);
        mvClose(m);

        // Frames a second: least squares through the frame events.
        double n = 0, st = 0, sf = 0, stt = 0, stf = 0;
        for (const Sample &s : shown) {
            n++;
            st += s.t;
            sf += s.at;
            stt += s.t * s.t;
            stf += s.t * s.at;
        }
        state.counters["actual_fps"] = rate;
        state.counters["device_rate_hz"] = (double)pv[1];
        if (n > 2)
            state.counters["frames_per_s"] = (n * stf - st * sf) / (n * stt - st * st);

        // The device frames taken at time t, between the samples around it.
        auto takenAt = [&](double t) {
            auto after = std::upper_bound(taken.begin(), taken.end(), t,
                                          [](double v, const Sample &s) { return v < s.t; });
            if (after == taken.begin() || after == taken.end())
                return -1.0;
            const Sample &b = *(after - 1), &a = *after;
            return b.at + (a.at - b.at) * (t - b.t) / (a.t - b.t);
        };
        std::vector<double> ahead, second, last;
        for (const Sample &s : shown) {
            double k = takenAt(s.t);
            if (s.t < 1.0 || k < 0)
                continue;
            double d = (s.at / fps - k / soundRate) * 1000.0;
            ahead.push_back(d);
            if (s.t < 2.0)
                second.push_back(d);
            if (s.t >= 7.0)
                last.push_back(d);
        }
        auto mean = [](const std::vector<double> &v) {
            double sum = 0;
            for (double d : v)
                sum += d;
            return v.empty() ? 0.0 : sum / (double)v.size();
        };
        if (ahead.size() > 2 && !second.empty() && !last.empty()) {
            double mu = mean(ahead), sq = 0;
            for (double d : ahead)
                sq += (d - mu) * (d - mu);
            state.counters["picture_ahead_ms"] = mu;
            state.counters["picture_ahead_sd_ms"] = std::sqrt(sq / (double)ahead.size());
            state.counters["drift_ms"] = mean(last) - mean(second);
        }
    }
    unlink(mov.c_str());
}
BENCHMARK(PlayWithSoundKeepsTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
