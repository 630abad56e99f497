/* Resource forks of movie files kept beside them on a Unix file server
 * (".HSResource/NAME" or "%NAME", plain or inside an AppleSingle or
 * AppleDouble container), and the Finder information of a directory's
 * files (".HSancillary").
 *
 * A fork is read into memory when opened: its map is parsed into a list of
 * types, each with its references; resource data stay in the file until
 * asked for.  A changed fork is written back whole, and a fork that came
 * from a container is written back inside the container rebuilt around it.
 * Every offset, length and count taken from a file is checked against the
 * map or the file before it is used; a fork failing a check opens as no
 * fork. */
#include "movie/formats/resource_fork.h"

#include "movie/model/errors.h"
#include "movie/model/storage.h"
#include "okds/okbytes.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Four big-endian 32-bit values: data offset, map offset, data length, map length. The map begins
   with a copy of them. */
#define FORK_HEADER 16
/* Used only when a fork is written; when one is read, the data offset comes from its header. */
#define FORK_DATA_START 256
/* Reference-list offsets in the type entries also count from here, not from the start of the map. */
#define MAP_TYPES 28            /* offset of the type count in the map */
/* The entry count is in its last two bytes, at 24, and 12-byte descriptors (id, offset, length)
   follow it. */
#define CONTAINER_HEADER 26
/* The ancillary file is a plain array of records of this size with no header, so record k starts
   at k * 300. */
#define FINDER_RECORD 300
/* Seconds from the start of 1904, where Mac dates begin, to the start of 1970. */
#define MAC_EPOCH_DIFFERENCE 2082844800

/* One resource's bytes in memory. The first used bytes are valid, and used never exceeds capacity;
   the rest is room for appending. */
typedef struct Data {
    uint32_t capacity, used;
    unsigned char *bytes;
} Data;

/* One resource. data stays NULL until load_data reads it or __mvputrsent supplies it, and also for
   an empty resource, so dataLength must be looked at before data is followed. */
typedef struct RsRef {
    /* NULL means unnamed, which differs from a name of length 0. The text has a closing NUL that
       nameLength leaves out. */
    char *name;
    int nameLength;
    int64_t dataPosition;       /* in the fork file, after the length; -1 new */
    uint32_t dataLength;
    Data *data;
    struct RsRef *next;
    /* Carried unchanged from the map read to the map written; a new reference gets four 0xFF
       bytes. */
    unsigned char handle[4];
    int16_t id;
    uint8_t attributes;
} RsRef;

/* One resource type and its references. refs and nameBytes are running totals, so whatever adds,
   removes or renames a reference must adjust them. */
typedef struct RsType {
    char type[4];
    int refs;
    /* Starts at 0 from calloc, so negative ids never lower it. Removing a reference leaves it as
       it is, so a number handed out is not soon reused. */
    int16_t largestId;
    /* Sum of nameLength + 1 over the named references, the 1 being the length byte stored in the
       map. */
    int nameBytes;
    RsRef *first;
    struct RsType *next;
} RsType;

/* One entry of a container, in the file's order. offset counts from the start of the file, not
   from the end of the descriptors. */
typedef struct AsdEntry {
    uint32_t id, offset, length;
    unsigned char *data;        /* every entry but the fork's */
    struct AsdEntry *next;
} AsdEntry;

/* An open fork. The lists under typeList are what gets written back, so an edit must change them
   and set changed; the walk's place is held in curType, curRef and started. */
struct mvResourceFork {
    void *handle;
    /* The open flags as given; __mvputrsent refuses to work when they are 0, which is read-only
       access. */
    int flags;
    int changed;
    int container;
    /* Where the fork starts in its file: 0 for a plain fork, the entry's offset in a container.
       Offsets inside the fork need it added before a seek. */
    uint32_t base;
    unsigned char asdHeader[CONTAINER_HEADER];
    AsdEntry *entries;
    char dir[1025];
    char name[259];
    uint32_t dataOffset, mapOffset, dataLength, mapLength;
    /* The raw map, needed only while parse_map runs; a successful write-back drops it because it
       no longer matches the file. */
    unsigned char *map;
    uint16_t attributes;
    int types;
    RsType *typeList;
    RsType *curType;
    RsRef *curRef;
    int started;                /* the walk has handed out an entry */
    uint32_t nameBytes, dataBytes, refs;
    mvStorage storage;
};

/* Access-method I/O */

static int64_t fk_seek(mvStorage s, void *h, int64_t offset, int whence)
{
    /* Returns the position reached, which callers compare with the one they asked for. */
    return __mvS_AMlseekfp(s)(h, offset, whence);
}

static int fk_read(mvStorage s, void *h, void *buffer, size_t n)
{
    /* All or nothing: a short read, such as one meeting the end of the file, counts as a failure. */
    ssize_t r = __mvS_AMreadfp(s)(h, buffer, n);
    return r >= 0 && (size_t)r == n ? 0 : -1;
}

static int fk_write(mvStorage s, void *h, const void *buffer, size_t n)
{
    /* A short write is a failure too, so a return of 0 means that all n bytes were taken. */
    ssize_t r = __mvS_AMwritefp(s)(h, buffer, n);
    return r >= 0 && (size_t)r == n ? 0 : -1;
}

/* The system's error printer: the message and the current error's text. */
static void report(const char *message)
{
    fprintf(stderr, "%s: %s\n", message, strerror(errno));
}

/* Freeing */

static void free_refs(RsRef *r)
{
    while (r) {
        /* The link is fetched first because the node holding it is about to be freed. */
        RsRef *next = r->next;
        free(r->name);
        if (r->data)
            free(r->data->bytes);
        free(r->data);
        free(r);
        r = next;
    }
}

static void free_fork(mvResourceFork *f)
{
    /* Leaves the handle alone; callers close it before, through the access method. */
    if (f == NULL)
        return;
    for (RsType *t = f->typeList; t;) {
        RsType *next = t->next;
        free_refs(t->first);
        free(t);
        t = next;
    }
    for (AsdEntry *e = f->entries; e;) {
        AsdEntry *next = e->next;
        free(e->data);
        free(e);
        e = next;
    }
    free(f->map);
    free(f);
}

static void close_and_free(mvResourceFork *f, mvStorage s)
{
    /* The storage is passed in because an open that fails early may not have set f->storage yet. */
    if (f->handle)
        __mvS_AMclosefp(s)(f->handle);
    free_fork(f);
}

