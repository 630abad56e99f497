/* Movie file formats: sniffing a storage, and the readers and writers that
 * the open and write dispatchers call by format number. */
#ifndef MOVIE_FORMATS_FILE_FORMATS_H
#define MOVIE_FORMATS_FILE_FORMATS_H

#include "movie/movie.h"
#include "movie/model/file_space.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 and the format of the storage, or -1 with 2003. */
int __mvGetFileFormat(mvStorage storage, mvFileFormat *format);

int __mvIsOMFIFile(mvStorage storage);
int __mvIsQTFile(mvStorage storage);
int __mvIsXel1File(mvStorage storage);
int __mvIsXel2File(mvStorage storage);
int __mvIsXel3File(mvStorage storage);
int __mvIsMPEG1File(mvStorage storage);
int __mvIsAviFile(mvStorage storage);
int __mvFourCCEqual(const char a[4], const char b[4]);

int __mvOMFI_isOMFIFile(mvStorage storage);

/* Readers: build a finished movie on the storage. */
int __mvReadXel1(mvStorage storage, mvMovie *out);
int __mvReadXel2(mvStorage storage, mvMovie *out);
int __mvReadXel3(mvStorage storage, mvMovie *out);
/* Versions 1 and 2: version1 non-zero for version 1. */
int __mvReadXelOld(mvStorage storage, int version1, mvMovie *out);
int __mvReadQT(mvStorage storage, int resourceId, mvMovie *out);
int __mvReadOMFI(mvStorage storage, mvMovie *out);
int __mvReadAvi(mvStorage storage, mvMovie *out);
int __mvReadMPEG1(mvStorage storage, int flags, mvMovie *out);

/* Writers: write the header of a changed movie. */
int __mvWriteXel3(mvMovie movie, mvStorage storage, mvFileManager *fm);
int __mvWriteQT(mvMovie movie, mvStorage storage, mvFileManager *fm);
int __mvWriteAvi(mvMovie movie, mvStorage storage, mvFileManager *fm);

/* Checks, and may complete, the image parameters of a new image track of a
 * native movie: 0, or -1 with 2019. */
int __mvCheckImageParamsXel3(mvParams *params);

#ifdef __cplusplus
}
#endif

#endif
