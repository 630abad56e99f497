/* OMF Interchange files through the toolkit plug-in: loading it, one
 * context per storage, whole frames in and out, and the JPEG headers that
 * the files leave out (rebuilt on every frame read, stripped from every
 * frame written).
 *
 * The plug-in is looked for at a path fixed when the library is built; no
 * environment variable moves it, since the help server may run set-id. */
#include "movie/formats/omfi_context.h"

#include "movie/model/errors.h"
#include "movie/model/storage.h"
#include "okds/okbytes.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#ifndef MOVIE_OMFI_PLUGIN
#define MOVIE_OMFI_PLUGIN "/usr/lib/mediaparm/movie/omfi.so"
#endif

/* Plug-in path */

static char *test_path;
/* Guards test_path: the setter frees and replaces the string, and plugin_path copies it, so
   neither may run in the middle of the other. */
static pthread_mutex_t path_lock = PTHREAD_MUTEX_INITIALIZER;

/* Replaces the path that later contexts load the plug-in from; NULL goes back to
   MOVIE_OMFI_PLUGIN. The string is copied, so the caller keeps its own. Contexts that exist
   already hold their own copy and are not affected. */
void _mvOMFI_SetPluginPath(const char *path)
{
    pthread_mutex_lock(&path_lock);
    free(test_path);
    test_path = path ? strdup(path) : NULL;
    pthread_mutex_unlock(&path_lock);
}

/* Returns a heap copy that the caller must free, or NULL when memory runs out. The copy is made
   under the lock, since test_path itself may be freed as soon as the lock is released. */
static char *plugin_path(void)
{
    pthread_mutex_lock(&path_lock);
    char *path = strdup(test_path ? test_path : MOVIE_OMFI_PLUGIN);
    pthread_mutex_unlock(&path_lock);
    return path;
}

/* Pairs each symbol name with the place of its pointer in mvOmfiEntryPoints. Both come from the
   same macro list, so a new entry point added there is looked up and stored without a change here. */
static const struct {
    const char *name;
    size_t offset;
} kEntryPoints[] = {
#define MV_OMFI_ROW(n) {.name = #n, .offset = offsetof(mvOmfiEntryPoints, n)},
    MV_OMFI_ENTRY_POINTS(MV_OMFI_ROW)
#undef MV_OMFI_ROW
};

/* Errors */

int _mvOMFI_Fail(int code, const char *detail)
{
    __mvSetErrno(code);
    /* The text goes through "%s" because toolkit messages also arrive here, and a percent sign in
       them must not be read as a format. */
    __mvSetErrorDetail("%s", detail);
    return -1;
}

/* To be called straight after a toolkit call: it asks the toolkit for its error code, gives 0 when
   there is none, and otherwise records the toolkit's text as the error detail and gives -1. */
int _mvOMFI_ToolkitFailed(mvOmfiContext *c)
{
    int32_t code = c->ep.omfiGetErrorCode();
    if (code == 0)
        return 0;
    const char *text = c->ep.omfiGetErrorString(code);
    return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, text ? text : "unknown toolkit error");
}

/* Contexts */

static void free_context(mvOmfiContext *c)
{
    if (c == NULL)
        return;
    /* Copes with a half-built context: calloc left the fields not yet reached at NULL. It neither
       closes the file nor ends the session, so both must be done before, while the plug-in's code
       is still loaded. */
    if (c->plugin)
        dlclose(c->plugin);
    free(c->pluginPath);
    free(c->fileName);
    free(c);
}

/* Loads the plug-in, resolves all entry points, begins a session and opens or creates the file, in
   that order. On success the caller owns *out and gives it back through __mvOMFI_Destroy; on any
   failure *out stays NULL and the result is -1. */