/* Opening */

static int set_paths(mvResourceFork *f, const char *path)
{
    /* dirname and basename may alter their argument, so each gets its own copy. "/a/b.mov" gives
       "/a" and "b.mov". */
    char *a = strdup(path), *b = strdup(path);
    int ok = a && b;
    if (ok) {
        const char *d = dirname(a), *n = basename(b);
        /* A path that is too long is refused rather than cut, since a cut name could lead to
           another file's fork. */
        ok = strlen(d) < sizeof f->dir && strlen(n) < sizeof f->name;
        if (ok) {
            strcpy(f->dir, d);
            strcpy(f->name, n);
        }
    }
    free(a);
    free(b);
    return ok ? 0 : -1;
}

/* Opens the first companion file that exists. */
static void *open_companion(const mvResourceFork *f, int flags, mvStorage s)
{
    char path[2400];
    mvAMOpenFunc open_fn = __mvS_AMopenfp(s);
    if (open_fn == NULL)
        return NULL;
    /* Never wait on a FIFO or a terminal put in a fork's place. */
    int how = flags | O_NONBLOCK | O_NOCTTY;
    /* For "/a/b.mov" this is "/a/.HSResource/b.mov"; the second attempt below is "/a/%b.mov".
       __mvrmrs looks in the same order. */
    snprintf(path, sizeof path, "%s/%s/%s", f->dir, ".HSResource", f->name);
    void *h = open_fn(path, how, 0664);
    if (h == NULL) {
        /* A missing first candidate is normal, so its error is cleared and does not linger when
           the second one opens. */
        if (mvGetErrno() == ENOENT)
            mvClearErrno();
        snprintf(path, sizeof path, "%s/%%%s", f->dir, f->name);
        h = open_fn(path, how, 0664);
    }
    return h;
}

static int read_at(mvResourceFork *f, mvStorage s, int64_t at, void *buffer, size_t n,
                   const char *message)
{
    /* A NULL message keeps a failed seek silent; a failed read prints nothing in either case. */
    if (fk_seek(s, f->handle, at, SEEK_SET) != at) {
        if (message)
            report(message);
        return -1;
    }
    return fk_read(s, f->handle, buffer, n);
}

static int read_container(mvResourceFork *f, mvStorage s, int64_t fileSize)
{
    /* Set before anything can fail. On return the entries are listed, f->base points at the fork,
       and every other entry's bytes are in memory, ready for build_container. */
    f->container = 1;
    if (fk_seek(s, f->handle, 0, SEEK_SET) != 0) {
        report("unpack_asd_entries lseek");
        return -1;
    }
    if (fk_read(s, f->handle, f->asdHeader, CONTAINER_HEADER) != 0)
        return -1;
    uint16_t count = okGetBE16(f->asdHeader + 24);
    /* The descriptor table must fit in the file: 3 entries need 26 + 36 = 62 bytes. */
    if (CONTAINER_HEADER + (int64_t)count * 12 > fileSize)
        return -1;
    /* The extra byte keeps the request above zero when the count is 0, as malloc(0) may return
       NULL and look like a failure. */
    unsigned char *descriptors = malloc((size_t)count * 12 + 1);
    if (descriptors == NULL || fk_read(s, f->handle, descriptors, (size_t)count * 12) != 0) {
        free(descriptors);
        return -1;
    }
    int haveFork = 0;
    AsdEntry **tail = &f->entries;
    int rc = 0;
    for (uint16_t i = 0; i < count && rc == 0; i++) {
        /* The entry is linked in before it is checked, so on failure the caller's close_and_free
           finds and releases it. */
        AsdEntry *e = calloc(1, sizeof *e);
        if (e == NULL) {
            rc = -1;
            break;
        }
        *tail = e;
        tail = &e->next;
        e->id = okGetBE32(descriptors + i * 12);
        e->offset = okGetBE32(descriptors + i * 12 + 4);
        e->length = okGetBE32(descriptors + i * 12 + 8);
        /* Added in 64 bits, since two 32-bit values near their limit would wrap and pass the test. */
        if ((int64_t)e->offset + e->length > fileSize) {
            rc = -1;
        } else if (e->id == 2) {
            /* Id 2 is the resource fork. Only its position is kept; its map and data are read
               later through f->base. */
            f->base = e->offset;
            haveFork = 1;
        } else {
            e->data = malloc(e->length ? e->length : 1);
            if (e->data == NULL || read_at(f, s, e->offset, e->data, e->length, NULL) != 0)
                rc = -1;
        }
    }
    free(descriptors);
    /* A container without a resource fork entry is refused even if it is otherwise well formed. */
    return rc == 0 && haveFork ? 0 : -1;
}

