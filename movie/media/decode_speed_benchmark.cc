// Decoding speed of each scheme that libavcodec decodes for us, against
// libavcodec itself: a 320x240 clip of 100 frames per scheme, made by
// ffmpeg into a classic QuickTime file (MPEG-1: a video stream), read
// frame after frame through mvReadFrames as a caller reads it (packing
// 1001), and the
// same stored frames decoded in this process by libavcodec with one thread
// and turned by libswscale into the same bytes (A,B,G,R).  Both sides run
// in each iteration; the counters give frames per second of each and the
// ratio ours / theirs.  Run under `taskset -c 0`.
#include "movie/model/errors.h"
#include "movie/movie.h"
#include "okds/tool_testing.h"

#include "movie/media/benchmark_workdir.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// ClipOf, the scaler's target and both output buffers share this size, so one decoded frame takes
// 320 * 240 * 4 = 307200 bytes. A QuickTime clip counts as made only if its track holds exactly
// kFrames frames.
const int kW = 320, kH = 240, kFrames = 100;

struct Scheme {
    const char *name;     // as the benchmark row shows it
    const char *file;     // made in the work directory
    // Placed after the frame count and before the output name, because ffmpeg applies output
    // options to the file that follows them.
    std::vector<std::string> encode;  // ffmpeg's output options
    AVCodecID codec;
    // Handed to libavcodec for QTRLE and Cinepak. Rows that leave it out get 24; Animation16 and
    // Animation32 set 16 and 32 to match the pixel formats they are encoded from.
    int depth = 24;  // bits per stored pixel, as the file's description gives it
};

// The names must differ, since ClipOf caches by them, and so must the files, since ffmpeg
// overwrites what is there. With -g 12 the frames between key frames may depend on earlier ones,
// so both sides have to decode in order.
const Scheme kSchemes[] = {
    {"CompactVideo", "cvid.mov", {"-c:v", "cinepak", "-g", "12"}, AV_CODEC_ID_CINEPAK},
    {"AppleVideo", "rpza.mov", {"-c:v", "rpza", "-g", "12"}, AV_CODEC_ID_RPZA},
    {"Animation", "rle.mov", {"-c:v", "qtrle", "-pix_fmt", "rgb24", "-g", "12"}, AV_CODEC_ID_QTRLE},
    {"Animation16", "rle16.mov", {"-c:v", "qtrle", "-pix_fmt", "rgb555be", "-g", "12"},
     AV_CODEC_ID_QTRLE, 16},
    {"Animation32", "rle32.mov", {"-c:v", "qtrle", "-pix_fmt", "argb", "-g", "12"},
     AV_CODEC_ID_QTRLE, 32},
    {"Raw", "raw.mov", {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}, AV_CODEC_ID_RAWVIDEO},
    {"Jpeg", "jpeg.mov", {"-c:v", "mjpeg", "-q:v", "3", "-vtag", "jpeg"}, AV_CODEC_ID_MJPEG},
    {"Mpeg1", "mpeg1.m1v", {"-c:v", "mpeg1video", "-g", "12", "-bf", "2"}, AV_CODEC_ID_MPEG1VIDEO},
};

// A file that cannot be opened gives an empty vector rather than an error; ClipOf takes emptiness
// as failure.
Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The clip of a scheme and its stored frames as the ffmpeg side is fed
// them (from our reader for QuickTime; the whole stream for MPEG-1, which
// libavcodec's parser cuts).
struct Clip {
    std::string path;
    std::vector<Bytes> packets;
    Bytes stream;
    bool ok = false;
};

