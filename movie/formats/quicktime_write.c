/* QuickTime movies: writing the header of a changed movie.  The media are
 * already in the file; what is written here is the "moov" atom that
 * describes every track, and for a single-fork file the "mdat" atom header
 * at offset 0 that wraps the media.  A dual-fork movie gets its "moov" atom
 * as a 'moov' resource instead.
 *
 * The "moov" atom is built in memory first, so every value that does not
 * fit its field, every track that cannot be described and every lack of
 * memory ends the write before anything reaches the file; the "mdat"
 * header is written last. */
#include "movie/formats/file_formats.h"

#include "movie/media/pixels.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "movie/playback/player_list.h"
#include "okds/okbytes.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Seconds from 1 January 1904 to 1 January 1970. */
#define MAC_EPOCH_OFFSET 2082844800u
#define MAX_DEPTH 32

/* Writer state: one per write. */
typedef struct QtWriter {
    unsigned char *p;
    size_t n, capacity;
    size_t open[MAX_DEPTH];     /* where each open atom's size field lies */
    int depth;
    int error;                  /* first failure, 0 while all is well */
    uint32_t now;               /* Mac time of this write */
} QtWriter;

static int w_fail(QtWriter *w, int code)
{
    if (w->error == 0)
        w->error = code;
    return -1;
}

static unsigned char *w_room(QtWriter *w, size_t n)
{
    if (w->error)
        return NULL;
    if (w->capacity - w->n < n) {
        size_t want = w->capacity ? w->capacity : 4096;
        while (want - w->n < n) {
            if (want > SIZE_MAX / 2) {
                w_fail(w, MV_ERR_NO_MEMORY);
                return NULL;
            }
            want *= 2;
        }
        unsigned char *grown = realloc(w->p, want);
        if (grown == NULL) {
            w_fail(w, MV_ERR_NO_MEMORY);
            return NULL;
        }
        w->p = grown;
        w->capacity = want;
    }
    unsigned char *at = w->p + w->n;
    w->n += n;
    return at;
}

static void w8(QtWriter *w, unsigned v)
{
    unsigned char *p = w_room(w, 1);
    if (p)
        *p = (unsigned char)v;
}

static void w16(QtWriter *w, unsigned v)
{
    unsigned char *p = w_room(w, 2);
    if (p)
        okPutBE16(p, (uint16_t)v);
}

static void w24(QtWriter *w, uint32_t v)
{
    unsigned char *p = w_room(w, 3);
    if (p) {
        p[0] = (unsigned char)(v >> 16);
        p[1] = (unsigned char)(v >> 8);
        p[2] = (unsigned char)v;
    }
}

static void w32(QtWriter *w, uint32_t v)
{
    unsigned char *p = w_room(w, 4);
    if (p)
        okPutBE32(p, v);
}

/* A time, offset or size for a 32-bit field: refused when it does not fit. */
static void w32u(QtWriter *w, int64_t v)
{
    if (v < 0 || v > (int64_t)UINT32_MAX) {
        w_fail(w, MV_ERR_PARAM_RANGE);
        return;
    }
    w32(w, (uint32_t)v);
}

static void w_type(QtWriter *w, const char type[4])
{
    unsigned char *p = w_room(w, 4);
    if (p)
        memcpy(p, type, 4);
}

/* One length byte and the characters. */
static void w_pstring(QtWriter *w, const char *s)
{
    size_t n = strlen(s);
    if (n > 255) {
        w_fail(w, MV_ERR_PARAM_RANGE);
        return;
    }
    w8(w, (unsigned)n);
    unsigned char *p = w_room(w, n);
    if (p)
        memcpy(p, s, n);
}

/* A 32-byte name: length byte, at most 31 characters, zero fill. */
static void w_name32(QtWriter *w, const char *s)
{
    size_t n = strlen(s);
    if (n > 31)
        n = 31;
    unsigned char *p = w_room(w, 32);
    if (p) {
        memset(p, 0, 32);
        p[0] = (unsigned char)n;
        memcpy(p + 1, s, n);
    }
}

static void begin(QtWriter *w, const char type[4])
{
    if (w->error)
        return;
    if (w->depth == MAX_DEPTH) {
        w_fail(w, MV_ERR_INTERNAL);
        return;
    }
    w->open[w->depth++] = w->n;
    w32(w, 0);
    w_type(w, type);
}

static void end(QtWriter *w)
{
    if (w->error)
        return;
    size_t at = w->open[--w->depth];
    if (w->n - at > UINT32_MAX) {
        w_fail(w, MV_ERR_PARAM_RANGE);
        return;
    }
    okPutBE32(w->p + at, (uint32_t)(w->n - at));
}

/* A 32-bit count written later at the position returned. */
static size_t placeholder(QtWriter *w)
{
    size_t at = w->n;
    w32(w, 0);
    return at;
}

static void fill_in(QtWriter *w, size_t at, uint32_t v)
{
    if (!w->error)
        okPutBE32(w->p + at, v);
}

/* Fixed-point fields: the value scaled and truncated to 32 bits. */
static uint32_t fixed(double v, double scale)
{
    double s = v * scale;
    if (s >= 2147483647.0)
        return 0x7FFFFFFFu;
    if (s <= -2147483648.0)
        return 0x80000000u;
    return (uint32_t)(int32_t)s;
}

static uint16_t volume16(double v, int enabled)
{
    int32_t x = (int32_t)(v * 256.0);
    if (x > 32767)
        x = 32767;
    return (uint16_t)(int16_t)(enabled ? x : -x);
}

/* The library's m[row][column] as the file's {a b u; c d v; tx ty w}. */
static void w_matrix(QtWriter *w, const float m[9])
{
    w32(w, fixed(m[0], 65536.0));       /* a = m[0][0] */
    w32(w, fixed(m[3], 65536.0));       /* b = m[1][0] */
    w32(w, fixed(m[6], 1073741824.0));  /* u = m[2][0] */
    w32(w, fixed(m[1], 65536.0));       /* c = m[0][1] */
    w32(w, fixed(m[4], 65536.0));       /* d = m[1][1] */
    w32(w, fixed(m[7], 1073741824.0));  /* v = m[2][1] */
    w32(w, fixed(m[2], 65536.0));       /* tx = m[0][2] */
    w32(w, fixed(-m[5], 65536.0));      /* ty = -m[1][2] */
    w32(w, fixed(m[8], 1073741824.0));  /* w = m[2][2] */
}

/* Atoms */

/* A movie gets its time scale from its first track; one without tracks is
 * written with 600 units a second, since a time scale of 0 is no movie. */
static int32_t movie_scale(mvMovie m)
{
    int32_t ts = __mvMV_GetTimeScale(m);
    return ts > 0 ? ts : 600;
}

static void w_mvhd(QtWriter *w, mvMovie m, int32_t ts)
{
    begin(w, "mvhd");
    w32(w, 0);
    w32(w, w->now);
    w32(w, w->now);
    w32u(w, ts);
    w32u(w, __mvMV_GetDuration(m, ts));
    /* A player's commands set these while it shows the movie. */
    _mvPB_LockCopies(1);
    double speed = __mvMV_GetPlaySpeed(m);
    int audio = __mvMV_GetEnableAudio(m);
    _mvPB_LockCopies(0);
    w32(w, fixed(speed, 65536.0));
    w16(w, volume16(__mvMV_GetPlayVolume(m), audio));
    w16(w, 0);
    w32(w, 0);
    w32(w, 0);
    float matrix[9];
    __mvMV_GetMatrix2d(m, matrix);
    w_matrix(w, matrix);
    int64_t previewStart = 0, previewDuration = 0, selStart = 0, selDuration = 0;
    __mvMV_GetPreviewTime(m, &previewStart, &previewDuration, ts);
    __mvMV_GetSelectionTime(m, &selStart, &selDuration, ts);
    w32u(w, previewStart);
    w32u(w, previewDuration);
    w32u(w, __mvMV_GetGalleryTime(m, ts));
    w32u(w, selStart);
    w32u(w, selDuration);
    w32u(w, __mvMV_GetCurrentTime(m, ts));
    w32u(w, __mvMV_GetNextTrackId(m));
    end(w);
}

static void w_tkhd(QtWriter *w, mvTrack t, int32_t movieScale)
{
    int enabled = __mvT_GetEnable(t) ? 1 : 0;
    begin(w, "tkhd");
    w32(w, 14u + (uint32_t)enabled);
    w32(w, w->now);
    w32(w, w->now);
    w32u(w, __mvT_GetTrackId(t));
    w32(w, 0);
    w32u(w, __mvT_GetDuration(t, movieScale));
    w32(w, 0);
    w32(w, 0);
    w16(w, (uint16_t)(int16_t)__mvT_GetLayer(t));
    w16(w, 0);
    w16(w, volume16(__mvT_GetPlayVolume(t), enabled));
    w16(w, 0);
    float matrix[9];
    __mvT_GetMatrix2d(t, matrix);
    w_matrix(w, matrix);
    w32(w, fixed(__mvT_GetDisplayWidth(t), 65536.0));
    w32(w, fixed(__mvT_GetDisplayHeight(t), 65536.0));
    end(w);
}

/* The shortest length in the movie's time scale that a reader, converting
 * it to the track's time scale rounded to nearest, takes as at least
 * `length` track units: an edit so written still holds every frame and
 * sample it had, and one read from a file (a whole number of the movie's
 * units) is written as it was. */
