/*
 * Movie library: the public interface.
 *
 * Movies and tracks are opaque handles.  Calls that take either kind take an
 * mvID.  Failing calls return -1 (a null handle, 0 or -1.0 where they return
 * a handle, count or volume) and set the library's error number, which
 * mvGetErrno() reads and mvGetErrorStr() turns into a message.
 *
 * Parameter lists are media-parameter lists (platform/mediaparm).
 */
#ifndef MOVIE_MOVIE_H
#define MOVIE_MOVIE_H

#include "platform/mediaparm/mediaparm.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvMovieRec *mvMovie;
typedef struct mvTrackRec *mvTrack;
typedef void *mvID;                       /* a movie or a track */
typedef struct mvStorageRec *mvStorage;
typedef dmParams mvParams;

/* "FILE_FORMAT" values. */
typedef enum {
    MV_FORMAT_XEL1 = 0,
    MV_FORMAT_XEL2 = 1,
    MV_FORMAT_XEL3 = 2,
    MV_FORMAT_QT = 3,
    MV_FORMAT_OMFI = 4,
    MV_FORMAT_AVI = 5,
    MV_FORMAT_MPEG1 = 6
} mvFileFormat;

/* "DM_MEDIUM" values. */
typedef enum { MV_MEDIUM_IMAGE = 200, MV_MEDIUM_AUDIO = 201 } mvMedium;

/* "LOOP_MODE" values. */
enum { MV_LOOP_NONE = 0, MV_LOOP_CONTINUOUSLY = 1, MV_LOOP_SWINGING = 2 };

/* Errors. */
int mvGetErrno(void);
void mvClearErrno(void);
/* The message of an error number; the text lives in a buffer that the next
 * call rewrites. */
const char *mvGetErrorStr(int code);

/* Parameters of movies and tracks. */
mvParams *mvGetParams(mvID id);
int mvSetParams(mvID id, mvParams *params, mvParams *copy);
int mvSetMovieDefaults(mvParams *params, mvFileFormat format);
int mvAddUserParam(const char *name);

/* One-key getters: the key's value, or 0, 0.0 or NULL when absent. */
const char *mvGetImageCompression(mvID id);
int mvGetKeyframeRate(mvID id);
int mvGetBitrate(mvID id);
double mvGetTemporalQuality(mvID id);
double mvGetSpatialQuality(mvID id);
double mvGetImageRate(mvID id);
int mvGetImageWidth(mvID id);
int mvGetImageHeight(mvID id);
int mvGetImageInterlacing(mvID id);
int mvGetImageOrientation(mvID id);
int mvGetImagePacking(mvID id);
const char *mvGetAudioCompression(mvID id);
int mvGetAudioChannels(mvID id);
double mvGetAudioRate(mvID id);
int mvGetAudioWidth(mvID id);
int mvGetAudioFormat(mvID id);
int mvGetTrackMedium(mvID id);
const char *mvGetTrackSMPTEStart(mvID id);
double mvGetDefaultVol(mvID id);
int mvGetFileFormat(mvID id);
int mvGetLoopMode(mvID id);
int mvGetLoopLimit(mvID id);
int mvGetOptimized(mvID id);
const char *mvGetTitle(mvID id);
const char *mvGetComment(mvID id);

/* One-key setters: 0 or -1. */
int mvSetDefaultVol(mvID id, double volume);
int mvSetImageRate(mvID id, double rate);
int mvSetTrackSMPTEStart(mvID id, const char *smpte);
int mvSetTitle(mvID id, const char *title);
int mvSetComment(mvID id, const char *comment);
int mvSetLoopLimit(mvID id, int limit);
int mvSetLoopMode(mvID id, int mode);

#ifdef __cplusplus
}
#endif

#endif
