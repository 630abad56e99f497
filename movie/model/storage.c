/* Storages over access methods. */
#include "movie/model/storage.h"

#include "movie/model/errors.h"
#include "movie/playback/shared_arena.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Puts files, descriptors, memory blocks, OMFI files and a dummy behind one record, whose I/O goes
   through function pointers copied from an access method, or through an OMFI context. A
   constructor makes a zeroed record with one reference, chooses the method, gives it a semaphore
   unless it is a dummy, and opens it. __mvS_Seek, __mvS_Read and __mvS_Write share one position
   and take no lock; the combined calls hold the semaphore around them, and reads may be served
   from two cached windows. The last __mvS_Destroy closes and frees it all. */
static void take_method(mvStorage s, const mvAccessMethod *am)
{
    s->amName = am->name;
    s->amOpen = am->open;
    s->amClose = am->close;
    s->amLseek = am->lseek;
    s->amRead = am->read;
    s->amWrite = am->write;
    s->amFcntl = am->fcntl;
    s->amFtruncate = am->ftruncate;
    s->amMulti = am->multi;
}

/* Picks the method by file name and copies it into the storage, which is left untouched when none
   is found. */
int __mvS_CheckAccessMethod(const char *name, mvStorage storage)
{
    mvAccessMethod am;
    if (__mvAM_FindByFileName(name, &am) != 0)
        return -1;
    take_method(storage, &am);
    return 0;
}

static int use_method_named(const char *name, mvStorage storage)
{
    mvAccessMethod am;
    if (__mvAM_FindByName(name, &am) != 0)
        return -1;
    take_method(storage, &am);
    return 0;
}

static mvStorage new_record(void)
{
    /* The zeroes matter: discard and __mvS_Destroy tell from null fields what was never acquired. */
    mvStorage s = calloc(1, sizeof *s);
    if (s == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return NULL;
    }
    s->refCount = 1;
    return s;
}

