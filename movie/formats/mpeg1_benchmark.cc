// MPEG-1 prescan cost: a 10 s 320x240 system stream made by ffmpeg, opened
// with the prescan on and read frame by frame as RGBX, against ffmpeg
// decoding the same file to bytes R,G,B,0 in the same run.  The counter
// "ratio" is our time over ffmpeg's (goal: at most 2.0); "ratio_1thread"
// compares with ffmpeg held to one decoding thread, as ours decodes.  The stream is
// made in a private directory when the benchmark starts.
#include "movie/model/errors.h"
#include "movie/movie.h"
#include "okds/tool_testing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void MpegPrescanAndReadAll(benchmark::State &state)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrin-mpeg-bench.XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        state.SkipWithError("no work directory");
        return;
    }
    dir = name.data();
    std::string file = dir + "/bench.mpg";
    if (RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
               "-t", "10", "-c:v", "mpeg1video", "-f", "mpeg", file}) != 0) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    double ours = 0, theirs = 0, theirsOneThread = 0;
    int frames = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        mvMovie m = nullptr;
        mvTrack image = nullptr;
        if (mvOpenFile(file.c_str(), 0, &m) != 0 ||
            mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image) != 0) {
            state.SkipWithError(("the movie did not open: " + std::to_string(mvGetErrno())).c_str());
            break;
        }
        frames = mvGetTrackLength(image);
        std::vector<unsigned char> frame(320 * 240 * 4);
        for (int n = 0; n < frames; n++)
            if (mvReadFrames(image, n, 1, (int64_t)frame.size(), frame.data()) != 0) {
                state.SkipWithError("a frame did not decode");
                break;
            }
        mvDestroyMovie(m);
        auto t1 = Clock::now();
        if (RunTool({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb0",
                   "-y", "/dev/null"}) != 0) {
            state.SkipWithError("ffmpeg could not decode the stream");
            break;
        }
        auto t2 = Clock::now();
        if (RunTool({"ffmpeg", "-v", "error", "-threads", "1", "-i", file, "-f", "rawvideo",
                   "-pix_fmt", "rgb0", "-y", "/dev/null"}) != 0) {
            state.SkipWithError("ffmpeg could not decode the stream");
            break;
        }
        auto t3 = Clock::now();
        ours += Ms(t1 - t0);
        theirs += Ms(t2 - t1);
        theirsOneThread += Ms(t3 - t2);
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
    if (theirs > 0) {
        state.counters["frames"] = frames;
        state.counters["ours_ms"] = ours / (double)state.iterations();
        state.counters["ffmpeg_ms"] = theirs / (double)state.iterations();
        state.counters["ratio"] = ours / theirs;
        state.counters["ratio_1thread"] = ours / theirsOneThread;
    }
}

BENCHMARK(MpegPrescanAndReadAll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
