// The PCM conversion engine as one table: source samples and parameters,
// destination parameters, mode, direction and volume against the
// destination's bytes, the out count and the error.
#include "movie/media/pcm_convert.h"

#include "movie/model/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Aggregate, so table rows can brace-initialise it. Rows that pass no destination list give {},
// all zeros, which is never read because the source's values stand in.
struct Fmt {
    int channels, format, width;
    double rate;
};

// Owns one parameter list from construction to destruction. A copy would hold the same pointer and
// destroy the list twice, so keep these as locals and hand on only p.
struct FmtParams {
    mvParams *p = nullptr;
    explicit FmtParams(const Fmt &f)
    {
        dmParamsCreate(&p);
        dmParamsSetInt(p, "DM_AUDIO_CHANNELS", f.channels);
        dmParamsSetEnum(p, "DM_AUDIO_FORMAT", f.format);
        dmParamsSetInt(p, "DM_AUDIO_WIDTH", f.width);
        dmParamsSetFloat(p, "DM_AUDIO_RATE", f.rate);
    }
    ~FmtParams() { dmParamsDestroy(p); }
};

// Samples stored in the width's bytes, 16 bits in host order.
std::vector<unsigned char> SampleBytes(const std::vector<int> &samples, int width)
{
    std::vector<unsigned char> out;
    for (int v : samples) {
        if (width == 16) {
            // The cast wraps modulo 65536, so a row may give a sample signed or raw: -2 and 0xFFFE
            // store the same two bytes.
            uint16_t w = (uint16_t)v;
            unsigned char b[2];
            memcpy(b, &w, 2);
            out.insert(out.end(), b, b + 2);
        } else {
            // Low byte first. Width 8 stores one byte; width 24 stores three, a layout that only
            // has to have the right length, as the one row using it expects a refusal.
            for (int k = 0; k < width / 8; k++)
                out.push_back((unsigned char)(v >> (8 * k)));
        }
    }
    return out;
}

const Fmt kS16{1, 401, 16, 44100}, kS8{1, 401, 8, 44100}, kU8{1, 402, 8, 44100};

// One call and its whole outcome. An error of 0 also means a return value of 0, any other error a
// return value of -1.
struct Row {
    const char *what;
    Fmt src;
    std::vector<int> in;
    bool sameFormat;        // destination parameters: null
    Fmt dst;
    int mix, backward;
    float volume;
    std::vector<int> prefill;  // destination samples before the call
    // The call gets the address after these bytes but the size of the whole buffer. With 54 of 64
    // used, 20 bytes of output do not fit.
    int64_t used;              // bytes of the destination already used
    std::vector<int> want;     // destination samples after (0xEE bytes beyond)
    int64_t out;
    int error;
};

