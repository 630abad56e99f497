/* A stand-in OMF Interchange toolkit for the tests: the 24 entry points over
 * a private container of its own, written when a created file is closed.
 *
 * Container (big-endian):
 *   "OMFD", audio media objects before the video (4), then, when the file
 *   has video media: pixel format, layout, width, height, edit rate
 *   numerator and denominator, bits per pixel, compression, table id (4
 *   each), quantisation tables 0 and 1 (64 each), sample count n (4), n + 1
 *   sample start offsets into the data (4 each), the data.
 *
 * Test controls: omfiDoubleSetAudioObjects (audio media objects of files
 * created next), omfiDoubleSetShortReads (reads answer one byte short),
 * omfiDoubleSessions (open sessions).
 */
#include "movie/formats/omfi_plugin.h"
#include "okds/okbytes.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Gives the entry points default visibility, so they can be found by name in a shared object even
   when the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* One open container, held wholly in memory; the mvOmfiFile handles given out point to it. Sample
   i is the bytes of data from offsets[i] up to offsets[i + 1], so offsets has one entry more than
   there are samples. Created files grow through omfmWriteSamples and reach the disk in
   omfiCloseFile. */
typedef struct DoubleFile {
    char *name;
    int created;
    int32_t audioObjects;
    int hasVideo;
    mvOmfiMediaDesc desc;
    unsigned char tables[2][64];
    int32_t *offsets;       /* count + 1 */
    int32_t count;
    unsigned char *data;
    size_t size;
    int32_t position;
    mvOmfiVideoInfo video;
    mvOmfiAudioInfo audio;
} DoubleFile;

/* Shared by all files: each entry point that takes a file clears it first, so a caller must fetch
   the code before the next such call. */
static int32_t last_error;
static int sessions;
static int32_t next_audio_objects;
static int short_reads;

/* The number is copied into a file when omfiCreateFile makes it, so a later change leaves that
   file as it was. Short reads are looked up at each read and so also affect files already open. */
EXPORT void omfiDoubleSetAudioObjects(int32_t n) { next_audio_objects = n; }
EXPORT void omfiDoubleSetShortReads(int on) { short_reads = on; }
EXPORT int omfiDoubleSessions(void) { return sessions; }

static const char *const kErrors[] = {"no error", "cannot open file", "not a container",
                                      "no such media", "no such sample", "out of memory"};

/* Returns NULL so that functions answering with a pointer can record the code and fail in one
   statement. */
static void *set_error(int32_t code)
{
    last_error = code;
    return NULL;
}

EXPORT int32_t omfiGetErrorCode(void) { return last_error; }

/* Codes index kErrors; a negative code or one past the table, such as 6, gives "unknown". */
EXPORT const char *omfiGetErrorString(int32_t code)
{
    return code >= 0 && code < (int32_t)(sizeof kErrors / sizeof kErrors[0]) ? kErrors[code]
                                                                            : "unknown";
}

EXPORT int32_t omfiBeginSession(void)
{
    last_error = 0;
    sessions++;
    return 1;
}

EXPORT int32_t omfiEndSession(void)
{
    last_error = 0;
    sessions--;
    return 0;
}

/* Accepts NULL and half-built files: new_file zeroes the struct, so members not yet allocated are
   NULL and free ignores them. */
static void free_file(DoubleFile *f)
{
    if (f == NULL)
        return;
    free(f->name);
    free(f->offsets);
    free(f->data);
    free(f);
}

static DoubleFile *new_file(const char *name)
{
    DoubleFile *f = calloc(1, sizeof *f);
    /* The single zeroed entry is the start offset for no samples, which keeps the count + 1 rule
       true from the beginning. */
    if (f == NULL || (f->name = strdup(name)) == NULL ||
        (f->offsets = calloc(1, sizeof *f->offsets)) == NULL) {
        free_file(f);
        return set_error(5);
    }
    return f;
}

/* Returns NULL for a file that cannot be opened. An empty file still gives a buffer, with size 0,
   because the buffer is allocated before the first fread; omfiOpenFile then reports code 2, not
   code 1. */
static unsigned char *read_all(const char *name, size_t *size)
{
    FILE *fp = fopen(name, "rb");
    if (fp == NULL)
        return NULL;
    unsigned char *data = NULL;
    size_t n = 0, cap = 0;
    for (;;) {
        /* Grows before reading, so fread is never asked for 0 bytes and a result of 0 means the
           end or a read error. The capacity goes 65536, 131072 and so on. */
        if (n == cap) {
            cap = cap ? cap * 2 : 65536;
            unsigned char *grown = realloc(data, cap);
            if (grown == NULL)
                break;
            data = grown;
        }
        size_t got = fread(data + n, 1, cap - n, fp);
        if (got == 0)
            break;
        n += got;
    }
    fclose(fp);
    *size = n;
    return data;
}

