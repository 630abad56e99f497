/* Copying chosen entries of one sample directory to the end of another:
 * data-params entries are matched so that equal formats share one,
 * durations are converted without drift, and the bytes are either shared
 * through a data reference or copied into the destination's file, of a
 * long sound chunk only the frames the copy plays. */
#include "movie/model/sample_directory.h"

#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/movie_object.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <math.h>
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
    return (mvDirSelection){selection, 0, src->count, NULL, 0};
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

/* The units a frame of source entry i lasts when the entry can be stored
 * in part into dst, with the bytes of a frame in *frameBytes; 0 when it
 * goes whole.  A part plays as the entry did, its directory times shifted,
 * when the entry's frames each last the same whole units and are placed
 * one a place (frame_places.c: no frame held over several periods), its
 * bytes are its frames only, its file can be read in part (an OMF file's
 * samples are numbered, not placed), and both directories, both edit lists
 * and both clocks count alike (an edit copied keeps its rate and phase). */
static int64_t frame_units(mvDirList *src, mvDirList *dst, int i, int64_t *frameBytes)
{
    const mvDirEntry *e = &src->entries[i];
    mvTrack from = src->track, to = dst->track;
    if (e->paramsIndex < 0 || e->paramsIndex >= src->paramsCount ||
        !is_audio(src->params[e->paramsIndex]) || from == NULL || to == NULL ||
        src->timeScale != dst->timeScale ||
        __mvEL_GetTimeScale(__mvT_EditList(from)) != __mvEL_GetTimeScale(__mvT_EditList(to)))
        return 0;
    double rate = __mvT_GetRate(from);
    int64_t fs = (int64_t)dmAudioFrameSize(src->params[e->paramsIndex]);
    if (!(rate > 0.0) || rate != __mvT_GetRate(to) || fs <= 0 || e->frames <= 0 ||
        e->duration <= 0 || e->duration % e->frames != 0 ||
        (int64_t)(uint32_t)e->size != (int64_t)e->frames * fs ||
        !(fabs((double)e->duration - (double)e->frames * ((double)src->timeScale / rate)) < 1.0))
        return 0;
    int first;
    int64_t at, bytes;
    if (_mvDL_RunAt(src, i, 0, 1, (int64_t)(uint32_t)e->size, &first, &at, &bytes) != 1)
        return 0;
    *frameBytes = fs;
    return e->duration / e->frames;
}

/* Room for size bytes in the scratch buffer: grown to size x 12 / 10. */
static int room(unsigned char **buffer, int64_t *capacity, int64_t size)
{
    if (size <= *capacity)
        return 0;
    int64_t grown = size * 12 / 10;
    unsigned char *b = realloc(*buffer, (size_t)(grown > 0 ? grown : 1));
    if (b == NULL)
        return fail(MV_ERR_NO_MEMORY);
    *buffer = b;
    *capacity = grown;
    return 0;
}

/* Stores the frames of source entry i that the parts [part, end) play,
 * each run of frames that follow each other as a chunk of its own under
 * data-params entry p, and writes into each part where it went. */
static int copy_parts(mvDirList *src, mvDirList *dst, int i, mvDirPart *part, mvDirPart *end,
                      int p, int64_t unit, int64_t fs, unsigned char **buffer, int64_t *capacity)
{
    const mvDirEntry e = src->entries[i];
    int64_t start = __mvDL_DataIndexToTime(src, i), frames = e.frames;
    int swap = needs_swap(src->params[e.paramsIndex], dst);
    while (part < end) {
        /* The frames a part plays: those whose units it reaches into. */
        int64_t f0 = (part->from - start) / unit, f1 = (part->to - start + unit - 1) / unit;
        mvDirPart *next = part + 1;
        for (; next < end && (next->from - start) / unit <= f1; next++) {
            int64_t g1 = (next->to - start + unit - 1) / unit;
            f1 = g1 > f1 ? g1 : f1;
        }
        f0 = f0 < 0 ? 0 : f0 < frames ? f0 : frames - 1;
        f1 = f1 <= f0 ? f0 + 1 : f1 < frames ? f1 : frames;
        int64_t bytes = (f1 - f0) * fs;
        int number = dst->count;
        if (room(buffer, capacity, bytes) != 0 ||
            _mvDL_ReadBytes(src, i, e.offset + f0 * fs, bytes, *buffer) != 0)
            return -1;
        if (swap)
            _mvDL_SwapSamples(*buffer, bytes, _mvDL_SampleBytes(src->params[e.paramsIndex]));
        if (__mvDL_AddSamples(dst, (int32_t)(f1 - f0), (int32_t)bytes, *buffer, p, e.keyFlag,
                              (f1 - f0) * unit, NULL) != 0)
            return -1;
        for (; part < next; part++) {
            part->number = number;
            part->start = start + f0 * unit;
        }
    }
    return 0;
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
    mvDirPart *part = sel->parts, *parts = sel->parts ? sel->parts + sel->partCount : NULL;
    for (int i = sel->first; rc == 0 && i < end; i++) {
        if (!chosen(src, sel, i))
            continue;
        const mvDirEntry e = src->entries[i];
        int p = e.paramsIndex >= 0 && e.paramsIndex < src->paramsCount ? map[e.paramsIndex] : -1;
        if (p < 0) {
            rc = fail(MV_ERR_NO_MEMORY);
            break;
        }
        /* The parts of this entry: [own, part). */
        while (part < parts && part->entry < i)
            part++;
        mvDirPart *own = part;
        while (part < parts && part->entry == i)
            part++;
        int64_t fs = 0, unit = withData && own < part ? frame_units(src, dst, i, &fs) : 0;
        if (unit > 0) {
            rc = copy_parts(src, dst, i, own, part, p, unit, fs, &buffer, &capacity);
            run.previous = -2;
            continue;
        }
        for (mvDirPart *q = own; q < part; q++) {
            q->number = dst->count;
            q->start = __mvDL_DataIndexToTime(src, i);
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
        if (room(&buffer, &capacity, (int64_t)(uint32_t)e.size) != 0 ||
            __mvDL_ReadData(src, i, capacity, buffer) != 0) {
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

int _mvDL_CopiedTime(mvDirList *src, mvDirList *dst, const mvDirSelection *sel, int i,
                     int64_t time, int64_t *out)
{
    *out = -1;
    int whole = i >= sel->first && i < sel->first + sel->count ? sel->marks[i - sel->first] : -1;
    int number = -1;
    int64_t start = 0;
    if (sel->parts) {
        /* The last part that starts at or before the time. */
        int lo = 0, hi = sel->partCount;
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            const mvDirPart *q = &sel->parts[mid];
            if (q->entry < i || (q->entry == i && q->from <= time))
                lo = mid + 1;
            else
                hi = mid;
        }
        const mvDirPart *q = lo > 0 ? &sel->parts[lo - 1] : NULL;
        if (q && q->entry == i && time < q->to) {
            number = q->number;
            start = q->start;
        } else if (whole >= 0) {
            return fail(MV_ERR_INTERNAL);   /* a time the copy was not to play */
        }
    } else if (whole >= 0) {
        number = whole;
        start = __mvDL_DataIndexToTime(src, i);
    }
    if (number < 0)
        return 0;
    int64_t converted;
    if (_mvConvertTimeChecked(time - start, (int32_t)src->timeScale, (int32_t)dst->timeScale,
                              &converted) != 0)
        return -1;
    *out = __mvDL_DataIndexToTime(dst, number) + converted;
    return 0;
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
