/* Where the frames of a track start.  A stored file carries its writer's
 * roundings, so frames are placed by the durations the directory holds: an
 * entry of d units holding m frames places its frame j at floor(j x d / m)
 * units from its start (a picture sample lasting several frame periods, or
 * a sound chunk lasting longer than its frames, holds one frame a period).
 * An edit of rate 1 shows the frames whose places lie within the directory
 * time it plays; an empty edit, or one at another rate, shows frames on the
 * clock of the track's rate from its start, those that end within it.
 * Frame k of the track is the k-th frame so shown, edit after edit; its
 * track time is its place mapped through its edit.  Counts per entry are
 * kept in a table and those per edit in the edit list's tree, both
 * searched; an edit is counted again when it changes, or when the entries
 * it plays change, and every count when the rate or the time scale does. */
#include "movie/model/track_object.h"

#include "movie/media/image_track.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/sample_directory.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>

typedef struct {
    int64_t start;      /* directory time */
    int64_t before;     /* frames placed in the entries before */
} PlacedEntry;

typedef struct {
    int64_t trackTime;  /* where the edit starts */
    int64_t duration;
    int64_t dirTime;    /* -1: frames on the clock */
    int64_t first;      /* the track's first frame in this edit */
    int64_t count;
    int64_t firstPlace; /* the first place shown (edits of rate 1) */
} PlacedEdit;

struct mvFramePlaces {
    /* The clock rate, kept while the track's parameters are unchanged. */
    uint64_t rateStamp;
    double (*rateOp)(mvTrack);
    double clockRate;
    /* The entry table, and the rate and directory time scale it was
     * placed at. */
    double rate;
    int64_t dirScale;
    PlacedEntry *entries;
    int32_t entriesBuilt;
    int32_t entriesCapacity;
    /* What the edits were counted for. */
    struct mvDirListRec *dir;
    mvEditList *list;
    uint64_t generation;
    int32_t editScale;
    int counted;
    int64_t offset;         /* the start offset and its frames on the clock */
    int64_t offsetCount;
    int64_t total;
    /* The edit last found by frame, kept while the edits stay as counted:
     * reads go from one edit to the next. */
    const mvEditSegment *at;
    int64_t atStart, atFirst;
    uint64_t atGeneration;
};

/* The frames an entry places: its own frames when it lasts their time,
 * rounded to a unit; else one a period of the clock (a picture held over
 * several periods, sound squeezed into fewer units or spread over more). */
static int64_t entry_frames(const mvDirEntry *e, double period)
{
    if (e->duration <= 0 || e->frames <= 0)
        return 0;
    if (!(period > 0.0) || fabs((double)e->duration - (double)e->frames * period) < 1.0)
        return e->frames;
    double periods = floor((double)e->duration / period + 0.5);
    return periods > (double)INT32_MAX ? INT32_MAX : (int64_t)periods;
}

void _mvT_FreeFramePlaces(mvTrack t)
{
    if (t == NULL || t->places == NULL)
        return;
    free(t->places->entries);
    free(t->places);
    t->places = NULL;
}

/* Brings the per-entry counts up to the directory: the entries below the
 * directory's kept count are as they were counted, the later ones are
 * counted again.  Gives the directory time up to which the places stayed
 * (INT64_MAX when none changed), or -1 (2004). */