static int64_t movie_length_up(int64_t length, int32_t track, int32_t movie)
{
    if (track == movie || track <= 0 || movie <= 0 || length <= 0)
        return mvConvertTime(length, track, movie);
    /* d x track / movie > length - 1/2 from just above this on. */
    __int128 d = ((__int128)2 * length - 1) * movie / ((__int128)2 * track) - 1;
    if (d > INT64_MAX - 4)
        return INT64_MAX;
    d = d < 0 ? 0 : d;
    for (int i = 0; i < 4 && mvConvertTime((int64_t)d, movie, track) < length; i++)
        d++;
    return (int64_t)d;
}

/* Whether a picture edit of d movie units from dirTime, read back in the
 * track's units rounded to nearest (ties to even as here, or away from zero
 * as ffmpeg rounds), ends past the frame place `before` and not past the
 * place `after` (-1: none): it shows just the frames that start in it. */
static int edit_shows(int64_t d, int64_t dirTime, int64_t before, int64_t after, int32_t track,
                      int32_t movie)
{
    int64_t even = mvConvertTime(d, movie, track);
    int64_t away = (int64_t)(((__int128)2 * d * track + movie) / ((__int128)2 * movie));
    for (int i = 0; i < 2; i++) {
        int64_t end = dirTime + (i == 0 ? even : away);
        if (end <= before || (after >= 0 && end > after))
            return 0;
    }
    return 1;
}

/* An edit as the file holds it: its length in the movie's units, where it
 * starts in the media (-1: an empty edit) and its rate in 16.16 fixed
 * point, beside the track's edit it stands for (its length in the track's
 * units and its rate).  The start offset is an empty edit. */
typedef struct QtEdit {
    int64_t length, dirTime, duration;
    uint32_t rate;
    float trackRate;
    const mvEditSegment *seg;   /* the track's edit (none for the offset) */
    /* How much later than here a reader puts the frames after it, in
     * track units, and how much of that is its own (its length rounded to
     * the movie's units). */
    int64_t away, moved;
    /* edit_start's quality for it; for a piece of the track's edit
     * (split_edit), that piece, which seg points to once the edits are
     * all made. */
    int quality, isPiece;
    mvEditSegment piece;
} QtEdit;

/* Whether an edit of 16.16 rate r from `at`, `length` movie units long,
 * read back shows the frames of edit s: as many, each reading what it
 * reads in `like` (s, or s as from where it starts), and, unless `shorter`
 * is allowed, lasting as long (a reader ends an edit where its media end):
 * the frames after it stay where they were. */
static int edit_reads_as(mvTrack t, const mvEditSegment *s, const mvEditSegment *like,
                         int picture, int64_t length, int32_t movieScale, int64_t at, uint32_t r,
                         int shorter)
{
    float rate = _mvQT_EditRate(r);
    int64_t d = _mvQT_EditLength(__mvT_DirList(t), picture, length, at, rate, movieScale);
    return d >= 0 && (shorter || d >= s->duration) &&
           _mvT_EditFrames(t, at, d, rate) == _mvT_EditFrames(t, s->dirTime, s->duration, s->rate) &&
           _mvT_EditReadsAgree(t, like, at, rate);
}

/* Where an edit `length` movie units long starts in the file and its
 * 16.16 rate: an edit of rate 1 as it is; one at another rate from its
 * start, or a unit off, at its rate truncated, or the next rate up, or a
 * slower rate where it reaches the end of its media, or for pictures a
 * rate between those at which each frame shows its picture, whichever
 * shows as many frames and reads what the edit reads at each: 2 where it
 * lasts as long, else 1 where cut short where its media end.  Else 0, and
 * (an edit cut from a longer one plays on as that one did, which a file
 * holding whole units at the start of an edit's clock may read a unit off)
 * as the edit would from where it starts where that holds. */
static int edit_start(mvTrack t, const mvEditSegment *s, int picture, int64_t length,
                      int32_t movieScale, int64_t *dirTime, uint32_t *rate)
{
    uint32_t down = fixed(s->rate, 65536.0);
    *dirTime = s->dirTime;
    *rate = down;
    if (s->dirTime < 0 || s->rate == 1.0f || s->duration <= 0 || !_mvT_PlacesFrames(t) ||
        down >= 0x7FFFFFFFu)
        return 2;
    static const int64_t moves[] = {0, -1, 1};
    mvEditSegment plain = *s;
    plain.phase = 0;
    int64_t media = __mvDL_GetDuration(__mvT_DirList(t));
    /* Passes: as long by the rates near its own, by the rates that read
     * its pictures, then each cut short; then as from where it starts. */
    for (int pass = 0; pass < 6; pass++) {
        int shorter = pass == 2 || pass == 3 || pass == 5, range = pass == 1 || pass == 3;
        const mvEditSegment *like = pass >= 4 ? &plain : s;
        for (size_t i = 0; i < sizeof moves / sizeof moves[0]; i++) {
            int64_t at = s->dirTime + moves[i];
            plain.dirTime = at;
            if (at < 0 || at >= media)
                continue;
            uint32_t rates[5];
            int n = 0;
            if (range) {
                /* The 16.16 rate nearest its own in (lo, hi), and the
                 * ones beside it (single precision may round them out). */
                double lo, hi;
                if (_mvT_EditReadRates(t, s, at, &lo, &hi) != 0 || !(lo < hi))
                    continue;
                double first = floor(lo * 65536.0) + 1.0, last = ceil(hi * 65536.0) - 1.0;
                if (last > (double)0x7FFFFFFE)
                    last = (double)0x7FFFFFFE;
                if (first > last || last < 1.0)
                    continue;
                double r = fmin(fmax((double)down, first), last);
                rates[n++] = (uint32_t)r;
                if (r - 1.0 >= first)
                    rates[n++] = (uint32_t)r - 1;
                if (r + 1.0 <= last)
                    rates[n++] = (uint32_t)r + 1;
            } else {
                /* Besides the rate and the next one up, the fastest that
                 * still plays its whole length before the media end where
                 * an edit reaching the end would be cut short: the reads
                 * at its frames may stay. */
                rates[n++] = down;
                rates[n++] = down + 1;
                int64_t fit = (int64_t)((__int128)(media - at) * 65536 / s->duration);
                for (int64_t k = 0; k < 3; k++)
                    if (fit - k > 0 && fit - k < (int64_t)down)
                        rates[n++] = (uint32_t)(fit - k);
            }
            for (int k = 0; k < n; k++)
                if (edit_reads_as(t, s, like, picture, length, movieScale, at, rates[k], shorter)) {
                    *dirTime = at;
                    *rate = rates[k];
                    return pass >= 4 ? 0 : shorter ? 1 : 2;
                }
        }
    }
    return 0;
}

/* The length in the movie's units written for an edit of `duration` track
 * units from dirTime (-1: empty) at rate. */
static int64_t edit_length(mvTrack t, int picture, int64_t duration, int64_t dirTime, float rate,
                           int32_t trackScale, int32_t movieScale)
{
    /* An edit that plays media is rounded up to the movie's unit, so that
     * read back it still holds every frame and sample it had (a reader
     * ends it at the media's end); an empty one to nearest. */
    int64_t d = dirTime >= 0 ? movie_length_up(duration, trackScale, movieScale)
                             : mvConvertTime(duration, trackScale, movieScale);
    /* A picture edit rounded up may reach the start of a frame it does not
     * show, and a reader would show it: it ends in its last frame instead
     * (a reader takes it to that frame's end). */
    int64_t before, after;
    if (picture && rate == 1.0f && dirTime >= 0 &&
        _mvT_PlacesAround(t, dirTime + duration, &before, &after) == 0 &&
        !edit_shows(d, dirTime, before, after, trackScale, movieScale))
        for (int64_t k = d - 1; k > 0 && k >= d - 4; k--)
            if (edit_shows(k, dirTime, before, after, trackScale, movieScale)) {
                d = k;
                break;
            }
    return d;
}

static int edit_held(mvTrack t, int picture, const QtEdit *e, int32_t movieScale);

/* The track units a reader takes edit e to last (0: it drops it). */
static int64_t edit_read_length(mvTrack t, const QtEdit *e, int32_t movieScale)
{
    int picture = __mvT_GetMedium(t) == MV_MEDIUM_IMAGE;
    int64_t d = e->length <= 0 ? 0
                               : _mvQT_EditLength(__mvT_DirList(t), picture, e->length,
                                                  e->dirTime, _mvQT_EditRate(e->rate), movieScale);
    return d > 0 ? d : 0;
}

static int64_t magnitude(int64_t x) { return x < 0 ? -x : x; }

/* How well edit e stands for the track's edit in a file: 2 where its
 * frames read what they read (edit_start's quality above 0), 1 where it
 * holds its frames as far as a file can (edit_held), else 0. */
static int edit_kind(mvTrack t, const QtEdit *e, int quality, int32_t movieScale)
{
    int held = edit_held(t, __mvT_GetMedium(t) == MV_MEDIUM_IMAGE, e, movieScale);
    if (e->dirTime < 0 || e->trackRate == 1.0f)
        return held ? 2 : 0;
    return quality > 0 ? 2 : held;
}

/* Edit s written: its length rounded up to the movie's unit, so that read
 * back it holds its frames (edit_length), where it starts and its rate
 * (edit_start).  An edit so rounded alone, or taken by a reader to the end
 * of the picture it ends in, moves the frames after it later by up to a
 * unit of the movie, and so each such edit: it is written a unit shorter
 * or longer where that keeps them within a unit of where they are, nearer
 * than it, and it stands for the edit as well.  One that does not hold its
 * frames is left to a finer time scale (written_scale).  *drift: how much
 * later the frames after the edits so far start in the file, in track
 * units (NULL: not kept). */
