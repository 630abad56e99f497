/* Engine services for the index builder and its libraries: numbered errors,
 * index-file paths, positioned buffered I/O, the block arena, ordered
 * trees, priority queues, wide string pools, UCS-2 strings, translation
 * tables, the locale word transformation, SGML tokens, the in-memory file
 * sort and a few file-system calls.
 *
 * Plain C interface (the inside is C++).  UCS-2 text is uint16_t code units;
 * a "wide string" is 0-terminated.  Unless a function says otherwise it
 * returns 0 (or a handle) on success and -1 (or NULL) on failure, and never
 * keeps a pointer it was given.
 *
 * Single-threaded: the error reporter and the translation tables are
 * process-wide.
 */
#ifndef PLATFORM_ENGINELIB_ENGINELIB_H
#define PLATFORM_ENGINELIB_ENGINELIB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Numbered errors ------------------------------------------------- */

/* Receives every numbered error: the handle given to ERRerrNum (may be
 * NULL), the number and the arguments already formatted as text. */
typedef void (*ERRhandler)(void *closure, void *handle, int number, const char *args);

/* Installs the message handler; NULL restores the default reporter, which
 * prints "error <number>: <args>" on standard error. */
void ERRsetHandler(ERRhandler handler, void *closure);

/* Reports error `number`.  `argfmt` is a printf format of the caller's own
 * (never outside text) describing the arguments; it may be NULL.  Texts
 * longer than 1024 bytes are cut. */
