/* The stored byte order of audio samples, kept in one place for the
 * directory copies and the audio track. */
#include "movie/model/sample_directory.h"

#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

const char _mvDL_ByteOrderKey[] = "MV_AUDIO_BYTE_ORDER";

int _mvDL_HostSampleOrder(void)
{
    const uint16_t probe = 1;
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
    for (int64_t i = 0; i + width <= size; i += width)
        for (int a = 0, b = width - 1; a < b; a++, b--) {
            unsigned char c = bytes[i + a];
            bytes[i + a] = bytes[i + b];
            bytes[i + b] = c;
        }
}