/* Parses the whole container into a DoubleFile and lets go of the raw bytes. Data that breaks the
   layout goes to bad, which frees everything and leaves code 2. */
EXPORT mvOmfiFile omfiOpenFile(const char *name)
{
    last_error = 0;
    size_t n = 0;
    unsigned char *bytes = read_all(name, &n);
    if (bytes == NULL)
        return set_error(1);
    OkByteCursor c = okCursor(bytes, n);
    char magic[4];
    uint32_t audio, v[9], count;
    DoubleFile *f = NULL;
    /* The count of media objects (audio and one video) is an int32. */
    if (!okCursorBytes(&c, magic, 4) || memcmp(magic, "OMFD", 4) != 0 || !okCursorBE32(&c, &audio) ||
        audio >= (uint32_t)INT32_MAX)
        goto bad;
    /* Returns here and not through bad, which would replace the out-of-memory code 5 with 2. */
    if ((f = new_file(name)) == NULL) {
        free(bytes);
        return NULL;
    }
    f->audioObjects = (int32_t)audio;
    /* Nothing after the audio count means a file without video; anything more must be a complete
       video part. */
    if (okCursorLeft(&c) > 0) {
        for (int i = 0; i < 9; i++)
            if (!okCursorBE32(&c, &v[i]))
                goto bad;
        f->hasVideo = 1;
        f->desc.pixelFormat = (int32_t)v[0];
        f->desc.layout = (int32_t)v[1];
        f->desc.width = (int16_t)v[2];
        f->desc.height = (int16_t)v[3];
        f->desc.editRateNum = (int32_t)v[4];
        f->desc.editRateDen = (int32_t)v[5];
        f->desc.bitsPerPixel = (int16_t)v[6];
        f->desc.compression = (int32_t)v[7];
        f->desc.jpegTableId = (int32_t)v[8];
        /* Each offset takes 4 bytes, so a count above a quarter of what is left cannot be true.
           Checking it first keeps a damaged count from asking for a huge allocation; the one extra
           offset is caught by the cursor in the loop. */
        if (!okCursorBytes(&c, f->tables, sizeof f->tables) || !okCursorBE32(&c, &count) ||
            count > okCursorLeft(&c) / 4)
            goto bad;
        free(f->offsets);
        f->offsets = calloc((size_t)count + 1, sizeof *f->offsets);
        if (f->offsets == NULL)
            goto bad;
        f->count = (int32_t)count;
        for (uint32_t i = 0; i <= count; i++) {
            uint32_t o;
            if (!okCursorBE32(&c, &o))
                goto bad;
            f->offsets[i] = (int32_t)o;
        }
        f->size = okCursorLeft(&c);
        /* The extra byte keeps the request above zero, as malloc(0) may return NULL and would look
           like a failure. */
        if ((f->data = malloc(f->size + 1)) == NULL)
            goto bad;
        memcpy(f->data, c.p, f->size);
        /* Each sample must start at or above 0, not end before it starts, and end within the data.
           omfmReadSamples relies on this and does not check the offsets itself. With 15 bytes of
           data, offsets 0, 10, 15 pass and 0, 10, 16 do not. */
        for (int32_t i = 0; i < f->count; i++)
            if (f->offsets[i] < 0 || f->offsets[i] > f->offsets[i + 1] ||
                (size_t)f->offsets[i + 1] > f->size)
                goto bad;
    }
    free(bytes);
    return f;
bad:
    free(bytes);
    free_file(f);
    return set_error(2);
}

/* Opening for writing at once empties an existing file and reports a bad path here; the contents
   follow only at omfiCloseFile, which opens the name again. */
EXPORT mvOmfiFile omfiCreateFile(const char *name)
{
    last_error = 0;
    FILE *fp = fopen(name, "wb");
    if (fp == NULL)
        return set_error(1);
    fclose(fp);
    DoubleFile *f = new_file(name);
    if (f) {
        f->created = 1;
        f->audioObjects = next_audio_objects;
    }
    return f;
}

static void put32(FILE *fp, uint32_t v)
{
    unsigned char b[4];
    okPutBE32(b, v);
    fwrite(b, 1, 4, fp);
}

/* Writes the container if the file was created here, then frees it; a file from omfiOpenFile is
   left untouched on disk. The order of the fields must match what omfiOpenFile reads. */
