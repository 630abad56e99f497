/* The movie record and the movie-object calls that the lower layers use. */
#ifndef MOVIE_MODEL_MOVIE_OBJECT_H
#define MOVIE_MODEL_MOVIE_OBJECT_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mvFileManager;
struct mvTrackSet;

/* Change reasons of __mvMV_NeedsUpdate. */
enum { MV_UPDATE_HEADER = 10, MV_UPDATE_CONTENT = 11 };

struct mvMovieRec {
    int32_t tag;                         /* MV_TAG_MOVIE */
    mvParams *params;                    /* owned */
    mvStorage storage;                   /* owned reference */
    struct mvFileManager *fileManager;   /* owned */
    struct mvTrackSet *trackSet;         /* owned */
    int32_t dirSize;                     /* header-area size */
    int32_t changed;
    int32_t prescan;
    int32_t audioBandwidth;
    int32_t fileFormat;
    int32_t readOnly;
    int64_t currentTime;
    int64_t galleryTime;
    int64_t selectionStart;
    int64_t selectionDuration;
    int64_t previewStart;
    int64_t previewDuration;
    int32_t timeScale;
    float playVolume;
    double playSpeed;
    int32_t enableAudio;
    float matrix[3][3];
    int32_t rect[4];
    int32_t nextTrackId;
    int32_t maxLayer;
    int32_t minLayer;
    mvProgressFunc progressFunc;
    void *progressClientData;
    int32_t progressOperation;
    float *progressValues;               /* the progress-layer stacks */
    float *progressWeights;
    int32_t progressDepth;
    int32_t progressCapacity;
    void *userData;
    void *xDisplay;
    unsigned long xPixmap;
    int32_t pixmapWidth;
    int32_t pixmapHeight;
    unsigned long glxPixmap;
    void *glxContext;
};

mvParams *__mvMV_GetParams(mvMovie movie);
int __mvMV_SetParams(mvMovie movie, mvParams *params, mvParams *copy);
/* Presence of the four movie keys (2020 when one is missing). */
int __mvMV_CheckParamsPresent(mvParams *params);
/* Value checks of the movie keys that are present (2020). */
int __mvMV_CheckParamValues(mvParams *params);
int __mvMV_NeedsUpdate(mvMovie movie, int reason);

int __mvMV_Create(mvStorage storage, mvParams *params, mvParams *copy, mvMovie *out);
int __mvMV_InitDone(mvMovie movie);
int __mvMV_Destroy(mvMovie movie);
/* Frees a movie whose making failed, leaving its file and storage alone. */
void __mvMV_Discard(mvMovie movie);
int __mvMV_Write(mvMovie movie);
int __mvMV_AddTrack(mvMovie movie, int medium, mvParams *params, mvParams *copy, mvTrack *out);
/* A track of the medium and parameters of track `like` (of any movie) for
 * the movie, as a copy between movies makes one; like's own parameters
 * stay as they are (adding a track settles the list it is given: a native
 * picture track keeps packing 1001 or 1005).  _mvMV_TrackApart makes the
 * track that mvAddTrack would add, apart from the movie (as
 * _mvT_CreateApart); _mvMV_AddTrackLike adds it (mvAddTrack).  0, or -1
 * with the error that refuses it. */
int _mvMV_TrackApart(mvMovie movie, mvTrack like, mvTrack *out);
int _mvMV_AddTrackLike(mvMovie movie, mvTrack like, mvTrack *out);
int __mvMV_RemoveTrack(mvMovie movie, mvTrack track);
int __mvMV_FindTrackByMedium(mvMovie movie, int medium, mvTrack *out);

