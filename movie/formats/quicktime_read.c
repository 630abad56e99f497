/* QuickTime movies: reading the "moov" atom (from the data fork, or from a
 * 'moov' resource of the file's resource fork) into a movie with one image
 * or audio track per video or sound track, their sample directories and
 * edit lists.  No media data is read here.
 *
 * The whole "moov" atom is taken into memory and walked with bounded
 * cursors: every count is checked against the bytes left in its atom before
 * it is used, and every failure leaves through one exit that frees the
 * partial movie and the parse values. */
#include "movie/formats/file_formats.h"

#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "okds/okbytes.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Parse values */

typedef struct Table {
    const unsigned char *p;     /* entries in the moov buffer */
    uint32_t count;
} Table;

typedef struct VideoDesc {
    char format[4];
    uint16_t flags;
    uint16_t version;
    char vendor[4];
    uint32_t temporal, spatial;
    uint16_t width, height;
    uint16_t depth;
} VideoDesc;

typedef struct SoundDesc {
    char format[4];
    uint16_t channels, bits;
    uint32_t rate;
} SoundDesc;

typedef struct QtTrack {
    struct QtTrack *next;
    uint32_t flags, id, duration;
    int16_t layer, volume;
    int32_t matrix[9];
    uint32_t width, height;
    uint32_t mediaScale;
    int kind;                   /* 0 none, 1 video, 2 sound */
    int dataKind;               /* 0 alias path, 1 this file, 2 full path */
    char path[PATH_MAX];
    Table edits;                /* {duration, media time, rate} */
    VideoDesc *video;
    SoundDesc *sound;
    uint32_t descriptions;
    Table stts, stss, stsc, stco, sizes;
    uint32_t sampleSize;
    uint32_t sampleCount;
    uint32_t minDuration;
    int instants;               /* samples of no duration in "stts" */
} QtTrack;

typedef struct QtMovie {
    uint32_t timeScale;
    int32_t rate;
    int16_t volume;
    int32_t matrix[9];
    int32_t previewTime, previewDuration, posterTime, selectionTime, selectionDuration,
        currentTime, nextTrackId;
    QtTrack *tracks;            /* reverse file order */
} QtMovie;

typedef struct QtRead {
    int error;
    const char *detail;
} QtRead;

static int qt_fail(QtRead *r, int code, const char *detail)
{
    if (r->error == 0) {
        r->error = code;
        r->detail = detail;
    }
    return -1;
}

static int bad(QtRead *r)
{
    return qt_fail(r, MV_ERR_NOT_MOVIE, "");
}

static int eq4(const void *a, const char *b)
{
    return __mvFourCCEqual((const char *)a, b);
}

/* Atoms */

/* Whether an atom whose size field (its 8-byte head included) says size
 * fits in its parent, which holds room bytes after the atom's head. */
static int atom_fits(uint32_t size, uint64_t room)
{
    return size >= 8 && size - 8 <= room;
}

/* Takes the next child atom of parent: its type and a cursor over its
 * content. */
static int next_atom(QtRead *r, OkByteCursor *parent, char type[4], OkByteCursor *content)
{
    uint32_t size;
    if (!okCursorBE32(parent, &size) || !okCursorBytes(parent, type, 4) ||
        !atom_fits(size, okCursorLeft(parent)))
        return bad(r);
    *content = okCursor(parent->p, size - 8);
    parent->p += size - 8;
    return 0;
}

/* How one kind of child atom is read: into is the parse value of the
 * parent (its QtTrack or QtMovie). */
typedef int (*AtomReader)(QtRead *r, OkByteCursor *content, void *into);

/* A table of child types ends with a row of type NULL for every other
 * type: read by its reader, or refused with its detail when it has none. */
typedef struct AtomRow {
    const char *type;
    AtomReader read;
    const char *detail;
} AtomRow;

/* Reads every child atom of an atom's content through the table. */
static int walk_atoms(QtRead *r, OkByteCursor c, const AtomRow *rows, void *into)
{
    while (okCursorLeft(&c) > 0) {
        char type[4];
        OkByteCursor a;
        if (next_atom(r, &c, type, &a))
            return -1;
        const AtomRow *row = rows;
        while (row->type != NULL && !eq4(type, row->type))
            row++;
        if (row->read == NULL)
            return qt_fail(r, MV_ERR_QT_FEATURE, row->detail);
        if (row->read(r, &a, into))
            return -1;
    }
    return 0;
}

static int u32(QtRead *r, OkByteCursor *c, uint32_t *v)
{
    return okCursorBE32(c, v) ? 0 : bad(r);
}

static int u16(QtRead *r, OkByteCursor *c, uint16_t *v)
{
    return okCursorBE16(c, v) ? 0 : bad(r);
}

static int skip(QtRead *r, OkByteCursor *c, size_t n)
{
    return okCursorSkip(c, n) ? 0 : bad(r);
}

/* An atom must be consumed exactly. */
static int closed(QtRead *r, const OkByteCursor *c)
{
    return okCursorLeft(c) == 0 ? 0 : bad(r);
}

/* count entries of size bytes each, which must lie in the atom. */
static int take_entries(QtRead *r, OkByteCursor *c, uint32_t count, size_t size, Table *t)
{
    if ((uint64_t)count * size > okCursorLeft(c))
        return bad(r);
    t->p = c->p;
    t->count = count;
    c->p += (size_t)count * size;
    return 0;
}

/* A whole table atom: flags and count, then count entries of size bytes
 * each, and nothing after them. */
static int read_table(QtRead *r, OkByteCursor *c, size_t size, Table *t)
{
    uint32_t flags, count;
    if (u32(r, c, &flags) || u32(r, c, &count))
        return -1;
    return take_entries(r, c, count, size, t) || closed(r, c);
}

/* An atom passed over whatever it holds. */
static int pass(QtRead *r, OkByteCursor *c, void *into)
{
    (void)r;
    (void)c;
    (void)into;
    return 0;
}

/* An atom of a type not known here must be empty. */
static int empty(QtRead *r, OkByteCursor *c, void *into)
{
    (void)into;
    return closed(r, c);
}

static uint32_t entry32(const Table *t, size_t words, uint32_t i, size_t word)
{
    return okGetBE32(t->p + (i * words + word) * 4);
}

/* Atom parsers */

static int read_matrix(QtRead *r, OkByteCursor *c, int32_t m[9])
{
    for (int i = 0; i < 9; i++) {
        uint32_t v;
        if (u32(r, c, &v))
            return -1;
        m[i] = (int32_t)v;
    }
    return 0;
}

static int read_mvhd(QtRead *r, OkByteCursor *a, void *into)
{
    QtMovie *mv = into;
    uint32_t v[6];
    uint16_t volume, reserved;
    for (int i = 0; i < 6; i++)
        if (u32(r, a, &v[i]))
            return -1;
    mv->timeScale = v[3];
    mv->rate = (int32_t)v[5];
    if (u16(r, a, &volume) || u16(r, a, &reserved) || skip(r, a, 8) ||
        read_matrix(r, a, mv->matrix))
        return -1;
    mv->volume = (int16_t)volume;
    int32_t *times[] = {&mv->previewTime,       &mv->previewDuration, &mv->posterTime,
                        &mv->selectionTime,     &mv->selectionDuration, &mv->currentTime,
                        &mv->nextTrackId};
    for (size_t i = 0; i < sizeof times / sizeof times[0]; i++) {
        uint32_t t;
        if (u32(r, a, &t))
            return -1;
        *times[i] = (int32_t)t;
    }
    return closed(r, a);
}

static int read_tkhd(QtRead *r, OkByteCursor *a, void *into)
{
    QtTrack *t = into;
    uint32_t v[8];
    uint16_t layer, group, volume, reserved;
    for (int i = 0; i < 8; i++)
        if (u32(r, a, &v[i]))
            return -1;
    t->flags = v[0];
    t->id = v[3];
    t->duration = v[5];
    if (u16(r, a, &layer) || u16(r, a, &group) || u16(r, a, &volume) ||
        u16(r, a, &reserved) || read_matrix(r, a, t->matrix) || u32(r, a, &t->width) ||
        u32(r, a, &t->height))
        return -1;
    t->layer = (int16_t)layer;
    t->volume = (int16_t)volume;
    return closed(r, a);
}

