/*
 * Compression library: image and sound compression schemes behind opaque
 * compressor and decompressor handles.
 *
 * Calls that return an int give a non-negative value on success and a
 * negative one on failure; calls that return a handle give NULL.  Every
 * failure first calls the current error handler with (handle or NULL, error
 * code, printf format, arguments); the handler is process-wide and
 * clSetErrorHandler returns the one it replaces.  Without a handler the
 * failure is silent.
 *
 * Parameters are (id, value) pairs of 32-bit words; float values travel as
 * their 32-bit IEEE patterns.  Parameter ids of image schemes:
 *   CL_WIDTH (0), CL_HEIGHT (1, the height of one field when frames are
 *   given as two fields), CL_FORMAT (2: CL_FORMAT_XBGR bytes X,B,G,R or
 *   CL_FORMAT_GREY one byte), 5 bits per component (8), CL_RATE (6),
 *   CL_BUFFER_SIZE (10: get = the largest compressed frame; set on a
 *   compressor = the capacity of the next output), CL_FRAME_TYPE (13:
 *   CL_KEY_FRAME or CL_PREDICTED_FRAME, for the next compressed frame),
 *   CL_ORIENTATION (16: 1 = the first row in memory is the bottom row of
 *   the picture; 0 = the top row), 28 bit rate, 29 spatial and 30 temporal
 *   quality (0..100), 31 key-frame distance, CL_JPEG_QUALITY (0..100).
 *
 * Limits: a decompressor writes at most width x height x (4 or 1) bytes per
 * frame and fails on a picture of another size than set; a compressor
 * never writes past CL_BUFFER_SIZE bytes (it fails instead).  Temporal
 * schemes keep their own reference picture, so successive frames may be
 * decoded into different buffers.  A frame count of 2 means two fields
 * back to back, each of the set height.  Handles belong to one thread at a
 * time; different handles may be used from different threads.
 *
 * Schemes that only decode fail to open a compressor.
 */
#ifndef PLATFORM_COMPRESS_COMPRESS_H
#define PLATFORM_COMPRESS_COMPRESS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *clHandle;
typedef void *clBufferHandle;
typedef void (*clErrorHandler)(clHandle handle, int code, const char *format, ...);

/* Scheme classes. */
enum { CL_AUDIO = 0, CL_VIDEO = 1 };

/* Scheme ids the callers know. */
enum {
    CL_MPEG1_AUDIO = 5,
    CL_MPEG1_SYSTEM = 0x4000,
    CL_JPEG = 0x8002,
    CL_MPEG1_VIDEO = 0x8003
};

/* Parameter ids. */
enum {
    CL_WIDTH = 0,
    CL_HEIGHT = 1,
    CL_FORMAT = 2,
    CL_COMPONENT_BITS = 5,
    CL_RATE = 6,
    CL_BUFFER_SIZE = 10,
    CL_FRAME_TYPE = 13,
    CL_ORIENTATION = 16,
    CL_BITRATE = 28,
    CL_SPATIAL_QUALITY = 29,
    CL_TEMPORAL_QUALITY = 30,
    CL_KEY_FRAME_DISTANCE = 31
};
#define CL_JPEG_QUALITY ((int32_t)0x80000000u)

enum { CL_FORMAT_XBGR = 1, CL_FORMAT_GREY = 4 };
enum { CL_KEY_FRAME = 1, CL_PREDICTED_FRAME = 2 };

/* Error codes given to the handler. */
enum {
    CL_ERR_BAD_SCHEME = -1,
    CL_ERR_BAD_HANDLE = -2,
    CL_ERR_BAD_PARAM = -3,
    CL_ERR_BAD_DATA = -4,
    CL_ERR_NO_SPACE = -5,
    CL_ERR_NO_MEMORY = -6,
    CL_ERR_NOT_SUPPORTED = -7
};

/* Installs handler (NULL: none) and returns the previous one. */
clErrorHandler clSetErrorHandler(clErrorHandler handler);

/* The id of the scheme called name in class CL_VIDEO or CL_AUDIO; negative
 * when the class has no such scheme. */
int clQuerySchemeFromName(int schemeClass, const char *name);

/* Opens a handle of scheme id in *handle; negative (and *handle NULL) on
 * failure.  The handle is the caller's until closed. */
int clOpenCompressor(int scheme, clHandle *handle);
int clOpenDecompressor(int scheme, clHandle *handle);
int clCloseCompressor(clHandle handle);
int clCloseDecompressor(clHandle handle);

/* pairs holds count / 2 (id, value) words.  Set stores every value; get
 * replaces every value with the handle's current one. */
int clSetParams(clHandle handle, int32_t *pairs, int count);
int clGetParams(clHandle handle, int32_t *pairs, int count);
int clSetParam(clHandle handle, int32_t id, int32_t value);
/* The value itself (a negative value of a parameter is indistinguishable
 * from a failure). */
int32_t clGetParam(clHandle handle, int32_t id);
/* The id of a scheme parameter known by name, negative when unknown. */
int32_t clGetParamID(clHandle handle, const char *name);

/* Compresses frames (1, or 2 fields) from frame into out; *size is the
 * byte count written.  The key or predicted choice is CL_FRAME_TYPE. */
int clCompress(clHandle handle, int frames, const void *frame, int32_t *size, void *out);
/* Decompresses size bytes of in into out (frames x width x height x 4 or
 * 1 bytes). */
int clDecompress(clHandle handle, int frames, int32_t size, const void *in, void *out);

/* The number of header bytes clReadHeader may need for scheme. */
int clQueryMaxHeaderSize(int scheme);
/* Reads the stream's header and sets the handle's parameters from it;
 * the number of bytes used. */
int clReadHeader(clHandle handle, int32_t size, const void *header);

/* Stream rings: a ring of size bytes fed by the caller and read by the
 * handle's decompressor (kind 2 = data, blocks of 1 byte).  *data is the
 * first byte of the ring; NULL on failure.  The ring is freed with the
 * handle. */
clBufferHandle clCreateBuf(clHandle handle, int kind, int blocking, int size, void **data);
/* Free bytes from the write position up to the wrap (at most want, 0 for
 * any); *wpos is where to write, *wrap the free bytes after the wrap. */
int clQueryFree(clBufferHandle buf, int want, void **wpos, int *wrap);
/* Marks count bytes as written. */
int clUpdateHead(clBufferHandle buf, int count);

#ifdef __cplusplus
}
#endif

#endif
