/* Track object: creation through the medium registry, ids, display
 * settings, time conversions, boundaries, data-params entries and the
 * dispatchers of the medium operations. */
#include "movie/model/track_object.h"

#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* A track joins a directory of stored data, an edit list, parameters and a table of operations
   that its medium's create function fills in. Creation looks that function up in a linked
   registry, newest first, and the dispatchers later call through the table. Time questions go from
   the caller's scale to edit time, through the edit list to directory time, and from there to
   chunks and frames. The __mvT_ functions take no read lock themselves; the public calls at the
   end check the handle and hold that lock around frame look-ups. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Computes time * to / from: 1001 at scale 30000 becomes 600600 / 30000 = 20.02, so 20 at scale
   600. On failure the error number is set and *out is left as it was. */
int _mvConvertTimeChecked(int64_t time, int32_t from, int32_t to, int64_t *out)
{
    if (from < 1 || to < 1) {
        __mvSetErrno(MV_ERR_PARAM_RANGE);
        return -1;
    }
    /* Equal scales skip the arithmetic, so any 64-bit time comes back exactly. */
    if (from == to) {
        *out = time;
        return 0;
    }
    /* The product in a wider integer, then double division rounded to
     * nearest, ties to even.  A product beyond double precision is divided
     * exactly, with the same rounding. */
    __int128 product = (__int128)time * to;
    /* Up to 2 to the 53rd each integer has an exact double, so within these bounds the product
       loses nothing when converted. */
    const __int128 exactInDouble = (__int128)1 << 53;
    __int128 q;
    if (product <= exactInDouble && product >= -exactInDouble) {
        /* rint sends ties to the even neighbour in the default rounding mode: 1 / 2 gives 0 and 3
           / 2 gives 2. */
        q = (__int128)rint((double)product / (double)from);
    } else {
        __int128 d = from;
        /* C division truncates toward zero and the remainder takes the product's sign. Hence the
           remainder is made positive and the quotient is moved away from zero: -7 / 2 gives -3
           with remainder 1, a tie on an odd quotient, so -4. */
        q = product / d;
        __int128 r = product % d;
        if (r < 0) r = -r;
        int negative = product < 0;
        if (2 * r > d || (2 * r == d && (q & 1) != 0))
            q += negative ? -1 : 1;
    }
    /* Converting to a larger scale can leave the 64-bit range, as INT64_MAX from scale 1 to 600
       does; that is refused instead of wrapping. */
    if (q > INT64_MAX || q < INT64_MIN) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        return -1;
    }
    *out = (int64_t)q;
    return 0;
}

/* Gives -1 on failure, which is also what a time of -1 can convert to. Callers that must tell the
   two apart use _mvConvertTimeChecked. */
int64_t mvConvertTime(int64_t time, int32_t from, int32_t to)
{
    int64_t out;
    return _mvConvertTimeChecked(time, from, to, &out) == 0 ? out : -1;
}

/* Clamps because C leaves the conversion of a double outside the integer's range undefined. Values
   that fit are truncated toward zero, and a value that is not a number becomes 0. */
int64_t _mvFloatToTime(double v)
{
    if (v != v)
        return 0;
    /* INT64_MAX itself has no exact double; the constant is one above it, hence >=. The lower
       limit is exact and fits, hence < in the next test. */
    if (v >= 9223372036854775808.0)
        return INT64_MAX;
    if (v < -9223372036854775808.0)
        return INT64_MIN;
    return (int64_t)v;
}

/* The medium registry */

typedef struct mvTrackMediaHandler {
    int32_t medium;
    mvTrackCreateFunc create;
    struct mvTrackMediaHandler *next;
} mvTrackMediaHandler;

/* Head of the registry. Null means that the built-in media have not been entered yet. */
static mvTrackMediaHandler *handlers;

/* Puts the entry at the head, so a later registration for a medium hides the earlier ones without
   removing them. */
static int push_handler(int medium, mvTrackCreateFunc create)
{
    mvTrackMediaHandler *h = malloc(sizeof *h);
    if (h == NULL)
        return fail(MV_ERR_NO_MEMORY);
    h->medium = medium;
    h->create = create;
    h->next = handlers;
    handlers = h;
    return 0;
}

/* Enters the built-in image and audio media on first use. Anything already in the list makes it
   return at once. */
static int ensure_handlers(void)
{
    if (handlers != NULL)
        return 0;
    if (push_handler(MV_MEDIUM_IMAGE, __mvIT_Create) != 0 ||
        push_handler(MV_MEDIUM_AUDIO, __mvAT_Create) != 0)
        return -1;
    return 0;
}

int __mvT_AddNewTrackMediaHandler(int medium, mvTrackCreateFunc create)
{
    /* The built-in media must go in before the new one: with the new entry already in the list,
       ensure_handlers would take the registry as filled and never add them. */
    if (ensure_handlers() != 0)
        return -1;
    return push_handler(medium, create);
}

/* Takes out the newest entry that matches both medium and function, after which the one it hid is
   found again. */
int _mvT_RemoveTrackMediaHandler(int medium, mvTrackCreateFunc create)
{
    /* Walks the links rather than the entries, so removing the head needs no special case. */
    for (mvTrackMediaHandler **at = &handlers; *at; at = &(*at)->next)
        if ((*at)->medium == medium && (*at)->create == create) {
            mvTrackMediaHandler *h = *at;
            *at = h->next;
            free(h);
            return 0;
        }
    return fail(MV_ERR_BAD_ID);
}

