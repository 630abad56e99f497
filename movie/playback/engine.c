/* The playback engine: the list of players, the command slot, the main
 * playback thread and the file-I/O thread. */
#define _GNU_SOURCE
#include "movie/playback/player.h"

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/track_object.h"
#include "movie/playback/shared_arena.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* ---- State ------------------------------------------------------------ */

/* Every lock that the engine, the tracks and the storages take, in the
 * order they are taken: a thread holding one takes only those below it.
 * What each guards, and what it may wait for while held:
 *
 *   start_lock     starting and tearing down the engine.  The teardown
 *                  closes the players under it, as bind_lock does.
 *   bind_lock      binds, unbinds and the closing of a movie that has a
 *                  player record.  A close under it waits for the calls
 *                  that hold the player (`released`) and posts commands,
 *                  so it waits for the main thread and through it for the
 *                  GL lock.
 *   cmd_send_lock  one poster's round trip: it waits for the main thread,
 *                  whose handler (holding cmd_lock) may wait for the GL
 *                  lock, for a clock thread at its gate (gate_lock) and for
 *                  the file-I/O thread's acknowledgement.
 *   cmd_lock       the command slot (next_cmd, cmd_status).  The main
 *                  thread holds it across a handler, which may take every
 *                  lock below and waits (halt_clock, the freeze) for the
 *                  audio/timer thread to reach its gate; that thread may
 *                  first finish a frame's sound, waiting for the sound
 *                  lock (a read or a save holds it for one read or save).
 *   GL lock        (play_view.c) the application's, from mvGrabOpenGL to
 *                  mvReleaseOpenGL, and the main thread's around GL work;
 *                  painting under it takes a track's play lock.
 *   offscreen_lock (render_movie.c) the movies' off-screen pixmaps,
 *                  contexts and display connections, and the X error
 *                  handler their making sets: held by an application's
 *                  off-screen render (mvRenderMovieToImageBuffer of several
 *                  image tracks or a mirrored one) from its start to its
 *                  end, which takes the tracks' play locks one at a time
 *                  under it, and by a movie's release of its objects.  The
 *                  engine's threads never take it.
 *   gate_lock      (player.c) makes "take a player's pause semaphore and
 *                  raise audio halted or freeze request" one step.
 *   pause sema     (per player) the audio/timer thread's gate: held by
 *                  the main thread while the player is stopped or frozen.
 *   play lock      (per image track, image_track.h playLock; an MPEG-1
 *                  track's own lock in its place) the track's reading
 *                  state: codec, compressed, decode and play buffers, last
 *                  decoded index, prepared frame, the sample directory's
 *                  cursor and start table, the frame places and the edit
 *                  list's cursor.  Held by the file-I/O thread's decoding,
 *                  the main thread's painting, scrubbing and frame times,
 *                  every public read of the track from its entry to its end
 *                  (read_locks.c), a save, which holds all of a movie's, and
 *                  a copy out of the track into another (a paste, a copy at
 *                  a time, a movie copy, an optimize) around its look-ups
 *                  and reads of the source, let go before the destination
 *                  changes (an insert takes the destination's lock: within
 *                  one track, the same lock) and before a progress report.
 *   sound lock     (per audio track, mvAudioTrackData soundLock; an MPEG-1
 *                  audio track's own lock in its place) the same for an
 *                  audio track, with its chunk cache and scratch buffers
 *                  (an MPEG-1 track's decoder and its place).  Held by the
 *                  audio/timer thread's frame of sound
 *                  (mvRenderMovieToAudioBuffer), every public read of the
 *                  track, a copy out of it as above, and a save after the
 *                  play locks.  No thread holding one waits for a play
 *                  lock, so the sound never waits behind a picture's
 *                  decode and paint.
 *   copies_lock    the movie's own copies of the speed and sound switch,
 *                  which the main thread's commands write and a save reads.
 *   storage sema   (per storage, storage.c) the storage's one position: a
 *                  locked seek and the read, write, length or truncation
 *                  after it.  Nothing is taken under it; it is not
 *                  recursive.
 *   list_lock      the list, the records' shown flags and holds;
 *                  `released` is waited on with it, which lets it go.
 *   view_lock      (play_view.c) field copies only.
 *   params_lock    (params.c) the structure and values of the tracks'
 *                  parameter lists: a track's mvSetParams holds it after
 *                  the track's play or sound lock (a new key moves the
 *                  list that the track's reads under that lock use), the
 *                  one-key getters (a player's threads read rates with
 *                  them) while they look a key up, and an MPEG-1 track's
 *                  length bookkeeping and rate, under its own lock or none.
 *                  An MPEG-1 track's drawing and sound read its picture
 *                  size and sound format from copies made with the track,
 *                  never from its list, which the application may change
 *                  or hold (mvGetParams) without a lock.
 *   rect_lock      (movie_object.c) a copy of a movie's display rectangle,
 *                  which a player's painting sets and the application
 *                  reads.  Renders never set it: the off-screen render and
 *                  the painting pass their rectangle down to the tracks.
 *   matrix_lock    (movie_object.c) a copy of a movie's or a track's
 *                  matrix, whole, which the application sets while a
 *                  player's painting reads it.  A track's enable, layer and
 *                  display size, set and painted alike, are atomics.
 *
 * A thread holding a play or sound lock never posts a command, binds or
 * takes the GL lock; a copy between two tracks (of one movie or of two)
 * holds one track's at a time.  copies_lock, list_lock, view_lock,
 * params_lock, rect_lock and matrix_lock are held around a few field
 * copies and never while waiting.  So a call that posts nothing (getters,
 * the range setters, and the speed and sound setters, unbinds and closes of
 * a movie that has no player) takes only those (and a read, a track's lock)
 * and never waits on another movie's unbind: an application may make it
 * while it holds the GL lock, which a poster or a binder must not (the main
 * thread would wait for that lock while the caller waits for the main
 * thread). */
static pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
static _Atomic int globals_initialized;
static int exit_registered;

/* The list: the head is a record with no movie; lookups skip it.  Linking
 * and unlinking (application thread) and walks of the engine threads hold
 * list_lock, and a record's movie is written under it.  A player leaving
 * the list is first hidden from lookups; its closing then waits on
 * `released` until the calls that hold it are done. */
static pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;
static mvPlayer *list_head, *list_tail;
static int32_t next_player_id = 1;

/* Binding and unbinding take turns: a player's opening or closing ends
 * before the next begins, and a bind closes the movie's player before it
 * opens the new one, so that a movie never has two.  Never taken by the
 * engine threads, nor while holding a player. */
static pthread_mutex_t bind_lock = PTHREAD_MUTEX_INITIALIZER;

/* A movie's own speed and sound switch are written under copies_lock, by
 * the setters while no player shows the movie and by the main thread's
 * commands while one does; a bind reads them under it and shows its player
 * under it once the player has what they say. */
static pthread_mutex_t copies_lock = PTHREAD_MUTEX_INITIALIZER;

/* The command slot.  The slot holds one command: a sender holds
 * cmd_send_lock from filling the slot until its command has run, so that
 * senders of several threads queue instead of overwriting each other's
 * command.  cmd_lock itself is held by the main thread across the handler
 * and cannot be held by a sender while it waits. */
static sgSema *cmd_sem;      /* pollable: wakes the main thread */
static int cmd_fd = -1;
static sgSema *cmd_wait_sem; /* the sender waits for the command to run */
static sgSema *cmd_lock;     /* guards the slot */
static sgSema *cmd_send_lock; /* one sender's round trip at a time */
static mvPlayCommandSlot next_cmd;
static int32_t cmd_status;

/* The main thread. */
static int main_proc;
static _Atomic int playback_initialized;

/* The file-I/O thread and its two hand-overs. */
static int io_proc;
static _Atomic int io_initialized;
static sgSema *io_new_sem;      /* pollable: a new player */
static int io_new_fd = -1;
static sgSema *io_new_ack;      /* the new player was taken */
static mvPlayer *new_player;
static sgSema *io_remove_sem;   /* pollable: a player leaves */
static int io_remove_fd = -1;
static sgSema *io_remove_ack;
static mvPlayer *removed_player;

static int (*prepare_hook)(mvPlayer *player);

MV_ATOMIC(int32_t) __mvPB_CheckInterval = 1;
MV_ATOMIC(mvMovie) __mvPB_PrimaryAudio = (mvMovie)(intptr_t)MV_PB_NO_PRIMARY_AUDIO;
MV_ATOMIC(int32_t) __mvPB_FrameDisplayFlag = 1;

