/* Players: their life, the frame clock, the audio/timer thread, the device
 * rate, speed and looping, and the slow-play measurement. */
#define _GNU_SOURCE
#include "movie/playback/player.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"
#include "movie/playback/shared_arena.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

/* The pause gate is taken by whichever of the main thread and the
 * audio/timer thread raises audio halted or freeze request first; this lock
 * makes "take the gate and raise the flag" one step, so that both never
 * wait on the gate at once (engine.c gives the order of all the locks). */
static pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;

/* The audio library reports nothing of the engine's port calls and sound
 * writes: they are made quiet on the thread that makes them
 * (ALsetthreadquiet), so that the handler an application installed stays
 * installed, and keeps hearing of its own calls, whatever players run. */

static int sys_fail(void)
{
    __mvSetErrno(errno ? errno : ENOMEM);
    return -1;
}

static int64_t ticks_now(void)
{
    struct tms t;
    return (int64_t)times(&t);
}

static double audio_rate(mvPlayer *p) { return mvGetAudioRate(p->audioTrack); }

/* ---- Life ------------------------------------------------------------- */

static GLXContext own_context(Display *dpy, Window window)
{
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, window, &wa))
        return NULL;
    XVisualInfo tmpl = {.visualid = XVisualIDFromVisual(wa.visual)};
    int n = 0;
    XVisualInfo *vi = XGetVisualInfo(dpy, VisualIDMask, &tmpl, &n);
    if (vi == NULL)
        return NULL;
    GLXContext ctx = glXCreateContext(dpy, vi, NULL, True);
    XFree(vi);
    return ctx;
}

void __mvPB_Init(mvPlayer *p, mvMovie movie, Display *display, Window window,
                 GLXContext context)
{
    /* The record may be linked already: the engine threads walk the list
     * (links and working-set flags) while it is cleared, and a close looks
     * for the records of its movie. */
    __mvPB_LockList(1);
    mvPlayer *prev = p->prev, *next = p->next;
    int32_t id = p->id;
    memset(p, 0, sizeof *p);
    p->id = id;
    p->prev = prev;
    p->next = next;
    p->movie = movie;
    __mvPB_LockList(0);
    p->imageRate = 0.0f;
    __mvPB_ClearInstrument(p);
    p->targetFrame = 0;
    p->startFrame = 0;
    p->endFrame = MV_PB_END_OF_MOVIE;
    p->shownFrame = -1;
    p->preparedFrame = -1;
    p->audioEnabled = 1;
    p->videoEnabled = 1;
    p->speed = 1.0;
    p->timerFD = p->decodeFD = p->frameReadyFD = -1;
    p->window = window;
    p->callerContext = context;
    if (display) {
        p->display = XOpenDisplay(DisplayString(display));
        if (p->display && __mvPB_WatchXErrors(p->display) != 0) {
            XCloseDisplay(p->display);
            p->display = NULL;
        }
        XWindowAttributes wa;
        if (p->display && XGetWindowAttributes(p->display, window, &wa)) {
            p->windowWidth = (int16_t)wa.width;
            p->windowHeight = (int16_t)wa.height;
            p->glContext = own_context(p->display, window);
        }
    }
    p->bgRed = p->bgGreen = p->bgBlue = 170;
    p->zoom = 1.0;
}

static int new_pollable(sgArena *arena, sgSema **s, int32_t *fd)
{
    if (*s)
        return 0;
    if ((*s = usnewpollsema(arena, 0)) == NULL)
        return sys_fail();
    if ((*fd = usopenpollsema(*s, 0600)) < 0) {
        int err = errno;
        usfreepollsema(*s, arena);
        *s = NULL;
        errno = err;
        return sys_fail();
    }
    return 0;
}

static void audio_thread(void *arg);

int __mvPB_Open(mvPlayer *p)
{
    sgArena *arena;
    p->loopMode = mvGetLoopMode(p->movie);
    _mvPB_LockCopies(1);
    int audio = __mvMV_GetEnableAudio(p->movie);
    double speed = __mvMV_GetPlaySpeed(p->movie);
    _mvPB_LockCopies(0);
    p->audioEnabled = audio;
    p->speed = speed;
    p->mpeg1 = mvGetFileFormat(p->movie) == MV_FORMAT_MPEG1;
    __mvPB_UpdateMovieData(p);
    int rect[4] = {0, 0, 0, 0};
    mvGetMovieRect(p->movie, rect);
    p->movieWidth = rect[2] - rect[0];
    p->movieHeight = rect[3] - rect[1];
    p->viewWidth = p->frameWidth = (int16_t)p->movieWidth;
    p->viewHeight = p->frameHeight = (int16_t)p->movieHeight;
    if (__mvPB_GetSharedArena(&arena) != 0)
        return -1;
    errno = 0;
    if (new_pollable(arena, &p->decodeSema, &p->decodeFD) != 0 ||
        new_pollable(arena, &p->frameReadySema, &p->frameReadyFD) != 0)
        return -1;
    int rc = new_pollable(arena, &p->timerSema, &p->timerFD);
    if (rc == 0 && p->pauseSema == NULL && (p->pauseSema = usnewsema(arena, 0)) == NULL)
        rc = sys_fail();
    if (rc == 0) {
        p->atGate = 1; /* it starts by waiting there for the first Play */
        p->audioProc = sproc(audio_thread, 127, p);
        if (p->audioProc < 0) {
            p->audioProc = 0;
            rc = sys_fail();
        } else {
            while (p->audioThreadId == 0)
                __mvPB_Nap();
        }
    }
    if (rc == 0)
        rc = __mvPB_PostCommand(MV_CMD_ADD_PLAYER, p, NULL, 0);
    if (rc != 0) {
        int err = mvGetErrno();
        __mvPB_Close(p);
        __mvSetErrno(err);
        return -1;
    }
    /* A setter that came meanwhile found no player and set the movie's
     * copy only: the player takes it before it is shown, and is shown
     * while no setter can come between. */
    for (;;) {
        _mvPB_LockCopies(1);
        int nowAudio = __mvMV_GetEnableAudio(p->movie);
        double nowSpeed = __mvMV_GetPlaySpeed(p->movie);
        if (nowAudio == audio && nowSpeed == speed) {
            _mvPB_Show(p);
            _mvPB_LockCopies(0);
            return 0;
        }
        _mvPB_LockCopies(0);
        if (nowSpeed != speed)
            __mvPB_PostCommand(MV_CMD_SPEED, p, &(mvPlayArg){.d = nowSpeed}, 1);
        if (nowAudio != audio)
            __mvPB_PostCommand(MV_CMD_ENABLE_AUDIO, p, &(mvPlayArg){.i = nowAudio}, 1);
        audio = nowAudio;
        speed = nowSpeed;
    }
}

