/* Image tracks drawn with OpenGL: the frame at a time decoded into the
 * track's playback buffer as an X, B, G, R frame, and drawn from there into
 * the current context, placed and zoomed by the track's matrix and its
 * place in the movie's display rectangle. */
#include "movie/media/image_track.h"
#include "movie/media/pixels.h"
#include "movie/model/errors.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <stdlib.h>
#include <string.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Whether name is one of the words of the current context's extension
 * string. */
int __mvGL_HasExtension(const char *name)
{
    const char *s = (const char *)glGetString(GL_EXTENSIONS);
    size_t n = strlen(name);
    while (s && *s) {
        const char *end = strchr(s, ' ');
        size_t len = end ? (size_t)(end - s) : strlen(s);
        if (len == n && memcmp(s, name, n) == 0)
            return 1;
        s = end ? end + 1 : NULL;
    }
    return 0;
}

/* The data-params entry at a track time, and the frame format a decode of
 * it delivers (the codec's view of the entry). */
static mvParams *entry_at(mvTrack t, int64_t time, int32_t ts)
{
    int64_t dirTime = __mvT_GetDirectoryTime(t, time, ts);
    if (dirTime < 0) {
        __mvSetErrno(MV_ERR_NOTHING_RENDERED);
        return NULL;
    }
    int index = __mvDL_GetDataParamsIndexAtTime(__mvT_DirList(t), dirTime);
    mvParams *E = index < 0 ? NULL : __mvDL_GetDataParamsByIndex(__mvT_DirList(t), index);
    if (E == NULL && __mvGetErrno() == 0)
        __mvSetErrno(MV_ERR_PARAM_RANGE);
    return E;
}

/* Called with the track's playLock held. */
static int prepare_locked(mvTrack t, int64_t time, int32_t ts, int *orientation)
{
    mvImageTrackData *md = __mvIT_Data(t);
    mvParams *E = entry_at(t, time, ts);
    if (E == NULL || (E = __mvIT_CodecView(E)) == NULL)
        return -1;
    int w = dmParamsGetInt(E, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(E, "DM_IMAGE_HEIGHT");
    int packing = dmParamsGetInt(E, "DM_IMAGE_PACKING");
    int interlacing = dmParamsGetInt(E, "DM_IMAGE_INTERLACING");
    int orient = dmParamsGetInt(E, "DM_IMAGE_ORIENTATION");
    int64_t frame = (int64_t)w * h * 4;
    int rc = 0;
    if (w <= 0 || h <= 0) {
        rc = fail(MV_ERR_INTERNAL);
    } else if (__mvIT_EnsureBuffer(frame, &md->playCapacity, &md->play) != 0) {
        rc = -1;
    } else if (packing == MV_PACK_XBGR && interlacing == 0) {
        rc = __mvT_ReadFramesAtTime(t, time, 0, ts, md->playCapacity, md->play, NULL, NULL);
    } else {
        /* Any other packing or field order goes through the converters to
         * a progressive X, B, G, R frame of the same row order. */
        mvParams *T = NULL;
        if (dmParamsCreate(&T) != 0 || dmParamsCopyAllElems(E, T) != 0 ||
            dmParamsSetEnum(T, "DM_IMAGE_PACKING", MV_PACK_XBGR) != 0 ||
            dmParamsSetEnum(T, "DM_IMAGE_INTERLACING", 0) != 0)
            rc = fail(MV_ERR_NO_MEMORY);
        else if (__mvIT_EnsureBuffer(frame, &md->decodeCapacity, &md->decode) != 0 ||
                 __mvT_ReadFramesAtTime(t, time, 0, ts, md->decodeCapacity, md->decode, NULL,
                                        NULL) != 0 ||
                 __mvIT_ConvertImage(md->decode, md->play, E, T) != 0)
            rc = -1;
        dmParamsDestroy(T);
    }
    dmParamsDestroy(E);
    if (rc != 0) {
        md->preparedTime = -1;
        md->preparedScale = -1;
        return -1;
    }
    md->preparedOrientation = orient;
    md->preparedTime = time;
    md->preparedScale = ts;
    if (orientation)
        *orientation = orient;
    return 0;
}

int __mvIT_PrepareVideo(mvTrack t, int64_t time, int32_t ts, int *orientation)
{
    if (!__mvIT_IsImageMedium(t))
        return fail(MV_ERR_UNDEFINED_OP);
    mvImageTrackData *md = __mvIT_Data(t);
    _mvTL_Lock(&md->playLock);
    int rc = prepare_locked(t, time, ts, orientation);
    _mvTL_Unlock(&md->playLock);
    return rc;
}

void __mvIT_LockPlay(mvTrack t, int on)
{
    if (!__mvIT_IsImageMedium(t))
        return;
    mvImageTrackData *md = __mvIT_Data(t);
    if (on)
        _mvTL_Lock(&md->playLock);
    else
        _mvTL_Unlock(&md->playLock);
}

int __mvIT_IsTrackSimple(mvTrack t)
{
    float m[9];
    if (__mvT_GetMatrix2d(t, m) != 0)
        return 0;
    return m[0] >= 0.0f && m[4] >= 0.0f;
}

int __mvIT_DrawFrame(mvTrack t, const void *pixels, int width, int height, int zoomWidth,
                     int zoomHeight, int orientation, const int display[4])
{
    if (width <= 0 || height <= 0 || zoomWidth <= 0 || zoomHeight <= 0)
        return fail(MV_ERR_INTERNAL);
    float m[9];
    __mvT_GetMatrix2d(t, m);
    glPushMatrix();
    glTranslatef(m[2], m[5], 0.0f);
    glScalef(m[0], m[4], 1.0f);
    int rc = 0;
    int R[4];
    if ((display ? _mvIT_ScreenCoordIn(t, display, R) : __mvIT_GetScreenCoord(t, R)) != 0) {
        rc = -1;
    } else {
        float zx = (float)(R[2] - R[0]) / (float)zoomWidth;
        float zy = (float)(R[3] - R[1]) / (float)zoomHeight;
        GLfloat zoom[2];
        glGetFloatv(GL_ZOOM_X, &zoom[0]);
        glGetFloatv(GL_ZOOM_Y, &zoom[1]);
        if (orientation == DM_IMAGE_BOTTOM_TO_TOP) {
            glRasterPos2f(0.0f, 0.0f);
            glPixelZoom(zx, zy);
        } else {
            glRasterPos2f(0.0f, (float)__mvT_GetDisplayHeight(t));
            glPixelZoom(zx, -zy);
        }
        if (__mvGL_HasExtension("GL_EXT_abgr")) {
            glDrawPixels(width, height, GL_ABGR_EXT, GL_UNSIGNED_BYTE, pixels);
        } else {
            /* Without the ABGR format the bytes are put in R, G, B, A
             * order first. */
            unsigned char *block = malloc((size_t)width * height * 4);
            if (block == NULL) {
                rc = fail(MV_ERR_NO_MEMORY);
            } else {
                __mvIT_Pack1001To2002((size_t)width * height, pixels, block);
                glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, block);
                free(block);
            }
        }
        glPixelZoom(zoom[0], zoom[1]);
    }
    glPopMatrix();
    return rc;
}

