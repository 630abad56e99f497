/* The public calls that bind a movie to a window and steer its player. */
#include "movie/playback/player.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>

static _Atomic double slow_threshold = 0.5;

double __mvPB_GetSlowThreshold(void) { return slow_threshold; }
void mvSetSlowThreshold(double threshold) { slow_threshold = threshold; }
double mvGetSlowThreshold(void) { return slow_threshold; }
void mvSetFrameDisplay(int flag) { __mvPB_FrameDisplayFlag = flag; }
int mvGetFrameDisplay(void) { return __mvPB_FrameDisplayFlag; }
int __mvPB_GetGrabGLStatus(void) { return __mvPB_GrabGLStatus; }
int __mvPB_SystemHasRGB(void) { return __mvPB_HasRGB; }
int __mvPB_SystemHasPelGraphics(void) { return __mvPB_HasPelGraphics; }

/* ---- X errors ------------------------------------------------------------ */

/* Errors on the players' own connections (a bound window that went away)
 * and inside the engine's own GL set-up on the caller's connection fail
 * that step only; every other error goes to the handler that was there.
 *
 * The handler may run under the GL library's own lock (an error met inside
 * glXMakeCurrent), and under the engine's GL lock: so it takes none of the
 * engine's locks.  The players' connections are kept in a list of their
 * own whose lock is held only to look at the list, never around a call
 * into X or GL. */
static XErrorHandler previous_handler;
static _Thread_local int trapping;
static pthread_once_t handler_once = PTHREAD_ONCE_INIT;

static pthread_mutex_t own_lock = PTHREAD_MUTEX_INITIALIZER;
static Display **own_displays;
static size_t own_count, own_cap;

int __mvPB_WatchXErrors(struct _XDisplay *dpy)
{
    int rc = 0;
    pthread_mutex_lock(&own_lock);
    if (own_count == own_cap) {
        size_t cap = own_cap ? 2 * own_cap : 8;
        Display **d = realloc(own_displays, cap * sizeof *d);
        if (d == NULL) {
            rc = -1;
        } else {
            own_displays = d;
            own_cap = cap;
        }
    }
    if (rc == 0)
        own_displays[own_count++] = dpy;
    pthread_mutex_unlock(&own_lock);
    return rc;
}

void __mvPB_UnwatchXErrors(struct _XDisplay *dpy)
{
    pthread_mutex_lock(&own_lock);
    for (size_t i = 0; i < own_count; i++)
        if (own_displays[i] == dpy) {
            own_displays[i] = own_displays[--own_count];
            break;
        }
    if (own_count == 0) {
        free(own_displays);
        own_displays = NULL;
        own_cap = 0;
    }
    pthread_mutex_unlock(&own_lock);
}

static int is_own_display(Display *dpy)
{
    int own = 0;
    pthread_mutex_lock(&own_lock);
    for (size_t i = 0; i < own_count && !own; i++)
        own = own_displays[i] == dpy;
    pthread_mutex_unlock(&own_lock);
    return own;
}

static int engine_x_error(Display *dpy, XErrorEvent *event)
{
    if (trapping || is_own_display(dpy))
        return 0;
    return previous_handler ? previous_handler(dpy, event) : 0;
}

static void install_handler(void)
{
    XInitThreads();
    previous_handler = XSetErrorHandler(engine_x_error);
}

/* ---- Binding ------------------------------------------------------------- */