static int give_semaphore(mvStorage s)
{
    sgArena *arena;
    if (__mvPB_GetSharedArena(&arena) != 0)
        return -1;
    /* Starts with one unit, so one holder gets in at a time and the first does not wait. */
    s->sema = usnewsema(arena, 1);
    if (s->sema == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    return 0;
}

static void release_sema(mvStorage s)
{
    sgArena *arena;
    if (s->sema && __mvPB_GetSharedArena(&arena) == 0)
        usfreesema(s->sema, arena);
    s->sema = NULL;
}

/* Frees a storage that a constructor could not finish. */
static void discard(mvStorage s)
{
    release_sema(s);
    if (s->rfork)
        __mvendrsent(s->rfork, 0, s);
    if (s->handle && s->amClose)
        s->amClose(s->handle);
    if (s->omfi)
        __mvOMFI_Destroy(s->omfi);
    /* Either name may still be null here, which free accepts. */
    free(s->fileName);
    free(s->fullPath);
    free(s);
}

/* The name joined to the working folder unless it begins at the root;
 * NULL when the working folder cannot be told (the error number is left
 * alone: the file itself was opened). */
static char *full_path(const char *name)
{
    if (name[0] == '/')
        return strdup(name);
    int kept = errno;
    /* With a null buffer getcwd allocates the result, so it is freed on each way out. */
    char *folder = getcwd(NULL, 0);
    errno = kept;
    if (folder == NULL || folder[0] != '/') {
        free(folder);
        return NULL;
    }
    size_t n = strlen(folder);
    /* The two extra bytes are for the slash and the terminator. In the root folder the prefix is
       left empty, so "a" becomes "/a" and not "//a". */
    char *full = malloc(n + strlen(name) + 2);
    if (full)
        sprintf(full, "%s/%s", n == 1 ? "" : folder, name);
    free(folder);
    return full;
}

/* Gives a file storage its semaphore, name and full path and hands it out;
 * frees it when the first two cannot be had.  The path is resolved now:
 * the working folder may change before the movie is written. */
static int finish_named(mvStorage s, const char *name, mvStorage *out)
{
    if (give_semaphore(s) != 0) {
        discard(s);
        return -1;
    }
    s->fileName = strdup(name);
    if (s->fileName == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        discard(s);
        return -1;
    }
    s->fullPath = full_path(name);
    *out = s;
    return 0;
}

static int open_mode(mvStorage s)
{
    int fl = s->amFcntl ? s->amFcntl(s->handle, F_GETFL, 0) : -1;
    /* Keeps the access bits alone: 0 for reading, 1 for writing, 2 for both. A method that cannot
       tell its flags counts as read-only. */
    return fl < 0 ? 0 : (fl & 3);
}

int __mvS_CreateWithFile(const char *name, int flags, mvStorage *out)
{
    mvStorage s = new_record();
    if (s == NULL)
        return -1;
    if (__mvS_CheckAccessMethod(name, s) != 0) {
        /* Nothing but the record exists yet, so a plain free is enough. */
        free(s);
        return -1;
    }
    /* O_CREAT is taken out so that looking for a resource fork does not ask for one to be made. A
       null fork is no failure. */
    s->rfork = __mvopenrs(name, flags & ~O_CREAT, s);
    mvOmfiContext *ctx = NULL;
    /* OMFI is tried first; whatever it does not accept is opened as a plain file. */
    if (__mvOMFI_Verify_Create(&ctx, 0, name) == 0 && ctx != NULL) {
        s->kind = MV_STORAGE_OMFI;
        s->mode = 0;
        s->omfi = ctx;
    } else {
        s->handle = s->amOpen(name, flags, 0664);
        if (s->handle == NULL) {
            discard(s);
            return -1;
        }
        s->kind = MV_STORAGE_LOCAL;
        s->mode = open_mode(s);
    }
    return finish_named(s, name, out);
}

int __mvS_CreateWithOMFI(const char *name, int mode, mvStorage *out)
{
    mvStorage s = new_record();
    if (s == NULL)
        return -1;
    if (__mvS_CheckAccessMethod(name, s) != 0) {
        free(s);
        return -1;
    }
    mvOmfiContext *ctx = NULL;
    if (__mvOMFI_Verify_Create(&ctx, mode, name) != 0 || ctx == NULL) {
        /* No fork, semaphore or handle has been acquired at this point, so discard is not needed. */
        free(s);
        return -1;
    }
    s->kind = MV_STORAGE_OMFI;
    s->mode = mode;
    s->omfi = ctx;
    return finish_named(s, name, out);
}

int __mvS_CreateWithFD(int fd, int flag, mvStorage *out)
{
    (void)flag;
    mvStorage s = new_record();
    if (s == NULL)
        return -1;
    if (give_semaphore(s) != 0 || use_method_named("FD", s) != 0) {
        discard(s);
        return -1;
    }
    /* The descriptor travels in the place of the open flags, as there is no name. */
    s->handle = s->amOpen(NULL, fd, 0);
    if (s->handle == NULL) {
        discard(s);
        return -1;
    }
    s->kind = MV_STORAGE_FD;
    s->mode = open_mode(s);
    *out = s;
    return 0;
}

/* A memory storage has a semaphore as a file has: playback reads one movie
 * from two threads, and the block has one read position for both. */
static int create_mem(void *buffer, uint32_t size, int mode, mvStorage *out)
{
    mvStorage s = new_record();
    if (s == NULL)
        return -1;
    if (give_semaphore(s) != 0 || use_method_named("Mem", s) != 0) {
        discard(s);
        return -1;
    }
    /* The open function's arguments are reused: the block stands in the place of the name, its
       size in that of the flags, and the mode in that of the permissions. */
    s->handle = s->amOpen(buffer, (int)size, mode);
    if (s->handle == NULL) {
        discard(s);
        return -1;
    }
    s->kind = MV_STORAGE_MEM;
    s->mode = 2;
    *out = s;
    return 0;
}

int __mvS_CreateWithMem(void *buffer, uint32_t size, mvStorage *out)
{
    return create_mem(buffer, size, 0, out);
}

int __mvS_CreateWithEmptyMem(void *buffer, uint32_t capacity, mvStorage *out)
{
    return create_mem(buffer, capacity, MV_MEM_EMPTY, out);
}

int __mvS_CreateWithDummy(mvStorage *out)
{
    mvStorage s = new_record();
    if (s == NULL)
        return -1;
    /* A dummy gets no semaphore, and lock_storage passes over it. */
    if (use_method_named("Dummy", s) != 0) {
        free(s);
        return -1;
    }
    s->handle = s->amOpen(NULL, 0, 0);
    if (s->handle == NULL) {
        free(s);
        return -1;
    }
    s->kind = MV_STORAGE_DUMMY;
    s->mode = 1;
    *out = s;
    return 0;
}

/* I/O */

int __mvS_Seek(mvStorage s, int64_t offset, int whence, int64_t *result)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    if (s->kind == MV_STORAGE_OMFI) {
        /* For OMFI the offset is a frame number, kept for the next read or write. In mode 2 the
           frame stays where it is, and in neither case is *result set. */
        if (s->mode != 2)
            s->omfiFrame = (int32_t)offset;
        return 0;
    }
    int64_t r = s->amLseek(s->handle, offset, whence);
    if (r < 0)
        return -1;  /* the method set the error number */
    if (result)
        *result = r;
    return 0;
}

