/* Compression library core: the error handler, the scheme table, handles,
 * parameters, the field and row-order framing of compress and decompress,
 * headers and stream rings. */
#include "platform/compress/cl_module.h"
#include "platform/compress/compress_testing.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs the public calls on handles: a handle is opened for a scheme, given parameters, and then
   drives the callbacks in that scheme's table entry. It points to a heap clStream holding the
   scheme, its role, the parameters as id and value pairs, and at most one ring. Picture settings
   are stored unchecked and are validated when a frame is compressed or decompressed, so they must
   be set before that. Failures pass through _clError, which tells the process-wide handler and
   gives the code back to be returned. */
#define CL_MAGIC 0x636c6831u

static pthread_mutex_t handler_lock = PTHREAD_MUTEX_INITIALIZER;
static clErrorHandler handler;
/* Read and written with atomics, not under handler_lock. It affects lookup by name only: opening
   by id ignores the hidden flag. */
static int recording_enabled;

clErrorHandler clSetErrorHandler(clErrorHandler h)
{
    pthread_mutex_lock(&handler_lock);
    clErrorHandler old = handler;
    handler = h;
    pthread_mutex_unlock(&handler_lock);
    return old;
}

/* Returns code unchanged, so that callers can report and return in one statement; s is NULL where
   no stream is known. The handler is copied under the lock but called after its release, so a
   handler may itself call clSetErrorHandler without deadlock. Text beyond 511 characters is cut
   off. */
int _clError(clStream *s, int code, const char *format, ...)
{
    pthread_mutex_lock(&handler_lock);
    clErrorHandler h = handler;
    pthread_mutex_unlock(&handler_lock);
    if (h == NULL)
        return code;
    /* The text is made here, so the handler only ever formats "%s". */
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    h(s, code, "%s", text);
    return code;
}

/* Schemes */

static const clScheme *const schemes[] = {
    &_clJpegScheme, &_clMpeg1VideoEntry, &_clMpeg1AudioEntry, &_clMpeg1SystemScheme,
    &_clAnimationScheme, &_clAppleVideoEntry, &_clCompactVideoEntry, &_clMvc1Scheme,
    &_clMvc2Scheme, &_clRleScheme,    &_clRle24Scheme,  &_clRecordingScheme,
};

static const clScheme *find_scheme(int id)
{
    for (size_t i = 0; i < sizeof schemes / sizeof schemes[0]; i++)
        if (schemes[i]->id == id)
            return schemes[i];
    return NULL;
}

int clQuerySchemeFromName(int schemeClass, const char *name)
{
    if (name == NULL)
        return _clError(NULL, CL_ERR_BAD_SCHEME, "no scheme name given\n");
    for (size_t i = 0; i < sizeof schemes / sizeof schemes[0]; i++) {
        const clScheme *sc = schemes[i];
        if (sc->schemeClass != schemeClass || strcmp(sc->name, name) != 0)
            continue;
        /* A hidden scheme that is not enabled gives the same error as a name that does not exist. */
        if (sc->hidden && !__atomic_load_n(&recording_enabled, __ATOMIC_RELAXED))
            break;
        return sc->id;
    }
    return _clError(NULL, CL_ERR_BAD_SCHEME, "Unsupported compression scheme: %s\n", name);
}

/* Clears the recorded frames whether recording is being turned on or off. */
void clEnableRecordingScheme(int enable)
{
    __atomic_store_n(&recording_enabled, enable != 0, __ATOMIC_RELAXED);
    clClearRecordedFrames();
}

/* Handles */

static clStream *stream_of(clHandle h)
{
    clStream *s = h;
    /* The role is not checked here; callers for which it matters compare s->compressor themselves. */
    if (s == NULL || s->magic != CL_MAGIC)
        return NULL;
    return s;
}

/* Indexed by the role number kept in clStream.compressor: 0, 1 or 2. */
static const char *const role_names[] = {"decompressor", "compressor", "demultiplexer"};

/* Common to the three open calls. The handle is set to NULL before the scheme is looked up, so a
   later failure leaves the caller with NULL and not an old value. */