static QtEdit edit_written(mvTrack t, const mvEditSegment *s, int picture, int32_t trackScale,
                           int32_t movieScale, int64_t *drift)
{
    int64_t d = edit_length(t, picture, s->duration, s->dirTime, s->rate, trackScale,
                            movieScale);
    QtEdit e = {.length = d, .dirTime = s->dirTime, .duration = s->duration, .trackRate = s->rate,
                .seg = s};
    int quality = edit_start(t, s, picture, d, movieScale, &e.dirTime, &e.rate);
    e.quality = quality;
    if (drift == NULL)
        return e;
    int64_t off = *drift + edit_read_length(t, &e, movieScale) - s->duration;
    if (off != 0) {
        int64_t unit = trackScale > movieScale ? trackScale / movieScale : 1;
        int kind = edit_kind(t, &e, quality, movieScale);
        for (int64_t step = -1; step <= 1; step += 2) {
            QtEdit other = e;
            other.length = d + step;
            if (other.length <= 0)
                continue;
            int q = edit_start(t, s, picture, other.length, movieScale, &other.dirTime, &other.rate);
            int64_t moved = *drift + edit_read_length(t, &other, movieScale) - s->duration;
            if (magnitude(moved) > unit)
                continue;
            int k = edit_kind(t, &other, q, movieScale);
            if (k > kind || (k == kind && (magnitude(off) > unit || magnitude(moved) < magnitude(off)))) {
                e = other;
                off = moved;
                kind = k;
                quality = q;
            }
        }
    }
    e.moved = off - *drift;
    e.away = *drift = off;
    e.quality = quality;
    return e;
}

/* The picture frame k of edit s (on the clock from its start) shows. */
static int64_t picture_read(mvTrack t, const mvEditSegment *s, int64_t k)
{
    mvDirList *dl = __mvT_DirList(t);
    int64_t end = __mvDL_GetDuration(dl), d = _mvEL_PlayedAt(s, _mvT_ClockTime(t, k));
    return __mvDL_TimeToDataIndex(dl, d < end ? d : end);
}

/* Frames [a, b) of picture edit s (count frames) as an edit of their own,
 * written after the edits so far (*drift as edit_written keeps it): 1
 * where the file's edit shows each frame's picture, with *e, else 0. */
static int edit_piece(mvTrack t, const mvEditSegment *s, int64_t a, int64_t b, int64_t count,
                      int32_t trackScale, int32_t movieScale, int64_t *drift, QtEdit *e)
{
    int64_t from = a == 0 ? 0 : _mvT_ClockTime(t, a);
    int64_t to = b >= count ? s->duration : _mvT_ClockTime(t, b);
    if (from < 0 || to <= from || to > s->duration)
        return 0;
    mvEditSegment piece = *s;
    piece.duration = to - from;
    piece.dirTime = _mvEL_PlayedAt(s, from);
    piece.phase = s->phase + from;
    if (_mvT_EditFrames(t, piece.dirTime, piece.duration, piece.rate) != b - a)
        return 0;
    int64_t moved = drift ? *drift : 0;
    QtEdit p = edit_written(t, &piece, 1, trackScale, movieScale, drift ? &moved : NULL);
    if (p.quality <= 0)
        return 0;
    mvEditSegment file = {.duration = piece.duration, .dirTime = p.dirTime,
                          .rate = _mvQT_EditRate(p.rate)};
    for (int64_t k = 0; k < b - a; k++)
        if (picture_read(t, &file, k) != picture_read(t, s, a + k))
            return 0;
    p.isPiece = 1;
    p.piece = piece;
    p.seg = NULL;
    *e = p;
    if (drift)
        *drift = moved;
    return 1;
}

/* Picture edit s, where no one edit of a file shows each of its frames'
 * pictures, as consecutive edits that do, lasting as long in all: each
 * the longest from where the last ends (most frames, searched as if fewer
 * always do).  Their count, written at (*e)[used] on (*room edits long,
 * grown as they need), 0 where even single frames do not, or -1 (no
 * memory). */
static int64_t split_edit(mvTrack t, const mvEditSegment *s, int32_t trackScale,
                          int32_t movieScale, int64_t *drift, QtEdit **e, size_t *room, size_t used)
{
    int64_t count = _mvT_EditFrames(t, s->dirTime, s->duration, s->rate);
    if (count < 2)
        return 0;
    int64_t pieces = 0, kept = drift ? *drift : 0;
    for (int64_t a = 0; a < count; pieces++) {
        if (used + (size_t)pieces == *room) {
            size_t more = *room * 2 + 16;
            QtEdit *grown = more > SIZE_MAX / sizeof *grown ? NULL : realloc(*e, more * sizeof *grown);
            if (grown == NULL)
                return -1;
            memset(grown + *room, 0, (more - *room) * sizeof *grown);
            *e = grown;
            *room = more;
        }
        QtEdit *at = *e + used + pieces;
        int64_t d = kept;
        if (edit_piece(t, s, a, count, count, trackScale, movieScale, drift ? &d : NULL, at)) {
            kept = d;
            a = count;
            continue;
        }
        int64_t good = a + 1, past = count;
        d = kept;
        if (!edit_piece(t, s, a, good, count, trackScale, movieScale, drift ? &d : NULL, at))
            return 0;
        while (past - good > 1) {
            int64_t mid = good + (past - good) / 2;
            int64_t m = kept;
            QtEdit trial;
            if (edit_piece(t, s, a, mid, count, trackScale, movieScale, drift ? &m : NULL, &trial)) {
                good = mid;
                d = m;
                *at = trial;
            } else {
                past = mid;
            }
        }
        kept = d;
        a = good;
    }
    if (drift)
        *drift = kept;
    return pieces;
}

/* The track's edits in movieScale, the start offset first, with those of
 * no whole unit there (they are not written): their count, or -1 with the
 * error in w. */
static int64_t track_edits(QtWriter *w, mvTrack t, int32_t movieScale, QtEdit **out)
{
    mvEditList *el = __mvT_EditList(t);
    int32_t trackScale = __mvEL_GetTimeScale(el);
    int picture = _mvT_PlacesFrames(t) && __mvDL_GetTimeScale(__mvT_DirList(t)) == trackScale;
    size_t n = 1;
    for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next)
        n++;
    QtEdit *e = *out = calloc(n, sizeof *e);
    if (e == NULL)
        return w_fail(w, MV_ERR_NO_MEMORY);
    size_t room = n;
    int64_t count = 0, offset = __mvEL_GetOffset(el), drift = 0;
    /* A reader reads the edits on the directory's time scale. */
    int keep = trackScale == __mvDL_GetTimeScale(__mvT_DirList(t));
    if (offset > 0) {
        e[count] = (QtEdit){.length = __mvT_GetOffset(t, movieScale), .dirTime = -1,
                            .duration = offset, .rate = 65536, .trackRate = 1.0f};
        drift = edit_read_length(t, &e[count], movieScale) - offset;
        e[count].away = e[count].moved = keep ? drift : 0;
        count++;
    }
    int image = picture && __mvT_GetMedium(t) == MV_MEDIUM_IMAGE;
    for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next) {
        if (s->duration <= 0)
            continue;
        int64_t before = drift;
        QtEdit one = edit_written(t, s, picture, trackScale, movieScale, keep ? &drift : NULL);
        if (one.quality == 0 && image && s->dirTime >= 0 && s->rate != 1.0f) {
            /* No one edit shows its pictures: consecutive pieces may. */
            int64_t later = before;
            int64_t pieces = split_edit(t, s, trackScale, movieScale, keep ? &later : NULL, out,
                                        &room, (size_t)count);
            e = *out;
            if (pieces < 0) {
                free(e);
                *out = NULL;
                return w_fail(w, MV_ERR_NO_MEMORY);
            }
            if (pieces > 0) {
                count += pieces;
                drift = later;
                continue;
            }
        }
        if ((size_t)count == room) {   /* pieces took the room */
            QtEdit *grown = room > SIZE_MAX / 2 / sizeof *grown ? NULL
                                                                : realloc(e, 2 * room * sizeof *grown);
            if (grown == NULL) {
                free(e);
                *out = NULL;
                return w_fail(w, MV_ERR_NO_MEMORY);
            }
            *out = e = grown;
            room *= 2;
        }
        e[count++] = one;
    }
    for (int64_t k = 0; k < count; k++)
        if (e[k].isPiece)
            e[k].seg = &e[k].piece;
    return count;
}

/* Whether our reader takes edit e as showing the frames it shows (as
 * many, at the same places or reading the same times on the clock), and
 * an edit of rate 1 also rounded to nearest with ties away from zero, as
 * ffmpeg rounds. */
static int edit_held(mvTrack t, int picture, const QtEdit *e, int32_t movieScale)
{
    mvDirList *dl = __mvT_DirList(t);
    float rate = _mvQT_EditRate(e->rate);
    int64_t want = _mvT_EditFrames(t, e->dirTime, e->duration, e->trackRate);
    int64_t d = e->length <= 0 ? 0
                               : _mvQT_EditLength(dl, picture, e->length, e->dirTime, rate,
                                                  movieScale);
    if (want < 0 || want != (d < 0 ? 0 : _mvT_EditFrames(t, e->dirTime, d, rate)))
        return 0;
    if (rate != 1.0f) {
        if (e->dirTime < 0 || e->seg == NULL || _mvT_EditReadsAgree(t, e->seg, e->dirTime, rate))
            return 1;
        /* Cut from a longer edit, where no edit of a file reads what it
         * does (edit_start): read back from where it starts, each frame
         * reads within a unit of where it did. */
        mvEditSegment plain = *e->seg;
        plain.phase = 0;
        plain.dirTime = e->dirTime;
        return e->seg->phase != 0 && _mvT_EditReadsAgree(t, &plain, e->dirTime, rate);
    }
    int64_t scale = __mvDL_GetTimeScale(dl), media = __mvDL_GetDuration(dl);
    int64_t away = (int64_t)(((__int128)2 * e->length * scale + movieScale) /
                             ((__int128)2 * movieScale));
    if (e->dirTime >= 0 && away > media - e->dirTime)
        away = media > e->dirTime ? media - e->dirTime : 0;
    return want == _mvT_EditFrames(t, e->dirTime, away, rate);
}

