/* View geometry and painting of players, window resize, the GL lock and
 * the capability flags. */
#include "movie/playback/player.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/playback/shared_arena.h"

#include <GL/gl.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>

/* Works out where a movie's picture sits inside a player's view, and paints the picture and the
   background around it through GLX. Commands reach __mvPBmain_ViewCommand, which changes the
   player's fields under view_lock, drops that lock and then repaints. Painting takes the GL
   semaphore, makes the player's context current, draws, and gives both up again. A window resize
   sets the projection first, then walks the players to update those shown in that window. */
int32_t __mvPB_HasRGB, __mvPB_HasPelGraphics, __mvPB_GrabGLStatus;

/* Guards the making and freeing of gl_sem, so that two first callers cannot each make one. */
static pthread_mutex_t gl_make_lock = PTHREAD_MUTEX_INITIALIZER;
static sgSema *gl_sem;

/* Returns 0 at once when the semaphore already exists, so it may be called before every grab. */
int __mvPB_InitGLLock(void)
{
    pthread_mutex_lock(&gl_make_lock);
    int rc = 0;
    if (gl_sem == NULL) {
        sgArena *arena;
        if (__mvPB_GetSharedArena(&arena) != 0) {
            rc = -1;
        } else if ((gl_sem = usnewsema(arena, 1)) == NULL) {
            /* If errno is still zero after the failure, ENOMEM is recorded, so the caller never
               finds a failure with no error. */
            __mvSetErrno(errno ? errno : ENOMEM);
            rc = -1;
        }
    }
    pthread_mutex_unlock(&gl_make_lock);
    return rc;
}

void __mvPB_DestroyGLLock(void)
{
    pthread_mutex_lock(&gl_make_lock);
    if (gl_sem) {
        sgArena *arena = NULL;
        __mvPB_GetSharedArena(&arena);
        usfreesema(gl_sem, arena);
        gl_sem = NULL;
    }
    pthread_mutex_unlock(&gl_make_lock);
}

/* The semaphore starts at 1 and knows no owner: a thread that grabs twice waits for itself.
   Painting waits too until mvReleaseOpenGL is called. uspsema reports success as 1, turned into 0
   here. */
int mvGrabOpenGL(void)
{
    if (__mvPB_InitGLLock() != 0)
        return -1;
    return uspsema(gl_sem) == 1 ? 0 : -1;
}

int mvReleaseOpenGL(void) { return gl_sem && usvsema(gl_sem) == 0 ? 0 : -1; }
int mvGrabVambGL(void) { return 0; }
int mvReleaseVambGL(void) { return 0; }
int mvResizeWindow(mvMovie movie)
{
    (void)movie;
    return 0;
}

static void gl_lock(void)
{
    if (gl_sem)
        uspsema(gl_sem);
}

static void gl_unlock(void)
{
    if (gl_sem)
        usvsema(gl_sem);
}

/* There is no hardware inventory to walk: RGB drawing is always there. */
void __mvPB_ProbeGraphics(void)
{
    __mvPB_HasRGB = 1;
    __mvPB_HasPelGraphics = 0;
}

/* ---- Geometry ------------------------------------------------------------ */

/* The window, view, frame and background fields are written by the main
 * thread's commands and read by the application's getters: both hold
 * view_lock, so that a getter reads what one command left, whole.  The
 * main thread's own reads (painting) take no lock.  Held around field
 * copies only, never around GL or a post. */
static pthread_mutex_t view_lock = PTHREAD_MUTEX_INITIALIZER;

void _mvPB_LockView(int on)
{
    if (on)
        pthread_mutex_lock(&view_lock);
    else
        pthread_mutex_unlock(&view_lock);
}

/* The smaller ratio wins, so the whole movie fits with its shape kept. A 320x120 movie in a
   640x480 view gives 2 and 4, hence 2. */
double __mvPBapi_CalcZoom(mvPlayer *p, int width, int height)
{
    /* A movie without a picture size would divide by zero; it gets a zoom of 1. */
    if (p->movieWidth <= 0 || p->movieHeight <= 0)
        return 1.0;
    double zx = (double)width / p->movieWidth, zy = (double)height / p->movieHeight;
    return zx < zy ? zx : zy;
}