/* The first match from the head wins. The create function gets the track record itself and fills
   in its operations, parameters and directory. */
int __mvT_CreateDirectory(mvTrack track, int medium, mvParams *params, mvParams *copy)
{
    if (ensure_handlers() != 0)
        return -1;
    for (mvTrackMediaHandler *h = handlers; h; h = h->next)
        if (h->medium == medium)
            return h->create(params, copy, track);
    return fail(MV_ERR_MEDIUM);
}

/* Creation and destruction */

static void identity(float m[3][3])
{
    memset(m, 0, 9 * sizeof(float));
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

/* A track of the medium for the movie, its directory and edit list made;
 * the movie is not told. */
static int make_track(mvMovie movie, mvStorage storage, struct mvFileManager *fm, int medium,
                      mvParams *params, mvParams *copy, mvTrack *out)
{
    /* Zeroed memory leaves the edit list, directory, parameters and operations null, which lets
       __mvT_Discard tell how far a half-made track got. *out is set before anything else can fail,
       so that the caller can reach such a track. */
    mvTrack t = calloc(1, sizeof *t);
    if (t == NULL)
        return fail(MV_ERR_NO_MEMORY);
    *out = t;
    t->tag = MV_TAG_TRACK;
    /* No medium until a create function sets one. */
    t->medium = -1;
    t->movie = movie;
    t->storage = storage;
    t->fileManager = fm;
    /* Copied once here; a later change of the movie's flag does not reach the track through this. */
    t->readOnly = movie ? movie->readOnly : 0;
    t->layer = 0;
    t->enable = 1;
    t->playVolume = 1.0f;
    identity(t->matrix);
    if (__mvT_CreateDirectory(t, medium, params, copy) != 0)
        return -1;
    return __mvEL_Create(t, &t->editList);
}

/* On failure *out may hold a half-made track, which is left to the caller to discard.
   _mvT_CreateApart cleans up after itself instead. */
int __mvT_Create(mvMovie movie, mvStorage storage, struct mvFileManager *fm, int medium,
                 mvParams *params, mvParams *copy, mvTrack *out)
{
    if (make_track(movie, storage, fm, medium, params, copy, out) != 0)
        return -1;
    mvTrack t = *out;
    /* A movie without a time scale takes that of the track just made; one that has a scale keeps
       it. */
    if (__mvMV_GetTimeScale(movie) <= 0 &&
        __mvMV_SetTimeScale(movie, __mvT_GetTimeScale(t)) != 0)
        return -1;
    __mvMV_NeedsUpdate(movie, MV_UPDATE_CONTENT);
    return 0;
}

/* Makes a track that refers to the movie but neither gives it a time scale nor marks it as
   changed. *out is null after any failure. */
int _mvT_CreateApart(mvMovie movie, int medium, mvParams *params, mvTrack *out)
{
    *out = NULL;
    if (movie == NULL)
        return fail(MV_ERR_BAD_ID);
    if (make_track(movie, movie->storage, movie->fileManager, medium, params, NULL, out) == 0)
        return 0;
    /* If not even the record could be allocated, *out is still the null set above and the discard
       returns at once. */
    __mvT_Discard(*out);
    *out = NULL;
    return -1;
}

/* Frees a track without marking its movie as changed, also one whose creation stopped halfway. */
void __mvT_Discard(mvTrack t)
{
    if (t == NULL)
        return;
    /* The frame places and the edit list go first, because the medium's Destroy can free the
       record itself. */
    _mvT_FreeFramePlaces(t);
    __mvEL_Destroy(t->editList);
    t->editList = NULL;
    if (t->ops.Destroy) {
        t->ops.Destroy(t);
        return;
    }
    /* Reached when creation failed before the medium set its Destroy, so the remaining parts are
       freed by hand. */
    __mvDL_Destroy(t->dirList);
    dmParamsDestroy(t->params);
    free(t);
}

int __mvT_Destroy(mvTrack t)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    _mvT_FreeFramePlaces(t);
    __mvEL_Destroy(t->editList);
    t->editList = NULL;
    /* Has to come before the medium's Destroy, after which t, and so t->movie, may no longer be
       read. */
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    return t->ops.Destroy ? t->ops.Destroy(t) : 0;
}

/* Takes the movie's next id and advances the counter: with nextTrackId 3 the track gets 3 and the
   movie is left at 4. */
int __mvT_AssignTrackId(mvTrack t)
{
    if (t == NULL || t->movie == NULL)
        return -1;
    t->id = t->movie->nextTrackId;
    t->movie->nextTrackId = t->id + 1;
    return t->id;
}

int __mvT_GetTrackId(mvTrack t)
{
    return t ? t->id : fail(MV_ERR_NO_TRACK);
}

/* Does not touch the movie's counter, so an id set here can be handed out again by
   __mvT_AssignTrackId unless the caller advances nextTrackId. */
int __mvT_SetTrackId(mvTrack t, int id)
{
    if (t == NULL)
        return fail(MV_ERR_NO_TRACK);
    t->id = id;
    return 0;
}

/* Plain accessors and display settings */

int __mvT_GetMedium(mvTrack t) { return t ? t->medium : -1; }
mvMovie __mvT_GetMovie(mvTrack t) { return t ? t->movie : NULL; }
/* Gives null for a null track without setting an error number; the data-params getters below pass
   the result straight to the directory calls. */