static int64_t gcd64(int64_t a, int64_t b)
{
    while (b != 0) {
        int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

/* The tracks whose edits decide the written time scale: those whose
 * frames are placed by their directory, on its time scale. */
static int scale_decides(mvTrack t)
{
    int32_t trackScale = __mvEL_GetTimeScale(__mvT_EditList(t));
    return _mvT_PlacesFrames(t) && trackScale > 0 &&
           __mvDL_GetTimeScale(__mvT_DirList(t)) == trackScale;
}

/* Whether an edit of `duration` track units is a whole number of units
 * of own x factor. */
static int edit_whole(int64_t duration, int32_t trackScale, int32_t own, int64_t factor)
{
    return (__int128)duration * own * factor % trackScale == 0;
}

/* The edits that, written in own x factor, read back other frames, or
 * leave the frames after them further than a unit of the movie from where
 * they were (*far of them, which are not whole): their number (-1 with the
 * error in w), how many of them are a whole number of units there
 * (*whole), and in *more the smallest multiple of factor in which each is
 * whole (above INT32_MAX when that is past 32 bits). */
static int64_t unheld_edits(QtWriter *w, mvMovie m, int32_t own, int64_t factor, int64_t *more,
                            int64_t *whole, int64_t *far)
{
    int64_t scale = (int64_t)own * factor, unheld = 0;
    *more = factor;
    *whole = 0;
    *far = 0;
    for (int i = 0; i < __mvMV_GetNumTracks(m) && !w->error; i++) {
        mvTrack t = NULL;
        if (__mvMV_FindTrackByIndex(m, i, &t) != 0 || t == NULL) {
            w_fail(w, MV_ERR_INTERNAL);
            break;
        }
        if (!scale_decides(t))
            continue;
        int32_t trackScale = __mvEL_GetTimeScale(__mvT_EditList(t));
        int picture = __mvT_GetMedium(t) == MV_MEDIUM_IMAGE;
        QtEdit *e = NULL;
        int64_t n = track_edits(w, t, (int32_t)scale, &e);
        /* A unit of the movie in track units, as far as a frame may move. */
        int64_t unit = trackScale > scale ? trackScale / scale : 1;
        for (int64_t k = 0; k < n; k++) {
            /* Also one that moves the frames after it further than that,
             * in the end, where a finer scale takes it whole. */
            int away = e[k].moved != 0 && (e[k].away > unit || e[k].away < -unit) &&
                       !edit_whole(e[k].duration, trackScale, own, factor);
            if (edit_held(t, picture, &e[k], (int32_t)scale)) {
                if (!away)
                    continue;
                (*far)++;
            }
            unheld++;
            if (edit_whole(e[k].duration, trackScale, own, factor)) {
                (*whole)++;
                continue;
            }
            /* A whole number of units in own x f: f a multiple of this. */
            if (*more <= INT32_MAX) {
                int64_t part = (int64_t)((__int128)e[k].duration * own % trackScale);
                int64_t need = trackScale / gcd64(trackScale, part);
                __int128 lcm = (__int128)(*more / gcd64(*more, need)) * need;
                *more = lcm > INT32_MAX ? (int64_t)INT32_MAX + 1 : (int64_t)lcm;
            }
        }
        free(e);
    }
    return w->error ? -1 : unheld;
}

/* The largest duration (the movie's, a track's, an edit's) and the
 * largest time (preview, poster, selection, current) the header writes
 * in `scale`; -1 for one that does not convert. */
static void largest_values(QtWriter *w, mvMovie m, int64_t scale, int64_t *duration,
                           int64_t *time)
{
    int32_t ts = (int32_t)scale;
    int64_t d = __mvMV_GetDuration(m, ts), v[6] = {0};
    __mvMV_GetPreviewTime(m, &v[0], &v[1], ts);
    __mvMV_GetSelectionTime(m, &v[2], &v[3], ts);
    v[4] = __mvMV_GetGalleryTime(m, ts);
    v[5] = __mvMV_GetCurrentTime(m, ts);
    int64_t t = 0;
    for (int i = 0; i < 6; i++)
        t = v[i] < 0 || t < 0 ? -1 : v[i] > t ? v[i] : t;
    for (int i = 0; i < __mvMV_GetNumTracks(m) && !w->error && d >= 0; i++) {
        mvTrack track = NULL;
        if (__mvMV_FindTrackByIndex(m, i, &track) != 0 || track == NULL) {
            w_fail(w, MV_ERR_INTERNAL);
            break;
        }
        int64_t own = __mvT_GetDuration(track, ts);
        d = own < 0 ? -1 : own > d ? own : d;
        QtEdit *e = NULL;
        int64_t n = track_edits(w, track, ts, &e);
        for (int64_t k = 0; k < n && d >= 0; k++)
            d = e[k].length < 0 ? -1 : e[k].length > d ? e[k].length : d;
        free(e);
    }
    *duration = d;
    *time = t;
}

/* Whether the header's durations fit their unsigned 32-bit fields in
 * `scale`, and its times `timeLimit`. */
static int values_fit(QtWriter *w, mvMovie m, int64_t scale, int64_t timeLimit)
{
    int64_t duration, time;
    largest_values(w, m, scale, &duration, &time);
    return !w->error && duration >= 0 && duration <= (int64_t)UINT32_MAX && time >= 0 &&
           time <= timeLimit;
}

/* The largest factor from `least` up to `ceiling` for which every value
 * the header writes in own x factor fits (times as a reader takes them:
 * signed), or `least` when none above it does.  Each value is its
 * length in own units times the factor, within a unit or two: the search
 * starts from where that puts the bound. */
static int64_t finest_fitting(QtWriter *w, mvMovie m, int32_t own, int64_t least,
                              int64_t ceiling)
{
    int64_t duration, time;
    largest_values(w, m, own, &duration, &time);
    if (w->error || duration < 0 || time < 0)
        return least;
    int64_t limits[2] = {(int64_t)UINT32_MAX, INT32_MAX}, values[2] = {duration, time};
    int64_t sure = ceiling, past = ceiling + 1;
    for (int i = 0; i < 2; i++) {
        int64_t low = values[i] + 2, high = values[i] - 2;
        if (low > 0 && (limits[i] - 2) / low < sure)
            sure = (limits[i] - 2) / low;
        if (high > 0 && (limits[i] + 2) / high + 1 < past)
            past = (limits[i] + 2) / high + 1;
    }
    int64_t good = least;
    if (sure > good && values_fit(w, m, own * sure, INT32_MAX))
        good = sure;
    else if (sure > good)
        past = sure;
    while (past - good > 1 && !w->error) {
        int64_t mid = good + (past - good) / 2;
        if (values_fit(w, m, own * mid, INT32_MAX))
            good = mid;
        else
            past = mid;
    }
    return good;
}

/* The time scale the movie is written in: its own, or where an edit there
 * would show other frames, the smallest multiple of it in which each such
 * edit is a whole number of units.  Where the movie's durations do not fit
 * 32 bits in that multiple, the finest multiple in which they do: an edit
 * still not whole there is rounded to its units, as in the movie's own
 * scale.  0, or -1 with 2045 when the durations do not fit even the
 * movie's own scale, with 2007 when an edit whole in the scale chosen
 * still shows other frames (a rate 16.16 fixed point does not hold), or
 * with the error met. */
static int written_scale(QtWriter *w, mvMovie m, int32_t *out)
{
    int32_t own = movie_scale(m);
    int64_t duration, time;
    largest_values(w, m, own, &duration, &time);
    if (w->error)
        return -1;
    if (duration < 0 || duration > (int64_t)UINT32_MAX || time < 0 ||
        time > (int64_t)UINT32_MAX) {
        int64_t over = duration < 0 || duration > (int64_t)UINT32_MAX ? duration : time;
        __mvSetErrorDetail("%lld units of time scale %d do not fit 32 bits", (long long)over,
                           (int)own);
        return w_fail(w, MV_ERR_PARAM_RANGE);
    }
    /* The last factor at which every edit held its frames, some only
     * moving those after them: a finer scale that holds fewer is not
     * taken. */
    int64_t factor = 1, holding = 0;
    for (int last = 0;;) {
        int64_t more, whole, far;
        int64_t unheld = unheld_edits(w, m, own, factor, &more, &whole, &far);
        if (unheld < 0)
            return -1;
        if (unheld == 0 || (last && whole == 0)) {
            *out = (int32_t)((int64_t)own * factor);
            return 0;
        }
        if (unheld == far)
            holding = factor;
        /* Lengths that are whole units and still do not hold: a rate. */
        if (holding > 0 && (more == factor || (last && whole > 0))) {
            *out = (int32_t)((int64_t)own * holding);
            return 0;
        }
        if (more == factor || (last && whole > 0)) {
            __mvSetErrorDetail("no QuickTime edit list holds what the edits show");
            return w_fail(w, MV_ERR_QT_FEATURE);
        }
        if (more <= INT32_MAX / own && values_fit(w, m, (int64_t)own * more, INT32_MAX)) {
            factor = more;
            continue;
        }
        if (w->error)
            return -1;
        int64_t ceiling = more - 1 < INT32_MAX / own ? more - 1 : INT32_MAX / own;
        factor = finest_fitting(w, m, own, factor, ceiling);
        last = 1;
    }
}

/* A chunk as the sample table lists it: a directory entry, or a run of an
 * entry's frames between two edit boundaries (the same bytes). */
typedef struct QtChunk {
    int64_t offset, duration;
    int32_t size, frames, params, key;
} QtChunk;

/* A track's media as its sample table lists them, in media order: the
 * chunks made, or where none were made the directory's entries. */
typedef struct QtMedia {
    QtChunk *chunk;
    const mvDirList *entries;
    size_t count, capacity;
    int64_t duration;
    /* Above 0: the chunks from firstStart, where the first edit that plays
     * media starts, to the end are listed once more in front of all, lasting
     * lead units; that edit plays them there and every other one starts lead
     * units later. */
    int64_t lead, firstStart;
} QtMedia;

static QtChunk media_chunk(const QtMedia *m, size_t i)
{
    if (m->chunk)
        return m->chunk[i];
    const mvDirEntry *e = &m->entries->entries[i];
    return (QtChunk){e->offset, e->duration, e->size, e->frames, e->paramsIndex, e->keyFlag == 1};
}

static int add_chunk(QtWriter *w, QtMedia *m, const QtChunk *c)
{
    if (m->count == m->capacity) {
        size_t capacity = m->capacity ? 2 * m->capacity : 16;
        QtChunk *grown = capacity > SIZE_MAX / sizeof *grown
                             ? NULL
                             : realloc(m->chunk, capacity * sizeof *grown);
        if (grown == NULL)
            return w_fail(w, MV_ERR_NO_MEMORY);
        m->chunk = grown;
        m->capacity = capacity;
    }
    m->chunk[m->count++] = *c;
    m->duration += c->duration;
    return 0;
}

static int compare_times(const void *a, const void *b)
{
    int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    return x < y ? -1 : x > y;
}

/* Where the edits that play media start and end in the directory, in
 * order; and the stretches that edits of another rate than 1 read on the
 * clock, as [start, end] pairs joined where they meet, in order. */
typedef struct EditBounds {
    int64_t *at, *clock;
    size_t count, clocks;
} EditBounds;

static int edit_bounds(QtWriter *w, mvEditList *el, EditBounds *b)
{
    size_t n = 0;
    for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next)
        n++;
    *b = (EditBounds){calloc(2 * n + 1, sizeof *b->at), calloc(2 * n + 1, sizeof *b->clock), 0,
                      0};
    if (b->at == NULL || b->clock == NULL)
        return w_fail(w, MV_ERR_NO_MEMORY);
    for (mvEditSegment *s = el->head.next; s != &el->head; s = s->next) {
        if (s->dirTime < 0 || s->duration <= 0)
            continue;
        int64_t end = _mvEL_PlayedAt(s, s->duration);
        b->at[b->count++] = s->dirTime;
        b->at[b->count++] = end;
        if (s->rate != 1.0f) {
            /* Written, it may start a unit off (edit_start). */
            b->clock[2 * b->clocks] = s->dirTime > 0 ? s->dirTime - 1 : 0;
            b->clock[2 * b->clocks + 1] = end > s->dirTime ? end + (end < INT64_MAX) : s->dirTime + 1;
            b->clocks++;
        }
    }
    qsort(b->at, b->count, sizeof *b->at, compare_times);
    size_t kept = 0;
    for (size_t i = 0; i < b->count; i++)
        if (kept == 0 || b->at[i] != b->at[kept - 1])
            b->at[kept++] = b->at[i];
    b->count = kept;
    qsort(b->clock, b->clocks, 2 * sizeof *b->clock, compare_times);
    kept = 0;
    for (size_t i = 0; i < b->clocks; i++) {
        if (kept > 0 && b->clock[2 * i] <= b->clock[2 * kept - 1]) {
            if (b->clock[2 * i + 1] > b->clock[2 * kept - 1])
                b->clock[2 * kept - 1] = b->clock[2 * i + 1];
            continue;
        }
        b->clock[2 * kept] = b->clock[2 * i];
        b->clock[2 * kept + 1] = b->clock[2 * i + 1];
        kept++;
    }
    b->clocks = kept;
    return 0;
}

/* Whether an edit of another rate than 1 reads [start, end). */
static int read_on_clock(const EditBounds *b, int64_t start, int64_t end)
{
    size_t lo = 0, hi = b->clocks;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (b->clock[2 * mid + 1] < start)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < b->clocks && b->clock[2 * lo] < end;
}

/* Entry e (starting at `start`) of a sound track listed as chunks cut at
 * the edit boundaries inside it, from b->at[*next] on, where each run keeps
 * every frame where it plays: at a frame's place only, and, where its
 * frames last no whole number of units, only when every boundary inside is
 * a frame's place, no edit of another rate reads it (it would read by the
 * entry's proportions) and every run lasts its frames.  Otherwise whole. */
static int add_sound_entry(QtWriter *w, mvTrack t, double period, const mvDirEntry *e,
                           int64_t start, const EditBounds *b, size_t *next, QtMedia *m)
{
    int64_t d = e->duration, frames = e->frames, cuts[64], *cut = cuts;
    size_t first = *next, n = 0;
    while (first < b->count && b->at[first] <= start)
        first++;
    size_t last = first;
    while (last < b->count && b->at[last] < start + d)
        last++;
    *next = last;
    QtChunk whole = {e->offset, d, e->size, e->frames, e->paramsIndex, e->keyFlag};
    if (last == first || frames <= 1 || d <= 0 || !_mvT_EntryPlacesItsFrames(period, d, e->frames))
        return add_chunk(w, m, &whole);
    mvParams *p = __mvDL_GetDataParamsByIndex(__mvT_DirList(t), e->paramsIndex);
    int64_t frameSize = p ? dmAudioFrameSize(p) : 0;
    if (frameSize <= 0)
        return add_chunk(w, m, &whole);
    if (last - first > sizeof cuts / sizeof cuts[0] &&
        (cut = malloc((last - first) * sizeof *cut)) == NULL)
        return w_fail(w, MV_ERR_NO_MEMORY);
    int even = d % frames == 0, atPlaces = 1;
    for (size_t i = first; i < last; i++) {
        int64_t x = b->at[i] - start, k = _mvT_EntryPlacesBefore(d, frames, x);
        if (k > 0 && k < frames && _mvT_EntryPlace(d, frames, k) == x)
            cut[n++] = k;
        else
            atPlaces = 0;
    }
    if (!even && (!atPlaces || read_on_clock(b, start, start + d)))
        n = 0;
    for (size_t i = 0; !even && n > 0 && i <= n; i++) {
        int64_t from = i ? cut[i - 1] : 0, to = i < n ? cut[i] : frames;
        int64_t lasts = _mvT_EntryPlace(d, frames, to) - _mvT_EntryPlace(d, frames, from);
        if (!_mvT_EntryPlacesItsFrames(period, lasts, (int32_t)(to - from)))
            n = 0;
    }
    int rc = 0;
    for (size_t i = 0; i <= n && rc == 0; i++) {
        int64_t from = i ? cut[i - 1] : 0, to = i < n ? cut[i] : frames;
        int64_t at = _mvT_EntryPlace(d, frames, from), until = _mvT_EntryPlace(d, frames, to);
        QtChunk c = {e->offset + from * frameSize, (i < n ? until : d) - at,
                     (int32_t)(i < n ? (to - from) * frameSize : e->size - from * frameSize),
                     (int32_t)(to - from), e->paramsIndex, e->keyFlag};
        rc = add_chunk(w, m, &c);
    }
    if (cut != cuts)
        free(cut);
    return rc;
}

/* The frames that d units of the media listed from chunk `first` on, and
 * then from the first, place as a reader places them; -1 where a chunk
 * there does not place its own frames. */
static int64_t frames_from(double period, const QtMedia *m, size_t first, int64_t d)
{
    int64_t frames = 0;
    for (size_t k = 0; k < 2 * m->count && d > 0; k++) {
        QtChunk c = media_chunk(m, (first + k) % m->count);
        if (c.duration > 0 && !_mvT_EntryPlacesItsFrames(period, c.duration, c.frames))
            return -1;
        if (c.duration >= d)
            return frames + _mvT_EntryPlacesBefore(c.duration, c.frames, d);
        frames += c.duration > 0 ? c.frames : 0;
        d -= c.duration;
    }
    return frames;
}

/* The chunks of a track's sample table.  A picture track lists its
 * directory's entries.  A sound track cuts them at its edit boundaries, so
 * that a reader that plays sound by whole chunks starts and stops each edit
 * where it does.  Its first edit that plays media, where it starts past
 * media lasting longer than its frames (a unit or more each), plays a
 * copy of the chunks from there listed in front: a reader that skips the
 * sound before that edit counting units for frames then skips none. */
static int track_media(QtWriter *w, mvTrack t, QtEdit *e, int64_t edits, int32_t movieScale,
                       QtMedia *m)
{
    mvDirList *dl = __mvT_DirList(t);
    int entries = __mvDL_GetNumDataIndex(dl);
    *m = (QtMedia){0};
    QtEdit *played = NULL;
    for (int64_t k = 0; k < edits && played == NULL; k++)
        if (e[k].length > 0 && e[k].dirTime >= 0)
            played = &e[k];
    /* A track that plays nothing at all (no edit, no start offset) lists
     * no media; one that plays only silence or black keeps its media
     * listed, as its picture rate is told by them. */
    if (played == NULL && __mvT_GetOffset(t, movieScale) <= 0 && __mvEL_IsEmpty(__mvT_EditList(t)))
        return 0;
    EditBounds b = {0};
    int sound = __mvT_GetMedium(t) == MV_MEDIUM_AUDIO, cut = 0;
    if (sound && edit_bounds(w, __mvT_EditList(t), &b) != 0) {
        free(b.at);
        free(b.clock);
        return -1;
    }
    /* Whether a boundary lies inside an entry: only then are chunks made. */
    for (int64_t i = 0, start = 0, k = 0; i < entries && !cut; i++) {
        while ((size_t)k < b.count && b.at[k] <= start)
            k++;
        start += dl->entries[i].duration;
        cut = (size_t)k < b.count && b.at[k] < start;
    }
    double period = _mvT_FramePeriod(t);
    /* Each boundary cuts one entry once at most. */
    size_t most = (size_t)entries + b.count, next = 0;
    if (cut) {
        m->chunk = most <= SIZE_MAX / sizeof *m->chunk ? malloc(most * sizeof *m->chunk) : NULL;
        if (m->chunk == NULL)
            w_fail(w, MV_ERR_NO_MEMORY);
        else
            m->capacity = most;
    }
    int64_t start = 0;
    for (int i = 0; cut && i < entries && !w->error; i++) {
        size_t before = m->count;
        add_sound_entry(w, t, period, &dl->entries[i], start, &b, &next, m);
        for (size_t c = before; c < m->count; c++)
            start += m->chunk[c].duration;
    }
    free(b.at);
    free(b.clock);
    if (w->error)
        return -1;
    if (!cut) {
        m->entries = dl;
        m->count = (size_t)entries;
        for (int i = 0; i < entries; i++)
            m->duration += dl->entries[i].duration;
    }
    if (!sound || played == NULL || played->trackRate != 1.0f)
        return 0;
    /* The chunk where the first edit starts, and the frames before it. */
    int64_t placed = 0;
    size_t first = 0;
    start = 0;
    for (; first < m->count && start < played->dirTime; first++) {
        QtChunk c = media_chunk(m, first);
        start += c.duration;
        placed += c.frames;
    }
    int64_t from = played->dirTime, lead = m->duration - from;
    if (first == 0 || first == m->count || start != from || from <= placed ||
        m->duration > INT32_MAX - lead)
        return 0;
    /* The copy in front, where the edit reads back just its frames (a
     * reader no longer ends it at the media's end, and the media's first
     * frame follows it): its length rounded up may be a unit or two less. */
    int64_t want = _mvT_EditFrames(t, from, played->duration, 1.0f);
    int32_t mediaScale = (int32_t)__mvDL_GetTimeScale(dl);
    int64_t length = played->length;
    for (; want > 0 && length > 0 && length >= played->length - 2; length--) {
        int64_t even = mvConvertTime(length, movieScale, mediaScale);
        int64_t away = (int64_t)(((__int128)2 * length * mediaScale + movieScale) /
                                 ((__int128)2 * movieScale));
        if (frames_from(period, m, first, even) == want &&
            frames_from(period, m, first, away) == want)
            break;
    }
    if (want <= 0 || length <= 0 || length < played->length - 2)
        return 0;
    size_t count = m->count, copies = count - first;
    QtChunk *all = malloc((count + copies) * sizeof *all);
    if (all == NULL)
        return w_fail(w, MV_ERR_NO_MEMORY);
    for (size_t c = 0; c < count; c++)
        all[copies + c] = media_chunk(m, c);
    memcpy(all, all + copies + first, copies * sizeof *all);
    free(m->chunk);
    *m = (QtMedia){all, NULL, count + copies, count + copies, m->duration + lead, lead, from};
    played->length = length;
    return 0;
}

/* The edit list: the edits as track_edits gives them, their media times
 * as the sample table lists the media. */
static void w_edts(QtWriter *w, mvTrack t, int32_t movieScale, const QtEdit *e, int64_t n,
                   const QtMedia *media)
{
    if (__mvT_GetOffset(t, movieScale) <= 0 && __mvEL_IsEmpty(__mvT_EditList(t)))
        return;
    begin(w, "edts");
    begin(w, "elst");
    w32(w, 0);
    size_t countAt = placeholder(w);
    uint32_t count = 0;
    int first = 1;
    for (int64_t k = 0; k < n; k++) {
        if (e[k].length <= 0)
            continue;
        int64_t dirTime = e[k].dirTime;
        if (dirTime >= 0 && media->lead > 0)
            dirTime = first ? dirTime - media->firstStart : dirTime + media->lead;
        if (dirTime >= 0)
            first = 0;
        if (dirTime > INT32_MAX) {
            __mvSetErrorDetail("media time %lld", (long long)dirTime);
            w_fail(w, MV_ERR_PARAM_RANGE);
        }
        w32u(w, e[k].length);
        w32(w, (uint32_t)(int32_t)dirTime);
        w32(w, e[k].rate);
        count++;
    }
    fill_in(w, countAt, count);
    end(w);
    end(w);
}

static void w_hdlr(QtWriter *w, const char *type, const char *subtype, uint32_t mask,
                   const char *name)
{
    begin(w, "hdlr");
    w32(w, 0);
    w_type(w, type);
    w_type(w, subtype);
    w_type(w, "appl");
    w32(w, 1073741824u);
    w32(w, mask);
    w_pstring(w, name);
    end(w);
}

static void w_dinf(QtWriter *w, mvTrack t)
{
    mvDirList *dl = __mvT_DirList(t);
    /* The one file that holds the track's chunks. */
    mvStorage data = _mvDL_EntriesStorage(dl);
    if (data == NULL)
        w_fail(w, MV_ERR_QT_FEATURE);
    begin(w, "dinf");
    begin(w, "dref");
    w32(w, 0);
    w32(w, 1);
    begin(w, "alis");
    w8(w, 0);
    if (data == NULL || data == __mvDL_GetMovieStorage(dl)) {
        w24(w, 1);
    } else {
        /* The full path the data file had when it was opened, so that the
         * movie opens from any working folder. */
        const char *path = _mvS_FullPath(data);
        size_t n = path ? strlen(path) : 0;
        if (path == NULL) {
            __mvSetErrorDetail("a data file without a full path");
            w_fail(w, MV_ERR_QT_FEATURE);
        } else if (n > 255) {
            /* It does not fit its length byte: never cut. */
            __mvSetErrorDetail("data file path of %zu bytes, over the 255 a data reference "
                               "holds: %s", n, path);
            w_fail(w, MV_ERR_PARAM_RANGE);
        } else {
            w24(w, 2);
            w_pstring(w, path);
        }
    }
    end(w);
    end(w);
    end(w);
}

typedef struct ImageFormat {
    const char *scheme;
    int condition;              /* interlacing or packing, -1 for any */
    const char *format, *compressor, *vendor;
    int depth;                  /* 0: "MV_IMAGE_CSIZE" */
    uint16_t flags;
} ImageFormat;

static const ImageFormat kImageFormats[] = {
    {.scheme = "Apple Video", .condition = -1, .format = "rpza", .compressor = "Video",
     .vendor = "appl", .depth = 16},
    {.scheme = "Apple Animation", .condition = -1, .format = "rle ", .compressor = "Animation",
     .vendor = "appl"},
    {.scheme = "Apple Compact Video", .condition = -1, .format = "cvid",
     .compressor = "Compact Video", .vendor = "appl"},
    {.scheme = "Indeo Video", .condition = -1, .format = "iv32", .compressor = "Indeo",
     .vendor = "appl"},
    {.scheme = "MVC1", .condition = -1, .format = "mvc1", .compressor = "XEL MVC1",
     .vendor = "XEL ", .depth = 24},
    {.scheme = "MVC2", .condition = -1, .format = "mvc2", .compressor = "XEL MVC2",
     .vendor = "XEL ", .depth = 24},
    {.scheme = "RLE", .condition = -1, .format = "rle1", .compressor = "XEL rle",
     .vendor = "XEL ", .depth = 8},
    {.scheme = "RLE24", .condition = -1, .format = "rle2", .compressor = "XEL rle2",
     .vendor = "XEL ", .depth = 24},
    {.scheme = "JPEG", .condition = 0, .format = "jpeg", .compressor = "Photo", .vendor = "appl",
     .depth = 24},
    {.scheme = "JPEG", .condition = 1, .format = "MJPG", .compressor = "XEL Motion JPEG Even",
     .vendor = "XEL ", .depth = 24, .flags = 2},
    {.scheme = "JPEG", .condition = 2, .format = "MJPG", .compressor = "XEL Motion JPEG Odd",
     .vendor = "XEL ", .depth = 24, .flags = 1},
    {.scheme = "Uncompressed Video", .condition = 1091, .format = "raw ", .compressor = "None",
     .vendor = "appl", .depth = 16},
    {.scheme = "Uncompressed Video", .condition = 1090, .format = "raw ", .compressor = "None",
     .vendor = "appl", .depth = 32},
    {.scheme = "Uncompressed Video", .condition = 1001, .format = "raw ", .compressor = "None",
     .vendor = "XEL ", .depth = 32},
    {.scheme = "Uncompressed Video", .condition = 1002, .format = "raw ", .compressor = "None",
     .vendor = "XEL ", .depth = 32},
};

/* 1 when description d of a directory has frames and every one of them is
 * stored with 3-byte pixels (read from a depth-24 file and kept as stored). */
static int stored_with_3_bytes(mvDirList *dl, int d, mvParams *p)
{
    int n = __mvDL_GetNumDataIndex(dl), found = 0;
    for (int i = 0; i < n; i++) {
        int32_t size, params, key, frames;
        int64_t row;
        if (__mvDL_GetDataInfo(dl, i, &size, &params, &key, &frames) != 0)
            return 0;
        if (params != d)
            continue;
        if (!__mvIT_StoredRow24(p, (int64_t)(uint32_t)size, &row))
            return 0;
        found = 1;
    }
    return found;
}

static void w_image_desc(QtWriter *w, mvDirList *dl, int d, mvParams *p)
{
    const char *scheme = dmParamsGetString(p, "DM_IMAGE_COMPRESSION");
    int interlacing = dmParamsIsPresent(p, "DM_IMAGE_INTERLACING")
                          ? dmParamsGetEnum(p, "DM_IMAGE_INTERLACING")
                          : 0;
    int packing = dmParamsGetEnum(p, "DM_IMAGE_PACKING");
    int csize = dmParamsIsPresent(p, "MV_IMAGE_CSIZE") ? dmParamsGetInt(p, "MV_IMAGE_CSIZE") : 32;
    const ImageFormat *f = NULL;
    for (size_t i = 0; scheme && i < sizeof kImageFormats / sizeof kImageFormats[0]; i++) {
        const ImageFormat *row = &kImageFormats[i];
        if (strcmp(row->scheme, scheme) != 0)
            continue;
        int on = !strcmp(scheme, "JPEG") ? interlacing
                 : !strcmp(scheme, "Uncompressed Video") ? packing
                                                         : -1;
        if (row->condition == on) {
            f = row;
            break;
        }
    }
    if (f == NULL) {
        __mvSetErrorDetail("No QuickTime sample description for %s", scheme ? scheme : "(none)");
        w_fail(w, MV_ERR_UNSUPPORTED_SCHEME);
        return;
    }
    int depth = f->depth ? f->depth : csize;
    /* Raw pixels are written with 4 bytes (depth 32); frames of a depth-24
     * file that are still stored as they were keep depth 24. */
    if (!strcmp(f->format, "raw ") && packing == 1090 && stored_with_3_bytes(dl, d, p))
        depth = 24;
    uint16_t flags = f->flags;
    if (!strcmp(f->vendor, "XEL ") && dmParamsGetEnum(p, "DM_IMAGE_ORIENTATION") == 1100)
        flags |= 4;
    begin(w, f->format);
    w32(w, 0);
    w16(w, flags);
    w16(w, 1);      /* data reference index */
    w16(w, 0);
    w16(w, 1);
    w_type(w, f->vendor);
    w32(w, (uint32_t)(int32_t)(dmParamsGetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL") * 1024.0));
    w32(w, (uint32_t)(int32_t)(dmParamsGetFloat(p, "DM_IMAGE_QUALITY_SPATIAL") * 1024.0));
    w16(w, (uint16_t)dmParamsGetInt(p, "DM_IMAGE_WIDTH"));
    w16(w, (uint16_t)dmParamsGetInt(p, "DM_IMAGE_HEIGHT"));
    w32(w, 4718592);
    w32(w, 4718592);
    w32(w, 0);
    w16(w, 1);
    w_name32(w, f->compressor);
    w16(w, (uint16_t)depth);
    w16(w, 0xFFFF);
    end(w);
}

static void w_sound_desc(QtWriter *w, mvParams *p)
{
    int format = dmParamsGetEnum(p, "DM_AUDIO_FORMAT");
    if (format != 401 && format != 402) {
        __mvSetErrorDetail("No QuickTime sample description for audio format %d", format);
        w_fail(w, MV_ERR_AUDIO_PARAMS);
        return;
    }
    double rate = dmParamsGetFloat(p, "DM_AUDIO_RATE");
    if (_mvQT_CheckSoundRate(rate) != 0) {
        w_fail(w, MV_ERR_PARAM_RANGE);
        return;
    }
    begin(w, format == 401 ? "twos" : "raw ");
    w32(w, 0);
    w16(w, 0);
    w16(w, 0);      /* data reference index */
    w16(w, 0);
    w16(w, 0);
    w_type(w, "appl");
    w16(w, (uint16_t)dmParamsGetInt(p, "DM_AUDIO_CHANNELS"));
    w16(w, (uint16_t)dmParamsGetInt(p, "DM_AUDIO_WIDTH"));
    w16(w, 0);
    w16(w, 0);
    w32(w, (uint32_t)rate << 16);
    end(w);
}

/* Runs of samples of one duration for the time-to-sample table. */
typedef struct SampleRuns {
    uint32_t runs;
    int64_t count, duration;
} SampleRuns;

/* Adds count samples lasting duration each; a reader takes a sample's
 * duration as a signed 32-bit value, so a longer one is refused. */
static void add_samples(QtWriter *w, SampleRuns *r, int64_t count, int64_t duration)
{
    if (duration > INT32_MAX) {
        if (!w->error)
            __mvSetErrorDetail("sample lasting %lld units", (long long)duration);
        w_fail(w, MV_ERR_PARAM_RANGE);
        return;
    }
    if (duration != r->duration && r->count > 0) {
        w32u(w, r->count);
        w32u(w, r->duration);
        r->runs++;
        r->count = 0;
    }
    r->duration = duration;
    r->count += count;
}

/* Whether every sound description of a directory has frames of one size
 * and channel count: each sample (frame) then has that size, whatever the
 * chunks' durations. */
static int one_frame_size(mvDirList *dl)
{
    int n = __mvDL_GetNumDataParams(dl);
    mvParams *first = __mvDL_GetDataParamsByIndex(dl, 0);
    for (int i = 1; first && i < n; i++) {
        mvParams *p = __mvDL_GetDataParamsByIndex(dl, i);
        if (p == NULL || dmAudioFrameSize(p) != dmAudioFrameSize(first) ||
            dmParamsGetInt(p, "DM_AUDIO_CHANNELS") != dmParamsGetInt(first, "DM_AUDIO_CHANNELS"))
            return 0;
    }
    return first != NULL;
}

static void w_stbl(QtWriter *w, mvTrack t, int video, const QtMedia *media)
{
    mvDirList *dl = __mvT_DirList(t);
    size_t chunks = media->count;
    begin(w, "stbl");

    begin(w, "stsd");
    w32(w, 0);
    int descriptions = __mvDL_GetNumDataParams(dl);
    w32(w, (uint32_t)descriptions);
    for (int i = 0; i < descriptions && !w->error; i++) {
        mvParams *p = __mvDL_GetDataParamsByIndex(dl, i);
        if (p == NULL)
            w_fail(w, MV_ERR_INTERNAL);
        else if (video)
            w_image_desc(w, dl, i, p);
        else
            w_sound_desc(w, p);
    }
    end(w);

    /* Runs of chunks with the same duration per sample. */
    begin(w, "stts");
    w32(w, 0);
    size_t runsAt = placeholder(w);
    SampleRuns runs = {0, 0, -1};
    int64_t total = 0;
    for (size_t i = 0; i < chunks && !w->error; i++) {
        QtChunk c = media_chunk(media, i);
        int64_t frames = c.frames, duration = c.duration;
        int64_t per = frames > 0 ? duration / frames : duration;
        total += frames;
        if (frames > 1 && duration > 0 && duration % frames != 0 && (!video || per >= 1)) {
            /* Frames that last no whole number of units each: sample s
             * starts at its place in the chunk, floor(s x duration /
             * frames), as the track places it, and lasts until the next
             * one's (0 units for sound whose frames last less than one), so
             * that the chunk lasts as long as it did and each sample plays
             * where it did. */
            for (int64_t s = 0, start = 0; s < frames; s++) {
                int64_t next = _mvT_EntryPlace(duration, frames, s + 1);
                add_samples(w, &runs, 1, next - start);
                start = next;
            }
            continue;
        }
        add_samples(w, &runs, frames, per < 1 ? 1 : per);
    }
    if (runs.count > 0) {
        w32u(w, runs.count);
        w32u(w, runs.duration);
        runs.runs++;
    } else if (video) {
        /* A picture track that lists no sample keeps the period of its
         * rate, which a reader takes from the shortest run. */
        double rate = dmParamsGetFloat(__mvT_GetParams(t), "DM_IMAGE_RATE");
        double period = rate > 0.0 ? rint((double)__mvDL_GetTimeScale(dl) / rate) : 1.0;
        w32(w, 0);
        w32u(w, period < 1.0 ? 1 : period > INT32_MAX ? INT32_MAX : (int64_t)period);
        runs.runs++;
    }
    fill_in(w, runsAt, runs.runs);
    end(w);

    /* Key frames, counted as written. */
    if (video) {
        begin(w, "stss");
        w32(w, 0);
        size_t keysAt = placeholder(w);
        uint32_t keys = 0;
        int64_t sample = 1;
        for (size_t i = 0; i < chunks && !w->error; i++) {
            QtChunk c = media_chunk(media, i);
            if (c.key) {
                w32u(w, sample);
                keys++;
            }
            sample += c.frames;
        }
        fill_in(w, keysAt, keys);
        end(w);
    }

    /* Every chunk listed on its own. */
    begin(w, "stsc");
    w32(w, 0);
    w32u(w, (int64_t)chunks);
    for (size_t i = 0; i < chunks && !w->error; i++) {
        w32u(w, (int64_t)i + 1);
        QtChunk c = media_chunk(media, i);
        w32u(w, c.frames);
        w32u(w, (int64_t)c.params + 1);
    }
    end(w);

    begin(w, "stsz");
    w32(w, 0);
    if (!video && (__mvDL_IsConstantDuration(dl) || one_frame_size(dl))) {
        int index = __mvDL_GetDataParamsIndexAtTime(dl, 0);
        mvParams *p = __mvDL_GetDataParamsByIndex(dl, index < 0 ? 0 : index);
        int channels = p ? dmParamsGetInt(p, "DM_AUDIO_CHANNELS") : 0;
        if (channels < 1) {
            w_fail(w, MV_ERR_AUDIO_PARAMS);
        } else {
            w32u(w, (int64_t)dmAudioFrameSize(p) / channels);
            w32u(w, total * channels);
        }
    } else {
        w32(w, 0);
        w32u(w, (int64_t)chunks);
        for (size_t i = 0; i < chunks && !w->error; i++)
            w32u(w, media_chunk(media, i).size);
    }
    end(w);

    begin(w, "stco");
    w32(w, 0);
    w32u(w, (int64_t)chunks);
    for (size_t i = 0; i < chunks && !w->error; i++)
        w32u(w, media_chunk(media, i).offset);
    end(w);

    end(w);
}

/* A sound chunk is read back as its frames times the frame size: one whose
 * bytes hold another number of whole frames (it plays those) cannot be
 * written. */
static int sound_chunks_whole(QtWriter *w, mvDirList *dl)
{
    for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
        int32_t size = 0, paramsIndex = 0, frames = 0;
        if (__mvDL_GetDataInfo(dl, i, &size, &paramsIndex, NULL, &frames) != 0)
            return w_fail(w, MV_ERR_INTERNAL);
        mvParams *p = __mvDL_GetDataParamsByIndex(dl, paramsIndex);
        int64_t fs = p ? (int64_t)dmAudioFrameSize(p) : 0;
        if (fs <= 0 || (int64_t)(uint32_t)size / fs != frames) {
            __mvSetErrorDetail("Sound chunk of %d bytes for %d frames", (int)size, (int)frames);
            return w_fail(w, MV_ERR_QT_FEATURE);
        }
    }
    return 0;
}

static void w_trak(QtWriter *w, mvTrack t, int32_t movieScale)
{
    int medium = __mvT_GetMedium(t);
    if (medium != MV_MEDIUM_IMAGE && medium != MV_MEDIUM_AUDIO) {
        __mvSetErrorDetail("A QuickTime movie holds image and audio tracks only");
        w_fail(w, MV_ERR_MEDIUM);
        return;
    }
    int video = medium == MV_MEDIUM_IMAGE;
    mvDirList *dl = __mvT_DirList(t);
    if (!video && sound_chunks_whole(w, dl) != 0)
        return;
    QtEdit *e = NULL;
    QtMedia media = {0};
    int64_t edits = track_edits(w, t, movieScale, &e);
    if (edits < 0 || track_media(w, t, e, edits, movieScale, &media) != 0) {
        free(e);
        free(media.chunk);
        return;
    }
    begin(w, "trak");
    w_tkhd(w, t, movieScale);

    begin(w, "mdia");
    begin(w, "mdhd");
    w32(w, 0);
    w32(w, w->now);
    w32(w, w->now);
    w32u(w, __mvDL_GetTimeScale(dl));
    w32u(w, media.duration);
    w16(w, 0);
    w16(w, 60);
    end(w);
    if (video)
        w_hdlr(w, "mhlr", "vide", 0x10011, "Apple Video Media Handler");
    else
        w_hdlr(w, "mhlr", "soun", 0x10020, "Apple Sound Media Handler");
    begin(w, "minf");
    if (video) {
        begin(w, "vmhd");
        w32(w, 1);
        w16(w, 64);
        w16(w, 32768);
        w16(w, 32768);
        w16(w, 32768);
        end(w);
    } else {
        begin(w, "smhd");
        w32(w, 0);
        w16(w, 0);
        w16(w, 0);
        end(w);
    }
    w_hdlr(w, "dhlr", "alis", 0x10016, "Apple Alias Data Handler");
    w_dinf(w, t);
    w_stbl(w, t, video, &media);
    end(w);    /* minf */
    end(w);    /* mdia */

    w_edts(w, t, movieScale, e, edits, &media);
    end(w);    /* trak */
    free(e);
    free(media.chunk);
}

/* Builds the whole "moov" atom in memory; 0, or -1 with the error set. */
static int build_moov(mvMovie m, QtWriter *w)
{
    memset(w, 0, sizeof *w);
    w->now = (uint32_t)time(NULL) + MAC_EPOCH_OFFSET;
    int32_t ts = 0;
    if (written_scale(w, m, &ts) != 0) {
        __mvSetErrno(w->error);
        free(w->p);
        w->p = NULL;
        return -1;
    }
    begin(w, "moov");
    w_mvhd(w, m, ts);
    int tracks = __mvMV_GetNumTracks(m);
    for (int i = 0; i < tracks && !w->error; i++) {
        mvTrack t = NULL;
        if (__mvMV_FindTrackByIndex(m, i, &t) != 0 || t == NULL)
            w_fail(w, MV_ERR_INTERNAL);
        else
            w_trak(w, t, ts);
    }
    end(w);
    if (w->error) {
        __mvSetErrno(w->error);
        free(w->p);
        w->p = NULL;
        return -1;
    }
    return 0;
}

/* A failed write reports the system's error number of that moment. */
static int write_failed(void)
{
    if (mvGetErrno() == 0)
        __mvSetErrno(errno ? errno : MV_ERR_WRITE_FAILED);
    return -1;
}

int __mvWriteRSFork(mvMovie movie, mvStorage storage)
{
    if (movie == NULL || storage == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    QtWriter w;
    if (build_moov(movie, &w) != 0)
        return -1;
    /* The atom travels through a private scratch file, as a resource
     * write always has. */
    char path[] = "/var/tmp/QTXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        __mvSetErrno(errno);
        free(w.p);
        return -1;
    }
    mvStorage scratch = NULL;
    unsigned char *bytes = NULL;
    int64_t length = 0;
    int rc = -1;
    errno = 0;
    mvClearErrno();
    if (__mvS_CreateWithFD(fd, 0, &scratch) != 0)
        goto done;
    if (__mvS_Seek(scratch, 0, 0, NULL) != 0 || __mvS_Write(scratch, w.p, w.n) != 0 ||
        __mvS_Seek(scratch, 0, 2, &length) != 0) {
        write_failed();
        goto done;
    }
    bytes = malloc(length > 0 ? (size_t)length : 1);
    if (bytes == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        goto done;
    }
    if (length != (int64_t)w.n || __mvS_SeeknRead(scratch, 0, bytes, (size_t)length) != 0) {
        if (mvGetErrno() == 0)
            __mvSetErrno(MV_ERR_READ_FAILED);
        goto done;
    }
    __mvS_Destroy(scratch);
    scratch = NULL;
    close(fd);
    fd = -1;
    unlink(path);
    path[0] = '\0';
    rc = __mvS_WriteResource(storage, bytes, (size_t)length) == 0 ? 0 : write_failed();

done:
    if (scratch)
        __mvS_Destroy(scratch);
    if (fd >= 0)
        close(fd);
    if (path[0])
        unlink(path);
    free(bytes);
    free(w.p);
    return rc;
}

int __mvWriteQT(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    if (movie == NULL || storage == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    if (__mvS_Dual_Fork(storage)) {
        if (__mvS_SetRForkInfo(storage, "moov", -1, NULL) != 0)
            return -1;
        return __mvWriteRSFork(movie, storage);
    }
    QtWriter w;
    if (build_moov(movie, &w) != 0)
        return -1;
    int rc = -1;
    if (__mvFM_GetLocationToWrite(fm) > (int64_t)UINT32_MAX - 8) {
        __mvSetErrno(MV_ERR_PARAM_RANGE);
        goto done;
    }
    if (__mvFM_EnsureDirSpace(fm, 8) != 0)
        goto done;
    int64_t media = __mvFM_GetLocationToWrite(fm);
    int64_t at = (media + 7) / 8 * 8;
    if (at < 8 || at > (int64_t)UINT32_MAX) {
        __mvSetErrorDetail("media of %lld bytes do not fit one \"mdat\" atom", (long long)media);
        __mvSetErrno(MV_ERR_PARAM_RANGE);
        goto done;
    }
    /* The media may have moved to make room: the offsets are taken again. */
    free(w.p);
    if (build_moov(movie, &w) != 0)
        return -1;
    unsigned char mdat[8];
    okPutBE32(mdat, (uint32_t)at);
    memcpy(mdat + 4, "mdat", 4);
    errno = 0;
    mvClearErrno();
    /* A player may be reading the file meanwhile: each write is one locked
     * step with its seek. */
    if (_mvS_SeeknWrite(storage, at, w.p, w.n) != 0 ||
        _mvS_SeeknWrite(storage, 0, mdat, sizeof mdat) != 0) {
        write_failed();
        goto done;
    }
    /* Nothing of an earlier, longer header may follow the new one. */
    int64_t fileEnd = 0;
    if (_mvS_Length(storage, &fileEnd) == 0 && fileEnd > at + (int64_t)w.n &&
        __mvS_Truncate(storage, at + (int64_t)w.n) != 0) {
        write_failed();
        goto done;
    }
    __mvMV_SetDirSize(movie, 8);
    rc = 0;

done:
    free(w.p);
    return rc;
}