static int parse_map(mvResourceFork *f, mvStorage s, int64_t forkSize)
{
    /* Builds the type and reference lists from f->map and reads each resource's length word from
       the file. On failure the half-built lists stay attached to f for close_and_free. */
    const unsigned char *m = f->map;
    uint32_t L = f->mapLength;
    /* 28 bytes of fixed fields and the 2-byte type count are read without further checks. */
    if (L < 30)
        return -1;
    f->attributes = okGetBE16(m + 22);
    uint16_t typeListOffset = okGetBE16(m + 24), nameListOffset = okGetBE16(m + 26);
    (void)typeListOffset;
    /* Counts are stored less one: 0 stands for one type, 4 for five. */
    int types = okGetBE16(m + MAP_TYPES) + 1;
    if (okGetBE16(m + MAP_TYPES) == 0xFFFF)
        types = 0;      /* an empty map counts its types as -1 */
    /* Type entries take 8 bytes each from offset 30, so 2 types need a map of at least 46 bytes. */
    if (30 + (int64_t)types * 8 > L)
        return -1;
    RsType **tail = &f->typeList;
    for (int i = 0; i < types; i++) {
        const unsigned char *te = m + 30 + i * 8;
        /* Linked before its contents are checked, as are the references below, so a failed parse
           leaks nothing. */
        RsType *t = calloc(1, sizeof *t);
        if (t == NULL)
            return -1;
        *tail = t;
        tail = &t->next;
        f->types++;
        memcpy(t->type, te, 4);
        int count = okGetBE16(te + 4) + 1;
        /* With a single type the stored offset is normally 10, giving 28 + 10 = 38, just past that
           type's entry. */
        uint32_t list = MAP_TYPES + (uint32_t)okGetBE16(te + 6);
        if (list + (int64_t)count * 12 > L)
            return -1;
        RsRef **rtail = &t->first;
        for (int k = 0; k < count; k++) {
            const unsigned char *re = m + list + k * 12;
            RsRef *r = calloc(1, sizeof *r);
            if (r == NULL)
                return -1;
            *rtail = r;
            rtail = &r->next;
            t->refs++;
            f->refs++;
            /* Ids are signed: 0xFFFF in the file is id -1. */
            r->id = (int16_t)okGetBE16(re);
            uint16_t nameOffset = okGetBE16(re + 2);
            r->attributes = re[4];
            /* The data offset has only 24 bits; the byte before it holds the attributes. It counts
               from the start of the data area. */
            uint32_t dataOffset = (uint32_t)re[5] << 16 | (uint32_t)re[6] << 8 | re[7];
            memcpy(r->handle, re + 8, 4);
            /* 0xFFFF marks an unnamed resource; other values count from the name list. */
            if (nameOffset != 0xFFFF) {
                uint32_t at = (uint32_t)nameListOffset + nameOffset;
                /* The length byte must lie in the map before it is read, and then the name it
                   announces must fit as well. */
                if (at >= L || at + 1 + (uint32_t)m[at] > L)
                    return -1;
                r->nameLength = m[at];
                r->name = malloc((size_t)r->nameLength + 1);
                if (r->name == NULL)
                    return -1;
                memcpy(r->name, m + at + 1, (size_t)r->nameLength);
                r->name[r->nameLength] = '\0';
                t->nameBytes += r->nameLength + 1;
            }
            if (r->id > t->largestId)
                t->largestId = r->id;
            /* Room for the 4-byte length is checked before seeking to it; the length itself is
               checked once it has been read. */
            if ((int64_t)dataOffset + 4 > f->dataLength)
                return -1;
            /* Three origins add up: the fork in the file, the data area in the fork, and the
               resource in the data area. */
            int64_t at = (int64_t)f->base + f->dataOffset + dataOffset;
            unsigned char length[4];
            if (fk_seek(s, f->handle, at, SEEK_SET) != at) {
                report("data lseek");
                return -1;
            }
            if (fk_read(s, f->handle, length, 4) != 0)
                return -1;
            r->dataLength = okGetBE32(length);
            r->dataPosition = at + 4;
            /* Length word and data must both fit in the data area: a 10-byte resource at offset 0
               needs a dataLength of at least 14. */
            if ((int64_t)dataOffset + 4 + r->dataLength > f->dataLength ||
                f->dataOffset + (int64_t)f->dataLength > forkSize)
                return -1;
        }
    }
    return 0;
}

mvResourceFork *__mvopenrs(const char *path, int flags, mvStorage storage)
{
    /* Any other flag, O_APPEND for example, makes the open return NULL before a file is touched. */
    int allowed = O_ACCMODE | O_CREAT | O_TRUNC | O_EXCL;
    if (path == NULL || storage == NULL || (flags & ~allowed) != 0)
        return NULL;
    mvResourceFork *f = calloc(1, sizeof *f);
    if (f == NULL)
        return NULL;
    if (set_paths(f, path) != 0) {
        free(f);
        return NULL;
    }
    /* Put back on the failure paths from here on, so a movie without a fork leaves no trace in
       errno. */
    int savedErrno = errno;
    f->handle = open_companion(f, flags, storage);
    if (f->handle == NULL) {
        free(f);
        mvClearErrno();
        errno = savedErrno;
        return NULL;
    }
    f->flags = flags;
    f->storage = storage;
    int64_t size = fk_seek(storage, f->handle, 0, SEEK_END);
    if (size < 0)
        goto bad;
    /* An empty file, such as one just created or truncated, is a valid fork with no types, ready
       for __mvputrsent. */
    if (size == 0)
        return f;
    unsigned char head[FORK_HEADER];
    if (read_at(f, storage, 0, head, sizeof head, NULL) != 0)
        goto bad;
    /* A container has text here where a plain fork has its data length. build_fork keeps that
       length within 0xFFFFFF, so its first byte is 0 and a fork written here cannot be taken for a
       container. */
    if (memcmp(head + 8, "Macintos", 8) == 0) {
        if (read_container(f, storage, size) != 0)
            goto bad;
        /* head still holds the container's first bytes, so the fork's own header is read over
           them. */
        if (fk_seek(storage, f->handle, f->base, SEEK_SET) != (int64_t)f->base) {
            report("__mvopenrs AS/D lseek");
            goto bad;
        }
        if (fk_read(storage, f->handle, head, sizeof head) != 0)
            goto bad;
    }
    f->dataOffset = okGetBE32(head);
    f->mapOffset = okGetBE32(head + 4);
    f->dataLength = okGetBE32(head + 8);
    f->mapLength = okGetBE32(head + 12);
    /* Counted from the fork's start to the end of the file. base is still 0 for a plain fork. */
    int64_t forkSize = size - f->base;
    /* Sums are made in 64 bits so that large offsets cannot wrap. The least map, 30 bytes, also
       keeps the malloc below from being asked for 0. */
    if ((int64_t)f->mapOffset + f->mapLength > forkSize ||
        (int64_t)f->dataOffset + f->dataLength > forkSize || f->mapLength < 30)
        goto bad;
    f->map = malloc(f->mapLength);
    if (f->map == NULL)
        goto bad;
    int64_t mapAt = (int64_t)f->base + f->mapOffset;
    if (fk_seek(storage, f->handle, mapAt, SEEK_SET) != mapAt) {
        report("__mvopenrs lseek");
        goto bad;
    }
    if (fk_read(storage, f->handle, f->map, f->mapLength) != 0)
        goto bad;
    /* The map in memory starts with the header actually used, whatever the file holds in that
       place. */
    memcpy(f->map, head, FORK_HEADER);
    if (parse_map(f, storage, forkSize) != 0)
        goto bad;
    return f;

bad:
    /* Releases whatever was built so far; calloc left the parts not reached NULL. */
    close_and_free(f, storage);
    mvClearErrno();
    errno = savedErrno;
    return NULL;
}

/* Walking and reading */

