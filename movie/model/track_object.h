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

/* mvConvertTime that tells a failure from a result of -1: 0, or -1 with
 * 2045 for a time scale below 1 and 2028 for a result beyond 64 bits. */
int _mvConvertTimeChecked(int64_t time, int32_t from, int32_t to, int64_t *out);
/* A float time truncated toward zero, saturated to the 64-bit range (NaN:
 * 0). */
int64_t _mvFloatToTime(double value);

/* The sixteen medium operations, in slot order; a null slot means the
 * medium lacks the operation.  The media fill them. */
typedef struct mvTrackMediaOps {
    double (*GetRate)(mvTrack track);
    int (*GetLength)(mvTrack track);
    int (*GetScannedLength)(mvTrack track);
    int (*SetParams)(mvTrack track, mvParams *params, mvParams *copy);
    /* One directory entry for size bytes at a file offset. */
    int (*InitDirEntry)(mvTrack track, int64_t offset, int64_t size);
    /* The frames at a time (in the edit list's scale) into buffer; the
     * frame and byte counts delivered go to *frames and *bytes. */
    int (*ReadFramesAtTime)(mvTrack track, int64_t time, int64_t duration,
                            int32_t timeScale, int64_t bufferSize, void *buffer,
                            int *frames, int64_t *bytes);
    /* Frames over a time span, stored with data-params entry paramsIndex:
     * (buffer, its byte count, format list of the frames). */
    int (*InsertFramesAtTime)(mvTrack track, int64_t time, int64_t duration,
                              int32_t timeScale, void *a1, int64_t a2, void *a3,
                              int paramsIndex);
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
    struct mvFramePlaces *places;         /* owned: frame_places.c */
};

/* A medium's create function: fills the track's medium, media data, sample
 * directory, parameters and operations. */
typedef int (*mvTrackCreateFunc)(mvParams *params, mvParams *copy, mvTrack track);

int __mvT_Create(mvMovie movie, mvStorage storage, struct mvFileManager *fm, int medium,
                 mvParams *params, mvParams *copy, mvTrack *out);
int __mvT_CreateDirectory(mvTrack track, int medium, mvParams *params, mvParams *copy);
int __mvT_AddNewTrackMediaHandler(int medium, mvTrackCreateFunc create);
/* Takes back the newest registration of create for medium, so that the one
 * made before it is used again; 0, or -1 with 2001 when there is none. */
int _mvT_RemoveTrackMediaHandler(int medium, mvTrackCreateFunc create);
int __mvT_Destroy(mvTrack track);
/* Frees a track whose creation failed half-way. */
void __mvT_Discard(mvTrack track);
/* A track of the medium made for the movie but not added to it, which
 * does not change the movie: whether the movie could take such a track,
 * and what it could take.  0, or -1 (nothing made); freed with
 * __mvT_Discard. */
int _mvT_CreateApart(mvMovie movie, int medium, mvParams *params, mvTrack *out);
int __mvT_AssignTrackId(mvTrack track);
int __mvT_GetTrackId(mvTrack track);
int __mvT_SetTrackId(mvTrack track, int id);

int __mvT_GetMedium(mvTrack track);
mvMovie __mvT_GetMovie(mvTrack track);
struct mvDirListRec *__mvT_DirList(mvTrack track);
struct mvEditList *__mvT_EditList(mvTrack track);
mvParams *__mvT_GetParams(mvTrack track);
/* A list of its own holding the track's parameters (the caller destroys
 * it); NULL with 2004. */
mvParams *_mvT_CopyParams(mvTrack track);
/* Takes (1) or releases (0) the lock over the structure and values of the
 * tracks' parameter lists, which players' threads read while the
 * application sets keys (a new key moves the list): held by a track's
 * mvSetParams (after the track's read lock, so that the track's own reads
 * under that lock are kept out too), by the one-key getters while they
 * look a key up, and by an MPEG-1 track's length bookkeeping and rate.
 * Nothing is taken under it (movie/playback/engine.c gives the order). */