static int open_handle(int scheme, int compressor, clHandle *out)
{
    if (out == NULL)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "no place for the handle\n");
    *out = NULL;
    const clScheme *sc = find_scheme(scheme);
    if (sc == NULL)
        return _clError(NULL, CL_ERR_BAD_SCHEME, "unknown scheme id %d\n", scheme);
    /* From here on sc may be the module's own scheme. If that cannot be had, the table entry comes
       back and the open goes on; the error then appears when the handle is asked to decode. */
    if (sc->inModule)
        sc = _clModuleScheme(sc);
    /* Demultiplexing schemes open only with role 2, and others never do. With demux 1 and role 0
       the test is 1 != 0 and the open is refused. It relies on demux being exactly 0 or 1. */
    if (sc->demux != (compressor == 2))
        return _clError(NULL, CL_ERR_NOT_SUPPORTED, "%s: no %s for this scheme\n", sc->name,
                        role_names[compressor]);
    if (compressor == 1 && sc->encode == NULL)
        return _clError(NULL, CL_ERR_NOT_SUPPORTED,
                        "%s: this scheme only decompresses; it cannot be written\n", sc->name);
    /* Zeroed memory gives an empty parameter table and no ring, which set_param and clCreateBuf
       rely on. */
    clStream *s = calloc(1, sizeof *s);
    if (s == NULL)
        return _clError(NULL, CL_ERR_NO_MEMORY, "out of memory\n");
    s->magic = CL_MAGIC;
    s->scheme = sc;
    s->compressor = compressor;
    /* The scheme's open sees a stream that already passes stream_of, so it can set parameters on
       it. When it fails, close is not called, so it must release what it took itself. */
    if (sc->open && sc->open(s) < 0) {
        free(s);
        return CL_ERR_NOT_SUPPORTED;
    }
    *out = s;
    return 0;
}

int clOpenCompressor(int scheme, clHandle *handle)
{
    return open_handle(scheme, 1, handle);
}

int clOpenDecompressor(int scheme, clHandle *handle)
{
    return open_handle(scheme, 0, handle);
}

int clOpenDemux(int scheme, clHandle *handle)
{
    return open_handle(scheme, 2, handle);
}

/* The role must be the one the handle was opened with: a compressor cannot be closed as a
   decompressor. */
static int close_handle(clHandle h, int compressor)
{
    clStream *s = stream_of(h);
    if (s == NULL || s->compressor != compressor)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open %s\n", role_names[compressor]);
    /* The scheme closes first, while the ring and parameters still exist. */
    if (s->scheme->close)
        s->scheme->close(s);
    if (s->ring) {
        free(s->ring->data);
        free(s->ring);
    }
    s->magic = 0;
    free(s);
    return 0;
}

int clCloseCompressor(clHandle h)
{
    return close_handle(h, 1);
}

int clCloseDecompressor(clHandle h)
{
    return close_handle(h, 0);
}

int clCloseDemux(clHandle h)
{
    return close_handle(h, 2);
}

/* Parameters */

int32_t _clParam(const clStream *s, int32_t id, int32_t def)
{
    /* Looks at stored values only. The scheme's getParam and the defaults in get_param play no
       part, so each caller supplies its own default. */
    for (int i = 0; i < s->count; i++)
        if (s->ids[i] == id)
            return s->values[i];
    return def;
}

/* Each id occurs once: setting it again overwrites its slot, which still works when the table is
   full. */
static int set_param(clStream *s, int32_t id, int32_t value)
{
    for (int i = 0; i < s->count; i++)
        if (s->ids[i] == id) {
            s->values[i] = value;
            return 0;
        }
    if (s->count == CL_MAX_PARAMS)
        return _clError(s, CL_ERR_BAD_PARAM, "too many parameters\n");
    s->ids[s->count] = id;
    s->values[s->count] = value;
    s->count++;
    return 0;
}

/* Fills in only the size and the bytes per pixel; place_field adds the row pointers for each
   field. On failure why names the bad setting for the caller's message, and the handler is not
   called here. */
static int field_picture(clStream *s, clPicture *p, const char **why)
{
    p->width = _clParam(s, CL_WIDTH, 0);
    p->height = _clParam(s, CL_HEIGHT, 0);
    int32_t format = _clParam(s, CL_FORMAT, CL_FORMAT_XBGR);
    p->bpp = format == CL_FORMAT_GREY ? 1 : 4;
    if (format != CL_FORMAT_GREY && format != CL_FORMAT_XBGR) {
        *why = "pixel format";
        return -1;
    }
    if (p->width <= 0 || p->height <= 0 || p->width > CL_MAX_SIDE || p->height > CL_MAX_SIDE) {
        *why = "picture size";
        return -1;
    }
    return 0;
}

