/* Editing at a time: stretches of a track or a movie are deleted, opened
 * up by an empty gap, scaled, or copied within a track, between tracks and
 * between movies.  Copies between tracks add directory entries; the rest
 * changes only edit lists. */
#include "movie/model/edit_at_time.h"

#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

#include <stdlib.h>
#include <string.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static int32_t edit_scale(mvTrack t) { return __mvEL_GetTimeScale(t->editList); }

/* A caller's time in the track's edit time scale: 0, or -1 with the
 * conversion's error. */
static int to_edit(mvTrack t, int64_t time, int32_t ts, int64_t *out)
{
    return _mvConvertTimeChecked(time, ts, edit_scale(t), out);
}

static void changed(mvTrack t, int reason)
{
    __mvMV_NeedsUpdate(t->movie, reason);
    __mvT_Update(t);
}

/* Track level */

int __mvT_DeleteFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    if (t->readOnly) {
        __mvSetErrorDetail("Editing a movie requires write access to the file");
        return fail(MV_ERR_READ_ONLY);
    }
    if (duration <= 0)
        return 0;
    if (time < 0)
        return fail(MV_ERR_TIME_RANGE);
    int64_t et, ed;
    if (to_edit(t, time, ts, &et) != 0 || to_edit(t, duration, ts, &ed) != 0)
        return -1;
    if (__mvEL_Delete(t->editList, et, ed) != 0)
        return -1;
    changed(t, MV_UPDATE_CONTENT);
    return 0;
}

int __mvT_DeleteFrames(mvTrack t, int first, int count)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    if (first < 0 || count < 0)
        return fail(MV_ERR_BAD_ARG);
    /* Sound frames that share a unit of track time with a frame that stays
     * cannot be cut by edits, which start on whole units: the audio track
     * stores them again. */
    if (count > 0 && !t->readOnly && _mvT_PlacesFrames(t) && t->medium == MV_MEDIUM_AUDIO) {
        int64_t total = _mvT_PlacedFrameCount(t), last = (int64_t)first + count;
        mvUnitSpan u;
        if (total < 0 || _mvT_WholeUnits(t, first, last, &u) != 0)
            return -1;
        if (first < total && (u.from != first || u.to != (last < total ? last : total))) {
            if (_mvAT_DeleteFrames(t, first, count) != 0)
                return -1;
            changed(t, MV_UPDATE_CONTENT);
            return 0;
        }
    }
    /* A count past the end reaches the end: the delete cuts it there. */
    int64_t t0 = __mvT_GetTrackTime(t, first);
    int64_t t1 = __mvT_GetTrackTime(t, (int64_t)first + count);
    return __mvT_DeleteFramesAtTime(t, t0, t1 - t0, __mvT_GetTimeScale(t));
}

/* The gap a call puts into a track, in edit time: 0 with *ed 0 when it
 * puts in none (a time outside the track), or -1 with the error of one the
 * track cannot take. */
static int gap_in(mvTrack t, int64_t time, int64_t duration, int32_t ts, int64_t *et, int64_t *ed)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    if (duration < 0)
        return fail(MV_ERR_TIME_RANGE);
    if (to_edit(t, time, ts, et) != 0 || to_edit(t, duration, ts, ed) != 0)
        return -1;
    if (*et < 0 || *et >= __mvEL_GetDuration(t->editList) || *ed <= 0)
        *ed = 0;
    return *ed > 0 ? _mvEL_CheckInsert(t->editList, *et, *ed) : 0;
}

int __mvT_InsertGapAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts)
{
    int64_t et, ed;
    if (gap_in(t, time, duration, ts, &et, &ed) != 0)
        return -1;
    if (ed == 0)
        return 0;
    if (__mvEL_Insert(t->editList, et, ed, -1, 1.0f) != 0)
        return -1;
    changed(t, MV_UPDATE_CONTENT);
    return 0;
}

int __mvT_ScaleFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts, float factor)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    if (!(factor > 0.0f))
        return fail(MV_ERR_BAD_ARG);
    int64_t et, ed;
    if (to_edit(t, time, ts, &et) != 0 || to_edit(t, duration, ts, &ed) != 0)
        return -1;
    if (et < 0 || ed < 0)
        return fail(MV_ERR_TIME_RANGE);
    int64_t total = __mvEL_GetDuration(t->editList);
    if (ed > total - et)
        ed = total - et;
    if (__mvEL_Scale(t->editList, et, ed, factor) != 0)
        return -1;
    changed(t, MV_UPDATE_CONTENT);
    return 0;
}

