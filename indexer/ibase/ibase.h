/* Record base: a hashed file of records keyed by UCS-2 strings.
 *
 * File (every number big-endian): an 88-byte header ("IBASE***", version
 * 0x00010704, time, buckets, records, longest key, hash algorithm, 56 bytes
 * of padding), the bucket table (one 4-byte root offset per bucket), then
 * records: a 20-byte header (data offset, data length, key length, smaller
 * child, greater child), the key, and the data area when there is one.  A
 * data offset with its top bit set marks an inline record: the length word
 * holds the first inline value and the low 31 bits the second.
 *
 * Each bucket holds a binary search tree of records, or, in tree mode 0, a
 * chain filled in ascending key order without searching; IBASErestructure
 * rebuilds every bucket as a balanced tree.
 *
 * Failures return -1 (or NULL) and leave the reason in _IBASE__ERRNO (the
 * IBASE_E* numbers).  Bases read from outside are checked: offsets against
 * the file size, key lengths against the longest key and 1280, walks
 * bounded by the record count; a damaged base gives an error, never a hang.
 *
 * One thread: the buffer pool, the error words and the free-area node pool
 * are process-wide.
 */
#ifndef INDEXER_IBASE_IBASE_H
#define INDEXER_IBASE_IBASE_H

#include <stdint.h>
#include <stdio.h>

#include "platform/enginelib/enginelib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _Ibase _Ibase;
typedef struct _IbaseHash _IbaseHash;
typedef struct _IbaseRecStream _IbaseRecStream;

enum {
    IBASE_E_NOT_FOUND = 1,
    IBASE_E_NOT_WRITABLE = 2,
    IBASE_E_MAGIC = 3,
    IBASE_E_REOPEN = 4,
    IBASE_E_READ = 5,
    IBASE_E_SEEK = 6,
    IBASE_E_WRITE = 7,
    IBASE_E_POOL = 8,
    IBASE_E_REMOVE = 10,
    IBASE_E_RENAME = 11,
    IBASE_E_MODE = 12,
    IBASE_E_VERSION = 13
};

#define IBASE_HEADER_SIZE 88
#define IBASE_VERSION 0x00010704u
#define IBASE_MAX_KEY 1280
#define IBASE_INLINE_FLAG 0x80000000u

/* Buffered-I/O pool shared by every open base (made by the first open,
 * destroyed when the last closes), the number of open bases, the last error
 * and the system error saved with IBASE_E_REMOVE. */
extern BIOpool *_IBASE__GLOBAL_POOL;
extern int32_t _IBASE__GLOBAL_POOL_COUNT;
extern int32_t _IBASE__ERRNO;
extern int32_t _IBASE__SYS_ERRNO;

/* Mode 1 creates (truncating) a writing base sized for `expected` records
 * ((expected, or 4000 when not above 0) / 15 buckets, 1 to 16000) with the
 * tree mode and hash algorithm; mode 0 opens for reading with checks (as
 * IBASEnewRead(path, 1)); other modes: IBASE_E_MODE. */
_Ibase *IBASEnew(const char *path, int mode, int32_t expected, int tree_mode, uint32_t algorithm);
/* Opens for reading; with `check` the magic, the mark of a closed base
 * (the padding 0xA5 that IBASEdestroy writes: a base still being written
 * is refused) and the version are verified (IBASE_E_MAGIC,
 * IBASE_E_VERSION: version bytes other than 1.7.<=4). */
_Ibase *IBASEnewRead(const char *path, int check);
_Ibase *IBASEnew15readOnly(const char *path);
/* Close.  A writing base first writes its header and bucket table; -1 when
 * that fails (the handle is freed anyway). */
int IBASEdestroy(_Ibase *base);
int IBASEdestroyRead(_Ibase *base);
/* Removes the base's file (the handle stays); -1 with IBASE_E_REMOVE. */
int IBASEdelete(_Ibase *base);
void IBASEsetCodeset(void);

/* Number of buckets and records, longest key, tree mode. */
int32_t IBASEbuckets(const _Ibase *base);
int32_t IBASErecords(const _Ibase *base);
int32_t IBASElongestKey(const _Ibase *base);

