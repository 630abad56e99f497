/* Format sniffing: the format tests in their order. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "movie/model/storage.h"

#include <string.h>

static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Reads n bytes at offset; 0 or -1, leaving the error number as it was. */
static int peek(mvStorage s, int64_t offset, unsigned char *buffer, size_t n)
{
    int saved = mvError;
    int rc = __mvS_Seek(s, offset, 0, NULL) == 0 && __mvS_Read(s, buffer, n) == 0 ? 0 : -1;
    mvError = saved;
    return rc;
}

static void rewind_storage(mvStorage s)
{
    int saved = mvError;
    __mvS_Seek(s, 0, 0, NULL);
    mvError = saved;
}

int __mvFourCCEqual(const char a[4], const char b[4])
{
    for (int i = 0; i < 4; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

int __mvIsOMFIFile(mvStorage s)
{
    return __mvOMFI_isOMFIFile(s) ? 1 : 0;
}

int __mvIsQTFile(mvStorage s)
{
    if (__mvS_Dual_Fork(s) && __mvS_Fork_Has_moov(s))
        return 1;
    unsigned char atom[8];
    if (peek(s, 0, atom, 8) != 0)
        return 0;
    if (__mvFourCCEqual((const char *)atom + 4, "moov") ||
        __mvFourCCEqual((const char *)atom + 4, "mdat")) {
        rewind_storage(s);
        return 1;
    }
    return 0;
}

static int native_magic(mvStorage s)
{
    unsigned char b[4];
    if (peek(s, 0, b, 4) != 0)
        return 0;
    uint32_t magic = be32(b);
    return magic == 0x4D4F5649u || magic == 0x00010400u;
}

static int native_short_version(mvStorage s, int version)
{
    unsigned char b[2];
    if (!native_magic(s) || peek(s, 4, b, 2) != 0)
        return 0;
    if (((int)b[0] << 8 | b[1]) != version)
        return 0;
    rewind_storage(s);
    return 1;
}

int __mvIsXel1File(mvStorage s)
{
    return native_short_version(s, 1);
}

int __mvIsXel2File(mvStorage s)
{
    return native_short_version(s, 2);
}

int __mvIsXel3File(mvStorage s)
{
    unsigned char b[4];
    if (!native_magic(s) || peek(s, 4, b, 4) != 0 || be32(b) != 3)
        return 0;
    rewind_storage(s);
    return 1;
}

int __mvIsMPEG1File(mvStorage s)
{
    unsigned char b[4];
    if (peek(s, 0, b, 4) != 0)
        return 0;
    rewind_storage(s);
    uint32_t w = be32(b);
    return w == 0x000001BAu || w == 0x000001B3u;
}

int __mvIsAviFile(mvStorage s)
{
    unsigned char b[12];
    if (peek(s, 0, b, 12) != 0)
        return 0;
    if (!__mvFourCCEqual((const char *)b, "RIFF") ||
        !__mvFourCCEqual((const char *)b + 8, "AVI "))
        return 0;
    rewind_storage(s);
    return 1;
}

int __mvGetFileFormat(mvStorage s, mvFileFormat *format)
{
    static const struct {
        int (*test)(mvStorage);
        mvFileFormat format;
    } tests[] = {
        {__mvIsOMFIFile, MV_FORMAT_OMFI}, {__mvIsQTFile, MV_FORMAT_QT},
        {__mvIsXel1File, MV_FORMAT_XEL1}, {__mvIsXel2File, MV_FORMAT_XEL2},
        {__mvIsXel3File, MV_FORMAT_XEL3}, {__mvIsMPEG1File, MV_FORMAT_MPEG1},
        {__mvIsAviFile, MV_FORMAT_AVI},
    };
    if (s != NULL) {
        for (size_t i = 0; i < sizeof tests / sizeof tests[0]; i++) {
            if (tests[i].test(s)) {
                *format = tests[i].format;
                return 0;
            }
        }
    }
    __mvSetErrno(MV_ERR_NOT_MOVIE);
    return -1;
}
