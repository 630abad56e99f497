/* QuickTime movies: telling them by a resource fork that holds a movie or
 * by their first atom (the reader is quicktime_read.c).
 *
 * PLACEHOLDER until the QuickTime writer exists: it refuses to write
 * (2051). */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "movie/model/storage.h"

int __mvIsQTFork(mvStorage s)
{
    return __mvS_Dual_Fork(s) && __mvS_Fork_Has_moov(s);
}

int __mvIsQTFile(const unsigned char *head, size_t n)
{
    if (n < 8)
        return 0;
    return __mvFourCCEqual((const char *)head + 4, "moov") ||
           __mvFourCCEqual((const char *)head + 4, "mdat");
}

int __mvWriteQT(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    (void)movie;
    (void)storage;
    (void)fm;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}
