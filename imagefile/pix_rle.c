/*
 * Run-length coding of one row.
 *
 * A row is a sequence of packets of units (bytes, or big-endian 16-bit values
 * for 2-byte images): a count unit c with c & 0x7f == 0 ends the row; with
 * bit 0x80 set the next c & 0x7f units are literal values; otherwise the next
 * unit is repeated c & 0x7f times.
 *
 * The decoders never read past the input nor write past n values; a row that
 * ends early leaves the rest of the output zero.  They return the number of
 * values the row produced (at most n).
 */
#include "imagefile/pix_private.h"

#include <string.h>

size_t _pixDecode8(const unsigned char *in, size_t inlen, unsigned char *out, size_t n)
{
    size_t i = 0, o = 0;
    while (i < inlen && o < n) {
        unsigned c = in[i++];
        size_t count = c & 0x7f;
        if (count == 0) break;
        if (c & 0x80) {
            size_t m = count;
            if (m > inlen - i) m = inlen - i;
            if (m > n - o) m = n - o;
            memcpy(out + o, in + i, m);
            o += m;
            if (count > inlen - i) break;
            i += count;
        } else {
            if (i >= inlen) break;
            size_t m = count < n - o ? count : n - o;
            memset(out + o, in[i++], m);
            o += m;
        }
    }
    if (o < n) memset(out + o, 0, n - o);
    return o;
}

size_t _pixDecode8to16(const unsigned char *in, size_t inlen, uint16_t *out, size_t n)
{
    size_t i = 0, o = 0;
    while (i < inlen && o < n) {
        unsigned c = in[i++];
        size_t count = c & 0x7f;
        if (count == 0) break;
        if (c & 0x80) {
            size_t m = count;
            if (m > inlen - i) m = inlen - i;
            if (m > n - o) m = n - o;
            for (size_t k = 0; k < m; k++) out[o + k] = in[i + k];
            o += m;
            if (count > inlen - i) break;
            i += count;
        } else {
            if (i >= inlen) break;
            uint16_t v = in[i++];
            size_t m = count < n - o ? count : n - o;
            for (size_t k = 0; k < m; k++) out[o + k] = v;
            o += m;
        }
    }
    for (size_t k = o; k < n; k++) out[k] = 0;
    return o;
}

size_t _pixDecode16(const unsigned char *in, size_t inlen, int little, uint16_t *out, size_t n)
{
    size_t units = inlen / 2, i = 0, o = 0;
    while (i < units && o < n) {
        unsigned c = okGet16(in + 2 * i++, little);
        size_t count = c & 0x7f;
        if (count == 0) break;
        if (c & 0x80) {
            size_t m = count;
            if (m > units - i) m = units - i;
            if (m > n - o) m = n - o;
            for (size_t k = 0; k < m; k++) out[o + k] = okGet16(in + 2 * (i + k), little);
            o += m;
            if (count > units - i) break;
            i += count;
        } else {
            if (i >= units) break;
            uint16_t v = okGet16(in + 2 * i++, little);
            size_t m = count < n - o ? count : n - o;
            for (size_t k = 0; k < m; k++) out[o + k] = v;
            o += m;
        }
    }
    for (size_t k = o; k < n; k++) out[k] = 0;
    return o;
}

/*
 * Encoding.  From position p, a literal part runs up to the first place q
 * where three equal values start (none when fewer than three values remain or
 * the run starts at p itself; the last two values when no run follows); then
 * the run of values equal to the one at q goes out as repeat packets.
 * Packets hold at most 126 values.
 */
#define PIX_MAXPACKET 126

typedef struct {
    const unsigned char *in8;
    const uint16_t *in16;
    int unit;            /* output unit size, 1 or 2 */
    unsigned char *out;
    size_t o;
} encoder;

static inline unsigned value(const encoder *e, size_t i)
{
    if (e->in8) return e->in8[i];
    return e->unit == 1 ? (unsigned)(e->in16[i] & 0xff) : e->in16[i];
}

static inline void put(encoder *e, unsigned v)
{
    if (e->unit == 1) {
        e->out[e->o++] = (unsigned char)v;
    } else {
        okPutBE16(e->out + e->o, (uint16_t)v);
        e->o += 2;
    }
}

static size_t encode(encoder *e, size_t n)
{
    size_t p = 0;
    while (p < n) {
        size_t q;
        if (n - p < 3 || (value(e, p) == value(e, p + 1) && value(e, p + 1) == value(e, p + 2))) {
            q = p;
        } else {
            q = n - 2;
            for (size_t r = p + 3; r < n; r++) {
                if (value(e, r - 2) == value(e, r - 1) && value(e, r - 1) == value(e, r)) {
                    q = r - 2;
                    break;
                }
            }
        }
        while (p < q) {
            size_t c = q - p < PIX_MAXPACKET ? q - p : PIX_MAXPACKET;
            put(e, 0x80 | (unsigned)c);
            for (size_t k = 0; k < c; k++) put(e, value(e, p++));
        }
        unsigned v = value(e, q);
        size_t end = q + 1;
        while (end < n && value(e, end) == v) end++;
        for (size_t left = end - q; left > 0;) {
            size_t c = left < PIX_MAXPACKET ? left : PIX_MAXPACKET;
            put(e, (unsigned)c);
            put(e, v);
            left -= c;
        }
        p = end;
    }
    put(e, 0);
    return e->o;
}

size_t _pixEncode8(const unsigned char *in, size_t n, unsigned char *out)
{
    encoder e = {in, NULL, 1, out, 0};
    return encode(&e, n);
}

/* 16-bit input; 1-byte images keep the low byte of each value. */
size_t _pixEncode16to8(const uint16_t *in, size_t n, unsigned char *out)
{
    encoder e = {NULL, in, 1, out, 0};
    return encode(&e, n);
}

size_t _pixEncode16(const uint16_t *in, size_t n, unsigned char *out)
{
    encoder e = {NULL, in, 2, out, 0};
    return encode(&e, n);
}

/* Every value costs at most two units, plus the end unit. */
size_t _pixEncodedMax(size_t n, int bpc)
{
    return (2 * n + 1) * (size_t)(bpc == 2 ? 2 : 1);
}
