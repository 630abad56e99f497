/* A movie's sound over a time span in one caller format: the enabled audio
 * tracks mixed into the caller's buffer, the movie's play volume applied,
 * silence where no track has anything to give. */
#include "movie/media/media_tracks.h"
#include "movie/media/pcm_convert.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

#include <math.h>
#include <string.h>

/* Mixes in one pass over the tracks. A working format is settled once from the caller's keys and
   the first audio track, and each enabled audio track is then asked for the span in that format.
   The first track that yields sound overwrites the buffer and later ones add to it, with silence
   laid past the sound written so far before each addition. Volume is applied once, to the finished
   mix. Tracks with nothing to give are skipped and the earlier error number is put back; other
   failures end the render. */
enum { TWOS = 401, UNSIGNED = 402 };

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* bytes of silence in format p; unsigned samples rest at 0x7f and 0x7fff.
 * Unsigned silence of another width: 2051. */
static int fill_silence(void *buffer, int64_t bytes, mvParams *p)
{
    /* Returns before the format is looked at, so an empty or negative size succeeds even for an
       unsigned width that has no fill below. The mixing loop relies on this when the sound already
       reaches the end of the span. */
    if (bytes <= 0)
        return 0;
    int format = dmParamsGetEnum(p, "DM_AUDIO_FORMAT");
    int width = dmParamsGetInt(p, "DM_AUDIO_WIDTH");
    if (format != UNSIGNED) {
        memset(buffer, 0, (size_t)bytes);
    } else if (width == 8) {
        memset(buffer, 0x7f, (size_t)bytes);
    } else if (width == 16) {
        uint16_t *w = buffer;
        for (int64_t i = 0; i < bytes / 2; i++)
            w[i] = 0x7fff;
    } else {
        return fail(MV_ERR_UNSUPPORTED);
    }
    return 0;
}

/* The caller's four sample keys, each missing one taken from track t. */
static int working_list(mvParams *F, mvTrack t, mvParams **out)
{
    mvParams *W = NULL;
    if (dmParamsCreate(&W) != 0)
        return fail(MV_ERR_NO_MEMORY);
    int rc = 0;
/* The value is expanded in the else branch alone, so the track is asked just for the keys the
   caller left out. Once rc is nonzero the remaining keys are skipped. */
#define TAKE(key, setter, value)                                                         \
    if (rc == 0) {                                                                       \
        if (F && dmParamsIsPresent(F, key))                                              \
            rc = dmParamsCopyElem(F, key, W);                                            \
        else                                                                             \
            rc = setter(W, key, value);                                                  \
    }
    TAKE("DM_AUDIO_CHANNELS", dmParamsSetInt, mvGetAudioChannels(t));
    TAKE("DM_AUDIO_FORMAT", dmParamsSetEnum, mvGetAudioFormat(t));
    TAKE("DM_AUDIO_WIDTH", dmParamsSetInt, mvGetAudioWidth(t));
    TAKE("DM_AUDIO_RATE", dmParamsSetFloat, mvGetAudioRate(t));
#undef TAKE
    if (rc != 0) {
        dmParamsDestroy(W);
        return fail(MV_ERR_NO_MEMORY);
    }
    *out = W;
    return 0;
}