float __mvT_GetScaleAtTime(mvTrack t, int64_t time, int32_t ts)
{
    int64_t et;
    if (t == NULL || to_edit(t, time, ts, &et) != 0)
        return -1.0f;
    return __mvEL_GetScale(t->editList, et);
}

int __mvT_ScaleWholeTrack(mvTrack t, int mode, int factor)
{
    if (t == NULL)
        return fail(MV_ERR_BAD_ID);
    return __mvEL_ScaleList(t->editList, mode, factor);
}

/* Copies between tracks */

/* Reports on the movies of a copy (once when they are one); a cancel leaves
 * its error number but the copy goes on. */
static void report_both(mvMovie a, mvMovie b, int mode, float value)
{
    __mvMV_UpdateProgress(a, mode, value);
    if (b != a)
        __mvMV_UpdateProgress(b, mode, value);
}

/* Marks the entry i and the entries before it back to the key chunk it
 * needs, in marks of the entries from `first` on. */
static void mark_entry(mvDirList *dir, int *marks, int first, int i)
{
    if (marks[i - first] >= 0)
        return;
    marks[i - first] = 0;
    for (int k = i; k > first && !__mvDL_DataIsKeyFrame(dir, k); k--)
        marks[k - 1 - first] = 0;
}

/* The entries [first, last] that a piece of the stretch plays. */
typedef struct {
    int first, last;
} Played;

/* An array of n elements of a size with room for one more: the array,
 * doubled when full, or NULL with 2004 (the array kept). */
static void *room_for_one(void *array, size_t *capacity, size_t n, size_t size)
{
    if (n < *capacity)
        return array;
    size_t grown = *capacity ? 2 * *capacity : 16;
    void *p = realloc(array, grown * size);
    if (p == NULL) {
        fail(MV_ERR_NO_MEMORY);
        return NULL;
    }
    *capacity = grown;
    return p;
}

/* Adds the parts of the entries [first, last] that directory times
 * [from, to) play. */
static int add_parts(mvDirList *dir, int first, int last, int64_t from, int64_t to,
                     mvDirPart **parts, size_t *used, size_t *capacity)
{
    int count = __mvDL_GetNumDataIndex(dir);
    for (int i = first; i <= last; i++) {
        int64_t s = __mvDL_DataIndexToTime(dir, i);
        int64_t e = i + 1 < count ? __mvDL_DataIndexToTime(dir, i + 1) : __mvDL_GetDuration(dir);
        int64_t a = from > s ? from : s, b = to < e ? to : e;
        if (a >= b)
            continue;
        mvDirPart *p = room_for_one(*parts, capacity, *used, sizeof *p);
        if (p == NULL)
            return -1;
        *parts = p;
        p[(*used)++] = (mvDirPart){i, a, b, -1, -1};
    }
    return 0;
}

static int part_order(const void *a, const void *b)
{
    const mvDirPart *x = a, *y = b;
    if (x->entry != y->entry)
        return x->entry < y->entry ? -1 : 1;
    return x->from < y->from ? -1 : x->from > y->from;
}

/* Parts in order, those that overlap or meet made one: the count left. */
static size_t merge_parts(mvDirPart *parts, size_t n)
{
    if (n == 0)
        return 0;
    qsort(parts, n, sizeof *parts, part_order);
    size_t k = 0;
    for (size_t j = 1; j < n; j++) {
        if (parts[j].entry == parts[k].entry && parts[j].from <= parts[k].to) {
            if (parts[j].to > parts[k].to)
                parts[k].to = parts[j].to;
        } else {
            parts[++k] = parts[j];
        }
    }
    return k + 1;
}

/* Marks the entries that the stretch plays, edit by edit (at any rate, an
 * edit of rate 0 playing the one entry it holds), widened back to the key
 * chunk each one needs; numbers them from the destination's count.  Only
 * the entries from the first one marked to the last are looked at: the
 * selection holds those.  Of a sound track it also lists the parts of the
 * entries that the stretch plays, so that a copy with data stores only
 * those.  The marks and the parts lie in one block: freeing the marks
 * frees both.  0, or -1 with 2004. */
