/* Sample directories: the chunks of a track's media data in directory time,
 * with their data-parameter sets and the storages that hold their bytes. */
#ifndef MOVIE_MODEL_SAMPLE_DIRECTORY_H
#define MOVIE_MODEL_SAMPLE_DIRECTORY_H

#include "movie/model/file_space.h"
#include "movie/model/movie_object.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvDirEntry {
    int32_t frames;
    int64_t offset;         /* in the storage of its data reference */
    int32_t size;
    int32_t paramsIndex;
    int32_t keyFlag;        /* 1: a key chunk */
    int64_t duration;       /* directory time */
    int32_t dataRefIndex;
} mvDirEntry;

/* Where an entry starts: the directory time and the frames before it. */
typedef struct mvDirStart {
    int64_t time;
    int64_t frames;
} mvDirStart;

typedef struct mvDataRefs {
    int32_t capacity;
    int32_t count;
    int32_t active;
    mvStorage *storages;    /* each holds one count of its storage */
} mvDataRefs;

/* Key value types of a key table. */
enum { MV_KEY_ENUM = 0, MV_KEY_INT = 1, MV_KEY_STRING = 2, MV_KEY_FLOAT = 3 };

typedef struct mvDirKey {
    const char *name;
    int32_t type;
} mvDirKey;

extern const mvDirKey __mvDL_ImageKeys[9];
extern const mvDirKey __mvDL_AudioKeys[5];

typedef struct mvDirListRec {
    int32_t tag;                /* MV_TAG_DIRLIST */
    mvTrack track;
    mvDirEntry *entries;
    int32_t cursor;             /* 0..count; count is past the last entry */
    int32_t capacity;
    int32_t count;
    mvFileManager *fileManager;
    mvParams **params;
    int32_t paramsCapacity;
    int32_t paramsCount;
    int64_t framesBefore;       /* frame totals in 64 bits: entries from files */
    int64_t totalFrames;        /* and copies may pass 2^31 frames */
    int64_t timeBefore;
    int64_t duration;
    int64_t timeScale;
    mvDataRefs *refs;
    int32_t numKeys;
    const mvDirKey *keys;
    /* Start of every entry below startsCount, grown on demand for lookups
     * far from the cursor; entries are only ever appended. */
    mvDirStart *starts;
    int32_t startsCount;
    int32_t startsCapacity;
    int32_t startsUnordered;    /* an entry of negative length or frames */
    /* The check that the entries lie in one file (_mvDL_EntriesStorage),
     * kept up with the entries: how many it has looked at and the first
     * entry whose file differs from its predecessor's (0: none). */
    int32_t filesChecked;
    int32_t filesBreak;
    /* Entries looked at by that check and by copies from the directory, a
     * cost the tests count. */
    int64_t walked;
    /* The entries below this count are as they were when the track's frame
     * places last counted them (frame_places.c sets it); taking entries
     * back or lengthening the last one lowers it. */
    int32_t keptEntries;
} mvDirList;

/* Boundary kinds of a directory (directions: MV_FORWARD, MV_BACKWARD). */
enum { MV_BOUNDARY_SAMPLE = 0, MV_BOUNDARY_KEY = 1, MV_BOUNDARY_DATA = 2 };


int __mvDL_Create(mvTrack track, mvDirList **out, mvFileManager *fm, int32_t timeScale,
                  const mvDirKey *keys, int numKeys);
int __mvDL_Destroy(mvDirList *dir);

int __mvDL_InitDirEntry(mvDirList *dir, int32_t frames, int64_t offset, int32_t size,
                        int32_t paramsIndex, int32_t keyFlag, int64_t duration,
                        int32_t dataRefIndex);
/* New chunks and references to bytes already in a file go into the
 * movie's own file (its data reference is added when missing), never into
 * a file the track merely refers to; in a QuickTime movie a track whose
 * chunks lie in another file takes none (2007: a QuickTime track holds one
 * data reference). */
int __mvDL_AddSamples(mvDirList *dir, int32_t frames, int32_t size, const void *buffer,
                      int32_t paramsIndex, int32_t keyFlag, int64_t duration,
                      int64_t *startTime);
/* An entry for size bytes that already lie at offset in the movie's own
 * file; bytes reaching past its end give 2028 with nothing changed. */
int __mvDL_AddSampleReferences(mvDirList *dir, int32_t frames, int64_t offset, int32_t size,
                               int32_t paramsIndex, int32_t keyFlag, int64_t frameDuration,
                               int64_t *startTime);
int __mvDL_ExtendLastDirEntry(mvDirList *dir, int64_t extra);
int __mvDL_DirEntry(mvDirList *dir, int i, int64_t *offset, int32_t *size, int32_t *frames,
                    int64_t *duration);
int __mvDL_GetDataInfo(mvDirList *dir, int i, int32_t *size, int32_t *paramsIndex,
                       int32_t *keyFlag, int32_t *frames);
