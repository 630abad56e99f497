/* Access methods: named rows of file operations through which storages do
 * all their I/O.  One process-wide table of at most 100 rows; the built-in
 * methods "local", "FD", "Mem" and "Dummy" are registered by the first
 * lookup. */
#ifndef MOVIE_MODEL_ACCESS_METHODS_H
#define MOVIE_MODEL_ACCESS_METHODS_H

#include "movie/movie.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MV_AM_TABLE_SIZE 100

/* Open mode of "Mem" for a block that starts empty. */
#define MV_MEM_EMPTY 1

/* 1 when the method claims a file name. */
typedef int (*mvAMCheckFunc)(const char *name);
/* "local": (name, open flags, mode); "FD": the descriptor in flags;
 * "Mem": (buffer, size); "Dummy": no arguments.  A handle or NULL. */
typedef void *(*mvAMOpenFunc)(const void *name, int flags, int mode);
typedef int (*mvAMCloseFunc)(void *handle);
typedef int64_t (*mvAMLseekFunc)(void *handle, int64_t offset, int whence);
typedef ssize_t (*mvAMReadFunc)(void *handle, void *buffer, size_t n);
typedef ssize_t (*mvAMWriteFunc)(void *handle, const void *buffer, size_t n);
typedef int (*mvAMFcntlFunc)(void *handle, int command, long argument);
typedef int (*mvAMFtruncateFunc)(void *handle, int64_t length);
typedef int (*mvAMMultiFunc)(void *handle);

typedef struct mvAccessMethod {
    const char *name;
    mvAMCheckFunc check;
    mvAMOpenFunc open;
    mvAMCloseFunc close;
    mvAMLseekFunc lseek;
    mvAMReadFunc read;
    mvAMWriteFunc write;
    mvAMFcntlFunc fcntl;
    mvAMFtruncateFunc ftruncate;
    mvAMMultiFunc multi;
} mvAccessMethod;

int __mvAddAccessMethod(const char *name, mvAMCheckFunc check, mvAMOpenFunc open,
                        mvAMCloseFunc close, mvAMLseekFunc lseek, mvAMReadFunc read,
                        mvAMWriteFunc write, mvAMFcntlFunc fcntl,
                        mvAMFtruncateFunc ftruncate, mvAMMultiFunc multi);

/* The row (without its check) of the last-registered method that claims
 * the file name, or that has the method name; 0 or -1 (no error number). */
int __mvAM_FindByFileName(const char *fileName, mvAccessMethod *out);
int __mvAM_FindByName(const char *methodName, mvAccessMethod *out);

/* The name rule of "local". */
int __mvAM_LocalCheck(const char *name);

#ifdef __cplusplus
}
#endif

#endif
