/* The native movie files: telling versions 1 to 3 by their magic and
 * version, and reading versions 1 and 2 (version 3 is in native_v3.c).
 *
 * Versions 1 and 2 have a fixed 592-byte binary header and one 20-byte
 * index entry per frame, the frame's sound lying just before its image.
 * They are read only; saving such a movie writes version 3. */
#include "movie/formats/file_formats.h"
#include "movie/formats/native_format.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "okds/okbytes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Recognises native movie files from their first bytes and loads the two older versions into a
   movie object. Both old readers share one routine and differ by a flag that changes how a frame's
   sound size is understood. That routine reads header and index in sequence, checks them against
   the storage size, creates the movie, then fills the image track's directory and, if there is
   sound, the audio track's. The image pass must come first, because its range checks also cover
   the sound entries. Failures return -1, and the movie is handed out only once it is complete. */
static int native_magic(const unsigned char *head, size_t n)
{
    if (n < 4)
        return 0;
    uint32_t magic = okGetBE32(head);
    return magic == 0x4D4F5649u || magic == 0x00010400u;
}

/* Versions 1 and 2 keep their number in 16 bits after the magic. */
static int native_short_version(const unsigned char *head, size_t n, int version)
{
    /* The length test stands before the read, so a head of 4 or 5 bytes is refused without
       touching bytes 4 and 5. */
    return native_magic(head, n) && n >= 6 && okGetBE16(head + 4) == version;
}

int __mvIsXel1File(const unsigned char *head, size_t n)
{
    return native_short_version(head, n, 1);
}

int __mvIsXel2File(const unsigned char *head, size_t n)
{
    return native_short_version(head, n, 2);
}

/* The number fills 32 bits here, so the versions cannot be confused: after the magic, 00 00 00 03
   gives 0 when read as 16 bits, matching neither 1 nor 2. */
int __mvIsXel3File(const unsigned char *head, size_t n)
{
    return native_magic(head, n) && n >= 8 && okGetBE32(head + 4) == 3;
}

enum { OLD_HEADER = 592, OLD_INDEX_ENTRY = 20 };

/* Returns -1 so that a caller can set the error and leave in one statement. */
static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

typedef struct OldHeader {
    int width, height;
    double rate;
    int hasAudio;
    int32_t frames;
    int32_t compression;
    int32_t loopMode;
    float audioRate;
    int32_t audioBytes;
    int32_t channels;
} OldHeader;

/* Checks nothing itself: b must hold at least 72 bytes, and read_old judges the values afterwards. */
static void parse_header(const unsigned char *b, OldHeader *h)
{
    uint64_t rateBits = okGetBE64(b + 16);
    uint32_t audioRateBits = okGetBE32(b + 56);
    h->width = (int16_t)okGetBE16(b + 6);
    h->height = (int16_t)okGetBE16(b + 8);
    /* The bits are already in host order; copying them avoids reading an integer through a
       floating-point pointer. */
    memcpy(&h->rate, &rateBits, sizeof h->rate);
    /* A flag other than 1 counts as no sound, and the sound fields are then not checked. */
    h->hasAudio = (int16_t)okGetBE16(b + 24) == 1;
    h->frames = (int32_t)okGetBE32(b + 28);
    h->compression = (int32_t)okGetBE32(b + 32);
    h->loopMode = (int32_t)okGetBE32(b + 52);
    memcpy(&h->audioRate, &audioRateBits, sizeof h->audioRate);
    h->audioBytes = (int32_t)okGetBE32(b + 60);
    h->channels = (int32_t)okGetBE32(b + 68);
}

