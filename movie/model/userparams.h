/* User parameters: names that a program registers so that parameter lists
 * may carry string values under them.  The registry is process-wide. */
#ifndef MOVIE_MODEL_USERPARAMS_H
#define MOVIE_MODEL_USERPARAMS_H

#include "movie/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

int __mvUP_Add(const char *name);
int __mvUP_Present(const char *name);
/* Copies every registered-name element of source (each must be a string)
 * into the given destinations. */
int __mvUP_SetUserParams(mvParams *source, mvParams *first, mvParams *second);
/* Copies element `name` (which must have type `type`) into the given
 * destinations; nothing when the source does not hold it. */
int __mvUP_CopyParam(const char *name, int type, mvParams *source,
                     mvParams *first, mvParams *second);
/* The type code of element `name`, -1 when the list does not hold it. */
int __mvUP_ElemType(mvParams *list, const char *name);
/* 1 when name is a parameter the library itself defines: the movie and
 * track keys and every key of the media parameters ("DM_...").  Most of
 * them hold numbers, while a registered name must hold a string in every
 * list, so a reader never registers one of them. */
int __mvUP_IsLibraryKey(const char *name);

#ifdef __cplusplus
}
#endif

#endif
