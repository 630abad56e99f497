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
 * Schemes that only decode fail to open a compressor: MPEG-1 video and
 * audio, Compact Video ("Apple Compact Video") and Apple Video.  Compact
 * Video and Apple Video frames are decoded by clDecompress like any other
 * (frames as the container stores them, pictures of the size set; Apple
 * Video's 5-bit values expand as v << 3 | v >> 2); each handle keeps the
 * previous picture they predict from.
 *
 * MPEG-1 video and audio, Compact Video and Apple Video are decoded by
 * libavcodec in the library's codec module, a shared object loaded when a
 * handle of one of them is first opened (kestrin-codecs.so, beside the
 * library in the build tree or in lib/kestrin where it is installed) and
 * kept for the life of the process.  Without the module their handles open
 * but every header read and decode fails with CL_ERR_NOT_SUPPORTED; other
 * schemes do not need it.  Test seam: KESTRIN_CODEC_MODULE names the
 * module's file instead (read with secure_getenv).
 *
 * MPEG-1 streams (system streams of packs and packets, or bare video or
 * audio streams) are read in place, by pulling: the MPEG-1 handles are
 * never given whole frames but ask for file bytes.
 *
 *  1. Probe: clOpenDemux(CL_MPEG1_SYSTEM) and clReadHeader with the first
 *     clQueryMaxHeaderSize(CL_MPEG1_SYSTEM) (256 KiB) bytes of the file
 *     (fewer when the file is shorter).  Then CL_MPEG_STREAM_KIND is
 *     CL_MPEG_KIND_AUDIO, _VIDEO or _SYSTEM, and CL_MPEG_VIDEO_STREAMS and
 *     CL_MPEG_AUDIO_STREAMS count the streams (a bare stream counts 1).
 *     A header that is no MPEG-1 stream fails with CL_ERR_BAD_DATA.
 *  2. Decoder: clOpenDecompressor(CL_MPEG1_VIDEO or CL_MPEG1_AUDIO) and
 *     clReadHeader with the first clQueryMaxHeaderSize bytes of the same
 *     file (system or bare stream; the decoder takes the first video or
 *     audio stream).  It sets, for video: CL_WIDTH, CL_HEIGHT, CL_RATE
 *     (float bits: 23.976 ... 60), CL_MPEG_PIXEL_ASPECT (float bits, width
 *     over height of one pixel); for audio: CL_AUDIO_CHANNELS (1 or 2),
 *     CL_AUDIO_WIDTH (16), CL_RATE (float bits); for both CL_BUFFER_SIZE,
 *     the ring size to create.  A header read again starts the handle
 *     over.
 *  3. Ring: clCreateBuf(handle, 2, 1, clGetParam(handle, CL_BUFFER_SIZE),
 *     &start).  The ring is the only way bytes reach the decoder.
 *  4. Request: video sets CL_MPEG_MODE and CL_MPEG_FRAME (frame numbers
 *     count from 0 in display order); audio sets CL_MPEG_FRAME (the first
 *     sample frame) and CL_MPEG_FRAME_COUNT (sample frames wanted; at most
 *     the count given to clDecompress), and may set CL_MPEG_BANDWIDTH
 *     (0..3, 3 the cheapest: codes 0 to 2 decode at full quality here;
 *     3, for sound nobody hears, decodes nothing but counts the frames
 *     from their headers and writes silence).
 *  5. Feeding loop, until CL_MPEG_FINISHED or CL_MPEG_END_OF_STREAM is 1:
 *     clGetParams of CL_MPEG_WANT_OFFSET and CL_MPEG_WANT_BYTES gives the
 *     file offset to read from and the most bytes to read (0: none needed
 *     now); clQueryFree(ring, wanted, &wpos, &wrap) the room before the
 *     ring's wrap; the caller reads min(wanted, the bytes left in the
 *     file) bytes from that offset to wpos (the part beyond the room to
 *     start), tells the count with clUpdateHead (0 may be told or left
 *     out), and calls clDecompress(handle, frames, 0, NULL, target).  The
 *     handle takes every byte of the ring on each clDecompress.  A call
 *     that wanted bytes and got none means the file ends there: what is
 *     buffered is decoded and then the stream ends.  The offset asked for
 *     may go back (a restart) at any query; bytes must come from exactly
 *     that offset.
 *  6. Results (clGetParams after each clDecompress): CL_MPEG_FINISHED 1
 *     when the request is done; CL_MPEG_END_OF_STREAM 1 when the stream
 *     ended before it (the request is then over too); CL_MPEG_REACHED,
 *     for video the frames known to exist so far (at the end of the
 *     stream: the frame count), for audio the sample frame after the last
 *     one written (at the end: the stream's sample count); CL_FRAME_TYPE
 *     (video) the type of the frame written: CL_MPEG_I_FRAME, _P_ or _B_.
 *
 * Video modes: CL_MPEG_MODE_DISPLAY (0) and CL_MPEG_MODE_NEXT (1) both
 * write frame CL_MPEG_FRAME as width x height x 4 bytes X,B,G,R (X 255),
 * bottom row first, into target.  The handle keeps an index of every
 * picture it has seen (offset, type, display number): the next frame in
 * order continues the decoder; any other starts over at the I picture
 * before it (the decoder is flushed); a frame not seen yet is reached by
 * decoding forward.  Asking for the frame last written writes it again.
 * CL_MPEG_MODE_QUERY (2) never writes target: CL_FRAME_TYPE gives the type
 * of frame CL_MPEG_FRAME when it has been seen (0 otherwise) and
 * CL_MPEG_ESTIMATE the milliseconds decoding it would take from where the
 * decoder stands (at least 1 when anything is to decode); clDecompress in
 * this mode only indexes the stream up to that frame (finished when it is
 * seen).
 *
 * Audio: clDecompress writes CL_MPEG_FRAME_COUNT sample frames of
 * CL_AUDIO_CHANNELS interleaved native 16-bit samples from sample frame
 * CL_MPEG_FRAME on, at the same target on every call of one request;
 * sample frames past the end of the stream are written as 0.  Requests
 * that follow one another continue the decoder; others start over a few
 * frames before the first sample (positions from the handle's index of
 * frame headers).  A negative first sample frame ends at once (target
 * zeroed).
 *
 * Damaged data: bytes that are no packet or picture are skipped; a
 * picture or audio frame the decoder cannot decode, or a picture of
 * another size than the header's, fails clDecompress with CL_ERR_BAD_DATA
 * and leaves target as it was; a cut stream ends with end of stream.
 * Files are read up to 2 GiB (offsets are 32-bit).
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

#define CL_MPEG_END_OF_STREAM ((int32_t)0x80000000u)
#define CL_MPEG_STREAM_KIND ((int32_t)0x80000001u)
#define CL_MPEG_FRAME ((int32_t)0x80000002u)
#define CL_MPEG_FRAME_COUNT ((int32_t)0x80000003u)
#define CL_MPEG_WANT_OFFSET ((int32_t)0x80000005u)
#define CL_MPEG_WANT_BYTES ((int32_t)0x80000006u)
#define CL_MPEG_FINISHED ((int32_t)0x80000007u)
/* Of the demultiplexer: audio streams; of the audio decoder: bandwidth. */
#define CL_MPEG_AUDIO_STREAMS ((int32_t)0x80000018u)
#define CL_MPEG_BANDWIDTH ((int32_t)0x80000018u)
#define CL_MPEG_VIDEO_STREAMS ((int32_t)0x80000019u)
#define CL_MPEG_MODE ((int32_t)0x8000001bu)
#define CL_MPEG_ESTIMATE ((int32_t)0x8000001cu)
enum {
    CL_AUDIO_CHANNELS = 4,
    CL_AUDIO_WIDTH = 5,
    CL_MPEG_REACHED = 17,
    CL_MPEG_PIXEL_ASPECT = 27
};
enum { CL_MPEG_KIND_AUDIO = 0, CL_MPEG_KIND_VIDEO = 1, CL_MPEG_KIND_SYSTEM = 2 };
enum { CL_MPEG_MODE_DISPLAY = 0, CL_MPEG_MODE_NEXT = 1, CL_MPEG_MODE_QUERY = 2 };
enum { CL_MPEG_I_FRAME = 1, CL_MPEG_P_FRAME = 2, CL_MPEG_B_FRAME = 3 };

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
/* The MPEG-1 system demultiplexer (scheme CL_MPEG1_SYSTEM only): a handle
 * for clReadHeader and clGetParam. */
int clOpenDemux(int scheme, clHandle *handle);
int clCloseDemux(clHandle handle);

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
 * 1 bytes).  The MPEG-1 schemes take no input here (size 0, in NULL): see
 * the feeding loop above; frames is then 1 for video and the sample
 * frames out holds for audio. */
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