// Makes the clip on the first call for a scheme and returns the cached one afterwards, as the
// benchmark library may call the benchmark function several times to settle its iteration count. A
// failed clip is cached too, with ok still false, so its tools do not run again. The reference
// stays good because std::map does not move its elements when others are added.
const Clip &ClipOf(const Scheme &s)
{
    static std::map<std::string, Clip> clips;
    auto it = clips.find(s.name);
    if (it != clips.end())
        return it->second;
    Clip &c = clips[s.name];
    c.path = WorkDir() + "/" + s.file;
    std::vector<std::string> cmd = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                    "lavfi", "-i",
                                    "testsrc=size=" + std::to_string(kW) + "x" +
                                        std::to_string(kH) + ":rate=30",
                                    "-frames:v", std::to_string(kFrames)};
    cmd.insert(cmd.end(), s.encode.begin(), s.encode.end());
    bool mov = s.codec != AV_CODEC_ID_MPEG1VIDEO;
    // ffmpeg cannot tell the container from a name such as cvid.mov.new, so it is given here. The
    // MPEG-1 stream needs no patching and goes straight to its final name.
    if (mov)
        cmd.insert(cmd.end(), {"-f", "mov"});
    cmd.push_back(mov ? c.path + ".new" : c.path);
    if (RunTool(cmd) != 0)
        return c;
    // The reader takes classic QuickTime files, into which the test data's
    // script turns ffmpeg's.
    if (mov && RunTool({"python3", std::string(MOVIE_SOURCE_DIR) +
                                       "/formats/testdata/qt/patch_classic.py",
                        c.path + ".new", c.path}) != 0)
        return c;
    if (s.codec == AV_CODEC_ID_MPEG1VIDEO) {
        c.stream = ReadAll(c.path);
        c.ok = !c.stream.empty();
        return c;
    }
    mvMovie m;
    mvTrack t;
    if (mvOpenFile(c.path.c_str(), 0, &m) != 0)
        return c;
    if (mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t) == 0 && mvGetTrackLength(t) == kFrames) {
        for (int i = 0; i < kFrames; i++) {
            int n = mvGetCompressedImageSize(t, i);
            Bytes b((size_t)(n > 0 ? n : 0) + AV_INPUT_BUFFER_PADDING_SIZE);
            // A size of zero or less leaves the loop before anything is read; the clip then has
            // fewer than 100 packets and is not ok.
            if (n <= 0 || mvReadCompressedImage(t, i, (int64_t)b.size(), b.data()) != 0)
                break;
            b.resize((size_t)n);
            c.packets.push_back(b);
        }
        c.ok = c.packets.size() == (size_t)kFrames;
    }
    mvDestroyMovie(m);
    return c;
}