void _mvP_LockParams(int on);
int __mvT_GetEnable(mvTrack track);
int __mvT_SetEnable(mvTrack track, int enable);
void *__mvT_GetUserData(mvTrack track);
void __mvT_SetUserData(mvTrack track, void *data);
int __mvT_GetMovieTimeScale(mvTrack track);
int __mvT_GetDisplayWidth(mvTrack track);
int __mvT_GetDisplayHeight(mvTrack track);
int __mvT_SetDisplayWidth(mvTrack track, int width);
int __mvT_SetDisplayHeight(mvTrack track, int height);
int __mvT_GetLayer(mvTrack track);
int __mvT_SetLayer(mvTrack track, int layer);
int __mvT_GetMatrix2d(mvTrack track, float matrix[9]);
int __mvT_SetMatrix2d(mvTrack track, const float matrix[9]);
int __mvT_SetMatrix2dIdentity(mvTrack track);
float __mvT_GetPlayVolume(mvTrack track);
int __mvT_SetPlayVolume(mvTrack track, float volume);

int32_t __mvT_GetTimeScale(mvTrack track);
int __mvT_SetTimeScale(mvTrack track, int32_t scale);
int64_t __mvT_GetOffset(mvTrack track, int32_t timeScale);
int __mvT_SetOffset(mvTrack track, int64_t offset, int32_t timeScale);
int64_t __mvT_GetDuration(mvTrack track, int32_t timeScale);
int __mvT_SetDuration(mvTrack track, int64_t duration, int32_t timeScale);
int __mvT_InitEditList(mvTrack track);
int64_t __mvT_GetDirectoryTime(mvTrack track, int64_t time, int32_t timeScale);
/* Where frame `frame` starts, in edit time: a picture track's frames by
 * their places (frame_places.c), others on the clock of the rate. */
int64_t __mvT_GetTrackTime(mvTrack track, int64_t frame);
/* Frame places of picture tracks (frame_places.c).  Whether the track's
 * frames are placed by its directory; the count of frames its edits show;
 * the time where one starts; the clock of the rate (frame x edit time scale
 * / rate, rounded); freeing the counts kept (done with the track). */
typedef struct mvFramePlaces mvFramePlaces;
int _mvT_PlacesFrames(mvTrack track);
int64_t _mvT_PlacedFrameCount(mvTrack track);
int64_t _mvT_PlacedFrameTime(mvTrack track, int64_t frame);
int64_t _mvT_ClockTime(mvTrack track, int64_t frame);
/* A time on the clock of a rate (frames x units a frame) in whole units:
 * for frames of a unit or more the nearest, a half up, a half being taken
 * within the error of the arithmetic that made it (a rate of 60000/1001
 * frames a second puts odd frames a half unit into 90000ths of a second,
 * and 59.94 just past it); for shorter frames the unit it lies in (the
 * frames that share a unit start at its start, as the audio track counts
 * them). */
int64_t _mvT_ClockUnits(double units, double unitsPerFrame);
void _mvT_FreeFramePlaces(mvTrack track);
/* The last frame place before a directory time and the first at or after
 * it, -1 where there is none; 0, or -1 (2004). */
int _mvT_PlacesAround(mvTrack track, int64_t dirTime, int64_t *before, int64_t *after);
/* The frames an edit of `duration` units from dirTime (-1: an empty edit)
 * at rate shows, -1 (2004); whether each frame an edit s at another rate
 * than 1 shows reads the same directory time (for pictures, the same
 * picture) as it would starting at dirTime at rate from the start of its
 * clock (as a file holds an edit). */
int64_t _mvT_EditFrames(mvTrack track, int64_t dirTime, int64_t duration, float rate);
struct mvEditSegment;
int _mvT_EditReadsAgree(mvTrack track, const struct mvEditSegment *s, int64_t dirTime,
                        float rate);
/* The rates r at which each frame of a picture edit from dirTime on the
 * clock from its start shows the picture it shows in edit s: those in
 * (*lo, *hi), as the rounding of its times allows (none when *lo >= *hi).
 * 0, or -1 for an edit that shows no pictures from there. */
int _mvT_EditReadRates(mvTrack track, const struct mvEditSegment *s, int64_t dirTime,
                       double *lo, double *hi);
/* Where frame `frame` of a placed track lies: the frames of its edit from
 * it on; for an edit of rate 1 the directory entry that holds it (else -1),
 * its place among the entry's, the entry's places, and the entry's places
 * from it on within the edit.  A frame past the end has entry -1 and none
 * left.  0, or -1 (2004). */
typedef struct mvFrameAt {
    int entry;
    int64_t left;
    int64_t inEntry;
    int64_t entryFrames;
    int64_t entryLeft;
} mvFrameAt;
int _mvT_FrameAt(mvTrack track, int64_t frame, mvFrameAt *at);
/* The frames the edit holding a track time shows: the first of them and
 * their count (none outside the edits).  0, or -1 (2004). */
