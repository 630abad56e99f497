/* Arenas, semaphores and share-group threads over POSIX threads, sem_t and
 * eventfd descriptors. */
#define _GNU_SOURCE
#include "platform/sharegroup/sharegroup.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

/* An arena is never unlinked or freed once it is in the list, so its pointer and its open
   descriptor last as long as the process. */
struct sgArena {
    char *name;
    int fd;
    struct sgArena *next;
};

/* pollable picks the half in use: sem for a plain semaphore; lock, count, pending and fd for a
   pollable one. The calls that accept both kinds branch on it. */
struct sgSema {
    int pollable;
    sem_t sem;             /* plain semaphores */
    pthread_mutex_t lock;  /* pollable semaphores: count, pending, fd */
    int count;             /* units free; negative: callers queued */
    int pending;           /* handovers signalled on the descriptor */
    int fd;
};

/* Held in usinit() over the lookup and the creation together, so two threads asking for the same
   new name at once still get one arena. */
static pthread_mutex_t arenas_lock = PTHREAD_MUTEX_INITIALIZER;
static sgArena *arenas;

sgArena *usinit(const char *filename)
{
    if (filename == NULL || *filename == '\0') {
        errno = EINVAL;
        return NULL;
    }
    pthread_mutex_lock(&arenas_lock);
    sgArena *a;
    /* Names are compared as typed: "a" and "./a" give two arenas although they open the same file. */
    for (a = arenas; a; a = a->next)
        if (strcmp(a->name, filename) == 0)
            break;
    if (a == NULL) {
        int fd = open(filename, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            a = calloc(1, sizeof *a);
            if (a)
                a->name = strdup(filename);
            if (a == NULL || a->name == NULL) {
                /* The cleanup calls may change errno, so the cause is saved first and put back
                   after them. */
                int err = errno ? errno : ENOMEM;
                if (a)
                    free(a);
                a = NULL;
                close(fd);
                errno = err;
            } else {
                a->fd = fd;
                a->next = arenas;
                arenas = a;
            }
        }
    }
    pthread_mutex_unlock(&arenas_lock);
    return a;
}

sgSema *usnewsema(sgArena *arena, int count)
{
    if (arena == NULL || count < 0) {
        errno = EINVAL;
        return NULL;
    }
    sgSema *s = calloc(1, sizeof *s);
    if (s == NULL)
        return NULL;
    if (sem_init(&s->sem, 0, (unsigned)count) != 0) {
        int err = errno;
        free(s);
        errno = err;
        return NULL;
    }
    s->fd = -1;
    return s;
}

void usfreesema(sgSema *sema, sgArena *arena)
{
    (void)arena;
    if (sema == NULL)
        return;
    if (sema->pollable) {
        usfreepollsema(sema, arena);
        return;
    }
    sem_destroy(&sema->sem);
    free(sema);
}

sgSema *usnewpollsema(sgArena *arena, int count)
{
    if (arena == NULL || count < 0) {
        errno = EINVAL;
        return NULL;
    }
    sgSema *s = calloc(1, sizeof *s);
    if (s == NULL)
        return NULL;
    /* EFD_SEMAPHORE makes a read take 1 off the counter, which matches one handover in pending.
       EFD_NONBLOCK keeps the clearing read in uspsema() from blocking while it holds the lock. */
    s->fd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->fd < 0) {
        int err = errno;
        free(s);
        errno = err;
        return NULL;
    }
    pthread_mutex_init(&s->lock, NULL);
    s->pollable = 1;
    s->count = count;
    return s;
}

int usopenpollsema(sgSema *sema, mode_t mode)
{
    (void)mode;
    if (sema == NULL || !sema->pollable || sema->fd < 0) {
        errno = EINVAL;
        return -1;
    }
    /* This is the semaphore's own descriptor, not a duplicate; give it up through
       usclosepollsema(), which also records that it is gone. */
    return sema->fd;
}

int usclosepollsema(sgSema *sema)
{
    if (sema == NULL || !sema->pollable) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&sema->lock);
    int rc = 0;
    if (sema->fd >= 0) {
        rc = close(sema->fd);
        /* With -1 stored, a second close returns 0 and usfreepollsema() does not close a number
           that may belong to another file by then. */
        sema->fd = -1;
    }
    pthread_mutex_unlock(&sema->lock);
    return rc;
}

void usfreepollsema(sgSema *sema, sgArena *arena)
{
    (void)arena;
    if (sema == NULL)
        return;
    if (!sema->pollable) {
        usfreesema(sema, arena);
        return;
    }
    /* Nothing is locked here, so no other thread may still be using the semaphore. */
    if (sema->fd >= 0)
        close(sema->fd);
    pthread_mutex_destroy(&sema->lock);
    free(sema);
}

