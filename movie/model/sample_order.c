/* The stored byte order of audio samples, kept in one place for the
 * directory copies and the audio track. */
#include "movie/model/sample_directory.h"

#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

#include <stdlib.h>
#include <string.h>

/* Decides, records and applies the byte order of stored audio samples. _mvDL_SettleSampleOrder
   writes the order into a params entry once, and _mvDL_StoredSamples later compares it with the
   host's order and swaps a copy when they differ. Params without the key count as being in the
   host's order. */
const char _mvDL_ByteOrderKey[] = "MV_AUDIO_BYTE_ORDER";

int _mvDL_HostSampleOrder(void)
{
    const uint16_t probe = 1;
    /* The byte at the lowest address is 1 on a little-endian host and 0 on a big-endian one. */
    return *(const unsigned char *)&probe ? MV_SAMPLES_LITTLE_ENDIAN : MV_SAMPLES_BIG_ENDIAN;
}

int _mvDL_SampleOrder(mvParams *p)
{
    return p && dmParamsIsPresent(p, _mvDL_ByteOrderKey) ? dmParamsGetEnum(p, _mvDL_ByteOrderKey)
                                                          : _mvDL_HostSampleOrder();
}

int _mvDL_SampleBytes(mvParams *p)
{
    int width = p && dmParamsIsPresent(p, "DM_AUDIO_WIDTH") ? dmParamsGetInt(p, "DM_AUDIO_WIDTH")
                                                            : 0;
    /* Rounds up to whole bytes, so 12 bits take 2; without a width the answer is 0. */
    return (width + 7) / 8;
}

int _mvDL_ForeignSampleOrder(mvParams *p)
{
    return p && _mvDL_SampleBytes(p) > 1 && _mvDL_SampleOrder(p) != _mvDL_HostSampleOrder();
}

int _mvDL_StoresBigEndian(mvMovie movie)
{
    int f = __mvMV_GetMovieFormat(movie);
    return f >= MV_FORMAT_XEL1 && f <= MV_FORMAT_QT;
}

void _mvDL_SwapSamples(unsigned char *bytes, int64_t size, int width)
{
    /* A partial sample at the end stays as it is: with width 2 and size 7, the last byte is
       untouched. The width must be above 0 or the loop would not advance. */
    for (int64_t i = 0; i + width <= size; i += width)
        for (int a = 0, b = width - 1; a < b; a++, b--) {
            unsigned char c = bytes[i + a];
            bytes[i + a] = bytes[i + b];
            bytes[i + b] = c;
        }
}

int _mvDL_SettleSampleOrder(mvDirList *dir, int index)
{
    mvParams *p = __mvDL_GetDataParamsByIndex(dir, index);
    if (p == NULL || dmParamsIsPresent(p, _mvDL_ByteOrderKey))
        return 0;
    /* Chunks already stored with the entry are in the host's order. */
    int used = 0;
    for (int i = 0; i < dir->count && !used; i++)
        used = dir->entries[i].paramsIndex == index;
    int order = !used && _mvDL_StoresBigEndian(__mvT_GetMovie(dir->track))
                    ? MV_SAMPLES_BIG_ENDIAN
                    : _mvDL_HostSampleOrder();
    if (dmParamsSetEnum(p, _mvDL_ByteOrderKey, order) != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    return 0;
}

unsigned char *_mvDL_StoredSamples(mvParams *p, const void *samples, int64_t size)
{
    /* Asks for at least one byte, so NULL means failure even for an empty chunk. The caller frees
       the copy. */
    unsigned char *copy = malloc((size_t)(size > 0 ? size : 1));
    if (copy == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return NULL;
    }
    if (size > 0)
        memcpy(copy, samples, (size_t)size);
    if (_mvDL_ForeignSampleOrder(p))
        _mvDL_SwapSamples(copy, size, _mvDL_SampleBytes(p));
    return copy;
}