static int64_t update_entries(mvTrack t, mvFramePlaces *p, double rate)
{
    mvDirList *dir = t->dirList;
    if (rate != p->rate || p->dir != dir || p->dirScale != dir->timeScale) {
        p->rate = rate;
        p->dirScale = dir->timeScale;
        p->entriesBuilt = 0;
    }
    int32_t n = dir->count;
    int32_t built = p->entriesBuilt;
    if (built > dir->keptEntries)
        built = dir->keptEntries;
    if (built > n)
        built = n;
    dir->keptEntries = n;
    if (built == n && built == p->entriesBuilt)
        return INT64_MAX;
    if (p->entriesCapacity < n + 1) {
        int32_t capacity = dir->capacity > n ? dir->capacity + 1 : n + 1;
        PlacedEntry *grown = realloc(p->entries, (size_t)capacity * sizeof *grown);
        if (grown == NULL) {
            p->entriesBuilt = 0;
            dir->keptEntries = 0;
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        p->entries = grown;
        p->entriesCapacity = capacity;
    }
    double period = rate > 0.0 ? (double)dir->timeScale / rate : 0.0;
    if (built == 0)
        p->entries[0] = (PlacedEntry){0, 0};
    for (int32_t i = built; i < n; i++) {
        const mvDirEntry *e = &dir->entries[i];
        int64_t d = e->duration > 0 ? e->duration : 0;
        p->entries[i + 1].start = p->entries[i].start + d;
        p->entries[i + 1].before = p->entries[i].before + entry_frames(e, period);
    }
    p->entriesBuilt = n;
    return p->entries[built].start;
}

int64_t _mvT_EntryPlacesBefore(int64_t duration, int64_t frames, int64_t x)
{
    if (frames <= 0 || duration <= 0 || x <= 0)
        return 0;
    /* Places j with floor(j d / m) < x: j < x m / d. */
    __int128 j = ((__int128)x * frames + duration - 1) / duration;
    return j < frames ? (int64_t)j : frames;
}

int64_t _mvT_EntryPlace(int64_t duration, int64_t frames, int64_t j)
{
    return frames > 0 ? (int64_t)((__int128)j * duration / frames) : 0;
}

/* The frames placed before directory time x. */
static int64_t places_before(const mvFramePlaces *p, int64_t x)
{
    int32_t n = p->entriesBuilt;
    if (n == 0 || x <= 0)
        return 0;
    if (x >= p->entries[n].start)
        return p->entries[n].before;
    /* The last entry starting before x. */
    int32_t lo = 0, hi = n - 1;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo + 1) / 2;
        if (p->entries[mid].start < x)
            lo = mid;
        else
            hi = mid - 1;
    }
    int64_t m = p->entries[lo + 1].before - p->entries[lo].before;
    int64_t d = p->entries[lo + 1].start - p->entries[lo].start;
    return p->entries[lo].before + _mvT_EntryPlacesBefore(d, m, x - p->entries[lo].start);
}

/* The entry holding place g (g below the placed total). */
static int32_t entry_of(const mvFramePlaces *p, int64_t g)
{
    int32_t lo = 0, hi = p->entriesBuilt - 1;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo + 1) / 2;
        if (p->entries[mid].before <= g)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

/* The directory time of place g (g below the placed total). */
static int64_t place_time(const mvFramePlaces *p, int64_t g)
{
    int32_t lo = entry_of(p, g);
    int64_t m = p->entries[lo + 1].before - p->entries[lo].before;
    int64_t d = p->entries[lo + 1].start - p->entries[lo].start;
    return p->entries[lo].start + _mvT_EntryPlace(d, m, g - p->entries[lo].before);
}

int64_t _mvT_ClockUnits(double units, double unitsPerFrame)
{
    double error = fabs(units) * 0x1p-40;
    return _mvFloatToTime(unitsPerFrame < 1.0 ? floor(units + error)
                                              : floor(units + 0.5 + error));
}

/* Frames that end within `duration` edit units on the clock of the rate:
 * frames of a unit or more whose starts, rounded, lie within it, and
 * shorter ones (several start in one unit) whose ends lie within it. */
static int64_t clock_frames(int64_t duration, double unitsPerFrame)
{
    if (!(unitsPerFrame > 0.0) || duration <= 0)
        return 0;
    double n = floor((double)duration / unitsPerFrame);
    if (n > (double)INT_MAX)
        return INT_MAX;
    int64_t k = (int64_t)n;
    double error = (double)duration * 0x1p-40;
    int whole = unitsPerFrame >= 1.0;
#define ENDS_WITHIN(k)                                                                            \
    (whole ? _mvT_ClockUnits((double)(k) * unitsPerFrame, unitsPerFrame) <= duration              \
           : (double)(k) * unitsPerFrame <= (double)duration + error)
    while (k > 0 && !ENDS_WITHIN(k))
        k--;
    while (k < INT_MAX && ENDS_WITHIN(k + 1))
        k++;
#undef ENDS_WITHIN
    return k;
}

