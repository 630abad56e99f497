/* The image track of MPEG-1 movies: frames decoded straight from the file,
 * in order or skipping ahead during playback, I frames only when playing
 * backwards, and drawn into the current OpenGL context. */
#include "movie/media/image_track.h"
#include "movie/media/mpeg1_tracks.h"
#include "movie/media/pixels.h"

#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "movie/playback/player.h"

#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

_Static_assert(offsetof(mvMPEG1ImageData, fileFormat) == offsetof(mvImageTrackData, fileFormat) &&
                   offsetof(mvMPEG1ImageData, codec) == offsetof(mvImageTrackData, codec) &&
                   offsetof(mvMPEG1ImageData, frameSize) ==
                       offsetof(mvImageTrackData, frameBytes),
               "the image medium's queries read these fields of both");

enum { MODE_DISPLAY = 0, MODE_NEXT = 1, MODE_QUERY = 2 };
enum { I_FRAME = 1 };
/* Milliseconds of decoding allowed per frame while playing. */
enum { FRAME_BUDGET = 33 };

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Frame k is now in the playback frame (-1: none known). */
static void show(mvMPEG1ImageData *md, int k)
{
    md->lastFrame = k;
    if (k >= 0)
        md->framePainted = 1;
}

static mvMPEG1ImageData *media(mvTrack t)
{
    return (mvMPEG1ImageData *)t->pTrackMediaData;
}

/* One decode of frame n in a mode into target. */
static int decode(mvTrack t, int mode, int n, void *target, mvMPEG1Result *r)
{
    mvMPEG1ImageData *md = media(t);
    if (__mvCD_MPEG1Video_SetMode(md->codec, mode) != 0 ||
        __mvCD_MPEG1Video_SetFrame(md->codec, n) != 0)
        return -1;
    return __mvMPEG1_Feed(t, md->codec, md->fileSize, 0, target, r);
}

/* Operations */

/* Read by the engine's threads and the application's without the
 * track's lock: under the lock of the parameter lists. */
static double get_rate(mvTrack t)
{
    _mvP_LockParams(1);
    double r = dmParamsGetFloat(t->params, "DM_IMAGE_RATE");
    _mvP_LockParams(0);
    return r;
}

static int set_params(mvTrack t, mvParams *params, mvParams *copy)
{
    return __mvIT_SetParamsForFormat(t, params, copy, MV_FORMAT_MPEG1);
}

static int render_methods(mvTrack t)
{
    (void)t;
    return 1;
}

static int destroy(mvTrack t)
{
    mvMPEG1ImageData *md = media(t);
    if (t->movie)
        __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    __mvDL_Destroy(t->dirList);
    dmParamsDestroy(t->params);
    if (md) {
        __mvCD_Destroy(md->codec);
        free(md->frame);
        free(md->drawn);
        pthread_mutex_destroy(&md->lock);
        free(md);
    }
    free(t);
    return 0;
}

static int read_frames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvMPEG1ImageData *md = media(t);
    if (count < 0 || (count > 0 && buffer == NULL))
        return fail(MV_ERR_BAD_ARG);
    if (bufferSize < (int64_t)count * md->frameSize)
        return fail(MV_ERR_BUFFER_SIZE);
    mvMPEG1Result r = {0};
    unsigned char *out = buffer;
    int rc = 0;
    pthread_mutex_lock(&md->lock);
    for (int k = 0; k < count; k++) {
        if (decode(t, MODE_NEXT, first + k, out, &r) != 0) {
            rc = -1;
            break;
        }
        if (r.end)
            break;
        out += md->frameSize;
    }
    pthread_mutex_unlock(&md->lock);
    if (rc != 0)
        return -1;
    if (count > 0 && __mvMPEG1_NoteLength(t, r.reached, r.end && first >= 0) != 0)
        return -1;
    if (r.end)
        return fail(MV_ERR_FRAME_RANGE);
    return 0;
}

