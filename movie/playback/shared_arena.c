/* The shared semaphore arena of the movie library. */
#include "movie/playback/shared_arena.h"

#include "movie/model/errors.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static sgArena *arena;
static char *arena_name;
static int cleanup_registered;

void __mvPB_RemoveSharedArenaFile(void)
{
    if (arena_name) {
        unlink(arena_name);
        free(arena_name);
        arena_name = NULL;
    }
}

static int __mvPB_CreateSharedArena(void)
{
    const char *dir = getenv("TMPDIR");
    if (dir == NULL || *dir == '\0')
        dir = "/var/tmp";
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
    close(fd);
    sgArena *a = usinit(name);
    if (a == NULL) {
        __mvSetErrno(errno);
        unlink(name);
        free(name);
        return -1;
    }
    arena = a;
    arena_name = name;
    if (!cleanup_registered && atexit(__mvPB_RemoveSharedArenaFile) == 0)
        cleanup_registered = 1;
    return 0;
}

int __mvPB_GetSharedArena(sgArena **out)
{
    if (arena == NULL && __mvPB_CreateSharedArena() != 0)
        return -1;
    *out = arena;
    return 0;
}

int __mvPB_GetSharedArenaFname(const char **out)
{
    if (arena == NULL && __mvPB_CreateSharedArena() != 0)
        return -1;
    if (arena_name == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    *out = arena_name;
    return 0;
}
