/* The audio track of MPEG-1 movies: sample frames decoded straight from
 * the file as 16-bit host-order samples; during playback the decoder
 * runs at its cheapest whenever the sound is not heard. */
#include "movie/media/mpeg1_tracks.h"

#include "movie/media/pcm_convert.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "movie/model/userparams.h"
#include "movie/playback/player.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Decodes the sound of an MPEG-1 movie on request and hands it out as stored, converted, or as
   silence. Plain reads, playback reads and renders each take the track's lock and then run a
   function that expects it held, because they share one decoder, its place in the stream and the
   conversion buffers. They meet in decode, which sets the bandwidth and the frame range before the
   decoder is fed from the file. Creation checks the caller's parameters against the stream and may
   run through it once for its length; otherwise reads report how far they got. */
enum { TWOS = 401, UNSIGNED = 402 };
/* Bandwidth code of the cheapest decoding, for sound nobody hears (the
 * decoder only counts frames then). */
enum { QUIET_BANDWIDTH = 3 };
/* Sample frames of one MPEG audio frame (layers II and III). */
enum { PRESCAN_STEP = 1152 };

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static mvMPEG1AudioData *media(mvTrack t)
{
    return (mvMPEG1AudioData *)t->pTrackMediaData;
}

/* The decoder code of a movie's audio bandwidth (its open flags masked
 * with 0x60000). */
static int bandwidth_code(int movieBandwidth)
{
    /* Gives 0, 1 or 2 and never QUIET_BANDWIDTH, so sound that is to be heard is not decoded at
       the counting-only setting. */
    switch (movieBandwidth) {
    case 0x60000:
        return 0;
    case 0x40000:
        return 1;
    default:
        return 2;
    }
}

/* count sample frames from first into target at a bandwidth code. */
static int decode(mvTrack t, int bandwidth, int first, int count, void *target, mvMPEG1Result *r)
{
    mvMPEG1AudioData *ad = media(t);
    /* Both are set on every call: playback switches between the quiet code and the track's own, so
       the decoder may still hold the other one. */
    if (__mvCD_MPEG1Audio_SetBandwidth(ad->codec, bandwidth) != 0 ||
        __mvCD_MPEG1Audio_SetFrames(ad->codec, first, count) != 0)
        return -1;
    /* An empty request feeds nothing. It reports the place already known, so a caller that stores
       r.reached leaves nextFrame where it was. */
    if (count <= 0) {
        r->finished = 1;
        r->end = 0;
        r->reached = ad->nextFrame;
        return 0;
    }
    return __mvMPEG1_Feed(t, ad->codec, ad->fileSize, count, target, r);
}

/* Operations */

/* Read by the engine's threads and the application's without a lock of
 * the track: under the lock of the parameter lists. */
static double get_rate(mvTrack t)
{
    _mvP_LockParams(1);
    double r = dmParamsGetFloat(t->params, "DM_AUDIO_RATE");
    _mvP_LockParams(0);
    return r;
}

static int render_methods(mvTrack t)
{
    (void)t;
    return 2;
}

/* Creation installs this as soon as the media data is attached, so it has to cope with a
   half-built track; buffers not yet made are NULL from calloc, which free accepts. It frees the
   track itself, so t is gone afterwards. */
static int destroy(mvTrack t)
{
    mvMPEG1AudioData *ad = media(t);
    if (t->movie)
        __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    if (ad) {
        free(ad->convert);
        free(ad->scratchA);
        free(ad->scratchB);
    }
    __mvDL_Destroy(t->dirList);
    dmParamsDestroy(t->params);
    if (ad) {
        dmParamsDestroy(ad->stored);
        __mvCD_Destroy(ad->codec);
        /* The lock lives inside ad and goes just before it; no thread may hold it or wait for it
           by now. */
        _mvTL_Destroy(&ad->lock);
        free(ad);
    }
    free(t);
    return 0;
}