/* One region child: size, bounding box, the rest skipped. */
static int read_clip(QtRead *r, OkByteCursor *a, void *into)
{
    (void)into;
    char type[4];
    OkByteCursor region;
    if (next_atom(r, a, type, &region) || skip(r, &region, 10))
        return -1;
    return closed(r, a);
}

static int read_hdlr(QtRead *r, OkByteCursor *a, void *into)
{
    (void)into;
    if (skip(r, a, 24))
        return -1;
    if (okCursorLeft(a) > 0) {
        uint8_t n;
        if (!okCursorU8(a, &n) || skip(r, a, n))
            return bad(r);
    }
    return closed(r, a);
}

static int read_video_desc(QtRead *r, OkByteCursor *parent, VideoDesc *d, int skipRest)
{
    char type[4];
    OkByteCursor c;
    uint16_t dref, revision, hres[2], vres[2], frames, colours;
    if (next_atom(r, parent, type, &c))
        return -1;
    memcpy(d->format, type, 4);
    if (skip(r, &c, 4) || u16(r, &c, &d->flags) || u16(r, &c, &dref) ||
        u16(r, &c, &d->version) || u16(r, &c, &revision) || !okCursorBytes(&c, d->vendor, 4) ||
        u32(r, &c, &d->temporal) || u32(r, &c, &d->spatial) || u16(r, &c, &d->width) ||
        u16(r, &c, &d->height) || u16(r, &c, &hres[0]) || u16(r, &c, &hres[1]) ||
        u16(r, &c, &vres[0]) || u16(r, &c, &vres[1]) || skip(r, &c, 4) ||
        u16(r, &c, &frames) || skip(r, &c, 32) || u16(r, &c, &d->depth) ||
        u16(r, &c, &colours))
        return bad(r);
    if (eq4(d->format, "rpza") || eq4(d->format, "cvid")) {
        d->width = (uint16_t)((d->width + 3) & ~3);
        d->height = (uint16_t)((d->height + 3) & ~3);
    }
    (void)skipRest;
    return 0;   /* anything after the fields is passed over */
}

static int read_sound_desc(QtRead *r, OkByteCursor *parent, SoundDesc *d)
{
    char type[4];
    OkByteCursor c;
    uint16_t dref, version, revision, compression, packet;
    if (next_atom(r, parent, type, &c))
        return -1;
    memcpy(d->format, type, 4);
    if (skip(r, &c, 6) || u16(r, &c, &dref) || u16(r, &c, &version) ||
        u16(r, &c, &revision) || skip(r, &c, 4) || u16(r, &c, &d->channels) ||
        u16(r, &c, &d->bits) || u16(r, &c, &compression) || u16(r, &c, &packet) ||
        u32(r, &c, &d->rate))
        return -1;
    return closed(r, &c);
}

static int read_stsd(QtRead *r, OkByteCursor *a, void *into)
{
    QtTrack *t = into;
    uint32_t flags, count;
    if (u32(r, a, &flags) || u32(r, a, &count))
        return -1;
    if (t->kind == 0)
        return 0;   /* no media header yet: skipped */
    if ((uint64_t)count * 8 > okCursorLeft(a))
        return bad(r);
    if (t->kind == 1) {
        free(t->video);
        t->video = calloc((size_t)count + 1, sizeof *t->video);
    } else {
        free(t->sound);
        t->sound = calloc((size_t)count + 1, sizeof *t->sound);
    }
    if ((t->kind == 1 ? (void *)t->video : (void *)t->sound) == NULL)
        return qt_fail(r, MV_ERR_NO_MEMORY, "");
    t->descriptions = count;
    for (uint32_t i = 0; i < count; i++) {
        int rc = t->kind == 1 ? read_video_desc(r, a, &t->video[i], 1)
                              : read_sound_desc(r, a, &t->sound[i]);
        if (rc)
            return -1;
    }
    return closed(r, a);
}

static int read_stts(QtRead *r, OkByteCursor *a, void *into)
{
    QtTrack *t = into;
    int rc = read_table(r, a, 8, &t->stts);
    t->minDuration = 2147483647;
    for (uint32_t i = 0; rc == 0 && i < t->stts.count; i++) {
        uint32_t d = entry32(&t->stts, 2, i, 1);
        if (d > INT32_MAX)
            rc = bad(r);
        else if (d == 0)
            t->instants = 1;
        else if (d < t->minDuration)
            t->minDuration = d;
    }
    return rc;
}

static int read_stss(QtRead *r, OkByteCursor *a, void *into)
{
    return read_table(r, a, 4, &((QtTrack *)into)->stss);
}

static int read_stsc(QtRead *r, OkByteCursor *a, void *into)
{
    return read_table(r, a, 12, &((QtTrack *)into)->stsc);
}

static int read_stco(QtRead *r, OkByteCursor *a, void *into)
{
    return read_table(r, a, 4, &((QtTrack *)into)->stco);
}

/* One size for every sample, or a table of sizes. */
static int read_stsz(QtRead *r, OkByteCursor *a, void *into)
{
    QtTrack *t = into;
    uint32_t flags;
    if (u32(r, a, &flags) || u32(r, a, &t->sampleSize) || u32(r, a, &t->sampleCount))
        return -1;
    if (t->sampleSize == 0 && take_entries(r, a, t->sampleCount, 4, &t->sizes))
        return -1;
    return closed(r, a);
}

static const AtomRow kSampleTable[] = {
    {"stsd", read_stsd, NULL},
    {"stts", read_stts, NULL},
    {"stss", read_stss, NULL},
    {"stsc", read_stsc, NULL},
    {"stsz", read_stsz, NULL},
    {"stco", read_stco, NULL},
    {"stsh", pass, NULL},
    {NULL, NULL, "Unexpected atom type in sample table"},
};

static int read_stbl(QtRead *r, OkByteCursor *a, void *into)
{
    return walk_atoms(r, *a, kSampleTable, into);
}

static int read_dinf(QtRead *r, OkByteCursor *a, void *into)
{
    QtTrack *t = into;
    char type[4];
    OkByteCursor dref, entry;
    uint32_t word, count;
    if (next_atom(r, a, type, &dref) || closed(r, a))
        return -1;
    if (!eq4(type, "dref"))
        return qt_fail(r, MV_ERR_QT_FEATURE, "Data information other than 'dref'");
    if (u32(r, &dref, &word) || u32(r, &dref, &count))
        return -1;
    if (count != 1)
        return qt_fail(r, MV_ERR_QT_FEATURE, "More than one data reference in a track");
    if (next_atom(r, &dref, type, &entry) || closed(r, &dref))
        return -1;
    if (!eq4(type, "alis"))
        return okCursorLeft(&entry) == 0 ? 0 : bad(r);
    if (u32(r, &entry, &word))
        return -1;
    uint32_t flags = word & 0xFFFFFF;
    uint8_t n;
    if (flags & 2) {
        if (!okCursorU8(&entry, &n) || okCursorLeft(&entry) < n)
            return bad(r);
        memcpy(t->path, entry.p, n);
        t->path[n] = '\0';
        t->dataKind = 2;
        return 0;
    }
    if (flags & 1) {
        t->dataKind = 1;
        return 0;
    }
    /* An alias record: only the absolute path at its end is taken. */
    static const size_t kFixed = 4 + 2 + 4 + 28 + 4 + 2 + 2 + 4 + 64 + 4 + 4 + 4 + 4 + 23;
    if (skip(r, &entry, kFixed) || !okCursorU8(&entry, &n) || skip(r, &entry, n) ||
        skip(r, &entry, 1 + 2 + 2 + 4 + 2 + 1) || !okCursorU8(&entry, &n) ||
        okCursorLeft(&entry) < n)
        return bad(r);
    for (uint8_t i = 0; i < n; i++)
        t->path[i] = entry.p[i] == ':' ? '/' : (char)entry.p[i];
    t->path[n] = '\0';
    t->dataKind = 0;
    return 0;
}

/* A media header tells the kind of the track; its fields are passed over. */
static int media_header(QtRead *r, OkByteCursor *a, QtTrack *t, int kind, size_t size)
{
    t->kind = kind;
    return skip(r, a, size) || closed(r, a);
}

static int read_vmhd(QtRead *r, OkByteCursor *a, void *into)
{
    return media_header(r, a, into, 1, 12);
}