static int select_entries(mvTrack src, int64_t t, int64_t n, int firstNumber, mvDirSelection *out)
{
    mvDirList *dir = src->dirList;
    mvEditList *el = src->editList;
    int count = __mvDL_GetNumDataIndex(dir);
    int64_t dirDuration = __mvDL_GetDuration(dir);
    int sound = src->medium == MV_MEDIUM_AUDIO;
    Played *pieces = NULL;
    mvDirPart *parts = NULL;
    size_t used = 0, capacity = 0, partsUsed = 0, partsCapacity = 0;
    int lo = count, hi = -1, rc = 0;
    for (int64_t c = t; rc == 0 && c < t + n;) {
        int64_t end;
        if (__mvEL_GetAtomBoundary(el, c, 0, &end) != 0 || end > t + n || end <= c)
            end = t + n;
        int64_t from = __mvEL_GetDirTime(el, c);
        if (from >= 0 && from < dirDuration) {
            /* The directory time just past what the piece plays: its
             * times map to directory times rising (or held) with them. */
            int64_t reach = __mvEL_GetDirTime(el, end - 1);
            int64_t to = reach < from ? from + 1 : reach < dirDuration ? reach + 1 : dirDuration;
            int first = __mvDL_TimeToDataIndex(dir, from);
            int last = __mvDL_TimeToDataIndex(dir, to - 1);
            if (last < 0 || last >= count)
                last = count - 1;
            if (first >= 0 && first <= last) {
                Played *p = room_for_one(pieces, &capacity, used, sizeof *p);
                if (p == NULL) {
                    rc = -1;
                    break;
                }
                pieces = p;
                if (sound && add_parts(dir, first, last, from, to, &parts, &partsUsed,
                                       &partsCapacity) != 0) {
                    rc = -1;
                    break;
                }
                pieces[used++] = (Played){first, last};
                lo = first < lo ? first : lo;
                hi = last > hi ? last : hi;
            }
        }
        c = end;
    }
    /* Back to the key chunk the first entry needs: no entry marked lies
     * before it. */
    while (rc == 0 && lo > 0 && lo <= hi && !__mvDL_DataIsKeyFrame(dir, lo))
        lo--;
    int span = hi >= lo ? hi - lo + 1 : 0;
    partsUsed = rc == 0 ? merge_parts(parts, partsUsed) : 0;
    size_t head = ((size_t)(span > 0 ? span : 1) * sizeof(int) + sizeof(mvDirPart) - 1) /
                  sizeof(mvDirPart) * sizeof(mvDirPart);
    int *marks = rc == 0 ? malloc(head + partsUsed * sizeof(mvDirPart)) : NULL;
    if (marks == NULL) {
        free(pieces);
        free(parts);
        return rc == 0 ? fail(MV_ERR_NO_MEMORY) : -1;
    }
    mvDirPart *kept = partsUsed > 0 ? (mvDirPart *)((unsigned char *)marks + head) : NULL;
    if (kept)
        memcpy(kept, parts, partsUsed * sizeof *kept);
    free(parts);
    for (int i = 0; i < span; i++)
        marks[i] = -1;
    for (size_t k = 0; k < used; k++)
        for (int i = pieces[k].first; i <= pieces[k].last; i++)
            mark_entry(dir, marks, lo, i);
    free(pieces);
    int next = firstNumber;
    for (int i = 0; i < span; i++)
        if (marks[i] == 0)
            marks[i] = next++;
    *out = (mvDirSelection){marks, span > 0 ? lo : 0, span, kept, (int)partsUsed};
    return 0;
}

/* The destination length of the stretch: the sum of its pieces, each
 * converted as copy_edits converts it. */
static int copied_length(mvTrack src, int64_t t, int64_t n, mvTrack dst, int64_t *out)
{
    int32_t sE = edit_scale(src), dE = edit_scale(dst);
    int64_t sum = 0;
    for (int64_t c = t; c < t + n;) {
        int64_t end, length;
        if (__mvEL_GetAtomBoundary(src->editList, c, 0, &end) != 0)
            return -1;
        if (end > t + n || end <= c)
            end = t + n;
        if (_mvConvertTimeChecked(end - c, sE, dE, &length) != 0)
            return -1;
        if (length > 0 && __builtin_add_overflow(sum, length, &sum))
            return fail(MV_ERR_TIME_RANGE);
        c = end;
    }
    *out = sum;
    return 0;
}

