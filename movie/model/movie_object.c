/* Movie object: creation and destruction, parameters, change recording,
 * write dispatch, tracks, times, geometry and boundaries. */
#include "movie/model/movie_object.h"

#include "movie/formats/file_formats.h"
#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/handles.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "movie/model/userparams.h"
#include "movie/playback/player_list.h"

#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* Sets the error code and gives -1 in one expression, so an error path can be written as a single
   return statement. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* The tag is read through a plain 32-bit pointer, which works only while the tag stays the first
   member of the record. The null test has to come first, and a handle that is not null must point
   to at least four readable bytes. */
int __mvIsMovieHandle(const void *handle)
{
    return handle != NULL && *(const int32_t *)handle == MV_TAG_MOVIE;
}

int __mvIsTrackHandle(const void *handle)
{
    return handle != NULL && *(const int32_t *)handle == MV_TAG_TRACK;
}

/* Only null is refused here. The tag is not looked at, so a track handle passes, unlike in the
   public calls, which go through __mvIsMovieHandle. On failure the caller's variable is left as it
   was. */
int __mvMV_Find(mvMovie handle, mvMovie *out)
{
    if (handle == NULL)
        return fail(MV_ERR_BAD_ID);
    *out = handle;
    return 0;
}

/* Parameters */

mvParams *__mvMV_GetParams(mvMovie movie)
{
    return movie ? movie->params : NULL;
}

/* Creation needs all four keys. __mvMV_SetParams does not ask for them, so a later change may
   carry just the keys it wants to alter. */
int __mvMV_CheckParamsPresent(mvParams *params)
{
    static const char *const keys[] = {"FILE_FORMAT", "LOOP_LIMIT", "LOOP_MODE", "OPTIMIZED"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (!dmParamsIsPresent(params, keys[i]))
            return fail(MV_ERR_MOVIE_PARAMS);
    return 0;
}

/* Looks only at keys that are present, so an empty list passes. Nothing is stored, which lets
   callers check the whole list before they change a movie. */
int __mvMV_CheckParamValues(mvParams *params)
{
    if (dmParamsIsPresent(params, "FILE_FORMAT")) {
        int f = dmParamsGetEnum(params, "FILE_FORMAT");
        /* A range test is enough only while the format values run without gaps from MV_FORMAT_XEL1
           to MV_FORMAT_MPEG1. A format added outside that range would be refused here. */
        if (f < MV_FORMAT_XEL1 || f > MV_FORMAT_MPEG1)
            return fail(MV_ERR_MOVIE_PARAMS);
    }
    if (dmParamsIsPresent(params, "LOOP_LIMIT") && dmParamsGetInt(params, "LOOP_LIMIT") < 0)
        return fail(MV_ERR_MOVIE_PARAMS);
    if (dmParamsIsPresent(params, "LOOP_MODE")) {
        int m = dmParamsGetEnum(params, "LOOP_MODE");
        if (m != MV_LOOP_NONE && m != MV_LOOP_CONTINUOUSLY && m != MV_LOOP_SWINGING)
            return fail(MV_ERR_MOVIE_PARAMS);
    }
    return 0;
}

/* Values are checked before the first copy, so a bad value changes nothing. A copy that fails
   midway leaves the earlier keys already stored in the movie. A new FILE_FORMAT goes into the
   parameter list alone: the fileFormat field keeps the value from creation, while __mvMV_Write
   goes by the list. */
int __mvMV_SetParams(mvMovie movie, mvParams *params, mvParams *copy)
{
    static const struct {
        const char *key;
        int type;
    } keys[] = {
        {"FILE_FORMAT", DM_TYPE_ENUM}, {"LOOP_MODE", DM_TYPE_ENUM},
        {"LOOP_LIMIT", DM_TYPE_INT},   {"TITLE", DM_TYPE_STRING},
        {"COMMENT", DM_TYPE_STRING},   {"OPTIMIZED", DM_TYPE_INT},
    };
    if (movie == NULL)
        return fail(MV_ERR_BAD_ID);
    if (__mvMV_CheckParamValues(params) != 0)
        return -1;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        if (!dmParamsIsPresent(params, keys[i].key))
            continue;
        if (__mvUP_ElemType(params, keys[i].key) < 0)
            return fail(MV_ERR_INTERNAL);
        if (__mvUP_CopyParam(keys[i].key, keys[i].type, params, copy, movie->params) != 0)
            return -1;
    }
    if (__mvUP_SetUserParams(params, copy, movie->params) != 0)
        return -1;
    /* Reached only when every copy succeeded, so a call that fails partway does not mark the movie
       as changed. */
    __mvMV_NeedsUpdate(movie, MV_UPDATE_HEADER);
    return 0;
}

