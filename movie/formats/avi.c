/* AVI files: a RIFF form of type "AVI " read into a read-only movie.
 *
 * The walk reads the main header, one stream header and format per
 * stream, and the "idx1" index, which gives each chunk of the "movi" list
 * (skipped whole) its place in the sample directories.  All numbers are
 * little-endian; four-character codes compare as four bytes.  Each read
 * keeps its state in its own record, so reads in several threads do not
 * meet.  Movies of this format are never rewritten: the writer writes
 * nothing and succeeds. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "okds/okbytes.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads an AVI file through walk(), which fetches a four-character code and hands over to the
   function for that chunk. That function must leave the storage at the start of the next chunk,
   because the walk keeps no position of its own. The order in the file matters: "avih" makes the
   movie, "strh" says what the next "strf" describes, "strf" makes the track, and "movi" gives the
   base that "idx1" needs. What they learn is shared through AviRead, and a failure is returned as
   -1 up to __mvReadAvi, which discards the unfinished movie. */
enum { AVI_MAIN_HEADER_SIZE = 56, AVI_STREAM_HEADER_SIZE = 48, AVI_VIDEO_FORMAT_SIZE = 40,
       AVI_AUDIO_FORMAT_SIZE = 16, AVI_INDEX_ENTRY_SIZE = 16 };
enum { AVI_KEY_FRAME = 0x10 };
enum { AVI_KIND_NONE = 0, AVI_KIND_VIDEO, AVI_KIND_AUDIO };

/* The fields are in file order: 4 + 4 + 4 + 2 + 2 + 8 x 4 = 48 bytes. They are filled one by one
   from the bytes, so padding and the byte order of the machine do not matter. */
typedef struct AviStreamHeader {
    char type[4], handler[4];
    uint32_t flags;
    uint16_t priority, language;
    uint32_t initialFrames, scale, rate, start, length, bufferSize, quality, sampleSize;
} AviStreamHeader;

/* In the file these fields take 3 x 4 + 2 x 2 + 4 + 5 x 4 = 40 bytes, which is
   AVI_VIDEO_FORMAT_SIZE. */
typedef struct AviVideoFormat {
    uint32_t size, width, height;
    uint16_t planes, bitCount;
    char compression[4];
    uint32_t imageSize, xPelsPerMeter, yPelsPerMeter, colorsUsed, colorsImportant;
} AviVideoFormat;

typedef struct AviAudioFormat {
    uint16_t formatTag, channels;
    uint32_t samplesPerSec, avgBytesPerSec;
    uint16_t blockAlign, bitsPerSample;
} AviAudioFormat;

/* The state of one read. */
typedef struct AviRead {
    mvStorage storage;
    int64_t length;
    /* Null until the "avih" chunk has been read; the functions for other chunks use this to refuse
       a file in the wrong order. */
    mvMovie movie;
    uint32_t mainHeader[14]; /* microseconds per frame ... height, 4 reserved */
    /* One header and one format are kept for each kind, so a second video stream overwrites those
       of the first. That is harmless because the track is made from them as soon as its "strf" is
       read. */
    AviStreamHeader videoHeader, audioHeader;
    AviVideoFormat videoFormat;
    AviAudioFormat audioFormat;
    int currentKind; /* from the last "strh", cleared by its "strf" */
    mvTrack image;   /* the last image track made */
    /* This list, the reference and the frame duration are set together with the image track, so
       that each index entry can use them without looking them up again. */
    mvDirList *imageDir;
    int imageRef;
    int64_t frameDuration;
    mvTrack audio; /* the last audio track made */
    int64_t base;  /* an index offset plus this is the start of a chunk's data */
    int haveBase;
} AviRead;

/* Returns -1 every time so that callers can write "return fail(...)". The detail goes through "%s"
   because it may have characters from the file, and a percent sign among them must not act as a
   format. */
static int fail(int code, const char *detail)
{
    __mvSetErrno(code);
    __mvSetErrorDetail("%s", detail);
    return -1;
}

/* The common answer to malformed input, whether a chunk has a wrong size, comes too early or is
   cut short. */
static int bad(void)
{
    return fail(MV_ERR_NOT_MOVIE, "");
}

static int read_bytes(AviRead *r, void *buffer, size_t n)
{
    return __mvS_Read(r->storage, buffer, n) == 0 ? 0 : bad();
}