TEST(PcmConvert, Table)
{
    const int64_t kSize = 64;
    // The rate rows follow position (i + 1) x ratio - 1 in the source, where ratio is source rate
    // over destination rate. Ratio 0.5 gives -0.5, 0, 0.5, 1, so {0, 100} becomes -50, 0, 50, 100;
    // ratio 2 gives 1, 3, 5. Four channels to one add up and halve: 3 + 5 + 7 + 9 = 24, giving 12.
    // For four to two, channels 1 and 3 make the left: 30000 + 30000 clips to 32767.
    Row rows[] = {
        {"equal lists copy", kS16, {1, -2, 3}, true, {}, 1, 0, 1.0f, {}, 0, {1, -2, 3}, 6, 0},
        {"equal contents copy too", kS16, {1, -2, 3}, false, kS16, 0, 0, 1.0f, {}, 0, {1, -2, 3}, 6, 0},
        {"volume truncates toward zero", kS16, {1001, -1001}, true, {}, 1, 0, 0.5f, {}, 0, {500, -500}, 4, 0},
        {"volume clips", kS16, {20000, -20000}, true, {}, 1, 0, 2.0f, {}, 0, {32767, -32768}, 4, 0},
        {"ratio 0.5 extrapolates the first frame", {1, 401, 16, 22050}, {0, 100}, false, kS16, 1, 0, 1.0f, {}, 0,
         {-50, 0, 50, 100}, 8, 0},
        {"extrapolation clips", {1, 401, 16, 22050}, {-32768, 32767}, false, kS16, 1, 0, 1.0f, {}, 0,
         {-32768, -32768, 0, 32767}, 8, 0},
        {"ratio 2 takes odd positions", {1, 401, 16, 88200}, {0, 10, 20, 30, 40, 50}, false, kS16, 1, 0, 1.0f,
         {}, 0, {10, 30, 50}, 6, 0},
        {"ratio 1 converts plainly", kU8, {0x80, 0xFF, 0x00}, false, kS16, 1, 0, 1.0f, {}, 0,
         {0, 0x7F00, -32768}, 6, 0},
        {"stereo to mono halves toward zero", {2, 401, 16, 44100}, {1000, -3001}, false, kS16, 1, 0, 1.0f,
         {}, 0, {-1000}, 2, 0},
        {"four to two clips", {4, 401, 16, 44100}, {30000, 0, 30000, 0}, false, {2, 401, 16, 44100}, 1, 0,
         1.0f, {}, 0, {32767, 0}, 4, 0},
        {"four to one", {4, 401, 16, 44100}, {3, 5, 7, 9}, false, kS16, 1, 0, 1.0f, {}, 0, {12}, 2, 0},
        {"mono to four is silent in 3 and 4", kU8, {0x90}, false, {4, 402, 8, 44100}, 1, 0, 1.0f, {}, 0,
         {0x90, 0x90, 0x80, 0x80}, 4, 0},
        {"16-bit unsigned to 8-bit two's complement", {1, 402, 16, 44100}, {0xABCD}, false, kS8, 1, 0, 1.0f,
         {}, 0, {0x2B}, 1, 0},
        {"8-bit two's complement to 16-bit unsigned", kS8, {-1}, false, {1, 402, 16, 44100}, 1, 0, 1.0f, {}, 0,
         {0x7F00}, 2, 0},
        {"mix clips two's complement", kS8, {100}, true, {}, 2, 0, 1.0f, {100}, 0, {127}, 1, 0},
        {"mix clips unsigned", kU8, {200}, true, {}, 2, 0, 1.0f, {200}, 0, {255}, 1, 0},
        {"reverse copy", kS8, {1, 2, 3}, true, {}, 1, 1, 1.0f, {}, 0, {3, 2, 1}, 3, 0},
        {"reverse mix", kS8, {1, 2, 3}, true, {}, 2, 1, 1.0f, {10, 10, 10}, 0, {13, 12, 11}, 3, 0},
        {"converted then reversed", kU8, {0x81, 0x82}, false, kS8, 1, 1, 1.0f, {}, 0, {2, 1}, 2, 0},
        {"too small: nothing written", kS16, std::vector<int>(10, 7), true, {}, 1, 0, 1.0f, {}, kSize - 10, {},
         20, MV_ERR_BUFFER_SIZE},
        {"format 403 copied when nothing changes", {1, 403, 16, 44100}, {5, 6}, true, {}, 1, 0, 1.0f, {}, 0,
         {5, 6}, 4, 0},
        {"format 403 not converted", {1, 403, 16, 44100}, {5, 6}, false, kS16, 1, 0, 1.0f, {}, 0, {}, 0,
         MV_ERR_UNSUPPORTED},
        {"width 24 not converted", {1, 401, 24, 44100}, {5}, false, kS16, 1, 0, 1.0f, {}, 0, {}, 0,
         MV_ERR_UNSUPPORTED},
        {"three channels not converted", {3, 401, 16, 44100}, {1, 2, 3}, false, kS16, 1, 0, 1.0f, {}, 0, {}, 0,
         MV_ERR_UNSUPPORTED},
        {"reverse of format 403 refused", {1, 403, 16, 44100}, {5, 6}, true, {}, 1, 1, 1.0f, {}, 0, {}, 4,
         MV_ERR_UNSUPPORTED},
    };
    for (const Row &r : rows) {
        FmtParams src(r.src);
        FmtParams dst(r.sameFormat ? r.src : r.dst);
        // The destination's real description even when the call gets a null list; its width
        // decides how prefill and want are stored.
        Fmt df = r.sameFormat ? r.src : r.dst;
        std::vector<unsigned char> in = SampleBytes(r.in, r.src.width);
        std::vector<unsigned char> before = in;
        // The filler shows up any byte written past the expected output.
        std::vector<unsigned char> buffer((size_t)kSize, 0xEE);
        std::vector<unsigned char> pre = SampleBytes(r.prefill, df.width);
        std::copy(pre.begin(), pre.end(), buffer.begin());
        // Taken after the prefill and before the call, so a row with an empty want demands that a
        // failed call leaves the destination exactly as it was.
        std::vector<unsigned char> want = buffer;
        std::vector<unsigned char> w = SampleBytes(r.want, df.width);
        // Laid down from the start of the buffer, not from r.used. A new row that has both used
        // bytes and expected samples would need that offset here.
        std::copy(w.begin(), w.end(), want.begin());
        void *a = nullptr, *b = nullptr;
        // -1 is no valid count, so a call that fails to store one is noticed even in rows that
        // expect 0.
        int64_t ca = 0, cb = 0, out = -1;
        // Successful rows expect error number 0, so a number left by an earlier failing row has to
        // go first.
        mvClearErrno();
        int rc = __mvAT_ConvertFrames(in.data(), buffer.data() + r.used, kSize, r.used,
                                      (int64_t)in.size(), &out, r.backward, src.p,
                                      r.sameFormat ? nullptr : dst.p, r.mix, r.volume, &a, &b, &ca,
                                      &cb);
        EXPECT_EQ(r.error ? -1 : 0, rc) << r.what;
        EXPECT_EQ(r.error, mvGetErrno()) << r.what;
        EXPECT_EQ(r.out, out) << r.what;
        EXPECT_EQ(want, buffer) << r.what;
        EXPECT_EQ(before, in) << r.what << ": the source is left alone";
        // The scratch blocks belong to the caller. Rows that needed none leave the pointers null,
        // which free accepts.
        free(a);
        free(b);
    }
}

