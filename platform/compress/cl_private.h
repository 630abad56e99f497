/* Inside the compression library: the handle record and the table of
 * schemes. */
#ifndef PLATFORM_COMPRESS_CL_PRIVATE_H
#define PLATFORM_COMPRESS_CL_PRIVATE_H

#include "platform/compress/compress.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CL_MAX_PARAMS 48
#define CL_MAX_SIDE 16384

/* Scheme parameter known by name ("MV_IMAGE_CSIZE": bits per pixel of the
 * stored data). */
#define CL_DEPTH_PARAM ((int32_t)0x101)

typedef struct clRing {
    unsigned char *data;
    int32_t size;
    int32_t head;       /* next byte the caller writes */
    int32_t tail;       /* next byte the decoder reads */
    int32_t filled;
} clRing;

typedef struct clScheme clScheme;

typedef struct clStream {
    uint32_t magic;
    const clScheme *scheme;
    int compressor;     /* 1 compressor, 0 decompressor, 2 demultiplexer */
    int32_t ids[CL_MAX_PARAMS];
    int32_t values[CL_MAX_PARAMS];
    int count;
    clRing *ring;
    void *state;        /* the scheme's, freed by its close */
} clStream;

/* One field of a picture as the schemes see it: rows of width x bpp bytes,
 * row r at row0 + r x stride (stride negative for bottom-first memory). */
typedef struct clPicture {
    int width;
    int height;
    int bpp;            /* 4: bytes X,B,G,R; 1: grey */
    unsigned char *row0;
    ptrdiff_t stride;
    int field;          /* 0, or 1 for the second field of a frame */
} clPicture;

struct clScheme {
    int32_t id;
    int schemeClass;
    const char *name;
    int hidden;                 /* resolved by name only when enabled */
    /* Compression bits per pixel when no depth parameter is set. */
    int32_t defaultDepth;
    int (*open)(clStream *s);
    void (*close)(clStream *s);
    /* Largest output of one field. */
    int64_t (*maxSize)(clStream *s, const clPicture *p);
    /* One field into out; *size bytes written.  Negative on failure, the
     * handler already called. */
    int (*encode)(clStream *s, const clPicture *p, int key, unsigned char *out, size_t cap,
                  size_t *size);
    /* One field from in; *used bytes taken. */
    int (*decode)(clStream *s, const unsigned char *in, size_t size, size_t *used,
                  const clPicture *p);
    int (*readHeader)(clStream *s, const unsigned char *in, size_t size);
    int maxHeaderSize;
    /* Schemes fed through the stream ring: decodes from the ring into out
     * (frames is the scheme's own count); replaces decode. */
    int (*decodeStream)(clStream *s, int frames, unsigned char *out);
    /* Parameters the scheme answers itself: 1 with *value set, 0 when the
     * stored value (or the default) stands. */
    int (*getParam)(clStream *s, int32_t id, int32_t *value);
    int demux;                  /* opened with clOpenDemux only */
    /* An entry of the library's table for a scheme of the codec module
     * (cl_module.h): handles get the module's scheme. */
    int inModule;
};

extern const clScheme _clJpegScheme;
extern const clScheme _clAnimationScheme;
extern const clScheme _clRleScheme;
extern const clScheme _clRle24Scheme;
extern const clScheme _clMvc1Scheme;
extern const clScheme _clMvc2Scheme;
extern const clScheme _clRecordingScheme;
/* Logs a bandwidth code set on an MPEG-1 audio decoder (test seam). */
void _clRecordBandwidth(int32_t code);
extern const clScheme _clMpeg1SystemScheme;
extern const clScheme _clMpeg1VideoScheme;
extern const clScheme _clMpeg1AudioScheme;
extern const clScheme _clCompactVideoScheme;
extern const clScheme _clAppleVideoScheme;

/* Calls the error handler; returns code. */
int _clError(clStream *s, int code, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* The handle's value of id, def when never set. */
int32_t _clParam(const clStream *s, int32_t id, int32_t def);

/* Bounded writer for encoders. */
typedef struct clWriter {
    unsigned char *p;
    unsigned char *end;
    int overflow;
} clWriter;

static inline void _clPut(clWriter *w, const void *bytes, size_t n)
{
    if ((size_t)(w->end - w->p) < n) {
        w->overflow = 1;
        w->p = w->end;
        return;
    }
    for (size_t i = 0; i < n; i++)
        w->p[i] = ((const unsigned char *)bytes)[i];
    w->p += n;
}

static inline void _clPutByte(clWriter *w, unsigned char b)
{
    _clPut(w, &b, 1);
}

#ifdef __cplusplus
}
#endif

#endif
