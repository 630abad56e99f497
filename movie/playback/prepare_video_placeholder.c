/* PLACEHOLDER until the movie renderers decode ahead: nothing is prepared,
 * and painting decodes the frame it draws.  Weak, so that the renderer's
 * own definition replaces it without further change. */
#include "movie/playback/player.h"

__attribute__((weak)) int __mvMV_PrepareVideo(mvMovie movie, int64_t time, int32_t timeScale)
{
    (void)movie;
    (void)time;
    (void)timeScale;
    return 0;
}