/* Frames a second on the clock: sound is stored one frame per unit of its
 * rate's whole part, so a rate with a fraction (22254.545 Hz) advances time
 * by that part. */
static double clock_rate(mvTrack t)
{
    /* Every medium's rate is a value of its parameters: looked up by name
     * once while they stay as they are. */
    mvFramePlaces *p = t->places;
    uint64_t stamp = dmParamsStamp(t->params);
    if (p != NULL && stamp != 0 && p->rateStamp == stamp && p->rateOp == t->ops.GetRate)
        return p->clockRate;
    double r = __mvT_GetRate(t);
    r = t->medium == MV_MEDIUM_AUDIO && r >= 1.0 ? trunc(r) : r;
    if (p != NULL) {
        p->clockRate = r;
        p->rateStamp = stamp;
        p->rateOp = t->ops.GetRate;
    }
    return r;
}

static double units_per_frame(mvTrack t)
{
    double r = clock_rate(t);
    return r > 0.0 ? (double)__mvEL_GetTimeScale(t->editList) / r : 0.0;
}

double _mvT_FramePeriod(mvTrack t)
{
    double rate = clock_rate(t);
    return rate > 0.0 ? (double)t->dirList->timeScale / rate : 0.0;
}

int _mvT_EntryPlacesItsFrames(double period, int64_t duration, int32_t frames)
{
    mvDirEntry e = {.frames = frames, .duration = duration};
    return frames > 0 && entry_frames(&e, period) == frames;
}

int64_t _mvT_EntryPlaceAt(mvTrack t, int entry, int64_t x, int64_t *places)
{
    const mvDirEntry *e = &t->dirList->entries[entry];
    int64_t m = entry_frames(e, _mvT_FramePeriod(t));
    *places = m;
    if (m <= 0)
        return 0;
    int64_t g = _mvT_EntryPlacesBefore(e->duration, m, x);
    if (g >= m || _mvT_EntryPlace(e->duration, m, g) != x)
        g--;
    return g > 0 ? g : 0;
}

/* The frames an edit shows. */
static int64_t edit_count(const mvFramePlaces *p, const mvEditSegment *s, double unit)
{
    int64_t count;
    if (s->dirTime >= 0 && s->rate == 1.0f) {
        int64_t end;
        if (__builtin_add_overflow(s->dirTime, s->duration, &end))
            end = INT64_MAX;
        count = places_before(p, end) - places_before(p, s->dirTime);
    } else {
        count = clock_frames(s->duration, unit);
    }
    return count > 0 ? count : 0;
}

/* The track's placed frames, brought up to date; NULL with 2004. */
static mvFramePlaces *placed(mvTrack t)
{
    mvFramePlaces *p = t->places;
    mvDirList *dir = t->dirList;
    mvEditList *el = t->editList;
    /* Nothing changed since the last count: the common case of reads. */
    if (p != NULL && p->counted && p->generation == el->generation && p->list == el &&
        p->dir == dir && p->entriesBuilt == dir->count && dir->keptEntries == dir->count &&
        p->dirScale == dir->timeScale && p->rateStamp != 0 &&
        p->rateStamp == dmParamsStamp(t->params) && p->rateOp == t->ops.GetRate &&
        p->rate == p->clockRate)
        return p;
    if (p == NULL) {
        p = t->places = calloc(1, sizeof *p);
        if (p == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return NULL;
        }
    }
    double rate = clock_rate(t);
    /* Every edit is counted again for another rate, time scale, directory
     * or edit list; those of rate 1 that play changed places, and the
     * changed edits, are counted again otherwise. */
    int all = !p->counted || rate != p->rate || p->dir != dir || p->list != el ||
              p->editScale != el->timeScale || p->dirScale != dir->timeScale;
    int64_t kept = update_entries(t, p, rate);
    if (kept < 0)
        return NULL;
    p->dir = dir;
    p->list = el;
    p->editScale = el->timeScale;
    if (all)
        _mvEL_RecountAll(el);
    else if (kept != INT64_MAX)
        _mvEL_RecountReaching(el, kept);
    double unit = units_per_frame(t);
    for (mvEditSegment *s; (s = _mvEL_NextRecount(el)) != NULL;) {
        _mvEL_SetShown(el, s, edit_count(p, s, unit));
        p->at = NULL;
    }
    /* The start offset shows frames on the clock, as an empty edit. */
    if (all || p->offset != el->head.duration) {
        p->offset = el->head.duration;
        p->offsetCount = clock_frames(p->offset, unit);
        p->at = NULL;
    }
    p->counted = 1;
    p->generation = el->generation;
    int64_t shown = _mvEL_Shown(el);
    p->total = p->offsetCount > INT64_MAX - shown ? INT64_MAX : p->offsetCount + shown;
    return p;
}