/* A header change only marks the movie for the next __mvMV_Write. A content change also clears
   OPTIMIZED and has a bound player take up the new data. A null or read-only movie is passed over
   with 0, so callers need not test for it first. */
int __mvMV_NeedsUpdate(mvMovie movie, int reason)
{
    if (movie == NULL || movie->readOnly == 1)
        return 0;
    if (reason == MV_UPDATE_HEADER) {
        movie->changed = 1;
    } else if (reason == MV_UPDATE_CONTENT) {
        movie->changed = 1;
        dmParamsSetInt(movie->params, "OPTIMIZED", 0);
        /* Held, so that an unbind in another thread waits for the update. */
        mvPlayer *player = _mvPB_Hold(movie);
        if (player != NULL)
            __mvPB_UpdateMovieData(player);
        /* Runs whether or not a player was found, so that each hold is paired with one release. */
        _mvPB_Release(player);
    }
    return 0;
}

/* Creation, finishing, writing and destruction */

static void identity(float m[3][3])
{
    memset(m, 0, 9 * sizeof(float));
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

/* Frees the record and what it owns, but neither the tracks nor the storage. Callers must empty
   the track set beforehand and settle the storage themselves. It also serves records that
   __mvMV_Create gave up halfway, where the progress arrays may still be null, which free accepts. */
static void free_record(mvMovie m)
{
    __mvMV_ReleaseOffscreen(m);
    __mvIS_Destroy(m->trackSet);
    __mvFM_Destroy(m->fileManager);
    dmParamsDestroy(m->params);
    free(m->progressValues);
    free(m->progressWeights);
    free(m);
}

/* On failure everything made here is released, the storage stays with the caller and the out
   pointer is not written. On success the movie holds the storage, and __mvMV_Destroy will destroy
   it. */
int __mvMV_Create(mvStorage storage, mvParams *params, mvParams *copy, mvMovie *out)
{
    if (__mvMV_CheckParamsPresent(params) != 0 || __mvMV_CheckParamValues(params) != 0)
        return -1;
    mvTrackSet *set;
    if (__mvIS_Create(&set) != 0)
        return -1;
    mvParams *own;
    if (dmParamsCreate(&own) != 0) {
        __mvIS_Destroy(set);
        return fail(MV_ERR_NO_MEMORY);
    }
    /* Zeroed memory is part of the set-up: the stored times, the layer bounds, readOnly and the
       progress pointers all start at 0 without being named below. */
    mvMovie m = calloc(1, sizeof *m);
    if (m == NULL) {
        dmParamsDestroy(own);
        __mvIS_Destroy(set);
        return fail(MV_ERR_NO_MEMORY);
    }
    /* From here on the record owns the parameter list and the track set, so later failures go
       through free_record instead of freeing each by hand. */
    m->tag = MV_TAG_MOVIE;
    m->params = own;
    m->storage = storage;
    m->trackSet = set;
    if (__mvFM_Create(m, storage, &m->fileManager) != 0) {
        free_record(m);
        return -1;
    }
    m->changed = 0;
    m->dirSize = 0;
    m->prescan = 1;
    m->audioBandwidth = 0x60000;
    m->fileFormat = dmParamsGetEnum(params, "FILE_FORMAT");
    /* Zero stands for no time scale yet. Until __mvMV_SetTimeScale is called, times read as 0 and
       setting one stores 0. */
    m->timeScale = 0;
    m->playVolume = 1.0f;
    m->playSpeed = 1.0;
    m->enableAudio = 1;
    m->nextTrackId = 0;
    for (int i = 0; i < 4; i++)
        m->rect[i] = -1;
    identity(m->matrix);
    /* readOnly is still 0 at this point, so this call marks the movie as changed even on read-only
       storage. The mark set to 0 above is therefore 1 on return, until __mvMV_InitDone or a
       successful __mvMV_Write clears it. */
    if (__mvMV_SetParams(m, params, copy) != 0) {
        free_record(m);
        return -1;
    }
    /* Keeps the first 8 bytes of the file out of reach of media data: a write location of 0
       becomes 8, while one of 100 stays. */
    if (__mvFM_GetLocationToWrite(m->fileManager) < 8)
        __mvFM_SetLocationToWrite(m->fileManager, 8);
    m->readOnly = __mvS_FileMode(storage) == 0;
    /* Both arrays have four entries, and progressCapacity below must be kept equal to that length. */
    m->progressValues = calloc(4, sizeof(float));
    m->progressWeights = calloc(4, sizeof(float));
    if (m->progressValues == NULL || m->progressWeights == NULL) {
        free_record(m);
        return fail(MV_ERR_NO_MEMORY);
    }
    m->progressDepth = 0;
    m->progressCapacity = 4;
    *out = m;
    return 0;
}

/* Records the file's current end as the size to restore. */
static int record_file_size(mvMovie m)
{
    int64_t end = 0;
    if (_mvS_Length(m->storage, &end) != 0)
        return -1;
    return __mvFM_SetRestoreFileSize(m->fileManager, end);
}

/* Ends the set-up of a movie. It drops the changed mark left by __mvMV_Create, gives each track
   its edit list, and only then records the file's end. The first track that fails stops the loop,
   and no size is recorded. */
int __mvMV_InitDone(mvMovie m)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    m->changed = 0;
    for (int i = 0; i < __mvIS_Size(m->trackSet); i++)
        if (__mvT_InitEditList(__mvIS_Elem(m->trackSet, i)) != 0)
            return -1;
    return record_file_size(m);
}