static int read32(AviRead *r, uint32_t *v)
{
    unsigned char b[4];
    if (read_bytes(r, b, 4) != 0)
        return -1;
    *v = okGetLE32(b);
    return 0;
}

static int read_code(AviRead *r, char code[4])
{
    return read_bytes(r, code, 4);
}

static int position(AviRead *r, int64_t *at)
{
    return __mvS_Seek(r->storage, 0, SEEK_CUR, at) == 0 ? 0 : bad();
}

/* Moves forward only: a negative distance is refused, so a wrong size cannot send the walk back
   over chunks it has already read. */
static int skip(AviRead *r, int64_t n)
{
    int64_t at;
    if (n < 0)
        return bad();
    return __mvS_Seek(r->storage, n, SEEK_CUR, &at) == 0 ? 0 : bad();
}

/* A chunk's size, and its data skipped rounded up to even (the format pads
 * every chunk to an even length). */
static int skip_chunk(AviRead *r)
{
    uint32_t size;
    if (read32(r, &size) != 0)
        return -1;
    /* The sum is made in 64 bits: size 5 skips 6 bytes, and size 0xffffffff skips 4294967296,
       which would be 0 in 32 bits. */
    return skip(r, (int64_t)size + (size & 1));
}

static int eq4(const char *a, const char *b)
{
    return __mvFourCCEqual(a, b);
}

/* A four-character code for a message: a NUL byte shows as '?'. */
static char shown(char c)
{
    return c == '\0' ? '?' : c;
}

/* The caller must supply at least AVI_STREAM_HEADER_SIZE bytes. The table of pointers follows the
   file order from byte 16 on, so the last number is at 44 and ends at 48. */
static void parse_stream_header(const unsigned char *b, AviStreamHeader *h)
{
    memcpy(h->type, b, 4);
    memcpy(h->handler, b + 4, 4);
    h->flags = okGetLE32(b + 8);
    h->priority = okGetLE16(b + 12);
    h->language = okGetLE16(b + 14);
    uint32_t *words[] = {&h->initialFrames, &h->scale, &h->rate, &h->start,
                         &h->length, &h->bufferSize, &h->quality, &h->sampleSize};
    for (int i = 0; i < 8; i++)
        *words[i] = okGetLE32(b + 16 + 4 * i);
}

static void parse_video_format(const unsigned char *b, AviVideoFormat *f)
{
    f->size = okGetLE32(b);
    f->width = okGetLE32(b + 4);
    f->height = okGetLE32(b + 8);
    f->planes = okGetLE16(b + 12);
    f->bitCount = okGetLE16(b + 14);
    memcpy(f->compression, b + 16, 4);
    f->imageSize = okGetLE32(b + 20);
    f->xPelsPerMeter = okGetLE32(b + 24);
    f->yPelsPerMeter = okGetLE32(b + 28);
    f->colorsUsed = okGetLE32(b + 32);
    f->colorsImportant = okGetLE32(b + 36);
}

static void parse_audio_format(const unsigned char *b, AviAudioFormat *f)
{
    f->formatTag = okGetLE16(b);
    f->channels = okGetLE16(b + 2);
    f->samplesPerSec = okGetLE32(b + 4);
    f->avgBytesPerSec = okGetLE32(b + 8);
    f->blockAlign = okGetLE16(b + 12);
    f->bitsPerSample = okGetLE16(b + 14);
}

/* The code is compared byte for byte, so a spelling in the other letter case needs a row of its
   own. The name is what goes into the movie's compression parameter. */
static const struct {
    const char *code, *name;
} kVideoCodes[] = {
    {"IV31", "Indeo Video"}, {"IV32", "Indeo Video"}, {"iv31", "Indeo Video"},
    {"iv32", "Indeo Video"}, {"JPEG", "JPEG"},        {"jpeg", "JPEG"},
    {"cvid", "Apple Compact Video"}, {"none", "Uncompressed Video"},
};

/* Needs the main header as well as the stream's own header and format, since the picture size is
   taken from the main header. An unknown compression is reported as an unsupported feature, apart
   from damaged files. */
