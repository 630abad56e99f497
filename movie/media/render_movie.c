/* A movie's picture at a time: drawn layer by layer into the current
 * OpenGL context with the pixel-drawing state neutral, or delivered into a
 * caller's image buffer, directly through its one simple image track or
 * drawn off-screen into a GLX pixmap and read back. */
#include "movie/media/image_track.h"
#include "movie/media/media_tracks.h"
#include "movie/media/pixels.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Pixel-drawing state */

static const GLenum state_flags[9] = {GL_ALPHA_TEST, GL_BLEND,    GL_DEPTH_TEST,
                                      GL_FOG,        GL_LIGHTING, GL_COLOR_LOGIC_OP,
                                      GL_STENCIL_TEST, GL_TEXTURE_1D, GL_TEXTURE_2D};
static const GLenum transfer_keys[8] = {GL_RED_SCALE,   GL_RED_BIAS,  GL_GREEN_SCALE,
                                        GL_GREEN_BIAS,  GL_BLUE_SCALE, GL_BLUE_BIAS,
                                        GL_ALPHA_SCALE, GL_ALPHA_BIAS};
static const struct {
    GLenum flag;
    const char *extension;
} ext_flags[6] = {
    {GL_CONVOLUTION_1D_EXT, "GL_EXT_convolution"}, {GL_CONVOLUTION_2D_EXT, "GL_EXT_convolution"},
    {GL_SEPARABLE_2D_EXT, "GL_EXT_convolution"},   {GL_HISTOGRAM_EXT, "GL_EXT_histogram"},
    {GL_MINMAX_EXT, "GL_EXT_histogram"},           {GL_TEXTURE_3D_EXT, "GL_EXT_texture3D"},
};

static void drain_errors(void)
{
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++)
        ;
}

static unsigned char turn_off(GLenum flag)
{
    GLboolean on = GL_FALSE;
    glGetBooleanv(flag, &on);
    if (on)
        glDisable(flag);
    return on ? 1 : 0;
}

void __mvMV_PrepareGlContext(mvGlState *s)
{
    memset(s, 0, sizeof *s);
    for (int i = 0; i < 9; i++)
        s->flags[i] = turn_off(state_flags[i]);
    GLboolean map = GL_FALSE;
    glGetBooleanv(GL_MAP_COLOR, &map);
    s->mapColor = map ? 1 : 0;
    if (map)
        glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    for (int i = 0; i < 8; i++) {
        glGetFloatv(transfer_keys[i], &s->transfer[i]);
        glPixelTransferf(transfer_keys[i], i % 2 == 0 ? 1.0f : 0.0f);
    }
    for (int i = 0; i < 6; i++)
        s->extFlags[i] = __mvGL_HasExtension(ext_flags[i].extension) ? turn_off(ext_flags[i].flag)
                                                                      : 0;
    GLint viewport[4], mode = GL_MODELVIEW;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    for (int i = 0; i < 4; i++)
        s->viewport[i] = viewport[i];
    s->matrixMode = mode;
    drain_errors();
}

void __mvMV_RestoreGlContext(const mvGlState *s)
{
    for (int i = 0; i < 9; i++)
        if (s->flags[i])
            glEnable(state_flags[i]);
    if (s->mapColor)
        glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
    for (int i = 0; i < 8; i++)
        glPixelTransferf(transfer_keys[i], s->transfer[i]);
    for (int i = 0; i < 6; i++)
        if (s->extFlags[i])
            glEnable(ext_flags[i].flag);
    glViewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
    glMatrixMode((GLenum)s->matrixMode);
    drain_errors();
}

/* Drawing into the current context */

int __mvMV_PrepareVideo(mvMovie m, int64_t time, int32_t ts)
{
    /* The count is read again each time round: a track may go meanwhile. */
    for (int i = 0; i < __mvMV_GetNumTracks(m); i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) == 0 && __mvT_GetMedium(t) == MV_MEDIUM_IMAGE) {
            int orientation;
            __mvIT_PrepareVideo(t, time, ts, &orientation);
        }
    }
    return 0;
}

