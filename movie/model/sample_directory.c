/* Sample directory: entries, cursor, boundaries, data params and data
 * references. */
#include "movie/model/sample_directory.h"

#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps a track's list of data chunks: where each lies, how many frames and how much time it
   covers, which parameter list describes it and which file holds it. Appends go through
   __mvDL_InitDirEntry, which also keeps the totals and the file's write location. Lookups by time,
   frame or index move one shared cursor, whose two running sums give the frames and time before
   it, so even a query changes the directory. Callers that share a directory between threads must
   lock around it. _mvDL_Mark and _mvDL_Undo take back a group of appends. */
const mvDirKey __mvDL_ImageKeys[9] = {
    {"DM_MEDIUM", MV_KEY_ENUM},
    {"DM_IMAGE_INTERLACING", MV_KEY_ENUM},
    {"DM_IMAGE_PACKING", MV_KEY_ENUM},
    {"DM_IMAGE_ORIENTATION", MV_KEY_ENUM},
    {"DM_IMAGE_WIDTH", MV_KEY_INT},
    {"DM_IMAGE_HEIGHT", MV_KEY_INT},
    {"DM_IMAGE_COMPRESSION", MV_KEY_STRING},
    {"DM_IMAGE_QUALITY_SPATIAL", MV_KEY_FLOAT},
    {"DM_IMAGE_QUALITY_TEMPORAL", MV_KEY_FLOAT},
};

/* The length is part of the declaration, so adding a key here means changing the 5 as well. */
const mvDirKey __mvDL_AudioKeys[5] = {
    {"DM_MEDIUM", MV_KEY_ENUM},
    {"DM_AUDIO_FORMAT", MV_KEY_ENUM},
    {"DM_AUDIO_WIDTH", MV_KEY_INT},
    {"DM_AUDIO_CHANNELS", MV_KEY_INT},
    {"DM_AUDIO_RATE", MV_KEY_FLOAT},
};

/* Returns -1 so that a caller can set the error and leave in one statement. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Duration of one frame of an entry (integer division). */
static int64_t per_frame(const mvDirEntry *e)
{
    /* A remainder is dropped: 10 units over 3 frames give 3. An entry without frames counts as one
       piece, which also avoids a division by zero. */
    return e->frames > 0 ? e->duration / e->frames : e->duration;
}

/* The same, never 0, for stepping through samples. */
static int64_t step_of(const mvDirEntry *e)
{
    /* Callers divide by this value and advance by it, so 0 would crash or never end: 2 units over
       3 frames give 0 and become 1. */
    int64_t p = per_frame(e);
    return p > 0 ? p : 1;
}

/* Creation and teardown */

int __mvDL_Create(mvTrack track, mvDirList **out, mvFileManager *fm, int32_t timeScale,
                  const mvDirKey *keys, int numKeys)
{
    if (track == NULL || fm == NULL || out == NULL)
        return fail(MV_ERR_BAD_ARG);
    mvDirList *dir = calloc(1, sizeof *dir);
    if (dir == NULL)
        return fail(MV_ERR_NO_MEMORY);
    dir->entries = calloc(1024, sizeof *dir->entries);
    dir->params = calloc(16, sizeof *dir->params);
    if (dir->entries == NULL || dir->params == NULL) {
        free(dir->entries);
        free(dir->params);
        free(dir);
        return fail(MV_ERR_NO_MEMORY);
    }
    dir->tag = MV_TAG_DIRLIST;
    dir->track = track;
    dir->capacity = 1024;
    dir->paramsCapacity = 16;
    dir->fileManager = fm;
    dir->timeScale = (int64_t)timeScale;
    dir->keys = keys;
    dir->numKeys = numKeys;
    mvMovie movie = __mvT_GetMovie(track);
    mvStorage storage = __mvMV_GetMovieStorage(movie);
    /* Outside QuickTime, reference 0 is the movie's own file from the start. A QuickTime directory
       begins without references and gets one when a chunk is added or a reference is read in. */
    if (__mvMV_GetMovieFormat(movie) != MV_FORMAT_QT && storage != NULL &&
        __mvDL_AddDataRef(dir, 0, storage, NULL) < 0) {
        /* Destroy copes with this half-built directory because calloc left the unused pointers and
           counts at zero. The caller's out pointer is not written on failure. */
        __mvDL_Destroy(dir);
        return -1;
    }
    *out = dir;
    return 0;
}

int __mvDL_Destroy(mvDirList *dir)
{
    if (dir == NULL)
        return 0;
    /* The directory owns its parameter lists and one count on each referenced storage. The track,
       the file manager and the key table are only borrowed and are left alone. */
    free(dir->entries);
    free(dir->starts);
    for (int i = 0; i < dir->paramsCount; i++)
        dmParamsDestroy(dir->params[i]);
    free(dir->params);
    if (dir->refs) {
        for (int i = 0; i < dir->refs->count; i++)
            __mvS_DecrStorageRefCnt(dir->refs->storages[i]);
        free(dir->refs->storages);
        free(dir->refs);
    }
    free(dir);
    return 0;
}

/* Entries */

static int grow_entries(mvDirList *dir)
{
    /* Grows by a fixed 1024 entries. The capacity is raised only after realloc succeeds, so a
       failure leaves the old table in use. */
    if (dir->count < dir->capacity)
        return 0;
    mvDirEntry *grown = realloc(dir->entries, (size_t)(dir->capacity + 1024) * sizeof *grown);
    if (grown == NULL)
        return fail(MV_ERR_NO_MEMORY);
    /* realloc does not clear the added part, while the first block came zeroed from calloc; this
       keeps unused entries the same in both. */
    memset(grown + dir->capacity, 0, 1024 * sizeof *grown);
    dir->entries = grown;
    dir->capacity += 1024;
    return 0;
}

