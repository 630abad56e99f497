/* Inside the compression library: the codec module.  The schemes decoded
 * by libavcodec (MPEG-1 video and audio, Compact Video, Apple Video) are
 * built as a shared object of their own, which the library loads when a
 * handle of one of them is first opened, so that a process maps the
 * decoding libraries only once it needs them.  The scheme table and the
 * lookup by name stay in the library (cl_core.c), with an entry for each
 * module scheme that knows its name and id only. */
#ifndef PLATFORM_COMPRESS_CL_MODULE_H
#define PLATFORM_COMPRESS_CL_MODULE_H

#include "platform/compress/cl_private.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever clScheme, clStream or this record changes. */
#define CL_MODULE_VERSION 1

/* What the module calls back in the library (one copy of the handler and
 * of the parameters). */
typedef struct clModuleHost {
    int version;
    /* _clError with its text already made. */
    int (*error)(clStream *s, int code, const char *text);
    int32_t (*param)(const clStream *s, int32_t id, int32_t def);
    int (*setParams)(clHandle h, int32_t *pairs, int count);
} clModuleHost;

/* The module's one exported symbol: its schemes, a NULL-terminated list;
 * NULL when host is of another version. */
#define CL_MODULE_ENTRY "_clCodecModule"
typedef const clScheme *const *(*clModuleEntry)(const clModuleHost *host);

/* Entries of the library's table for the module's schemes. */
extern const clScheme _clMpeg1VideoEntry;
extern const clScheme _clMpeg1AudioEntry;
extern const clScheme _clCompactVideoEntry;
extern const clScheme _clAppleVideoEntry;

/* The module's scheme for a table entry (loading the module the first
 * time, and again after a failed try; never unloading it); the entry
 * itself when the module cannot be loaded or lacks the scheme: its calls
 * that decode then fail with CL_ERR_NOT_SUPPORTED, as a scheme whose
 * decoder is missing. */
const clScheme *_clModuleScheme(const clScheme *entry);

#ifdef __cplusplus
}
#endif

#endif