int __mvOMFI_Verify_Create(mvOmfiContext **out, int mode, const char *name)
{
    if (out)
        *out = NULL;
    if (out == NULL || name == NULL)
        return -1;
    mvOmfiContext *c = calloc(1, sizeof *c);
    if (c == NULL || (c->pluginPath = plugin_path()) == NULL)
        goto failed;
    /* RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded later;
       the entry points are reached through dlsym on this handle alone. */
    c->plugin = dlopen(c->pluginPath, RTLD_LAZY | RTLD_LOCAL);
    if (c->plugin == NULL)
        goto failed;
    for (size_t i = 0; i < sizeof kEntryPoints / sizeof kEntryPoints[0]; i++) {
        void *symbol = dlsym(c->plugin, kEntryPoints[i].name);
        if (symbol == NULL)
            goto failed;
        /* ISO C has no conversion from an object pointer to a function pointer, so the pointer's
           bytes are copied into the field at the row's offset. */
        memcpy((char *)&c->ep + kEntryPoints[i].offset, &symbol, sizeof symbol);
    }
    if (!c->ep.omfiBeginSession())
        goto failed;
    /* Any mode other than MV_OMFI_MODE_CREATE opens an existing file. */
    c->file = mode == MV_OMFI_MODE_CREATE ? c->ep.omfiCreateFile(name) : c->ep.omfiOpenFile(name);
    /* The session has begun by now and free_context does not end it, so it is ended here before
       the jump. */
    if (c->file == NULL) {
        c->ep.omfiEndSession();
        errno = 0;
        goto failed;
    }
    /* With a file and a session both open, a failure from here on needs the full __mvOMFI_Destroy,
       not the failed label. */
    c->fileName = strdup(name);
    if (c->fileName == NULL) {
        __mvOMFI_Destroy(c);
        return -1;
    }
    c->mode = mode;
    *out = c;
    return 0;

failed:
    free_context(c);
    return -1;
}

/* Takes things down in the reverse order of creation: file, session, then plug-in. The entry
   points live in the plug-in, so free_context has to come last. The result is what omfiEndSession
   returned, or 0 for a NULL context. */
int __mvOMFI_Destroy(mvOmfiContext *c)
{
    if (c == NULL)
        return 0;
    if (c->file) {
        c->ep.omfmCleanup(c->file);
        c->ep.omfiCloseFile(c->file);
        c->file = NULL;
    }
    int rc = c->ep.omfiEndSession();
    free_context(c);
    return rc;
}

/* Tests the file by opening it again by name, in a session of its own, and leaves c->file alone.
   Without a context on the storage, or without a session, the answer is 0. */
int __mvOMFI_isOMFIFile(struct mvStorageRec *storage)
{
    mvOmfiContext *c = __mvS_GetUserData(storage);
    if (c == NULL || c->fileName == NULL || !c->ep.omfiBeginSession())
        return 0;
    mvOmfiFile file = c->ep.omfiOpenFile(c->fileName);
    if (file) {
        c->ep.omfmCleanup(file);
        c->ep.omfiCloseFile(file);
    }
    c->ep.omfiEndSession();
    return file != NULL;
}

/* The JPEG header of frames read */

