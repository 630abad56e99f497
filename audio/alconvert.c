/*
 * Sample-format conversion between the caller's buffers and a port's ring.
 *
 * Device words are signed 24-bit values held in 32-bit words.  One routine
 * per sample type and channel combination; a transfer routine converts a
 * run of whole frames (of samples, for the stereo routines), a wrap routine
 * one frame whose device words are split at the ring's end.  Every routine
 * does the count modulo 4 first and then four frames a step (the stereo
 * routines go on to sixteen samples a step), and reads the port's scale
 * factor once.  The caller's buffer and the ring never overlap.
 */
#include "audio/audio_private.h"

#include <stddef.h>

/* ---- single samples ------------------------------------------------------ */

static inline int32_t clip_f(float v)
{
    /* NaN falls through to the negative limit rather than to a cast. */
    return v > 8388607.0f ? 8388607 : (v >= -8388608.0f ? (int32_t)v : -8388608);
}

/* The limits are tested before the cast because converting a NaN, or a double too large for
   int32_t, to an integer is undefined in C. Both comparisons are false for a NaN, so it ends at
   -8388608, as in clip_f. */
static inline int32_t clip_d(double v)
{
    /* The cast drops the fraction toward zero: 1.9 gives 1 and -1.9 gives -1. At the edges,
       8388607.5 is above the upper limit and gives 8388607, while -8388608.5 fails the second test
       and gives -8388608. */
    return v > 8388607.0 ? 8388607 : (v >= -8388608.0 ? (int32_t)v : -8388608);
}

/* Brings an integer sum back into the signed 24-bit range. The parameter is 64 bits wide so that
   SUM_24 can hand over the sum of two full 32-bit words without overflow; the 8-bit and 16-bit
   sums fit in 32 bits and are merely widened. */
static inline int32_t clip_24(int64_t v)
{
    /* Saturates instead of wrapping: 8388607 + 1 = 8388608 gives 8388607, and -8388609 gives
       -8388608. After both tests the value fits in 24 bits, so the narrowing cast loses nothing. */
    return v >= 8388608 ? 8388607 : (v < -8388608 ? -8388608 : (int32_t)v);
}

/* Caller sample types. */
#define CT_f float
/* The suffix after CT_ is the T that the routine macros paste into every name. It fixes the
   element type of the caller's buffer, and with it how many bytes each step of s or d moves. */
#define CT_d double
/* The type must be signed: a byte holding 0xFF is the sample -1 and becomes the device word
   -65536, not a large positive value. */
#define CT_8 int8_t
#define CT_16 int16_t
/* A 24-bit sample takes a full 32-bit word in the caller's buffer, the same form as a device word,
   so its conversions in and out are plain copies. */
#define CT_24 int32_t

/* Output: scale declaration, one sample, and the sum of two channels. */
#define OUTDECL_f const float sc = port->writescale
/* Declares the local sc that OUT_d and SUM_d use by name. Each routine that uses either of them
   must therefore have OUTDECL in scope first. The double routines read dwritescale, a field apart
   from the float one, so both fields have to be kept up when the scale changes. */
#define OUTDECL_d const double sc = port->dwritescale
/* Integer samples need no scale factor, but the routines share one signature so that they fit in
   the same table. The cast to void marks port as used and avoids a warning about an unused
   parameter. */
#define OUTDECL_8 (void)port
#define OUTDECL_16 (void)port
#define OUTDECL_24 (void)port
#define OUT_f(x) clip_f((x) * sc)
/* Scales first and clips after, so a sample beyond full scale saturates. With a scale of 1000, for
   example, 9000.0 becomes 9000000 and is stored as 8388607, while -2.5 becomes -2500. */
#define OUT_d(x) clip_d((x) * sc)
/* Moves the byte to the top of the 24-bit word: 127 gives 8323072 and -128 gives -8388608, so no
   clipping is needed. It multiplies because shifting a negative value left is undefined in C. */
#define OUT_8(x) ((int32_t)(x) * 65536)
/* Same idea with eight spare low bits: 32767 gives 8388352 and -32768 gives -8388608, both within
   range. */
#define OUT_16(x) ((int32_t)(x) * 256)
/* The word is passed on as it stands, with no clipping, so the caller's samples are expected to be
   within 24 bits already. */
