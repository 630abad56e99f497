// Image-track speed: frames of a 640x480 motion-JPEG clip decoded through
// __mvT_ReadRGBXImage against ffmpeg decoding the same clip to bytes
// A,B,G,R, and the pixel converters at 1920x1080 against memcpy.  Run both
// under `taskset -c 0`; the clip is made with ffmpeg when first needed.
#include "movie/media/media_tracks.h"
#include "movie/media/pixels.h"
#include "movie/model/errors.h"
#include "movie/model/track_object.h"
#include "okds/tool_testing.h"

#include "movie/media/benchmark_workdir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Clip spells the same numbers out in its ffmpeg arguments: 640x480, and 10 seconds at 30 frames a
// second, which makes 300 frames. Change both places together, since kFrames also says how many
// frame files are read back.
const int kW = 640, kH = 480, kFrames = 300;

// mj.mov and its frames, one file each.
struct Clip {
    std::string mov;
    std::vector<Bytes> frames;
    bool ok = false;
    // The second ffmpeg run copies the stream without encoding it again, so the library is timed
    // on the same JPEG data that ffmpeg decodes from the movie. If either run fails, ok stays
    // false and both clip benchmarks skip.
    Clip()
    {
        mov = WorkDir() + "/mj.mov";
        if (RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=640x480:rate=30", "-t", "10", "-c:v", "mjpeg", "-q:v", "3",
                     "-vtag", "jpeg", mov}) != 0 ||
            RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", mov, "-c", "copy",
                     "-f", "image2", WorkDir() + "/f%d.jpg"}) != 0)
            return;
        // The image2 muxer numbers its files from 1, so f1.jpg becomes frames[0]. A file that
        // can't be opened still adds an empty entry, which keeps the later frames at their own
        // numbers.
        for (int i = 1; i <= kFrames; i++) {
            std::ifstream in(WorkDir() + "/f" + std::to_string(i) + ".jpg", std::ios::binary);
            frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            unlink((WorkDir() + "/f" + std::to_string(i) + ".jpg").c_str());
        }
        ok = frames.size() == (size_t)kFrames && !frames[0].empty();
    }
    ~Clip() { unlink(mov.c_str()); }
};

Clip &TheClip()
{
    // Made on the first call and shared by both clip benchmarks, so ffmpeg builds it once; its
    // destructor removes the movie at exit.
    static Clip clip;
    return clip;
}

void BM_ReadRGBXImageMotionJpeg(benchmark::State &state)
{
    Clip &clip = TheClip();
    if (!clip.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // The frames as a reader would hand them: stored bytes of a JPEG
    // track in an in-memory movie.
    Bytes memory(64 << 20);
    mvParams *mp, *ip;
    dmParamsCreate(&mp);
    dmParamsCreate(&ip);
    mvSetMovieDefaults(mp, MV_FORMAT_AVI);
    mvMovie movie;
    mvTrack track;
    dmSetImageDefaults(ip, kW, kH, 1001);
    dmParamsSetFloat(ip, "DM_IMAGE_RATE", 30.0);
    dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "JPEG");
    dmParamsSetEnum(ip, "DM_IMAGE_ORIENTATION", DM_IMAGE_TOP_TO_BOTTOM);
    // The create function has to be registered before mvAddTrack asks for an image track.
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    // The movie works in the storage of memory, which therefore must neither be resized nor freed
    // before mvDestroyMovie.
    if (mvCreateMem(memory.data(), (uint32_t)memory.size(), mp, nullptr, &movie) != 0 ||
        mvAddTrack(movie, MV_MEDIUM_IMAGE, ip, nullptr, &track) != 0) {
        state.SkipWithError("no movie");
        return;
    }
    // Filling the track stays outside the timed loop. The last argument marks each frame as a key
    // frame, as a JPEG picture decodes without its neighbours.
    for (int i = 0; i < kFrames; i++)
        __mvIT_InsertCompressedFrame(track, i, (int32_t)clip.frames[(size_t)i].size(),
                                     clip.frames[(size_t)i].data(), 1);
    Bytes out((size_t)kW * kH * 4);
    int frame = 0;
    for (auto _ : state) {
        // out holds 640 x 480 x 4 = 1228800 bytes, exactly what the reader needs; a smaller size
        // would give 2044.
        if (__mvT_ReadRGBXImage(track, frame, (int64_t)out.size(), out.data()) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        // Going through the clip and from frame 299 back to 0 keeps one picture from being decoded
        // over and over.
        frame = (frame + 1) % kFrames;
    }
    state.counters["frames_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    mvDestroyMovie(movie);
    dmParamsDestroy(mp);
    dmParamsDestroy(ip);
}
BENCHMARK(BM_ReadRGBXImageMotionJpeg)->Unit(benchmark::kMillisecond);

// The reference: ffmpeg, one thread, decoding the whole clip to A,B,G,R.
void BM_FfmpegDecodeMotionJpeg(benchmark::State &state)
{
    Clip &clip = TheClip();
    if (!clip.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        // Timed by the wall clock because the decoding happens in ffmpeg and not in this code;
        // starting the program is part of the figure.
        auto start = std::chrono::steady_clock::now();
        RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", clip.mov,
                 "-f", "rawvideo", "-pix_fmt", "abgr", "-y", "/dev/null"});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // One iteration decodes the whole clip, so three iterations in 1.5 seconds give 900 / 1.5 =
    // 600 frames a second.
    state.counters["frames_per_s"] = (double)kFrames * (double)state.iterations() / seconds;
}
BENCHMARK(BM_FfmpegDecodeMotionJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

const size_t kPixels = 1920 * 1080;

template <void (*F)(size_t, const unsigned char *, unsigned char *)>
void BM_Convert(benchmark::State &state)
{
    Bytes in(kPixels * 4, 0x5A), out(kPixels * 4);
    for (auto _ : state) {
        F(kPixels, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input bytes only, 8294400 an iteration, as BM_Memcpy does, so that the two rates
    // compare directly.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}
BENCHMARK_TEMPLATE(BM_Convert, __mvIT_Pack1001To2002);
BENCHMARK_TEMPLATE(BM_Convert, __mvIT_Pack1090To1001);

void BM_Memcpy(benchmark::State &state)
{
    Bytes in(kPixels * 4, 0x5A), out(kPixels * 4);
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_Memcpy);

}  // namespace
