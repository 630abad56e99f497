/* The access-method table and the four built-in methods. */
#define _GNU_SOURCE
#include "movie/model/access_methods.h"

#include "movie/model/errors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

/* The table: a row count and one array per column. */
typedef struct mvAccessMethodTable {
    /* Rows 0 to count - 1 are filled; the same index in every column belongs to one method. */
    int count;
    /* Copies owned by the table, so a caller's name string may go away after registration. */
    char *name[MV_AM_TABLE_SIZE];
    mvAMCheckFunc check[MV_AM_TABLE_SIZE];
    mvAMOpenFunc open[MV_AM_TABLE_SIZE];
    mvAMCloseFunc close[MV_AM_TABLE_SIZE];
    mvAMLseekFunc lseek[MV_AM_TABLE_SIZE];
    mvAMReadFunc read[MV_AM_TABLE_SIZE];
    mvAMWriteFunc write[MV_AM_TABLE_SIZE];
    mvAMFcntlFunc fcntl[MV_AM_TABLE_SIZE];
    mvAMFtruncateFunc ftruncate[MV_AM_TABLE_SIZE];
    mvAMMultiFunc multi[MV_AM_TABLE_SIZE];
} mvAccessMethodTable;

/* Null until the first registration or lookup creates it; from then on it stays for the life of
   the process. */
static mvAccessMethodTable *table;

static int __mvInitAMT(void)
{
    table = calloc(1, sizeof *table);
    if (table == NULL) {
        __mvSetErrorDetail("__mvInitAMT(): malloc(): %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

/* Appends one row, creating the table if needed, and returns 0, or -1 with the error detail set.
   Names are not checked for duplicates: lookups run from the last row back, so a later method with
   the same name hides the earlier one. */
int __mvAddAccessMethod(const char *name, mvAMCheckFunc check, mvAMOpenFunc open,
                        mvAMCloseFunc close, mvAMLseekFunc lseek, mvAMReadFunc read,
                        mvAMWriteFunc write, mvAMFcntlFunc fcntl,
                        mvAMFtruncateFunc ftruncate, mvAMMultiFunc multi)
{
    if (table == NULL && __mvInitAMT() != 0)
        return -1;
    if (table->count >= MV_AM_TABLE_SIZE) {
        __mvSetErrorDetail("Access Method \"%s\" not added: Table already full with %d entries\n",
                           name, MV_AM_TABLE_SIZE);
        return -1;
    }
    /* The copy is made before the count goes up, so a failed allocation leaves the table
       unchanged. A null name is stored as an empty string, which keeps the strcmp in the lookup by
       name valid. */
    char *copy = strdup(name ? name : "");
    if (copy == NULL) {
        __mvSetErrorDetail("__mvAddAccessMethod(): strdup(): %s\n", strerror(errno));
        return -1;
    }
    int i = table->count++;
    table->name[i] = copy;
    table->check[i] = check;
    table->open[i] = open;
    table->close[i] = close;
    table->lseek[i] = lseek;
    table->read[i] = read;
    table->write[i] = write;
    table->fcntl[i] = fcntl;
    table->ftruncate[i] = ftruncate;
    table->multi[i] = multi;
    return 0;
}

/* Failures of the built-in operations. */

static void fail_sys(int saved_errno, const char *op, const char *call)
{
    /* The error number comes in as an argument because callers may run free() or close() first,
       and those can change errno. It is put back last, after the calls that record the failure. */
    __mvSetErrorDetail("%s(): %s(): %s", op, call, strerror(saved_errno));
    __mvSetErrno(saved_errno);
    errno = saved_errno;
}

/* Used when an operation gets a null handle. It records EBADF as the library's error but does not
   itself set errno. */
static void fail_null(const char *op)
{
    __mvSetErrorDetail("%s(): file pointer is null", op);
    __mvSetErrno(EBADF);
}

/* Records EINVAL and names the rejected argument in the detail text. */
static void fail_value(const char *op, const char *what, long long value)
{
    __mvSetErrorDetail("%s(): invalid value (%d) for '%s'", op, (int)value, what);
    __mvSetErrno(EINVAL);
}

/* Reads or writes all n bytes unless the system call fails or the file
 * ends; a short transfer without a system error is 2060 or 2059. */
static ssize_t full_read(int fd, void *buffer, size_t n, const char *op)
{
    /* Bytes moved so far, which is also the offset of the next read. A request for 0 bytes skips
       the loop and returns 0. */
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, (unsigned char *)buffer + done, n - done);
        if (r < 0) {
            /* A signal arrived before any data was moved; the same read is simply tried again. */
            if (errno == EINTR)
                continue;
            fail_sys(errno, op, "read");
            return -1;
        }
        if (r == 0)
            break;
        done += (size_t)r;
    }
    /* With 60 bytes left in the file and n = 100, the first read gives 60, the next gives 0, and
       the result is -1. The 60 bytes are then already in the buffer and the file position has
       moved past them. */
    if (done < n) {
        __mvSetErrno(MV_ERR_READ_FAILED);
        return -1;
    }
    return (ssize_t)done;
}

/* The counterpart of full_read: partial writes are continued from where they stopped, so success
   means that all n bytes were accepted. */
static ssize_t full_write(int fd, const void *buffer, size_t n, const char *op)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, (const unsigned char *)buffer + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail_sys(errno, op, "write");
            return -1;
        }
        /* A write that takes nothing ends the loop, which would otherwise spin without progress. */
        if (w == 0)
            break;
        done += (size_t)w;
    }
    if (done < n) {
        __mvSetErrno(MV_ERR_WRITE_FAILED);
        return -1;
    }
    return (ssize_t)done;
}