static int add_image_track(mvMovie m, const OldHeader *h, mvTrack *out)
{
    const char *scheme = _mvXelCompressionName(h->compression);
    if (scheme == NULL) {
        __mvSetErrorDetail("image compression code %d", (int)h->compression);
        return fail(MV_ERR_UNKNOWN_SCHEME);
    }
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    int rc = dmSetImageDefaults(list, h->width, h->height, 1001) == 0 &&
                     dmParamsSetFloat(list, "DM_IMAGE_RATE", h->rate) == 0 &&
                     dmParamsSetString(list, "DM_IMAGE_COMPRESSION", scheme) == 0
                 ? 0
                 : fail(MV_ERR_NO_MEMORY);
    /* The list is destroyed below whether or not the track was added. */
    if (rc == 0)
        rc = mvAddTrack(m, MV_MEDIUM_IMAGE, list, NULL, out);
    dmParamsDestroy(list);
    return rc;
}

static int add_audio_track(mvMovie m, const OldHeader *h, mvTrack *out)
{
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    /* The header gives the sample width in bytes and the track wants bits: 2 becomes 16. read_old
       has already limited the width to 1 to 4, so the product stays within 8 to 32. */
    int rc = dmSetAudioDefaults(list, h->audioBytes * 8, h->audioRate, h->channels) == 0
                 ? 0
                 : fail(MV_ERR_NO_MEMORY);
    if (rc == 0)
        rc = mvAddTrack(m, MV_MEDIUM_AUDIO, list, NULL, out);
    dmParamsDestroy(list);
    if (rc == 0) {
        mvParams *params = __mvT_GetParams(*out);
        /* The cast drops any fraction, so a rate of 22254.545 gives a time scale of 22254. */
        rc = __mvDL_SetTimeScale(__mvT_DirList(*out),
                                 (int32_t)dmParamsGetFloat(params, "DM_AUDIO_RATE"));
    }
    if (rc == 0)
        rc = _mvXelMarkBigEndianAudio(*out);
    return rc;
}