int _mvT_EditFramesAt(mvTrack track, int64_t time, int64_t *first, int64_t *count);
/* The frames of a placed track that start before a track time. */
int64_t _mvT_FramesBefore(mvTrack track, int64_t time);
/* The whole units of track time [start, end) that frames [first, last) of
 * a placed track start in, and the frames [from, to) that start there:
 * more than those where a frame lasting less than a unit shares a unit
 * with one of them (an edit starts and ends on a whole unit).  Frames past
 * the end count as the end.  0, or -1 (2004). */
typedef struct mvUnitSpan {
    int64_t start, end;
    int64_t from, to;
} mvUnitSpan;
int _mvT_WholeUnits(mvTrack track, int64_t first, int64_t last, mvUnitSpan *span);
/* The place rule for one directory entry of `duration` units holding
 * `frames` frames: the frames placed before x units into it, and where its
 * frame j lies.  The directory units a frame lasts on the track's clock (0:
 * no clock), and whether such an entry places all its frames at that
 * period (it lasts their time). */
int64_t _mvT_EntryPlacesBefore(int64_t duration, int64_t frames, int64_t x);
int64_t _mvT_EntryPlace(int64_t duration, int64_t frames, int64_t j);
double _mvT_FramePeriod(mvTrack track);
int _mvT_EntryPlacesItsFrames(double period, int64_t duration, int32_t frames);
/* The place of directory entry `entry` that plays x units into it (0 <=
 * x < its duration), counted from the entry's first: the first placed at
 * x, else the last placed before it; *places gets the entry's places.  A
 * frame read at a directory time is read there, however the entries are
 * cut, as long as each keeps its frames' places. */
int64_t _mvT_EntryPlaceAt(mvTrack track, int entry, int64_t x, int64_t *places);
int64_t __mvT_ElDurToDirDur(mvTrack track, int64_t duration);

int __mvT_UpdateLength(mvTrack track);
int __mvT_IsKeyFrame(mvTrack track, int frame);
int __mvT_FrameTypeAtTime(mvTrack track, int64_t time, int32_t timeScale);
int __mvT_TimeToDataIndex(mvTrack track, int64_t time, int32_t timeScale);
int __mvT_GetDataChunkOffset(mvTrack track, int64_t time, int32_t timeScale, int *index,
                             int *frameInChunk);
int __mvT_GetBoundingRect(mvTrack track, int rect[4]);
int __mvT_GetBoundary(mvTrack track, int64_t time, int32_t timeScale, int direction, int kind,
                      int64_t *out);

int __mvT_AddDataParamsEntry(mvTrack track, mvParams *params);
int __mvT_SetDataParamsEntry(mvTrack track, int index, mvParams *params);
int __mvT_GetDataParamsEntry(mvTrack track, int index, mvParams *out);
int __mvT_GetNumDataParamsEntry(mvTrack track);

/* Dispatchers of the medium operations. */
double __mvT_GetRate(mvTrack track);
int __mvT_GetLength(mvTrack track);
int __mvT_GetScannedLength(mvTrack track);
int __mvT_SetParams(mvTrack track, mvParams *params, mvParams *copy);
/* A size of 0 adds nothing. */
int __mvT_InitDirEntry(mvTrack track, int64_t offset, int64_t size);
int __mvT_ReadFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                           int64_t bufferSize, void *buffer, int *frames, int64_t *bytes);
int __mvT_InsertFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                             void *a1, int64_t a2, void *a3, int paramsIndex);
int __mvT_RenderToGL(mvTrack track, void *args);
int __mvT_RenderToGLPlay(mvTrack track, void *args);
int __mvT_RenderToAudioBuffer(mvTrack track, void *args);
int __mvT_GetRenderMethods(mvTrack track);
int __mvT_GetPreferredTimeScale(mvTrack track);
int __mvT_Update(mvTrack track);
int __mvT_ReadFrames(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
int __mvT_InsertFrames(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);

int __mvT_ReadRGBXImage(mvTrack track, int frame, int64_t bufferSize, void *buffer);
int __mvT_Read2scompAudio(mvTrack track, int first, int count, int64_t bufferSize,
                          void *buffer);
int __mvT_Read2scompAudioPlay(mvTrack track, int first, int count, int64_t bufferSize,
                              void *buffer, int *end, void *player);

#ifdef __cplusplus
}
#endif

#endif