/* Centres the frame in the view, then shifts it by x and y. With view width 400, frame width 320
   and x 10: 200 + 10 - 160 = 50. A frame wider than the view gets a negative offset, cropping both
   sides evenly. The view and frame sizes must be set beforehand. */
void __mvPBapi_CalcActualOrigin(mvPlayer *p, int x, int y)
{
    p->frameX = (int16_t)((uint16_t)p->viewWidth / 2 + x - (uint16_t)p->frameWidth / 2);
    p->frameY = (int16_t)((uint16_t)p->viewHeight / 2 + y - (uint16_t)p->frameHeight / 2);
}

/* ---- Painting ------------------------------------------------------------ */

static int bind_context(mvPlayer *p)
{
    if (p->display == NULL || p->glContext == NULL)
        return 0;
    return glXMakeCurrent(p->display, p->window, p->glContext) == True;
}

static void unbind_context(mvPlayer *p)
{
    /* A GLX context can be current in only one thread at a time, so it is let go after each use. */
    glXMakeCurrent(p->display, None, NULL);
    XSync(p->display, False);
}

void __mvPBmain_PaintBackground(mvPlayer *p)
{
    gl_lock();
    if (bind_context(p)) {
        glColor3ub((GLubyte)p->bgRed, (GLubyte)p->bgGreen, (GLubyte)p->bgBlue);
        int vx0 = p->viewX, vy0 = p->viewY, vx1 = p->viewX + p->viewWidth,
            vy1 = p->viewY + p->viewHeight;
        int fx0 = p->frameX, fy0 = p->frameY, fx1 = p->frameX + p->frameWidth,
            fy1 = p->frameY + p->frameHeight;
        /* Only the strips of the view outside the frame are filled, leaving the picture untouched.
           A view 400 wide with a 320 wide frame at 40 gets strips 0-40 and 360-400. A frame
           covering the view gets none. */
        if (fx0 - vx0 > 0)
            glRecti(vx0, vy0, fx0, vy1);
        if (vx1 - fx1 > 0)
            glRecti(fx1, vy0, vx1, vy1);
        if (vy1 - fy1 > 0)
            glRecti(vx0, fy1, vx1, vy1);
        if (fy0 - vy0 > 0)
            glRecti(vx0, vy0, vx1, fy0);
        glFlush();
        unbind_context(p);
    }
    gl_unlock();
}

void __mvPBmain_PaintFrame(mvPlayer *p)
{
    if (!__mvPB_FrameDisplayFlag)
        return;
    gl_lock();
    if (bind_context(p)) {
        mvRect r = {p->frameX, p->frameY, p->frameX + p->frameWidth,
                    p->frameY + p->frameHeight};
        /* The movie's rectangle tells the application where the frame is;
         * the frame is drawn in r itself, whatever another thread sets. */
        mvSetMovieRect(p->movie, r);
        const int frame[4] = {r.x0, r.y0, r.x1, r.y1};
        int rc = -1;
        int64_t time;
        int32_t scale;
        if (p->videoEnabled) {
            if (_mvPB_FrameTime(p, p->shownFrame, &time, &scale) == 0)
                rc = _mvMV_RenderToGLIn(p->movie, time, scale, 1, frame);
            else
                __mvSetErrno(MV_ERR_NOTHING_RENDERED);
        }
        /* With video off or nothing to render, the frame area is filled with the background. Any
           other render error skips the fill and stays set for the caller. */
        if (!p->videoEnabled || (rc != 0 && mvGetErrno() == MV_ERR_NOTHING_RENDERED)) {
            glColor3ub((GLubyte)p->bgRed, (GLubyte)p->bgGreen, (GLubyte)p->bgBlue);
            glRecti(r.x0, r.y0, r.x1, r.y1);
            mvClearErrno();
        }
        glFlush();
        unbind_context(p);
    }
    gl_unlock();
}

void __mvPBmain_Paint(mvPlayer *p)
{
    if (!__mvPB_FrameDisplayFlag)
        return;
    __mvPBmain_PaintBackground(p);
    __mvPBmain_PaintFrame(p);
}

/* The projection of a window of this size on the current context. */
static void window_projection(int width, int height)
{
    /* One unit is one pixel with the origin at the bottom left, so view and frame fields serve
       directly as GL coordinates. */
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glFlush();
}