#define OUT_24(x) (x)
/* The channels are added before scaling and clipped once, so opposite peaks can cancel. With a
   scale of 1000, 9000 and -8000 give 1000000; clipping each one first would give 8388607 - 8000000
   = 388607 instead. */
#define SUM_f(a, c) clip_f(((a) + (c)) * sc)
/* Same order of steps in double precision. An infinite sample saturates, but plus and minus
   infinity add up to a NaN, which clip_d turns into the negative limit. */
#define SUM_d(a, c) clip_d(((a) + (c)) * sc)
/* Two bytes can add up to more than a byte holds, so the sum is made in 32 bits and clipped after
   it is moved up: 100 + 100 = 200 gives 13107200, stored as 8388607, while 100 - 50 = 50 gives
   3276800 and passes unchanged. The extreme, -256 * 65536 = -16777216, still fits in int32_t. */
#define SUM_8(a, c) clip_24(((int32_t)(a) + (c)) * 65536)
/* The same with 16-bit samples: 20000 + 20000 = 40000 gives 10240000, stored as 8388607. The
   lowest product, -65536 * 256, is again -16777216, so the multiplication cannot overflow. */
#define SUM_16(a, c) clip_24(((int32_t)(a) + (c)) * 256)
/* Widening one operand makes the whole addition 64-bit. Without the cast, two large caller words
   could overflow int32_t before clip_24 sees the sum. */
#define SUM_24(a, c) clip_24((int64_t)(a) + (c))

/* Input: scale declarations, one word, and two words averaged to mono. */
#define INDECL_f const float rs = port->readscale
/* Declares rs for IN_d, the counterpart of sc on the read side. Reading and writing use separate
   port fields, so changing one factor does not change the other. */
#define INDECL_d const double rs = port->dreadscale
/* Integer reads only shift the word, so port is marked as used and nothing is declared. */
#define INDECL_8 (void)port
#define INDECL_16 (void)port
#define INDECL_24 (void)port
/* A float has 24 bits of precision, so every signed 24-bit word converts exactly; rounding can
   come only from the multiplication. Nothing is clipped on the way in. */
#define IN_f(w) ((float)(w) * rs)
/* The cast comes first so that the multiplication is done in double, with the factor read from
   dreadscale. */
#define IN_d(w) ((double)(w) * rs)
/* Keeps the top 8 of the 24 bits, undoing OUT_8: 8323072 gives 127 and -8388608 gives -128. The
   low bits are dropped without rounding, which moves values downward: 65535 gives 0 but -1 gives
   -1. This relies on a right shift of a negative value keeping the sign, which C leaves to the
   implementation. */
#define IN_8(w) ((int8_t)(uint8_t)((w) >> 16))
/* Drops the low 8 bits in the same downward way: 8388352 gives 32767, 255 gives 0 and -1 gives -1.
   Samples written through OUT_16 come back unchanged. */
#define IN_16(w) ((int16_t)(uint16_t)((w) >> 8))
#define IN_24(w) (w)
/* Mono reads have a factor of their own, named mrs, because MONO_f only adds the two words. Any
   halving for the average has to be contained in monoreadscale already. */
#define MONODECL_f const float mrs = port->monoreadscale
/* Double counterpart, read from dmonoreadscale; MONO_d depends on the name mrs just as MONO_f
   does. */
#define MONODECL_d const double mrs = port->dmonoreadscale
#define MONODECL_8 (void)port
#define MONODECL_16 (void)port
#define MONODECL_24 (void)port
/* The addition is exact as long as both words are within 24 bits: the largest magnitude is 2 *
   8388608 = 16777216, and a float holds every integer up to that. Both words are converted before
   they are added, so the sum is never made in int32_t. */
#define MONO_f(l, r) (((float)(l) + (float)(r)) * mrs)
#define MONO_d(l, r) (((double)(l) + (double)(r)) * mrs)
/* One shift does two jobs: 16 bits bring the word down to a byte and 1 bit halves the sum. Words
   6553600 and 3276800, the bytes 100 and 50, add up to 9830400, and shifting by 17 gives 75.
   Shifting only the sum keeps the low bits of both channels until the end. */
#define MONO_8(l, r) ((int8_t)(uint8_t)(((int64_t)(l) + (r)) >> 17))
/* Here it is 8 bits for the sample size and 1 for the average: words 25600 and 12800, the samples
   100 and 50, add up to 38400, and shifting by 9 gives 75. */