int __mvDL_GetDataOffset(mvDirList *dir, int i, int64_t *offset);
int __mvDL_DataIsKeyFrame(mvDirList *dir, int i);
int __mvDL_CalcNumKeyFrames(mvDirList *dir);
int __mvDL_IsConstantDuration(mvDirList *dir);
int __mvDL_ReadData(mvDirList *dir, int i, int64_t bufferSize, void *buffer);
/* Entries whose bytes lie near each other in one file (a file or memory,
 * not an OMF one) can be read at once: the run of entries from entry i on
 * (backward: up to entry i) whose bytes all lie within maxBytes of the
 * file, at most maxCount of them (entries sharing bytes too, as a held
 * frame's entries do).  Gives the run's length (0 for a bad index), its
 * first entry and the stretch of the file that holds it.  _mvDL_ReadBytes
 * reads a stretch of the file of entry i; 0, or -1 with the storage's
 * error. */
int _mvDL_RunAt(mvDirList *dir, int i, int backward, int maxCount, int64_t maxBytes,
                int *first, int64_t *start, int64_t *bytes);
int _mvDL_ReadBytes(mvDirList *dir, int i, int64_t start, int64_t bytes, void *buffer);

int __mvDL_GetNumDataIndex(mvDirList *dir);
int64_t __mvDL_TotalFrames(mvDirList *dir);
int64_t __mvDL_GetDuration(mvDirList *dir);
mvTrack __mvDL_GetTrack(mvDirList *dir);
int64_t __mvDL_GetTimeScale(mvDirList *dir);
int __mvDL_SetTimeScale(mvDirList *dir, int32_t timeScale);
int32_t __mvDL_GetCurrentFrameSize(mvDirList *dir);

int __mvDL_SeekToBeginning(mvDirList *dir);
int __mvDL_SeekToEnd(mvDirList *dir);
int __mvDL_SeekToTime(mvDirList *dir, int64_t time);
int __mvDL_SeekToFrame(mvDirList *dir, int64_t frame);
int __mvDL_SeekToIndex(mvDirList *dir, int index);

/* Queries at a time; a time with no entry (at or past the end) gives
 * 2029 and -1 (0 for __mvDL_IsKeyFrameAtTime). */
int __mvDL_FrameTypeAtTime(mvDirList *dir, int64_t time);
int __mvDL_IsKeyFrameAtTime(mvDirList *dir, int64_t time);
int32_t __mvDL_GetDataSizeAtTime(mvDirList *dir, int64_t time);
int __mvDL_GetDataParamsIndexAtTime(mvDirList *dir, int64_t time);
int __mvDL_GetDataParamsAtTime(mvDirList *dir, int64_t time, mvParams *out);
int __mvDL_GetSampleDurationAtTime(mvDirList *dir, int64_t time, int64_t *duration);
int __mvDL_TimeToDataIndex(mvDirList *dir, int64_t time);
int64_t __mvDL_TimeToSampleNum(mvDirList *dir, int64_t time);
int64_t __mvDL_DataIndexToTime(mvDirList *dir, int i);
int64_t __mvDL_DataIndexToFrame(mvDirList *dir, int i);
int __mvDL_GetBoundary(mvDirList *dir, int64_t time, int direction, int kind, int64_t *out);

int __mvDL_AddDataParamsEntry(mvDirList *dir, mvParams *params);
int __mvDL_SetDataParamsEntry(mvDirList *dir, int i, mvParams *params);
mvParams *__mvDL_GetDataParamsByIndex(mvDirList *dir, int i);
int __mvDL_GetNumDataParams(mvDirList *dir);

int __mvDL_AddDataRef(mvDirList *dir, int byName, mvStorage storage, const char *fileName);
int __mvDL_GetDataRefCnt(mvDirList *dir, int16_t *count);
mvStorage __mvDL_GetStorageOfIndex(mvDirList *dir, int i);
int __mvDL_GetActiveDataRefIndex(mvTrack track);
mvStorage __mvDL_GetMovieStorage(mvDirList *dir);
int __mvDL_GetDataRef(mvDirList *dir, int i, mvStorage *storage, int *isMovieStorage);

/* The storage that holds every entry's bytes: the movie's own when there
 * are no entries; NULL with 2007 when they lie in more than one file. */
mvStorage _mvDL_EntriesStorage(mvDirList *dir);
/* Whether entry i's bytes lie in the movie's own file. */
int _mvDL_InMovieFile(mvDirList *dir, int i);
/* Appends a row for every entry stored in the movie's own file. */
int __mvDL_FillOutBlockTable(mvDirList *dir, mvBlockTableRow **table, int firstFree,
                             int *capacity, int *added);
/* Moves every entry stored in the movie's own file whose offset lies in
 * [start, end) by shift. */
int __mvDL_InformBlockMovie(mvDirList *dir, int64_t start, int64_t end, int64_t shift);

/* The stored byte order of audio samples (sample_order.c): data-params
 * entries carry it under _mvDL_ByteOrderKey ("MV_AUDIO_BYTE_ORDER"); an
 * entry without it holds samples in the host's order.  The native and
 * QuickTime files store multi-byte samples big-endian. */