/* Gives 0, without a message, while the picture settings are unusable or the scheme has no
   maxSize. */
static int64_t largest_frame(clStream *s)
{
    clPicture p;
    const char *why;
    if (field_picture(s, &p, &why) != 0 || s->scheme->maxSize == NULL)
        return 0;
    return s->scheme->maxSize(s, &p);
}

/* Answers in order of precedence: the scheme's getParam, the computed buffer size of a compressor,
   the stored value, then a default. Unknown ids are flagged through ok because any number could be
   a real value. */
static int32_t get_param(clStream *s, int32_t id, int *ok)
{
    *ok = 1;
    int32_t own;
    if (s->scheme->getParam && s->scheme->getParam(s, id, &own))
        return own;
    /* A compressor reports the worst case for its picture settings, even after a capacity was
       stored; clCompress itself uses the stored one. A largest frame of 100000 bytes gives 200000. */
    if (id == CL_BUFFER_SIZE && s->compressor == 1) {
        int64_t n = largest_frame(s) * 2; /* two fields */
        return n > INT32_MAX ? INT32_MAX : (int32_t)n;
    }
    for (int i = 0; i < s->count; i++)
        if (s->ids[i] == id)
            return s->values[i];
    switch (id) {
    case CL_FORMAT:
        return CL_FORMAT_XBGR;
    case CL_COMPONENT_BITS:
        return 8;
    case CL_FRAME_TYPE:
        return CL_KEY_FRAME;
    case CL_ORIENTATION:
    case CL_WIDTH:
    case CL_HEIGHT:
    case CL_BUFFER_SIZE:
        return 0;
    case CL_DEPTH_PARAM:
        return s->scheme->defaultDepth;
    default:
        *ok = 0;
        return 0;
    }
}

/* The block alternates ids and values, and count is the number of integers: two parameters make a
   count of 4. Pairs are applied in order, and those before a failing one stay set. */
int clSetParams(clHandle h, int32_t *pairs, int count)
{
    clStream *s = stream_of(h);
    if (s == NULL)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open handle\n");
    if (pairs == NULL || count < 0 || count % 2)
        return _clError(s, CL_ERR_BAD_PARAM, "bad parameter block\n");
    for (int i = 0; i < count; i += 2) {
        if (set_param(s, pairs[i], pairs[i + 1]) != 0)
            return CL_ERR_BAD_PARAM;
        if (s->scheme->id == CL_MPEG1_AUDIO && pairs[i] == CL_MPEG_BANDWIDTH)
            _clRecordBandwidth(pairs[i + 1]);
    }
    return 0;
}

/* Overwrites the value after each id. At an unknown id it stops, with the earlier pairs already
   filled in. */
int clGetParams(clHandle h, int32_t *pairs, int count)
{
    clStream *s = stream_of(h);
    if (s == NULL)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open handle\n");
    if (pairs == NULL || count < 0 || count % 2)
        return _clError(s, CL_ERR_BAD_PARAM, "bad parameter block\n");
    for (int i = 0; i < count; i += 2) {
        int ok;
        int32_t v = get_param(s, pairs[i], &ok);
        if (!ok)
            return _clError(s, CL_ERR_BAD_PARAM, "unknown parameter %d\n", pairs[i]);
        pairs[i + 1] = v;
    }
    return 0;
}

int clSetParam(clHandle h, int32_t id, int32_t value)
{
    int32_t pair[2] = {id, value};
    return clSetParams(h, pair, 2);
}

int32_t clGetParam(clHandle h, int32_t id)
{
    int32_t pair[2] = {id, 0};
    if (clGetParams(h, pair, 2) < 0)
        return CL_ERR_BAD_PARAM;
    return pair[1];
}

int32_t clGetParamID(clHandle h, const char *name)
{
    clStream *s = stream_of(h);
    if (s == NULL)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open handle\n");
    if (name && strcmp(name, "MV_IMAGE_CSIZE") == 0)
        return CL_DEPTH_PARAM;
    return _clError(s, CL_ERR_BAD_PARAM, "unknown parameter name %s\n", name ? name : "");
}

