/* The audio track: parameters checked at creation, sample frames stored
 * as directory chunks and edits, and read back over the edit list forwards
 * or backwards with silence for empty edits, the held frame repeated for
 * edits of rate 0, a one-chunk cache and per-chunk conversion to the
 * caller's format. */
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

int __mvAT_GetLength(mvTrack t)
{
    int32_t ts = __mvT_GetTimeScale(t);
    if (ts <= 0)
        return 0;
    double d = (double)__mvEL_GetDuration(t->editList);
    /* Edits refuse to grow a track past INT_MAX frames; one read longer
     * counts as long as a frame number reaches. */
    double frames = d * get_rate(t) / (double)ts;
    return frames >= (double)INT_MAX ? INT_MAX : frames > 0.0 ? (int)frames : 0;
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
        free(ad->readBuffer);
        free(ad->scaleBuffer);
        free(ad->convertBuffer);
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
    t->pTrackMediaData = ad;
    t->ops.Destroy = destroy;
    t->medium = MV_MEDIUM_AUDIO;
    ad->format = dmParamsGetEnum(params, "DM_AUDIO_FORMAT");
    ad->width = dmParamsGetInt(params, "DM_AUDIO_WIDTH");
    ad->channels = dmParamsGetInt(params, "DM_AUDIO_CHANNELS");
    ad->cachedChunk = -1;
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
    if (mixMode < 2) {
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
    }
    *outBytes = bytes;
    *outFrames = frames;
    return 0;
}

/* Reading */

/* Brings chunk i into the read buffer, in host byte order. */
static int load_chunk(mvTrack t, mvAudioTrackData *ad, int i)
{
    if (ad->cachedChunk == i)
        return 0;
    int32_t size = 0, paramsIndex = 0;
    if (__mvDL_GetDataInfo(t->dirList, i, &size, &paramsIndex, NULL, NULL) != 0)
        return -1;
    ad->cachedChunk = -1;
    int64_t bytes = (int64_t)(uint32_t)size;
    if (__mvAT_EnsureBuffer(&ad->readBuffer, &ad->readCapacity, bytes) != 0)
        return -1;
    if (__mvDL_ReadData(t->dirList, i, ad->readCapacity, ad->readBuffer) != 0)
        return -1;
    mvParams *p = __mvDL_GetDataParamsByIndex(t->dirList, paramsIndex);
    if (p == NULL)
        return fail(MV_ERR_PARAM_RANGE);
    if (_mvDL_ForeignSampleOrder(p))
        _mvDL_SwapSamples(ad->readBuffer, bytes, _mvDL_SampleBytes(p));
    ad->cachedChunk = i;
    ad->cachedSize = bytes;
    ad->cachedParams = p;
    return 0;
}

static int64_t clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* A stretch [lo, hi) of an edit of rate 0, which holds the sample frame at
 * directory time `held` for its whole length: as many frames as the
 * stretch would play at rate 1.0, each that one frame. */
static int read_held_frame(mvTrack t, mvAudioTrackData *ad, int64_t held, int64_t lo,
                           int64_t hi, int32_t ts, int backward, int64_t bufferSize,
                           int64_t *outBytes, unsigned char *buffer, int64_t *outFrames,
                           mvParams *format, int mixMode, float volume)
{
    mvDirList *dir = t->dirList;
    int i = __mvDL_TimeToDataIndex(dir, held);
    if (i < 0 || i >= __mvDL_GetNumDataIndex(dir))
        return fail(MV_ERR_PARAM_RANGE);
    int64_t c0 = __mvDL_DataIndexToTime(dir, i);
    int64_t c1 = i + 1 < __mvDL_GetNumDataIndex(dir) ? __mvDL_DataIndexToTime(dir, i + 1)
                                                     : __mvDL_GetDuration(dir);
    int64_t span;
    if (c1 <= c0 || _mvConvertTimeChecked(hi - lo, ts, (int32_t)__mvDL_GetTimeScale(dir),
                                          &span) != 0)
        return fail(MV_ERR_INTERNAL);
    if (load_chunk(t, ad, i) != 0)
        return -1;
    int64_t fs = (int64_t)dmAudioFrameSize(ad->cachedParams);
    if (fs <= 0 || ad->cachedSize < fs)
        return fail(MV_ERR_INTERNAL);
    int64_t at = (int64_t)((__int128)(held - c0) * ad->cachedSize / (c1 - c0));
    at = at - at % fs;
    if (at > ad->cachedSize - fs)
        at = ad->cachedSize - fs;
    __int128 frames = (__int128)span * ad->cachedSize / (c1 - c0) / fs;
    if (frames < 1)
        frames = 1;
    /* What the conversion will write (frames at another rate come out
     * rate-changed), checked before the frames are made. */
    mvParams *out = format ? format : ad->cachedParams;
    double converted = (double)frames;
    if (format && !__mvAT_CompareParams(ad->cachedParams, format))
        converted /= dmParamsGetFloat(ad->cachedParams, "DM_AUDIO_RATE") /
                     dmParamsGetFloat(format, "DM_AUDIO_RATE");
    if (!(floor(converted) * (double)dmAudioFrameSize(out) <= (double)bufferSize) ||
        frames * fs > INT64_MAX)
        return fail(MV_ERR_BUFFER_SIZE);
    unsigned char *run = malloc((size_t)(frames * fs));
    if (run == NULL)
        return fail(MV_ERR_NO_MEMORY);
    for (int64_t k = 0; k < (int64_t)frames; k++)
        memcpy(run + k * fs, (unsigned char *)ad->readBuffer + at, (size_t)fs);
    int64_t w = 0;
    int rc = __mvAT_ConvertFrames(run, buffer, bufferSize, 0, (int64_t)frames * fs, &w, backward,
                                  ad->cachedParams, format, mixMode, volume, &ad->scaleBuffer,
                                  &ad->convertBuffer, &ad->scaleCapacity, &ad->convertCapacity);
    free(run);
    if (rc != 0)
        return -1;
    int64_t size = (int64_t)dmAudioFrameSize(out);
    *outBytes = w;
    *outFrames = size > 0 ? w / size : 0;
    return 0;
}

