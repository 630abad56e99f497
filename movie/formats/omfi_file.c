/* OMF Interchange movies: a storage opened through the toolkit plug-in holds
 * one.  The movie is read-only, with one image track per video media object;
 * frames are whole samples that the storage fetches through the plug-in. */
#include "movie/formats/file_formats.h"
#include "movie/formats/omfi_context.h"

#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <string.h>

/* More media objects than any movie file holds. */
#define MV_OMFI_MAX_MEDIA_OBJECTS 65536

/* Turns a storage whose plug-in context holds an open OMF Interchange file into a read-only movie.
   The reader walks the media objects by number, lets the plug-in describe each one into the
   context, and builds an image track for each video object. A track's directory gets one entry per
   sample, sized for the frame as it is handed out rather than as it is stored. Failures set an
   error and return -1, and a half-built movie is discarded, so the caller sees a whole movie or
   none. */
int __mvIsOMFIFile(mvStorage s)
{
    return __mvOMFI_isOMFIFile(s) ? 1 : 0;
}

/* The byte size of sample i as the reader hands it out. */
static int sample_size(const mvOmfiContext *c, const mvOmfiVideoInfo *info, int32_t i,
                       int32_t *size)
{
    const mvOmfiMediaDesc *d = &c->desc;
    int64_t bytes;
    if (d->compression == MV_OMFI_JPEG && info->sampleOffsets) {
        /* Sample i ends where sample i + 1 starts, so this reads one offset past i;
           add_video_track has checked that the table reaches that far. */
        int64_t L = (int64_t)info->sampleOffsets[i + 1] - info->sampleOffsets[i];
        if (L < 0)
            return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Inconsistent sample offsets\n");
        /* F is the number of JPEG images in the rebuilt frame and D how often the stored data is
           repeated in it: a single stored field is given out twice. */
        int64_t F = d->layout == MV_OMFI_LAYOUT_ONE_FIELD || d->layout == MV_OMFI_LAYOUT_TWO_FIELDS
                        ? 2
                        : 1;
        int64_t D = d->layout == MV_OMFI_LAYOUT_ONE_FIELD ? 2 : 1;
        /* Each image gets its own header, 6 more bytes and padding that depends on L. With L =
           1000, a full frame takes 1000 + 6 + 2 + 756 = 1764 bytes, one field shown twice takes
           2000 + 12 + 4 + 1512 = 3528, and two fields in one sample take 1000 + 12 + 0 + 1512 =
           2524. */
        bytes = D * L + 6 * F + D * ((L + 2 * F / D) % 4) + F * MV_OMFI_JPEG_HEADER;
    } else {
        bytes = (int64_t)info->frameSize;
        /* RGB is stored with 3 bytes per pixel and handed out with 4: a 640 x 480 frame grows from
           921600 to 1228800 bytes. */
        if (d->pixelFormat == MV_OMFI_PIXEL_RGB)
            bytes = bytes / 3 * 4;
    }
    /* The sums are done in 64 bits because doubling or widening can pass what the directory's
       32-bit size holds. */
    if (bytes < 0 || bytes > INT32_MAX)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Inconsistent sample size\n");
    *size = (int32_t)bytes;
    return 0;
}

static int image_params(const mvOmfiMediaDesc *d, int packing, mvParams *list)
{
    /* The descriptor counts the lines of one field for the field layouts, while the track shows
       the whole image: 24 lines become 48. */
    int height = d->height * (d->layout >= MV_OMFI_LAYOUT_ONE_FIELD ? 2 : 1);
    if (dmSetImageDefaults(list, d->width, height, packing) != 0)
        return -1;
    if (d->layout == MV_OMFI_LAYOUT_ONE_FIELD || d->layout == MV_OMFI_LAYOUT_TWO_FIELDS) {
        /* Only a two-field sample 720 pixels wide gets 1; other widths and the single repeated
           field get 2. */
        int interlacing = d->layout == MV_OMFI_LAYOUT_TWO_FIELDS && d->width == 720 ? 1 : 2;
        if (dmParamsSetEnum(list, "DM_IMAGE_INTERLACING", interlacing) != 0)
            return -1;
    }
    if (dmParamsSetFloat(list, "DM_IMAGE_RATE", (double)d->editRateNum / d->editRateDen) != 0 ||
        dmParamsSetString(list, "DM_IMAGE_COMPRESSION",
                          d->compression == MV_OMFI_JPEG ? "JPEG" : "Uncompressed Video") != 0 ||
        dmParamsSetEnum(list, "DM_IMAGE_ORIENTATION", 1100) != 0)
        return -1;
    return 0;
}