static int read_smhd(QtRead *r, OkByteCursor *a, void *into)
{
    return media_header(r, a, into, 2, 8);
}

static const AtomRow kMediaInformation[] = {
    {"vmhd", read_vmhd, NULL},
    {"smhd", read_smhd, NULL},
    {"gmhd", pass, NULL},
    {"hdlr", read_hdlr, NULL},
    {"dinf", read_dinf, NULL},
    {"stbl", read_stbl, NULL},
    {NULL, NULL, "Unexpected atom type in media information"},
};

static int read_minf(QtRead *r, OkByteCursor *a, void *into)
{
    return walk_atoms(r, *a, kMediaInformation, into);
}

static int read_mdhd(QtRead *r, OkByteCursor *a, void *into)
{
    QtTrack *t = into;
    uint32_t flags, created, modified, duration;
    uint16_t language, quality;
    return u32(r, a, &flags) || u32(r, a, &created) || u32(r, a, &modified) ||
           u32(r, a, &t->mediaScale) || u32(r, a, &duration) || u16(r, a, &language) ||
           u16(r, a, &quality) || closed(r, a);
}

static const AtomRow kMedia[] = {
    {"mdhd", read_mdhd, NULL},
    {"hdlr", read_hdlr, NULL},
    {"minf", read_minf, NULL},
    {"udta", pass, NULL},
    {NULL, NULL, "Unexpected atom type in media"},
};

static int read_mdia(QtRead *r, OkByteCursor *a, void *into)
{
    return walk_atoms(r, *a, kMedia, into);
}

/* An edit list: one table child, or nothing. */
static int read_edts(QtRead *r, OkByteCursor *a, void *into)
{
    if (okCursorLeft(a) == 0)
        return 0;
    char child[4];
    OkByteCursor e;
    return next_atom(r, a, child, &e) || read_table(r, &e, 12, &((QtTrack *)into)->edits) ||
           closed(r, a);
}

/* A matte: one child holding a picture description after 4 bytes. */
static int read_matt(QtRead *r, OkByteCursor *a, void *into)
{
    (void)into;
    char child[4];
    OkByteCursor m;
    VideoDesc matte;
    return next_atom(r, a, child, &m) || skip(r, &m, 4) || read_video_desc(r, &m, &matte, 1) ||
           closed(r, a);
}

static const AtomRow kTrack[] = {
    {"tkhd", read_tkhd, NULL},
    {"mdia", read_mdia, NULL},
    {"edts", read_edts, NULL},
    {"clip", read_clip, NULL},
    {"matt", read_matt, NULL},
    {"udta", pass, NULL},
    {NULL, empty, NULL},
};

static int read_trak(QtRead *r, OkByteCursor c, QtTrack *t)
{
    t->dataKind = 1;    /* without "dinf" the data are in the movie file */
    t->minDuration = 2147483647;
    return walk_atoms(r, c, kTrack, t);
}

static void free_tracks(QtMovie *mv)
{
    while (mv->tracks) {
        QtTrack *t = mv->tracks;
        mv->tracks = t->next;
        free(t->video);
        free(t->sound);
        free(t);
    }
}

/* A track, added in front of the movie's list before it is read. */
static int new_track(QtRead *r, OkByteCursor *a, void *into)
{
    QtMovie *mv = into;
    QtTrack *t = calloc(1, sizeof *t);
    if (t == NULL)
        return qt_fail(r, MV_ERR_NO_MEMORY, "");
    t->next = mv->tracks;
    mv->tracks = t;
    return read_trak(r, *a, t);
}

static const AtomRow kMovie[] = {
    {"mvhd", read_mvhd, NULL},
    {"trak", new_track, NULL},
    {"clip", read_clip, NULL},
    {"ctab", pass, NULL},
    {"udta", pass, NULL},
    {NULL, empty, NULL},
};

/* Finds the last top-level "moov" of the storage and reads it whole into
 * *buffer. */
static int load_moov(QtRead *r, mvStorage s, unsigned char **buffer, size_t *size)
{
    int64_t end = 0, at = 0;
    if (__mvS_Seek(s, 0, 2, &end) != 0)
        return -1;
    int64_t found = -1, foundSize = 0;
    while (at + 8 <= end) {
        unsigned char head[8];
        if (__mvS_SeeknRead(s, at, head, 8) != 0)
            return bad(r);
        uint32_t atomSize = okGetBE32(head);
        if (!atom_fits(atomSize, (uint64_t)(end - at - 8)))
            return bad(r);
        if (eq4(head + 4, "moov")) {
            found = at;
            foundSize = atomSize;
        }
        at += atomSize;
    }
    if (found < 0)
        return bad(r);
    *buffer = malloc((size_t)foundSize);
    if (*buffer == NULL)
        return qt_fail(r, MV_ERR_NO_MEMORY, "");
    *size = (size_t)foundSize;
    if (__mvS_SeeknRead(s, found, *buffer, *size) != 0)
        return bad(r);
    return 0;
}

/* Building */

static void to_matrix(const int32_t f[9], float m[9])
{
    m[0] = (float)(f[0] / 65536.0);
    m[1] = (float)(f[3] / 65536.0);
    m[2] = (float)(f[6] / 65536.0);
    m[3] = (float)(f[1] / 65536.0);
    m[4] = (float)(f[4] / 65536.0);
    m[5] = (float)(-(double)f[7] / 65536.0); /* -INT32_MIN does not fit an int */
    m[6] = (float)(f[2] / 1073741824.0);
    m[7] = (float)(f[5] / 1073741824.0);
    m[8] = (float)(f[8] / 1073741824.0);
}

static float volume_of(int16_t v)
{
    return v == 255 ? 1.0f : (float)v / 256.0f;
}

static int image_params(QtRead *r, const VideoDesc *d, mvParams *p)
{
    int rc = dmSetImageDefaults(p, d->width, d->height, 1001) |
             dmParamsSetEnum(p, "DM_MEDIUM", MV_MEDIUM_IMAGE) |
             dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 0);
    if (eq4(d->vendor, "XEL ")) {
        static const struct {
            const char *format, *name;
        } kOwn[] = {{"MJPG", "JPEG"}, {"mvc1", "MVC1"}, {"mvc2", "MVC2"},
                    {"raw ", "Uncompressed Video"}, {"rle1", "RLE"}, {"rle2", "RLE24"}};
        rc |= dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", d->flags & 4 ? 1100 : 1101);
        for (size_t i = 0; i < sizeof kOwn / sizeof kOwn[0]; i++)
            if (eq4(d->format, kOwn[i].format))
                rc |= dmParamsSetString(p, "DM_IMAGE_COMPRESSION", kOwn[i].name);
        if (eq4(d->format, "MJPG")) {
            int bits = d->flags & 3;
            rc |= dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100) |
                  dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", bits == 1 ? 2 : bits == 2 ? 1 : 0);
        }
    } else {
        rc |= dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100) |
              dmParamsSetEnum(p, "DM_IMAGE_PACKING", 1090);
        const char *name = NULL;
        if (eq4(d->format, "IV31") || eq4(d->format, "IV32") || eq4(d->format, "iv31") ||
            eq4(d->format, "iv32"))
            name = "Indeo Video";
        else if (eq4(d->format, "cvid"))
            name = "Apple Compact Video";
        else if (eq4(d->format, "jpeg")) {
            name = "JPEG";
            rc |= dmParamsSetEnum(p, "DM_IMAGE_PACKING", 1008);
        } else if (eq4(d->format, "raw ")) {
            name = "Uncompressed Video";
            if (d->depth == 16)
                rc |= dmParamsSetEnum(p, "DM_IMAGE_PACKING", 1091);
            else if (d->depth != 24 && d->depth != 32)
                return qt_fail(r, MV_ERR_QT_FEATURE,
                               "Only 16-bit and 32-bit raw images are supported");
        } else if (eq4(d->format, "rle "))
            name = "Apple Animation";
        else if (eq4(d->format, "rpza"))
            name = "Apple Video";
        if (name) {
            rc |= dmParamsSetString(p, "DM_IMAGE_COMPRESSION", name);
        } else {
            char made[13];
            snprintf(made, sizeof made, "%.4s_%.4s_%c%c", d->format, d->vendor,
                     (char)((d->version >> 8) + '0'), (char)((d->version & 0xFF) + '0'));
            rc |= dmSetImageDefaults(p, d->width, d->height, 1001) |
                  dmParamsSetString(p, "DM_IMAGE_COMPRESSION", made);
        }
    }
    rc |= dmParamsSetFloat(p, "DM_IMAGE_QUALITY_SPATIAL", d->spatial / 1024.0) |
          dmParamsSetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL", d->temporal / 1024.0) |
          dmParamsSetInt(p, "MV_IMAGE_CSIZE", d->depth);
    return rc == 0 ? 0 : qt_fail(r, MV_ERR_NO_MEMORY, "cannot allocate dm params");
}