struct mvDirListRec *__mvT_DirList(mvTrack t) { return t ? t->dirList : NULL; }
struct mvEditList *__mvT_EditList(mvTrack t) { return t ? t->editList : NULL; }
mvParams *__mvT_GetParams(mvTrack t) { return t ? t->params : NULL; }

/* Returns a new list that the caller must destroy, or null with the error number set. The
   parameter lock covers just the copying. */
mvParams *_mvT_CopyParams(mvTrack t)
{
    mvParams *p = NULL;
    if (t == NULL || dmParamsCreate(&p) != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return NULL;
    }
    /* An MPEG-1 track's lengths are noted in its list while it plays. */
    _mvP_LockParams(1);
    int rc = dmParamsCopyAllElems(t->params, p);
    _mvP_LockParams(0);
    if (rc != 0) {
        dmParamsDestroy(p);
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return NULL;
    }
    return p;
}

/* The display settings below are set by the application while a player
 * paints the track (and its sound skips a track that is not enabled): each
 * number is read and written whole, as an atomic, and the matrix copied
 * whole under the matrix lock (movie_object.c). */
int __mvT_GetEnable(mvTrack t) { return t ? __atomic_load_n(&t->enable, __ATOMIC_RELAXED) : -1; }
void *__mvT_GetUserData(mvTrack t) { return t ? t->userData : NULL; }
int __mvT_GetMovieTimeScale(mvTrack t) { return t ? __mvMV_GetTimeScale(t->movie) : -1; }

/* Only the pointer is kept, and the movie is not marked as changed. */
void __mvT_SetUserData(mvTrack t, void *data)
{
    if (t)
        t->userData = data;
}

int __mvT_SetEnable(mvTrack t, int enable)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    __atomic_store_n(&t->enable, enable, __ATOMIC_RELAXED);
    /* Settings like this one ask for MV_UPDATE_HEADER, whereas a change of offset, edits or stored
       data asks for MV_UPDATE_CONTENT. */
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

int __mvT_GetDisplayWidth(mvTrack t)
{
    return t ? __atomic_load_n(&t->displayWidth, __ATOMIC_RELAXED) : fail(MV_ERR_BAD_ID);
}

int __mvT_GetDisplayHeight(mvTrack t)
{
    return t ? __atomic_load_n(&t->displayHeight, __ATOMIC_RELAXED) : fail(MV_ERR_BAD_ID);
}

int __mvT_SetDisplayWidth(mvTrack t, int width)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    __atomic_store_n(&t->displayWidth, width, __ATOMIC_RELAXED);
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

int __mvT_SetDisplayHeight(mvTrack t, int height)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    __atomic_store_n(&t->displayHeight, height, __ATOMIC_RELAXED);
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

int __mvT_GetLayer(mvTrack t)
{
    return t ? __atomic_load_n(&t->layer, __ATOMIC_RELAXED) : fail(MV_ERR_NO_TRACK);
}

int __mvT_SetLayer(mvTrack t, int layer)
{
    if (t == NULL)
        return fail(MV_ERR_NO_TRACK);
    __atomic_store_n(&t->layer, layer, __ATOMIC_RELAXED);
    __mvMV_SetLayerBound(t->movie, layer);
    return 0;
}

int __mvT_GetMatrix2d(mvTrack t, float matrix[9])
{
    if (t == NULL || matrix == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvMV_LockMatrices(1);
    /* The 3 by 3 array lies row after row, so element [r][c] is matrix[3 * r + c] for the caller. */
    memcpy(matrix, t->matrix, 9 * sizeof(float));
    _mvMV_LockMatrices(0);
    return 0;
}

int __mvT_SetMatrix2d(mvTrack t, const float matrix[9])
{
    if (t == NULL || matrix == NULL)
        return fail(MV_ERR_BAD_ARG);
    _mvMV_LockMatrices(1);
    memcpy(t->matrix, matrix, 9 * sizeof(float));
    _mvMV_LockMatrices(0);
    return 0;
}

int __mvT_SetMatrix2dIdentity(mvTrack t)
{
    static const float I[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    /* Goes through the setter so that the matrix lock is taken here too. */
    return __mvT_SetMatrix2d(t, I);
}

float __mvT_GetPlayVolume(mvTrack t)
{
    if (t == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        /* Outside the 0 to 1 that the setter accepts, so it cannot be mistaken for a volume. */
        return -1.0f;
    }
    /* The volumes are set and read by any thread (a player's reads it). */
    float v;
    __atomic_load(&t->playVolume, &v, __ATOMIC_RELAXED);
    return v;
}

int __mvT_SetPlayVolume(mvTrack t, float volume)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    if (!(volume >= 0.0f && volume <= 1.0f))  /* also not a number */
        return fail(MV_ERR_PARAM_RANGE);
    /* The generic form is needed because __atomic_store_n takes integers and pointers, not floats. */
    __atomic_store(&t->playVolume, &volume, __ATOMIC_RELAXED);
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

/* Times */

int32_t __mvT_GetTimeScale(mvTrack t)
{
    /* A track's time scale is that of its edit list; the directory has its own, which may differ. */
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    return __mvEL_GetTimeScale(t->editList);
}

int __mvT_SetTimeScale(mvTrack t, int32_t scale)
{
    if (t == NULL || t->editList == NULL)
        return -1;
    if (scale < 1)
        return fail(MV_ERR_PARAM_RANGE);
    /* The directory goes first: if it refuses the scale, the edit list has not been touched. */
    if (__mvDL_SetTimeScale(t->dirList, scale) != 0)
        return -1;
    return __mvEL_SetTimeScale(t->editList, scale);
}

int64_t __mvT_GetOffset(mvTrack t, int32_t ts)
{
    if (t == NULL)
        return fail(MV_ERR_NO_TRACK);
    return mvConvertTime(__mvEL_GetOffset(t->editList), __mvEL_GetTimeScale(t->editList), ts);
}

int __mvT_SetOffset(mvTrack t, int64_t offset, int32_t ts)
{
    if (t == NULL)
        return fail(MV_ERR_NO_TRACK);
    int64_t o;
    /* The edit list keeps its offset in its own scale, so the caller's is converted and checked
       before anything changes. */
    if (_mvConvertTimeChecked(offset, ts, __mvEL_GetTimeScale(t->editList), &o) != 0)
        return -1;
    if (__mvEL_SetOffset(t->editList, o) != 0)
        return -1;
    /* The track now plays later or sooner: the movie is written again. */
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    return 0;
}

int64_t __mvT_GetDuration(mvTrack t, int32_t ts)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    int32_t e = __mvEL_GetTimeScale(t->editList);
    /* A scale of 0 would make the conversion fail and give -1; such a track simply has no
       duration. */
    if (e == 0)
        return 0;
    return mvConvertTime(__mvEL_GetDuration(t->editList), e, ts);
}

/* Works only while the edit list is empty. It then makes one edit at rate 1.0, starting at the
   track's offset and playing from directory time 0. */
int __mvT_SetDuration(mvTrack t, int64_t duration, int32_t ts)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    mvEditList *el = t->editList;
    if (!__mvEL_IsEmpty(el))
        return -1;
    int64_t d;
    if (_mvConvertTimeChecked(duration, ts, __mvEL_GetTimeScale(el), &d) != 0)
        return -1;
    return __mvEL_Insert(el, __mvEL_GetOffset(el), d, 0, 1.0f);
}