static int add_video_track(mvOmfiContext *c, mvMovie m, int32_t index)
{
    const mvOmfiMediaDesc *d = &c->desc;
    c->videoIndex = index;
    if (d->compression != MV_OMFI_UNCOMPRESSED && d->compression != MV_OMFI_JPEG)
        return _mvOMFI_Fail(MV_ERR_OMFI_FEATURE,
                            "OMF only supports uncompressed/JPEG compression scheme\n");
    /* 0 marks a pixel format without a packing here and is refused just below. */
    int packing = d->pixelFormat == MV_OMFI_PIXEL_RGB      ? 1001
                  : d->pixelFormat == MV_OMFI_PIXEL_YUV422 ? 1008
                                                           : 0;
    if (packing == 0)
        return _mvOMFI_Fail(MV_ERR_OMFI_FEATURE, "OMF only supports YUV422/RGB data\n");
    /* This must come before image_params, which divides by editRateDen, and before the rate serves
       as time scale and sample duration. */
    if (d->editRateNum <= 0 || d->editRateDen <= 0 || d->width <= 0 || d->height <= 0)
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Inconsistent media descriptor\n");
    c->ep.omfmSoftwareCodec(c->file, 0);
    if (d->compression == MV_OMFI_JPEG && _mvOMFI_BuildJPEGHeader(c) != 0)
        return -1;
    int32_t samples = c->ep.omfmGetNumSamples(c->file);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    /* Fetched after the sample count, since a record from the plug-in is valid only until the next
       call on the same file. */
    mvOmfiVideoInfo *info = c->ep.omfGetVideoInfoStruct(c->file);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    /* The offset table has sampleCount + 1 entries and the loop below reads up to index samples,
       so a smaller sampleCount would send sample_size past its end. */
    if (samples < 0 || info == NULL ||
        (d->compression == MV_OMFI_JPEG && info->sampleOffsets && info->sampleCount < samples))
        return _mvOMFI_Fail(MV_ERR_OMFI_TOOLKIT, "Inconsistent video information\n");

    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return _mvOMFI_Fail(MV_ERR_NO_MEMORY, "");
    mvTrack t = NULL;
    /* The public track add gives the directory its data-params entry 0: a
     * full copy of the track's parameters, compression name included. */
    int rc = image_params(d, packing, list) == 0 ? 0 : _mvOMFI_Fail(MV_ERR_NO_MEMORY, "");
    if (rc == 0)
        rc = mvAddTrack(m, MV_MEDIUM_IMAGE, list, NULL, &t);
    dmParamsDestroy(list);
    if (rc != 0)
        return -1;
    mvDirList *dl = __mvT_DirList(t);
    int ref = __mvDL_GetActiveDataRefIndex(t);
    /* Each sample lasts editRateDen units of a scale of editRateNum per second: at 30000/1001 a
       frame takes 1001 units. */
    for (int32_t i = 0; i < samples; i++) {
        int32_t size = 0;
        if (sample_size(c, info, i, &size) != 0 ||
            __mvDL_InitDirEntry(dl, 1, i, size, 0, 1, d->editRateDen, ref) != 0)
            return -1;
    }
    /* Directory and edit list count in the edit rate's units, so that a
     * track time maps onto the directory one to one. */
    if (__mvDL_SetTimeScale(dl, d->editRateNum) != 0 ||
        __mvEL_SetTimeScale(__mvT_EditList(t), d->editRateNum) != 0)
        return -1;
    return __mvT_UpdateLength(t) < 0 ? -1 : 0;
}

int __mvReadOMFI(mvStorage s, int flags, int resourceId, mvMovie *out)
{
    (void)flags;
    (void)resourceId;
    /* The storage's user data is the plug-in context; without one, or without an open file in it,
       this is no OMF movie. */
    mvOmfiContext *c = __mvS_GetUserData(s);
    if (c == NULL || c->file == NULL) {
        __mvSetErrno(MV_ERR_NOT_MOVIE);
        return -1;
    }
    int32_t count = c->ep.omfmGetNumMediaObjects(c->file);
    if (_mvOMFI_ToolkitFailed(c) != 0)
        return -1;
    /* Every media object is asked for its description: a count a damaged
     * file claims must not keep the reader busy for good. */
    if (count > MV_OMFI_MAX_MEDIA_OBJECTS)
        return _mvOMFI_Fail(MV_ERR_OMFI_FEATURE, "Too many media objects\n");
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return _mvOMFI_Fail(MV_ERR_NO_MEMORY, "");
    mvMovie m = NULL;
    if (mvSetMovieDefaults(list, MV_FORMAT_OMFI) != 0 || dmParamsSetEnum(list, "LOOP_MODE", 0) != 0 ||
        __mvMV_Create(s, list, NULL, &m) != 0) {
        dmParamsDestroy(list);
        return -1;
    }
    dmParamsDestroy(list);
    __mvMV_SetReadOnly(m, 1);
    for (int32_t i = 1; i <= count; i++) {
        int32_t kind = 0, word = 0;
        /* The descriptor lands in the context itself, where add_video_track, sample_size and the
           JPEG header builder read it; the next pass overwrites it. */
        c->ep.omfmGetNthMediaDesc(c->file, i, &kind, &c->desc, &word);
        if (_mvOMFI_ToolkitFailed(c) != 0)
            goto failed;
        /* Audio objects are passed over without a track and without failing the movie, unlike
           kinds the reader does not know. */
        if (kind == MV_OMFI_KIND_AUDIO)
            continue;
        if (kind != MV_OMFI_KIND_VIDEO) {
            _mvOMFI_Fail(MV_ERR_OMFI_FEATURE, "Unknown media kind\n");
            goto failed;
        }
        if (add_video_track(c, m, i) != 0)
            goto failed;
    }
    if (__mvMV_InitDone(m) != 0)
        goto failed;
    *out = m;
    return 0;

/* Reached only once m exists. Tracks added in earlier passes go with the movie, and *out stays
   untouched. */
failed:
    __mvMV_Discard(m);
    return -1;
}
