/* The movie-event queue: the main playback thread sends, the application
 * takes; a pollable semaphore's descriptor is readable exactly while events
 * are queued. */
#include "movie/playback/player.h"

#include "movie/model/errors.h"
#include "movie/playback/shared_arena.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

/* Events pass through a circular chain of reusable links guarded by ev_lock. The first call that
   needs the descriptor builds the semaphores and the ring; until then sends are dropped. A sender
   claims the link after write_pos, and the reader copies from read_pos and hands the link back by
   raising free_count. The number waiting is capacity - free_count, and ev_sema is posted or taken
   just when that number leaves or reaches zero. Teardown comes in two parts, one for the
   semaphores and one for the links. */
enum { RING_STEP = 10 };

typedef struct EventLink {
    mvEvent *event;
    struct EventLink *next, *prev;
} EventLink;

static _Atomic int select_mask = MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR;
/* Made once; a failed attempt is retried by the next caller. */
static pthread_mutex_t make_lock = PTHREAD_MUTEX_INITIALIZER;
static _Atomic int queue_made;
static sgSema *ev_lock;
static sgSema *ev_sema;
static int ev_fd = -1;
static EventLink *anchor;
/* The oldest unread link, meaningful only while something is pending: the send that ends an empty
   spell sets it afresh. */
static EventLink *_Atomic read_pos;
/* The link filled last, not the next free one; a send steps forward before it writes. */
static EventLink *write_pos;
static _Atomic int capacity;
static _Atomic int free_count;

void __mvPB_Nap(void)
{
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, NULL);
}

/* A chain of n links, each with its record; NULL without memory. */
static EventLink *new_chain(int n, EventLink **last)
{
    /* The chain comes back open at both ends, and the caller closes it into a ring or splices it
       in. */
    EventLink *first = NULL, *prev = NULL;
    for (int i = 0; i < n; i++) {
        EventLink *l = calloc(1, sizeof *l);
        mvEvent *e = l ? calloc(1, sizeof *e) : NULL;
        if (e == NULL) {
            /* This link is not in the chain yet, so the loop below would miss it. */
            free(l);
            while (first) {
                EventLink *next = first->next;
                free(first->event);
                free(first);
                first = next;
            }
            return NULL;
        }
        l->event = e;
        l->prev = prev;
        if (prev)
            prev->next = l;
        else
            first = l;
        prev = l;
    }
    *last = prev;
    return first;
}

static int make_queue(void)
{
    sgArena *arena;
    if (__mvPB_GetSharedArena(&arena) != 0)
        return -1;
    /* Each part is made only if absent, so a retry after a failure keeps what an earlier attempt
       got. */
    if (ev_lock == NULL && (ev_lock = usnewsema(arena, 1)) == NULL)
        goto fail;
    if (ev_sema == NULL) {
        if ((ev_sema = usnewpollsema(arena, 0)) == NULL)
            goto fail;
        /* Taking the semaphore once in advance leaves the descriptor unreadable until the first
           usvsema, the same state mvNextEvent restores when it empties the queue. */
        if ((ev_fd = usopenpollsema(ev_sema, 0600)) < 0 || uspsema(ev_sema) < 0) {
            /* Freeing the semaphore may change errno, so the cause is kept across it. */
            int err = errno;
            usfreepollsema(ev_sema, arena);
            ev_sema = NULL;
            ev_fd = -1;
            errno = err;
            goto fail;
        }
    }
    if (anchor == NULL) {
        EventLink *last;
        EventLink *a = calloc(1, sizeof *a);
        EventLink *first = a ? new_chain(RING_STEP, &last) : NULL;
        if (first == NULL) {
            free(a);
            errno = ENOMEM;
            goto fail;
        }
        /* The anchor holds no record and stays out of the ring. */
        a->next = first;
        last->next = first;
        first->prev = last;
        anchor = a;
        read_pos = first;
        write_pos = first;
        capacity = RING_STEP;
        free_count = RING_STEP;
    }
    return 0;
fail:
    __mvSetErrno(errno ? errno : ENOMEM);
    return -1;
}

int __mvPB_GetAppFD(int *fd)
{
    /* The flag is set only after make_queue succeeds, so a caller that sees it set can skip the
       lock; the second look under the lock stops two callers from both building. */
    if (!queue_made) {
        pthread_mutex_lock(&make_lock);
        int rc = queue_made ? 0 : make_queue();
        if (rc == 0)
            queue_made = 1;
        pthread_mutex_unlock(&make_lock);
        if (rc != 0)
            return -1;
    }
    if (fd)
        *fd = ev_fd;
    return 0;
}

int mvGetEventFD(int *fd) { return __mvPB_GetAppFD(fd); }
void mvSetSelectEvents(int mask) { select_mask = mask; }
int mvGetSelectEvents(void) { return select_mask; }
int mvPendingEvents(void) { return queue_made ? capacity - free_count : 0; }
int __mvEV_Capacity(void) { return queue_made ? capacity : 0; }