// libavcodec with one thread, each picture turned into A,B,G,R bytes.
class TheirDecoder {
public:
    // QuickTime frames reach the decoder without libavformat, so the size, pixel format and depth
    // that a demuxer would supply are set by hand, before avcodec_open2 reads them.
    explicit TheirDecoder(const Scheme &s)
    {
        AVCodecID id = s.codec;
        const AVCodec *codec = avcodec_find_decoder(id);
        ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (ctx_ == nullptr)
            return;
        ctx_->thread_count = 1;
        ctx_->width = kW;
        ctx_->height = kH;
        if (id == AV_CODEC_ID_RAWVIDEO) {
            ctx_->pix_fmt = AV_PIX_FMT_RGB24;
            ctx_->bits_per_coded_sample = 24;
        }
        if (id == AV_CODEC_ID_QTRLE || id == AV_CODEC_ID_CINEPAK)
            ctx_->bits_per_coded_sample = s.depth;
        // This also sets ctx_ to null, which is what ok() tests; Decode may be called only when
        // ok() is true.
        if (avcodec_open2(ctx_, codec, nullptr) != 0)
            avcodec_free_context(&ctx_);
        parser_ = id == AV_CODEC_ID_MPEG1VIDEO ? av_parser_init(id) : nullptr;
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        out_.resize((size_t)kW * kH * 4);
    }
    ~TheirDecoder()
    {
        // These calls accept null, so a decoder whose constructor returned early is destroyed the
        // same way.
        sws_freeContext(sws_);
        av_parser_close(parser_);
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    bool ok() const { return ctx_ != nullptr; }

    // Decodes the clip once; the pictures shown.
    int Decode(const Clip &clip)
    {
        // The previous pass ended by draining the decoder, after which it refuses packets until it
        // is flushed.
        avcodec_flush_buffers(ctx_);
        shown_ = 0;
        if (parser_ != nullptr) {
            const uint8_t *at = clip.stream.data();
            size_t left = clip.stream.size();
            while (left > 0) {
                uint8_t *data = nullptr;
                int size = 0;
                // The parser takes used bytes and leaves size at 0 until it has gathered a whole
                // picture.
                int used = av_parser_parse2(parser_, ctx_, &data, &size, at, (int)left,
                                            AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                at += used;
                left -= (size_t)used;
                if (size > 0)
                    Send(data, size);
            }
            // The end of a picture shows only when the next one starts, so the last is still
            // inside the parser; empty input pushes it out.
            uint8_t *data = nullptr;
            int size = 0;
            av_parser_parse2(parser_, ctx_, &data, &size, nullptr, 0, AV_NOPTS_VALUE,
                             AV_NOPTS_VALUE, 0);
            if (size > 0)
                Send(data, size);
        } else {
            for (const Bytes &p : clip.packets)
                Send(p.data(), (int)p.size());
        }
        // A null packet starts draining, which brings out pictures held back for reordering, as
        // with the B frames of the MPEG-1 row.
        avcodec_send_packet(ctx_, nullptr);
        Receive();
        return shown_;
    }

private:
    void Send(const uint8_t *data, int size)
    {
        // The packet borrows the clip's bytes: its buf stays null, so unreferencing it would not
        // free them.
        pkt_->data = const_cast<uint8_t *>(data);
        pkt_->size = size;
        if (avcodec_send_packet(ctx_, pkt_) == 0)
            Receive();
    }
    void Receive()
    {
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            // The context is kept while the frame's size and format stay the same, so its set-up
            // is not paid for with each picture. The conversion counts towards libavcodec's time
            // because our side delivers converted pixels too.
            sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height,
                                        (AVPixelFormat)frame_->format, kW, kH, AV_PIX_FMT_ABGR,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
            uint8_t *dst[4] = {out_.data(), nullptr, nullptr, nullptr};
            int stride[4] = {kW * 4, 0, 0, 0};
            if (sws_ != nullptr)
                sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
            benchmark::DoNotOptimize(out_.data());
            av_frame_unref(frame_);
            shown_++;
        }
    }

    AVCodecContext *ctx_ = nullptr;
    AVCodecParserContext *parser_ = nullptr;
    AVPacket *pkt_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwsContext *sws_ = nullptr;
    Bytes out_;
    int shown_ = 0;
};

void BM_DecodeAgainstLibavcodec(benchmark::State &state, const Scheme &s)
{
    const Clip &clip = ClipOf(s);
    if (!clip.ok) {
        state.SkipWithError("ffmpeg could not make the clip, or it does not read");
        return;
    }
    mvMovie m;
    mvTrack t;
    if (mvOpenFile(clip.path.c_str(), 0, &m) != 0 ||
        mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t) != 0) {
        state.SkipWithError("the clip does not open");
        return;
    }
    int frames = mvGetTrackLength(t);
    // Built before the timed loop, like the clip and the open movie, so that set-up is in neither
    // side's time.
    TheirDecoder theirs(s);
    if (!theirs.ok() || frames <= 0) {
        state.SkipWithError("no decoder");
        mvDestroyMovie(m);
        return;
    }
    Bytes out((size_t)kW * kH * 4);
    double ourSeconds = 0, theirSeconds = 0;
    int64_t ourFrames = 0, theirFrames = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++) {
            if (mvReadFrames(t, i, 1, (int64_t)out.size(), out.data()) != 0) {
                state.SkipWithError("a frame does not decode");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        auto middle = std::chrono::steady_clock::now();
        theirFrames += theirs.Decode(clip);
        auto end = std::chrono::steady_clock::now();
        ourFrames += frames;
        ourSeconds += std::chrono::duration<double>(middle - start).count();
        theirSeconds += std::chrono::duration<double>(end - middle).count();
    }
    mvDestroyMovie(m);
    // Totals over the whole run, not a mean of iterations: 300 frames in 1.5 s give 200 a second,
    // and against 400 for libavcodec the ratio is 0.5, so ours is half as fast.
    double ours = (double)ourFrames / ourSeconds, their = (double)theirFrames / theirSeconds;
    state.counters["ours_fps"] = ours;
    state.counters["libavcodec_fps"] = their;
    state.counters["ratio"] = ours / their;
}

// The initializer runs before main, so the rows are registered by the time benchmarks are run.
const bool registered = [] {
    for (const Scheme &s : kSchemes)
        benchmark::RegisterBenchmark((std::string("BM_DecodeAgainstLibavcodec/") + s.name).c_str(),
                                     BM_DecodeAgainstLibavcodec, s)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    return true;
}();

}  // namespace
