/* Resource forks and Finder information of movie files, as the storage
 * layer reaches them. */
#ifndef MOVIE_FORMATS_RESOURCE_FORK_H
#define MOVIE_FORMATS_RESOURCE_FORK_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvResourceFork mvResourceFork;

typedef struct mvResourceEntry {
    char type[4];
    int16_t id;
    int32_t length;
    int32_t nameSize;   /* name length + 1, or -1 without a name */
} mvResourceEntry;

/* One 300-byte record of a Finder-information file, kept as its bytes:
 * Finder type at offset 8, creator at offset 12. */
typedef struct mvFinderInfo {
    unsigned char bytes[300];
} mvFinderInfo;

mvResourceFork *__mvopenrs(const char *path, int flags, mvStorage storage);
int __mvsetrsent(mvResourceFork *fork);
int __mvgetrsent(mvResourceFork *fork, mvResourceEntry *entry);
int __mvreadrsdata(mvResourceFork *fork, mvResourceEntry *entry, void *buffer,
                   int32_t size, char *nameBuffer, int32_t nameSize, mvStorage storage);
int __mvputrsent(mvResourceFork *fork, mvResourceEntry *entry, const void *data,
                 int mode, int32_t length, const char *name);
int __mvsyncrs(mvResourceFork *fork, mvStorage storage);
int __mvendrsent(mvResourceFork *fork, int writeBack, mvStorage storage);
int __mvreadaidata(mvResourceFork *fork, mvFinderInfo *record, mvStorage storage);
int __mvwriteaidata(mvResourceFork *fork, mvFinderInfo *record, mvStorage storage);

#ifdef __cplusplus
}
#endif

#endif