int __mvDL_InitDirEntry(mvDirList *dir, int32_t frames, int64_t offset, int32_t size,
                        int32_t paramsIndex, int32_t keyFlag, int64_t duration,
                        int32_t dataRefIndex)
{
    /* All the checks and the growth come before the first change, so a refused entry leaves the
       totals, the count and the write location as they were. */
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    if (paramsIndex < 0 || paramsIndex >= dir->paramsCount)
        return fail(MV_ERR_BAD_ARG);
    /* The totals and the entry's end, rounded up to the next write
     * location, must stay within 64 bits. */
    int64_t total, end;
    if (__builtin_add_overflow(dir->duration, duration, &total))
        return fail(MV_ERR_TIME_RANGE);
    /* The size is read as an unsigned 32-bit number, so a negative value counts as a length above
       2 GB. The 7 spare bytes leave room for the rounding. */
    if (__builtin_add_overflow(offset, (int64_t)(uint32_t)size, &end) || end > INT64_MAX - 7)
        return fail(MV_ERR_BAD_ARG);
    if (grow_entries(dir) != 0)
        return -1;
    mvDirEntry *e = &dir->entries[dir->count];
    e->frames = frames;
    e->offset = offset;
    e->size = size;
    e->paramsIndex = paramsIndex;
    e->keyFlag = keyFlag;
    e->duration = duration;
    e->dataRefIndex = dataRefIndex;
    dir->totalFrames += frames;
    dir->duration = total;
    /* The write location only moves forward here. With the location at 100, an entry covering 40
       to 60 leaves it alone, while one covering 90 to 130 passes 130 on. Later allocations thus
       stay clear of known chunks. */
    if (dir->fileManager && end > __mvFM_GetLocationToWrite(dir->fileManager))
        __mvFM_SetLocationToWrite(dir->fileManager, end);
    dir->count++;
    return 0;
}

static mvStorage entry_storage(mvDirList *dir, int32_t i)
{
    /* Gives NULL when the entry's index names no reference, which the file check treats as an
       entry without a file. */
    return __mvDL_GetStorageOfIndex(dir, dir->entries[i].dataRefIndex);
}

/* The entries lie in one file when no entry's file differs from that of
 * an entry before it with a file (entries without one may only lead).  The
 * entries are looked at once each, as they are appended. */
mvStorage _mvDL_EntriesStorage(mvDirList *dir)
{
    mvStorage own = __mvDL_GetMovieStorage(dir);
    if (dir == NULL || dir->count == 0)
        return own;
    /* Starts where the last check stopped, so repeated calls during a long series of appends do
       not walk the whole list again. */
    for (int32_t i = dir->filesChecked; i < dir->count; i++) {
        dir->walked++;
        /* Comparing neighbours is enough, since equality carries along the chain. For files none,
           A, A, B the break is at 3. Entry 0 has no neighbour before it and cannot be a break, so
           0 is free to mean none found. */
        if (dir->filesBreak == 0 && i > 0) {
            mvStorage before = entry_storage(dir, i - 1);
            if (before != NULL && entry_storage(dir, i) != before)
                dir->filesBreak = i;
        }
    }
    dir->filesChecked = dir->count;
    if (dir->filesBreak > 0) {
        __mvSetErrorDetail("More than one data reference in a track");
        __mvSetErrno(MV_ERR_QT_FEATURE);
        return NULL;
    }
    /* Entries without a file may only lead, so if any entry has a file the last one does. When
       none has, the movie's own file is the answer. */
    mvStorage last = entry_storage(dir, dir->count - 1);
    return last ? last : own;
}

/* The check starts again when the references change: an entry's index may
 * name another storage, or one where it named none. */
static void forget_files(mvDirList *dir)
{
    /* Must run whenever the reference table changes, or _mvDL_EntriesStorage would answer from a
       comparison made with the old table. */
    dir->filesChecked = 0;
    dir->filesBreak = 0;
}

/* The index of the reference to the movie's own file, added when the
 * directory has none: new chunks go there, never into a file the track
 * merely refers to.  A QuickTime track holds one data reference, so one
 * that plays another file takes no chunk of its own (2007). */
static int own_data_ref(mvDirList *dir)
{
    mvStorage own = __mvDL_GetMovieStorage(dir);
    if (own == NULL)
        return fail(MV_ERR_INTERNAL);
    /* _mvDL_EntriesStorage gives NULL for mixed files and another storage for a track that plays a
       different file; both differ from own and are refused. */
    if (__mvMV_GetMovieFormat(__mvT_GetMovie(dir->track)) == MV_FORMAT_QT &&
        _mvDL_EntriesStorage(dir) != own) {
        __mvSetErrorDetail("More than one data reference in a track");
        return fail(MV_ERR_QT_FEATURE);
    }
    /* Looks for an existing reference first, so repeated appends share one index instead of adding
       a reference per chunk. The loop also copes with a directory that has no table yet. */
    for (int r = 0; dir->refs && r < dir->refs->count; r++)
        if (dir->refs->storages[r] == own)
            return r;
    return __mvDL_AddDataRef(dir, 0, own, NULL);
}

static int params_from_track(mvDirList *dir)
{
    mvParams *trackParams = __mvT_GetParams(dir->track);
    if (trackParams == NULL)
        return fail(MV_ERR_INTERNAL);
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    /* Keys the track lacks are skipped here, and the add below then refuses the list, since it
       requires each key of the directory's table. */
    for (int k = 0; k < dir->numKeys; k++) {
        const char *key = dir->keys[k].name;
        if (dmParamsIsPresent(trackParams, key) &&
            dmParamsCopyElem(trackParams, key, list) != 0) {
            dmParamsDestroy(list);
            return fail(MV_ERR_NO_MEMORY);
        }
    }
    /* A successful add hands the list to the directory, so it is destroyed here only on failure. */
    if (__mvDL_AddDataParamsEntry(dir, list) < 0) {
        dmParamsDestroy(list);
        return fail(MV_ERR_INTERNAL);
    }
    return 0;
}

