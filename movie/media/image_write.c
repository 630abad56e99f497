/* Frames into an image track: RGBX frames at a frame number, frames of a
 * caller format over a time span, and stored bytes as they are; and the
 * stored bytes of a frame back out. */
#include "movie/media/image_track.h"

#include "movie/media/pixels.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

#include <stdlib.h>
#include <string.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static int compressed_entry(mvParams *E)
{
    const char *c = dmParamsGetString(E, "DM_IMAGE_COMPRESSION");
    return c != NULL && strcmp(c, "Uncompressed Video") != 0;
}

/* 1 when entry E describes raw pixels of 3 bytes (depth 24, as a file
 * stores them). */
static int three_byte_pixels(mvParams *E)
{
    return !compressed_entry(E) && dmParamsGetInt(E, "DM_IMAGE_PACKING") == MV_PACK_XRGB &&
           dmParamsIsPresent(E, "MV_IMAGE_CSIZE") && dmParamsGetInt(E, "MV_IMAGE_CSIZE") == 24;
}

/* The row length of the 3-byte pixels that data-params entry 0 holds
 * (frames of a depth-24 file, rows as the file's first frame has them), so
 * that frames added to it are stored alike; 0 when frames go in with 4
 * bytes a pixel.  With `settle`, an entry of depth 24 without frames yet (a
 * new track given depth 24) takes depth 32, the size its frames are stored
 * with. */
static int64_t stored_row24(mvTrack t, int settle)
{
    mvDirList *dir = t->dirList;
    mvParams *E = __mvDL_GetDataParamsByIndex(dir, 0);
    if (!__mvIT_IsQT(t) || E == NULL || !three_byte_pixels(E))
        return 0;
    for (int i = 0; i < __mvDL_GetNumDataIndex(dir); i++) {
        int32_t size, p, key, frames;
        int64_t row;
        if (__mvDL_GetDataInfo(dir, i, &size, &p, &key, &frames) != 0 || p != 0)
            continue;
        return __mvIT_StoredRow24(E, (int64_t)(uint32_t)size, &row) ? row : 0;
    }
    if (!settle)
        return 0;
    return dmParamsSetInt(E, "MV_IMAGE_CSIZE", 32) == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}

int64_t _mvIT_StoredRow24(mvTrack t)
{
    return stored_row24(t, 0);
}

int __mvIT_InsertCompressedFrame(mvTrack t, int n, int32_t size, const void *data, int keyFlag)
{
    if (__mvIT_Data(t) == NULL)
        return fail(MV_ERR_BAD_ID);
    if (t->readOnly)
        return fail(MV_ERR_READ_ONLY);
    if (size < 0 || (size > 0 && data == NULL))
        return fail(MV_ERR_BAD_ARG);
    int32_t ts = __mvT_GetTimeScale(t);
    int64_t D = __mvT_GetDuration(t, ts);
    /* Frame n goes where frame n starts now (the end for a new last
     * frame) and lasts its period on the clock of the rate, both ends
     * rounded to whole units: at 59.94 frames a second in 599ths of a
     * second 10 units, and now and then 9, so that frames appended one by
     * one start where the rate puts them.  A frame past the end lasts
     * from the end to its period's end. */
    int64_t at = __mvT_GetTrackTime(t, n), start = at > D ? D : at, duration;
    int64_t here = _mvT_ClockTime(t, n), next = _mvT_ClockTime(t, (int64_t)n + 1);
    if (__builtin_sub_overflow(next, at > D ? D : here, &duration) ||
        (duration <= 0 && __builtin_sub_overflow(next, here, &duration)))
        return fail(MV_ERR_TIME_RANGE);
    /* A frame the edit list cannot take is refused before it is written. */
    int64_t dirTime, dirDuration;
    if (_mvConvertTimeChecked(duration, ts, (int32_t)__mvDL_GetTimeScale(t->dirList),
                              &dirDuration) != 0 ||
        _mvEL_CheckInsert(t->editList, start, duration) != 0)
        return -1;
    if (__mvDL_AddSamples(t->dirList, 1, size, data, 0, keyFlag, dirDuration, &dirTime) != 0)
        return -1;
    if (__mvEL_Insert(t->editList, start, duration, dirTime, 1.0f) != 0)
        return -1;
    if (t->movie)
        __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    return 0;
}

