/* Internals of the OMF Interchange layer shared by the toolkit glue
 * (omfi_toolkit.c) and the movie reader (omfi_file.c). */
#ifndef MOVIE_FORMATS_OMFI_CONTEXT_H
#define MOVIE_FORMATS_OMFI_CONTEXT_H

#include "movie/formats/omfi.h"
#include "movie/formats/omfi_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MV_OMFI_MODE_CREATE = 2, MV_OMFI_JPEG_HEADER_MAX = 2048, MV_OMFI_JPEG_HEADER = 756 };

typedef struct mvOmfiEntryPoints {
#define MV_OMFI_FIELD(name) name##Func name;
    MV_OMFI_ENTRY_POINTS(MV_OMFI_FIELD)
#undef MV_OMFI_FIELD
} mvOmfiEntryPoints;

struct mvOmfiContext {
    void *plugin;                   /* dlopen handle */
    char *pluginPath;
    mvOmfiFile file;                /* 0 when none */
    int32_t videoIndex;             /* 1-based media object numbers */
    int32_t audioIndex;
    mvOmfiMediaDesc desc;
    char *fileName;
    int32_t mode;
    unsigned char jpegHeader[MV_OMFI_JPEG_HEADER_MAX];
    int32_t jpegHeaderLength;
    unsigned char tables[2][64];    /* of the first JPEG frame written */
    int32_t tablesRecorded;
    mvOmfiEntryPoints ep;
};

/* After a toolkit call: when the toolkit reports an error, its message
 * becomes the error detail with 2047 and the result is -1; else 0. */
int _mvOMFI_ToolkitFailed(mvOmfiContext *context);

/* Sets 2047 or 2048 with a detail text; always -1. */
int _mvOMFI_Fail(int code, const char *detail);

/* Builds the 756-byte JPEG header put in front of every frame read, from
 * the context's quantisation tables (asked of the toolkit), width and field
 * height.  0 or -1. */
int _mvOMFI_BuildJPEGHeader(mvOmfiContext *context);

#ifdef __cplusplus
}
#endif

#endif
