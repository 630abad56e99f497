/* The codec layer: one handle per compressed image track or MPEG-1 stream,
 * over a compression-library scheme (kind 6) or the library's own "8RGB"
 * scheme (kind 9).  Failures set the movie error number (2004 no memory,
 * 2022 a compression-library failure, its message in the error detail) and
 * return -1.  Calls into the compression library are serialised by one
 * process-wide lock, which also guards the error detail they write. */
#ifndef MOVIE_MEDIA_CODEC_H
#define MOVIE_MEDIA_CODEC_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MV_CODEC_LIBRARY = 6, MV_CODEC_8RGB = 9 };

typedef struct mvCodec {
    int32_t width, height;
    int32_t frameBytes;         /* width x height x 4 */
    int32_t packing;
    int32_t kind;
    char *name;                 /* owned */
    int32_t schemeId;
    int32_t bitsPerPixel;
    int32_t readOnly;           /* no compressor */
    float spatialQuality, temporalQuality;
    float rate;
    int32_t bitrate;
    int32_t interlacing;        /* non-zero: two fields per frame */
    int32_t orientation;
    void *aux;                  /* owned */
    int32_t keyCountdown;
    int32_t keyDistance;
    int32_t mpeg;
    void *streamBuffer;
    void *streamData;
    void *compressor, *decompressor;
} mvCodec;

/* A codec for scheme `name`; *out is set only on success.  A name neither
 * class of the library knows, other than "8RGB", gives 2022 with the
 * detail "Unsupported compression scheme: <name>\n". */
int __mvCD_Create(mvMovie movie, const char *name, int width, int height, int bitsPerPixel,
                  float rate, float spatialQuality, float temporalQuality, int bitrate,
                  int keyDistance, int packing, int interlacing, int orientation, mvCodec **out);
/* Closes both handles and frees everything, even after a failing close
 * (then 2022 and -1). */
int __mvCD_Destroy(mvCodec *codec);
/* The capacity one compressed frame needs (0 for a read-only library
 * codec). */
int __mvCD_BufferSize(mvCodec *codec, int32_t *bytes);
/* Compresses one RGBX frame (two fields when interlaced) into at most
 * capacity bytes of target. */
int __mvCD_Compress(mvCodec *codec, int32_t *size, int *key, const void *frame, int32_t capacity,
                    void *target);
/* Decompresses size stored bytes into the frame the codec delivers
 * (__mvCD_DeliveredPacking, width x height). */
int __mvCD_Decompress(mvCodec *codec, int32_t size, const void *stored, void *target);
int __mvCD_GetOrientation(mvCodec *codec);
int __mvCD_SetOrientation(mvCodec *codec, int orientation);
/* The packing of decompressed frames: 1005 for grey codecs, else 1001. */
int __mvCD_DeliveredPacking(const mvCodec *codec);

/* Brackets direct calls into the compression library (the MPEG-1 probe of
 * the file reader): takes the layer's lock and installs its error handler,
 * which writes the library's messages into the error detail; Unlock puts
 * back the handler that was there.  No codec call may run in between. */
void __mvCD_LockLibrary(void);
void __mvCD_UnlockLibrary(void);

/* MPEG-1 streams through the decompressor and its stream ring. */
int __mvCD_MPEG1Video_GetHeaderSize(mvCodec *codec, int32_t *size);
int __mvCD_MPEG1Audio_GetHeaderSize(mvCodec *codec, int32_t *size);
int __mvCD_MPEG1Video_ReadHeader(mvCodec *codec, int32_t size, const void *header);
int __mvCD_MPEG1Audio_ReadHeader(mvCodec *codec, int32_t size, const void *header);
int __mvCD_MPEG1Video_QueryData(mvCodec *codec, int32_t *fileOffset, int32_t *wanted,
                                void **writePos, void **dataStart, int32_t *freeBytes);
int __mvCD_MPEG1Audio_QueryData(mvCodec *codec, int32_t *fileOffset, int32_t *wanted,
                                void **writePos, void **dataStart, int32_t *freeBytes);
int __mvCD_MPEG1Video_LoadData(mvCodec *codec, int32_t bytes);
int __mvCD_MPEG1Audio_LoadData(mvCodec *codec, int32_t bytes);
int __mvCD_MPEG1Video_SetMode(mvCodec *codec, int mode);
int __mvCD_MPEG1Video_SetFrame(mvCodec *codec, int frame);
int __mvCD_MPEG1Audio_SetFrames(mvCodec *codec, int first, int count);
int __mvCD_MPEG1Audio_SetBandwidth(mvCodec *codec, int bandwidth);
/* The stream's parameters as its header set them (compression-library
 * ids and values in pairs, count words), e.g. the picture size or the
 * channels the decoder writes. */
int __mvCD_MPEG1_GetStreamParams(mvCodec *codec, int32_t *pairs, int count);
int __mvCD_MPEG1Video_GetTimeEstimate(mvCodec *codec);
int __mvCD_MPEG1Video_GetFrameType(mvCodec *codec);
int __mvCD_MPEG1Video_Decompress(mvCodec *codec, void *target, int32_t *frameType,
                                 int32_t *finished, int32_t *endOfStream, int32_t *frameNumber);
int __mvCD_MPEG1Audio_Decompress(mvCodec *codec, int frames, void *target, int32_t *finished,
                                 int32_t *endOfStream, int32_t *frameNumber);

#ifdef __cplusplus
}
#endif

#endif
