/* Opening, creating, telling, writing and closing movies, and adding,
 * finding and removing tracks. */
#include "movie/formats/file_formats.h"
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "movie/playback/player_list.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* Sets the error and gives -1, so that a check can refuse in a single return statement. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static int __mvOpenMovieByFormat(mvStorage s, int flags, int resourceId, mvMovie *out)
{
    /* A refusal without a detail of its own shows none of an earlier call. */
    __mvErrorDetail[0] = '\0';
    mvFileFormat format;
    /* Sets no error here: the failing call below has already set the one to report. */
    if (__mvGetFileFormat(s, &format) != 0)
        return -1;
    mvMovie m = NULL;
    /* The format's row supplies the reader. The result stays in m until the reader succeeds, so
       *out is not touched on failure. */
    int rc = _mvFileFormatRow(format)->read(s, flags, resourceId, &m);
    if (rc != 0)
        return -1;
    *out = m;
    return 0;
}

/* Opens a movie on a storage made for the purpose, which goes when the
 * open fails. */
static int open_on_new_storage(mvStorage s, int flags, mvMovie *out)
{
    /* On success the storage stays, for the movie now works on it. */
    if (__mvOpenMovieByFormat(s, flags, 0, out) != 0) {
        __mvS_Destroy(s);
        return -1;
    }
    return 0;
}

