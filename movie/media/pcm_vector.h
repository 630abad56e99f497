// Vector loops of the PCM engine, for its two hottest loops over samples of
// one format and width: mixing (adding with clipping) and stereo to mono.
// Private to movie/media/pcm_convert.cc.
//
// S is a sample description: its stored type T, kWidth 8 or 16, and
// kOffset, true for unsigned samples (silence at the middle of the range).
// Each loop returns how many samples (or frames) it did, a whole number of
// vectors; the caller's scalar loop does the rest, and the results are the
// same to the byte as the scalar loop's.  Unsigned samples move to the
// signed domain and back by flipping their top bit.  16-byte vectors are
// used on every x86-64 processor, 32-byte ones where the processor has
// them and `wide` is set.
#ifndef MOVIE_MEDIA_PCM_VECTOR_H
#define MOVIE_MEDIA_PCM_VECTOR_H

#include <cstdint>

#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define PCM_VECTOR 1
#define PCM_WIDE __attribute__((target("avx2")))
#endif

namespace pcm_vector
{

#if defined(PCM_VECTOR)

// Whether this processor runs the 32-byte loops.
inline bool have_wide()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

template <class S> inline __m128i flip_top_bit(__m128i v)
{
    if constexpr (!S::kOffset)
        return v;
    else if constexpr (S::kWidth == 16)
        return _mm_xor_si128(v, _mm_set1_epi16((short)0x8000));
    else
        return _mm_xor_si128(v, _mm_set1_epi8((char)0x80));
}

template <class S> PCM_WIDE inline __m256i flip_top_bit(__m256i v)
{
    if constexpr (!S::kOffset)
        return v;
    else if constexpr (S::kWidth == 16)
        return _mm256_xor_si256(v, _mm256_set1_epi16((short)0x8000));
    else
        return _mm256_xor_si256(v, _mm256_set1_epi8((char)0x80));
}

// Halving toward zero, as C division does: a negative value gets one added
// before the arithmetic shift.
inline __m128i halve32(__m128i v)
{
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);
}
inline __m128i halve16(__m128i v)
{
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 15)), 1);
}
PCM_WIDE inline __m256i halve32(__m256i v)
{
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 31)), 1);
}
PCM_WIDE inline __m256i halve16(__m256i v)
{
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 15)), 1);
}

// The sums of the frames of 8-bit stereo held one frame per 16-bit lane
// (left in the low byte, right in the high one), each sign-extended.
inline __m128i pair_sums8(__m128i v)
{
    return _mm_add_epi16(_mm_srai_epi16(_mm_slli_epi16(v, 8), 8), _mm_srai_epi16(v, 8));
}
PCM_WIDE inline __m256i pair_sums8(__m256i v)
{
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_slli_epi16(v, 8), 8), _mm256_srai_epi16(v, 8));
}

// d[i] + s[i], clipped: a saturating add in the signed domain.
template <class S> int64_t mix16(const typename S::T *s, typename S::T *d, int64_t n)
{
    const int64_t step = 16 / sizeof(typename S::T);
    int64_t i = 0;
    for (; i + step <= n; i += step) {
        __m128i a = flip_top_bit<S>(_mm_loadu_si128((const __m128i *)(d + i)));
        __m128i b = flip_top_bit<S>(_mm_loadu_si128((const __m128i *)(s + i)));
        __m128i sum;
        if constexpr (S::kWidth == 16)
            sum = _mm_adds_epi16(a, b);
        else
            sum = _mm_adds_epi8(a, b);
        _mm_storeu_si128((__m128i *)(d + i), flip_top_bit<S>(sum));
    }
    return i;
}

template <class S> PCM_WIDE int64_t mix32(const typename S::T *s, typename S::T *d, int64_t n)
{
    const int64_t step = 32 / sizeof(typename S::T);
    int64_t i = 0;
    for (; i + step <= n; i += step) {
        __m256i a = flip_top_bit<S>(_mm256_loadu_si256((const __m256i *)(d + i)));
        __m256i b = flip_top_bit<S>(_mm256_loadu_si256((const __m256i *)(s + i)));
        __m256i sum;
        if constexpr (S::kWidth == 16)
            sum = _mm256_adds_epi16(a, b);
        else
            sum = _mm256_adds_epi8(a, b);
        _mm256_storeu_si256((__m256i *)(d + i), flip_top_bit<S>(sum));
    }
    return i;
}

// Stereo frames into mono frames: each pair summed without overflow (in
// 32-bit lanes for 16-bit samples, 16-bit lanes for 8-bit ones), halved
// toward zero and packed back.
template <class S> int64_t mono16(const typename S::T *s, typename S::T *d, int64_t frames)
{
    const int64_t step = 16 / sizeof(typename S::T); // output samples per vector
    int64_t f = 0;
    for (; f + step <= frames; f += step) {
        __m128i lo = flip_top_bit<S>(_mm_loadu_si128((const __m128i *)(s + 2 * f)));
        __m128i hi = flip_top_bit<S>(_mm_loadu_si128((const __m128i *)(s + 2 * f + step)));
        __m128i out;
        if constexpr (S::kWidth == 16) {
            const __m128i ones = _mm_set1_epi16(1);
            out = _mm_packs_epi32(halve32(_mm_madd_epi16(lo, ones)),
                                  halve32(_mm_madd_epi16(hi, ones)));
        } else {
            out = _mm_packs_epi16(halve16(pair_sums8(lo)), halve16(pair_sums8(hi)));
        }
        _mm_storeu_si128((__m128i *)(d + f), flip_top_bit<S>(out));
    }
    return f;
}

template <class S> PCM_WIDE int64_t mono32(const typename S::T *s, typename S::T *d, int64_t frames)
{
    const int64_t step = 32 / sizeof(typename S::T);
    int64_t f = 0;
    for (; f + step <= frames; f += step) {
        __m256i lo = flip_top_bit<S>(_mm256_loadu_si256((const __m256i *)(s + 2 * f)));
        __m256i hi = flip_top_bit<S>(_mm256_loadu_si256((const __m256i *)(s + 2 * f + step)));
        __m256i out;
        if constexpr (S::kWidth == 16) {
            const __m256i ones = _mm256_set1_epi16(1);
            out = _mm256_packs_epi32(halve32(_mm256_madd_epi16(lo, ones)),
                                     halve32(_mm256_madd_epi16(hi, ones)));
        } else {
            out = _mm256_packs_epi16(halve16(pair_sums8(lo)), halve16(pair_sums8(hi)));
        }
        // Packing works within 16-byte halves: put the quarters in order.
        out = _mm256_permute4x64_epi64(out, 0xD8);
        _mm256_storeu_si256((__m256i *)(d + f), flip_top_bit<S>(out));
    }
    return f;
}

template <class S> int64_t mix(const typename S::T *s, typename S::T *d, int64_t n, bool wide)
{
    int64_t i = wide && have_wide() ? mix32<S>(s, d, n) : 0;
    return i + mix16<S>(s + i, d + i, n - i);
}

template <class S> int64_t mono(const typename S::T *s, typename S::T *d, int64_t frames, bool wide)
{
    int64_t f = wide && have_wide() ? mono32<S>(s, d, frames) : 0;
    return f + mono16<S>(s + 2 * f, d + f, frames - f);
}

#else

template <class S> int64_t mix(const typename S::T *, typename S::T *, int64_t, bool)
{
    return 0;
}
template <class S> int64_t mono(const typename S::T *, typename S::T *, int64_t, bool)
{
    return 0;
}

#endif

} // namespace pcm_vector

#endif
