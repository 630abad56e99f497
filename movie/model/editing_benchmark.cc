// Speed of the public editing calls on long tracks: pictures appended to a
// native and a QuickTime track, sound tracks cut into many edits by single
// frames deleted or inserted at scattered places, then read whole, and
// single frames copied from a track of many chunks.
// Each row reports the time per frame or edit, which should not grow with
// the track.  Built, never run by the tests.
#include "movie/media/benchmark_workdir.h"
#include "movie/movie.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A movie file of the benchmark's folder, destroyed unwritten.
struct Movie {
    mvMovie movie = nullptr;
    std::string path;
    explicit Movie(mvFileFormat format)
    {
        path = WorkDir() + (format == MV_FORMAT_QT ? "/edits.mov" : "/edits.mv");
        unlink(path.c_str());
        mvParams *p = nullptr;
        dmParamsCreate(&p);
        mvSetMovieDefaults(p, format);
        if (mvCreateFile(path.c_str(), p, nullptr, &movie) != 0)
            movie = nullptr;
        dmParamsDestroy(p);
    }
    ~Movie()
    {
        if (movie)
            mvDestroyMovie(movie);
        unlink(path.c_str());
    }
};

// The wall time per item, for `items` items an iteration.
benchmark::Counter PerItem(int items)
{
    return benchmark::Counter((double)items,
                              benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

mvTrack AddPictures(mvMovie m, mvFileFormat format)
{
    mvParams *p = nullptr;
    dmParamsCreate(&p);
    dmSetImageDefaults(p, 1, 1, format == MV_FORMAT_QT ? 1090 : 1001);
    dmParamsSetFloat(p, "DM_IMAGE_RATE", 30.0);
    dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    mvTrack t = nullptr;
    if (mvAddTrack(m, MV_MEDIUM_IMAGE, p, nullptr, &t) != 0)
        t = nullptr;
    dmParamsDestroy(p);
    return t;
}

mvTrack AddSound(mvMovie m)
{
    mvParams *p = nullptr;
    dmParamsCreate(&p);
    dmSetAudioDefaults(p, 16, 8000.0, 1);
    mvTrack t = nullptr;
    if (mvAddTrack(m, MV_MEDIUM_AUDIO, p, nullptr, &t) != 0)
        t = nullptr;
    dmParamsDestroy(p);
    return t;
}

// state.range(1) pictures of 1x1 pixels appended in batches of 1,000 to a
// native (state.range(0) 0) or QuickTime (1) track.
void AppendPictures(benchmark::State &state)
{
    const mvFileFormat format = state.range(0) ? MV_FORMAT_QT : MV_FORMAT_XEL3;
    const int count = (int)state.range(1), batch = 1000;
    std::vector<unsigned char> frames((size_t)batch * 4, 0x5a);
    Movie m(format);
    mvTrack t = m.movie ? AddPictures(m.movie, format) : nullptr;
    if (t == nullptr) {
        state.SkipWithError("no picture track");
        return;
    }
    for (auto _ : state)
        for (int done = 0; done < count; done += batch)
            if (mvInsertFrames(t, done, batch, (int64_t)frames.size(), frames.data()) != 0) {
                state.SkipWithError("append failed");
                return;
            }
    state.counters["per_frame"] = PerItem(count);
}
BENCHMARK(AppendPictures)
    ->ArgNames({"quicktime", "frames"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The rows of a benchmark at 10,000 and 100,000 items, each run once and
// timed on the wall clock.
void TenAndHundredThousand(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

// A counter of the frames still there, to find where an original frame
// lies now that some before it are gone.
struct Remaining {
    std::vector<int> tree;
    explicit Remaining(int n) : tree((size_t)n + 1, 0)
    {
        for (int i = 0; i < n; i++)
            Add(i, 1);
    }
    void Add(int i, int v)
    {
        for (i++; i < (int)tree.size(); i += i & -i)
            tree[(size_t)i] += v;
    }
    int Before(int i) const  // frames left before original frame i
    {
        int s = 0;
        for (; i > 0; i -= i & -i)
            s += tree[(size_t)i];
        return s;
    }
};

// The order in which n places are visited: every place once, scattered.
std::vector<int> Scattered(int n)
{
    std::vector<int> order((size_t)n);
    for (int i = 0; i < n; i++)
        order[(size_t)i] = i;
    uint64_t seed = 88172645463325252ull;
    for (int i = n - 1; i > 0; i--) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        int j = (int)(seed % (uint64_t)(i + 1));
        std::swap(order[(size_t)i], order[(size_t)j]);
    }
    return order;
}

// A sound track of 2 x edits frames in one chunk, cut into `edits` edits by
// deleting every other frame, one mvDeleteFrames at a time in scattered
// order; false when a call fails.
bool CutByDeletes(mvTrack t, int edits)
{
    const int frames = 2 * edits;
    std::vector<int16_t> samples((size_t)frames);
    for (int i = 0; i < frames; i++)
        samples[(size_t)i] = (int16_t)i;
    if (mvInsertFrames(t, 0, frames, 2 * (int64_t)frames, samples.data()) != 0)
        return false;
    Remaining left(frames);
    for (int k : Scattered(edits)) {
        int original = 2 * k + 1;
        if (mvDeleteFrames(t, left.Before(original), 1) != 0)
            return false;
        left.Add(original, -1);
    }
    return mvGetTrackLength(t) == edits;
}

// Building state.range(0) edits by single deletes.
void DeleteSoundFrames(benchmark::State &state)
{
    const int edits = (int)state.range(0);
    Movie m(MV_FORMAT_XEL3);
    mvTrack t = m.movie ? AddSound(m.movie) : nullptr;
    if (t == nullptr) {
        state.SkipWithError("no sound track");
        return;
    }
    for (auto _ : state)
        if (!CutByDeletes(t, edits)) {
            state.SkipWithError("delete failed");
            return;
        }
    state.counters["per_edit"] = PerItem(edits);
}
BENCHMARK(DeleteSoundFrames)->Apply(TenAndHundredThousand);

// Reading every frame of a track of state.range(0) edits made so.
void ReadEditedSound(benchmark::State &state)
{
    const int edits = (int)state.range(0);
    Movie m(MV_FORMAT_XEL3);
    mvTrack t = m.movie ? AddSound(m.movie) : nullptr;
    if (t == nullptr || !CutByDeletes(t, edits)) {
        state.SkipWithError("no track of edits");
        return;
    }
    std::vector<int16_t> out((size_t)edits);
    for (auto _ : state) {
        if (mvReadFrames(t, 0, edits, 2 * (int64_t)edits, out.data()) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["per_edit"] = PerItem(edits);
}
BENCHMARK(ReadEditedSound)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// state.range(0) single sound frames inserted at scattered places of a
// track that grows from 1,000 frames: an edit and a chunk each.
void InsertSoundFrames(benchmark::State &state)
{
    const int count = (int)state.range(0);
    std::vector<int> places = Scattered(count);
    Movie m(MV_FORMAT_XEL3);
    mvTrack t = m.movie ? AddSound(m.movie) : nullptr;
    std::vector<int16_t> start(1000, 7);
    if (t == nullptr || mvInsertFrames(t, 0, 1000, 2000, start.data()) != 0) {
        state.SkipWithError("no sound track");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < count; i++) {
            int16_t sample = (int16_t)i;
            int at = (int)((int64_t)places[(size_t)i] * (1000 + i) / count);
            if (mvInsertFrames(t, at, 1, 2, &sample) != 0) {
                state.SkipWithError("insert failed");
                return;
            }
        }
    state.counters["per_edit"] = PerItem(count);
}
BENCHMARK(InsertSoundFrames)->Apply(TenAndHundredThousand);

// 10,000 single frames copied by reference, from scattered places of a
// sound track of state.range(0) chunks of one frame, to the end of another
// track of the movie.
void CopySoundFrames(benchmark::State &state)
{
    const int chunks = (int)state.range(0), copies = 10000;
    Movie m(MV_FORMAT_XEL3);
    mvTrack from = m.movie ? AddSound(m.movie) : nullptr;
    mvTrack to = m.movie ? AddSound(m.movie) : nullptr;
    if (from == nullptr || to == nullptr) {
        state.SkipWithError("no sound tracks");
        return;
    }
    for (int i = 0; i < chunks; i++) {
        int16_t sample = (int16_t)i;
        if (mvInsertFrames(from, i, 1, 2, &sample) != 0) {
            state.SkipWithError("insert failed");
            return;
        }
    }
    std::vector<int> places = Scattered(chunks);
    for (auto _ : state)
        for (int i = 0; i < copies; i++)
            if (mvCopyFramesAtTime(from, places[(size_t)i], 1, 8000, to, i, 8000, 1) != 0) {
                state.SkipWithError("copy failed");
                return;
            }
    state.counters["per_copy"] = PerItem(copies);
}
BENCHMARK(CopySoundFrames)->Apply(TenAndHundredThousand);

}  // namespace
