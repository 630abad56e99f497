/* Edit lists: a circular doubly linked list of edits behind a head record
 * that holds the start offset, with a cursor on the edit last found.  The
 * edits also form a treap in their order whose nodes sum up their subtrees,
 * so that an edit is found by time, or by the frames shown before it, in
 * steps of the tree's depth, and a change costs as much. */
#include "movie/model/edit_list.h"

#include "movie/model/errors.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static void reset_cursor(mvEditList *l)
{
    l->cursor = &l->head;
    l->cursorStart = 0;
}

int __mvEL_Create(mvTrack track, mvEditList **out)
{
    mvEditList *l = calloc(1, sizeof *l);
    if (l == NULL)
        return fail(MV_ERR_NO_MEMORY);
    l->track = track;
    l->head.next = l->head.prev = &l->head;
    l->head.dirTime = -1;
    l->head.rate = 0.0f;
    l->seed = 2463534242u;
    reset_cursor(l);
    int scale = track ? __mvT_GetPreferredTimeScale(track) : 0;
    l->timeScale = scale > 0 ? scale : 0;
    *out = l;
    return 0;
}

void __mvEL_Destroy(mvEditList *l)
{
    if (l == NULL)
        return;
    mvEditSegment *s = l->head.next;
    while (s != &l->head) {
        mvEditSegment *next = s->next;
        free(s);
        s = next;
    }
    free(l);
}