int __mvsetrsent(mvResourceFork *f)
{
    /* The next __mvgetrsent starts again at the first type. A NULL fork is accepted and also
       returns 0. */
    if (f) {
        f->curType = NULL;
        f->curRef = NULL;
        f->started = 0;
    }
    return 0;
}

static void fill_entry(const RsType *t, const RsRef *r, mvResourceEntry *e)
{
    /* The type is four bytes without a closing NUL, so it is copied by size. */
    memcpy(e->type, t->type, 4);
    e->id = r->id;
    e->length = (int32_t)r->dataLength;
    /* The size counts the NUL, so "abc" gives 4 and an empty name 1, while -1 means unnamed. */
    e->nameSize = r->name ? r->nameLength + 1 : -1;
}

int __mvgetrsent(mvResourceFork *f, mvResourceEntry *entry)
{
    if (f == NULL || entry == NULL)
        return -1;
    RsType *t = f->curType;
    RsRef *r = f->curRef;
    /* started tells a fresh walk from one standing on an entry, since curRef is NULL before the
       first call. */
    if (!f->started) {
        t = f->typeList;
        r = t ? t->first : NULL;
    } else if (r) {
        r = r->next;
    }
    /* Moves on to the next type that has a reference, passing over empty ones. */
    while (t && r == NULL) {
        t = t->next;
        r = t ? t->first : NULL;
    }
    /* The walk's place is not changed at the end, so further calls keep returning -1 until
       __mvsetrsent. */
    if (t == NULL || r == NULL)
        return -1;
    f->started = 1;
    f->curType = t;
    f->curRef = r;
    fill_entry(t, r, entry);
    return 0;
}

static RsType *find_type(mvResourceFork *f, const char type[4])
{
    for (RsType *t = f->typeList; t; t = t->next)
        if (memcmp(t->type, type, 4) == 0)
            return t;
    return NULL;
}

static RsRef *find_ref(RsType *t, int16_t id)
{
    if (t == NULL)
        return NULL;
    /* An id of -1 asks for the first reference in the list, not for a resource numbered -1. */
    if (id == -1)
        return t->first;
    for (RsRef *r = t->first; r; r = r->next)
        if (r->id == id)
            return r;
    return NULL;
}

/* Brings a reference's data into memory. */
static int load_data(mvResourceFork *f, RsRef *r, mvStorage s)
{
    /* Already loaded or empty is a success; an empty resource leaves data NULL. */
    if (r->data || r->dataLength == 0)
        return 0;
    Data *d = calloc(1, sizeof *d);
    if (d == NULL)
        return -1;
    d->bytes = malloc(r->dataLength);
    d->capacity = d->used = r->dataLength;
    if (d->bytes == NULL) {
        free(d);
        return -1;
    }
    if (fk_seek(s, f->handle, r->dataPosition, SEEK_SET) != r->dataPosition) {
        report("readrsdata lseek");
        free(d->bytes);
        free(d);
        return -1;
    }
    if (fk_read(s, f->handle, d->bytes, r->dataLength) != 0) {
        free(d->bytes);
        free(d);
        return -1;
    }
    /* Attached only after a complete read, so a failure leaves the reference as it was and a later
       call can try again. */
    r->data = d;
    return 0;
}

int __mvreadrsdata(mvResourceFork *f, mvResourceEntry *entry, void *buffer, int32_t size,
                   char *nameBuffer, int32_t nameSize, mvStorage storage)
{
    if (f == NULL || entry == NULL || size < 0)
        return -1;
    RsType *t = find_type(f, entry->type);
    RsRef *r = t ? find_ref(t, entry->id) : NULL;
    if (r == NULL)
        return -1;
    /* The name buffer is left untouched when the resource is unnamed. */
    if (nameBuffer && nameSize > 0 && r->name) {
        /* One byte is kept for the NUL: a 10-letter name with nameSize 8 is cut to 7 letters. */
        int n = r->nameLength < nameSize - 1 ? r->nameLength : nameSize - 1;
        memcpy(nameBuffer, r->name, (size_t)n);
        nameBuffer[n] = '\0';
    }
    /* The result is the number of bytes that fit, so a return equal to size may mean that more
       remain; entry->length from the walk gives the full length. */
    uint32_t n = r->dataLength < (uint32_t)size ? r->dataLength : (uint32_t)size;
    if (r->dataLength == 0)
        return 0;
    /* The whole resource is loaded even for a short request, and stays in memory for later calls. */
    if (load_data(f, r, storage ? storage : f->storage) != 0)
        return -1;
    /* Without a buffer the call still loads the data and returns the count. */
    if (buffer)
        memcpy(buffer, r->data->bytes, n);
    return (int)n;
}

/* Putting and removing */