static int set_image_params(AviRead *r, mvParams *p)
{
    const char *code = r->videoFormat.compression;
    const char *name = NULL;
    for (size_t i = 0; i < sizeof kVideoCodes / sizeof kVideoCodes[0]; i++)
        if (eq4(code, kVideoCodes[i].code))
            name = kVideoCodes[i].name;
    if (name == NULL) {
        char detail[64];
        snprintf(detail, sizeof detail, "Unsupported compression type: %c%c%c%c", shown(code[0]),
                 shown(code[1]), shown(code[2]), shown(code[3]));
        return fail(MV_ERR_AVI_FEATURE, detail);
    }
    const AviStreamHeader *h = &r->videoHeader;
    uint32_t width = r->mainHeader[8], height = r->mainHeader[9];
    /* A scale of 0 would divide by zero below, and a rate of 0 would do the same later when the
       frame duration is worked out. */
    if (h->scale == 0 || h->rate == 0 || width == 0 || height == 0 || width > 65535 ||
        height > 65535)
        return bad();
    /* The results are joined with | and not ||, so every setter runs and one failure is enough to
       make rc nonzero. The rate is a fraction: 30000 over 1001 gives about 29.97 frames a second. */
    int rc = dmSetImageDefaults(p, (int)width, (int)height, 1001) |
             dmParamsSetEnum(p, "DM_MEDIUM", MV_MEDIUM_IMAGE) |
             dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 0) |
             dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100) |
             dmParamsSetFloat(p, "DM_IMAGE_RATE", (float)h->rate / (float)h->scale) |
             dmParamsSetString(p, "DM_IMAGE_COMPRESSION", name);
    return rc == 0 ? 0 : fail(MV_ERR_NO_MEMORY, "");
}

static int set_audio_params(AviRead *r, mvParams *p)
{
    const AviAudioFormat *f = &r->audioFormat;
    /* Format tag 1 is plain PCM, the one audio encoding accepted here. */
    if (f->formatTag != 1) {
        char detail[64];
        snprintf(detail, sizeof detail, "Unsupported audio format: 0x%04x", f->formatTag);
        return fail(MV_ERR_AVI_FEATURE, detail);
    }
    if ((f->bitsPerSample != 8 && f->bitsPerSample != 16) || f->channels == 0 ||
        f->samplesPerSec == 0)
        return bad();
    /* 8-bit PCM is unsigned, 16-bit PCM signed. */
    int rc = dmSetAudioDefaults(p, f->bitsPerSample, (double)(float)f->samplesPerSec,
                                f->channels) |
             dmParamsSetEnum(p, "DM_MEDIUM", MV_MEDIUM_AUDIO) |
             dmParamsSetEnum(p, "DM_AUDIO_FORMAT", f->bitsPerSample == 8 ? 402 : 401);
    return rc == 0 ? 0 : fail(MV_ERR_NO_MEMORY, "");
}

/* Makes a track from the header and format last read into the record, so both have to be filled
   before the call. The parameters are destroyed here on each failure up to the point where the
   directory list has taken them as an entry; from then on they stay with the list. */
static int add_track(AviRead *r, int medium, mvTrack *out)
{
    mvParams *p;
    if (dmParamsCreate(&p) != 0)
        return fail(MV_ERR_NO_MEMORY, "");
    int rc = medium == MV_MEDIUM_IMAGE ? set_image_params(r, p) : set_audio_params(r, p);
    if (rc == 0)
        rc = __mvMV_AddTrack(r->movie, medium, p, NULL, out);
    if (rc != 0) {
        dmParamsDestroy(p);
        return -1;
    }
    /* Every chunk is stored as the stream's format says: data-params
     * entry 0, in the movie's own file. */
    mvDirList *dl = __mvT_DirList(*out);
    if (dl == NULL) {
        dmParamsDestroy(p);
        return fail(MV_ERR_INTERNAL, "");
    }
    if (__mvDL_AddDataParamsEntry(dl, p) < 0) {
        dmParamsDestroy(p);
        return fail(MV_ERR_NO_MEMORY, "");
    }
    /* The storage is added as a data reference only if the track has no active one, which a
       negative index tells. */
    if (__mvDL_GetActiveDataRefIndex(*out) < 0 &&
        __mvDL_AddDataRef(dl, 0, r->storage, NULL) < 0)
        return -1;
    return __mvT_SetMatrix2dIdentity(*out);
}

