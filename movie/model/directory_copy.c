/* Copying chosen entries of one sample directory to the end of another:
 * data-params entries are matched so that equal formats share one,
 * durations are converted without drift, and the bytes are either shared
 * through a data reference or copied into the destination's file. */
#include "movie/model/sample_directory.h"

#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/movie_object.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <stdlib.h>
#include <string.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

static int is_audio(mvParams *p)
{
    return dmParamsIsPresent(p, "DM_MEDIUM") && dmParamsGetEnum(p, "DM_MEDIUM") == MV_MEDIUM_AUDIO;
}

/* Chunks of multi-byte little-endian samples going into a movie file that
 * stores sound big-endian. */
static int needs_swap(mvParams *p, mvDirList *dst)
{
    return is_audio(p) && _mvDL_SampleBytes(p) > 1 &&
           _mvDL_SampleOrder(p) == MV_SAMPLES_LITTLE_ENDIAN &&
           _mvDL_StoresBigEndian(__mvT_GetMovie(dst->track));
}

int __mvDL_KeyValuesEqual(mvParams *a, mvParams *b, const mvDirKey *key, int wholeFloats)
{
    switch (key->type) {
    case MV_KEY_ENUM: return dmParamsGetEnum(a, key->name) == dmParamsGetEnum(b, key->name);
    case MV_KEY_INT: return dmParamsGetInt(a, key->name) == dmParamsGetInt(b, key->name);
    case MV_KEY_STRING: {
        const char *x = dmParamsGetString(a, key->name), *y = dmParamsGetString(b, key->name);
        return x && y ? strcmp(x, y) == 0 : x == y;
    }
    case MV_KEY_FLOAT: {
        double x = dmParamsGetFloat(a, key->name), y = dmParamsGetFloat(b, key->name);
        return wholeFloats ? (int64_t)x == (int64_t)y : x == y;
    }
    default: return 0;
    }
}

static int params_match(const mvDirList *src, mvParams *from, int order, mvParams *to)
{
    for (int k = 0; k < src->numKeys; k++)
        if (!__mvDL_KeyValuesEqual(from, to, &src->keys[k], 1))
            return 0;
    return !is_audio(from) || order == _mvDL_SampleOrder(to);
}

/* The destination entry for source entry p, made when none matches; with
 * swap the samples arrive big-endian. */
static int map_params(mvDirList *src, mvDirList *dst, int p, int swap)
{
    mvParams *from = src->params[p];
    int order = swap ? MV_SAMPLES_BIG_ENDIAN : _mvDL_SampleOrder(from);
    /* An entry no chunk uses yet stores sound in this file's order. */
    for (int j = 0; is_audio(from) && j < dst->paramsCount; j++)
        if (_mvDL_SettleSampleOrder(dst, j) != 0)
            return -1;
    for (int j = 0; j < dst->paramsCount; j++)
        if (params_match(src, from, order, dst->params[j]))
            return j;
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return -1;
    if (dmParamsCopyAllElems(from, list) != 0 ||
        (swap && dmParamsSetEnum(list, _mvDL_ByteOrderKey, MV_SAMPLES_BIG_ENDIAN) != 0)) {
        dmParamsDestroy(list);
        return -1;
    }
    int index = __mvDL_AddDataParamsEntry(dst, list);
    if (index < 0)
        dmParamsDestroy(list);
    return index;
}

/* The selection of every entry of src, one value each in selection. */
static mvDirSelection whole(const mvDirList *src, const int *selection)
{
    return (mvDirSelection){selection, 0, src->count};
}

/* Whether source entry i (within the selection's entries) is chosen. */
static int chosen(mvDirList *src, const mvDirSelection *sel, int i)
{
    src->walked++;
    return sel->marks[i - sel->first] >= 0;
}

static int params_map(mvDirList *src, mvDirList *dst, const mvDirSelection *sel, int *map,
                      int withData)
{
    for (int p = 0; p < src->paramsCount; p++)
        map[p] = -2;   /* unused */
    for (int i = sel->first; i < sel->first + sel->count; i++) {
        int p = src->entries[i].paramsIndex;
        if (chosen(src, sel, i) && p >= 0 && p < src->paramsCount)
            map[p] = -1;
    }
    for (int p = 0; p < src->paramsCount; p++) {
        if (map[p] == -2) {
            map[p] = -1;
            continue;
        }
        int swap = withData && needs_swap(src->params[p], dst);
        map[p] = map_params(src, dst, p, swap);
    }
    return 0;
}

int __mvDL_CopyParamsBetweenDirLists(mvDirList *src, mvDirList *dst, const int *selection,
                                     int *map)
{
    if (src == NULL || dst == NULL || selection == NULL || map == NULL)
        return fail(MV_ERR_BAD_ARG);
    mvDirSelection sel = whole(src, selection);
    return params_map(src, dst, &sel, map, 0);
}

/* Durations of a run of adjacent entries: each the conversion of the run so
 * far less what was handed out, at least 1. */
typedef struct {
    int previous;           /* source index of the last copied entry */
    int64_t sourceSum;
    int64_t handedOut;
} Run;

static int64_t run_duration(Run *run, const mvDirList *src, const mvDirList *dst, int i)
{
    if (run->previous != i - 1) {
        run->sourceSum = 0;
        run->handedOut = 0;
    }
    run->previous = i;
    run->sourceSum += src->entries[i].duration;
    int64_t d = mvConvertTime(run->sourceSum, (int32_t)src->timeScale, (int32_t)dst->timeScale) -
                run->handedOut;
    if (d < 1)
        d = 1;
    run->handedOut += d;
    return d;
}