int uspsema(sgSema *sema)
{
    if (sema == NULL) {
        errno = EINVAL;
        return -1;
    }
    if (!sema->pollable) {
        /* A signal handler can interrupt the wait with EINTR; that is not a failure, so the wait
           starts again. */
        while (sem_wait(&sema->sem) != 0)
            if (errno != EINTR)
                return -1;
        return 1;
    }
    pthread_mutex_lock(&sema->lock);
    /* A handover signalled earlier was the previous wait's; clear it. */
    if (sema->pending > 0) {
        uint64_t one;
        if (sema->fd >= 0 && read(sema->fd, &one, sizeof one) < 0 && errno != EAGAIN) {
            int err = errno;
            pthread_mutex_unlock(&sema->lock);
            errno = err;
            return -1;
        }
        sema->pending--;
    }
    /* A count of 1 drops to 0 and gives 1: the unit is taken. A count of 0 drops to -1 and gives
       0: the caller is queued and must wait on the descriptor. */
    int got = --sema->count >= 0;
    pthread_mutex_unlock(&sema->lock);
    return got;
}

int usvsema(sgSema *sema)
{
    if (sema == NULL) {
        errno = EINVAL;
        return -1;
    }
    if (!sema->pollable)
        return sem_post(&sema->sem);
    pthread_mutex_lock(&sema->lock);
    int rc = 0;
    /* The count before the increment decides. At -1 a caller is queued: the count returns to 0, so
       the unit is not free for others, and the descriptor is signalled. At 0 or more the unit just
       becomes free and the descriptor is left alone. */
    if (sema->count++ < 0) {
        /* Hand the unit to the queued caller and wake its descriptor. */
        uint64_t one = 1;
        if (sema->fd >= 0 && write(sema->fd, &one, sizeof one) != (ssize_t)sizeof one)
            rc = -1;
        else
            sema->pending++;
    }
    pthread_mutex_unlock(&sema->lock);
    return rc;
}

/* Share-group threads. */

typedef struct sgThread {
    int id;
    pthread_t thread;
    /* Carries the same request as stop, for a thread that sleeps in poll(). sprocstop() writes it
       and sprocjoin() closes it. */
    int stopfd;
    volatile int stop;
    void (*entry)(void *);
    void *arg;
    struct sgThread *next;
} sgThread;

static pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;
static sgThread *threads;
static int next_thread_id = 1;
/* Stays NULL in threads that sproc() did not start, which is how sprocstopping() and sprocstopfd()
   know to give 0 and -1. */
static _Thread_local sgThread *self;

static void *thread_main(void *p)
{
    sgThread *t = p;
    /* Set before entry runs, so entry can ask about a stop from its first statement. */
    self = t;
    t->entry(t->arg);
    return NULL;
}

int sproc(void (*entry)(void *arg), unsigned int share_mask, void *arg)
{
    (void)share_mask;
    if (entry == NULL) {
        errno = EINVAL;
        return -1;
    }
    sgThread *t = calloc(1, sizeof *t);
    if (t == NULL)
        return -1;
    t->stopfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (t->stopfd < 0) {
        int err = errno;
        free(t);
        errno = err;
        return -1;
    }
    t->entry = entry;
    t->arg = arg;
    /* Held across pthread_create(), so a lookup of the new id waits until the record is linked. */
    pthread_mutex_lock(&threads_lock);
    t->id = next_thread_id++;
    int rc = pthread_create(&t->thread, NULL, thread_main, t);
    if (rc == 0) {
        t->next = threads;
        threads = t;
    }
    pthread_mutex_unlock(&threads_lock);
    if (rc != 0) {
        close(t->stopfd);
        free(t);
        /* pthread_create() returns its error code instead of setting errno. */
        errno = rc;
        return -1;
    }
    return t->id;
}

/* The caller must hold threads_lock. pp points at the link leading to a record, so the head and a
   later record are unlinked by the same assignment. */
static sgThread *find_thread(int id, int unlink)
{
    sgThread **pp = &threads;
    for (; *pp; pp = &(*pp)->next) {
        if ((*pp)->id == id) {
            sgThread *t = *pp;
            if (unlink)
                *pp = t->next;
            return t;
        }
    }
    return NULL;
}

int sprocstop(int id)
{
    pthread_mutex_lock(&threads_lock);
    sgThread *t = find_thread(id, 0);
    int rc = -1;
    if (t) {
        /* The flag is set before the descriptor is written, so a thread woken by the descriptor
           finds sprocstopping() true. The lock keeps sprocjoin() from unlinking and freeing the
           record meanwhile. */
        __atomic_store_n(&t->stop, 1, __ATOMIC_SEQ_CST);
        uint64_t one = 1;
        rc = write(t->stopfd, &one, sizeof one) == (ssize_t)sizeof one ? 0 : -1;
    } else {
        errno = ESRCH;
    }
    pthread_mutex_unlock(&threads_lock);
    return rc;
}

int sprocjoin(int id)
{
    pthread_mutex_lock(&threads_lock);
    /* Unlinking first makes this caller the record's sole owner; a second join of the id fails
       with ESRCH. sprocstop() no longer finds the thread either, so ask for the stop before
       joining. The wait itself runs without the lock, so other threads can still be started and
       stopped. */
    sgThread *t = find_thread(id, 1);
    pthread_mutex_unlock(&threads_lock);
    if (t == NULL) {
        errno = ESRCH;
        return -1;
    }
    int rc = pthread_join(t->thread, NULL);
    close(t->stopfd);
    free(t);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int sprocstopping(void)
{
    return self ? __atomic_load_n(&self->stop, __ATOMIC_SEQ_CST) : 0;
}

int sprocstopfd(void)
{
    return self ? self->stopfd : -1;
}
