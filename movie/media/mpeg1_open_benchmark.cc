// Opening a 10-minute 352x240 MPEG-1 system stream with the prescan on
// (every track's length known at once), the picture alone and with
// 224 kbit/s layer II sound, against ffprobe counting the frames of the
// same file's streams (-count_frames), both as CPU time: ours of the open
// in this process, ffprobe's as the child's user and system time.  The
// counter "ratio" is ours over ffprobe's (goal: at most 0.2).  Run under
// `taskset -c 0`; the streams are made with ffmpeg when the benchmark
// starts.
#include "movie/formats/packets_testing.h"
#include "movie/media/benchmark_workdir.h"
#include "movie/model/errors.h"
#include "movie/movie.h"
#include "okds/tool_testing.h"

#include <benchmark/benchmark.h>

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
    std::string file;
    explicit Stream(bool sound)
    {
        std::string path = WorkDir() + (sound ? "/ten-sound.mpg" : "/ten.mpg");
        std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=352x240:rate=25"};
        if (sound)
            cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
        cmd.insert(cmd.end(), {"-t", "600", "-c:v", "mpeg1video", "-b:v", "1150k"});
        if (sound)
            cmd.insert(cmd.end(), {"-c:a", "mp2", "-ac", "2", "-b:a", "224k"});
        cmd.insert(cmd.end(), {"-f", "mpeg", path});
        if (RunTool(cmd) == 0)
            file = path;
    }
    ~Stream()
    {
        if (!file.empty())
            unlink(file.c_str());
    }
};

const std::string &TenMinutes(bool sound)
{
    static Stream pictures(false), withSound(true);
    return sound ? withSound.file : pictures.file;
}

// Range 0: 1 with sound.
void MpegOpenWithPrescan(benchmark::State &state)
{
    const bool sound = state.range(0) != 0;
    const std::string &file = TenMinutes(sound);
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    std::vector<std::string> probe = {"ffprobe", "-v", "error", "-count_frames"};
    if (!sound)
        probe.insert(probe.end(), {"-select_streams", "v:0"});
    probe.insert(probe.end(),
                 {"-show_entries", "stream=codec_type,nb_read_frames", "-of", "csv=p=0", file});
    double ours = 0, theirs = 0;
    int frames = 0, samples = 0;
    std::string counted;
    for (auto _ : state) {
        double t0 = CpuSeconds();
        mvMovie m = nullptr;
        mvTrack image = nullptr, audio = nullptr;
        if (mvOpenFile(file.c_str(), 0, &m) != 0 ||
            mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image) != 0 ||
            (sound && mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &audio) != 0)) {
            state.SkipWithError(("the movie did not open: " + std::to_string(mvGetErrno())).c_str());
            return;
        }
        frames = mvGetTrackLength(image);
        samples = audio ? mvGetTrackLength(audio) : 0;
        mvDestroyMovie(m);
        double t1 = CpuSeconds();
        double c0 = ChildrenCpuSeconds();
        counted = ToolOutput(probe);
        double c1 = ChildrenCpuSeconds();
        if (counted.empty()) {
            state.SkipWithError("ffprobe could not count the frames");
            return;
        }
        ours += t1 - t0;
        theirs += c1 - c0;
    }
    int theirFrames = 0, theirSoundFrames = 0;
    movietest::FfprobeFrameCounts(counted, &theirFrames, &theirSoundFrames);
    state.counters["ffprobe_frames"] = theirFrames;
    if (sound)
        state.counters["ffprobe_samples"] = 1152.0 * theirSoundFrames;  // layer II frames
    state.counters["frames"] = frames;
    if (sound)
        state.counters["samples"] = samples;
    state.counters["ours_cpu_ms"] = 1e3 * ours / (double)state.iterations();
    state.counters["ffprobe_cpu_ms"] = 1e3 * theirs / (double)state.iterations();
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(MpegOpenWithPrescan)->ArgName("sound")->Arg(0)->Arg(1)->Iterations(3)->Unit(
    benchmark::kMillisecond);

}  // namespace
