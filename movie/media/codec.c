/* The codec layer over the compression library and the own "8RGB"
 * scheme. */
#include "movie/media/codec.h"

#include "movie/media/pixels.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "platform/compress/compress.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every call into the library runs with the layer's handler installed and
 * this lock held; the handler writes the error detail. */
static pthread_mutex_t cl_lock = PTHREAD_MUTEX_INITIALIZER;

/* The library calls this with a printf-style message. It is formatted into the shared error detail
   and cut to the size of that array. It only records text: the error number is set later, by
   checked(), from the call's negative result. */
static void __mvCD_ErrorHandler(clHandle handle, int code, const char *format, ...)
{
    (void)handle;
    (void)code;
    va_list ap;
    va_start(ap, format);
    vsnprintf(__mvErrorDetail, sizeof __mvErrorDetail, format, ap);
    va_end(ap);
}

/* Returns the handler that was installed before, which the caller must hand back to cl_leave. The
   lock is not recursive, so a thread that already holds it must not come here again. */
static clErrorHandler cl_enter(void)
{
    pthread_mutex_lock(&cl_lock);
    return clSetErrorHandler(__mvCD_ErrorHandler);
}

static void cl_leave(clErrorHandler old)
{
    /* The old handler goes back while the lock is still held. Unlocking first would let another
       thread save this layer's handler as if it were the old one. */
    clSetErrorHandler(old);
    pthread_mutex_unlock(&cl_lock);
}

static clErrorHandler locked_caller_handler; /* guarded by cl_lock */

void __mvCD_LockLibrary(void)
{
    clErrorHandler old = cl_enter();
    /* The bracket spans two calls, so the old handler can't live in a local variable. One static
       is enough because only the lock's holder writes or reads it. */
    locked_caller_handler = old;
}

void __mvCD_UnlockLibrary(void)
{
    /* The argument is read before cl_leave releases the lock, so another thread's LockLibrary
       can't replace it first. */
    cl_leave(locked_caller_handler);
}

/* Gives back -1 so that callers can set the error number and leave in one statement, as in "return
   fail(code)". */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* A library call's result: negative is a failure (2022). */
static int checked(int rc)
{
    return rc < 0 ? fail(MV_ERR_COMPRESSION) : 0;
}

/* Runs one library call under the lock and makes the enclosing function return -1 if the result is
   negative. It therefore fits only functions returning int, and resources held by the caller are
   not released on that hidden return. The argument is evaluated with the lock held, so it must not
   itself use the layer. Where the result is needed as a value, the code brackets the call by hand
   with cl_enter and cl_leave. */
#define CL(call)                                   \
    do {                                           \
        clErrorHandler old_ = cl_enter();          \
        int rc_ = (call);                          \
        cl_leave(old_);                            \
        if (checked(rc_) != 0)                     \
            return -1;                             \
    } while (0)

static int is_quicktime_scheme(const char *name)
{
    return strcmp(name, "Apple Compact Video") == 0 || strcmp(name, "Apple Video") == 0 ||
           strcmp(name, "Apple Animation") == 0 || strcmp(name, "Indeo Video") == 0;
}

/* Schemes named here get their frame type set by this layer in __mvCD_Compress. For other names
   the library's own choice stands and the frame is reported as a key frame. */
static int keyed_scheme(const char *name)
{
    return strcmp(name, "Apple Compact Video") == 0 || strcmp(name, "Apple Animation") == 0 ||
           strcmp(name, "Apple Video") == 0;
}

/* 8RGB */

static uint32_t expand_8rgb[256];
static pthread_once_t init_8rgb_once = PTHREAD_ONCE_INIT;

/* Fills the table from one packed byte to four output bytes. The byte holds red in its top three
   bits, blue in the next two and green in the low three. Repeating the bits stretches a value to
   the full range: red 4 gives 128 + 16 + 2 = 146, red 7 gives 255, and blue 2 gives 2 x 0x55 =
   170. */
static void __mvInit8Bit(void)
{
    for (unsigned b = 0; b < 256; b++) {
        unsigned r = b >> 5, bl = (b >> 3) & 3, g = b & 7;
        unsigned R = (r << 5) | (r << 2) | (r >> 1), G = (g << 5) | (g << 2) | (g >> 1);
        unsigned B = bl * 0x55;
        /* Memory order 0, B, G, R. */
        unsigned char px[4] = {0, (unsigned char)B, (unsigned char)G, (unsigned char)R};
        /* Copying bytes instead of building an integer with shifts keeps the memory order the same
           on little-endian and big-endian machines. */
        memcpy(&expand_8rgb[b], px, 4);
    }
}

