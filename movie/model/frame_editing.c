/* Frames through the public calls: reading, inserting, deleting and
 * pasting frames, compressed images, rendering, resources and Finder
 * information. */
#include "movie/formats/file_formats.h"
#include "movie/media/media_tracks.h"
#include "movie/media/pixels.h"
#include "movie/model/edit_at_time.h"
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <stdlib.h>
#include <string.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

#define CHECK_TRACK(t)                                  \
    do {                                                \
        if (!__mvIsTrackHandle(t))                      \
            return fail(MV_ERR_BAD_ID);                 \
    } while (0)

#define CHECK_MOVIE(m)                                  \
    do {                                                \
        if (!__mvIsMovieHandle(m))                      \
            return fail(MV_ERR_BAD_ID);                 \
    } while (0)

int mvReadFrames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    CHECK_TRACK(t);
    return __mvT_ReadFrames(t, first, count, bufferSize, buffer);
}

int mvInsertFrames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    CHECK_TRACK(t);
    return __mvT_InsertFrames(t, first, count, bufferSize, buffer);
}

int mvInsertFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t timeScale,
                         void *buffer, int64_t bufferSize, mvParams *format, int paramsIndex)
{
    CHECK_TRACK(t);
    return __mvT_InsertFramesAtTime(t, time, duration, timeScale, buffer, bufferSize, format,
                                    paramsIndex);
}

int mvDeleteFrames(mvTrack t, int first, int count)
{
    CHECK_TRACK(t);
    return __mvT_DeleteFrames(t, first, count);
}

int mvDeleteFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t timeScale)
{
    CHECK_TRACK(t);
    return __mvT_DeleteFramesAtTime(t, time, duration, timeScale);
}

/* Pasting */

static int same_key(mvParams *a, mvParams *b, const mvDirKey *key)
{
    int pa = dmParamsIsPresent(a, key->name), pb = dmParamsIsPresent(b, key->name);
    if (pa != pb)
        return 0;
    return !pa || __mvDL_KeyValuesEqual(a, b, key, 0);
}

/* Whether frames stored under entry a (of rows of `rowA` bytes of 3-byte
 * pixels, 0 for none) are stored alike under entry b, so that their bytes
 * can be copied. */
static int stored_alike(mvParams *a, int64_t rowA, mvParams *b, int64_t rowB)
{
    static const mvDirKey keys[] = {
        {"DM_IMAGE_WIDTH", MV_KEY_INT},          {"DM_IMAGE_HEIGHT", MV_KEY_INT},
        {"DM_IMAGE_INTERLACING", MV_KEY_ENUM},   {"DM_IMAGE_PACKING", MV_KEY_ENUM},
        {"DM_IMAGE_ORIENTATION", MV_KEY_ENUM},   {"DM_IMAGE_QUALITY_TEMPORAL", MV_KEY_FLOAT},
        {"DM_IMAGE_QUALITY_SPATIAL", MV_KEY_FLOAT},
    };
    static const mvDirKey compression = {"DM_IMAGE_COMPRESSION", MV_KEY_STRING};
    static const mvDirKey depth = {"MV_IMAGE_CSIZE", MV_KEY_INT};
    if (a == NULL || b == NULL)
        return 0;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (!same_key(a, b, &keys[i]))
            return 0;
    if (!dmParamsIsPresent(a, compression.name) || !dmParamsIsPresent(b, compression.name) ||
        !same_key(a, b, &compression))
        return 0;
    /* Frames of one depth: an Animation stream of 24 bits is none of 32,
     * raw pixels of 3 bytes (a depth-24 QuickTime file) none of 4. */
    const char *scheme = dmParamsGetString(a, compression.name);
    if (strcmp(scheme, "Uncompressed Video") == 0 ? rowA != rowB : !same_key(a, b, &depth))
        return 0;
    return strcmp(scheme, "MPEG-1 Video") != 0;
}

/* Both image tracks store frames alike, so stored bytes can be copied. */
static int compressed_path(mvTrack from, mvTrack to)
{
    if (from->medium != MV_MEDIUM_IMAGE || to->medium != MV_MEDIUM_IMAGE)
        return 0;
    if ((__mvMV_GetMovieFormat(from->movie) == MV_FORMAT_QT) !=
        (__mvMV_GetMovieFormat(to->movie) == MV_FORMAT_QT))
        return 0;
    return stored_alike(from->params, _mvIT_StoredRow24(from), to->params, _mvIT_StoredRow24(to));
}

/* The source frame that pasted frame i reads.  Within one track each frame
 * put in moves the frames at or after the target one place on, so that
 * source frame first + i, once it lies at or after the target, has moved
 * to first + 2i: what the source range held when the paste began is
 * pasted, wherever the target lies. */
