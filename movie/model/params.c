/* Public parameter calls: lists of movies and tracks, movie defaults, and
 * the one-key getters and setters. */
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

#include "movie/media/media_tracks.h"

#include <pthread.h>
#include <stddef.h>

/* Reads and writes parameters of movies and tracks through one ID type. mvGetParams turns an ID
   into its list by testing for a movie handle and then a track handle, and the typed getters look
   up one key in that list under a single process-wide mutex. Setters go the other way: set_one
   builds a one-key list and hands it to mvSetParams, which passes it to the movie's or track's own
   checks. For tracks the read lock is taken before the mutex. */
static pthread_mutex_t params_lock = PTHREAD_MUTEX_INITIALIZER;

void _mvP_LockParams(int on)
{
    /* The mutex is a default one and not recursive, so a thread that holds it must not call this
       with 1 again, nor call a getter below. Each call with 1 needs a call with 0 from the same
       thread. */
    if (on)
        pthread_mutex_lock(&params_lock);
    else
        pthread_mutex_unlock(&params_lock);
}

mvParams *mvGetParams(mvID id)
{
    /* An ID that is neither kind of handle gives NULL and leaves the error number alone; the
       getters rely on that to return their absent value. */
    if (__mvIsMovieHandle(id))
        return __mvMV_GetParams((mvMovie)id);
    if (__mvIsTrackHandle(id))
        return __mvT_GetParams((mvTrack)id);
    return NULL;
}

int mvSetParams(mvID id, mvParams *params, mvParams *copy)
{
    if (__mvIsMovieHandle(id))
        return __mvMV_SetParams((mvMovie)id, params, copy);
    if (__mvIsTrackHandle(id)) {
        /* A player may be reading the track's list meanwhile. */
        mvTrack t = (mvTrack)id;
        /* The read lock comes first and the mutex second, released in reverse. Code that needs
           both must keep this order, or two threads could each wait for the lock the other holds. */
        _mvT_LockReads(t, 1);
        _mvP_LockParams(1);
        int rc = __mvT_SetParams(t, params, copy);
        _mvP_LockParams(0);
        _mvT_LockReads(t, 0);
        return rc;
    }
    __mvSetErrno(MV_ERR_BAD_ID);
    return -1;
}