/* Rebuilds the edits of the stretch in the destination, each piece playing
 * the copied entries. */
static int copy_edits(mvTrack src, int64_t t, int64_t n, mvTrack dst, int64_t d,
                      const mvDirSelection *sel)
{
    mvEditList *el = src->editList;
    mvDirList *sdir = src->dirList, *ddir = dst->dirList;
    int32_t sE = edit_scale(src), dE = edit_scale(dst);
    int32_t sS = (int32_t)__mvDL_GetTimeScale(sdir), dS = (int32_t)__mvDL_GetTimeScale(ddir);
    for (int64_t c = t; c < t + n;) {
        int64_t end;
        if (__mvEL_GetAtomBoundary(el, c, 0, &end) != 0)
            return -1;
        if (end > t + n || end <= c)
            end = t + n;
        int64_t length;
        if (_mvConvertTimeChecked(end - c, sE, dE, &length) != 0)
            return -1;
        int64_t dirTime = -1;
        int64_t sd = __mvEL_GetDirTime(el, c);
        float rate = __mvEL_GetScale(el, c);
        if (rate < 0.0f)
            rate = 1.0f;
        /* A piece from inside an edit plays on as the edit did, where its
         * times count alike in both tracks. */
        int64_t phase = sE == dE && sS == dS ? _mvEL_PhaseAt(el, c) : 0;
        if (sd >= 0 && _mvDL_CopiedTime(sdir, ddir, sel, __mvDL_TimeToDataIndex(sdir, sd), sd,
                                        &dirTime) != 0)
            return -1;
        if (length > 0 && _mvEL_InsertPiece(dst->editList, d, length, dirTime, rate, phase) != 0)
            return -1;
        d += length;
        c = end;
    }
    return 0;
}

/* The stretch a copy takes and where it goes, in the tracks' edit times
 * (the length cut to the source's end), and whether the destination takes
 * it: 0, or -1 with the error and nothing changed. */
static int copy_fits(mvTrack src, int64_t time, int64_t duration, int32_t ts, mvTrack dst,
                     int64_t dstTime, int32_t dstTs, int64_t *t, int64_t *n, int64_t *d)
{
    if (src == NULL || dst == NULL)
        return fail(MV_ERR_BAD_ID);
    if (to_edit(src, time, ts, t) != 0 || to_edit(src, duration, ts, n) != 0 ||
        to_edit(dst, dstTime, dstTs, d) != 0)
        return -1;
    if (src->medium != dst->medium)
        return fail(MV_ERR_MEDIUM);
    int64_t total = __mvEL_GetDuration(src->editList);
    if (*t < 0 || *n < 0 || *d < 0 || *t >= total)
        return fail(MV_ERR_TIME_RANGE);
    if (*n > total - *t)
        *n = total - *t;
    if (src == dst)
        return _mvEL_CheckInsert(src->editList, *d, *n);
    if (src->medium == MV_MEDIUM_AUDIO && __mvT_GetRate(src) != __mvT_GetRate(dst))
        return fail(MV_ERR_AUDIO_RATES);
    /* The stretch must fit where it goes before any entry is copied. */
    int64_t length;
    if (copied_length(src, *t, *n, dst, &length) != 0)
        return -1;
    return _mvEL_CheckInsert(dst->editList, *d, length);
}

/* The source of a copy into another track may be a movie that a player
 * shows: what the copy reads of it (its look-ups move the track's cursors)
 * is read under its read lock, as a player's reads are.  A copy within one
 * track is an edit of that track, which no player may show.  The lock is
 * let go before the progress reports (the application's function may read
 * the movie) and before the destination's update, which takes the
 * destination's lock: a thread holds one track's lock at a time. */
static void lock_source(mvTrack src, mvTrack dst, int on)
{
    if (src != dst)
        _mvT_LockReads(src, on);
}

/* copy_fits under the source's read lock. */
static int source_fits(mvTrack src, int64_t time, int64_t duration, int32_t ts, mvTrack dst,
                       int64_t dstTime, int32_t dstTs, int64_t *t, int64_t *n, int64_t *d)
{
    lock_source(src, dst, 1);
    int rc = copy_fits(src, time, duration, ts, dst, dstTime, dstTs, t, n, d);
    lock_source(src, dst, 0);
    return rc;
}

