// Speed of the storage read cache, of the sample directory's cursor for
// sequential and random access, and of appending edits one by one.  Built,
// never run by the tests.
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"

#include <benchmark/benchmark.h>

namespace {

void SequentialReads(benchmark::State &state)
{
    movietest::TempPath file("bench");
    {
        std::vector<unsigned char> bytes = movietest::PatternBytes(4 << 20);
        FILE *f = fopen(file.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    mvStorage s;
    if (__mvS_CreateWithFile(file.c_str(), O_RDONLY, &s) != 0) {
        state.SkipWithError("cannot open");
        return;
    }
    __mvS_CacheFile(s, (int)state.range(0));
    unsigned char buf[188];
    int64_t offset = 0;
    for (auto _ : state) {
        if (offset + (int64_t)sizeof buf > (4 << 20))
            offset = 0;
        __mvS_SeeknRead(s, offset, buf, sizeof buf);
        offset += sizeof buf;
        benchmark::DoNotOptimize(buf[0]);
    }
    __mvS_Destroy(s);
}
BENCHMARK(SequentialReads)->Arg(0)->Arg(1);

void NextChunkBySeek(benchmark::State &state)
{
    mvStorage s;
    __mvS_CreateWithDummy(&s);
    {
        movietest::MovieFixture fx(s);
        mvTrack t = fx.AddTrack(MV_MEDIUM_AUDIO, 44100);
        fx.AddParamsEntry(t);
        for (int i = 0; i < 100000; i++)
            __mvDL_InitDirEntry(t->dirList, 100, 0, 200, 0, 1, 100, 0);
        int64_t time = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(__mvDL_GetDataSizeAtTime(t->dirList, time));
            time = (time + 100) % (100 * 100000);
        }
    }
}
BENCHMARK(NextChunkBySeek);

// A lookup at a random time in a directory of state.range(0) entries.
void RandomTimeLookup(benchmark::State &state)
{
    const int count = (int)state.range(0);
    mvStorage s;
    __mvS_CreateWithDummy(&s);
    {
        movietest::MovieFixture fx(s);
        mvTrack t = fx.AddTrack(MV_MEDIUM_AUDIO, 44100);
        fx.AddParamsEntry(t);
        for (int i = 0; i < count; i++)
            __mvDL_InitDirEntry(t->dirList, 100, 0, 200, 0, 1, 100 + i % 3, 0);
        int64_t duration = __mvDL_GetDuration(t->dirList);
        uint64_t seed = 88172645463325252ull;
        __mvDL_GetDataSizeAtTime(t->dirList, duration / 2);  // the table of starts
        for (auto _ : state) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            benchmark::DoNotOptimize(
                __mvDL_GetDataSizeAtTime(t->dirList, (int64_t)(seed % (uint64_t)duration)));
        }
    }
}
BENCHMARK(RandomTimeLookup)->Arg(100000)->Arg(1000000)->Arg(4000000);

// state.range(0) edits appended one by one to an edit list, none
// continuing the one before (as a copy of a track of many edits appends
// them).
void AppendEdits(benchmark::State &state)
{
    const int count = (int)state.range(0);
    for (auto _ : state) {
        mvEditList *l = nullptr;
        if (__mvEL_Create(nullptr, &l) != 0) {
            state.SkipWithError("no edit list");
            return;
        }
        for (int i = 0; i < count; i++)
            if (__mvEL_Insert(l, __mvEL_GetDuration(l), 10, i % 2 * 50, 1.0f) != 0) {
                state.SkipWithError("insert failed");
                break;
            }
        __mvEL_Destroy(l);
    }
}
BENCHMARK(AppendEdits)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