/* An unchanged movie writes nothing but still has the file's end recorded. When writing fails the
   changed mark stays set, so a later call tries again. */
int __mvMV_Write(mvMovie m)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    if (m->changed) {
        int rc = 0;
        mvFileFormat format = (mvFileFormat)dmParamsGetEnum(m->params, "FILE_FORMAT");
        /* Versions 1 and 2 of the native file are written as version 3. */
        if (format == MV_FORMAT_XEL1 || format == MV_FORMAT_XEL2) {
            /* The new version is stored in the movie's own list, so it stays version 3 from here
               on, even if the writing below fails. */
            if (dmParamsSetEnum(m->params, "FILE_FORMAT", MV_FORMAT_XEL3) != 0)
                return fail(MV_ERR_NO_MEMORY);
            format = MV_FORMAT_XEL3;
        }
        const mvFileFormatRow *row = _mvFileFormatRow(format);
        /* A player may be reading the tracks meanwhile: the writer reads
         * them (their cursors move) and moves their media under their
         * locks.  A QuickTime file holds edits that start on whole units:
         * sound an edit plays from a fraction of a unit on is first stored
         * again as it plays, under the same locks. */
        _mvMV_LockReads(m, 1);
        /* The format test sits in the loop condition, so other formats skip the loop altogether.
           The first track that fails ends it, and the writer is then not called. */
        for (int i = 0; format == MV_FORMAT_QT && rc == 0 && i < __mvIS_Size(m->trackSet); i++)
            rc = _mvAT_StoreCutEdits(__mvIS_Elem(m->trackSet, i));
        /* For a format without a row or without a write function rc stays 0, and the movie then
           counts as unchanged. */
        if (rc == 0 && row && row->write)
            rc = row->write(m, m->storage, m->fileManager);
        /* Released before rc is tested, so the failing path does not return with the tracks still
           locked. */
        _mvMV_LockReads(m, 0);
        if (rc != 0)
            return -1;
        m->changed = 0;
    }
    return record_file_size(m);
}

int __mvMV_Destroy(mvMovie m)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    /* Done before anything is freed: if restoring the file fails, the movie is still whole and the
       caller's handle remains valid. */
    if (!m->readOnly && __mvFM_RestoreFile(m->fileManager) != 0)
        return -1;
    while (__mvIS_Size(m->trackSet) > 0) {
        mvTrack t = __mvIS_Elem(m->trackSet, __mvIS_Size(m->trackSet) - 1);
        /* The track leaves the set before it is destroyed, so the set does not hold a freed track.
           Removal also shrinks the set, which is what ends the loop. Taking the last element keeps
           the indexes of the others unchanged. */
        __mvIS_Remove(m->trackSet, t);
        __mvT_Destroy(t);
    }
    /* Saved because free_record frees the record that holds it. The storage goes last, since the
       tracks and the file-space manager were created on it. */
    mvStorage storage = m->storage;
    free_record(m);
    __mvS_Destroy(storage);
    return 0;
}

/* Takes a movie apart as __mvMV_Destroy does, but neither restores the file nor destroys the
   storage, which stays with the caller. */
void __mvMV_Discard(mvMovie m)
{
    if (m == NULL)
        return;
    while (__mvIS_Size(m->trackSet) > 0) {
        mvTrack t = __mvIS_Elem(m->trackSet, __mvIS_Size(m->trackSet) - 1);
        __mvIS_Remove(m->trackSet, t);
        __mvT_Destroy(t);
    }
    free_record(m);
}

/* Tracks */

int __mvMV_AddTrack(mvMovie m, int medium, mvParams *params, mvParams *copy, mvTrack *out)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    /* Starts as null so that __mvT_Discard below gets a defined value even if __mvT_Create fails
       before storing a track. */
    mvTrack t = NULL;
    if (__mvT_Create(m, m->storage, m->fileManager, medium, params, copy, &t) != 0) {
        __mvT_Discard(t);
        return -1;
    }
    /* The track is complete by now, so a failure here goes through __mvT_Destroy, not
       __mvT_Discard. */
    if (__mvIS_Add(m->trackSet, t) != 0) {
        __mvT_Destroy(t);
        return -1;
    }
    *out = t;
    return 0;
}

