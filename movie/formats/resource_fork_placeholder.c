/* PLACEHOLDER until resource forks are read and written: no movie file has
 * a resource fork, so no fork is ever opened and the other calls are never
 * reached with one. */
#include "movie/formats/resource_fork.h"

#include <stddef.h>

/* Ignores its arguments and returns a constant in each function: opening yields null, the calls
   that would find, read, change or write back something fail with -1, and only starting a walk and
   ending a fork report 0. */
mvResourceFork *__mvopenrs(const char *path, int flags, mvStorage storage)
{
    (void)path;
    (void)flags;
    (void)storage;
    return NULL;
}

int __mvsetrsent(mvResourceFork *fork)
{
    (void)fork;
    return 0;
}

int __mvgetrsent(mvResourceFork *fork, mvResourceEntry *entry)
{
    (void)fork;
    (void)entry;
    /* A loop that runs while the result is 0 ends before its first pass, and entry is left
       unwritten. */
    return -1;
}

int __mvreadrsdata(mvResourceFork *fork, mvResourceEntry *entry, void *buffer,
                   int32_t size, char *nameBuffer, int32_t nameSize, mvStorage storage)
{
    (void)fork;
    (void)entry;
    (void)buffer;
    (void)size;
    (void)nameBuffer;
    (void)nameSize;
    (void)storage;
    return -1;
}

int __mvputrsent(mvResourceFork *fork, mvResourceEntry *entry, const void *data,
                 int mode, int32_t length, const char *name)
{
    (void)fork;
    (void)entry;
    (void)data;
    (void)mode;
    (void)length;
    (void)name;
    return -1;
}

int __mvsyncrs(mvResourceFork *fork, mvStorage storage)
{
    (void)fork;
    (void)storage;
    return -1;
}

int __mvendrsent(mvResourceFork *fork, int writeBack, mvStorage storage)
{
    (void)fork;
    (void)writeBack;
    (void)storage;
    /* Reports 0 even when writeBack is set, while __mvsyncrs reports -1: there is no fork here to
       write or free. */
    return 0;
}

int __mvreadaidata(mvResourceFork *fork, mvFinderInfo *record, mvStorage storage)
{
    (void)fork;
    (void)record;
    (void)storage;
    return -1;
}

int __mvwriteaidata(mvResourceFork *fork, mvFinderInfo *record, mvStorage storage)
{
    (void)fork;
    (void)record;
    (void)storage;
    return -1;
}