/* Frames */

static void place_field(clPicture *p, unsigned char *base, int field, int bottomFirst)
{
    /* Fields lie one after the other in the caller's buffer. For bottom-first pictures row0 is the
       last row in memory and the stride is negative, so schemes step from row to row the same way
       in both cases. A 4 x 3 grey picture has 4-byte rows, so field 1 starts at byte 12; bottom
       first, its row0 is at 20 with stride -4. */
    size_t rowBytes = (size_t)p->width * (size_t)p->bpp;
    unsigned char *start = base + (size_t)field * rowBytes * (size_t)p->height;
    p->field = field;
    if (bottomFirst) {
        p->row0 = start + rowBytes * (size_t)(p->height - 1);
        p->stride = -(ptrdiff_t)rowBytes;
    } else {
        p->row0 = start;
        p->stride = (ptrdiff_t)rowBytes;
    }
}

int clCompress(clHandle h, int frames, const void *frame, int32_t *size, void *out)
{
    clStream *s = stream_of(h);
    if (s == NULL || s->compressor != 1)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open compressor\n");
    if (frames != 1 && frames != 2)
        return _clError(s, CL_ERR_BAD_PARAM, "%d frames at once\n", frames);
    if (frame == NULL || size == NULL || out == NULL)
        return _clError(s, CL_ERR_BAD_PARAM, "no frame or output\n");
    clPicture p;
    const char *why;
    if (field_picture(s, &p, &why) != 0)
        return _clError(s, CL_ERR_BAD_PARAM, "%s: bad %s\n", s->scheme->name, why);
    /* The capacity comes from this parameter and covers all fields together; size is output only
       and is written once every field has succeeded. */
    int32_t cap = _clParam(s, CL_BUFFER_SIZE, 0);
    if (cap <= 0)
        return _clError(s, CL_ERR_NO_SPACE, "%s: no output capacity set\n", s->scheme->name);
    /* Anything but CL_PREDICTED_FRAME, including no setting, asks for a key frame. */
    int key = _clParam(s, CL_FRAME_TYPE, CL_KEY_FRAME) != CL_PREDICTED_FRAME;
    int bottom = _clParam(s, CL_ORIENTATION, 0) == 1;
    size_t done = 0;
    for (int f = 0; f < frames; f++) {
        place_field(&p, (unsigned char *)(uintptr_t)frame, f, bottom);
        size_t n = 0;
        /* The second field goes directly behind the first. With a capacity of 1000 and 600 bytes
           written, it gets out + 600 and 400 bytes of room. */
        int rc = s->scheme->encode(s, &p, key, (unsigned char *)out + done, (size_t)cap - done, &n);
        if (rc < 0)
            return rc;
        done += n;
    }
    *size = (int32_t)done;
    return 0;
}

int clDecompress(clHandle h, int frames, int32_t size, const void *in, void *out)
{
    clStream *s = stream_of(h);
    if (s == NULL || s->compressor != 0)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open decompressor\n");
    /* Stream schemes ignore in and size, and their frame count is not limited to two. */
    if (s->scheme->decodeStream) {
        if (out == NULL || frames < 1)
            return _clError(s, CL_ERR_BAD_PARAM, "no output or a frame count of %d\n", frames);
        return s->scheme->decodeStream(s, frames, out);
    }
    if (frames != 1 && frames != 2)
        return _clError(s, CL_ERR_BAD_PARAM, "%d frames at once\n", frames);
    if (s->scheme->decode == NULL)
        return _clError(s, CL_ERR_NOT_SUPPORTED, "%s: cannot decompress\n", s->scheme->name);
    if (in == NULL || out == NULL || size < 0)
        return _clError(s, CL_ERR_BAD_PARAM, "no input or output\n");
    clPicture p;
    const char *why;
    if (field_picture(s, &p, &why) != 0)
        return _clError(s, CL_ERR_BAD_PARAM, "%s: bad %s\n", s->scheme->name, why);
    int bottom = _clParam(s, CL_ORIENTATION, 0) == 1;
    size_t done = 0;
    for (int f = 0; f < frames; f++) {
        place_field(&p, out, f, bottom);
        size_t used = 0;
        /* The scheme reports through used where the next field begins. If the first of two takes
           500 of 900 bytes, the second is given the remaining 400. Bytes left after the last field
           are not an error. */
        int rc = s->scheme->decode(s, (const unsigned char *)in + done, (size_t)size - done,
                                   &used, &p);
        if (rc < 0)
            return rc;
        done += used;
    }
    return 0;
}