static int free_buffer(mvPlayer *p)
{
    int rc = 0;
    if (p->audioBuffer) {
        if (munlock(p->audioBuffer, p->audioBufferSize) != 0 && errno != ENOMEM)
            rc = sys_fail();
        free(p->audioBuffer);
    }
    p->audioBuffer = NULL;
    p->audioBufferSize = 0;
    return rc;
}

/* Ends the audio/timer thread cooperatively: the quit flag, its stop
 * descriptor (it sleeps on it), the gate opened, and the port closed under
 * a write that waits for room (the write then returns); then the join.
 * Nothing opens a port between the close and the join: ports are opened
 * by the one application thread that posts, which is here. */
static void stop_audio_thread(mvPlayer *p)
{
    if (p->audioProc <= 0)
        return;
    p->quit = 1;
    sprocstop(p->audioProc);
    if (p->pauseSema)
        usvsema(p->pauseSema);
    if (p->port) {
        int quiet = ALsetthreadquiet(1);
        ALcloseport(p->port);
        ALsetthreadquiet(quiet);
    }
    sprocjoin(p->audioProc);
    p->audioProc = 0;
    p->port = NULL;
}

int __mvPB_Close(mvPlayer *p)
{
    int rc = 0;
    if (p->playing && p->inMainSet)
        __mvPB_PostCommand(MV_CMD_STOP, p, NULL, 0);
    if (p->inMainSet)
        __mvPB_PostCommand(MV_CMD_REMOVE_PLAYER, p, NULL, 0);
    if (__mvPB_PrimaryAudio == p->movie)
        __mvPB_PrimaryAudio = (mvMovie)(intptr_t)MV_PB_NO_PRIMARY_AUDIO;
    /* The audio/timer thread uses the port, buffer and semaphores: it
     * ends before they go. */
    stop_audio_thread(p);
    if (p->portParams) {
        dmParamsDestroy(p->portParams);
        p->portParams = NULL;
    }
    if (p->port) {
        int quiet = ALsetthreadquiet(1);
        ALcloseport(p->port);
        ALsetthreadquiet(quiet);
        p->port = NULL;
    }
    if (free_buffer(p) != 0)
        rc = -1;
    sgArena *arena = NULL;
    __mvPB_GetSharedArena(&arena);
    sgSema **polls[] = {&p->timerSema, &p->decodeSema, &p->frameReadySema};
    for (size_t i = 0; i < sizeof polls / sizeof polls[0]; i++)
        if (*polls[i]) {
            if (usclosepollsema(*polls[i]) != 0)
                rc = sys_fail();
            usfreepollsema(*polls[i], arena);
            *polls[i] = NULL;
        }
    p->timerFD = p->decodeFD = p->frameReadyFD = -1;
    if (p->pauseSema) {
        usfreesema(p->pauseSema, arena);
        p->pauseSema = NULL;
    }
    if (p->display) {
        if (p->glContext)
            glXDestroyContext(p->display, p->glContext);
        XCloseDisplay(p->display);
        /* Closing can still report errors of the window that went away. */
        __mvPB_UnwatchXErrors(p->display);
        p->display = NULL;
        p->glContext = NULL;
    }
    return rc;
}

int __mvPB_MovieHasAudio(mvPlayer *p) { return p->hasAudio; }
mvMovie __mvPB_GetPrimaryAudio(void) { return __mvPB_PrimaryAudio; }
void __mvPB_SetPrimaryAudio(mvMovie movie) { __mvPB_PrimaryAudio = movie; }

/* ---- Sound format, port and device rate -------------------------------- */

static long al_sample_format(int format)
{
    switch (format) {
    case 403: return AL_FORMAT_FLOAT;
    case 404: return AL_FORMAT_DOUBLE;
    default: return AL_FORMAT_INTEGER;
    }
}

static int open_audio_port(mvPlayer *p)
{
    int quiet = ALsetthreadquiet(1);
    int rc = -1;
    int channels = dmParamsGetInt(p->portParams, "DM_AUDIO_CHANNELS");
    size_t frameSize = dmAudioFrameSize(p->portParams);
    ALconfig config = ALnewconfig();
    if (config && channels > 0) {
        long width = (long)frameSize / channels;
        long queue = channels * 4000L;
        if (p->audioFramesPerFrame + 2 > queue)
            queue = p->audioFramesPerFrame + 2;
        if (queue > channels * 131000L)
            queue = channels * 131000L;
        char name[32];
        snprintf(name, sizeof name, "movi%d:%d", (int)p->audioThreadId, (int)p->id);
        if (ALsetwidth(config, width) == 0 && ALsetchannels(config, channels) == 0 &&
            ALsetsampfmt(config,
                         al_sample_format(dmParamsGetEnum(p->portParams, "DM_AUDIO_FORMAT"))) ==
                0 &&
            ALsetqueuesize(config, queue) == 0) {
            p->port = ALopenport(name, "w", config);
            if (p->port && ALsetfillpoint(p->port, 0) == 0)
                rc = 0;
        }
    }
    if (rc != 0)
        sys_fail();
    if (config)
        ALfreeconfig(config);
    ALsetthreadquiet(quiet);
    return rc;
}