static int64_t add_saturated(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

/* The search tree */

static int64_t time_of(const mvEditSegment *x) { return x ? x->spanTime : 0; }
static int64_t shown_of(const mvEditSegment *x) { return x ? x->spanShown : 0; }
static int64_t reach_of(const mvEditSegment *x) { return x ? x->reach : INT64_MIN; }

/* Where an edit of rate 1 stops playing its directory. */
static int64_t own_reach(const mvEditSegment *s)
{
    if (s->dirTime < 0 || s->rate != 1.0f)
        return INT64_MIN;
    return add_saturated(s->dirTime, s->duration);
}

static int64_t max3(int64_t a, int64_t b, int64_t c)
{
    int64_t m = a > b ? a : b;
    return m > c ? m : c;
}

static void pull(mvEditSegment *x)
{
    x->spanTime = add_saturated(add_saturated(time_of(x->left), x->duration), time_of(x->right));
    x->spanShown = add_saturated(add_saturated(shown_of(x->left), x->shown), shown_of(x->right));
    x->reach = max3(own_reach(x), reach_of(x->left), reach_of(x->right));
}

static void pull_up(mvEditSegment *x)
{
    for (; x != NULL; x = x->parent)
        pull(x);
}

/* Puts `to` where `from` hung below parent (none: at the root). */
static void replace_child(mvEditList *l, mvEditSegment *parent, mvEditSegment *from,
                          mvEditSegment *to)
{
    if (parent == NULL)
        l->root = to;
    else if (parent->left == from)
        parent->left = to;
    else
        parent->right = to;
}

/* Lifts x above its parent, keeping the order. */
static void rotate_up(mvEditList *l, mvEditSegment *x)
{
    mvEditSegment *p = x->parent, *g = p->parent;
    if (p->left == x) {
        p->left = x->right;
        if (x->right)
            x->right->parent = p;
        x->right = p;
    } else {
        p->right = x->left;
        if (x->left)
            x->left->parent = p;
        x->left = p;
    }
    p->parent = x;
    x->parent = g;
    replace_child(l, g, p, x);
    pull(p);
    pull(x);
}

static uint32_t next_priority(mvEditList *l)
{
    uint32_t x = l->seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return l->seed = x;
}

/* Puts n into the tree just before `at` (the head: after the last edit). */
static void tree_insert(mvEditList *l, mvEditSegment *n, mvEditSegment *at)
{
    n->left = n->right = n->parent = NULL;
    n->priority = next_priority(l);
    pull(n);
    if (l->root == NULL) {
        l->root = n;
        return;
    }
    mvEditSegment *p = at == &l->head ? l->root : at->left;
    if (p == NULL) {
        at->left = n;
        p = at;
    } else {
        while (p->right)
            p = p->right;
        p->right = n;
    }
    n->parent = p;
    pull_up(p);
    while (n->parent && n->priority > n->parent->priority)
        rotate_up(l, n);
}

static void tree_remove(mvEditList *l, mvEditSegment *x)
{
    while (x->left && x->right)
        rotate_up(l, x->left->priority > x->right->priority ? x->left : x->right);
    mvEditSegment *c = x->left ? x->left : x->right, *p = x->parent;
    if (c)
        c->parent = p;
    replace_child(l, p, x, c);
    pull_up(p);
}

/* The edits whose frames are to be counted again */

static void mark_recount(mvEditList *l, mvEditSegment *s)
{
    if (s->recount)
        return;
    s->recount = 1;
    s->prevRecount = NULL;
    s->nextRecount = l->recounts;
    if (l->recounts)
        l->recounts->prevRecount = s;
    l->recounts = s;
}

static void unmark_recount(mvEditList *l, mvEditSegment *s)
{
    if (!s->recount)
        return;
    s->recount = 0;
    if (s->prevRecount)
        s->prevRecount->nextRecount = s->nextRecount;
    else
        l->recounts = s->nextRecount;
    if (s->nextRecount)
        s->nextRecount->prevRecount = s->prevRecount;
}

/* After a change of an edit's duration, directory time or rate. */
static void touch(mvEditList *l, mvEditSegment *s)
{
    mark_recount(l, s);
    pull_up(s);
}

mvEditSegment *_mvEL_NextRecount(mvEditList *l)
{
    return l ? l->recounts : NULL;
}

void _mvEL_SetShown(mvEditList *l, mvEditSegment *s, int64_t frames)
{
    l->counted++;
    unmark_recount(l, s);
    if (s->shown != frames) {
        s->shown = frames;
        pull_up(s);
    }
}

void _mvEL_RecountAll(mvEditList *l)
{
    for (mvEditSegment *s = l ? l->head.next : NULL; s && s != &l->head; s = s->next)
        mark_recount(l, s);
}

static void recount_reaching(mvEditList *l, mvEditSegment *x, int64_t dirTime)
{
    for (; x != NULL && x->reach > dirTime; x = x->right) {
        recount_reaching(l, x->left, dirTime);
        if (own_reach(x) > dirTime)
            mark_recount(l, x);
    }
}

void _mvEL_RecountReaching(mvEditList *l, int64_t dirTime)
{
    if (l)
        recount_reaching(l, l->root, dirTime);
}

int64_t _mvEL_Shown(mvEditList *l)
{
    return l ? shown_of(l->root) : 0;
}

mvEditSegment *_mvEL_FindShown(mvEditList *l, int64_t frame, int64_t *start, int64_t *first)
{
    int64_t time = l->head.duration, before = 0;
    for (mvEditSegment *x = l->root; x != NULL;) {
        l->steps++;
        int64_t left = shown_of(x->left);
        if (frame < left) {
            x = x->left;
            continue;
        }
        frame -= left;
        before += left;
        time += time_of(x->left);
        if (frame < x->shown) {
            *start = time;
            *first = before;
            return x;
        }
        frame -= x->shown;
        before += x->shown;
        time += x->duration;
        x = x->right;
    }
    return NULL;
}

mvEditSegment *_mvEL_FindShownAt(mvEditList *l, int64_t t, int64_t *start, int64_t *first)
{
    if (t < l->head.duration || t >= l->duration)
        return NULL;
    int64_t time = l->head.duration, before = 0;
    for (mvEditSegment *x = l->root; x != NULL;) {
        l->steps++;
        int64_t left = time_of(x->left);
        if (t < time + left) {
            x = x->left;
            continue;
        }
        time += left;
        before += shown_of(x->left);
        if (t < time + x->duration) {
            *start = time;
            *first = before;
            return x;
        }
        time += x->duration;
        before += x->shown;
        x = x->right;
    }
    return NULL;
}

/* Puts the cursor on the edit that holds t (the head for the offset area
 * and for any time at or past the end).  The edit under the cursor and the
 * one after it are looked at first, as reads and edits at rising times
 * find them; any other is searched in the tree. */
static void find(mvEditList *l, int64_t t)
{
    if (t < l->head.duration) {
        reset_cursor(l);
        return;
    }
    if (t >= l->duration) {
        l->cursor = &l->head;
        l->cursorStart = l->duration;
        return;
    }
    /* The edit under the cursor is found without writing to the list. */
    mvEditSegment *c = l->cursor;
    if (c != &l->head && l->cursorStart <= t) {
        int64_t end = l->cursorStart + c->duration;
        if (t < end)
            return;
        if (c->next != &l->head && t < end + c->next->duration) {
            l->steps++;
            l->cursor = c->next;
            l->cursorStart = end;
            return;
        }
    }
    int64_t start = 0, shown = 0;
    mvEditSegment *x = _mvEL_FindShownAt(l, t, &start, &shown);
    if (x != NULL) {
        l->cursor = x;
        l->cursorStart = start;
        return;
    }
    /* The edits sum to the total: not reached. */
    l->cursor = &l->head;
    l->cursorStart = l->duration;
}

/* Links n into the list and the tree just before `at`. */
static void link_before(mvEditList *l, mvEditSegment *n, mvEditSegment *at)
{
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    tree_insert(l, n, at);
    mark_recount(l, n);
}

static void unlink_segment(mvEditList *l, mvEditSegment *s)
{
    s->prev->next = s->next;
    s->next->prev = s->prev;
    tree_remove(l, s);
    unmark_recount(l, s);
}

/* A total of edit units that keeps the track's length, total x rate /
 * time scale frames as the media count it, within INT_MAX: else 2045. */
static int check_frames(mvEditList *l, int64_t total)
{
    if (total <= l->duration || l->timeScale <= 0)
        return 0;
    double rate = l->track ? __mvT_GetRate(l->track) : 1.0;
    if (rate > 0.0 && floor((double)total * rate / (double)l->timeScale) > (double)INT_MAX)
        return fail(MV_ERR_PARAM_RANGE);
    return 0;
}

int64_t _mvEL_PlayedSpan(int64_t d, float rate)
{
    return rate == 1.0f ? d : _mvFloatToTime(rintf((float)d * rate));
}

int64_t _mvEL_PlayedAt(const mvEditSegment *s, int64_t x)
{
    if (s->rate == 1.0f || s->phase == 0)
        return add_saturated(s->dirTime, _mvEL_PlayedSpan(x, s->rate));
    int64_t at = add_saturated(s->phase, x);
    return add_saturated(s->dirTime, _mvEL_PlayedSpan(at, s->rate) -
                                         _mvEL_PlayedSpan(s->phase, s->rate));
}

/* Cuts the first d units off edit s: it plays on from where it was, its
 * phase d units further (so that what it plays from there on stays). */
static void cut_front(mvEditSegment *s, int64_t d)
{
    if (s->dirTime >= 0) {
        s->dirTime = _mvEL_PlayedAt(s, d);
        if (s->rate != 1.0f)
            s->phase = add_saturated(s->phase, d);
    }
    s->duration -= d;
}

/* Splits the edit under the cursor at t (inside it); the cursor stays on
 * the later part, which now starts at t. */
static int split(mvEditList *l, int64_t t)
{
    mvEditSegment *s = l->cursor;
    l->generation++;
    int64_t d = t - l->cursorStart;
    mvEditSegment *n = calloc(1, sizeof *n);
    if (n == NULL)
        return fail(MV_ERR_NO_MEMORY);
    n->duration = d;
    n->dirTime = s->dirTime;
    n->rate = s->rate;
    n->phase = s->phase;
    cut_front(s, d);
    touch(l, s);
    link_before(l, n, s);
    l->cursorStart = t;
    return 0;
}

/* Finds t and splits there when it lies inside an edit. */
static int find_split(mvEditList *l, int64_t t)
{
    find(l, t);
    if (l->cursor != &l->head && t != l->cursorStart) {
        if (split(l, t) != 0)
            return -1;
        find(l, t);
    }
    return 0;
}

static int in_offset_area(mvEditList *l, int64_t t)
{
    return l->head.duration > 0 && t < l->head.duration;
}

int64_t __mvEL_GetDirTime(mvEditList *l, int64_t t)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    mvDirList *dir = __mvT_DirList(l->track);
    int64_t dirDuration = dir ? __mvDL_GetDuration(dir) : INT64_MAX;
    find(l, t);
    mvEditSegment *s = l->cursor;
    if (t < 0 || s == &l->head || s->dirTime < 0)
        return -1;
    if (t == l->cursorStart)
        return s->dirTime;
    int64_t r = _mvEL_PlayedAt(s, t - l->cursorStart);
    return r < dirDuration ? r : dirDuration;
}

