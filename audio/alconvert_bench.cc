// Conversion routines against memcpy of the same caller bytes: samples per
// second for each, so the ratio says what a conversion costs over a copy.
#include "audio/audio_private.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// One pass converts 4096 frames, which is 4096 mono, 8192 stereo or 16384 four-channel caller
// samples.
constexpr long kFrames = 4096;

struct _ALport makePort()
{
    struct _ALport p;
    // Zero first, then set the range, then derive: the scale factors are computed from floatmax,
    // so it has to be in place before the call.
    memset(&p, 0, sizeof p);
    p.config.floatmax = 1.0;
    _ALrecalcscalefactors(&p);
    return p;
}

// routine, caller channels, bytes per caller sample, count in samples
void runRoutine(benchmark::State &state, _ALtransferfunc routine, int channels, size_t bytes,
                bool count_in_samples)
{
    struct _ALport port = makePort();
    long samples = kFrames * channels;
    std::vector<unsigned char> buf((size_t)samples * bytes);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = (unsigned char)(i * 37);
    // Selected by routine as well as size, because 24-bit samples are also 4 bytes and keep the
    // byte pattern. Floats get a ramp from -1.00 to 0.99 instead, so the run measures in-range
    // values and not arbitrary bit patterns.
    if (bytes == 4 && routine == _ALWriteStereoToStereo_f) {
        float *f = reinterpret_cast<float *>(buf.data());
        for (long i = 0; i < samples; i++)
            f[i] = (float)((i % 200) - 100) / 100.0f;
    }
    // Four device words per frame, the widest device layout, so one size serves each routine.
    std::vector<int32_t> ring((size_t)kFrames * 4);
    for (auto _ : state) {
        // Stereo routines count samples and the others count frames: stereo passes 8192 here, mono
        // and four-channel 4096.
        routine(buf.data(), ring.data(), count_in_samples ? samples : kFrames, &port);
        // Together these two calls keep the compiler from dropping stores that nothing reads
        // afterwards.
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    // Items are caller samples, not device words. Mono reports 4096 per pass though it fills 8192
    // words, which keeps it comparable with its memcpy partner.
    state.SetItemsProcessed(state.iterations() * samples);
    state.SetBytesProcessed(state.iterations() * (int64_t)buf.size());
}

void runMemcpy(benchmark::State &state, int channels, size_t bytes)
{
    long samples = kFrames * channels;
    std::vector<unsigned char> buf((size_t)samples * bytes, 1);
    std::vector<unsigned char> ring(buf.size());
    for (auto _ : state) {
        memcpy(ring.data(), buf.data(), buf.size());
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
    state.SetBytesProcessed(state.iterations() * (int64_t)buf.size());
}

void BM_Stereo16(benchmark::State &s) { runRoutine(s, _ALWriteStereoToStereo_16t, 2, 2, true); }
void BM_Stereo16_memcpy(benchmark::State &s) { runMemcpy(s, 2, 2); }
void BM_Stereo8(benchmark::State &s) { runRoutine(s, _ALWriteStereoToStereo_8t, 2, 1, true); }
void BM_Stereo8_memcpy(benchmark::State &s) { runMemcpy(s, 2, 1); }
void BM_Stereo24(benchmark::State &s) { runRoutine(s, _ALWriteStereoToStereo_24t, 2, 4, true); }
void BM_Stereo24_memcpy(benchmark::State &s) { runMemcpy(s, 2, 4); }
void BM_StereoFloat(benchmark::State &s) { runRoutine(s, _ALWriteStereoToStereo_f, 2, 4, true); }
void BM_StereoFloat_memcpy(benchmark::State &s) { runMemcpy(s, 2, 4); }
void BM_Mono16(benchmark::State &s) { runRoutine(s, _ALWriteMonoToStereo_16t, 1, 2, false); }
void BM_Mono16_memcpy(benchmark::State &s) { runMemcpy(s, 1, 2); }
void BM_Four16To2(benchmark::State &s) { runRoutine(s, _ALWrite4ChanTo2Chan_16t, 4, 2, false); }
void BM_Four16To2_memcpy(benchmark::State &s) { runMemcpy(s, 4, 2); }
// Input direction with the same argument order: the zero-filled ring is now the source and buf is
// overwritten.
void BM_ReadStereo16(benchmark::State &s) { runRoutine(s, _ALReadStereoFromStereo_16, 2, 2, true); }

BENCHMARK(BM_Stereo16);
BENCHMARK(BM_Stereo16_memcpy);
BENCHMARK(BM_Stereo8);
BENCHMARK(BM_Stereo8_memcpy);
BENCHMARK(BM_Stereo24);
BENCHMARK(BM_Stereo24_memcpy);
BENCHMARK(BM_StereoFloat);
BENCHMARK(BM_StereoFloat_memcpy);
BENCHMARK(BM_Mono16);
BENCHMARK(BM_Mono16_memcpy);
BENCHMARK(BM_Four16To2);
BENCHMARK(BM_Four16To2_memcpy);
BENCHMARK(BM_ReadStereo16);

} // namespace

BENCHMARK_MAIN();