void ERRerrNum(void *handle, int number, const char *argfmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Paths ------------------------------------------------------------ */

/* Path kinds:
 *   0 (dir, name) "dir/name"       1 (col) "col/books"     2 (col) "col/index"
 *   3 (col, book) "col/books/book" 4 (col, book) "col/books/book/onx/index"
 *   6 (col) "col/collection.cfg"   7 (col) "col/collection.cfg.tmp"
 *   19 (dir, book) "dir/book/onx/sindex"
 *   20 (dir) "dir/vocab"   21 (dir, n) "dir/vocab.n"   22 (dir) "dir/vocab.bwd"
 *   23 (dir) "dir/vocab.srt"   24 (dir) "dir/index"   25 (dir, n) "dir/index.n.dat"
 *   26 (dir) "dir/ibase.tmp"   27 (dir) "dir/index.log"
 *   99 (name) "<install prefix>/name"
 * Strings are const char *, n an int.  Writes at most `size` bytes, NUL
 * included; returns the full length, or -1 for an unknown kind (buf then
 * holds ""). */
int PATHsprintf(char *buf, size_t size, int kind, ...);

/* ---- Positioned buffered I/O ----------------------------------------- */

typedef struct BIOpool BIOpool;
typedef struct BIO BIO;

/* A pool of `count` buffers of `size` bytes shared by the files opened in
 * it; a file opened when every buffer is taken works unbuffered. */
BIOpool *BIOnewPool(int size, int count);
void BIOdestroyPool(BIOpool *pool);

/* Open flags: 0 read, 2 read-write, 257 create + write, 258 create +
 * read-write, 770 create + truncate + read-write.  Every file made by the
 * create flags is truncated.  `mode` as for open(2).  pool may be NULL. */
enum { BIO_READ = 0, BIO_RDWR = 2, BIO_CREATE_WRITE = 257, BIO_CREATE_RDWR = 258,
       BIO_CREATE_TRUNC_RDWR = 770 };
BIO *BIOnew(const char *path, int flags, int mode, BIOpool *pool);
/* Flushes and closes; -1 when the flush failed.  NULL is allowed. */
int BIOclose(BIO *bio);

/* Sequential calls at the current position: byte counts moved (short at
 * the end of the file), -1 on failure. */
long BIOread(BIO *bio, void *buf, size_t n);
long BIOwrite(BIO *bio, const void *buf, size_t n);
int BIOgetc(BIO *bio);                 /* -1 at the end */
int BIOputc(BIO *bio, int byte);
int BIOseek(BIO *bio, int64_t offset); /* absolute */
int64_t BIOtell(BIO *bio);
/* Positioned calls; they leave the position after the bytes moved. */
long BIOpread(BIO *bio, int64_t offset, void *buf, size_t n);
long BIOpwrite(BIO *bio, int64_t offset, const void *buf, size_t n);
int64_t BIOsize(BIO *bio);             /* current size, -1 on failure */
int BIOflush(BIO *bio);

/* ---- Byte list -------------------------------------------------------- */

typedef struct ILIST ILIST;

ILIST *ILISTnew(void);
int ILISTappend(ILIST *list, const void *bytes, size_t n);
void ILISTclear(ILIST *list);
const unsigned char *ILISTdata(const ILIST *list); /* NULL when empty */
size_t ILISTlength(const ILIST *list);
void ILISTdestroy(ILIST *list);

/* ---- Arena ------------------------------------------------------------ */

typedef struct FALLOC FALLOC;

/* Blocks of `blocksize` bytes (0: 64000); larger requests get a block of
 * their own.  Memory comes back only at FALLOCclear and FALLOCdestroy. */
FALLOC *FALLOCnew(size_t blocksize);
void *FALLOCalloc(FALLOC *arena, size_t n);   /* 8-aligned, zeroed */
void FALLOCclear(FALLOC *arena);
size_t FALLOCinUse(const FALLOC *arena);      /* bytes of the blocks held */
void FALLOCdestroy(FALLOC *arena);

/* ---- Ordered tree ----------------------------------------------------- */

typedef struct TREE TREE;
typedef int (*TREEcompare)(const void *a, const void *b, void *closure);
typedef int (*TREEvisit)(void *item, void *closure); /* non-zero stops */

TREE *TREEnew(TREEcompare cmp, void *closure);
/* Inserts `item` unless an equal one is there; returns the item now in the
 * tree (item itself when it was inserted), NULL when memory runs out. */
void *TREEinsert(TREE *tree, void *item);
void *TREEfind(TREE *tree, const void *key);
size_t TREEcount(const TREE *tree);
/* Visits every item in ascending order; returns the stopping value or 0. */
int TREEwalk(TREE *tree, TREEvisit visit, void *closure);
void TREEdestroy(TREE *tree); /* the items are the caller's */

/* ---- Priority queue --------------------------------------------------- */

typedef struct PQUEUE PQUEUE;

/* The item that compares lowest comes out first. */
PQUEUE *PQUEUEnew(TREEcompare cmp, void *closure);
int PQUEUEpush(PQUEUE *queue, void *item);
void *PQUEUEpop(PQUEUE *queue);      /* NULL when empty */
/* The top item was changed in place: it takes its place in the order again
 * (one pass down, where a pop and a push take two). */
void PQUEUEtopChanged(PQUEUE *queue);
void *PQUEUEtop(PQUEUE *queue);
size_t PQUEUEsize(const PQUEUE *queue);
void PQUEUEdestroy(PQUEUE *queue);

/* ---- Wide string pool -------------------------------------------------- */

typedef struct STRPOOL STRPOOL;
typedef int (*STRPOOLvisit)(const uint16_t *word, size_t length, void *closure);

/* `log2size` is a size hint. */
STRPOOL *STRPOOLnew(int log2size);
/* Adds a copy of the word unless it is there; 1 added, 0 present, -1. */
int STRPOOLadd(STRPOOL *pool, const uint16_t *word, size_t length);
int STRPOOLfind(const STRPOOL *pool, const uint16_t *word, size_t length); /* 1 or 0 */
size_t STRPOOLcount(const STRPOOL *pool);
/* Visits the words in ascending code-unit order; returns the stopping value
 * or 0. */
int STRPOOLwalk(const STRPOOL *pool, STRPOOLvisit visit, void *closure);
void STRPOOLdestroy(STRPOOL *pool);

/* ---- UCS-2 strings ----------------------------------------------------- */

size_t UCSTRlen(const uint16_t *s);
/* Copies at most max - 1 units and a terminator; returns the units copied. */
size_t UCSTRncpy(uint16_t *dst, const uint16_t *src, size_t max);
int UCSTRcmp(const uint16_t *a, const uint16_t *b);
/* Latin-1 bytes to units (and back, units above 255 as '?'); at most max - 1
 * units or bytes and a terminator; returns the length. */
size_t UCSTRfromLatin1(uint16_t *dst, const char *src, size_t max);
size_t UCSTRtoLatin1(char *dst, const uint16_t *src, size_t max);
/* UCS-2 to UTF-8 (terminated); returns the byte length, -1 when it does not
 * fit. */
long UCSTRtoUtf8(char *dst, size_t size, const uint16_t *src, size_t units);
/* Bytes in the named encoding to UCS-2 through iconv; returns the units
 * (at most max - 1, terminated), -1 for an unknown encoding or bad bytes. */
long UCSTRfromEncoding(const char *encoding, const char *src, size_t bytes,
                       uint16_t *dst, size_t max);
/* 1 when iconv knows the encoding. */
int UCSTRknownEncoding(const char *encoding);

/* ---- Translation tables and the locale transformation ------------------ */

/* "lower", "upper" or "accents": 256 bytes, process-wide; NULL otherwise.
 * "lower" folds case as the engine's word comparison does. */
const unsigned char *STRgetXtab(const char *name);

typedef struct PLSplm PLSplm;

/* A word transformation for the locale name (any name is taken). */
PLSplm *PLSnewPlm(const char *locale);
void PLSdestroyPlm(PLSplm *plm);
/* Transforms `in` (length units) into `out` (at most max units, no
 * terminator added); returns the units written.  (111, 5) folds case as the
 * engine's word comparison; (98, 4) and every other pair copy. */
int PLSplm_transform(PLSplm *plm, const uint16_t *in, int length, uint16_t *out, int max,
                     int transformation, int algorithm);

/* ---- File sort --------------------------------------------------------- */

typedef int (*UTILwCompare)(const uint16_t *a, const uint16_t *b, void *closure);

/* Sorts the lines (big-endian UCS-2, each ended by a line feed unit) of
 * `in` into `out` with cmp (stable), in memory; memory_limit is a hint.
 * Lines are given to cmp 0-terminated, without their line feed. */
int UTILwSortFile(const char *in, const char *out, UTILwCompare cmp, void *closure,
                  long memory_limit);

/* ---- Compression ------------------------------------------------------ */

/* Compresses the plain file at `path` in place (gzip format: a member for
 * each MiB of the file, which gzip readers read as one stream; through a
 * temporary file in the same directory renamed over it).  `flag` is not
 * used.  The temporary file is synced to the disk before the rename and
 * the directory after it.  Anything that is not a plain file (links
 * included) is left alone and gives -1, as does a failure before the
 * rename (a failed sync among them), which keeps the original; a failed
 * sync of the directory gives -1 with the compressed file in place. */
int zipFile(const char *path, int flag);

/* ---- Class ids ---------------------------------------------------------- */

typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    unsigned char Data4[8];
} GUID;