/* Headers */

int clQueryMaxHeaderSize(int scheme)
{
    /* Reads the library's own table entry, so asking does not load the module. */
    const clScheme *sc = find_scheme(scheme);
    if (sc == NULL)
        return _clError(NULL, CL_ERR_BAD_SCHEME, "unknown scheme id %d\n", scheme);
    return sc->maxHeaderSize;
}

int clReadHeader(clHandle h, int32_t size, const void *header)
{
    clStream *s = stream_of(h);
    if (s == NULL)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not an open handle\n");
    /* Schemes that need no header accept the call whatever is passed, even NULL. */
    if (s->scheme->readHeader == NULL)
        return 0;
    if (header == NULL || size < 0)
        return _clError(s, CL_ERR_BAD_PARAM, "no header\n");
    return s->scheme->readHeader(s, header, (size_t)size);
}

/* Rings */

clBufferHandle clCreateBuf(clHandle h, int kind, int blocking, int size, void **data)
{
    clStream *s = stream_of(h);
    if (s == NULL) {
        _clError(NULL, CL_ERR_BAD_HANDLE, "not an open handle\n");
        return NULL;
    }
    /* Only this one kind of ring is supported, and a handle can have just one, which lives until
       the handle is closed. */
    if (kind != 2 || blocking != 1 || size <= 0 || s->ring != NULL) {
        _clError(s, CL_ERR_BAD_PARAM, "bad stream ring\n");
        return NULL;
    }
    clRing *r = calloc(1, sizeof *r);
    unsigned char *bytes = malloc((size_t)size);
    /* Either allocation may have failed alone; free ignores the NULL one. */
    if (r == NULL || bytes == NULL) {
        free(r);
        free(bytes);
        _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
        return NULL;
    }
    r->data = bytes;
    r->size = size;
    s->ring = r;
    if (data)
        *data = bytes;
    /* The buffer handle is the stream handle itself, which is why ring_of can use stream_of. */
    return s;
}

static clRing *ring_of(clBufferHandle b)
{
    clStream *s = stream_of(b);
    return s ? s->ring : NULL;
}

/* Returns the free bytes that lie in one piece at the head, and through wrap how many more follow
   at the start of the buffer. A positive want caps the total; 0 asks for all. With size 100, head
   80 and 50 bytes filled, the answer is 20 and 30; a want of 40 makes it 20 and 20, a want of 10
   makes it 10 and 0. */
int clQueryFree(clBufferHandle b, int want, void **wpos, int *wrap)
{
    clRing *r = ring_of(b);
    if (r == NULL || want < 0)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not a stream ring\n");
    int32_t free_bytes = r->size - r->filled;
    int32_t before_wrap = r->size - r->head;
    /* When the filled part lies ahead of the head, free space ends there and not at the end of the
       buffer. */
    if (before_wrap > free_bytes)
        before_wrap = free_bytes;
    int32_t after = free_bytes - before_wrap;
    if (want > 0 && before_wrap > want) {
        before_wrap = want;
        after = 0;
    } else if (want > 0 && before_wrap + after > want) {
        after = want - before_wrap;
    }
    if (wpos)
        *wpos = r->data + r->head;
    if (wrap)
        *wrap = after;
    return before_wrap;
}

/* Called after the bytes have been put where clQueryFree pointed; it only moves the head. Returns
   the number of bytes now filled. */
int clUpdateHead(clBufferHandle b, int count)
{
    clRing *r = ring_of(b);
    if (r == NULL)
        return _clError(NULL, CL_ERR_BAD_HANDLE, "not a stream ring\n");
    if (count < 0 || count > r->size - r->filled)
        return _clError(stream_of(b), CL_ERR_BAD_PARAM, "ring overfilled by %d bytes\n", count);
    /* The sum is made in 64 bits because head and count may together exceed 32 bits in a very
       large ring. In a ring of 100, head 80 plus 30 becomes 10. */
    r->head = (int32_t)(((int64_t)r->head + count) % r->size);
    r->filled += count;
    return r->filled;
}
