/* Storages: reference-counted byte stores (files, descriptors, memory
 * blocks, counting sinks, OMFI frame stores) over access methods, with a
 * locked and optionally cached seek-and-read. */
#ifndef MOVIE_MODEL_STORAGE_H
#define MOVIE_MODEL_STORAGE_H

#include "movie/model/access_methods.h"
#include "movie/formats/omfi.h"
#include "movie/formats/resource_fork.h"
#include "platform/sharegroup/sharegroup.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MV_STORAGE_FD = 5,
    MV_STORAGE_LOCAL = 6,
    MV_STORAGE_MEM = 7,
    MV_STORAGE_DUMMY = 8,
    MV_STORAGE_OMFI = 9
};

#define MV_CACHE_WINDOW 131072

/* The write name of a resource without a name. */
#define MV_RESOURCE_NO_NAME ((char *)-1)

struct mvStorageRec {
    int32_t kind;
    int32_t mode;               /* 0 read-only, 1 write-only, 2 read-write */
    sgSema *sema;
    int32_t refCount;
    int32_t cacheOn;
    unsigned char *cacheA;
    int64_t cacheAStart;
    unsigned char *cacheB;
    int64_t cacheBStart;
    int32_t cacheAValid;        /* bytes of each window that were read */
    int32_t cacheBValid;
    void *handle;               /* the access method's */
    char *fileName;             /* private copy, or NULL */
    char *fullPath;             /* the file's full path when it was opened, or NULL */
    mvResourceFork *rfork;
    char rsrcType[4];
    int16_t rsrcId;
    char *rsrcName;             /* private copy, MV_RESOURCE_NO_NAME or NULL */
    const char *amName;         /* the table's copy */
    mvAMOpenFunc amOpen;
    mvAMCloseFunc amClose;
    mvAMLseekFunc amLseek;
    mvAMReadFunc amRead;
    mvAMWriteFunc amWrite;
    mvAMFcntlFunc amFcntl;
    mvAMFtruncateFunc amFtruncate;
    mvAMMultiFunc amMulti;
    int32_t omfiFrame;
    mvOmfiContext *omfi;
};

int __mvS_CreateWithFile(const char *name, int flags, mvStorage *out);
int __mvS_CreateWithOMFI(const char *name, int mode, mvStorage *out);
int __mvS_CreateWithFD(int fd, int flag, mvStorage *out);
int __mvS_CreateWithMem(void *buffer, uint32_t size, mvStorage *out);
/* A Mem storage on a block that holds no movie yet: it starts empty and
 * grows by writes up to the block's size. */
int __mvS_CreateWithEmptyMem(void *buffer, uint32_t capacity, mvStorage *out);
int __mvS_CreateWithDummy(mvStorage *out);

/* Copies the access method that claims the file name into the storage. */
int __mvS_CheckAccessMethod(const char *name, mvStorage storage);

int __mvS_Seek(mvStorage storage, int64_t offset, int whence, int64_t *result);
int __mvS_Read(mvStorage storage, void *buffer, size_t n);
/* Writes into the data file, also for a movie with a resource fork. */
int __mvS_Write(mvStorage storage, const void *buffer, size_t n);
/* Replaces the resource named by __mvS_SetRForkInfo in the open fork with
 * the bytes and writes the fork back. */
int __mvS_WriteResource(mvStorage storage, const void *buffer, size_t n);
/* __mvS_Seek, __mvS_Read and __mvS_Write move the storage's one position
 * and are for a storage that no other thread or process uses meanwhile.
 * A storage that a player may be reading (a movie's own file, a file its
 * tracks refer to) is read, written, measured and cut back through the
 * calls below, each of which holds the storage's semaphore from its seek
 * to the end of its transfer.  The semaphore is not recursive; a thread
 * holding a track's play or sound lock may take it, never the reverse. */
int __mvS_Truncate(mvStorage storage, int64_t length);
int __mvS_SeeknRead(mvStorage storage, int64_t offset, void *buffer, size_t n);
int _mvS_SeeknWrite(mvStorage storage, int64_t offset, const void *buffer, size_t n);
/* The storage's length in bytes. */
int _mvS_Length(mvStorage storage, int64_t *length);
int __mvS_CacheFile(mvStorage storage, int on);
int __mvS_FileMode(mvStorage storage);

int __mvS_IncrStorageRefCnt(mvStorage storage);
int __mvS_DecrStorageRefCnt(mvStorage storage);
int __mvS_Destroy(mvStorage storage);

int __mvS_Find(mvStorage storage, mvStorage *out);
mvStorage __mvS_ST_id(mvStorage storage);
mvOmfiContext *__mvS_GetUserData(mvStorage storage);
int __mvS_GetStorageFname(mvStorage storage, int n, char *buffer);
/* The full path of the file a local storage was opened on, resolved
 * against the working folder of that moment: the name a movie may write
 * to refer to the file from anywhere.  NULL for a storage without a name
 * (descriptor, memory, counting sink), an OMFI frame store, or a file
 * whose working folder could not be told. */
const char *_mvS_FullPath(mvStorage storage);

mvAMOpenFunc __mvS_AMopenfp(mvStorage storage);
mvAMCloseFunc __mvS_AMclosefp(mvStorage storage);
mvAMLseekFunc __mvS_AMlseekfp(mvStorage storage);
mvAMReadFunc __mvS_AMreadfp(mvStorage storage);
mvAMWriteFunc __mvS_AMwritefp(mvStorage storage);
mvAMFcntlFunc __mvS_AMfcntlfp(mvStorage storage);
mvAMFtruncateFunc __mvS_AMftruncatefp(mvStorage storage);
mvAMMultiFunc __mvS_AMmultifp(mvStorage storage);

mvResourceFork *__mvS_Dual_Fork(mvStorage storage);
mvResourceFork *__mvS_SetStorageRptr(mvStorage storage, mvResourceFork *fork);
int __mvS_OpenRSFork(mvStorage storage, int flags);
int __mvS_CloseRFork(mvStorage storage);
int __mvS_ReadRSFork(mvStorage storage, int16_t *id, mvStorage *memStorage, void **buffer);
int __mvS_Fork_Has_moov(mvStorage storage);
int __mvS_SetRForkInfo(mvStorage storage, const char type[4], int16_t id, const char *name);
int __mvS_SetFinderInfo(mvStorage storage, const char type[4], const char creator[4]);

#ifdef __cplusplus
}
#endif

#endif
