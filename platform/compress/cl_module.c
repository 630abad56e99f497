/* Loading the codec module, and the table entries of its schemes. */
#define _GNU_SOURCE
#include "platform/compress/cl_module.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Where the module is: beside the library in the build tree, then where it
 * is installed. */
#ifndef CL_MODULE_BUILD_PATH
#define CL_MODULE_BUILD_PATH ""
#endif
#ifndef CL_MODULE_INSTALL_PATH
#define CL_MODULE_INSTALL_PATH "/usr/local/lib/kestrin/kestrin-codecs.so"
#endif

/* The module's schemes once it is loaded, and why the last try failed. */
static pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;
static const clScheme *const *module_schemes;
static char load_failure[256];

static int host_error(clStream *s, int code, const char *text)
{
    return _clError(s, code, "%s", text);
}

static const clModuleHost host = {
    .version = CL_MODULE_VERSION,
    .error = host_error,
    .param = _clParam,
    .setParams = clSetParams,
};

static int load_from(const char *path)
{
    if (path[0] == '\0')
        return -1;
    /* Never closed: the decoders' code stays mapped for the process, which
     * also lets the leak checker name their frames at exit. */
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        snprintf(load_failure, sizeof load_failure, "%s", dlerror());
        return -1;
    }
    clModuleEntry entry = (clModuleEntry)(uintptr_t)dlsym(lib, CL_MODULE_ENTRY);
    module_schemes = entry ? entry(&host) : NULL;
    if (module_schemes == NULL) {
        snprintf(load_failure, sizeof load_failure, "%s: not a codec module of this library",
                 path);
        return -1;
    }
    return 0;
}

static void load(void)
{
    /* Test seam: the module's path instead of the built-in ones. */
    const char *own = secure_getenv("KESTRIN_CODEC_MODULE");
    if (own != NULL) {
        load_from(own);
        return;
    }
    if (load_from(CL_MODULE_BUILD_PATH) != 0)
        load_from(CL_MODULE_INSTALL_PATH);
}

const clScheme *_clModuleScheme(const clScheme *entry)
{
    pthread_mutex_lock(&load_lock);
    /* Tried again after a failure, which may have been for want of memory. */
    if (module_schemes == NULL)
        load();
    const clScheme *const *list = module_schemes;
    pthread_mutex_unlock(&load_lock);
    for (const clScheme *const *p = list; p && *p; p++)
        if ((*p)->id == entry->id && (*p)->schemeClass == entry->schemeClass &&
            strcmp((*p)->name, entry->name) == 0)
            return *p;
    return entry;
}

/* Entries */

static int missing(clStream *s)
{
    char why[sizeof load_failure];
    pthread_mutex_lock(&load_lock);
    memcpy(why, load_failure, sizeof why);
    pthread_mutex_unlock(&load_lock);
    return _clError(s, CL_ERR_NOT_SUPPORTED, "%s: the decoding library has no decoder for it%s%s\n",
                    s->scheme->name, why[0] ? ": " : "", why);
}

static int missing_decode(clStream *s, const unsigned char *in, size_t size, size_t *used,
                          const clPicture *p)
{
    (void)in, (void)size, (void)used, (void)p;
    return missing(s);
}

static int missing_header(clStream *s, const unsigned char *in, size_t size)
{
    (void)in, (void)size;
    return missing(s);
}

static int missing_stream(clStream *s, int frames, unsigned char *out)
{
    (void)frames, (void)out;
    return missing(s);
}

const clScheme _clMpeg1VideoEntry = {
    .id = CL_MPEG1_VIDEO,
    .schemeClass = CL_VIDEO,
    .name = "MPEG-1 Video",
    .readHeader = missing_header,
    .maxHeaderSize = 256 * 1024,
    .decodeStream = missing_stream,
    .inModule = 1,
};

const clScheme _clMpeg1AudioEntry = {
    .id = CL_MPEG1_AUDIO,
    .schemeClass = CL_AUDIO,
    .name = "MPEG-1 Audio",
    .readHeader = missing_header,
    .maxHeaderSize = 256 * 1024,
    .decodeStream = missing_stream,
    .inModule = 1,
};

const clScheme _clAppleVideoEntry = {
    .id = 0x8011,
    .schemeClass = CL_VIDEO,
    .name = "Apple Video",
    .decode = missing_decode,
    .inModule = 1,
};

const clScheme _clCompactVideoEntry = {
    .id = 0x8012,
    .schemeClass = CL_VIDEO,
    .name = "Apple Compact Video",
    .decode = missing_decode,
    .inModule = 1,
};