/* The start offset as an edit of frames on the clock. */
static PlacedEdit offset_edit(const mvFramePlaces *p)
{
    return (PlacedEdit){0, p->offset, -1, 0, p->offsetCount, 0};
}

static PlacedEdit edit_from(const mvFramePlaces *p, const mvEditSegment *s, int64_t start,
                            int64_t first)
{
    PlacedEdit e = {start, s->duration, -1, p->offsetCount + first, s->shown, 0};
    if (s->dirTime >= 0 && s->rate == 1.0f) {
        e.dirTime = s->dirTime;
        e.firstPlace = places_before(p, s->dirTime);
    }
    return e;
}

/* The edit holding frame (0 <= frame < the total): the edit last found or
 * the next that shows frames, else searched. */
static PlacedEdit edit_of(mvTrack t, mvFramePlaces *p, int64_t frame)
{
    mvEditList *el = t->editList;
    if (frame < p->offsetCount)
        return offset_edit(p);
    int64_t g = frame - p->offsetCount;
    const mvEditSegment *s = p->atGeneration == el->generation ? p->at : NULL;
    if (s != NULL && g >= p->atFirst) {
        for (int step = 0; step < 4 && s != &el->head; step++) {
            if (g < p->atFirst + s->shown) {
                /* The edit a read comes to next, on its way from memory. */
                __builtin_prefetch(s->next);
                return edit_from(p, s, p->atStart, p->atFirst);
            }
            p->atFirst += s->shown;
            p->atStart += s->duration;
            s = p->at = s->next;
        }
    }
    int64_t start = 0, first = 0;
    s = _mvEL_FindShown(el, g, &start, &first);
    if (s == NULL) {   /* the counts sum to the total: not reached */
        p->at = NULL;
        return (PlacedEdit){__mvEL_GetDuration(el), 0, -1, p->total, 0, 0};
    }
    p->at = s;
    p->atStart = start;
    p->atFirst = first;
    p->atGeneration = el->generation;
    return edit_from(p, s, start, first);
}

/* Where frame k of edit e starts (0 <= k < its count). */
static int64_t time_in_edit(mvTrack t, const mvFramePlaces *p, const PlacedEdit *e, int64_t k)
{
    if (e->dirTime < 0)
        return e->trackTime + _mvT_ClockTime(t, k);
    return e->trackTime + (place_time(p, e->firstPlace + k) - e->dirTime);
}

int _mvT_PlacesFrames(mvTrack t)
{
    if (t == NULL || t->dirList == NULL || t->editList == NULL)
        return 0;
    if (t->medium == MV_MEDIUM_IMAGE)
        return __mvIT_IsImageMedium(t) && !__mvIT_IsMPEG1(t);
    return t->medium == MV_MEDIUM_AUDIO && _mvAT_IsAudioMedium(t);
}

int64_t _mvT_ClockTime(mvTrack t, int64_t frame)
{
    double e = (double)__mvEL_GetTimeScale(t->editList);
    double r = clock_rate(t);
    if (r == e || r == 0.0)
        return frame;
    return _mvT_ClockUnits((double)frame * e / r, e / r);
}

int64_t _mvT_PlacedFrameCount(mvTrack t)
{
    mvFramePlaces *p = placed(t);
    return p ? p->total : -1;
}

