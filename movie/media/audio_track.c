/* The audio track: parameters checked at creation, sample frames stored
 * as directory chunks and edits, and read back over the edit list forwards
 * or backwards, each frame from the stored frame its time maps to (frames
 * repeated or skipped by edits of other rates than 1.0, held by edits of
 * rate 0), with silence for empty edits, a cache of the parts of the last
 * chunks read and per-chunk conversion to the caller's format. */
#include "movie/media/media_tracks.h"

#include "movie/media/pcm_convert.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "movie/model/userparams.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { TWOS = 401, UNSIGNED = 402 };

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static mvAudioTrackData *media(mvTrack t)
{
    return t ? (mvAudioTrackData *)t->pTrackMediaData : NULL;
}

static int flip_sign(void *buffer, int64_t samples, int width)
{
    if (width <= 8) {
        unsigned char *p = buffer;
        for (int64_t i = 0; i < samples; i++)
            p[i] ^= 0x80;
    } else if (width <= 16) {
        uint16_t *p = buffer;
        for (int64_t i = 0; i < samples; i++)
            p[i] ^= 0x8000;
    } else {
        return -1;
    }
    return 0;
}

/* Operations */

static double get_rate(mvTrack t) { return dmParamsGetFloat(t->params, "DM_AUDIO_RATE"); }

static int destroy(mvTrack t);

int _mvAT_IsAudioMedium(mvTrack t)
{
    return t && t->ops.Destroy == destroy && media(t) != NULL;
}

void _mvAT_LockSound(mvTrack t, int on)
{
    if (!_mvAT_IsAudioMedium(t))
        return;
    if (on)
        _mvTL_Lock(&media(t)->soundLock);
    else
        _mvTL_Unlock(&media(t)->soundLock);
}

/* The frames the track's edits show (frame_places.c): a chunk's frames at
 * their places within it, on any time scale. */
int __mvAT_GetLength(mvTrack t)
{
    int32_t ts = __mvT_GetTimeScale(t);
    if (ts <= 0)
        return 0;
    int64_t n = _mvT_PlacedFrameCount(t);
    return n < 0 ? 0 : n > INT_MAX ? INT_MAX : (int)n;
}

int __mvAT_GetFrameSize(mvTrack t)
{
    mvAudioTrackData *ad = media(t);
    return ad ? ad->frameSize : fail(MV_ERR_INTERNAL);
}

int64_t __mvAT_FrameNumToDirTime(mvTrack t, int frame)
{
    return __mvEL_GetDirTime(t->editList, __mvT_GetTrackTime(t, frame));
}

static int preferred_scale(mvTrack t) { return (int)get_rate(t); }

static int render_methods(mvTrack t)
{
    (void)t;
    return 1;
}

static int destroy(mvTrack t)
{
    mvAudioTrackData *ad = media(t);
    if (ad) {
        for (int k = 0; k < MV_AUDIO_KEPT_CHUNKS; k++)
            free(ad->kept[k].bytes);
        free(ad->ahead);
        free(ad->scaleBuffer);
        free(ad->convertBuffer);
        _mvTL_Destroy(&ad->soundLock);
        free(ad);
    }
    __mvDL_Destroy(t->dirList);
    dmParamsDestroy(t->params);
    free(t);
    return 0;
}

static int check_params(mvParams *from, mvParams *to)
{
    static const char *const keys[] = {"DM_AUDIO_WIDTH", "DM_AUDIO_CHANNELS", "DM_AUDIO_FORMAT",
                                       "DM_AUDIO_RATE", "DM_AUDIO_COMPRESSION"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        if (!dmParamsIsPresent(from, keys[i])) {
            __mvSetErrorDetail("param missing: %s", keys[i]);
            return fail(MV_ERR_AUDIO_PARAMS);
        }
        if (dmParamsCopyElem(from, keys[i], to) != 0)
            return fail(MV_ERR_NO_MEMORY);
    }
    return 0;
}

