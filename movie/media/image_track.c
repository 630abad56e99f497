/* The image medium: parameter checks, the media data, the operations of
 * the track's table, and the read road of a frame (from the nearest key
 * frame through the codec and the converters into a caller's buffer). */
#include "movie/media/image_track.h"

#include "movie/media/mpeg1_tracks.h"
#include "movie/media/pixels.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "movie/model/userparams.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The largest picture a frame is drawn at before its visible part is cut
 * out: 32M pixels, beyond any screen. */
#define MV_RENDER_MAX_PIXELS (INT64_C(1) << 25)

/* Returning -1 here lets a failing path be a single return statement. Code that passes on the -1
   of a function which already set the error does not call this again, as that would replace the
   more exact code. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static int bad_params(const char *detail)
{
    /* The text goes through "%s" so that a percent sign in it is not read as a format. */
    __mvSetErrorDetail("%s", detail);
    return fail(MV_ERR_IMAGE_PARAMS);
}

mvImageTrackData *__mvIT_Data(mvTrack t)
{
    return t ? (mvImageTrackData *)t->pTrackMediaData : NULL;
}

static int __mvIT_DestroyMediaData(mvTrack t);

/* The address in the Destroy slot serves as the mark of the medium. __mvIT_Create fills that slot
   before the rest of the table, so the test also holds for a track whose creation has not
   finished. */
int __mvIT_IsImageMedium(mvTrack t)
{
    return t && t->ops.Destroy == __mvIT_DestroyMediaData && t->pTrackMediaData;
}

static int is_uncompressed(const char *name)
{
    /* A list without a compression is treated as uncompressed, so callers may pass the result of
       dmParamsGetString as it comes. */
    return name == NULL || strcmp(name, "Uncompressed Video") == 0;
}

/* Schemes whose frames the codec always delivers bottom row first. */
static int quicktime_scheme(const char *name)
{
    return name && (strcmp(name, "Apple Animation") == 0 || strcmp(name, "Apple Video") == 0 ||
                    strcmp(name, "Indeo Video") == 0 ||
                    strcmp(name, "Apple Compact Video") == 0);
}

/* Grows a block to at least need bytes; it does not shrink one, and the old contents are lost when
   it grows. After a failure the block is NULL and the capacity 0, so the pair still agrees and the
   next call starts afresh. */
int __mvIT_EnsureBuffer(int64_t need, int64_t *capacity, void **block)
{
    if (need <= *capacity)
        return 0;
    free(*block);
    *block = NULL;
    *capacity = 0;
    /* Tested after the old block is freed, so a request that is too large also gives up the memory
       held before. */
    if (need > INT32_MAX)
        return fail(MV_ERR_BUFFER_SIZE);
    *block = malloc((size_t)need);
    if (*block == NULL)
        return fail(MV_ERR_NO_MEMORY);
    *capacity = need;
    return 0;
}

/* Parameter checks */

