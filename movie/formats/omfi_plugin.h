/* The OMF Interchange toolkit plug-in: the records it exchanges with the
 * movie library and its 24 entry points, shared by the library and by any
 * plug-in.
 *
 * A plug-in is a shared object exporting every name of
 * MV_OMFI_ENTRY_POINTS with the matching type below.  File handles are the
 * plug-in's own; 0 means none.  Calls that can fail leave their error in
 * omfiGetErrorCode() (0: none), whose text omfiGetErrorString() gives.
 * Records returned by the plug-in stay valid until the next call on the same
 * file.
 */
#ifndef MOVIE_FORMATS_OMFI_PLUGIN_H
#define MOVIE_FORMATS_OMFI_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Media kinds of omfmGetNthMediaDesc. */
enum { MV_OMFI_KIND_NONE = 0, MV_OMFI_KIND_AUDIO = 1, MV_OMFI_KIND_VIDEO = 2 };

/* Pixel formats, frame layouts and compressions of a video media. */
enum { MV_OMFI_PIXEL_UNKNOWN = 0, MV_OMFI_PIXEL_RGB = 1, MV_OMFI_PIXEL_YUV422 = 2 };
enum {
    MV_OMFI_LAYOUT_OTHER = 0,
    MV_OMFI_LAYOUT_FULL = 1,        /* one image per frame */
    MV_OMFI_LAYOUT_ONE_FIELD = 2,   /* one field per sample, shown twice */
    MV_OMFI_LAYOUT_TWO_FIELDS = 3   /* two fields in one sample */
};
enum { MV_OMFI_UNCOMPRESSED = 0, MV_OMFI_JPEG = 1 };

/* The media descriptor. */
typedef struct mvOmfiMediaDesc {
    int32_t pixelFormat;
    int32_t layout;
    int16_t width;
    int16_t height;             /* of one field for layouts 2 and 3 */
    int32_t editRateNum;
    int32_t editRateDen;
    int16_t bitsPerPixel;       /* 24 RGB, 16 YUV 4:2:2 */
    int32_t compression;
    int32_t jpegTableId;        /* 0: none */
    const char *fileName;
} mvOmfiMediaDesc;

/* The video information record of the current video media. */
typedef struct mvOmfiVideoInfo {
    int32_t frameSize;              /* bytes of one uncompressed sample */
    int32_t sampleCount;            /* samples of the media */
    const int32_t *sampleOffsets;   /* JPEG: sampleCount + 1 starts, the
                                     * last one the end of the data */
    int32_t tableWord;              /* handed to OMPutTIFDJPEGTableID */
    int32_t editRateNum;
    int32_t editRateDen;
    int32_t readLimit;              /* set by the library before a
                                     * two-field read */
} mvOmfiVideoInfo;

/* The audio information record of the current audio media. */
typedef struct mvOmfiAudioInfo {
    int32_t sampleFrames;
    int32_t bytesPerFrame;
} mvOmfiAudioInfo;

typedef void *mvOmfiFile;

typedef int32_t (*omfmGetNumMediaObjectsFunc)(mvOmfiFile file);
typedef int32_t (*omfiGetErrorCodeFunc)(void);
typedef const char *(*omfiGetErrorStringFunc)(int32_t code);
typedef int32_t (*omfmGetNthMediaDescFunc)(mvOmfiFile file, int32_t index, int32_t *kind,
                                           mvOmfiMediaDesc *desc, int32_t *word);
typedef int32_t (*omfmSetMediaDescFunc)(mvOmfiFile file, int32_t kind, mvOmfiMediaDesc *desc,
                                        int32_t zero, int32_t *word);
typedef int32_t (*omfmSoftwareCodecFunc)(mvOmfiFile file, int32_t on);
typedef int32_t (*omfmGetNumSamplesFunc)(mvOmfiFile file);
typedef mvOmfiAudioInfo *(*omfGetAudioInfoStructFunc)(mvOmfiFile file);
typedef mvOmfiVideoInfo *(*omfGetVideoInfoStructFunc)(mvOmfiFile file);
/* Fills the 64-byte quantisation table of component 0 or 1. */
typedef int32_t (*omfmGetJPEGComprTablesFunc)(mvOmfiFile file, int32_t component,
                                              unsigned char *table, int32_t *unused1,
                                              int32_t *unused2);
typedef int32_t (*omfmTIFFSetFrameNumberFunc)(mvOmfiFile file, int32_t frame);
/* Reads up to bytes bytes of the current sample; returns the count read. */
typedef int32_t (*omfmReadSamplesFunc)(mvOmfiFile file, int32_t count, void *buffer,
                                       int32_t bytes, int32_t *word);
typedef int32_t (*omfmWriteSamplesFunc)(mvOmfiFile file, int32_t count, const void *data,
                                        int32_t bytes);
typedef int32_t (*OMGetTIFFDataFunc)(void);
typedef int32_t (*omfmAudioSetSampleNumberFunc)(mvOmfiFile file, int32_t sample);
typedef int32_t (*omfiBeginSessionFunc)(void);
typedef int32_t (*omfiEndSessionFunc)(void);
typedef mvOmfiFile (*omfiOpenFileFunc)(const char *name);
typedef mvOmfiFile (*omfiCreateFileFunc)(const char *name);
typedef int32_t (*omfmCleanupFunc)(mvOmfiFile file);
typedef int32_t (*omfiCloseFileFunc)(mvOmfiFile file);
typedef int32_t (*OMExactEditRateFromFloatFunc)(double rate, int32_t *num, int32_t *den);
typedef int32_t (*omfmSetJPEGComprTablesFunc)(mvOmfiFile file, int32_t component,
                                              const unsigned char *table, int32_t a, int32_t b,
                                              int32_t size, int32_t c, int32_t d);
typedef int32_t (*OMPutTIFDJPEGTableIDFunc)(int32_t word, const int32_t *id);

/* The entry points in binding order: X(name) once each. */
#define MV_OMFI_ENTRY_POINTS(X) \
    X(omfmGetNumMediaObjects)   \
    X(omfiGetErrorCode)         \
    X(omfiGetErrorString)       \
    X(omfmGetNthMediaDesc)      \
    X(omfmSetMediaDesc)         \
    X(omfmSoftwareCodec)        \
    X(omfmGetNumSamples)        \
    X(omfGetAudioInfoStruct)    \
    X(omfGetVideoInfoStruct)    \
    X(omfmGetJPEGComprTables)   \
    X(omfmTIFFSetFrameNumber)   \
    X(omfmReadSamples)          \
    X(omfmWriteSamples)         \
    X(OMGetTIFFData)            \
    X(omfmAudioSetSampleNumber) \
    X(omfiBeginSession)         \
    X(omfiEndSession)           \
    X(omfiOpenFile)             \
    X(omfiCreateFile)           \
    X(omfmCleanup)              \
    X(omfiCloseFile)            \
    X(OMExactEditRateFromFloat) \
    X(omfmSetJPEGComprTables)   \
    X(OMPutTIFDJPEGTableID)

#ifdef __cplusplus
}
#endif

#endif