int64_t _mvEL_PhaseAt(mvEditList *l, int64_t t)
{
    if (l == NULL)
        return 0;
    find(l, t);
    mvEditSegment *s = l->cursor;
    if (s == &l->head || s->dirTime < 0 || s->rate == 1.0f)
        return 0;
    return add_saturated(s->phase, t - l->cursorStart);
}

int _mvEL_CheckInsert(mvEditList *l, int64_t t, int64_t duration)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    if (t < 0 || duration < 0 || in_offset_area(l, t))
        return fail(MV_ERR_TIME_RANGE);
    int64_t total;
    if (__builtin_add_overflow(t > l->duration ? t : l->duration, duration, &total))
        return fail(MV_ERR_TIME_RANGE);
    return check_frames(l, total);
}

/* Whether an edit at t continues its predecessor: the directory time it
 * starts at is the one the predecessor reaches at t, exactly, so that the
 * merged edit plays what the two did (single precision tells directory
 * times apart only up to 2^24 units).  At a rate that is not a whole
 * number no edit continues another. */
static int continues(mvEditList *l, int64_t t, int64_t dirTime, float rate)
{
    int64_t step;
    return !__builtin_sub_overflow(dirTime, __mvEL_GetDirTime(l, t - 1), &step) &&
           (double)step == (double)rate;
}