int __mvIT_InsertFrames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvImageTrackData *md = __mvIT_Data(t);
    if (md == NULL)
        return fail(MV_ERR_BAD_ID);
    if (t->readOnly)
        return fail(MV_ERR_READ_ONLY);
    if (count <= 0)
        return 0;
    if (buffer == NULL || bufferSize < (int64_t)count * md->frameBytes)
        return fail(MV_ERR_BUFFER_SIZE);
    if (md->codecEntry != 0 || md->codecPending) {
        if (__mvIT_SetupCodec(t, t->params) != 0)
            return -1;
        md->codecEntry = 0;
    }
    int w = dmParamsGetInt(t->params, "DM_IMAGE_WIDTH");
    int h = dmParamsGetInt(t->params, "DM_IMAGE_HEIGHT");
    mvParams *rgbx = NULL;
    void *fields = NULL;
    int64_t stored = (int64_t)dmImageFrameSize(t->params);
    int rc = 0;
    int64_t row24 = 0;
    if (md->codec == NULL) {
        /* Stored in the track's own format. */
        if (dmParamsCreate(&rgbx) != 0 || dmParamsCopyAllElems(t->params, rgbx) != 0 ||
            dmParamsSetEnum(rgbx, "DM_IMAGE_PACKING", MV_PACK_XBGR) != 0 ||
            dmParamsSetEnum(rgbx, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP) != 0 ||
            dmParamsSetEnum(rgbx, "DM_IMAGE_INTERLACING", 0) != 0)
            rc = fail(MV_ERR_NO_MEMORY);
        else if (stored <= 0)
            rc = fail(MV_ERR_BAD_ARG);
        else if ((row24 = stored_row24(t, 1)) < 0)
            rc = -1;
    } else if (md->interlacing == 1 || md->interlacing == 2) {
        fields = calloc(1, (size_t)md->frameBytes);
        if (fields == NULL)
            rc = fail(MV_ERR_NO_MEMORY);
    }
    for (int k = 0; rc == 0 && k < count; k++) {
        const unsigned char *src = (const unsigned char *)buffer + (size_t)k * md->frameBytes;
        const void *data = src;
        int32_t size = md->frameBytes;
        int key = 1;
        if (md->codec != NULL) {
            int oldOrientation = __mvCD_GetOrientation(md->codec);
            if (oldOrientation != DM_IMAGE_BOTTOM_TO_TOP &&
                __mvCD_SetOrientation(md->codec, DM_IMAGE_BOTTOM_TO_TOP) != 0) {
                rc = -1;
                break;
            }
            if (fields) {
                /* The frame comes bottom row first; the fields are those
                 * of the track's own row order (a top row first track's
                 * first field starts at its top). */
                int odd = md->interlacing == 2;
                if (md->orientation == DM_IMAGE_TOP_TO_BOTTOM)
                    odd = !odd;
                __mvIT_SplitFields(src, fields, w, h, 4, odd);
                src = fields;
            }
            rc = __mvCD_Compress(md->codec, &size, &key, src, (int32_t)md->compressedCapacity,
                                 md->compressed);
            if (oldOrientation != DM_IMAGE_BOTTOM_TO_TOP &&
                __mvCD_SetOrientation(md->codec, oldOrientation) != 0)
                rc = -1;
            data = md->compressed;
        } else if (!__mvIT_SameImageFormat(rgbx, t->params)) {
            if (__mvIT_EnsureBuffer(stored, &md->compressedCapacity, &md->compressed) != 0 ||
                __mvIT_ConvertImage(src, md->compressed, rgbx, t->params) != 0)
                rc = -1;
            data = md->compressed;
            size = (int32_t)stored;
            if (row24 > 0) {
                /* Pixels of 3 bytes, as the file's frames of this
                 * description are stored: rows packed in place. */
                unsigned char *frame = md->compressed;
                for (int y = 0; y < h; y++) {
                    unsigned char *to = frame + (size_t)y * (size_t)row24;
                    _mvIT_Pack1090To24((size_t)w, frame + (size_t)y * (size_t)w * 4, to);
                    memset(to + (size_t)w * 3, 0, (size_t)(row24 - (int64_t)w * 3));
                }
                size = (int32_t)(row24 * h);
            }
        }
        if (rc == 0)
            rc = __mvIT_InsertCompressedFrame(t, first + k, size, data, key);
    }
    free(fields);
    dmParamsDestroy(rgbx);
    return rc;
}

static int __mvIT_InsertOneFrame(mvTrack t, int64_t duration, const void *data, int32_t size,
                                 int keyFlag, int p)
{
    int64_t dirTime;
    return __mvDL_AddSamples(t->dirList, 1, size, data, p, keyFlag, duration, &dirTime);
}

static int __mvIT_CompressOneFrame(mvTrack t, const void *frame, int p, mvParams *F, int *key,
                                   int32_t *size)
{
    mvImageTrackData *md = __mvIT_Data(t);
    if (__mvIT_UseCodecFor(t, p) != 0)
        return -1;
    if (md->codec == NULL)
        return fail(MV_ERR_INTERNAL);
    mvParams *E = __mvIT_CodecView(__mvDL_GetDataParamsByIndex(t->dirList, p));
    if (E == NULL)
        return -1;
    void *block = NULL;
    const void *src = frame;
    int rc = 0;
    if (!__mvIT_SameImageFormat(F, E)) {
        block = malloc(dmImageFrameSize(E) ? dmImageFrameSize(E) : 1);
        if (block == NULL)
            rc = fail(MV_ERR_NO_MEMORY);
        else if (__mvIT_ConvertImage(frame, block, F, E) != 0)
            rc = -1;
        src = block;
    }
    dmParamsDestroy(E);
    int codecKey = 1;
    if (rc == 0)
        rc = __mvCD_Compress(md->codec, size, &codecKey, src, (int32_t)md->compressedCapacity,
                             md->compressed);
    *key = codecKey == 1;
    free(block);
    return rc;
}