/* With the track's lock held. */
static int read_locked(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvMPEG1AudioData *ad = media(t);
    if (count < 0 || (count > 0 && buffer == NULL))
        return fail(MV_ERR_BAD_ARG);
    /* Multiplied in 64 bits, so a large count can't wrap around and pass. With 4-byte sample
       frames, 1152 of them need 4608 bytes. */
    if (bufferSize < (int64_t)count * ad->frameSize)
        return fail(MV_ERR_BUFFER_SIZE);
    mvMPEG1Result r;
    if (decode(t, ad->bandwidth, first, count, buffer, &r) != 0)
        return -1;
    /* Stored before the end is reported, so a read that fails at the end of the stream still
       records the decoder's place and the length found. */
    ad->nextFrame = r.reached;
    /* An end met by a read from a negative frame is not passed on as the end of the stream. */
    if (__mvMPEG1_NoteLength(t, r.reached, r.end && first >= 0) != 0)
        return -1;
    /* Here the end is an error, while the playback read returns 0 with silence and sets *end. */
    return r.end ? fail(MV_ERR_FRAME_RANGE) : 0;
}

static int read_frames(mvTrack t, int first, int count, int64_t bufferSize, void *buffer)
{
    mvMPEG1AudioData *ad = media(t);
    _mvTL_Lock(&ad->lock);
    /* render_locked calls read_locked directly instead of this function, since it already holds
       the lock. */
    int rc = read_locked(t, first, count, bufferSize, buffer);
    _mvTL_Unlock(&ad->lock);
    return rc;
}

static int read_play_locked(mvTrack t, int first, int count, int64_t bufferSize, void *buffer,
                            int *end, void *player);

int __mvAT_MPEG1_Read2scompAudioPlay(mvTrack t, int first, int count, int64_t bufferSize,
                                     void *buffer, int *end, void *player)
{
    mvMPEG1AudioData *ad = media(t);
    /* Tested before locking, because the lock itself is in the media data. */
    if (ad == NULL)
        return fail(MV_ERR_BAD_ID);
    _mvTL_Lock(&ad->lock);
    int rc = read_play_locked(t, first, count, bufferSize, buffer, end, player);
    _mvTL_Unlock(&ad->lock);
    return rc;
}

/* With the track's lock held. */
static int read_play_locked(mvTrack t, int first, int count, int64_t bufferSize, void *buffer,
                            int *end, void *player)
{
    mvMPEG1AudioData *ad = media(t);
    if (ad == NULL)
        return fail(MV_ERR_BAD_ID);
    int dummy;
    /* With a place of its own to write to, the rest of the function can set *end without testing
       it. */
    if (end == NULL)
        end = &dummy;
    *end = 0;
    if (count < 0 || (count > 0 && buffer == NULL))
        return fail(MV_ERR_BAD_ARG);
    int64_t bytes = (int64_t)count * ad->frameSize;
    if (bufferSize < bytes)
        return fail(MV_ERR_BUFFER_SIZE);
    /* Before the start of the track there is only silence: the decoder is not touched and
       nextFrame stays. */
    if (first < 0) {
        *end = 1;
        memset(buffer, 0, (size_t)bytes);
        return 0;
    }
    /* Without a player (a caller playing the sound as it is) the speed
     * is 1. */
    const mvPlayer *p = player;
    double speed = p ? p->speed : 1.0;
    /* Playing backwards gives silence with *end left at 0, and the decoder keeps its place for
       when forward play resumes. */
    if (speed < 0.0) {
        memset(buffer, 0, (size_t)bytes);
        return 0;
    }
    mvMPEG1Result r;
    if (speed == 1.0) {
        /* A jump: the decoder is brought up to the new place first. */
        if (first > ad->nextFrame + 5) {
            /* Runs quietly over up to count frames just before first, stopping at frame 0. With
               nextFrame 0 and count 1024, first 10000 starts at 8976 and covers 1024 frames; first
               600 starts at 0 and covers 600. The stretch is never longer than count, so buffer
               can serve as scratch space until the real decoding overwrites it. */
            int from = first - count > 0 ? first - count : 0;
            if (decode(t, QUIET_BANDWIDTH, from, first - from < count ? first - from : count,
                       buffer, &r) != 0)
                return -1;
        }
        if (decode(t, ad->bandwidth, first, count, buffer, &r) != 0)
            return -1;
    } else {
        /* Not heard: the decoder only keeps its place. */
        if (decode(t, QUIET_BANDWIDTH, first, count, buffer, &r) != 0)
            return -1;
        /* The quiet setting only counts frames, so what is in buffer now is not sound. */
        memset(buffer, 0, (size_t)bytes);
    }
    *end = r.end;
    /* Kept up to date at other speeds too, so going back to speed 1.0 counts as a jump only if the
       place asked for really lies ahead. */
    ad->nextFrame = r.reached;
    if (__mvMPEG1_NoteLength(t, r.reached, r.end) != 0)
        return -1;
    /* A block that meets the end becomes silent as a whole, including frames decoded before the
       end. */
    if (r.end)
        memset(buffer, 0, (size_t)bytes);
    return 0;
}

