/* QuickTime movies: telling them by a resource fork that holds a movie or
 * by their first atom, and the settings new image tracks may have (the
 * reader is quicktime_read.c, the writer quicktime_write.c). */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

int __mvIsQTFork(mvStorage s)
{
    return __mvS_Dual_Fork(s) && __mvS_Fork_Has_moov(s);
}

int __mvIsQTFile(const unsigned char *head, size_t n)
{
    if (n < 8)
        return 0;
    return __mvFourCCEqual((const char *)head + 4, "moov") ||
           __mvFourCCEqual((const char *)head + 4, "mdat");
}

int64_t _mvQT_PictureEditLength(mvDirList *dl, int64_t start, int64_t length, int32_t movieScale)
{
    int32_t scale = (int32_t)__mvDL_GetTimeScale(dl);
    int64_t d = mvConvertTime(length, movieScale, scale), end;
    if (d <= 0 || __builtin_add_overflow(start, d, &end) || start < 0 ||
        end >= __mvDL_GetDuration(dl))
        return d;
    int i = __mvDL_TimeToDataIndex(dl, end);
    int64_t frameStart = __mvDL_DataIndexToTime(dl, i), frameLength = 0;
    if (i < 0 || frameStart < 0 || frameStart == end ||
        __mvDL_DirEntry(dl, i, NULL, NULL, NULL, &frameLength) != 0)
        return d;
    int64_t frameEnd = frameStart + frameLength;
    return mvConvertTime(length + 1, movieScale, scale) > frameEnd - start ? frameEnd - start : d;
}

float _mvQT_EditRate(uint32_t fixed)
{
    return (float)((int32_t)fixed / 65536.0);
}

int64_t _mvQT_EditLength(mvDirList *dl, int picture, int64_t length, int64_t mediaTime,
                         float rate, int32_t movieScale)
{
    int32_t mediaScale = (int32_t)__mvDL_GetTimeScale(dl);
    /* A picture edit that ends a little short of a frame's end plays that
     * frame whole. */
    int64_t d = picture && rate == 1.0f && mediaTime >= 0
                    ? _mvQT_PictureEditLength(dl, mediaTime, length, movieScale)
                    : mvConvertTime(length, movieScale, mediaScale);
    /* Edits are lengths in the movie's unit, rounded.  A track plays no
     * further than its media: an edit that runs past the media's end ends
     * there, and one that starts at or past it plays nothing.  A picture
     * edit that stops short of the media's end by less than one unit of
     * the movie was written for the whole media: it plays the last frame
     * too. */
    if (mediaTime >= 0 && rate > 0.0f) {
        int64_t media = __mvDL_GetDuration(dl);
        if (mediaTime >= media)
            return -1;
        double most = floor((double)(media - mediaTime) / rate);
        double unit = (double)mediaScale / (double)movieScale;
        if ((double)d > most || (picture && most - (double)d < unit))
            d = (int64_t)most;
    }
    return d;
}

int _mvQT_CheckSoundRate(double rate)
{
    if (rate >= 0.0 && rate < 65536.0)
        return 0;
    __mvSetErrorDetail("a QuickTime sound description holds rates below 65536 Hz, not %.0f Hz",
                       rate);
    __mvSetErrno(MV_ERR_PARAM_RANGE);
    return -1;
}

/* Image parameters of a new QuickTime track */

static int refuse_scheme(const char *detail)
{
    __mvSetErrno(MV_ERR_IMAGE_PARAMS);
    __mvSetErrorDetail("%s", detail);
    printf("error detail: %s\n", detail);
    return -1;
}

static int default_enum(mvParams *p, const char *name, int value)
{
    return dmParamsIsPresent(p, name) ? 0 : dmParamsSetEnum(p, name, value);
}

int __mvCheckImageParamsQT(mvParams *p)
{
    if (!dmParamsIsPresent(p, "DM_IMAGE_COMPRESSION") &&
        dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video") != 0)
        goto no_memory;
    const char *scheme = dmParamsGetString(p, "DM_IMAGE_COMPRESSION");
    if (scheme == NULL)
        scheme = "";
    int rc;
    if (!strcmp(scheme, "Apple Animation") || !strcmp(scheme, "Apple Compact Video") ||
        !strcmp(scheme, "Apple Video") || !strcmp(scheme, "Indeo Video")) {
        rc = dmParamsSetEnum(p, "DM_IMAGE_PACKING", 1090) |
             dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100);
    } else if (!strcmp(scheme, "JPEG")) {
        rc = dmParamsSetEnum(p, "DM_IMAGE_PACKING", 1008) |
             dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100);
    } else if (!strcmp(scheme, "MVC1") || !strcmp(scheme, "MVC2") || !strcmp(scheme, "RLE") ||
               !strcmp(scheme, "RLE24")) {
        rc = default_enum(p, "DM_IMAGE_PACKING", 1001) |
             default_enum(p, "DM_IMAGE_ORIENTATION", 1101);
    } else if (!strcmp(scheme, "Uncompressed Video")) {
        rc = default_enum(p, "DM_IMAGE_PACKING", 1090);
        int packing = dmParamsGetEnum(p, "DM_IMAGE_PACKING");
        rc |= packing == 1090 || packing == 1091 ? dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100)
                                                 : default_enum(p, "DM_IMAGE_ORIENTATION", 1101);
    } else {
        return refuse_scheme("Unsupported compression format for Quicktime file format\n");
    }
    if (rc != 0)
        goto no_memory;
    if (strcmp(scheme, "JPEG") != 0 && dmParamsIsPresent(p, "DM_IMAGE_INTERLACING") &&
        dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 0) != 0)
        goto no_memory;
    if (!dmParamsIsPresent(p, "DM_IMAGE_WIDTH") || !dmParamsIsPresent(p, "DM_IMAGE_HEIGHT")) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        return -1;
    }
    int width = dmParamsGetInt(p, "DM_IMAGE_WIDTH"), height = dmParamsGetInt(p, "DM_IMAGE_HEIGHT");
    if (width % 4 != 0 || height % 4 != 0) {
        if (!strcmp(scheme, "Apple Video"))
            return refuse_scheme("QT_VIDEO requires that image size be a multiple of 4");
        if (!strcmp(scheme, "Apple Compact Video"))
            return refuse_scheme("Compact Video requires that image size be a multiple of 4");
    }
    if (!strcmp(scheme, "Apple Animation") && !dmParamsIsPresent(p, "MV_IMAGE_CSIZE") &&
        dmParamsSetInt(p, "MV_IMAGE_CSIZE", 24) != 0)
        goto no_memory;
    return 0;

no_memory:
    __mvSetErrno(MV_ERR_NO_MEMORY);
    return -1;
}