static int audio_params(QtRead *r, const SoundDesc *d, mvParams *p)
{
    int format;
    static const char kZero[4] = {0, 0, 0, 0};
    if (eq4(d->format, "raw ") || eq4(d->format, kZero))
        format = 402;
    else if (eq4(d->format, "twos"))
        format = 401;
    else
        return qt_fail(r, MV_ERR_QT_FEATURE, "Sound format");
    float rate = (float)(uint32_t)((double)d->rate / 65536.0 + 0.5);
    int rc = dmSetAudioDefaults(p, d->bits, rate, d->channels) |
             dmParamsSetEnum(p, "DM_AUDIO_FORMAT", format) |
             dmParamsSetEnum(p, "DM_MEDIUM", MV_MEDIUM_AUDIO);
    /* Sound of more than 8 bits is big-endian in the file. */
    if (d->bits > 8)
        rc |= dmParamsSetEnum(p, "MV_AUDIO_BYTE_ORDER", 1);
    return rc == 0 ? 0 : qt_fail(r, MV_ERR_NO_MEMORY, "cannot allocate dm params");
}

/* Opens the data file a track names: read-only, never a FIFO or a device. */
static int data_ref(QtRead *r, mvMovie m, const QtTrack *t, mvDirList *dl, int *ref)
{
    if (t->dataKind == 1) {
        *ref = __mvDL_AddDataRef(dl, 0, __mvMV_GetMovieStorage(m), NULL);
        return *ref < 0 ? -1 : 0;
    }
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s", t->path);
    if (t->dataKind == 0) {
        char movieName[PATH_MAX];
        if (__mvS_GetStorageFname(__mvMV_GetMovieStorage(m), sizeof movieName, movieName) > 0 &&
            memchr(movieName, '\0', sizeof movieName) != NULL) {
            char *slash = strrchr(movieName, '/');
            if (slash) {
                slash[1] = '\0';
                if (snprintf(path, sizeof path, "%s%s", movieName, t->path) >= (int)sizeof path)
                    return bad(r);
            }
        }
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), err = errno;
    struct stat st;
    int regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0)
        close(fd);
    if (!regular)
        return _mvFailDataFileOpen(path, fd < 0 ? strerror(err) : "not a regular file");
    *ref = __mvDL_AddDataRef(dl, 1, NULL, path);
    return *ref < 0 ? -1 : 0;
}

/* The duration of sample s from the time-to-sample table, walking on. */
typedef struct DurationWalk {
    uint32_t entry, before;
} DurationWalk;

static int duration_of(QtRead *r, const QtTrack *t, DurationWalk *w, uint32_t s, int64_t *d)
{
    while (w->entry < t->stts.count && s >= w->before + entry32(&t->stts, 2, w->entry, 0)) {
        w->before += entry32(&t->stts, 2, w->entry, 0);
        w->entry++;
    }
    if (w->entry >= t->stts.count)
        return bad(r);
    *d = entry32(&t->stts, 2, w->entry, 1);
    return 0;
}

/* The length of a storage, its position kept; -1 when it cannot be told. */
static int64_t storage_length(mvStorage s)
{
    int64_t here = 0, end = -1;
    if (s == NULL || __mvS_Seek(s, 0, 1, &here) != 0 || __mvS_Seek(s, 0, 2, &end) != 0 ||
        __mvS_Seek(s, here, 0, NULL) != 0)
        return -1;
    return end;
}

/* Samples that reach past the end of their data file (cut short, or
 * replaced by a shorter one): 2003, with a detail naming the file. */
static int past_data(mvStorage data, int64_t end, int64_t reach)
{
    char name[PATH_MAX];
    int n = __mvS_GetStorageFname(data, sizeof name, name);
    return _mvFailDataFileEnd(n > 0 && memchr(name, '\0', sizeof name) ? name : NULL, end, reach);
}

/* Every chunk and sample must lie inside its data file, whose length is
 * dataEnd: a table that points beyond it is no movie. */
static int fill_directory(QtRead *r, const QtTrack *t, mvDirList *dl, int ref, int64_t dataEnd)
{
    mvStorage data = __mvDL_GetStorageOfIndex(dl, ref);
    uint32_t chunks = t->stco.count, sample = 0, nextSync = 0;
    DurationWalk walk = {0, 0};
    int video = t->kind == 1;
    for (uint32_t e = 0; e < t->stsc.count; e++) {
        uint32_t first = entry32(&t->stsc, 3, e, 0), perChunk = entry32(&t->stsc, 3, e, 1);
        uint32_t desc = entry32(&t->stsc, 3, e, 2);
        uint32_t last = e + 1 < t->stsc.count ? entry32(&t->stsc, 3, e + 1, 0) - 1 : chunks;
        /* The runs start at chunk 1 and each at a later chunk than the one
         * before: a table that leaves chunks out maps no sample to them. */
        if (perChunk == 0 || perChunk > INT32_MAX || first == 0 || desc == 0 || last > chunks ||
            (e == 0 && first != 1) || first > last)
            return bad(r);
        for (uint32_t ch = first; ch <= last; ch++) {
            int64_t offset = entry32(&t->stco, 1, ch - 1, 0);
            if (!video) {
                /* A chunk holds its frames in its own description's format,
                 * a frame being whole bytes per sample, as the track reads
                 * them (1 byte for 1 to 8 bits): sizes in the table count
                 * only when that gives none. */
                const SoundDesc *sd = &t->sound[desc <= t->descriptions ? desc - 1 : 0];
                int64_t bytesPerFrame = (int64_t)sd->channels * ((sd->bits + 7) / 8);
                int64_t size = bytesPerFrame * perChunk, duration = 0;
                if (bytesPerFrame == 0) {
                    for (uint32_t k = 0; k < perChunk; k++) {
                        if (t->sampleSize == 0 && sample + k >= t->sizes.count)
                            return bad(r);
                        size += t->sampleSize ? t->sampleSize : entry32(&t->sizes, 1, sample + k, 0);
                    }
                }
                if (t->stts.count == 1) {
                    duration = (int64_t)entry32(&t->stts, 2, 0, 1) * perChunk;
                } else {
                    for (uint32_t k = 0; k < perChunk; k++) {
                        int64_t d;
                        if (duration_of(r, t, &walk, sample + k, &d))
                            return -1;
                        duration += d;
                    }
                }
                if (size > INT32_MAX)
                    return bad(r);
                if (offset + size > dataEnd)
                    return past_data(data, dataEnd, offset + size);
                if (__mvDL_InitDirEntry(dl, (int32_t)perChunk, offset, (int32_t)size,
                                        (int32_t)desc - 1, 1, duration, ref) != 0)
                    return -1;
                sample += perChunk;
                continue;
            }
            for (uint32_t k = 0; k < perChunk; k++, sample++) {
                uint32_t size = t->sampleSize;
                if (size == 0) {
                    if (sample >= t->sizes.count)
                        return bad(r);
                    size = entry32(&t->sizes, 1, sample, 0);
                }
                int key = 1;
                if (t->stss.p) {
                    key = nextSync < t->stss.count && entry32(&t->stss, 1, nextSync, 0) == sample + 1;
                    nextSync += key;
                }
                int64_t duration;
                if (size > INT32_MAX || duration_of(r, t, &walk, sample, &duration))
                    return bad(r);
                if (offset + size > dataEnd)
                    return past_data(data, dataEnd, offset + (int64_t)size);
                if (__mvDL_InitDirEntry(dl, 1, offset, (int32_t)size, (int32_t)desc - 1, key,
                                        duration, ref) != 0)
                    return -1;
                offset += size;
            }
        }
    }
    return __mvDL_SetTimeScale(dl, (int32_t)t->mediaScale);
}