static void close_port(mvPlayer *p)
{
    if (p->port) {
        int quiet = ALsetthreadquiet(1);
        ALcloseport(p->port);
        ALsetthreadquiet(quiet);
        p->port = NULL;
    }
}

static int update_audio_params(mvPlayer *p)
{
    int reopen = 0;
    if (p->portParams == NULL) {
        if (dmParamsCreate(&p->portParams) != 0) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        reopen = 1;
    } else {
        mvParams *track = mvGetParams(p->audioTrack);
        int oldChannels = dmParamsGetInt(p->portParams, "DM_AUDIO_CHANNELS");
        int oldWidth = dmParamsGetInt(p->portParams, "DM_AUDIO_WIDTH");
        int channels = dmParamsGetInt(track, "DM_AUDIO_CHANNELS");
        int width = dmParamsGetInt(track, "DM_AUDIO_WIDTH");
        if (p->port && channels == oldChannels && width != oldWidth) {
            int quiet = ALsetthreadquiet(1);
            ALconfig c = ALgetconfig(p->port);
            if (c) {
                ALsetwidth(c, width / 8 > 0 ? width / 8 : 1);
                ALsetconfig(p->port, c);
                ALfreeconfig(c);
            }
            ALsetthreadquiet(quiet);
        } else if (channels != oldChannels) {
            reopen = 1;
        }
    }
    dmParamsCopyAllElems(mvGetParams(p->audioTrack), p->portParams);
    p->deviceRate = dmParamsGetFloat(p->portParams, "DM_AUDIO_RATE");
    if (dmParamsGetEnum(p->portParams, "DM_AUDIO_FORMAT") == DM_AUDIO_UNSIGNED)
        dmParamsSetEnum(p->portParams, "DM_AUDIO_FORMAT", DM_AUDIO_TWOS_COMPLEMENT);
    if (dmParamsGetInt(p->portParams, "DM_AUDIO_CHANNELS") <= 0 ||
        dmAudioFrameSize(p->portParams) == 0 || p->deviceRate <= 0.0)
        p->hasAudio = 0;
    if (reopen) {
        close_port(p);
        return open_audio_port(p);
    }
    return p->port ? 0 : -1;
}

int __mvPB_SetDeviceRate(double r)
{
    static const struct {
        double above;
        int rate;
    } steps[] = {{46009, 48000}, {37566, 44100}, {26563, 32000}, {18783, 22050},
                 {13282, 16000}, {9391, 11025}};
    int rate = 8000;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++)
        if (r > steps[i].above) {
            rate = steps[i].rate;
            break;
        }
    long pv[2] = {AL_PARAM_OUTPUT_RATE, rate};
    if (ALsetparams(AL_DEVICE, pv, 2) != 0)
        return sys_fail();
    return rate;
}

double __mvPB_GetDeviceRate(double wanted)
{
    long pv[8] = {AL_PARAM_OUTPUT_RATE, 0, 20, 0, AL_PARAM_INPUT_RATE, 0, 0, 0};
    double rate = wanted;
    if (ALgetparams(AL_DEVICE, pv, 8) == 0) {
        long out = pv[1], alt = pv[3], in = pv[5], src = pv[7];
        int use_alt = out == -2 || (out == -1 && (in == -2 || src == 2));
        if (out > 0) {
            rate = (double)out;
        } else if (use_alt) {
            if (ALgetdefault(AL_DEVICE, 20) >= 0 && alt > 0)
                rate = (double)alt;
        } else if (out == -1 && in > 0) {
            rate = (double)in;
        }
    }
    if (rate == wanted || (rate * 0.95 <= wanted && wanted <= rate * 1.05))
        return wanted;
    return rate;
}

int __mvPB_AudioDeviceBusy(mvPlayer *p)
{
    long pv[2] = {8, 0};
    if (ALgetparams(AL_DEVICE, pv, 2) != 0)
        return 0;
    return p->port ? pv[1] >= 2 : pv[1] > 0;
}

/* A frame's sound stretched for a slow speed takes at most this many bytes:
 * slower than that, the player plays without sound, its clock keeping time
 * by sleeping as for a movie without sound. */
enum { MV_PB_SLOW_SOUND_BYTES = 8 << 20 };

/* The bytes one frame of sound takes converted to a port rate. */
static double sound_bytes(mvPlayer *p, double portRate)
{
    double trackRate = audio_rate(p);
    if (trackRate <= 0.0)
        return 0.0;
    return (double)dmAudioFrameSize(p->portParams) * (p->audioFramesPerFrame + 1) * portRate /
           trackRate;
}

/* Makes the buffer big enough for one frame of sound at the port rate. */
static int ensure_audio_buffer(mvPlayer *p)
{
    double want = sound_bytes(p, dmParamsGetFloat(p->portParams, "DM_AUDIO_RATE"));
    if (!(want < 4294967295.0))
        return __mvSetErrno(MV_ERR_NO_MEMORY), -1;
    uint32_t bytes = (uint32_t)want;
    if (bytes <= p->audioBufferSize)
        return 0;
    if (free_buffer(p) != 0)
        return -1;
    void *b = calloc(1, bytes);
    if (b == NULL)
        return __mvSetErrno(MV_ERR_NO_MEMORY), -1;
    mlock(b, bytes); /* best effort: a page fault costs time, not data */
    p->audioBuffer = b;
    p->audioBufferSize = bytes;
    return 0;
}