int __mvIT_MPEG1_ReadRGBXImage(mvTrack t, int frame, int64_t bufferSize, void *buffer)
{
    mvMPEG1ImageData *md = media(t);
    if (md == NULL)
        return fail(MV_ERR_BAD_ID);
    if (buffer == NULL || bufferSize < md->frameSize)
        return fail(MV_ERR_BUFFER_SIZE);
    mvMPEG1Result r;
    pthread_mutex_lock(&md->lock);
    int rc = decode(t, MODE_DISPLAY, frame, buffer, &r);
    pthread_mutex_unlock(&md->lock);
    if (rc != 0)
        return -1;
    if (__mvMPEG1_NoteLength(t, r.reached, r.end && frame >= 0) != 0)
        return -1;
    return r.end ? fail(MV_ERR_FRAME_RANGE) : 0;
}

/* Playback */

/* The type of frame k as the decoder's index knows it; a frame the index
 * has not reached yet is indexed first (no picture is decoded). */
static int frame_type(mvTrack t, int k, int *type)
{
    mvMPEG1ImageData *md = media(t);
    if (__mvCD_MPEG1Video_SetMode(md->codec, MODE_QUERY) != 0 ||
        __mvCD_MPEG1Video_SetFrame(md->codec, k) != 0)
        return -1;
    *type = __mvCD_MPEG1Video_GetFrameType(md->codec);
    if (*type == 0) {
        mvMPEG1Result r;
        if (__mvMPEG1_Feed(t, md->codec, md->fileSize, 0, md->frame, &r) != 0)
            return -1;
        *type = __mvCD_MPEG1Video_GetFrameType(md->codec);
    }
    return 0;
}

static int estimate(mvTrack t, int k, int *ms)
{
    mvMPEG1ImageData *md = media(t);
    if (__mvCD_MPEG1Video_SetMode(md->codec, MODE_QUERY) != 0 ||
        __mvCD_MPEG1Video_SetFrame(md->codec, k) != 0)
        return -1;
    *ms = __mvCD_MPEG1Video_GetTimeEstimate(md->codec);
    return 0;
}

/* Backwards: the nearest I frame before frame n (0 when none), unless it
 * is the one shown. */
static int play_backward(mvTrack t, int n)
{
    mvMPEG1ImageData *md = media(t);
    int k = n - 1;
    for (; k > 0; k--) {
        int type;
        if (frame_type(t, k, &type) != 0)
            return -1;
        if (type == I_FRAME)
            break;
    }
    if (k < 0)
        k = 0;
    if (k == md->lastFrame)
        return 0;
    mvMPEG1Result r;
    if (decode(t, MODE_DISPLAY, k, md->frame, &r) != 0)
        return -1;
    show(md, r.end ? -1 : k);
    return 0;
}

/* Forwards, keeping up with the clock: the first frame from n on that the
 * decoder can reach within the allowance of the frames skipped.  *target
 * gets it; at the end of the stream it is the last frame and *end is
 * set. */
static int choose_target(mvTrack t, int n, int *target, int *end, mvMPEG1Result *r)
{
    mvMPEG1ImageData *md = media(t);
    int budget = md->frameBudget;
    if (md->lastFrame >= n) {
        *target = md->lastFrame + 1;
        return 0;
    }
    /* Every frame the decoder's index holds is a candidate, the last one
     * too: it may be the last of the stream. */
    int scanned = __mvMPEG1_GetScannedLength(t);
    for (int k = n; k <= scanned - 1; k++) {
        int ms;
        if (estimate(t, k, &ms) != 0)
            return -1;
        if ((int64_t)ms <= (int64_t)(5 + (k - n)) * budget) {
            *target = k;
            return 0;
        }
    }
    /* Nothing indexed fits: decode on until the estimate does. */
    for (int i = scanned; i < n; i++) {
        if (decode(t, MODE_NEXT, n, md->frame, r) != 0)
            return -1;
        if (r->end) {
            *target = r->reached - 1;
            *end = 1;
            return __mvMPEG1_NoteLength(t, r->reached, 1);
        }
    }
    for (int k = scanned > n ? scanned : n;; k++) {
        if (k > 0) {
            if (decode(t, MODE_NEXT, k - 1, md->frame, r) != 0)
                return -1;
            if (r->end) {
                *target = r->reached - 1;
                *end = 1;
                return __mvMPEG1_NoteLength(t, r->reached, 1);
            }
        }
        int ms;
        if (estimate(t, k, &ms) != 0)
            return -1;
        if (ms < 1)
            fprintf(stderr, "Estimate for frame %d was %d stream extent %d\n", k, ms, r->reached);
        if ((int64_t)ms <= (int64_t)(5 + (k - n)) * budget) {
            *target = k;
            return 0;
        }
    }
}