static int build_edits(mvMovie m, const QtTrack *t, mvTrack track)
{
    mvEditList *el = __mvT_EditList(track);
    int32_t movieScale = __mvMV_GetTimeScale(m), mediaScale = (int32_t)t->mediaScale;
    if (__mvEL_SetTimeScale(el, mediaScale) != 0)
        return -1;
    if (t->edits.count == 0)
        return __mvT_SetDuration(track, t->duration, movieScale);
    int64_t time = 0;
    uint32_t i = 0;
    if ((int32_t)entry32(&t->edits, 3, 0, 1) < 0) {
        time = mvConvertTime(entry32(&t->edits, 3, 0, 0), movieScale, mediaScale);
        if (__mvEL_SetOffset(el, time) != 0)
            return -1;
        i = 1;
    }
    mvDirList *dl = __mvT_DirList(track);
    for (; i < t->edits.count; i++) {
        int64_t length = entry32(&t->edits, 3, i, 0);
        int64_t mediaTime = (int32_t)entry32(&t->edits, 3, i, 1);
        float rate = _mvQT_EditRate((uint32_t)entry32(&t->edits, 3, i, 2));
        int64_t d = _mvQT_EditLength(dl, t->kind == 1, length, mediaTime, rate, movieScale);
        if (d < 0)
            continue;
        /* An edit shown on its own clock stays apart from the one before,
         * as it was written. */
        int onClock = mediaTime < 0 || rate != 1.0f;
        if ((onClock ? _mvEL_InsertApart(el, time, d, mediaTime, rate)
                     : __mvEL_Insert(el, time, d, mediaTime, rate)) != 0)
            return -1;
        time += d;
    }
    /* Edits that play no media leave the track silent (or black) for their
     * time, as an empty edit: the movie's finish would otherwise give the
     * track, found without edits, its whole media after the offset. */
    if (__mvEL_IsEmpty(el) && time > 0 &&
        (__mvEL_SetOffset(el, 0) != 0 || __mvEL_Insert(el, 0, time, -1, 1.0f) != 0))
        return -1;
    return 0;
}

/* The samples the sample-to-chunk table puts in the chunks, as the
 * directory is filled (a table it refuses gives no track anyway). */
static uint64_t chunk_samples(const QtTrack *t)
{
    uint64_t n = 0;
    for (uint32_t e = 0; e < t->stsc.count && n < ((uint64_t)1 << 62); e++) {
        uint64_t first = entry32(&t->stsc, 3, e, 0), perChunk = entry32(&t->stsc, 3, e, 1);
        uint64_t last = e + 1 < t->stsc.count ? (uint64_t)entry32(&t->stsc, 3, e + 1, 0) - 1
                                              : t->stco.count;
        if (first >= 1 && last >= first)
            n += perChunk * (last - first + 1);
    }
    return n;
}

/* How many frame periods a video sample of d units lasts: one, or for a
 * sample longer than `single` units (a picture held over several periods)
 * its length in periods of `period` units, rounded.  Tracks without held
 * pictures have a `single` no sample reaches. */
typedef struct Holds {
    uint64_t single;
    double period;
} Holds;

static const Holds kNoHolds = {UINT64_MAX, 0.0};

static uint64_t periods_of(const Holds *h, uint64_t d)
{
    return d <= h->single ? 1 : (uint64_t)llround((double)d / h->period);
}

/* Whether frames at rate r, their start times shifted by some c with
 * |c| <= slack and rounded to nearest (a tie either way, as writers round
 * them), each start within their own sample of the first `samples` (a
 * held sample's frames all within it), and just `frames` of them, as many
 * as those samples hold, end within them (the track's length).  A slack of
 * half a unit takes frames that an edit moved by a rounded period (a frame
 * inserted or deleted) as the rate's. */
static int frames_fall_in_samples(const QtTrack *t, const Holds *h, uint64_t samples,
                                  uint64_t frames, double scale, double r, double slack)
{
    uint64_t s = 0, n = 0, start = 0;
    double lo = -slack, hi = slack, tie = 1e-12 * (double)frames * scale / r;
    for (uint32_t i = 0; i < t->stts.count && s < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        uint64_t k = periods_of(h, d);
        for (uint64_t j = 0; j < count && s < samples; j++, s++) {
            double first = (double)n * scale / r, last = (double)(n + k - 1) * scale / r;
            lo = fmax(lo, (double)start - 0.5 - first);
            hi = fmin(hi, (double)(start + d) - 0.5 - last);
            if (lo > hi + tie)
                return 0;
            start += d;
            n += k;
        }
    }
    double end = (double)frames * scale / r, next = (double)(frames + 1) * scale / r;
    hi = fmin(hi, (double)start + 0.5 - end);
    lo = fmax(lo, (double)start + 0.5 - next);
    return lo <= hi + tie;
}

/* How many frames from the first start at samples where frames at rate r
 * start, rounded to nearest (a tie either way): a writer that placed each
 * frame by the rate wrote them so, and frames an edit put in later
 * follow. */
static uint64_t samples_at_places(const QtTrack *t, const Holds *h, uint64_t samples,
                                  double scale, double r)
{
    uint64_t s = 0, n = 0, start = 0;
    for (uint32_t i = 0; i < t->stts.count && s < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        uint64_t k = periods_of(h, d);
        for (uint64_t j = 0; j < count && s < samples; j++, s++) {
            double at = (double)n * scale / r;
            if (fabs((double)start - at) > 0.5 + at * 1e-12)
                return n;
            start += d;
            n += k;
        }
    }
    return n;
}

/* Rates of `digits` decimals (a power of ten; 0: the NTSC rate near
 * middle) whose period lies within [lo, hi], nearest middle first, at
 * most `most`. */
static int rates_of(double middle, double scale, double lo, double hi, double digits,
                    double *out, int most)
{
    double step = digits > 0 ? 1.0 / digits : 1000.0 / 1001.0;
    double near = digits > 0 ? round(middle * digits) / digits : round(middle / step) * step;
    int n = 0;
    for (int k = 0; k < 2 * most && n < most; k++) {
        /* near, one step above, one below, two above, ... */
        double r = near + (k % 2 ? 1.0 : -1.0) * (double)((k + 1) / 2) * step;
        if (k == 0 || (r > 0.0 && scale / r >= lo && scale / r <= hi))
            out[n++] = r;
    }
    return n;
}

/* Whether the track's held samples, at rate r, hold the periods h gave
 * them when the track's frames are placed (a sample lasting its period
 * within a unit holds one frame, a longer one its periods rounded). */
static int holds_agree(const QtTrack *t, const Holds *h, uint64_t samples, double scale,
                       double r)
{
    double period = scale / r;
    uint64_t s = 0;
    for (uint32_t i = 0; i < t->stts.count && s < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        s += count < samples - s ? count : samples - s;
        if (d > h->single && (fabs((double)d - period) < 1.0 ||
                              floor((double)d / period + 0.5) != (double)periods_of(h, d)))
            return 0;
    }
    return 1;
}

/* The rate whose frames fall in the samples, those of h holding their
 * periods, when the samples that hold one frame last two neighbouring
 * numbers of units (59.94 frames a second in 599ths of a second last 10
 * units, now and then 9): 1 with it in *out (2 when it took the frames
 * moved by an edit), else 0.  *shortest: the shortest sample. */