int __mvT_CopyFramesAtTime(mvTrack src, int64_t time, int64_t duration, int32_t ts, mvTrack dst,
                           int64_t dstTime, int32_t dstTs, int byReference)
{
    int64_t t, n, d;
    if (source_fits(src, time, duration, ts, dst, dstTime, dstTs, &t, &n, &d) != 0)
        return -1;

    if (src == dst) {
        if (__mvMV_UpdateProgress(src->movie, 0, 0.0f) != 0)
            return -1;
        if (__mvEL_Copy(src->editList, t, n, d) != 0)
            return -1;
        int cancelled = __mvMV_UpdateProgress(src->movie, 2, 1.0f) != 0;
        changed(src, MV_UPDATE_HEADER);
        return cancelled ? -1 : 0;
    }

    mvMovie sm = src->movie, dm = dst->movie;
    report_both(sm, dm, 0, 0.0f);
    report_both(sm, dm, 1, 0.1f);
    mvDirSelection sel;
    lock_source(src, dst, 1);
    int rc = select_entries(src, t, n, __mvDL_GetNumDataIndex(dst->dirList), &sel);
    lock_source(src, dst, 0);
    if (rc != 0)
        return -1;
    report_both(sm, dm, 1, 0.2f);
    /* A copy that fails takes back what it added. */
    mvDirMark mark;
    _mvDL_Mark(dst->dirList, &mark);
    int64_t before = __mvEL_GetDuration(dst->editList);
    /* Bytes are shared only where nothing will move them; otherwise the
     * destination takes a copy into its own file. */
    lock_source(src, dst, 1);
    int share = (sm == dm || byReference) &&
                _mvDL_CanShareEntries(src->dirList, dst->dirList, &sel);
    rc = _mvDL_CopyEntries(src->dirList, dst->dirList, &sel, !share);
    lock_source(src, dst, 0);
    if (rc == 0) {
        report_both(sm, dm, 1, 0.8f);
        lock_source(src, dst, 1);
        rc = copy_edits(src, t, n, dst, d, &sel);
        lock_source(src, dst, 0);
        if (rc != 0) {
            int64_t added = __mvEL_GetDuration(dst->editList) - before;
            int kept = __mvGetErrno();
            if (added > 0)
                __mvEL_Delete(dst->editList, d < before ? d : before, added);
            _mvDL_Undo(dst->dirList, &mark);
            __mvSetErrno(kept);
        }
    }
    free((int *)sel.marks);
    if (rc != 0)
        return -1;
    changed(dst, MV_UPDATE_CONTENT);
    report_both(sm, dm, 2, 1.0f);
    return 0;
}

/* Movie level */

typedef int (*TrackEdit)(mvTrack t, int64_t time, int64_t duration, int32_t ts, float factor);

static int delete_one(mvTrack t, int64_t time, int64_t duration, int32_t ts, float factor)
{
    (void)factor;
    return __mvT_DeleteFramesAtTime(t, time, duration, ts);
}

static int gap_one(mvTrack t, int64_t time, int64_t duration, int32_t ts, float factor)
{
    (void)factor;
    return __mvT_InsertGapAtTime(t, time, duration, ts);
}

static int each_track(mvMovie m, int64_t time, int64_t duration, int32_t ts, float factor,
                      int onlyEnabled, TrackEdit edit)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    for (int i = 0; i < __mvMV_GetNumTracks(m); i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) != 0)
            return -1;
        if (onlyEnabled && !__mvT_GetEnable(t))
            continue;
        if (edit(t, time, duration, ts, factor) != 0)
            return -1;
    }
    return 0;
}

int __mvMV_DeleteAtTime(mvMovie m, int64_t time, int64_t duration, int32_t ts, int onlyEnabled)
{
    return each_track(m, time, duration, ts, 0.0f, onlyEnabled, delete_one);
}

int __mvMV_InsertGapAtTime(mvMovie m, int64_t time, int64_t duration, int32_t ts,
                           int onlyEnabled)
{
    return each_track(m, time, duration, ts, 0.0f, onlyEnabled, gap_one);
}

