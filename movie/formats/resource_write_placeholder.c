/* PLACEHOLDER until the QuickTime writer can put a header into a resource
 * fork: weak, refusing with 2051, so that the writer replaces it. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"

__attribute__((weak)) int __mvWriteRSFork(mvMovie movie, mvStorage storage)
{
    (void)movie;
    (void)storage;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}
