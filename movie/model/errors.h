/* The movie library's error state: one process-wide error number with a
 * detail text that the messages with "%s" show.  The playback engine's
 * threads set the number too: it is an atomic int, read and written whole
 * (the last setter wins). */
#ifndef MOVIE_MODEL_ERRORS_H
#define MOVIE_MODEL_ERRORS_H

#include "movie/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MV_ERR_BAD_ID = 2001,
    MV_ERR_NO_RGB = 2002,
    MV_ERR_NOT_MOVIE = 2003,
    MV_ERR_NO_MEMORY = 2004,
    MV_ERR_GRAB_ORDER = 2005,
    MV_ERR_READ_ONLY = 2006,
    MV_ERR_QT_FEATURE = 2007,
    MV_ERR_INTERNAL = 2008,
    MV_ERR_NO_TRACK = 2009,
    MV_ERR_MEDIUM = 2010,
    MV_ERR_FRAME_RANGE = 2011,
    MV_ERR_UNKNOWN_SCHEME = 2012,
    MV_ERR_UNSUPPORTED_SCHEME = 2013,
    MV_ERR_FRAME_SIZES = 2014,
    MV_ERR_OPTIMIZE_DEST = 2015,
    MV_ERR_QT_NO_IMAGE = 2016,
    MV_ERR_QT_CODECS = 2017,
    MV_ERR_AUDIO_PARAMS = 2018,
    MV_ERR_IMAGE_PARAMS = 2019,
    MV_ERR_MOVIE_PARAMS = 2020,
    MV_ERR_MEM_TOO_SMALL = 2021,
    MV_ERR_COMPRESSION = 2022,
    MV_ERR_PLAY_FORMAT = 2023,
    MV_ERR_USER_PARAM_TYPE = 2024,
    MV_ERR_PARAM_TYPE = 2025,
    MV_ERR_MPEG1_NO_IMAGE = 2026,
    MV_ERR_MPEG1_FEATURE = 2027,
    MV_ERR_BAD_ARG = 2028,
    MV_ERR_TIME_RANGE = 2029,
    MV_ERR_NO_VISUAL = 2031,
    MV_ERR_PIXMAP = 2032,
    MV_ERR_GLX_PIXMAP = 2033,
    MV_ERR_GL_CONTEXT = 2034,
    MV_ERR_MAKE_CURRENT = 2035,
    MV_ERR_GL_RENDER = 2036,
    MV_ERR_UNDEFINED_OP = 2037,
    MV_ERR_EDIT_LIST = 2038,
    MV_ERR_BOUNDARY_KIND = 2039,
    MV_ERR_BUFFER_SIZE = 2044,
    MV_ERR_PARAM_RANGE = 2045,
    MV_ERR_OMFI_TOOLKIT = 2047,
    MV_ERR_OMFI_FEATURE = 2048,
    MV_ERR_OMFI_QTABLES = 2049,
    MV_ERR_UNSUPPORTED = 2051,
    MV_ERR_CANCELLED = 2052,
    MV_ERR_NOTHING_RENDERED = 2053,
    MV_ERR_XEL_SAVE = 2054,
    MV_ERR_AUDIO_RATES = 2055,
    MV_ERR_AVI_FEATURE = 2057,
    MV_ERR_NOT_FOR_GL = 2058,
    MV_ERR_WRITE_FAILED = 2059,
    MV_ERR_READ_FAILED = 2060
};

#define MV_ERROR_DETAIL_SIZE 1024

#ifndef __cplusplus
extern _Atomic int mvError;
#endif
extern char __mvErrorDetail[MV_ERROR_DETAIL_SIZE];

int __mvGetErrno(void);
void __mvSetErrno(int code);
/* Formats the detail text, cut to fit its buffer. */
void __mvSetErrorDetail(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
/* A movie whose data file cannot be opened (why: the system's reason), or
 * ends at byte `end` before byte `reach` that the movie reads (a file cut
 * short or replaced), is no movie: 2003, with a detail that names the
 * file (name NULL: a storage without a name).  Both return -1. */
int _mvFailDataFileOpen(const char *name, const char *why);
int _mvFailDataFileEnd(const char *name, int64_t end, int64_t reach);

#ifdef __cplusplus
}
#endif

#endif