int __mvMV_ScaleAtTime(mvMovie m, int64_t time, int64_t duration, int32_t ts, float factor,
                       int onlyEnabled)
{
    return each_track(m, time, duration, ts, factor, onlyEnabled, __mvT_ScaleFramesAtTime);
}

/* Gives a copied track the display settings of its source. */
static void copy_settings(mvTrack from, mvTrack to)
{
    float matrix[9];
    __mvT_SetLayer(to, __mvT_GetLayer(from));
    __mvT_SetDisplayWidth(to, __mvT_GetDisplayWidth(from));
    __mvT_SetDisplayHeight(to, __mvT_GetDisplayHeight(from));
    __mvT_SetEnable(to, __mvT_GetEnable(from));
    __mvT_SetUserData(to, __mvT_GetUserData(from));
    __mvT_SetPlayVolume(to, __mvT_GetPlayVolume(from));
    __mvT_GetMatrix2d(from, matrix);
    __mvT_SetMatrix2d(to, matrix);
}

/* Whether a movie copy can be done whole: every track copied (one of a
 * movie into another made as the copy would add it) takes its stretch, and
 * every track of another destination its gap; 0, or -1 with the error of
 * the first that does not, and nothing changed. */
static int movie_copy_fits(mvMovie src, int64_t time, int64_t duration, int32_t ts, mvMovie dst,
                           int64_t dstTime, int32_t dstTs, int64_t gap, int onlyEnabled)
{
    int64_t et, ed;
    for (int i = 0; dst != src && i < __mvMV_GetNumTracks(dst); i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(dst, i, &t) != 0 || gap_in(t, dstTime, gap, dstTs, &et, &ed) != 0)
            return -1;
    }
    for (int i = 0; i < __mvMV_GetNumTracks(src); i++) {
        mvTrack t, to = NULL;
        int64_t c, n, d;
        if (__mvMV_FindTrackByIndex(src, i, &t) != 0)
            return -1;
        if (onlyEnabled && !__mvT_GetEnable(t))
            continue;
        if (dst != src && _mvMV_TrackApart(dst, t, &to) != 0)
            return -1;
        int rc = source_fits(t, time, duration, ts, to ? to : t, dstTime, dstTs, &c, &n, &d);
        __mvT_Discard(to);
        if (rc != 0)
            return -1;
    }
    return 0;
}

int __mvMV_CopyAtTime(mvMovie src, int64_t time, int64_t duration, int32_t ts, mvMovie dst,
                      int64_t dstTime, int32_t dstTs, int byReference, int onlyEnabled)
{
    if (src == NULL || dst == NULL)
        return fail(MV_ERR_BAD_ID);
    int n = __mvMV_GetNumTracks(src);
    float weight = n > 0 ? 1.0f / (float)n : 1.0f;
    int64_t gap = 0;
    if (src != dst && _mvConvertTimeChecked(duration, ts, dstTs, &gap) != 0)
        return -1;
    if (movie_copy_fits(src, time, duration, ts, dst, dstTime, dstTs, gap, onlyEnabled) != 0)
        return -1;
    if (src == dst) {
        if (__mvMV_UpdateProgress(src, 0, 0.0f) != 0)
            return -1;
        for (int i = 0; i < n; i++) {
            mvTrack t;
            if (__mvMV_FindTrackByIndex(src, i, &t) != 0)
                return -1;
            if (onlyEnabled && !__mvT_GetEnable(t))
                continue;
            if (__mvMV_MakeProgressLayer(src, weight) != 0 ||
                __mvT_CopyFramesAtTime(t, time, duration, ts, t, dstTime, dstTs, byReference) != 0)
                return -1;
        }
        return __mvMV_UpdateProgress(src, 2, 1.0f);
    }

    if (__mvMV_UpdateProgress(src, 0, 0.0f) != 0 || __mvMV_UpdateProgress(dst, 0, 0.0f) != 0)
        return -1;
    for (int i = 0; i < __mvMV_GetNumTracks(dst); i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(dst, i, &t) != 0 ||
            __mvT_InsertGapAtTime(t, dstTime, gap, dstTs) != 0)
            return -1;
    }
    for (int i = 0; i < n; i++) {
        mvTrack t, added;
        if (__mvMV_FindTrackByIndex(src, i, &t) != 0)
            return -1;
        if (onlyEnabled && !__mvT_GetEnable(t))
            continue;
        if (__mvMV_MakeProgressLayer(src, weight) != 0 ||
            __mvMV_MakeProgressLayer(dst, weight) != 0 || _mvMV_AddTrackLike(dst, t, &added) != 0 ||
            __mvT_CopyFramesAtTime(t, time, duration, ts, added, dstTime, dstTs, byReference) != 0)
            return -1;
        copy_settings(t, added);
    }
    int rc = __mvMV_UpdateProgress(src, 2, 1.0f);
    if (__mvMV_UpdateProgress(dst, 2, 1.0f) != 0)
        rc = -1;
    return rc;
}