enum { MV_SAMPLES_BIG_ENDIAN = 1, MV_SAMPLES_LITTLE_ENDIAN = 2 };
extern const char _mvDL_ByteOrderKey[];
int _mvDL_HostSampleOrder(void);
/* The entry's order (absent: the host's). */
int _mvDL_SampleOrder(mvParams *params);
/* Bytes of one sample, from "DM_AUDIO_WIDTH" (absent: 0). */
int _mvDL_SampleBytes(mvParams *params);
/* Multi-byte samples stored in another order than the host's. */
int _mvDL_ForeignSampleOrder(mvParams *params);
/* Whether the movie's file stores sound big-endian. */
int _mvDL_StoresBigEndian(mvMovie movie);
/* Reverses the bytes of each sample of `width` bytes. */
void _mvDL_SwapSamples(unsigned char *bytes, int64_t size, int width);
/* Gives data-params entry `index` of an audio directory its stored order
 * when it has none: the order of the movie's file while no chunk uses the
 * entry, else the host's (what its chunks were stored in).  0, or -1 with
 * 2004. */
int _mvDL_SettleSampleOrder(mvDirList *dir, int index);
/* A copy of size bytes of samples in the host's order, in the order that
 * entry p stores them; the caller frees it.  NULL with 2004. */
unsigned char *_mvDL_StoredSamples(mvParams *p, const void *samples, int64_t size);

/* What a directory holds, so that entries, data-params entries and data
 * references appended after it was taken can be taken back, with the file
 * space they took (_mvDL_Undo). */
typedef struct mvDirMark {
    int32_t count;
    int32_t paramsCount;
    int32_t refsCount;
    int64_t writeAt;
} mvDirMark;
void _mvDL_Mark(mvDirList *dir, mvDirMark *mark);
void _mvDL_Undo(mvDirList *dir, const mvDirMark *mark);

/* Copying entries to the end of another directory (directory_copy.c).
 * selection holds one value per source entry, >= 0 to copy it; map gets
 * one destination data-params index per source one (-1: unused or
 * refused).  Audio entries carry their sample order ("MV_AUDIO_BYTE_ORDER":
 * 1 big-endian, 2 little-endian, absent the host's); a copy with data into
 * a file that stores sound big-endian swaps little-endian samples, a copy
 * without data of such samples from another file gives 2028 before changing
 * anything (bytes shared within one file keep their order and marks).  Each
 * gives 0 or -1 (2004 when memory runs out); a copy that fails takes back
 * what it appended. */
/* Whether the selected entries' bytes can be shared rather than copied:
 * they lie in dst's movie file or in a file opened read-only, which no
 * writer moves or cuts back (a writable file's bytes move when its header
 * is written and go when its movie is discarded unwritten), and a
 * QuickTime track keeps all its entries in one file. */
int __mvDL_CopyParamsBetweenDirLists(mvDirList *src, mvDirList *dst, const int *selection,
                                     int *map);
int __mvDL_CopyDirListWithoutCopyingData(mvDirList *src, mvDirList *dst, const int *selection);
int __mvDL_CopyDirListAndCopyData(mvDirList *src, mvDirList *dst, const int *selection);
/* The same for a selection of the entries [first, first + count) only, one
 * value each in marks (the others are not copied), so that a copy of a
 * stretch costs as much as the entries it may take, however many the
 * source holds.
 *
 * A selection may also list the parts of its entries that the copy plays
 * (parts, partCount; NULL and 0 for whole entries): each the directory
 * times [from, to) of one chosen source entry, ordered by entry and time,
 * apart from each other.  A copy with data stores of a sound entry only
 * the frames its parts play, each run of them as an entry of its own,
 * where the entry's frames can be cut there and still play the same (whole
 * units a frame, one frame a place, bytes read in part; both directories
 * and both edit lists on one time scale), so that a copy costs what its
 * own bytes cost however long the chunks that hold them; other entries go
 * whole.  Either copy writes into each part the destination entry that
 * holds it (number) and the source directory time at which that entry
 * starts (start). */
typedef struct mvDirPart {
    int32_t entry;
    int64_t from, to;
    int32_t number;
    int64_t start;
} mvDirPart;
typedef struct mvDirSelection {
    const int *marks;
    int first, count;
    mvDirPart *parts;
    int partCount;
} mvDirSelection;
int _mvDL_CanShareEntries(mvDirList *src, mvDirList *dst, const mvDirSelection *selection);
int _mvDL_CopyEntries(mvDirList *src, mvDirList *dst, const mvDirSelection *selection,
                      int withData);
/* Where a copy put source directory time `time` of source entry i: the
 * destination directory time that plays it, from the parts the copy wrote
 * (a selection without parts: the entry's number in marks); -1 when it
 * copied none.  0, or -1 with the conversion's error. */
int _mvDL_CopiedTime(mvDirList *src, mvDirList *dst, const mvDirSelection *selection, int i,
                     int64_t time, int64_t *out);
/* 1 when key has the same value in both lists; wholeFloats compares floats
 * truncated to whole numbers. */
int __mvDL_KeyValuesEqual(mvParams *a, mvParams *b, const mvDirKey *key, int wholeFloats);

#ifdef __cplusplus
}
#endif

#endif