/* The enabled tracks, largest layer first, in set order within a layer. */
static int drawing_order(mvMovie m, mvTrack **out, int *count)
{
    int n = __mvMV_GetNumTracks(m), k = 0;
    mvTrack *list = malloc(sizeof *list * (size_t)(n > 0 ? n : 1));
    if (list == NULL)
        return fail(MV_ERR_NO_MEMORY);
    for (int i = 0; i < n; i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) == 0 && __mvT_GetEnable(t))
            list[k++] = t;
    }
    /* Insertion sort keeps set order among equal layers. */
    for (int i = 1; i < k; i++) {
        mvTrack t = list[i];
        int j = i;
        for (; j > 0 && __mvT_GetLayer(list[j - 1]) < __mvT_GetLayer(t); j--)
            list[j] = list[j - 1];
        list[j] = t;
    }
    *out = list;
    *count = k;
    return 0;
}

int _mvMV_RenderToGLIn(mvMovie m, int64_t time, int32_t ts, int play, const int D[4])
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    int kept = __mvGetErrno();
    mvGlState state;
    __mvMV_PrepareGlContext(&state);
    int B[4];
    glViewport(D[0], D[1], D[2] - D[0], D[3] - D[1]);
    mvTrack *order = NULL;
    int count = 0;
    if (__mvMV_GetBoundingRect(m, B) != 0 || drawing_order(m, &order, &count) != 0) {
        __mvMV_RestoreGlContext(&state);
        return -1;
    }
    float M[9];
    __mvMV_GetMatrix2d(m, M);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(B[0], B[2], B[1], B[3], -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(M[2], M[5], 0.0f);
    glScalef(M[0], M[4], 1.0f);

    int drawn = 0, rc = 0;
    mvGLRenderArgs args = {.time = time, .timeScale = ts, .display = D};
    for (int i = 0; i < count; i++) {
        int r = play == 1 ? __mvT_RenderToGLPlay(order[i], &args)
                          : __mvT_RenderToGL(order[i], &args);
        if (r == 0) {
            drawn = 1;
        } else if (__mvGetErrno() == MV_ERR_UNDEFINED_OP ||
                   __mvGetErrno() == MV_ERR_NOTHING_RENDERED) {
            __mvSetErrno(kept);
        } else {
            rc = -1;
            break;
        }
    }
    free(order);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    __mvMV_RestoreGlContext(&state);
    if (rc != 0)
        return -1;
    if (!drawn)
        return fail(MV_ERR_NOTHING_RENDERED);
    return 0;
}

int __mvMV_RenderToGL(mvMovie m, int64_t time, int32_t ts, int play)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    int D[4];
    __mvMV_GetRect(m, D);
    return _mvMV_RenderToGLIn(m, time, ts, play, D);
}

/* Off-screen drawing */

/* A movie's off-screen objects and display connection are used by one
 * render at a time, and the X error handler that their making sets is the
 * process's: offscreen_lock is held by an off-screen render from its
 * start to its end and by the release of a movie's objects.  It is taken
 * after the application's GL lock and before the tracks' play locks
 * (movie/playback/engine.c gives the order of all the locks). */
static pthread_mutex_t offscreen_lock = PTHREAD_MUTEX_INITIALIZER;

static int x_error;
static int note_x_error(Display *display, XErrorEvent *event)
{
    (void)display;
    x_error = event->error_code;
    return 0;
}

static void destroy_offscreen(mvMovie m)
{
    Display *d = m->xDisplay;
    if (d == NULL)
        return;
    if (m->glxContext)
        glXDestroyContext(d, (GLXContext)m->glxContext);
    if (m->glxPixmap)
        glXDestroyGLXPixmap(d, (GLXPixmap)m->glxPixmap);
    if (m->xPixmap)
        XFreePixmap(d, (Pixmap)m->xPixmap);
    m->glxContext = NULL;
    m->glxPixmap = 0;
    m->xPixmap = 0;
    m->pixmapWidth = m->pixmapHeight = 0;
}

