/* File space of a writable movie (write location, restore size, making room
 * for a header) and the movie's set of tracks. */
#ifndef MOVIE_MODEL_FILE_SPACE_H
#define MOVIE_MODEL_FILE_SPACE_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvFileManager {
    mvStorage storage;
    mvMovie movie;
    int64_t restoreSize;
    int64_t writeLocation;      /* always a multiple of 8 */
} mvFileManager;

int __mvFM_Create(mvMovie movie, mvStorage storage, mvFileManager **out);
void __mvFM_Destroy(mvFileManager *fm);
int64_t __mvFM_GetLocationToWrite(mvFileManager *fm);
int32_t __mvFM_FileLength(mvFileManager *fm);
mvStorage __mvFM_Storage(mvFileManager *fm);
int __mvFM_SetLocationToWrite(mvFileManager *fm, int64_t location);
/* Hands out size bytes at the write location; space that would pass the end
 * of 64-bit offsets gives 2059 with nothing taken. */
int __mvFM_Alloc(mvFileManager *fm, int32_t size, int64_t *offset);
int __mvFM_SetRestoreFileSize(mvFileManager *fm, int64_t size);
int __mvFM_RestoreFile(mvFileManager *fm);
int __mvFM_CopyData(mvFileManager *fm, int64_t from, int64_t to, int64_t size);
/* Frees [0, size) of the file for a header, moving the data blocks in the
 * way to the write location. */
int __mvFM_EnsureDirSpace(mvFileManager *fm, int64_t size);

typedef struct mvTrackSet {
    mvTrack *tracks;
    int32_t count;
    int32_t capacity;
} mvTrackSet;

int __mvIS_Create(mvTrackSet **out);
void __mvIS_Destroy(mvTrackSet *set);
int __mvIS_Add(mvTrackSet *set, mvTrack track);
int __mvIS_Remove(mvTrackSet *set, mvTrack track);
mvTrack __mvIS_Elem(mvTrackSet *set, int index);
int __mvIS_Size(mvTrackSet *set);

#ifdef __cplusplus
}
#endif

#endif