int __mvDL_AddSamples(mvDirList *dir, int32_t frames, int32_t size, const void *buffer,
                      int32_t paramsIndex, int32_t keyFlag, int64_t duration,
                      int64_t *startTime)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* Builds list 0 from the track on the first append. This has to come before the index check,
       which would otherwise refuse index 0 in an empty table. */
    if (dir->paramsCount == 0 && params_from_track(dir) != 0)
        return -1;
    if (duration <= 0 || paramsIndex < 0 || paramsIndex >= dir->paramsCount)
        return fail(MV_ERR_BAD_ARG);
    int ref = own_data_ref(dir);
    if (ref < 0)
        return -1;
    int64_t offset;
    /* The space is found and the bytes are written before the entry is made, so a failed write
       leaves no entry that points at unwritten data. */
    if (__mvFM_Alloc(dir->fileManager, size, &offset) != 0)
        return -1;
    mvStorage storage = dir->refs->storages[ref];
    if (_mvS_SeeknWrite(storage, offset, buffer, (size_t)(uint32_t)size) != 0)
        return -1;
    /* The new chunk starts where the track ended, so the total is read before the entry raises it. */
    int64_t before = dir->duration;
    if (__mvDL_InitDirEntry(dir, frames, offset, size, paramsIndex, keyFlag, duration, ref) != 0)
        return -1;
    if (startTime)
        *startTime = before;
    return 0;
}

int __mvDL_AddSampleReferences(mvDirList *dir, int32_t frames, int64_t offset, int32_t size,
                               int32_t paramsIndex, int32_t keyFlag, int64_t frameDuration,
                               int64_t *startTime)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* Unlike __mvDL_AddSamples, this builds no parameter list from the track; one must already be
       there, or the entry is refused for its index. */
    int ref = own_data_ref(dir);
    if (ref < 0)
        return -1;
    /* The bytes must already lie in the movie's file. */
    int64_t length;
    if (_mvS_Length(dir->refs->storages[ref], &length) != 0)
        return -1;
    /* Subtracting from the length avoids an overflow in offset + size. In a file of 100 bytes,
       offset 90 takes a size of 10 but not 11. */
    if (offset < 0 || size < 0 || offset > length || (int64_t)size > length - offset)
        return fail(MV_ERR_BAD_ARG);
    /* The duration argument is per frame here, while __mvDL_AddSamples takes the whole chunk's; it
       is multiplied by the frames below. */
    int64_t before = dir->duration;
    if (__mvDL_InitDirEntry(dir, frames, offset, size, paramsIndex, keyFlag,
                            (int64_t)frames * frameDuration, ref) != 0)
        return -1;
    if (startTime)
        *startTime = before;
    return 0;
}

void _mvDL_Mark(mvDirList *dir, mvDirMark *mark)
{
    /* Counts are enough for a mark because new entries, lists and references go to the end of
       their tables. Undo simply cuts each table back to its count. */
    mark->count = dir->count;
    mark->paramsCount = dir->paramsCount;
    mark->refsCount = dir->refs ? dir->refs->count : 0;
    mark->writeAt = dir->fileManager ? __mvFM_GetLocationToWrite(dir->fileManager) : 0;
}

void _mvDL_Undo(mvDirList *dir, const mvDirMark *mark)
{
    /* Entries go from the end backwards, each taking its own frames and duration out of the
       totals. */
    while (dir->count > mark->count) {
        mvDirEntry *e = &dir->entries[--dir->count];
        dir->totalFrames -= e->frames;
        dir->duration -= e->duration;
        memset(e, 0, sizeof *e);
    }
    /* The starts that remain are still right, because a start depends only on the entries before
       it. */
    if (dir->startsCount > dir->count)
        dir->startsCount = dir->count;
    if (dir->keptEntries > dir->count)
        dir->keptEntries = dir->count;
    /* A cursor exactly at the new count stays valid, since its sums cover only entries that were
       kept. One beyond it has counted removed entries and goes back to the beginning. */
    if (dir->cursor > dir->count)
        __mvDL_SeekToBeginning(dir);
    while (dir->paramsCount > mark->paramsCount)
        dmParamsDestroy(dir->params[--dir->paramsCount]);
    /* Later appends reuse the freed positions, so they must be looked at again, and a break found
       among the removed entries no longer holds. */
    if (dir->filesChecked > dir->count)
        dir->filesChecked = dir->count;
    if (dir->filesBreak >= dir->count)
        dir->filesBreak = 0;
    /* Each reference gives back the count it took in __mvDL_AddDataRef. The entries that used it
       are already gone at this point. */
    while (dir->refs && dir->refs->count > mark->refsCount) {
        __mvS_DecrStorageRefCnt(dir->refs->storages[--dir->refs->count]);
        forget_files(dir);
    }
    /* Unlike an append, this may move the write location backwards, so the space of the removed
       chunks is used again. */
    if (dir->fileManager)
        __mvFM_SetLocationToWrite(dir->fileManager, mark->writeAt);
}

int __mvDL_ExtendLastDirEntry(mvDirList *dir, int64_t extra)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    if (dir->count == 0)
        return fail(MV_ERR_PARAM_RANGE);
    int64_t total;
    if (__builtin_add_overflow(dir->duration, extra, &total))
        return fail(MV_ERR_TIME_RANGE);
    dir->entries[dir->count - 1].duration += extra;
    /* The last entry has changed, so the kept range must stop before it. */
    if (dir->keptEntries > dir->count - 1)
        dir->keptEntries = dir->count - 1;
    /* A cursor at the end holds the whole duration as its time sum, so it grows too. The table of
       starts needs no change: only the end of the last entry moves, not its start. */
    if (dir->cursor == dir->count)
        dir->timeBefore += extra;
    dir->duration = total;
    return 0;
}

static int valid_index(mvDirList *dir, int i)
{
    /* Covers a NULL directory as well, so callers need no check of their own. The count itself is
       not a valid index. */
    return dir != NULL && i >= 0 && i < dir->count;
}