/* Gives a track whose directory is filled, but which has no edits, a single edit playing all of
   it. The length is truncated, not rounded: 90090 units at 30000 are 1801.8 at scale 600 and
   become 1801, so the edit does not run past the stored data. */
int __mvT_InitEditList(mvTrack t)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    int64_t D = __mvDL_GetDuration(t->dirList);
    int64_t S = __mvDL_GetTimeScale(t->dirList);
    int32_t E = __mvEL_GetTimeScale(t->editList);
    if (S <= 0)
        return 0;
    /* D x E / S truncated, exactly: in single precision the product lost
     * the directory's last units, and with them the last frame. */
    int64_t d = E == S ? D : _mvFloatToTime((double)((__int128)D * E / S));
    /* Existing edits are left alone, and an empty directory gets no edit. */
    if (__mvEL_IsEmpty(t->editList) && d > 0 && D > 0 &&
        __mvEL_Insert(t->editList, __mvEL_GetOffset(t->editList), d, 0, 1.0f) != 0)
        return -1;
    return 0;
}

/* A negative result means that no stored data plays at that time, and callers test for it before
   asking the directory. */
int64_t __mvT_GetDirectoryTime(mvTrack t, int64_t time, int32_t ts)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    return __mvEL_GetDirTime(t->editList,
                             mvConvertTime(time, ts, __mvEL_GetTimeScale(t->editList)));
}

/* The result is in the edit list's scale. Tracks that place their frames look the time up; the
   others compute it from the frame number. */
int64_t __mvT_GetTrackTime(mvTrack t, int64_t frame)
{
    return _mvT_PlacesFrames(t) ? _mvT_PlacedFrameTime(t, frame) : _mvT_ClockTime(t, frame);
}

/* Truncates: 20 units at edit scale 600 become 1470 at directory scale 44100. The product is
   formed in 64 bits, so duration times the directory's scale has to fit there. */
int64_t __mvT_ElDurToDirDur(mvTrack t, int64_t duration)
{
    int32_t e = __mvEL_GetTimeScale(t->editList);
    if (e == 0)
        return 0;
    return duration * __mvDL_GetTimeScale(t->dirList) / e;
}

int __mvT_UpdateLength(mvTrack t)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    int64_t frames = __mvDL_TotalFrames(t->dirList);
    /* The parameter is an int, so a larger frame count is held at INT_MAX. */
    int total = frames > INT_MAX ? INT_MAX : (int)frames;
    if (dmParamsSetInt(t->params, "TRACK_LENGTH", total) != 0)
        return fail(MV_ERR_NO_MEMORY);
    /* In a movie with prescan set to 1 the scanned length only grows here: 100 becomes 120 when
       the total is 120, but stays 100 when the total is 90. */
    if (t->movie && t->movie->prescan == 1 &&
        (!dmParamsIsPresent(t->params, "SCANNED_LENGTH") ||
         dmParamsGetInt(t->params, "SCANNED_LENGTH") < total) &&
        dmParamsSetInt(t->params, "SCANNED_LENGTH", total) != 0)
        return fail(MV_ERR_NO_MEMORY);
    return 0;
}

