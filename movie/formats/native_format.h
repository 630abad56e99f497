/* Internals shared by the native movie-format readers and writer. */
#ifndef MOVIE_FORMATS_NATIVE_FORMAT_H
#define MOVIE_FORMATS_NATIVE_FORMAT_H

#include "movie/movie.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of an image compression code of the native formats, NULL when
 * the code names nothing. */
const char *_mvXelCompressionName(int code);

/* Records in an audio track's data-params entry 0 that its 16-bit samples
 * are big-endian in the file ("MV_AUDIO_BYTE_ORDER" 1).  0 or -1 (2004). */
int _mvXelMarkBigEndianAudio(mvTrack track);

/* Reads exactly n bytes; a short read or a storage failure gives 2003 when
 * the storage left no error of its own. */
int _mvXelRead(mvStorage storage, void *buffer, size_t n);

/* The storage's size in bytes, or -1; the read position is kept. */
int64_t _mvXelStorageSize(mvStorage storage);

/* A file of `size` bytes that ends before byte `reach` its movie needs
 * (cut short): 2003, with a detail naming the file.  Returns -1. */
int _mvXelEndsEarly(mvStorage storage, int64_t size, int64_t reach);

#ifdef __cplusplus
}
#endif

#endif