int __mvDL_DirEntry(mvDirList *dir, int i, int64_t *offset, int32_t *size, int32_t *frames,
                    int64_t *duration)
{
    if (!valid_index(dir, i))
        return fail(MV_ERR_PARAM_RANGE);
    const mvDirEntry *e = &dir->entries[i];
    /* A caller passes NULL for the values it does not want. */
    if (offset) *offset = e->offset;
    if (size) *size = e->size;
    if (frames) *frames = e->frames;
    if (duration) *duration = e->duration;
    return 0;
}

int __mvDL_GetDataInfo(mvDirList *dir, int i, int32_t *size, int32_t *paramsIndex,
                       int32_t *keyFlag, int32_t *frames)
{
    if (!valid_index(dir, i))
        return fail(MV_ERR_BAD_ARG);
    const mvDirEntry *e = &dir->entries[i];
    if (size) *size = e->size;
    if (paramsIndex) *paramsIndex = e->paramsIndex;
    /* Reduced to 0 or 1 here, while __mvDL_FrameTypeAtTime hands out the stored flag as it is. */
    if (keyFlag) *keyFlag = e->keyFlag == 1;
    if (frames) *frames = e->frames;
    return 0;
}

int __mvDL_GetDataOffset(mvDirList *dir, int i, int64_t *offset)
{
    if (!valid_index(dir, i))
        return fail(MV_ERR_BAD_ARG);
    *offset = dir->entries[i].offset;
    return 0;
}

int __mvDL_DataIsKeyFrame(mvDirList *dir, int i)
{
    return valid_index(dir, i) && dir->entries[i].keyFlag == 1;
}

int __mvDL_CalcNumKeyFrames(mvDirList *dir)
{
    int n = 0;
    for (int i = 0; dir && i < dir->count; i++)
        n += dir->entries[i].keyFlag == 1;
    return n;
}

int __mvDL_IsConstantDuration(mvDirList *dir)
{
    /* An empty directory counts as constant. The comparison uses the rounded time per frame, so 10
       units over 3 frames match 3 units over 1. */
    if (dir == NULL || dir->count == 0)
        return 1;
    int64_t first = per_frame(&dir->entries[0]);
    for (int i = 1; i < dir->count; i++)
        if (per_frame(&dir->entries[i]) != first)
            return 0;
    return 1;
}

int __mvDL_ReadData(mvDirList *dir, int i, int64_t bufferSize, void *buffer)
{
    if (!valid_index(dir, i))
        return fail(MV_ERR_BAD_ARG);
    const mvDirEntry *e = &dir->entries[i];
    /* The size is compared as unsigned, in the same way as it is passed to the read below, so a
       negative stored size asks for a very large buffer and does not slip through. */
    if (bufferSize < (int64_t)(uint32_t)e->size)
        return fail(MV_ERR_BUFFER_SIZE);
    mvStorage storage = __mvDL_GetStorageOfIndex(dir, e->dataRefIndex);
    if (storage == NULL)
        return fail(MV_ERR_INTERNAL);
    return __mvS_SeeknRead(storage, e->offset, buffer, (size_t)(uint32_t)e->size);
}

int _mvDL_RunAt(mvDirList *dir, int i, int backward, int maxCount, int64_t maxBytes,
                int *first, int64_t *start, int64_t *bytes)
{
    *first = i;
    *start = *bytes = 0;
    /* A return of 0 means no joint read is possible from this entry, and the three outputs then
       hold i, 0 and 0. */
    if (!valid_index(dir, i))
        return 0;
    const mvDirEntry *e = &dir->entries[i];
    mvStorage s = __mvDL_GetStorageOfIndex(dir, e->dataRefIndex);
    /* OMFI storages do not take part in joint reads. */
    if (s == NULL || s->kind == MV_STORAGE_OMFI || e->size < 0 || e->offset < 0)
        return 0;
    int64_t lo = e->offset, hi = e->offset + e->size;
    /* The first entry is taken whatever its size, so maxBytes limits only the entries added to it. */
    int count = 1;
    for (int k = i; count < maxCount;) {
        k += backward ? -1 : 1;
        if (k < 0 || k >= dir->count)
            break;
        e = &dir->entries[k];
        /* The window must cover both the run so far and the new entry, so gaps between them count
           too. With entries at 0-10, 10-20 and 50-60 and a limit of 30, the run from the first
           stops at two, because the third would stretch it to 60. Entries may also lie in the file
           in any order, which is why both ends are compared. */
        int64_t from = e->offset < lo ? e->offset : lo;
        int64_t to = e->offset + e->size > hi ? e->offset + e->size : hi;
        if (e->size < 0 || e->offset < 0 || to - from > maxBytes ||
            __mvDL_GetStorageOfIndex(dir, e->dataRefIndex) != s)
            break;
        lo = from;
        hi = to;
        count++;
    }
    *first = backward ? i - count + 1 : i;
    *start = lo;
    *bytes = hi - lo;
    /* For a backward run the first index is worked out from the count: from entry 5 with three
       entries it is 3. */
    return count;
}

int _mvDL_ReadBytes(mvDirList *dir, int i, int64_t start, int64_t bytes, void *buffer)
{
    if (!valid_index(dir, i) || start < 0 || bytes < 0)
        return fail(MV_ERR_BAD_ARG);
    /* Entry i only selects the file; start is an absolute offset in it. The window from
       _mvDL_RunAt fits here because its entries share one storage. */
    mvStorage storage = __mvDL_GetStorageOfIndex(dir, dir->entries[i].dataRefIndex);
    if (storage == NULL)
        return fail(MV_ERR_INTERNAL);
    return __mvS_SeeknRead(storage, start, buffer, (size_t)bytes);
}

/* Totals */

int __mvDL_GetNumDataIndex(mvDirList *dir) { return dir ? dir->count : 0; }
int64_t __mvDL_TotalFrames(mvDirList *dir) { return dir ? dir->totalFrames : 0; }
int64_t __mvDL_GetDuration(mvDirList *dir) { return dir ? dir->duration : 0; }
mvTrack __mvDL_GetTrack(mvDirList *dir) { return dir ? dir->track : NULL; }
int64_t __mvDL_GetTimeScale(mvDirList *dir) { return dir ? dir->timeScale : -1; }