/* The standard Huffman tables: bit counts, then values. */
static const unsigned char kDCLuminance[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                             0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
static const unsigned char kDCChrominance[] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                               0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
static const unsigned char kACLuminance[] = {
    0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
static const unsigned char kACChrominance[] = {
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

/* An append cursor: p is the start of the buffer and n the bytes written so far. It carries no
   capacity, so the buffer must be large enough for all that is put. */
typedef struct HeaderWriter {
    unsigned char *p;
    size_t n;
} HeaderWriter;

static void put_bytes(HeaderWriter *w, const unsigned char *bytes, size_t n)
{
    memcpy(w->p + w->n, bytes, n);
    w->n += n;
}

/* Writes one Huffman table segment. The high half of classAndId is 0 for DC and 1 for AC, the low
   half the table's number. The length field counts itself and classAndId but not the marker: a
   28-byte DC table gives 3 + 28 = 31. */
static void put_dht(HeaderWriter *w, unsigned char classAndId, const unsigned char *table,
                    size_t size)
{
    unsigned char head[5] = {0xFF, 0xC4, 0, 0, classAndId};
    okPutBE16(head + 2, (uint16_t)(3 + size));
    put_bytes(w, head, sizeof head);
    put_bytes(w, table, size);
}

/* Assembles everything that precedes the entropy-coded data into c->jpegHeader. c->desc must
   already describe the video, since height and width come from it. The compressed readers copy the
   result as it stands, so it has to be built before they run. */
int _mvOMFI_BuildJPEGHeader(mvOmfiContext *c)
{
    unsigned char tables[2][64];
    /* Component 0 is the luminance table and 1 the chrominance table; they become quantisation
       tables 0 and 1 below, in the byte order the toolkit gives. */
    for (int component = 0; component < 2; component++) {
        int32_t unused1 = 0, unused2 = 0;
        c->ep.omfmGetJPEGComprTables(c->file, component, tables[component], &unused1, &unused2);
        if (_mvOMFI_ToolkitFailed(c) != 0)
            return -1;
    }
    static const unsigned char kStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                           0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                           0x00, 0xFF, 0xE1, 0x00, 0x80};
    static const unsigned char kScan[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                          0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    static const unsigned char kZero[126] = {0};
    HeaderWriter w = {.p = c->jpegHeader, .n = 0};
    put_bytes(&w, kStart, sizeof kStart);
    /* kStart ends with an application segment whose length, 0x80, is 128: two bytes for the length
       itself and these 126 zeros. The two sizes must change together. */
    put_bytes(&w, kZero, sizeof kZero);
    for (int t = 0; t < 2; t++) {
        /* The length 0x43 is 67: two length bytes, one table number and 64 entries of 8 bits. */
        unsigned char dqt[5] = {0xFF, 0xDB, 0x00, 0x43, (unsigned char)t};
        put_bytes(&w, dqt, sizeof dqt);
        put_bytes(&w, tables[t], 64);
    }
    /* The numbers must agree with kScan, which gives the first component tables 0 and the other
       two tables 1, for DC and AC alike. */
    put_dht(&w, 0x00, kDCLuminance, sizeof kDCLuminance);
    put_dht(&w, 0x10, kACLuminance, sizeof kACLuminance);
    put_dht(&w, 0x01, kDCChrominance, sizeof kDCChrominance);
    put_dht(&w, 0x11, kACChrominance, sizeof kACChrominance);
    /* A baseline frame of 8-bit samples with three components. The first is sampled twice as
       densely across as the others (0x21 against 0x11), and uses quantisation table 0 where they
       use table 1. */
    unsigned char frame[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 0, 0, 0, 0x03,
                               0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    /* JPEG puts the height before the width. */
    okPutBE16(frame + 5, (uint16_t)c->desc.height);
    okPutBE16(frame + 7, (uint16_t)c->desc.width);
    put_bytes(&w, frame, sizeof frame);
    /* JPEG allows 0xFF fill before a marker. The parts so far come to 739 bytes; 739 % 4 is 3, so
       three fill bytes make 742, and the 14 bytes of kScan end the header at 756, a multiple of 4. */
    for (size_t fill = w.n % 4; fill > 0; fill--)
        w.p[w.n++] = 0xFF;
    put_bytes(&w, kScan, sizeof kScan);
    c->jpegHeaderLength = (int32_t)w.n;
    return 0;
}

/* Reading frames */

static int is_end_marker(unsigned char b)
{
    /* Counts the end-of-image marker and the eight restart markers, since a stored field may end
       in either kind. */
    return b == 0xD9 || (b >= 0xD0 && b <= 0xD7);
}

/* A closing marker at the end of the data becomes fill. */
static void neutralise_end(unsigned char *data, size_t n)
{
    /* Decoders skip a run of 0xFF ahead of a marker, so the changed byte merges with the fill that
       the readers add before their own closing marker. */
    if (n >= 2 && data[n - 2] == 0xFF && is_end_marker(data[n - 1]))
        data[n - 1] = 0xFF;
}

static int too_small(void)
{
    return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Frame buffer too small\n");
}

/* Sample i's stored length from the information record. */
static int sample_length(mvOmfiContext *c, int32_t frame, mvOmfiVideoInfo **infoOut,
                         int64_t *length)
{
    mvOmfiVideoInfo *info = c->ep.omfGetVideoInfoStruct(c->file);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    /* Frames count from 0 here. The offsets need one entry more than there are samples, because
       the last sample's length uses the entry after it. */
    if (info == NULL || info->sampleOffsets == NULL || frame < 0 || frame >= info->sampleCount)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Inconsistent video information\n");
    *length = (int64_t)info->sampleOffsets[frame + 1] - info->sampleOffsets[frame];
    /* The toolkit takes the length as an int32_t, and a negative one would mean offsets that run
       backwards. Offsets 1000 and 5200 give 4200. */
    if (*length < 0 || *length > INT32_MAX)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Inconsistent video information\n");
    *infoOut = info;
    return 0;
}

/* Reads the stored sample after the header at out + at; the count read
 * goes to *got. */
static int read_sample(mvOmfiContext *c, unsigned char *out, int64_t at, int64_t length,
                       int64_t size, const char *shortText, int64_t *got)
{
    /* Checked before the read, as the toolkit writes straight into the caller's buffer. */
    if (at + length > size)
        return too_small();
    int32_t word = 0;
    int32_t n = c->ep.omfmReadSamples(c->file, 1, out + at, (int32_t)length, &word);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    /* The count has to match exactly; the code after this places the fill and markers by it. */
    if (n < length || n > length)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, shortText);
    *got = n;
    return 0;
}

/* Header, sample, fill and closing marker; the position after them goes to
 * *pos. */
static int read_one_image(mvOmfiContext *c, int32_t frame, unsigned char *out, int64_t size,
                          int64_t length, const char *shortText, int64_t *pos)
{
    int64_t at = *pos, got;
    int64_t H = c->jpegHeaderLength;
    /* The toolkit is given frame + 1 for the movie's frame 0-based number, so frame 0 is asked for
       as 1. */
    c->ep.omfmTIFFSetFrameNumber(c->file, frame + 1);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    if (at + H > size)
        return too_small();
    memcpy(out + at, c->jpegHeader, (size_t)H);
    at += H;
    if (read_sample(c, out, at, length, size, shortText, &got) != 0)
        return -1;
    neutralise_end(out + at, (size_t)got);
    at += got;
    /* Gives 4 to 7 bytes of fill. A sample of 1001 bytes has 1003 % 4 = 3 and so gets 7, which
       makes 1010 bytes with the closing marker. */
    int64_t fill = (got + 2) % 4 + 4;
    if (at + fill + 2 > size)
        return too_small();
    memset(out + at, 0xFF, (size_t)fill);
    at += fill;
    out[at++] = 0xFF;
    out[at++] = 0xD9;
    *pos = at;
    return 0;
}

/* Two fields in one sample: two complete images, the whole exactly size. */
static int read_two_fields(mvOmfiContext *c, int32_t frame, unsigned char *out, int64_t size,
                           mvOmfiVideoInfo *info, int64_t length)
{
    int64_t H = c->jpegHeaderLength, got;
    /* The entry after the last sample's is the end of all the samples; the limit is set 8 bytes
       beyond it before the read. */
    info->readLimit = info->sampleOffsets[info->sampleCount] + 8;
    c->ep.omfmTIFFSetFrameNumber(c->file, frame + 1);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    if (H > size)
        return too_small();
    memcpy(out, c->jpegHeader, (size_t)H);
    if (read_sample(c, out, H, length, size, "Error while reading interlaced compressed data\n",
                    &got) != 0)
        return -1;
    unsigned char *data = out + H;
    int64_t k = 0;
    /* Finds where the first field ends. Inside entropy-coded data an 0xFF byte is followed by a
       zero, so the first pair that matches is a real marker. It is turned into fill, and k becomes
       the offset just past it. */
    for (int64_t i = 0; i + 1 < got; i++) {
        if (data[i] == 0xFF && is_end_marker(data[i + 1])) {
            data[i + 1] = 0xFF;
            k = i + 2;
            break;
        }
    }
    /* Either no marker was found or nothing follows it, so there is no second field to split off. */
    if (k == 0 || k >= got)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Error while reading interlaced data\n");
    /* Gives 1 to 4 bytes, so that field, fill and marker together fill a multiple of 4. For k =
       1001 the pad is 1 and the sum 1004; for k = 1002 the pad is 4 and the sum 1008. */
    int64_t pad = 4 - (k + 2) % 4;
    int64_t second = H + k + pad + 2 + H;   /* where the second field goes */
    int64_t secondLength = got - k;
    if (second + secondLength + 2 > size)
        return too_small();
    /* Must come before the writes below: the fill, the marker and the second header all land from
       data + k on, where the second field still lies. The two ranges can overlap, hence memmove. */
    memmove(out + second, data + k, (size_t)secondLength);
    memset(out + H + k, 0xFF, (size_t)pad);
    out[H + k + pad] = 0xFF;
    out[H + k + pad + 1] = 0xD9;
    memcpy(out + H + k + pad + 2, c->jpegHeader, (size_t)H);
    neutralise_end(out + second, (size_t)secondLength);
    int64_t at = second + secondLength;
    /* The room check above keeps this count from going negative. The fill runs up to the last two
       bytes, so the closing marker ends exactly at size. */
    memset(out + at, 0xFF, (size_t)(size - 2 - at));
    out[size - 2] = 0xFF;
    out[size - 1] = 0xD9;
    return 0;
}

/* Reads one video frame, or count sound samples starting at frame, into buffer. It returns 0, or
   -1 with the error recorded. Video ignores count, and two-field and sound reads use the whole of
   size. */
int __mvOMFI_ReadFrame(mvOmfiContext *c, int32_t frame, int32_t count, int32_t size,
                       void *buffer, int video)
{
    if (c == NULL || c->file == NULL || buffer == NULL || size < 0)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "No open file\n");
    int32_t kind = 0, word = 0;
    /* Refreshes c->desc on each call, so the tests of compression, pixel format and layout below,
       and sample_length's caller, see the media asked for now. */
    c->ep.omfmGetNthMediaDesc(c->file, video ? c->videoIndex : c->audioIndex, &kind, &c->desc,
                              &word);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    unsigned char *out = buffer;
    if (kind == MV_OMFI_KIND_AUDIO) {
        c->ep.omfmAudioSetSampleNumber(c->file, frame + 1);
        int32_t n = c->ep.omfmReadSamples(c->file, count, out, size, &word);
        if (_mvOMFI_ToolkitFailed(c) != 0)
            return -1;
        return n == size ? 0 : _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Error reading audio data\n");
    }
    if (kind != MV_OMFI_KIND_VIDEO)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "No such media\n");

    if (c->desc.compression == MV_OMFI_UNCOMPRESSED) {
        int rgb = c->desc.pixelFormat == MV_OMFI_PIXEL_RGB;
        /* The caller's buffer holds 4 bytes per pixel and the file 3: a size of 1228800 means
           921600 bytes to read. */
        int32_t bytes = rgb ? (int32_t)((int64_t)size / 4 * 3) : size;
        c->ep.omfmTIFFSetFrameNumber(c->file, frame + 1);
        int32_t n = c->ep.omfmReadSamples(c->file, 1, out, bytes, &word);
        if (_mvOMFI_ToolkitFailed(c) != 0)
            return -1;
        if (n != bytes)
            return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Error reading uncompressed data\n");
        if (rgb) {
            /* From the end: 3 bytes become the last 3 of 4. */
            for (int32_t i = bytes / 3 - 1; i >= 0; i--) {
                /* Going backwards, pixel i lands at 4i + 1, which is never below its source at 3i,
                   so pixels not yet moved stay whole. The first byte is cleared after the move
                   because for pixels 0 and 1 it is part of the source. */
                memmove(out + 4 * (size_t)i + 1, out + 3 * (size_t)i, 3);
                out[4 * (size_t)i] = 0;
            }
        }
        return 0;
    }

    mvOmfiVideoInfo *info = NULL;
    int64_t length = 0;
    if (sample_length(c, frame, &info, &length) != 0)
        return -1;
    if (c->desc.layout == MV_OMFI_LAYOUT_TWO_FIELDS)
        return read_two_fields(c, frame, out, size, info, length);
    int64_t pos = 0;
    if (read_one_image(c, frame, out, size, length,
                       "Error while reading non-interlaced compressed data\n", &pos) != 0)
        return -1;
    /* A one-field frame is given out as two complete images, both made from the same stored
       sample; pos carries the end of the first into the second call. */
    if (c->desc.layout == MV_OMFI_LAYOUT_ONE_FIELD &&
        read_one_image(c, frame, out, size, length, "Error while reading one-field compressed data\n",
                       &pos) != 0)
        return -1;
    return 0;
}

/* Writing frames */

static const unsigned char kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

/* Kept row by row, while a JPEG stores its tables in zigzag order; standard_tables therefore looks
   entries up through kZigZag. */
static const unsigned char kLuminanceQ[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

static const unsigned char kChrominanceQ[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

/* Whether the two tables are the standard ones scaled by q / 50. */
static int standard_tables(const unsigned char tables[2][64], int q)
{
    for (int k = 0; k < 64; k++) {
        /* Adding 25 before dividing by 50 rounds to nearest. With q = 15 the first luminance entry
           is (16 * 15 + 25) / 50 = 5, and the second (11 * 15 + 25) / 50 = 3. */
        if (tables[0][k] != (kLuminanceQ[kZigZag[k]] * q + 25) / 50 ||
            tables[1][k] != (kChrominanceQ[kZigZag[k]] * q + 25) / 50)
            return 0;
    }
    return 1;
}

/* Reads c->tables, so they must be recorded first. The height is that of one field when the layout
   is two fields. Zero means no known identifier, and scan_image then writes none to the file. */
static int32_t table_identifier(const mvOmfiContext *c)
{
    if (c->desc.width == 640 && c->desc.height == 240 && standard_tables(c->tables, 15))
        return 26;
    if (c->desc.width == 768 && c->desc.height == 288 && standard_tables(c->tables, 18))
        return 18;
    return 0;
}

static int bad_headers(void)
{
    return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Error in JPEG headers\n");
}

/* Checks an image's quantisation tables against the movie's (recording
 * them on the first frame) and finds its entropy-coded data: [*start, *end)
 * with *end just past the closing marker. */
static int scan_image(mvOmfiContext *c, const unsigned char *p, size_t n, size_t *start,
                      size_t *end)
{
    unsigned char tables[2][64];
    int seen[2] = {0, 0};
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return bad_headers();
    size_t i = 2, data = 0;
    while (data == 0) {
        /* Skips fill so that p[i] is the last 0xFF, right before the marker code. */
        while (i < n && p[i] == 0xFF && i + 1 < n && p[i + 1] == 0xFF)
            i++;
        if (i + 4 > n || p[i] != 0xFF)
            return bad_headers();
        unsigned char marker = p[i + 1];
        /* The length includes its own two bytes but not the marker, so the next segment starts at
           i + 2 + length. */
        size_t length = okGetBE16(p + i + 2);
        if (length < 2 || i + 2 + length > n)
            return bad_headers();
        if (marker == 0xDB) {
            /* One segment may carry several tables of 65 bytes each, a number byte and 64 entries.
               Only 8-bit tables numbered 0 and 1 are accepted. */
            for (size_t j = i + 4; j < i + 2 + length;) {
                unsigned id = p[j] & 0x0F, precision = p[j] >> 4;
                if (precision != 0 || id > 1 || j + 65 > i + 2 + length)
                    return bad_headers();
                memcpy(tables[id], p + j + 1, 64);
                seen[id] = 1;
                j += 65;
            }
        } else if (marker == 0xDA) {
            data = i + 2 + length;
        }
        i += 2 + length;
    }
    /* Both tables are needed before the comparison or the copy below, as an unseen one would be
       uninitialised. */
    if (!seen[0] || !seen[1])
        return bad_headers();
    size_t e = data;
    while (e + 1 < n && !(p[e] == 0xFF && p[e + 1] == 0xD9))
        e++;
    if (e + 1 >= n)
        return bad_headers();
    /* One set of tables serves the whole movie, so the first frame settles it and later ones must
       match. tablesRecorded is set last: if a toolkit call fails on the way, the next frame
       records them afresh. */
    if (!c->tablesRecorded) {
        memcpy(c->tables, tables, sizeof tables);
        for (int component = 0; component < 2; component++) {
            c->ep.omfmSetJPEGComprTables(c->file, component, c->tables[component], 0, 0, 64, 0, 0);
            if (_mvOMFI_ToolkitFailed(c) != 0)
                return -1;
        }
        c->desc.jpegTableId = table_identifier(c);
        if (c->desc.jpegTableId != 0) {
            mvOmfiVideoInfo *info = c->ep.omfGetVideoInfoStruct(c->file);
            if (_mvOMFI_ToolkitFailed(c) != 0)
                return -1;
            if (info)
                c->ep.OMPutTIFDJPEGTableID(info->tableWord, &c->desc.jpegTableId);
        }
        c->tablesRecorded = 1;
    } else if (memcmp(c->tables, tables, sizeof tables) != 0) {
        return _mvOMFI_Fail(MV_ERR_OMFI_QTABLES,
                            "Different Q tables detected between frames. Not supported in OMFI "
                            "files.");
    }
    *start = data;
    *end = e + 2;
    return 0;
}

static int write_sample(mvOmfiContext *c, const void *data, size_t n)
{
    c->ep.omfmWriteSamples(c->file, 1, data, (int32_t)n);
    return _mvOMFI_ToolkitFailed(c);
}

/* Writes one video frame from buffer. A JPEG frame is stored without its headers, which is why its
   tables have to match those already recorded. With no context or no open file it does nothing and
   returns 0. */
int __mvOMFI_WriteFrame(mvOmfiContext *c, int32_t frame, int32_t count, int32_t size,
                        const void *buffer)
{
    (void)count;
    if (c == NULL || c->file == NULL)
        return 0;
    if (buffer == NULL || size < 0)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "No frame\n");
    const unsigned char *p = buffer;
    if (c->desc.compression == MV_OMFI_UNCOMPRESSED) {
        if (c->desc.pixelFormat != MV_OMFI_PIXEL_RGB)
            return write_sample(c, p, (size_t)size);
        /* 4 bytes per pixel become 3, each pixel's first byte dropped. */
        size_t pixels = (size_t)size / 4;
        /* The extra byte keeps the request above zero for an empty frame, since malloc(0) may
           return NULL and would look like a lack of memory. */
        unsigned char *narrow = malloc(pixels * 3 + 1);
        if (narrow == NULL)
            return _mvOMFI_Fail(MV_ERR_NO_MEMORY, "");
        for (size_t i = 0; i < pixels; i++)
            memcpy(narrow + 3 * i, p + 4 * i + 1, 3);
        int rc = write_sample(c, narrow, pixels * 3);
        free(narrow);
        return rc;
    }
    size_t start, end;
    if (scan_image(c, p, (size_t)size, &start, &end) != 0)
        return -1;
    if (c->desc.layout != MV_OMFI_LAYOUT_TWO_FIELDS) {
        c->ep.omfmTIFFSetFrameNumber(c->file, frame + 2);
        if (_mvOMFI_ToolkitFailed(c) != 0)
            return -1;
        /* Leaves out the two bytes of the closing marker; read_one_image puts one back. With start
           700 and end 9000, 8298 bytes are written. */
        return write_sample(c, p + start, end - start - 2);
    }
    size_t start2, end2;
    /* The second image is looked for right after the first one's closing marker. start2 and end2
       count from p + end, so the copy below adds end again. */
    if (scan_image(c, p + end, (size_t)size - end, &start2, &end2) != 0)
        return -1;
    /* Unlike a single image, both fields keep their closing markers: read_two_fields finds the
       split by the first one. */
    size_t first = end - start, second = end2 - start2;
    unsigned char *both = malloc(first + second);
    if (both == NULL)
        return _mvOMFI_Fail(MV_ERR_NO_MEMORY, "");
    memcpy(both, p + start, first);
    memcpy(both + first, p + end + start2, second);
    int rc = write_sample(c, both, first + second);
    free(both);
    return rc;
}

/* Declaring the video media of a created file */

int __mvOMFI_CreateTrack(struct mvStorageRec *storage, const char *compression, int width,
                         int height, int csize, double rate, double spatialQuality,
                         double temporalQuality, int bitrate, int keyFrameDistance, int packing,
                         int interlacing, int orientation)
{
    (void)csize;
    (void)spatialQuality;
    (void)temporalQuality;
    (void)bitrate;
    (void)keyFrameDistance;
    (void)orientation;
    /* Storage without a context, or a file not opened for creation, has nothing to declare, and
       that counts as success. */
    mvOmfiContext *c = storage ? __mvS_GetUserData(storage) : NULL;
    if (c == NULL || c->file == NULL || c->mode != MV_OMFI_MODE_CREATE)
        return 0;
    mvOmfiMediaDesc *d = &c->desc;
    memset(d, 0, sizeof *d);
    c->ep.OMExactEditRateFromFloat(rate, &d->editRateNum, &d->editRateDen);
    /* Borrowed from the context, which frees it; the description must not outlive the context or
       free the name. */
    d->fileName = c->fileName;
    if (packing == 1000 || packing == 1001) {
        d->pixelFormat = MV_OMFI_PIXEL_RGB;
        d->bitsPerPixel = 24;
    } else if (packing == 1008) {
        d->pixelFormat = MV_OMFI_PIXEL_YUV422;
        d->bitsPerPixel = 16;
    } else {
        return _mvOMFI_Fail(MV_ERR_OMFI_FEATURE, "Unknown image format. Only supports YUV422/RGB\n");
    }
    /* A NULL compression matches neither name and is refused like an unknown one. */
    if (compression && strcmp(compression, "JPEG") == 0) {
        d->compression = MV_OMFI_JPEG;
        d->jpegTableId = 0;
    } else if (compression && strcmp(compression, "Uncompressed Video") == 0) {
        d->compression = MV_OMFI_UNCOMPRESSED;
    } else {
        return _mvOMFI_Fail(MV_ERR_OMFI_FEATURE,
                            "OMF only supports uncompressed/JPEG compression scheme\n");
    }
    d->layout = interlacing == 0                      ? MV_OMFI_LAYOUT_FULL
                : interlacing == 1 || interlacing == 2 ? MV_OMFI_LAYOUT_TWO_FIELDS
                                                       : MV_OMFI_LAYOUT_OTHER;
    d->width = (int16_t)width;
    /* A two-field movie is described by the height of one field: 480 lines become 240, the height
       that table_identifier compares. */
    d->height = (int16_t)(d->layout == MV_OMFI_LAYOUT_TWO_FIELDS ? height / 2 : height);
    int32_t word = 0;
    c->ep.omfmSetMediaDesc(c->file, MV_OMFI_KIND_VIDEO, d, 0, &word);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    c->ep.omfmSoftwareCodec(c->file, 0);
    return 0;
}
