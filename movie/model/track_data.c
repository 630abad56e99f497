/* A track's stored data through the public calls: mapping frames between
 * tracks, directory entries and their bytes, inserting chunks and edits
 * over existing chunks, data-params entries and data references. */
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>

/* Public calls here check the track handle, then work on two structures: the directory, which
   lists stored chunks with durations in its own time scale, and the edit list, which says when
   that directory time plays on the track. Look-ups by entry or time run between a paired
   _mvT_LockReads(t, 1) and _mvT_LockReads(t, 0). Inserts check and convert their times first, then
   append the chunk to the directory, then add the edit that plays it, and last mark the movie and
   update the track. A refused argument sets the error number and gives -1. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Returns from the function that uses it, so it has to stand before a lock is taken or memory is
   allocated, and it fits only functions returning int. */
#define CHECK_TRACK(t)                                  \
    do {                                                \
        if (!__mvIsTrackHandle(t))                      \
            return fail(MV_ERR_BAD_ID);                 \
    } while (0)

/* Goes through seconds: frame / from-rate * to-rate, then adds one half and truncates. Frame 5 at
   24 per second is 6.25 frames at 30, so 6.75 truncates to 6. When the result is out of range the
   call fails, yet *out still receives the nearest limit. */
int mvMapBetweenTracks(mvTrack from, mvTrack to, int frame, int *out)
{
    if (!__mvIsTrackHandle(from) || !__mvIsTrackHandle(to) || out == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    int length = mvGetTrackLength(to);
    double rf = __mvT_GetRate(from);
    double rt = __mvT_GetRate(to);
    /* Written as a negation so that a rate that is not a number is refused along with zero and
       negative ones. */
    if (!(rf > 0.0))
        return fail(MV_ERR_BAD_ARG);
    /* Compared before it becomes an int: a frame beyond int range is past
     * any length. */
    double mapped = trunc((double)frame / rf * rt + 0.5);
    /* A length of -1 means the target has none to offer, so only the range of int limits the
       result. A mapped frame equal to the length still passes. */
    double limit = length == -1 ? (double)INT_MAX : (double)length;
    if (!(mapped <= limit) || mapped < (double)INT_MIN) {
        *out = mapped < (double)INT_MIN ? INT_MIN : (int)limit;
        __mvSetErrno(MV_ERR_FRAME_RANGE);
        return -1;
    }
    *out = (int)mapped;
    return 0;
}

/* Directory entries */

int mvGetTrackNumDataIndex(mvTrack t)
{
    CHECK_TRACK(t);
    return __mvDL_GetNumDataIndex(t->dirList);
}

int mvGetTrackDataInfo(mvTrack t, int index, int32_t *size, int *paramsIndex, int *keyFlag,
                       int *frames)
{
    CHECK_TRACK(t);
    /* Collected in locals so that a failure leaves the caller's variables alone and each of the
       four pointers may be null. */
    int32_t p = 0, k = 0, f = 0, s = 0;
    _mvT_LockReads(t, 1);
    int rc = __mvDL_GetDataInfo(t->dirList, index, &s, &p, &k, &f);
    /* Released before the result is looked at, so that no return path keeps the lock. */
    _mvT_LockReads(t, 0);
    if (rc != 0)
        return fail(MV_ERR_BAD_ARG);
    if (size) *size = s;
    if (paramsIndex) *paramsIndex = p;
    if (keyFlag) *keyFlag = k;
    if (frames) *frames = f;
    return 0;
}

/* The directory's return code is passed on unchanged, while mvGetTrackDataInfo turns any failure
   into MV_ERR_BAD_ARG. */
int mvGetTrackDataOffset(mvTrack t, int index, int64_t *offset)
{
    CHECK_TRACK(t);
    if (offset == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvT_LockReads(t, 1);
    int rc = __mvDL_GetDataOffset(t->dirList, index, offset);
    _mvT_LockReads(t, 0);
    return rc;
}

int mvReadTrackData(mvTrack t, int index, int64_t bufferSize, void *buffer)
{
    CHECK_TRACK(t);
    if (buffer == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvT_LockReads(t, 1);
    int rc = __mvDL_ReadData(t->dirList, index, bufferSize, buffer);
    _mvT_LockReads(t, 0);
    return rc;
}

/* Gives the start of an entry in directory time, not track time. An index equal to the number of
   entries is allowed and gives the directory's duration, so the end of entry i can be asked as the
   start of i + 1, also for the last one. */
int mvGetTrackDataFrameOffset(mvTrack t, int index, int64_t *time)
{
    CHECK_TRACK(t);
    int n = __mvDL_GetNumDataIndex(t->dirList);
    if (index < 0 || index > n)
        return fail(MV_ERR_PARAM_RANGE);
    if (time == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvT_LockReads(t, 1);
    int64_t found = index == n ? __mvDL_GetDuration(t->dirList)
                               : __mvDL_DataIndexToTime(t->dirList, index);
    _mvT_LockReads(t, 0);
    *time = found;
    return found < 0 ? -1 : 0;
}

/* A return of 0 does not by itself mean that a chunk was found: where the edit list has no data at
   that time, index is -1 and frameInChunk 0. */
int mvGetTrackDataIndexAtTime(mvTrack t, int64_t time, int32_t ts, int *index, int *frameInChunk)
{
    CHECK_TRACK(t);
    if (index == NULL || frameInChunk == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvT_LockReads(t, 1);
    int rc = __mvT_GetDataChunkOffset(t, time, ts, index, frameInChunk);
    _mvT_LockReads(t, 0);
    return rc;
}

/* Inserting chunks */

/* Where a chunk's edit goes, in edit time, and the chunk's duration in
 * directory time; refused (with nothing changed) when the edit would not
 * fit. */
typedef struct {
    /* time and duration are in the edit list's scale, dirDuration in the directory's. Both
       durations are rounded separately from the caller's: 1 at scale 30 is 20 at 600 and 1470 at
       44100. */
    int64_t time, duration, dirDuration;
} ChunkEdit;

static int plan_chunk(mvTrack t, int64_t time, int64_t duration, int32_t ts, ChunkEdit *c)
{
    int32_t E = __mvEL_GetTimeScale(t->editList);
    if (_mvConvertTimeChecked(time, ts, E, &c->time) != 0 ||
        _mvConvertTimeChecked(duration, ts, E, &c->duration) != 0 ||
        _mvConvertTimeChecked(duration, ts, (int32_t)__mvDL_GetTimeScale(t->dirList),
                              &c->dirDuration) != 0)
        return -1;
    /* A chunk lasts some time in the directory and on the track. */
    if (c->duration <= 0 || c->dirDuration <= 0)
        return fail(MV_ERR_BAD_ARG);
    /* The chunk is appended at the directory's end, so the new total must fit in 64 bits. */
    int64_t dirTotal;
    if (__builtin_add_overflow(__mvDL_GetDuration(t->dirList), c->dirDuration, &dirTotal))
        return fail(MV_ERR_TIME_RANGE);
    /* Asked before any bytes are stored, because a chunk already appended is not taken out again
       when its edit is refused. */
    return _mvEL_CheckInsert(t->editList, c->time, c->duration);
}

/* One edit of rate 1.0 playing a chunk just appended at directory time
 * start; then the track is brought up to date. */
static int edit_for_chunk(mvTrack t, const ChunkEdit *c, int64_t start)
{
    if (__mvEL_Insert(t->editList, c->time, c->duration, start, 1.0f) != 0)
        return -1;
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    __mvT_Update(t);
    return 0;
}

/* Holds the checks common to both inserts. Zero frames and a zero duration pass here:
   __mvT_InsertDataAtOffset refuses the former itself, and plan_chunk the latter. */
static int check_chunk(int frames, int64_t time, int64_t duration, int32_t ts, int32_t size)
{
    if (frames < 0 || size <= 0 || ts <= 0)
        return fail(MV_ERR_BAD_ARG);
    if (time < 0 || duration < 0)
        return fail(MV_ERR_TIME_RANGE);
    return 0;
}

int __mvT_InsertData(mvTrack t, int frames, int64_t time, int64_t duration, int32_t ts,
                     int32_t size, const void *data, int paramsIndex, int keyFlag)
{
    if (check_chunk(frames, time, duration, ts, size) != 0)
        return -1;
    if (data == NULL)
        return fail(MV_ERR_BAD_ARG);
    mvDirList *dir = t->dirList;
    if (paramsIndex < 0 || paramsIndex >= __mvDL_GetNumDataParams(dir))
        return fail(MV_ERR_BAD_ARG);
    ChunkEdit c;
    if (plan_chunk(t, time, duration, ts, &c) != 0)
        return -1;
    /* Sound comes in the host's order and is stored in its entry's. */
    const void *bytes = data;
    unsigned char *stored = NULL;
    if (t->medium == MV_MEDIUM_AUDIO) {
        /* The entry's sample order has to be settled before the next call, which reads that entry
           to convert the samples. */
        if (_mvDL_SettleSampleOrder(dir, paramsIndex) != 0)
            return -1;
        /* A separate buffer, so the caller's samples stay as they are; it is ours to free. */
        stored = _mvDL_StoredSamples(__mvDL_GetDataParamsByIndex(dir, paramsIndex), data, size);
        if (stored == NULL)
            return -1;
        bytes = stored;
    }
    int64_t start;
    int rc = __mvDL_AddSamples(dir, frames, size, bytes, paramsIndex, keyFlag, c.dirDuration,
                               &start);
    /* Freed before rc is tested, so both outcomes release it; for a medium other than audio it is
       null and free does nothing. */
    free(stored);
    return rc == 0 ? edit_for_chunk(t, &c, start) : -1;
}

int __mvT_InsertDataAtOffset(mvTrack t, int frames, int64_t time, int64_t duration, int32_t ts,
                             int64_t offset, int32_t size, int keyFlag, int paramsIndex)
{
    if (check_chunk(frames, time, duration, ts, size) != 0)
        return -1;
    /* Zero frames cannot be accepted here, since the duration is divided by the number of frames
       below. */
    if (frames == 0 || offset < 0)
        return fail(MV_ERR_BAD_ARG);
    mvDirList *dir = t->dirList;
    if (paramsIndex < 0 || paramsIndex >= __mvDL_GetNumDataParams(dir))
        return fail(MV_ERR_BAD_ARG);
    ChunkEdit c;
    if (plan_chunk(t, time, duration, ts, &c) != 0)
        return -1;
    /* Sound already in the file is in the order its entry stores. */
    if (t->medium == MV_MEDIUM_AUDIO && _mvDL_SettleSampleOrder(dir, paramsIndex) != 0)
        return -1;
    /* Integer division: 1000 units over 3 frames give 333 each, which covers 999, and the
       remaining 1 is added to the last frame below. */
    int64_t start, perFrame = c.dirDuration / frames;
    if (__mvDL_AddSampleReferences(dir, frames, offset, size, paramsIndex, keyFlag & 3, perFrame,
                                   &start) != 0)
        return -1;
    /* The entry lasts as long as its edit: what the frames do not divide
     * goes to its last frame. */
    int64_t rest = c.dirDuration - perFrame * frames;
    if (rest > 0 && __mvDL_ExtendLastDirEntry(dir, rest) != 0)
        return -1;
    return edit_for_chunk(t, &c, start);
}

/* Directory time of frame `frame` inside entry `index`. */
static int64_t time_in_entry(mvDirList *dir, int index, int frame)
{
    /* A result of -1 leaves the error number to the caller; -2 means it has been set here and must
       not be overwritten. Frame 0 is the entry's start and needs no further look-up. */
    int64_t s = __mvDL_DataIndexToTime(dir, index);
    if (s < 0 || frame <= 0)
        return s;
    int32_t frames = 0;
    int64_t duration = 0;
    if (__mvDL_DirEntry(dir, index, NULL, NULL, &frames, &duration) != 0)
        return -1;
    if (frames <= 0) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -2;
    }
    if (frame > frames) {
        __mvSetErrno(MV_ERR_PARAM_RANGE);   /* past the end of its chunk */
        return -2;
    }
    /* For an entry at 1000 lasting 1000 with 3 frames, frame 2 gives 1000 + 666 = 1666, and frame
       3 the entry's end, 2000. The wider product cannot overflow. */
    return s + (int64_t)((__int128)duration * frame / frames);
}

/* Stores no bytes: it adds an edit that plays existing directory data from the start of the first
   frame up to the start of the last one, which is itself not included. */
int __mvT_InsertByDataIndex(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                            int firstIndex, int firstFrame, int lastIndex, int lastFrame)
{
    if (time < 0 || duration <= 0)
        return fail(MV_ERR_TIME_RANGE);
    if (ts <= 0 || firstFrame < 0 || lastFrame < 0)
        return fail(MV_ERR_BAD_ARG);
    mvDirList *dir = t->dirList;
    int n = __mvDL_GetNumDataIndex(dir);
    if (firstIndex < 0 || firstIndex >= n || lastIndex < 0 || lastIndex >= n)
        return fail(MV_ERR_PARAM_RANGE);
    int64_t s = time_in_entry(dir, firstIndex, firstFrame);
    int64_t e = time_in_entry(dir, lastIndex, lastFrame);
    /* Tested apart from the range check below so that the error number set by time_in_entry
       survives. */
    if (s == -2 || e == -2)
        return -1;
    /* An edit plays its data forwards; one that holds a frame (rate 0,
     * both ends the same) holds one that is there. */
    if (s < 0 || e < s || (e == s && s >= __mvDL_GetDuration(dir)))
        return fail(MV_ERR_PARAM_RANGE);
    int32_t E = __mvEL_GetTimeScale(t->editList);
    int64_t span, et, ed;
    /* The span is brought into edit time to be comparable with the edit's duration, while s stays
       in directory time, as the edit list expects. */
    if (_mvConvertTimeChecked(e - s, (int32_t)__mvDL_GetTimeScale(dir), E, &span) != 0 ||
        _mvConvertTimeChecked(time, ts, E, &et) != 0 ||
        _mvConvertTimeChecked(duration, ts, E, &ed) != 0)
        return -1;
    if (ed <= 0)
        return fail(MV_ERR_TIME_RANGE);
    /* A span of 600 units played in 300 gives rate 2.0; a held frame has span 0 and so rate 0. */
    float rate = span == ed ? 1.0f : (float)span / (float)ed;
    if (__mvEL_Insert(t->editList, et, ed, s, rate) != 0)
        return -1;
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    __mvT_Update(t);
    return 0;
}

int mvInsertTrackData(mvTrack t, int frames, int64_t time, int64_t duration, int32_t ts,
                      int32_t size, const void *data, int paramsIndex, int keyFlag)
{
    CHECK_TRACK(t);
    return __mvT_InsertData(t, frames, time, duration, ts, size, data, paramsIndex, keyFlag);
}

/* Here keyFlag comes before paramsIndex, in mvInsertTrackData after it. Both are int, so the
   compiler will not notice a swap. */
int mvInsertTrackDataAtOffset(mvTrack t, int frames, int64_t time, int64_t duration, int32_t ts,
                              int64_t offset, int32_t size, int keyFlag, int paramsIndex)
{
    CHECK_TRACK(t);
    return __mvT_InsertDataAtOffset(t, frames, time, duration, ts, offset, size, keyFlag,
                                    paramsIndex);
}

int mvInsertTrackByDataIndex(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                             int firstIndex, int firstFrame, int lastIndex, int lastFrame)
{
    CHECK_TRACK(t);
    return __mvT_InsertByDataIndex(t, time, duration, ts, firstIndex, firstFrame, lastIndex,
                                   lastFrame);
}

/* Data-params entries */

int mvAddTrackDataParams(mvTrack t, mvParams *list)
{
    /* The track keeps its own copy, so the caller still owns the list. The result is the new
       entry's index, or -1. */
    CHECK_TRACK(t);
    if (list == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvT_AddDataParamsEntry(t, list);
}

int mvSetTrackDataParams(mvTrack t, int index, mvParams *list)
{
    CHECK_TRACK(t);
    if (list == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvT_SetDataParamsEntry(t, index, list);
}

int mvGetTrackDataParams(mvTrack t, int index, mvParams *out)
{
    CHECK_TRACK(t);
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvT_GetDataParamsEntry(t, index, out);
}

int mvGetTrackNumDataParams(mvTrack t)
{
    CHECK_TRACK(t);
    return __mvT_GetNumDataParamsEntry(t);
}

/* Data references */

int mvAddTrackStorage(mvTrack t, mvStorage storage, int *index)
{
    CHECK_TRACK(t);
    /* A null storage stands for the movie's own. */
    mvStorage s = storage ? storage : __mvMV_GetMovieStorage(t->movie);
    int i = __mvDL_AddDataRef(t->dirList, 0, s, NULL);
    if (i < 0)
        return -1;
    if (index)
        *index = i;
    return 0;
}

int mvGetTrackStorage(mvTrack t, int index, mvStorage *storage)
{
    CHECK_TRACK(t);
    if (storage == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvDL_GetDataRef(t->dirList, index, storage, NULL);
}

int mvGetTrackNumStorages(mvTrack t)
{
    CHECK_TRACK(t);
    int16_t count = 0;
    if (__mvDL_GetDataRefCnt(t->dirList, &count) != 0)
        return -1;
    return count;
}