/* Deletes the track's frames while it still belongs to the movie, then takes it out of the set and
   destroys it. The result of the deletion is not looked at. */
int __mvMV_RemoveTrack(mvMovie m, mvTrack t)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    int length = __mvT_GetLength(t);
    if (length > 0)
        mvDeleteFrames(t, 0, length);
    /* If the removal fails the track is not destroyed, though its frames have already been
       deleted. */
    if (__mvIS_Remove(m->trackSet, t) != 0)
        return -1;
    return __mvT_Destroy(t);
}

/* The index is the position in the track set, from 0. A null movie, a negative index and one past
   the end all end in MV_ERR_NO_TRACK with a null result. A null out pointer is accepted, for
   callers that only ask whether the track exists. */
int __mvMV_FindTrackByIndex(mvMovie movie, int index, mvTrack *out)
{
    mvTrack t = movie && index >= 0 && index < __mvIS_Size(movie->trackSet)
                    ? __mvIS_Elem(movie->trackSet, index)
                    : NULL;
    if (out)
        *out = t;
    return t ? 0 : fail(MV_ERR_NO_TRACK);
}

/* Gives the first match in set order, so a second track of the same medium is not reached this
   way. The out pointer may be null only when nothing matches, as a match is stored without a test.
   A null movie skips the loop and counts as no track. */
int __mvMV_FindTrackByMedium(mvMovie m, int medium, mvTrack *out)
{
    for (int i = 0; m && i < __mvIS_Size(m->trackSet); i++) {
        mvTrack t = __mvIS_Elem(m->trackSet, i);
        /* A player's sound looks the track up while the application may
         * set the list's keys. */
        _mvP_LockParams(1);
        /* Only the outcome of the comparison is kept, so the lock can be dropped before either way
           out of the loop body. */
        int found = dmParamsGetEnum(__mvT_GetParams(t), "DM_MEDIUM") == medium;
        _mvP_LockParams(0);
        if (found) {
            *out = t;
            return 0;
        }
    }
    if (out)
        *out = NULL;
    return fail(MV_ERR_NO_TRACK);
}

int __mvMV_GetNumTracks(mvMovie movie)
{
    return movie ? __mvIS_Size(movie->trackSet) : 0;
}

/* Accessors */

mvStorage __mvMV_GetMovieStorage(mvMovie m) { return m ? m->storage : NULL; }
/* This is the format the movie was created with. It does not follow a later FILE_FORMAT change in
   the parameter list. */
int __mvMV_GetMovieFormat(mvMovie m) { return m ? m->fileFormat : -1; }
/* From here to __mvMV_SetUserData the movie is used without a null test, so callers must already
   hold a valid one. */
int __mvMV_GetAudioBandwidth(mvMovie m) { return m->audioBandwidth; }
void __mvMV_SetAudioBandwidth(mvMovie m, int b) { m->audioBandwidth = b; }
int __mvMV_GetPrescan(mvMovie m) { return m->prescan; }
void __mvMV_SetPrescan(mvMovie m, int p) { m->prescan = p; }
void __mvMV_SetDirSize(mvMovie m, int size) { m->dirSize = size; }
int __mvMV_IsReadOnly(mvMovie m) { return m->readOnly == 1; }
/* Pass 0 or 1. __mvMV_IsReadOnly and __mvMV_NeedsUpdate take only the value 1 as read-only, while
   __mvMV_Destroy skips restoring the file for any value but 0. */
void __mvMV_SetReadOnly(mvMovie m, int r) { m->readOnly = r; }
int __mvMV_IsMPEG1(mvMovie m) { return m->fileFormat == MV_FORMAT_MPEG1; }
int __mvMV_GetMaxLayer(mvMovie m) { return m->maxLayer; }
void *__mvMV_GetUserData(mvMovie m) { return m->userData; }
void __mvMV_SetUserData(mvMovie m, void *data) { m->userData = data; }
/* A player's painting sets the display rectangle while the application
 * reads it (and may set it): each copy is whole under rect_lock, which is
 * held around the copy only (movie/playback/engine.c gives the order of
 * the locks). */
static pthread_mutex_t rect_lock = PTHREAD_MUTEX_INITIALIZER;

void __mvMV_GetRect(mvMovie m, int rect[4])
{
    pthread_mutex_lock(&rect_lock);
    /* The size must come from the member: the rect parameter is really a pointer, and its sizeof
       would be that of a pointer. */
    memcpy(rect, m->rect, sizeof m->rect);
    pthread_mutex_unlock(&rect_lock);
}