#define MONO_16(l, r) ((int16_t)(uint16_t)(((int64_t)(l) + (r)) >> 9))
/* Only the halving is left. An odd sum is rounded down, not toward zero: 5 + 2 = 7 gives 3, and -5
   - 2 = -7 gives -4. The 64-bit sum keeps two full 32-bit words from overflowing. */
#define MONO_24(l, r) ((int32_t)(((int64_t)(l) + (r)) >> 1))

/* A frame's words split at the ring's end: `fit` words at `at`, the rest
 * from the ring's start. */
static inline void scatter(const int32_t *w, int n, int32_t *at, long fit, int32_t *start)
{
    /* The frame is copied word by word because the split can fall after any word. With n = 4 and
       fit = 1, word 0 goes to at[0] and words 1 to 3 go to start[0] to start[2]. */
    for (int i = 0; i < n; i++) {
        /* With fit at 0 the whole frame goes to the ring's start; with fit at n or more, start is
           never written. The caller has to pass a fit that matches the room before the ring's end,
           as there is no other bound here. */
        if (i < fit)
            at[i] = w[i];
        else
            start[i - fit] = w[i];
    }
}

/* The reverse of scatter, for the read side of the wrap routines. It joins the split frame in a
   small local array, so that the conversion macros can work on w[0], w[1] and so on as if the
   frame had been whole. */
static inline void gather(int32_t *w, int n, const int32_t *at, long fit, const int32_t *start)
{
    /* With n = 2 and fit = 1, w[0] comes from at[0] and w[1] from start[0]. The ring itself is
       only read. */
    for (int i = 0; i < n; i++)
        w[i] = i < fit ? at[i] : start[i - fit];
}

/* ---- mono ---------------------------------------------------------------- */

#define MONO_ROUTINES(T)                                                                        \
    void _ALWriteMonoToStereo_##T##t(void *buffer, int32_t *restrict ring, long count, ALport port)     \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        long i;                                                                                 \
        for (i = count & 3; i > 0; i--) {                                                       \
            int32_t v = OUT_##T(s[0]);                                                          \
            ring[0] = v;                                                                        \
            ring[1] = v;                                                                        \
            s++;                                                                                \
            ring += 2;                                                                          \
        }                                                                                       \
        for (i = count >> 2; i > 0; i--) {                                                      \
            int32_t v0 = OUT_##T(s[0]), v1 = OUT_##T(s[1]);                                     \
            int32_t v2 = OUT_##T(s[2]), v3 = OUT_##T(s[3]);                                     \
            ring[0] = v0;                                                                       \
            ring[1] = v0;                                                                       \
            ring[2] = v1;                                                                       \
            ring[3] = v1;                                                                       \
            ring[4] = v2;                                                                       \
            ring[5] = v2;                                                                       \
            ring[6] = v3;                                                                       \
            ring[7] = v3;                                                                       \
            s += 4;                                                                             \
            ring += 8;                                                                          \
        }                                                                                       \
    }                                                                                           \
    void _ALWriteMonoToStereo_##T##w(void *buffer, int32_t *at, long fit, int32_t *start,      \
                                     ALport port)                                               \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        int32_t w[2];                                                                           \
        w[0] = w[1] = OUT_##T(s[0]);                                                            \
        scatter(w, 2, at, fit, start);                                                          \
    }                                                                                           \
    void _ALReadMonoFromStereo_##T##t(void *buffer, int32_t *restrict ring, long count, ALport port)    \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        MONODECL_##T;                                                                           \
        long i;                                                                                 \
        for (i = count & 3; i > 0; i--) {                                                       \
            *d++ = MONO_##T(ring[0], ring[1]);                                                  \
            ring += 2;                                                                          \
        }                                                                                       \
        for (i = count >> 2; i > 0; i--) {                                                      \
            d[0] = MONO_##T(ring[0], ring[1]);                                                  \
            d[1] = MONO_##T(ring[2], ring[3]);                                                  \
            d[2] = MONO_##T(ring[4], ring[5]);                                                  \
            d[3] = MONO_##T(ring[6], ring[7]);                                                  \
            d += 4;                                                                             \
            ring += 8;                                                                          \
        }                                                                                       \
    }                                                                                           \
    void _ALReadMonoFromStereo_##T##w(void *buffer, int32_t *at, long fit, int32_t *start,     \
                                      ALport port)                                              \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        MONODECL_##T;                                                                           \
        int32_t w[2];                                                                           \
        gather(w, 2, at, fit, start);                                                           \
        d[0] = MONO_##T(w[0], w[1]);                                                            \
    }