static void quantise_8rgb(const unsigned char *s, unsigned char *t, size_t n)
{
    /* Source pixels are X, B, G, R in memory, and X is dropped. The low bits are cut off, not
       rounded: R 0x80 with G and B 0 becomes 0x80, and white becomes 0xE0 | 0x18 | 0x07 = 0xFF. */
    for (size_t i = 0; i < n; i++, s += 4)
        t[i] = (unsigned char)((s[3] & 0xE0) | ((s[1] >> 6) << 3) | (s[2] >> 5));
}

static void expand_8rgb_frame(const unsigned char *s, unsigned char *t, size_t n)
{
    /* Codecs may decode on several threads at once; pthread_once returns only when the table is
       complete, whichever thread builds it. */
    pthread_once(&init_8rgb_once, __mvInit8Bit);
    for (size_t i = 0; i < n; i++)
        memcpy(t + 4 * i, &expand_8rgb[s[i]], 4);
}

/* Opening */

static int set_param(clHandle h, int32_t id, int32_t value)
{
    CL(clSetParam(h, id, value));
    return 0;
}

/* Opens the decompressor first, then the compressor unless the codec is read-only. On failure the
   handles opened so far stay in c, and __mvCD_Create closes them through __mvCD_Destroy. */
static int __mvCD_OpenCodec(mvCodec *c)
{
    CL(clOpenDecompressor(c->schemeId, &c->decompressor));
    /* The wrappers further down take an MPEG-1 stream's parameters from its header, so no picture
       settings are made here and no compressor is opened. */
    if (c->mpeg)
        return 0;
    /* Parameter ids and values in pairs, shared by both handles; the 12 passed with it counts
       words, not pairs. An interlaced frame is coded as two fields, so the height is halved and
       rounded down: 241 rows give fields of 120. */
    int32_t block[12] = {
        0, c->width,
        1, c->interlacing ? c->height / 2 : c->height,
        2, c->packing == MV_PACK_GREY ? 4 : 1,
        5, 8,
        6, (int32_t)c->rate,
        16, c->orientation == DM_IMAGE_BOTTOM_TO_TOP ? 1 : 0,
    };
    CL(clSetParams(c->decompressor, block, 12));
    /* Qualities arrive as fractions and the library gets whole percentages, with the rest cut off:
       0.75 becomes 75. */
    int32_t spatial = (int32_t)(c->spatialQuality * 100.0f);
    int32_t temporal = (int32_t)(c->temporalQuality * 100.0f);
    int compact = strcmp(c->name, "Apple Compact Video") == 0;
    if (c->schemeId == CL_JPEG) {
        if (set_param(c->decompressor, CL_JPEG_QUALITY, spatial) != 0)
            return -1;
    } else if (keyed_scheme(c->name)) {
        if (set_param(c->decompressor, CL_SPATIAL_QUALITY, spatial) != 0 ||
            set_param(c->decompressor, CL_TEMPORAL_QUALITY, temporal) != 0)
            return -1;
        if (strcmp(c->name, "Apple Animation") == 0) {
            /* The id is looked up by name on the handle it will be used with, and again for the
               compressor below. CL can't be used because it throws the returned id away. */
            clErrorHandler old = cl_enter();
            int32_t id = clGetParamID(c->decompressor, "MV_IMAGE_CSIZE");
            cl_leave(old);
            if (checked(id) != 0 || set_param(c->decompressor, id, c->bitsPerPixel) != 0)
                return -1;
        }
        if (compact && (set_param(c->decompressor, CL_BITRATE, c->bitrate) != 0 ||
                        set_param(c->decompressor, CL_KEY_FRAME_DISTANCE, c->keyDistance) != 0))
            return -1;
    }
    /* The compressor stays NULL from here on; __mvCD_BufferSize then reports 0 and __mvCD_Compress
       refuses to run. */
    if (c->readOnly)
        return 0;
    CL(clOpenCompressor(c->schemeId, &c->compressor));
    CL(clSetParams(c->compressor, block, 12));
    if (c->schemeId == CL_JPEG)
        return set_param(c->compressor, CL_JPEG_QUALITY, spatial);
    if (strcmp(c->name, "Apple Animation") == 0) {
        /* The compressor writes the depth the track declares. */
        clErrorHandler old = cl_enter();
        int32_t id = clGetParamID(c->compressor, "MV_IMAGE_CSIZE");
        cl_leave(old);
        if (checked(id) != 0 || set_param(c->compressor, id, c->bitsPerPixel) != 0)
            return -1;
    }
    /* set_param returns 0 or -1, so the chain stops at the first failure and its truth value is
       turned back into -1. */
    if (compact)
        return set_param(c->compressor, CL_SPATIAL_QUALITY, spatial) ||
                       set_param(c->compressor, CL_TEMPORAL_QUALITY, temporal) ||
                       set_param(c->compressor, CL_BITRATE, c->bitrate) ||
                       set_param(c->compressor, CL_KEY_FRAME_DISTANCE, c->keyDistance)
                   ? -1
                   : 0;
    return 0;
}