static int rate_in_samples(const QtTrack *t, const Holds *h, double *out, uint32_t *shortest)
{
    uint64_t samples = chunk_samples(t), seen = 0, frames = 0, end = 0;
    uint32_t shortestOne = UINT32_MAX, longestOne = 0;
    int exact = 1;
    *shortest = t->minDuration;
    /* The frame periods under which each frame n starts, rounded, within
     * its sample: within a run of one duration the bounds are tightest at
     * the run's first and last sample (and frame 0 starts at 0 whatever
     * the period: its sample's second bounds the run too). */
    double lo = 0.0, hi = INFINITY;
    for (uint32_t i = 0; i < t->stts.count && seen < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        if (count > samples - seen)
            count = samples - seen;
        if (count == 0)
            continue;
        if (seen == 0)
            *shortest = (uint32_t)d;
        *shortest = d < *shortest ? (uint32_t)d : *shortest;
        uint64_t k = periods_of(h, d);
        if (k == 1) {
            shortestOne = d < shortestOne ? (uint32_t)d : shortestOne;
            longestOne = d > longestOne ? (uint32_t)d : longestOne;
        }
        /* Times past 2^53 are not exact in the arithmetic below. */
        if (!exact || k == 0 || count * d > ((uint64_t)1 << 53) - end ||
            count * k > ((uint64_t)1 << 53) - frames) {
            exact = 0;
            seen += count;
            continue;
        }
        uint64_t js[3] = {0, 1, count - 1};
        for (int q = 0; q < 3; q++) {
            uint64_t j = js[q];
            if (j >= count)
                continue;
            uint64_t first = frames + j * k, last = first + k - 1;
            double start = (double)(end + j * d);
            if (first > 0)
                lo = fmax(lo, (start - 0.5) / (double)first);
            if (last > 0)
                hi = fmin(hi, (start + (double)d - 0.5) / (double)last);
        }
        seen += count;
        frames += count * k;
        end += count * d;
    }
    /* Held samples may have taken up each unit more that a frame lasts
     * now and then: the others then all last alike. */
    if (!exact || frames == 0 ||
        !((uint64_t)longestOne == (uint64_t)shortestOne + 1 ||
          (h->single != UINT64_MAX && longestOne == shortestOne)))
        return 0;
    double scale = (double)t->mediaScale;
    /* Just `frames` frames end within the samples. */
    hi = fmin(hi, ((double)end + 0.5) / (double)frames);
    lo = fmax(lo, ((double)end + 0.5) / (double)(frames + 1));
    /* A period clear of the bounds by more than the rounding of the times
     * needs no look at each sample; up to a million frames are looked at,
     * so that a period at a bound (a start that rounds a half to even) is
     * taken when it is the one. */
    double margin = hi * 1e-12, middle = scale / ((lo + hi) / 2);
    int look = frames <= ((uint64_t)1 << 20);
    double finer[7];
    int count = 0;
    for (double digits = 1e4; digits <= 1e9; digits *= 10)
        finer[count++] = round(middle * digits) / digits;
    finer[count++] = middle;
    /* The plainest rates (up to three decimals, then the NTSC one), then
     * the same with their frame starts shifted by up to half a unit
     * (frames an edit moved by a rounded period), then finer ones. */
    static const double plain[] = {1.0, 10.0, 100.0, 1000.0, 0.0};
    for (double slack = 0.0; slack <= 0.5; slack += 0.5) {
        for (size_t c = 0; c < sizeof plain / sizeof plain[0]; c++) {
            if (!look) {
                /* Too many frames to look at: the one nearest the middle,
                 * clear of the bounds. */
                double r;
                rates_of(middle, scale, lo, hi, plain[c], &r, 1);
                if (slack == 0.0 && r >= 0.25 && r <= 100.0 && scale / r > lo + margin &&
                    scale / r < hi - margin && holds_agree(t, h, samples, scale, r)) {
                    *out = r;
                    return 1;
                }
                continue;
            }
            double rates[4], best = 0.0;
            uint64_t most = 0;
            int n = rates_of(middle, scale, lo - margin, hi + margin, plain[c], rates, 4);
            for (int k = 0; k < n; k++) {
                double r = rates[k], period = scale / r;
                if (!(r >= 0.25 && r <= 100.0) ||
                    (slack == 0.0 && !(period >= lo - margin && period <= hi + margin)) ||
                    !frames_fall_in_samples(t, h, samples, frames, scale, r, slack) ||
                    !holds_agree(t, h, samples, scale, r))
                    continue;
                uint64_t placed = samples_at_places(t, h, samples, scale, r);
                if (best == 0.0 || placed > most) {
                    best = r;
                    most = placed;
                }
            }
            if (best != 0.0) {
                *out = best;
                return slack > 0.0 ? 2 : 1;
            }
        }
    }
    for (int c = 0; c < count; c++) {
        double r = finer[c], period = scale / r;
        if (!(r >= 0.25 && r <= 100.0) || !holds_agree(t, h, samples, scale, r))
            continue;
        if (look ? period >= lo - margin && period <= hi + margin &&
                       frames_fall_in_samples(t, h, samples, frames, scale, r, 0.0)
                 : period > lo + margin && period < hi - margin) {
            *out = r;
            return 1;
        }
    }
    return 0;
}

/* The held samples of a track whose other samples, two or more, last two
 * neighbouring numbers of units, d and d + 1 (d of 2 or more), or all d
 * units where a held sample lasts no multiple of d (it took the unit more
 * that a frame it holds would have lasted): each longer sample must last
 * close to a whole number (two or more) of the others' mean length, the
 * period it is taken to hold.  0 when the track has no such samples. */
static int held_samples(const QtTrack *t, Holds *h)
{
    uint64_t samples = chunk_samples(t), seen = 0;
    uint64_t shortest = UINT64_MAX;
    for (uint32_t i = 0; i < t->stts.count && seen < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        if (count > 0 && d < shortest)
            shortest = d;
        seen += count < samples - seen ? count : samples - seen;
    }
    /* A unit's jitter must be small beside a period. */
    if (shortest < 2 || shortest == UINT64_MAX)
        return 0;
    /* The mean length of the samples of one frame. */
    double units = 0.0, ones = 0.0, longer = 0.0;
    int neighbour = 0, uneven = 0;
    seen = 0;
    for (uint32_t i = 0; i < t->stts.count && seen < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        count = count < samples - seen ? count : samples - seen;
        seen += count;
        if (d <= shortest + 1) {
            units += (double)count * (double)d;
            ones += (double)count;
            neighbour |= count > 0 && d == shortest + 1;
        } else {
            longer += (double)count;
            uneven |= count > 0 && d % shortest != 0;
        }
    }
    /* Some held pictures, and frames of one period to tell it by. */
    if (!(neighbour || uneven) || longer == 0.0 || ones < 2.0)
        return 0;
    Holds found = {shortest + 1, units / ones};
    seen = 0;
    for (uint32_t i = 0; i < t->stts.count && seen < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        seen += count < samples - seen ? count : samples - seen;
        double periods = (double)d / found.period;
        if (count > 0 && d > found.single &&
            (periods < 1.5 || fabs(periods - (double)periods_of(&found, d)) > 0.25))
            return 0;
    }
    *h = found;
    return 1;
}

/* Where a frame placed at x units starts, rounded to nearest: from
 * *first to *last units, a tie up (as ffmpeg rounds) or to even (as this
 * library does, rint), a near tie either way (the writer's arithmetic may
 * have tipped it). */
static void rounded(double x, int even, double *first, double *last)
{
    double f = floor(x), part = x - f, tie = 1e-9 + x * 1e-12;
    if (part == 0.5) {
        *first = *last = even && fmod(f, 2.0) == 0.0 ? f : f + 1.0;
        return;
    }
    *first = part > 0.5 + tie ? f + 1.0 : f;
    *last = part < 0.5 - tie ? f : f + 1.0;
}

/* Narrows the offsets still possible, ties rounded up ([0]) and to even
 * ([1]), by a sample starting at `start` that holds a frame placed at x
 * units, after they may have moved by `move` units: 0 when none is left
 * either way. */
static int offsets_at(uint64_t start, double x, double move, double lo[2], double hi[2])
{
    int any = 0;
    for (int even = 0; even < 2; even++) {
        double first, last;
        rounded(x, even, &first, &last);
        lo[even] = fmax(lo[even] - move, (double)start - last);
        hi[even] = fmin(hi[even] + move, (double)start - first);
        if (lo[even] > hi[even])
            lo[even] = INFINITY;   /* gone for good */
        else
            any = 1;
    }
    return any;
}

/* Of `count` samples of one duration in a row, those looked at one by
 * one: the first and the last RUN_ENDS.  Between them the place of a frame
 * and the start of its sample part by a straight line, so that what holds
 * at both ends holds between (a held sample may move the offset: those
 * passed over are taken to have moved it as far as they may). */
enum { RUN_ENDS = 64 };

static uint64_t next_looked_at(uint64_t j, uint64_t count)
{
    return j + 1 == RUN_ENDS && count > 2 * RUN_ENDS ? count - RUN_ENDS : j + 1;
}