/* Whether a piece cut from the edit that pred was cut from goes on where
 * pred stops: then the two play as one edit. */
static int goes_on(const mvEditSegment *pred, int64_t dirTime, float rate, int64_t phase)
{
    int64_t end;
    return pred->rate == rate && pred->dirTime >= 0 && dirTime >= 0 && phase != 0 &&
           !__builtin_add_overflow(pred->phase, pred->duration, &end) && end == phase &&
           _mvEL_PlayedAt(pred, pred->duration) == dirTime;
}

static int insert(mvEditList *l, int64_t t, int64_t duration, int64_t dirTime, float rate,
                  int64_t phase, int mayMerge)
{
    if (l)
        l->generation++;
    if (_mvEL_CheckInsert(l, t, duration) != 0)
        return -1;
    if (t > l->duration && insert(l, l->duration, t - l->duration, -1, 1.0f, 0, mayMerge) != 0)
        return -1;
    if (find_split(l, t) != 0)
        return -1;
    if (dirTime < 0 || rate == 1.0f || phase < 0)
        phase = 0;
    mvEditSegment *pred = l->cursor->prev;
    if (mayMerge && t > 0 && pred != &l->head && pred->rate == rate &&
        (pred->dirTime >= 0 || dirTime < 0)) {
        int merge = goes_on(pred, dirTime, rate, phase) ||
                    (phase == 0 && continues(l, t, dirTime, rate));
        find(l, t);
        if (merge) {
            pred->duration += duration;
            touch(l, pred);
            l->duration += duration;
            l->cursorStart += duration;
            return 0;
        }
    }
    mvEditSegment *n = calloc(1, sizeof *n);
    if (n == NULL)
        return fail(MV_ERR_NO_MEMORY);
    n->duration = duration;
    n->dirTime = dirTime;
    n->rate = rate;
    n->phase = phase;
    link_before(l, n, l->cursor);
    l->duration += duration;
    l->cursorStart += duration;
    return 0;
}

