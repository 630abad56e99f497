/* The movie library's one shared semaphore arena, made on first use on a
 * backing file ".mvlib" + a unique suffix in $TMPDIR (else /var/tmp). */
#ifndef MOVIE_PLAYBACK_SHARED_ARENA_H
#define MOVIE_PLAYBACK_SHARED_ARENA_H

#include "platform/sharegroup/sharegroup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 with the arena (made on first use); -1 with the system error number as
 * the movie error when it cannot be made (the next call tries again). */
int __mvPB_GetSharedArena(sgArena **out);
/* 0 with the name of the arena's backing file (the arena is made on first
 * use); -1 on failure. */
int __mvPB_GetSharedArenaFname(const char **out);
/* Removes the backing file and forgets its name; the arena itself stays
 * usable.  Also run when the process exits. */
void __mvPB_RemoveSharedArenaFile(void);

#ifdef __cplusplus
}
#endif

#endif