int __mvDL_SetTimeScale(mvDirList *dir, int32_t timeScale)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* Only the unit changes; the durations already stored keep their numbers. */
    dir->timeScale = (int64_t)timeScale;
    return 0;
}

int32_t __mvDL_GetCurrentFrameSize(mvDirList *dir)
{
    /* The -1 stands in for the cursor when there is no directory, so valid_index refuses it
       without reading through a null pointer. */
    if (!valid_index(dir, dir ? dir->cursor : -1))
        return fail(MV_ERR_PARAM_RANGE);
    return dir->entries[dir->cursor].size;
}

/* Cursor */

static void step_forward(mvDirList *dir)
{
    /* Keeps the cursor's rule: framesBefore and timeBefore are the sums over the entries before
       it. The cursor must be below the count. */
    const mvDirEntry *e = &dir->entries[dir->cursor++];
    dir->framesBefore += e->frames;
    dir->timeBefore += e->duration;
}

static void step_back(mvDirList *dir)
{
    /* The index drops first, because the entry being left behind the cursor is the one to
       subtract. The cursor must be above 0. */
    const mvDirEntry *e = &dir->entries[--dir->cursor];
    dir->framesBefore -= e->frames;
    dir->timeBefore -= e->duration;
}

/* Brings the table of entry starts up to the last entry.  Returns 0 when
 * the starts can be searched; a table that cannot grow, or entries with
 * negative lengths, leave the lookups to the cursor walk. */
static int update_starts(mvDirList *dir)
{
    if (dir->startsUnordered || dir->count == 0)
        return -1;
    if (dir->startsCount == dir->count)
        return 0;
    /* Takes the capacity of the entry table rather than the count, so the two grow in step and not
       on each append. */
    if (dir->startsCapacity < dir->count) {
        int32_t capacity = dir->capacity;
        mvDirStart *grown = realloc(dir->starts, (size_t)capacity * sizeof *grown);
        if (grown == NULL)
            return -1;
        dir->starts = grown;
        dir->startsCapacity = capacity;
    }
    /* Continues after the starts already known; the next start is the last known one plus that
       entry's length. */
    int32_t i = dir->startsCount;
    mvDirStart next = {0, 0};
    if (i > 0) {
        const mvDirEntry *e = &dir->entries[i - 1];
        next.time = dir->starts[i - 1].time + e->duration;
        next.frames = dir->starts[i - 1].frames + e->frames;
    }
    for (; i < dir->count; i++) {
        const mvDirEntry *e = &dir->entries[i];
        /* A negative length would make the starts fall, and a binary search needs them in rising
           order. The mark stays set, so later calls give up at once. */
        if (e->duration < 0 || e->frames < 0) {
            dir->startsUnordered = 1;
            return -1;
        }
        dir->starts[i] = next;
        next.time += e->duration;
        next.frames += e->frames;
    }
    dir->startsCount = dir->count;
    return 0;
}

static void place_cursor(mvDirList *dir, int32_t i)
{
    /* Takes both sums from the table, so i must be an entry that update_starts has covered. */
    dir->cursor = i;
    dir->timeBefore = dir->starts[i].time;
    dir->framesBefore = dir->starts[i].frames;
}

/* The first entry that ends after t (0 < t < duration): the one the walk
 * finds. */
static int search_time(mvDirList *dir, int64_t t)
{
    if (update_starts(dir) != 0)
        return -1;
    int32_t lo = 0, hi = dir->count - 1;   /* the answer lies in [lo, hi] */
    /* Finds the entry whose end is beyond t. With starts 0, 10, 20 and t = 10, mid 1 gives hi = 1,
       then mid 0 sees 10 > 10 fail and sets lo = 1: a time on a border belongs to the later entry. */
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (dir->starts[mid + 1].time > t)   /* mid + 1 <= hi: a valid start */
            hi = mid;
        else
            lo = mid + 1;
    }
    place_cursor(dir, lo);
    return 0;
}

/* The same for frame f (0 < f < total frames). */
static int search_frame(mvDirList *dir, int64_t f)
{
    if (update_starts(dir) != 0)
        return -1;
    int32_t lo = 0, hi = dir->count - 1;
    /* Entries without frames are passed over. With 5, 0 and 5 frames the starts are 0, 5, 5, and
       frame 5 leads to entry 2. */
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (dir->starts[mid + 1].frames > f)
            hi = mid;
        else
            lo = mid + 1;
    }
    place_cursor(dir, lo);
    return 0;
}

int __mvDL_SeekToBeginning(mvDirList *dir)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    dir->cursor = 0;
    dir->framesBefore = 0;
    dir->timeBefore = 0;
    return 0;
}

int __mvDL_SeekToEnd(mvDirList *dir)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* The end position is one past the last entry, so code that seeks must compare the cursor with
       the count before reading an entry. */
    dir->cursor = dir->count;
    dir->framesBefore = dir->totalFrames;
    dir->timeBefore = dir->duration;
    return 0;
}

int __mvDL_SeekToTime(mvDirList *dir, int64_t t)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* Times outside the track are moved to its ends and do not fail. Callers that must refuse them
       check for themselves. */
    if (t <= 0)
        return __mvDL_SeekToBeginning(dir);
    if (t >= dir->duration)
        return __mvDL_SeekToEnd(dir);
    if (dir->cursor < dir->count && dir->timeBefore <= t &&
        t < dir->timeBefore + dir->entries[dir->cursor].duration)
        return 0;
    /* The next entry is the common case of sequential reads; anything
     * farther is searched. */
    if (dir->cursor + 1 < dir->count && dir->timeBefore <= t) {
        int64_t end = dir->timeBefore + dir->entries[dir->cursor].duration;
        /* Only the entry right after the cursor is tried, and stepping to it avoids touching the
           table of starts. */
        if (end <= t && t < end + dir->entries[dir->cursor + 1].duration) {
            step_forward(dir);
            return 0;
        }
    }
    if (search_time(dir, t) == 0)
        return 0;
    /* Used when the starts cannot be searched. It first backs up until the cursor's start is not
       after t, then goes forward past entries that end at or before t, so it stops where the
       search would. */
    while (t < dir->timeBefore && dir->cursor > 0)
        step_back(dir);
    while (dir->cursor < dir->count &&
           dir->timeBefore + dir->entries[dir->cursor].duration <= t)
        step_forward(dir);
    return 0;
}

