/* OMF Interchange movies: a storage opened through the toolkit plug-in
 * holds one.
 *
 * PLACEHOLDER until the OMF Interchange reader exists: it refuses its file
 * as unsupported (2051). */
#include "movie/formats/file_formats.h"
#include "movie/formats/omfi.h"

#include "movie/model/errors.h"

int __mvIsOMFIFile(mvStorage s)
{
    return __mvOMFI_isOMFIFile(s) ? 1 : 0;
}

int __mvReadOMFI(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)resourceId;
    (void)out;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}
