/* PLACEHOLDER stand-ins (weak) for the calls the image medium makes into
 * the MPEG-1 image track, until it defines them: they fail with 2051. */
#include "movie/media/media_tracks.h"

#include "movie/model/errors.h"

static int unsupported(void)
{
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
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
