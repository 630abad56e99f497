// The PCM conversion engine.  Every sample format and width pair, channel
// mapping and rate mode is one instance of the kernel templates below, so
// no loop tests a format; the dispatcher picks the instance once per call.
#include "movie/media/pcm_convert.h"

#include "movie/model/errors.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "movie/media/pcm_vector.h"

#include <atomic>
#include <type_traits>

namespace {

enum { kTwos = 401, kUnsigned = 402 };

int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

struct Format {
    int channels;
    int format;
    int width;
    double rate;
    int64_t frameSize;
};

Format describe(mvParams *p)
{
    Format f;
    f.channels = dmParamsGetInt(p, "DM_AUDIO_CHANNELS");
    f.format = dmParamsGetEnum(p, "DM_AUDIO_FORMAT");
    f.width = dmParamsGetInt(p, "DM_AUDIO_WIDTH");
    f.rate = dmParamsGetFloat(p, "DM_AUDIO_RATE");
    f.frameSize = (int64_t)dmAudioFrameSize(p);
    return f;
}

// Gate for the format switches below: once it has passed, four format and width pairs remain, so
// their default branch can stand for unsigned 16-bit. Accepting another pair means adding a case
// to each of those switches.
bool engine_format(const Format &f)
{
    return (f.format == kTwos || f.format == kUnsigned) && (f.width == 8 || f.width == 16);
}

// The same gate for channel counts: the default branches of pick_dst and pick_channels take
// whatever is left to be 4.
bool engine_channels(int c) { return c == 1 || c == 2 || c == 4; }

// Whether the vector loops may use 32-byte vectors (tests turn it off).
std::atomic<bool> wide_vectors{true};

// One sample format and width: its stored type, and the way to and from the
// signed domain of its width.
template <int Fmt, int Width> struct Sample;
template <> struct Sample<kTwos, 8> {
    using T = int8_t;
    static constexpr int kLow = -128, kHigh = 127, kWidth = 8;
    static constexpr bool kOffset = false;
    static int in(T v) { return v; }
    static T out(int v) { return (T)v; }
};
// Unsigned samples are biased by half their range: 0, 128 and 255 become -128, 0 and 127, so
// silence is 0 in the signed domain. out expects a value already between kLow and kHigh, since its
// cast does not saturate.
template <> struct Sample<kUnsigned, 8> {
    using T = uint8_t;
    static constexpr int kLow = -128, kHigh = 127, kWidth = 8;
    static constexpr bool kOffset = true;
    static int in(T v) { return (int)v - 128; }
    static T out(int v) { return (T)(v + 128); }
};
template <> struct Sample<kTwos, 16> {
    using T = int16_t;
    static constexpr int kLow = -32768, kHigh = 32767, kWidth = 16;
    static constexpr bool kOffset = false;
    static int in(T v) { return v; }
    static T out(int v) { return (T)v; }
};
template <> struct Sample<kUnsigned, 16> {
    using T = uint16_t;
    static constexpr int kLow = -32768, kHigh = 32767, kWidth = 16;
    static constexpr bool kOffset = true;
    static int in(T v) { return (int)v - 32768; }
    static T out(int v) { return (T)(v + 32768); }
};

// Samples are read and written through memcpy: callers' buffers need not
// be aligned to the sample's size (the compiler makes these single moves).
template <class T> inline T load(const T *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T> inline void store(T *p, T v)
{
    memcpy(p, &v, sizeof v);
}

template <class D> inline int clip(int v)
{
    return v < D::kLow ? D::kLow : v > D::kHigh ? D::kHigh : v;
}

// A source sample in the signed domain of the destination's width: widening
// puts it in the high byte, narrowing keeps the high byte.
template <class S, class D> inline int widen(typename S::T v)
{
    // From 8 to 16 bits, 100 becomes 25600, and unsigned 255 becomes 127 and then 32512. Narrowing
    // rounds down, not toward zero: 255 gives 0, but -1 stays -1.
    int s = S::in(v);
    if (S::kWidth == D::kWidth)
        return s;
    if (S::kWidth < D::kWidth)
        return s * 256;
    return s >> 8;
}

// One frame of SC signed values into a destination frame of DC channels.
template <class D, int SC, int DC, bool Unsigned> struct Map;
template <class D, int C, bool U> struct Map<D, C, C, U> {
    static void put(const int *in, typename D::T *out)
    {
        for (int c = 0; c < C; c++)
            store(out + c, D::out(in[c]));
    }
};
template <class D, bool U> struct Map<D, 2, 1, U> {
    static void put(const int *in, typename D::T *out) { store(out, D::out(clip<D>((in[0] + in[1]) / 2))); }
};
// Halves each pair before adding, while the unsigned version below adds all four first, so they
// round differently: 1, 1, 0, 0 gives 0 here and 1 there. The total is halved, not quartered, so
// four samples of 20000 reach 40000 and clip to 32767.
template <class D> struct Map<D, 4, 1, false> {
    static void put(const int *in, typename D::T *out)
    {
        store(out, D::out(clip<D>((in[1] + in[3]) / 2 + (in[0] + in[2]) / 2)));
    }
};
template <class D> struct Map<D, 4, 1, true> {
    static void put(const int *in, typename D::T *out)
    {
        store(out, D::out(clip<D>((in[0] + in[1] + in[2] + in[3]) / 2)));
    }
};
template <class D, bool U> struct Map<D, 1, 2, U> {
    static void put(const int *in, typename D::T *out)
    {
        store(out, D::out(in[0]));
        store(out + 1, D::out(in[0]));
    }
};
// The pairs are added at full level, so two samples of 20000 depend on the clip to end at 32767.
template <class D, bool U> struct Map<D, 4, 2, U> {
    static void put(const int *in, typename D::T *out)
    {
        store(out, D::out(clip<D>(in[0] + in[2])));
        store(out + 1, D::out(clip<D>(in[1] + in[3])));
    }
};
// Channels 3 and 4 of a wider destination get silence.
template <class D, bool U> struct Map<D, 1, 4, U> {
    // Silence goes through D::out, so an unsigned 8-bit destination gets 128, not 0.
    static void put(const int *in, typename D::T *out)
    {
        for (int c = 0; c < 4; c++)
            store(out + c, D::out(c < 2 ? in[0] : 0));
    }
};
template <class D, bool U> struct Map<D, 2, 4, U> {
    static void put(const int *in, typename D::T *out)
    {
        for (int c = 0; c < 4; c++)
            store(out + c, D::out(c < 2 ? in[c] : 0));
    }
};

using Kernel = void (*)(const void *src, void *dst, int64_t frames, int64_t outFrames,
                        double ratio);

// Equal rates: frame by frame.  Equal channel counts and stereo to mono,
// the common cases, run as flat loops over samples.
template <class S, class D, int SC, int DC>
void plain(const void *src, void *dst, int64_t frames, int64_t, double)
{
    // __restrict promises the compiler that source and destination do not overlap, so this kernel
    // must be called that way.
    const typename S::T *__restrict s = static_cast<const typename S::T *>(src);
    typename D::T *__restrict d = static_cast<typename D::T *>(dst);
    if constexpr (SC == DC) {
        const int64_t n = frames * SC;
        for (int64_t i = 0; i < n; i++)
            store(d + i, D::out(widen<S, D>(load(s + i))));
    } else if constexpr (SC == 2 && DC == 1) {
        int64_t f = 0;
        // The vector routine needs the same sample type on both sides. It returns how many frames
        // it has done, and the loop below continues from there.
        if constexpr (std::is_same_v<S, D>)
            f = pcm_vector::mono<S>(s, d, frames, wide_vectors.load(std::memory_order_relaxed));
        // No clip is needed: the average of two values in range stays in range.
        for (; f < frames; f++)
            store(d + f, D::out((widen<S, D>(load(s + 2 * f)) + widen<S, D>(load(s + 2 * f + 1))) / 2));
    } else {
        int in[SC];
        for (int64_t f = 0; f < frames; f++, s += SC, d += DC) {
            for (int c = 0; c < SC; c++)
                in[c] = widen<S, D>(load(s + c));
            Map<D, SC, DC, D::kOffset>::put(in, d);
        }
    }
}

// Another rate: output frame i (from 1) lies at source position
// i x ratio - 1, between two source frames (the last one standing for any
// beyond it).
template <class S, class D, int SC, int DC>
void resample(const void *src, void *dst, int64_t frames, int64_t outFrames, double ratio)
{
    const typename S::T *s = static_cast<const typename S::T *>(src);
    typename D::T *d = static_cast<typename D::T *>(dst);
    int in[SC];
    // Without source frames this is -1, but outFrames is then 0 as well and the loop does not run.
    const int64_t last = frames - 1;
    for (int64_t i = 1; i <= outFrames; i++, d += DC) {
        // From 22050 to 44100 the ratio is 0.5 and p runs -0.5, 0, 0.5, 1. As ratio is positive, p
        // stays above -1, and the cast truncates toward zero, so idx is never negative; the first
        // frame gets idx 0 and frac -0.5.
        double p = (double)i * ratio - 1.0;
        int64_t idx = (int64_t)p;
        double frac = p - (double)idx;
        // Clamping both neighbours keeps the reads inside the source; at the last frame a and b
        // coincide and its value is held.
        const typename S::T *a = s + (idx < last ? idx : last) * SC;
        const typename S::T *b = s + (idx + 1 < last ? idx + 1 : last) * SC;
        for (int c = 0; c < SC; c++) {
            double x = widen<S, D>(load(a + c)), y = widen<S, D>(load(b + c));
            // A negative frac reaches outside the two samples: x = 0 and y = 100 give -50 at frac
            // -0.5. Near the limits of the range such a result needs the clip.
            in[c] = clip<D>((int)((y - x) * frac + x));
        }
        Map<D, SC, DC, D::kOffset>::put(in, d);
    }
}

// Each step of the choice fixes one more template argument. Together they instantiate 16 format
// pairs, 9 channel mappings and 2 rate modes, 288 kernels, so another format or channel count
// multiplies the code.
template <class S, class D, int SC> Kernel pick_dst(int dc, bool rate)
{
    switch (dc) {
    case 1: return rate ? resample<S, D, SC, 1> : plain<S, D, SC, 1>;
    case 2: return rate ? resample<S, D, SC, 2> : plain<S, D, SC, 2>;
    default: return rate ? resample<S, D, SC, 4> : plain<S, D, SC, 4>;
    }
}

template <class S, class D> Kernel pick_channels(int sc, int dc, bool rate)
{
    switch (sc) {
    case 1: return pick_dst<S, D, 1>(dc, rate);
    case 2: return pick_dst<S, D, 2>(dc, rate);
    default: return pick_dst<S, D, 4>(dc, rate);
    }
}

template <class S> Kernel pick_dst_format(const Format &d, int sc, bool rate)
{
    // Format and width fold into one key: 401 and 16 give 40116.
    int key = d.format * 100 + d.width;
    switch (key) {
    case kTwos * 100 + 8: return pick_channels<S, Sample<kTwos, 8>>(sc, d.channels, rate);
    case kTwos * 100 + 16: return pick_channels<S, Sample<kTwos, 16>>(sc, d.channels, rate);
    case kUnsigned * 100 + 8: return pick_channels<S, Sample<kUnsigned, 8>>(sc, d.channels, rate);
    default: return pick_channels<S, Sample<kUnsigned, 16>>(sc, d.channels, rate);
    }
}

// Both formats must have been checked with engine_format.
Kernel pick(const Format &s, const Format &d, bool rate)
{
    switch (s.format * 100 + s.width) {
    case kTwos * 100 + 8: return pick_dst_format<Sample<kTwos, 8>>(d, s.channels, rate);
    case kTwos * 100 + 16: return pick_dst_format<Sample<kTwos, 16>>(d, s.channels, rate);
    case kUnsigned * 100 + 8: return pick_dst_format<Sample<kUnsigned, 8>>(d, s.channels, rate);
    default: return pick_dst_format<Sample<kUnsigned, 16>>(d, s.channels, rate);
    }
}

// Delivery of converted frames: reversed, mixed, or both.
template <class S, bool Backward, bool Mix>
void deliver_as(const void *src, void *dst, int64_t frames, int channels)
{
    const typename S::T *__restrict s = static_cast<const typename S::T *>(src);
    typename S::T *__restrict d = static_cast<typename S::T *>(dst);
    if constexpr (!Backward) {
        const int64_t n = frames * channels;
        int64_t i = pcm_vector::mix<S>(s, d, n, wide_vectors.load(std::memory_order_relaxed));
        // Finishes the samples the vector routine left. The sum is taken in the signed domain:
        // unsigned 8-bit 200 and 100 become 72 and -28, add to 44 and are stored as 172.
        for (; i < n; i++)
            store(d + i, S::out(clip<S>(S::in(load(d + i)) + S::in(load(s + i)))));
        return;
    }
    for (int64_t k = 0; k < frames; k++) {
        // Reverses whole frames, not samples, so channels keep their places: of 3 frames, k = 0
        // reads frame 2. Source and destination must be separate blocks, or frames would be
        // overwritten before they are read.
        const typename S::T *from = s + (frames - 1 - k) * channels;
        typename S::T *to = d + k * channels;
        for (int c = 0; c < channels; c++)
            store(to + c, Mix ? S::out(clip<S>(S::in(load(to + c)) + S::in(load(from + c)))) : load(from + c));
    }
}

template <class S>
void deliver_as(const void *src, void *dst, int64_t frames, int channels, bool backward, bool mix)
{
    // Forward delivery here means mixing, because deliver handles the plain copy itself.
    if (!backward)
        deliver_as<S, false, true>(src, dst, frames, channels);
    else if (mix)
        deliver_as<S, true, true>(src, dst, frames, channels);
    else
        deliver_as<S, true, false>(src, dst, frames, channels);
}

void deliver(const Format &f, const void *src, void *dst, int64_t frames, bool backward, bool mix)
{
    if (!backward && !mix) {
        memcpy(dst, src, (size_t)(frames * f.frameSize));
        return;
    }
    switch (f.format * 100 + f.width) {
    case kTwos * 100 + 8: deliver_as<Sample<kTwos, 8>>(src, dst, frames, f.channels, backward, mix); break;
    case kTwos * 100 + 16: deliver_as<Sample<kTwos, 16>>(src, dst, frames, f.channels, backward, mix); break;
    case kUnsigned * 100 + 8: deliver_as<Sample<kUnsigned, 8>>(src, dst, frames, f.channels, backward, mix); break;
    default: deliver_as<Sample<kUnsigned, 16>>(src, dst, frames, f.channels, backward, mix); break;
    }
}

template <class S> void scale_as(void *buffer, int64_t samples, float volume)
{
    typename S::T *p = static_cast<typename S::T *>(buffer);
    for (int64_t i = 0; i < samples; i++) {
        float v = (float)S::in(load(p + i)) * volume;
        // The limits are tested before the cast because converting a float outside the range of
        // int is undefined. At 16 bits, 20000 at volume 2 gives 32767; -3 at 0.5 truncates to -1.
        int s = v >= (float)S::kHigh ? S::kHigh : v <= (float)S::kLow ? S::kLow : (int)v;
        store(p + i, S::out(s));
    }
}

}  // namespace

extern "C" void _mvPcmUseWideVectors(int use)
{
    // Relaxed order is enough, since no other data is published through the flag. The loops read
    // it once per call, so a change does not affect one already running.
    wide_vectors.store(use != 0, std::memory_order_relaxed);
}

// Grows a block that the caller owns and releases with free. Old contents are not carried over, so
// it suits only data that is written afresh.
extern "C" int __mvAT_EnsureBuffer(void **buffer, int64_t *capacity, int64_t size)
{
    if (size <= *capacity && (*buffer != nullptr || size == 0))
        return 0;
    // A new zero-filled block takes the old one's place.
    void *grown = calloc(1, (size_t)(size > 0 ? size : 1));
    free(*buffer);
    *buffer = grown;
    // The old block is already freed, so null and capacity 0 keep the pair consistent and a later
    // call can try again.
    if (grown == nullptr) {
        *capacity = 0;
        return fail(MV_ERR_NO_MEMORY);
    }
    *capacity = size;
    return 0;
}

// Scales in place. engine_channels is not asked, because each sample is scaled on its own whatever
// the channel count.
extern "C" int __mvAT_ScaleBuffer(void *buffer, int64_t frames, mvParams *params, float volume)
{
    Format f = describe(params);
    if (!engine_format(f))
        return fail(MV_ERR_UNSUPPORTED);
    int64_t samples = frames * (f.channels > 0 ? f.channels : 0);
    switch (f.format * 100 + f.width) {
    case kTwos * 100 + 8: scale_as<Sample<kTwos, 8>>(buffer, samples, volume); break;
    case kTwos * 100 + 16: scale_as<Sample<kTwos, 16>>(buffer, samples, volume); break;
    case kUnsigned * 100 + 8: scale_as<Sample<kUnsigned, 8>>(buffer, samples, volume); break;
    default: scale_as<Sample<kUnsigned, 16>>(buffer, samples, volume); break;
    }
    return 0;
}

// Returns 1 when the data needs no conversion. Width counts only for the two PCM formats; other
// formats match on channels, format and rate alone.
extern "C" int __mvAT_CompareParams(mvParams *a, mvParams *b)
{
    Format x = describe(a), y = describe(b);
    if (x.channels != y.channels || x.format != y.format || x.rate != y.rate)
        return 0;
    bool pcm = x.format == kTwos || x.format == kUnsigned;
    return !pcm || x.width == y.width;
}

// Follows the same arithmetic as __mvAT_ConvertFrames, but does not check that the engine supports
// the formats.
extern "C" int64_t _mvAT_ConvertedSize(int64_t srcBytes, mvParams *srcParams,
                                       mvParams *dstParams)
{
    Format s = describe(srcParams);
    // Trailing bytes short of a frame are dropped: 10 bytes in 4-byte frames count as 2 frames.
    int64_t frames = s.frameSize > 0 ? srcBytes / s.frameSize : 0;
    if (dstParams == nullptr || __mvAT_CompareParams(srcParams, dstParams))
        return s.frameSize > 0 ? frames * s.frameSize : srcBytes;
    Format d = describe(dstParams);
    // The negated test turns away a NaN rate too.
    if (!(s.rate > 0.0) || !(d.rate > 0.0))
        return 0;
    double ratio = s.rate / d.rate;
    // Truncates to whole frames: 3 frames from 44100 to 22050 give 1.
    return (frames > 0 ? (int64_t)((double)frames / ratio) : 0) * d.frameSize;
}

// Applies the volume, then converts, then reverses or mixes. Returns 0, or -1 with the error set.
// dst is written from its start; dstUsed enters only the room check. The scratch blocks and their
// capacities belong to the caller and are reused between calls, so they start as null and 0.
extern "C" int __mvAT_ConvertFrames(const void *src, void *dst, int64_t dstSize, int64_t dstUsed,
                                    int64_t srcBytes, int64_t *outBytes, int backward,
                                    mvParams *srcParams, mvParams *dstParams, int mixMode,
                                    float volume, void **scratchA, void **scratchB,
                                    int64_t *capacityA, int64_t *capacityB)
{
    // Below 2 the output replaces what dst holds, from 2 up it is added to it. backward counts
    // only when it is exactly 1.
    const bool mix = mixMode >= 2;
    const bool move = backward == 1 || mix;
    Format s = describe(srcParams);
    int64_t frames = s.frameSize > 0 ? srcBytes / s.frameSize : 0;
    *outBytes = 0;

    if (volume != 1.0f && srcBytes > 0) {
        if (__mvAT_EnsureBuffer(scratchA, capacityA, srcBytes) != 0)
            return -1;
        memcpy(*scratchA, src, (size_t)srcBytes);
        // Scaling fails for formats outside the engine, yet those can still be copied through
        // below, so the earlier error value is put back.
        int kept = __mvGetErrno();
        if (__mvAT_ScaleBuffer(*scratchA, frames, srcParams, volume) != 0)
            __mvSetErrno(kept);   // unscaled, but the call goes on
        src = *scratchA;
    }

    if (dstParams == nullptr || __mvAT_CompareParams(srcParams, dstParams)) {
        int64_t bytes = s.frameSize > 0 ? frames * s.frameSize : srcBytes;
        *outBytes = bytes;
        // *outBytes is already set, so a caller that gets this error also learns how many bytes
        // were needed.
        if (dstUsed + bytes > dstSize)
            return fail(MV_ERR_BUFFER_SIZE);
        if (!move) {
            // Copies any format, even one the engine cannot convert, and memmove lets source and
            // destination overlap.
            if (bytes > 0)
                memmove(dst, src, (size_t)bytes);
            return 0;
        }
        if (!engine_format(s) || !engine_channels(s.channels))
            return fail(MV_ERR_UNSUPPORTED);
        deliver(s, src, dst, frames, backward == 1, mix);
        return 0;
    }

    Format d = describe(dstParams);
    if (!engine_format(s) || !engine_format(d) || !engine_channels(s.channels) ||
        !engine_channels(d.channels) || !(s.rate > 0.0) || !(d.rate > 0.0))
        return fail(MV_ERR_UNSUPPORTED);
    double ratio = s.rate / d.rate;
    int64_t outFrames = frames > 0 ? (int64_t)((double)frames / ratio) : 0;
    int64_t bytes = outFrames * d.frameSize;
    *outBytes = bytes;
    if (dstUsed + bytes > dstSize)
        return fail(MV_ERR_BUFFER_SIZE);
    // Equal rates divide to exactly 1.0 and outFrames then equals frames, which plain relies on:
    // it ignores outFrames and ratio.
    Kernel kernel = pick(s, d, ratio != 1.0);
    if (!move) {
        kernel(src, dst, frames, outFrames, ratio);
        return 0;
    }
    // The kernel writes to scratch because mixing still needs the old contents of dst, and
    // reversing needs the converted frames in a separate block.
    if (__mvAT_EnsureBuffer(scratchB, capacityB, bytes) != 0)
        return -1;
    kernel(src, *scratchB, frames, outFrames, ratio);
    deliver(d, *scratchB, dst, outFrames, backward == 1, mix);
    return 0;
}
