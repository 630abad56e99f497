/* The locks that a read of a track holds: an image track's play lock, an
 * audio track's sound lock (movie/playback/engine.c gives the order of all
 * the locks the library takes). */
#include "movie/media/media_tracks.h"

#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

void _mvT_LockReads(mvTrack t, int on)
{
    if (__mvT_GetMedium(t) == MV_MEDIUM_IMAGE)
        __mvIT_LockPlay(t, on);
    else if (__mvT_GetMedium(t) == MV_MEDIUM_AUDIO)
        _mvAT_LockSound(t, on);
}

/* Image tracks first, in the movie's order, then audio tracks: a thread
 * holding sound locks never waits for a picture's decode. */
static void lock_medium(mvMovie m, int medium, int on)
{
    int n = __mvMV_GetNumTracks(m);
    for (int i = 0; i < n; i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) == 0 && __mvT_GetMedium(t) == medium)
            _mvT_LockReads(t, on);
    }
}

void _mvMV_LockReads(mvMovie m, int on)
{
    if (m == NULL)
        return;
    if (on) {
        lock_medium(m, MV_MEDIUM_IMAGE, 1);
        lock_medium(m, MV_MEDIUM_AUDIO, 1);
    } else {
        lock_medium(m, MV_MEDIUM_AUDIO, 0);
        lock_medium(m, MV_MEDIUM_IMAGE, 0);
    }
}
