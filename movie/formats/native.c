/* The native movie files, versions 1 to 3: telling them by their magic and
 * version.
 *
 * PLACEHOLDER until the native reader and writer exist: every reader
 * refuses its file as unsupported (2051) and the writer refuses to write
 * (2051). */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "okds/okbytes.h"

static int native_magic(const unsigned char *head, size_t n)
{
    if (n < 4)
        return 0;
    uint32_t magic = okGetBE32(head);
    return magic == 0x4D4F5649u || magic == 0x00010400u;
}

/* Versions 1 and 2 keep their number in 16 bits after the magic. */
static int native_short_version(const unsigned char *head, size_t n, int version)
{
    return native_magic(head, n) && n >= 6 && okGetBE16(head + 4) == version;
}

int __mvIsXel1File(const unsigned char *head, size_t n)
{
    return native_short_version(head, n, 1);
}

int __mvIsXel2File(const unsigned char *head, size_t n)
{
    return native_short_version(head, n, 2);
}

int __mvIsXel3File(const unsigned char *head, size_t n)
{
    return native_magic(head, n) && n >= 8 && okGetBE32(head + 4) == 3;
}

static int unsupported(void)
{
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

int __mvReadXel1(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)resourceId;
    (void)out;
    return unsupported();
}

int __mvReadXel2(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)resourceId;
    (void)out;
    return unsupported();
}

int __mvReadXel3(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)resourceId;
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