/* The playback read, with the track's lock held. */
static int play_read(mvTrack t, int n, int *end, const mvPlayer *p)
{
    mvMPEG1ImageData *md = media(t);
    *end = 0;
    if (__mvIT_EnsureBuffer(md->frameSize, &md->frameCapacity, &md->frame) != 0)
        return -1;
    if (n < 0) {
        *end = 1;
        return 0;
    }
    /* Without a player (a caller stepping through frames) every frame is
     * decoded as asked. */
    int playing = p ? p->playing : 0;
    int everyFrame = p ? p->everyFrame : 0;
    double speed = p ? p->speed : 1.0;
    mvMPEG1Result r = {0};
    if (!playing || everyFrame) {
        if (decode(t, MODE_DISPLAY, n, md->frame, &r) != 0)
            return -1;
        show(md, r.end ? -1 : n);
        *end = r.end;
        return __mvMPEG1_NoteLength(t, r.reached, r.end);
    }
    if (speed < 0.0)
        return play_backward(t, n);
    int target = n;
    if (choose_target(t, n, &target, end, &r) != 0)
        return -1;
    if (target >= 0) {
        if (decode(t, MODE_DISPLAY, target, md->frame, &r) != 0)
            return -1;
    } else {
        r.end = 1;
    }
    if (!r.end) {
        show(md, target);
    } else {
        *end = 1;
        show(md, -1);
    }
    return __mvMPEG1_NoteLength(t, r.reached, r.end);
}

int __mvIT_MPEG1_ReadRGBXImagePlay(mvTrack t, int n, int *end, void *player)
{
    mvMPEG1ImageData *md = media(t);
    if (md == NULL)
        return fail(MV_ERR_BAD_ID);
    int dummy;
    pthread_mutex_lock(&md->lock);
    int rc = play_read(t, n, end ? end : &dummy, player);
    pthread_mutex_unlock(&md->lock);
    return rc;
}

/* Drawing */

/* The frame shown at a time: the rate times the time over the time scale,
 * truncated; a rounding error of the division does not cost a frame. */
static int frame_at(mvTrack t, const mvGLRenderArgs *a, int *frame)
{
    if (a == NULL)
        return fail(MV_ERR_BAD_ARG);
    double rate = get_rate(t);
    if (a->timeScale <= 0 || !(rate > 0.0))
        return fail(MV_ERR_NOTHING_RENDERED);
    double f = floor(rate * (double)a->time / (double)a->timeScale + 1e-6);
    *frame = f < -1.0 ? -1 : f > (double)INT_MAX ? INT_MAX : (int)f;
    return 0;
}

/* Draws a decoded frame in display rectangle `display` (NULL: the movie's
 * own); with the track's lock held. */
static int draw_locked(mvTrack t, const void *pixels, int64_t capacity, const int display[4])
{
    mvMPEG1ImageData *md = media(t);
    int w = md->width, h = md->height;
    if (w <= 0 || h <= 0 || (int64_t)w * h * 4 > capacity)
        return fail(MV_ERR_INTERNAL);
    return __mvIT_DrawFrame(t, pixels, w, h, __mvT_GetDisplayWidth(t),
                            __mvT_GetDisplayHeight(t), md->orientation, display);
}

/* The playback frame; with the track's lock held. */
static int draw_playback_locked(mvTrack t, const int display[4])
{
    mvMPEG1ImageData *md = media(t);
    if (md->frame == NULL || !md->framePainted)
        return fail(MV_ERR_NOTHING_RENDERED);
    return draw_locked(t, md->frame, md->frameCapacity, display);
}