void __mvMV_SetRect(mvMovie m, const int rect[4])
{
    pthread_mutex_lock(&rect_lock);
    memcpy(m->rect, rect, sizeof m->rect);
    pthread_mutex_unlock(&rect_lock);
}

/* The application sets a movie's or a track's matrix while a player's
 * painting reads it: each matrix is copied whole under matrix_lock, held
 * around the copy only. */
static pthread_mutex_t matrix_lock = PTHREAD_MUTEX_INITIALIZER;

/* One lock serves the matrices of movies and tracks alike. It is not recursive, so code holding it
   must not call __mvMV_GetMatrix2d or __mvMV_SetMatrix2d, which take it themselves. */
void _mvMV_LockMatrices(int on)
{
    if (on)
        pthread_mutex_lock(&matrix_lock);
    else
        pthread_mutex_unlock(&matrix_lock);
}

/* The nine values come out row by row: the element at row r and column c is matrix[3 * r + c], so
   the x and y shifts are at 2 and 5. */
void __mvMV_GetMatrix2d(mvMovie m, float matrix[9])
{
    _mvMV_LockMatrices(1);
    memcpy(matrix, m->matrix, sizeof m->matrix);
    _mvMV_LockMatrices(0);
}

void __mvMV_SetMatrix2d(mvMovie m, const float matrix[9])
{
    _mvMV_LockMatrices(1);
    memcpy(m->matrix, matrix, sizeof m->matrix);
    _mvMV_LockMatrices(0);
}