/* The document classes, by program id: "ZurDocument" (the generic class),
 * "ZurRamDocument", "Zur2xDocument", "Zur3xDocument", "ZurNetDocument". */
extern const GUID CLSID_ZurDocument;
extern const GUID CLSID_ZurRamDocument;
extern const GUID CLSID_Zur2xDocument;
extern const GUID CLSID_Zur3xDocument;
extern const GUID CLSID_ZurNetDocument;

/* Entry n of the engine's list of ids: 20 to 24 are the document classes
 * above in that order (22 "Zur2xDocument"); the entries below 20 name the
 * engine's interfaces, which nothing here asks for, and are all zero.
 * NULL outside the list. */
const GUID *inqGUID(int n);
int IsEqualGUID(const GUID *a, const GUID *b);
/* The class id of a program id (compared exactly): 0, or 0x800401f3 when
 * no class has that id (*clsid is then left alone). */
int32_t COMclsidFromProgID(const char *prog_id, GUID *clsid);

/* ---- Switches ---------------------------------------------------------- */

/* When set, the builder's steps pass over failures instead of stopping.
 * Process-wide; 0 by default. */
extern int OnxEliminateWarnings;

/* ---- Locators ---------------------------------------------------------- */

typedef struct EonspLocator EonspLocator;
typedef struct EonspReader EonspReader;

/* A locator on a file-system path (copied).  It is a container when the
 * path ends in "/" or names a directory (links are not followed).  NULL for
 * an empty path or when memory runs out. */
EonspLocator *newEonspLocator(const char *path);
/* The locator of `relative` taken from `base` as a relative reference is:
 * inside `base` when it is a container, else beside it; "." and ".."
 * segments are resolved in the text.  With `load` 1 the result must name
 * something that exists (links are not followed).  NULL otherwise, for an
 * absolute `relative`, or when memory runs out. */
EonspLocator *newEonspLocatorFromBase(const EonspLocator *base, const char *relative, int load);
/* The path; owned by the locator. */
const char *EonspLocatorPath(const EonspLocator *locator);
int isContainer(const EonspLocator *locator);
/* The last component of the path (a final "/" left out) into buf: at most
 * max - 1 bytes and a terminator.  Returns its full length. */
size_t getURILeaf(const EonspLocator *locator, char *buf, size_t max);
/* A reader of the located plain file, opened without blocking; NULL for
 * anything else (directory, fifo, device) or when it does not open. */
EonspReader *getDataReader(const EonspLocator *locator);
/* Bytes read (0 at the end), -1 on failure. */
long EonspRead(EonspReader *reader, void *buf, size_t n);
/* Both accept NULL. */
void releaseReader(EonspReader *reader);
void releaseLocator(EonspLocator *locator);

/* ---- Format sniffing --------------------------------------------------- */

typedef struct Sniffer Sniffer;
typedef struct ADI ADI;

/* Sizes of the texts a sniffer callback fills, terminator included. */
#define SNIFF_TEXT_MAX 256

/* Tells whether the located thing is of the callback's format: 1 with the
 * document type, name and description written into the three buffers
 * (SNIFF_TEXT_MAX bytes each), else 0.  A callback frees what it made. */
typedef int (*SnifferCallback)(EonspLocator *locator, char *type, char *name,
                               char *description);