static int source_frame(mvTrack from, int first, int i, mvTrack to, int target)
{
    return from == to && first + i >= target ? first + 2 * i : first + i;
}

/* The directory entry holding a picture frame's stored bytes, -1 for a
 * blank frame (an empty edit). */
static int stored_entry(mvTrack t, int frame)
{
    int64_t d = __mvT_GetDirectoryTime(t, __mvT_GetTrackTime(t, frame), __mvT_GetTimeScale(t));
    return d < 0 ? -1 : __mvDL_TimeToDataIndex(t->dirList, d);
}

/* Whether the stored bytes of source entry i go into the destination as
 * they are: under the destination's entry 0, where stored frames go, when
 * the entry that describes them stores frames alike (a frame of another
 * entry is put in through its pixels: no entry is added). */
static int entry_goes_stored(mvTrack from, int i, mvTrack to)
{
    int32_t size = 0, p = 0, key = 0, frames = 0;
    if (__mvDL_GetDataInfo(from->dirList, i, &size, &p, &key, &frames) != 0)
        return 0;
    mvParams *E = __mvDL_GetDataParamsByIndex(from->dirList, p);
    int64_t row = 0;
    if (E == NULL || !__mvIT_IsQT(from) || !__mvIT_StoredRow24(E, (int64_t)(uint32_t)size, &row))
        row = 0;
    return stored_alike(E, row, __mvDL_GetDataParamsByIndex(to->dirList, 0),
                        _mvIT_StoredRow24(to));
}

static size_t frame_size(mvTrack t)
{
    return t->medium == MV_MEDIUM_IMAGE ? dmImageFrameSize(t->params)
                                        : dmAudioFrameSize(t->params);
}

/* The source of a paste may be a movie that a player shows (a paste into
 * another movie): its look-ups, which move its cursors, are made under its
 * read lock, as a player's are, and the reads through the calls that take
 * that lock themselves are made without it.  It is held around look-ups
 * only, never while the destination changes: an insert takes the
 * destination's lock, which within one track is the source's. */
static void lock_source(mvTrack from, int on)
{
    _mvT_LockReads(from, on);
}

static int paste_compressed(mvTrack from, int first, int count, mvTrack to, int target)
{
    /* A blank frame has no stored bytes: refused before anything moves. */
    for (int i = 0; i < count; i++) {
        lock_source(from, 1);
        int blank = stored_entry(from, first + i) < 0;
        lock_source(from, 0);
        if (blank)
            return fail(MV_ERR_FRAME_RANGE);
    }
    unsigned char *buffer = NULL;
    int64_t capacity = 0;
    int rc = 0;
    for (int i = 0; rc == 0 && i < count; i++) {
        int f = source_frame(from, first, i, to, target);
        lock_source(from, 1);
        int stored = entry_goes_stored(from, stored_entry(from, f), to);
        int key = stored && __mvT_IsKeyFrame(from, f);
        lock_source(from, 0);
        int64_t n = stored ? __mvIT_CompressedFrameSize(from, f) : (int64_t)frame_size(from);
        if (capacity < n + 1) {
            free(buffer);
            capacity = n + 1000;
            buffer = malloc((size_t)capacity);
            if (buffer == NULL) {
                rc = fail(MV_ERR_NO_MEMORY);
                break;
            }
        }
        if (!stored) {
            if (mvReadFrames(from, f, 1, capacity, buffer) != 0 ||
                mvInsertFrames(to, target + i, 1, capacity, buffer) != 0)
                rc = -1;
        } else if (__mvIT_ReadCompressedFrame(from, f, capacity, buffer) != 0 ||
                   __mvIT_InsertCompressedFrame(to, target + i, (int32_t)n, buffer, key) != 0) {
            rc = -1;
        }
    }
    free(buffer);
    return rc;
}

static int paste_uncompressed(mvTrack from, int first, int count, mvTrack to, int target)
{
    size_t size = frame_size(from);
    if (size != frame_size(to))
        return fail(MV_ERR_FRAME_SIZES);
    int step = size == 0 || size > 100000 ? 1 : (int)(100000 / size);
    int64_t bytes = (int64_t)step * (int64_t)(size ? size : 1);
    void *buffer = malloc((size_t)bytes);
    if (buffer == NULL)
        return fail(MV_ERR_NO_MEMORY);
    int rc = 0;
    for (int done = 0; rc == 0 && done < count;) {
        int k = count - done < step ? count - done : step;
        /* A step within one track ends where its source frames reach the
         * target, past which they have moved. */
        if (from == to && first + done < target && target - (first + done) < k)
            k = target - (first + done);
        if (mvReadFrames(from, source_frame(from, first, done, to, target), k, bytes, buffer) != 0 ||
            mvInsertFrames(to, target + done, k, bytes, buffer) != 0)
            rc = -1;
        done += k;
    }
    free(buffer);
    return rc;
}