void __mvMV_ReleaseOffscreen(mvMovie m)
{
    if (m == NULL)
        return;
    pthread_mutex_lock(&offscreen_lock);
    if (m->xDisplay != NULL) {
        destroy_offscreen(m);
        XCloseDisplay(m->xDisplay);
        m->xDisplay = NULL;
    }
    pthread_mutex_unlock(&offscreen_lock);
}

/* The pixmap, its GLX pixmap and a context for them, the size of display
 * rectangle D.  X errors are caught rather than left to the default
 * handler, which would end the process. */
static int create_offscreen(mvMovie m, Display *display, const int D[4])
{
    if (m->xDisplay)
        destroy_offscreen(m);
    m->xDisplay = display;
    int w = D[2] - D[0], h = D[3] - D[1];
    if (w < 1 || h < 1 || w > 32767 || h > 32767)
        return fail(MV_ERR_PIXMAP);
    int screen = DefaultScreen(display);
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo *visual = glXChooseVisual(display, screen, attributes);
    if (visual == NULL)
        return fail(MV_ERR_NO_VISUAL);
    XSync(display, False);
    x_error = 0;
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(note_x_error);
    int rc = 0;
    m->xPixmap = XCreatePixmap(display, RootWindow(display, screen), (unsigned)w, (unsigned)h,
                               (unsigned)visual->depth);
    XSync(display, False);
    if (x_error || m->xPixmap == 0) {
        m->xPixmap = 0;
        rc = fail(MV_ERR_PIXMAP);
    } else {
        m->pixmapWidth = w;
        m->pixmapHeight = h;
        m->glxPixmap = glXCreateGLXPixmap(display, visual, (Pixmap)m->xPixmap);
        XSync(display, False);
        if (x_error || m->glxPixmap == 0) {
            m->glxPixmap = 0;
            rc = fail(MV_ERR_GLX_PIXMAP);
        } else {
            /* Direct: the server refuses indirect contexts, and the
             * software renderer draws into the pixmap just the same. */
            m->glxContext = glXCreateContext(display, visual, NULL, True);
            XSync(display, False);
            if (x_error || m->glxContext == NULL) {
                m->glxContext = NULL;
                rc = fail(MV_ERR_GL_CONTEXT);
            }
        }
    }
    XSetErrorHandler(previous);
    XFree(visual);
    return rc;
}

/* How a packing reads back: straight from OpenGL in its byte order, or
 * through a bottom-up X, B, G, R frame and the converters. */
static int read_directly(mvParams *F)
{
    if (dmParamsIsPresent(F, "DM_IMAGE_INTERLACING") &&
        dmParamsGetInt(F, "DM_IMAGE_INTERLACING") != 0)
        return 0;
    if (!dmParamsIsPresent(F, "DM_IMAGE_PACKING"))
        return 1;
    int p = dmParamsGetInt(F, "DM_IMAGE_PACKING");
    return p == MV_PACK_XBGR || p == MV_PACK_ABGR || p == MV_PACK_RGBA || p == MV_PACK_RGBX;
}

/* Reads width x height pixels at (x, y) as A, B, G, R bytes (abgr 1) or
 * R, G, B, A (abgr 0).  Without the ABGR read format the RGBA bytes are
 * turned round. */
static void read_pixels(int x, int y, int w, int h, int abgr, void *out)
{
    int have = __mvGL_HasExtension("GL_EXT_abgr");
    glReadPixels(x, y, w, h, abgr && have ? GL_ABGR_EXT : GL_RGBA, GL_UNSIGNED_BYTE, out);
    if (abgr && !have) {
        GLint rowLength = 0;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        int pitch = rowLength > 0 ? rowLength : w;
        for (int r = 0; r < h; r++) {
            unsigned char *p = (unsigned char *)out + (size_t)r * pitch * 4;
            for (int i = 0; i < w; i++, p += 4) {
                unsigned char c0 = p[0], c1 = p[1];
                p[0] = p[3], p[1] = p[2], p[2] = c1, p[3] = c0;
            }
        }
    }
}