int __mvT_IsKeyFrame(mvTrack t, int frame)
{
    /* Frame number to edit time, then to directory time, where the key flags are kept. A frame
       without stored data is not a key frame. */
    int64_t d = __mvEL_GetDirTime(t->editList, __mvT_GetTrackTime(t, frame));
    return d >= 0 && __mvDL_IsKeyFrameAtTime(t->dirList, d);
}

/* Answers 0 where no data plays; key_frame_boundary looks for the answer 1. */
int __mvT_FrameTypeAtTime(mvTrack t, int64_t time, int32_t ts)
{
    int64_t d = __mvT_GetDirectoryTime(t, time, ts);
    return d < 0 ? 0 : __mvDL_FrameTypeAtTime(t->dirList, d);
}

int __mvT_TimeToDataIndex(mvTrack t, int64_t time, int32_t ts)
{
    return __mvDL_TimeToDataIndex(t->dirList, __mvT_GetDirectoryTime(t, time, ts));
}

/* Finds the chunk playing at a time and the frame's place in it, as the frame's number in the
   directory less that of the chunk's first frame. If chunk 2 begins at frame 1000 and the time
   falls on frame 1234, the answers are 2 and 234. */
int __mvT_GetDataChunkOffset(mvTrack t, int64_t time, int32_t ts, int *index, int *frameInChunk)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    /* Compared in the caller's scale. The end of the track is already outside. */
    if (time < 0 || time >= __mvT_GetDuration(t, ts))
        return fail(MV_ERR_TIME_RANGE);
    int64_t d = __mvT_GetDirectoryTime(t, time, ts);
    /* Inside the track but without data: this is a success, marked by index -1. */
    if (d < 0) {
        *index = -1;
        *frameInChunk = 0;
        return 0;
    }
    int i = __mvDL_TimeToDataIndex(t->dirList, d);
    int64_t first = i < 0 ? -1 : __mvDL_DataIndexToFrame(t->dirList, i);
    int64_t sample = __mvDL_TimeToSampleNum(t->dirList, d);
    /* The directory's answers must agree with each other. If they do not, the call fails before
       either output is written. */
    if (i < 0 || first < 0 || sample - first < 0 || sample - first > INT_MAX)
        return fail(MV_ERR_INTERNAL);
    *index = i;
    *frameInChunk = (int)(sample - first);
    return 0;
}

int __mvT_GetBoundingRect(mvTrack t, int rect[4])
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    float m[9];
    __mvT_GetMatrix2d(t, m);
    /* Only scale and translation are used: m[0] and m[4] size the rectangle, m[2] and m[5] place
       it. Each edge is rounded by itself, not the width and height. */
    float x0 = rintf(m[2]);
    float x1 = rintf(m[2] + (float)__mvT_GetDisplayWidth(t) * m[0]);
    float y0 = rintf(m[5]);
    float y1 = rintf(m[5] + (float)__mvT_GetDisplayHeight(t) * m[4]);
    /* A negative scale mirrors the track and swaps its edges. Width 320 at scale -0.5 placed at
       100 gives edges 100 and -60, returned as -60 to 100. */
    if (x1 < x0) {
        float s = x0;
        x0 = x1;
        x1 = s;
    }
    if (y1 < y0) {
        float s = y0;
        y0 = y1;
        y1 = s;
    }
    rect[0] = (int)x0;
    rect[1] = (int)y0;
    rect[2] = (int)x1;
    rect[3] = (int)y1;
    return 0;
}

/* Boundaries, all in edit time E. */

static int step_boundary(mvTrack t, int64_t time, int32_t ts, int direction, int kind,
                         int64_t *out)
{
    /* Finds the nearest frame or chunk boundary in the given direction. The edit list limits the
       step to the current edit, the directory finds the boundary within the data, and the edit's
       rate turns that distance back into edit time. */
    mvEditList *el = t->editList;
    int32_t E = __mvEL_GetTimeScale(el);
    int64_t et = mvConvertTime(time, ts, E);
    if (et < 0 || et >= __mvEL_GetDuration(el))
        return fail(MV_ERR_TIME_RANGE);
    if (direction != MV_FORWARD && direction != MV_BACKWARD)
        return fail(MV_ERR_BAD_ARG);
    int64_t a;
    if (__mvEL_GetAtomBoundary(el, et, direction, &a) != 0)
        return -1;
    /* Already on the edit's boundary: moving one unit across it makes the search go on in the
       neighbouring edit, as otherwise the step would not move. */
    if (a == et) {
        et += direction == MV_FORWARD ? 1 : -1;
        if (__mvEL_GetAtomBoundary(el, et, direction, &a) != 0)
            return -1;
    }
    int64_t answer;
    int64_t d = __mvEL_GetDirTime(el, et);
    /* With no data at this time, or none left going forward, there are no frames to stop at, so
       the step goes to the edit's boundary. */
    if (d < 0 || (d >= __mvDL_GetDuration(t->dirList) && direction == MV_FORWARD)) {
        answer = a;
    } else {
        int dlKind;
        /* Kind 1 steps by single frames too; key_frame_boundary picks the key frames out of these
           steps. */
        if (kind == 0 || kind == 1)
            dlKind = MV_BOUNDARY_SAMPLE;
        else if (kind == 2)
            dlKind = MV_BOUNDARY_DATA;
        else
            return fail(MV_ERR_BAD_ARG);
        int64_t s = d;
        if (__mvDL_GetBoundary(t->dirList, d, direction, dlKind, &s) != 0)
            return -1;
        float r = __mvEL_GetScale(el, et);
        if (direction == MV_FORWARD) {
            int64_t n;
            /* n is the start of the edit and dn the directory time playing there. Distances are
               measured from that start: with n 600, dn 0, rate 2.0 and a boundary at s 40, the
               step is 20 and the answer 620. */
            if (__mvEL_GetAtomBoundary(el, et, MV_BACKWARD, &n) != 0)
                return -1;
            int64_t dn = __mvEL_GetDirTime(el, n);
            /* A rate near 0 makes the step too long for 64 bits: the edit
             * ends first. */
            int64_t step = r == 1.0f ? s - dn : _mvFloatToTime((float)(s - dn) / r);
            /* Compared as a difference because a step clamped to INT64_MAX would overflow if n
               were added first. */
            answer = step > a - n ? a : n + step;
        } else {
            int64_t da = __mvEL_GetDirTime(el, a);
            /* Going backward, a is the edit's start. A data boundary at or before the first data
               the edit plays lies outside it, so the edit's start is the answer. Otherwise, with a
               600, da 100, s 140 and rate 2.0, the answer is 620. */
            if (s <= da)
                answer = a;
            else
                answer = r == 1.0f ? a + (s - da) : _mvFloatToTime((float)a + (float)(s - da) / r);
        }
    }
    *out = mvConvertTime(answer, E, ts);
    return 0;
}