/* Whether the first `samples` samples start where a writer placing frames
 * on the clock of rate r put them, those of h holding their periods:
 * frame n at n x scale / r units, rounded to nearest (ties one way all
 * along), moved by an offset of whole units that is 0 at the start and
 * after each held sample may change by up to `drift` units (a writer that
 * gave a held picture its periods rounded and the frames after it theirs
 * from where it ended); the last frame may end a unit off (a writer that
 * gave it one period rounded).  Each sample looked at takes one from
 * *budget; none left: 0. */
static int frames_on_clock(const QtTrack *t, const Holds *h, uint64_t samples, double scale,
                           double r, double drift, uint64_t *budget)
{
    double lo[2] = {0.0, 0.0}, hi[2] = {0.0, 0.0};
    uint64_t s = 0, n = 0, start = 0;
    int held = 0;
    for (uint32_t i = 0; i < t->stts.count && s < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        uint64_t k = periods_of(h, d);
        if (count > samples - s)
            count = samples - s;
        for (uint64_t j = 0, last = 0; j < count; last = j, j = next_looked_at(j, count)) {
            if (*budget == 0)
                return 0;
            --*budget;
            /* The held samples since the one looked at last. */
            double passed = j == 0 ? held : k > 1 ? (double)(j - last) : 0.0;
            if (!offsets_at(start + j * d, (double)(n + j * k) * scale / r, passed * drift, lo,
                            hi))
                return 0;
        }
        held = count > 0 ? k > 1 : held;
        s += count;
        start += count * d;
        n += count * k;
    }
    return offsets_at(start, (double)n * scale / r, (held ? drift : 0.0) + 1.0, lo, hi);
}

/* Bounds on the period, in units, of a rate whose frames lie as
 * frames_on_clock takes them: from the first frame of a run of samples
 * that keep one offset (all of them without drift; the first run starts
 * at 0, a place rounded) each frame starts its periods on, within a unit;
 * the track ends as many periods as it holds frames from 0, within the
 * offsets the held samples may have added and a unit more. */
static void clock_bounds(const QtTrack *t, const Holds *h, uint64_t samples, double drift,
                         double *lo, double *hi)
{
    uint64_t s = 0, n = 0, start = 0, runN = 0, runStart = 0, holds = 0;
    double slack = 0.5 + 1e-9;
    int held = 0;
    *lo = 0.0;
    *hi = INFINITY;
    for (uint32_t i = 0; i < t->stts.count && s < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        uint64_t k = periods_of(h, d);
        if (count > samples - s)
            count = samples - s;
        /* A run's bound from its frames moves one way along samples alike:
         * its ends give the tightest. */
        for (uint64_t j = 0; j < count; j = next_looked_at(j, count)) {
            uint64_t at = start + j * d, frame = n + j * k;
            if ((j == 0 ? held : k > 1) && drift > 0.0) {
                runN = frame;
                runStart = at;
                slack = 1.0 + 1e-9;
            }
            if (frame > runN) {
                double periods = (double)(frame - runN), units = (double)(at - runStart);
                *lo = fmax(*lo, (units - slack) / periods);
                *hi = fmin(*hi, (units + slack) / periods);
            }
        }
        if (count > 0) {
            held = k > 1;
            holds += held ? count : 0;
        }
        s += count;
        start += count * d;
        n += count * k;
    }
    if (n > 0) {
        double all = 1.5 + 1e-9 + drift * (double)holds;
        *lo = fmax(*lo, ((double)start - all) / (double)n);
        *hi = fmin(*hi, ((double)start + all) / (double)n);
    }
}

/* The rate whose frames lie where frames_on_clock takes them with that
 * drift, when the samples that hold one frame last d or d + 1 units (all d
 * beside held samples that last no multiple of d): told with the fewest
 * decimals, up to two, then as an NTSC rate (k x 1000/1001, whose ties a
 * rate of three decimals may not round alike), then with three, nearest
 * the middle of the periods clock_bounds allows, else (when `finer`)
 * finer.  A drift needs held samples.  1 with it in *out, else 0. */
static int rate_on_clock(const QtTrack *t, const Holds *h, double drift, int finer, double *out)
{
    uint64_t samples = chunk_samples(t), seen = 0, frames = 0, end = 0, held = 0;
    uint64_t shortestOne = UINT64_MAX, longestOne = 0;
    for (uint32_t i = 0; i < t->stts.count && seen < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        if (count > samples - seen)
            count = samples - seen;
        if (count == 0)
            continue;
        uint64_t k = periods_of(h, d);
        /* Times past 2^53 are not exact in the arithmetic below. */
        if (k == 0 || count * d > ((uint64_t)1 << 53) - end ||
            count * k > ((uint64_t)1 << 53) - frames)
            return 0;
        if (k == 1) {
            shortestOne = d < shortestOne ? d : shortestOne;
            longestOne = d > longestOne ? d : longestOne;
        } else {
            held += count;
        }
        seen += count;
        frames += count * k;
        end += count * d;
    }
    if (frames == 0 || shortestOne == UINT64_MAX || (drift > 0.0 && held == 0))
        return 0;
    int uneven = 0;
    seen = 0;
    for (uint32_t i = 0; held > 0 && i < t->stts.count && seen < samples; i++) {
        uint64_t count = entry32(&t->stts, 2, i, 0), d = entry32(&t->stts, 2, i, 1);
        seen += count < samples - seen ? count : samples - seen;
        uneven |= count > 0 && periods_of(h, d) > 1 && d % shortestOne != 0;
    }
    if (!(longestOne == shortestOne + 1 || (longestOne == shortestOne && uneven)))
        return 0;
    double scale = (double)t->mediaScale, lo, hi;
    clock_bounds(t, h, samples, drift, &lo, &hi);
    if (!(lo > 0.0 && lo <= hi))
        return 0;
    /* A wrong rate near the right one is found out late: the search looks
     * at no more than 2^26 samples and 64 times the durations the track
     * lists. */
    uint64_t budget = ((uint64_t)1 << 26) + 64 * (uint64_t)t->stts.count;
    double middle = scale / ((lo + hi) / 2);
    static const double plain[] = {1.0, 10.0, 100.0, 0.0, 1000.0};
    for (size_t c = 0; c < sizeof plain / sizeof plain[0]; c++) {
        double step = plain[c] > 0 ? 1.0 / plain[c] : 1000.0 / 1001.0;
        double near = plain[c] > 0 ? round(middle * plain[c]) / plain[c]
                                   : round(middle / step) * step;
        /* near, one step above, one below, two above, ...: while either
         * way still allows the period, a few thousand at most. */
        for (int k = 0, up = 1, down = 1; (up || down) && k < 8192; k++) {
            int above = k % 2;
            double r = near + (above ? 1.0 : -1.0) * (double)((k + 1) / 2) * step;
            if (!(above ? up : down))
                continue;
            if (k > 0 && (r <= 0.0 || (above ? scale / r < lo : scale / r > hi))) {
                if (above)
                    up = 0;
                else
                    down = 0;
                continue;
            }
            if (r >= 0.25 && r <= 100.0 && scale / r >= lo && scale / r <= hi &&
                frames_on_clock(t, h, samples, scale, r, drift, &budget)) {
                *out = r;
                return 1;
            }
            if (budget == 0)
                return 0;
        }
    }
    for (double digits = 1e4; finer && digits <= 1e10; digits *= 10) {
        double r = digits < 1e10 ? round(middle * digits) / digits : middle;
        if (r >= 0.25 && r <= 100.0 && scale / r >= lo && scale / r <= hi &&
            frames_on_clock(t, h, samples, scale, r, drift, &budget)) {
            *out = r;
            return 1;
        }
    }
    return 0;
}

/* The rate of a video track from the durations of its samples, in media
 * units, limited to 0.25 to 100.  One duration gives the media time scale
 * over it.  Durations of two neighbouring whole numbers are the frames of
 * one rate whose period is none (59.94 frames a second in 599ths of a
 * second last 10 units, now and then 9): they give a rate whose frames
 * start each within its own sample and whose count is the samples', told
 * with the fewest decimals (or as an NTSC rate, k x 1000/1001); of such
 * rates with as many decimals, the one whose rounded frame starts are the
 * samples' starts for the most samples (59.94, not 59.93, whose frames
 * start there too).  So do they beside samples each as long as a whole
 * number of them, pictures held for those periods.  A writer that placed
 * each frame on the clock of its rate leaves every start where that clock
 * puts it (frames_on_clock): a rate whose frames only fall within their
 * samples and lie elsewhere gives way to the one that puts them there,
 * first on one clock for the whole track (ffmpeg's files, held frames
 * dropped), then on one that moves after each held picture (ours).  Other
 * durations give the rate of the shortest, so that no sample is passed
 * over. */