int __mvS_Read(mvStorage s, void *buffer, size_t n)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* Reading leaves omfiFrame where it is, so a second read without a seek asks for the same
       frame, whereas writing moves on by one. */
    if (s->kind == MV_STORAGE_OMFI)
        return __mvOMFI_ReadFrame(s->omfi, s->omfiFrame, 1, (int32_t)n, buffer, 1);
    ssize_t r = s->amRead(s->handle, buffer, n);
    /* A short read counts as a failure. The sign is tested before the cast, which would turn -1
       into a huge size. */
    return r >= 0 && (size_t)r == n ? 0 : -1;
}

int __mvS_Write(mvStorage s, const void *buffer, size_t n)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    if (s->kind == MV_STORAGE_OMFI) {
        /* Fewer than two bytes are accepted without writing a frame, and the frame number stays. */
        if (n < 2)
            return 0;
        int rc = __mvOMFI_WriteFrame(s->omfi, s->omfiFrame, 1, (int32_t)n, buffer);
        s->omfiFrame++;
        return rc;
    }
    ssize_t w = s->amWrite(s->handle, buffer, n);
    return w >= 0 && (size_t)w == n ? 0 : -1;
}

int __mvS_WriteResource(mvStorage s, const void *buffer, size_t n)
{
    if (s == NULL || s->rfork == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* The resource call below takes the length as a signed 32-bit number. */
    if (n > INT32_MAX) {
        __mvSetErrno(MV_ERR_PARAM_RANGE);
        return -1;
    }
    mvResourceEntry entry;
    memset(&entry, 0, sizeof entry);
    /* Type, id and name come from __mvS_SetRForkInfo, which has to be called first for the entry
       to carry them. */
    memcpy(entry.type, s->rsrcType, 4);
    entry.id = s->rsrcId;
    if (__mvputrsent(s->rfork, &entry, buffer, 256, (int32_t)n, s->rsrcName) != 0 ||
        __mvsyncrs(s->rfork, s) != 0)
        return -1;
    return 0;
}

/* The semaphore makes a storage's seek and the read or write after it one
 * step for every thread and process that shares the storage: a player's
 * threads read a movie while the application saves it.  It is not
 * recursive: nothing that takes it is called while it is held. */
static void lock_storage(mvStorage s, int on)
{
    if (s->sema == NULL)
        return;
    if (on)
        uspsema(s->sema);
    else
        usvsema(s->sema);
}

int __mvS_Truncate(mvStorage s, int64_t length)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* An OMFI storage has no handle and ends here, as does a method without a truncate function. */
    if (s->amFtruncate == NULL || s->handle == NULL) {
        __mvSetErrno(EBADF);
        return -1;
    }
    lock_storage(s, 1);
    int rc = s->amFtruncate(s->handle, length) == 0 ? 0 : -1;
    lock_storage(s, 0);
    return rc;
}