/* Fills the multi column for all four built-in methods; it ignores its handle and reports success. */
static int multi_unused(void *handle)
{
    (void)handle;
    return 0;
}

/* "local": files opened by name. */

typedef struct {
    int fd;
} LocalHandle;

static const char *skip_blanks(const char *s)
{
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        s++;
    return s;
}

int __mvAM_LocalCheck(const char *name)
{
    if (name == NULL)
        return 0;
    const char *s = skip_blanks(name);
    /* Tested before the plain "file:" prefix, because what follows that prefix here begins with
       "//" and would be turned down below. */
    if (strncasecmp(s, "file://localhost", 16) == 0)
        return 1;
    if (strncasecmp(s, "file:", 5) == 0)
        s += 5;
    /* Everything without a leading "//" is claimed, even a name with some other scheme in front.
       The lookup asks this method last, so methods added later can claim such names first. */
    return strncmp(s, "//", 2) != 0;
}

/* The path that a claimed name stands for: without leading blanks and
 * without a "file://localhost" or "file:" prefix. */
static const char *local_path(const char *name)
{
    const char *s = skip_blanks(name);
    /* The longer prefix has to come first: cutting only "file:" would leave "//localhost" at the
       head of the path. */
    if (strncasecmp(s, "file://localhost", 16) == 0)
        return s + 16;
    if (strncasecmp(s, "file:", 5) == 0)
        return s + 5;
    return name;
}

/* Returns a new handle that local_close frees, or null with the error recorded. Each failure after
   the allocation releases what was acquired up to that point. */