int mvPasteFrames(mvTrack from, int first, int count, mvTrack to, int target)
{
    CHECK_TRACK(from);
    CHECK_TRACK(to);
    if (count <= 0)
        return 0;
    if (first < 0 || target < 0)
        return fail(MV_ERR_FRAME_RANGE);
    /* Frames past the source's end are refused before anything moves. */
    lock_source(from, 1);
    int length = from->ops.GetLength ? from->ops.GetLength(from) : -1;
    int compressed = compressed_path(from, to);
    lock_source(from, 0);
    if (length >= 0 && count > length - first)
        return fail(MV_ERR_FRAME_RANGE);
    if (compressed)
        return paste_compressed(from, first, count, to, target);
    return paste_uncompressed(from, first, count, to, target);
}

int __mvAudioForImageFrame(mvTrack image, mvTrack audio, int frame, int *first, int *count)
{
    int a = 0, b = 0;
    mvMapBetweenTracks(image, audio, frame, &a);
    int rc = mvMapBetweenTracks(image, audio, frame + 1, &b);
    *first = a;
    *count = b - a;
    return rc;
}

/* Compressed images */

int mvGetCompressedImageSize(mvTrack t, int frame)
{
    CHECK_TRACK(t);
    if (__mvMV_IsMPEG1(t->movie))
        return 0;
    return __mvIT_CompressedFrameSize(t, frame);
}

int mvReadCompressedImage(mvTrack t, int frame, int64_t bufferSize, void *buffer)
{
    CHECK_TRACK(t);
    if (__mvMV_IsMPEG1(t->movie)) {
        __mvSetErrorDetail("cannot read compressed data directly");
        return fail(MV_ERR_MPEG1_FEATURE);
    }
    return __mvIT_ReadCompressedFrame(t, frame, bufferSize, buffer);
}

int mvInsertCompressedImage(mvTrack t, int frame, int size, void *data)
{
    CHECK_TRACK(t);
    return __mvIT_InsertCompressedFrame(t, frame, size, data, 1);
}

/* Rendering */

int mvRenderMovieToOpenGL(mvMovie m, int64_t time, int32_t timeScale)
{
    CHECK_MOVIE(m);
    return __mvMV_RenderToGL(m, time, timeScale, 0);
}

int mvRenderMovieToImageBuffer(mvMovie m, int64_t time, int32_t timeScale, mvParams *format,
                               void *buffer)
{
    CHECK_MOVIE(m);
    if (format == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvMV_RenderToImageBuffer(m, time, timeScale, buffer, format);
}

int mvRenderMovieToAudioBuffer(mvMovie m, int64_t time, int64_t duration, int32_t timeScale,
                               int direction, mvParams *format, int64_t bufferSize,
                               void *buffer, int64_t *outBytes, int64_t *outFrames)
{
    CHECK_MOVIE(m);
    if (format == NULL || outBytes == NULL || outFrames == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvMV_RenderToAudioBuffer(m, time, duration, timeScale, direction, bufferSize,
                                      outBytes, outFrames, buffer, format);
}

/* Resources and Finder information */

int mvWriteResource(mvMovie m, mvStorage storage, int id, const char *name, int mode)
{
    if (mode < 0 || mode > 2)
        return fail(MV_ERR_BAD_ARG);
    CHECK_MOVIE(m);
    mvStorage s = storage == MV_MOVIE_STORAGE ? __mvMV_GetMovieStorage(m) : storage;
    if (s == NULL)
        return fail(MV_ERR_BAD_ID);
    if (__mvS_Dual_Fork(s) == NULL)
        return __mvMV_Write(m);
    if (mode == 2) {
        mvResourceFork *kept = __mvS_SetStorageRptr(s, NULL);
        int rc = __mvMV_Write(m);
        __mvS_SetStorageRptr(s, kept);
        return rc;
    }
    const char *rname = mode == 1 && name == NULL ? MV_RESOURCE_NO_NAME : name;
    if (__mvS_SetRForkInfo(s, "moov", (int16_t)id, rname) != 0)
        return -1;
    /* As a save does, under the tracks' read locks. */
    _mvMV_LockReads(m, 1);
    int rc = __mvWriteRSFork(m, s);
    _mvMV_LockReads(m, 0);
    return rc;
}

int mvSetHFSInfo(mvStorage storage, const char type[4], const char creator[4])
{
    if (storage == NULL)
        return fail(MV_ERR_BAD_ID);
    return __mvS_SetFinderInfo(storage, type, creator);
}