int _mvS_SeeknWrite(mvStorage s, int64_t offset, const void *buffer, size_t n)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    lock_storage(s, 1);
    /* The write runs only if the seek succeeded, so bytes never go to a position left by another
       call. */
    int rc = __mvS_Seek(s, offset, 0, NULL) == 0 && __mvS_Write(s, buffer, n) == 0 ? 0 : -1;
    lock_storage(s, 0);
    return rc;
}

int _mvS_Length(mvStorage s, int64_t *length)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    lock_storage(s, 1);
    /* Whence 2 measures from the end, so the position found is the length. The position stays
       there, which is harmless to the combined calls because they seek first. */
    int rc = __mvS_Seek(s, 0, 2, length);
    lock_storage(s, 0);
    return rc;
}

int __mvS_FileMode(mvStorage s)
{
    return s ? s->mode : -1;
}

/* The read cache: two adjacent windows of MV_CACHE_WINDOW bytes, B right
 * after A.  A window remembers how many of its bytes were read; anything
 * beyond is read uncached. */

static void fill_window(mvStorage s, unsigned char *buffer, int64_t start, int32_t *valid)
{
    /* A window that cannot be filled is no error for the caller, who then reads uncached, so the
       error number is put back. */
    int saved = mvError;
    *valid = 0;
    int64_t length = s->amLseek(s->handle, 0, 2);
    if (length > start) {
        /* The window may reach past the end of the file: one that starts 100 bytes before the end
           gets 100 valid bytes. */
        int64_t want = length - start;
        if (want > MV_CACHE_WINDOW)
            want = MV_CACHE_WINDOW;
        /* Either all the wanted bytes arrive or the window stays at 0 valid bytes, so a partly
           read window is not used. */
        if (s->amLseek(s->handle, start, 0) == start &&
            s->amRead(s->handle, buffer, (size_t)want) == (ssize_t)want)
            *valid = (int32_t)want;
    }
    mvError = saved;
}

static void realign(mvStorage s, int64_t offset)
{
    /* Rounds down to a whole window: with a window of W bytes, offset 2W + 5 puts A at 2W and B at
       3W. */
    s->cacheAStart = offset - offset % MV_CACHE_WINDOW;
    fill_window(s, s->cacheA, s->cacheAStart, &s->cacheAValid);
    s->cacheBStart = s->cacheAStart + MV_CACHE_WINDOW;
    fill_window(s, s->cacheB, s->cacheBStart, &s->cacheBValid);
}

static void slide_back(mvStorage s)
{
    /* The two buffers trade places, so what A held is kept without copying and one window is read
       instead of two. B's old buffer must be saved before the pointer is overwritten. */
    unsigned char *old_b = s->cacheB;
    s->cacheB = s->cacheA;
    s->cacheBStart = s->cacheAStart;
    s->cacheBValid = s->cacheAValid;
    s->cacheA = old_b;
    s->cacheAStart -= MV_CACHE_WINDOW;
    fill_window(s, s->cacheA, s->cacheAStart, &s->cacheAValid);
}

static void slide_forward(mvStorage s)
{
    /* The mirror of slide_back: B's bytes become A's, and A's old buffer takes the window that
       follows. */
    unsigned char *old_a = s->cacheA;
    s->cacheA = s->cacheB;
    s->cacheAStart = s->cacheBStart;
    s->cacheAValid = s->cacheBValid;
    s->cacheB = old_a;
    s->cacheBStart += MV_CACHE_WINDOW;
    fill_window(s, s->cacheB, s->cacheBStart, &s->cacheBValid);
}

/* Copies [offset, offset + n) from the windows; -1 when a byte of it was
 * not read into them. */
