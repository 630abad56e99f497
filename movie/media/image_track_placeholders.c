/* PLACEHOLDER stand-ins (weak) for the calls the image medium makes into
 * the format layers, until those define them: the native-format parameter
 * check and the MPEG-1 image track fail with 2051; the QuickTime check passes every list, and the OMF
 * Interchange media set-up has nothing to do while no storage carries an
 * OMF context. */
#include "movie/media/media_tracks.h"

#include "movie/model/errors.h"

static int unsupported(void)
{
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

__attribute__((weak)) int __mvCheckImageParamsXel3(mvParams *params)
{
    (void)params;
    return unsupported();
}

__attribute__((weak)) int __mvCheckImageParamsQT(mvParams *params)
{
    (void)params;
    return 0;
}

__attribute__((weak)) int __mvIT_MPEG1_Create(mvParams *params, mvParams *copy, mvTrack track)
{
    (void)params;
    (void)copy;
    (void)track;
    return unsupported();
}

__attribute__((weak)) int __mvIT_MPEG1_ReadRGBXImagePlay(mvTrack track, int frame, int *end,
                                                         void *player)
{
    (void)track;
    (void)frame;
    (void)player;
    if (end)
        *end = 1;
    return unsupported();
}

__attribute__((weak)) int __mvOMFI_CreateTrack(mvStorage storage, const char *compression,
                                               int width, int height, int bitsPerPixel,
                                               double rate, double spatialQuality,
                                               double temporalQuality, int bitrate,
                                               int keyDistance, int packing, int interlacing,
                                               int orientation)
{
    (void)storage, (void)compression, (void)width, (void)height, (void)bitsPerPixel;
    (void)rate, (void)spatialQuality, (void)temporalQuality, (void)bitrate;
    (void)keyDistance, (void)packing, (void)interlacing, (void)orientation;
    return 0;
}