/* The speed's size, read once (the main thread may set it meanwhile). */
static double speed_size(const mvPlayer *p)
{
    double s = p->speed;
    return fabs(s);
}

int __mvPB_UpdateSpeed(mvPlayer *p)
{
    if (!p->hasAudio || p->portParams == NULL)
        return 0;
    double s = speed_size(p);
    if (s == 0.0)
        return 0; /* speed 0 plays no sound */
    double rate = p->deviceRate / s;
    /* A speed below 1 whose sound would not fit the bound plays silent;
     * the port rate and the buffer stay as they were. */
    p->silentSpeed = s < 1.0 && !(sound_bytes(p, rate) <= MV_PB_SLOW_SOUND_BYTES);
    if (p->silentSpeed)
        return 0;
    dmParamsSetFloat(p->portParams, "DM_AUDIO_RATE", rate);
    return ensure_audio_buffer(p);
}

int __mvPB_SetSampleRate(mvPlayer *p)
{
    if (p->port == NULL)
        return 0;
    double r = audio_rate(p);
    mvMovie primary = __mvPB_PrimaryAudio;
    int none = primary == (mvMovie)(intptr_t)MV_PB_NO_PRIMARY_AUDIO;
    if (primary == p->movie || (none && !__mvPB_AudioDeviceBusy(p))) {
        __mvPB_SetDeviceRate(r);
        p->deviceRate = r;
        p->rateSetByPlayer = 1;
    } else if (none && p->rateChosen && p->rateSetByPlayer) {
        __mvPB_SetDeviceRate(r);
        p->deviceRate = r;
    } else {
        p->deviceRate = __mvPB_GetDeviceRate(r);
        p->rateSetByPlayer = 0;
    }
    p->rateChosen = 1;
    return __mvPB_UpdateSpeed(p);
}

/* ---- Speed and the slow-play check --------------------------------------- */

void __mvPB_CalcDelayFromSpeed(mvPlayer *p)
{
    double s = speed_size(p);
    if (s == 0.0 || p->imageRate <= 0.0f) {
        p->frameDelay = 0; /* no clock: nothing advances */
        return;
    }
    /* At least a microsecond, and at most what the field holds (about 36
     * minutes a frame, at a speed that shows nothing move anyway). */
    double us = (1.0 / p->imageRate) * 1000000.0 / s + 0.5;
    p->frameDelay = us < 1.0 ? 1 : us < (double)INT32_MAX ? (int32_t)us : INT32_MAX;
}

int __mvPB_CalcSamplesFromSpeed(mvPlayer *p, double n)
{
    double s = speed_size(p);
    if (s == 0.0)
        return 0;
    double samples = rint(n) / s;
    return samples >= (double)INT_MAX ? INT_MAX
           : samples <= (double)INT_MIN ? INT_MIN
                                        : (int)samples;
}

void __mvPB_InitInstrument(mvPlayer *p)
{
    p->checkStart = ticks_now();
    p->actualRate = -1.0;
    p->framesCounted = 0;
    double r = speed_size(p) * p->imageRate;
    if (r > 0.0 && r < 1.0) {
        double seconds = ceil(1.0 / r);
        __mvPB_CheckInterval = seconds < (double)INT32_MAX ? (int32_t)seconds : INT32_MAX;
    }
}

void __mvPB_ClearInstrument(mvPlayer *p)
{
    p->checkStart = 0;
    p->framesCounted = 0;
    p->actualRate = -1.0;
    __mvPB_CheckInterval = 1;
}

void __mvPB_CheckSlow(mvPlayer *p)
{
    int64_t now = ticks_now();
    int32_t interval = __mvPB_CheckInterval;
    if (now - p->checkStart > sysconf(_SC_CLK_TCK) * (int64_t)interval) {
        p->actualRate = (double)p->framesCounted / interval;
        double wanted = p->imageRate * speed_size(p);
        if (wanted > 0.0 && p->actualRate / wanted < __mvPB_GetSlowThreshold() && p->playing)
            __mvEV_SendEvent(p, MV_EVENT_MASK_SLOW_PLAY);
        p->framesCounted = 0;
        p->checkStart = now;
    } else {
        p->framesCounted++;
    }
}

/* ---- The clock ------------------------------------------------------------ */

/* Turns the play round; a speed set meanwhile is turned, not lost. */
static void turn(mvPlayer *p)
{
    double s = p->speed;
    while (!atomic_compare_exchange_weak(&p->speed, &s, -s))
        ;
}

int __mvPB_CheckBounds(mvPlayer *p, int32_t *frame)
{
    int32_t f = *frame, start = p->startFrame, end = p->endFrame;
    int32_t mode = p->loopMode, limit = p->loopLimit, count = p->frameCount;
    /* A range never reaches past the last frame, whatever the count was
     * when its end was set (an MPEG-1 movie learns its count as it plays). */
    if (count > 0 && end > count - 1)
        end = count - 1;
    int wrap = 0, stop = 0;
    if (f > end) {
        wrap = 1;
        switch (mode) {
        case 0: f = end; stop = 1; break;
        case 1: f = start; break;
        case 2: f = end; turn(p); break;
        default: break;
        }
    } else if (f < start) {
        wrap = 1;
        switch (mode) {
        case 0: f = start; stop = 1; break;
        case 1:
            if (end == MV_PB_END_OF_MOVIE) {
                int n = p->imageTrack ? mvGetScannedLength(p->imageTrack) : 0;
                f = n - 1 > 0 ? n - 1 : 0;
            } else {
                f = end;
            }
            break;
        case 2: f = start; turn(p); break;
        default: break;
        }
    }
    if (wrap && limit != 0) {
        /* A count the application sets meanwhile is counted on from; the
         * count goes back to 0 unless it was set again after this wrap. */
        int32_t n = atomic_fetch_add(&p->loopCount, 1) + 1;
        if (n >= limit) {
            atomic_compare_exchange_strong(&p->loopCount, &n, 0);
            stop = 1;
        }
    }
    *frame = f;
    return stop ? -1 : 0;
}