static int64_t time_stamp(void)
{
    struct tms t;
    clock_t now = times(&t);
    /* Clock ticks to milliseconds: at 100 ticks a second, 250 ticks give 2500. */
    return (int64_t)((double)now * 1000.0 / (double)sysconf(_SC_CLK_TCK));
}

/* Under the lock: the link the new event goes into; NULL without memory. */
static EventLink *claim_slot(void)
{
    /* In a full ring the link after write_pos is the oldest unread one. New links go in between,
       so order holds: the eleventh event takes the first new link, and capacity goes from 10 to 20
       with 9 free. */
    if (free_count == 0) {
        EventLink *last;
        EventLink *first = new_chain(RING_STEP, &last);
        if (first == NULL)
            return NULL;
        EventLink *after = write_pos->next;
        write_pos->next = first;
        first->prev = write_pos;
        last->next = after;
        after->prev = last;
        write_pos = first;
        /* Capacity rises first: readers look at the counts without the lock, and the other order
           could show them 10 - 10 = 0 while ten events wait. */
        capacity += RING_STEP;
        free_count += RING_STEP;
    } else {
        write_pos = write_pos->next;
    }
    free_count--;
    return write_pos;
}

int __mvEV_SendEvent(mvPlayer *player, int reason)
{
    /* An unselected event, or one sent before the queue is made, is dropped and still returns 0;
       -1 means only that the ring could not grow. */
    if (!(select_mask & reason) || !queue_made)
        return 0;
    int kind;
    switch (reason) {
    case MV_EVENT_MASK_FRAME: kind = MV_EVENT_FRAME; break;
    case MV_EVENT_MASK_STOP: kind = MV_EVENT_STOP; break;
    case MV_EVENT_MASK_ERROR: kind = MV_EVENT_ERROR; break;
    case MV_EVENT_MASK_SLOW_PLAY: kind = MV_EVENT_SLOW_PLAY; break;
    default: return 0;
    }
    int64_t now = time_stamp();
    uspsema(ev_lock);
    EventLink *slot = claim_slot();
    if (slot == NULL) {
        usvsema(ev_lock);
        __mvSetErrno(ENOMEM);
        return -1;
    }
    mvEvent *e = slot->event;
    /* Links are reused, so the old record is wiped; errorcode then stays 0 for kinds other than
       errors. */
    memset(e, 0, sizeof *e);
    e->kind = kind;
    e->time = now;
    e->movie = player->movie;
    e->frame = player->shownFrame;
    if (kind == MV_EVENT_ERROR)
        e->errorcode = player->error;
    /* One pending after the claim means the queue was empty. Later sends leave the semaphore
       alone, so one post covers the whole backlog. */
    if (capacity - free_count == 1) {
        read_pos = slot;
        usvsema(ev_sema);
    }
    usvsema(ev_lock);
    return 0;
}

int mvNextEvent(mvEvent *event)
{
    if (__mvPB_GetAppFD(NULL) != 0)
        return -1;
    /* The wait is outside the lock, because a sender needs the lock to add the event awaited. */
    while (capacity - free_count == 0)
        __mvPB_Nap();
    uspsema(ev_lock);
    EventLink *r = read_pos;
    *event = *r->event;
    /* The record is already copied out, so a sender may overwrite the link once the lock is
       released. */
    free_count++;
    if (capacity - free_count > 0)
        read_pos = r->next;
    else
        uspsema(ev_sema); /* empty: the descriptor stops being readable */
    usvsema(ev_lock);
    return 0;
}

/* Copies the oldest event but leaves it queued. Unlike mvNextEvent it does not wait: an empty
   queue gives -1. */
int mvPeekEvent(mvEvent *event)
{
    if (__mvPB_GetAppFD(NULL) != 0)
        return -1;
    if (capacity - free_count == 0)
        return -1;
    *event = *read_pos->event;
    return 0;
}

/* The links stay allocated; __mvEV_DestroyAllEvents frees those. */
void __mvEV_DestroyEventQueue(void)
{
    sgArena *arena = NULL;
    __mvPB_GetSharedArena(&arena);
    if (ev_sema) {
        usclosepollsema(ev_sema);
        usfreepollsema(ev_sema, arena);
        ev_sema = NULL;
        ev_fd = -1;
    }
    if (ev_lock) {
        usfreesema(ev_lock, arena);
        ev_lock = NULL;
    }
    queue_made = 0;
}

void __mvEV_DestroyAllEvents(void)
{
    if (anchor) {
        /* The anchor still points at a link of the ring after growth, so one lap from there meets
           every link. */
        EventLink *first = anchor->next, *l = first;
        do {
            EventLink *next = l->next;
            free(l->event);
            free(l);
            l = next;
        } while (l != first);
        free(anchor);
    }
    anchor = NULL;
    read_pos = NULL;
    write_pos = NULL;
    capacity = 0;
    free_count = 0;
    queue_made = 0;
}