typedef struct ResizeArgs {
    const char *displayName;
    Window window;
    int width, height;
} ResizeArgs;

static void resize_player(mvPlayer *p, void *arg)
{
    ResizeArgs *a = arg;
    /* Names are compared, not pointers, so a player on another connection to the same display
       still matches. */
    if (p->display == NULL || p->window != a->window ||
        strcmp(DisplayString(p->display), a->displayName) != 0)
        return;
    gl_lock();
    if (bind_context(p)) {
        window_projection(a->width, a->height);
        unbind_context(p);
    }
    gl_unlock();
    _mvPB_LockView(1);
    p->windowWidth = (int16_t)a->width;
    p->windowHeight = (int16_t)a->height;
    _mvPB_LockView(0);
    /* Takes the GL semaphore itself, so it must come after gl_unlock. */
    __mvPBmain_PaintBackground(p);
}

static void resize_window(Display *dpy, Window window, GLXContext ctx)
{
    if (dpy == NULL)
        return;
    XWindowAttributes wa;
    gl_lock();
    if (!XGetWindowAttributes(dpy, window, &wa)) {
        gl_unlock();
        return;
    }
    /* The caller's context may be current in the caller's thread: then
     * only the players' own contexts are set up. */
    __mvPB_TrapXErrors(1);
    if (ctx && glXMakeCurrent(dpy, window, ctx)) {
        window_projection(wa.width, wa.height);
        glXMakeCurrent(dpy, None, NULL);
    }
    /* X errors arrive late; syncing brings them in while the trap is still on. */
    XSync(dpy, False);
    __mvPB_TrapXErrors(0);
    /* Released before the walk, because resize_player takes it again for each match. */
    gl_unlock();
    ResizeArgs a = {DisplayString(dpy), window, wa.width, wa.height};
    __mvPB_ForEachPlayer(resize_player, &a);
}

int __mvPBmain_ViewCommand(int code, mvPlayer *p, const mvPlayArg *arg)
{
    switch (code) {
    case MV_CMD_SET_VIEW_OFFSET:
        _mvPB_LockView(1);
        p->viewX = (int16_t)arg[0].i;
        p->viewY = (int16_t)arg[1].i;
        __mvPBapi_CalcActualOrigin(p, p->viewX, p->viewY);
        _mvPB_LockView(0);
        __mvPBmain_Paint(p);
        break;
    case MV_CMD_SET_VIEW_SIZE:
        _mvPB_LockView(1);
        p->viewWidth = (int16_t)arg[0].i;
        p->viewHeight = (int16_t)arg[1].i;
        /* Order matters: zoom gives the frame size, which gives the origin. A 320x240 movie in a
           640x360 view gets zoom 1.5, frame 480x360 and, without offset, origin 80,0. */
        p->zoom = __mvPBapi_CalcZoom(p, p->viewWidth, p->viewHeight);
        p->frameWidth = (int16_t)(p->movieWidth * p->zoom);
        p->frameHeight = (int16_t)(p->movieHeight * p->zoom);
        __mvPBapi_CalcActualOrigin(p, p->viewX, p->viewY);
        _mvPB_LockView(0);
        __mvPBmain_Paint(p);
        break;
    case MV_CMD_SET_VIEW_BACKGROUND:
        _mvPB_LockView(1);
        p->bgRed = (int16_t)arg[0].i;
        p->bgGreen = (int16_t)arg[1].i;
        p->bgBlue = (int16_t)arg[2].i;
        _mvPB_LockView(0);
        __mvPBmain_Paint(p);
        break;
    case MV_CMD_RESIZE_WINDOW:
        resize_window(arg[0].p, (Window)arg[1].i, arg[2].p);
        break;
    /* Nothing is repainted here; the change shows at the next paint. */
    case MV_CMD_ENABLE_VIDEO: p->videoEnabled = (int32_t)arg[0].i; break;
    case MV_CMD_SHOW_FRAME: {
        /* Lets one paint through even while frame display is off, then restores the flag. */
        int32_t kept = __mvPB_FrameDisplayFlag;
        __mvPB_FrameDisplayFlag = 1;
        __mvPBmain_Paint(p);
        __mvPB_FrameDisplayFlag = kept;
        break;
    }
    default: break;
    }
    return 0;
}
