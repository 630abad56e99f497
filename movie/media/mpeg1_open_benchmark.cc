// Opening a 10-minute 352x240 MPEG-1 system stream with the prescan on
// (the frame count known at once), against ffprobe counting the frames of
// the same file (-count_frames), both as CPU time: ours of the open in this
// process, ffprobe's as the child's user and system time.  The counter
// "ratio" is ours over ffprobe's (goal: at most 0.2).  Run under
// `taskset -c 0`; the stream is made with ffmpeg when the benchmark starts.
#include "movie/model/errors.h"
#include "movie/movie.h"
#include "okds/tool_testing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

double CpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double ChildrenCpuSeconds()
{
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 +
           (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec / 1e6;
}

// The stream, made once and removed at exit; empty when ffmpeg cannot
// make it.
struct Stream {
    std::string dir, file;
    Stream()
    {
        const char *tmp = getenv("TMPDIR");
        std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrin-mpeg-open.XXXXXX";
        std::vector<char> name(d.begin(), d.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return;
        dir = name.data();
        std::string path = dir + "/ten.mpg";
        if (RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                     "testsrc=size=352x240:rate=25", "-t", "600", "-c:v", "mpeg1video", "-b:v",
                     "1150k", "-f", "mpeg", path}) == 0)
            file = path;
    }
    ~Stream()
    {
        if (dir.empty())
            return;
        unlink((dir + "/ten.mpg").c_str());
        rmdir(dir.c_str());
    }
};

const std::string &TenMinutes()
{
    static Stream stream;
    return stream.file;
}

void MpegOpenWithPrescan(benchmark::State &state)
{
    const std::string &file = TenMinutes();
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    double ours = 0, theirs = 0;
    int frames = 0;
    std::string counted;
    for (auto _ : state) {
        double t0 = CpuSeconds();
        mvMovie m = nullptr;
        mvTrack image = nullptr;
        if (mvOpenFile(file.c_str(), 0, &m) != 0 ||
            mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image) != 0) {
            state.SkipWithError(("the movie did not open: " + std::to_string(mvGetErrno())).c_str());
            return;
        }
        frames = mvGetTrackLength(image);
        mvDestroyMovie(m);
        double t1 = CpuSeconds();
        double c0 = ChildrenCpuSeconds();
        counted = ToolOutput({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
        double c1 = ChildrenCpuSeconds();
        if (counted.empty()) {
            state.SkipWithError("ffprobe could not count the frames");
            return;
        }
        ours += t1 - t0;
        theirs += c1 - c0;
    }
    state.counters["frames"] = frames;
    state.counters["ffprobe_frames"] = atoi(counted.c_str());
    state.counters["ours_cpu_ms"] = 1e3 * ours / (double)state.iterations();
    state.counters["ffprobe_cpu_ms"] = 1e3 * theirs / (double)state.iterations();
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(MpegOpenWithPrescan)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