static int key_frame_boundary(mvTrack t, int64_t time, int32_t ts, int direction, int64_t *out)
{
    /* Each step is handed back in the caller's scale and starts the next one from there. A scale
       too coarse to separate frames therefore ends the search: 20 units at 600 round to 0 at scale
       10, which is no movement from 0. */
    int64_t current = time;
    for (;;) {
        int64_t b;
        if (step_boundary(t, current, ts, direction, 1, &b) != 0)
            return -1;
        /* A search that stops moving has no key frame ahead. */
        if (b == current || b >= __mvT_GetDuration(t, ts))
            return fail(MV_ERR_TIME_RANGE);
        current = b;
        /* Type 1 is a key frame; any other type makes the loop step on. */
        if (__mvT_FrameTypeAtTime(t, b, ts) == 1) {
            *out = b;
            return 0;
        }
    }
}

/* Kind 0 finds frames, 1 key frames, 2 data chunks and 3 the edits themselves. */
int __mvT_GetBoundary(mvTrack t, int64_t time, int32_t ts, int direction, int kind,
                      int64_t *out)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    switch (kind) {
    case 0:
    case 2:
        return step_boundary(t, time, ts, direction, kind, out);
    case 1:
        return key_frame_boundary(t, time, ts, direction, out);
    case 3: {
        int32_t E = __mvEL_GetTimeScale(t->editList);
        int64_t b;
        /* Unlike step_boundary, this does not move on when the time already lies on an edit's
           boundary; it returns what the edit list answers. */
        if (__mvEL_GetAtomBoundary(t->editList, mvConvertTime(time, ts, E), direction, &b) != 0)
            return -1;
        *out = mvConvertTime(b, E, ts);
        return 0;
    }
    default:
        return fail(MV_ERR_BOUNDARY_KIND);
    }
}

/* Data-params entries */

int __mvT_AddDataParamsEntry(mvTrack t, mvParams *params)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    /* Stays -1 unless the rate check, the copy and the directory all succeed. */
    int index = -1;
    mvParams *copy = NULL;
    if (__mvAT_CheckRateParam(t, params) == 0) {
        if (dmParamsCreate(&copy) != 0 || dmParamsCopyAllElems(params, copy) != 0) {
            dmParamsDestroy(copy);
            __mvSetErrno(MV_ERR_NO_MEMORY);
        } else {
            /* From here the directory owns the copy. Only if it refuses the entry is the copy
               destroyed here; the caller's list stays the caller's throughout. */
            index = __mvDL_AddDataParamsEntry(t->dirList, copy);
            if (index < 0)
                dmParamsDestroy(copy);
        }
    }
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return index;
}

/* Replaces an entry by a copy of the given list. The old list is destroyed, so a pointer obtained
   earlier for this index must not be used afterwards. */
int __mvT_SetDataParamsEntry(mvTrack t, int index, mvParams *params)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    mvParams *old = __mvDL_GetDataParamsByIndex(t->dirList, index);
    if (old == NULL)
        return fail(MV_ERR_PARAM_RANGE);
    mvParams *copy;
    if (dmParamsCreate(&copy) != 0 || dmParamsCopyAllElems(params, copy) != 0) {
        dmParamsDestroy(copy);
        return fail(MV_ERR_NO_MEMORY);
    }
    if (__mvDL_SetDataParamsEntry(t->dirList, index, copy) != 0) {
        dmParamsDestroy(copy);
        return -1;
    }
    /* Destroyed only once the directory holds the new copy, so that it is never left pointing at a
       freed list. */
    dmParamsDestroy(old);
    /* Told after the swap, so the image track finds the new entry at this index. */
    if (t->medium == MV_MEDIUM_IMAGE)
        _mvIT_EntryReplaced(t, index);
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

int __mvT_GetDataParamsEntry(mvTrack t, int index, mvParams *out)
{
    mvParams *p = __mvDL_GetDataParamsByIndex(__mvT_DirList(t), index);
    if (p == NULL)
        return fail(MV_ERR_PARAM_RANGE);
    return dmParamsCopyAllElems(p, out) == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}

