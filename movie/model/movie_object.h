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
typedef struct mvProgressLayer mvProgressLayer;
typedef void (*mvProgressFunc)(void);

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
    mvProgressLayer *progressStack[2];
    int32_t progressCount;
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

mvStorage __mvMV_GetMovieStorage(mvMovie movie);
int __mvMV_GetMovieFormat(mvMovie movie);
int __mvMV_GetNumTracks(mvMovie movie);
int __mvMV_FindTrackByIndex(mvMovie movie, int index, mvTrack *out);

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