/* Sends one all-zero frame through the new compressor and decompressor before real frames arrive.
   Only a failing size query or lack of memory counts as an error; the outcome of the trial itself
   is ignored. */
static int __mvCD_Prime(mvCodec *c)
{
    int32_t n;
    if (__mvCD_BufferSize(c, &n) != 0)
        return -1;
    void *frame = calloc(1, (size_t)c->frameBytes);
    /* malloc(0) may return NULL, which the check below would take for lack of memory, so at least
       one byte is requested. */
    void *block = malloc(n > 0 ? (size_t)n : 1);
    if (frame == NULL || block == NULL) {
        free(frame);
        free(block);
        return fail(MV_ERR_NO_MEMORY);
    }
    int32_t size = 0;
    int key;
    int saved = mvGetErrno();
    if (__mvCD_Compress(c, &size, &key, frame, n, block) == 0)
        __mvCD_Decompress(c, size, block, frame);
    /* Puts back the error number from before the trial, so a failed trial does not show up in it. */
    __mvSetErrno(saved);
    free(frame);
    free(block);
    return 0;
}

int __mvCD_Create(mvMovie movie, const char *name, int width, int height, int bitsPerPixel,
                  float rate, float spatialQuality, float temporalQuality, int bitrate,
                  int keyDistance, int packing, int interlacing, int orientation, mvCodec **out)
{
    /* The bound keeps width x height x 4 within 32 bits for frameBytes. 32768 x 16384 is 536870912
       pixels, one more than INT32_MAX / 4, and is refused. The product is formed in 64 bits so
       that the test itself can't overflow. */
    if (name == NULL || width <= 0 || height <= 0 || (int64_t)width * height > INT32_MAX / 4)
        return fail(MV_ERR_BAD_ARG);
    /* Zeroed memory leaves both handles and aux NULL, which lets __mvCD_Destroy take a codec that
       is only partly set up. */
    mvCodec *c = calloc(1, sizeof *c);
    if (c == NULL || (c->name = strdup(name)) == NULL) {
        free(c);
        return fail(MV_ERR_NO_MEMORY);
    }
    c->width = width;
    c->height = height;
    c->frameBytes = width * height * 4;
    c->packing = packing;
    c->bitsPerPixel = bitsPerPixel;
    /* Without a movie the codec counts as writable and gets a compressor. */
    c->readOnly = movie ? __mvMV_IsReadOnly(movie) : 0;
    c->spatialQuality = spatialQuality;
    c->temporalQuality = temporalQuality;
    c->rate = rate;
    c->bitrate = bitrate;
    c->interlacing = interlacing;
    c->orientation = orientation;
    c->keyDistance = keyDistance;
    c->mpeg = strcmp(name, "MPEG-1 Video") == 0 || strcmp(name, "MPEG-1 Audio") == 0;

    clErrorHandler old = cl_enter();
    /* Video schemes are searched first, so a name known to both classes resolves to the video one.
       "8RGB" is tried only after the library has rejected the name. */
    int id = clQuerySchemeFromName(CL_VIDEO, name);
    if (id < 0)
        id = clQuerySchemeFromName(CL_AUDIO, name);
    cl_leave(old);
    if (id >= 0) {
        c->kind = MV_CODEC_LIBRARY;
        c->schemeId = id;
    } else if (strcmp(name, "8RGB") == 0) {
        c->kind = MV_CODEC_8RGB;
    } else {
        __mvSetErrorDetail("Unsupported compression scheme: %s\n", name);
        __mvCD_Destroy(c);
        return fail(MV_ERR_COMPRESSION);
    }
    if (c->kind == MV_CODEC_LIBRARY) {
        if (__mvCD_OpenCodec(c) != 0) {
            /* __mvCD_Destroy can set the error number itself when a close fails, so the code of
               the original failure is kept and set again afterwards. */
            int code = mvGetErrno();
            __mvCD_Destroy(c);
            return fail(code);
        }
        /* The trial frame needs a compressor, which read-only and MPEG-1 codecs lack. JPEG and the
           four names in is_quicktime_scheme go without it as well. */
        if (!c->readOnly && id != CL_JPEG && !is_quicktime_scheme(name) && !c->mpeg &&
            __mvCD_Prime(c) != 0) {
            __mvCD_Destroy(c);
            return -1;
        }
    }
    /* Zero makes the first frame of a keyed scheme a key frame. */
    c->keyCountdown = 0;
    *out = c;
    return 0;
}

