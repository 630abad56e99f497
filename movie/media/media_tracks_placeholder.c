/* PLACEHOLDER until the image track exists: its create function refuses
 * the medium (2010) and its frame reader has nothing to read (2010). */
#include "movie/media/media_tracks.h"

#include "movie/model/errors.h"
#include "movie/model/track_object.h"

static int no_medium(void)
{
    __mvSetErrno(MV_ERR_MEDIUM);
    return -1;
}

int __mvIT_Create(mvParams *params, mvParams *copy, mvTrack track)
{
    (void)params;
    (void)copy;
    (void)track;
    return no_medium();
}

int __mvIT_ReadRGBXImage(mvTrack track, int frame, int64_t bufferSize, void *buffer)
{
    (void)track;
    (void)frame;
    (void)bufferSize;
    (void)buffer;
    return no_medium();
}
