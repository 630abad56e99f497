/* Internals shared by the reading and writing halves of the image library. */
#ifndef IMAGEFILE_PIX_PRIVATE_H
#define IMAGEFILE_PIX_PRIVATE_H

#include "imagefile/imagefile.h"
#include "okds/okbytes.h"

#include <stdint.h>

#define PIX_ERR_MODE 500
#define PIX_ERR_NOMEM 501
#define PIX_ERR_MAGIC 502
#define PIX_ERR_ENCODING 503
#define PIX_ERR_TYPE 504
#define PIX_ERR_RANGE 505
#define PIX_ERR_DIM 506
#define PIX_ERR_NOTREAD 507
#define PIX_ERR_BPC 508
#define PIX_ERR_NOTWRITE 509
#define PIX_ERR_READROW 510
#define PIX_ERR_SHORTREAD 511
#define PIX_ERR_SHORTWRITE 512
#define PIX_ERR_BADFD 513
#define PIX_ERR_NOSEEK 514
#define PIX_ERR_WRITEMODE 515

#define PIX_HEADER_SIZE 512
#define PIX_HEADER_FIELDS 108   /* the bytes held in the handle */
#define PIX_HEADER_WRITTEN 176  /* header fields and 68 zero bytes */
#define PIX_TAGS_OFFSET 508

/* A fatal assertion that stays in optimised builds. */
#define PIX_ASSERT(cond) \
    ((cond) ? (void)0 : _pixAssertFail(#cond, __FILE__, __LINE__))
_Noreturn void _pixAssertFail(const char *cond, const char *file, int line);

#define PIX_STORAGE(img) ((img)->type >> 8)
#define PIX_BPC(img) ((img)->type & 0xff)

/* Moving bytes at the current offset; both return the count moved or -1. */
long _pixRead(_pixImage *image, void *buffer, size_t n);
long _pixWrite(_pixImage *image, const void *buffer, size_t n);
int _pixSeekOffset(_pixImage *image, off_t offset);
int _pixSeekRow(_pixImage *image, unsigned y, unsigned z);
/* Index of row (y, z) in the run-length tables, or -1 with PIXerrno set. */
long _pixRowIndex(_pixImage *image, unsigned y, unsigned z);

/* Leaves code in PIXerrno: every error of the library is set here. */
void _pixSetError(int code);

/* Reading from a descriptor at an absolute offset without disturbing the
 * handle's idea of the descriptor position; returns bytes read or -1. */
long _pixPread(int fd, void *buffer, size_t n, off_t offset);
long _pixPwrite(int fd, const void *buffer, size_t n, off_t offset);

/* Tags block at absolute offset `at` of a file of `limit` bytes (or of a
 * buffer when fd is -1).  Problems end the list silently. */
_pixTag *_pixReadTags(int fd, const unsigned char *mem, off_t at, off_t limit, int little);
void _pixFreeTags(_pixTag *tags);

/* Releases everything the handle holds (not the descriptor). */
void _pixRelease(_pixImage *image);

/* Run-length coding of one row; see pix_rle.c. */
size_t _pixDecode8(const unsigned char *in, size_t inlen, unsigned char *out, size_t n);
size_t _pixDecode8to16(const unsigned char *in, size_t inlen, uint16_t *out, size_t n);
size_t _pixDecode16(const unsigned char *in, size_t inlen, int little, uint16_t *out, size_t n);
size_t _pixEncode8(const unsigned char *in, size_t n, unsigned char *out);
size_t _pixEncode16to8(const uint16_t *in, size_t n, unsigned char *out);
size_t _pixEncode16(const uint16_t *in, size_t n, unsigned char *out);
size_t _pixEncodedMax(size_t n, int bpc);

/* Opening for writing (pix_write.c); the va_list holds the seven arguments. */
#include <stdarg.h>
_pixImage *_pixOpenWrite(_pixImage *image, va_list ap);
/* Completing a written image at close; 0 or -1 with PIXerrno set. */
int _pixFinish(_pixImage *image);

#endif