void __mvMV_SetMatrix2dIdentity(mvMovie m)
{
    static const float I[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    __mvMV_SetMatrix2d(m, I);
}

int __mvMV_GetNextTrackId(mvMovie m) { return m ? m->nextTrackId : -1; }
int32_t __mvMV_GetTimeScale(mvMovie m) { return m ? m->timeScale : -1; }
int __mvMV_GetEnableAudio(mvMovie m) { return m ? m->enableAudio : -1; }
/* The volume is set and read by any thread (a player's reads it). */
float __mvMV_GetPlayVolume(mvMovie m)
{
    float v = -1.0f;
    /* Relaxed order is enough, as the volume is a single value that no other data depends on. The
       -1 for a null movie cannot be mistaken for a volume, since the setter admits only 0 to 1. */
    if (m)
        __atomic_load(&m->playVolume, &v, __ATOMIC_RELAXED);
    return v;
}
double __mvMV_GetPlaySpeed(mvMovie m) { return m ? m->playSpeed : -1.0; }

/* In this setter and the plain ones below, a null movie gives -1 without setting the error code. */
int __mvMV_SetNextTrackId(mvMovie m, int id)
{
    if (m == NULL)
        return -1;
    m->nextTrackId = id;
    return 0;
}

int __mvMV_SetEnableAudio(mvMovie m, int enable)
{
    if (m == NULL)
        return -1;
    m->enableAudio = enable;
    return 0;
}

int __mvMV_SetPlaySpeed(mvMovie m, double speed)
{
    if (m == NULL)
        return -1;
    m->playSpeed = speed;
    return 0;
}

int __mvMV_SetPlayVolume(mvMovie m, float volume)
{
    if (m == NULL)
        return -1;
    if (!(volume >= 0.0f && volume <= 1.0f))  /* also not a number */
        return fail(MV_ERR_PARAM_RANGE);
    __atomic_store(&m->playVolume, &volume, __ATOMIC_RELAXED);
    return 0;
}

/* The bounds only ever widen. Both start at 0 from the zeroed record, so 0 is always within them:
   layers 3 and 5 give a minimum of 0 and a maximum of 5. Removing a track does not narrow them. */
void __mvMV_SetLayerBound(mvMovie m, int layer)
{
    if (m == NULL)
        return;
    if (layer > m->maxLayer)
        m->maxLayer = layer;
    if (layer < m->minLayer)
        m->minLayer = layer;
}

/* Times.  A movie without a time scale (no track yet) keeps its times at
 * 0, as they read in any scale. */

static int64_t from_movie(mvMovie m, int64_t time, int32_t ts)
{
    return m->timeScale > 0 ? mvConvertTime(time, m->timeScale, ts) : 0;
}

/* A caller's time in the movie's scale: 0, or -1 with the conversion's
 * error and nothing stored. */
static int to_movie(mvMovie m, int64_t time, int32_t ts, int64_t *out)
{
    /* Without a scale there is nothing to convert to, so any time is accepted and stored as 0, and
       the call succeeds. */
    if (m->timeScale <= 0) {
        *out = 0;
        return 0;
    }
    return _mvConvertTimeChecked(time, ts, m->timeScale, out);
}

int64_t __mvMV_GetCurrentTime(mvMovie m, int32_t ts)
{
    return m ? from_movie(m, m->currentTime, ts) : -1;
}

int __mvMV_SetCurrentTime(mvMovie m, int64_t time, int32_t ts)
{
    if (m == NULL)
        return fail(MV_ERR_INTERNAL);
    /* The conversion writes straight into the field. That is sound because to_movie stores nothing
       when it fails, so the old time survives. */
    if (to_movie(m, time, ts, &m->currentTime) != 0)
        return -1;
    __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
    return 0;
}

int64_t __mvMV_GetGalleryTime(mvMovie m, int32_t ts)
{
    return m ? from_movie(m, m->galleryTime, ts) : -1;
}

int __mvMV_SetGalleryTime(mvMovie m, int64_t time, int32_t ts)
{
    if (m == NULL)
        return -1;
    if (to_movie(m, time, ts, &m->galleryTime) != 0)
        return -1;
    __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
    return 0;
}

int __mvMV_GetSelectionTime(mvMovie m, int64_t *start, int64_t *duration, int32_t ts)
{
    if (m == NULL)
        return -1;
    *start = from_movie(m, m->selectionStart, ts);
    *duration = from_movie(m, m->selectionDuration, ts);
    return 0;
}

int __mvMV_SetSelectionTime(mvMovie m, int64_t start, int64_t duration, int32_t ts)
{
    if (m == NULL)
        return -1;
    /* Both values are converted into locals first. If the duration fails to convert, the movie
       keeps its old pair and not a new start with an old duration. */
    int64_t s, d;
    if (to_movie(m, start, ts, &s) != 0 || to_movie(m, duration, ts, &d) != 0)
        return -1;
    m->selectionStart = s;
    m->selectionDuration = d;
    __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
    return 0;
}

int __mvMV_GetPreviewTime(mvMovie m, int64_t *start, int64_t *duration, int32_t ts)
{
    if (m == NULL)
        return -1;
    *start = from_movie(m, m->previewStart, ts);
    *duration = from_movie(m, m->previewDuration, ts);
    return 0;
}

int __mvMV_SetPreviewTime(mvMovie m, int64_t start, int64_t duration, int32_t ts)
{
    if (m == NULL)
        return -1;
    /* Converted into locals for the same reason as the selection: start and duration change
       together or not at all. */
    int64_t s, d;
    if (to_movie(m, start, ts, &s) != 0 || to_movie(m, duration, ts, &d) != 0)
        return -1;
    m->previewStart = s;
    m->previewDuration = d;
    __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
    return 0;
}

/* Changes the unit of the stored times while keeping the moments they name: a current time of 300
   at scale 600 becomes 600 at scale 1200. With no earlier scale the times are 0 and need no
   conversion. */
int __mvMV_SetTimeScale(mvMovie m, int32_t scale)
{
    if (m == NULL)
        return -1;
    if (scale < 1)
        return fail(MV_ERR_PARAM_RANGE);
    if (m->timeScale != 0) {
        int32_t old = m->timeScale;
        /* Every time field kept in the movie's scale has to be listed here. One left out would
           silently name another moment after a change of scale. */
        int64_t *times[] = {&m->currentTime, &m->galleryTime, &m->previewStart,
                            &m->previewDuration, &m->selectionStart, &m->selectionDuration};
        for (size_t i = 0; i < sizeof times / sizeof times[0]; i++)
            *times[i] = mvConvertTime(*times[i], old, scale);
    }
    m->timeScale = scale;
    __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
    return 0;
}

/* The movie lasts as long as its longest track, not the sum of them. Each track gives its length
   already in the caller's scale, and a movie without tracks has duration 0. */
int64_t __mvMV_GetDuration(mvMovie m, int32_t ts)
{
    if (m == NULL)
        return -1;
    int64_t best = 0;
    for (int i = 0; i < __mvIS_Size(m->trackSet); i++) {
        int64_t d = __mvT_GetDuration(__mvIS_Elem(m->trackSet, i), ts);
        if (d > best)
            best = d;
    }
    return best;
}

/* Geometry */

/* A coordinate truncated towards zero; one beyond int (a matrix or size a
 * file holds) stops at the nearest end, and one that is not a number is 0. */
static int coordinate(float v)
{
    if (v != v)
        return 0;
    /* The bound is 2 to the 31st, because INT_MAX itself has no exact float value. Converting a
       float beyond int is undefined, so both range tests must come before the cast. */
    if (v >= 2147483648.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    return (int)truncf(v);
}

/* Only scaling and shifting are applied; the two off-diagonal terms are ignored. With scale 2 on
   both axes and an x shift of 10, the rectangle 0, 0, 100, 50 becomes 10, 0, 210, 100. A negative
   scale leaves the first corner beyond the second, as the corners are not sorted. */
void __mvMV_TransformRect(int rect[4], const float m[3][3])
{
    rect[0] = coordinate(m[0][2] + (float)rect[0] * m[0][0]);
    rect[2] = coordinate(m[0][2] + (float)rect[2] * m[0][0]);
    rect[1] = coordinate(m[1][2] + (float)rect[1] * m[1][1]);
    rect[3] = coordinate(m[1][2] + (float)rect[3] * m[1][1]);
}

int __mvMV_GetBoundingRect(mvMovie m, int rect[4])
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    /* Starts inside out, so the first track with a rectangle replaces all four values. If no track
       gives one, these values go through the transform and the call still returns 0; under the
       identity matrix the caller then gets INT_MAX twice and INT_MIN twice. */
    int r[4] = {2147483647, 2147483647, -2147483647, -2147483647};
    for (int i = 0; i < __mvIS_Size(m->trackSet); i++) {
        int t[4];
        if (__mvT_GetBoundingRect(__mvIS_Elem(m->trackSet, i), t) != 0)
            continue;
        if (t[0] < r[0]) r[0] = t[0];
        if (t[1] < r[1]) r[1] = t[1];
        if (t[2] > r[2]) r[2] = t[2];
        if (t[3] > r[3]) r[3] = t[3];
    }
    float M[9];
    /* Works on a copy, so the lock is not held during the arithmetic and a matrix set meanwhile
       cannot be seen half changed. */
    __mvMV_GetMatrix2d(m, M);
    __mvMV_TransformRect(r, (const float(*)[3])M);
    memcpy(rect, r, sizeof r);
    return 0;
}

/* Direction 0 searches forward and keeps the earliest candidate among the tracks of the listed
   media; direction 1 searches backward and keeps the latest. Any other direction is refused. */
int __mvMV_GetBoundary(mvMovie m, int64_t time, int32_t ts, int direction, int kind,
                       int mediumCount, const int *media, int64_t *out)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    int64_t duration = __mvMV_GetDuration(m, ts);
    int64_t best;
    if (direction == 0) {
        if (time >= duration)
            return fail(MV_ERR_TIME_RANGE);
        /* The starting value loses to any real candidate. If no track has a listed medium it is
           also the result: INT64_MAX going forward, 0 going backward. */
        best = INT64_MAX;
    } else if (direction == 1) {
        if (time < 0)
            return fail(MV_ERR_TIME_RANGE);
        best = 0;
    } else {
        return fail(MV_ERR_BAD_ARG);
    }
    for (int i = 0; i < __mvIS_Size(m->trackSet); i++) {
        mvTrack t = __mvIS_Elem(m->trackSet, i);
        int medium = dmParamsGetEnum(__mvT_GetParams(t), "DM_MEDIUM");
        int wanted = 0;
        /* A null media list or a count of 0 selects no track at all, not all of them. */
        for (int k = 0; k < mediumCount && media; k++)
            wanted |= media[k] == medium;
        if (!wanted)
            continue;
        int64_t candidate;
        int64_t trackDuration = __mvT_GetDuration(t, ts);
        /* A time outside the track is answered with the track's end, so __mvT_GetBoundary is asked
           only about times within it. Going backward from 500, a track that ended at 300 offers
           300. */
        if (time < 0 || time >= trackDuration)
            candidate = trackDuration;
        else if (__mvT_GetBoundary(t, time, ts, direction, kind, &candidate) != 0)
            return -1;
        /* With candidates 40 and 70, direction 0 ends with 40 and direction 1 with 70. */
        if (direction == 0 ? candidate < best : candidate > best)
            best = candidate;
    }
    /* A result equal to the starting time would leave a caller that steps from boundary to
       boundary in place. Going backward, 100 found from 100 becomes 99, while 0 stays 0. */
    if (best == time) {
        if (direction == 0 && best < __mvMV_GetDuration(m, m->timeScale))
            best++;
        else if (direction == 1 && best > 0)
            best--;
    }
    *out = best;
    return 0;
}