/* The pixels of display rectangle D into the buffer. */
static int read_back(const int D[4], void *buffer, mvParams *F)
{
    int width = D[2] - D[0], height = D[3] - D[1];
    int stride = dmParamsIsPresent(F, "MV_IMAGE_STRIDE") ? dmParamsGetInt(F, "MV_IMAGE_STRIDE") : 0;
    if (stride < 0)
        return fail(MV_ERR_BAD_ARG);
    int rowLength = width + stride;
    int topFirst = dmParamsIsPresent(F, "DM_IMAGE_ORIENTATION") &&
                   dmParamsGetInt(F, "DM_IMAGE_ORIENTATION") == DM_IMAGE_TOP_TO_BOTTOM;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    if (!read_directly(F)) {
        /* Packings of other sizes or orders, and field order, through the
         * converters: the frame bottom row first as X, B, G, R. */
        mvParams *S = NULL, *T = NULL;
        unsigned char *frame = malloc((size_t)width * height * 4);
        int bpp = __mvIT_PackingBytes(dmParamsGetInt(F, "DM_IMAGE_PACKING"));
        unsigned char *converted = bpp > 0 ? malloc((size_t)width * height * bpp) : NULL;
        int rc = 0;
        if (bpp == 0) {
            rc = fail(MV_ERR_BAD_ARG);
        } else if (frame == NULL || converted == NULL || dmParamsCreate(&S) != 0 ||
                   dmParamsCreate(&T) != 0 || dmParamsCopyAllElems(F, T) != 0 ||
                   dmSetImageDefaults(S, width, height, MV_PACK_XBGR) != 0 ||
                   dmParamsSetInt(T, "DM_IMAGE_WIDTH", width) != 0 ||
                   dmParamsSetInt(T, "DM_IMAGE_HEIGHT", height) != 0) {
            rc = fail(MV_ERR_NO_MEMORY);
        } else {
            dmParamsSetEnum(S, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP);
            if (!dmParamsIsPresent(T, "DM_IMAGE_ORIENTATION"))
                dmParamsSetEnum(T, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP);
            if (!dmParamsIsPresent(T, "DM_IMAGE_INTERLACING"))
                dmParamsSetEnum(T, "DM_IMAGE_INTERLACING", 0);
            read_pixels(D[0], D[1], width, height, 1, frame);
            if (__mvIT_ConvertImage(frame, converted, S, T) != 0)
                rc = -1;
            else
                __mvIT_CopyRowsWithStride(converted, buffer, width, height, bpp, stride);
        }
        dmParamsDestroy(S);
        dmParamsDestroy(T);
        free(frame);
        free(converted);
        return rc;
    }

    int packing = dmParamsIsPresent(F, "DM_IMAGE_PACKING") ? dmParamsGetInt(F, "DM_IMAGE_PACKING")
                                                          : MV_PACK_XBGR;
    int abgr = packing != MV_PACK_RGBA && packing != MV_PACK_RGBX;
    if (topFirst) {
        unsigned char *block = malloc((size_t)width * height * 4);
        if (block == NULL)
            return fail(MV_ERR_NO_MEMORY);
        read_pixels(D[0], D[1], width, height, abgr, block);
        for (int r = 0; r < height; r++)
            memcpy((unsigned char *)buffer + 4 * ((size_t)D[0] + (size_t)r * rowLength),
                   block + (size_t)(height - 1 - r) * width * 4, (size_t)width * 4);
        free(block);
        return 0;
    }
    glPixelStorei(GL_PACK_SKIP_PIXELS, D[0]);
    glPixelStorei(GL_PACK_SKIP_ROWS, D[1]);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    read_pixels(D[0], D[1], width, height, abgr, buffer);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return 0;
}

/* Drawn in a display rectangle of the buffer's size, passed down to the
 * tracks: the movie's own rectangle is left alone, as a player may be
 * painting the movie by it meanwhile (and the application reading it). */