// Stored sample values (raw, of any format) drawn mostly at random, with the
// values at the ends and middle of both signed and unsigned ranges mixed in.
std::vector<int> Raw(std::mt19937 &rng, size_t n, int width)
{
    // For width 8, half is 128 and the edges are 0, 1, 127, 128, 129, 254, 255. Read as two's
    // complement, 127 and 128 are the highest and lowest values; read as unsigned, 128 is silence
    // and 0 and 255 are the ends.
    const int mask = width == 16 ? 0xFFFF : 0xFF, half = mask / 2 + 1;
    const int edges[] = {0, 1, half - 1, half, half + 1, mask - 1, mask};
    std::vector<int> v(n);
    for (int &x : v)
        x = rng() % 3 == 0 ? edges[rng() % 7] : (int)(rng() & (unsigned)mask);
    return v;
}

// The engine's arithmetic on one sample, written out plainly: the signed
// value of a stored one, its value at another width, and back.
int Signed(int raw, const Fmt &f)
{
    if (f.format == 402)
        return raw - (f.width == 16 ? 32768 : 128);
    // The narrowing cast brings back the sign: raw 0xFF at width 8 becomes -1.
    return f.width == 16 ? (int16_t)raw : (int8_t)raw;
}
int Rewidth(int v, const Fmt &from, const Fmt &to)
{
    if (from.width == to.width)
        return v;
    // Widening multiplies because v may be negative. Narrowing shifts and so rounds down, not
    // toward zero: -1 >> 8 stays -1, where -1 / 256 would be 0.
    return from.width < to.width ? v * 256 : v >> 8;
}
int Stored(int v, const Fmt &f)
{
    // high comes from low: -(-128) - 1 = 127.
    const int low = f.width == 16 ? -32768 : -128, high = -low - 1;
    v = v < low ? low : v > high ? high : v;
    // Subtracting the negative low moves silence to the middle, after clipping: at width 8, 0 is
    // stored as 128 and 127 as 255.
    if (f.format == 402)
        v -= low;
    return v & (f.width == 16 ? 0xFFFF : 0xFF);
}

