/* AVI files: telling them by their RIFF form type.
 *
 * PLACEHOLDER until the AVI reader exists: it refuses its file as
 * unsupported (2051).  The writer has its final behaviour: it writes
 * nothing and succeeds. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"

int __mvIsAviFile(const unsigned char *head, size_t n)
{
    return n >= 12 && __mvFourCCEqual((const char *)head, "RIFF") &&
           __mvFourCCEqual((const char *)head + 8, "AVI ");
}

int __mvReadAvi(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)resourceId;
    (void)out;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

int __mvWriteAvi(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    (void)movie;
    (void)storage;
    (void)fm;
    return 0;
}