int __mvputrsent(mvResourceFork *f, mvResourceEntry *entry, const void *data, int mode,
                 int32_t length, const char *name)
{
    if (f == NULL || entry == NULL)
        return -1;
    /* A fork opened read-only takes no changes, not even the marking below. */
    if (f->flags == 0) {
        errno = EBADF;
        return -1;
    }
    /* Mode -1 stores nothing and only marks the fork, so that the next __mvsyncrs writes it. */
    if (mode == -1) {
        f->changed = 1;
        return 0;
    }
    /* With data, mode 256 replaces what the resource holds and mode 8 appends to it. Other modes
       pass only when there is no data, for creating or naming a resource. */
    if (data && length != 0 && mode != 256 && mode != 8)
        return -1;
    if (length < 0)
        return -1;
    f->changed = 1;
    RsType *t = find_type(f, entry->type);
    if (t == NULL) {
        t = calloc(1, sizeof *t);
        if (t == NULL)
            return -1;
        memcpy(t->type, entry->type, 4);
        /* New types and references go to the head of their lists, so a walk already past that
           point does not meet them. */
        t->next = f->typeList;
        f->typeList = t;
        f->types++;
    }
    /* Id -32768 asks for a new number, so no existing reference is looked up. */
    RsRef *r = entry->id == -32768 ? NULL : find_ref(t, entry->id);
    if (r == NULL) {
        r = calloc(1, sizeof *r);
        if (r == NULL)
            return -1;
        int16_t id = entry->id;
        if (id == -32768) {
            int next = t->largestId + 1;
            /* Numbers given out start at 296: a largest id of 128 gives 296, and one of 300 gives
               301. */
            id = (int16_t)(next < 296 ? 296 : next);
            t->largestId = id;
            /* The caller learns the chosen id here and needs it to find the resource again. */
            entry->id = id;
        } else if (id > t->largestId) {
            t->largestId = id;
        }
        r->id = id;
        memset(r->handle, 0xFF, 4);
        /* Nothing is in the file yet; build_fork sets the position when the fork is written. */
        r->dataPosition = -1;
        r->next = t->first;
        t->first = r;
        t->refs++;
        f->refs++;
    }
    /* Compared as a pointer: this marker removes the name, while a NULL name leaves the present
       one alone. */
    if (name == MV_RESOURCE_NO_NAME) {
        if (r->name)
            t->nameBytes -= r->nameLength + 1;
        free(r->name);
        r->name = NULL;
        r->nameLength = 0;
    } else if (name) {
        size_t n = strlen(name);
        /* The map stores a name's length in a single byte. */
        if (n > 255)
            return -1;
        /* Copied before the old name is freed, so a failed copy leaves the old name in place. */
        char *copy = strdup(name);
        if (copy == NULL)
            return -1;
        if (r->name)
            t->nameBytes -= r->nameLength + 1;
        free(r->name);
        r->name = copy;
        r->nameLength = (int)n;
        t->nameBytes += r->nameLength + 1;
    }
    /* Enough for a change of name. A reference just created stays as an empty resource. */
    if (data == NULL || length == 0)
        return 0;
    /* Appending needs the bytes still in the file; without them the new data would become the
       whole resource. */
    if (mode == 8 && load_data(f, r, f->storage) != 0)
        return -1;
    uint32_t n = (uint32_t)length;
    if (mode == 256 || r->data == NULL) {
        /* An existing Data is reused with a fresh block. Its old bytes are freed only after the
           new block exists, so a failed malloc keeps them. */
        Data *d = r->data ? r->data : calloc(1, sizeof *d);
        if (d == NULL)
            return -1;
        uint32_t capacity = n > 1024 ? n : 1024;
        unsigned char *bytes = malloc(capacity);
        if (bytes == NULL) {
            if (d != r->data)
                free(d);
            return -1;
        }
        free(d->bytes);
        d->bytes = bytes;
        d->capacity = capacity;
        d->used = 0;
        r->data = d;
    }
    Data *d = r->data;
    if (d->capacity - d->used < n) {
        /* Only the shortfall is added, but at least 1024 bytes, so small appends do not each
           reallocate. With capacity 1024, used 1000 and n 100 the shortfall is 76, and capacity
           becomes 2048. */
        uint32_t grow = n - (d->capacity - d->used);
        if (grow < 1024)
            grow = 1024;
        /* Lengths are handed out as int32_t, so the block may not grow beyond that. */
        if ((uint64_t)d->capacity + grow > INT32_MAX)
            return -1;
        unsigned char *bytes = realloc(d->bytes, d->capacity + grow);
        if (bytes == NULL)
            return -1;
        d->bytes = bytes;
        d->capacity += grow;
    }
    memcpy(d->bytes + d->used, data, n);
    d->used += n;
    /* dataLength must follow used, because build_fork copies that many bytes. */
    r->dataLength = d->used;
    return 0;
}

int __mvrmrsent(mvResourceFork *f, mvResourceEntry *entry)
{
    if (f == NULL || entry == NULL)
        return -1;
    RsType *t = find_type(f, entry->type);
    /* link points at the pointer leading to the candidate, so the first reference is unlinked like
       any other. Here -1 matches only a real id -1, unlike in find_ref. */
    RsRef **link = t ? &t->first : NULL;
    while (link && *link && (*link)->id != entry->id)
        link = &(*link)->next;
    if (link == NULL || *link == NULL) {
        errno = ENOENT;
        return -1;
    }
    f->changed = 1;
    RsRef *r = *link;
    *link = r->next;
    /* Cut off from the list, since free_refs frees everything it can reach. */
    r->next = NULL;
    if (r->name)
        t->nameBytes -= r->nameLength + 1;
    free_refs(r);
    t->refs--;
    f->refs--;
    /* A type must not outlive its last reference: counts are stored less one, so 0 would be
       written as 0xFFFF and read back as 65536. */
    if (t->refs == 0) {
        if (t->first)
            return -1;
        RsType **tl = &f->typeList;
        while (*tl != t)
            tl = &(*tl)->next;
        *tl = t->next;
        free(t);
        f->types--;
        if (f->curType == t) {
            f->curType = NULL;
            f->curRef = NULL;
        }
    }
    return 0;
}

/* Writing back */

