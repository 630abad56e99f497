/* MPEG-1 files: system streams and bare video streams, played in place.
 *
 * The reader only probes the stream through the compression library's
 * MPEG-1 schemes (the demultiplexer for the kind of stream and its stream
 * counts, the video and audio decoders for their basic parameters) and
 * builds a read-only movie with one image track and, when there is sound,
 * one audio track.  Those tracks are the MPEG-1 file tracks, which the
 * image and audio media make for movies of this format: they decode
 * straight from the file whenever they are read, so nothing here builds a
 * sample directory and nothing is ever written back.  Each read keeps its
 * state on its own stack. */
#include "movie/formats/file_formats.h"

#include "movie/media/codec.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/storage.h"
#include "okds/okbytes.h"
#include "platform/compress/compress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the probe learnt of the file. */
typedef struct Mpeg1Read {
    mvStorage storage;
    int64_t fileSize;
    int hasVideo, hasAudio;
    mvMovie movie;
} Mpeg1Read;

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static float float_bits(int32_t word)
{
    float f;
    uint32_t u = (uint32_t)word;
    memcpy(&f, &u, sizeof f);
    return f;
}

/* A compression-library call's result, made with the codec layer's handler
 * in place: negative is 2022 with the library's message as detail. */
#define CL_CALL(rc, call)             \
    do {                              \
        __mvCD_LockLibrary();         \
        (rc) = (call);                \
        __mvCD_UnlockLibrary();       \
    } while (0)

static int checked(int rc)
{
    return rc < 0 ? fail(MV_ERR_COMPRESSION) : 0;
}

/* Hands the first bytes of the file to handle's clReadHeader: as many as
 * the scheme may need, fewer when the file is shorter; a failed read gives
 * no bytes at all, never stale ones. */
static int read_header(Mpeg1Read *r, clHandle handle, int scheme)
{
    int n;
    CL_CALL(n, clQueryMaxHeaderSize(scheme));
    if (checked(n) != 0)
        return -1;
    unsigned char *head = calloc((size_t)n + 1, 1);
    if (head == NULL)
        return fail(MV_ERR_NO_MEMORY);
    int32_t count = r->fileSize < n ? (int32_t)r->fileSize : n;
    if (count > 0 && __mvS_SeeknRead(r->storage, 0, head, (size_t)count) != 0) {
        memset(head, 0, (size_t)count);
        count = 0;
    }
    int rc;
    CL_CALL(rc, clReadHeader(handle, count, head));
    free(head);
    return checked(rc);
}

/* The kind of stream and which elementary streams it holds. */
static int probe_streams(Mpeg1Read *r)
{
    clHandle demux = NULL;
    int rc;
    CL_CALL(rc, clOpenDemux(CL_MPEG1_SYSTEM, &demux));
    if (checked(rc) != 0)
        return -1;
    int32_t kind = -1, video = 0, audio = 0;
    rc = read_header(r, demux, CL_MPEG1_SYSTEM);
    if (rc == 0) {
        __mvCD_LockLibrary();
        kind = clGetParam(demux, CL_MPEG_STREAM_KIND);
        video = clGetParam(demux, CL_MPEG_VIDEO_STREAMS);
        audio = clGetParam(demux, CL_MPEG_AUDIO_STREAMS);
        __mvCD_UnlockLibrary();
    }
    int closed;
    CL_CALL(closed, clCloseDemux(demux));
    if (rc != 0 || checked(closed) != 0)
        return -1;
    switch (kind) {
    case CL_MPEG_KIND_AUDIO:
        r->hasAudio = 1;
        break;
    case CL_MPEG_KIND_VIDEO:
        r->hasVideo = 1;
        break;
    case CL_MPEG_KIND_SYSTEM:
        r->hasVideo = video > 0;
        r->hasAudio = audio >= 1;
        break;
    default:
        /* No kind this reader knows. */
        __mvSetErrorDetail("unknown MPEG-1 stream kind %d", (int)kind);
        return fail(MV_ERR_NOT_MOVIE);
    }
    return 0;
}

/* Opens a decoder of scheme, reads its header, optionally sets one
 * parameter, and gets count words of (id, value) pairs. */
static int probe_decoder(Mpeg1Read *r, int scheme, int32_t setId, int32_t setValue,
                         int32_t *pairs, int count)
{
    clHandle h = NULL;
    int rc;
    CL_CALL(rc, clOpenDecompressor(scheme, &h));
    if (checked(rc) != 0)
        return -1;
    rc = read_header(r, h, scheme);
    if (rc == 0) {
        if (setId != 0) {
            /* Not checked: the decoder keeps its default on a refusal. */
            __mvCD_LockLibrary();
            clSetParam(h, setId, setValue);
            __mvCD_UnlockLibrary();
        }
        int got;
        CL_CALL(got, clGetParams(h, pairs, count));
        rc = checked(got);
    }
    int closed;
    CL_CALL(closed, clCloseDecompressor(h));
    if (rc != 0 || checked(closed) != 0)
        return -1;
    return 0;
}