/* Called with the track's playLock held. */
static int draw_locked(mvTrack t, int64_t time, int32_t ts, const int display[4])
{
    mvImageTrackData *md = __mvIT_Data(t);
    int orientation = md->preparedOrientation;
    if ((md->preparedTime != time || md->preparedScale != ts) &&
        prepare_locked(t, time, ts, &orientation) != 0)
        return -1;
    mvParams *E = entry_at(t, time, ts);
    if (E == NULL)
        return -1;
    int w = dmParamsGetInt(E, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(E, "DM_IMAGE_HEIGHT");
    if (w <= 0 || h <= 0 || (int64_t)w * h * 4 > md->playCapacity)
        return fail(MV_ERR_INTERNAL);
    return __mvIT_DrawFrame(t, md->play, w, h, w, h, orientation, display);
}

int __mvIT_RenderToGL(mvTrack t, int64_t time, int32_t ts, const int display[4])
{
    if (!__mvIT_IsImageMedium(t))
        return fail(MV_ERR_UNDEFINED_OP);
    /* A look-up in the edit list moves its cursor: it is made under the
     * play lock, as the decoding thread's are. */
    mvImageTrackData *md = __mvIT_Data(t);
    _mvTL_Lock(&md->playLock);
    int rc;
    int64_t dirTime = -1;
    if (time >= __mvT_GetOffset(t, ts) && time <= __mvT_GetDuration(t, ts))
        dirTime = __mvT_GetDirectoryTime(t, time, ts);
    if (dirTime < 0 || dirTime >= __mvDL_GetDuration(__mvT_DirList(t)))
        rc = fail(MV_ERR_NOTHING_RENDERED);
    else
        rc = draw_locked(t, time, ts, display);
    _mvTL_Unlock(&md->playLock);
    return rc;
}