int __mvPBaud_NextFrame(mvPlayer *p, int n)
{
    int64_t t = p->speed < 0 ? (int64_t)p->targetFrame - n : (int64_t)p->targetFrame + n;
    int32_t f = t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : (int32_t)t;
    int rc = __mvPB_CheckBounds(p, &f);
    p->targetFrame = f;
    if (rc != 0)
        p->haltRequest = 1;
    if (p->timerSema)
        usvsema(p->timerSema);
    return rc;
}

int __mvPB_MapFrame(mvTrack from, mvTrack to, int frame)
{
    double rf = mvGetTrackMedium(from) == MV_MEDIUM_AUDIO ? mvGetAudioRate(from)
                                                          : mvGetImageRate(from);
    double rt = mvGetTrackMedium(to) == MV_MEDIUM_AUDIO ? mvGetAudioRate(to)
                                                        : mvGetImageRate(to);
    if (rf <= 0.0)
        return 0;
    return (int)((double)frame / rf * rt + 0.5);
}

int __mvPBaud_PrepareAudio(mvPlayer *p)
{
    int32_t target = p->targetFrame;
    int32_t scale = (int32_t)audio_rate(p);
    int64_t a = __mvPB_MapFrame(p->imageTrack, p->audioTrack, target);
    int64_t b = __mvPB_MapFrame(p->imageTrack, p->audioTrack, target + 1);
    /* Frames of a movie whose rate was read as lower than the file's
     * (above 100 frames a second) reach past the movie's time: they have
     * no sound. */
    int64_t total = p->mpeg1 || scale <= 0 ? INT64_MAX : mvGetMovieDuration(p->movie, scale);
    if (total >= 0 && b > total) {
        b = total;
        if (a > b)
            a = b;
    }
    int count = (int)(b - a);
    int first = (int)(p->speed > 0 ? a : b - 1);
    __mvPB_SetSampleRate(p);
    p->audioWritten = 0;
    if (p->silentSpeed)
        count = 0; /* too slow for sound: the next pass keeps time silent */
    int64_t outBytes = 0, outFrames = 0;
    int rc;
    if (count <= 0 || p->audioBuffer == NULL) {
        rc = 0;
    } else if (p->audioEnabled == 1) {
        rc = mvRenderMovieToAudioBuffer(p->movie, first, count, scale, p->speed <= 0,
                                        p->portParams, p->audioBufferSize, p->audioBuffer,
                                        &outBytes, &outFrames);
    } else {
        rc = __mvAT_FillSilentFrames(p->audioTrack, count, scale, p->audioBuffer,
                                     p->audioBufferSize, &outBytes, &outFrames, p->portParams,
                                     1);
    }
    if (rc != 0)
        return -1;
    p->audioFramesThisFrame = (int32_t)outFrames;
    p->preparedFrame = target;
    return 0;
}

/* The longest a clock sleeps, or waits to write sound, before it looks
 * again for a halt, a freeze or a new speed (microseconds). */
enum { MV_PB_CLOCK_STEP = 20000 };

/* Whether the clock is to leave what it waits for: a halt or a freeze, its
 * end, or a frame delay other than the one it keeps. */
static int clock_called(mvPlayer *p, int32_t delay)
{
    return p->audioHalted || p->freezeRequest || p->quit || p->frameDelay != delay;
}

/* 1 when the frame's sound went to the port (which paces the clock), 0
 * when it has none; -1 when the clock was called away before all of it
 * went: the rest goes on the next pass.  Written a clock step's sound at a
 * time, so that a halt waits for one step at most, however slow the
 * speed. */
static int write_audio(mvPlayer *p, int32_t delay)
{
    int channels = dmParamsGetInt(p->portParams, "DM_AUDIO_CHANNELS");
    long count = (long)channels * p->audioFramesThisFrame;
    if (count <= 0 || p->port == NULL || p->preparedFrame != p->targetFrame)
        return 0;
    size_t sampleBytes = dmAudioFrameSize(p->portParams) / (size_t)channels;
    long step = (long)(p->deviceRate * MV_PB_CLOCK_STEP / 1000000.0);
    step = (step > 0 ? step : 1) * channels;
    int quiet = ALsetthreadquiet(1);
    int rc = 1;
    while (rc == 1 && p->audioWritten < count) {
        long n = count - p->audioWritten < step ? count - p->audioWritten : step;
        if (clock_called(p, delay))
            rc = -1;
        else if (ALwritesamps(p->port, (unsigned char *)p->audioBuffer +
                                           (size_t)p->audioWritten * sampleBytes,
                              n) != 0)
            rc = 0;
        else
            p->audioWritten += n;
    }
    ALsetthreadquiet(quiet);
    if (rc >= 0)
        p->audioWritten = 0;
    return rc;
}

static int64_t usec_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Sleeps up to us microseconds or until a stop is asked for. */
static void sleep_us(int64_t us)
{
    if (us < 0)
        us = 0;
    struct pollfd pfd = {.fd = sprocstopfd(), .events = POLLIN};
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    ppoll(&pfd, pfd.fd >= 0 ? 1 : 0, &ts, NULL);
}

/* Sleeps up to us microseconds a clock step at a time; 0 when the clock was
 * called away first. */
