/* Movie file formats: one row per container, telling the format from the
 * first bytes of a storage, and the reader and writer the open and write
 * dispatchers call.  Each container's probe, reader and writer live in
 * that container's own file in this folder. */
#ifndef MOVIE_FORMATS_FILE_FORMATS_H
#define MOVIE_FORMATS_FILE_FORMATS_H

#include "movie/movie.h"
#include "movie/model/file_space.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How many bytes of the start of a storage the probes see at most. */
#define MV_FORMAT_HEAD_SIZE 16

/* Builds a finished movie on the storage: 0, or -1 with the error number
 * set.  flags are the open flags, resourceId the resource a file with a
 * resource fork is read from (0 for the first). */
typedef int (*mvFormatReadFunc)(mvStorage storage, int flags, int resourceId, mvMovie *out);
/* Writes the header of a changed movie: 0, or -1 with the error number. */
typedef int (*mvFormatWriteFunc)(mvMovie movie, mvStorage storage, mvFileManager *fm);

typedef struct mvFileFormatRow {
    mvFileFormat format;
    const char *name;
    /* 1 when the storage itself says it holds the format (an OMF
     * Interchange context, a resource fork with a movie); NULL when only
     * the bytes tell.  Asked before probe. */
    int (*probeStorage)(mvStorage storage);
    /* 1 when the first n bytes of the storage (n <= MV_FORMAT_HEAD_SIZE,
     * fewer for a shorter file) begin a file of the format; NULL when only
     * the storage tells. */
    int (*probe)(const unsigned char *head, size_t n);
    mvFormatReadFunc read;
    mvFormatWriteFunc write; /* NULL: movies of the format are not written */
} mvFileFormatRow;

/* 0 and the format of the storage, the rows asked in their order, or -1
 * with 2003.  Reads the first bytes once and leaves the storage at its
 * start; the error number is left as it was on success. */
int __mvGetFileFormat(mvStorage storage, mvFileFormat *format);

/* The row of a format, or NULL for a number that names none. */
const mvFileFormatRow *_mvFileFormatRow(mvFileFormat format);

int __mvFourCCEqual(const char a[4], const char b[4]);

/* OMF Interchange (omfi_file.c) */
int __mvIsOMFIFile(mvStorage storage);
int __mvReadOMFI(mvStorage storage, int flags, int resourceId, mvMovie *out);

/* QuickTime (quicktime.c) */
int __mvIsQTFork(mvStorage storage);
int __mvIsQTFile(const unsigned char *head, size_t n);
int __mvReadQT(mvStorage storage, int flags, int resourceId, mvMovie *out);
int __mvWriteQT(mvMovie movie, mvStorage storage, mvFileManager *fm);
/* Checks, and may complete, the image parameters of a new image track of a
 * QuickTime movie: 0, or -1 with 2019 (a scheme or size the format cannot
 * hold) or 2028 (no size). */
int __mvCheckImageParamsQT(mvParams *params);
/* Whether a QuickTime sound description holds a sample rate (an unsigned
 * 16.16 field): 0, or -1 with 2045 and a detail from 65536 Hz on. */
int _mvQT_CheckSoundRate(double rate);
/* Writes the movie's header into the storage's open resource-fork entry. */
int __mvWriteRSFork(mvMovie movie, mvStorage storage);
struct mvDirListRec;
/* The length, in units of directory dl, that a QuickTime picture edit of
 * `length` units of a movie time scale plays from directory time `start`
 * at rate 1: the length converted to the nearest directory unit, and when
 * that ends inside a frame short of the frame's end by less than one more
 * movie unit would reach, up to the frame's end (movie units seldom fall
 * on frame ends: the writer ends such an edit in that frame). */
int64_t _mvQT_PictureEditLength(struct mvDirListRec *dl, int64_t start, int64_t length,
                                int32_t movieScale);
/* How the reader takes a QuickTime edit: its rate from the 16.16 fixed
 * point the file holds, and its length in units of directory dl from
 * `length` movie units played from mediaTime (-1: an empty edit) at rate,
 * a picture edit as above, each ending at the media's end; -1 for an edit
 * that starts at or past that end (it plays nothing). */
float _mvQT_EditRate(uint32_t fixed);
int64_t _mvQT_EditLength(struct mvDirListRec *dl, int picture, int64_t length, int64_t mediaTime,
                         float rate, int32_t movieScale);

/* The native movie files, versions 1 to 3 (native.c) */
int __mvIsXel1File(const unsigned char *head, size_t n);
int __mvIsXel2File(const unsigned char *head, size_t n);
int __mvIsXel3File(const unsigned char *head, size_t n);
int __mvReadXel1(mvStorage storage, int flags, int resourceId, mvMovie *out);
int __mvReadXel2(mvStorage storage, int flags, int resourceId, mvMovie *out);
int __mvReadXel3(mvStorage storage, int flags, int resourceId, mvMovie *out);
/* Versions 1 and 2: version1 non-zero for version 1. */
int __mvReadXelOld(mvStorage storage, int version1, mvMovie *out);
int __mvWriteXel3(mvMovie movie, mvStorage storage, mvFileManager *fm);
/* Checks, and may complete, the image parameters of a new image track of a
 * native movie: 0, or -1 with 2019. */
int __mvCheckImageParamsXel3(mvParams *params);

/* MPEG-1 systems and video streams (mpeg1.c) */
int __mvIsMPEG1File(const unsigned char *head, size_t n);
int __mvReadMPEG1(mvStorage storage, int flags, int resourceId, mvMovie *out);

/* AVI (avi.c) */
int __mvIsAviFile(const unsigned char *head, size_t n);
int __mvReadAvi(mvStorage storage, int flags, int resourceId, mvMovie *out);
int __mvWriteAvi(mvMovie movie, mvStorage storage, mvFileManager *fm);

#ifdef __cplusplus
}
#endif

#endif