static int copy_from_windows(mvStorage s, int64_t offset, unsigned char *buffer, size_t n)
{
    int64_t end = offset + (int64_t)n;
    int64_t b = s->cacheBStart;
    /* The range lies wholly in A; it may end exactly where B starts. */
    if (offset < b && end <= b) {
        if (offset < s->cacheAStart || end - s->cacheAStart > s->cacheAValid)
            return -1;
        memcpy(buffer, s->cacheA + (offset - s->cacheAStart), n);
    } else if (offset >= b) {
        if (end - b > s->cacheBValid)
            return -1;
        memcpy(buffer, s->cacheB + (offset - b), n);
    } else {
        /* The range crosses from A into B and uses A to its very last byte, so A must have been
           read in full. */
        if (offset < s->cacheAStart || s->cacheAValid != MV_CACHE_WINDOW ||
            end - b > s->cacheBValid)
            return -1;
        /* With B starting at W, 30 bytes from W - 10 take 10 from A and 20 from the start of B. */
        size_t first = (size_t)(b - offset);
        memcpy(buffer, s->cacheA + (offset - s->cacheAStart), first);
        memcpy(buffer + first, s->cacheB, n - first);
    }
    return 0;
}

int __mvS_SeeknRead(mvStorage s, int64_t offset, void *buffer, size_t n)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    lock_storage(s, 1);
    int rc = 0;
    int cached = 0;
    /* A range no longer than one window touches at most two neighbouring ones, which is what the
       pair can hold. */
    if (s->cacheOn && n <= MV_CACHE_WINDOW && offset >= 0 && s->cacheA) {
        const int64_t W = MV_CACHE_WINDOW;
        int64_t end = offset + (int64_t)n;
        /* With A at 4W and B at 5W, an offset below 3W starts afresh and one from 3W up to 4W
           slides back. A read from B's start onward slides forward when it ends past 6W and starts
           afresh when it ends past 7W. Anything else leaves the windows alone. */
        if (offset < s->cacheAStart - W)
            realign(s, offset);
        else if (offset < s->cacheAStart)
            slide_back(s);
        else if (offset >= s->cacheBStart && end > s->cacheBStart + 2 * W)
            realign(s, offset);
        else if (offset >= s->cacheBStart && end > s->cacheBStart + W)
            slide_forward(s);
        cached = copy_from_windows(s, offset, buffer, n) == 0;
    }
    /* Ranges the windows could not serve, such as those past the valid bytes, are read directly,
       and that read decides whether the call fails. */
    if (!cached) {
        if (__mvS_Seek(s, offset, 0, NULL) != 0 || __mvS_Read(s, buffer, n) != 0)
            rc = -1;
    }
    lock_storage(s, 0);
    return rc;
}

int __mvS_CacheFile(mvStorage s, int on)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    if (on != 1) {
        /* The windows stay allocated until the storage is destroyed. */
        s->cacheOn = 0;
        return 0;
    }
    /* Other methods are refused with -1 and no error number. */
    if (s->amName == NULL || (strcmp(s->amName, "local") != 0 && strcmp(s->amName, "FD") != 0))
        return -1;
    lock_storage(s, 1);
    int rc = 0;
    if (s->cacheA == NULL) {
        s->cacheA = malloc(MV_CACHE_WINDOW);
        s->cacheB = malloc(MV_CACHE_WINDOW);
        if (s->cacheA == NULL || s->cacheB == NULL) {
            /* One of the two may have been had. Both are dropped, so that a non-null cacheA means
               that both exist. */
            free(s->cacheA);
            free(s->cacheB);
            s->cacheA = s->cacheB = NULL;
            __mvSetErrno(MV_ERR_NO_MEMORY);
            rc = -1;
        } else {
            /* Filling moves the file position, so it is done while the semaphore is held. */
            realign(s, 0);
        }
    }
    if (rc == 0)
        s->cacheOn = 1;
    lock_storage(s, 0);
    return rc;
}

/* References and lifetime */

int __mvS_IncrStorageRefCnt(mvStorage s)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    s->refCount++;
    return 0;
}

int __mvS_DecrStorageRefCnt(mvStorage s)
{
    /* The result of the release is dropped: this form reports success even when closing fails. */
    __mvS_Destroy(s);
    return 0;
}