int __mvMV_RenderToAudioBuffer(mvMovie m, int64_t time, int64_t duration, int32_t ts,
                               int backward, int64_t bufferSize, int64_t *outBytes,
                               int64_t *outFrames, void *buffer, mvParams *F)
{
    if (m == NULL || outBytes == NULL || outFrames == NULL || buffer == NULL)
        return fail(MV_ERR_BAD_ARG);
    /* Kept so that the error of a skipped track does not show after a render that succeeds. */
    int kept = __mvGetErrno();
    if (backward != MV_FORWARD && backward != MV_BACKWARD)
        return fail(MV_ERR_BAD_ARG);
    if (!__mvMV_IsMPEG1(m)) {
        int64_t total = __mvMV_GetDuration(m, ts);
        /* With a total of 100, forward takes 0 to 99 and backward 1 to 100: the end is a start
           point only when playing backward. */
        if (backward == MV_FORWARD ? time < 0 || time >= total : time <= 0 || time > total)
            return fail(MV_ERR_TIME_RANGE);
    }
    mvTrack first;
    /* A disabled audio track is enough to pass: it still supplies missing format keys, and the
       render can then end in silence. */
    if (__mvMV_FindTrackByMedium(m, MV_MEDIUM_AUDIO, &first) != 0)
        return fail(MV_ERR_NO_TRACK);
    mvParams *W;
    if (working_list(F, first, &W) != 0)
        return -1;
    int64_t frameSize = (int64_t)dmAudioFrameSize(W);
    /* What the span takes in the working format, as far as the buffer
     * holds it. */
    double rate = dmParamsGetFloat(W, "DM_AUDIO_RATE");
    /* Rounded down to whole frames: rate 44100, duration 1 and scale 1000 give 44.1, so 44. */
    int64_t spanFrames = ts > 0 ? (int64_t)trunc(rate * (double)duration / (double)ts) : 0;
    if (spanFrames < 0)
        spanFrames = 0;

    *outBytes = *outFrames = 0;
    int rendered = 0;
    for (int i = 0; i < __mvMV_GetNumTracks(m); i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) != 0)
            continue;
        if (!__mvT_GetEnable(t) || __mvT_GetMedium(t) != MV_MEDIUM_AUDIO)
            continue;
        /* The first track that renders writes, the others add; what an
         * adding track reaches beyond the sound written so far must
         * already be silence. */
        if (rendered > 0) {
            /* For 16-bit mono, a span of 100 frames with 50 already written makes need 200, and
               bytes 100 to 199 are cleared. */
            int64_t need = spanFrames * frameSize;
            if (need > bufferSize)
                need = bufferSize;
            if (fill_silence((unsigned char *)buffer + *outBytes, need - *outBytes, W) != 0) {
                dmParamsDestroy(W);
                return -1;
            }
        }
        int64_t b = 0, f = 0;
        mvAudioRenderArgs args = {
            .time = time,
            .duration = duration,
            .timeScale = ts,
            .backward = backward,
            .bufferSize = bufferSize,
            .outBytes = &b,
            .outFrames = &f,
            .buffer = buffer,
            .format = W,
            .mixMode = rendered + 1,
        };
        if (__mvT_RenderToAudioBuffer(t, &args) != 0) {
            int e = __mvGetErrno();
            /* rendered stays as it is here, so if no track has sounded yet the next one still gets
               mix mode 1 and overwrites what the caller's buffer held. */
            if (e == MV_ERR_NOTHING_RENDERED || e == MV_ERR_UNDEFINED_OP) {
                __mvSetErrno(kept);
                continue;
            }
            dmParamsDestroy(W);
            return -1;
        }
        rendered++;
        /* The larger count wins, not the sum, because the tracks overlap from the start of the
           buffer: 50 and 100 frames report 100. */
        if (b > *outBytes)
            *outBytes = b;
        if (f > *outFrames)
            *outFrames = f;
    }

    float volume = __mvMV_GetPlayVolume(m);
    if (rendered > 0 && volume != 1.0f &&
        __mvAT_ScaleBuffer(buffer, *outFrames, W, volume) != 0) {
        dmParamsDestroy(W);
        return -1;
    }
    /* Silence is not cut to the buffer as a mix's fill is: 25 frames of 16-bit stereo need 100
       bytes, and a size of 99 is refused with both counts left at zero. */
    if (rendered == 0) {
        int64_t bytes = spanFrames * frameSize;
        if (bytes > bufferSize) {
            dmParamsDestroy(W);
            return fail(MV_ERR_BUFFER_SIZE);
        }
        if (fill_silence(buffer, bytes, W) != 0) {
            dmParamsDestroy(W);
            return -1;
        }
        *outFrames = spanFrames;
        *outBytes = bytes;
        __mvSetErrno(kept);
    }
    dmParamsDestroy(W);
    return 0;
}
