/* The shared semaphore arena of the movie library. */
#include "movie/playback/shared_arena.h"

#include "movie/model/errors.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Creates one semaphore arena per process on first request, backed by a temporary file, and hands
   out the arena or that file's name. Both getters go through ensure_arena, which creates it under
   arena_lock. The exit handler removes the file and clears arena_name but leaves arena set, so the
   two can differ. */
static sgArena *arena;
static char *arena_name;
static int cleanup_registered;
/* First use may come from several threads at once: the arena is made
 * under this lock, once. */
static pthread_mutex_t arena_lock = PTHREAD_MUTEX_INITIALIZER;

void __mvPB_RemoveSharedArenaFile(void)
{
    pthread_mutex_lock(&arena_lock);
    if (arena_name) {
        unlink(arena_name);
        free(arena_name);
        arena_name = NULL;
    }
    pthread_mutex_unlock(&arena_lock);
}

static int __mvPB_CreateSharedArena(void)
{
    const char *dir = getenv("TMPDIR");
    if (dir == NULL || *dir == '\0')
        dir = "/var/tmp";
    /* sizeof counts the terminating NUL: with TMPDIR "/tmp" this is 4 + 14 = 18 bytes. */
    size_t len = strlen(dir) + sizeof "/.mvlibXXXXXX";
    char *name = malloc(len);
    if (name == NULL) {
        __mvSetErrno(errno);
        return -1;
    }
    snprintf(name, len, "%s/.mvlibXXXXXX", dir);
    int fd = mkstemp(name);
    if (fd < 0) {
        __mvSetErrno(errno);
        free(name);
        return -1;
    }
    /* mkstemp was needed only to reserve a unique name; usinit takes the path, not the descriptor. */
    close(fd);
    sgArena *a = usinit(name);
    if (a == NULL) {
        __mvSetErrno(errno);
        unlink(name);
        free(name);
        return -1;
    }
    /* Published only after usinit succeeds, so a failed attempt leaves arena NULL and the next
       request tries again. */
    arena = a;
    arena_name = name;
    if (!cleanup_registered && atexit(__mvPB_RemoveSharedArenaFile) == 0)
        cleanup_registered = 1;
    return 0;
}

static sgArena *ensure_arena(void)
{
    pthread_mutex_lock(&arena_lock);
    /* The result can be ignored because failure shows as a NULL arena. */
    if (arena == NULL)
        __mvPB_CreateSharedArena();
    sgArena *a = arena;
    pthread_mutex_unlock(&arena_lock);
    return a;
}

int __mvPB_GetSharedArena(sgArena **out)
{
    sgArena *a = ensure_arena();
    if (a == NULL)
        return -1;
    *out = a;
    return 0;
}

int __mvPB_GetSharedArenaFname(const char **out)
{
    if (ensure_arena() == NULL)
        return -1;
    pthread_mutex_lock(&arena_lock);
    const char *name = arena_name;
    pthread_mutex_unlock(&arena_lock);
    /* Reached once the file has been removed, since ensure_arena still succeeds then. */
    if (name == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    *out = name;
    return 0;
}
