// Speed of the PCM conversion engine in output bytes per second, beside
// memcpy of the same output bytes.  Built, never run by the tests.
#include "movie/media/pcm_convert.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kFrames = 1 << 16;

// Owns one parameter list until the end of its scope. Run takes it by reference because a copy
// would hold the same p and destroy it a second time.
struct List {
    mvParams *p = nullptr;
    List(int channels, int format, int width, double rate)
    {
        dmParamsCreate(&p);
        dmParamsSetInt(p, "DM_AUDIO_CHANNELS", channels);
        dmParamsSetEnum(p, "DM_AUDIO_FORMAT", format);
        dmParamsSetInt(p, "DM_AUDIO_WIDTH", width);
        dmParamsSetFloat(p, "DM_AUDIO_RATE", rate);
    }
    ~List() { dmParamsDestroy(p); }
};

void Run(benchmark::State &state, List &src, List &dst, int mix)
{
    int64_t srcBytes = (int64_t)kFrames * (int64_t)dmAudioFrameSize(src.p);
    std::vector<unsigned char> in((size_t)srcBytes);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (unsigned char)(i * 31);
    // Eight times the source size leaves room for the largest growth here, a doubled width or
    // frame count. Mixing adds into this buffer, so it starts zeroed; it is not cleared between
    // passes.
    std::vector<unsigned char> out((size_t)srcBytes * 8, 0);
    // The scratch blocks are kept across passes, so only the first pass can pay for allocating
    // them.
    void *a = nullptr, *b = nullptr;
    int64_t ca = 0, cb = 0, bytes = 0;
    for (auto _ : state) {
        __mvAT_ConvertFrames(in.data(), out.data(), (int64_t)out.size(), 0, srcBytes, &bytes, 0,
                             src.p, dst.p, mix, 1.0f, &a, &b, &ca, &cb);
        benchmark::DoNotOptimize(out.data());
    }
    // bytes comes from the last call and is the same for every pass, since the inputs do not
    // change.
    state.SetBytesProcessed(state.iterations() * bytes);
    free(a);
    free(b);
}

// memcpy of the output size of each case below (state.range(0) bytes).
void Memcpy(benchmark::State &state)
{
    std::vector<unsigned char> in((size_t)state.range(0), 1), out((size_t)state.range(0));
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The sizes match the cases: per source frame, 2 bytes for the mono 16-bit outputs, 4 for equal
// parameters and mixing, 8 for the rate case. A case with another output size needs its own Arg.
BENCHMARK(Memcpy)->Arg(kFrames * 2)->Arg(kFrames * 4)->Arg(kFrames * 8);

void EqualParameters(benchmark::State &state)
{
    List s(2, 401, 16, 44100), d(2, 401, 16, 44100);
    Run(state, s, d, 1);
}
BENCHMARK(EqualParameters);

void Unsigned8To16(benchmark::State &state)
{
    List s(1, 402, 8, 44100), d(1, 401, 16, 44100);
    Run(state, s, d, 1);
}
BENCHMARK(Unsigned8To16);

void StereoToMono(benchmark::State &state)
{
    List s(2, 401, 16, 44100), d(1, 401, 16, 44100);
    Run(state, s, d, 1);
}
BENCHMARK(StereoToMono);

void Mixing(benchmark::State &state)
{
    List s(2, 401, 16, 44100), d(2, 401, 16, 44100);
    Run(state, s, d, 2);
}
BENCHMARK(Mixing);

void Rate22050To44100(benchmark::State &state)
{
    List s(2, 401, 16, 22050), d(2, 401, 16, 44100);
    Run(state, s, d, 1);
}
BENCHMARK(Rate22050To44100);

}  // namespace