static int render_locked(mvTrack t, mvAudioRenderArgs *a);

/* The player's sound of each frame and the application's renders. */
static int render_to_audio_buffer(mvTrack t, void *args)
{
    mvMPEG1AudioData *ad = media(t);
    _mvTL_Lock(&ad->lock);
    int rc = render_locked(t, args);
    _mvTL_Unlock(&ad->lock);
    return rc;
}

/* With the track's lock held. */
static int render_locked(mvTrack t, mvAudioRenderArgs *a)
{
    mvMPEG1AudioData *ad = media(t);
    /* Both counts are required, and they are zeroed next, so a render that fails later leaves them
       at 0. */
    if (a == NULL || a->outBytes == NULL || a->outFrames == NULL)
        return fail(MV_ERR_BAD_ARG);
    *a->outBytes = *a->outFrames = 0;
    /* The stream is decoded forwards only. */
    if (a->backward)
        return fail(MV_ERR_NOTHING_RENDERED);
    /* The movie's play volume is applied by the movie's renderer. */
    float volume = __mvT_GetPlayVolume(t);
    /* Silence is filled in without decoding, so nextFrame doesn't move. */
    if (volume == 0.0f)
        return __mvAT_FillSilentFrames(t, a->duration, a->timeScale, a->buffer, a->bufferSize,
                                       a->outBytes, a->outFrames, a->format, a->mixMode);
    double rate = get_rate(t);
    int64_t first = a->time, count = a->duration;
    /* Time and duration come in units of timeScale and are turned into sample frames, fractions
       cut off. At rate 44100 and timeScale 600, time 300 and duration 20 become frame 22050 and
       1470 frames. When the two are equal the integers are used as they are, with no rounding
       through double. */
    if (rate != (double)a->timeScale) {
        /* Needed only on this branch: creation refuses rates below 1, so a timeScale equal to the
           rate is positive. */
        if (a->timeScale <= 0)
            return fail(MV_ERR_BAD_ARG);
        first = (int64_t)((double)a->time * rate / (double)a->timeScale);
        count = (int64_t)((double)a->duration * rate / (double)a->timeScale);
    }
    /* Keeps the casts to int below exact and the byte count within INT32_MAX: at 4 bytes a frame,
       count may be at most 536870911. */
    if (first < 0 || first > INT32_MAX || count < 0 || count > INT32_MAX / ad->frameSize)
        return fail(MV_ERR_NOTHING_RENDERED);
    int64_t bytes = count * ad->frameSize;
    int convert = a->format != NULL && !__mvAT_CompareParams(a->format, ad->stored);
    /* Mixing has to go through the side buffer even when the formats agree, because decoding
       straight into the caller's buffer would overwrite the sound to be added to. A volume other
       than 1 is applied during the conversion as well. */
    if (convert || a->mixMode > 1 || volume != 1.0f) {
        int64_t written = 0;
        if (__mvAT_EnsureBuffer(&ad->convert, &ad->convertCapacity, bytes) != 0)
            return -1;
        /* The read fails when the range runs past the end of the stream, so such a render gives
           nothing, not the part before the end. */
        if (read_locked(t, (int)first, (int)count, ad->convertCapacity, ad->convert) != 0)
            return fail(MV_ERR_NOTHING_RENDERED);
        if (__mvAT_ConvertFrames(ad->convert, a->buffer, a->bufferSize, 0, bytes, &written, 0,
                                 ad->stored, a->format, a->mixMode, volume, &ad->scratchA,
                                 &ad->scratchB, &ad->scratchACapacity,
                                 &ad->scratchBCapacity) != 0)
            return -1;
        /* Frames are counted in the caller's format: 1470 stereo 16-bit frames are 5880 bytes as
           stored, but as mono 2940 bytes are written, again 1470 frames. The test below avoids
           dividing by a frame size of 0. */
        int64_t outSize = (int64_t)dmAudioFrameSize(a->format ? a->format : ad->stored);
        *a->outBytes = written;
        *a->outFrames = outSize > 0 ? written / outSize : 0;
        return 0;
    }
    if (a->bufferSize < bytes)
        return fail(MV_ERR_BUFFER_SIZE);
    if (read_locked(t, (int)first, (int)count, a->bufferSize, a->buffer) != 0)
        return fail(MV_ERR_NOTHING_RENDERED);
    *a->outBytes = bytes;
    *a->outFrames = count;
    return 0;
}

