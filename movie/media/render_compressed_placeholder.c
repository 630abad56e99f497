/* PLACEHOLDER until the movie renderers exist: each is weak and refuses
 * with 2051, so that the media that provide them replace these without
 * further change. */
#include "movie/media/media_tracks.h"

#include "movie/model/errors.h"

static int not_yet(void)
{
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

__attribute__((weak)) int __mvMV_RenderToGL(mvMovie movie, int64_t time, int32_t timeScale,
                                            int play)
{
    (void)movie;
    (void)time;
    (void)timeScale;
    (void)play;
    return not_yet();
}

__attribute__((weak)) int __mvMV_RenderToImageBuffer(mvMovie movie, int64_t time,
                                                     int32_t timeScale, void *buffer,
                                                     mvParams *format)
{
    (void)movie;
    (void)time;
    (void)timeScale;
    (void)buffer;
    (void)format;
    return not_yet();
}
