/* Where the frames of a track start.  A stored file carries its writer's
 * roundings, so frames are placed by the durations the directory holds: an
 * entry of d units holding m frames places its frame j at floor(j x d / m)
 * units from its start (a picture sample lasting several frame periods, or
 * a sound chunk lasting longer than its frames, holds one frame a period).
 * An edit of rate 1 shows the frames whose places lie within the directory
 * time it plays; an empty edit, or one at another rate, shows frames on the
 * clock of the track's rate from its start, those that end within it.
 * Frame k of the track is the k-th frame so shown, edit after edit; its
 * track time is its place mapped through its edit.  Counts per entry and
 * per edit are kept and searched, and rebuilt when the edit list, the
 * directory or the rate change. */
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
    double rate;
    PlacedEntry *entries;
    int32_t entriesBuilt;
    int32_t entriesCapacity;
    int64_t lastDuration;   /* of the last entry built, which may still grow */
    uint64_t generation;
    int32_t dirCount;
    int64_t dirDuration;
    int32_t editScale;
    PlacedEdit *edits;
    size_t editCount;
    size_t editCapacity;
    int64_t total;
    int editsValid;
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
    free(t->places->edits);
    free(t->places);
    t->places = NULL;
}

/* Brings the per-entry counts up to the directory; 0 or -1 (2004). */
static int update_entries(mvTrack t, mvFramePlaces *p, double rate)
{
    mvDirList *dir = t->dirList;
    if (rate != p->rate) {
        p->rate = rate;
        p->entriesBuilt = 0;
    }
    int32_t n = dir->count;
    if (p->entriesBuilt > n)
        p->entriesBuilt = n;
    /* The last entry may have grown since it was counted. */
    if (p->entriesBuilt > 0 && p->entriesBuilt == n &&
        dir->entries[n - 1].duration != p->lastDuration)
        p->entriesBuilt--;
    else if (p->entriesBuilt > 0 && p->entriesBuilt < n)
        p->entriesBuilt--;
    if (p->entriesBuilt == n)
        return 0;
    if (p->entriesCapacity < n + 1) {
        int32_t capacity = dir->capacity > n ? dir->capacity + 1 : n + 1;
        PlacedEntry *grown = realloc(p->entries, (size_t)capacity * sizeof *grown);
        if (grown == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        p->entries = grown;
        p->entriesCapacity = capacity;
    }
    double period = rate > 0.0 ? (double)dir->timeScale / rate : 0.0;
    int32_t i = p->entriesBuilt;
    if (i == 0)
        p->entries[0] = (PlacedEntry){0, 0};
    for (; i < n; i++) {
        const mvDirEntry *e = &dir->entries[i];
        int64_t d = e->duration > 0 ? e->duration : 0;
        p->entries[i + 1].start = p->entries[i].start + d;
        p->entries[i + 1].before = p->entries[i].before + entry_frames(e, period);
    }
    p->entriesBuilt = n;
    p->lastDuration = n > 0 ? dir->entries[n - 1].duration : 0;
    return 0;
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

/* The edit holding frame (0 <= frame < the total). */
static const PlacedEdit *edit_of(const mvFramePlaces *p, int64_t frame)
{
    size_t lo = 0, hi = p->editCount - 1;
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (p->edits[mid].first <= frame)
            lo = mid;
        else
            hi = mid - 1;
    }
    return &p->edits[lo];
}

/* Frames that end within `duration` edit units on the clock of the rate. */
static int64_t clock_frames(int64_t duration, double unitsPerFrame)
{
    if (!(unitsPerFrame > 0.0) || duration <= 0)
        return 0;
    double n = floor((double)duration / unitsPerFrame);
    if (n > (double)INT_MAX)
        return INT_MAX;
    int64_t k = (int64_t)n;
    while (k > 0 && rint((double)k * unitsPerFrame) > (double)duration)
        k--;
    while (k < INT_MAX && rint((double)(k + 1) * unitsPerFrame) <= (double)duration)
        k++;
    return k;
}

static int add_edit(mvFramePlaces *p, const PlacedEdit *e)
{
    if (p->editCount == p->editCapacity) {
        size_t capacity = p->editCapacity ? 2 * p->editCapacity : 8;
        PlacedEdit *grown = realloc(p->edits, capacity * sizeof *grown);
        if (grown == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        p->edits = grown;
        p->editCapacity = capacity;
    }
    p->edits[p->editCount++] = *e;
    return 0;
}

/* Frames a second on the clock: sound is stored one frame per unit of its
 * rate's whole part, so a rate with a fraction (22254.545 Hz) advances time
 * by that part. */
static double clock_rate(mvTrack t)
{
    double r = __mvT_GetRate(t);
    return t->medium == MV_MEDIUM_AUDIO && r >= 1.0 ? trunc(r) : r;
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

/* The track's placed frames, brought up to date; NULL with 2004. */
static mvFramePlaces *placed(mvTrack t)
{
    mvFramePlaces *p = t->places;
    if (p == NULL) {
        p = t->places = calloc(1, sizeof *p);
        if (p == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return NULL;
        }
    }
    mvDirList *dir = t->dirList;
    mvEditList *el = t->editList;
    double rate = clock_rate(t);
    int32_t built = p->entriesBuilt;
    double oldRate = p->rate;
    int64_t oldLast = p->lastDuration;
    if (update_entries(t, p, rate) != 0)
        return NULL;
    if (p->editsValid && p->generation == el->generation && p->dirCount == dir->count &&
        p->dirDuration == dir->duration && p->editScale == el->timeScale && built == dir->count &&
        oldRate == rate && oldLast == p->lastDuration)
        return p;
    p->editsValid = 0;
    p->editCount = 0;
    p->total = 0;
    double unit = units_per_frame(t);
    /* The start offset shows frames on the clock, as an empty edit. */
    int64_t time = el->head.duration;
    PlacedEdit offset = {0, time, -1, 0, clock_frames(time, unit), 0};
    if (offset.count > 0) {
        if (add_edit(p, &offset) != 0)
            return NULL;
        p->total = offset.count;
    }
    for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next) {
        PlacedEdit e = {time, s->duration, -1, p->total, 0, 0};
        if (s->dirTime >= 0 && s->rate == 1.0f) {
            int64_t end;
            if (__builtin_add_overflow(s->dirTime, s->duration, &end))
                end = INT64_MAX;
            e.dirTime = s->dirTime;
            e.firstPlace = places_before(p, s->dirTime);
            e.count = places_before(p, end) - e.firstPlace;
        } else {
            e.count = clock_frames(s->duration, unit);
        }
        if (__builtin_add_overflow(time, s->duration, &time))
            time = INT64_MAX;
        if (e.count <= 0)
            continue;
        if (add_edit(p, &e) != 0)
            return NULL;
        p->total = p->total > INT64_MAX - e.count ? INT64_MAX : p->total + e.count;
    }
    p->generation = el->generation;
    p->dirCount = dir->count;
    p->dirDuration = dir->duration;
    p->editScale = el->timeScale;
    p->editsValid = 1;
    return p;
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
    return _mvFloatToTime(rint((double)frame * e / r));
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
    const PlacedEdit *e = edit_of(p, frame);
    int64_t k = frame - e->first;
    if (e->dirTime < 0)
        return e->trackTime + _mvT_ClockTime(t, k);
    return e->trackTime + (place_time(p, e->firstPlace + k) - e->dirTime);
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

/* What frame k on the clock of an edit from dirTime reads at rate: the
 * directory time __mvEL_GetDirTime maps it to (at most `end`), or for
 * pictures the entry, the picture, at that time. */
static int64_t clock_frame_read(mvTrack t, int64_t dirTime, int64_t end, float rate, int64_t k)
{
    int64_t d;
    if (__builtin_add_overflow(dirTime, _mvEL_PlayedSpan(_mvT_ClockTime(t, k), rate), &d))
        d = INT64_MAX;
    d = d < end ? d : end;
    return t->medium == MV_MEDIUM_IMAGE ? __mvDL_TimeToDataIndex(t->dirList, d) : d;
}

/* Whether frames lo..hi read the same at both rates.  What they read rises
 * (or falls) with the frame, so where both rates read one thing at lo and
 * at hi they read it in between. */
static int rates_agree(mvTrack t, int64_t dirTime, int64_t end, float a, float b, int64_t lo,
                       int64_t hi)
{
    while (lo <= hi) {
        int64_t first = clock_frame_read(t, dirTime, end, a, lo);
        int64_t last = clock_frame_read(t, dirTime, end, a, hi);
        if (first != clock_frame_read(t, dirTime, end, b, lo) ||
            last != clock_frame_read(t, dirTime, end, b, hi))
            return 0;
        if (first == last || hi - lo <= 1)
            return 1;
        int64_t mid = lo + (hi - lo) / 2;
        if (!rates_agree(t, dirTime, end, a, b, lo, mid))
            return 0;
        lo = mid;
    }
    return 1;
}

int _mvT_EditRatesAgree(mvTrack t, int64_t dirTime, int64_t duration, float a, float b)
{
    if (a == b || dirTime < 0)
        return 1;
    int64_t count = clock_frames(duration, units_per_frame(t));
    return rates_agree(t, dirTime, __mvDL_GetDuration(t->dirList), a, b, 0, count - 1);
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
    const PlacedEdit *e = edit_of(p, frame);
    at->left = e->first + e->count - frame;
    if (e->dirTime < 0)
        return 0;
    int64_t g = e->firstPlace + (frame - e->first);
    int32_t a = entry_of(p, g);
    at->entry = a;
    at->inEntry = g - p->entries[a].before;
    at->entryFrames = p->entries[a + 1].before - p->entries[a].before;
    int64_t entryLeft = at->entryFrames - at->inEntry;
    at->entryLeft = entryLeft < at->left ? entryLeft : at->left;
    return 0;
}

int64_t _mvT_FramesBefore(mvTrack t, int64_t time)
{
    mvFramePlaces *p = placed(t);
    if (p == NULL || time <= 0)
        return 0;
    /* Frame times rise with the frame: the first frame at or past time. */
    int64_t lo = 0, hi = p->total;
    if (__mvEL_GetDuration(t->editList) < time) {
        /* Past the end, on the clock. */
        hi = INT_MAX;
    }
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (_mvT_PlacedFrameTime(t, mid) < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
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
