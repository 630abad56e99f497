/*
 * Raster image files (magic 474).
 *
 * An image is a 512-byte header followed by grey, RGB or RGBA rows of 8 or
 * 16 bits per channel, stored verbatim or run-length encoded, and an
 * optional block of tagged records.  Files are written big-endian; files of
 * the opposite byte order are read as well.
 *
 * Opening (each returns a handle, or NULL with PIXerrno set).  The mode is a
 * text: "w" opens for writing, anything else for reading; a '+' as second
 * character is refused.  For writing the calls on names and descriptors take
 * seven more arguments:
 *     unsigned type      0x0001 verbatim 8-bit, 0x0101 run-length 8-bit,
 *                        0x0002 verbatim 16-bit, 0x0102 run-length 16-bit
 *     unsigned dim       1 xsize only, 2 xsize and ysize, 3 all three sizes
 *     unsigned xsize, ysize, zsize
 *     int colormap       stored unchanged
 *     const char *name   image name, NULL for "no name"
 *
 * Access methods (the Ext calls; writing always uses PIX_ACCESS_READ):
 *     PIX_ACCESS_READ    rows are read from the descriptor as needed
 *     PIX_ACCESS_MEMORY  the image data are read into memory at open
 *     PIX_ACCESS_MAP     the image data are mapped read-only
 *     PIX_ACCESS_BUFFER  the caller's buffer (the calls on memory)
 *
 * The calls on memory take the size of the caller's buffer: nothing is read
 * beyond it, and an image whose tables or rows lie outside it gives the
 * short-read error.
 *
 * Rows: y counts from 0 (the bottom row), z is the channel.  For images of
 * dimension 2 z is taken as 0, for dimension 1 also y.
 *
 * Errors: PIXerrno holds the code of the last failure, below 135 a system
 * error number, 500 to 515 the library's own; pixErrorString gives its text.
 */
#ifndef IMAGEFILE_IMAGEFILE_H
#define IMAGEFILE_IMAGEFILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIX_MAGIC 474

#define PIX_ACCESS_READ 0
#define PIX_ACCESS_MEMORY 1
#define PIX_ACCESS_MAP 2
#define PIX_ACCESS_BUFFER (-1)

#define PIX_FLAG_READ 1
#define PIX_FLAG_WRITE 2

/* One record of the tags block. */
typedef struct _pixTag {
    uint32_t id;
    uint32_t length;
    struct _pixTag *next;
    unsigned char *data;
} _pixTag;

/* An open image.  The header fields come first, in native byte order;
 * callers read xsize, ysize and zsize. */
typedef struct _pixImage {
    uint16_t magic;
    uint16_t type;       /* storage (high byte) and bytes per channel (low) */
    uint16_t dim;
    uint16_t xsize;
    uint16_t ysize;
    uint16_t zsize;
    int32_t pixmin;
    int32_t pixmax;
    int32_t deadspace;   /* bytes of superseded run-length rows */
    char name[80];
    int32_t colormap;

    /* library state */
    int fd;              /* -1 for an image in memory */
    int flags;           /* PIX_FLAG_READ or PIX_FLAG_WRITE */
    int swapped;         /* the file is little-endian */
    uint16_t x, y, z;    /* current row */
    unsigned char *rowbuf;
    size_t rowbufsize;
    off_t offset;        /* where the descriptor stands, -1 when unknown */
    uint32_t nextfree;   /* where the next run-length row goes (writing) */
    uint32_t *starttab;
    uint32_t *lengthtab;
    off_t base;          /* where the image starts in the file or buffer */
    int access;
    const unsigned char *data;
    size_t datasize;
    off_t dataoffset;    /* file offset of data[0] */
    _pixTag *tags;

    /* private to the library */
    void *mapaddr;
    size_t maplength;
    int ownsfd;          /* the descriptor was opened by name */
} _pixImage;

extern int PIXerrno;

_pixImage *pixOpen(const char *fname, const char *mode, ...);
_pixImage *pixOpenFd(int fd, const char *mode, ...);
_pixImage *pixOpenBuf(const void *buf, size_t size, const char *mode);
_pixImage *pixOpenExt(const char *fname, const char *mode, off_t base, int access, ...);
_pixImage *pixOpenFdExt(int fd, const char *mode, off_t base, int access, ...);
_pixImage *pixOpenBufExt(const void *buf, size_t size, const char *mode, off_t base);

int pixReadRow(_pixImage *image, uint16_t *buffer, unsigned y, unsigned z);
int pixReadRowB(_pixImage *image, unsigned char *buffer, unsigned y, unsigned z);
int pixWriteRow(_pixImage *image, const uint16_t *buffer, unsigned y, unsigned z);
int pixWriteRowB(_pixImage *image, const unsigned char *buffer, unsigned y, unsigned z);

int pixClose(_pixImage *image);
int pixCloseFd(_pixImage *image, int *fdp);

const char *pixErrorString(int code);
void pixPerror(const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
