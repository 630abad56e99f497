/* Pixel packings, field handling, row flips, resampling and whole-frame
 * conversion between two image formats (the width, height, packing,
 * orientation and interlacing keys of a parameter list).
 *
 * Packings by their bytes in memory: 1001 X,B,G,R; 1002 A,B,G,R; 1005 grey;
 * 1090 X,R,G,B; 1091 big-endian 0RRRRRGGGGGBBBBB; 2001 R,G,B,A; 2002
 * R,G,B,X.  1008 has 2 bytes per pixel and no converter.  Every converter
 * works on bytes, so results do not depend on the host's byte order. */
#ifndef MOVIE_MEDIA_PIXELS_H
#define MOVIE_MEDIA_PIXELS_H

#include "movie/movie.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MV_PACK_XBGR = 1001,
    MV_PACK_ABGR = 1002,
    MV_PACK_GREY = 1005,
    MV_PACK_YUV422 = 1008,
    MV_PACK_XRGB = 1090,
    MV_PACK_RGB555 = 1091,
    MV_PACK_RGBA = 2001,
    MV_PACK_RGBX = 2002
};

/* Bytes per pixel of a packing; 0 when unknown. */
int __mvIT_PackingBytes(int packing);

/* Width x height x 4: the frame bytes at packing 2002. */
int64_t __mvIT_FullFrameSize(const mvParams *list);
/* 1 when width, height, packing, orientation and interlacing are equal. */
int __mvIT_SameImageFormat(const mvParams *a, const mvParams *b);

/* Uncompressed 1090 frames may be stored with 3 bytes a pixel (R,G,B,
 * QuickTime depth 24), which the stored size of a frame of entry E tells:
 * rows of 3 x width bytes padded to an even count (as QuickTime stores
 * them) or not padded.  1 with the stored row length in *row; 0 for any
 * other size, and for a size that 4-byte pixels fill unless E's depth
 * ("MV_IMAGE_CSIZE") is 24 (one pixel a row: 3 bytes padded to 4). */
int __mvIT_StoredRow24(mvParams *E, int64_t size, int64_t *row);

/* Converts one frame from format S in source to format T in target.  The
 * source block is not written.  0, or -1 with 2028 for formats without a
 * converter (a negative or unknown size or packing too) and 2004 when
 * scratch memory runs out. */
int __mvIT_ConvertImage(const void *source, void *target, const mvParams *S, const mvParams *T);

/* Copies height rows of width x bpp bytes from block to buffer, the rows of
 * buffer being width + stride pixels apart; the bytes between are kept. */
void __mvIT_CopyRowsWithStride(const void *block, void *buffer, int width, int height, int bpp,
                               int stride);

/* Packing converters of count pixels; source and target do not overlap. */
void __mvIT_Pack1001To1090(size_t count, const unsigned char *s, unsigned char *t);
/* 3-byte R,G,B pixels (24-bit uncompressed frames as stored) to 1090. */
void __mvIT_Pack24To1090(size_t count, const unsigned char *s, unsigned char *t);
/* 1090 pixels to 3-byte R,G,B; t may lie at or before s (packs in place). */
void _mvIT_Pack1090To24(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1001To1091(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1001To2002(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1090To1001(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1090To2002(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1091To1001(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1091To2002(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1005To1001(size_t count, const unsigned char *s, unsigned char *t);
void __mvIT_Pack1005To2002(size_t count, const unsigned char *s, unsigned char *t);

/* Fields of bpp-byte pixels: split puts the rows of one parity (oddFirst 0:
 * the even rows) in the first half and the others in the second half; an
 * odd last row is not copied.  Merge is the reverse.  source != target. */
void __mvIT_SplitFields(const void *source, void *target, int width, int height, int bpp,
                        int oddFirst);
void __mvIT_MergeFields(const void *source, void *target, int width, int height, int bpp,
                        int oddFirst);

/* Reverses the order of the rows in place. */
void __mvIT_FlipRows(void *block, int width, int height, int bpp);
void __mvIT_FlipRows32(void *block, int width, int height);
void __mvIT_FlipRows16(void *block, int width, int height);

/* Nearest-pixel resampling of 4-byte pixels at pixel centres. */
void fastzoom(const void *source, void *target, int sw, int sh, int tw, int th);

#ifdef __cplusplus
}
#endif

#endif