/* The frame at a time: the playback frame when it holds that frame, else
 * decoded apart from it, as a read of the frame is, so that a player
 * showing the movie keeps its frame and its place in the stream.  A length
 * still unknown (no prescan) lets every frame from 0 through; a frame the
 * stream does not hold draws nothing (2053). */
static int render_to_gl(mvTrack t, void *args)
{
    mvMPEG1ImageData *md = media(t);
    int n, length = __mvMPEG1_GetLength(t);
    if (frame_at(t, args, &n) != 0)
        return -1;
    if (n < 0 || (length >= 0 && n >= length))
        return fail(MV_ERR_NOTHING_RENDERED);
    const int *display = ((const mvGLRenderArgs *)args)->display;
    pthread_mutex_lock(&md->lock);
    int rc;
    if (n == md->lastFrame) {
        rc = draw_playback_locked(t, display);
    } else {
        mvMPEG1Result r = {0};
        rc = __mvIT_EnsureBuffer(md->frameSize, &md->drawnCapacity, &md->drawn);
        if (rc == 0)
            rc = decode(t, MODE_DISPLAY, n, md->drawn, &r);
        if (rc == 0)
            rc = __mvMPEG1_NoteLength(t, r.reached, r.end);
        if (rc == 0)
            rc = r.end ? fail(MV_ERR_NOTHING_RENDERED)
                       : draw_locked(t, md->drawn, md->drawnCapacity, display);
    }
    pthread_mutex_unlock(&md->lock);
    return rc;
}

/* The playback frame as the engine's read left it, unless the time is past
 * a known end. */
static int render_to_gl_play(mvTrack t, void *args)
{
    mvMPEG1ImageData *md = media(t);
    int n, length = __mvMPEG1_GetLength(t);
    if (frame_at(t, args, &n) != 0)
        return -1;
    if (length >= 0 && n > length)
        return fail(MV_ERR_NOTHING_RENDERED);
    pthread_mutex_lock(&md->lock);
    int rc = draw_playback_locked(t, ((const mvGLRenderArgs *)args)->display);
    pthread_mutex_unlock(&md->lock);
    return rc;
}

/* Creation */

static const mvTrackMediaOps mpeg1_image_ops = {
    .GetRate = get_rate,
    .GetLength = __mvMPEG1_GetLength,
    .GetScannedLength = __mvMPEG1_GetScannedLength,
    .SetParams = set_params,
    .RenderToGL = render_to_gl,
    .RenderToGLPlay = render_to_gl_play,
    .GetRenderMethods = render_methods,
    .Destroy = destroy,
    .ReadFrames = read_frames,
};

/* The frame count, from the picture headers: nothing is decoded but the
 * last pictures, where a file cut inside a picture ends (the decoder then
 * leaves that picture out).  The playback frame is made when the first of
 * them is decoded. */
static int prescan(mvTrack t, int *length)
{
    mvMPEG1ImageData *md = media(t);
    mvMPEG1Result r = {0};
    unsigned char unused = 0;   /* a query writes no picture */
    if (decode(t, MODE_QUERY, INT_MAX, &unused, &r) != 0)
        return -1;
    int n = r.reached;
    for (int k = n > 2 ? n - 2 : 0; k < n; k++) {
        if (__mvIT_EnsureBuffer(md->frameSize, &md->frameCapacity, &md->frame) != 0 ||
            decode(t, MODE_NEXT, k, md->frame, &r) != 0)
            return -1;
        if (r.end)
            break;
    }
    *length = r.reached;
    return 0;
}