int __mvS_Destroy(mvStorage s)
{
    if (s == NULL)
        return 0;
    if (s->refCount <= 0) {
        fprintf(stderr, "Movie Library error, __mvS_Destroy: refcnt < 0 (%d)\n",
                (int)s->refCount - 1);
        return -1;
    }
    /* Until the last reference is given up nothing is released. */
    if (--s->refCount > 0)
        return 0;
    release_sema(s);
    if (s->rfork)
        __mvendrsent(s->rfork, 0, s);
    /* The marker for "no name" was not allocated and must not be freed; a null name may be. */
    if (s->rsrcName != MV_RESOURCE_NO_NAME)
        free(s->rsrcName);
    free(s->cacheA);
    free(s->cacheB);
    int rc = 0;
    if (s->handle && s->amClose)
        rc = s->amClose(s->handle);
    if (s->omfi)
        __mvOMFI_Destroy(s->omfi);
    free(s->fileName);
    free(s->fullPath);
    free(s);
    /* A failed close is reported, but the storage is gone all the same and must not be used again. */
    return rc == 0 ? 0 : -1;
}

/* Small accessors */

int __mvS_Find(mvStorage s, mvStorage *out)
{
    /* Returns an error code here instead of -1, and sets no error number. */
    if (s == NULL)
        return MV_ERR_BAD_ID;
    *out = s;
    return 0;
}

mvStorage __mvS_ST_id(mvStorage s)
{
    if (s == NULL)
        __mvSetErrno(MV_ERR_INTERNAL);
    return s;
}

mvOmfiContext *__mvS_GetUserData(mvStorage s)
{
    return s ? s->omfi : NULL;
}

int __mvS_GetStorageFname(mvStorage s, int n, char *buffer)
{
    if (s == NULL || s->fileName == NULL)
        return 0;
    /* Counts the terminator, so a call with n = 0 tells how large a buffer the name needs. */
    int whole = (int)strlen(s->fileName) + 1;
    if (n == 0)
        return whole;
    /* A smaller buffer gets a cut name without a terminator: for "movie" and n = 4, "movi" is
       copied and 4 returned. */
    int k = n < whole ? n : whole;
    memcpy(buffer, s->fileName, (size_t)k);
    return k;
}

const char *_mvS_FullPath(mvStorage s)
{
    return s && s->kind == MV_STORAGE_LOCAL ? s->fullPath : NULL;
}

mvAMOpenFunc __mvS_AMopenfp(mvStorage s) { return s ? s->amOpen : NULL; }
mvAMCloseFunc __mvS_AMclosefp(mvStorage s) { return s ? s->amClose : NULL; }
mvAMLseekFunc __mvS_AMlseekfp(mvStorage s) { return s ? s->amLseek : NULL; }
mvAMReadFunc __mvS_AMreadfp(mvStorage s) { return s ? s->amRead : NULL; }
mvAMWriteFunc __mvS_AMwritefp(mvStorage s) { return s ? s->amWrite : NULL; }
mvAMFcntlFunc __mvS_AMfcntlfp(mvStorage s) { return s ? s->amFcntl : NULL; }
mvAMFtruncateFunc __mvS_AMftruncatefp(mvStorage s) { return s ? s->amFtruncate : NULL; }
mvAMMultiFunc __mvS_AMmultifp(mvStorage s) { return s ? s->amMulti : NULL; }

/* Resource fork and Finder information */

mvResourceFork *__mvS_Dual_Fork(mvStorage s)
{
    return s ? s->rfork : NULL;
}

/* Exchanges the fork and returns the former one, which is not closed here. Passing -1 changes
   nothing and so just reads the current fork, while null detaches it. */
mvResourceFork *__mvS_SetStorageRptr(mvStorage s, mvResourceFork *fork)
{
    if (s == NULL)
        return NULL;
    mvResourceFork *old = s->rfork;
    if (fork != (mvResourceFork *)-1)
        s->rfork = fork;
    return old;
}

