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
    int64_t dirTime;        /* -1: an empty edit; else where it starts playing */
    float rate;             /* directory units per edit unit */
    /* The edit units of the edit it was cut from that lie before it (0 at
     * rate 1 and for empty edits): it plays as that edit played from this
     * far on, so that cuts move no frame of what stays (_mvEL_PlayedAt). */
    int64_t phase;
    /* The edits also form a search tree in their order (a treap), each
     * node summing up its subtree: the edit time it lasts, the frames its
     * edits show as the track last counted them (frame_places.c), and the
     * farthest directory time an edit of rate 1 in it plays to. */
    struct mvEditSegment *parent, *left, *right;
    uint32_t priority;
    int32_t recount;        /* the frames it shows are to be counted again */
    struct mvEditSegment *nextRecount, *prevRecount;
    int64_t shown;          /* frames this edit shows */
    int64_t spanTime;
    int64_t spanShown;
    int64_t reach;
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
    mvEditSegment *root;    /* of the search tree (the head is not in it) */
    uint32_t seed;          /* of the tree's priorities */
    mvEditSegment *recounts;    /* the edits whose frames are to be counted again */
    /* Costs the tests count: edits looked at to find one, and counts of
     * frames set. */
    uint64_t steps;
    uint64_t counted;
} mvEditList;

int __mvEL_Create(mvTrack track, mvEditList **out);
void __mvEL_Destroy(mvEditList *list);
/* Times and totals must fit in 64 bits (2029), and a track may not grow
 * past INT_MAX frames (2045); a refused operation changes nothing. */
int __mvEL_Insert(mvEditList *list, int64_t time, int64_t duration, int64_t dirTime, float rate);
/* The same, the edit kept apart from the one before it even where it
 * continues it: an edit that shows its frames on its own clock (an empty
 * one, or one at another rate than 1) shows others merged with a
 * neighbour, so edits read from a file keep the cuts they were written
 * with. */
int _mvEL_InsertApart(mvEditList *list, int64_t time, int64_t duration, int64_t dirTime,
                      float rate);
/* Whether __mvEL_Insert would accept an edit of duration at time: 0, or -1
 * with its error, so that callers can refuse before changing anything. */
int _mvEL_CheckInsert(mvEditList *list, int64_t time, int64_t duration);
int __mvEL_Delete(mvEditList *list, int64_t time, int64_t length);
/* The edit that starts at `time` plays from dirTime at rate instead, for
 * as long as it lasts: the list's times stay, so that a reader that looks
 * at them meanwhile sees them as they were.  0, or -1 (2029: no edit
 * starts there). */
int _mvEL_Replay(mvEditList *list, int64_t time, int64_t dirTime, float rate);

int __mvEL_Copy(mvEditList *list, int64_t source, int64_t length, int64_t destination);
int __mvEL_Scale(mvEditList *list, int64_t time, int64_t length, float factor);
float __mvEL_GetScale(mvEditList *list, int64_t time);
int __mvEL_ScaleList(mvEditList *list, int mode, int factor);
int64_t __mvEL_GetDirTime(mvEditList *list, int64_t time);
/* The directory units an edit at a rate plays in its first d edit units,
 * as __mvEL_GetDirTime counts them: d at rate 1.0, else the
 * single-precision product rounded to nearest. */
int64_t _mvEL_PlayedSpan(int64_t d, float rate);
/* The directory time edit s plays x units into it (0 <= x), as
 * __mvEL_GetDirTime counts it without the cap: its start plus what its
 * rate plays from its phase on, dirTime + span(phase + x) - span(phase). */
int64_t _mvEL_PlayedAt(const mvEditSegment *s, int64_t x);
/* The phase of the edit playing at a time, as far into it as the time
 * lies: what a copy of the edit from there on takes (0 at rate 1, for an
 * empty edit and outside the edits). */
int64_t _mvEL_PhaseAt(mvEditList *list, int64_t time);
/* __mvEL_Insert of an edit with a phase (a piece of another edit). */
int _mvEL_InsertPiece(mvEditList *list, int64_t time, int64_t duration, int64_t dirTime,
                      float rate, int64_t phase);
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

/* The frames each edit shows, counted by the track (frame_places.c) and
 * summed by the list.  A new or changed edit is to be counted again; the
 * track counts the edits that _mvEL_NextRecount gives until it gives NULL,
 * setting each count with _mvEL_SetShown.  _mvEL_RecountAll marks every
 * edit, _mvEL_RecountReaching the edits of rate 1 that play beyond a
 * directory time (those a change of the directory there may change). */
mvEditSegment *_mvEL_NextRecount(mvEditList *list);
void _mvEL_SetShown(mvEditList *list, mvEditSegment *segment, int64_t frames);
void _mvEL_RecountAll(mvEditList *list);
void _mvEL_RecountReaching(mvEditList *list, int64_t dirTime);
/* The frames all edits show, as counted. */
int64_t _mvEL_Shown(mvEditList *list);
/* The edit showing frame `frame` (0 <= frame < _mvEL_Shown), where it
 * starts in edit time and the frames the edits before it show. */
mvEditSegment *_mvEL_FindShown(mvEditList *list, int64_t frame, int64_t *start,
                               int64_t *first);
/* The same for the edit holding an edit time (offset <= time < duration);
 * NULL elsewhere. */
mvEditSegment *_mvEL_FindShownAt(mvEditList *list, int64_t time, int64_t *start,
                                 int64_t *first);

#ifdef __cplusplus
}
#endif

#endif