int __mvIT_MPEG1_Create(mvParams *params, mvParams *copy, mvTrack t)
{
    if (t->movie == NULL || !__mvMV_IsReadOnly(t->movie)) {
        __mvSetErrorDetail("cannot create a writable image track");
        return fail(MV_ERR_MPEG1_FEATURE);
    }
    if (__mvIT_CheckRequiredParams(params) != 0 ||
        __mvIT_CheckParamValues(params, MV_FORMAT_MPEG1) != 0)
        return -1;
    if (t->pTrackMediaData != NULL)
        fprintf(stderr, "WARNING: __mvIT_MPEG1_Create overwriting existing pTrackMediaData!!!!!\n");
    mvMPEG1ImageData *md = calloc(1, sizeof *md);
    if (md == NULL)
        return fail(MV_ERR_NO_MEMORY);
    pthread_mutex_init(&md->lock, NULL);
    t->pTrackMediaData = md;
    t->ops.Destroy = destroy;
    t->medium = MV_MEDIUM_IMAGE;
    md->fileFormat = MV_FORMAT_MPEG1;
    md->frameBudget = FRAME_BUDGET;
    md->lastFrame = -1;
    double rate = dmParamsGetFloat(params, "DM_IMAGE_RATE");
    int32_t scale = rate >= 1.0 ? (int32_t)rate : 1;
    if (__mvDL_Create(t, &t->dirList, t->fileManager, scale, __mvDL_ImageKeys, 9) != 0)
        return -1;
    if (dmParamsCreate(&t->params) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (__mvMV_GetTimeScale(t->movie) <= 0 && __mvMV_SetTimeScale(t->movie, scale) != 0)
        return -1;
    if (dmParamsSetEnum(t->params, "DM_MEDIUM", MV_MEDIUM_IMAGE) != 0)
        return fail(MV_ERR_NO_MEMORY);
    t->ops = mpeg1_image_ops;
    int w = dmParamsGetInt(params, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(params, "DM_IMAGE_HEIGHT");
    t->displayWidth = w;
    t->displayHeight = h;
    t->readOnly = 1;
    if (__mvIT_CopyImageParams(params, t->params, copy) != 0 || set_params(t, params, copy) != 0)
        return -1;
    md->width = w;
    md->height = h;
    md->packing = dmParamsGetInt(params, "DM_IMAGE_PACKING");
    md->interlacing = dmParamsGetInt(params, "DM_IMAGE_INTERLACING");
    md->orientation = dmParamsGetInt(params, "DM_IMAGE_ORIENTATION");
    size_t frameSize = dmImageFrameSize(t->params);
    if (frameSize == 0 || frameSize > INT32_MAX)
        return fail(MV_ERR_IMAGE_PARAMS);
    md->frameSize = (int32_t)frameSize;

    mvParams *p = params;
    int csize = dmParamsIsPresent(p, "MV_IMAGE_CSIZE") ? dmParamsGetInt(p, "MV_IMAGE_CSIZE") : 24;
    int bitrate = dmParamsIsPresent(p, "DM_IMAGE_BITRATE") ? dmParamsGetInt(p, "DM_IMAGE_BITRATE") : 0;
    int distance = dmParamsIsPresent(p, "DM_IMAGE_KEYFRAME_DISTANCE")
                       ? dmParamsGetInt(p, "DM_IMAGE_KEYFRAME_DISTANCE")
                       : 5;
    if (__mvCD_Create(t->movie, dmParamsGetString(p, "DM_IMAGE_COMPRESSION"), w, h, csize,
                      (float)scale, (float)dmParamsGetFloat(p, "DM_IMAGE_QUALITY_SPATIAL"),
                      (float)dmParamsGetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL"), bitrate, distance,
                      md->packing, md->interlacing, md->orientation, &md->codec) != 0)
        return -1;
    if (__mvMPEG1_ReadHeader(t, md->codec, 1, &md->fileSize) != 0)
        return -1;
    /* The decoder writes pictures of the stream's size as X, B, G, R:
     * the track must describe them. */
    int32_t stream[4] = {0 /* width */, 0, 1 /* height */, 0};
    if (__mvCD_MPEG1_GetStreamParams(md->codec, stream, 4) != 0)
        return -1;
    if (stream[1] != w || stream[3] != h || md->packing != MV_PACK_XBGR ||
        md->interlacing != 0) {
        __mvSetErrorDetail("the stream holds progressive %dx%d pictures of packing 1001",
                           (int)stream[1], (int)stream[3]);
        return fail(MV_ERR_IMAGE_PARAMS);
    }
    int length = -1, scanned = 0;
    if (__mvMV_GetPrescan(t->movie) == 1) {
        if (prescan(t, &length) != 0)
            return -1;
        scanned = length;
    }
    if (__mvMPEG1_SetLength(t, length, scanned) != 0)
        return -1;
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}
