/* Handle tags: the first 32-bit word of every movie, track and sample
 * directory record. */
#ifndef MOVIE_MODEL_HANDLES_H
#define MOVIE_MODEL_HANDLES_H

#include "movie/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MV_TAG_MOVIE = 1, MV_TAG_TRACK = 2, MV_TAG_DIRLIST = 3 };

int __mvIsMovieHandle(const void *handle);
int __mvIsTrackHandle(const void *handle);
/* A null handle sets 2001 and gives -1; otherwise stores it, 0. */
int __mvMV_Find(mvMovie handle, mvMovie *out);

#ifdef __cplusplus
}
#endif

#endif
