// Sound reading speed: ten minutes of 16-bit stereo 44100 Hz noise in a
// QuickTime file made by ffmpeg (turned into a classic file by
// formats/testdata/qt/patch_classic.py), read as two's complement through
// __mvT_Read2scompAudio in one-second pieces, against ffmpeg decoding the
// same file to 16-bit little-endian.  Both report seconds of sound per
// second.  The file is made when first needed (about 100 MB, removed at the
// end).
#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/track_object.h"
#include "okds/tool_testing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kRate = 44100, kSeconds = 600, kFrameBytes = 4;

struct NoiseFile {
    std::string dir, path;
    bool ok = false;
    NoiseFile()
    {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp ? tmp : "/tmp") + "/kestrin-audio-bench.XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return;
        dir = name.data();
        std::string made = dir + "/t-new.mov";
        path = dir + "/t.mov";
        ok = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "anoisesrc=d=" + std::to_string(kSeconds) + ":r=" + std::to_string(kRate), "-ac",
                      "2", "-c:a", "pcm_s16be", "-f", "mov", made}) == 0 &&
             RunTool({"python3", std::string(MOVIE_SOURCE_DIR) + "/formats/testdata/qt/patch_classic.py",
                      made, path}) == 0;
        unlink(made.c_str());
    }
    ~NoiseFile()
    {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

NoiseFile &TheFile()
{
    static NoiseFile file;
    return file;
}

// Opening the file, reading all of it a second at a time, closing it.
void BM_Read2scompAudioTenMinutes(benchmark::State &state)
{
    NoiseFile &file = TheFile();
    if (!file.ok) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
    std::vector<unsigned char> second((size_t)kRate * kFrameBytes);
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        mvMovie m = nullptr;
        mvTrack t = nullptr;
        if (mvOpenFile(file.path.c_str(), O_RDONLY, &m) != 0 ||
            mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &t) != 0) {
            state.SkipWithError("the file does not open");
            return;
        }
        const int frames = mvGetTrackLength(t);
        if (frames != kRate * kSeconds) {
            state.SkipWithError("the track is not ten minutes long");
            return;
        }
        for (int f = 0; f < frames; f += kRate) {
            int n = frames - f < kRate ? frames - f : kRate;
            if (__mvT_Read2scompAudio(t, f, n, (int64_t)second.size(), second.data()) != 0) {
                state.SkipWithError("a read failed");
                return;
            }
            benchmark::DoNotOptimize(second.data());
        }
        mvDestroyMovie(m);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["sound_s_per_s"] = (double)kSeconds * (double)state.iterations() / seconds;
}
BENCHMARK(BM_Read2scompAudioTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The reference: ffmpeg decoding the same file to 16-bit little-endian.
void BM_FfmpegDecodeTenMinutes(benchmark::State &state)
{
    NoiseFile &file = TheFile();
    if (!file.ok) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (RunTool({"ffmpeg", "-v", "error", "-i", file.path, "-f", "s16le", "-y", "/dev/null"}) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["sound_s_per_s"] = (double)kSeconds * (double)state.iterations() / seconds;
}
BENCHMARK(BM_FfmpegDecodeTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