int __mvDL_SeekToFrame(mvDirList *dir, int64_t f)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    if (f <= 0)
        return __mvDL_SeekToBeginning(dir);
    if (f >= dir->totalFrames)
        return __mvDL_SeekToEnd(dir);
    /* A frame inside the current entry needs no move, which is common when a chunk holds many
       frames. */
    if (dir->cursor < dir->count && dir->framesBefore <= f &&
        f < dir->framesBefore + dir->entries[dir->cursor].frames)
        return 0;
    if (search_frame(dir, f) == 0)
        return 0;
    while (f < dir->framesBefore && dir->cursor > 0)
        step_back(dir);
    while (dir->cursor < dir->count &&
           dir->framesBefore + dir->entries[dir->cursor].frames <= f)
        step_forward(dir);
    return 0;
}

int __mvDL_SeekToIndex(mvDirList *dir, int index)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* An index outside the list is an error here, unlike a time or frame outside the track. */
    if (index < 0 || index >= dir->count)
        return fail(MV_ERR_PARAM_RANGE);
    /* The very next index is left to the walk below, where it usually costs a single step. */
    if (index != dir->cursor + 1 && update_starts(dir) == 0) {
        place_cursor(dir, index);
        return 0;
    }
    /* Without the table, the walk begins at the nearest of three places. With the cursor at 100 of
       200 entries, index 30 is reached from the beginning, 160 from the end and 120 from the
       cursor. */
    if (index < dir->cursor / 2)
        __mvDL_SeekToBeginning(dir);
    else if (index > dir->cursor + (dir->count - dir->cursor) / 2)
        __mvDL_SeekToEnd(dir);
    while (dir->cursor > index)
        step_back(dir);
    while (dir->cursor < index)
        step_forward(dir);
    return 0;
}

/* Queries at a time.  Each seeks first; a cursor past the last entry has no
 * entry to read. */

static const mvDirEntry *entry_at(mvDirList *dir, int64_t t)
{
    if (__mvDL_SeekToTime(dir, t) != 0)
        return NULL;
    /* A negative time has been moved to the first entry by the seek, so only a time at or past the
       end, or an empty track, fails here. */
    if (dir->cursor >= dir->count) {
        __mvSetErrno(MV_ERR_TIME_RANGE);
        return NULL;
    }
    return &dir->entries[dir->cursor];
}

int __mvDL_FrameTypeAtTime(mvDirList *dir, int64_t t)
{
    const mvDirEntry *e = entry_at(dir, t);
    return e ? e->keyFlag : -1;
}

int __mvDL_IsKeyFrameAtTime(mvDirList *dir, int64_t t)
{
    /* A time past the end simply answers no, without setting an error, unlike the queries that go
       through entry_at. */
    if (__mvDL_SeekToTime(dir, t) != 0 || dir->cursor >= dir->count)
        return 0;
    return dir->entries[dir->cursor].keyFlag == 1;
}

int32_t __mvDL_GetDataSizeAtTime(mvDirList *dir, int64_t t)
{
    const mvDirEntry *e = entry_at(dir, t);
    return e ? e->size : -1;
}

int __mvDL_GetDataParamsIndexAtTime(mvDirList *dir, int64_t t)
{
    const mvDirEntry *e = entry_at(dir, t);
    return e ? e->paramsIndex : -1;
}

int __mvDL_GetDataParamsAtTime(mvDirList *dir, int64_t t, mvParams *out)
{
    const mvDirEntry *e = entry_at(dir, t);
    if (e == NULL)
        return -1;
    mvParams *list = __mvDL_GetDataParamsByIndex(dir, e->paramsIndex);
    if (list == NULL)
        return fail(MV_ERR_INTERNAL);
    /* The elements are copied into the caller's list, so the directory's own list stays out of the
       caller's hands. */
    return dmParamsCopyAllElems(list, out) == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}

int __mvDL_GetSampleDurationAtTime(mvDirList *dir, int64_t t, int64_t *duration)
{
    if (duration)
        *duration = 0;
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* The range is checked here because the seek would quietly move a negative time to the first
       entry. */
    if (t < 0 || t >= dir->duration)
        return fail(MV_ERR_TIME_RANGE);
    const mvDirEntry *e = entry_at(dir, t);
    if (e == NULL)
        return -1;
    if (duration)
        *duration = per_frame(e);
    return 0;
}

int __mvDL_TimeToDataIndex(mvDirList *dir, int64_t t)
{
    if (dir == NULL || t < 0)
        return -1;
    /* The result of the seek need not be tested, since the directory is known not to be NULL. A
       time past the end leaves the cursor at the count and gives -1. */
    __mvDL_SeekToTime(dir, t);
    return dir->cursor < dir->count ? dir->cursor : -1;
}

int64_t __mvDL_TimeToSampleNum(mvDirList *dir, int64_t t)
{
    if (__mvDL_SeekToTime(dir, t) != 0)
        return -1;
    if (dir->cursor >= dir->count)
        return dir->totalFrames;
    const mvDirEntry *e = &dir->entries[dir->cursor];
    if (t <= dir->timeBefore || e->frames == 1)
        return dir->framesBefore;
    /* For an entry that starts at 100 with 8 frames before it and has 4 frames in 40 units, time
       125 gives 8 + 25 / 10 = 10. A time at or past the end gives the total number of frames, one
       past the last. */
    return dir->framesBefore + (t - dir->timeBefore) / step_of(e);
}

int64_t __mvDL_DataIndexToTime(mvDirList *dir, int i)
{
    if (__mvDL_SeekToIndex(dir, i) != 0)
        return -1;
    /* The seek has moved the shared cursor, so its running sum is the entry's start time. A bad
       index gives -1. */
    return dir->timeBefore;
}