// One conversion of `frames` random frames from src to dst (stereo to mono,
// or the same channels mixed), against the plain arithmetic.  The buffers
// sit one sample off their alignment, so no vector access is aligned.
void CheckAgainstPlainArithmetic(std::mt19937 &rng, const Fmt &src, const Fmt &dst, int mix, int frames,
                                 const std::string &what)
{
    // Chooses between the two kinds of case. Without mono, src and dst must be the same format,
    // since the call then gets a null destination list and the samples are not rewidthed.
    const bool mono = src.channels == 2 && dst.channels == 1;
    std::vector<int> in = Raw(rng, (size_t)(frames * src.channels), src.width);
    std::vector<int> pre = Raw(rng, (size_t)(frames * dst.channels), dst.width);
    std::vector<int> want(pre.size());
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < dst.channels; c++) {
            // Each channel changes width before the sum, and the order shows in the result. From
            // 16 to 8 bits, 511 and 1 become 1 and 0, whose half is 0; summing first would give
            // 256 and then 1.
            int v = mono ? (Rewidth(Signed(in[2 * f], src), src, dst) +
                            Rewidth(Signed(in[2 * f + 1], src), src, dst)) / 2
                         : Signed(in[f * src.channels + c], src);
            // The sum stays unclipped in an int until Stored, so clipping happens once, after the
            // mix.
            if (mix == 2)
                v += Signed(pre[f * dst.channels + c], dst);
            want[f * dst.channels + c] = Stored(v, dst);
        }
    }
    const size_t ss = (size_t)src.width / 8, ds = (size_t)dst.width / 8;
    std::vector<unsigned char> inBytes = SampleBytes(in, src.width);
    inBytes.insert(inBytes.begin(), ss, 0);
    std::vector<unsigned char> buffer = SampleBytes(pre, dst.width), expected = SampleBytes(want, dst.width);
    // One guard sample goes before and one after the data in both buffers, so the final comparison
    // also catches a write just outside the output.
    for (auto *v : {&buffer, &expected}) {
        v->insert(v->begin(), ds, 0xEE);
        v->insert(v->end(), ds, 0xEE);
    }
    FmtParams sl(src), dl(dst);
    void *a = nullptr, *b = nullptr;
    int64_t ca = 0, cb = 0, out = -1;
    // The size passed still includes the trailing guard, so the engine's own size check cannot
    // hide an overrun into it.
    int rc = __mvAT_ConvertFrames(inBytes.data() + ss, buffer.data() + ds, (int64_t)(buffer.size() - ds), 0,
                                  (int64_t)(inBytes.size() - ss), &out, 0, sl.p, mono ? dl.p : nullptr, mix,
                                  1.0f, &a, &b, &ca, &cb);
    free(a);
    free(b);
    EXPECT_EQ(0, rc) << what;
    EXPECT_EQ((int64_t)(want.size() * ds), out) << what;
    EXPECT_EQ(expected, buffer) << what;
}