static int clock_sleep(mvPlayer *p, int64_t us, int32_t delay)
{
    int64_t end = usec_now() + us;
    for (;;) {
        if (clock_called(p, delay))
            return 0;
        int64_t left = end - usec_now();
        if (left <= 0)
            return 1;
        sleep_us(left < MV_PB_CLOCK_STEP ? left : MV_PB_CLOCK_STEP);
    }
}

/* Takes the gate and raises a handshake flag in one step, unless either
 * handshake is under way (the gate is taken already: the caller must not
 * wait for it); 1 when this caller took the gate.
 *
 * A gate opened for the audio/timer thread (Play, the end of every-frame
 * mode, a resumed halt) can be taken back before the thread has passed it:
 * the thread then stays at the gate and never sees the flag.  It is left
 * there as the handshake would have left it: stopped for a halt, frozen
 * (with the clock step it signals on freezing) for a freeze. */
static int take_gate(mvPlayer *p, MV_ATOMIC(int32_t) *flag)
{
    int took = 0;
    pthread_mutex_lock(&gate_lock);
    if (!p->audioHalted && !p->freezeRequest && p->playing) {
        uspsema(p->pauseSema);
        took = 1;
        if (!p->atGate)
            *flag = 1;
        else if (flag == &p->audioHalted)
            p->playing = 0;
        else
            usvsema(p->timerSema);
    }
    pthread_mutex_unlock(&gate_lock);
    return took;
}

/* The thread marks itself at the gate before it waits there and until it
 * has passed, so that the side that takes the gate sees whether it did. */
static void pass_gate(mvPlayer *p)
{
    p->atGate = 1;
    uspsema(p->pauseSema);
    p->atGate = 0;
    usvsema(p->pauseSema);
}

/* Takes the gate for a halt and waits until the clock has stopped at it (or
 * has gone); 1 when this caller took the gate. */
static int halt_clock(mvPlayer *p)
{
    int took = take_gate(p, &p->audioHalted);
    while (p->playing && p->audioProc > 0)
        __mvPB_Nap();
    return took;
}

static void audio_thread(void *arg)
{
    mvPlayer *p = arg;
    __mvPB_CalcDelayFromSpeed(p);
    /* Playing and audio halted start at 0 (the record was just made); the
     * opener waits for the id below before a Play can come. */
    p->audioThreadId = (int32_t)gettid();
    pass_gate(p);
    int64_t origin = usec_now(), slack = 0;
    while (!p->quit && !sprocstopping()) {
        if (p->audioHalted) {
            pthread_mutex_lock(&gate_lock);
            p->atGate = 1;
            p->playing = 0;
            p->audioHalted = 0;
            pthread_mutex_unlock(&gate_lock);
            pass_gate(p);
            origin = usec_now();
            slack = 0;
            continue;
        }
        if (p->freezeRequest) {
            usvsema(p->timerSema);
            pthread_mutex_lock(&gate_lock);
            p->atGate = 1;
            p->freezeRequest = 0;
            pthread_mutex_unlock(&gate_lock);
            pass_gate(p);
            origin = usec_now();
            slack = 0;
            continue;
        }
        int32_t delay = p->frameDelay;
        if (!p->hasAudio || p->silentSpeed || delay <= 0 || p->speed == 0.0) {
            if (delay <= 0) {
                /* Speed 0 or no frame rate: the clock holds still. */
                __mvPB_Nap();
                origin = usec_now();
                slack = 0;
                continue;
            }
            /* Called away, the time slept counts on the next pass (a halt
             * or a freeze starts it anew). */
            if (!clock_sleep(p, delay - slack, delay))
                continue;
            int64_t now = usec_now();
            int64_t e = now - origin + slack;
            origin = now;
            int64_t n = e / delay;
            if (n == 0 && e + 10000 >= delay)
                n = 1;
            slack = e - n * delay;
            if (n > 0 && __mvPBaud_NextFrame(p, (int)(n > INT32_MAX ? INT32_MAX : n)) != 0)
                take_gate(p, &p->audioHalted);
        } else {
            if (p->targetFrame != p->preparedFrame && __mvPBaud_PrepareAudio(p) != 0)
                p->error = mvGetErrno() ? mvGetErrno() : MV_ERR_INTERNAL;
            /* Without sound for this frame the clock keeps time itself;
             * called away, it moves on no frame. */
            int written = write_audio(p, delay);
            if (written == 0 && !clock_sleep(p, delay, delay))
                written = -1;
            if (written < 0)
                continue;
            if (__mvPBaud_NextFrame(p, 1) != 0)
                take_gate(p, &p->audioHalted);
        }
    }
}

/* ---- Steps of the main thread ---------------------------------------- */

void __mvPBmain_RequestNextFrame(mvPlayer *p)
{
    if (!p->decodeInFlight && p->shownFrame != p->targetFrame) {
        p->decodeInFlight = 1;
        usvsema(p->decodeSema);
    }
}

void __mvPBmain_Stopped(mvPlayer *p)
{
    p->haltPending = 0;
    p->targetFrame = p->shownFrame;
    __mvEV_SendEvent(p, MV_EVENT_MASK_STOP);
    __mvPB_ClearInstrument(p);
}

static void drain(sgSema *s)
{
    while (uspsema(s) == 1)
        ;
}