/* ---- stereo (count in samples; one sample is one device word) ------------ */

#define STEREO_ROUTINES(T, WNAME, RNAME)                                                        \
    void WNAME(void *buffer, int32_t *restrict ring, long count, ALport port)                            \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        long n = count;                                                                         \
        for (long i = n & 3; i > 0; i--)                                                        \
            *ring++ = OUT_##T(*s++);                                                            \
        n -= n & 3;                                                                             \
        for (; n & 15; n -= 4) {                                                                \
            ring[0] = OUT_##T(s[0]);                                                            \
            ring[1] = OUT_##T(s[1]);                                                            \
            ring[2] = OUT_##T(s[2]);                                                            \
            ring[3] = OUT_##T(s[3]);                                                            \
            s += 4;                                                                             \
            ring += 4;                                                                          \
        }                                                                                       \
        for (; n > 0; n -= 16) {                                                                \
            for (int j = 0; j < 16; j++)                                                        \
                ring[j] = OUT_##T(s[j]);                                                        \
            s += 16;                                                                            \
            ring += 16;                                                                         \
        }                                                                                       \
    }                                                                                           \
    void RNAME(void *buffer, int32_t *restrict ring, long count, ALport port)                            \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        INDECL_##T;                                                                             \
        long n = count;                                                                         \
        for (long i = n & 3; i > 0; i--)                                                        \
            *d++ = IN_##T(*ring++);                                                             \
        n -= n & 3;                                                                             \
        for (; n & 15; n -= 4) {                                                                \
            d[0] = IN_##T(ring[0]);                                                             \
            d[1] = IN_##T(ring[1]);                                                             \
            d[2] = IN_##T(ring[2]);                                                             \
            d[3] = IN_##T(ring[3]);                                                             \
            d += 4;                                                                             \
            ring += 4;                                                                          \
        }                                                                                       \
        for (; n > 0; n -= 16) {                                                                \
            for (int j = 0; j < 16; j++)                                                        \
                d[j] = IN_##T(ring[j]);                                                         \
            d += 16;                                                                            \
            ring += 16;                                                                         \
        }                                                                                       \
    }

/* ---- four channels ------------------------------------------------------- */