int mvOpenFile(const char *name, int flags, mvMovie *out)
{
    mvStorage s;
    if (name == NULL || out == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* Only the low 16 bits go to the storage as open flags; the reader gets the whole value. With
       0x10002 the storage sees 0x0002. */
    if (__mvS_CreateWithFile(name, flags & 0xffff, &s) != 0)
        return -1;
    return open_on_new_storage(s, flags, out);
}

int mvOpenFD(int fd, mvMovie *out)
{
    mvStorage s;
    /* Checked before the storage is made, so a refusal here leaves nothing to release. */
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    if (__mvS_CreateWithFD(fd, 1, &s) != 0)
        return -1;
    return open_on_new_storage(s, 0, out);
}

int mvOpenMem(void *address, uint32_t size, mvMovie *out)
{
    mvStorage s;
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    if (__mvS_CreateWithMem(address, size, &s) != 0)
        return -1;
    return open_on_new_storage(s, 0, out);
}

int mvOpenMovieFromStorage(mvStorage storage, int resourceId, mvMovie *out)
{
    if (storage == NULL)
        return fail(MV_ERR_BAD_ID);
    /* The storage belongs to the caller and is left alone when the open fails, unlike in the calls
       that make their own. */
    return __mvOpenMovieByFormat(storage, 0, resourceId, out);
}

int mvOpenStorageFromFile(const char *name, int flags, mvStorage *out)
{
    if (name == NULL || out == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvS_CreateWithFile(name, flags & 0xffff, out);
}

int mvCloseStorageFile(mvStorage storage)
{
    if (storage == NULL)
        return fail(MV_ERR_BAD_ID);
    __mvS_CloseRFork(storage);
    return 0;
}

/* Creating */

static int __mvCreateMovieOnStorage(mvStorage s, mvParams *params, mvParams *copy, mvMovie *out)
{
    /* The key may be missing, so its presence is asked before its value. A list without it goes on
       to __mvMV_Create, which judges the list as a whole. */
    if (dmParamsIsPresent(params, "FILE_FORMAT") &&
        dmParamsGetEnum(params, "FILE_FORMAT") == MV_FORMAT_MPEG1) {
        __mvSetErrorDetail("cannot create a new movie");
        return fail(MV_ERR_MPEG1_FEATURE);
    }
    mvMovie m;
    if (__mvMV_Create(s, params, copy, &m) != 0)
        return -1;
    /* The second stage works on a finished record. If it fails, the movie is discarded but not its
       storage: create_on_new_storage destroys its own, while mvCreateFromStorage leaves the
       caller's. */
    if (__mvMV_InitDone(m) != 0) {
        __mvMV_Discard(m);
        return -1;
    }
    *out = m;
    return 0;
}

static int create_on_new_storage(mvStorage s, mvParams *params, mvParams *copy, mvMovie *out)
{
    if (__mvCreateMovieOnStorage(s, params, copy, out) != 0) {
        __mvS_Destroy(s);
        return -1;
    }
    return 0;
}

int mvCreateFile(const char *name, mvParams *params, mvParams *copy, mvMovie *out)
{
    if (name == NULL || out == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* A plain name is created, or emptied if it exists, before the parameters are judged, so a
       later refusal leaves an empty file. A name with "://" is left to the storage layer. */
    if (strstr(name, "://") == NULL) {
        int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        /* The system's own errno becomes the error code. */
        if (fd < 0)
            return fail(errno);
        /* The descriptor only served to create the file; the storage opens it again by name. */
        close(fd);
    }
    mvStorage s;
    /* The format picks the kind of storage, and a list without one gets the ordinary file storage. */
    int rc = dmParamsIsPresent(params, "FILE_FORMAT") &&
                     dmParamsGetEnum(params, "FILE_FORMAT") == MV_FORMAT_OMFI
                 ? __mvS_CreateWithOMFI(name, 2, &s)
                 : __mvS_CreateWithFile(name, O_RDWR, &s);
    if (rc != 0)
        return -1;
    return create_on_new_storage(s, params, copy, out);
}

int mvCreateFD(int fd, mvParams *params, mvParams *copy, mvMovie *out)
{
    mvStorage s;
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    if (__mvS_CreateWithFD(fd, 1, &s) != 0)
        return -1;
    return create_on_new_storage(s, params, copy, out);
}

int mvCreateMem(void *address, uint32_t size, mvParams *params, mvParams *copy, mvMovie *out)
{
    mvStorage s;
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* The block counts as empty whatever it holds, so data starts at its first byte and size is
       the limit it may grow to. mvOpenMem reads the block as an existing movie instead. */
    if (__mvS_CreateWithEmptyMem(address, size, &s) != 0)
        return -1;
    return create_on_new_storage(s, params, copy, out);
}

int mvCreateDummy(mvParams *params, mvParams *copy, mvMovie *out)
{
    mvStorage s;
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    if (__mvS_CreateWithDummy(&s) != 0)
        return -1;
    return create_on_new_storage(s, params, copy, out);
}

int mvCreateFromStorage(mvStorage storage, mvParams *params, mvParams *copy, mvMovie *out)
{
    if (storage == NULL)
        return fail(MV_ERR_BAD_ID);
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* No clean-up on failure, since the storage is the caller's. */
    return __mvCreateMovieOnStorage(storage, params, copy, out);
}

/* Telling movies */

static int is_movie(mvStorage s)
{
    mvFileFormat format;
    /* Only the format is told, no movie is read, so a 1 does not promise that opening succeeds.
       The storage goes with either answer. */
    int yes = __mvGetFileFormat(s, &format) == 0;
    __mvS_Destroy(s);
    return yes;
}

int mvIsMovieFile(const char *name)
{
    mvStorage s;
    /* The null test comes first and keeps null from the storage call. Failures give 0 and not -1,
       so the answer works as a condition. */
    if (name == NULL || __mvS_CreateWithFile(name, O_RDONLY, &s) != 0)
        return 0;
    return is_movie(s);
}

int mvIsMovieFD(int fd)
{
    mvStorage s;
    if (__mvS_CreateWithFD(fd, 1, &s) != 0)
        return 0;
    return is_movie(s);
}

int mvIsMovieMem(void *address, uint32_t size)
{
    mvStorage s;
    if (__mvS_CreateWithMem(address, size, &s) != 0)
        return 0;
    return is_movie(s);
}

/* Tracks */

/* Sound a QuickTime file cannot describe is refused before it is edited:
 * -1 with the error. */
static int sound_refused(mvMovie m, int medium, mvParams *params)
{
    /* Without a list or without a rate there is nothing to judge here, and the track goes on to
       the ordinary checks. */
    if (medium == MV_MEDIUM_AUDIO && __mvMV_GetMovieFormat(m) == MV_FORMAT_QT && params &&
        dmParamsIsPresent(params, "DM_AUDIO_RATE") &&
        _mvQT_CheckSoundRate(dmParamsGetFloat(params, "DM_AUDIO_RATE")) != 0)
        return -1;
    return 0;
}

/* Both make the track from a list of its own: the making completes and
 * settles the list it is given, which must leave the model's as it is. */

int _mvMV_TrackApart(mvMovie m, mvTrack like, mvTrack *out)
{
    *out = NULL;
    /* The copy belongs to this function and is destroyed on success and on failure alike. */
    mvParams *params = _mvT_CopyParams(like);
    if (params == NULL)
        return -1;
    int medium = __mvT_GetMedium(like);
    /* This way does not pass through mvAddTrack, so it has to make the sound check itself. */
    int rc = sound_refused(m, medium, params) != 0 ? -1
                                                   : _mvT_CreateApart(m, medium, params, out);
    dmParamsDestroy(params);
    return rc;
}

int _mvMV_AddTrackLike(mvMovie m, mvTrack like, mvTrack *out)
{
    mvParams *params = _mvT_CopyParams(like);
    if (params == NULL)
        return -1;
    /* mvAddTrack checks the movie handle and the sound rate, so neither is repeated here. */
    int rc = mvAddTrack(m, (mvMedium)__mvT_GetMedium(like), params, NULL, out);
    dmParamsDestroy(params);
    return rc;
}

int mvAddTrack(mvMovie m, mvMedium medium, mvParams *params, mvParams *copy, mvTrack *out)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    /* Must come before the track is added, so that a refused rate leaves the movie as it was. */
    if (sound_refused(m, medium, params) != 0)
        return -1;
    mvTrack t;
    if (__mvMV_AddTrack(m, medium, params, copy, &t) != 0)
        return -1;
    mvParams *entry;
    /* The directory's data refer to parameter entries, so a new track starts with entry 0, a copy
       of its own list. The copy is taken after the track is made, when the list is complete. */
    if (dmParamsCreate(&entry) != 0)
        return fail(MV_ERR_INTERNAL);
    if (dmParamsCopyAllElems(__mvT_GetParams(t), entry) != 0 ||
        __mvDL_AddDataParamsEntry(__mvT_DirList(t), entry) < 0) {
        /* The entry is still ours when the copying or adding fails. Once added, it belongs to the
           directory and must not be destroyed here. */
        dmParamsDestroy(entry);
        return fail(MV_ERR_INTERNAL);
    }
    if (__mvT_AssignTrackId(t) < 0)
        return fail(MV_ERR_INTERNAL);
    /* A caller that does not need the track may pass null. */
    if (out)
        *out = t;
    return 0;
}

int mvRemoveTrack(mvMovie m, mvTrack t)
{
    /* Both handles are checked before the read-only state, so a bad handle gives its own error
       whatever the movie is. */
    if (!__mvIsMovieHandle(m) || !__mvIsTrackHandle(t))
        return fail(MV_ERR_BAD_ID);
    if (__mvMV_IsReadOnly(m))
        return fail(MV_ERR_READ_ONLY);
    return __mvMV_RemoveTrack(m, t);
}

int mvFindTrackByIndex(mvMovie m, int index, mvTrack *out)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    return __mvMV_FindTrackByIndex(m, index, out);
}

int mvFindTrackByMedium(mvMovie m, mvMedium medium, mvTrack *out)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    return __mvMV_FindTrackByMedium(m, medium, out);
}