void __mvPBmain_TimerTick(mvPlayer *p)
{
    /* The clock's signals are taken before its halt request is read: a
     * request it makes from here on comes with a signal of its own, which
     * brings the next tick; taken after, the signal of a request made
     * while this tick runs would be lost and the stop never told. */
    drain(p->timerSema);
    /* The clock may have reached the end and cleared playing before this
     * thread came round: the frame it stopped at is still asked for, so
     * that the stop shows it rather than an earlier one. */
    int halt = atomic_exchange(&p->haltRequest, 0);
    /* The clock halts itself on asking, or is about to: the stop told here
     * leaves the player stopped, so that a Stop that comes next tells no
     * second one and a Play plays.  A clock frozen for every-frame mode
     * after it asked waits at its gate already. */
    if (halt && p->playing) {
        if (!p->everyFrame)
            halt_clock(p);
        p->playing = 0;
    }
    if (p->playing || halt)
        __mvPBmain_RequestNextFrame(p);
    if (halt) {
        if (p->decodeInFlight)
            p->haltPending = 1;
        else
            __mvPBmain_Stopped(p);
    }
    if (p->everyFrame && p->playing && !p->decodeInFlight) {
        p->decodeInFlight = 1;
        usvsema(p->decodeSema);
    }
}

void __mvPBmain_FrameReady(mvPlayer *p)
{
    p->decodeInFlight = 0;
    __mvPBmain_PaintFrame(p);
    __mvEV_SendEvent(p, MV_EVENT_MASK_FRAME);
    __mvPB_CheckSlow(p);
    uspsema(p->frameReadySema);
    if (p->haltPending) {
        /* A stop shows the frame it stopped at (a late decode of an
         * earlier frame is not the end): ask for it once more, unless
         * decoding failed. */
        if (p->shownFrame != p->targetFrame && p->error == 0)
            __mvPBmain_RequestNextFrame(p);
        else
            __mvPBmain_Stopped(p);
        return;
    }
    __mvPBmain_RequestNextFrame(p);
    if (p->everyFrame && p->playing && __mvPBaud_NextFrame(p, 1) != 0)
        __mvPBmain_HaltTimer(p);
}

void __mvPBmain_HaltTimer(mvPlayer *p)
{
    if (!p->everyFrame)
        halt_clock(p);
    p->playing = 0;
    /* The clock stopped now may have reached the end of the range on its
     * last step and asked for a stop of its own: this is that stop, and
     * the clock's next step is not another. */
    p->haltRequest = 0;
    __mvPB_ClearFileIORequests(p);
    if (p->decodeInFlight)
        p->haltPending = 1;
    else
        __mvPBmain_Stopped(p);
}

/* Halts a playing audio/timer thread that feeds a port, as a stop does
 * but with no stop to follow, so that its port rate and sound buffer can
 * change; 1 when it is to be let go again with resume_audio_thread. */
static int park_audio_thread(mvPlayer *p)
{
    if (p->everyFrame || !p->hasAudio || p->portParams == NULL)
        return 0; /* at its gate already, or no sound to feed */
    return halt_clock(p);
}

static void resume_audio_thread(mvPlayer *p)
{
    /* The clock reached the end of the range while it was halted: the stop
     * it asked for goes ahead on the next clock step. */
    if (p->haltRequest)
        return;
    p->playing = 1;
    usvsema(p->pauseSema);
}

void __mvPBapi_FreezeTimer(mvPlayer *p)
{
    if (!p->everyFrame)
        return;
    if (take_gate(p, &p->freezeRequest)) {
        while (p->freezeRequest && p->playing && p->audioProc > 0)
            __mvPB_Nap();
        return;
    }
    /* The clock took the gate first, to halt itself at the end of the
     * range: it ends at its gate, as a freeze would leave it, and its stop
     * follows on the next clock step. */
    while (p->audioHalted && p->playing && p->audioProc > 0)
        __mvPB_Nap();
}

int32_t _mvPB_ClampFrame(mvPlayer *p, int64_t f)
{
    int32_t count = p->frameCount;
    if (f < 0)
        f = 0;
    if (count > 0 && f >= count)
        f = count - 1;
    return f > INT32_MAX ? INT32_MAX : (int32_t)f;
}

int __mvPB_NearestKeyFrame(mvTrack track, int frame, int last)
{
    if (__mvT_IsKeyFrame(track, frame) == 1)
        return frame;
    int fwd = -1, back = -1;
    int hi = last < frame + 30 ? last : frame + 30;
    for (int f = frame + 1; f <= hi; f++)
        if (__mvT_IsKeyFrame(track, f) == 1) {
            fwd = f;
            break;
        }
    int lo = frame - 30 > 0 ? frame - 30 : 0;
    for (int f = frame - 1; f >= lo; f--)
        if (__mvT_IsKeyFrame(track, f) == 1) {
            back = f;
            break;
        }
    if (fwd >= 0 && back >= 0)
        return fwd - frame <= frame - back ? fwd : back;
    if (fwd >= 0)
        return fwd;
    if (back >= 0)
        return back;
    return frame;
}

static void play(mvPlayer *p)
{
    if (p->playing)
        return;
    p->playing = 1;
    p->haltPending = 0;
    p->audioHalted = 0;
    p->error = 0;
    __mvPB_InitInstrument(p);
    if (p->hasAudio)
        __mvPB_SetSampleRate(p);
    if (p->everyFrame)
        usvsema(p->timerSema);
    else
        usvsema(p->pauseSema);
}