/* NULL when memory runs out. */
Sniffer *newSniffer(void);
/* Adds a callback under a name (copied), after those already there. */
int SnifferRegisterCallback(Sniffer *sniffer, const char *name, SnifferCallback callback);
/* Asks the callbacks in order of registration; the answer of the first
 * that recognises the locator, kept by the sniffer until its next call, or
 * NULL when none does. */
const ADI *SnifferGetFirstMatching(Sniffer *sniffer, EonspLocator *locator);
const char *inqADItype(const ADI *adi);
const char *inqADIname(const ADI *adi);
const char *inqADIdescription(const ADI *adi);
/* The name the answering callback was registered under. */
const char *inqADIsniffer(const ADI *adi);
void releaseSniffer(Sniffer *sniffer);

/* ---- SGML tokens ------------------------------------------------------- */

/* A tokenizer over a whole text held in memory.  The text is decoded on
 * TOKnew: a byte-order mark says UTF-16 (big or little endian, through
 * iconv) or UTF-8; without one the bytes are taken as they are (ASCII,
 * UTF-8, Latin-1 ... any encoding that keeps ASCII in place).  Tokens are
 * given in UTF-8 for a UTF-16 text, in the text's own bytes otherwise.
 * Comments, declarations and text between tags are passed over. */
typedef struct TOK TOK;

enum {
    TOK_START = 1,       /* <name attributes> */
    TOK_END_TAG = 2,     /* </name> */
    TOK_EMPTY = 3,       /* <name attributes/>, or a name declared empty */
    TOK_END = 10,        /* end of the document */
    TOK_INSTRUCTION = 27 /* <?text>: the text is in attrs */
};

typedef struct TOKtoken {
    int kind;
    const char *name; /* element name as written, not terminated */
    size_t nameLength;
    const char *attrs; /* attribute text, blanks at both ends trimmed */
    size_t attrsLength;
    int line;   /* line of the '<' (from 1) */
    int closed; /* 0 when the text ends inside the tag */
} TOKtoken;

/* Copies and decodes the text; NULL when a UTF-16 text does not decode or
 * memory runs out. */
TOK *TOKnew(const char *bytes, size_t length);
/* Declares an element empty (name compared without case); -1 out of
 * memory. */
int TOKsetEmpty(TOK *tok, const char *name);
/* The encoding the text was decoded from ("UTF-16BE", "UTF-16LE"), or ""
 * when tokens are the text's own bytes. */
const char *TOKencoding(const TOK *tok);
/* The next token (its pointers valid until TOKfree); returns its kind,
 * TOK_END at the end and from then on. */
int TOKnext(TOK *tok, TOKtoken *out);
void TOKfree(TOK *tok);

typedef struct TOKattr {
    const char *name; /* as written, not terminated */
    size_t nameLength;
    const char *value; /* without its quotes */
    size_t valueLength;
    const char *raw; /* the value as written, quotes included */
    size_t rawLength;
    int quoteClosed; /* 0 when a quoted value runs to the end */
} TOKattr;

/* The next attribute of an attribute text from *pos (start at 0): "name",
 * "name=value", "name='value'" or "name=\"value\""; a lone '/' is passed
 * over.  Returns 1 with *out filled, 0 at the end. */
int TOKnextAttr(const char *attrs, size_t length, size_t *pos, TOKattr *out);

/* UTF-8 text to the named encoding through iconv, with a byte-order mark
 * for "UTF-16BE"/"UTF-16LE"; *out is malloc'ed (the caller frees it).
 * -1 for an unknown encoding, bad bytes or no memory. */
int TOKencodeText(const char *encoding, const char *utf8, size_t length, char **out,
                  size_t *outLength);

/* ---- Operating system -------------------------------------------------- */

/* 0 none (or neither file nor directory), 1 plain file, 2 directory; links
 * are not followed. */
int OSfile(const char *path);
/* Removes an empty directory, or with `tree` set the directory and all it
 * holds; symbolic links are removed, never followed. */
int OSrmdir(const char *path, int tree);
int OSremove(const char *path);
/* Renames over `to` in one step; `from` stays on failure. */
int OSrenameFile(const char *from, const char *to);
/* Puts the finished plain file `from` in the place of `to` so that a crash
 * leaves `to` on the old file or on the whole new one: `from` is synced to
 * the disk, renamed over `to` in one step, and the directory of `to`
 * synced after.  0; -1 when the sync of `from` or the rename fails (`to`
 * is unchanged and `from` stays, for the caller to remove); -2 when only
 * the directory's sync fails (the new file has the name). */
int OSreplaceFile(const char *from, const char *to);
time_t OStime(void);
/* ctime text of t without its line feed, in a buffer of at least 26 bytes. */
char *OSctime(time_t t, char *buf);

#ifdef __cplusplus
}
#endif

#endif