int __mvS_OpenRSFork(mvStorage s, int flags)
{
    if (s == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    switch (s->kind) {
    case MV_STORAGE_LOCAL:
        /* A fork that is already open is kept, whatever the flags ask for. */
        if (s->rfork)
            return 0;
        s->rfork = __mvopenrs(s->fileName, flags, s);
        return s->rfork ? 0 : -1;
    /* These kinds have no file name to open a fork by; they fail without setting an error number,
       unlike the default case. */
    case MV_STORAGE_FD:
    case MV_STORAGE_MEM:
    case MV_STORAGE_DUMMY:
        return -1;
    default:
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
}

int __mvS_CloseRFork(mvStorage s)
{
    if (s && s->kind == MV_STORAGE_LOCAL && s->rfork) {
        __mvendrsent(s->rfork, 0, s);
        /* Cleared so that neither a second call nor __mvS_Destroy ends the fork again. */
        s->rfork = NULL;
    }
    return 0;
}

int __mvS_ReadRSFork(mvStorage s, int16_t *id, mvStorage *memStorage, void **buffer)
{
    if (s == NULL || s->rfork == NULL)
        return -1;
    mvResourceEntry entry;
    /* The search goes on from the fork's current entry and does not rewind, so after a success the
       next call looks at the entries that follow. A null or zero id accepts the first "moov" met. */
    for (;;) {
        if (__mvgetrsent(s->rfork, &entry) != 0)
            return -1;
        if (memcmp(entry.type, "moov", 4) == 0 &&
            (id == NULL || *id == 0 || entry.id == *id))
            break;
    }
    size_t length = entry.length > 0 ? (size_t)entry.length : 0;
    /* At least one byte is asked for, so an empty resource still yields a block. On success it
       goes to the caller through *buffer, beside the storage made over it. */
    unsigned char *data = calloc(1, length ? length : 1);
    if (data == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    if (__mvreadrsdata(s->rfork, &entry, data, (int32_t)length, NULL, 0, s) < 0 ||
        __mvS_CreateWithMem(data, (uint32_t)length, memStorage) != 0) {
        free(data);
        return -1;
    }
    *buffer = data;
    /* Tells the caller which resource was found, which matters when 0 was passed in. */
    if (id)
        *id = entry.id;
    return 0;
}

int __mvS_Fork_Has_moov(mvStorage s)
{
    if (s == NULL || s->rfork == NULL)
        return 0;
    mvResourceEntry entry;
    int found = 0;
    /* Rewinds before the search, to see all entries, and again after it, so that a following
       __mvS_ReadRSFork starts at the first one. */
    __mvsetrsent(s->rfork);
    while (__mvgetrsent(s->rfork, &entry) == 0) {
        if (memcmp(entry.type, "moov", 4) == 0) {
            found = 1;
            break;
        }
    }
    __mvsetrsent(s->rfork);
    return found;
}

int __mvS_SetRForkInfo(mvStorage s, const char type[4], int16_t id, const char *name)
{
    if (s == NULL || s->kind != MV_STORAGE_LOCAL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    memcpy(s->rsrcType, type, 4);
    s->rsrcId = id;
    /* A null name keeps the one set before, the marker is stored as it is, and any other name is
       copied, so the caller keeps its own string. */
    if (name != NULL) {
        char *copy = MV_RESOURCE_NO_NAME;
        if (name != MV_RESOURCE_NO_NAME) {
            copy = strdup(name);
            if (copy == NULL) {
                __mvSetErrno(MV_ERR_NO_MEMORY);
                return -1;
            }
        }
        /* The old name is let go once the copy has succeeded, so a failure leaves it in place. */
        if (s->rsrcName != MV_RESOURCE_NO_NAME)
            free(s->rsrcName);
        s->rsrcName = copy;
    }
    return 0;
}

int __mvS_SetFinderInfo(mvStorage s, const char type[4], const char creator[4])
{
    if (s == NULL || s->kind != MV_STORAGE_LOCAL) {
        fprintf(stderr, "movielib bug, __mvS_SetFinderInfo: bad storage type (%d)\n",
                s ? (int)s->kind : -1);
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* Without a fork there is nowhere to put the information, and that counts as success. */
    if (s->rfork == NULL)
        return 0;
    mvFinderInfo record;
    /* The record is read first because just eight of its bytes change: the type at 8 to 11 and the
       creator at 12 to 15. The rest is written back as found. */
    if (__mvreadaidata(s->rfork, &record, s) != 0)
        return -1;
    memcpy(record.bytes + 8, type, 4);
    memcpy(record.bytes + 12, creator, 4);
    return __mvwriteaidata(s->rfork, &record, s) == 0 ? 0 : -1;
}