int __mvT_GetNumDataParamsEntry(mvTrack t)
{
    return __mvDL_GetNumDataParams(__mvT_DirList(t));
}

/* Dispatchers */

double __mvT_GetRate(mvTrack t)
{
    /* A track without a rate operation counts as 1.0, which callers can divide by. */
    return t && t->ops.GetRate ? t->ops.GetRate(t) : 1.0;
}

int __mvT_GetLength(mvTrack t)
{
    if (t == NULL || t->ops.GetLength == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    return t->ops.GetLength(t);
}

int __mvT_GetScannedLength(mvTrack t)
{
    if (t == NULL || t->ops.GetScannedLength == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    return t->ops.GetScannedLength(t);
}

int __mvT_SetParams(mvTrack t, mvParams *params, mvParams *copy)
{
    if (t == NULL)
        return 0;
    if (t->ops.SetParams == NULL)
        return fail(MV_ERR_MEDIUM);
    return t->ops.SetParams(t, params, copy);
}

int __mvT_InitDirEntry(mvTrack t, int64_t offset, int64_t size)
{
    /* No bytes need no entry, so this succeeds before the track or its medium is even looked at. */
    if (size == 0)
        return 0;
    if (t == NULL || t->ops.InitDirEntry == NULL)
        return fail(MV_ERR_MEDIUM);
    return t->ops.InitDirEntry(t, offset, size);
}

/* The medium's operation is given edit time with E as the scale, whatever scale the caller used. A
   start beyond the track's end is moved back to the end. */
int __mvT_ReadFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                           int64_t bufferSize, void *buffer, int *frames, int64_t *bytes)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    int32_t E = __mvEL_GetTimeScale(t->editList);
    int64_t et = mvConvertTime(time, ts, E);
    if (et > __mvEL_GetDuration(t->editList))
        et = __mvEL_GetDuration(t->editList);
    if (t->ops.ReadFramesAtTime == NULL)
        return fail(MV_ERR_MEDIUM);
    return t->ops.ReadFramesAtTime(t, et, mvConvertTime(duration, ts, E), E, bufferSize, buffer,
                                   frames, bytes);
}

