/* Fixed-order byte fields, for the C libraries and the C++ code alike.
 *
 * Files and wire formats keep their byte layout whatever the host is: every
 * multi-byte field is read and written through these getters and putters,
 * never through a pointer cast.  BE is big-endian (most significant byte at
 * the lowest address), LE little-endian.  Bytes are unsigned char.
 *
 * OkByteCursor walks untrusted bytes: {p, end} with p <= end.  Each cursor
 * getter returns 1 and advances when the whole field lies before end, and
 * returns 0 and leaves the cursor and *v untouched otherwise, so a reader
 * can chain getters and test once.  okCursorSkip and okCursorBytes refuse in
 * the same way; okCursorLeft tells how many bytes remain.
 *
 * Everything here is static inline and needs no library.
 */
#ifndef OKDS_OKBYTES_H
#define OKDS_OKBYTES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline uint16_t okGetBE16(const unsigned char *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

static inline uint32_t okGetBE32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline uint64_t okGetBE64(const unsigned char *p)
{
    return ((uint64_t)okGetBE32(p) << 32) | okGetBE32(p + 4);
}

static inline uint16_t okGetLE16(const unsigned char *p)
{
    return (uint16_t)((p[1] << 8) | p[0]);
}

static inline uint32_t okGetLE32(const unsigned char *p)
{
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

static inline uint64_t okGetLE64(const unsigned char *p)
{
    return ((uint64_t)okGetLE32(p + 4) << 32) | okGetLE32(p);
}

static inline void okPutBE16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

static inline void okPutBE32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static inline void okPutBE64(unsigned char *p, uint64_t v)
{
    okPutBE32(p, (uint32_t)(v >> 32));
    okPutBE32(p + 4, (uint32_t)v);
}

static inline void okPutLE16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static inline void okPutLE32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static inline void okPutLE64(unsigned char *p, uint64_t v)
{
    okPutLE32(p, (uint32_t)v);
    okPutLE32(p + 4, (uint32_t)(v >> 32));
}

/* Either order, chosen at run time: little is non-zero for LE. */
static inline uint16_t okGet16(const unsigned char *p, int little)
{
    return little ? okGetLE16(p) : okGetBE16(p);
}

static inline uint32_t okGet32(const unsigned char *p, int little)
{
    return little ? okGetLE32(p) : okGetBE32(p);
}

static inline uint64_t okGet64(const unsigned char *p, int little)
{
    return little ? okGetLE64(p) : okGetBE64(p);
}

typedef struct OkByteCursor {
    const unsigned char *p;   /* next byte to read */
    const unsigned char *end; /* one past the last readable byte */
} OkByteCursor;

static inline OkByteCursor okCursor(const void *data, size_t size)
{
    OkByteCursor c;
    c.p = (const unsigned char *)data;
    c.end = c.p + size;
    return c;
}

static inline size_t okCursorLeft(const OkByteCursor *c)
{
    return (size_t)(c->end - c->p);
}

static inline int okCursorSkip(OkByteCursor *c, size_t n)
{
    if (okCursorLeft(c) < n)
        return 0;
    c->p += n;
    return 1;
}

/* Copies n bytes to out (which may be NULL to take them unseen). */
static inline int okCursorBytes(OkByteCursor *c, void *out, size_t n)
{
    if (okCursorLeft(c) < n)
        return 0;
    if (out && n)
        memcpy(out, c->p, n);
    c->p += n;
    return 1;
}

static inline int okCursorU8(OkByteCursor *c, uint8_t *v)
{
    if (okCursorLeft(c) < 1)
        return 0;
    *v = *c->p++;
    return 1;
}

#define OK_CURSOR_GETTER(name, type, size, get)          \
    static inline int name(OkByteCursor *c, type *v)     \
    {                                                    \
        if (okCursorLeft(c) < (size))                    \
            return 0;                                    \
        *v = get(c->p);                                  \
        c->p += (size);                                  \
        return 1;                                        \
    }

OK_CURSOR_GETTER(okCursorBE16, uint16_t, 2, okGetBE16)
OK_CURSOR_GETTER(okCursorBE32, uint32_t, 4, okGetBE32)
OK_CURSOR_GETTER(okCursorBE64, uint64_t, 8, okGetBE64)
OK_CURSOR_GETTER(okCursorLE16, uint16_t, 2, okGetLE16)
OK_CURSOR_GETTER(okCursorLE32, uint32_t, 4, okGetLE32)
OK_CURSOR_GETTER(okCursorLE64, uint64_t, 8, okGetLE64)

#undef OK_CURSOR_GETTER

#ifdef __cplusplus
}
#endif

#endif
