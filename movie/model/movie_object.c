/* Movie object: parameters, change recording, storage and tracks. */
#include "movie/model/movie_object.h"

#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/handles.h"
#include "movie/model/userparams.h"
#include "movie/playback/player_list.h"

#include <stddef.h>

int __mvIsMovieHandle(const void *handle)
{
    return handle != NULL && *(const int32_t *)handle == MV_TAG_MOVIE;
}

int __mvIsTrackHandle(const void *handle)
{
    return handle != NULL && *(const int32_t *)handle == MV_TAG_TRACK;
}

int __mvMV_Find(mvMovie handle, mvMovie *out)
{
    if (handle == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    *out = handle;
    return 0;
}

mvParams *__mvMV_GetParams(mvMovie movie)
{
    return movie ? movie->params : NULL;
}

int __mvMV_CheckParamsPresent(mvParams *params)
{
    static const char *const keys[] = {"FILE_FORMAT", "LOOP_LIMIT", "LOOP_MODE", "OPTIMIZED"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        if (!dmParamsIsPresent(params, keys[i])) {
            __mvSetErrno(MV_ERR_MOVIE_PARAMS);
            return -1;
        }
    }
    return 0;
}

int __mvMV_CheckParamValues(mvParams *params)
{
    if (dmParamsIsPresent(params, "FILE_FORMAT")) {
        int f = dmParamsGetEnum(params, "FILE_FORMAT");
        if (f < MV_FORMAT_XEL1 || f > MV_FORMAT_MPEG1)
            goto bad;
    }
    if (dmParamsIsPresent(params, "LOOP_LIMIT") && dmParamsGetInt(params, "LOOP_LIMIT") < 0)
        goto bad;
    if (dmParamsIsPresent(params, "LOOP_MODE")) {
        int m = dmParamsGetEnum(params, "LOOP_MODE");
        if (m != MV_LOOP_NONE && m != MV_LOOP_CONTINUOUSLY && m != MV_LOOP_SWINGING)
            goto bad;
    }
    return 0;
bad:
    __mvSetErrno(MV_ERR_MOVIE_PARAMS);
    return -1;
}

int __mvMV_SetParams(mvMovie movie, mvParams *params, mvParams *copy)
{
    static const struct {
        const char *key;
        int type;
    } keys[] = {
        {"FILE_FORMAT", DM_TYPE_ENUM}, {"LOOP_MODE", DM_TYPE_ENUM},
        {"LOOP_LIMIT", DM_TYPE_INT},   {"TITLE", DM_TYPE_STRING},
        {"COMMENT", DM_TYPE_STRING},   {"OPTIMIZED", DM_TYPE_INT},
    };
    if (movie == NULL) {
        __mvSetErrno(MV_ERR_BAD_ID);
        return -1;
    }
    if (__mvMV_CheckParamValues(params) != 0)
        return -1;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        if (!dmParamsIsPresent(params, keys[i].key))
            continue;
        if (__mvUP_ElemType(params, keys[i].key) < 0) {
            __mvSetErrno(MV_ERR_INTERNAL);
            return -1;
        }
        if (__mvUP_CopyParam(keys[i].key, keys[i].type, params, copy, movie->params) != 0)
            return -1;
    }
    if (__mvUP_SetUserParams(params, copy, movie->params) != 0)
        return -1;
    __mvMV_NeedsUpdate(movie, MV_UPDATE_HEADER);
    return 0;
}

int __mvMV_NeedsUpdate(mvMovie movie, int reason)
{
    if (movie == NULL || movie->readOnly == 1)
        return 0;
    if (reason == MV_UPDATE_HEADER) {
        movie->changed = 1;
    } else if (reason == MV_UPDATE_CONTENT) {
        movie->changed = 1;
        dmParamsSetInt(movie->params, "OPTIMIZED", 0);
        mvPlayer *player = NULL;
        if (__mvPB_FindByMovieID(movie, &player) == 0 && player != NULL)
            __mvPB_UpdateMovieData(player);
    }
    return 0;
}

mvStorage __mvMV_GetMovieStorage(mvMovie movie)
{
    return movie ? movie->storage : NULL;
}

int __mvMV_GetMovieFormat(mvMovie movie)
{
    return movie ? movie->fileFormat : -1;
}

int __mvMV_GetNumTracks(mvMovie movie)
{
    return movie ? __mvIS_Size(movie->trackSet) : 0;
}

int __mvMV_FindTrackByIndex(mvMovie movie, int index, mvTrack *out)
{
    mvTrack t = movie && index >= 0 && index < __mvIS_Size(movie->trackSet)
                    ? __mvIS_Elem(movie->trackSet, index)
                    : NULL;
    if (out)
        *out = t;
    if (t == NULL) {
        __mvSetErrno(MV_ERR_NO_TRACK);
        return -1;
    }
    return 0;
}
