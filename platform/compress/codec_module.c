/* The codec module's side: its entry, and the library calls its schemes
 * make, passed back to the library that loaded it.  Everything here but
 * the entry is hidden, so the schemes always call this copy. */
#include "platform/compress/cl_module.h"

#include <stdarg.h>
#include <stdio.h>

static const clModuleHost *library;

static const clScheme *const module_schemes[] = {
    &_clMpeg1VideoScheme, &_clMpeg1AudioScheme, &_clCompactVideoScheme, &_clAppleVideoScheme,
    NULL,
};

__attribute__((visibility("default"))) const clScheme *const *_clCodecModule(
    const clModuleHost *host);

const clScheme *const *_clCodecModule(const clModuleHost *host)
{
    if (host == NULL || host->version != CL_MODULE_VERSION)
        return NULL;
    library = host;
    return module_schemes;
}

int _clError(clStream *s, int code, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return library->error(s, code, text);
}

int32_t _clParam(const clStream *s, int32_t id, int32_t def)
{
    return library->param(s, id, def);
}

int clSetParams(clHandle h, int32_t *pairs, int count)
{
    return library->setParams(h, pairs, count);
}
