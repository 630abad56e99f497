/* "Recording Test", the scheme of the test seam (compress_testing.h): a
 * frame is the 4-byte big-endian serial number the compressor gave it;
 * decompressing logs the number and fills the picture with its low byte. */
#include "platform/compress/cl_private.h"
#include "platform/compress/compress_testing.h"

#include "okds/okbytes.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* Makes tiny numbered frames instead of compressed pictures, so that a caller can see which frames
   were decoded and in what order. Each stream numbers its frames from its own state, while
   decoding on any stream appends to one log shared by the process. A second log keeps bandwidth
   codes. Both logs are read and cleared under log_lock, which guards the arrays together with
   their counts. */
#define LOG_SIZE 4096

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static int logged[LOG_SIZE];
static int log_count;

void clClearRecordedFrames(void)
{
    pthread_mutex_lock(&log_lock);
    log_count = 0;
    pthread_mutex_unlock(&log_lock);
}

/* Copies the oldest entries first and returns the number logged, so a result above max means the
   output was cut. */
int clRecordedFrames(int *out, int max)
{
    pthread_mutex_lock(&log_lock);
    int n = log_count;
    for (int i = 0; i < n && i < max; i++)
        out[i] = logged[i];
    pthread_mutex_unlock(&log_lock);
    return n;
}

#define BANDWIDTH_LOG_SIZE 256

static int bandwidths[BANDWIDTH_LOG_SIZE];
static int bandwidth_count;

void _clRecordBandwidth(int32_t code)
{
    pthread_mutex_lock(&log_lock);
    /* Codes after the first 256 are counted but not kept. */
    if (bandwidth_count < BANDWIDTH_LOG_SIZE)
        bandwidths[bandwidth_count] = code;
    if (bandwidth_count < INT32_MAX)
        bandwidth_count++;
    pthread_mutex_unlock(&log_lock);
}

void clClearRecordedBandwidths(void)
{
    pthread_mutex_lock(&log_lock);
    bandwidth_count = 0;
    pthread_mutex_unlock(&log_lock);
}

int clRecordedBandwidths(int *out, int max)
{
    pthread_mutex_lock(&log_lock);
    int n = bandwidth_count;
    /* The third bound matters once the count passes the array: after 300 codes and with max 1000,
       256 are copied and 300 is returned. */
    for (int i = 0; i < n && i < max && i < BANDWIDTH_LOG_SIZE; i++)
        out[i] = bandwidths[i];
    pthread_mutex_unlock(&log_lock);
    return n;
}

static int rec_open(clStream *s)
{
    /* Zeroed memory makes the stream's first serial number 0. */
    s->state = calloc(1, sizeof(uint32_t));
    return s->state ? 0 : _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
}

static void rec_close(clStream *s)
{
    free(s->state);
}

static int64_t rec_max_size(clStream *s, const clPicture *p)
{
    (void)s;
    (void)p;
    return 4;
}

static int rec_encode(clStream *s, const clPicture *p, int key, unsigned char *out, size_t cap,
                      size_t *size)
{
    (void)p;
    (void)key;
    if (cap < 4)
        return _clError(s, CL_ERR_NO_SPACE, "Recording Test: no room for the frame\n");
    /* The room check comes first, so a refused frame uses up no number. */
    uint32_t *serial = s->state;
    okPutBE32(out, (*serial)++);
    *size = 4;
    return 0;
}

static int rec_decode(clStream *s, const unsigned char *in, size_t size, size_t *used,
                      const clPicture *p)
{
    if (size < 4)
        return _clError(s, CL_ERR_BAD_DATA, "Recording Test: truncated frame\n");
    uint32_t n = okGetBE32(in);
    pthread_mutex_lock(&log_lock);
    /* A full log drops later numbers, and the count stays at 4096. */
    if (log_count < LOG_SIZE)
        logged[log_count++] = (int)n;
    pthread_mutex_unlock(&log_lock);
    /* Filled row by row, since stride may exceed the row's pixel bytes. Serial 258 (0x102) fills
       with 2. */
    for (int y = 0; y < p->height; y++)
        memset(p->row0 + y * p->stride, (int)(n & 0xff), (size_t)p->width * p->bpp);
    *used = 4;
    return 0;
}

const clScheme _clRecordingScheme = {
    .id = 0x80ff,
    .schemeClass = CL_VIDEO,
    .name = CL_RECORDING_SCHEME_NAME,
    .hidden = 1,
    .open = rec_open,
    .close = rec_close,
    .maxSize = rec_max_size,
    .encode = rec_encode,
    .decode = rec_decode,
};
