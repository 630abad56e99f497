/* Word indexes: a directory that receives word occurrences (a word, its
 * type, an element number and an offset) and ends as a sorted vocabulary
 * file ("vocab") plus a record base of postings ("index").
 *
 * Words are kept in memory under a memory limit; past it the words so far
 * are flushed to numbered files (index.N.dat binary, vocab.N text) which
 * INDEXend merges.  A flush log ("index.log") records the flushes and
 * merges, so an interrupted build can resume; INDEXdestroy removes it.
 *
 * Vocabulary: big-endian UCS-2 lines in key order: the key (stored type
 * unit, then the word), a 0 unit, the posting count in decimal digits, a
 * line feed unit.  Word record: no postings: empty; one: inline (element,
 * offset | 0x80000000); more: per element class 0..3 (elements up to 0x7f,
 * 0x7fff, 0x7fffff, 0x7fffffff) up to the highest used, a 4-byte count then
 * the postings (class + 1 bytes of element, 2 bytes of offset).
 *
 * Calls return 0 (or a handle) on success and -1 (or NULL) on failure, and
 * report numbered errors through ERRerrNum (platform/enginelib).  One
 * thread: the word counter and the memory reading are process-wide.
 */
#ifndef INDEXER_WORDINDEX_WORDINDEX_H
#define INDEXER_WORDINDEX_WORDINDEX_H

#include <stdint.h>

#include "indexer/etree/etree.h"
#include "indexer/ibase/ibase.h"
#include "platform/enginelib/enginelib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _Index _Index;
typedef struct _Flog _Flog;

extern const char INDEX__INDEX_NAME[];               /* "index" */
extern const char INDEX__VOCAB_NAME[];               /* "vocab" */
extern const char INDEX__FLOG_NAME[];                /* "index.log" */
extern const char INDEX__FINAL_SUFFIX[];             /* "dat" */
extern const char INDEX__VOCAB_BACKWARDS_SUFFIX[];   /* "bwd" */

/* Word types of INDEXaddWord. */
enum {
    INDEX_TEXT = 1,
    INDEX_ATTRIBUTE = 2,
    INDEX_TAG = 3,
    INDEX_MARKER = 4,
    INDEX_VOCAB_ONLY = 5,
    INDEX_BOOK_WORD = 6,
    INDEX_BOOK_TAG = 7
};

/* Files by kind (_INDEXfilename). */
enum {
    INDEX_FILE_VOCAB = 0,
    INDEX_FILE_TEXT_FLUSH = 1,
    INDEX_FILE_ACCENT_IN = 2,
    INDEX_FILE_ACCENT_OUT = 3,
    INDEX_FILE_RECORDS = 4,
    INDEX_FILE_BINARY_FLUSH = 5,
    INDEX_FILE_LOG = 6
};

#define INDEX_MAX_WORD 1280
#define INDEX_DEFAULT_MEMORY 0x200000

/* Type 1 a real index of an existing directory; type 2 a virtual index of
 * a virtual book (one sub-index per subdocument, in `directory` kind 19 of
 * each subdocument).  `name` and `et` may be NULL. */
_Index *INDEXnew(const char *name, const char *directory, int type, _Et *et);
/* fresh: removes the directory's files and starts a new flush log (0, -1
 * when the log is not made).  Not fresh: replays the log: 2 no log or no
 * flush, -2 the last line was a merge, 1 a build can go on after *element
 * and *offset, -1 on failure. */
int INDEXstart(_Index *index, int fresh, int32_t *element, int32_t *offset);
/* Frees everything; closes and removes the flush log.  -1 for NULL or a
 * bad handle (error 6503). */
int INDEXdestroy(_Index *index);
/* Removes every plain file of a real index's directory. */
int INDEXdelete(_Index *index);
int INDEXsanity(_Index *index);
int32_t INDEXinqMemory(_Index *index, int32_t *in_use, int32_t *limit);
/* Taken only above 50000 bytes. */
void INDEXsetMemoryLimit(_Index *index, int32_t bytes);
void INDEXsetCodeset(_Index *index, int codeset);
/* Words are then transformed by the locale service with (transformation,
 * algorithm); attribute values with the two low bits of the algorithm
 * cleared.  Returns the new transformation (owned by the index). */
PLSplm *INDEXsetTransformation(_Index *index, const char *locale, int transformation,
                               int algorithm);
/* Adds a word (0-terminated; its buffer is never changed).  0 added, 1 not
 * added (no word, stop list, go list), -1 failure. */
int INDEXaddWord(_Index *index, const uint16_t *word, int type, int32_t element, int32_t offset);
/* Stop and go lists: a word per line ("ENCODING name" switches the
 * encoding of the lines after it).  1, 0 with error 2380/2381 when the
 * file does not open, -1 when no buffer can be had. */
int INDEXbuildStopListTable(_Index *index, const char *path);
int INDEXbuildGoListTable(_Index *index, const char *path);

/* Ends the build: final flush and merge, or a single pass when nothing was
 * flushed; writes "vocab" and "index" and keeps the vocabulary open. */
int INDEXend(_Index *index);
/* Opens the directory's existing vocabulary for reading (an index not
 * built in this process); 0, or -1 when it does not open. */
int INDEXopenVocab(_Index *index);
/* Positions the vocabulary at the first key not below (type, prefix);
 * prefix may be NULL. */
int INDEXsetVocab(_Index *index, int type, const uint16_t *prefix);
/* Next word of the current type into `word` (at least 1280 units, without
 * its type unit) and its count: 1, or 0 at another type or the end. */
int INDEXnextVocab(_Index *index, uint16_t *word, int32_t *count);

/* Path of an index file, in one buffer shared by every call (copy it
 * before asking for another); "" for an unknown kind or a flush number
 * outside 1-999 (error 6391). */
const char *_INDEXfilename(_Index *index, int kind, int n);
int _INDEXflushTree(_Index *index, int32_t element);
/* First line whose key is not below `key`: its byte position, the file
 * size when every key is below, -1 on failure. */
int64_t _INDEXbisectText(BIO *vocabulary, const uint16_t *key, int32_t key_length);
int _INDEXaddAccentsToIbase(_Index *index, _Ibase *base);
/* 0 equal, 1 when a folds below b, -1 when above. */
int _INDEXcompareStrings(const uint16_t *a, const uint16_t *b, const unsigned char *accents);

/* Flush log. */
int _INDEXflogCreate(_Index *index, int version, int32_t serial, int32_t count,
                     const char *user);
int _INDEXflogOpen(_Index *index);
int _INDEXflogClose(_Index *index);
int _INDEXflogErase(_Index *index);
/* Kind 0 FLUSH, 1 MERGE (with size and path), other DONE; returns the
 * flush number, -1 without a log. */
int _INDEXflogAppend(_Index *index, int kind, int32_t element, int32_t offset, int32_t vocab_size,
                     const char *path);
int _INDEXflogLast(_Index *index, int32_t *flush, int32_t *element, int32_t *offset,
                   int32_t *vocab_size, int *merge_kind);

#ifdef __cplusplus
}
#endif

#endif