EXPORT int32_t omfiCloseFile(mvOmfiFile file)
{
    DoubleFile *f = file;
    last_error = 0;
    if (f && f->created) {
        FILE *fp = fopen(f->name, "wb");
        if (fp) {
            fwrite("OMFD", 1, 4, fp);
            put32(fp, (uint32_t)f->audioObjects);
            if (f->hasVideo) {
                const mvOmfiMediaDesc *d = &f->desc;
                int32_t v[9] = {d->pixelFormat, d->layout,  d->width,       d->height,
                                d->editRateNum, d->editRateDen, d->bitsPerPixel,
                                d->compression, d->jpegTableId};
                for (int i = 0; i < 9; i++)
                    put32(fp, (uint32_t)v[i]);
                fwrite(f->tables, 1, sizeof f->tables, fp);
                put32(fp, (uint32_t)f->count);
                /* Runs to count inclusive, as the end of the last sample is stored too. */
                for (int32_t i = 0; i <= f->count; i++)
                    put32(fp, (uint32_t)f->offsets[i]);
                fwrite(f->data, 1, f->size, fp);
            }
            fclose(fp);
        }
    }
    free_file(f);
    return 0;
}

EXPORT int32_t omfmCleanup(mvOmfiFile file)
{
    (void)file;
    last_error = 0;
    return 0;
}

EXPORT int32_t omfmGetNumMediaObjects(mvOmfiFile file)
{
    DoubleFile *f = file;
    last_error = 0;
    return f->audioObjects + (f->hasVideo ? 1 : 0);
}

/* Indexes start at 1, audio objects first and the video last. With 2 audio objects and video, 1
   and 2 are audio, 3 is video, and 0 or 4 fails with code 3. */
EXPORT int32_t omfmGetNthMediaDesc(mvOmfiFile file, int32_t index, int32_t *kind,
                                   mvOmfiMediaDesc *desc, int32_t *word)
{
    DoubleFile *f = file;
    last_error = 0;
    *word = 0;
    if (index >= 1 && index <= f->audioObjects) {
        *kind = MV_OMFI_KIND_AUDIO;
        memset(desc, 0, sizeof *desc);
        return 0;
    }
    if (f->hasVideo && index == f->audioObjects + 1) {
        *kind = MV_OMFI_KIND_VIDEO;
        *desc = f->desc;
        /* Points at the file's own name, so it is valid only until omfiCloseFile. */
        desc->fileName = f->name;
        return 0;
    }
    *kind = MV_OMFI_KIND_NONE;
    set_error(3);
    return -1;
}

EXPORT int32_t omfmSetMediaDesc(mvOmfiFile file, int32_t kind, mvOmfiMediaDesc *desc,
                                int32_t zero, int32_t *word)
{
    DoubleFile *f = file;
    (void)zero;
    last_error = 0;
    *word = 0;
    if (kind != MV_OMFI_KIND_VIDEO) {
        set_error(3);
        return -1;
    }
    f->desc = *desc;
    /* The caller's name pointer is not kept, since it may not live as long as the file. */
    f->desc.fileName = NULL;
    f->hasVideo = 1;
    return 0;
}

EXPORT int32_t omfmSoftwareCodec(mvOmfiFile file, int32_t on)
{
    (void)file;
    (void)on;
    last_error = 0;
    return 0;
}

EXPORT int32_t omfmGetNumSamples(mvOmfiFile file)
{
    last_error = 0;
    return ((DoubleFile *)file)->count;
}

EXPORT mvOmfiAudioInfo *omfGetAudioInfoStruct(mvOmfiFile file)
{
    last_error = 0;
    return &((DoubleFile *)file)->audio;
}

EXPORT mvOmfiVideoInfo *omfGetVideoInfoStruct(mvOmfiFile file)
{
    DoubleFile *f = file;
    const mvOmfiMediaDesc *d = &f->desc;
    last_error = 0;
    /* Widened to 64 bits before multiplying, so damaged dimensions cannot overflow. A 16x8 picture
       at 24 bits gives 16 * 8 * 3 = 384, or 768 with two fields. */
    int64_t frameSize = (int64_t)d->width * d->height * (d->layout == MV_OMFI_LAYOUT_TWO_FIELDS ? 2 : 1) *
                        (d->bitsPerPixel / 8);
    /* A size no frame has (damaged descriptions) is told as -1. */
    f->video.frameSize = frameSize < 0 || frameSize > INT32_MAX ? -1 : (int32_t)frameSize;
    f->video.sampleCount = f->count;
    /* Borrowed from the file: omfmWriteSamples may move the array, so the struct has to be fetched
       again after a write. */
    f->video.sampleOffsets = f->offsets;
    f->video.tableWord = 403;
    f->video.editRateNum = d->editRateNum;
    f->video.editRateDen = d->editRateDen;
    return &f->video;
}

