/* Frames between tracks. */
#include "movie/model/errors.h"
#include "movie/model/handles.h"
#include "movie/model/track_object.h"

#include <math.h>

int mvMapBetweenTracks(mvTrack from, mvTrack to, int frame, int *out)
{
    if (!__mvIsTrackHandle(from) || !__mvIsTrackHandle(to) || out == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    int length = mvGetTrackLength(to);
    double rf = __mvT_GetRate(from);
    double rt = __mvT_GetRate(to);
    *out = (int)trunc((double)frame / rf * rt + 0.5);
    if (length == -1)
        return 0;
    if (*out > length) {
        *out = length;
        __mvSetErrno(MV_ERR_FRAME_RANGE);
        return -1;
    }
    return 0;
}
