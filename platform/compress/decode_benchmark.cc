// Frames decoded per second by the decode-only schemes: MPEG-1 video
// through the pull protocol (a 20-second 352x240 system stream) and
// Compact Video frames (320x240), each against ffmpeg decoding the same
// file to bytes with one thread.  Run under `taskset -c 0`; the files are
// made with ffmpeg when first needed.
#include "platform/compress/compress.h"
#include "platform/compress/mpeg_testing.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using mpegtest::Bytes;
using mpegtest::Fixtures;

void BM_Mpeg1VideoPull(benchmark::State &state)
{
    const Bytes &file = Fixtures::Get().File("bench.mpg");
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    // One picture of 4-byte pixels, 352 * 240 * 4 = 337920 bytes. Each frame overwrites the one
    // before, and allocating here keeps that cost out of the timed loop.
    Bytes out((size_t)352 * 240 * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        // A new handle per iteration starts again at frame 0, so opening the stream counts towards
        // the measured time.
        mpegtest::Puller p(CL_MPEG1_VIDEO, file);
        if (!p.Open()) {
            state.SkipWithError("the stream does not open");
            return;
        }
        for (int32_t f = 0;; f++) {
            mpegtest::Puller::Result r = p.Video(CL_MPEG_MODE_NEXT, f, out.data());
            // The first pull that delivers no frame ends the pass, so the length of the stream
            // need not be known here.
            if (!r.ok || !r.finished)
                break;
            frames++;
        }
    }
    // The count runs over all iterations; kIsRate divides it by the elapsed time, which
    // UseRealTime makes wall-clock time.
    state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mpeg1VideoPull)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times whole ffmpeg runs, process start included. The frames argument is the count of one run, so
// three runs of 600 frames in 1.5 seconds together give 600 * 3 / 1.5 = 1200 a second.
void FfmpegDecode(benchmark::State &state, const std::string &file, double frames)
{
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        mpegtest::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", file,
                       "-f", "rawvideo", "-pix_fmt", "abgr", "-y", "/dev/null"});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The rate is computed by hand because these benchmarks are registered without UseRealTime:
    // kIsRate would divide by this process's CPU time, which leaves out the child's work.
    state.counters["frames_per_s"] = frames * (double)state.iterations() / seconds;
}

void BM_FfmpegMpeg1Video(benchmark::State &state)
{
    if (Fixtures::Get().File("bench.mpg").empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    // The run reports no frame count, so 600 must agree with the length of bench.mpg or the rate
    // comes out scaled.
    FfmpegDecode(state, Fixtures::Get().Dir() + "/bench.mpg", 600);
}
BENCHMARK(BM_FfmpegMpeg1Video)->Unit(benchmark::kMillisecond)->Iterations(3);

const mpegtest::Clip &CompactClip()
{
    return Fixtures::Get().AppleClip("cvid-bench");
}

void BM_CompactVideo(benchmark::State &state)
{
    const mpegtest::Clip &clip = CompactClip();
    if (clip.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    clHandle h;
    clOpenDecompressor(clQuerySchemeFromName(CL_VIDEO, "Apple Compact Video"), &h);
    // Names and values alternate, and the count passed to clSetParams is that of array entries,
    // not of pairs. The size must be the clip's own, since a Compact Video frame of another size
    // is refused.
    int32_t p[] = {CL_WIDTH, clip.width, CL_HEIGHT, clip.height, CL_ORIENTATION, 1};
    clSetParams(h, p, 6);
    Bytes out((size_t)clip.width * (size_t)clip.height * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        // Frames go in clip order through one handle, as predicted frames build on the picture
        // before them.
        for (const Bytes &f : clip.frames) {
            clDecompress(h, 1, (int32_t)f.size(), f.data(), out.data());
            frames++;
        }
    }
    clCloseDecompressor(h);
    state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompactVideo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCompactVideo(benchmark::State &state)
{
    const mpegtest::Clip &clip = CompactClip();
    if (clip.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    FfmpegDecode(state, Fixtures::Get().Dir() + "/cvid-bench.mov", (double)clip.frames.size());
}
BENCHMARK(BM_FfmpegCompactVideo)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