/* Public calls */

#define CHECK(ok)                                       \
    do {                                                \
        if (!(ok)) {                                    \
            __mvSetErrorDetail("Bad movie or track ID"); \
            return fail(MV_ERR_BAD_ID);                 \
        }                                               \
    } while (0)

int mvDeleteMovieAtTime(mvMovie m, int64_t time, int64_t duration, int32_t ts, int onlyEnabled)
{
    CHECK(__mvIsMovieHandle(m));
    return __mvMV_DeleteAtTime(m, time, duration, ts, onlyEnabled);
}

int mvInsertMovieGapAtTime(mvMovie m, int64_t time, int64_t duration, int32_t ts,
                           int onlyEnabled)
{
    CHECK(__mvIsMovieHandle(m));
    return __mvMV_InsertGapAtTime(m, time, duration, ts, onlyEnabled);
}

int mvScaleMovieAtTime(mvMovie m, int64_t time, int64_t duration, int32_t ts, float factor,
                       int onlyEnabled)
{
    CHECK(__mvIsMovieHandle(m));
    return __mvMV_ScaleAtTime(m, time, duration, ts, factor, onlyEnabled);
}

int mvCopyMovieAtTime(mvMovie src, int64_t time, int64_t duration, int32_t ts, mvMovie dst,
                      int64_t dstTime, int32_t dstTs, int byReference, int onlyEnabled)
{
    CHECK(__mvIsMovieHandle(src) && __mvIsMovieHandle(dst));
    __mvMV_SetCurrentOp(src, 0);
    int rc = __mvMV_MakeProgressLayer(src, 1.0f);
    if (rc == 0 && dst != src) {
        __mvMV_SetCurrentOp(dst, 0);
        rc = __mvMV_MakeProgressLayer(dst, 1.0f);
    }
    if (rc == 0)
        rc = __mvMV_CopyAtTime(src, time, duration, ts, dst, dstTime, dstTs, byReference,
                               onlyEnabled);
    __mvMV_ResetProgress(src);
    __mvMV_ResetProgress(dst);
    return rc;
}

int mvCopyFramesAtTime(mvTrack src, int64_t time, int64_t duration, int32_t ts, mvTrack dst,
                       int64_t dstTime, int32_t dstTs, int byReference)
{
    CHECK(__mvIsTrackHandle(src) && __mvIsTrackHandle(dst));
    mvMovie sm = src->movie, dm = dst->movie;
    __mvMV_SetCurrentOp(sm, 0);
    int rc = __mvMV_MakeProgressLayer(sm, 1.0f);
    if (rc == 0 && dm != sm) {
        __mvMV_SetCurrentOp(dm, 0);
        rc = __mvMV_MakeProgressLayer(dm, 1.0f);
    }
    if (rc == 0)
        rc = __mvT_CopyFramesAtTime(src, time, duration, ts, dst, dstTime, dstTs, byReference);
    __mvMV_ResetProgress(sm);
    __mvMV_ResetProgress(dm);
    return rc;
}

int mvInsertTrackGapAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts)
{
    CHECK(__mvIsTrackHandle(t));
    return __mvT_InsertGapAtTime(t, time, duration, ts);
}

int mvScaleFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts, float factor)
{
    CHECK(__mvIsTrackHandle(t));
    return __mvT_ScaleFramesAtTime(t, time, duration, ts, factor);
}

float mvGetTrackScaleAtTime(mvTrack t, int64_t time, int32_t ts)
{
    if (!__mvIsTrackHandle(t)) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1.0f;
    }
    /* The look-up moves the edit list's cursor, as a player's do. */
    _mvT_LockReads(t, 1);
    float scale = __mvT_GetScaleAtTime(t, time, ts);
    _mvT_LockReads(t, 0);
    return scale;
}