static int set_params(mvTrack t, mvParams *params, mvParams *copy)
{
    /* A file cannot hold a volume that is not a finite number. */
    if (dmParamsIsPresent(params, "DEFAULT_VOL") &&
        __mvUP_ElemType(params, "DEFAULT_VOL") == DM_TYPE_FLOAT &&
        !isfinite(dmParamsGetFloat(params, "DEFAULT_VOL")))
        return fail(MV_ERR_PARAM_RANGE);
    if (__mvUP_CopyParam("SMPTE_START", DM_TYPE_STRING, params, copy, t->params) != 0 ||
        __mvUP_CopyParam("DEFAULT_VOL", DM_TYPE_FLOAT, params, copy, t->params) != 0 ||
        __mvUP_SetUserParams(params, t->params, copy) != 0)
        return -1;
    if (t->movie)
        __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

int __mvAT_SetParams(mvTrack t, mvParams *params, mvParams *copy)
{
    return set_params(t, params, copy);
}

/* Appends a chunk of bytes already in the movie's file. */
static int init_dir_entry(mvTrack t, int64_t offset, int64_t bytes)
{
    mvAudioTrackData *ad = media(t);
    if (ad == NULL || bytes < 0 || bytes > INT32_MAX || ad->frameSize <= 0)
        return fail(MV_ERR_INTERNAL);
    int32_t size = (int32_t)bytes;
    int32_t frames = size / ad->frameSize;
    int ref = __mvDL_GetActiveDataRefIndex(t);
    return __mvDL_InitDirEntry(t->dirList, frames, offset, size, 0, 1, frames, ref < 0 ? 0 : ref);
}

static int read_frames_at_time_op(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                                  int64_t bufferSize, void *buffer, int *frames, int64_t *bytes)
{
    int64_t f = 0;
    int rc = __mvAT_ReadFramesAtTime(t, time, duration, ts, bufferSize, buffer, &f, bytes);
    if (frames)
        *frames = (int)f;
    return rc;
}

static int insert_frames_at_time(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                                 mvParams *src, int64_t bytes, const void *buffer, int index);

/* The public call passes (buffer, byte count, source list, data-params
 * index). */
static int insert_frames_at_time_op(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                                    void *buffer, int64_t bytes, void *source, int index)
{
    return insert_frames_at_time(t, time, duration, ts, (mvParams *)source, bytes, buffer, index);
}

static int render_op(mvTrack t, void *args)
{
    mvAudioRenderArgs *a = args;
    if (a == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvAT_RenderToAudioBuffer(t, a->time, a->duration, a->timeScale, a->backward,
                                      a->bufferSize, a->outBytes, a->outFrames, a->buffer,
                                      a->format, a->mixMode);
}

/* Creation */

int __mvAT_Create(mvParams *params, mvParams *copy, mvTrack t)
{
    if (__mvMV_IsMPEG1(t->movie))
        return __mvAT_MPEG1_Create(params, copy, t);
    if (t->pTrackMediaData)
        fprintf(stderr, "WARNING: __mvAT_Create overwriting existing pTrackMediaData!!!!!\n");
    mvAudioTrackData *ad = calloc(1, sizeof *ad);
    if (ad == NULL)
        return fail(MV_ERR_NO_MEMORY);
    _mvTL_Init(&ad->soundLock);
    t->pTrackMediaData = ad;
    t->ops.Destroy = destroy;
    t->medium = MV_MEDIUM_AUDIO;
    ad->format = dmParamsGetEnum(params, "DM_AUDIO_FORMAT");
    ad->width = dmParamsGetInt(params, "DM_AUDIO_WIDTH");
    ad->channels = dmParamsGetInt(params, "DM_AUDIO_CHANNELS");
    for (int k = 0; k < MV_AUDIO_KEPT_CHUNKS; k++)
        ad->kept[k].chunk = -1;
    /* A rate below 1 would give a directory scale of 0. */
    double rate = dmParamsGetFloat(params, "DM_AUDIO_RATE");
    if (!(rate >= 1.0) || rate > 2147483647.0)
        return fail(MV_ERR_AUDIO_PARAMS);
    if (__mvDL_Create(t, &t->dirList, t->fileManager, (int32_t)rate, __mvDL_AudioKeys, 5) != 0)
        return -1;
    if (dmParamsCreate(&t->params) != 0)
        return fail(MV_ERR_NO_MEMORY);
    t->ops.GetRate = get_rate;
    t->ops.GetLength = __mvAT_GetLength;
    t->ops.GetScannedLength = __mvAT_GetLength;
    t->ops.SetParams = set_params;
    t->ops.InitDirEntry = init_dir_entry;
    t->ops.ReadFramesAtTime = read_frames_at_time_op;
    t->ops.InsertFramesAtTime = insert_frames_at_time_op;
    t->ops.RenderToAudioBuffer = render_op;
    t->ops.GetRenderMethods = render_methods;
    t->ops.GetPreferredTimeScale = preferred_scale;
    t->ops.ReadFrames = __mvAT_Read2scompAudio;
    t->ops.InsertFrames = __mvAT_InsertFrames;
    if ((ad->format != TWOS && ad->format != UNSIGNED) || ad->width > 16 || ad->width < 1)
        return fail(MV_ERR_AUDIO_PARAMS);
    if (dmParamsSetEnum(t->params, "DM_MEDIUM", MV_MEDIUM_AUDIO) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (check_params(params, t->params) != 0 || (copy && check_params(params, copy) != 0))
        return -1;
    if (set_params(t, params, copy) != 0)
        return -1;
    ad->frameSize = (int)dmAudioFrameSize(t->params);
    return 0;
}

int __mvAT_CheckRateParam(mvTrack track, mvParams *params)
{
    mvParams *first = __mvDL_GetDataParamsByIndex(__mvT_DirList(track), 0);
    if (first == NULL)
        return 0;
    if (dmParamsGetFloat(first, "DM_AUDIO_RATE") != dmParamsGetFloat(params, "DM_AUDIO_RATE"))
        return fail(MV_ERR_AUDIO_RATES);
    return 0;
}

/* Silence */

/* Fills bytes of silence in the format p: 0x7f bytes of unsigned 8-bit
 * sound, 0x7fff words of unsigned 16-bit sound, zero bytes otherwise. */
static int fill_silence(void *buffer, int64_t bytes, mvParams *p)
{
    int fmt = dmParamsGetEnum(p, "DM_AUDIO_FORMAT");
    int width = dmParamsGetInt(p, "DM_AUDIO_WIDTH");
    if (fmt == UNSIGNED && width == 8) {
        memset(buffer, 0x7f, (size_t)bytes);
    } else if (fmt == UNSIGNED && width == 16) {
        uint16_t *w = buffer;
        for (int64_t i = 0; i < bytes / 2; i++)
            w[i] = 0x7fff;
    } else if (fmt == UNSIGNED) {
        return fail(MV_ERR_UNSUPPORTED);
    } else {
        memset(buffer, 0, (size_t)bytes);
    }
    return 0;
}

int __mvAT_FillSilentFrames(mvTrack t, int64_t duration, int32_t ts, void *buffer,
                            int64_t bufferSize, int64_t *outBytes, int64_t *outFrames,
                            mvParams *format, int mixMode)
{
    int32_t unit = t->ops.Destroy == destroy ? __mvT_GetTimeScale(t) : (int32_t)get_rate(t);
    int64_t d = mvConvertTime(duration, ts, unit);
    mvParams *p = format ? format : t->params;
    double rate = dmParamsGetFloat(p, "DM_AUDIO_RATE");
    int64_t size = (int64_t)dmAudioFrameSize(p);
    int64_t frames = unit > 0 ? (int64_t)((double)d * rate / (double)unit) : 0;
    int64_t bytes = frames * size;
    *outBytes = *outFrames = 0;
    if (bytes > bufferSize)
        return fail(MV_ERR_BUFFER_SIZE);
    if (mixMode < 2 && fill_silence(buffer, bytes, p) != 0)
        return -1;
    *outBytes = bytes;
    *outFrames = frames;
    return 0;
}

/* Reading */

/* Chunk i, at offset and of size bytes, copied into `into` from the chunks
 * read ahead when it is one of them and lies where it lay then; 0 when it
 * is not. */
static int from_ahead(mvAudioTrackData *ad, int i, int64_t offset, int32_t size, void *into)
{
    int k = i - ad->aheadFirst;
    if (k < 0 || k >= ad->aheadCount || ad->aheadOffset[k] != offset || ad->aheadSize[k] != size)
        return 0;
    memcpy(into, (unsigned char *)ad->ahead + (offset - ad->aheadStart), (size_t)(uint32_t)size);
    return 1;
}

/* Reads the chunks near chunk i in the file from it on (a held frame's
 * chunks share their bytes, chunks written one after another lie at the
 * next multiple of 8), or up to it when the chunk before the last ones read
 * is asked for (a read backwards); 0 when it read more than chunk i. */
static int read_ahead(mvTrack t, mvAudioTrackData *ad, int i)
{
    int backward = ad->aheadCount > 0 && i == ad->aheadFirst - 1;
    int first = i;
    int64_t start = 0, bytes = 0;
    int n = _mvDL_RunAt(t->dirList, i, backward, MV_AUDIO_AHEAD_CHUNKS, MV_AUDIO_AHEAD_BYTES,
                        &first, &start, &bytes);
    if (n < 2)
        return -1;
    ad->aheadCount = 0;
    int saved = mvError;
    if (__mvAT_EnsureBuffer(&ad->ahead, &ad->aheadCapacity, bytes) != 0 ||
        _mvDL_ReadBytes(t->dirList, i, start, bytes, ad->ahead) != 0) {
        mvError = saved;   /* the chunk alone is read then */
        return -1;
    }
    for (int k = 0; k < n; k++)
        __mvDL_DirEntry(t->dirList, first + k, &ad->aheadOffset[k], &ad->aheadSize[k], NULL, NULL);
    ad->aheadStart = start;
    ad->aheadFirst = first;
    ad->aheadCount = n;
    return 0;
}

/* Bytes of one frame of a chunk's parameters, looked up by name once while
 * the list stays as it is (a run of frames looks at it for each edit). */
static int64_t frame_bytes(mvTrack t, mvParams *p)
{
    mvAudioTrackData *ad = media(t);
    uint64_t stamp = dmParamsStamp(p);
    if (ad == NULL || stamp == 0)
        return p ? (int64_t)dmAudioFrameSize(p) : 0;
    if (ad->sizeStamp != stamp) {
        ad->sizeStamp = stamp;
        ad->sizeBytes = (int64_t)dmAudioFrameSize(p);
    }
    return ad->sizeBytes;
}

/* A chunk longer than this is read in parts: the frames a read needs and
 * the next ones up to this many bytes (what a read of a second or two
 * needs, in one read of the file, far less than a long chunk); a shorter
 * one is read whole, with its neighbours in the file. */
enum { PART_BYTES = 1 << 20 };

/* Frames [first, first + count) of chunk i in the host's byte order: a
 * pointer into the part of the chunk kept, good until the next call, with
 * the chunk's data-params entry in *params and its frame size in
 * *frameSize; NULL with the error number set.  A part kept serves while
 * its entry is the list it was read with, as that list was (an entry
 * replaced is freed).  A part read replaces the one that holds other
 * frames of the chunk, else the one read from longest ago, so that a read
 * that goes from one chunk to another and back finds both; going
 * backwards (frames before those kept) it ends where the frames asked for
 * end. */
static const unsigned char *chunk_frames(mvTrack t, mvAudioTrackData *ad, int i, int64_t first,
                                         int64_t count, mvParams **params, int64_t *frameSize)
{
    int32_t size = 0, paramsIndex = 0;
    if (__mvDL_GetDataInfo(t->dirList, i, &size, &paramsIndex, NULL, NULL) != 0)
        return NULL;
    mvParams *p = __mvDL_GetDataParamsByIndex(t->dirList, paramsIndex);
    int64_t fs = p ? frame_bytes(t, p) : 0, bytes = (int64_t)(uint32_t)size;
    if (fs <= 0) {
        fail(MV_ERR_PARAM_RANGE);
        return NULL;
    }
    int64_t from = first * fs, need = count * fs;
    if (first < 0 || count < 0 || first > bytes / fs || count > bytes / fs - first) {
        fail(MV_ERR_INTERNAL);
        return NULL;
    }
    *params = p;
    *frameSize = fs;
    uint64_t stamp = dmParamsStamp(p);
    mvAudioChunkPart *part = NULL;
    for (int k = 0; k < MV_AUDIO_KEPT_CHUNKS; k++) {
        mvAudioChunkPart *kept = &ad->kept[k];
        if (kept->chunk == i && kept->params == p && kept->stamp == stamp && from >= kept->from &&
            from + need <= kept->from + kept->size) {
            kept->used = ++ad->uses;
            return (const unsigned char *)kept->bytes + (from - kept->from);
        }
        if (part == NULL || (part->chunk != i && (kept->chunk == i || kept->used < part->used)))
            part = kept;
    }
    /* What to read: the chunk whole when short or when its file cannot be
     * read in part (an OMF file's samples are numbered, not placed). */
    int64_t offset = 0, at = 0, stretch = 0, lo = 0, hi = bytes;
    int entry = i, whole = bytes <= PART_BYTES ||
                           _mvDL_RunAt(t->dirList, i, 0, 1, bytes, &entry, &at, &stretch) != 1;
    if (!whole) {
        int64_t span = need > PART_BYTES ? need : PART_BYTES - PART_BYTES % fs;
        if (part->chunk == i && from < part->from) {
            hi = from + need;
            lo = hi > span ? hi - span : 0;
        } else {
            lo = from;
            hi = bytes - from > span ? from + span : bytes;
        }
    }
    part->chunk = -1;
    if (__mvAT_EnsureBuffer(&part->bytes, &part->capacity, hi - lo) != 0)
        return NULL;
    __mvDL_DirEntry(t->dirList, i, &offset, NULL, NULL, NULL);
    if (whole) {
        if (!from_ahead(ad, i, offset, size, part->bytes) &&
            (read_ahead(t, ad, i) != 0 || !from_ahead(ad, i, offset, size, part->bytes)) &&
            __mvDL_ReadData(t->dirList, i, part->capacity, part->bytes) != 0)
            return NULL;
    } else if (_mvDL_ReadBytes(t->dirList, i, offset + lo, hi - lo, part->bytes) != 0) {
        return NULL;
    }
    if (_mvDL_ForeignSampleOrder(p))
        _mvDL_SwapSamples(part->bytes, hi - lo, _mvDL_SampleBytes(p));
    part->chunk = i;
    part->from = lo;
    part->size = hi - lo;
    part->params = p;
    part->stamp = stamp;
    part->used = ++ad->uses;
    return (const unsigned char *)part->bytes + (from - lo);
}

/* Frames and track time: frames lie at their places (frame_places.c), so
 * that a stretch [0, time) holds the frames that start before `time`. */
static int64_t frames_in(mvTrack t, int64_t time)
{
    return _mvT_FramesBefore(t, time);
}

/* A run of frames in an edit of rate 1: the frames of the chunk that holds
 * frame `frame`, each at its place (placed.entry >= 0). */
static int placed_run(mvTrack t, const mvFrameAt *placed, mvSoundRun *run)
{
    mvDirList *dir = t->dirList;
    int32_t size = 0, paramsIndex = 0;
    if (__mvDL_GetDataInfo(dir, placed->entry, &size, &paramsIndex, NULL, NULL) != 0)
        return -1;
    int64_t fs = frame_bytes(t, __mvDL_GetDataParamsByIndex(dir, paramsIndex));
    int64_t frames = fs > 0 ? (int64_t)(uint32_t)size / fs : 0;
    int64_t places = placed->entryFrames;
    if (frames <= 0 || places <= 0) {
        run->count = 1;   /* a chunk with no whole frame: one frame of silence */
        return 0;
    }
    run->chunk = placed->entry;
    /* A chunk lasting longer than its frames holds a frame a period: each
     * of its frames plays at as many places as lie as far into it. */
    int64_t k = placed->inEntry;
    run->first = (int64_t)((__int128)k * frames / places);
    if (run->first >= frames)
        run->first = frames - 1;
    int64_t count = placed->entryLeft;
    if (places != frames) {
        int64_t next = (int64_t)(((__int128)(run->first + 1) * places + frames - 1) / frames);
        run->held = 1;
        if (next - k < count)
            count = next - k;
    } else if (frames - run->first < count) {
        count = frames - run->first;
    }
    if (count < 1)
        count = 1;
    if (count < run->count)
        run->count = count;
    return 0;
}

int _mvAT_SoundRun(mvTrack t, int64_t frame, int64_t limit, mvSoundRun *run)
{
    mvEditList *el = t->editList;
    mvDirList *dir = t->dirList;
    *run = (mvSoundRun){-1, 0, 0, limit > 1 ? limit : 1};
    mvFrameAt placed;
    if (_mvT_FrameAt(t, frame, &placed) != 0)
        return -1;
    if (placed.entry >= 0)
        return placed_run(t, &placed, run);
    /* An empty edit, one at another rate, or past the end: frames on the
     * clock, each looked up through its edit. */
    int64_t at = __mvT_GetTrackTime(t, frame);
    if (placed.left > 0 && placed.left < run->count)
        run->count = placed.left;
    int64_t d = __mvEL_GetDirTime(el, at);
    int64_t readEnd = media(t) ? media(t)->readEnd : 0;
    int i = d < 0 || (readEnd > 0 && d >= readEnd) ? -1 : __mvDL_TimeToDataIndex(dir, d);
    int last = d >= 0 && i < 0 && __mvDL_GetNumDataIndex(dir) > 0;
    if (last) {
        /* An edit that maps its time to the end of the stored sound (the
         * edit list keeps it there) plays the last frame. */
        d = (readEnd > 0 ? readEnd : __mvDL_GetDuration(dir)) - 1;
        i = readEnd > 0 ? __mvDL_TimeToDataIndex(dir, d) : __mvDL_GetNumDataIndex(dir) - 1;
    }
    if (i < 0)
        return 0;   /* an empty edit, the start offset or past the end */
    int32_t size = 0, paramsIndex = 0;
    if (__mvDL_GetDataInfo(dir, i, &size, &paramsIndex, NULL, NULL) != 0)
        return -1;
    int64_t fs = frame_bytes(t, __mvDL_GetDataParamsByIndex(dir, paramsIndex));
    int64_t frames = fs > 0 ? (int64_t)(uint32_t)size / fs : 0;
    int64_t c0 = __mvDL_DataIndexToTime(dir, i);
    int64_t c1 = i + 1 < __mvDL_GetNumDataIndex(dir) ? __mvDL_DataIndexToTime(dir, i + 1)
                                                      : __mvDL_GetDuration(dir);
    if (frames <= 0 || c0 < 0 || c1 <= c0 || d >= c1) {
        run->count = 1;   /* a chunk with no whole frame: one frame of silence */
        return 0;
    }
    /* The frame placed where d lies in the chunk (as an edit of rate 1
     * would play it there), so that a chunk cut at its frames' places
     * reads the same; a chunk holding a frame a period, that frame. */
    int64_t places = 0, g = _mvT_EntryPlaceAt(t, i, d - c0, &places);
    run->chunk = i;
    run->first = places > 0 ? (int64_t)((__int128)g * frames / places) : 0;
    if (run->first >= frames)
        run->first = frames - 1;
    if (__mvEL_GetScale(el, at) == 0.0f || last)
        run->held = 1;   /* the frame held for the rest of the edit */
    else
        run->count = 1;  /* each frame looked up on its own */
    return 0;
}

/* A stretch of frames that takes its sound from one chunk (or is silent),
 * converted in one piece: frames [from, to), one after another from frame
 * `first` of the chunk when it is one run that is not held. */
typedef struct Piece {
    int chunk;
    int direct;
    int64_t from, to, first;
} Piece;

/* Frames [f0, f1) of the track as pieces, in order; silent: one silent
 * piece. */
static int cut_pieces(mvTrack t, int64_t f0, int64_t f1, int silent, Piece **out, int *count)
{
    Piece *pieces = NULL;
    int n = 0, capacity = 0;
    for (int64_t f = f0; f < f1;) {
        mvSoundRun run = {-1, 0, 0, f1 - f};
        if (!silent && _mvAT_SoundRun(t, f, f1 - f, &run) != 0) {
            free(pieces);
            return -1;
        }
        if (n > 0 && pieces[n - 1].chunk == run.chunk) {
            pieces[n - 1].to = f + run.count;
            pieces[n - 1].direct = 0;
        } else {
            if (n == capacity) {
                int grown = capacity ? 2 * capacity : 16;
                Piece *p = grown > capacity ? realloc(pieces, (size_t)grown * sizeof *p) : NULL;
                if (p == NULL) {
                    free(pieces);
                    return fail(MV_ERR_NO_MEMORY);
                }
                pieces = p;
                capacity = grown;
            }
            pieces[n++] = (Piece){run.chunk, !run.held || run.count == 1, f, f + run.count,
                                  run.first};
        }
        f += run.count;
    }
    *out = pieces;
    *count = n;
    return 0;
}

static mvParams *chunk_params(mvTrack t, int i)
{
    int32_t paramsIndex = 0;
    if (__mvDL_GetDataInfo(t->dirList, i, NULL, &paramsIndex, NULL, NULL) != 0)
        return NULL;
    return __mvDL_GetDataParamsByIndex(t->dirList, paramsIndex);
}

/* Frames [f0, f1) of the track (backward: last first) into buffer in
 * format (NULL: each chunk's own) at a volume, replacing (mixMode < 2) or
 * added.  What they come to is measured first: too small a buffer gives
 * 2044 with nothing written. */
static int read_span(mvTrack t, int64_t f0, int64_t f1, int backward, int64_t bufferSize,
                     int64_t *outBytes, int64_t *outFrames, unsigned char *buffer,
                     mvParams *format, int mixMode, float volume)
{
    mvAudioTrackData *ad = media(t);
    *outBytes = *outFrames = 0;
    if (ad == NULL)
        return fail(MV_ERR_INTERNAL);
    Piece *pieces = NULL;
    int n = 0;
    if (cut_pieces(t, f0, f1, volume == 0.0f, &pieces, &n) != 0)
        return -1;
    int64_t total = 0;
    for (int k = 0; k < n; k++) {
        mvParams *from = pieces[k].chunk < 0 ? t->params : chunk_params(t, pieces[k].chunk);
        if (from == NULL) {
            free(pieces);
            return fail(MV_ERR_PARAM_RANGE);
        }
        total += _mvAT_ConvertedSize((pieces[k].to - pieces[k].from) *
                                         (int64_t)dmAudioFrameSize(from),
                                     from, format);
    }
    if (total > bufferSize) {
        free(pieces);
        return fail(MV_ERR_BUFFER_SIZE);
    }
    unsigned char *gathered = NULL;
    int64_t written = 0, frames = 0;
    int rc = 0;
    for (int k = 0; rc == 0 && k < n; k++) {
        const Piece *piece = &pieces[backward ? n - 1 - k : k];
        int64_t count = piece->to - piece->from, w = 0;
        mvParams *out = format;
        if (piece->chunk < 0) {
            out = format ? format : t->params;
            w = _mvAT_ConvertedSize(count * (int64_t)dmAudioFrameSize(t->params), t->params,
                                    format);
            if (mixMode < 2)
                rc = fill_silence(buffer + written, w, out);
        } else {
            mvParams *p = NULL;
            const unsigned char *src = NULL;
            int64_t fs = 0;
            if (piece->direct) {
                src = chunk_frames(t, ad, piece->chunk, piece->first, count, &p, &fs);
                rc = src ? 0 : -1;
            } else {
                /* Frames repeated or skipped: gathered one run after another. */
                p = chunk_params(t, piece->chunk);
                fs = p ? frame_bytes(t, p) : 0;
                free(gathered);
                gathered = fs > 0 ? malloc((size_t)(count * fs)) : NULL;
                rc = gathered ? 0 : fail(fs > 0 ? MV_ERR_NO_MEMORY : MV_ERR_PARAM_RANGE);
                for (int64_t f = piece->from; rc == 0 && f < piece->to;) {
                    mvSoundRun run;
                    rc = _mvAT_SoundRun(t, f, piece->to - f, &run);
                    if (rc == 0 && run.chunk != piece->chunk)
                        rc = fail(MV_ERR_INTERNAL);
                    const unsigned char *from = NULL;
                    if (rc == 0) {
                        from = chunk_frames(t, ad, run.chunk, run.first, run.held ? 1 : run.count,
                                            &p, &fs);
                        rc = from ? 0 : -1;
                    }
                    unsigned char *to = gathered + (f - piece->from) * fs;
                    for (int64_t k = 0; rc == 0 && run.held && k < run.count; k++)
                        memcpy(to + k * fs, from, (size_t)fs);
                    if (rc == 0 && !run.held)
                        memcpy(to, from, (size_t)(run.count * fs));
                    f += rc == 0 ? run.count : 0;
                }
                src = gathered;
            }
            if (rc == 0)
                rc = __mvAT_ConvertFrames(src, buffer + written, bufferSize, written, count * fs,
                                          &w, backward, p, format, mixMode, volume,
                                          &ad->scaleBuffer, &ad->convertBuffer,
                                          &ad->scaleCapacity, &ad->convertCapacity);
            if (out == NULL)
                out = p;
        }
        if (rc == 0) {
            int64_t size = (int64_t)dmAudioFrameSize(out);
            written += w;
            frames += size > 0 ? w / size : 0;
        }
    }
    free(gathered);
    free(pieces);
    if (rc != 0)
        return -1;
    *outBytes = written;
    *outFrames = frames;
    return 0;
}

/* With the track's sound lock held: every read of the track, from the
 * player's sound, the movie's mixing and the public calls, takes it at its
 * entry here and holds it to its end. */
static int render_locked(mvTrack t, int64_t time, int64_t duration, int32_t timeScale, int backward,
                         int64_t bufferSize, int64_t *outBytes, int64_t *outFrames, void *buffer,
                         mvParams *format, int mixMode)
{
    int32_t ts = __mvT_GetTimeScale(t);
    int64_t cur = mvConvertTime(time, timeScale, ts);
    int64_t d = mvConvertTime(duration, timeScale, ts);
    int64_t total = __mvT_GetDuration(t, ts);
    int64_t lo, hi;
    if (!backward) {
        if (cur < 0 || cur >= total)
            return fail(MV_ERR_NOTHING_RENDERED);
        lo = cur;
        hi = d > total - cur ? total : cur + d;
    } else {
        if (cur <= 0 || cur > total)
            return fail(MV_ERR_NOTHING_RENDERED);
        lo = d > cur ? 0 : cur - d;
        hi = cur;
    }
    return read_span(t, frames_in(t, lo), frames_in(t, hi), backward, bufferSize, outBytes,
                     outFrames, buffer, format, mixMode, __mvT_GetPlayVolume(t));
}

int __mvAT_RenderToAudioBuffer(mvTrack t, int64_t time, int64_t duration, int32_t timeScale,
                               int backward, int64_t bufferSize, int64_t *outBytes,
                               int64_t *outFrames, void *buffer, mvParams *format, int mixMode)
{
    if (t == NULL || outBytes == NULL || outFrames == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvAT_LockSound(t, 1);
    int rc = render_locked(t, time, duration, timeScale, backward, bufferSize, outBytes, outFrames,
                           buffer, format, mixMode);
    _mvAT_LockSound(t, 0);
    return rc;
}

int __mvAT_ReadFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                            int64_t bufferSize, void *buffer, int64_t *outFrames,
                            int64_t *outBytes)
{
    int64_t f = 0, b = 0;
    int rc = __mvAT_RenderToAudioBuffer(t, time, duration, ts, 0, bufferSize, &b, &f, buffer,
                                        NULL, 1);
    if (outFrames)
        *outFrames = f;
    if (outBytes)
        *outBytes = b;
    return rc;
}

/* Frames [first, first + count), which must lie in the track's time. */
static int read_frames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    int64_t total = _mvT_PlacedFrameCount(t);
    if (total < 0)
        return -1;
    if (first < 0 || count < 0 || first >= total || (int64_t)first + count > total)
        return fail(MV_ERR_FRAME_RANGE);
    int64_t f, b;
    return read_span(t, first, (int64_t)first + count, 0, bufferSize, &b, &f, buffer, NULL, 1,
                     __mvT_GetPlayVolume(t));
}

/* With the sound lock held. */
static int read_2scomp(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvAudioTrackData *ad = media(t);
    if (read_frames(t, first, count, bufferSize, buffer) != 0)
        return -1;
    if (ad->format == UNSIGNED)
        flip_sign(buffer, (int64_t)count * ad->channels, ad->width);
    return 0;
}

int __mvAT_Read2scompAudio(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    if (media(t) == NULL)
        return fail(MV_ERR_INTERNAL);
    _mvAT_LockSound(t, 1);
    int rc = read_2scomp(t, first, count, bufferSize, buffer);
    _mvAT_LockSound(t, 0);
    return rc;
}

int __mvAT_Read2scompAudioPlay(mvTrack t, int first, int count, int64_t bufferSize,
                               void *buffer, int *end, void *player)
{
    if (__mvMV_IsMPEG1(t->movie))
        return __mvAT_MPEG1_Read2scompAudioPlay(t, first, count, bufferSize, buffer, end, player);
    if (media(t) == NULL)
        return fail(MV_ERR_INTERNAL);
    _mvAT_LockSound(t, 1);
    int length = __mvAT_GetLength(t);
    int rc = 0;
    *end = !(first >= 0 && count >= 0 && (int64_t)first + count <= length);
    if (!*end)
        rc = read_2scomp(t, first, count, bufferSize, buffer);
    _mvAT_LockSound(t, 0);
    return rc;
}

/* Writing */

/* Data-params entry 0 from the track's list when the track has none (its
 * samples' order is settled when the first chunk is stored). */
static int ensure_first_entry(mvTrack t)
{
    if (__mvDL_GetDataParamsByIndex(t->dirList, 0))
        return 0;
    mvParams *p;
    if (dmParamsCreate(&p) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (dmParamsCopyAllElems(t->params, p) != 0) {
        dmParamsDestroy(p);
        return fail(MV_ERR_NO_MEMORY);
    }
    if (__mvDL_AddDataParamsEntry(t->dirList, p) < 0) {
        dmParamsDestroy(p);
        return fail(MV_ERR_INTERNAL);
    }
    return 0;
}

/* Appends frames (samples in the host's order) as one chunk stored with
 * data-params entry `index`, lasting dirDuration in the directory, and
 * plays them at track time `at` by one edit of `duration`. */
/* The chunk of `frames` frames in bytes appended to the directory under
 * entry index, lasting dirDuration units: 0 with where it starts in *start,
 * or -1. */
static int store_chunk(mvTrack t, int index, int frames, const void *bytes, int64_t size,
                       int64_t dirDuration, int64_t *start)
{
    int64_t dirTotal;
    if (size > INT32_MAX)
        return fail(MV_ERR_PARAM_RANGE);
    if (__builtin_add_overflow(__mvDL_GetDuration(t->dirList), dirDuration, &dirTotal))
        return fail(MV_ERR_TIME_RANGE);
    if (_mvDL_SettleSampleOrder(t->dirList, index) != 0)
        return -1;
    unsigned char *copy =
        _mvDL_StoredSamples(__mvDL_GetDataParamsByIndex(t->dirList, index), bytes, size);
    if (copy == NULL)
        return -1;
    int rc = __mvDL_AddSamples(t->dirList, frames, (int32_t)size, copy, index, 1, dirDuration,
                               start);
    free(copy);
    return rc;
}

static int store(mvTrack t, int index, int frames, const void *bytes, int64_t size, int64_t at,
                 int64_t duration, int64_t dirDuration)
{
    int64_t el = __mvEL_GetDuration(t->editList);
    if (at > el)
        at = el;
    /* A chunk the edit list or the directory cannot take is refused before
     * anything is written. */
    if (_mvEL_CheckInsert(t->editList, at, duration) != 0)
        return -1;
    int64_t start = 0;
    if (store_chunk(t, index, frames, bytes, size, dirDuration, &start) != 0)
        return -1;
    return __mvEL_Insert(t->editList, at, duration, start, 1.0f);
}

/* The time a chunk of `frames` frames lasts: their time rounded to a unit,
 * at least one unit, so that an edit plays it where a frame lasts less. */
static int chunk_duration(mvTrack t, int64_t frames, int64_t *duration)
{
    if (_mvConvertTimeChecked(frames, (int32_t)get_rate(t), __mvT_GetTimeScale(t), duration) != 0)
        return -1;
    if (*duration < 1)
        *duration = 1;
    return 0;
}

/* Frames [first, last) of the track replaced by `added` frames (bytes in
 * the track's format, samples in the host's order).  Edits start and end
 * on whole units: where frames last less than a unit, the frames that
 * share a unit with the first or the last replaced one and stay are
 * stored again, with the added ones between them, as one chunk played in
 * place of those units. */
static int replace_frames(mvTrack t, int64_t first, int64_t last, int64_t added,
                          const unsigned char *bytes)
{
    mvAudioTrackData *ad = media(t);
    int64_t total = _mvT_PlacedFrameCount(t);
    mvUnitSpan u;
    if (total < 0 || _mvT_WholeUnits(t, first, last, &u) != 0)
        return -1;
    /* Past the end: at the end. */
    first = first < total ? first : total;
    last = last < total ? last : total;
    int64_t fs = ad->frameSize, before = first - u.from, after = u.to - last;
    int64_t frames = before + added + after;
    if (frames > INT_MAX || frames > INT32_MAX / fs)
        return fail(MV_ERR_PARAM_RANGE);
    unsigned char *joined = NULL;
    const unsigned char *chunk = bytes;
    if (before > 0 || after > 0) {
        /* What the shared units play, at the track's own volume. */
        joined = malloc((size_t)(frames * fs));
        if (joined == NULL)
            return fail(MV_ERR_NO_MEMORY);
        int64_t b, f;
        int rc = 0;
        if (before > 0)
            rc = read_span(t, u.from, first, 0, before * fs, &b, &f, joined, t->params, 1, 1.0f);
        if (rc == 0 && added > 0)
            memcpy(joined + before * fs, bytes, (size_t)(added * fs));
        if (rc == 0 && after > 0)
            rc = read_span(t, last, u.to, 0, after * fs, &b, &f, joined + (before + added) * fs,
                           t->params, 1, 1.0f);
        if (rc != 0) {
            free(joined);
            return -1;
        }
        chunk = joined;
    }
    int64_t duration = 0;
    int rc = 0;
    if (frames > 0 && (rc = chunk_duration(t, frames, &duration)) == 0)
        rc = store(t, 0, (int)frames, chunk, frames * fs, u.start, duration, duration);
    free(joined);
    /* The units replaced, now after the new chunk. */
    if (rc == 0 && u.end > u.start &&
        __mvEL_Delete(t->editList, u.start + duration, u.end - u.start) != 0) {
        __mvEL_Delete(t->editList, u.start, duration);
        return -1;
    }
    return rc;
}

/* Whether edit s, lasting `dirDuration` directory units, can be stored
 * again as the frames it plays: its frames, stored again, keep their
 * count. */
static int storable(mvTrack t, const mvEditSegment *s, int64_t *dirDuration)
{
    return s->dirTime >= 0 && s->duration > 0 && s->shown > 0 && s->shown <= INT32_MAX &&
           _mvConvertTimeChecked(s->duration, __mvT_GetTimeScale(t),
                                 (int32_t)__mvDL_GetTimeScale(t->dirList), dirDuration) == 0 &&
           _mvT_EntryPlacesItsFrames(_mvT_FramePeriod(t), *dirDuration, (int32_t)s->shown);
}

/* Whether edit s plays from a fraction of a unit on what no edit that
 * starts on a whole unit plays. */
static int cut_off_clock(mvTrack t, const mvEditSegment *s)
{
    return s->dirTime >= 0 && s->rate != 1.0f && s->phase != 0 &&
           !_mvT_EditReadsAgree(t, s, s->dirTime, s->rate);
}

/* Whether edit s reads at or past `end`, the end of the stored sound: it
 * plays the last frame there, whose place a chunk stored after the sound
 * would take. */
static int reads_past(const mvEditSegment *s, int64_t end)
{
    return s->dirTime >= 0 && s->duration > 0 && _mvEL_PlayedAt(s, s->duration - 1) >= end;
}

/* The edits of the track that are stored again, one after another, each
 * as the frames it plays in a chunk that it plays instead at rate 1 (the
 * track's times stay as they are, for a player that looks at them while
 * the movie is saved): those cut off the clock, and when `pastEnd`, those
 * that read past `end`.  With `store` 0 only *found is set, on the first
 * met.  0, or -1 with the error. */
static int store_edits(mvTrack t, int store, int pastEnd, int64_t end, int *found)
{
    mvAudioTrackData *ad = media(t);
    mvEditList *el = t->editList;
    for (int64_t at = __mvEL_GetOffset(el); at < __mvEL_GetDuration(el);) {
        int64_t first = 0, count = 0, start = 0, shown = 0, dirDuration = 0;
        if (_mvT_EditFramesAt(t, at, &first, &count) != 0)
            return -1;
        const mvEditSegment *s = _mvEL_FindShownAt(el, at, &start, &shown);
        if (s == NULL)
            break;
        at = start + s->duration;
        if (!storable(t, s, &dirDuration) ||
            !(cut_off_clock(t, s) || (pastEnd && reads_past(s, end))))
            continue;
        *found = 1;
        if (!store)
            return 0;
        int64_t size = count * ad->frameSize, bytes, frames, chunk = 0;
        unsigned char *played = size <= INT32_MAX ? malloc((size_t)(size > 0 ? size : 1)) : NULL;
        if (played == NULL)
            return fail(size <= INT32_MAX ? MV_ERR_NO_MEMORY : MV_ERR_PARAM_RANGE);
        int rc = read_span(t, first, first + count, 0, size, &bytes, &frames, played, t->params,
                           1, 1.0f);
        if (rc == 0)
            rc = store_chunk(t, 0, (int)count, played, size, dirDuration, &chunk);
        free(played);
        if (rc != 0 || _mvEL_Replay(el, start, chunk, 1.0f) != 0)
            return -1;
    }
    return 0;
}

int _mvAT_StoreCutEdits(mvTrack t)
{
    if (!_mvAT_IsAudioMedium(t) || t->readOnly)
        return 0;
    int found = 0;
    if (store_edits(t, 0, 0, 0, &found) != 0)
        return -1;
    if (!found)
        return 0;
    /* The chunks stored go after the sound: an edit that reads at or past
     * its end plays the last frame there, and would play the first of
     * them instead.  Those edits are stored again too, and the reads made
     * meanwhile end where the sound ended, so that each edit is read as it
     * played whatever was stored before it. */
    mvAudioTrackData *ad = media(t);
    int64_t end = __mvDL_GetDuration(t->dirList);
    ad->readEnd = end;
    int rc = store_edits(t, 1, 1, end, &found);
    ad->readEnd = 0;
    return rc;
}

int _mvAT_DeleteFrames(mvTrack t, int first, int count)
{
    if (media(t) == NULL)
        return fail(MV_ERR_INTERNAL);
    if (t->readOnly)
        return fail(MV_ERR_READ_ONLY);
    if (first < 0 || count < 0)
        return fail(MV_ERR_BAD_ARG);
    return replace_frames(t, first, (int64_t)first + count, 0, NULL);
}

int __mvAT_InsertFrames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvAudioTrackData *ad = media(t);
    if (ad == NULL)
        return fail(MV_ERR_INTERNAL);
    if (t->readOnly)
        return fail(MV_ERR_READ_ONLY);
    if (first < 0 || count < 0 || (count > 0 && buffer == NULL))
        return fail(MV_ERR_BAD_ARG);
    int64_t size = (int64_t)count * ad->frameSize;
    if (size > bufferSize)
        return fail(MV_ERR_BUFFER_SIZE);
    if (count == 0)
        return 0;
    if (ensure_first_entry(t) != 0)
        return -1;
    /* The caller's two's-complement samples become unsigned in a copy. */
    const void *bytes = buffer;
    unsigned char *flipped = NULL;
    if (ad->format == UNSIGNED) {
        flipped = malloc((size_t)size);
        if (flipped == NULL)
            return fail(MV_ERR_NO_MEMORY);
        memcpy(flipped, buffer, (size_t)size);
        flip_sign(flipped, (int64_t)count * ad->channels, ad->width);
        bytes = flipped;
    }
    int rc = replace_frames(t, first, first, count, bytes);
    free(flipped);
    return rc;
}

static int insert_frames_at_time(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                                 mvParams *src, int64_t bytes, const void *buffer, int index)
{
    mvAudioTrackData *ad = media(t);
    if (ad == NULL)
        return fail(MV_ERR_INTERNAL);
    if (src == NULL || buffer == NULL || bytes < 0 || time < 0 || duration < 0)
        return fail(MV_ERR_BAD_ARG);
    int32_t E = __mvT_GetTimeScale(t);
    int64_t et, ed;
    if (_mvConvertTimeChecked(time, ts, E, &et) != 0 ||
        _mvConvertTimeChecked(duration, ts, E, &ed) != 0)
        return -1;
    int64_t srcSize = (int64_t)dmAudioFrameSize(src);
    int64_t frames = srcSize > 0 ? bytes / srcSize : 0;
    mvParams *entry = __mvDL_GetDataParamsByIndex(t->dirList, index);
    if (entry == NULL)
        return fail(MV_ERR_PARAM_RANGE);
    if (__mvAT_CheckRateParam(t, src) != 0)
        return -1;
    if (t->readOnly)
        return fail(MV_ERR_READ_ONLY);
    const void *data = buffer;
    int64_t size = frames * srcSize;
    void *converted = NULL;
    if (!__mvAT_CompareParams(src, entry)) {
        int64_t entrySize = (int64_t)dmAudioFrameSize(entry);
        int64_t capacity = frames * entrySize;
        converted = malloc((size_t)(capacity > 0 ? capacity : 1));
        if (converted == NULL)
            return fail(MV_ERR_NO_MEMORY);
        if (__mvAT_ConvertFrames(buffer, converted, capacity, 0, size, &size, 0, src, entry, 1,
                                 1.0f, &ad->scaleBuffer, &ad->convertBuffer, &ad->scaleCapacity,
                                 &ad->convertCapacity) != 0) {
            free(converted);
            return -1;
        }
        frames = entrySize > 0 ? size / entrySize : 0;
        data = converted;
    }
    /* The chunk lasts as long as the edit that plays it (the edit list and
     * the directory of a sound track keep one time scale). */
    int rc = frames > 0 ? store(t, index, (int)frames, data, size, et, ed, ed > 0 ? ed : frames)
                        : 0;
    free(converted);
    return rc;
}