/* The whole fork in memory, as it is written. */
static unsigned char *build_fork(mvResourceFork *f, mvStorage s, size_t *size)
{
    uint64_t nameBytes = 0, dataBytes = 0, refs = 0, types = 0;
    for (RsType *t = f->typeList; t; t = t->next) {
        types++;
        for (RsRef *r = t->first; r; r = r->next) {
            /* Every resource is brought into memory first, because __mvsyncrs empties the file
               before writing and what was not loaded would be lost. */
            if (load_data(f, r, s) != 0)
                return NULL;
            refs++;
            dataBytes += r->dataLength;
            if (r->name)
                nameBytes += (uint64_t)r->nameLength + 1;
        }
    }
    /* Each resource is preceded by its 4-byte length. One unnamed 10-byte resource makes 14 bytes
       of data and a map of 30 + 8 + 12 = 50, so the file takes 256 + 14 + 50 = 320 bytes. */
    uint64_t dataLength = dataBytes + 4 * refs;
    uint64_t mapLength = 30 + 8 * types + 12 * refs + nameBytes;
    /* The limits come from the field widths: the name list offset has 16 bits and a data offset
       24. */
    if (types > 65536 || 30 + 8 * types + 12 * refs > 0xFFFF || dataLength > 0xFFFFFF ||
        FORK_DATA_START + dataLength + mapLength > INT32_MAX)
        return NULL;
    f->nameBytes = (uint32_t)nameBytes;
    f->dataBytes = (uint32_t)dataBytes;
    size_t total = FORK_DATA_START + (size_t)dataLength + (size_t)mapLength;
    /* Zeroed memory fills the gap between the header and the data, and the map fields not set
       below. */
    unsigned char *b = calloc(1, total);
    if (b == NULL)
        return NULL;
    okPutBE32(b, FORK_DATA_START);
    okPutBE32(b + 4, FORK_DATA_START + (uint32_t)dataLength);
    okPutBE32(b + 8, (uint32_t)dataLength);
    okPutBE32(b + 12, (uint32_t)mapLength);
    unsigned char *map = b + FORK_DATA_START + dataLength;
    memcpy(map, b, FORK_HEADER);
    okPutBE16(map + 22, f->attributes);
    okPutBE16(map + 24, MAP_TYPES);
    uint32_t nameList = 30 + 8 * (uint32_t)types + 12 * (uint32_t)refs;
    okPutBE16(map + 26, (uint16_t)nameList);
    /* With no types this wraps to 0xFFFF, which parse_map reads as an empty map. */
    okPutBE16(map + MAP_TYPES, (uint16_t)(types - 1));
    /* Each offset has its own origin: dataAt the data area, refAt the map, nameAt the name list. */
    uint32_t dataAt = 0, refAt = 30 + 8 * (uint32_t)types, nameAt = 0;
    unsigned char *typeEntry = map + 30;
    for (RsType *t = f->typeList; t; t = t->next, typeEntry += 8) {
        int count = 0;
        for (RsRef *r = t->first; r; r = r->next)
            count++;
        memcpy(typeEntry, t->type, 4);
        okPutBE16(typeEntry + 4, (uint16_t)(count - 1));
        /* The inverse of parse_map: the first list of a one-type map is at 38 and is stored as 10. */
        okPutBE16(typeEntry + 6, (uint16_t)(refAt - MAP_TYPES));
        for (RsRef *r = t->first; r; r = r->next, refAt += 12) {
            unsigned char *re = map + refAt;
            unsigned char *d = b + FORK_DATA_START + dataAt;
            okPutBE32(d, r->dataLength);
            if (r->dataLength)
                memcpy(d + 4, r->data->bytes, r->dataLength);
            okPutBE16(re, (uint16_t)r->id);
            if (r->name) {
                okPutBE16(re + 2, (uint16_t)nameAt);
                map[nameList + nameAt] = (unsigned char)r->nameLength;
                memcpy(map + nameList + nameAt + 1, r->name, (size_t)r->nameLength);
                nameAt += (uint32_t)r->nameLength + 1;
            } else {
                okPutBE16(re + 2, 0xFFFF);
            }
            re[4] = r->attributes;
            re[5] = (unsigned char)(dataAt >> 16);
            re[6] = (unsigned char)(dataAt >> 8);
            re[7] = (unsigned char)dataAt;
            memcpy(re + 8, r->handle, 4);
            /* Relative to the fork for now; __mvsyncrs adds the fork's place in the file after a
               successful write. */
            r->dataPosition = FORK_DATA_START + dataAt + 4;
            dataAt += 4 + r->dataLength;
        }
    }
    f->dataOffset = FORK_DATA_START;
    f->mapOffset = FORK_DATA_START + (uint32_t)dataLength;
    f->dataLength = (uint32_t)dataLength;
    f->mapLength = (uint32_t)mapLength;
    *size = total;
    return b;
}

/* The container rebuilt around a new fork: header, descriptors, then the
 * kept entries' bytes and the fork in their order. */
static unsigned char *build_container(mvResourceFork *f, const unsigned char *fork,
                                      size_t forkSize, size_t *size)
{
    uint32_t count = 0;
    uint64_t total = CONTAINER_HEADER;
    for (AsdEntry *e = f->entries; e; e = e->next) {
        count++;
        /* A descriptor and the bytes for each entry, where the fork counts with its new size
           instead of the old one. */
        total += 12 + (e->id == 2 ? forkSize : e->length);
    }
    if (total > INT32_MAX)
        return NULL;
    unsigned char *b = calloc(1, (size_t)total);
    if (b == NULL)
        return NULL;
    memcpy(b, f->asdHeader, CONTAINER_HEADER);
    okPutBE16(b + 24, (uint16_t)count);
    /* Entry bytes start right after the descriptors, at 62 for three entries, and follow one
       another without gaps. */
    uint32_t at = CONTAINER_HEADER + 12 * count;
    unsigned char *desc = b + CONTAINER_HEADER;
    for (AsdEntry *e = f->entries; e; e = e->next, desc += 12) {
        uint32_t length = e->id == 2 ? (uint32_t)forkSize : e->length;
        okPutBE32(desc, e->id);
        okPutBE32(desc + 4, at);
        okPutBE32(desc + 8, length);
        if (e->id == 2) {
            memcpy(b + at, fork, forkSize);
            /* The fork may have moved, so base is updated here; __mvsyncrs restores it if the
               write fails. */
            f->base = at;
        } else if (length) {
            memcpy(b + at, e->data, length);
        }
        e->offset = at;
        e->length = length;
        at += length;
    }
    *size = (size_t)total;
    return b;
}

int __mvsyncrs(mvResourceFork *f, mvStorage storage)
{
    if (f == NULL)
        return -1;
    /* Nothing to write counts as success, and the file is not touched. */
    if (!f->changed)
        return 0;
    mvStorage s = storage ? storage : f->storage;
    size_t forkSize = 0, fileSize = 0;
    /* Everything that can run out of memory or exceed a limit happens before the file is
       truncated. */
    unsigned char *fork = build_fork(f, s, &forkSize);
    if (fork == NULL)
        return -1;
    unsigned char *file = fork;
    uint32_t oldBase = f->base;
    if (f->container) {
        file = build_container(f, fork, forkSize, &fileSize);
        if (file == NULL) {
            free(fork);
            return -1;
        }
    } else {
        fileSize = forkSize;
    }
    int rc = -1;
    /* Truncating first keeps the tail of a longer old fork from remaining after the new one. */
    if (fk_seek(s, f->handle, 0, SEEK_SET) == 0 && __mvS_AMftruncatefp(s)(f->handle, 0) == 0 &&
        fk_write(s, f->handle, file, fileSize) == 0)
        rc = 0;
    if (rc == 0) {
        /* Cleared only after a full write, so after a failure the next call tries again. */
        f->changed = 0;
        /* The references' data now lie at their new places. */
        for (RsType *t = f->typeList; t; t = t->next)
            for (RsRef *r = t->first; r; r = r->next)
                r->dataPosition += f->base;
        free(f->map);
        f->map = NULL;
    } else {
        f->base = oldBase;
    }
    /* For a plain fork both pointers name the same block, which must be freed once. */
    if (file != fork)
        free(file);
    free(fork);
    return rc;
}