static int sys_fail(void)
{
    __mvSetErrno(errno ? errno : ENOMEM);
    return -1;
}

/* ---- The list ----------------------------------------------------------- */

int __mvPB_IsInitialized(void) { return globals_initialized; }

int __mvPB_PlaybackListInitialized(void)
{
    pthread_mutex_lock(&list_lock);
    int made = list_head != NULL;
    pthread_mutex_unlock(&list_lock);
    return made;
}

int __mvPB_GetPlaybackList(mvPlayer **head)
{
    pthread_mutex_lock(&list_lock);
    *head = list_head;
    pthread_mutex_unlock(&list_lock);
    return list_head ? 0 : -1;
}

int __mvPB_Create(mvPlayer **out)
{
    mvPlayer *p = malloc(sizeof *p);
    if (p == NULL) {
        *out = NULL;
        __mvSetErrno(ENOMEM);
        return -1;
    }
    memset(p, 0, sizeof *p);
    pthread_mutex_lock(&list_lock);
    if (list_head == NULL) {
        /* Players join a started engine only. */
        pthread_mutex_unlock(&list_lock);
        free(p);
        *out = NULL;
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    p->id = next_player_id++;
    p->prev = list_tail;
    p->next = NULL;
    list_tail->next = p;
    list_tail = p;
    pthread_mutex_unlock(&list_lock);
    *out = p;
    return 0;
}

static int in_list(mvPlayer *player)
{
    for (mvPlayer *p = list_head; p; p = p->next)
        if (p == player)
            return 1;
    return 0;
}

int __mvPB_Destroy(mvPlayer *player)
{
    pthread_mutex_lock(&list_lock);
    if (player == NULL || player == list_head || !in_list(player)) {
        pthread_mutex_unlock(&list_lock);
        return -1;
    }
    if (player->prev)
        player->prev->next = player->next;
    else
        list_head = player->next;
    if (player->next)
        player->next->prev = player->prev;
    else
        list_tail = player->prev;
    pthread_mutex_unlock(&list_lock);
    free(player);
    return 0;
}

int __mvPB_Find(int id, mvPlayer **out)
{
    mvPlayer *found = NULL;
    pthread_mutex_lock(&list_lock);
    if (list_head)
        for (mvPlayer *p = list_head->next; p; p = p->next)
            if (p->shown && p->id == id) {
                found = p;
                break;
            }
    pthread_mutex_unlock(&list_lock);
    *out = found;
    return found ? 0 : -1;
}

/* The shown player of the movie, or NULL; list_lock held. */
static mvPlayer *shown_player_of(mvMovie movie)
{
    if (list_head && movie != NULL)
        for (mvPlayer *p = list_head->next; p; p = p->next)
            if (p->shown && p->movie == movie)
                return p;
    return NULL;
}

int __mvPB_FindByMovieID(mvMovie movie, mvPlayer **out)
{
    pthread_mutex_lock(&list_lock);
    mvPlayer *found = shown_player_of(movie);
    pthread_mutex_unlock(&list_lock);
    if (out)
        *out = found;
    return found ? 0 : -1;
}

void _mvPB_Show(mvPlayer *player)
{
    pthread_mutex_lock(&list_lock);
    player->shown = 1;
    pthread_mutex_unlock(&list_lock);
}

mvPlayer *_mvPB_Hold(mvMovie movie)
{
    pthread_mutex_lock(&list_lock);
    mvPlayer *p = shown_player_of(movie);
    if (p)
        p->holds++;
    pthread_mutex_unlock(&list_lock);
    return p;
}

void _mvPB_Release(mvPlayer *player)
{
    if (player == NULL)
        return;
    pthread_mutex_lock(&list_lock);
    if (--player->holds == 0 && !player->shown)
        pthread_cond_broadcast(&released);
    pthread_mutex_unlock(&list_lock);
}

/* Hides the player from lookups and waits until no call holds it; from
 * then on only its closer uses it.  list_lock held. */
static void withdraw(mvPlayer *player)
{
    player->shown = 0;
    while (player->holds > 0)
        pthread_cond_wait(&released, &list_lock);
}

void _mvPB_LockBinding(int on)
{
    if (on)
        pthread_mutex_lock(&bind_lock);
    else
        pthread_mutex_unlock(&bind_lock);
}

void _mvPB_LockCopies(int on)
{
    if (on)
        pthread_mutex_lock(&copies_lock);
    else
        pthread_mutex_unlock(&copies_lock);
}

int __mvPB_ID(mvPlayer *player) { return player ? player->id : -1; }

void __mvPB_LockList(int on)
{
    if (on)
        pthread_mutex_lock(&list_lock);
    else
        pthread_mutex_unlock(&list_lock);
}

void __mvPB_ForEachPlayer(void (*fn)(mvPlayer *player, void *arg), void *arg)
{
    /* The player in hand stays linked, so that the walk goes on from it. */
    mvPlayer *p = NULL;
    for (;;) {
        pthread_mutex_lock(&list_lock);
        mvPlayer *next = p ? p->next : list_head ? list_head->next : NULL;
        while (next && !next->shown)
            next = next->next;
        if (next)
            next->holds++;
        pthread_mutex_unlock(&list_lock);
        _mvPB_Release(p);
        if (next == NULL)
            return;
        fn(next, arg);
        p = next;
    }
}

/* ---- Decoding ----------------------------------------------------------- */

void __mvPB_SetPrepareVideoHook(int (*hook)(mvPlayer *player)) { prepare_hook = hook; }

/* Decodes frame f of an MPEG-1 movie, whose lengths may be learnt only as
 * reading meets the end of the stream. */
static int mpeg1_prepare(mvPlayer *p, int32_t f)
{
    int n = mvGetTrackLength(p->imageTrack);
    int end = 0, decoded = -1;
    if (p->videoEnabled && (n == -1 || (f >= 0 && f < n))) {
        if (__mvIT_MPEG1_ReadRGBXImagePlay(p->imageTrack, f, &end, p) != 0)
            return -1;
        decoded = f;
        /* A read that met the end of the stream has made the length known. */
        if (end)
            n = mvGetTrackLength(p->imageTrack);
    }
    int recount = n >= 0 && f >= n && p->frameCount < 1;
    if (end || recount) {
        int mapped = -1;
        if (!p->hasAudio) {
            p->frameCount = n;
        } else {
            int m = mvGetTrackLength(p->audioTrack);
            if (n >= 0 && m >= 0) {
                mapped = __mvPB_MapFrame(p->audioTrack, p->imageTrack, m);
                p->frameCount = n > mapped ? n : mapped;
            } else if (n > 0) {
                /* The sound's length is learnt only by playing it to its
                 * end, which every-frame mode or silenced sound never do:
                 * the picture's end is the movie's, or it would play on
                 * for ever. */
                p->frameCount = n;
            }
        }
        if (p->frameCount > 0 && p->endFrame >= p->frameCount)
            p->endFrame = p->frameCount - 1;
        if ((end || mapped == n) && n > 0)
            f = n - 1;
    }
    /* Frames past the end of a movie of known length are its last. */
    if (p->frameCount > 0 && f >= p->frameCount)
        f = p->frameCount - 1;
    if (n > 0 && f == n - 1 && f != decoded && f != p->shownFrame && p->videoEnabled &&
        __mvIT_MPEG1_ReadRGBXImagePlay(p->imageTrack, f, &end, p) != 0)
        return -1;
    p->shownFrame = f;
    return 0;
}

int _mvPB_FrameTime(mvPlayer *p, int32_t frame, int64_t *time, int32_t *scale)
{
    mvTrack t = p->imageTrack;
    if (t == NULL)
        return -1;
    /* The track keeps where its frames start as it is asked: the engine's
     * threads ask under its play lock, as its decoding does. */
    __mvIT_LockPlay(t, 1);
    int32_t ts = __mvT_GetTimeScale(t);
    int64_t at = ts > 0 ? __mvT_GetTrackTime(t, frame) : 0;
    __mvIT_LockPlay(t, 0);
    if (ts <= 0) {
        /* A track without edits (an MPEG-1 stream) is timed by its rate
         * alone: the frame's start in microseconds, rounded up, so that the
         * time read back at that rate is never in the frame before. */
        double rate = mvGetImageRate(t);
        if (!(rate > 0.0))
            return -1;
        ts = 1000000;
        at = (int64_t)ceil((double)frame * ts / rate);
    }
    *time = at;
    *scale = ts;
    return 0;
}

int __mvPBio_PrepareVideo(mvPlayer *p)
{
    int32_t f = p->targetFrame;
    if (f == p->shownFrame)
        return 0;
    int64_t time;
    int32_t scale;
    if (prepare_hook) {
        if (prepare_hook(p) != 0)
            return -1;
    } else if (p->mpeg1) {
        return mpeg1_prepare(p, f);
    } else if (p->videoEnabled && _mvPB_FrameTime(p, f, &time, &scale) == 0) {
        if (__mvMV_PrepareVideo(p->movie, time, scale) != 0)
            return -1;
    }
    p->shownFrame = f;
    return 0;
}

/* ---- Command slot --------------------------------------------------- */

static int add_player(int code, mvPlayer *p, const mvPlayArg *arg);
static int remove_player(int code, mvPlayer *p, const mvPlayArg *arg);

typedef int (*CommandHandler)(int code, mvPlayer *player, const mvPlayArg *arg);

static const CommandHandler handlers[MV_CMD_REMOVE_PLAYER + 1] = {
    [MV_CMD_SET_VIEW_OFFSET] = __mvPBmain_ViewCommand,
    [MV_CMD_SET_VIEW_SIZE] = __mvPBmain_ViewCommand,
    [MV_CMD_SET_VIEW_BACKGROUND] = __mvPBmain_ViewCommand,
    [MV_CMD_RESIZE_WINDOW] = __mvPBmain_ViewCommand,
    [MV_CMD_SET_FRAME] = __mvPBmain_PlayerCommand,
    [MV_CMD_SCRUB_FRAME] = __mvPBmain_PlayerCommand,
    [MV_CMD_ENABLE_AUDIO] = __mvPBmain_PlayerCommand,
    [MV_CMD_ENABLE_VIDEO] = __mvPBmain_ViewCommand,
    [MV_CMD_LOOP_MODE] = __mvPBmain_PlayerCommand,
    [MV_CMD_LOOP_LIMIT] = __mvPBmain_PlayerCommand,
    [MV_CMD_LOOP_COUNT] = __mvPBmain_PlayerCommand,
    [MV_CMD_SPEED] = __mvPBmain_PlayerCommand,
    [MV_CMD_EVERY_FRAME] = __mvPBmain_PlayerCommand,
    [MV_CMD_SHOW_FRAME] = __mvPBmain_ViewCommand,
    [MV_CMD_STOP] = __mvPBmain_PlayerCommand,
    [MV_CMD_PLAY] = __mvPBmain_PlayerCommand,
    [MV_CMD_ADD_PLAYER] = add_player,
    [MV_CMD_REMOVE_PLAYER] = remove_player,
};

int __mvPB_SendCommand(void)
{
    mvClearErrno();
    usvsema(cmd_sem);
    uspsema(cmd_wait_sem);
    return cmd_status;
}

int __mvPB_PostCommand(int code, mvPlayer *player, const mvPlayArg *args, int nargs)
{
    if (!globals_initialized)
        return -1;
    uspsema(cmd_send_lock);
    uspsema(cmd_lock);
    memset(&next_cmd, 0, sizeof next_cmd);
    next_cmd.code = code;
    next_cmd.player = player;
    for (int i = 0; i < nargs && i < 4; i++)
        next_cmd.arg[i] = args[i];
    usvsema(cmd_lock);
    int status = __mvPB_SendCommand();
    usvsema(cmd_send_lock);
    return status;
}

static void do_command(void)
{
    uspsema(cmd_lock);
    cmd_status = 0;
    int code = next_cmd.code;
    if (code >= 1 && code <= MV_CMD_REMOVE_PLAYER && handlers[code] &&
        (next_cmd.player != NULL || code == MV_CMD_RESIZE_WINDOW)) {
        int rc = handlers[code](code, next_cmd.player, next_cmd.arg);
        if (code == MV_CMD_ADD_PLAYER || code == MV_CMD_REMOVE_PLAYER)
            cmd_status = rc;
    }
    next_cmd.code = 0;
    uspsema(cmd_sem);
    usvsema(cmd_lock);
    usvsema(cmd_wait_sem);
}

/* Takes every unit the semaphore has and leaves the caller queued. */
static void drain(sgSema *sema)
{
    while (uspsema(sema) == 1)
        ;
}

static int add_player(int code, mvPlayer *p, const mvPlayArg *arg)
{
    (void)code;
    (void)arg;
    p->inMainSet = 1;
    drain(p->timerSema);
    if (__mvPBio_PrepareVideo(p) != 0) {
        p->inMainSet = 0;
        return -1;
    }
    uspsema(p->frameReadySema);
    /* The hand-over holds one player: wait until the file-I/O thread has
     * taken it before the next add can come. */
    __mvPB_SetNewMovie(p);
    usvsema(io_new_sem);
    uspsema(io_new_ack);
    return 0;
}

static int remove_player(int code, mvPlayer *p, const mvPlayArg *arg)
{
    (void)code;
    (void)arg;
    p->inMainSet = 0;
    return __mvPB_RemoveFromFileIO(p);
}

void __mvPB_SetNewMovie(mvPlayer *player) { new_player = player; }
mvPlayer *__mvPB_GetNewMovie(void) { return new_player; }

int __mvPB_RemoveFromFileIO(mvPlayer *player)
{
    removed_player = player;
    usvsema(io_remove_sem);
    uspsema(io_remove_ack);
    return 0;
}

/* Requests already signalled stay readable and are served in a later
 * round; nothing is lost by a stop. */
void __mvPB_ClearFileIORequests(mvPlayer *player) { (void)player; }

/* ---- Threads ------------------------------------------------------------ */

typedef struct PollSet {
    struct pollfd *fds;
    mvPlayer **who;
    size_t n, cap;
} PollSet;

static int pollset_add(PollSet *s, int fd, mvPlayer *who)
{
    if (s->n == s->cap) {
        size_t cap = s->cap ? 2 * s->cap : 16;
        struct pollfd *fds = realloc(s->fds, cap * sizeof *fds);
        if (fds == NULL)
            return -1;
        s->fds = fds;
        mvPlayer **w = realloc(s->who, cap * sizeof *w);
        if (w == NULL)
            return -1;
        s->who = w;
        s->cap = cap;
    }
    s->fds[s->n] = (struct pollfd){.fd = fd, .events = POLLIN};
    s->who[s->n] = who;
    s->n++;
    return 0;
}

static void pollset_free(PollSet *s)
{
    free(s->fds);
    free(s->who);
}

static int readable(const PollSet *s, size_t i) { return s->fds[i].revents & (POLLIN | POLLERR); }

static void main_thread(void *arg)
{
    (void)arg;
    PollSet set = {0};
    uspsema(cmd_sem);
    playback_initialized = 1;
    for (;;) {
        set.n = 0;
        pollset_add(&set, sprocstopfd(), NULL);
        pollset_add(&set, cmd_fd, NULL);
        pthread_mutex_lock(&list_lock);
        for (mvPlayer *p = list_head ? list_head->next : NULL; p; p = p->next)
            if (p->inMainSet) {
                pollset_add(&set, p->timerFD, p);
                pollset_add(&set, p->frameReadyFD, p);
            }
        pthread_mutex_unlock(&list_lock);
        if (poll(set.fds, set.n, -1) < 0) {
            if (errno == EINTR)
                continue;
            __mvPB_Nap();
            continue;
        }
        if (readable(&set, 0) || sprocstopping())
            break;
        if (readable(&set, 1)) {
            /* A command can remove players: look at the list again. */
            do_command();
            continue;
        }
        for (size_t i = 2; i < set.n; i += 2) {
            mvPlayer *p = set.who[i];
            if (readable(&set, i))
                __mvPBmain_TimerTick(p);
            if (readable(&set, i + 1))
                __mvPBmain_FrameReady(p);
            if (p->error != 0) {
                __mvEV_SendEvent(p, MV_EVENT_MASK_ERROR);
                p->error = 0;
            }
        }
    }
    pollset_free(&set);
}

static void file_io_thread(void *arg)
{
    (void)arg;
    PollSet set = {0};
    uspsema(io_new_sem);
    uspsema(io_remove_sem);
    io_initialized = 1;
    for (;;) {
        set.n = 0;
        pollset_add(&set, sprocstopfd(), NULL);
        pollset_add(&set, io_new_fd, NULL);
        pollset_add(&set, io_remove_fd, NULL);
        pthread_mutex_lock(&list_lock);
        for (mvPlayer *p = list_head ? list_head->next : NULL; p; p = p->next)
            if (p->inFileIOSet)
                pollset_add(&set, p->decodeFD, p);
        pthread_mutex_unlock(&list_lock);
        if (poll(set.fds, set.n, -1) < 0) {
            if (errno != EINTR)
                __mvPB_Nap();
            continue;
        }
        if (readable(&set, 0) || sprocstopping())
            break;
        /* Taking the hand-over's unit first also orders this thread after
         * the writes the sender made before it signalled. */
        if (readable(&set, 1)) {
            uspsema(io_new_sem);
            mvPlayer *p = new_player;
            uspsema(p->decodeSema);
            p->inFileIOSet = 1;
            usvsema(io_new_ack);
            continue;
        }
        if (readable(&set, 2)) {
            uspsema(io_remove_sem);
            removed_player->inFileIOSet = 0;
            usvsema(io_remove_ack);
            continue; /* the removed player may be freed from now on */
        }
        for (size_t i = 3; i < set.n; i++) {
            if (!readable(&set, i))
                continue;
            mvPlayer *p = set.who[i];
            if (__mvPBio_PrepareVideo(p) != 0)
                p->error = mvGetErrno() ? mvGetErrno() : MV_ERR_INTERNAL;
            uspsema(p->decodeSema);
            usvsema(p->frameReadySema);
        }
    }
    pollset_free(&set);
}

static int start_thread(void (*entry)(void *), _Atomic int *started, int *id)
{
    *started = 0;
    int pid = sproc(entry, 127, NULL);
    if (pid < 0)
        return sys_fail();
    *id = pid;
    while (!*started)
        __mvPB_Nap();
    return 0;
}

/* ---- Start and teardown -------------------------------------------- */

static sgSema *new_pollable(sgArena *arena, int *fd)
{
    sgSema *s = usnewpollsema(arena, 0);
    if (s && (*fd = usopenpollsema(s, 0600)) < 0) {
        int err = errno;
        usfreepollsema(s, arena);
        errno = err;
        return NULL;
    }
    return s;
}

static void free_pollable(sgSema **s, int *fd, sgArena *arena)
{
    if (*s) {
        usclosepollsema(*s);
        usfreepollsema(*s, arena);
    }
    *s = NULL;
    *fd = -1;
}

static void free_plain(sgSema **s, sgArena *arena)
{
    if (*s)
        usfreesema(*s, arena);
    *s = NULL;
}

static void exit_cleanup(void) { __mvPB_DestroyPlaybackGlobals(); }

static int start_globals(void)
{
    sgArena *arena;
    if (list_head == NULL) {
        /* The head is a player with no movie; it takes no id. */
        mvPlayer *head = calloc(1, sizeof *head);
        if (head == NULL)
            return sys_fail();
        __mvPB_Init(head, NULL, NULL, 0, NULL);
        pthread_mutex_lock(&list_lock);
        list_head = list_tail = head;
        pthread_mutex_unlock(&list_lock);
    }
    if (!exit_registered && atexit(exit_cleanup) == 0)
        exit_registered = 1;
    __mvPB_ProbeGraphics();
    if (__mvPB_GetSharedArena(&arena) != 0)
        return -1;
    errno = 0;
    if (cmd_sem == NULL && (cmd_sem = new_pollable(arena, &cmd_fd)) == NULL)
        return sys_fail();
    if (cmd_wait_sem == NULL && (cmd_wait_sem = usnewsema(arena, 0)) == NULL)
        return sys_fail();
    if (cmd_lock == NULL && (cmd_lock = usnewsema(arena, 1)) == NULL)
        return sys_fail();
    if (cmd_send_lock == NULL && (cmd_send_lock = usnewsema(arena, 1)) == NULL)
        return sys_fail();
    if (__mvPB_InitGLLock() != 0)
        return -1;
    if (main_proc == 0 && start_thread(main_thread, &playback_initialized, &main_proc) != 0)
        return -1;
    if (io_proc == 0) {
        if (io_new_sem == NULL && (io_new_sem = new_pollable(arena, &io_new_fd)) == NULL)
            return sys_fail();
        if (io_new_ack == NULL && (io_new_ack = usnewsema(arena, 0)) == NULL)
            return sys_fail();
        if (io_remove_sem == NULL &&
            (io_remove_sem = new_pollable(arena, &io_remove_fd)) == NULL)
            return sys_fail();
        if (io_remove_ack == NULL && (io_remove_ack = usnewsema(arena, 0)) == NULL)
            return sys_fail();
        if (start_thread(file_io_thread, &io_initialized, &io_proc) != 0)
            return -1;
    }
    globals_initialized = 1;
    return 0;
}

int __mvPB_InitOpenGLPlaybackGlobals(void)
{
    pthread_mutex_lock(&start_lock);
    int rc = globals_initialized ? 0 : start_globals();
    pthread_mutex_unlock(&start_lock);
    return rc;
}

static void stop_thread(int *id)
{
    if (*id > 0) {
        sprocstop(*id);
        sprocjoin(*id);
    }
    *id = 0;
}

void __mvPB_DestroyPlaybackGlobals(void)
{
    pthread_mutex_lock(&start_lock);
    /* Players leave through the running engine first; only then do the
     * threads stop and the records go. */
    pthread_mutex_lock(&bind_lock);
    for (;;) {
        mvPlayer *p = NULL;
        pthread_mutex_lock(&list_lock);
        if (list_head)
            p = list_head->next;
        if (p)
            withdraw(p);
        pthread_mutex_unlock(&list_lock);
        if (p == NULL)
            break;
        __mvPB_Close(p);
        __mvPB_Destroy(p);
    }
    pthread_mutex_unlock(&bind_lock);
    globals_initialized = 0;
    stop_thread(&main_proc);
    stop_thread(&io_proc);
    pthread_mutex_lock(&list_lock);
    free(list_head);
    list_head = list_tail = NULL;
    pthread_mutex_unlock(&list_lock);

    sgArena *arena = NULL;
    __mvPB_GetSharedArena(&arena);
    free_pollable(&io_new_sem, &io_new_fd, arena);
    free_pollable(&io_remove_sem, &io_remove_fd, arena);
    free_plain(&io_new_ack, arena);
    free_plain(&io_remove_ack, arena);
    __mvEV_DestroyEventQueue();
    __mvEV_DestroyAllEvents();
    free_pollable(&cmd_sem, &cmd_fd, arena);
    free_plain(&cmd_wait_sem, arena);
    free_plain(&cmd_lock, arena);
    free_plain(&cmd_send_lock, arena);
    __mvPB_DestroyGLLock();
    __mvPB_RemoveSharedArenaFile();
    pthread_mutex_unlock(&start_lock);
}

int _mvPB_CloseMovie(mvMovie movie)
{
    int rc = 0;
    for (;;) {
        pthread_mutex_lock(&list_lock);
        mvPlayer *p = shown_player_of(movie);
        if (p)
            withdraw(p);
        pthread_mutex_unlock(&list_lock);
        if (p == NULL)
            break;
        /* A close that fails has still ended the player's threads and
         * freed what it could: the record goes all the same. */
        if (__mvPB_Close(p) != 0)
            rc = -1;
        __mvPB_Destroy(p);
    }
    return rc;
}

/* Whether a record of the list, shown or being opened or closed, is the
 * movie's. */
static int has_record(mvMovie movie)
{
    int found = 0;
    pthread_mutex_lock(&list_lock);
    for (mvPlayer *p = list_head ? list_head->next : NULL; p && !found; p = p->next)
        found = p->movie == movie;
    pthread_mutex_unlock(&list_lock);
    return found;
}

int __mvPB_CloseHackForPublicAPI(mvMovie movie)
{
    /* A movie that no player record has is done with at once: its close
     * posts nothing, and must not wait for the turn of binding, which an
     * unbind of another movie may hold while it waits for the GL lock. */
    if (movie == NULL || !has_record(movie))
        return 0;
    pthread_mutex_lock(&bind_lock);
    int rc = _mvPB_CloseMovie(movie);
    pthread_mutex_unlock(&bind_lock);
    return rc;
}