int __mvIT_CheckRequiredParams(mvParams *p)
{
    /* The keys are split in two because the qualities are filled in between: a list that lacks
       only its packing still gets its quality values before the check fails. The order also
       decides which absent key the error names. */
    static const char *const first[] = {"DM_IMAGE_WIDTH", "DM_IMAGE_HEIGHT", "DM_IMAGE_RATE",
                                        "DM_IMAGE_COMPRESSION"};
    static const char *const last[] = {"DM_IMAGE_INTERLACING", "DM_IMAGE_PACKING",
                                       "DM_IMAGE_ORIENTATION"};
    for (size_t i = 0; i < sizeof first / sizeof first[0]; i++)
        if (!dmParamsIsPresent(p, first[i])) {
            __mvSetErrorDetail("%s missing.  Use dmSetImageDefaults.", first[i]);
            return fail(MV_ERR_IMAGE_PARAMS);
        }
    const char *compression = dmParamsGetString(p, "DM_IMAGE_COMPRESSION");
    /* Changes the caller's list where a quality is absent: 1.0 for uncompressed, 0.75 for JPEG and
       0.5 for other schemes. A quality that is present is kept. */
    double quality = is_uncompressed(compression)                          ? 1.0
                     : compression && strcmp(compression, "JPEG") == 0 ? 0.75
                                                                          : 0.5;
    if ((!dmParamsIsPresent(p, "DM_IMAGE_QUALITY_SPATIAL") &&
         dmParamsSetFloat(p, "DM_IMAGE_QUALITY_SPATIAL", quality) != 0) ||
        (!dmParamsIsPresent(p, "DM_IMAGE_QUALITY_TEMPORAL") &&
         dmParamsSetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL", quality) != 0))
        return fail(MV_ERR_NO_MEMORY);
    for (size_t i = 0; i < sizeof last / sizeof last[0]; i++)
        if (!dmParamsIsPresent(p, last[i])) {
            __mvSetErrorDetail("%s missing.  Use dmSetImageDefaults.", last[i]);
            return fail(MV_ERR_IMAGE_PARAMS);
        }
    return 0;
}

/* Keys that are absent pass, apart from what the format's own check may ask, so the same function
   serves the full list at creation and the partial list of a later parameter change. It stops at
   the first bad value. */
int __mvIT_CheckParamValues(mvParams *p, int fileFormat)
{
#define PRESENT(key) dmParamsIsPresent(p, key)
    if (PRESENT("DM_IMAGE_WIDTH") && dmParamsGetInt(p, "DM_IMAGE_WIDTH") <= 0)
        return bad_params("DM_IMAGE_WIDTH must be > 0.");
    if (PRESENT("DM_IMAGE_HEIGHT") && dmParamsGetInt(p, "DM_IMAGE_HEIGHT") <= 0)
        return bad_params("DM_IMAGE_HEIGHT must be > 0.");
    if (PRESENT("DM_IMAGE_RATE")) {
        double r = dmParamsGetFloat(p, "DM_IMAGE_RATE");
        /* Written as a negated range so that a NaN, for which both comparisons are false, is
           refused as well. The quality and aspect checks below do the same. */
        if (!(r >= 0.25 && r <= 100.0))
            return bad_params("DM_IMAGE_RATE must be between 0.25 and 100.0");
    }
    if (PRESENT("DM_IMAGE_QUALITY_SPATIAL")) {
        double q = dmParamsGetFloat(p, "DM_IMAGE_QUALITY_SPATIAL");
        if (!(q >= 0.0 && q <= 1.0))
            return bad_params("DM_IMAGE_QUALITY_SPATIAL must be between 0 and 1.0");
    }
    if (PRESENT("DM_IMAGE_QUALITY_TEMPORAL")) {
        double q = dmParamsGetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL");
        if (!(q >= 0.0 && q <= 1.0))
            return bad_params("DM_IMAGE_QUALITY_TEMPORAL must be between 0 and 1.0");
    }
    if (PRESENT("DM_IMAGE_BITRATE") && dmParamsGetInt(p, "DM_IMAGE_BITRATE") < 0)
        return bad_params("DM_IMAGE_BITRATE must be greater than 0");
    if (PRESENT("DM_IMAGE_KEYFRAME_DISTANCE") && dmParamsGetInt(p, "DM_IMAGE_KEYFRAME_DISTANCE") < 0)
        return bad_params("DM_IMAGE_KEYFRAME_DISTANCE must be greater than 0");
    const char *compression = dmParamsGetString(p, "DM_IMAGE_COMPRESSION");
    if (compression && strcmp(compression, "MVC3") == 0)
        return bad_params("Movies do not support RTR compression.");
    if (compression && strcmp(compression, "HDCC") == 0)
        return bad_params("Movies do not support HDCC compression.");
    if (PRESENT("DM_IMAGE_INTERLACING")) {
        int i = dmParamsGetInt(p, "DM_IMAGE_INTERLACING");
        if (i != 0 && i != 1 && i != 2)
            return bad_params("DM_IMAGE_INTERLACING is not valid");
    }
    if (PRESENT("DM_IMAGE_ORIENTATION")) {
        int o = dmParamsGetInt(p, "DM_IMAGE_ORIENTATION");
        if (o != DM_IMAGE_BOTTOM_TO_TOP && o != DM_IMAGE_TOP_TO_BOTTOM)
            return bad_params(
                "DM_IMAGE_ORIENTATION must be DM_BOTTOM_TO_TOP or DM_TOP_TO_BOTTOM");
    }
    if (PRESENT("DM_IMAGE_PIXEL_ASPECT")) {
        double a = dmParamsGetFloat(p, "DM_IMAGE_PIXEL_ASPECT");
        if (!(a >= 0.1 && a <= 10.0))
            return bad_params("DM_IMAGE_PIXEL_ASPECT must be between 0.1 and 10.0");
    }
    /* Multiplied in 64 bits so the product itself cannot overflow. The limit of 536870911 pixels
       keeps width * height * 4 within an int, which frameBytes in __mvIT_Create relies on: 23170 x
       23170 is 536848900 and passes, 23171 x 23171 does not. */
    if (PRESENT("DM_IMAGE_WIDTH") && PRESENT("DM_IMAGE_HEIGHT") &&
        (int64_t)dmParamsGetInt(p, "DM_IMAGE_WIDTH") * dmParamsGetInt(p, "DM_IMAGE_HEIGHT") >
            INT32_MAX / 4)
        return bad_params("DM_IMAGE_WIDTH x DM_IMAGE_HEIGHT is too large");
#undef PRESENT
    switch (fileFormat) {
    case MV_FORMAT_XEL1:
    case MV_FORMAT_XEL2:
    case MV_FORMAT_XEL3:
        return __mvCheckImageParamsXel3(p);
    case MV_FORMAT_QT:
        return __mvCheckImageParamsQT(p);
    default:
        return 0;
    }
}

int __mvIT_CopyImageParams(mvParams *from, mvParams *to, mvParams *copy)
{
    /* These are copied without asking whether they are present, so the list should have passed
       __mvIT_CheckRequiredParams. The optional ones are tested first. A failure part way leaves
       the elements already copied in place, and copy may be NULL. */
    static const char *const always[] = {
        "DM_IMAGE_WIDTH",       "DM_IMAGE_HEIGHT",           "DM_IMAGE_RATE",
        "DM_IMAGE_QUALITY_SPATIAL", "DM_IMAGE_QUALITY_TEMPORAL", "DM_IMAGE_COMPRESSION",
        "DM_IMAGE_INTERLACING", "DM_IMAGE_PACKING",          "DM_IMAGE_ORIENTATION"};
    static const char *const optional[] = {"DM_IMAGE_PIXEL_ASPECT", "DM_IMAGE_BITRATE",
                                           "DM_IMAGE_KEYFRAME_DISTANCE"};
    for (size_t i = 0; i < sizeof always / sizeof always[0]; i++)
        if (dmParamsCopyElem(from, always[i], to) != 0 ||
            (copy && dmParamsCopyElem(from, always[i], copy) != 0))
            return fail(MV_ERR_NO_MEMORY);
    for (size_t i = 0; i < sizeof optional / sizeof optional[0]; i++)
        if (dmParamsIsPresent(from, optional[i]) &&
            (dmParamsCopyElem(from, optional[i], to) != 0 ||
             (copy && dmParamsCopyElem(from, optional[i], copy) != 0)))
            return fail(MV_ERR_NO_MEMORY);
    return 0;
}

/* Operations */

static double __mvIT_GetRate(mvTrack t)
{
    return dmParamsGetFloat(t->params, "DM_IMAGE_RATE");
}

/* The frames the track's edits show (frame_places.c). */
static int __mvIT_GetLength(mvTrack t)
{
    int64_t n = _mvT_PlacedFrameCount(t);
    /* The count is 64 bits wide while the table's slot returns an int, so it is clamped; a
       negative count reads as an empty track. */
    return n < 0 ? 0 : n > INT_MAX ? INT_MAX : (int)n;
}

/* Multiplies the rate by ten until the whole part is at least 100 and the fraction cut off is at
   most a half. A rate of 15 gives 150; 59.94 gives 59, then 599 with 0.4 cut off, and stops there.
   The rate must be above zero or the loop would not end; the parameter check's lower bound of 0.25
   sees to that. */
int __mvIT_GetPreferredTimeScale(mvTrack t)
{
    double r = dmParamsGetFloat(t->params, "DM_IMAGE_RATE");
    double m = 1;
    int64_t v = (int64_t)trunc(r);
    while (r * m - (double)v > 0.5 || v < 100) {
        m *= 10;
        v = (int64_t)trunc(m * r);
        /* Ends the search for a rate whose cut-off fraction stays above a half at each power of
           ten. */
        if (v > 100000)
            break;
    }
    return (int)v;
}

static int __mvIT_SetParams(mvTrack t, mvParams *params, mvParams *copy)
{
    return __mvIT_SetParamsForFormat(t, params, copy, __mvIT_Data(t)->fileFormat);
}

int __mvIT_SetParamsForFormat(mvTrack t, mvParams *params, mvParams *copy, int fileFormat)
{
    /* The keys this function itself copies after creation. Width, height and compression are not
       among them, as the codec, the frame size and the directory's first entry are set up from
       them once. */
    static const struct {
        const char *key;
        int type;
    } keys[] = {
        {"SMPTE_START", DM_TYPE_STRING},
        {"DM_IMAGE_RATE", DM_TYPE_FLOAT},
        {"DM_IMAGE_QUALITY_SPATIAL", DM_TYPE_FLOAT},
        {"DM_IMAGE_QUALITY_TEMPORAL", DM_TYPE_FLOAT},
        {"MV_IMAGE_CSIZE", DM_TYPE_INT},
        {"DM_IMAGE_BITRATE", DM_TYPE_INT},
        {"DM_IMAGE_KEYFRAME_DISTANCE", DM_TYPE_INT},
    };
    /* Comes before the first copy, so a value out of range leaves the track's parameters
       unchanged. A failure in the loop below may leave earlier keys set. */
    if (__mvIT_CheckParamValues(params, fileFormat) != 0)
        return -1;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (dmParamsIsPresent(params, keys[i].key) &&
            __mvUP_CopyParam(keys[i].key, keys[i].type, params, copy, t->params) != 0)
            return -1;
    if (__mvUP_SetUserParams(params, copy, t->params) != 0)
        return -1;
    /* Gives the depth that __mvIT_SetupCodec would assume anyway, so that the track's own list
       states it. */
    const char *c = dmParamsGetString(t->params, "DM_IMAGE_COMPRESSION");
    if (c && strcmp(c, "Apple Animation") == 0 && !dmParamsIsPresent(t->params, "MV_IMAGE_CSIZE") &&
        dmParamsSetInt(t->params, "MV_IMAGE_CSIZE", 24) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (t->movie)
        __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}

static int __mvIT_InitDirEntry(mvTrack t, int64_t offset, int64_t size)
{
    /* The directory entry takes its size as 32 bits, so a larger one is refused here instead of
       being cut by the cast below. */
    if (size < 0 || size > INT32_MAX)
        return fail(MV_ERR_BAD_ARG);
    mvDirList *dir = t->dirList;
    /* The frame lasts from its rounded start to the next frame's, as frames
     * are inserted and read: at 59.94 frames a second in 599ths of a second,
     * 10 units and now and then 9. */
    double period = (double)(float)__mvDL_GetTimeScale(dir) / __mvIT_GetRate(t);
    /* The new frame's number is the count of frames already there. Taking the difference of two
       rounded starts, rather than rounding one period, keeps the rounding errors from adding up
       along the track. */
    double k = (double)__mvDL_TotalFrames(dir);
    int64_t duration = _mvT_ClockUnits((k + 1) * period, period) - _mvT_ClockUnits(k * period, period);
    return __mvDL_InitDirEntry(dir, 1, offset, (int32_t)size, 0, 1, duration,
                               __mvDL_GetActiveDataRefIndex(t));
}

static int __mvIT_GetRenderMethods(mvTrack t)
{
    (void)t;
    return 1;
}

static int __mvIT_Update(mvTrack t)
{
    mvImageTrackData *md = __mvIT_Data(t);
    if (md) {
        /* Puts back the -1 values that creation sets, so nothing counts as prepared any more. The
           lock is needed because a player may be decoding on this track. */
        _mvTL_Lock(&md->playLock);
        md->preparedTime = -1;
        md->preparedScale = -1;
        _mvTL_Unlock(&md->playLock);
    }
    return 0;
}

/* Also serves a track whose creation failed half way: the directory and parameters are tested, and
   the media data came zeroed from calloc, so its unset buffers are NULL. The track itself is freed
   too, so the caller must not use it afterwards. */
static int __mvIT_DestroyMediaData(mvTrack t)
{
    mvImageTrackData *md = __mvIT_Data(t);
    if (t->dirList)
        __mvDL_Destroy(t->dirList);
    if (t->params)
        dmParamsDestroy(t->params);
    if (md) {
        __mvCD_Destroy(md->codec);
        free(md->compressed);
        free(md->play);
        free(md->decode);
        _mvTL_Destroy(&md->playLock);
        free(md);
    }
    free(t);
    return 0;
}

/* Codec set-up */

int __mvIT_SetupCodec(mvTrack t, mvParams *L)
{
    /* Replaces the track's codec by one made for list L. The old one goes first, so after a
       failure there is none, and codecPending tells that apart from uncompressed frames, where
       having no codec is the normal state. */
    mvImageTrackData *md = __mvIT_Data(t);
    const char *compression = dmParamsGetString(L, "DM_IMAGE_COMPRESSION");
    int w = dmParamsGetInt(L, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(L, "DM_IMAGE_HEIGHT");
    __mvCD_Destroy(md->codec);
    md->codec = NULL;
    md->codecPending = 0;
    /* A new codec holds no earlier picture, so the next read must start from a key frame. */
    md->lastIndex = -1;
    /* Uncompressed frames are read straight into the caller's buffer, and
     * a frame written that needs converting grows the buffer itself: no
     * memory is taken for the picture up front (a file may announce a
     * picture of gigabytes and hold no frame of it). */
    if (is_uncompressed(compression))
        return 0;
    int orientation = quicktime_scheme(compression) ? DM_IMAGE_BOTTOM_TO_TOP
                                                    : dmParamsGetInt(L, "DM_IMAGE_ORIENTATION");
    /* Absent keys get defaults: 24 bits of depth, no bit rate, a key frame distance of 5.
       __mvIT_Create passes the same three to the OMFI storage, so the two places should change
       together. */
    int csize = dmParamsIsPresent(L, "MV_IMAGE_CSIZE") ? dmParamsGetInt(L, "MV_IMAGE_CSIZE") : 24;
    int bitrate = dmParamsIsPresent(L, "DM_IMAGE_BITRATE") ? dmParamsGetInt(L, "DM_IMAGE_BITRATE") : 0;
    int distance = dmParamsIsPresent(L, "DM_IMAGE_KEYFRAME_DISTANCE")
                       ? dmParamsGetInt(L, "DM_IMAGE_KEYFRAME_DISTANCE")
                       : 5;
    if (__mvCD_Create(t->movie, compression, w, h, csize, (float)dmParamsGetFloat(L, "DM_IMAGE_RATE"),
                      (float)dmParamsGetFloat(L, "DM_IMAGE_QUALITY_SPATIAL"),
                      (float)dmParamsGetFloat(L, "DM_IMAGE_QUALITY_TEMPORAL"), bitrate, distance,
                      md->packing, dmParamsGetInt(L, "DM_IMAGE_INTERLACING"), orientation,
                      &md->codec) != 0) {
        /* Frames of this list still need a codec: every use tries again. */
        md->codecPending = 1;
        return -1;
    }
    /* Makes room up front for a compressed frame of the size the codec reports. The decode path
       checks the room again for the size of each stored frame. */
    int32_t n;
    if (__mvCD_BufferSize(md->codec, &n) != 0)
        return -1;
    return __mvIT_EnsureBuffer(n, &md->compressedCapacity, &md->compressed);
}

int __mvIT_InitCompressor(mvTrack t)
{
    /* The test below reads the error code that this call leaves, so nothing that could change it
       may come in between. With MV_ERR_COMPRESSION codecPending stays set, and __mvIT_UseCodecFor
       tries again. */
    if (__mvIT_SetupCodec(t, t->params) == 0)
        return 0;
    /* A scheme nothing here handles: the track still opens, and the
     * failure comes with its first frame. */
    return mvGetErrno() == MV_ERR_COMPRESSION ? 0 : -1;
}

static int same_codec_params(mvParams *a, mvParams *b)
{
    /* A missing list counts as different, which makes the caller build a codec rather than keep
       one it cannot compare. */
    if (a == NULL || b == NULL)
        return 0;
    const char *ca = dmParamsGetString(a, "DM_IMAGE_COMPRESSION");
    const char *cb = dmParamsGetString(b, "DM_IMAGE_COMPRESSION");
    return dmParamsGetInt(a, "DM_IMAGE_HEIGHT") == dmParamsGetInt(b, "DM_IMAGE_HEIGHT") &&
           dmParamsGetInt(a, "DM_IMAGE_WIDTH") == dmParamsGetInt(b, "DM_IMAGE_WIDTH") &&
           ((ca == NULL && cb == NULL) || (ca && cb && strcmp(ca, cb) == 0));
}

/* Makes sure the codec fits directory entry p before a frame of that entry is decoded. Entries
   with the same size and compression share one codec, which spares a new set-up and keeps its
   decoding state. */
int __mvIT_UseCodecFor(mvTrack t, int p)
{
    mvImageTrackData *md = __mvIT_Data(t);
    mvParams *E = __mvDL_GetDataParamsByIndex(t->dirList, p);
    if (E == NULL)
        return fail(MV_ERR_INTERNAL);
    if (p != md->codecEntry) {
        mvParams *current = __mvDL_GetDataParamsByIndex(t->dirList, md->codecEntry);
        if (!same_codec_params(E, current) && __mvIT_SetupCodec(t, E) != 0)
            return -1;
        /* Reached only once the codec fits, so a failed switch leaves the old number and the next
           frame tries again. */
        md->codecEntry = p;
    }
    /* Set after a failed set-up or when _mvIT_EntryReplaced dropped the codec; in both cases the
       entry number alone would wrongly say that nothing needs doing. */
    if (md->codecPending)
        return __mvIT_SetupCodec(t, E);
    return 0;
}

void _mvIT_EntryReplaced(mvTrack t, int p)
{
    if (!__mvIT_IsImageMedium(t))
        return;
    /* The codec was made for what the entry said: it is made again from
     * what it says now when a frame next needs it.  A player decodes under
     * the play lock. */
    mvImageTrackData *md = __mvIT_Data(t);
    _mvTL_Lock(&md->playLock);
    /* Another entry needs no work here: __mvIT_UseCodecFor compares its values when a frame of it
       is next wanted. */
    if (p == md->codecEntry) {
        __mvCD_Destroy(md->codec);
        md->codec = NULL;
        md->codecPending = 1;
        md->lastIndex = -1;
        md->preparedTime = -1;
        md->preparedScale = -1;
    }
    _mvTL_Unlock(&md->playLock);
}

/* Describes the frames as the decoder delivers them rather than as the entry stores them, so that
   render_at can compare and convert formats. The result is a new list that the caller destroys;
   the entry's own list is not changed. */
mvParams *__mvIT_CodecView(mvParams *E)
{
    if (E == NULL) {
        fail(MV_ERR_INTERNAL);
        return NULL;
    }
    mvParams *V = NULL;
    if (dmParamsCreate(&V) != 0 || dmParamsCopyAllElems(E, V) != 0) {
        dmParamsDestroy(V);
        fail(MV_ERR_NO_MEMORY);
        return NULL;
    }
    const char *c = dmParamsGetString(V, "DM_IMAGE_COMPRESSION");
    if (is_uncompressed(c))
        return V;
    /* Codecs take and give RGBX frames (grey ones for grey tracks). */
    int rc = 0;
    if (dmParamsGetInt(V, "DM_IMAGE_PACKING") != MV_PACK_GREY)
        rc |= dmParamsSetEnum(V, "DM_IMAGE_PACKING", MV_PACK_XBGR);
    if (quicktime_scheme(c))
        rc |= dmParamsSetEnum(V, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP);
    if (rc != 0) {
        dmParamsDestroy(V);
        fail(MV_ERR_NO_MEMORY);
        return NULL;
    }
    return V;
}

/* Decoding */

/* Bytes of the frame a decode of entry E delivers. */
static int64_t delivered_size(mvParams *E)
{
    const char *c = dmParamsGetString(E, "DM_IMAGE_COMPRESSION");
    if (is_uncompressed(c))
        return (int64_t)dmImageFrameSize(E);
    /* Agrees with the packing __mvIT_CodecView sets: one byte a pixel for grey, four for the rest,
       whatever packing the entry names. A 320x240 frame takes 76800 or 307200 bytes. */
    int bpp = dmParamsGetInt(E, "DM_IMAGE_PACKING") == MV_PACK_GREY ? 1 : 4;
    return (int64_t)dmParamsGetInt(E, "DM_IMAGE_WIDTH") * dmParamsGetInt(E, "DM_IMAGE_HEIGHT") * bpp;
}

/* Reads stored entry index of an uncompressed frame into buffer at the
 * entry's packing, widening 3-byte pixels. */
static int read_uncompressed(mvTrack t, mvParams *E, int index, int32_t size, int64_t bufferSize,
                             void *buffer)
{
    mvImageTrackData *md = __mvIT_Data(t);
    int64_t row;
    /* Frames without 3-byte pixels are read straight into the caller's buffer. The others go
       through the compressed buffer first, since widening makes a picture larger than what is
       stored: 320 pixels grow from 960 bytes to 1280. */
    if (!__mvIT_StoredRow24(E, (int64_t)(uint32_t)size, &row))
        return __mvDL_ReadData(t->dirList, index, bufferSize, buffer);
    if (__mvIT_EnsureBuffer((int64_t)(uint32_t)size, &md->compressedCapacity, &md->compressed) != 0 ||
        __mvDL_ReadData(t->dirList, index, md->compressedCapacity, md->compressed) != 0)
        return -1;
    int w = dmParamsGetInt(E, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(E, "DM_IMAGE_HEIGHT");
    const unsigned char *from = md->compressed;
    unsigned char *to = buffer;
    for (int y = 0; y < h; y++)
        __mvIT_Pack24To1090((size_t)w, from + (size_t)y * (size_t)row,
                            to + (size_t)y * (size_t)w * 4);
    return 0;
}

static int __mvIT_DecodeDataIndex(mvTrack t, int index, int64_t bufferSize, void *buffer)
{
    mvImageTrackData *md = __mvIT_Data(t);
    if (index < 0)
        return fail(MV_ERR_TIME_RANGE);
    int32_t size, p, key, frames;
    if (__mvDL_GetDataInfo(t->dirList, index, &size, &p, &key, &frames) != 0)
        return -1;
    mvParams *E = __mvDL_GetDataParamsByIndex(t->dirList, p);
    if (E == NULL || frames < 1)
        return fail(MV_ERR_INTERNAL);
    /* The decompress call is not told the buffer's size, so the room has to be checked here,
       before anything is written. */
    if (bufferSize < delivered_size(E))
        return fail(MV_ERR_BUFFER_SIZE);
    if (__mvIT_UseCodecFor(t, p) != 0)
        return -1;
    /* Cleared before the attempt, so that a failed read or decode does not leave the codec marked
       as holding a frame. The next read then starts again from a key frame. */
    md->lastIndex = -1;
    if (md->codec == NULL) {
        if (read_uncompressed(t, E, index, size, bufferSize, buffer) != 0)
            return -1;
    } else {
        if (__mvIT_EnsureBuffer(size, &md->compressedCapacity, &md->compressed) != 0 ||
            __mvDL_ReadData(t->dirList, index, md->compressedCapacity, md->compressed) != 0 ||
            __mvCD_Decompress(md->codec, size, md->compressed, buffer) != 0)
            return -1;
    }
    /* From here the codec has this picture and md->compressed still holds its stored bytes, which
       __mvIT_ReadFramesAtTime uses to deliver the same frame again without reading the file. */
    md->lastIndex = index;
    md->lastSize = size;
    return 0;
}

static int __mvIT_ReadFramesAtTime(mvTrack t, int64_t time, int64_t duration, int32_t ts,
                                   int64_t bufferSize, void *buffer, int *frames, int64_t *bytes)
{
    (void)duration;
    mvImageTrackData *md = __mvIT_Data(t);
    int i = __mvT_TimeToDataIndex(t, time, ts);
    if (i < 0) {
        /* No frame lies at this time, so the caller gets zeros, up to one frame or the end of the
           buffer, and the read succeeds. */
        int64_t n = md->frameBytes < bufferSize ? md->frameBytes : bufferSize;
        memset(buffer, 0, (size_t)(n > 0 ? n : 0));
    } else if (i == md->lastIndex && md->codec != NULL) {
        int32_t p = 0, size, key, count;
        if (__mvDL_GetDataInfo(t->dirList, i, &size, &p, &key, &count) != 0)
            return -1;
        mvParams *E = __mvDL_GetDataParamsByIndex(t->dirList, p);
        if (E == NULL)
            return fail(MV_ERR_INTERNAL);
        /* This path does not go through __mvIT_DecodeDataIndex, so it makes the same size check
           itself. */
        if (bufferSize < delivered_size(E))
            return fail(MV_ERR_BUFFER_SIZE);
        if (__mvCD_Decompress(md->codec, md->lastSize, md->compressed, buffer) != 0)
            return -1;
    } else {
        /* Walks back to the nearest key frame, or to frame 0 if none is marked, because a frame
           between key frames cannot be decoded alone. */
        int k = i;
        while (k > 0 && __mvDL_DataIsKeyFrame(t->dirList, k) != 1)
            k--;
        int s = k;
        /* Goes on from the last decoded frame when that lies between the key frame and the one
           wanted. With key frames at 0 and 12 and frame 15 wanted, a last frame of 13 starts at
           14, while a last frame of 5 or 20 starts at 12. */
        if (md->codec != NULL && md->lastIndex >= k && md->lastIndex < i)
            s = md->lastIndex + 1;
        /* The frames on the way are decoded into the caller's buffer as well, each overwritten by
           the next, so after the loop it holds frame i. */
        for (int j = s; j <= i; j++)
            if (__mvIT_DecodeDataIndex(t, j, bufferSize, buffer) != 0)
                return -1;
    }
    if (frames)
        *frames = 1;
    if (bytes)
        *bytes = md->frameBytes;
    return 0;
}

/* Placement */

int _mvIT_ScreenCoordIn(mvTrack t, const int D[4], int R[4])
{
    mvMovie m = t->movie;
    int B[4];
    float M[9], T[9], P[3][3];
    if (__mvMV_GetBoundingRect(m, B) != 0)
        return -1;
    __mvMV_GetMatrix2d(m, M);
    __mvT_GetMatrix2d(t, T);
    /* Builds T x M, which joins the track's matrix and the movie's into one, so the rectangle is
       transformed and rounded once instead of twice. */
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float s = 0.0f;
            for (int k = 0; k < 3; k++)
                s += T[i * 3 + k] * M[k * 3 + j];
            P[i][j] = s;
        }
    int bw = B[2] - B[0], bh = B[3] - B[1];
    /* Without an area there is nothing to scale by, and the divisions below would be by zero. The
       empty rectangle makes render_at clear the buffer. */
    if (bw <= 0 || bh <= 0) {
        memset(R, 0, 4 * sizeof(int));
        return 0;
    }
    R[0] = 0, R[1] = 0, R[2] = __mvT_GetDisplayWidth(t), R[3] = __mvT_GetDisplayHeight(t);
    __mvMV_TransformRect(R, (const float(*)[3])P);
    /* Relative to the bounding rectangle, whose origin the movie's display
     * rectangle shows at its own. */
    R[0] -= B[0], R[2] -= B[0];
    R[1] -= B[1], R[3] -= B[1];
    /* Only the size of D matters here; its origin is not added, so R is relative to the display's
       corner. If a bounding rectangle 640 wide is shown 320 wide, sx is 0.5 and edges at 100 and
       420 become 50 and 210. */
    float sx = (float)(D[2] - D[0]) / (float)bw, sy = (float)(D[3] - D[1]) / (float)bh;
    /* Edges are rounded rather than widths, so two tracks that share an edge in the movie still
       meet at one pixel. */
    R[0] = (int)rintf((float)R[0] * sx);
    R[2] = (int)rintf((float)R[2] * sx);
    R[3] = (int)rintf((float)R[3] * sy);
    R[1] = (int)rintf((float)R[1] * sy);
    return 0;
}

int __mvIT_GetScreenCoord(mvTrack t, int R[4])
{
    int D[4];
    __mvMV_GetRect(t->movie, D);
    return _mvIT_ScreenCoordIn(t, D, R);
}

/* Frames in a caller's format */

static void zero_frame(void *buffer, int W, int H, int bpp, int S)
{
    /* S is a gap in pixels after each row. The gap is stepped over and its bytes are left as they
       were. */
    for (int r = 0; r < H; r++)
        memset((unsigned char *)buffer + (size_t)r * (size_t)(W + S) * bpp, 0, (size_t)W * bpp);
}

/* The frame at a time in format F, drawn at rectangle R of the buffer
 * (R in the buffer's pixels, top row 0). */
static int render_at(mvTrack t, int64_t time, int32_t ts, void *buffer, mvParams *F,
                     const int R[4])
{
    mvImageTrackData *md = __mvIT_Data(t);
    if (md == NULL)
        return fail(MV_ERR_BAD_ID);
    if (__mvIT_IsMPEG1(t))
        return fail(MV_ERR_UNDEFINED_OP);
    int W = dmParamsGetInt(F, "DM_IMAGE_WIDTH"), H = dmParamsGetInt(F, "DM_IMAGE_HEIGHT");
    int bpp = __mvIT_PackingBytes(dmParamsGetInt(F, "DM_IMAGE_PACKING"));
    int S = dmParamsIsPresent(F, "MV_IMAGE_STRIDE") ? dmParamsGetInt(F, "MV_IMAGE_STRIDE") : 0;
    int64_t frameSize = (int64_t)dmImageFrameSize(F);
    /* The buffer's size is not passed in, so the format has to be sound before any row is cleared
       or written. The sum is widened to 64 bits before multiplying, so a large stride cannot wrap
       round and pass. */
    if (frameSize <= 0 || S < 0 || bpp == 0 || W <= 0 || H <= 0 ||
        (int64_t)(W + (int64_t)S) * H * bpp > INT32_MAX)
        return fail(MV_ERR_BAD_ARG);
    /* A time outside the track is not an error: the buffer is cleared and the call succeeds, as it
       does for a gap in the edits and for a rectangle that lies outside the buffer. */
    if (time < __mvT_GetOffset(t, ts) || time >= __mvT_GetDuration(t, ts)) {
        zero_frame(buffer, W, H, bpp, S);
        return 0;
    }
    int i = __mvT_TimeToDataIndex(t, time, ts);
    if (i < 0) {
        zero_frame(buffer, W, H, bpp, S);
        return 0;
    }
    int32_t size, p, key, frames;
    if (__mvDL_GetDataInfo(t->dirList, i, &size, &p, &key, &frames) != 0)
        return -1;
    mvParams *E = __mvDL_GetDataParamsByIndex(t->dirList, p);
    if (E == NULL)
        return fail(MV_ERR_INTERNAL);
    int rw = R[2] - R[0], rh = R[3] - R[1];
    /* R cut to the buffer. With W at 320, an R from 300 to 340 gives columns 300 to 320; R itself
       keeps its full size, as the scaling needs it. */
    int vis[4] = {R[0] > 0 ? R[0] : 0, R[1] > 0 ? R[1] : 0, R[2] < W ? R[2] : W,
                  R[3] < H ? R[3] : H};
    if (rw <= 0 || rh <= 0 || vis[2] <= vis[0] || vis[3] <= vis[1]) {
        zero_frame(buffer, W, H, bpp, S);
        return 0;
    }
    int whole = R[0] == 0 && R[1] == 0 && R[2] == W && R[3] == H;

    /* From here E is a copy that belongs to this function. The code below collects its result in
       rc and falls through to the end, where the copy is destroyed, so do not return early. */
    E = __mvIT_CodecView(E);
    if (E == NULL)
        return -1;
    int rc = 0;
    /* Nothing to scale, place or convert: the frame is decoded straight into the caller's buffer. */
    if (S == 0 && whole && __mvIT_SameImageFormat(F, E)) {
        rc = __mvT_ReadFramesAtTime(t, time, 0, ts, frameSize, buffer, NULL, NULL);
    } else {
        mvParams *Fp = NULL;
        void *block = NULL;
        int64_t eSize = delivered_size(E);
        /* The same format as F but with the size of the drawn rectangle, so that the conversion
           also does the scaling. F belongs to the caller and is not changed. */
        if (dmParamsCreate(&Fp) != 0 || dmParamsCopyAllElems(F, Fp) != 0 ||
            dmParamsSetInt(Fp, "DM_IMAGE_WIDTH", rw) != 0 ||
            dmParamsSetInt(Fp, "DM_IMAGE_HEIGHT", rh) != 0) {
            rc = fail(MV_ERR_NO_MEMORY);
        } else if ((int64_t)rw * rh * bpp > INT32_MAX || (int64_t)rw * rh > MV_RENDER_MAX_PIXELS) {
            /* A picture drawn bigger than any screen (a file's matrix or
             * display size) would be zoomed whole before its visible part
             * is cut out. */
            rc = fail(MV_ERR_BAD_ARG);
        } else if (__mvIT_EnsureBuffer(eSize, &md->decodeCapacity, &md->decode) != 0 ||
                   __mvT_ReadFramesAtTime(t, time, 0, ts, md->decodeCapacity, md->decode, NULL,
                                          NULL) != 0) {
            rc = -1;
        } else if (S == 0 && whole) {
            /* The picture fills the buffer without gaps, so it is converted in place. In the other
               cases it goes to a block of its own, from which the visible part is copied. */
            rc = __mvIT_ConvertImage(md->decode, buffer, E, Fp);
        } else if ((block = malloc((size_t)rw * rh * bpp)) == NULL) {
            rc = fail(MV_ERR_NO_MEMORY);
        } else if ((rc = __mvIT_ConvertImage(md->decode, block, E, Fp)) == 0) {
            /* The visible part of R, placed by the buffer's row order. */
            zero_frame(buffer, W, H, bpp, S);
            int bottomFirst = dmParamsGetInt(F, "DM_IMAGE_ORIENTATION") == DM_IMAGE_BOTTOM_TO_TOP;
            int rowBytes = (vis[2] - vis[0]) * bpp;
            for (int y = vis[1]; y < vis[3]; y++) {
                /* As used here, y counts rows upwards from the bottom of the picture. With H 240,
                   R[1] 100 and rh 50, y = 100 copies block row 0 to buffer row 100 when rows are
                   stored bottom first, and block row 49 to buffer row 139 when they are stored top
                   first. */
                int srcRow = y - R[1], dstRow = bottomFirst ? y : H - 1 - y;
                if (!bottomFirst)
                    srcRow = rh - 1 - (y - R[1]);
                /* Both offsets are counted in pixels before bpp is applied. The term vis[0] - R[0]
                   skips columns cut off at the left: an R that starts at -20 begins reading at
                   pixel 20 of each block row. */
                memcpy((unsigned char *)buffer + ((size_t)dstRow * (W + S) + vis[0]) * bpp,
                       (unsigned char *)block + ((size_t)srcRow * rw + (vis[0] - R[0])) * bpp,
                       (size_t)rowBytes);
            }
        }
        /* The block is still NULL on the paths that did not need one, which free accepts. */
        free(block);
        dmParamsDestroy(Fp);
    }
    dmParamsDestroy(E);
    return rc;
}

/* The reads of the track from other media and the public calls take its
 * play lock at their entry, as a player's decoding does, and hold it to
 * their end; the internals below them (render_at, the decoding) take no
 * lock of their own. */

int _mvIT_RenderToImageBufferIn(mvTrack t, int64_t time, int32_t ts, void *buffer, mvParams *F,
                                const int display[4])
{
    if (__mvIT_Data(t) == NULL)
        return fail(MV_ERR_BAD_ID);
    int R[4];
    if (_mvIT_ScreenCoordIn(t, display, R) != 0)
        return -1;
    /* Taken after the checks that return early, so there is a single way out while the lock is
       held. render_at must not take it again. */
    __mvIT_LockPlay(t, 1);
    int rc = render_at(t, time, ts, buffer, F, R);
    __mvIT_LockPlay(t, 0);
    return rc;
}

int __mvIT_RenderToImageBuffer(mvTrack t, int64_t time, int32_t ts, void *buffer, mvParams *F)
{
    if (__mvIT_Data(t) == NULL)
        return fail(MV_ERR_BAD_ID);
    int D[4];
    __mvMV_GetRect(t->movie, D);
    return _mvIT_RenderToImageBufferIn(t, time, ts, buffer, F, D);
}

int __mvIT_ReadRGBXImage(mvTrack t, int frame, int64_t bufferSize, void *buffer)
{
    if (__mvIT_Data(t) == NULL)
        return fail(MV_ERR_BAD_ID);
    /* MPEG-1 tracks have no directory: the frame is decoded from the file. */
    if (__mvIT_IsMPEG1(t))
        return __mvIT_MPEG1_ReadRGBXImage(t, frame, bufferSize, buffer);
    int64_t need = (int64_t)dmParamsGetInt(t->params, "DM_IMAGE_WIDTH") *
                   dmParamsGetInt(t->params, "DM_IMAGE_HEIGHT") * 4;
    /* render_at is given no buffer size, so this is where the room for four bytes a pixel is
       checked. */
    if (buffer == NULL || bufferSize < need)
        return fail(MV_ERR_BUFFER_SIZE);
    mvParams *F;
    if (dmParamsCreate(&F) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (dmParamsCopyAllElems(t->params, F) != 0 ||
        dmParamsSetEnum(F, "DM_IMAGE_PACKING", MV_PACK_XBGR) != 0 ||
        dmParamsSetEnum(F, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP) != 0 ||
        dmParamsSetEnum(F, "DM_IMAGE_INTERLACING", 0) != 0) {
        dmParamsDestroy(F);
        return fail(MV_ERR_NO_MEMORY);
    }
    /* The track alone at its own size, wherever the movie places it: the
     * placement is the caller's, the track and movie are left as they are
     * (a player may be drawing them meanwhile). */
    int whole[4] = {0, 0, dmParamsGetInt(F, "DM_IMAGE_WIDTH"), dmParamsGetInt(F, "DM_IMAGE_HEIGHT")};
    __mvIT_LockPlay(t, 1);
    /* The frame number becomes a time in the track's own scale, as render_at finds its frame by
       time. */
    int rc = render_at(t, __mvT_GetTrackTime(t, frame), __mvT_GetTimeScale(t), buffer, F, whole);
    __mvIT_LockPlay(t, 0);
    dmParamsDestroy(F);
    return rc;
}

static int __mvIT_ReadRGBX(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvImageTrackData *md = __mvIT_Data(t);
    for (int k = 0; k < count; k++) {
        /* Frames follow each other without a gap, so frame 2 of a 320x240 track starts at byte
           614400. The room passed on shrinks by the same amount, and the first frame that does not
           fit ends the call with the earlier ones already written. */
        int64_t offset = (int64_t)k * md->frameBytes;
        if (__mvIT_ReadRGBXImage(t, first + k, bufferSize - offset,
                                 (unsigned char *)buffer + offset) != 0)
            return -1;
    }
    return 0;
}

/* Small queries */

int __mvIT_GetFrameSize(mvTrack t)
{
    mvImageTrackData *md = __mvIT_Data(t);
    return md ? md->frameBytes : -1;
}

int __mvIT_IsQT(mvTrack t)
{
    mvImageTrackData *md = __mvIT_Data(t);
    return md && md->fileFormat == MV_FORMAT_QT;
}

int __mvIT_IsMPEG1(mvTrack t)
{
    mvImageTrackData *md = __mvIT_Data(t);
    return md && md->fileFormat == MV_FORMAT_MPEG1;
}

/* Creation */

static int insert_frames_at_time(mvTrack t, int64_t time, int64_t duration, int32_t ts, void *a1,
                                 int64_t a2, void *a3, int p)
{
    return __mvIT_InsertFramesAtTime(t, time, duration, ts, a1, a2, a3, p);
}

static int render_to_gl_op(mvTrack t, void *args)
{
    /* The table's slot carries an untyped pointer, so whoever calls it must pass an
       mvGLRenderArgs. */
    const mvGLRenderArgs *a = args;
    if (a == NULL)
        return fail(MV_ERR_BAD_ARG);
    return __mvIT_RenderToGL(t, a->time, a->timeScale, a->display);
}

/* Copied as a whole into the track by __mvIT_Create once its directory exists. Both GL slots draw
   through the same function, and the scanned length equals the length because both come from the
   edits. */
static const mvTrackMediaOps image_ops = {
    .GetRate = __mvIT_GetRate,
    .GetLength = __mvIT_GetLength,
    .GetScannedLength = __mvIT_GetLength,
    .SetParams = __mvIT_SetParams,
    .InitDirEntry = __mvIT_InitDirEntry,
    .ReadFramesAtTime = __mvIT_ReadFramesAtTime,
    .InsertFramesAtTime = insert_frames_at_time,
    .RenderToGL = render_to_gl_op,
    .RenderToGLPlay = render_to_gl_op,
    .RenderToAudioBuffer = NULL,
    .GetRenderMethods = __mvIT_GetRenderMethods,
    .Destroy = __mvIT_DestroyMediaData,
    .GetPreferredTimeScale = __mvIT_GetPreferredTimeScale,
    .Update = __mvIT_Update,
    .ReadFrames = __mvIT_ReadRGBX,
    .InsertFrames = __mvIT_InsertFrames,
};

int __mvIT_Create(mvParams *params, mvParams *copy, mvTrack t)
{
    /* A track made without a movie is checked and set up by the rules of the XEL3 format. */
    int format = t->movie ? __mvMV_GetMovieFormat(t->movie) : MV_FORMAT_XEL3;
    if (format == MV_FORMAT_MPEG1)
        return __mvIT_MPEG1_Create(params, copy, t);
    if (__mvIT_CheckRequiredParams(params) != 0 || __mvIT_CheckParamValues(params, format) != 0)
        return -1;
    if (t->pTrackMediaData != NULL)
        fprintf(stderr, "WARNING: __mvIT_Create overwriting existing pTrackMediaData!!!!!\n");
    mvImageTrackData *md = calloc(1, sizeof *md);
    if (md == NULL)
        return fail(MV_ERR_NO_MEMORY);
    /* Made ready before the Destroy slot is set, since destroying the track destroys this lock
       too. */
    _mvTL_Init(&md->playLock);
    t->pTrackMediaData = md;
    t->medium = MV_MEDIUM_IMAGE;
    /* Until the table is filled, a failure frees through this slot. */
    t->ops.Destroy = __mvIT_DestroyMediaData;
    if (dmParamsCreate(&t->params) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (__mvIT_CopyImageParams(params, t->params, copy) != 0)
        return -1;
    /* Has to be set before the next call, which reads it from the media data to choose the
       format's own checks. */
    md->fileFormat = format;
    if (__mvIT_SetParams(t, params, copy) != 0)
        return -1;
    int w = dmParamsGetInt(params, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(params, "DM_IMAGE_HEIGHT");
    md->frameBytes = w * h * 4;
    md->lastIndex = -1;
    md->packing = dmParamsGetInt(params, "DM_IMAGE_PACKING");
    md->interlacing = dmParamsGetInt(params, "DM_IMAGE_INTERLACING");
    md->orientation = dmParamsGetInt(params, "DM_IMAGE_ORIENTATION");
    md->preparedTime = -1;
    md->preparedScale = -1;
    md->codecEntry = 0;
    /* The time scale is worked out from the rate in t->params, so the parameters must have been
       copied by now. */
    if (__mvDL_Create(t, &t->dirList, t->fileManager, __mvIT_GetPreferredTimeScale(t),
                      __mvDL_ImageKeys, 9) != 0)
        return -1;
    if (dmParamsSetEnum(t->params, "DM_MEDIUM", MV_MEDIUM_IMAGE) != 0)
        return fail(MV_ERR_NO_MEMORY);
    t->ops = image_ops;
    t->displayWidth = w;
    t->displayHeight = h;
    /* Needs md->packing and the track's parameters, both set above. A scheme that nothing handles
       does not fail here but with the first frame. */
    if (__mvIT_InitCompressor(t) != 0)
        return -1;
    if (t->movie) {
        t->readOnly = __mvMV_IsReadOnly(t->movie);
        int rect[4];
        __mvMV_GetRect(t->movie, rect);
        /* Four times -1 marks a movie that has no display rectangle yet; it takes the bounds of
           this track. A rectangle already set is left alone. */
        if (rect[0] == -1 && rect[1] == -1 && rect[2] == -1 && rect[3] == -1) {
            if (__mvT_GetBoundingRect(t, rect) != 0)
                return -1;
            __mvMV_SetRect(t->movie, rect);
        }
    }
    if (format == MV_FORMAT_OMFI) {
        mvParams *p = params;
        if (__mvOMFI_CreateTrack(
                t->storage, dmParamsGetString(p, "DM_IMAGE_COMPRESSION"), w, h,
                dmParamsIsPresent(p, "MV_IMAGE_CSIZE") ? dmParamsGetInt(p, "MV_IMAGE_CSIZE") : 24,
                dmParamsGetFloat(p, "DM_IMAGE_RATE"), dmParamsGetFloat(p, "DM_IMAGE_QUALITY_SPATIAL"),
                dmParamsGetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL"),
                dmParamsIsPresent(p, "DM_IMAGE_BITRATE") ? dmParamsGetInt(p, "DM_IMAGE_BITRATE") : 0,
                dmParamsIsPresent(p, "DM_IMAGE_KEYFRAME_DISTANCE")
                    ? dmParamsGetInt(p, "DM_IMAGE_KEYFRAME_DISTANCE")
                    : 5,
                md->packing, md->interlacing, md->orientation) != 0)
            return -1;
    }
    return 0;
}