int __mvendrsent(mvResourceFork *f, int writeBack, mvStorage storage)
{
    if (f == NULL)
        return -1;
    mvStorage s = storage ? storage : f->storage;
    int rc = 0;
    /* Without writeBack, changes not yet synced are dropped. */
    if (writeBack)
        rc = __mvsyncrs(f, s);
    if (f->handle && __mvS_AMclosefp(s)(f->handle) != 0) {
        report("endrsent close");
        rc = -1;
    }
    f->handle = NULL;
    /* Runs even if writing or closing failed, so the caller must not use f again, whatever the
       result. */
    free_fork(f);
    return rc;
}

int __mvrmrs(const char *path)
{
    /* Returns 1 if a fork was removed, 0 if there was none and -1 on failure. It works on the file
       system directly, not through an access method. */
    if (path == NULL)
        return -1;
    char *a = strdup(path), *b = strdup(path);
    int rc = -1;
    if (a && b) {
        char fork[2400];
        const char *d = dirname(a), *n = basename(b);
        snprintf(fork, sizeof fork, "%s/%s/%s", d, ".HSResource", n);
        /* Only one file is removed: the second form is looked at when the first does not exist. */
        if (access(fork, F_OK) != 0)
            snprintf(fork, sizeof fork, "%s/%%%s", d, n);
        if (access(fork, F_OK) != 0)
            rc = 0;
        else
            rc = unlink(fork) == 0 ? 1 : -1;
    }
    free(a);
    free(b);
    return rc;
}

/* Finder information */

void *__mvopenaifile(const char *path, int flags, mvStorage storage)
{
    /* A missing storage or open function gives NULL, just like a file that cannot be opened. */
    mvAMOpenFunc open_fn = storage ? __mvS_AMopenfp(storage) : NULL;
    return open_fn ? open_fn(path, flags | O_NONBLOCK | O_NOCTTY, 4) : NULL;
}

int __mvsetaient(void *handle, mvStorage storage)
{
    /* Puts the file back at its first record; __mvgetaient then reads on from there. */
    if (fk_seek(storage, handle, 0, SEEK_SET) != 0) {
        report("__mvsetaient lseek");
        return -1;
    }
    return 0;
}

int __mvgetaient(void *handle, mvFinderInfo *record, mvStorage storage)
{
    /* Reads the record at the current position and moves past it. The end of the file returns -1,
       the same as a read error. */
    return fk_read(storage, handle, record->bytes, FINDER_RECORD);
}

static int same_long_name(const mvFinderInfo *a, const mvFinderInfo *b)
{
    /* The long name fills 32 bytes at offset 254 and may lack a NUL, so the comparison is bounded. */
    return strncmp((const char *)a->bytes + 254, (const char *)b->bytes + 254, 32) == 0;
}

int __mvputaient(void *handle, mvStorage storage, const mvFinderInfo *record)
{
    if (fk_seek(storage, handle, 0, SEEK_SET) != 0) {
        report("__mvputaient() lseek");
        return -1;
    }
    /* The access method reads whole records only: the end is found first. */
    int64_t end = fk_seek(storage, handle, 0, SEEK_END);
    /* An end of 900 means three records, while 950 is refused, as appending there would put the
       new record out of step. */
    if (end < 0 || end % FINDER_RECORD != 0)
        return -1;      /* no size, or a partial record at the end */
    int64_t at = 0;
    mvFinderInfo old;
    /* Without a match at stops equal to end, which makes the write below an append. In a 900-byte
       file a match on the second record leaves at 300. */
    for (; at < end; at += FINDER_RECORD) {
        if (fk_seek(storage, handle, at, SEEK_SET) != at ||
            fk_read(storage, handle, old.bytes, FINDER_RECORD) != 0)
            return -1;
        if (same_long_name(&old, record))
            break;
    }
    /* The record replaced in place, or appended at the end. */
    if (fk_seek(storage, handle, at, SEEK_SET) != at) {
        report("__mvputaient negative lseek");
        return -1;
    }
    return fk_write(storage, handle, record->bytes, FINDER_RECORD);
}

int __mvendaient(void *handle, mvStorage storage)
{
    /* The handle is given up whatever the result and must not be used again. */
    int rc = __mvS_AMclosefp(storage)(handle);
    if (rc != 0)
        report("__mvendaient");
    return rc;
}

static void ancillary_path(const mvResourceFork *f, char *path, size_t n)
{
    /* One such file serves a whole directory, so its records are told apart by long name. */
    snprintf(path, n, "%s/%s", f->dir, ".HSancillary");
}

int __mvreadaidata(mvResourceFork *f, mvFinderInfo *record, mvStorage storage)
{
    /* Containers are refused, having a Finder information entry type of their own. */
    if (f == NULL || record == NULL || f->container)
        return -1;
    mvStorage s = storage ? storage : f->storage;
    char path[1100];
    ancillary_path(f, path, sizeof path);
    void *h = __mvopenaifile(path, O_RDONLY, s);
    if (h == NULL) {
        report("readaidata: __mvopenaifile failed");
        return -1;
    }
    mvFinderInfo r;
    /* Reads from the first record until a match or the first failed read, which is also how the
       end shows. */
    while (__mvgetaient(h, &r, s) == 0) {
        /* Names of 32 or more bytes are matched by their first 32 alone, all that a record holds.
           A shorter name must be followed by a NUL, so "ab" does not match "abc". */
        if (strncmp((const char *)r.bytes + 254, f->name, 32) == 0 &&
            (strlen(f->name) >= 32 || r.bytes[254 + strlen(f->name)] == '\0')) {
            *record = r;
            __mvendaient(h, s);
            return 0;
        }
    }
    __mvendaient(h, s);
    return -1;
}

