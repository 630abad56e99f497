/* A lock that threads get in the order they asked for it: one that lets
 * it go and asks again at once waits behind the threads already waiting.
 * A track's play and sound locks are of this kind, so that a player's
 * decoding and sound get their turn between the reads of an application
 * that reads the same track without a pause. */
#ifndef MOVIE_MEDIA_TURN_LOCK_H
#define MOVIE_MEDIA_TURN_LOCK_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvTurnLock {
    pthread_mutex_t mutex;      /* over the two counts */
    pthread_cond_t turn;
    uint64_t asked;             /* turns handed out */
    uint64_t serving;           /* the turn that holds the lock */
} mvTurnLock;

static inline void _mvTL_Init(mvTurnLock *l)
{
    pthread_mutex_init(&l->mutex, NULL);
    pthread_cond_init(&l->turn, NULL);
    l->asked = l->serving = 0;
}

static inline void _mvTL_Destroy(mvTurnLock *l)
{
    pthread_cond_destroy(&l->turn);
    pthread_mutex_destroy(&l->mutex);
}

static inline void _mvTL_Lock(mvTurnLock *l)
{
    pthread_mutex_lock(&l->mutex);
    uint64_t mine = l->asked++;
    while (l->serving != mine)
        pthread_cond_wait(&l->turn, &l->mutex);
    pthread_mutex_unlock(&l->mutex);
}

static inline void _mvTL_Unlock(mvTurnLock *l)
{
    pthread_mutex_lock(&l->mutex);
    l->serving++;
    pthread_cond_broadcast(&l->turn);
    pthread_mutex_unlock(&l->mutex);
}

#ifdef __cplusplus
}
#endif

#endif