static int read_old(mvStorage s, int version1, mvMovie *out)
{
    unsigned char b[OLD_HEADER];
    unsigned char *index = NULL;
    mvParams *list = NULL;
    mvMovie m = NULL;
    mvTrack image = NULL, audio = NULL;
    OldHeader h;

    int64_t size = _mvXelStorageSize(s);
    if (size < 0 || __mvS_Seek(s, 0, 0, NULL) != 0)
        return -1;
    if (size < OLD_HEADER)
        return fail(MV_ERR_NOT_MOVIE);
    if (_mvXelRead(s, b, sizeof b) != 0)
        return -1;
    parse_header(b, &h);
    /* A movie without frames still has one index entry, so its index takes 20 bytes. */
    int32_t entries = h.frames > 0 ? h.frames : 1;
    /* Computed in 64 bits so that a huge count cannot wrap. This also bounds the allocation below
       by the size of the storage. */
    if (h.frames < 0 || (uint64_t)entries * OLD_INDEX_ENTRY > (uint64_t)(size - OLD_HEADER) ||
        (h.hasAudio && h.channels <= 0)) {
        __mvSetErrorDetail("bad frame count or channel count");
        return fail(MV_ERR_NOT_MOVIE);
    }
    /* Sound samples of 1 to 4 bytes at a rate that is a number above 0. */
    if (h.hasAudio && (h.audioBytes < 1 || h.audioBytes > 4 || !(h.audioRate > 0.0f) ||
                       !isfinite(h.audioRate))) {
        __mvSetErrorDetail("bad sound sample width or rate");
        return fail(MV_ERR_NOT_MOVIE);
    }

    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    /* Version 1 movies are given the version 2 format as well. */
    if (mvSetMovieDefaults(list, MV_FORMAT_XEL2) != 0 ||
        dmParamsSetEnum(list, "LOOP_MODE", h.loopMode) != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        goto failed;
    }
    if (__mvMV_Create(s, list, NULL, &m) != 0)
        goto failed;
    dmParamsDestroy(list);
    /* Cleared so that the failure path does not destroy the list a second time. */
    list = NULL;

    index = malloc((size_t)entries * OLD_INDEX_ENTRY);
    if (index == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        goto failed;
    }
    /* Continues where the header read stopped, so the position must still be at byte 592. */
    if (_mvXelRead(s, index, (size_t)entries * OLD_INDEX_ENTRY) != 0)
        goto failed;

    if (add_image_track(m, &h, &image) != 0)
        goto failed;
    for (int32_t i = 0; i < h.frames; i++) {
        const unsigned char *e = index + (size_t)i * OLD_INDEX_ENTRY;
        int32_t offset = (int32_t)okGetBE32(e);
        int32_t audioSize = (int32_t)okGetBE32(e + 4);
        int32_t imageSize = (int32_t)okGetBE32(e + 8);
        /* Added unsigned because signed overflow is undefined; a sum past the 32-bit signed range
           turns negative and is refused below. With offset 632 and 4000 bytes of sound, the image
           starts at 4632. */
        int32_t at = (int32_t)((uint32_t)offset + (uint32_t)audioSize);
        if (offset < 0 || audioSize < 0 || imageSize < 0 || at < 0) {
            __mvSetErrno(MV_ERR_NOT_MOVIE);
            goto failed;
        }
        /* The image starts where the sound ends, so this check keeps both inside the storage. */
        if ((int64_t)at + imageSize > size) {
            _mvXelEndsEarly(s, size, (int64_t)at + imageSize);
            goto failed;
        }
        if (__mvT_InitDirEntry(image, at, imageSize) != 0)
            goto failed;
    }
    __mvT_SetDisplayWidth(image, h.width);
    __mvT_SetDisplayHeight(image, h.height);
    __mvT_SetMatrix2dIdentity(image);

    if (h.hasAudio) {
        if (add_audio_track(m, &h, &audio) != 0)
            goto failed;
        int channels = dmParamsGetInt(__mvT_GetParams(audio), "DM_AUDIO_CHANNELS");
        /* The header's count was checked to be above 0, so the division below cannot be by zero. */
        if (channels <= 0)
            channels = h.channels;
        for (int32_t i = 0; i < h.frames; i++) {
            const unsigned char *e = index + (size_t)i * OLD_INDEX_ENTRY;
            int32_t offset = (int32_t)okGetBE32(e);
            int32_t audioSize = (int32_t)okGetBE32(e + 4);
            /* Version 1 sizes are divided by the channel count: 4000 stored bytes with 2 channels
               become 2000. The image position above still uses the undivided size. */
            if (version1)
                audioSize /= channels;
            if (__mvT_InitDirEntry(audio, offset, audioSize) != 0)
                goto failed;
        }
        __mvT_SetMatrix2dIdentity(audio);
    }

    /* For two frames this is 592 + 2 * 20 = 632, the first byte after the index. */
    int64_t position = OLD_HEADER + (int64_t)entries * OLD_INDEX_ENTRY;
    __mvMV_SetDirSize(m, (int)position);
    /* Sound sets the movie's time scale when present, otherwise the image track does. */
    __mvMV_SetTimeScale(m, __mvT_GetTimeScale(audio ? audio : image));
    __mvMV_SetMatrix2dIdentity(m);
    int rect[4];
    /* Without a bounding rectangle the movie keeps the one it has; this is not treated as a
       failure. */
    if (__mvMV_GetBoundingRect(m, rect) == 0)
        __mvMV_SetRect(m, rect);
    if (__mvMV_InitDone(m) != 0)
        goto failed;
    free(index);
    *out = m;
    return 0;

failed:
    /* Reached once the parameter list has been created; earlier failures return directly, having
       nothing to release. The caller's *out is left untouched. */
    __mvMV_Discard(m);
    dmParamsDestroy(list);
    free(index);
    return -1;
}

/* A nonzero version1 selects the division of sound sizes by the channel count. */
int __mvReadXelOld(mvStorage storage, int version1, mvMovie *out)
{
    return read_old(storage, version1, out);
}

int __mvReadXel1(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)flags;
    (void)resourceId;
    return __mvReadXelOld(storage, 1, out);
}

int __mvReadXel2(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)flags;
    (void)resourceId;
    return __mvReadXelOld(storage, 0, out);
}
