/*
 * Semaphore arenas and share-group threads.
 *
 * An arena is named by a backing file; every usinit() on the same name gives
 * the same arena, so threads that join by name share its semaphores.  The
 * backing file holds no data; usinit() creates it (mode 0600) when missing.
 *
 * Plain semaphores are counting semaphores: uspsema() blocks until it can
 * take one unit and gives 1; usvsema() gives one back.
 *
 * Pollable semaphores are waited for through a descriptor, in two steps:
 * uspsema() takes a unit and gives 1 when one is free; otherwise it gives 0
 * and queues the caller, and the descriptor of usopenpollsema() turns
 * readable (poll/select) when a later usvsema() hands the unit to the queued
 * caller, who then holds it.  The next uspsema() on the semaphore first
 * clears that readiness.  One waiter at a time per pollable semaphore.
 *
 * Share-group processes are threads of this process: they share its whole
 * memory.  sproc() starts one and gives a positive id; a thread is never
 * killed: sprocstop() asks it to stop (it looks at sprocstopping() or waits
 * on sprocstopfd() beside its other descriptors and returns), and
 * sprocjoin() waits for it to end.
 *
 * Failures give NULL or -1 with errno set.
 */
#ifndef PLATFORM_SHAREGROUP_SHAREGROUP_H
#define PLATFORM_SHAREGROUP_SHAREGROUP_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sgArena sgArena;
typedef struct sgSema sgSema;

sgArena *usinit(const char *filename);

sgSema *usnewsema(sgArena *arena, int count);
void usfreesema(sgSema *sema, sgArena *arena);

sgSema *usnewpollsema(sgArena *arena, int count);
/* The descriptor to poll for readability; the mode is not used. */
int usopenpollsema(sgSema *sema, mode_t mode);
int usclosepollsema(sgSema *sema);
void usfreepollsema(sgSema *sema, sgArena *arena);

int uspsema(sgSema *sema);
int usvsema(sgSema *sema);

/* Starts entry(arg) in a new share-group thread.  Every thread shares all of
 * the caller's resources; the mask is accepted for the callers' sake. */
int sproc(void (*entry)(void *arg), unsigned int share_mask, void *arg);
int sprocstop(int id);
int sprocjoin(int id);
/* In a share-group thread: 1 once a stop was asked for, else 0 (0 outside). */
int sprocstopping(void);
/* In a share-group thread: a descriptor that turns readable once a stop is
 * asked for; -1 outside. */
int sprocstopfd(void);

#ifdef __cplusplus
}
#endif

#endif