int mvGetNumTracks(mvMovie m)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    return __mvMV_GetNumTracks(m);
}

/* Writing and closing */

int mvWrite(mvMovie m)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    return __mvMV_Write(m);
}

int mvClose(mvMovie m)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    /* Playback is ended first, because a player must not use the movie while it is written and
       destroyed. */
    if (__mvPB_CloseHackForPublicAPI(m) != 0)
        return -1;
    /* A failed write returns before the destroy, so the movie and its handle stay usable and the
       caller can try again or call mvDestroyMovie. */
    if (mvWrite(m) != 0)
        return -1;
    return __mvMV_Destroy(m);
}

int mvDestroyMovie(mvMovie m)
{
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    /* The same as mvClose but without the write, so what was added since the last write is
       dropped. */
    if (__mvPB_CloseHackForPublicAPI(m) != 0)
        return -1;
    return __mvMV_Destroy(m);
}

int mvUnbindOpenGLWindow(mvMovie m)
{
    return __mvPB_CloseHackForPublicAPI(m);
}

int mvUnbindWindow(mvMovie m)
{
    (void)m;
    /* Refuses with any argument; the handle is not even looked at. */
    return fail(MV_ERR_NOT_FOR_GL);
}

int mvIsReadOnly(mvMovie m)
{
    /* A bad handle gives -1, which also counts as true, so a caller must compare with 1 to learn
       that a movie is read-only. */
    if (!__mvIsMovieHandle(m))
        return fail(MV_ERR_BAD_ID);
    return __mvMV_IsReadOnly(m);
}

/* Does nothing, so it may be called at any time and any number of times, or not at all. */
void mvInitQuickTime(void)
{
}
