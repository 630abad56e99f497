/* Edit lists: how a track's time line plays its sample directory. */
#ifndef MOVIE_MODEL_EDIT_LIST_H
#define MOVIE_MODEL_EDIT_LIST_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvEditSegment {
    struct mvEditSegment *next;
    struct mvEditSegment *prev;
    int64_t duration;       /* edit time */
    int64_t dirTime;        /* -1: an empty edit */
    float rate;             /* directory units per edit unit */
} mvEditSegment;

typedef struct mvEditList {
    mvTrack track;
    /* Closes the circular list; its duration is the track's start offset.
     * As the cursor it also marks the end. */
    mvEditSegment head;
    mvEditSegment *cursor;
    int64_t cursorStart;
    int64_t duration;       /* offset + every segment */
    int32_t timeScale;
    uint64_t generation;    /* counts the changes, for what is derived from the list */
} mvEditList;

int __mvEL_Create(mvTrack track, mvEditList **out);
void __mvEL_Destroy(mvEditList *list);
/* Times and totals must fit in 64 bits (2029), and a track may not grow
 * past INT_MAX frames (2045); a refused operation changes nothing. */
int __mvEL_Insert(mvEditList *list, int64_t time, int64_t duration, int64_t dirTime, float rate);
/* Whether __mvEL_Insert would accept an edit of duration at time: 0, or -1
 * with its error, so that callers can refuse before changing anything. */
int _mvEL_CheckInsert(mvEditList *list, int64_t time, int64_t duration);
int __mvEL_Delete(mvEditList *list, int64_t time, int64_t length);
int __mvEL_Copy(mvEditList *list, int64_t source, int64_t length, int64_t destination);
int __mvEL_Scale(mvEditList *list, int64_t time, int64_t length, float factor);
float __mvEL_GetScale(mvEditList *list, int64_t time);
int __mvEL_ScaleList(mvEditList *list, int mode, int factor);
int64_t __mvEL_GetDirTime(mvEditList *list, int64_t time);
/* The directory units an edit at a rate plays in its first d edit units,
 * as __mvEL_GetDirTime counts them: d at rate 1.0, else the
 * single-precision product rounded to nearest. */
int64_t _mvEL_PlayedSpan(int64_t d, float rate);
int __mvEL_GetAtomInfo(mvEditList *list, int64_t time, int64_t *duration, int64_t *dirTime,
                       float *rate);
int __mvEL_GetAtomBoundary(mvEditList *list, int64_t time, int direction, int64_t *out);
int64_t __mvEL_GetDuration(mvEditList *list);
int32_t __mvEL_GetTimeScale(mvEditList *list);
int __mvEL_SetTimeScale(mvEditList *list, int32_t timeScale);
int __mvEL_IsEmpty(mvEditList *list);
int __mvEL_HasEmptyEdits(mvEditList *list);
int64_t __mvEL_GetOffset(mvEditList *list);
int __mvEL_SetOffset(mvEditList *list, int64_t offset);
void __mvEL_Dump(mvEditList *list);

#ifdef __cplusplus
}
#endif

#endif