int __mvEL_Insert(mvEditList *l, int64_t t, int64_t duration, int64_t dirTime, float rate)
{
    return insert(l, t, duration, dirTime, rate, 0, 1);
}

int _mvEL_InsertApart(mvEditList *l, int64_t t, int64_t duration, int64_t dirTime, float rate)
{
    return insert(l, t, duration, dirTime, rate, 0, 0);
}

int _mvEL_InsertPiece(mvEditList *l, int64_t t, int64_t duration, int64_t dirTime, float rate,
                      int64_t phase)
{
    return insert(l, t, duration, dirTime, rate, phase, 1);
}

int _mvEL_Replay(mvEditList *l, int64_t t, int64_t dirTime, float rate)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    find(l, t);
    mvEditSegment *s = l->cursor;
    if (s == &l->head || l->cursorStart != t || dirTime < 0 || !(rate > 0.0f))
        return fail(MV_ERR_TIME_RANGE);
    l->generation++;
    s->dirTime = dirTime;
    s->rate = rate;
    s->phase = 0;
    touch(l, s);
    return 0;
}

int __mvEL_Delete(mvEditList *l, int64_t t, int64_t length)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    l->generation++;
    if (t < 0 || length < 0 || in_offset_area(l, t))
        return fail(MV_ERR_TIME_RANGE);
    if (length > l->duration - t)
        length = l->duration - t;
    if (length <= 0)
        return 0;
    if (find_split(l, t) != 0)
        return -1;
    int64_t removed = 0;
    while (length > 0 && l->cursor != &l->head && l->cursor->duration <= length) {
        mvEditSegment *s = l->cursor;
        length -= s->duration;
        removed += s->duration;
        l->cursor = s->next;
        unlink_segment(l, s);
        free(s);
    }
    if (length > 0 && l->cursor != &l->head) {
        /* What stays of the edit plays as it did (reads map edit units to
         * directory units by the rate alone). */
        mvEditSegment *s = l->cursor;
        cut_front(s, length);
        touch(l, s);
        removed += length;
    }
    l->duration -= removed;
    if (l->cursor == &l->head)
        l->cursorStart = l->duration;
    return 0;
}

typedef struct {
    int64_t length;
    int64_t dirTime;
    float rate;
    int64_t phase;
} Piece;

int __mvEL_Copy(mvEditList *l, int64_t s, int64_t n, int64_t d)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    if (s < 0 || n < 0 || d < 0 || s > l->duration || n > l->duration - s)
        return fail(MV_ERR_TIME_RANGE);
    /* The stretch must fit where it goes before anything moves. */
    if (_mvEL_CheckInsert(l, d, n) != 0)
        return -1;
    /* Take every piece of the stretch as it stands before anything is
     * inserted, so that a destination inside or before the stretch copies
     * the original edits. */
    size_t count = 0, capacity = 8;
    Piece *pieces = malloc(capacity * sizeof *pieces);
    if (pieces == NULL)
        return fail(MV_ERR_NO_MEMORY);
    for (int64_t c = s; c < s + n;) {
        find(l, c);
        mvEditSegment *seg = l->cursor;
        int64_t start = l->cursorStart;
        int64_t end = seg == &l->head ? l->head.duration : start + seg->duration;
        if (end > s + n)
            end = s + n;
        Piece p = {end - c, -1, 1.0f, 0};
        if (seg != &l->head) {
            /* A piece from inside an edit plays on as the edit did. */
            p.rate = seg->rate;
            p.dirTime = seg->dirTime < 0 ? -1 : _mvEL_PlayedAt(seg, c - start);
            p.phase = seg->dirTime < 0 || seg->rate == 1.0f ? 0 : add_saturated(seg->phase, c - start);
        }
        if (count == capacity) {
            Piece *grown = realloc(pieces, capacity * 2 * sizeof *grown);
            if (grown == NULL) {
                free(pieces);
                return fail(MV_ERR_NO_MEMORY);
            }
            pieces = grown;
            capacity *= 2;
        }
        pieces[count++] = p;
        c = end;
    }
    int rc = 0;
    if (d > l->duration)
        rc = __mvEL_Insert(l, l->duration, d - l->duration, -1, 1.0f);
    for (size_t i = 0; rc == 0 && i < count; i++) {
        rc = insert(l, d, pieces[i].length, pieces[i].dirTime, pieces[i].rate, pieces[i].phase, 1);
        d += pieces[i].length;
    }
    free(pieces);
    return rc;
}