// Stereo to mono and mixing run in vectors where they can: over every
// format pair, with random and edge samples and lengths that are and are
// not whole vectors (of 16 and 32 bytes), the same bytes as plain
// arithmetic gives.
TEST(PcmConvert, StereoToMonoAndMixingMatchThePlainArithmetic)
{
    const int kFormats[][2] = {{401, 8}, {402, 8}, {401, 16}, {402, 16}};
    struct Case {
        Fmt src, dst;
        int mix;
    };
    std::vector<Case> cases;
    for (auto sf : kFormats) {
        for (auto df : kFormats) {
            // Modes 1 and 2 cover the mono result replacing the destination and being added to it.
            for (int mix : {1, 2})
                cases.push_back({{2, sf[0], sf[1], 44100}, {1, df[0], df[1], 44100}, mix});
        }
        // The same format on both sides, mixed only: replacing would be a plain copy with no
        // arithmetic to check.
        for (int channels : {1, 2, 4})
            cases.push_back({{channels, sf[0], sf[1], 44100}, {channels, sf[0], sf[1], 44100}, 2});
    }
    // A fixed seed, so a failure comes back with the same samples.
    std::mt19937 rng(2811);
    for (int wide : {1, 0}) {
        // The setting outlives this test, hence the reset after the loops. An ASSERT that returned
        // early in between would leave later tests on 16-byte vectors.
        _mvPcmUseWideVectors(wide);
        for (const Case &c : cases) {
            const std::string what = std::to_string(c.src.format) + "/" + std::to_string(c.src.width) + " x" +
                                     std::to_string(c.src.channels) + " to " + std::to_string(c.dst.format) +
                                     "/" + std::to_string(c.dst.width) + " x" + std::to_string(c.dst.channels) +
                                     (c.mix == 2 ? " mixed" : "") + (wide ? "" : ", 16-byte vectors");
            // Up to 70 reaches past two 32-sample vectors. At 63 frames of 8-bit stereo, the wide
            // loop takes 32, the 16-byte loop 16, and 15 are left for the scalar one. After the
            // first failure no further length or case runs, which keeps the output readable.
            for (int frames = 0; frames <= 70 && !HasFailure(); frames++)
                CheckAgainstPlainArithmetic(rng, c.src, c.dst, c.mix, frames,
                                            what + ", " + std::to_string(frames) + " frames");
        }
    }
    _mvPcmUseWideVectors(1);
}

TEST(PcmConvert, ARateChangeKeepsItsEnds)
{
    // Doubling the rate turns 100 frames into 200, so the 400 bytes of out are filled exactly.
    FmtParams s({1, 401, 16, 22050}), d(kS16);
    std::vector<int16_t> in(100), out(200, 0);
    for (int i = 0; i < 100; i++)
        in[i] = (int16_t)(i * 3 + 7);
    void *a = nullptr, *b = nullptr;
    int64_t ca = 0, cb = 0, bytes = 0;
    ASSERT_EQ(0, __mvAT_ConvertFrames(in.data(), out.data(), 400, 0, 200, &bytes, 0, s.p, d.p, 1, 1.0f,
                                      &a, &b, &ca, &cb));
    EXPECT_EQ(400, bytes);
    EXPECT_EQ(5, out[0]);   // (10 - 7) x -0.5 + 7 = 5.5, toward zero
    EXPECT_EQ(in[0], out[1]);
    // Output frame 199 falls on source position 200 x 0.5 - 1 = 99, the last frame, with nothing
    // to interpolate.
    EXPECT_EQ(in[99], out[199]);
    free(a);
    free(b);
}

