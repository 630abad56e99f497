/*
 * Checks the sample conversion routines in three ways: fixed values worked out by hand, randomized
 * comparison with a slow per-sample reference, and selection of the right routine for a port's
 * settings. The randomized test walks the transfer and wrap tables, computes the expected words or
 * samples with Ref, and then runs the table entry on the same data. Reference and routine read
 * their scale factors from one port record, so that record must be scaled before either is used.
 * Device words are 24-bit values held in int32_t, from -8388608 to 8388607.
 */
#include "audio/altest_util.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// A port record with the scale factors of a float range, for calling the
// routines directly.
struct _ALport scaledPort(double floatmax = 1.0)
{
    struct _ALport p;
    memset(&p, 0, sizeof p);
    // The range goes in after the clearing and before the recalculation, which derives the read
    // and write factors from it.
    p.config.floatmax = floatmax;
    _ALrecalcscalefactors(&p);
    return p;
}

TEST(ALConvertValues, OutputSamples)
{
    struct _ALport port = scaledPort();
    int32_t ring[1];
    {
        // 16-bit samples are multiplied by 256, so the largest, 32767, gives 8388352 and does not
        // reach the device maximum of 8388607.
        int16_t s[] = {32767, -32768, 1, -1, 0};
        int32_t want[] = {8388352, -8388608, 256, -256, 0};
        for (int i = 0; i < 5; i++) {
            // Stereo routines count samples, so a count of 1 converts a single value and a
            // one-word ring is enough.
            _ALWriteStereoToStereo_16t(&s[i], ring, 1, &port);
            EXPECT_EQ(want[i], ring[0]) << s[i];
        }
    }
    {
        // 8-bit samples are multiplied by 65536: 127 becomes 8323072.
        int8_t s[] = {127, -128, 1};
        int32_t want[] = {8323072, -8388608, 65536};
        for (int i = 0; i < 3; i++) {
            _ALWriteStereoToStereo_8t(&s[i], ring, 1, &port);
            EXPECT_EQ(want[i], ring[0]);
        }
    }
    {
        int32_t s[] = {8388607, -8388608, 0x7fffffff, -0x7fffffff}; // no range check
        for (int32_t v : s) {
            _ALWriteStereoToStereo_24t(&v, ring, 1, &port);
            EXPECT_EQ(v, ring[0]);
        }
    }
    {
        // The scale for range 1.0 is 8388608, so 1.0 lands one past the top and is clipped to
        // 8388607, while -1.0 fits exactly. Fractions are cut toward zero: -0.3 gives about
        // -2516582.4 and is stored as -2516582. NaN has to come out as the minimum.
        float s[] = {1.0f, -1.0f, 0.5f, -0.3f, 2.0f, -3.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
        int32_t want[] = {8388607, -8388608, 4194304, -2516582, 8388607, -8388608, 0, -8388608};
        for (int i = 0; i < 8; i++) {
            _ALWriteStereoToStereo_f(&s[i], ring, 1, &port);
            EXPECT_EQ(want[i], ring[0]) << s[i];
            double d = s[i];
            _ALWriteStereoToStereo_d(&d, ring, 1, &port);
            EXPECT_EQ(i == 3 ? -2516582 : want[i], ring[0]) << d;
        }
    }
    // A float range of 2.0 halves the scale.
    struct _ALport wide = scaledPort(2.0);
    float one = 1.0f;
    _ALWriteStereoToStereo_f(&one, ring, 1, &wide);
    EXPECT_EQ(4194304, ring[0]);
}

TEST(ALConvertValues, FourChannelsFoldedOntoTwo)
{
    struct _ALport port = scaledPort();
    int32_t ring[2];
    // Channels 0 and 2 add up to the first device word, channels 1 and 3 to the second.
    int16_t s16[] = {30000, 0, 30000, 0};
    _ALWrite4ChanTo2Chan_16t(s16, ring, 1, &port);
    EXPECT_EQ(8388607, ring[0]); // 60000 x 256 is clipped
    EXPECT_EQ(0, ring[1]);
    int16_t n16[] = {-30000, 100, -30000, -50};
    _ALWrite4ChanTo2Chan_16t(n16, ring, 1, &port);
    EXPECT_EQ(-8388608, ring[0]);
    EXPECT_EQ(50 * 256, ring[1]);
    // The two large samples would overflow a 32-bit sum, so the addition must be done wider or
    // saturate. Unlike the plain 24-bit stereo copy, folding does limit its result.
    int32_t s24[] = {0x7fffffff, 1, 0x7fffffff, 2}; // the sum is clipped
    _ALWrite4ChanTo2Chan_24t(s24, ring, 1, &port);
    EXPECT_EQ(8388607, ring[0]);
    EXPECT_EQ(3, ring[1]);
    // The sums are 127 and -128, the exact ends of the 8-bit range, and must pass without being
    // altered.
    int8_t s8[] = {100, -100, 27, -28};
    _ALWrite4ChanTo2Chan_8t(s8, ring, 1, &port);
    EXPECT_EQ(127 * 65536, ring[0]);
    EXPECT_EQ(-128 * 65536, ring[1]);
    // 0.25 + 0.5 gives 0.75 x 8388608 = 6291456; -0.75 - 0.5 gives -1.25, which is clipped.
    float sf[] = {0.25f, -0.75f, 0.5f, -0.5f};
    _ALWrite4ChanTo2Chan_ft(sf, ring, 1, &port);
    EXPECT_EQ(6291456, ring[0]);
    EXPECT_EQ(-8388608, ring[1]);
}

TEST(ALConvertValues, InputWords)
{
    struct _ALport port = scaledPort();
    // Mono input averages the two words and then narrows: (0x100 + 0x300) / 512 = 2.
    int32_t mono_a[] = {0x100, 0x300};
    int16_t m16;
    _ALReadMonoFromStereo_16t(&m16, mono_a, 1, &port);
    EXPECT_EQ(2, m16);
    // The average is half a 16-bit step below zero. Getting -1 shows rounding toward minus
    // infinity; rounding toward zero would give 0.
    int32_t mono_b[] = {-256, 0};
    _ALReadMonoFromStereo_16t(&m16, mono_b, 1, &port);
    EXPECT_EQ(-1, m16);
    // The sum, 16777214, is beyond 24 bits, but halving brings it back to 8388607, so nothing may
    // be clipped before the division.
    int32_t mono_c[] = {8388607, 8388607};
    int32_t m24;
    _ALReadMonoFromStereo_24t(&m24, mono_c, 1, &port);
    EXPECT_EQ(8388607, m24);
    float mf;
    int32_t mono_d[] = {4194304, 4194304};
    _ALReadMonoFromStereo_ft(&mf, mono_d, 1, &port);
    EXPECT_EQ(0.5f, mf);

    // Narrowing drops the low bits: 65536 + 255 becomes 256 in 16 bits and 1 in 8 bits. The word
    // -1 stays -1, again rounding downward.
    int32_t words[] = {8388352, -8388608, 65536 + 255, -1};
    int16_t s16[4];
    _ALReadStereoFromStereo_16(s16, words, 4, &port);
    EXPECT_EQ(32767, s16[0]);
    EXPECT_EQ(-32768, s16[1]);
    EXPECT_EQ(256, s16[2]);
    EXPECT_EQ(-1, s16[3]);
    int8_t s8[4];
    _ALReadStereoFromStereo_8(s8, words, 4, &port);
    EXPECT_EQ(127, s8[0]);
    EXPECT_EQ(-128, s8[1]);
    EXPECT_EQ(1, s8[2]);
    double sd[4];
    _ALReadStereoFromStereo_d(sd, words, 4, &port);
    EXPECT_EQ(-1.0, sd[1]);

    // Four channels from a two-channel device: channels 3 and 4 are zero.
    int32_t two[] = {1000, -1000};
    // Nonzero filler, so the zeros expected in the last two channels prove that the routine wrote
    // them.
    int32_t four[4] = {7, 7, 7, 7};
    _ALRead4ChanFromStereo_24t(four, two, 1, &port);
    EXPECT_EQ(1000, four[0]);
    EXPECT_EQ(-1000, four[1]);
    EXPECT_EQ(0, four[2]);
    EXPECT_EQ(0, four[3]);
    float ff[4] = {9, 9, 9, 9};
    _ALRead4ChanFromStereo_ft(ff, two, 1, &port);
    EXPECT_EQ(0.0f, ff[2]);
    EXPECT_EQ(0.0f, ff[3]);
}

// ---- every routine against a plain per-sample reference -------------------

enum Combo { MonoOut, MonoIn, StereoOut, StereoIn, FourOut2, FourOut4, FourIn2, FourIn4 };
// The slot is the position within a type's twelve table entries: 0, 4 or 8 for one, two or four
// caller channels, plus 2 for input, plus 1 for a four-channel device. Four-channel input from a
// two-channel device is 8 + 2 = 10.
const struct {
    Combo combo;
    int slot, channels, devchannels;
    bool output;
} kCombos[] = {
    {MonoOut, 0, 1, 2, true},   {MonoIn, 2, 1, 2, false},  {StereoOut, 4, 2, 2, true},
    {StereoIn, 6, 2, 2, false}, {FourOut2, 8, 4, 2, true}, {FourOut4, 9, 4, 4, true},
    {FourIn2, 10, 4, 2, false}, {FourIn4, 11, 4, 4, false},
};
// Caller bytes per sample, indexed by type: float, double, 8-bit, 16-bit, and 24-bit held in a
// 4-byte word.
const size_t kBytes[5] = {4, 8, 1, 2, 4};

// Slow but plain model of the conversions, one sample at a time. It borrows the port, which must
// outlive it, and takes the float and double factors from there.
struct Ref {
    int type;
    const _ALport *port;

    double sample(const unsigned char *buf, long i) const
    {
        switch (type) {
        case 0: return reinterpret_cast<const float *>(buf)[i];
        case 1: return reinterpret_cast<const double *>(buf)[i];
        case 2: return reinterpret_cast<const int8_t *>(buf)[i];
        case 3: return reinterpret_cast<const int16_t *>(buf)[i];
        default: return reinterpret_cast<const int32_t *>(buf)[i];
        }
    }
    // Limits first and truncates second, so the cast stays within int32_t. NaN would pass both
    // comparisons and must not be given to it; fillSamples produces only finite numbers.
    static int32_t clip(double v)
    {
        if (v > 8388607.0) return 8388607;
        if (v < -8388608.0) return -8388608;
        return (int32_t)std::trunc(v);
    }
    int32_t out(const unsigned char *buf, long i) const
    {
        switch (type) {
        // The cast holds the product to float precision before it is limited and truncated, so the
        // reference rounds as single-precision arithmetic does.
        case 0: return clip((float)(reinterpret_cast<const float *>(buf)[i] * port->writescale));
        case 1: return clip(reinterpret_cast<const double *>(buf)[i] * port->dwritescale);
        case 2: return (int32_t)sample(buf, i) * 65536;
        case 3: return (int32_t)sample(buf, i) * 256;
        default: return reinterpret_cast<const int32_t *>(buf)[i];
        }
    }
    // Integers are added as doubles, which hold the sum of two 32-bit values exactly, so clip sees
    // the true total. Floats are added as floats, because adding them in double could round
    // differently and miss an exact match.
    int32_t sum(const unsigned char *buf, long a, long c) const
    {
        switch (type) {
        case 0: {
            float s = reinterpret_cast<const float *>(buf)[a] + reinterpret_cast<const float *>(buf)[c];
            return clip((float)(s * port->writescale));
        }
        case 1: return clip((sample(buf, a) + sample(buf, c)) * port->dwritescale);
        case 2: return clip((sample(buf, a) + sample(buf, c)) * 65536);
        case 3: return clip((sample(buf, a) + sample(buf, c)) * 256);
        default: return clip(sample(buf, a) + sample(buf, c));
        }
    }
    void in(unsigned char *buf, long i, int32_t w) const
    {
        switch (type) {
        case 0: reinterpret_cast<float *>(buf)[i] = (float)w * port->readscale; break;
        case 1: reinterpret_cast<double *>(buf)[i] = (double)w * port->dreadscale; break;
        // floor, not a plain cast, so that negative words round downward: -1 / 65536 gives -1, not
        // 0. Words in the 24-bit range always fit the narrow type.
        case 2: reinterpret_cast<int8_t *>(buf)[i] = (int8_t)std::floor(w / 65536.0); break;
        case 3: reinterpret_cast<int16_t *>(buf)[i] = (int16_t)std::floor(w / 256.0); break;
        default: reinterpret_cast<int32_t *>(buf)[i] = w; break;
        }
    }
    // The divisors are twice those of in(), combining the average with the narrowing: 131072 = 2 x
    // 65536 and 512 = 2 x 256. For 24-bit words the float sum is exact, since its magnitude is at
    // most 2^24.
    void mono(unsigned char *buf, long i, int32_t l, int32_t r) const
    {
        double s = (double)l + r;
        switch (type) {
        case 0: reinterpret_cast<float *>(buf)[i] = ((float)l + (float)r) * port->monoreadscale; break;
        case 1: reinterpret_cast<double *>(buf)[i] = s * port->dmonoreadscale; break;
        case 2: reinterpret_cast<int8_t *>(buf)[i] = (int8_t)std::floor(s / 131072.0); break;
        case 3: reinterpret_cast<int16_t *>(buf)[i] = (int16_t)std::floor(s / 512.0); break;
        default: reinterpret_cast<int32_t *>(buf)[i] = (int32_t)std::floor(s / 2.0); break;
        }
    }

    // Device words of caller frame f (output) into w.
    void outFrame(Combo combo, const unsigned char *buf, long f, int32_t *w) const
    {
        switch (combo) {
        case MonoOut: w[0] = w[1] = out(buf, f); break;
        case StereoOut: w[0] = out(buf, 2 * f); w[1] = out(buf, 2 * f + 1); break;
        case FourOut2: w[0] = sum(buf, 4 * f, 4 * f + 2); w[1] = sum(buf, 4 * f + 1, 4 * f + 3); break;
        default: for (int c = 0; c < 4; c++) w[c] = out(buf, 4 * f + c); break;
        }
    }
    // Caller frame f from device words w (input).
    void inFrame(Combo combo, unsigned char *buf, long f, const int32_t *w) const
    {
        switch (combo) {
        case MonoIn: mono(buf, f, w[0], w[1]); break;
        case StereoIn: in(buf, 2 * f, w[0]); in(buf, 2 * f + 1, w[1]); break;
        case FourIn2:
            in(buf, 4 * f, w[0]);
            in(buf, 4 * f + 1, w[1]);
            in(buf, 4 * f + 2, 0);
            in(buf, 4 * f + 3, 0);
            break;
        default: for (int c = 0; c < 4; c++) in(buf, 4 * f + c, w[c]); break;
        }
    }
};

// Reals reach 1.3 in either direction, past the ranges used with them, so clipping is exercised as
// well as ordinary scaling.
void fillSamples(std::mt19937 &rng, int type, unsigned char *buf, long n)
{
    std::uniform_real_distribution<double> real(-1.3, 1.3);
    for (long i = 0; i < n; i++) {
        uint32_t r = rng();
        switch (type) {
        case 0: reinterpret_cast<float *>(buf)[i] = (float)real(rng); break;
        case 1: reinterpret_cast<double *>(buf)[i] = real(rng); break;
        case 2: reinterpret_cast<int8_t *>(buf)[i] = (int8_t)r; break;
        case 3: reinterpret_cast<int16_t *>(buf)[i] = (int16_t)r; break;
        // About a third of these samples are arbitrary 32-bit values, to exercise the unchecked
        // copy and the clipped sum. The rest lie in the 24-bit range: the unsigned subtraction
        // wraps below zero and the cast turns it negative, so masked bits of 0 give -8388608.
        default: reinterpret_cast<int32_t *>(buf)[i] = (int32_t)((r % 3 == 0) ? r : (r & 0xffffff) - 0x800000); break;
        }
    }
}

TEST(ALConvertRoutines, EveryTransferAndWrapMatchesTheReference)
{
    // The fixed seed makes a failure repeat with the same data.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int32_t> word(-8388608, 8388607);
    for (int type = 0; type < 5; type++) {
        // Doubles run with a range of 0.5, so their factors differ from the ones that the range
        // 1.0 gives.
        struct _ALport port = scaledPort(type == 1 ? 0.5 : 1.0);
        Ref ref{type, &port};
        for (const auto &c : kCombos) {
            SCOPED_TRACE("type " + std::to_string(type) + " slot " + std::to_string(c.slot));
            _ALtransferfunc t = _ALtransfer_table[type * 12 + c.slot];
            _ALwrapfunc w = _ALwrap_table[type * 12 + c.slot];
            ASSERT_NE(nullptr, t);
            bool stereo = c.combo == StereoOut || c.combo == StereoIn;
            // Stereo entries have no wrap routine: they count samples, so a transfer can stop
            // between the two channels of a frame. The other layouts count whole frames and need
            // one for a frame that straddles the ring's end.
            EXPECT_EQ(stereo, w == nullptr);
            const size_t bytes = kBytes[type];
            // Lengths from 0 to 41 cover the empty call and a range of remainders for loops that
            // work in blocks.
            for (long frames = 0; frames <= 41; frames++) {
                long samples = frames * c.channels;
                // Eight spare bytes stay zero in both buffers. Comparing the full size therefore
                // also catches an input routine that writes past its last sample.
                std::vector<unsigned char> buf((size_t)samples * bytes + 8), want(buf.size());
                // The extra word at the end keeps its fill pattern in both vectors, so an output
                // routine that runs too far fails the comparison.
                std::vector<int32_t> ring((size_t)frames * c.devchannels + 1, 0x5a5a5a5a), expect(ring);
                long count = stereo ? samples : frames;
                if (c.output) {
                    fillSamples(rng, type, buf.data(), samples);
                    for (long f = 0; f < frames; f++)
                        ref.outFrame(c.combo, buf.data(), f, &expect[(size_t)f * c.devchannels]);
                    t(buf.data(), ring.data(), count, &port);
                    ASSERT_EQ(expect, ring) << frames << " frames";
                } else {
                    for (size_t i = 0; i + 1 < ring.size(); i++)
                        ring[i] = word(rng);
                    for (long f = 0; f < frames; f++)
                        ref.inFrame(c.combo, want.data(), f, &ring[(size_t)f * c.devchannels]);
                    t(buf.data(), ring.data(), count, &port);
                    // Compared bit for bit, so float and double results must match exactly, down
                    // to the sign of a zero.
                    ASSERT_EQ(0, memcmp(want.data(), buf.data(), buf.size())) << frames << " frames";
                }
            }
            if (!w)
                continue;
            // One frame split at every possible place.
            for (int fit = 1; fit < c.devchannels; fit++) {
                // Room for four samples whatever the caller's channel count. A mono frame uses
                // only the first, and the zeros after it show whether the wrap routine wrote too
                // much.
                std::vector<unsigned char> frame(4 * bytes), back(4 * bytes, 0), want(4 * bytes, 0);
                int32_t words[4], tail[4] = {0, 0, 0, 0}, head[4] = {0, 0, 0, 0};
                if (c.output) {
                    fillSamples(rng, type, frame.data(), c.channels);
                    ref.outFrame(c.combo, frame.data(), 0, words);
                    // The first fit device words belong at tail and the rest at head. With four
                    // device channels and fit 3, words 0 to 2 go to tail and word 3 to head[0].
                    w(frame.data(), tail, fit, head, &port);
                    for (int i = 0; i < c.devchannels; i++)
                        EXPECT_EQ(words[i], i < fit ? tail[i] : head[i - fit]) << "fit " << fit;
                } else {
                    for (int i = 0; i < c.devchannels; i++) {
                        words[i] = word(rng);
                        (i < fit ? tail[i] : head[i - fit]) = words[i];
                    }
                    ref.inFrame(c.combo, want.data(), 0, words);
                    w(back.data(), tail, fit, head, &port);
                    EXPECT_EQ(0, memcmp(want.data(), back.data(), back.size())) << "fit " << fit;
                }
            }
        }
        // The slots for four-channel devices of mono and stereo stay empty.
        for (int slot : {1, 3, 5, 7}) {
            // Four empty slots and eight filled ones for each of five types account for the 60
            // entries of each table.
            EXPECT_EQ(nullptr, _ALtransfer_table[type * 12 + slot]);
            EXPECT_EQ(nullptr, _ALwrap_table[type * 12 + slot]);
        }
    }
}

TEST(ALConvertRoutines, AssignFuncsPicksByTypeChannelsAndDirection)
{
    // Formats 1, 32 and 64 select integer, float and double; direction 1 is output and 0 input.
    // Width matters only for integers, which is why float and double rows carry widths such as 2
    // or 1 and still expect 4 or 8 bytes.
    struct Case {
        int32_t format, width, channels, devchannels, direction;
        _ALtransferfunc transfer;
        _ALwrapfunc wrap;
        int32_t bytes, log2bytes, log2channels, log2devchannels;
    } cases[] = {
        {1, 2, 2, 2, 1, _ALWriteStereoToStereo_16t, nullptr, 2, 1, 1, 1},
        {1, 1, 1, 2, 1, _ALWriteMonoToStereo_8t, _ALWriteMonoToStereo_8w, 1, 0, 0, 1},
        {1, 4, 4, 2, 1, _ALWrite4ChanTo2Chan_24t, _ALWrite4ChanTo2Chan_24w, 4, 2, 2, 1},
        {32, 2, 4, 4, 1, _ALWrite4ChanTo4Chan_ft, _ALWrite4ChanTo4Chan_fw, 4, 2, 2, 2},
        {64, 64, 2, 2, 1, _ALWriteStereoToStereo_d, nullptr, 8, 3, 1, 1},
        {64, 1, 1, 2, 0, _ALReadMonoFromStereo_dt, _ALReadMonoFromStereo_dw, 8, 3, 0, 1},
        {1, 2, 2, 2, 0, _ALReadStereoFromStereo_16, nullptr, 2, 1, 1, 1},
        {1, 2, 4, 2, 0, _ALRead4ChanFromStereo_16t, _ALRead4ChanFromStereo_16w, 2, 1, 2, 1},
        {32, 32, 4, 4, 0, _ALRead4ChanFrom4Chan_ft, _ALRead4ChanFrom4Chan_fw, 4, 2, 2, 2},
    };
    for (const Case &k : cases) {
        // A fresh record for each row, so no pointer or size chosen for an earlier row can satisfy
        // the checks.
        struct _ALport p = scaledPort();
        p.config.sampfmt = k.format;
        p.config.width = k.width;
        p.config.channels = k.channels;
        p.devchannels = k.devchannels;
        p.direction = k.direction;
        // Format, width, both channel counts and direction must be set before this call, which
        // derives the routines and the base-2 logarithms from them: 8 bytes gives 3, four channels
        // gives 2.
        _ALassignfuncs(&p);
        EXPECT_EQ(k.transfer, p.transfer);
        EXPECT_EQ(k.wrap, p.wrap);
        EXPECT_EQ(k.bytes, p.bytes);
        EXPECT_EQ(k.log2bytes, p.log2bytes);
        EXPECT_EQ(k.log2channels, p.log2channels);
        EXPECT_EQ(k.log2devchannels, p.log2devchannels);
    }
    struct _ALport p = scaledPort();
    // Integer samples accept widths 1, 2 and 4. The numbers 32 and 64 are valid as formats but not
    // as integer widths, so they yield -1 just as 3 does.
    for (int32_t width : {3, 32, 64}) {
        p.config.sampfmt = 1;
        p.config.width = width;
        EXPECT_EQ(-1, _ALsamptype(&p));
    }
}

} // namespace