/* Public movie calls */

#define CHECK_MOVIE(m, bad)                      \
    do {                                         \
        if (!__mvIsMovieHandle(m)) {             \
            __mvSetErrno(MV_ERR_BAD_ID);         \
            return bad;                          \
        }                                        \
    } while (0)

/* CHECK_MOVIE returns from the enclosing function when the handle is null or has another tag. This
   is what lets the public calls below use the internal accessors that make no null test. */
int32_t mvGetMovieTimeScale(mvMovie m) { CHECK_MOVIE(m, -1); return __mvMV_GetTimeScale(m); }
int mvSetMovieTimeScale(mvMovie m, int32_t s) { CHECK_MOVIE(m, -1); return __mvMV_SetTimeScale(m, s); }
int64_t mvGetMovieDuration(mvMovie m, int32_t ts) { CHECK_MOVIE(m, -1); return __mvMV_GetDuration(m, ts); }
int64_t mvGetMovieCurrentTime(mvMovie m, int32_t ts) { CHECK_MOVIE(m, -1); return __mvMV_GetCurrentTime(m, ts); }

int mvSetMovieCurrentTime(mvMovie m, int64_t time, int32_t ts)
{
    CHECK_MOVIE(m, -1);
    if (time > __mvMV_GetDuration(m, m->timeScale))
        return fail(MV_ERR_TIME_RANGE);
    return __mvMV_SetCurrentTime(m, time, ts);
}

