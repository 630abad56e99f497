/* The format table, and telling a storage's format by its rows in order. */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "movie/model/storage.h"

#include <string.h>

/* The order of the rows is the order of the tests. */
static const mvFileFormatRow formats[] = {
    {.format = MV_FORMAT_OMFI, .name = "OMFI", .probeStorage = __mvIsOMFIFile,
     .read = __mvReadOMFI},
    {.format = MV_FORMAT_QT, .name = "QuickTime", .probeStorage = __mvIsQTFork,
     .probe = __mvIsQTFile, .read = __mvReadQT, .write = __mvWriteQT},
    {.format = MV_FORMAT_XEL1, .name = "Movie 1", .probe = __mvIsXel1File,
     .read = __mvReadXel1},
    {.format = MV_FORMAT_XEL2, .name = "Movie 2", .probe = __mvIsXel2File,
     .read = __mvReadXel2},
    {.format = MV_FORMAT_XEL3, .name = "Movie 3", .probe = __mvIsXel3File,
     .read = __mvReadXel3, .write = __mvWriteXel3},
    {.format = MV_FORMAT_MPEG1, .name = "MPEG-1", .probe = __mvIsMPEG1File,
     .read = __mvReadMPEG1},
    {.format = MV_FORMAT_AVI, .name = "AVI", .probe = __mvIsAviFile,
     .read = __mvReadAvi, .write = __mvWriteAvi},
};

enum { kFormatCount = sizeof formats / sizeof formats[0] };

const mvFileFormatRow *_mvFileFormatRow(mvFileFormat format)
{
    for (size_t i = 0; i < kFormatCount; i++)
        if (formats[i].format == format)
            return &formats[i];
    return NULL;
}

int __mvFourCCEqual(const char a[4], const char b[4])
{
    for (int i = 0; i < 4; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

/* Reads the first bytes of the storage, as many as there are up to the
 * buffer's size, and puts the storage back at its start; the error number
 * stays as it was. */
static size_t read_head(mvStorage s, unsigned char *head, size_t size)
{
    int saved = mvError;
    size_t got = 0;
    if (s->kind != MV_STORAGE_OMFI && __mvS_Seek(s, 0, 0, NULL) == 0) {
        while (got < size) {
            ssize_t r = s->amRead(s->handle, head + got, size - got);
            if (r <= 0)
                break;
            got += (size_t)r;
        }
    }
    __mvS_Seek(s, 0, 0, NULL);
    mvError = saved;
    return got;
}

/* The tests set no error: what a storage test's file operations leave (a
 * resource fork that is not there) is put back as it was. */
static int claims(const mvFileFormatRow *row, mvStorage s, const unsigned char *head, size_t n)
{
    if (row->probeStorage) {
        int saved = mvError;
        char detail[MV_ERROR_DETAIL_SIZE];
        memcpy(detail, __mvErrorDetail, sizeof detail);
        int yes = row->probeStorage(s);
        mvError = saved;
        memcpy(__mvErrorDetail, detail, sizeof detail);
        if (yes)
            return 1;
    }
    return row->probe && row->probe(head, n);
}

int __mvGetFileFormat(mvStorage s, mvFileFormat *format)
{
    if (s != NULL) {
        unsigned char head[MV_FORMAT_HEAD_SIZE];
        size_t n = read_head(s, head, sizeof head);
        for (size_t i = 0; i < kFormatCount; i++) {
            if (claims(&formats[i], s, head, n)) {
                *format = formats[i].format;
                return 0;
            }
        }
    }
    __mvErrorDetail[0] = '\0';
    __mvSetErrno(MV_ERR_NOT_MOVIE);
    return -1;
}