/* Accepts NULL and codecs that were only partly opened. A failing compressor close does not stop
   the decompressor from being closed. */
int __mvCD_Destroy(mvCodec *c)
{
    if (c == NULL)
        return 0;
    int failed = 0;
    if (c->compressor || c->decompressor) {
        clErrorHandler old = cl_enter();
        if (c->compressor && clCloseCompressor(c->compressor) < 0)
            failed = 1;
        if (c->decompressor && clCloseDecompressor(c->decompressor) < 0)
            failed = 1;
        cl_leave(old);
    }
    free(c->name);
    free(c->aux);
    free(c);
    return failed ? fail(MV_ERR_COMPRESSION) : 0;
}

int __mvCD_BufferSize(mvCodec *c, int32_t *bytes)
{
    switch (c->kind) {
    case MV_CODEC_LIBRARY:
        if (c->compressor == NULL) {
            *bytes = 0;
            return 0;
        } else {
            int32_t pair[2] = {CL_BUFFER_SIZE, 0};
            /* The size comes from the compressor, so it reflects the geometry and settings given
               to it in __mvCD_OpenCodec. */
            CL(clGetParams(c->compressor, pair, 2));
            *bytes = pair[1];
            return 0;
        }
    case MV_CODEC_8RGB:
        *bytes = c->width * c->height;
        return 0;
    default:
        *bytes = c->frameBytes + 1024;
        return 0;
    }
}

int __mvCD_Compress(mvCodec *c, int32_t *size, int *key, const void *frame, int32_t capacity,
                    void *target)
{
    if (c->kind == MV_CODEC_8RGB) {
        size_t n = (size_t)c->width * (size_t)c->height;
        /* The packed size is fixed at one byte per pixel, so a short target is refused before
           anything is written. */
        if ((int64_t)capacity < (int64_t)n)
            return fail(MV_ERR_BUFFER_SIZE);
        quantise_8rgb(frame, target, n);
        *size = (int32_t)n;
        *key = 1;
        return 0;
    }
    if (c->compressor == NULL) {
        __mvSetErrorDetail("%s: no compressor for a read-only movie\n", c->name);
        return fail(MV_ERR_COMPRESSION);
    }
    /* The capacity is told to the library before the call, since clCompress itself takes no limit
       for the target. */
    int32_t pair[2] = {CL_BUFFER_SIZE, capacity};
    CL(clSetParams(c->compressor, pair, 2));
    *key = 1;
    if (keyed_scheme(c->name)) {
        /* Counts down to the next key frame. With keyDistance 2 the first frame sees 0, becomes a
           key frame and sets the counter to 2; the next two see 2 and 1 and are predicted; the
           fourth sees 0 again. Key frames thus fall on 0, 3, 6, which is keyDistance + 1 apart. */
        int32_t countdown = c->keyCountdown--;
        if (countdown > 0) {
            if (set_param(c->compressor, CL_FRAME_TYPE, CL_PREDICTED_FRAME) != 0)
                return -1;
            *key = 0;
        } else {
            if (set_param(c->compressor, CL_FRAME_TYPE, CL_KEY_FRAME) != 0)
                return -1;
            c->keyCountdown = c->keyDistance;
        }
    }
    /* With interlacing the library is asked for two images, the fields of half height set up when
       the codec was opened. */
    CL(clCompress(c->compressor, c->interlacing ? 2 : 1, frame, size, target));
    return 0;
}

