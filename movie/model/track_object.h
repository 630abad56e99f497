/* The track record and the track-object calls that the lower layers use. */
#ifndef MOVIE_MODEL_TRACK_OBJECT_H
#define MOVIE_MODEL_TRACK_OBJECT_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mvFileManager;
struct mvDirListRec;
struct mvEditList;

/* The sixteen medium operations, in slot order; a null slot means the
 * medium lacks the operation.  The media fill them. */
typedef struct mvTrackMediaOps {
    double (*GetRate)(mvTrack track);
    int (*GetLength)(mvTrack track);
    int (*GetScannedLength)(mvTrack track);
    int (*SetParams)(mvTrack track, mvParams *params, mvParams *copy);
    int (*InitDirEntry)(mvTrack track, int64_t time, void *entry);
    int (*ReadFramesAtTime)(mvTrack track, int64_t time, int64_t duration,
                            int32_t timeScale, void *a1, void *a2, void *a3, void *a4);
    int (*InsertFramesAtTime)(mvTrack track, int64_t time, void *a1, void *a2,
                              void *a3, void *a4, void *a5, void *a6, void *a7);
    int (*RenderToGL)(mvTrack track, void *args);
    int (*RenderToGLPlay)(mvTrack track, void *args);
    int (*RenderToAudioBuffer)(mvTrack track, void *args);
    int (*GetRenderMethods)(mvTrack track);
    int (*Destroy)(mvTrack track);
    int (*GetPreferredTimeScale)(mvTrack track);
    int (*Update)(mvTrack track);
    int (*ReadFrames)(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
    int (*InsertFrames)(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
} mvTrackMediaOps;

struct mvTrackRec {
    int32_t tag;                          /* MV_TAG_TRACK */
    int32_t id;
    int32_t medium;                       /* -1 until the medium sets it */
    mvMovie movie;
    mvStorage storage;                    /* the movie's */
    struct mvFileManager *fileManager;    /* the movie's */
    struct mvDirListRec *dirList;         /* owned */
    struct mvEditList *editList;          /* owned */
    int32_t readOnly;
    mvParams *params;                     /* owned */
    float matrix[3][3];
    int32_t layer;
    int32_t enable;
    int32_t displayWidth;
    int32_t displayHeight;
    float playVolume;
    void *userData;
    void *pTrackMediaData;
    mvTrackMediaOps ops;
};

mvParams *__mvT_GetParams(mvTrack track);
int __mvT_SetParams(mvTrack track, mvParams *params, mvParams *copy);
mvMovie __mvT_GetMovie(mvTrack track);
struct mvDirListRec *__mvT_DirList(mvTrack track);
int __mvT_GetPreferredTimeScale(mvTrack track);

#ifdef __cplusplus
}
#endif

#endif
