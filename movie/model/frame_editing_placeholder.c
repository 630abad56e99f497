/* PLACEHOLDER until editing at a time exists: deleting frames is not
 * supported yet (2051). */
#include "movie/model/errors.h"

int mvDeleteFrames(mvTrack track, int first, int count)
{
    (void)track;
    (void)first;
    (void)count;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}