static int render_offscreen_locked(mvMovie m, int64_t time, int32_t ts, void *buffer, mvParams *F,
                                   const int frame[4])
{
    int kept = __mvGetErrno();
    int W = frame[2], H = frame[3];
    if (m->xDisplay == NULL && (m->xDisplay = XOpenDisplay(NULL)) == NULL) {
        __mvSetErrorDetail("cannot open the X display");
        return fail(MV_ERR_NO_VISUAL);
    }
    Display *display = m->xDisplay;
    if ((m->xPixmap == 0 || m->glxPixmap == 0 || m->glxContext == NULL ||
         m->pixmapWidth < W || m->pixmapHeight < H) &&
        create_offscreen(m, display, frame) != 0)
        return -1;
    /* The caller's context comes back afterwards, on its own connection. */
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    Display *callerDisplay = glXGetCurrentDisplay();
    if (!glXMakeCurrent(display, (GLXDrawable)m->glxPixmap, (GLXContext)m->glxContext))
        return fail(MV_ERR_MAKE_CURRENT);
    drain_errors();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int rc = 0;
    if (_mvMV_RenderToGLIn(m, time, ts, 0, frame) == 0) {
        rc = read_back(frame, buffer, F);
    } else if (__mvGetErrno() == MV_ERR_NOTHING_RENDERED) {
        memset(buffer, 0, dmImageFrameSize(F));
        __mvSetErrno(kept);
    } else {
        rc = -1;
    }
    glFinish();
    if (rc == 0 && glGetError() != GL_NO_ERROR) {
        drain_errors();
        rc = fail(MV_ERR_GL_RENDER);
    }
    if (context && callerDisplay)
        glXMakeCurrent(callerDisplay, drawable, context);
    else
        glXMakeCurrent(display, None, NULL);
    return rc;
}

static int render_offscreen(mvMovie m, int64_t time, int32_t ts, void *buffer, mvParams *F)
{
    int W = dmParamsGetInt(F, "DM_IMAGE_WIDTH"), H = dmParamsGetInt(F, "DM_IMAGE_HEIGHT");
    if (W < 1 || H < 1)
        return 0;
    const int frame[4] = {0, 0, W, H};
    pthread_mutex_lock(&offscreen_lock);
    int rc = render_offscreen_locked(m, time, ts, buffer, F, frame);
    pthread_mutex_unlock(&offscreen_lock);
    return rc;
}

/* Into a caller's image buffer */

int __mvMV_RenderToImageBuffer(mvMovie m, int64_t time, int32_t ts, void *buffer, mvParams *F)
{
    if (m == NULL)
        return fail(MV_ERR_BAD_ID);
    if (F == NULL || buffer == NULL)
        return fail(MV_ERR_BAD_ARG);
    int64_t duration = __mvMV_GetDuration(m, ts);
    if (duration != 0 && time >= duration)
        return fail(MV_ERR_TIME_RANGE);
    if (!dmParamsIsPresent(F, "DM_IMAGE_WIDTH") || !dmParamsIsPresent(F, "DM_IMAGE_HEIGHT"))
        return fail(MV_ERR_BAD_ARG);
    int count = 0;
    mvTrack only = NULL;
    for (int i = 0; i < __mvMV_GetNumTracks(m); i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) == 0 && __mvT_GetEnable(t) &&
            __mvT_GetMedium(t) == MV_MEDIUM_IMAGE) {
            if (count++ == 0)
                only = t;
        }
    }
    if (count == 0) {
        memset(buffer, 0, dmImageFrameSize(F));
        return 0;
    }
    /* One simple track: straight from it, no drawing needed, placed as in
     * a display rectangle of the buffer's size (the movie's own is left
     * alone: a player may be painting the movie meanwhile). */
    if (count == 1 && !__mvMV_IsMPEG1(m) && __mvIT_IsTrackSimple(only)) {
        int frame[4] = {0, 0, dmParamsGetInt(F, "DM_IMAGE_WIDTH"),
                        dmParamsGetInt(F, "DM_IMAGE_HEIGHT")};
        return _mvIT_RenderToImageBufferIn(only, time, ts, buffer, F, frame);
    }
    return render_offscreen(m, time, ts, buffer, F);
}