int64_t __mvDL_DataIndexToFrame(mvDirList *dir, int i)
{
    if (__mvDL_SeekToIndex(dir, i) != 0)
        return -1;
    return dir->framesBefore;
}

/* Boundaries */

static int sample_boundary(mvDirList *dir, int64_t t, int direction, int64_t *out)
{
    if (t < 0)
        return fail(MV_ERR_TIME_RANGE);
    if (direction != MV_FORWARD && direction != MV_BACKWARD)
        return fail(MV_ERR_BAD_ARG);
    __mvDL_SeekToTime(dir, t);
    if (direction == MV_FORWARD) {
        if (dir->cursor >= dir->count)
            return fail(MV_ERR_TIME_RANGE);
        const mvDirEntry *e = &dir->entries[dir->cursor];
        /* Going forward gives a boundary strictly after t. For an entry that starts at 100 with
           steps of 10, times 120 and 125 both give 130. */
        int64_t per = step_of(e);
        *out = dir->timeBefore + ((t - dir->timeBefore) / per + 1) * per;
        return 0;
    }
    if (dir->cursor >= dir->count) {
        /* At or past the end: the start of the last sample. */
        if (dir->count == 0)
            return fail(MV_ERR_TIME_RANGE);
        *out = dir->duration - step_of(&dir->entries[dir->count - 1]);
        return 0;
    }
    /* On the first instant of an entry the answer lies in the entry before, at the start of its
       last sample. Time 0 has none before it and falls through to the rounding below, which gives
       0. */
    if (t == dir->timeBefore && dir->cursor > 0) {
        *out = t - step_of(&dir->entries[dir->cursor - 1]);
        return 0;
    }
    /* Rounds down within the entry: with a start of 100 and steps of 10, time 125 gives 120. */
    int64_t per = step_of(&dir->entries[dir->cursor]);
    *out = dir->timeBefore + ((t - dir->timeBefore) / per) * per;
    return 0;
}

static int key_boundary(mvDirList *dir, int64_t t, int direction, int64_t *out)
{
    for (;;) {
        int64_t b;
        /* This call also ends the search when no key frame is left: it fails once t is past the
           last entry going forward, or below 0 going backward. */
        if (sample_boundary(dir, t, direction, &b) != 0)
            return -1;
        __mvDL_SeekToTime(dir, b);
        if (dir->cursor < dir->count && dir->entries[dir->cursor].keyFlag == 1 &&
            b != dir->duration) {
            *out = dir->timeBefore;
            return 0;
        }
        /* Going forward, the next boundary is always after b, so b itself can be passed on. Going
           backward, one unit less is needed, or the same boundary could come back forever. */
        t = direction == MV_FORWARD ? b : b - 1;
    }
}

static int data_boundary(mvDirList *dir, int64_t t, int direction, int64_t *out)
{
    __mvDL_SeekToTime(dir, t);
    /* Going forward gives the end of the entry that holds t, whatever number of samples it has, or
       the track's end when t is past the last entry. */
    if (direction == MV_FORWARD) {
        *out = dir->cursor >= dir->count
                   ? dir->duration
                   : dir->timeBefore + dir->entries[dir->cursor].duration;
        return 0;
    }
    if (direction == MV_BACKWARD)
        return 0;
    return fail(MV_ERR_BAD_ARG);
}

int __mvDL_GetBoundary(mvDirList *dir, int64_t t, int direction, int kind, int64_t *out)
{
    if (dir == NULL || out == NULL)
        return fail(MV_ERR_INTERNAL);
    switch (kind) {
    case MV_BOUNDARY_SAMPLE: return sample_boundary(dir, t, direction, out);
    case MV_BOUNDARY_KEY: return key_boundary(dir, t, direction, out);
    case MV_BOUNDARY_DATA: return data_boundary(dir, t, direction, out);
    default: return fail(MV_ERR_BOUNDARY_KIND);
    }
}

/* Data params */

int __mvDL_AddDataParamsEntry(mvDirList *dir, mvParams *params)
{
    if (dir == NULL || params == NULL)
        return -1;
    /* Returning -1 here sets no error number, so the caller has to set its own, as
       params_from_track does. The list still belongs to the caller after any failure. */
    for (int k = 0; k < dir->numKeys; k++)
        if (!dmParamsIsPresent(params, dir->keys[k].name))
            return -1;
    if (dir->paramsCount == dir->paramsCapacity) {
        mvParams **grown = realloc(dir->params, (size_t)dir->paramsCapacity * 2 * sizeof *grown);
        if (grown == NULL)
            return fail(MV_ERR_NO_MEMORY);
        dir->params = grown;
        dir->paramsCapacity *= 2;
    }
    dir->params[dir->paramsCount] = params;
    /* Returns the new list's index, which entries store as their paramsIndex. From here on the
       directory owns the list. */
    return dir->paramsCount++;
}

int __mvDL_SetDataParamsEntry(mvDirList *dir, int i, mvParams *params)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    if (params == NULL)
        return fail(MV_ERR_BAD_ARG);
    if (i < 0 || i >= dir->paramsCount)
        return fail(MV_ERR_PARAM_RANGE);
    dir->params[i] = params;
    return 0;
}

mvParams *__mvDL_GetDataParamsByIndex(mvDirList *dir, int i)
{
    if (dir == NULL || i < 0 || i >= dir->paramsCount)
        return NULL;
    return dir->params[i];
}

int __mvDL_GetNumDataParams(mvDirList *dir)
{
    /* Tells a missing directory (-1) from one that has no lists yet (0). */
    return dir ? dir->paramsCount : -1;
}

/* Data references */