int mvBindOpenGLWindow(mvMovie movie, struct _XDisplay *display, unsigned long window,
                       struct __GLXcontextRec *context)
{
    if (movie == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    pthread_once(&handler_once, install_handler);
    if (__mvPB_InitOpenGLPlaybackGlobals() != 0)
        return -1;
    _mvPB_LockBinding(1);
    /* A movie has one player: one it has already ends before the new one
     * starts, so that two players never read its tracks at once.  The old
     * one is gone even when its close failed; the bind tells of itself. */
    (void)_mvPB_CloseMovie(movie);
    mvPlayer *p;
    int rc = __mvPB_Create(&p);
    if (rc == 0) {
        __mvPB_Init(p, movie, display, window, context);
        rc = __mvPB_Open(p);
        if (rc != 0)
            __mvPB_Destroy(p);
    }
    _mvPB_LockBinding(0);
    return rc == 0 ? 0 : -1;
}

/* ---- Calls on a movie's player -------------------------------------------
 *
 * Each call holds the player from its lookup to its last use, so that an
 * unbind in another thread waits until the call is done; a call that comes
 * after the unbind finds no player. */

static int post_to(mvPlayer *p, int code, int nargs, mvPlayArg a0, mvPlayArg a1, mvPlayArg a2)
{
    mvPlayArg args[3] = {a0, a1, a2};
    return __mvPB_PostCommand(code, p, args, nargs);
}

static int post(mvMovie movie, int code, int nargs, mvPlayArg a0, mvPlayArg a1, mvPlayArg a2)
{
    mvPlayer *p = _mvPB_Hold(movie);
    if (p == NULL)
        return -1;
    int rc = post_to(p, code, nargs, a0, a1, a2);
    _mvPB_Release(p);
    return rc;
}

#define I(v) ((mvPlayArg){.i = (v)})
static const mvPlayArg kNone = {.i = 0};

int mvPlay(mvMovie m) { return post(m, MV_CMD_PLAY, 0, kNone, kNone, kNone); }
int mvStop(mvMovie m) { return post(m, MV_CMD_STOP, 0, kNone, kNone, kNone); }
int mvSetCurrentFrame(mvMovie m, int f) { return post(m, MV_CMD_SET_FRAME, 1, I(f), kNone, kNone); }
int mvScrubCurrentFrame(mvMovie m, int f)
{
    return post(m, MV_CMD_SCRUB_FRAME, 1, I(f), kNone, kNone);
}
int mvShowCurrentFrame(mvMovie m) { return post(m, MV_CMD_SHOW_FRAME, 0, kNone, kNone, kNone); }
int mvSetPlayLoopMode(mvMovie m, int v) { return post(m, MV_CMD_LOOP_MODE, 1, I(v), kNone, kNone); }
int mvSetPlayLoopLimit(mvMovie m, int v)
{
    return post(m, MV_CMD_LOOP_LIMIT, 1, I(v), kNone, kNone);
}
int mvSetPlayLoopCount(mvMovie m, int v)
{
    return post(m, MV_CMD_LOOP_COUNT, 1, I(v), kNone, kNone);
}
int mvSetPlayEveryFrame(mvMovie m, int v)
{
    return post(m, MV_CMD_EVERY_FRAME, 1, I(v != 0), kNone, kNone);
}

int mvGetCurrentFrame(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    /* The clock may have stepped past the last frame of a movie whose
     * count the step let it learn (an MPEG-1 stream not scanned at open);
     * its next step brings it back. */
    int v = _mvPB_ClampFrame(p, p->targetFrame);
    _mvPB_Release(p);
    return v;
}

int mvGetPlayLoopMode(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    int v = p->loopMode;
    _mvPB_Release(p);
    return v;
}

int mvGetPlayLoopLimit(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    int v = p->loopLimit;
    _mvPB_Release(p);
    return v;
}

int mvGetPlayLoopCount(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    int v = p->loopCount;
    _mvPB_Release(p);
    return v;
}

int mvGetPlayEveryFrame(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    int v = p->everyFrame;
    _mvPB_Release(p);
    return v;
}

int mvSetStartFrame(mvMovie m, int f)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    p->startFrame = _mvPB_ClampFrame(p, f);
    _mvPB_Release(p);
    return 0;
}

int mvGetStartFrame(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    int f = p->startFrame;
    _mvPB_Release(p);
    return f;
}

int mvSetEndFrame(mvMovie m, int f)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    /* An end past the last frame is the last frame, as after a refresh;
     * while the count is not known it stays, to the end. */
    p->endFrame = _mvPB_ClampFrame(p, f);
    _mvPB_Release(p);
    return 0;
}

int mvGetEndFrame(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 0;
    int f = p->endFrame;
    _mvPB_Release(p);
    return f;
}

/* The movie's own copy of a play setting: with a player, the command
 * writes it with the player's, so that setters of several threads leave the
 * two alike; without, it is written here, and a bind that reads it
 * meanwhile gives its player the value before showing it.  Either way the
 * call waits for no bind or unbind: it posts only to a player it holds. */
static int post_setting(mvMovie m, int code, mvPlayArg value,
                        int (*set_movie)(mvMovie m, mvPlayArg value))
{
    _mvPB_LockCopies(1);
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL) {
        int rc = set_movie(m, value);
        if (__mvPB_PlaybackListInitialized())
            rc = -1;
        _mvPB_LockCopies(0);
        return rc;
    }
    _mvPB_LockCopies(0);
    int rc = __mvPB_PostCommand(code, p, &value, 1);
    _mvPB_Release(p);
    return rc;
}

static int set_movie_speed(mvMovie m, mvPlayArg value)
{
    return __mvMV_SetPlaySpeed(m, value.d);
}

static int set_movie_audio(mvMovie m, mvPlayArg value)
{
    return __mvMV_SetEnableAudio(m, (int)value.i);
}

int mvSetPlaySpeed(mvMovie m, double speed)
{
    if (m == NULL || !isfinite(speed)) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        return -1;
    }
    return post_setting(m, MV_CMD_SPEED, (mvPlayArg){.d = speed}, set_movie_speed);
}

double mvGetPlaySpeed(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL) {
        _mvPB_LockCopies(1);
        double speed = __mvMV_GetPlaySpeed(m);
        _mvPB_LockCopies(0);
        return speed;
    }
    double speed = p->speed;
    _mvPB_Release(p);
    return speed;
}

int mvGetActualFrameRate(mvMovie m, double *rate)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    double measured = p->actualRate;
    _mvPB_Release(p);
    if (!(measured > -1.0))
        return -1;
    *rate = measured;
    return 0;
}

int mvSetEnableAudio(mvMovie m, int flag)
{
    if (m == NULL)
        return -1;
    return post_setting(m, MV_CMD_ENABLE_AUDIO, I(flag), set_movie_audio);
}

