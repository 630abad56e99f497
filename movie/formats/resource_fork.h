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

/* Resource fork of the movie file at path ("D/.HSResource/N", else "D/%N"):
 * none when neither exists or the fork fails a check.  Flags: access mode,
 * O_CREAT, O_TRUNC, O_EXCL only.  Results below: 0, or -1 on failure. */
mvResourceFork *__mvopenrs(const char *path, int flags, mvStorage storage);
int __mvsetrsent(mvResourceFork *fork);
int __mvgetrsent(mvResourceFork *fork, mvResourceEntry *entry);
int __mvreadrsdata(mvResourceFork *fork, mvResourceEntry *entry, void *buffer,
                   int32_t size, char *nameBuffer, int32_t nameSize, mvStorage storage);
/* Mode 256 replaces the data, 8 appends to them, -1 only marks the fork
 * changed; id -32768 asks for a new id (at least 296), -1 names the type's
 * first resource; name MV_RESOURCE_NO_NAME removes the name. */
int __mvputrsent(mvResourceFork *fork, mvResourceEntry *entry, const void *data,
                 int mode, int32_t length, const char *name);
int __mvrmrsent(mvResourceFork *fork, mvResourceEntry *entry);
/* Writes a changed fork back (inside its AppleSingle/AppleDouble container
 * when it came from one, the container's other entries kept in order). */
int __mvsyncrs(mvResourceFork *fork, mvStorage storage);
/* Writes back first when asked; the result is the write-back's or the
 * close's.  Frees the fork. */
int __mvendrsent(mvResourceFork *fork, int writeBack, mvStorage storage);
/* 1 when a fork file of path was removed, 0 when there was none. */
int __mvrmrs(const char *path);

/* Finder information of a directory's files: ".HSancillary", 300-byte
 * records keyed by the long name at offset 254.  A fork from a container
 * has none (-1). */
void *__mvopenaifile(const char *path, int flags, mvStorage storage);
int __mvsetaient(void *handle, mvStorage storage);
int __mvgetaient(void *handle, mvFinderInfo *record, mvStorage storage);
int __mvputaient(void *handle, mvStorage storage, const mvFinderInfo *record);
int __mvendaient(void *handle, mvStorage storage);
int __mvreadaidata(mvResourceFork *fork, mvFinderInfo *record, mvStorage storage);
int __mvwriteaidata(mvResourceFork *fork, mvFinderInfo *record, mvStorage storage);

/* Debug dumps on standard output. */
int __mvdump_nodes(mvResourceFork *fork);
int __mvdump_asd_nodes(mvResourceFork *fork);
int __mvdumpaient(const mvFinderInfo *record);

#ifdef __cplusplus
}
#endif

#endif