#define FOUR_ROUTINES(T)                                                                        \
    void _ALWrite4ChanTo2Chan_##T##t(void *buffer, int32_t *restrict ring, long count, ALport port)     \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        long i;                                                                                 \
        for (i = count & 3; i > 0; i--) {                                                       \
            ring[0] = SUM_##T(s[0], s[2]);                                                      \
            ring[1] = SUM_##T(s[1], s[3]);                                                      \
            s += 4;                                                                             \
            ring += 2;                                                                          \
        }                                                                                       \
        for (i = count >> 2; i > 0; i--) {                                                      \
            ring[0] = SUM_##T(s[0], s[2]);                                                      \
            ring[1] = SUM_##T(s[1], s[3]);                                                      \
            ring[2] = SUM_##T(s[4], s[6]);                                                      \
            ring[3] = SUM_##T(s[5], s[7]);                                                      \
            ring[4] = SUM_##T(s[8], s[10]);                                                     \
            ring[5] = SUM_##T(s[9], s[11]);                                                     \
            ring[6] = SUM_##T(s[12], s[14]);                                                    \
            ring[7] = SUM_##T(s[13], s[15]);                                                    \
            s += 16;                                                                            \
            ring += 8;                                                                          \
        }                                                                                       \
    }                                                                                           \
    void _ALWrite4ChanTo2Chan_##T##w(void *buffer, int32_t *at, long fit, int32_t *start,      \
                                     ALport port)                                               \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        int32_t w[2];                                                                           \
        w[0] = SUM_##T(s[0], s[2]);                                                             \
        w[1] = SUM_##T(s[1], s[3]);                                                             \
        scatter(w, 2, at, fit, start);                                                          \
    }                                                                                           \
    void _ALWrite4ChanTo4Chan_##T##t(void *buffer, int32_t *restrict ring, long count, ALport port)     \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        long i;                                                                                 \
        for (i = count & 3; i > 0; i--) {                                                       \
            ring[0] = OUT_##T(s[0]);                                                            \
            ring[1] = OUT_##T(s[1]);                                                            \
            ring[2] = OUT_##T(s[2]);                                                            \
            ring[3] = OUT_##T(s[3]);                                                            \
            s += 4;                                                                             \
            ring += 4;                                                                          \
        }                                                                                       \
        for (i = count >> 2; i > 0; i--) {                                                      \
            for (int j = 0; j < 16; j++)                                                        \
                ring[j] = OUT_##T(s[j]);                                                        \
            s += 16;                                                                            \
            ring += 16;                                                                         \
        }                                                                                       \
    }                                                                                           \
    void _ALWrite4ChanTo4Chan_##T##w(void *buffer, int32_t *at, long fit, int32_t *start,      \
                                     ALport port)                                               \
    {                                                                                           \
        const CT_##T *restrict s = buffer;                                                               \
        OUTDECL_##T;                                                                            \
        int32_t w[4];                                                                           \
        w[0] = OUT_##T(s[0]);                                                                   \
        w[1] = OUT_##T(s[1]);                                                                   \
        w[2] = OUT_##T(s[2]);                                                                   \
        w[3] = OUT_##T(s[3]);                                                                   \
        scatter(w, 4, at, fit, start);                                                          \
    }                                                                                           \
    void _ALRead4ChanFromStereo_##T##t(void *buffer, int32_t *restrict ring, long count, ALport port)   \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        INDECL_##T;                                                                             \
        long i;                                                                                 \
        for (i = count & 3; i > 0; i--) {                                                       \
            d[0] = IN_##T(ring[0]);                                                             \
            d[1] = IN_##T(ring[1]);                                                             \
            d[2] = 0;                                                                           \
            d[3] = 0;                                                                           \
            d += 4;                                                                             \
            ring += 2;                                                                          \
        }                                                                                       \
        for (i = count >> 2; i > 0; i--) {                                                      \
            for (int j = 0; j < 4; j++) {                                                       \
                d[4 * j] = IN_##T(ring[2 * j]);                                                 \
                d[4 * j + 1] = IN_##T(ring[2 * j + 1]);                                         \
                d[4 * j + 2] = 0;                                                               \
                d[4 * j + 3] = 0;                                                               \
            }                                                                                   \
            d += 16;                                                                            \
            ring += 8;                                                                          \
        }                                                                                       \
    }                                                                                           \
    void _ALRead4ChanFromStereo_##T##w(void *buffer, int32_t *at, long fit, int32_t *start,    \
                                       ALport port)                                             \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        INDECL_##T;                                                                             \
        int32_t w[2];                                                                           \
        gather(w, 2, at, fit, start);                                                           \
        d[0] = IN_##T(w[0]);                                                                    \
        d[1] = IN_##T(w[1]);                                                                    \
        d[2] = 0;                                                                               \
        d[3] = 0;                                                                               \
    }                                                                                           \
    void _ALRead4ChanFrom4Chan_##T##t(void *buffer, int32_t *restrict ring, long count, ALport port)    \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        INDECL_##T;                                                                             \
        long i;                                                                                 \
        for (i = count & 3; i > 0; i--) {                                                       \
            d[0] = IN_##T(ring[0]);                                                             \
            d[1] = IN_##T(ring[1]);                                                             \
            d[2] = IN_##T(ring[2]);                                                             \
            d[3] = IN_##T(ring[3]);                                                             \
            d += 4;                                                                             \
            ring += 4;                                                                          \
        }                                                                                       \
        for (i = count >> 2; i > 0; i--) {                                                      \
            for (int j = 0; j < 16; j++)                                                        \
                d[j] = IN_##T(ring[j]);                                                         \
            d += 16;                                                                            \
            ring += 16;                                                                         \
        }                                                                                       \
    }                                                                                           \
    void _ALRead4ChanFrom4Chan_##T##w(void *buffer, int32_t *at, long fit, int32_t *start,     \
                                      ALport port)                                              \
    {                                                                                           \
        CT_##T *restrict d = buffer;                                                                     \
        INDECL_##T;                                                                             \
        int32_t w[4];                                                                           \
        gather(w, 4, at, fit, start);                                                           \
        d[0] = IN_##T(w[0]);                                                                    \
        d[1] = IN_##T(w[1]);                                                                    \
        d[2] = IN_##T(w[2]);                                                                    \
        d[3] = IN_##T(w[3]);                                                                    \
    }

