/* Optimizing a movie: copying it into an empty movie so that each picture
 * follows the sound that plays with it. */
#include "movie/model/edit_at_time.h"
#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

/* Builds an interleaved copy of a movie in an empty one. A QuickTime source goes through one
   whole-length timed copy, while for other formats mvOptimize adds matching tracks and then
   pastes, for each image frame, its audio before the picture. Audio left after the last picture
   follows at the end. Failures set the library's error number and return -1. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static mvTrack first_of(mvMovie m, int medium)
{
    mvTrack t = NULL;
    for (int i = 0; i < __mvMV_GetNumTracks(m); i++)
        if (__mvMV_FindTrackByIndex(m, i, &t) == 0 && __mvT_GetMedium(t) == medium)
            return t;
    return NULL;
}

int mvOptimize(mvMovie src, mvMovie dst)
{
    if (!__mvIsMovieHandle(src))
        return fail(MV_ERR_BAD_ID);
    if (__mvMV_IsReadOnly(src))
        return fail(MV_ERR_READ_ONLY);
    if (!__mvIsMovieHandle(dst))
        return fail(MV_ERR_BAD_ID);
    if (__mvMV_GetMovieFormat(src) == MV_FORMAT_QT) {
        int32_t ts = __mvMV_GetTimeScale(src);
        return mvCopyMovieAtTime(src, 0, __mvMV_GetDuration(src, ts), ts, dst, 0, 1, 0, 1);
    }
    mvTrack image = first_of(src, MV_MEDIUM_IMAGE);
    mvTrack audio = first_of(src, MV_MEDIUM_AUDIO);
    if (first_of(dst, MV_MEDIUM_IMAGE) || first_of(dst, MV_MEDIUM_AUDIO))
        return fail(MV_ERR_OPTIMIZE_DEST);
    mvTrack toImage = NULL, toAudio = NULL;
    if (mvSetParams(dst, __mvMV_GetParams(src), NULL) != 0)
        return -1;
    if ((image && _mvMV_AddTrackLike(dst, image, &toImage) != 0) ||
        (audio && _mvMV_AddTrackLike(dst, audio, &toAudio) != 0))
        return -1;
    if (__mvMV_Write(src) != 0)
        return -1;
    if (__mvFM_EnsureDirSpace(dst->fileManager, src->dirSize) != 0)
        return -1;
    /* The source may be playing: its lengths are looked up under its
     * tracks' read locks, and the pastes read it under them. */
    int frames = image ? mvGetTrackLength(image) : 0;
    /* Audio keeps its frame numbers: a run of c frames at a in the source lands at a in the copy.
       The file order comes from the order of these pastes, so the audio paste must stay before the
       image paste. */
    for (int i = 0; i < frames; i++) {
        int a = 0, c = 0;
        if (audio) {
            __mvAudioForImageFrame(image, audio, i, &a, &c);
            if (c > 0 && mvPasteFrames(audio, a, c, toAudio, a) != 0)
                return -1;
        }
        if (mvPasteFrames(image, i, 1, toImage, i) != 0)
            return -1;
    }
    if (audio) {
        int s = 0;
        if (image)
            mvMapBetweenTracks(image, audio, frames, &s);
        /* Without an image track s stays 0, so the whole audio track is pasted in one piece. */
        int rest = mvGetTrackLength(audio) - s;
        if (rest > 0 && mvPasteFrames(audio, s, rest, toAudio, s) != 0)
            return -1;
    }
    /* Reached only when the pastes above have succeeded. */
    if (dmParamsSetInt(__mvMV_GetParams(dst), "OPTIMIZED", 1) != 0)
        return fail(MV_ERR_NO_MEMORY);
    return 0;
}