int64_t _mvT_PlacedFrameTime(mvTrack t, int64_t frame)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL)
        return -1;
    if (frame < 0)
        return _mvT_ClockTime(t, frame);
    if (frame >= p->total) {
        /* Past the last frame, on the clock from the track's end. */
        int64_t end = __mvEL_GetDuration(t->editList);
        int64_t more = _mvT_ClockTime(t, frame - p->total);
        return end > INT64_MAX - more ? INT64_MAX : end + more;
    }
    PlacedEdit e = edit_of(t, p, frame);
    return time_in_edit(t, p, &e, frame - e.first);
}

int64_t _mvT_EditFrames(mvTrack t, int64_t dirTime, int64_t duration, float rate)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL)
        return -1;
    if (dirTime >= 0 && rate == 1.0f) {
        int64_t end;
        if (__builtin_add_overflow(dirTime, duration, &end))
            end = INT64_MAX;
        return places_before(p, end) - places_before(p, dirTime);
    }
    return clock_frames(duration, units_per_frame(t));
}

/* What frame k on the clock of edit s reads: the directory time
 * __mvEL_GetDirTime maps it to (at most `end`), or for pictures the entry,
 * the picture, at that time. */
static int64_t clock_frame_read(mvTrack t, const mvEditSegment *s, int64_t end, int64_t k)
{
    int64_t d = _mvEL_PlayedAt(s, _mvT_ClockTime(t, k));
    d = d < end ? d : end;
    return t->medium == MV_MEDIUM_IMAGE ? __mvDL_TimeToDataIndex(t->dirList, d) : d;
}

/* Whether frames lo..hi read the same in both edits.  What they read rises
 * (or falls) with the frame, so where both read one thing at lo and at hi
 * they read it in between. */
static int reads_agree(mvTrack t, const mvEditSegment *a, const mvEditSegment *b, int64_t end,
                       int64_t lo, int64_t hi)
{
    while (lo <= hi) {
        int64_t first = clock_frame_read(t, a, end, lo);
        int64_t last = clock_frame_read(t, a, end, hi);
        if (first != clock_frame_read(t, b, end, lo) || last != clock_frame_read(t, b, end, hi))
            return 0;
        if (first == last || hi - lo <= 1)
            return 1;
        int64_t mid = lo + (hi - lo) / 2;
        if (!reads_agree(t, a, b, end, lo, mid))
            return 0;
        lo = mid;
    }
    return 1;
}

int _mvT_EditReadsAgree(mvTrack t, const mvEditSegment *s, int64_t dirTime, float rate)
{
    if (s->dirTime < 0 || (s->dirTime == dirTime && s->rate == rate && s->phase == 0))
        return 1;
    if (dirTime < 0)
        return 0;
    mvEditSegment b = {.duration = s->duration, .dirTime = dirTime, .rate = rate};
    int64_t count = clock_frames(s->duration, units_per_frame(t));
    return reads_agree(t, s, &b, __mvDL_GetDuration(t->dirList), 0, count - 1);
}

int _mvT_EditReadRates(mvTrack t, const mvEditSegment *s, int64_t dirTime, double *lo, double *hi)
{
    mvDirList *dl = t->dirList;
    int64_t end = __mvDL_GetDuration(dl);
    int64_t count = clock_frames(s->duration, units_per_frame(t));
    int entries = __mvDL_GetNumDataIndex(dl);
    *lo = 0.0;
    *hi = INFINITY;
    if (t->medium != MV_MEDIUM_IMAGE || s->dirTime < 0 || dirTime < 0 || dirTime >= end)
        return -1;
    for (int64_t k = 0; k < count && *lo < *hi; k++) {
        /* The picture the frame shows, and the directory times that show it. */
        int picture = (int)clock_frame_read(t, s, end, k);
        int64_t from = picture < 0 ? end : __mvDL_DataIndexToTime(dl, picture);
        int64_t to = picture < 0 || picture + 1 >= entries ? INT64_MAX
                                                           : __mvDL_DataIndexToTime(dl, picture + 1);
        if (from < 0 || to < 0)
            return -1;
        int64_t x = _mvT_ClockTime(t, k);
        if (x <= 0) {
            if (dirTime < from || dirTime >= to)
                *hi = 0.0;
            continue;
        }
        /* dirTime + x r rounded lies in [from, to). */
        *lo = fmax(*lo, ((double)(from - dirTime) - 0.5) / (double)x);
        if (to != INT64_MAX)
            *hi = fmin(*hi, ((double)(to - 1 - dirTime) + 0.5) / (double)x);
    }
    return 0;
}

