/* Error code of the image library and its texts. */
#include "imagefile/pix_private.h"
#include "okds/okformat.h"
#include "platform/msgcat/gettxt.h"

#include <stdio.h>
#include <string.h>

int PIXerrno;

void _pixSetError(int code)
{
    PIXerrno = code;
}

/* A code finds its entry by its distance from PIX_ERR_MODE, so the order must follow the codes
   without gaps: 511 takes entry 11, "less data read than expected". An entry put in the middle
   would shift the texts after it. */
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

/* Codes below 135, negative ones included, get the system's text, and codes with a table entry get
   the catalog's text or the built-in one. What remains, such as 499 or 600, is formatted with its
   number. */
const char *pixErrorString(int code)
{
    /* A few results stay valid at once, so that two calls in one
     * expression give two texts. */
    static char unknown[4][128];
    /* Picks the slot modulo 4, so the fifth unknown code overwrites the text returned for the
       first. */
    static unsigned next = 0;
    if (code < 135)
        return strerror(code);
    if (code >= PIX_ERR_MODE && code <= PIX_ERR_WRITEMODE)
        return gettxt(messages[code - PIX_ERR_MODE].id, messages[code - PIX_ERR_MODE].text);
    const char *fallback = "error code %d";
    /* A damaged catalog cannot make the formatting read arguments it was
     * not given. */
    const char *fmt = OkCheckedFormat(gettxt("uxxelqprt:55", fallback), "d", fallback);
    char *text = unknown[next++ % 4];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    /* The slot size bounds the output, so a long catalog text is cut at 127 characters. */
    snprintf(text, sizeof unknown[0], fmt, code);
#pragma GCC diagnostic pop
    return text;
}

/* A null prefix and an empty one both drop the colon as well. */
void pixPerror(const char *prefix)
{
    const char *text = pixErrorString(PIXerrno);
    if (prefix && *prefix)
        fprintf(stderr, "%s: %s\n", prefix, text);
    else
        fprintf(stderr, "%s\n", text);
}