/* Each line defines four functions, a transfer (suffix t) and a wrap (suffix w) for writing and
   for reading; MONO_ROUTINES(8), for example, makes _ALWriteMonoToStereo_8t. A new sample type
   needs the whole set of CT, OUTDECL, OUT, SUM, INDECL, IN, MONODECL and MONO macros. For a count
   of 7, a mono routine does 7 & 3 = 3 single frames and then one step of four. A stereo routine
   given 27 samples does 3 single ones, two steps of four and one of sixteen. Stereo names are
   passed in whole, as they do not all end in t. */
MONO_ROUTINES(f)
MONO_ROUTINES(d)
MONO_ROUTINES(8)
MONO_ROUTINES(16)
MONO_ROUTINES(24)

STEREO_ROUTINES(f, _ALWriteStereoToStereo_f, _ALReadStereoFromStereo_f)
STEREO_ROUTINES(d, _ALWriteStereoToStereo_d, _ALReadStereoFromStereo_d)
STEREO_ROUTINES(8, _ALWriteStereoToStereo_8t, _ALReadStereoFromStereo_8)
STEREO_ROUTINES(16, _ALWriteStereoToStereo_16t, _ALReadStereoFromStereo_16)
STEREO_ROUTINES(24, _ALWriteStereoToStereo_24t, _ALReadStereoFromStereo_24)

FOUR_ROUTINES(f)
FOUR_ROUTINES(d)
FOUR_ROUTINES(8)
FOUR_ROUTINES(16)
FOUR_ROUTINES(24)

/* ---- tables -------------------------------------------------------------- */

/* Per sample type, 12 slots: mono out to 2, to 4; mono in from 2, from 4;
 * stereo out to 2, to 4; stereo in from 2, from 4; four-channel out to 2,
 * to 4; four-channel in from 2, from 4. */
#define TRANSFER_ROW(T, SW, SR)                                                                 \
    _ALWriteMonoToStereo_##T##t, NULL, _ALReadMonoFromStereo_##T##t, NULL, SW, NULL, SR, NULL,  \
        _ALWrite4ChanTo2Chan_##T##t, _ALWrite4ChanTo4Chan_##T##t,                               \
        _ALRead4ChanFromStereo_##T##t, _ALRead4ChanFrom4Chan_##T##t
#define WRAP_ROW(T)                                                                             \
    _ALWriteMonoToStereo_##T##w, NULL, _ALReadMonoFromStereo_##T##w, NULL, NULL, NULL, NULL,    \
        NULL, _ALWrite4ChanTo2Chan_##T##w, _ALWrite4ChanTo4Chan_##T##w,                         \
        _ALRead4ChanFromStereo_##T##w, _ALRead4ChanFrom4Chan_##T##w

const _ALtransferfunc _ALtransfer_table[60] = {
    TRANSFER_ROW(f, _ALWriteStereoToStereo_f, _ALReadStereoFromStereo_f),
    TRANSFER_ROW(d, _ALWriteStereoToStereo_d, _ALReadStereoFromStereo_d),
    TRANSFER_ROW(8, _ALWriteStereoToStereo_8t, _ALReadStereoFromStereo_8),
    TRANSFER_ROW(16, _ALWriteStereoToStereo_16t, _ALReadStereoFromStereo_16),
    TRANSFER_ROW(24, _ALWriteStereoToStereo_24t, _ALReadStereoFromStereo_24),
};

/* Laid out like _ALtransfer_table, so that one index serves both; the rows must stay in the order
   of the numbers _ALsamptype returns. The stereo slots are NULL because stereo transfers count
   single samples, each one device word, so a run can stop at any word and no frame needs
   splitting. Mono to or from four device channels is NULL in both tables. */
const _ALwrapfunc _ALwrap_table[60] = {
    WRAP_ROW(f), WRAP_ROW(d), WRAP_ROW(8), WRAP_ROW(16), WRAP_ROW(24),
};