// Callers' buffers of 16-bit samples may start at any byte: every path of
// the engine gives from and into odd addresses what it gives aligned.
TEST(PcmConvert, OddAddressesConvertAsAlignedOnes)
{
    const Fmt kS16Stereo{2, 401, 16, 44100}, kU16{1, 402, 16, 44100}, kS16Half{1, 401, 16, 22050};
    struct Case {
        const char *what;
        Fmt src;
        bool sameFormat;
        Fmt dst;
        int mix, backward;
        float volume;
    } cases[] = {
        {"copy with volume", kS16, true, {}, 1, 0, 0.5f},
        {"mix", kS16, true, {}, 2, 0, 1.0f},
        {"reverse", kU16, true, {}, 1, 1, 1.0f},
        {"reverse mix", kU16, true, {}, 2, 1, 1.0f},
        {"stereo to mono", kS16Stereo, false, kS16, 1, 0, 1.0f},
        {"to unsigned", kS16, false, kU16, 1, 0, 1.0f},
        {"mono to stereo, mixed", kS16, false, kS16Stereo, 2, 0, 1.0f},
        {"rate change, reversed", kS16Half, false, kS16, 1, 1, 1.0f},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        FmtParams src(c.src), dst(c.sameFormat ? c.src : c.dst);
        const size_t n = 96;  // source samples
        std::vector<unsigned char> in(2 * n);
        for (unsigned char &b : in)
            b = (unsigned char)rng();
        // Random rather than constant, so that mixing has real values to add. The largest output
        // here is 384 bytes, from 96 samples doubled by channels or by rate.
        std::vector<unsigned char> prefill(1024);
        for (unsigned char &b : prefill)
            b = (unsigned char)rng();
        std::vector<unsigned char> out[2];
        // Shift 0 is the aligned run and shift 1 the odd one; both buffers are a byte longer to
        // make room for it.
        for (int shift = 0; shift < 2; shift++) {
            std::vector<unsigned char> source(2 * n + 1), buffer(prefill.size() + 1);
            std::copy(in.begin(), in.end(), source.begin() + shift);
            std::copy(prefill.begin(), prefill.end(), buffer.begin() + shift);
            void *a = nullptr, *b = nullptr;
            int64_t ca = 0, cb = 0, bytes = -1;
            ASSERT_EQ(0, __mvAT_ConvertFrames(source.data() + shift, buffer.data() + shift, 1024, 0,
                                              (int64_t)(2 * n), &bytes, c.backward, src.p,
                                              c.sameFormat ? nullptr : dst.p, c.mix, c.volume, &a,
                                              &b, &ca, &cb))
                << c.what << mvGetErrno();
            // Equal results would prove nothing if neither run had written anything.
            EXPECT_GT(bytes, 0) << c.what;
            // All 1024 bytes are kept, so a stray write beyond the output in one run shows as a
            // difference too.
            out[shift].assign(buffer.begin() + shift, buffer.begin() + shift + 1024);
            free(a);
            free(b);
        }
        EXPECT_EQ(out[0], out[1]) << c.what;
    }
}

TEST(PcmConvert, ScaleCompareAndScratch)
{
    // The last list differs from the first by only half a hertz, to show that rates are compared
    // exactly.
    FmtParams s16(kS16), u8(kU8), other({1, 401, 16, 44100.5});
    // 100 above and 100 below silence. Scaling has to work on the distance from 0x80: halving the
    // raw 228 would give 114, not 178.
    uint8_t samples[2] = {0x80 + 100, 0x80 - 100};
    ASSERT_EQ(0, __mvAT_ScaleBuffer(samples, 2, u8.p, 0.5f));
    EXPECT_EQ(0x80 + 50, samples[0]);
    EXPECT_EQ(0x80 - 50, samples[1]);
    FmtParams odd({1, 403, 16, 44100});
    EXPECT_EQ(-1, __mvAT_ScaleBuffer(samples, 1, odd.p, 0.5f));
    EXPECT_EQ(MV_ERR_UNSUPPORTED, mvGetErrno());

    EXPECT_EQ(1, __mvAT_CompareParams(s16.p, s16.p));
    EXPECT_EQ(0, __mvAT_CompareParams(s16.p, u8.p));
    EXPECT_EQ(0, __mvAT_CompareParams(s16.p, other.p));

    void *block = nullptr;
    int64_t capacity = 0;
    // A null block with capacity 0 is the valid starting state.
    ASSERT_EQ(0, __mvAT_EnsureBuffer(&block, &capacity, 100));
    EXPECT_EQ(100, capacity);
    ASSERT_EQ(0, __mvAT_EnsureBuffer(&block, &capacity, 10));   // never shrinks
    EXPECT_EQ(100, capacity);
    free(block);
}

}  // namespace