int mvGetEnableAudio(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL) {
        _mvPB_LockCopies(1);
        int flag = __mvMV_GetEnableAudio(m);
        _mvPB_LockCopies(0);
        return flag;
    }
    int flag = p->audioEnabled;
    _mvPB_Release(p);
    return flag;
}

int __mvSetEnableVideo(mvMovie m, int flag)
{
    if (!__mvPB_PlaybackListInitialized())
        return 0;
    return post(m, MV_CMD_ENABLE_VIDEO, 1, I(flag), kNone, kNone);
}

int __mvGetEnableVideo(mvMovie m)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return 1;
    int flag = p->videoEnabled;
    _mvPB_Release(p);
    return flag;
}

int mvSetMoviePlayVolume(mvMovie m, float volume) { return __mvMV_SetPlayVolume(m, volume); }
float mvGetMoviePlayVolume(mvMovie m) { return __mvMV_GetPlayVolume(m); }

int mvSetPrimaryAudio(mvMovie m)
{
    if (m == (mvMovie)(intptr_t)MV_PB_NO_PRIMARY_AUDIO) {
        __mvPB_SetPrimaryAudio(m);
        return 0;
    }
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    int rc = -1;
    if (p->hasAudio) {
        __mvPB_SetPrimaryAudio(m);
        int quiet = ALsetthreadquiet(1);
        long pv[2] = {AL_PARAM_OUTPUT_RATE, (long)p->deviceRate};
        ALsetparams(AL_DEVICE, pv, 2);
        ALsetthreadquiet(quiet);
        rc = 0;
    }
    _mvPB_Release(p);
    return rc;
}

mvMovie mvGetPrimaryAudio(void) { return __mvPB_GetPrimaryAudio(); }

int mvSetViewSize(mvMovie m, int width, int height)
{
    return post(m, MV_CMD_SET_VIEW_SIZE, 2, I(width), I(height), kNone);
}

int mvGetViewSize(mvMovie m, int *width, int *height)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    _mvPB_LockView(1);
    *width = p->viewWidth;
    *height = p->viewHeight;
    _mvPB_LockView(0);
    _mvPB_Release(p);
    return 0;
}

int mvQueryViewSize(mvMovie m, int width, int height, int *outWidth, int *outHeight)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    float zoom = (float)__mvPBapi_CalcZoom(p, width, height);
    *outWidth = (int)((float)p->movieWidth * zoom);
    *outHeight = (int)((float)p->movieHeight * zoom);
    _mvPB_Release(p);
    return 0;
}

int mvSetViewOffset(mvMovie m, int x, int y, int lowerLeft)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    if (!lowerLeft) {
        _mvPB_LockView(1);
        y = p->windowHeight - y - p->viewHeight;
        _mvPB_LockView(0);
    }
    int rc = post_to(p, MV_CMD_SET_VIEW_OFFSET, 3, I(x), I(y), I(lowerLeft));
    _mvPB_Release(p);
    return rc;
}

int mvGetViewOffset(mvMovie m, int *x, int *y, int lowerLeft)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    _mvPB_LockView(1);
    *x = p->viewX;
    *y = lowerLeft ? p->viewY : p->windowHeight - p->viewY - p->viewHeight;
    _mvPB_LockView(0);
    _mvPB_Release(p);
    return 0;
}

int mvQueryViewOffset(mvMovie m, int x, int y, int *outX, int *outY, int lowerLeft)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    _mvPB_LockView(1);
    *outX = (uint16_t)p->viewWidth / 2 + x - (uint16_t)p->frameWidth / 2;
    *outY = (uint16_t)p->viewHeight / 2 + y - (uint16_t)p->frameHeight / 2;
    if (!lowerLeft)
        *outY = p->windowHeight - *outY - p->frameHeight;
    _mvPB_LockView(0);
    _mvPB_Release(p);
    return 0;
}

int mvSetViewBackground(mvMovie m, unsigned short red, unsigned short green,
                        unsigned short blue)
{
    return post(m, MV_CMD_SET_VIEW_BACKGROUND, 3, I(red), I(green), I(blue));
}

int mvGetViewBackground(mvMovie m, unsigned short *red, unsigned short *green,
                        unsigned short *blue)
{
    mvPlayer *p = _mvPB_Hold(m);
    if (p == NULL)
        return -1;
    _mvPB_LockView(1);
    *red = (unsigned short)p->bgRed;
    *green = (unsigned short)p->bgGreen;
    *blue = (unsigned short)p->bgBlue;
    _mvPB_LockView(0);
    _mvPB_Release(p);
    return 0;
}

int mvResizeOpenGLWindow(struct _XDisplay *display, unsigned long window,
                         struct __GLXcontextRec *context)
{
    if (!__mvPB_IsInitialized())
        return -1;
    mvPlayArg args[3] = {{.p = display}, {.i = (int64_t)window}, {.p = context}};
    return __mvPB_PostCommand(MV_CMD_RESIZE_WINDOW, NULL, args, 3);
}

void __mvPB_TrapXErrors(int on) { trapping = on; }