static int on_main_header(AviRead *r)
{
    uint32_t size;
    if (read32(r, &size) != 0)
        return -1;
    /* The size must match exactly, so nothing is left to skip. A second main header is refused
       because it would replace the movie that already has tracks. */
    if (size != AVI_MAIN_HEADER_SIZE || r->movie != NULL)
        return bad();
    unsigned char b[AVI_MAIN_HEADER_SIZE];
    if (read_bytes(r, b, sizeof b) != 0)
        return -1;
    for (int i = 0; i < 14; i++)
        r->mainHeader[i] = okGetLE32(b + 4 * i);
    /* The microseconds per frame become the movie's time scale, a signed 32-bit number that cannot
       be 0. */
    if (r->mainHeader[0] == 0 || r->mainHeader[0] > INT32_MAX)
        return bad();
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY, "");
    int rc = mvSetMovieDefaults(list, MV_FORMAT_AVI);
    if (rc == 0)
        rc = __mvMV_Create(r->storage, list, NULL, &r->movie);
    dmParamsDestroy(list);
    if (rc != 0)
        return -1;
    __mvMV_SetTimeScale(r->movie, (int32_t)r->mainHeader[0]);
    return 0;
}

/* Remembers the header and its kind for the "strf" to come; no track is made yet. Streams other
   than video and audio make the whole read fail. */
static int on_stream_header(AviRead *r)
{
    uint32_t size;
    if (read32(r, &size) != 0)
        return -1;
    if (size < AVI_STREAM_HEADER_SIZE || r->movie == NULL)
        return bad();
    unsigned char b[AVI_STREAM_HEADER_SIZE];
    if (read_bytes(r, b, sizeof b) != 0)
        return -1;
    AviStreamHeader *h;
    if (eq4((const char *)b, "vids")) {
        h = &r->videoHeader;
        r->currentKind = AVI_KIND_VIDEO;
    } else if (eq4((const char *)b, "auds")) {
        h = &r->audioHeader;
        r->currentKind = AVI_KIND_AUDIO;
    } else {
        return bad();
    }
    parse_stream_header(b, h);
    /* Longer headers are accepted and their rest is passed over: size 57 skips 57 - 48 = 9 bytes
       and 1 for padding. */
    return skip(r, (int64_t)size - AVI_STREAM_HEADER_SIZE + (size & 1));
}

static int on_stream_format(AviRead *r)
{
    uint32_t size;
    if (read32(r, &size) != 0)
        return -1;
    /* The kind is cleared as soon as it is taken, so a second "strf" without a new "strh" ends in
       the error at the bottom. */
    int kind = r->currentKind;
    r->currentKind = AVI_KIND_NONE;
    if (kind == AVI_KIND_VIDEO) {
        if (size < AVI_VIDEO_FORMAT_SIZE)
            return bad();
        unsigned char b[AVI_VIDEO_FORMAT_SIZE];
        if (read_bytes(r, b, sizeof b) != 0 ||
            skip(r, (int64_t)size - AVI_VIDEO_FORMAT_SIZE + (size & 1)) != 0)
            return -1;
        parse_video_format(b, &r->videoFormat);
        if (add_track(r, MV_MEDIUM_IMAGE, &r->image) != 0)
            return -1;
        r->imageDir = __mvT_DirList(r->image);
        r->imageRef = __mvDL_GetActiveDataRefIndex(r->image);
        if (r->imageDir == NULL || r->imageRef < 0)
            return fail(MV_ERR_INTERNAL, "");
        /* The length of one frame in the units of the track's time scale, rounded to the nearest:
           a scale of 1000 gives 40 at 25 frames a second and 33 at 29.97. */
        r->frameDuration =
            (int64_t)rint((double)(float)__mvDL_GetTimeScale(r->imageDir) / __mvT_GetRate(r->image));
        return 0;
    }
    if (kind == AVI_KIND_AUDIO) {
        if (size != AVI_AUDIO_FORMAT_SIZE)
            return bad();
        unsigned char b[AVI_AUDIO_FORMAT_SIZE];
        if (read_bytes(r, b, sizeof b) != 0)
            return -1;
        parse_audio_format(b, &r->audioFormat);
        if (add_track(r, MV_MEDIUM_AUDIO, &r->audio) != 0)
            return -1;
        /* 16-bit samples are stored little-endian. */
        mvParams *entry = __mvDL_GetDataParamsByIndex(__mvT_DirList(r->audio), 0);
        if (r->audioFormat.bitsPerSample > 8 &&
            (entry == NULL || dmParamsSetEnum(entry, "MV_AUDIO_BYTE_ORDER", 2) != 0))
            return fail(MV_ERR_NO_MEMORY, "");
        return 0;
    }
    return bad();
}