int __mvDL_AddDataRef(mvDirList *dir, int byName, mvStorage storage, const char *fileName)
{
    if (dir == NULL)
        return fail(MV_ERR_INTERNAL);
    /* The table is made on the first reference, so other code must be ready for a NULL refs
       pointer. */
    if (dir->refs == NULL) {
        mvDataRefs *refs = calloc(1, sizeof *refs);
        if (refs)
            refs->storages = calloc(4, sizeof *refs->storages);
        if (refs == NULL || refs->storages == NULL) {
            /* Only the outer block can exist here: either it failed itself, or its storages array
               did. */
            free(refs);
            return fail(MV_ERR_NO_MEMORY);
        }
        refs->capacity = 4;
        dir->refs = refs;
    }
    mvDataRefs *refs = dir->refs;
    if (refs->count == refs->capacity) {
        mvStorage *grown = realloc(refs->storages, (size_t)refs->capacity * 2 * sizeof *grown);
        if (grown == NULL)
            return fail(MV_ERR_NO_MEMORY);
        refs->storages = grown;
        refs->capacity *= 2;
    }
    mvStorage s = storage;
    /* Either way the table ends up with one count to give back: a file opened by name, read-only,
       brings its own, and a storage passed in gets one more. */
    if (byName) {
        if (fileName == NULL)
            return fail(MV_ERR_BAD_ARG);
        if (__mvS_CreateWithFile(fileName, O_RDONLY, &s) != 0)
            return -1;
    } else {
        if (s == NULL)
            return fail(MV_ERR_BAD_ARG);
        __mvS_IncrStorageRefCnt(s);
    }
    refs->storages[refs->count] = s;
    /* An index that named nothing before may name this storage now, so earlier findings about the
       entries' files are dropped. */
    forget_files(dir);
    return refs->count++;
}

int __mvDL_GetDataRefCnt(mvDirList *dir, int16_t *count)
{
    if (dir == NULL || dir->refs == NULL)
        return -1;
    if (count)
        *count = (int16_t)dir->refs->count;
    return 0;
}

mvStorage __mvDL_GetStorageOfIndex(mvDirList *dir, int i)
{
    /* An index out of range gives NULL and sets no error, so callers choose their own code. */
    if (dir == NULL || dir->refs == NULL || i < 0 || i >= dir->refs->count)
        return NULL;
    return dir->refs->storages[i];
}

int __mvDL_GetActiveDataRefIndex(mvTrack track)
{
    mvDirList *dir = __mvT_DirList(track);
    if (dir == NULL || dir->refs == NULL)
        return -1;
    return dir->refs->active;
}

mvStorage __mvDL_GetMovieStorage(mvDirList *dir)
{
    return dir ? __mvMV_GetMovieStorage(__mvT_GetMovie(dir->track)) : NULL;
}

int __mvDL_GetDataRef(mvDirList *dir, int i, mvStorage *storage, int *isMovieStorage)
{
    if (dir == NULL || dir->refs == NULL || i < 0 || i >= dir->refs->count)
        return fail(MV_ERR_PARAM_RANGE);
    mvStorage ts = dir->refs->storages[i];
    mvStorage ms = __mvDL_GetMovieStorage(dir);
    /* Both storages are needed, since the answer about the movie's own file comes from comparing
       them. */
    if (ts == NULL || ms == NULL) {
        fprintf(stderr, "Movie lib error: track (0x%x) or movie (0x%x) storage NULL\n",
                (unsigned)(uintptr_t)ts, (unsigned)(uintptr_t)ms);
        return -1;
    }
    if (storage)
        *storage = ts;
    if (isMovieStorage)
        *isMovieStorage = ts == ms;
    return 0;
}

/* Block moves.  Only entries whose bytes lie in the movie's own file take
 * part: the others live in files that no header write touches. */

static int in_movie_file(mvDirList *dir, const mvDirEntry *e, mvStorage movieStorage)
{
    /* A directory without a reference table is taken to lie wholly in the movie's file. */
    if (dir->refs == NULL)
        return 1;
    return e->dataRefIndex >= 0 && e->dataRefIndex < dir->refs->count &&
           dir->refs->storages[e->dataRefIndex] == movieStorage;
}

int _mvDL_InMovieFile(mvDirList *dir, int i)
{
    return valid_index(dir, i) &&
           in_movie_file(dir, &dir->entries[i], __mvDL_GetMovieStorage(dir));
}

int __mvDL_FillOutBlockTable(mvDirList *dir, mvBlockTableRow **table, int firstFree,
                             int *capacity, int *added)
{
    *added = 0;
    if (dir == NULL)
        return 0;
    mvStorage ms = __mvDL_GetMovieStorage(dir);
    int row = firstFree;
    /* Rows are added from firstFree on, so several directories can fill one table in turn, each
       starting after the rows of the one before. */
    for (int i = 0; i < dir->count; i++) {
        const mvDirEntry *e = &dir->entries[i];
        if (!in_movie_file(dir, e, ms))
            continue;
        /* One doubling per row is enough as long as firstFree is not above the capacity and the
           capacity is not 0, which doubling would leave at 0. Table and capacity go back through
           the caller's pointers because realloc may move the block. */
        if (row >= *capacity) {
            mvBlockTableRow *grown = realloc(*table, (size_t)*capacity * 2 * sizeof *grown);
            if (grown == NULL)
                return fail(MV_ERR_NO_MEMORY);
            *table = grown;
            *capacity *= 2;
        }
        (*table)[row].offset = e->offset;
        (*table)[row].size = e->size;
        row++;
    }
    *added = row - firstFree;
    return 0;
}

int __mvDL_InformBlockMovie(mvDirList *dir, int64_t start, int64_t end, int64_t shift)
{
    if (dir == NULL)
        return 0;
    mvStorage ms = __mvDL_GetMovieStorage(dir);
    for (int i = 0; i < dir->count; i++) {
        mvDirEntry *e = &dir->entries[i];
        /* The range includes start and excludes end: for 100 to 200 with a shift of 50, offset 100
           becomes 150 and offset 200 stays. Only the records change here, not the bytes. The test
           uses the current offset, so an entry moved by one call is judged by its new place in the
           next. */
        if (in_movie_file(dir, e, ms) && start <= e->offset && e->offset < end)
            e->offset += shift;
    }
    return 0;
}