/* An edit of a scaled stretch: its new duration must fit in 64 bits and its
 * new rate stay a positive finite number, or 0 where it was 0 (a held
 * frame stays held for the scaled time). */
static int scaled(int64_t duration, float rate, float factor, int64_t *out)
{
    float d = (float)duration * factor;
    float r = rate / factor;
    int held = rate == 0.0f && r == 0.0f;
    if (!(d >= 0.0f && d < 0x1p63f) || !((r > 0.0f && r <= FLT_MAX) || held))
        return fail(MV_ERR_TIME_RANGE);
    *out = (int64_t)d;
    return 0;
}

int __mvEL_Scale(mvEditList *l, int64_t t, int64_t n, float factor)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    l->generation++;
    if (t < 0 || t >= l->duration || n < 0 || n > l->duration - t || in_offset_area(l, t))
        return fail(MV_ERR_TIME_RANGE);
    /* Every edit of the stretch, as the splits below will cut it, is
     * checked before anything changes. */
    find(l, t);
    int64_t total = l->duration - n;
    int64_t start = l->cursorStart;
    for (mvEditSegment *seg = l->cursor; seg != &l->head && start < t + n; seg = seg->next) {
        int64_t lo = start > t ? start : t;
        int64_t hi = seg->duration > t + n - start ? t + n : start + seg->duration;
        int64_t d;
        if (scaled(hi - lo, seg->rate, factor, &d) != 0)
            return -1;
        if (__builtin_add_overflow(total, d, &total))
            return fail(MV_ERR_TIME_RANGE);
        start += seg->duration;
    }
    if (check_frames(l, total) != 0)
        return -1;
    if (find_split(l, t + n) != 0 || find_split(l, t) != 0)
        return -1;
    mvEditSegment *seg = l->cursor;
    start = l->cursorStart;
    while (seg != &l->head && start < t + n) {
        /* It starts where it did and plays on at its new rate. */
        int64_t old = seg->duration;
        scaled(old, seg->rate, factor, &seg->duration);
        seg->rate = seg->rate / factor;
        seg->phase = 0;
        touch(l, seg);
        l->duration += seg->duration - old;
        start += old;
        seg = seg->next;
    }
    reset_cursor(l);
    return 0;
}

float __mvEL_GetScale(mvEditList *l, int64_t t)
{
    if (l == NULL)
        return -1.0f;
    find(l, t);
    return l->cursor == &l->head ? -1.0f : l->cursor->rate;
}

/* Sums every subtree again, children first. */
static void pull_all(mvEditSegment *x)
{
    if (x == NULL)
        return;
    pull_all(x->left);
    pull_all(x->right);
    pull(x);
}

