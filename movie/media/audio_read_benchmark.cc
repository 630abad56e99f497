// Sound reading speed: ten minutes of 16-bit stereo 44100 Hz noise in a
// QuickTime file made by ffmpeg (turned into a classic file by
// formats/testdata/qt/patch_classic.py), read as two's complement through
// __mvT_Read2scompAudio in one-second pieces, against ffmpeg decoding the
// same file to 16-bit little-endian.  Both report seconds of sound per
// second.  The file is made when first needed (about 100 MB, removed at the
// end).  Then ten minutes of sound put into a track by one insert, read
// and copied a second at a time and read whole, with and without single
// samples inserted into it: a read that goes on past such a sample comes
// back to the long chunk; and stretches of it copied by value, which
// store what they play.
#include "movie/media/benchmark_workdir.h"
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
#include <sys/stat.h>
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

// A native movie file of the benchmark's folder with a track of 44,100 Hz
// 16-bit mono sound, written nowhere.
struct ScratchMovie {
    mvMovie movie = nullptr;
    mvTrack sound = nullptr;
    std::string path;
    explicit ScratchMovie(const char *name)
    {
        path = WorkDir() + "/" + name;
        unlink(path.c_str());
        mvParams *p = nullptr, *a = nullptr;
        dmParamsCreate(&p);
        dmParamsCreate(&a);
        mvSetMovieDefaults(p, MV_FORMAT_XEL3);
        dmSetAudioDefaults(a, 16, kRate, 1);
        if (mvCreateFile(path.c_str(), p, nullptr, &movie) != 0 ||
            mvAddTrack(movie, MV_MEDIUM_AUDIO, a, nullptr, &sound) != 0)
            sound = nullptr;
        dmParamsDestroy(p);
        dmParamsDestroy(a);
    }
    ~ScratchMovie()
    {
        if (movie)
            mvDestroyMovie(movie);
        unlink(path.c_str());
    }
};

// Ten minutes of sound put into m's track by one insert, then `inserts`
// single samples inserted at places spread evenly over it; an error text,
// or NULL.
const char *LongSound(ScratchMovie &m, int inserts)
{
    const int frames = kRate * kSeconds;
    std::vector<int16_t> samples((size_t)frames);
    for (int i = 0; i < frames; i++)
        samples[(size_t)i] = (int16_t)(i * 7);
    if (m.sound == nullptr ||
        mvInsertFrames(m.sound, 0, frames, 2 * (int64_t)frames, samples.data()) != 0)
        return "the sound does not go in";
    for (int k = 0; k < inserts; k++) {
        int16_t one = 1;
        int at = (int)((int64_t)(2 * k + 1) * frames / (2 * inserts)) + k;
        if (mvInsertFrames(m.sound, at, 1, 2, &one) != 0)
            return "an insert failed";
    }
    return nullptr;
}

// Ten minutes of sound put into a track by one insert, then
// state.range(0) single samples inserted at places spread evenly over it;
// then, by state.range(1): 0 the track read a second at a time, 1 read
// whole in one call, 2 copied by value a second at a time to the end of a
// track of another movie (mvPasteFrames).  The rows without inserts cost
// what the bytes cost.
void BM_SoundAfterSingleInserts(benchmark::State &state)
{
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
    const int inserts = (int)state.range(0), what = (int)state.range(1);
    ScratchMovie m("inserts.mv");
    if (const char *error = LongSound(m, inserts)) {
        state.SkipWithError(error);
        return;
    }
    const int length = mvGetTrackLength(m.sound);
    std::vector<int16_t> out((size_t)length);
    for (auto _ : state) {
        ScratchMovie copy("inserts-copy.mv");
        int rc = copy.sound ? 0 : -1;
        if (what == 1 && rc == 0)
            rc = mvReadFrames(m.sound, 0, length, 2 * (int64_t)length, out.data());
        for (int f = 0; what != 1 && rc == 0 && f < length; f += kRate) {
            int n = length - f < kRate ? length - f : kRate;
            rc = what == 0 ? mvReadFrames(m.sound, f, n, 2 * (int64_t)n, out.data() + f)
                           : mvPasteFrames(m.sound, f, n, copy.sound, f);
        }
        if (rc != 0) {
            state.SkipWithError("a read or copy failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SoundAfterSingleInserts)
    ->ArgNames({"inserts", "what"})
    ->ArgsProduct({{0, 100}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same ten minutes copied by value into a track of another movie, by
// state.range(1): 0 ten one-second stretches spread over it
// (mvCopyFramesAtTime), 1 all of it at once (mvCopyMovieAtTime).  The
// counter file_bytes is what the copies wrote into the other movie's file:
// what the stretches play, with or without the inserts.
void BM_CopyByValueOutOfALongChunk(benchmark::State &state)
{
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
    const int inserts = (int)state.range(0), what = (int)state.range(1);
    ScratchMovie m("long.mv");
    if (const char *error = LongSound(m, inserts)) {
        state.SkipWithError(error);
        return;
    }
    const int length = mvGetTrackLength(m.sound);
    double written = 0;
    for (auto _ : state) {
        ScratchMovie copy("long-copy.mv");
        int rc = copy.sound ? 0 : -1;
        if (what == 1 && rc == 0)
            rc = mvCopyMovieAtTime(m.movie, 0, length, kRate, copy.movie, 0, kRate, 0, 0);
        for (int k = 0; what == 0 && rc == 0 && k < 10; k++)
            rc = mvCopyFramesAtTime(m.sound, (int64_t)k * (length - kRate) / 10, kRate, kRate,
                                    copy.sound, (int64_t)k * kRate, kRate, 0);
        struct stat st;
        if (rc != 0 || stat(copy.path.c_str(), &st) != 0) {
            state.SkipWithError("a copy failed");
            return;
        }
        written = (double)st.st_size;
    }
    state.counters["file_bytes"] = written;
}
BENCHMARK(BM_CopyByValueOutOfALongChunk)
    ->ArgNames({"inserts", "what"})
    ->ArgsProduct({{0, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