int __mvIT_InsertFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                              void *buffer, int64_t bufferSize, void *format, int p)
{
    mvImageTrackData *md = __mvIT_Data(t);
    mvParams *F = format;
    if (md == NULL)
        return fail(MV_ERR_BAD_ID);
    int64_t D0 = __mvDL_GetDuration(t->dirList);
    int32_t es = __mvEL_GetTimeScale(t->editList);
    int64_t et, ed;
    if (_mvConvertTimeChecked(time, ts, es, &et) != 0 ||
        _mvConvertTimeChecked(duration, ts, es, &ed) != 0)
        return -1;
    int64_t frameSize = F ? (int64_t)dmImageFrameSize(F) : 0;
    if (frameSize <= 0 || bufferSize < 0)
        return fail(MV_ERR_BAD_ARG);
    int64_t n = bufferSize / frameSize;
    if (ed == 0)
        return 0;
    if (t->readOnly)
        return fail(MV_ERR_READ_ONLY);
    mvParams *E = __mvDL_GetDataParamsByIndex(t->dirList, p);
    if (E == NULL)
        return fail(MV_ERR_BAD_ARG);
    if (n <= 0 || buffer == NULL)
        return fail(MV_ERR_BUFFER_SIZE);
    if (_mvEL_CheckInsert(t->editList, et, ed) != 0)
        return -1;
    int64_t dd = mvConvertTime(ed, es, (int32_t)__mvDL_GetTimeScale(t->dirList)) / n;
    if (dd <= 0)
        dd = 1;
    int64_t stored = (int64_t)dmImageFrameSize(E);
    for (int64_t k = 0; k < n; k++) {
        const unsigned char *frame = (const unsigned char *)buffer + k * frameSize;
        if (compressed_entry(E)) {
            int key;
            int32_t size;
            if (__mvIT_CompressOneFrame(t, frame, p, F, &key, &size) != 0 ||
                __mvIT_InsertOneFrame(t, dd, md->compressed, size, key, p) != 0)
                return -1;
        } else if (__mvIT_SameImageFormat(F, E)) {
            if (__mvIT_InsertOneFrame(t, dd, frame, (int32_t)frameSize, 1, p) != 0)
                return -1;
        } else {
            if (stored <= 0)
                return fail(MV_ERR_BAD_ARG);
            if (__mvIT_EnsureBuffer(stored, &md->compressedCapacity, &md->compressed) != 0 ||
                __mvIT_ConvertImage(frame, md->compressed, F, E) != 0 ||
                __mvIT_InsertOneFrame(t, dd, md->compressed, (int32_t)stored, 1, p) != 0)
                return -1;
        }
    }
    if (__mvEL_Insert(t->editList, et, ed, D0, 1.0f) != 0)
        return -1;
    if (t->movie)
        __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    return 0;
}

/* Both look the frame up (the look-ups move the track's cursors) under the
 * track's play lock, as a player's decoding does. */
int __mvIT_ReadCompressedFrame(mvTrack t, int n, int64_t bufferSize, void *buffer)
{
    if (__mvIT_Data(t) == NULL)
        return fail(MV_ERR_BAD_ID);
    __mvIT_LockPlay(t, 1);
    int64_t dt = __mvT_GetDirectoryTime(t, __mvT_GetTrackTime(t, n), __mvT_GetTimeScale(t));
    int rc = 0;
    if (dt < 0) {
        rc = fail(MV_ERR_FRAME_RANGE);
    } else {
        int i = __mvDL_TimeToDataIndex(t->dirList, dt);
        if (i >= 0)
            rc = __mvDL_ReadData(t->dirList, i, bufferSize, buffer);
    }
    __mvIT_LockPlay(t, 0);
    return rc;
}

int32_t __mvIT_CompressedFrameSize(mvTrack t, int n)
{
    if (__mvIT_Data(t) == NULL)
        return 0;
    __mvIT_LockPlay(t, 1);
    int64_t dt = __mvT_GetDirectoryTime(t, __mvT_GetTrackTime(t, n), __mvT_GetTimeScale(t));
    int32_t size = dt < 0 ? 0 : __mvDL_GetDataSizeAtTime(t->dirList, dt);
    __mvIT_LockPlay(t, 0);
    return size < 0 ? 0 : size;
}