int mvSetMovieDefaults(mvParams *params, mvFileFormat format)
{
    /* The keys are set in this order, which is the order the list reports them in. The chain stops
       at the first failure, so the keys before it stay set. */
    if (dmParamsSetEnum(params, "FILE_FORMAT", (int)format) != 0 ||
        dmParamsSetInt(params, "LOOP_LIMIT", 0) != 0 ||
        dmParamsSetEnum(params, "LOOP_MODE", MV_LOOP_NONE) != 0 ||
        dmParamsSetInt(params, "OPTIMIZED", 0) != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    return 0;
}

/* Getters: the key's value when present, else the absent value; looked
 * up under the lock of the lists, as players' threads use them. */

static int get_int(mvID id, const char *key)
{
    /* The list is found before the mutex is taken, and a NULL list short-circuits to 0. A result
       of 0 therefore means a bad ID, a missing key or a stored 0, and the error number does not
       tell them apart. */
    mvParams *p = mvGetParams(id);
    _mvP_LockParams(1);
    int v = p && dmParamsIsPresent(p, key) ? dmParamsGetInt(p, key) : 0;
    _mvP_LockParams(0);
    return v;
}

static int get_enum(mvID id, const char *key)
{
    mvParams *p = mvGetParams(id);
    _mvP_LockParams(1);
    int v = p && dmParamsIsPresent(p, key) ? dmParamsGetEnum(p, key) : 0;
    _mvP_LockParams(0);
    return v;
}

static double get_float(mvID id, const char *key)
{
    mvParams *p = mvGetParams(id);
    _mvP_LockParams(1);
    double v = p && dmParamsIsPresent(p, key) ? dmParamsGetFloat(p, key) : 0.0;
    _mvP_LockParams(0);
    return v;
}

static const char *get_string(mvID id, const char *key)
{
    mvParams *p = mvGetParams(id);
    _mvP_LockParams(1);
    /* The list's own pointer is returned, with no copy made here. */
    const char *v = p && dmParamsIsPresent(p, key) ? dmParamsGetString(p, key) : NULL;
    _mvP_LockParams(0);
    return v;
}

/* Movies and tracks share these getters, so a key that belongs to the other kind reads as absent:
   asking a track for its loop limit gives 0. */
const char *mvGetImageCompression(mvID id) { return get_string(id, "DM_IMAGE_COMPRESSION"); }
int mvGetKeyframeRate(mvID id) { return get_int(id, "DM_IMAGE_KEYFRAME_DISTANCE"); }
int mvGetBitrate(mvID id) { return get_int(id, "DM_IMAGE_BITRATE"); }
double mvGetTemporalQuality(mvID id) { return get_float(id, "DM_IMAGE_QUALITY_TEMPORAL"); }
double mvGetSpatialQuality(mvID id) { return get_float(id, "DM_IMAGE_QUALITY_SPATIAL"); }
double mvGetImageRate(mvID id) { return get_float(id, "DM_IMAGE_RATE"); }
int mvGetImageWidth(mvID id) { return get_int(id, "DM_IMAGE_WIDTH"); }
int mvGetImageHeight(mvID id) { return get_int(id, "DM_IMAGE_HEIGHT"); }
int mvGetImageInterlacing(mvID id) { return get_enum(id, "DM_IMAGE_INTERLACING"); }
int mvGetImageOrientation(mvID id) { return get_enum(id, "DM_IMAGE_ORIENTATION"); }
int mvGetImagePacking(mvID id) { return get_enum(id, "DM_IMAGE_PACKING"); }
const char *mvGetAudioCompression(mvID id) { return get_string(id, "DM_AUDIO_COMPRESSION"); }
int mvGetAudioChannels(mvID id) { return get_int(id, "DM_AUDIO_CHANNELS"); }
double mvGetAudioRate(mvID id) { return get_float(id, "DM_AUDIO_RATE"); }
int mvGetAudioWidth(mvID id) { return get_int(id, "DM_AUDIO_WIDTH"); }
int mvGetAudioFormat(mvID id) { return get_enum(id, "DM_AUDIO_FORMAT"); }
int mvGetTrackMedium(mvID id) { return get_enum(id, "DM_MEDIUM"); }
const char *mvGetTrackSMPTEStart(mvID id) { return get_string(id, "SMPTE_START"); }
double mvGetDefaultVol(mvID id) { return get_float(id, "DEFAULT_VOL"); }
int mvGetFileFormat(mvID id) { return get_enum(id, "FILE_FORMAT"); }
int mvGetLoopMode(mvID id) { return get_enum(id, "LOOP_MODE"); }
int mvGetLoopLimit(mvID id) { return get_int(id, "LOOP_LIMIT"); }
int mvGetOptimized(mvID id) { return get_int(id, "OPTIMIZED"); }
const char *mvGetTitle(mvID id) { return get_string(id, "TITLE"); }
const char *mvGetComment(mvID id) { return get_string(id, "COMMENT"); }

/* Setters: a temporary list with the one key, applied with mvSetParams. */

typedef enum { SET_INT, SET_ENUM, SET_FLOAT, SET_STRING } SetKind;

static int set_one(mvID id, const char *key, SetKind kind, int i, double f, const char *s)
{
    /* Only the argument that matches kind is used: SET_INT and SET_ENUM read i, SET_FLOAT reads f
       and SET_STRING reads s. Callers fill the others with 0 or NULL. */
    mvParams *p = NULL;
    if (dmParamsCreate(&p) != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    int rc;
    switch (kind) {
    case SET_INT: rc = dmParamsSetInt(p, key, i); break;
    case SET_ENUM: rc = dmParamsSetEnum(p, key, i); break;
    case SET_FLOAT: rc = dmParamsSetFloat(p, key, f); break;
    default: rc = dmParamsSetString(p, key, s); break;
    }
    if (rc != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        dmParamsDestroy(p);
        return -1;
    }
    rc = mvSetParams(id, p, NULL);
    /* The temporary list dies here whether or not the values were accepted, so mvSetParams must
       not keep a pointer to it. An error number set by mvSetParams is left for the caller. */
    dmParamsDestroy(p);
    return rc;
}

int mvSetDefaultVol(mvID id, double v) { return set_one(id, "DEFAULT_VOL", SET_FLOAT, 0, v, NULL); }
int mvSetImageRate(mvID id, double r) { return set_one(id, "DM_IMAGE_RATE", SET_FLOAT, 0, r, NULL); }
int mvSetTrackSMPTEStart(mvID id, const char *s) { return set_one(id, "SMPTE_START", SET_STRING, 0, 0.0, s); }
int mvSetTitle(mvID id, const char *s) { return set_one(id, "TITLE", SET_STRING, 0, 0.0, s); }
int mvSetComment(mvID id, const char *s) { return set_one(id, "COMMENT", SET_STRING, 0, 0.0, s); }
int mvSetLoopLimit(mvID id, int n) { return set_one(id, "LOOP_LIMIT", SET_INT, n, 0.0, NULL); }
int mvSetLoopMode(mvID id, int m) { return set_one(id, "LOOP_MODE", SET_ENUM, m, 0.0, NULL); }
