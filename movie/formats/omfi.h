/* OMF Interchange files through the toolkit plug-in, as the storage layer
 * reaches them. */
#ifndef MOVIE_FORMATS_OMFI_H
#define MOVIE_FORMATS_OMFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvOmfiContext mvOmfiContext;
struct mvStorageRec;

/* 1 when the storage holds an OMF Interchange file the plug-in opened. */
int __mvOMFI_isOMFIFile(struct mvStorageRec *storage);

/* 0 with a context when the plug-in opens (mode 2: creates) the file;
 * -1 with none. */
int __mvOMFI_Verify_Create(mvOmfiContext **context, int mode, const char *name);
int __mvOMFI_Destroy(mvOmfiContext *context);
int __mvOMFI_ReadFrame(mvOmfiContext *context, int32_t frame, int32_t count,
                       int32_t size, void *buffer, int video);
int __mvOMFI_WriteFrame(mvOmfiContext *context, int32_t frame, int32_t count,
                        int32_t size, const void *buffer);

/* Declares the video media of an OMF Interchange file created on the
 * storage, from a new image track's values (of which the compression,
 * width, height, rate, packing and interlacing are used).  Nothing for any
 * other storage.  0, or -1 with 2047 or 2048. */
int __mvOMFI_CreateTrack(struct mvStorageRec *storage, const char *compression, int width,
                         int height, int csize, double rate, double spatialQuality,
                         double temporalQuality, int bitrate, int keyFrameDistance,
                         int packing, int interlacing, int orientation);

/* For tests only: loads the plug-in from path instead of the installed one
 * (NULL: the installed one again).  The path is copied. */
void _mvOMFI_SetPluginPath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