int __mvPBmain_PlayerCommand(int code, mvPlayer *p, const mvPlayArg *arg)
{
    switch (code) {
    case MV_CMD_SET_FRAME:
        p->targetFrame = _mvPB_ClampFrame(p, arg[0].i);
        __mvPBmain_RequestNextFrame(p);
        break;
    case MV_CMD_SCRUB_FRAME: {
        int32_t f = _mvPB_ClampFrame(p, arg[0].i);
        if (p->imageTrack && p->frameCount > 0) {
            /* Each key-frame test moves the directory's cursor, which the
             * file-I/O thread moves too while it decodes a frame of the
             * track: the tests hold the track's play lock as decoding does. */
            __mvIT_LockPlay(p->imageTrack, 1);
            if (__mvT_IsKeyFrame(p->imageTrack, f) != 1)
                f = __mvPB_NearestKeyFrame(p->imageTrack, f, p->frameCount - 1);
            __mvIT_LockPlay(p->imageTrack, 0);
        }
        p->targetFrame = f;
        __mvPBmain_RequestNextFrame(p);
        break;
    }
    case MV_CMD_ENABLE_AUDIO:
        p->audioEnabled = (int32_t)arg[0].i;
        _mvPB_LockCopies(1);
        __mvMV_SetEnableAudio(p->movie, (int)arg[0].i);
        _mvPB_LockCopies(0);
        break;
    case MV_CMD_LOOP_MODE: p->loopMode = (int32_t)arg[0].i; break;
    case MV_CMD_LOOP_LIMIT: p->loopLimit = (int32_t)arg[0].i; break;
    case MV_CMD_LOOP_COUNT: p->loopCount = (int32_t)arg[0].i; break;
    case MV_CMD_SPEED: {
        /* The port rate and the sound buffer change: the audio/timer
         * thread, which converts into the buffer and writes it to the port,
         * waits at its gate meanwhile. */
        int parked = park_audio_thread(p);
        p->speed = arg[0].d;
        _mvPB_LockCopies(1);
        __mvMV_SetPlaySpeed(p->movie, arg[0].d);
        _mvPB_LockCopies(0);
        __mvPB_UpdateSpeed(p);
        __mvPB_CalcDelayFromSpeed(p);
        __mvPB_InitInstrument(p);
        /* The frame's sound is made again at the new speed, with the clock
         * at its gate. */
        if (parked || !p->playing) {
            p->preparedFrame = -1;
            p->audioWritten = 0;
        }
        if (parked)
            resume_audio_thread(p);
        break;
    }
    case MV_CMD_EVERY_FRAME: {
        int flag = (int)arg[0].i;
        int changed = flag != p->everyFrame;
        p->everyFrame = flag;
        if (changed && p->playing) {
            if (!flag)
                usvsema(p->pauseSema);
            else
                __mvPBapi_FreezeTimer(p);
        }
        break;
    }
    case MV_CMD_STOP:
        if (p->playing)
            __mvPBmain_HaltTimer(p);
        break;
    case MV_CMD_PLAY: play(p); break;
    default: break;
    }
    return 0;
}

/* ---- Refresh ------------------------------------------------------------ */

int __mvPB_UpdateMovieData(mvPlayer *p)
{
    int32_t oldCount = p->frameCount;
    mvTrack audio = NULL;
    if (mvFindTrackByMedium(p->movie, MV_MEDIUM_AUDIO, &audio) == 0 && audio) {
        p->audioTrack = audio;
        p->hasAudio = 1;
        if (update_audio_params(p) != 0) {
            p->hasAudio = 0;
            p->audioEnabled = 0;
        }
    } else {
        p->audioTrack = NULL;
        p->hasAudio = 0;
    }
    p->frameCount = -1;
    p->imageRate = -1.0f;
    p->imageTrack = NULL;
    int n = mvGetNumTracks(p->movie);
    for (int i = 0; i < n; i++) {
        mvTrack t;
        if (mvFindTrackByIndex(p->movie, i, &t) != 0 || mvGetTrackMedium(t) != MV_MEDIUM_IMAGE)
            continue;
        float r = (float)mvGetImageRate(t);
        if (p->imageTrack == NULL || r > p->imageRate) {
            p->imageTrack = t;
            p->imageRate = r;
        }
    }
    if (!p->mpeg1) {
        if (p->imageRate > 0.0f) {
            float d = (float)mvGetMovieDuration(p->movie, 1000000);
            p->frameCount = (int32_t)rintf(d / 1000000.0f * p->imageRate);
            /* A file's rate above 100 frames a second is read as 100: the
             * movie's time then holds fewer frames at that rate than the
             * track has, and every one of them is shown. */
            int n = mvGetTrackLength(p->imageTrack);
            if (n > p->frameCount)
                p->frameCount = n;
        } else {
            p->frameCount = 0;
        }
    } else {
        int ni = p->imageTrack ? mvGetTrackLength(p->imageTrack) : -1;
        int m = p->hasAudio ? mvGetTrackLength(p->audioTrack) : 0;
        if (ni == -1 || m == -1)
            p->frameCount = -1;
        else if (p->hasAudio && audio_rate(p) > 0.0) {
            int am = (int)(m * p->imageRate / audio_rate(p));
            p->frameCount = ni > am ? ni : am;
        } else {
            p->frameCount = ni;
        }
    }
    if (p->frameCount == -1)
        p->endFrame = MV_PB_END_OF_MOVIE;
    else if (p->endFrame == MV_PB_END_OF_MOVIE || p->endFrame >= oldCount - 1)
        p->endFrame = p->frameCount - 1;
    if (p->hasAudio) {
        p->audioFramesPerFrame =
            p->imageRate > 0.0f ? (int32_t)(audio_rate(p) / p->imageRate + 0.5) : 0;
        if (p->audioFramesPerFrame <= 0)
            p->hasAudio = 0;
        else
            __mvPB_SetSampleRate(p);
    }
    if (p->frameCount == -1)
        p->endFrame = MV_PB_END_OF_MOVIE;
    else if (p->endFrame > p->frameCount - 1)
        p->endFrame = p->frameCount - 1;
    int rect[4] = {0, 0, 0, 0};
    mvGetMovieRect(p->movie, rect);
    p->movieWidth = rect[2] - rect[0];
    p->movieHeight = rect[3] - rect[1];
    return 0;
}