int __mvT_InsertFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts, void *a1,
                             int64_t a2, void *a3, int paramsIndex)
{
    if (t == NULL || t->ops.InsertFramesAtTime == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    /* The medium gets time and duration in the caller's scale, unconverted, unlike in
       __mvT_ReadFramesAtTime. */
    if (t->ops.InsertFramesAtTime(t, time, duration, ts, a1, a2, a3, paramsIndex) != 0)
        return -1;
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    __mvT_Update(t);
    return 0;
}

int __mvT_RenderToGL(mvTrack t, void *args)
{
    if (t == NULL || t->ops.RenderToGL == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    return t->ops.RenderToGL(t, args);
}

int __mvT_RenderToGLPlay(mvTrack t, void *args)
{
    if (t == NULL || t->ops.RenderToGLPlay == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    return t->ops.RenderToGLPlay(t, args);
}

int __mvT_RenderToAudioBuffer(mvTrack t, void *args)
{
    if (t == NULL || t->ops.RenderToAudioBuffer == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    return t->ops.RenderToAudioBuffer(t, args);
}

int __mvT_GetRenderMethods(mvTrack t)
{
    /* Without the operation there are no methods to report, which is an answer of 0 and not an
       error. */
    return t && t->ops.GetRenderMethods ? t->ops.GetRenderMethods(t) : 0;
}

int __mvT_GetPreferredTimeScale(mvTrack t)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    if (t->ops.GetPreferredTimeScale == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    return t->ops.GetPreferredTimeScale(t);
}

int __mvT_Update(mvTrack t)
{
    /* The operation is optional, so its absence counts as success. */
    return t && t->ops.Update ? t->ops.Update(t) : 0;
}

int __mvT_ReadFrames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    if (t == NULL || t->ops.ReadFrames == NULL)
        return fail(MV_ERR_MEDIUM);
    return t->ops.ReadFrames(t, first, count, bufferSize, buffer);
}

int __mvT_InsertFrames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    if (t == NULL || t->ops.InsertFrames == NULL)
        return fail(MV_ERR_UNDEFINED_OP);
    if (t->ops.InsertFrames(t, first, count, bufferSize, buffer) != 0)
        return -1;
    /* Reached only after the medium has stored the frames, so a failed insert neither marks the
       movie nor updates the track. */
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_CONTENT);
    __mvT_Update(t);
    return 0;
}

/* Medium-checked readers; the handle is checked first. */

int __mvT_ReadRGBXImage(mvTrack t, int frame, int64_t bufferSize, void *buffer)
{
    /* The order matters: the medium is read from the record only once the handle has passed. */
    if (!__mvIsTrackHandle(t) || t->medium != MV_MEDIUM_IMAGE)
        return fail(MV_ERR_BAD_ID);
    return __mvIT_ReadRGBXImage(t, frame, bufferSize, buffer);
}

int __mvT_Read2scompAudio(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    if (!__mvIsTrackHandle(t) || t->medium != MV_MEDIUM_AUDIO)
        return fail(MV_ERR_BAD_ID);
    return __mvAT_Read2scompAudio(t, first, count, bufferSize, buffer);
}

int __mvT_Read2scompAudioPlay(mvTrack t, int first, int count, int64_t bufferSize,
                              void *buffer, int *end, void *player)
{
    if (!__mvIsTrackHandle(t) || t->medium != MV_MEDIUM_AUDIO)
        return fail(MV_ERR_BAD_ID);
    return __mvAT_Read2scompAudioPlay(t, first, count, bufferSize, buffer, end, player);
}

/* Public track calls */

#define CHECK_TRACK(t, bad)                      \
    do {                                         \
        if (!__mvIsTrackHandle(t)) {             \
            __mvSetErrno(MV_ERR_BAD_ID);         \
            return bad;                          \
        }                                        \
    } while (0)

/* The macro takes the failure value as an argument because the calls below return ints, doubles
   and pointers. */
int mvGetTrackId(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_GetTrackId(t); }
mvMovie mvGetTrackMovie(mvTrack t) { CHECK_TRACK(t, NULL); return __mvT_GetMovie(t); }
/* Calls that look frames up (the look-ups move the track's cursors and
 * grow its tables) hold the track's read lock, as a player does. */
int mvGetTrackLength(mvTrack t)
{
    CHECK_TRACK(t, -1);
    _mvT_LockReads(t, 1);
    int n = __mvT_GetLength(t);
    _mvT_LockReads(t, 0);
    return n;
}

int mvGetScannedLength(mvTrack t)
{
    CHECK_TRACK(t, -1);
    _mvT_LockReads(t, 1);
    int n = __mvT_GetScannedLength(t);
    _mvT_LockReads(t, 0);
    return n;
}

int32_t mvGetTrackTimeScale(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_GetTimeScale(t); }
int mvSetTrackTimeScale(mvTrack t, int32_t s) { CHECK_TRACK(t, -1); return __mvT_SetTimeScale(t, s); }
int64_t mvGetTrackOffset(mvTrack t, int32_t ts) { CHECK_TRACK(t, -1); return __mvT_GetOffset(t, ts); }
int mvSetTrackOffset(mvTrack t, int64_t o, int32_t ts) { CHECK_TRACK(t, -1); return __mvT_SetOffset(t, o, ts); }
int64_t mvGetTrackDuration(mvTrack t, int32_t ts) { CHECK_TRACK(t, -1); return __mvT_GetDuration(t, ts); }
double mvGetTrackPlayVolume(mvTrack t) { CHECK_TRACK(t, -1.0); return __mvT_GetPlayVolume(t); }
/* The volume is narrowed to float before its range is checked, so 1.00000001 becomes 1.0 and is
   accepted. */
int mvSetTrackPlayVolume(mvTrack t, double v) { CHECK_TRACK(t, -1); return __mvT_SetPlayVolume(t, (float)v); }
int mvGetTrackEnable(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_GetEnable(t); }
int mvSetTrackEnable(mvTrack t, int e) { CHECK_TRACK(t, -1); return __mvT_SetEnable(t, e); }
int mvGetTrackDisplayWidth(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_GetDisplayWidth(t); }
int mvGetTrackDisplayHeight(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_GetDisplayHeight(t); }
int mvSetTrackDisplayWidth(mvTrack t, int w) { CHECK_TRACK(t, -1); return __mvT_SetDisplayWidth(t, w); }
int mvSetTrackDisplayHeight(mvTrack t, int h) { CHECK_TRACK(t, -1); return __mvT_SetDisplayHeight(t, h); }
int mvGetTrackLayer(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_GetLayer(t); }
int mvSetTrackLayer(mvTrack t, int l) { CHECK_TRACK(t, -1); return __mvT_SetLayer(t, l); }
int mvGetTrackMatrix2d(mvTrack t, float m[9]) { CHECK_TRACK(t, -1); return __mvT_GetMatrix2d(t, m); }
int mvSetTrackMatrix2d(mvTrack t, const float m[9]) { CHECK_TRACK(t, -1); return __mvT_SetMatrix2d(t, m); }
int mvSetTrackMatrix2dIdentity(mvTrack t) { CHECK_TRACK(t, -1); return __mvT_SetMatrix2dIdentity(t); }
void *mvGetTrackUserData(mvTrack t) { CHECK_TRACK(t, NULL); return __mvT_GetUserData(t); }

int mvSetTrackUserData(mvTrack t, void *data)
{
    CHECK_TRACK(t, -1);
    __mvT_SetUserData(t, data);
    return 0;
}

int mvGetTrackBoundary(mvTrack t, int64_t time, int32_t ts, int direction, int kind,
                       int64_t *out)
{
    CHECK_TRACK(t, -1);
    if (out == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* A boundary search looks up frames in the directory, possibly many for a key frame, so the
       lock is held for the whole of it. */
    _mvT_LockReads(t, 1);
    int rc = __mvT_GetBoundary(t, time, ts, direction, kind, out);
    _mvT_LockReads(t, 0);
    return rc;
}

int mvRenderTrackToOpenGL(mvTrack t, void *args)
{
    CHECK_TRACK(t, -1);
    /* The caller gives the time; the track is placed in the movie's own
     * display rectangle. */
    if (args == NULL)
        return __mvT_RenderToGL(t, NULL);
    const mvGLRenderArgs *given = args;
    /* A local copy, so the caller's structure is not changed and this one lasts only for the call.
       Fields not named here are zero. */
    mvGLRenderArgs a = {.time = given->time, .timeScale = given->timeScale, .display = NULL};
    return __mvT_RenderToGL(t, &a);
}
