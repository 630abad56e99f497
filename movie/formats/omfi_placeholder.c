/* PLACEHOLDER until the OMF Interchange plug-in is loaded: the plug-in takes
 * no file, so no storage ever holds an OMFI context and no storage is told
 * to be an OMF Interchange file. */
#include "movie/formats/omfi.h"

#include <stddef.h>

int __mvOMFI_Verify_Create(mvOmfiContext **context, int mode, const char *name)
{
    (void)mode;
    (void)name;
    if (context)
        *context = NULL;
    return -1;
}

int __mvOMFI_isOMFIFile(struct mvStorageRec *storage)
{
    (void)storage;
    return 0;
}

int __mvOMFI_Destroy(mvOmfiContext *context)
{
    (void)context;
    return 0;
}

int __mvOMFI_ReadFrame(mvOmfiContext *context, int32_t frame, int32_t count,
                       int32_t size, void *buffer, int video)
{
    (void)context;
    (void)frame;
    (void)count;
    (void)size;
    (void)buffer;
    (void)video;
    return -1;
}

int __mvOMFI_WriteFrame(mvOmfiContext *context, int32_t frame, int32_t count,
                        int32_t size, const void *buffer)
{
    (void)context;
    (void)frame;
    (void)count;
    (void)size;
    (void)buffer;
    return -1;
}