/* Gives the row of a port's sample type in both tables: 0 float, 1 double, 2 to 4 integers of 8,
   16 and 24 bits. The size arrays in _ALassignfuncs use the same numbers, so a change of order has
   to be made in all of these places. A result of -1 means that no routine handles the combination. */
int _ALsamptype(ALport port)
{
    /* The format decides first, and the width counts only for integers. A float port with width 2
       is still type 0 and uses 4 bytes a sample. */
    switch (port->config.sampfmt) {
    case AL_FORMAT_FLOAT:
        return 0;
    case AL_FORMAT_DOUBLE:
        return 1;
    case AL_FORMAT_INTEGER:
        switch (port->config.width) {
        case 1:
            return 2;
        case 2:
            return 3;
        /* Width 4 selects the 24-bit routines: it is the number of bytes a sample occupies, not
           the number of significant bits. */
        case 4:
            return 4;
        }
        /* Reached, for example, with width 32 or 64, which ALsetwidth accepts, while the format is
           integer. Format and width are set by separate calls, so the pair can be judged only
           here. */
        return -1;
    }
    return -1;
}

/* Covers just the channel counts in use: 1, 2 and 4 give 0, 1 and 2. */
static int32_t log2_of(int32_t n)
{
    /* Any other value also gives 0 and would be treated like one channel, so the count has to be
       checked beforehand, as ALsetchannels does. */
    return n == 4 ? 2 : (n == 2 ? 1 : 0);
}

/* Picks the port's conversion routines and sample sizes from its config, devchannels and
   direction. These must be set before the call, and the call must be repeated when one of them
   changes, or the port would go on using routines for the old layout. It reports no error itself:
   a combination without a routine shows as a NULL pointer. */
void _ALassignfuncs(ALport port)
{
    /* Bytes per sample in the caller's buffer, by type number. The last entry is 4 because 24-bit
       samples are held in int32_t. */
    static const int32_t bytes[5] = {4, 8, 1, 2, 4};
    /* The same sizes as shift counts, so the two arrays must agree entry by entry: 8 is 1 << 3 for
       double, and 100 doubles take 100 << 3 = 800 bytes. */
    static const int32_t log2bytes[5] = {2, 3, 0, 1, 2};
    int type = _ALsamptype(port);
    /* Both logarithms are stored before the type is checked, so they follow the config even when
       no routine is found. */
    port->log2channels = log2_of(port->config.channels);
    /* This is the channel count on the ring's side, which may differ from the caller's: a mono
       port on a two-channel ring has 0 here for log2channels and 1 for log2devchannels. */
    port->log2devchannels = log2_of(port->devchannels);
    /* This must come before the arrays are indexed, since -1 would read in front of them. */
    if (type < 0) {
        /* Refused at open and in ALsetconfig; nothing to choose. */
        port->transfer = NULL;
        /* Both pointers are cleared so that none is left over from an earlier config. The fields
           bytes and log2bytes keep their former values on this path. */
        port->wrap = NULL;
        return;
    }
    /* From here on type is 0 to 4, which is in range for both size arrays. */
    port->bytes = bytes[type];
    port->log2bytes = log2bytes[type];
    /* Twelve slots per type, four per channel count, two per direction, one per device layout. A
       16-bit stereo read from a two-channel ring is 3 * 12 + 1 * 4 + 2 + 1 - 1 = 42, slot 6 of its
       row, _ALReadStereoFromStereo_16. A 24-bit four-channel write to four channels is 4 * 12 + 2
       * 4 + 0 + 2 - 1 = 57. The - 1 maps two and four device channels to 0 and 1, so devchannels
       must be 2 or 4; a value of 1 would point one slot too low. */
    int entry = type * 12 + port->log2channels * 4 + (port->direction == 1 ? 0 : 2) +
                port->log2devchannels - 1;
    /* May be NULL even for a valid type: mono float out to four device channels gives entry 1, an
       empty slot. The unit of the count depends on the routine, samples for stereo and frames for
       the others. */
    port->transfer = _ALtransfer_table[entry];
    /* NULL for every stereo port, so a caller has to split stereo runs at the ring's end by
       itself. For the others it moves exactly one frame a call. */
    port->wrap = _ALwrap_table[entry];
}