int _mvT_PlacesAround(mvTrack t, int64_t dirTime, int64_t *before, int64_t *after)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL)
        return -1;
    int64_t g = places_before(p, dirTime);
    int64_t all = p->entriesBuilt > 0 ? p->entries[p->entriesBuilt].before : 0;
    *before = g > 0 ? place_time(p, g - 1) : -1;
    *after = g < all ? place_time(p, g) : -1;
    return 0;
}

int _mvT_FrameAt(mvTrack t, int64_t frame, mvFrameAt *at)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL)
        return -1;
    *at = (mvFrameAt){-1, 0, 0, 0, 0};
    if (frame < 0 || frame >= p->total)
        return 0;
    PlacedEdit e = edit_of(t, p, frame);
    at->left = e.first + e.count - frame;
    if (e.dirTime < 0)
        return 0;
    int64_t g = e.firstPlace + (frame - e.first);
    int32_t a = entry_of(p, g);
    at->entry = a;
    at->inEntry = g - p->entries[a].before;
    at->entryFrames = p->entries[a + 1].before - p->entries[a].before;
    int64_t entryLeft = at->entryFrames - at->inEntry;
    at->entryLeft = entryLeft < at->left ? entryLeft : at->left;
    return 0;
}

int _mvT_EditFramesAt(mvTrack t, int64_t time, int64_t *first, int64_t *count)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL)
        return -1;
    int64_t start = 0, shown = 0;
    const mvEditSegment *s = _mvEL_FindShownAt(t->editList, time, &start, &shown);
    *first = s ? p->offsetCount + shown : p->total;
    *count = s ? s->shown : 0;
    return 0;
}

/* The first frame at or past time, frame times rising with the frame, by
 * halving [lo, hi). */
static int64_t first_frame_at(mvTrack t, int64_t time, int64_t lo, int64_t hi)
{
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (_mvT_PlacedFrameTime(t, mid) < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int64_t _mvT_FramesBefore(mvTrack t, int64_t time)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL || time <= 0)
        return 0;
    mvEditList *el = t->editList;
    if (__mvEL_GetDuration(el) < time)   /* past the end, on the clock */
        return first_frame_at(t, time, 0, INT_MAX);
    /* The frames of the edits before the one holding time - 1 start
     * before it, those of the edits after that one at or after time: only
     * that edit's frames are looked at, and the frames on both sides of
     * the answer confirm it. */
    PlacedEdit e;
    if (time - 1 < p->offset) {
        e = offset_edit(p);
    } else {
        int64_t start = 0, first = 0;
        const mvEditSegment *s = _mvEL_FindShownAt(el, time - 1, &start, &first);
        if (s == NULL)
            return first_frame_at(t, time, 0, p->total);
        e = edit_from(p, s, start, first);
    }
    int64_t lo = 0, hi = e.count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (time_in_edit(t, p, &e, mid) < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    int64_t answer = e.first + lo;
    if ((answer > 0 && _mvT_PlacedFrameTime(t, answer - 1) >= time) ||
        (answer < p->total && _mvT_PlacedFrameTime(t, answer) < time))
        return first_frame_at(t, time, 0, p->total);
    return answer;
}

int _mvT_WholeUnits(mvTrack t, int64_t first, int64_t last, mvUnitSpan *span)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL)
        return -1;
    first = first < 0 ? 0 : first > p->total ? p->total : first;
    last = last < first ? first : last > p->total ? p->total : last;
    span->start = _mvT_PlacedFrameTime(t, first);
    span->end = _mvT_PlacedFrameTime(t, last);
    if (span->start < 0 || span->end < 0)
        return -1;
    span->from = _mvT_FramesBefore(t, span->start);
    span->to = _mvT_FramesBefore(t, span->end);
    /* Frame `last` shares its unit with frames before it: the unit goes. */
    if (span->to < last)
        span->to = _mvT_FramesBefore(t, ++span->end);
    return 0;
}