int __mvCD_Decompress(mvCodec *c, int32_t size, const void *stored, void *target)
{
    if (c->kind == MV_CODEC_8RGB) {
        size_t n = (size_t)c->width * (size_t)c->height;
        /* Exactly n bytes are read, so a shorter frame is refused, while bytes beyond n are
           ignored. */
        if (size < 0 || (size_t)size < n) {
            __mvSetErrorDetail("8RGB: frame of %d bytes\n", (int)size);
            return fail(MV_ERR_COMPRESSION);
        }
        expand_8rgb_frame(stored, target, n);
        return 0;
    }
    if (c->decompressor == NULL)
        return fail(MV_ERR_COMPRESSION);
    CL(clDecompress(c->decompressor, c->interlacing ? 2 : 1, size, stored, target));
    return 0;
}

int __mvCD_GetOrientation(mvCodec *c)
{
    return c->orientation;
}

int __mvCD_SetOrientation(mvCodec *c, int orientation)
{
    int32_t v = orientation == DM_IMAGE_BOTTOM_TO_TOP ? 1 : 0;
    /* 8RGB has no library handles, so for it the orientation is only recorded. */
    if (c->kind == MV_CODEC_LIBRARY) {
        if (c->compressor && set_param(c->compressor, CL_ORIENTATION, v) != 0)
            return -1;
        if (c->decompressor && set_param(c->decompressor, CL_ORIENTATION, v) != 0)
            return -1;
    }
    c->orientation = orientation;
    return 0;
}

int __mvCD_DeliveredPacking(const mvCodec *c)
{
    /* 8RGB expands to four bytes per pixel even when the track's packing is grey, so only library
       codecs can deliver grey. */
    return c->kind == MV_CODEC_LIBRARY && c->packing == MV_PACK_GREY ? MV_PACK_GREY
                                                                      : MV_PACK_XBGR;
}

/* MPEG-1 wrappers */

static int header_size(int scheme, int32_t *size)
{
    /* The question is put to the scheme, not to an open handle, so the answer is available before
       any header has been read. */
    clErrorHandler old = cl_enter();
    int n = clQueryMaxHeaderSize(scheme);
    cl_leave(old);
    if (checked(n) != 0)
        return -1;
    *size = n;
    return 0;
}

int __mvCD_MPEG1Video_GetHeaderSize(mvCodec *c, int32_t *size)
{
    (void)c;
    return header_size(CL_MPEG1_VIDEO, size);
}

int __mvCD_MPEG1Audio_GetHeaderSize(mvCodec *c, int32_t *size)
{
    (void)c;
    return header_size(CL_MPEG1_AUDIO, size);
}

/* Must run before QueryData and LoadData, which work on the ring created here. The header goes in
   first, and then the decompressor is asked for the buffer size from which the ring is made. A
   failure leaves streamBuffer and streamData as they were. */
static int read_header(mvCodec *c, int32_t size, const void *header)
{
    CL(clReadHeader(c->decompressor, size, header));
    clErrorHandler old = cl_enter();
    int32_t n = clGetParam(c->decompressor, CL_BUFFER_SIZE);
    void *data = NULL;
    clBufferHandle b = n < 0 ? NULL : clCreateBuf(c->decompressor, 2, 1, n, &data);
    cl_leave(old);
    if (b == NULL)
        return fail(MV_ERR_COMPRESSION);
    c->streamBuffer = b;
    c->streamData = data;
    return 0;
}

int __mvCD_MPEG1Video_ReadHeader(mvCodec *c, int32_t size, const void *header)
{
    return read_header(c, size, header);
}

int __mvCD_MPEG1Audio_ReadHeader(mvCodec *c, int32_t size, const void *header)
{
    return read_header(c, size, header);
}

/* Tells the caller which part of the file to read and where to put it. Up to freeBytes go to wpos
   and the rest to start, the beginning of the ring: with 1000 wanted and 600 free, 600 go to wpos
   and 400 to start. LoadData must follow with the total. */
static int query_data(mvCodec *c, int32_t *offset, int32_t *wanted, void **wpos, void **start,
                      int32_t *freeBytes)
{
    int32_t pairs[4] = {(int32_t)0x80000005u, 0, (int32_t)0x80000006u, 0};
    CL(clGetParams(c->decompressor, pairs, 4));
    *offset = pairs[1];
    *wanted = pairs[3];
    int wrap = 0;
    clErrorHandler old = cl_enter();
    int n = clQueryFree(c->streamBuffer, pairs[3], wpos, &wrap);
    cl_leave(old);
    if (checked(n) != 0)
        return -1;
    *freeBytes = n;
    *start = c->streamData;
    return 0;
}

