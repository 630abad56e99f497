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

#ifdef __cplusplus
}
#endif

#endif
