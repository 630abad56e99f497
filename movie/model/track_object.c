/* Track object: parameters, owning movie, sample directory. */
#include "movie/model/track_object.h"

#include "movie/model/errors.h"

#include <stddef.h>

mvParams *__mvT_GetParams(mvTrack track)
{
    return track ? track->params : NULL;
}

int __mvT_SetParams(mvTrack track, mvParams *params, mvParams *copy)
{
    if (track == NULL)
        return 0;
    if (track->ops.SetParams == NULL) {
        __mvSetErrno(MV_ERR_MEDIUM);
        return -1;
    }
    return track->ops.SetParams(track, params, copy);
}

mvMovie __mvT_GetMovie(mvTrack track)
{
    return track ? track->movie : NULL;
}

struct mvDirListRec *__mvT_DirList(mvTrack track)
{
    return track ? track->dirList : NULL;
}

int __mvT_GetPreferredTimeScale(mvTrack track)
{
    if (track == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    if (track->ops.GetPreferredTimeScale == NULL) {
        __mvSetErrno(MV_ERR_UNDEFINED_OP);
        return -1;
    }
    return track->ops.GetPreferredTimeScale(track);
}