int64_t mvGetMovieGalleryTime(mvMovie m, int32_t ts) { CHECK_MOVIE(m, -1); return __mvMV_GetGalleryTime(m, ts); }
/* Unlike the current time, the gallery, selection and preview times are not compared with the
   movie's duration. */
int mvSetMovieGalleryTime(mvMovie m, int64_t t, int32_t ts) { CHECK_MOVIE(m, -1); return __mvMV_SetGalleryTime(m, t, ts); }

int mvGetMovieSelectionTime(mvMovie m, int64_t *start, int64_t *duration, int32_t ts)
{
    CHECK_MOVIE(m, -1);
    /* Only the handle has been checked: start and duration are written without a test, so neither
       may be null. */
    return __mvMV_GetSelectionTime(m, start, duration, ts);
}

int mvSetMovieSelectionTime(mvMovie m, int64_t start, int64_t duration, int32_t ts)
{
    CHECK_MOVIE(m, -1);
    return __mvMV_SetSelectionTime(m, start, duration, ts);
}

int mvGetMoviePreviewTime(mvMovie m, int64_t *start, int64_t *duration, int32_t ts)
{
    CHECK_MOVIE(m, -1);
    return __mvMV_GetPreviewTime(m, start, duration, ts);
}

int mvSetMoviePreviewTime(mvMovie m, int64_t start, int64_t duration, int32_t ts)
{
    CHECK_MOVIE(m, -1);
    return __mvMV_SetPreviewTime(m, start, duration, ts);
}

int mvGetMovieRect(mvMovie m, int rect[4]) { CHECK_MOVIE(m, -1); __mvMV_GetRect(m, rect); return 0; }
int mvSetMovieRect(mvMovie m, mvRect rect)
{
    CHECK_MOVIE(m, -1);
    /* The order matters: x at 0 and 2, y at 1 and 3, as __mvMV_TransformRect also expects. */
    int r[4] = {rect.x0, rect.y0, rect.x1, rect.y1};
    __mvMV_SetRect(m, r);
    return 0;
}
int mvGetMovieBoundingRect(mvMovie m, int rect[4]) { CHECK_MOVIE(m, -1); return __mvMV_GetBoundingRect(m, rect); }
int mvGetMovieMatrix2d(mvMovie m, float matrix[9]) { CHECK_MOVIE(m, -1); __mvMV_GetMatrix2d(m, matrix); return 0; }
int mvSetMovieMatrix2d(mvMovie m, const float matrix[9]) { CHECK_MOVIE(m, -1); __mvMV_SetMatrix2d(m, matrix); return 0; }
int mvSetMovieMatrix2dIdentity(mvMovie m) { CHECK_MOVIE(m, -1); __mvMV_SetMatrix2dIdentity(m); return 0; }
void *mvGetMovieUserData(mvMovie m) { CHECK_MOVIE(m, NULL); return __mvMV_GetUserData(m); }
int mvSetMovieUserData(mvMovie m, void *data) { CHECK_MOVIE(m, -1); __mvMV_SetUserData(m, data); return 0; }

int mvSetMovieProgressFunc(mvMovie m, mvProgressFunc func, void *clientData)
{
    CHECK_MOVIE(m, -1);
    /* The client data is kept as a bare pointer and nothing here frees it, so it must stay valid
       for as long as the function may be called. */
    m->progressFunc = func;
    m->progressClientData = clientData;
    return 0;
}

int mvGetMovieBoundary(mvMovie m, int64_t time, int32_t ts, int direction, int kind,
                       int mediumCount, const int *media, int64_t *out)
{
    CHECK_MOVIE(m, -1);
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* The search reads the tracks, and reading moves their cursors, so a player must be kept out
       meanwhile. __mvMV_GetBoundary takes no such lock itself. */
    _mvMV_LockReads(m, 1);
    int rc = __mvMV_GetBoundary(m, time, ts, direction, kind, mediumCount, media, out);
    /* The result is held in rc so that the lock is released on success and failure alike. */
    _mvMV_LockReads(m, 0);
    return rc;
}
