/* PLACEHOLDER until the audio track exists: its create function refuses
 * the medium (2010) and its frame readers have nothing to read (2010).
 * The audio rate check has its final behaviour. */
#include "movie/media/media_tracks.h"

#include "movie/model/errors.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

static int no_medium(void)
{
    __mvSetErrno(MV_ERR_MEDIUM);
    return -1;
}

int __mvAT_Create(mvParams *params, mvParams *copy, mvTrack track)
{
    (void)params;
    (void)copy;
    (void)track;
    return no_medium();
}

int __mvAT_Read2scompAudio(mvTrack track, int first, int count, int64_t bufferSize,
                           void *buffer)
{
    (void)track;
    (void)first;
    (void)count;
    (void)bufferSize;
    (void)buffer;
    return no_medium();
}

int __mvAT_Read2scompAudioPlay(mvTrack track, int first, int count, int64_t bufferSize,
                               void *buffer, int *end, void *player)
{
    (void)track;
    (void)first;
    (void)count;
    (void)bufferSize;
    (void)buffer;
    (void)player;
    if (end)
        *end = 1;
    return no_medium();
}

int __mvAT_CheckRateParam(mvTrack track, mvParams *params)
{
    mvParams *first = __mvDL_GetDataParamsByIndex(__mvT_DirList(track), 0);
    if (first == NULL)
        return 0;
    if (dmParamsGetFloat(first, "DM_AUDIO_RATE") != dmParamsGetFloat(params, "DM_AUDIO_RATE")) {
        __mvSetErrno(2055);
        return -1;
    }
    return 0;
}