/* One stretch of one edit, [lo, hi) in track time. */
static int read_segment(mvTrack t, int64_t lo, int64_t hi, int32_t ts, int backward,
                        int64_t bufferSize, int64_t *outBytes, unsigned char *buffer,
                        int64_t *outFrames, mvParams *format, int mixMode)
{
    mvAudioTrackData *ad = media(t);
    if (ad == NULL)
        return fail(MV_ERR_INTERNAL);
    *outBytes = *outFrames = 0;
    float volume = __mvT_GetPlayVolume(t);
    int64_t dlo = __mvT_GetDirectoryTime(t, lo, ts);
    if (dlo < 0 || volume == 0.0f)
        return __mvAT_FillSilentFrames(t, hi - lo, ts, buffer, bufferSize, outBytes, outFrames,
                                       format, mixMode);
    if (__mvEL_GetScale(t->editList, lo) == 0.0f)
        return read_held_frame(t, ad, dlo, lo, hi, ts, backward, bufferSize, outBytes, buffer,
                               outFrames, format, mixMode, volume);
    int64_t dhi = __mvT_GetDirectoryTime(t, hi - 1, ts);
    if (dhi < 0)
        dhi = __mvT_GetDirectoryTime(t, __mvT_GetDuration(t, ts) - 1, ts);
    if (dhi < dlo)
        return fail(MV_ERR_PARAM_RANGE);
    dhi += 1;
    mvDirList *dir = t->dirList;
    int count = __mvDL_GetNumDataIndex(dir);
    int first = __mvDL_TimeToDataIndex(dir, dlo);
    int last = __mvDL_TimeToDataIndex(dir, dhi - 1);
    if (first < 0)
        return fail(MV_ERR_PARAM_RANGE);
    if (last < 0 || last >= count)
        last = count - 1;
    int64_t written = 0, frames = 0;
    for (int k = 0; k <= last - first; k++) {
        int i = backward ? last - k : first + k;
        int64_t c0 = __mvDL_DataIndexToTime(dir, i);
        int64_t c1 = i + 1 < count ? __mvDL_DataIndexToTime(dir, i + 1) : __mvDL_GetDuration(dir);
        if (c1 <= c0) {
            __mvSetErrno(MV_ERR_INTERNAL);   /* a chunk of no time: skipped */
            continue;
        }
        if (load_chunk(t, ad, i) != 0)
            return -1;
        int64_t s = ad->cachedSize;
        int64_t fs = (int64_t)dmAudioFrameSize(ad->cachedParams);
        int64_t from = clamp((clamp(dlo, c0, c1) - c0) * s / (c1 - c0), 0, s);
        int64_t to = clamp((clamp(dhi, c0, c1) - c0) * s / (c1 - c0), 0, s);
        if (fs > 0) {
            from -= from % fs;
            to -= to % fs;
        }
        if (to <= from)
            continue;
        int64_t w = 0;
        if (__mvAT_ConvertFrames((unsigned char *)ad->readBuffer + from, buffer + written,
                                 bufferSize, written, to - from, &w, backward,
                                 ad->cachedParams, format, mixMode, volume, &ad->scaleBuffer,
                                 &ad->convertBuffer, &ad->scaleCapacity,
                                 &ad->convertCapacity) != 0)
            return -1;
        written += w;
        int64_t outSize = (int64_t)dmAudioFrameSize(format ? format : ad->cachedParams);
        frames += outSize > 0 ? w / outSize : 0;
    }
    *outBytes = written;
    *outFrames = frames;
    return 0;
}