/* Adds a record (key_length 0: measured up to the terminator).  in1 not 0
 * makes an inline record (in1, in2); else a data area of data_length bytes
 * is written from data (NULL: left zero).  An existing key keeps its place
 * and gets a data area of the new length (tree mode not 0 only). */
int IBASEaddRec(_Ibase *base, const uint16_t *key, int32_t key_length, const void *data,
                int32_t data_length, int32_t in1, int32_t in2);

/* A write stream on a record made now (key NULL: a scratch area at the end
 * of the file, given back when the stream is destroyed), or on an existing
 * record's data area.  Writes are cut at the data length and return the
 * bytes written or -1. */
_IbaseRecStream *IBASEallocRecStream(_Ibase *base, const uint16_t *key, int32_t key_length,
                                     int32_t data_length, int32_t in1, int32_t in2,
                                     int tree_mode);
_IbaseRecStream *IBASEnewRecStream(_Ibase *base, const uint16_t *key, int32_t key_length);
int32_t IBASEwriteRecStream(_IbaseRecStream *stream, const void *bytes, int32_t count);
void IBASEdestroyRecStream(_IbaseRecStream *stream);

/* Looks a key up.  Data length with *data a new malloc'd buffer of length
 * + 1 bytes (the caller frees it); -1 absent; -4 no data; -3 inline (in1
 * and in2 set, in2 without the top bit); -2 read failure or no memory. */
int32_t IBASEwMatchSmallRec(_Ibase *base, const uint16_t *key, int32_t key_length, char **data,
                            int32_t *in1, int32_t *in2);
/* The same, the data appended to `list` (cleared first); 0 for an empty
 * data area; -2 also when list is NULL. */
int32_t IBASEwMatchRec(_Ibase *base, const uint16_t *key, int32_t key_length, ILIST *list,
                       int32_t *in1, int32_t *in2);
int IBASEmatchSmallRec(void);
int IBASEmatchRec(void);

/* Key order: unsigned units up to the shorter length, then the shorter key
 * first; the difference of the first differing units or of the lengths. */
int IBASEbcomp(const uint16_t *a, int32_t a_length, const uint16_t *b, int32_t b_length);
/* The same, for callers that compare keys in a loop of their own. */
static inline int IBASEbcompInline(const uint16_t *a, int32_t a_length, const uint16_t *b,
                                   int32_t b_length)
{
    int32_t n = a_length < b_length ? a_length : b_length;
    for (int32_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return (int)a[i] - (int)b[i];
    return a_length - b_length;
}

/* Rebuilds every bucket as a balanced tree in a temporary file of
 * `directory` (ibase.tmp) that takes the base's place through
 * OSreplaceFile: synced to the disk before the rename, the directory
 * after.  On failure (a failed sync among them) the old file stays and -1
 * is returned; -1 with IBASE_E_WRITE and the new file in place when only
 * the directory did not sync.  Writing bases only. */
int IBASErestructure(_Ibase *base, const char *directory);
/* Copies the records into a new base sized for the current record count
 * (same tree mode and algorithm) and moves it into place like
 * IBASErestructure; `unused` is not read, `name` only labels the base. */
int IBASErehash(_Ibase *base, const char *directory, void *unused, const char *name);
/* Writes, one line each in UTF-8, the key (without its leading type unit) of
 * every record with data length 0; 1, or 0 on failure. */
int IBASEreproduceStopList(_Ibase *base, FILE *file);

/* Hashing: algorithm 2 is the table hash, 0xA5A5A5A5 the scramble of the
 * first 16 units, anything else the scramble of every unit. */
_IbaseHash *IBASEinitHashing(uint32_t algorithm);
void IBASEdoneHashing(_IbaseHash *hash);
uint32_t IBASEdynabaseHash(const _IbaseHash *hash, const uint16_t *key);
/* The 32-bit hash value of a key under the state's algorithm. */
uint32_t _IBASEhashValue(const _IbaseHash *hash, const uint16_t *key, int32_t key_length);
int32_t _IBASEgetHashKey(const _IbaseHash *hash, const uint16_t *key, int32_t key_length,
                         int32_t buckets);
int32_t _IBASEfoldKeyIntoTable(uint32_t hash, int32_t buckets);
/* Bucket count for an expected number of records. */
int32_t _IBASEbucketCount(int32_t expected);

#ifdef __cplusplus
}
#endif

#endif
