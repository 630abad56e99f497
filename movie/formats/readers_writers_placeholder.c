/* PLACEHOLDER until the format readers and writers exist: every reader
 * refuses its file as unsupported (2051) and the native and QuickTime
 * writers refuse to write (2051).  The AVI writer has its final behaviour:
 * it writes nothing and succeeds.  The OMF Interchange sniff answers 0: no
 * storage carries an OMFI context yet. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"

static int unsupported(void)
{
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

int __mvOMFI_isOMFIFile(mvStorage storage)
{
    (void)storage;
    return 0;
}

int __mvReadXel1(mvStorage storage, mvMovie *out)
{
    (void)storage;
    (void)out;
    return unsupported();
}

int __mvReadXel2(mvStorage storage, mvMovie *out)
{
    (void)storage;
    (void)out;
    return unsupported();
}

int __mvReadXel3(mvStorage storage, mvMovie *out)
{
    (void)storage;
    (void)out;
    return unsupported();
}

int __mvReadQT(mvStorage storage, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)resourceId;
    (void)out;
    return unsupported();
}

int __mvReadOMFI(mvStorage storage, mvMovie *out)
{
    (void)storage;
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

int __mvWriteXel3(mvMovie movie, mvStorage storage, mvFileManager *fm)
{
    (void)movie;
    (void)storage;
    (void)fm;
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