int __mvCD_MPEG1Video_QueryData(mvCodec *c, int32_t *offset, int32_t *wanted, void **wpos,
                                void **start, int32_t *freeBytes)
{
    return query_data(c, offset, wanted, wpos, start, freeBytes);
}

int __mvCD_MPEG1Audio_QueryData(mvCodec *c, int32_t *offset, int32_t *wanted, void **wpos,
                                void **start, int32_t *freeBytes)
{
    return query_data(c, offset, wanted, wpos, start, freeBytes);
}

int __mvCD_MPEG1Video_LoadData(mvCodec *c, int32_t bytes)
{
    /* Makes bytes already copied into the ring available to the decoder, so it comes after the
       copying. The amount covers both pieces if the data wrapped. */
    CL(clUpdateHead(c->streamBuffer, bytes));
    return 0;
}

int __mvCD_MPEG1Audio_LoadData(mvCodec *c, int32_t bytes)
{
    /* Only the ring is touched, and it works the same way for both kinds of stream. */
    return __mvCD_MPEG1Video_LoadData(c, bytes);
}

int __mvCD_MPEG1Video_SetMode(mvCodec *c, int mode)
{
    return set_param(c->decompressor, (int32_t)0x8000001bu, mode);
}

int __mvCD_MPEG1Video_SetFrame(mvCodec *c, int frame)
{
    return set_param(c->decompressor, (int32_t)0x80000002u, frame);
}

int __mvCD_MPEG1Audio_SetFrames(mvCodec *c, int first, int count)
{
    if (set_param(c->decompressor, (int32_t)0x80000002u, first) != 0)
        return -1;
    return set_param(c->decompressor, (int32_t)0x80000003u, count);
}

int __mvCD_MPEG1Audio_SetBandwidth(mvCodec *c, int bandwidth)
{
    return set_param(c->decompressor, (int32_t)0x80000018u, bandwidth);
}

int __mvCD_MPEG1_GetStreamParams(mvCodec *c, int32_t *pairs, int count)
{
    CL(clGetParams(c->decompressor, pairs, count));
    return 0;
}

/* Queries without the handler: the value itself. */
static int quiet_get(mvCodec *c, int32_t id)
{
    /* cl_enter is not used because it would install the layer's handler, which overwrites the
       error detail. A negative result is returned as it is, without setting the error number. */
    pthread_mutex_lock(&cl_lock);
    clErrorHandler old = clSetErrorHandler(NULL);
    int v = clGetParam(c->decompressor, id);
    clSetErrorHandler(old);
    pthread_mutex_unlock(&cl_lock);
    return v;
}

int __mvCD_MPEG1Video_GetTimeEstimate(mvCodec *c)
{
    return quiet_get(c, (int32_t)0x8000001cu);
}

int __mvCD_MPEG1Video_GetFrameType(mvCodec *c)
{
    return quiet_get(c, CL_FRAME_TYPE);
}

int __mvCD_MPEG1Video_Decompress(mvCodec *c, void *target, int32_t *frameType, int32_t *finished,
                                 int32_t *endOfStream, int32_t *frameNumber)
{
    /* No input is passed: the compressed data comes from the ring filled through LoadData. One
       call need not complete a frame, so callers repeat query, load and decompress until finished
       or endOfStream is set. */
    CL(clDecompress(c->decompressor, 1, 0, NULL, target));
    int32_t pairs[8] = {CL_FRAME_TYPE, 0, (int32_t)0x80000007u, 0, (int32_t)0x80000000u, 0, 17, 0};
    /* The state is read in a second locked step. Another thread using the same codec could slip in
       between, so a stream must be driven by one thread at a time. */
    CL(clGetParams(c->decompressor, pairs, 8));
    *frameType = pairs[1];
    *finished = pairs[3];
    *endOfStream = pairs[5];
    *frameNumber = pairs[7];
    return 0;
}

int __mvCD_MPEG1Audio_Decompress(mvCodec *c, int frames, void *target, int32_t *finished,
                                 int32_t *endOfStream, int32_t *frameNumber)
{
    /* Works from the ring as the video call does; frames is the length of the run, which the
       caller also gave to SetFrames. */
    CL(clDecompress(c->decompressor, frames, 0, NULL, target));
    int32_t pairs[6] = {(int32_t)0x80000007u, 0, (int32_t)0x80000000u, 0, 17, 0};
    CL(clGetParams(c->decompressor, pairs, 6));
    *finished = pairs[1];
    *endOfStream = pairs[3];
    *frameNumber = pairs[5];
    return 0;
}