int __mvEL_ScaleList(mvEditList *l, int mode, int factor)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    l->generation++;
    if ((mode != 1 && mode != 2) || (mode == 2 && factor == 0))
        return fail(MV_ERR_INTERNAL);
    /* The total is the sum of the scaled parts, so that no time between
     * the last edit and the total maps to nothing. */
    mvEditSegment *s = &l->head;
    if (mode == 1) {
        int64_t product, sum = 0;
        do {
            if (__builtin_mul_overflow(s->duration, (int64_t)factor, &product) ||
                __builtin_add_overflow(sum, product, &sum))
                return fail(MV_ERR_TIME_RANGE);
            s = s->next;
        } while (s != &l->head);
    }
    int64_t total = 0;
    do {
        s->duration = mode == 1 ? s->duration * factor : s->duration / factor;
        int64_t phase;
        if (mode == 2)
            s->phase /= factor;
        else
            s->phase = __builtin_mul_overflow(s->phase, (int64_t)factor, &phase) ? INT64_MAX : phase;
        total += s->duration;
        s = s->next;
    } while (s != &l->head);
    l->duration = total;
    pull_all(l->root);
    _mvEL_RecountAll(l);
    reset_cursor(l);
    return 0;
}

int __mvEL_GetAtomInfo(mvEditList *l, int64_t t, int64_t *duration, int64_t *dirTime,
                       float *rate)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    find(l, t);
    if (duration) *duration = l->cursor->duration;
    if (dirTime) *dirTime = l->cursor->dirTime;
    if (rate) *rate = l->cursor->rate;
    return 0;
}

int __mvEL_GetAtomBoundary(mvEditList *l, int64_t t, int direction, int64_t *out)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    if (direction != 0 && direction != 1)
        return fail(MV_ERR_BAD_ARG);
    find(l, t);
    if (l->cursor == &l->head && t >= l->duration)
        *out = l->duration;
    else
        *out = direction == 0 ? l->cursorStart + l->cursor->duration : l->cursorStart;
    return 0;
}

int64_t __mvEL_GetDuration(mvEditList *l) { return l ? l->duration : 0; }
int32_t __mvEL_GetTimeScale(mvEditList *l) { return l ? l->timeScale : -1; }

int __mvEL_SetTimeScale(mvEditList *l, int32_t timeScale)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    l->generation++;
    l->timeScale = timeScale;
    return 0;
}

int __mvEL_IsEmpty(mvEditList *l)
{
    return l == NULL || l->head.next == &l->head;
}

int __mvEL_HasEmptyEdits(mvEditList *l)
{
    for (mvEditSegment *s = l ? l->head.next : NULL; s && s != &l->head; s = s->next)
        if (s->dirTime < 0)
            return 1;
    return 0;
}

int64_t __mvEL_GetOffset(mvEditList *l)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    return l->head.duration;
}

int __mvEL_SetOffset(mvEditList *l, int64_t offset)
{
    if (l == NULL)
        return fail(MV_ERR_EDIT_LIST);
    l->generation++;
    int64_t total;
    if (offset < 0 || __builtin_add_overflow(l->duration - l->head.duration, offset, &total))
        return fail(MV_ERR_TIME_RANGE);
    if (check_frames(l, total) != 0)
        return -1;
    l->duration = total;
    l->head.duration = offset;
    reset_cursor(l);
    return 0;
}

void __mvEL_Dump(mvEditList *l)
{
    if (l == NULL)
        return;
    fprintf(stderr, "Edit List Time Scale = %d\n", (int)l->timeScale);
    fprintf(stderr, "HeadTail:\n");
    fprintf(stderr, "\tTrackDuration: %lld, DirectoryTime: %lld, DirectoryRate: %g\n",
            (long long)l->head.duration, (long long)l->head.dirTime, (double)l->head.rate);
    int i = 0;
    for (mvEditSegment *s = l->head.next; s != &l->head; s = s->next, i++) {
        fprintf(stderr, "Segment %d:\n", i);
        fprintf(stderr, "\tTrackDuration: %lld, DirectoryTime: %lld, DirectoryRate: %g\n",
                (long long)s->duration, (long long)s->dirTime, (double)s->rate);
    }
}