mvStorage __mvMV_GetMovieStorage(mvMovie movie);
int __mvMV_GetMovieFormat(mvMovie movie);
int __mvMV_GetNumTracks(mvMovie movie);
int __mvMV_FindTrackByIndex(mvMovie movie, int index, mvTrack *out);
int __mvMV_GetAudioBandwidth(mvMovie movie);
void __mvMV_SetAudioBandwidth(mvMovie movie, int bandwidth);
int __mvMV_GetPrescan(mvMovie movie);
void __mvMV_SetPrescan(mvMovie movie, int prescan);
void __mvMV_SetDirSize(mvMovie movie, int size);
int __mvMV_IsReadOnly(mvMovie movie);
void __mvMV_SetReadOnly(mvMovie movie, int readOnly);
int __mvMV_IsMPEG1(mvMovie movie);
int __mvMV_GetMaxLayer(mvMovie movie);
void *__mvMV_GetUserData(mvMovie movie);
void __mvMV_SetUserData(mvMovie movie, void *data);
void __mvMV_GetRect(mvMovie movie, int rect[4]);
void __mvMV_SetRect(mvMovie movie, const int rect[4]);
/* Takes (1) or releases (0) the lock that a movie's and its tracks'
 * matrices are copied under; held around a copy only. */
void _mvMV_LockMatrices(int on);
void __mvMV_GetMatrix2d(mvMovie movie, float matrix[9]);
void __mvMV_SetMatrix2d(mvMovie movie, const float matrix[9]);
void __mvMV_SetMatrix2dIdentity(mvMovie movie);
int __mvMV_GetNextTrackId(mvMovie movie);
int __mvMV_SetNextTrackId(mvMovie movie, int id);
int32_t __mvMV_GetTimeScale(mvMovie movie);
int __mvMV_SetTimeScale(mvMovie movie, int32_t scale);
int __mvMV_GetEnableAudio(mvMovie movie);
int __mvMV_SetEnableAudio(mvMovie movie, int enable);
float __mvMV_GetPlayVolume(mvMovie movie);
int __mvMV_SetPlayVolume(mvMovie movie, float volume);
double __mvMV_GetPlaySpeed(mvMovie movie);
int __mvMV_SetPlaySpeed(mvMovie movie, double speed);
void __mvMV_SetLayerBound(mvMovie movie, int layer);

int64_t __mvMV_GetCurrentTime(mvMovie movie, int32_t timeScale);
int __mvMV_SetCurrentTime(mvMovie movie, int64_t time, int32_t timeScale);
int64_t __mvMV_GetGalleryTime(mvMovie movie, int32_t timeScale);
int __mvMV_SetGalleryTime(mvMovie movie, int64_t time, int32_t timeScale);
int __mvMV_GetSelectionTime(mvMovie movie, int64_t *start, int64_t *duration, int32_t timeScale);
int __mvMV_SetSelectionTime(mvMovie movie, int64_t start, int64_t duration, int32_t timeScale);
int __mvMV_GetPreviewTime(mvMovie movie, int64_t *start, int64_t *duration, int32_t timeScale);
int __mvMV_SetPreviewTime(mvMovie movie, int64_t start, int64_t duration, int32_t timeScale);
int64_t __mvMV_GetDuration(mvMovie movie, int32_t timeScale);
int __mvMV_GetBoundingRect(mvMovie movie, int rect[4]);
void __mvMV_TransformRect(int rect[4], const float matrix[3][3]);
int __mvMV_GetBoundary(mvMovie movie, int64_t time, int32_t timeScale, int direction, int kind,
                       int mediumCount, const int *media, int64_t *out);

/* The block table: every data block stored in the movie's own file,
 * sorted by offset and then size. */
typedef struct mvBlockTableRow {
    int64_t offset;
    int32_t size;
} mvBlockTableRow;

int __mvMV_ConstructBlockTable(mvMovie movie, mvBlockTableRow **table, int *rows);
/* Moves every entry stored in the movie's own file whose offset lies in
 * [start, start + length) by shift. */
int __mvMV_InformBlockMove(mvMovie movie, int64_t start, int64_t length, int64_t shift);

#ifdef __cplusplus
}
#endif

#endif