/* The destination's data reference to a storage, added when it has none. */
static int reference_to(mvDirList *dst, mvStorage storage)
{
    for (int r = 0; dst->refs && r < dst->refs->count; r++)
        if (dst->refs->storages[r] == storage)
            return r;
    return __mvDL_AddDataRef(dst, 0, storage, NULL);
}

/* The selection holds entries of src only. */
static int valid_selection(const mvDirList *src, const mvDirSelection *sel)
{
    return sel != NULL && sel->marks != NULL && sel->first >= 0 && sel->count >= 0 &&
           sel->first <= src->count - sel->count;
}

int _mvDL_CanShareEntries(mvDirList *src, mvDirList *dst, const mvDirSelection *sel)
{
    if (src == NULL || dst == NULL || !valid_selection(src, sel))
        return 0;
    mvStorage own = __mvDL_GetMovieStorage(dst);
    mvStorage one = dst->count > 0 ? _mvDL_EntriesStorage(dst) : NULL;
    int single = __mvMV_GetMovieFormat(__mvT_GetMovie(dst->track)) == MV_FORMAT_QT;
    for (int i = sel->first; i < sel->first + sel->count; i++) {
        if (!chosen(src, sel, i))
            continue;
        mvStorage s = __mvDL_GetStorageOfIndex(src, src->entries[i].dataRefIndex);
        /* Another file is shared only when it is read-only and has a full
         * path to write as the reference: a descriptor has none, and an
         * OMF file gives frames, not bytes to refer to. */
        if (s == NULL || (s != own && (__mvS_FileMode(s) != 0 || _mvS_FullPath(s) == NULL)))
            return 0;
        if (single && one != NULL && s != one)
            return 0;
        one = s;
    }
    return 1;
}

int _mvDL_CopyEntries(mvDirList *src, mvDirList *dst, const mvDirSelection *sel, int withData)
{
    if (src == NULL || dst == NULL || !valid_selection(src, sel))
        return fail(MV_ERR_BAD_ARG);
    int end = sel->first + sel->count;
    if (!withData) {
        /* Little-endian samples of another file, shared, would play as noise
         * once this file, which stores sound big-endian, is read again.
         * Bytes shared within one file keep the order they have there. */
        mvStorage own = __mvDL_GetMovieStorage(dst);
        for (int i = sel->first; i < end; i++) {
            int p = src->entries[i].paramsIndex;
            if (chosen(src, sel, i) && p >= 0 && p < src->paramsCount &&
                needs_swap(src->params[p], dst) &&
                __mvDL_GetStorageOfIndex(src, src->entries[i].dataRefIndex) != own)
                return fail(MV_ERR_BAD_ARG);
        }
    }
    int *map = malloc((size_t)(src->paramsCount > 0 ? src->paramsCount : 1) * sizeof *map);
    if (map == NULL)
        return fail(MV_ERR_NO_MEMORY);
    mvDirMark mark;
    _mvDL_Mark(dst, &mark);
    params_map(src, dst, sel, map, withData);
    unsigned char *buffer = NULL;
    int64_t capacity = 0;
    Run run = {-2, 0, 0};
    int rc = 0;
    for (int i = sel->first; rc == 0 && i < end; i++) {
        if (!chosen(src, sel, i))
            continue;
        const mvDirEntry e = src->entries[i];
        int p = e.paramsIndex >= 0 && e.paramsIndex < src->paramsCount ? map[e.paramsIndex] : -1;
        if (p < 0) {
            rc = fail(MV_ERR_NO_MEMORY);
            break;
        }
        int64_t duration = run_duration(&run, src, dst, i);
        if (!withData) {
            mvStorage storage = __mvDL_GetStorageOfIndex(src, e.dataRefIndex);
            int ref = storage ? reference_to(dst, storage) : fail(MV_ERR_INTERNAL);
            if (ref < 0 || __mvDL_InitDirEntry(dst, e.frames, e.offset, e.size, p, e.keyFlag,
                                               duration, ref) != 0)
                rc = -1;
            continue;
        }
        int64_t size = (int64_t)(uint32_t)e.size;
        if (size > capacity) {
            int64_t grown = size * 12 / 10;
            unsigned char *b = realloc(buffer, (size_t)(grown > 0 ? grown : 1));
            if (b == NULL) {
                rc = fail(MV_ERR_NO_MEMORY);
                break;
            }
            buffer = b;
            capacity = grown;
        }
        if (__mvDL_ReadData(src, i, capacity, buffer) != 0) {
            rc = -1;
            break;
        }
        if (needs_swap(src->params[e.paramsIndex], dst))
            _mvDL_SwapSamples(buffer, (int64_t)(uint32_t)e.size,
                              _mvDL_SampleBytes(src->params[e.paramsIndex]));
        if (__mvDL_AddSamples(dst, e.frames, e.size, buffer, p, e.keyFlag, duration, NULL) != 0)
            rc = -1;
    }
    free(buffer);
    free(map);
    if (rc != 0)
        _mvDL_Undo(dst, &mark);
    return rc;
}

static int copy_all(mvDirList *src, mvDirList *dst, const int *selection, int withData)
{
    if (src == NULL || dst == NULL || selection == NULL)
        return fail(MV_ERR_BAD_ARG);
    mvDirSelection sel = whole(src, selection);
    return _mvDL_CopyEntries(src, dst, &sel, withData);
}

int __mvDL_CopyDirListWithoutCopyingData(mvDirList *src, mvDirList *dst, const int *selection)
{
    return copy_all(src, dst, selection, 0);
}

int __mvDL_CopyDirListAndCopyData(mvDirList *src, mvDirList *dst, const int *selection)
{
    return copy_all(src, dst, selection, 1);
}
