/* PLACEHOLDER until the QuickTime, AVI and MPEG-1 readers exist: they
 * refuse their file as unsupported (2051) and the QuickTime writer refuses
 * to write (2051).  The AVI writer has its final behaviour: it writes
 * nothing and succeeds. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"

static int unsupported(void)
{
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

int __mvReadQT(mvStorage storage, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)resourceId;
    (void)out;
    return unsupported();
}

int __mvReadAvi(mvStorage storage, mvMovie *out)
{
    (void)storage;
    (void)out;
    return unsupported();
}

int __mvReadMPEG1(mvStorage storage, int flags, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)out;
    return unsupported();
}

int __mvWriteQT(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    (void)movie;
    (void)storage;
    (void)fm;
    return unsupported();
}

int __mvWriteAvi(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    (void)movie;
    (void)storage;
    (void)fm;
    return 0;
}