/* Creation */

static const mvTrackMediaOps mpeg1_audio_ops = {
    .GetRate = get_rate,
    .GetLength = __mvMPEG1_GetLength,
    .GetScannedLength = __mvMPEG1_GetScannedLength,
    .SetParams = __mvAT_SetParams,
    .RenderToAudioBuffer = render_to_audio_buffer,
    .GetRenderMethods = render_methods,
    .Destroy = destroy,
    .ReadFrames = read_frames,
};

/* Runs through the whole stream once at the cheapest bandwidth, where the
 * decoder counts the frames from their headers and decodes none: its
 * sample-frame count. */
static int prescan(mvTrack t, int *length)
{
    mvMPEG1AudioData *ad = media(t);
    void *scratch = malloc((size_t)PRESCAN_STEP * (size_t)ad->frameSize);
    if (scratch == NULL)
        return fail(MV_ERR_NO_MEMORY);
    mvMPEG1Result r = {0};
    int rc = 0;
    /* The bound keeps f + PRESCAN_STEP within int and ends the loop even if no end is reported. A
       stream of 3000 frames takes steps from 0, 1152 and 2304, the last one meeting the end. */
    for (int64_t f = 0; rc == 0 && f <= INT32_MAX - PRESCAN_STEP; f += PRESCAN_STEP) {
        rc = decode(t, QUIET_BANDWIDTH, (int)f, PRESCAN_STEP, scratch, &r);
        if (rc == 0 && r.end)
            break;
    }
    free(scratch);
    if (rc != 0)
        return -1;
    *length = r.reached;
    return 0;
}

/* A failure after the media data is attached returns -1 without freeing anything: the pieces stay
   on the track for its Destroy operation. copy may be NULL. */