static double video_rate(const QtTrack *t)
{
    double rate, placed;
    uint32_t shortest;
    Holds held = kNoHolds;
    int found = rate_in_samples(t, &kNoHolds, &rate, &shortest);
    if (!found && held_samples(t, &held))
        found = rate_in_samples(t, &held, &rate, &shortest);
    /* Frames an edit moved off the clock would put some other rate on
     * one (held pictures move them too: those are looked at below); a rate
     * of many decimals that puts the frames of an edited track on one
     * clock is no better than the one found. */
    if (found == 2 && held.single == UINT64_MAX)
        return rate;
    uint64_t samples = chunk_samples(t), budget = UINT64_MAX;
    for (double drift = 0.0; drift <= 1.0; drift += 1.0) {
        if (found && frames_on_clock(t, &held, samples, (double)t->mediaScale, rate, drift,
                                     &budget))
            return rate;
        if (rate_on_clock(t, &held, drift, !found, &placed))
            return placed;
    }
    if (found)
        return rate;
    rate = (double)t->mediaScale / shortest;
    return rate < 0.25 ? 0.25 : rate > 100.0 ? 100.0 : rate;
}

static int build_track(QtRead *r, mvMovie m, const QtTrack *t)
{
    int video = t->kind == 1;
    if ((video && (t->video == NULL || t->descriptions == 0)) ||
        (!video && (t->sound == NULL || t->descriptions == 0)))
        return 0;
    /* Sound frames lasting less than a unit each take 0 or 1 unit; a
     * picture lasts at least one. */
    if (t->mediaScale == 0 || t->mediaScale > INT32_MAX || (video && t->instants))
        return bad(r);
    mvParams *first;
    if (dmParamsCreate(&first) != 0)
        return qt_fail(r, MV_ERR_NO_MEMORY, "cannot allocate dm params");
    int rc = video ? image_params(r, &t->video[0], first) : audio_params(r, &t->sound[0], first);
    if (rc == 0 && video) {
        if (dmParamsSetFloat(first, "DM_IMAGE_RATE", video_rate(t)) != 0)
            rc = qt_fail(r, MV_ERR_NO_MEMORY, "cannot allocate dm params");
    }
    mvTrack track = NULL;
    if (rc == 0)
        rc = __mvMV_AddTrack(m, video ? MV_MEDIUM_IMAGE : MV_MEDIUM_AUDIO, first, NULL, &track);
    dmParamsDestroy(first);
    if (rc != 0)
        return -1;
    float matrix[9];
    to_matrix(t->matrix, matrix);
    __mvT_SetTrackId(track, (int)t->id);
    __mvT_SetMatrix2d(track, matrix);
    __mvT_SetLayer(track, t->layer);
    if (video) {
        __mvT_SetDisplayWidth(track, (int)(t->width >> 16));
        __mvT_SetDisplayHeight(track, (int)(t->height >> 16));
    } else {
        float v = volume_of(t->volume);
        __mvT_SetPlayVolume(track, v > 0 ? v : -v);
    }
    mvDirList *dl = __mvT_DirList(track);
    if (dl == NULL)
        return qt_fail(r, MV_ERR_INTERNAL, "cannot get dir list");
    for (uint32_t i = 0; i < t->descriptions; i++) {
        mvParams *p;
        if (dmParamsCreate(&p) != 0)
            return qt_fail(r, MV_ERR_NO_MEMORY, "cannot allocate dm params");
        rc = video ? image_params(r, &t->video[i], p) : audio_params(r, &t->sound[i], p);
        if (rc == 0 && video)
            rc = dmParamsSetFloat(p, "DM_IMAGE_RATE",
                                  dmParamsGetFloat(__mvT_GetParams(track), "DM_IMAGE_RATE"));
        if (rc != 0 || __mvDL_AddDataParamsEntry(dl, p) < 0) {
            dmParamsDestroy(p);
            return rc != 0 ? -1 : qt_fail(r, MV_ERR_INTERNAL, "cannot add dm params");
        }
    }
    int ref;
    if (data_ref(r, m, t, dl, &ref) != 0)
        return -1;
    int64_t dataEnd = storage_length(__mvDL_GetStorageOfIndex(dl, ref));
    if (dataEnd < 0)
        return bad(r);
    if (fill_directory(r, t, dl, ref, dataEnd) || build_edits(m, t, track))
        return -1;
    __mvT_SetEnable(track, t->flags & 1);
    return 0;
}

static int build_movie(QtRead *r, mvStorage s, const QtMovie *mv, mvMovie *out)
{
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return qt_fail(r, MV_ERR_NO_MEMORY, "");
    mvMovie m = NULL;
    int rc = mvSetMovieDefaults(list, MV_FORMAT_QT) | dmParamsSetEnum(list, "LOOP_MODE", 0);
    if (rc == 0)
        rc = __mvMV_Create(s, list, NULL, &m);
    dmParamsDestroy(list);
    if (rc != 0)
        return -1;
    *out = m;
    if (mv->timeScale == 0 || mv->timeScale > INT32_MAX)
        return bad(r);
    int32_t ts = (int32_t)mv->timeScale;
    __mvMV_SetNextTrackId(m, mv->nextTrackId);
    __mvMV_SetTimeScale(m, ts);
    __mvMV_SetCurrentTime(m, mv->currentTime, ts);
    __mvMV_SetGalleryTime(m, mv->posterTime, ts);
    __mvMV_SetSelectionTime(m, mv->selectionTime, mv->selectionDuration, ts);
    __mvMV_SetPreviewTime(m, mv->previewTime, mv->previewDuration, ts);
    float v = volume_of(mv->volume);
    __mvMV_SetEnableAudio(m, v > 0);
    __mvMV_SetPlayVolume(m, v > 0 ? v : -v);
    __mvMV_SetPlaySpeed(m, mv->rate / 65536.0);
    float matrix[9];
    to_matrix(mv->matrix, matrix);
    __mvMV_SetMatrix2d(m, matrix);
    for (const QtTrack *t = mv->tracks; t; t = t->next)
        if (t->kind != 0 && build_track(r, m, t) != 0)
            return -1;
    return 0;
}

int __mvReadQT(mvStorage s, int flags, int resourceId, mvMovie *out)
{
    (void)flags;
    QtRead r = {0, NULL};
    QtMovie mv;
    memset(&mv, 0, sizeof mv);
    mvMovie m = NULL;
    unsigned char *moov = NULL;
    size_t moovSize = 0;
    mvStorage forkStorage = NULL;
    void *forkBuffer = NULL;
    int16_t id = (int16_t)resourceId;
    mvClearErrno();

    mvStorage source = s;
    if (__mvS_OpenRSFork(s, 0) == 0 && __mvS_ReadRSFork(s, &id, &forkStorage, &forkBuffer) == 0)
        source = forkStorage;
    mvClearErrno();
    if (load_moov(&r, source, &moov, &moovSize) != 0)
        goto failed;
    OkByteCursor c = okCursor(moov + 8, moovSize - 8);
    if (walk_atoms(&r, c, kMovie, &mv) != 0 || build_movie(&r, s, &mv, &m) != 0)
        goto failed;
    if (__mvMV_InitDone(m) != 0)
        goto failed;
    int rect[4];
    if (__mvMV_GetBoundingRect(m, rect) == 0)
        __mvMV_SetRect(m, rect);
    __mvMV_SetDirSize(m, 8);
    free_tracks(&mv);
    free(moov);
    if (forkStorage)
        __mvS_Destroy(forkStorage);
    free(forkBuffer);
    *out = m;
    return 0;

failed:
    if (r.error) {
        __mvSetErrno(r.error);
        __mvSetErrorDetail("%s", r.detail ? r.detail : "");
    } else if (mvGetErrno() == 0) {
        __mvSetErrno(MV_ERR_NOT_MOVIE);
    }
    __mvMV_Discard(m);
    free_tracks(&mv);
    free(moov);
    if (forkStorage)
        __mvS_Destroy(forkStorage);
    free(forkBuffer);
    return -1;
}
