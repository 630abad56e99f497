/*
 * The playback engine's player record and its internal calls.
 *
 * A player shows one movie in one window.  Three kinds of threads share it:
 *
 *   - the main playback thread takes commands from the command slot, runs
 *     the frame clock's steps and paints;
 *   - the file-I/O thread decodes the frame the clock asks for;
 *   - one audio/timer thread per player keeps time, by sleeping or by
 *     feeding the player's audio port, and moves the target frame.
 *
 * Every field has one writer (see the comments); fields that another thread
 * reads while it is written are atomics, or are written and read under the
 * lock named beside them.  C code (the MPEG-1 tracks among it) reads the
 * atomics with plain loads of the atomic types; C++ sees the same layout
 * through std::atomic.
 *
 * Editing the tracks of a movie while it plays is not supported: the player
 * and the editor would change the same track state at once.  Reads and
 * saves of a playing movie are: they hold the tracks' play and sound locks
 * as the player's threads do (engine.c gives the order of the locks).
 */
#ifndef MOVIE_PLAYBACK_PLAYER_H
#define MOVIE_PLAYBACK_PLAYER_H

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/playback/player_list.h"
#include "platform/sharegroup/sharegroup.h"

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#define MV_ATOMIC(T) std::atomic<T>
extern "C" {
#else
#include <stdatomic.h>
#define MV_ATOMIC(T) _Atomic(T)
#endif

/* Command codes of the command slot. */
typedef enum mvPlayCommand {
    MV_CMD_SET_VIEW_OFFSET = 1,
    MV_CMD_SET_VIEW_SIZE = 2,
    MV_CMD_SET_VIEW_BACKGROUND = 3,
    MV_CMD_RESIZE_WINDOW = 4,
    MV_CMD_NONE_5 = 5,
    MV_CMD_SET_FRAME = 6,
    MV_CMD_SCRUB_FRAME = 7,
    MV_CMD_ENABLE_AUDIO = 8,
    MV_CMD_ENABLE_VIDEO = 9,
    MV_CMD_LOOP_MODE = 10,
    MV_CMD_LOOP_LIMIT = 11,
    MV_CMD_LOOP_COUNT = 12,
    MV_CMD_NONE_13 = 13,
    MV_CMD_SPEED = 14,
    MV_CMD_EVERY_FRAME = 15,
    MV_CMD_SHOW_FRAME = 16,
    MV_CMD_STOP = 17,
    MV_CMD_PLAY = 18,
    MV_CMD_ADD_PLAYER = 19,
    MV_CMD_REMOVE_PLAYER = 20
} mvPlayCommand;

/* One argument word of a command: an integer, a double or a pointer. */
typedef union mvPlayArg {
    int64_t i;
    double d;
    void *p;
} mvPlayArg;

typedef struct mvPlayCommandSlot {
    int32_t code;
    struct mvPlayer *player; /* NULL for window-wide commands */
    mvPlayArg arg[4];
} mvPlayCommandSlot;

enum { MV_PB_END_OF_MOVIE = 0x7fffffff, MV_PB_NO_PRIMARY_AUDIO = 7 };

struct mvPlayer {
    int32_t id;                 /* 1, 2, 3 ... in creation order */
    mvMovie movie;
    mvTrack audioTrack;         /* first audio track, or NULL */
    int32_t hasAudio;           /* the audio track is usable */
    int32_t mpeg1;              /* the movie is an MPEG-1 file */
    mvTrack imageTrack;         /* image track of the highest rate, or NULL */
    int32_t movieWidth, movieHeight;
    float imageRate;            /* frames per second; -1 before the first refresh */
    MV_ATOMIC(int32_t) frameCount; /* -1: not known yet (file-I/O thread writes) */
    MV_ATOMIC(int32_t) loopMode; /* 0 once, 1 loop, 2 swing (main thread writes) */
    mvParams *portParams;       /* format of the sound sent to the port */
    MV_ATOMIC(double) deviceRate; /* rate the port plays at (mvSetPrimaryAudio reads it) */
    int32_t rateSetByPlayer, rateChosen;
    int32_t audioFramesPerFrame;
    void *audioBuffer;          /* locked memory for one frame of sound */
    uint32_t audioBufferSize;
    int64_t checkStart;         /* slow-play check: clock ticks */
    int32_t framesCounted;

    /* Written by the audio/timer thread (and by the main thread while that
     * thread waits at its gate). */
    MV_ATOMIC(int32_t) targetFrame;
    MV_ATOMIC(int32_t) startFrame; /* the application writes it directly */
    MV_ATOMIC(int32_t) endFrame; /* MV_PB_END_OF_MOVIE: to the end */
    /* Written by the file-I/O thread. */
    MV_ATOMIC(int32_t) shownFrame; /* -1: none */
    int32_t preparedFrame;      /* frame whose sound is in the buffer; -1 none */
    int64_t audioWritten;       /* samples of it already written to the port */
    MV_ATOMIC(int32_t) error;   /* error of the last failed decode or sound */

    ALport port;
    sgSema *pauseSema;          /* gate of the audio/timer thread */
    sgSema *timerSema;          /* audio/timer thread -> main: clock step */
    int32_t timerFD;
    sgSema *decodeSema;         /* main -> file-I/O: decode the target */
    int32_t decodeFD;
    sgSema *frameReadySema;     /* file-I/O -> main: frame decoded */
    int32_t frameReadyFD;

    MV_ATOMIC(int32_t) audioEnabled; /* main thread writes */
    int32_t videoEnabled;
    MV_ATOMIC(int32_t) loopLimit;    /* main thread writes */
    MV_ATOMIC(int32_t) loopCount;    /* main and audio/timer threads write */
    MV_ATOMIC(double) speed;    /* negative plays backwards */
    MV_ATOMIC(int32_t) silentSpeed; /* too slow for sound: the clock sleeps */
    MV_ATOMIC(double) actualRate; /* measured frames per second; -1 none */
    MV_ATOMIC(int32_t) frameDelay; /* microseconds per frame at this speed */
    int32_t audioFramesThisFrame;
    MV_ATOMIC(int32_t) everyFrame; /* show every frame; the clock waits (main writes) */
    MV_ATOMIC(int32_t) audioThreadId; /* kernel thread id (0 before it runs) */
    int32_t audioProc;          /* share-group id of the audio/timer thread */
    MV_ATOMIC(int32_t) playing;
    MV_ATOMIC(int32_t) haltRequest;  /* the clock reached the end of the range */
    MV_ATOMIC(int32_t) audioHalted;  /* handshake: stop the audio/timer thread */
    MV_ATOMIC(int32_t) freezeRequest; /* handshake: switch to every-frame mode */
    MV_ATOMIC(int32_t) atGate;       /* the audio/timer thread waits at its gate */
    MV_ATOMIC(int32_t) decodeInFlight;
    MV_ATOMIC(int32_t) haltPending;  /* stop once the decode in flight is back */
    MV_ATOMIC(int32_t) quit;         /* the audio/timer thread is to end */

    unsigned long window;                   /* X window */
    struct _XDisplay *display;              /* the player's own connection */
    struct __GLXcontextRec *glContext;      /* its own context for the window */
    struct __GLXcontextRec *callerContext;  /* the context the caller bound */
    /* Main thread writes, under the view lock (_mvPB_LockView). */
    int16_t windowWidth, windowHeight;
    int16_t viewX, viewY, viewWidth, viewHeight;
    int16_t frameX, frameY, frameWidth, frameHeight;
    int16_t bgRed, bgGreen, bgBlue;
    double zoom;

    /* Engine bookkeeping, main and file-I/O threads only. */
    int32_t inMainSet;          /* timer and frame-ready watched by main */
    int32_t inFileIOSet;        /* decode watched by the file-I/O thread */

    /* Under the list lock: lookups find the player from the end of its
     * opening until its closing begins; the closing waits until no call
     * holds it. */
    int32_t shown;
    int32_t holds;              /* application calls using the record */

    struct mvPlayer *prev, *next;
};

/* ---- Engine (engine.c) ---------------------------------------------- */

int __mvPB_InitOpenGLPlaybackGlobals(void);
/* Closes every player, stops and joins the engine threads, then frees the
 * command slot, event queue, GL lock and the arena file. */
void __mvPB_DestroyPlaybackGlobals(void);
int __mvPB_IsInitialized(void);
int __mvPB_PlaybackListInitialized(void);
int __mvPB_GetPlaybackList(mvPlayer **head);
/* 0 and a new record linked at the tail with the next id; -1 (system
 * error) without memory.  The record is filled by __mvPB_Init. */
int __mvPB_Create(mvPlayer **out);
/* Unlinks and frees; -1 when it is not in the list. */
int __mvPB_Destroy(mvPlayer *player);
/* 0 and the player; -1 and NULL when none matches (error left alone). */
int __mvPB_Find(int id, mvPlayer **out);
/* Lets lookups find an opened player. */
void _mvPB_Show(mvPlayer *player);
/* Takes (1) or releases (0) the turn of binding: a bind holds it from
 * closing the movie's old player, if any, to showing its new one, as an
 * unbind does from hiding the player to destroying it.  Never taken while
 * holding a player or the GL lock. */
void _mvPB_LockBinding(int on);
/* Closes the players that show the movie, as __mvPB_CloseHackForPublicAPI
 * does, with the turn of binding already taken; 0, or -1 when a close
 * failed (the players are gone all the same). */
int _mvPB_CloseMovie(mvMovie movie);
int __mvPB_ID(mvPlayer *player);
/* Posts a command and waits until the main thread has run it; returns its
 * status.  Posters of several threads queue: one command's round trip at a
 * time.  A command handler must not post. */
int __mvPB_PostCommand(int code, mvPlayer *player, const mvPlayArg *args, int nargs);
int __mvPB_SendCommand(void);
void __mvPB_SetNewMovie(mvPlayer *player);
mvPlayer *__mvPB_GetNewMovie(void);
int __mvPB_RemoveFromFileIO(mvPlayer *player);
void __mvPB_ClearFileIORequests(mvPlayer *player);
/* Where frame `frame` of the player's image track starts: its time in the
 * track's time scale, the one rule by which the engine asks for a frame's
 * picture.  -1 without an image track. */
int _mvPB_FrameTime(mvPlayer *player, int32_t frame, int64_t *time, int32_t *timeScale);
int __mvPBio_PrepareVideo(mvPlayer *player);
/* Test hook: decodes through `hook` instead of the movie's renderer
 * (NULL: the renderer). */
void __mvPB_SetPrepareVideoHook(int (*hook)(mvPlayer *player));
/* Runs `fn(player, arg)` for every shown player in list order, each held
 * meanwhile; the list lock is not held, so that `fn` may wait for the GL
 * lock, which an application thread may hold while it looks a player up.
 * The callback must not post commands. */
void __mvPB_ForEachPlayer(void (*fn)(mvPlayer *player, void *arg), void *arg);
/* Takes (1) or releases (0) the list lock, for changes to a linked record's
 * links or working-set flags outside the engine threads. */
void __mvPB_LockList(int on);

/* Process-wide values. */
extern MV_ATOMIC(int32_t) __mvPB_CheckInterval;
extern MV_ATOMIC(mvMovie) __mvPB_PrimaryAudio;
extern MV_ATOMIC(int32_t) __mvPB_FrameDisplayFlag;
extern int32_t __mvPB_HasRGB, __mvPB_HasPelGraphics, __mvPB_GrabGLStatus;

/* ---- Players (player.c) --------------------------------------------- */

void __mvPB_Init(mvPlayer *player, mvMovie movie, struct _XDisplay *display,
                 unsigned long window, struct __GLXcontextRec *context);
int __mvPB_Open(mvPlayer *player);
int __mvPB_Close(mvPlayer *player);
int __mvPB_MovieHasAudio(mvPlayer *player);
mvMovie __mvPB_GetPrimaryAudio(void);
void __mvPB_SetPrimaryAudio(mvMovie movie);
int __mvPB_SetSampleRate(mvPlayer *player);
int __mvPB_UpdateSpeed(mvPlayer *player);
void __mvPB_CalcDelayFromSpeed(mvPlayer *player);
int __mvPB_CalcSamplesFromSpeed(mvPlayer *player, double n);
void __mvPB_InitInstrument(mvPlayer *player);
void __mvPB_ClearInstrument(mvPlayer *player);
void __mvPB_CheckSlow(mvPlayer *player);
/* The frame inside the movie: below 0 gives 0, and once the frame count
 * is known, a frame past the last gives the last. */
int32_t _mvPB_ClampFrame(mvPlayer *player, int64_t frame);
/* 0 go on, -1 stop; the frame is moved inside the range. */
int __mvPB_CheckBounds(mvPlayer *player, int32_t *frame);
int __mvPBaud_NextFrame(mvPlayer *player, int n);
int __mvPBaud_PrepareAudio(mvPlayer *player);
int __mvPB_MapFrame(mvTrack from, mvTrack to, int frame);
int __mvPB_NearestKeyFrame(mvTrack track, int frame, int last);
/* The standard rate the device is set to for r Hz (written to the device
 * as its output rate); -1 with the system error on failure. */
int __mvPB_SetDeviceRate(double rate);
/* The rate a player wanting `wanted` Hz plays at on the device as it is. */
double __mvPB_GetDeviceRate(double wanted);
int __mvPB_AudioDeviceBusy(mvPlayer *player);
/* Steps of the main thread. */
void __mvPBmain_RequestNextFrame(mvPlayer *player);
void __mvPBmain_TimerTick(mvPlayer *player);
void __mvPBmain_FrameReady(mvPlayer *player);
void __mvPBmain_HaltTimer(mvPlayer *player);
void __mvPBmain_Stopped(mvPlayer *player);
void __mvPBapi_FreezeTimer(mvPlayer *player);
/* Command handlers of the player's clock and sound. */
int __mvPBmain_PlayerCommand(int code, mvPlayer *player, const mvPlayArg *arg);

/* ---- View and painting (play_view.c) --------------------------------- */

/* Takes (1) or releases (0) the lock of the players' window, view, frame
 * and background fields: the main thread writes them under it, and a
 * getter of another thread reads them under it. */
void _mvPB_LockView(int on);
double __mvPBapi_CalcZoom(mvPlayer *player, int width, int height);
void __mvPBapi_CalcActualOrigin(mvPlayer *player, int x, int y);
void __mvPBmain_Paint(mvPlayer *player);
void __mvPBmain_PaintBackground(mvPlayer *player);
void __mvPBmain_PaintFrame(mvPlayer *player);
int __mvPBmain_ViewCommand(int code, mvPlayer *player, const mvPlayArg *arg);
/* Video switch of a bound movie: 0 without a list, -1 without a player. */
int __mvSetEnableVideo(mvMovie movie, int flag);
/* 1 without a list or player. */
int __mvGetEnableVideo(mvMovie movie);
int __mvPB_GetGrabGLStatus(void);
int __mvPB_SystemHasRGB(void);
int __mvPB_SystemHasPelGraphics(void);
int __mvPB_InitGLLock(void);
void __mvPB_DestroyGLLock(void);
void __mvPB_ProbeGraphics(void);
double __mvPB_GetSlowThreshold(void);

/* ---- Events (events.c) ---------------------------------------------- */

/* Reasons of __mvEV_SendEvent: the MV_EVENT_MASK_* bits of movie.h. */
/* 0, or -1 when the ring cannot grow (the event is dropped). */
int __mvEV_SendEvent(mvPlayer *player, int reason);
int __mvPB_GetAppFD(int *fd);
void __mvEV_DestroyEventQueue(void);
void __mvEV_DestroyAllEvents(void);
/* Links in the ring (test inspection). */
int __mvEV_Capacity(void);

/* Errors on the caller's connection are ignored by this thread while on. */
void __mvPB_TrapXErrors(int on);
/* Errors on a player's own connection fail the step that met them: from
 * the connection's opening to its closing.  -1 without memory. */
int __mvPB_WatchXErrors(struct _XDisplay *display);
void __mvPB_UnwatchXErrors(struct _XDisplay *display);
/* Has the frames of the movie at a time decoded ahead (renderers). */
int __mvMV_PrepareVideo(mvMovie movie, int64_t time, int32_t timeScale);

/* One clock tick of sleep. */
void __mvPB_Nap(void);

#ifdef __cplusplus
}
#endif

#endif