static void *local_open(const void *name, int flags, int mode)
{
    LocalHandle *h = malloc(sizeof *h);
    if (h == NULL) {
        fail_sys(errno, "local_open", "malloc");
        return NULL;
    }
    /* Names come from books and links: a FIFO or a device put in a movie's
     * place must neither block the open nor be read as a movie. */
    h->fd = open(local_path(name), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (h->fd < 0) {
        /* Saved before free(), so that the error reported is the one from open. */
        int err = errno;
        free(h);
        fail_sys(err, "local_open", "open");
        return NULL;
    }
    struct stat st;
    if (fstat(h->fd, &st) != 0) {
        int err = errno;
        close(h->fd);
        free(h);
        fail_sys(err, "local_open", "fstat");
        return NULL;
    }
    /* Checked on the open descriptor and not on the name, so the file examined is the very one
       that will be read. */
    if (!S_ISREG(st.st_mode)) {
        close(h->fd);
        free(h);
        __mvSetErrorDetail("local_open(): not a regular file");
        /* A directory gets its own error code; other kinds, such as a FIFO or a device, are
           reported as EINVAL. */
        __mvSetErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return NULL;
    }
    /* Non-blocking mode was wanted for the open itself. It is dropped again unless the caller
       asked for it, and reading the flags first keeps the other status flags as they are. */
    if (!(flags & O_NONBLOCK))
        fcntl(h->fd, F_SETFL, fcntl(h->fd, F_GETFL) & ~O_NONBLOCK);
    return h;
}

static int local_close(void *handle)
{
    LocalHandle *h = handle;
    if (h == NULL) {
        fail_null("local_close");
        return -1;
    }
    /* The handle is freed whatever close returns, so a caller must not use it or close it again
       after a failure. */
    int rc = close(h->fd);
    int err = errno;
    free(h);
    if (rc != 0) {
        fail_sys(err, "local_close", "close");
        return -1;
    }
    return 0;
}

/* Positions are those of the file itself, with no base added as in FD_lseek. The result is the new
   position from the start of the file. */
static int64_t local_lseek(void *handle, int64_t offset, int whence)
{
    LocalHandle *h = handle;
    if (h == NULL) {
        fail_null("local_lseek");
        return -1;
    }
    off_t r = lseek(h->fd, (off_t)offset, whence);
    if (r < 0) {
        fail_sys(errno, "local_lseek", "lseek");
        return -1;
    }
    return (int64_t)r;
}

/* All or nothing for the caller: a file that ends before n bytes is a failure, unlike Mem_read,
   which returns the shorter count. */
static ssize_t local_read(void *handle, void *buffer, size_t n)
{
    LocalHandle *h = handle;
    if (h == NULL) {
        fail_null("local_read");
        return -1;
    }
    return full_read(h->fd, buffer, n, "local_read");
}

static ssize_t local_write(void *handle, const void *buffer, size_t n)
{
    LocalHandle *h = handle;
    if (h == NULL) {
        fail_null("local_write");
        return -1;
    }
    return full_write(h->fd, buffer, n, "local_write");
}

static int local_fcntl(void *handle, int command, long argument)
{
    LocalHandle *h = handle;
    if (h == NULL) {
        fail_null("local_fcntl");
        return -1;
    }
    /* Commands outside 0 to 30 are refused before they reach the system call. */
    if (command < 0 || command > 30) {
        fail_value("local_fcntl", "cmd", command);
        return -1;
    }
    /* The result goes back unchanged, since for some commands, such as F_GETFL, it is the answer
       and not just a success code. */
    int r = fcntl(h->fd, command, argument);
    if (r < 0)
        fail_sys(errno, "local_fcntl", "fcntl");
    return r;
}

static int local_ftruncate(void *handle, int64_t length)
{
    LocalHandle *h = handle;
    if (h == NULL) {
        fail_null("local_ftruncate");
        return -1;
    }
    if (ftruncate(h->fd, (off_t)length) != 0) {
        fail_sys(errno, "local_.truncate", "ftruncate");
        return -1;
    }
    return 0;
}

/* "FD": a descriptor the caller holds; positions are relative to where the
 * descriptor stood when the storage was made. */

typedef struct {
    /* Borrowed: the method does not close it, so it must stay open as long as the handle is in
       use. */
    int fd;
    /* Offset in the file that the method's users see as position 0. */
    int64_t base;
} FDHandle;

/* Keeps FD, Mem and Dummy out of the lookup by file name; they are reached through
   __mvAM_FindByName. */
static int never_claims(const char *name)
{
    (void)name;
    return 0;
}

/* The second argument, which carries open flags for the local method, is here the descriptor
   itself. */
static void *FD_open(const void *name, int fd, int mode)
{
    (void)name;
    (void)mode;
    FDHandle *h = malloc(sizeof *h);
    if (h == NULL) {
        fail_sys(errno, "FD_open", "malloc");
        return NULL;
    }
    /* Asks for the current offset without moving it. A descriptor that cannot seek, such as a
       pipe, fails here, so no handle is made for it. */
    off_t base = lseek(fd, 0, SEEK_CUR);
    if (base < 0) {
        int err = errno;
        free(h);
        fail_sys(err, "FD_open", "lseek");
        return NULL;
    }
    h->fd = fd;
    h->base = base;
    return h;
}

/* Frees the handle only. The descriptor stays open for the caller, at whatever offset the last
   operation left it. */
static int FD_close(void *handle)
{
    if (handle == NULL) {
        fail_null("FD_close");
        return -1;
    }
    free(handle);
    return 0;
}

/* Turns positions counted from the base into file offsets and back. With base 100, SEEK_SET to 10
   moves the descriptor to 110 and returns 10. */
static int64_t FD_lseek(void *handle, int64_t offset, int whence)
{
    FDHandle *h = handle;
    if (h == NULL) {
        fail_null("FD_lseek");
        return -1;
    }
    /* Only absolute positions need the base added; SEEK_CUR and SEEK_END already start from a real
       offset in the file. */
    if (whence == SEEK_SET)
        offset += h->base;
    off_t r = lseek(h->fd, (off_t)offset, whence);
    if (r < 0) {
        fail_sys(errno, "FD_lseek", "lseek");
        return -1;
    }
    return (int64_t)r - h->base;
}

/* Reads at the descriptor's own offset, which is shared with whoever else uses that descriptor;
   moving it between calls changes what is read here. */
static ssize_t FD_read(void *handle, void *buffer, size_t n)
{
    FDHandle *h = handle;
    if (h == NULL) {
        fail_null("FD_read");
        return -1;
    }
    return full_read(h->fd, buffer, n, "FD_read");
}

static ssize_t FD_write(void *handle, const void *buffer, size_t n)
{
    FDHandle *h = handle;
    if (h == NULL) {
        fail_null("FD_write");
        return -1;
    }
    return full_write(h->fd, buffer, n, "FD_write");
}

/* Acts on the caller's own descriptor, so flags changed through it remain in force after FD_close. */
static int FD_fcntl(void *handle, int command, long argument)
{
    FDHandle *h = handle;
    if (h == NULL) {
        fail_null("FD_fcntl");
        return -1;
    }
    if (command < 0 || command > 30) {
        __mvSetErrorDetail("FD_fcntl(): invalid value (%d) for 'cmd", command);
        __mvSetErrno(EINVAL);
        return -1;
    }
    int r = fcntl(h->fd, command, argument);
    if (r < 0)
        fail_sys(errno, "FD_fcntl", "fcntl");
    return r;
}

/* The length counts from the base, like every other position. */
static int FD_ftruncate(void *handle, int64_t length)
{
    FDHandle *h = handle;
    if (h == NULL) {
        fail_null("FD_ftruncate");
        return -1;
    }
    /* With base 100 and length 50 the file is cut to 150 bytes, so what lies before the base is
       kept. */
    if (ftruncate(h->fd, (off_t)(h->base + length)) != 0) {
        fail_sys(errno, "FD_ftruncate", "ftruncate");
        return -1;
    }
    return 0;
}

/* "Mem": a caller's block of fixed size. */

/* The block holds `size` bytes of data in `capacity` bytes of room.  A
 * block opened on existing data is full (size = capacity); one opened to
 * make a new movie in (mode MV_MEM_EMPTY) starts empty and grows by writes
 * up to its capacity. */
typedef struct {
    /* The caller's memory, neither copied nor freed here; it must outlive the handle. */
    unsigned char *buffer;
    uint32_t size;
    uint32_t capacity;
    /* Kept between 0 and capacity by the seek, write and truncate operations, and it may lie
       beyond size. */
    int64_t position;
    int grows;              /* opened empty: may also be cut back to 0 */
} MemHandle;

/* Takes the block's length where the local method takes open flags. Mode decides whether the block
   counts as full of data or as empty room. */
static void *Mem_open(const void *buffer, int size, int mode)
{
    MemHandle *h = malloc(sizeof *h);
    if (h == NULL) {
        fail_sys(errno, "Mem_open", "malloc");
        return NULL;
    }
    h->buffer = (unsigned char *)buffer;
    h->capacity = (uint32_t)size;
    h->grows = mode == MV_MEM_EMPTY;
    /* For a block of 1000 bytes, size starts at 0 with MV_MEM_EMPTY and at 1000 otherwise;
       capacity is 1000 in both cases. */
    h->size = h->grows ? 0 : (uint32_t)size;
    h->position = 0;
    return h;
}

static int Mem_close(void *handle)
{
    if (handle == NULL) {
        fail_null("Mem_close");
        return -1;
    }
    free(handle);
    return 0;
}

/* Works out the target first and stores it only once it has passed the range check, so a refused
   seek leaves the position where it was. */
static int64_t Mem_lseek(void *handle, int64_t offset, int whence)
{
    MemHandle *h = handle;
    if (h == NULL) {
        fail_null("Mem_lseek");
        return -1;
    }
    int64_t p;
    switch (whence) {
    case SEEK_SET: p = offset; break;
    case SEEK_CUR: p = h->position + offset; break;
    case SEEK_END: p = (int64_t)h->size + offset; break;
    default:
        fail_value("Mem_lseek", "whence", whence);
        return -1;
    }
    /* The limit is the capacity and not the size, so a writer may move past the data so far. Bytes
       skipped that way keep what the block held before. */
    if (p < 0 || p > (int64_t)h->capacity) {
        fail_value("Mem_lseek", "offset", offset);
        return -1;
    }
    h->position = p;
    return p;
}

static ssize_t Mem_read(void *handle, void *buffer, size_t n)
{
    MemHandle *h = handle;
    if (h == NULL) {
        fail_null("Mem_read");
        return -1;
    }
    /* Negative when a seek went beyond the data; that counts as nothing left, where a direct cast
       to size_t would give a huge length. */
    int64_t avail = (int64_t)h->size - h->position;
    size_t left = avail > 0 ? (size_t)avail : 0;
    if (n > left)
        n = left;
    if (n == 0)
        return 0;  /* an empty block may have no address at all */
    memcpy(buffer, h->buffer + h->position, n);
    h->position += (int64_t)n;
    return (ssize_t)n;
}

/* Writes what fits and returns that count. With capacity 100 and position 90, a write of 20 bytes
   stores 10 and returns 10, without an error being set, so callers have to compare the count. */
static ssize_t Mem_write(void *handle, const void *buffer, size_t n)
{
    MemHandle *h = handle;
    if (h == NULL) {
        fail_null("Mem_write");
        return -1;
    }
    /* Cannot be negative, because the position does not go past the capacity. */
    size_t left = (size_t)((int64_t)h->capacity - h->position);
    if (n > left)
        n = left;
    if (n == 0)
        return 0;
    memcpy(h->buffer + h->position, buffer, n);
    h->position += (int64_t)n;
    /* Size grows only when the write ends beyond it; overwriting earlier bytes leaves it alone. */
    if (h->position > (int64_t)h->size)
        h->size = (uint32_t)h->position;
    return (ssize_t)n;
}

static int Mem_fcntl(void *handle, int command, long argument)
{
    (void)argument;
    if (handle == NULL) {
        fail_null("Mem_fcntl");
        return -1;
    }
    /* Reading the status flags is the one command that has a meaning for a memory block; it is
       answered with read-write access. */
    if (command != F_GETFL) {
        fail_value("Mem_fcntl", "cmd", command);
        return -1;
    }
    return O_RDWR;
}

/* Can only shorten the data or leave its length as it is. The bytes cut off stay in the block, and
   the capacity is unchanged. */
static int Mem_ftruncate(void *handle, int64_t length)
{
    MemHandle *h = handle;
    if (h == NULL) {
        fail_null("Mem_ftruncate");
        return -1;
    }
    /* A block opened on existing data must keep at least 1 byte; one opened empty may go back to
       0. */
    if (length < (h->grows ? 0 : 1) || length > (int64_t)h->size) {
        fail_value("Mem_ftruncate", "length", length);
        return -1;
    }
    h->size = (uint32_t)length;
    /* Pulls the position back to the new end, so the next write leaves no gap after the data. */
    if (h->position > length)
        h->position = length;
    return 0;
}

/* "Dummy": keeps no data, only counts how far writes reach. */

typedef struct {
    /* The furthest point that a write has reached, or the length set by the last truncate. */
    uint32_t size;
    int64_t position;
} DummyHandle;

static void *Dummy_open(const void *name, int flags, int mode)
{
    (void)name;
    (void)flags;
    (void)mode;
    /* Zeroed memory gives the starting state, with size and position both 0. */
    DummyHandle *h = calloc(1, sizeof *h);
    if (h == NULL)
        fail_sys(errno, "Dummy_open", "malloc");
    return h;
}

static int Dummy_close(void *handle)
{
    if (handle == NULL) {
        fail_null("Dummy_close");
        return -1;
    }
    free(handle);
    return 0;
}

/* Moves a counter only. SEEK_END counts from the furthest write, so seeking there with offset 0
   tells how long the output would be. */
static int64_t Dummy_lseek(void *handle, int64_t offset, int whence)
{
    DummyHandle *h = handle;
    if (h == NULL) {
        fail_null("Dummy_lseek");
        return -1;
    }
    switch (whence) {
    case SEEK_SET: h->position = offset; break;
    case SEEK_CUR: h->position += offset; break;
    case SEEK_END: h->position = (int64_t)h->size + offset; break;
    default:
        fail_value("Dummy_lseek", "whence", whence);
        return -1;
    }
    return h->position;
}

/* No written byte is kept, so there is nothing to give back; reading fails with EACCES and not
   with an end of data. */
static ssize_t Dummy_read(void *handle, void *buffer, size_t n)
{
    (void)buffer;
    (void)n;
    if (handle == NULL) {
        fail_null("Dummy_read");
        return -1;
    }
    __mvSetErrorDetail("Dummy_read(): operation not allowed");
    __mvSetErrno(EACCES);
    return -1;
}

/* Advances the position as a real write would and reports all n bytes as written. After a seek to
   100, writing 20 bytes makes size 120; going back to rewrite 4 bytes at 0 leaves it at 120. */
static ssize_t Dummy_write(void *handle, const void *buffer, size_t n)
{
    (void)buffer;
    DummyHandle *h = handle;
    if (h == NULL) {
        fail_null("Dummy_write");
        return -1;
    }
    h->position += (int64_t)n;
    if (h->position > (int64_t)h->size)
        h->size = (uint32_t)h->position;
    return (ssize_t)n;
}

static int Dummy_fcntl(void *handle, int command, long argument)
{
    (void)argument;
    if (handle == NULL) {
        fail_null("Dummy_fcntl");
        return -1;
    }
    if (command != F_GETFL) {
        fail_value("Dummy_fcntl", "cmd", command);
        return -1;
    }
    /* Write-only, in keeping with Dummy_read, which refuses all reads. */
    return O_WRONLY;
}

/* Sets the counted length and leaves the position where it is, unlike Mem_ftruncate. */
static int Dummy_ftruncate(void *handle, int64_t length)
{
    DummyHandle *h = handle;
    if (h == NULL) {
        fail_null("Dummy_ftruncate");
        return -1;
    }
    h->size = (uint32_t)length;
    return 0;
}

/* Registration and lookup. */

static int __mvAddAM_local(void)
{
    return __mvAddAccessMethod("local", __mvAM_LocalCheck, local_open, local_close,
                               local_lseek, local_read, local_write, local_fcntl,
                               local_ftruncate, multi_unused);
}

static int __mvAddAM_FD(void)
{
    return __mvAddAccessMethod("FD", never_claims, (mvAMOpenFunc)FD_open, FD_close,
                               FD_lseek, FD_read, FD_write, FD_fcntl, FD_ftruncate,
                               multi_unused);
}

static int __mvAddAM_Mem(void)
{
    return __mvAddAccessMethod("Mem", never_claims, Mem_open, Mem_close, Mem_lseek,
                               Mem_read, Mem_write, Mem_fcntl, Mem_ftruncate,
                               multi_unused);
}

static int __mvAddAM_Dummy(void)
{
    return __mvAddAccessMethod("Dummy", never_claims, Dummy_open, Dummy_close,
                               Dummy_lseek, Dummy_read, Dummy_write, Dummy_fcntl,
                               Dummy_ftruncate, multi_unused);
}

static int ensure_table(void)
{
    if (table != NULL)
        return 0;
    /* The order fixes the rows: local is row 0 and therefore the last one asked by the lookups,
       which run from the highest row down. */
    if (__mvAddAM_local() != 0 || __mvAddAM_FD() != 0 || __mvAddAM_Mem() != 0 ||
        __mvAddAM_Dummy() != 0)
        return -1;
    return 0;
}

/* Gives the caller its own copy of the function pointers, so it can use the method without going
   through the table again. */
static void copy_row(int i, mvAccessMethod *out)
{
    /* The string itself is still the table's; the caller must not free it. */
    out->name = table->name[i];
    out->check = table->check[i];
    out->open = table->open[i];
    out->close = table->close[i];
    out->lseek = table->lseek[i];
    out->read = table->read[i];
    out->write = table->write[i];
    out->fcntl = table->fcntl[i];
    out->ftruncate = table->ftruncate[i];
    out->multi = table->multi[i];
}

/* Asks each method's check function whether the name is its own and returns the first that says
   yes. On failure it returns -1 and leaves out unwritten. */
int __mvAM_FindByFileName(const char *fileName, mvAccessMethod *out)
{
    if (ensure_table() != 0 || fileName == NULL)
        return -1;
    /* Newest first, so an added method can take a name that the broad local check would claim as
       well. */
    for (int i = table->count - 1; i >= 0; i--) {
        /* A null check function means that the method is not offered for file names, and only a
           result of exactly 1 counts as a claim. */
        if (table->check[i] && table->check[i](fileName) == 1) {
            copy_row(i, out);
            return 0;
        }
    }
    return -1;
}

/* Finds a method by its registered name, with case significant: "Mem" matches and "mem" does not.
   This is how the methods that claim no file names are reached. */
int __mvAM_FindByName(const char *methodName, mvAccessMethod *out)
{
    if (ensure_table() != 0 || methodName == NULL)
        return -1;
    for (int i = table->count - 1; i >= 0; i--) {
        if (strcmp(table->name[i], methodName) == 0) {
            copy_row(i, out);
            return 0;
        }
    }
    return -1;
}
