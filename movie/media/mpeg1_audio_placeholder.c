/* PLACEHOLDER until the MPEG-1 file tracks exist: their audio track is
 * weak here, refusing to be made (2051) and reading nothing (end of track,
 * 2051). */
#include "movie/media/media_tracks.h"

#include "movie/model/errors.h"

__attribute__((weak)) int __mvAT_MPEG1_Create(mvParams *params, mvParams *copy, mvTrack track)
{
    (void)params;
    (void)copy;
    (void)track;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

__attribute__((weak)) int __mvAT_MPEG1_Read2scompAudioPlay(mvTrack track, int first, int count,
                                                           int64_t bufferSize, void *buffer,
                                                           int *end, void *player)
{
    (void)track;
    (void)first;
    (void)count;
    (void)bufferSize;
    (void)buffer;
    (void)player;
    if (end)
        *end = 1;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}
