/* Audio configs: the description of the sample stream a port will carry. */
#include "audio/audio_private.h"

#include <stdlib.h>

/* The initialiser goes by position, so its values must stay in the order of the struct's fields.
   ALnewconfig copies the whole record, the check mark included. */
const struct _ALconfig _ALdefault_config = {AL_CONFIG_CHECK, 100000, 2, 1, 2, 1.0, 1, 0};

ALconfig ALnewconfig(void)
{
    ALconfig c = malloc(sizeof *c);
    if (!c) {
        _ALerr(AL_ERR_NO_MEMORY, "ALnewconfig");
        return NULL;
    }
    *c = _ALdefault_config;
    return c;
}

int ALfreeconfig(ALconfig config)
{
    if (_ALbadconfig(config, "ALfreeconfig"))
        return -1;
    config->check = 0;
    free(config);
    return 0;
}

int ALsetqueuesize(ALconfig config, long size)
{
    if (_ALbadconfig(config, "ALsetqueuesize"))
        return -1;
    /* Both ends are accepted. The test is on the long, before the cast to int32_t, so a huge value
       cannot wrap into the range; a refused size leaves the old one in place. */
    if (size < 1 || size > 262139) {
        _ALerr_int(AL_ERR_QUEUE_SIZE, "ALsetqueuesize", size);
        return -1;
    }
    config->queuesize = (int32_t)size;
    return 0;
}

int ALsetwidth(ALconfig config, long width)
{
    if (_ALbadconfig(config, "ALsetwidth"))
        return -1;
    /* Widths 32 and 64 are stored too, but _ALsamptype finds no routine for them with integer
       samples; float and double formats ignore the width. */
    if (width != 1 && width != 2 && width != 4 && width != 32 && width != 64) {
        _ALerr_int(AL_ERR_WIDTH, "ALsetwidth", width);
        return -1;
    }
    config->width = (int32_t)width;
    return 0;
}

int ALsetchannels(ALconfig config, long channels)
{
    if (_ALbadconfig(config, "ALsetchannels"))
        return -1;
    /* Powers of two only: _ALassignfuncs uses the logarithm of the count to index its tables. */
    if (channels != 1 && channels != 2 && channels != 4) {
        _ALerr_int(AL_ERR_CHANNELS, "ALsetchannels", channels);
        return -1;
    }
    config->channels = (int32_t)channels;
    return 0;
}

int ALsetsampfmt(ALconfig config, long format)
{
    if (_ALbadconfig(config, "ALsetsampfmt"))
        return -1;
    if (format != AL_FORMAT_INTEGER && format != AL_FORMAT_FLOAT && format != AL_FORMAT_DOUBLE) {
        _ALerr_int(AL_ERR_SAMPLE_FORMAT, "ALsetsampfmt", format);
        return -1;
    }
    config->sampfmt = (int32_t)format;
    return 0;
}