int __mvAT_RenderToAudioBuffer(mvTrack t, int64_t time, int64_t duration, int32_t timeScale,
                               int backward, int64_t bufferSize, int64_t *outBytes,
                               int64_t *outFrames, void *buffer, mvParams *format, int mixMode)
{
    if (t == NULL || outBytes == NULL || outFrames == NULL)
        return fail(MV_ERR_BAD_ARG);
    int32_t ts = __mvT_GetTimeScale(t);
    int64_t cur = mvConvertTime(time, timeScale, ts);
    int64_t d = mvConvertTime(duration, timeScale, ts);
    int64_t total = __mvT_GetDuration(t, ts);
    int64_t end;
    if (!backward) {
        if (cur < 0 || cur >= total)
            return fail(MV_ERR_NOTHING_RENDERED);
        end = d > total - cur ? total : cur + d;
    } else {
        if (cur <= 0 || cur > total)
            return fail(MV_ERR_NOTHING_RENDERED);
        end = d > cur ? 0 : cur - d;
    }
    unsigned char *out = buffer;
    int64_t bytes = 0, frames = 0;
    while (backward ? cur > end : cur < end) {
        int64_t next;
        /* Backwards the edit is the one that holds the time just before. */
        if (__mvT_GetBoundary(t, backward ? cur - 1 : cur, ts, backward ? MV_BACKWARD : MV_FORWARD,
                              MV_EDIT, &next) != 0)
            return -1;
        int64_t lo, hi;
        if (!backward) {
            if (next <= cur)
                return fail(MV_ERR_INTERNAL);
            lo = cur;
            hi = next < end ? next : end;
        } else {
            if (next >= cur)
                return fail(MV_ERR_INTERNAL);
            lo = next > end ? next : end;
            hi = cur;
        }
        int64_t b = 0, f = 0;
        if (read_segment(t, lo, hi, ts, backward, bufferSize - bytes, &b, out, &f, format,
                         mixMode) != 0)
            return -1;
        out += b;
        bytes += b;
        frames += f;
        cur = backward ? lo : hi;
    }
    *outBytes = bytes;
    *outFrames = frames;
    return 0;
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

static int read_frames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    int32_t ts = __mvT_GetTimeScale(t);
    int64_t r = (int64_t)get_rate(t);
    int64_t ft = first, ct = count;
    if (ts != r && r > 0) {
        ft = (int64_t)first * ts / r;
        ct = (int64_t)count * ts / r;
    }
    int64_t total = __mvEL_GetDuration(t->editList);
    if (first < 0 || count < 0 || ft >= total || ft + ct > total)
        return fail(MV_ERR_FRAME_RANGE);
    int64_t f, b;
    return __mvAT_ReadFramesAtTime(t, ft, ct, ts, bufferSize, buffer, &f, &b);
}

int __mvAT_Read2scompAudio(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvAudioTrackData *ad = media(t);
    if (ad == NULL)
        return fail(MV_ERR_INTERNAL);
    if (read_frames(t, first, count, bufferSize, buffer) != 0)
        return -1;
    if (ad->format == UNSIGNED)
        flip_sign(buffer, (int64_t)count * ad->channels, ad->width);
    return 0;
}

int __mvAT_Read2scompAudioPlay(mvTrack t, int first, int count, int64_t bufferSize,
                               void *buffer, int *end, void *player)
{
    if (__mvMV_IsMPEG1(t->movie))
        return __mvAT_MPEG1_Read2scompAudioPlay(t, first, count, bufferSize, buffer, end, player);
    int length = __mvAT_GetLength(t);
    if (first >= 0 && count >= 0 && (int64_t)first + count <= length) {
        *end = 0;
        return __mvAT_Read2scompAudio(t, first, count, bufferSize, buffer);
    }
    *end = 1;
    return 0;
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
 * data-params entry `index` and plays them at track time `at` by one edit. */
static int store(mvTrack t, int index, int frames, const void *bytes, int64_t size, int64_t at,
                 int64_t duration)
{
    int64_t el = __mvEL_GetDuration(t->editList);
    if (at > el)
        at = el;
    /* A chunk the edit list or the directory cannot take is refused before
     * anything is written. */
    int64_t dirTotal;
    if (size > INT32_MAX)
        return fail(MV_ERR_PARAM_RANGE);
    if (_mvEL_CheckInsert(t->editList, at, duration) != 0)
        return -1;
    if (__builtin_add_overflow(__mvDL_GetDuration(t->dirList), (int64_t)frames, &dirTotal))
        return fail(MV_ERR_TIME_RANGE);
    if (_mvDL_SettleSampleOrder(t->dirList, index) != 0)
        return -1;
    unsigned char *copy =
        _mvDL_StoredSamples(__mvDL_GetDataParamsByIndex(t->dirList, index), bytes, size);
    if (copy == NULL)
        return -1;
    int64_t start = 0;
    int rc = __mvDL_AddSamples(t->dirList, frames, (int32_t)size, copy, index, 1, frames, &start);
    free(copy);
    if (rc != 0)
        return -1;
    return __mvEL_Insert(t->editList, at, duration, start, 1.0f);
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
    int64_t at = __mvT_GetTrackTime(t, first);
    int64_t duration;
    int rc = _mvConvertTimeChecked(count, (int32_t)get_rate(t), __mvT_GetTimeScale(t), &duration);
    if (rc == 0)
        rc = store(t, 0, count, bytes, size, at, duration);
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
    int rc = frames > 0 ? store(t, index, (int)frames, data, size, et, ed) : 0;
    free(converted);
    return rc;
}