/* The kind of sample data a chunk identifier names, by its last two
 * characters; the stream number in front is not looked at. */
static int data_kind(const char id[4])
{
    /* "00dc" is video and "01wb" audio whatever the number in front. The endings are exact, so
       "00DC" is no sample data. */
    static const char *const kVideo[] = {"db", "dc", "iv", "id", "32"};
    if (id[2] == 'w' && id[3] == 'b')
        return AVI_KIND_AUDIO;
    for (size_t i = 0; i < sizeof kVideo / sizeof kVideo[0]; i++)
        if (id[2] == kVideo[i][0] && id[3] == kVideo[i][1])
            return AVI_KIND_VIDEO;
    return AVI_KIND_NONE;
}

/* A chunk of sample data the walk meets outside the "movi" list. */
static int on_data(AviRead *r, int kind)
{
    uint32_t size;
    int64_t at;
    if (read32(r, &size) != 0 || position(r, &at) != 0)
        return -1;
    mvTrack t = kind == AVI_KIND_AUDIO ? r->audio : r->image;
    /* A missing track means that the data came before its "strf". The end of the chunk is worked
       out in 64 bits and must lie within the file. */
    if (t == NULL || size > INT32_MAX || at + size > r->length)
        return bad();
    if (__mvT_InitDirEntry(t, at, size) != 0)
        return -1;
    return skip(r, (int64_t)size + (size & 1));
}

static int on_index(AviRead *r)
{
    uint32_t size;
    int64_t at;
    if (read32(r, &size) != 0 || position(r, &at) != 0)
        return -1;
    /* The table must consist of whole entries, fit into the rest of the file and come after a
       "movi" list. Checking the fit before the allocation keeps a wrong size from asking for more
       memory than the file could fill. */
    if (size % AVI_INDEX_ENTRY_SIZE != 0 || size > r->length - at || !r->haveBase)
        return bad();
    /* One byte is asked for when the table is empty, because malloc(0) may return null and would
       look like a lack of memory. */
    unsigned char *entries = malloc(size ? size : 1);
    if (entries == NULL)
        return fail(MV_ERR_NO_MEMORY, "");
    int rc = read_bytes(r, entries, size);
    for (uint32_t i = 0; rc == 0 && i < size / AVI_INDEX_ENTRY_SIZE; i++) {
        const unsigned char *e = entries + (size_t)i * AVI_INDEX_ENTRY_SIZE;
        int kind = data_kind((const char *)e);
        /* An entry is the chunk's code, flags, offset and data size, four bytes each. */
        uint32_t flags = okGetLE32(e + 4), offset = okGetLE32(e + 8), bytes = okGetLE32(e + 12);
        int64_t start = r->base + offset;
        /* Entries for other things, such as "rec " groups, add no sample and are no error. */
        if (kind == AVI_KIND_NONE)
            continue;
        /* Video entries carry the key frame flag, the frame duration and the data reference worked
           out earlier; audio entries need just place and size. The first bad entry stops the loop
           through rc, and the table is still freed. */
        mvTrack t = kind == AVI_KIND_AUDIO ? r->audio : r->image;
        if (t == NULL || bytes > INT32_MAX || start + bytes > r->length)
            rc = bad();
        else if (kind == AVI_KIND_AUDIO)
            rc = __mvT_InitDirEntry(t, start, bytes);
        else
            rc = __mvDL_InitDirEntry(r->imageDir, 1, start, (int32_t)bytes, 0,
                                     (flags & AVI_KEY_FRAME) != 0, r->frameDuration, r->imageRef);
    }
    free(entries);
    if (rc != 0)
        return -1;
    /* Nothing after the index is read. */
    return __mvS_Seek(r->storage, r->length, SEEK_SET, &at) == 0 ? 0 : bad();
}