int __mvAT_MPEG1_Create(mvParams *params, mvParams *copy, mvTrack t)
{
    static const char *const keys[] = {"DM_AUDIO_WIDTH", "DM_AUDIO_CHANNELS", "DM_AUDIO_FORMAT",
                                       "DM_AUDIO_RATE", "DM_AUDIO_COMPRESSION"};
    if (t->movie == NULL || !__mvMV_IsReadOnly(t->movie)) {
        __mvSetErrorDetail("cannot create a writable audio track");
        return fail(MV_ERR_MPEG1_FEATURE);
    }
    if (t->pTrackMediaData)
        fprintf(stderr, "WARNING: __mvAT_Create overwriting existing pTrackMediaData!!!!!\n");
    mvMPEG1AudioData *ad = calloc(1, sizeof *ad);
    if (ad == NULL)
        return fail(MV_ERR_NO_MEMORY);
    _mvTL_Init(&ad->lock);
    t->pTrackMediaData = ad;
    /* Set ahead of the full table so that a failure between here and there leaves a track that can
       be destroyed. */
    t->ops.Destroy = destroy;
    t->medium = MV_MEDIUM_AUDIO;
    ad->format = dmParamsGetEnum(params, "DM_AUDIO_FORMAT");
    ad->width = dmParamsGetInt(params, "DM_AUDIO_WIDTH");
    ad->channels = dmParamsGetInt(params, "DM_AUDIO_CHANNELS");
    double rate = dmParamsGetFloat(params, "DM_AUDIO_RATE");
    /* Written as a negation so that a NaN is refused too. The upper limit makes the cast to
       int32_t for the sample directory valid. */
    if (!(rate >= 1.0) || rate > 2147483647.0) {
        __mvSetErrorDetail("DM_AUDIO_RATE must be at least 1");
        return fail(MV_ERR_AUDIO_PARAMS);
    }
    if (__mvDL_Create(t, &t->dirList, t->fileManager, (int32_t)rate, __mvDL_AudioKeys, 5) != 0)
        return -1;
    if (dmParamsCreate(&t->params) != 0)
        return fail(MV_ERR_NO_MEMORY);
    /* Operations not named in the table are NULL, and Destroy stays the same function as before. */
    t->ops = mpeg1_audio_ops;
    t->readOnly = 1;
    if ((ad->format != TWOS && ad->format != UNSIGNED) || ad->width > 16 || ad->width < 1) {
        __mvSetErrorDetail("MPEG-1 audio must be 8 or 16 bits, two's complement or unsigned");
        return fail(MV_ERR_AUDIO_PARAMS);
    }
    if (dmParamsSetEnum(t->params, "DM_MEDIUM", MV_MEDIUM_AUDIO) != 0 ||
        dmParamsCreate(&ad->stored) != 0)
        return fail(MV_ERR_NO_MEMORY);
    /* Each key goes to the track's list, to stored, and to copy if there is one. stored keeps just
       these five and serves render_locked as the source format of its conversions. */
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        if (!dmParamsIsPresent(params, keys[i])) {
            __mvSetErrorDetail("param missing: %s", keys[i]);
            return fail(MV_ERR_AUDIO_PARAMS);
        }
        if (dmParamsCopyElem(params, keys[i], t->params) != 0 ||
            dmParamsCopyElem(params, keys[i], ad->stored) != 0 ||
            (copy && dmParamsCopyElem(params, keys[i], copy) != 0))
            return fail(MV_ERR_NO_MEMORY);
    }
    if (__mvAT_SetParams(t, params, copy) != 0)
        return -1;
    size_t frameSize = dmAudioFrameSize(t->params);
    /* A frame size of 0 must not get past here, as render_locked divides by it. */
    if (frameSize == 0 || frameSize > 64) {
        __mvSetErrorDetail("DM_AUDIO_CHANNELS is not valid");
        return fail(MV_ERR_AUDIO_PARAMS);
    }
    ad->frameSize = (int32_t)frameSize;

    if (__mvCD_Create(t->movie, dmParamsGetString(params, "DM_AUDIO_COMPRESSION"), 1, 1, 0, 0.0f,
                      0.0f, 0.0f, 0, 0, 0, 0, 0, &ad->codec) != 0)
        return -1;
    /* Also yields the file size that decode passes on with every feed. */
    if (__mvMPEG1_ReadHeader(t, ad->codec, 0, &ad->fileSize) != 0)
        return -1;
    /* The decoder writes the stream's own sample frames: the track must
     * describe them. */
    int32_t stream[4] = {4 /* channels */, 0, 5 /* width */, 0};
    /* The list holds pairs of key and value: the channels arrive in stream[1] and the width in
       stream[3]. */
    if (__mvCD_MPEG1_GetStreamParams(ad->codec, stream, 4) != 0)
        return -1;
    if (stream[1] != ad->channels || stream[3] != ad->width || ad->format != TWOS) {
        __mvSetErrorDetail("the stream holds %d-bit two's complement samples in %d channels",
                           (int)stream[3], (int)stream[1]);
        return fail(MV_ERR_AUDIO_PARAMS);
    }
    ad->bandwidth = bandwidth_code(__mvMV_GetAudioBandwidth(t->movie));
    if (__mvCD_MPEG1Audio_SetBandwidth(ad->codec, ad->bandwidth) != 0)
        return -1;
    ad->nextFrame = 0;
    /* Without a prescan the length goes in as -1 with 0 frames scanned, and later reads report
       what they reach through __mvMPEG1_NoteLength. */
    int length = -1, scanned = 0;
    if (__mvMV_GetPrescan(t->movie) == 1) {
        if (prescan(t, &length) != 0)
            return -1;
        scanned = length;
        /* The prescan leaves the decoder at the end of the stream. With nextFrame there, a first
           playback read from frame 0 is no jump ahead and skips the quiet run. */
        ad->nextFrame = length;
    }
    if (__mvMPEG1_SetLength(t, length, scanned) != 0)
        return -1;
    __mvMV_NeedsUpdate(t->movie, MV_UPDATE_HEADER);
    return 0;
}