int __mvwriteaidata(mvResourceFork *f, mvFinderInfo *record, mvStorage storage)
{
    if (f == NULL || record == NULL || f->container)
        return -1;
    mvStorage s = storage ? storage : f->storage;
    char path[1100];
    ancillary_path(f, path, sizeof path);
    /* Opened for reading too, since __mvputaient searches for the old record first. There is no
       O_CREAT, so the file must already exist. */
    void *h = __mvopenaifile(path, O_RDWR, s);
    if (h == NULL) {
        report("__mvwriteaidata: __mvopenaifile failed");
        return -1;
    }
    /* The record replaced is chosen by the long name inside record, not by f->name. */
    if (__mvputaient(h, s, record) != 0) {
        report("__mvwriteaidata: __mvputaient failed");
        __mvendaient(h, s);
        return -1;
    }
    /* A failed close is reported as a failed write. */
    return __mvendaient(h, s) == 0 ? 0 : -1;
}

/* Dumps */

int __mvdump_nodes(mvResourceFork *f)
{
    if (f == NULL)
        return -1;
    printf("%d type%s, ", f->types, f->types == 1 ? "" : "s");
    printf("%d total reference%s:\n", (int)f->refs, f->refs == 1 ? "" : "s");
    for (RsType *t = f->typeList; t; t = t->next) {
        /* The precision stops printf after four bytes, as the type has no NUL. */
        printf("    `%.4s': ", t->type);
        printf(" %d ref%s, ", t->refs, t->refs == 1 ? "" : "s");
        printf(" totpnlen %d\n", t->nameBytes);
        for (RsRef *r = t->first; r; r = r->next) {
            if (r->name)
                printf("\tid %d, name(%d) \"%s\": ", r->id, r->nameLength, r->name);
            else
                printf("\tid %d  (unnamed): ", r->id);
            /* A resource not yet written has position -1 and shows as offset 0xffffffff. */
            printf("data len 0x%x, offset 0x%x\n", (unsigned)r->dataLength,
                   (unsigned)r->dataPosition);
        }
    }
    fflush(stdout);
    return 0;
}

static const char *entry_name(uint32_t id)
{
    static const char *const kNames[] = {"Data Fork",   "Resource Fork", "Real Name",
                                         "Comment",     "Icon, BW",      "Icon, Color",
                                         "NOT USED",    "File Dates",    "Finder Info",
                                         "Mac File Info"};
    /* Ids start at 1, so id 2 picks index 1, "Resource Fork". */
    return id >= 1 && id <= 10 ? kNames[id - 1] : "Unknown entry type";
}

static void print_letters(const unsigned char *p, size_t n)
{
    putchar('"');
    /* Everything but ASCII letters is dropped, padding and digits included: "ab 1.c" prints as
       "abc". */
    for (size_t i = 0; i < n; i++)
        if ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'))
            putchar(p[i]);
    putchar('"');
}

static void print_date(const char *prefix, const char *what, uint32_t mac)
{
    /* Sets timezone, which the next line reads. */
    tzset();
    /* The Mac value is taken as local time. timezone, the seconds west of UTC, is added because
       localtime_r takes it off again: five hours west, 2082848400 becomes 3600 + 18000 and prints
       as 01:00. */
    time_t t = (time_t)((int64_t)mac - MAC_EPOCH_DIFFERENCE + timezone);
    char text[64];
    struct tm tm;
    if (localtime_r(&t, &tm) == NULL || asctime_r(&tm, text) == NULL)
        snprintf(text, sizeof text, "?\n");
    /* No newline in the format, because the text from asctime_r, like the "?" fallback, ends in
       one. */
    printf("%s%s:\t%s", prefix, what, text);
}

int __mvdump_asd_nodes(mvResourceFork *f)
{
    /* Only a fork read from a container has this header and these entries. */
    if (f == NULL || !f->container)
        return -1;
    const unsigned char *h = f->asdHeader;
    printf("    AS/D header: magic 0x%x, vnum 0x%x; entrycnt 0x%x  ", (unsigned)okGetBE32(h),
           (unsigned)okGetBE32(h + 4), (unsigned)okGetBE16(h + 24));
    print_letters(h + 8, 16);
    putchar('\n');
    fflush(stdout);
    printf("\n    Apple S/D Entries:\n");
    for (AsdEntry *e = f->entries; e; e = e->next) {
        printf("\t%s (0x%x):\toffset 0x%x, len 0x%x\n", entry_name(e->id), (unsigned)e->id,
               (unsigned)e->offset, (unsigned)e->length);
        const char *prefix = "\t\t";
        if (e->id == 3 && e->data) {
            printf("\t\t");
            print_letters(e->data, e->length);
            putchar('\n');
        } else if (e->id == 8 && e->data && e->length >= 16) {
            /* Four 32-bit dates in a row, which is why the entry must have at least 16 bytes. */
            print_date(prefix, "Create date", okGetBE32(e->data));
            print_date(prefix, "Modify date", okGetBE32(e->data + 4));
            print_date(prefix, "Backup date", okGetBE32(e->data + 8));
            print_date(prefix, "Access date", okGetBE32(e->data + 12));
        } else if (e->id == 9 && e->data && e->length >= 10) {
            /* Type and creator are four bytes each without a NUL, followed by 16 bits of flags,
               hence the minimum of 10. */
            printf("%stype    `%.4s'\n", prefix, (const char *)e->data);
            printf("%screator `%.4s'\n", prefix, (const char *)e->data + 4);
            printf("%sflags  0x%x\n", prefix, (unsigned)okGetBE16(e->data + 8));
        } else if (e->id == 10 && e->data && e->length >= 4) {
            printf("\t\tFile info bits: 0x%lx\n", (unsigned long)okGetBE32(e->data));
        }
    }
    fflush(stdout);
    return 0;
}

int __mvdumpaient(const mvFinderInfo *record)
{
    const unsigned char *b = record->bytes;
    /* The precisions bound each text to its field, since a full field need not end in a NUL. */
    printf("    - lname \"%.32s\", sname \"%.14s\", attrs 0x%x, vers %d\n", (const char *)b + 254,
           (const char *)b + 286, (unsigned)okGetBE16(b + 52), (int)okGetBE32(b + 48));
    printf("      comment: \"%.200s\"\n", (const char *)b + 54);
    printf("      type: `%.4s', creator: `%.4s', cdate 0x%x, bdate 0x%x, flags 0x%x\n",
           (const char *)b + 8, (const char *)b + 12, (unsigned)okGetBE32(b + 40),
           (unsigned)okGetBE32(b + 44), (unsigned)okGetBE16(b + 16));
    fflush(stdout);
    return 0;
}