static int on_list(AviRead *r)
{
    uint32_t size;
    char type[4];
    if (read32(r, &size) != 0 || read_code(r, type) != 0)
        return -1;
    /* Returning without a skip is what enters a list: the walk reads the inner chunks as if they
       stood at the top level, and the list's own size is not used. */
    if (!eq4(type, "movi"))
        return 0; /* entered: its chunks follow */
    int64_t at;
    if (size < 4)
        return bad();
    if (position(r, &at) != 0)
        return -1;
    /* Index offsets count from the "movi" code to a chunk's 8-byte header. With the code at 2048,
       at is 2052 and base 2056; a first chunk with offset 4 has its header at 2052 and its data at
       2056 + 4 = 2060. */
    r->base = at + 4;
    r->haveBase = 1;
    /* The list size includes the four bytes of the type code, which have already been read. */
    return skip(r, (int64_t)size - 4 + (size & 1));
}

/* Goes through the file in a flat loop without keeping track of nesting. Each round reads at least
   the four bytes of a code and no chunk function moves back, so the loop comes to an end. */
static int walk(AviRead *r)
{
    for (;;) {
        int64_t at;
        if (position(r, &at) != 0)
            return -1;
        if (at >= r->length)
            return 0;
        char id[4];
        uint32_t size;
        int rc;
        if (read_code(r, id) != 0)
            return -1;
        /* The size of the form is read to get past it but not used; the length of the storage
           decides where the walk ends. "AVI " is the form type behind that size and has no data of
           its own. */
        if (eq4(id, "RIFF"))
            rc = read32(r, &size);
        else if (eq4(id, "AVI "))
            rc = 0;
        else if (eq4(id, "LIST"))
            rc = on_list(r);
        else if (eq4(id, "avih"))
            rc = on_main_header(r);
        else if (eq4(id, "strh"))
            rc = on_stream_header(r);
        else if (eq4(id, "strf"))
            rc = on_stream_format(r);
        else if (eq4(id, "idx1"))
            rc = on_index(r);
        else if (data_kind(id) != AVI_KIND_NONE)
            rc = on_data(r, data_kind(id));
        else
            rc = skip_chunk(r);
        if (rc != 0)
            return -1;
    }
}

/* Looks at bytes 0-3 and 8-11; the form size between them is ignored. Fewer than 12 bytes are not
   enough to tell, and the answer is no. */
int __mvIsAviFile(const unsigned char *head, size_t n)
{
    return n >= 12 && __mvFourCCEqual((const char *)head, "RIFF") &&
           __mvFourCCEqual((const char *)head + 8, "AVI ");
}

/* Sets *out only on success. On failure the unfinished movie is discarded, the result is -1 and an
   error number is set. */
int __mvReadAvi(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)flags;
    (void)resourceId;
    /* The zeroed record is the starting state the chunk functions test for: no movie, no tracks,
       no current kind and no base. */
    AviRead *r = calloc(1, sizeof *r);
    if (r == NULL)
        return fail(MV_ERR_NO_MEMORY, "");
    r->storage = storage;
    /* Cleared first so that the end of the function can tell whether the failing step left an
       error number. */
    mvClearErrno();
    int64_t start;
    int rc = -1;
    /* Seeking to the end gives the length against which chunks are checked; the second seek
       returns to the start for the walk. */
    if (__mvS_Seek(storage, 0, SEEK_END, &r->length) != 0 ||
        __mvS_Seek(storage, 0, SEEK_SET, &start) != 0)
        bad();
    else if (walk(r) == 0) {
        mvMovie m = r->movie;
        int rect[4];
        /* A walk can succeed without a movie, for instance over an empty file or one with unknown
           chunks alone; this still counts as an error. */
        if (m == NULL) {
            bad();
        } else {
            __mvMV_SetMatrix2dIdentity(m);
            if (__mvMV_InitDone(m) == 0) {
                /* The bounding rectangle is set when it can be worked out; a failure here does not
                   fail the read. */
                if (__mvMV_GetBoundingRect(m, rect) == 0)
                    __mvMV_SetRect(m, rect);
                __mvMV_SetDirSize(m, 8);
                __mvMV_SetReadOnly(m, 1);
                rc = 0;
            }
        }
    }
    if (rc != 0) {
        /* A step that failed without setting a number is reported as a bad file, so that -1 does
           not come back without a reason. */
        if (mvGetErrno() == 0)
            bad();
        __mvMV_Discard(r->movie);
    } else {
        *out = r->movie;
    }
    free(r);
    return rc;
}

int __mvWriteAvi(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    (void)movie;
    (void)storage;
    (void)fm;
    return 0;
}