EXPORT int32_t omfmGetJPEGComprTables(mvOmfiFile file, int32_t component, unsigned char *table,
                                      int32_t *unused1, int32_t *unused2)
{
    (void)unused1;
    (void)unused2;
    last_error = 0;
    if (component < 0 || component > 1) {
        set_error(3);
        return -1;
    }
    memcpy(table, ((DoubleFile *)file)->tables[component], 64);
    return 0;
}

EXPORT int32_t omfmSetJPEGComprTables(mvOmfiFile file, int32_t component,
                                      const unsigned char *table, int32_t a, int32_t b,
                                      int32_t size, int32_t c, int32_t d)
{
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    last_error = 0;
    if (component < 0 || component > 1 || size != 64) {
        set_error(3);
        return -1;
    }
    memcpy(((DoubleFile *)file)->tables[component], table, 64);
    return 0;
}

/* Frames count from 1, so frame 1 is position 0. The range is not checked here; omfmReadSamples
   refuses a position outside the samples. */
EXPORT int32_t omfmTIFFSetFrameNumber(mvOmfiFile file, int32_t frame)
{
    last_error = 0;
    ((DoubleFile *)file)->position = frame - 1;
    return 0;
}

EXPORT int32_t omfmAudioSetSampleNumber(mvOmfiFile file, int32_t sample)
{
    (void)file;
    (void)sample;
    last_error = 0;
    return 0;
}

/* Copies the sample at the position, cut to the buffer's size, and returns the bytes copied. The
   position does not advance, so each frame needs its own omfmTIFFSetFrameNumber. An empty sample
   also returns 0; only code 4 tells a refused read from it. */
EXPORT int32_t omfmReadSamples(mvOmfiFile file, int32_t count, void *buffer, int32_t bytes,
                               int32_t *word)
{
    DoubleFile *f = file;
    (void)count;
    last_error = 0;
    *word = 0;
    if (f->position < 0 || f->position >= f->count || bytes < 0) {
        set_error(4);
        return 0;
    }
    int32_t length = f->offsets[f->position + 1] - f->offsets[f->position];
    int32_t n = bytes < length ? bytes : length;
    /* With short reads on, a sample of 100 bytes answers 99; an empty one stays 0 and does not go
       negative. */
    if (short_reads && n > 0)
        n--;
    memcpy(buffer, f->data + f->offsets[f->position], (size_t)n);
    return n;
}

/* Appends one sample, whatever count says. After samples of 10 and 5 bytes the offsets are 0, 10,
   15. */
EXPORT int32_t omfmWriteSamples(mvOmfiFile file, int32_t count, const void *data, int32_t bytes)
{
    DoubleFile *f = file;
    (void)count;
    last_error = 0;
    int32_t *offsets = realloc(f->offsets, ((size_t)f->count + 2) * sizeof *offsets);
    unsigned char *grown = offsets ? realloc(f->data, f->size + (size_t)bytes + 1) : NULL;
    /* Stored even when growing the data failed, because realloc may already have freed the old
       array. The count is unchanged, so the file still holds its earlier samples. */
    if (offsets)
        f->offsets = offsets;
    if (grown == NULL) {
        set_error(5);
        return -1;
    }
    f->data = grown;
    memcpy(f->data + f->size, data, (size_t)bytes);
    f->size += (size_t)bytes;
    f->count++;
    f->offsets[f->count] = (int32_t)f->size;
    return 0;
}

EXPORT int32_t OMGetTIFFData(void) { return 0; }

/* Whole rates become rate/1, those within 0.001 of 30000/1001 become exactly that, and others are
   rounded to thousandths: 25 gives 25/1, 29.97 gives 30000/1001 and 23.976 gives 23976/1000. */
EXPORT int32_t OMExactEditRateFromFloat(double rate, int32_t *num, int32_t *den)
{
    last_error = 0;
    if (rate == floor(rate)) {
        *num = (int32_t)rate;
        *den = 1;
    } else if (fabs(rate - 30000.0 / 1001.0) < 0.001) {
        *num = 30000;
        *den = 1001;
    } else {
        *num = (int32_t)lround(rate * 1000.0);
        *den = 1000;
    }
    return 0;
}

EXPORT int32_t OMPutTIFDJPEGTableID(int32_t word, const int32_t *id)
{
    (void)word;
    (void)id;
    last_error = 0;
    return 0;
}
