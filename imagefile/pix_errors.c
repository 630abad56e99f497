/* Error code of the image library and its texts. */
#include "imagefile/pix_private.h"
#include "platform/msgcat/gettxt.h"

#include <stdio.h>
#include <string.h>

int PIXerrno;

void _pixSetError(int code)
{
    PIXerrno = code;
}

static const struct {
    const char *id;
    const char *text;
} messages[] = {
    {"uxxelqprt:40", "read/write mode not supported"},
    {"uxxelqprt:41", "could not allocate memory"},
    {"uxxelqprt:42", "bad magic number - file may not be image file"},
    {"uxxelqprt:43", "unreconized raster encoding"},
    {"uxxelqprt:44", "unreconized image type"},
    {"uxxelqprt:45", "row or channel number out of range"},
    {"uxxelqprt:46", "image dimension out of range"},
    {"uxxelqprt:47", "image not opened for reading"},
    {"uxxelqprt:48", "unsupported bytes per pixel value"},
    {"uxxelqprt:49", "image not opened for writing"},
    {"uxxelqprt:50", "read row function failed"},
    {"uxxelqprt:51", "less data read than expected"},
    {"uxxelqprt:52", "unable to write all data"},
    {"uxxelqprt:53", "invalid file descriptor"},
    {"uxxelqprt:54", "cannot seek on file descriptor"},
    {"uxxelqprt:248", "write mode not allowed"},
};

/* A translated format is used only when it converts exactly one int, so a
 * damaged catalog cannot make the formatting read arguments it was not
 * given. */
static int takes_one_int(const char *fmt)
{
    int conversions = 0;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (p[1] != 'd') return 0;
        conversions++;
        p++;
    }
    return conversions == 1;
}

const char *pixErrorString(int code)
{
    static char unknown[128];
    if (code < 135)
        return strerror(code);
    if (code >= PIX_ERR_MODE && code <= PIX_ERR_WRITEMODE)
        return gettxt(messages[code - PIX_ERR_MODE].id, messages[code - PIX_ERR_MODE].text);
    const char *fallback = "error code %d";
    const char *fmt = gettxt("uxxelqprt:55", fallback);
    if (!takes_one_int(fmt)) fmt = fallback;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(unknown, sizeof unknown, fmt, code);
#pragma GCC diagnostic pop
    return unknown;
}

void pixPerror(const char *prefix)
{
    const char *text = pixErrorString(PIXerrno);
    if (prefix && *prefix)
        fprintf(stderr, "%s: %s\n", prefix, text);
    else
        fprintf(stderr, "%s\n", text);
}
