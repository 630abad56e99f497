/* File-space manager, block table and track set. */
#include "movie/model/file_space.h"

#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <stdlib.h>
#include <string.h>

/* Tracks where the next data goes in a movie's file and clears the front of that file for a
   header. Space is taken at a write location that each setter rounds up to 8, so blocks start
   aligned. To clear the front, the blocks of the tracks are gathered into one sorted table, a
   prefix of the file is copied to the write location, and the tracks' directories then shift their
   offsets by the same distance. A restore size, recorded before writing, lets the file be cut back
   later. The track set is a separate growable array that does not keep its order on removal. */
static int64_t round8(int64_t v)
{
    return ((v + 7) / 8) * 8;
}

/* Storage and movie are kept as plain pointers, and __mvFM_Destroy frees the manager alone, so
   both stay the caller's. */
int __mvFM_Create(mvMovie movie, mvStorage storage, mvFileManager **out)
{
    mvFileManager *fm = calloc(1, sizeof *fm);
    if (fm == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    fm->movie = movie;
    fm->storage = storage;
    *out = fm;
    return 0;
}

void __mvFM_Destroy(mvFileManager *fm)
{
    free(fm);
}

int64_t __mvFM_GetLocationToWrite(mvFileManager *fm)
{
    return fm ? fm->writeLocation : -1;
}

int32_t __mvFM_FileLength(mvFileManager *fm)
{
    /* Keeps the low 32 bits: a location of 0x100000008 gives 8. The -1 for NULL cannot be mistaken
       for a length, since a location is a multiple of 8. */
    return fm ? (int32_t)(uint32_t)fm->writeLocation : -1;
}

mvStorage __mvFM_Storage(mvFileManager *fm)
{
    return fm ? fm->storage : NULL;
}

int __mvFM_SetLocationToWrite(mvFileManager *fm, int64_t location)
{
    if (fm == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    fm->writeLocation = round8(location);
    return 0;
}

int __mvFM_Alloc(mvFileManager *fm, int32_t size, int64_t *offset)
{
    if (fm == NULL || size == 0) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* The space and the rounding after it must stay within 64 bits. */
    int64_t end;
    /* size counts as unsigned, so a negative value asks for 2 GiB or more. The 7 covers the most
       that round8 can add. */
    if (__builtin_add_overflow(fm->writeLocation, (int64_t)(uint32_t)size + 7, &end)) {
        __mvSetErrno(MV_ERR_WRITE_FAILED);
        return -1;
    }
    *offset = fm->writeLocation;
    fm->writeLocation = round8(fm->writeLocation + (uint32_t)size);
    return 0;
}

int __mvFM_SetRestoreFileSize(mvFileManager *fm, int64_t size)
{
    if (fm == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* The exact size is kept for the cut, while writing starts at the next multiple of 8: 100 is
       restored as 100 but written from 104. */
    fm->restoreSize = size;
    fm->writeLocation = round8(size);
    return 0;
}

int __mvFM_RestoreFile(mvFileManager *fm)
{
    if (fm == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* Mode 0 is O_RDONLY: such a file is left as it is, and that counts as success. */
    if (__mvS_FileMode(fm->storage) == 0)
        return 0;
    return __mvS_Truncate(fm->storage, fm->restoreSize);
}

int __mvFM_CopyData(mvFileManager *fm, int64_t from, int64_t to, int64_t size)
{
    if (size == 0)
        return 0;
    if (fm == NULL || size < 0) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    /* The whole range is read before any of it is written, so overlapping ranges copy correctly,
       at the price of a buffer as large as the range. */
    unsigned char *buffer = calloc(1, (size_t)size);
    if (buffer == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    int rc = __mvS_SeeknRead(fm->storage, from, buffer, (size_t)size) == 0 &&
                     _mvS_SeeknWrite(fm->storage, to, buffer, (size_t)size) == 0
                 ? 0
                 : -1;
    free(buffer);
    return rc;
}

int __mvFM_EnsureDirSpace(mvFileManager *fm, int64_t size)
{
    if (fm == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    mvBlockTableRow *table = NULL;
    int rows = 0;
    if (__mvMV_ConstructBlockTable(fm->movie, &table, &rows) != 0)
        return -1;
    int rc = 0;
    /* Without blocks nothing has to be preserved, so the location is set from the header size even
       where that moves it back. */
    if (rows == 0) {
        fm->writeLocation = round8(size);
    } else if (table[0].offset < size) {
        /* The cut: the first block start at or beyond `size` that no block
         * reaches across; else the end of the last run. */
        int64_t end = table[0].offset + (uint32_t)table[0].size;
        int64_t cut = -1;
        for (int i = 1; i < rows; i++) {
            /* end is the furthest end of the rows before i. As rows are sorted by offset, a start
               at or past it means no earlier block crosses the cut. With blocks [8, 40) and [40,
               100), size 24 cuts at 40; size 50 finds no such start and cuts at 100. */
            if (table[i].offset >= end && table[i].offset >= size) {
                cut = table[i].offset;
                break;
            }
            int64_t e = table[i].offset + (uint32_t)table[i].size;
            if (e > end)
                end = e;
        }
        if (cut < 0)
            cut = end;
        /* The copy lands past the header too, or the header would
         * overwrite it. */
        int64_t location = fm->writeLocation > round8(size) ? fm->writeLocation : round8(size);
        /* The bytes are copied before the directories change, so a failed copy leaves the offsets
           pointing at the old data. The prefix starts at 0, so its new location is also the shift. */
        if (__mvFM_CopyData(fm, 0, location, cut) != 0 ||
            __mvMV_InformBlockMove(fm->movie, 0, cut, location) != 0)
            rc = -1;
        else
            fm->writeLocation = round8(location + cut);
    }
    free(table);
    return rc;
}

/* Block table */

static int compare_rows(const void *a, const void *b)
{
    const mvBlockTableRow *x = a, *y = b;
    if (x->offset != y->offset)
        return x->offset < y->offset ? -1 : 1;
    /* Sizes are unsigned here too, so a block of 2 GiB or more sorts after smaller ones at the
       same offset. */
    uint32_t xs = (uint32_t)x->size, ys = (uint32_t)y->size;
    return xs < ys ? -1 : xs > ys;
}

/* On success the caller frees the table, even one of 0 rows. On failure *out stays NULL and *rows
   0. */
int __mvMV_ConstructBlockTable(mvMovie movie, mvBlockTableRow **out, int *rows)
{
    *out = NULL;
    *rows = 0;
    int capacity = 1024;
    mvBlockTableRow *table = malloc((size_t)capacity * sizeof *table);
    if (table == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    int used = 0;
    int n = __mvMV_GetNumTracks(movie);
    for (int i = 0; i < n; i++) {
        mvTrack track;
        int added = 0;
        /* The table and its capacity go by address because the rows may outgrow 1024; used tells
           where this track's rows begin. */
        if (__mvMV_FindTrackByIndex(movie, i, &track) != 0 ||
            __mvDL_FillOutBlockTable(__mvT_DirList(track), &table, used, &capacity, &added) != 0) {
            free(table);
            return -1;
        }
        used += added;
    }
    qsort(table, (size_t)used, sizeof *table, compare_rows);
    *out = table;
    *rows = used;
    return 0;
}

/* A block that starts exactly at start + length lies outside the range and keeps its offset. */
int __mvMV_InformBlockMove(mvMovie movie, int64_t start, int64_t length, int64_t shift)
{
    int n = __mvMV_GetNumTracks(movie);
    for (int i = 0; i < n; i++) {
        mvTrack track;
        if (__mvMV_FindTrackByIndex(movie, i, &track) != 0)
            return -1;
        __mvDL_InformBlockMovie(__mvT_DirList(track), start, start + length, shift);
    }
    return 0;
}

/* Track set */

int __mvIS_Create(mvTrackSet **out)
{
    mvTrackSet *set = calloc(1, sizeof *set);
    /* calloc leaves tracks NULL, so freeing the set is enough if either allocation fails. */
    if (set)
        set->tracks = calloc(8, sizeof *set->tracks);
    if (set == NULL || set->tracks == NULL) {
        free(set);
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    set->capacity = 8;
    *out = set;
    return 0;
}

void __mvIS_Destroy(mvTrackSet *set)
{
    if (set == NULL)
        return;
    free(set->tracks);
    free(set);
}

int __mvIS_Add(mvTrackSet *set, mvTrack track)
{
    if (set == NULL) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return -1;
    }
    if (set->count == set->capacity) {
        /* The result goes into a separate pointer first, so the set keeps its old array when
           realloc fails. */
        mvTrack *grown = realloc(set->tracks, (size_t)set->capacity * 2 * sizeof *grown);
        if (grown == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
        set->tracks = grown;
        set->capacity *= 2;
    }
    set->tracks[set->count++] = track;
    return 0;
}

/* The last track fills the gap, so indexes change: a loop that removes while counting up would
   skip the one moved in. __mvIS_Add lets duplicates in, and one call removes just the first match. */
int __mvIS_Remove(mvTrackSet *set, mvTrack track)
{
    for (int i = 0; set && i < set->count; i++) {
        if (set->tracks[i] == track) {
            set->tracks[i] = set->tracks[--set->count];
            return 0;
        }
    }
    __mvSetErrno(MV_ERR_BAD_ID);
    return -1;
}

mvTrack __mvIS_Elem(mvTrackSet *set, int index)
{
    if (set == NULL || index < 0 || index >= set->count) {
        __mvSetErrno(MV_ERR_INTERNAL);
        return NULL;
    }
    return set->tracks[index];
}

int __mvIS_Size(mvTrackSet *set)
{
    return set ? set->count : 0;
}