/* Adds a track of medium with the parameters p (settingFailed: filling p
 * ran out of memory), which go afterwards. */
static int add_track(Mpeg1Read *r, mvMedium medium, mvParams *p, int settingFailed)
{
    mvTrack t;
    int rc = settingFailed ? fail(MV_ERR_NO_MEMORY) : mvAddTrack(r->movie, medium, p, NULL, &t);
    dmParamsDestroy(p);
    return rc;
}

static int add_image_track(Mpeg1Read *r)
{
    int32_t pairs[8] = {CL_WIDTH, 0, CL_HEIGHT, 0, CL_RATE, 0, CL_MPEG_PIXEL_ASPECT, 0};
    if (probe_decoder(r, CL_MPEG1_VIDEO, 0, 0, pairs, 8) != 0)
        return -1;
    mvParams *p;
    if (dmParamsCreate(&p) != 0)
        return fail(MV_ERR_NO_MEMORY);
    int rc = dmSetImageDefaults(p, pairs[1], pairs[3], 1001) |
             dmParamsSetFloat(p, "DM_IMAGE_RATE", float_bits(pairs[5])) |
             dmParamsSetFloat(p, "DM_IMAGE_PIXEL_ASPECT", float_bits(pairs[7])) |
             dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "MPEG-1 Video") |
             dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 0) |
             dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1101);
    return add_track(r, MV_MEDIUM_IMAGE, p, rc);
}

/* The sound decoder's code for the movie's bandwidth field. */
static int bandwidth_code(int bandwidth)
{
    switch (bandwidth & MV_OPEN_AUDIO_BANDWIDTH) {
    case 0x60000:
        return 0;
    case 0x40000:
        return 1;
    default:
        return 2;
    }
}

static int add_audio_track(Mpeg1Read *r)
{
    int32_t pairs[6] = {CL_AUDIO_CHANNELS, 0, CL_AUDIO_WIDTH, 0, CL_RATE, 0};
    int code = bandwidth_code(__mvMV_GetAudioBandwidth(r->movie));
    if (probe_decoder(r, CL_MPEG1_AUDIO, CL_MPEG_BANDWIDTH, code, pairs, 6) != 0)
        return -1;
    mvParams *p;
    if (dmParamsCreate(&p) != 0)
        return fail(MV_ERR_NO_MEMORY);
    int rc = dmSetAudioDefaults(p, pairs[3], float_bits(pairs[5]), pairs[1]) |
             dmParamsSetString(p, "DM_AUDIO_COMPRESSION", "MPEG-1 Audio") |
             dmParamsSetEnum(p, "DM_AUDIO_FORMAT", 401);
    return add_track(r, MV_MEDIUM_AUDIO, p, rc);
}

static int create_movie(Mpeg1Read *r, int flags)
{
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    int rc = mvSetMovieDefaults(list, MV_FORMAT_MPEG1);
    if (rc == 0)
        rc = __mvMV_Create(r->storage, list, NULL, &r->movie);
    dmParamsDestroy(list);
    if (rc != 0)
        return -1;
    __mvMV_SetPrescan(r->movie, (flags & MV_OPEN_NO_PRESCAN) ? 0 : 1);
    __mvMV_SetAudioBandwidth(r->movie, flags & MV_OPEN_AUDIO_BANDWIDTH);
    __mvMV_SetReadOnly(r->movie, 1);
    return 0;
}

int __mvIsMPEG1File(const unsigned char *head, size_t n)
{
    if (n < 4)
        return 0;
    uint32_t code = okGetBE32(head);
    return code == 0x000001BAu || code == 0x000001B3u;
}

int __mvReadMPEG1(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)resourceId;
    Mpeg1Read r = {.storage = storage};
    int64_t at;
    if (__mvS_CacheFile(storage, 0) != 0)
        return -1;
    if (__mvS_Seek(storage, 0, SEEK_END, &r.fileSize) != 0 ||
        __mvS_Seek(storage, 0, SEEK_SET, &at) != 0)
        return fail(MV_ERR_NOT_MOVIE);
    if (probe_streams(&r) != 0)
        return -1;
    if (!r.hasVideo)
        return fail(MV_ERR_MPEG1_NO_IMAGE);
    if (create_movie(&r, flags) != 0)
        return -1;
    if (add_image_track(&r) != 0 || (r.hasAudio && add_audio_track(&r) != 0)) {
        __mvMV_Discard(r.movie);
        return -1;
    }
    int rect[4];
    __mvMV_SetMatrix2dIdentity(r.movie);
    if (__mvMV_GetBoundingRect(r.movie, rect) == 0)
        __mvMV_SetRect(r.movie, rect);
    *out = r.movie;
    return 0;
}
