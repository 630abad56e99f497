/* Opening, closing and reconfiguring ports on the audio device. */
#include "audio/audio_private.h"
#include "platform/audiodev/audiodev.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* An integer config of width 32 or 64 has no conversion routine. */
static int integer_width_unusable(const struct _ALconfig *c)
{
    return c->sampfmt == AL_FORMAT_INTEGER && (c->width == 32 || c->width == 64);
}

void _ALrecalcscalefactors(ALport port)
{
    double f = port->config.floatmax;
    port->dreadscale = f / 8388608.0;
    port->dmonoreadscale = f / 16777216.0;
    port->dwritescale = 8388608.0 / f;
    port->readscale = (float)port->dreadscale;
    port->monoreadscale = (float)port->dmonoreadscale;
    port->writescale = (float)port->dwritescale;
}

ALport ALopenport(const char *name, const char *direction, ALconfig config)
{
    const struct _ALconfig *c = config ? config : &_ALdefault_config;
    if (name == NULL || direction == NULL) {
        _ALerr_int(AL_ERR_PORT, "ALopenport", 0);
        return NULL;
    }
    if (config && _ALbadconfig(config, "ALopenport"))
        return NULL;
    int dir;
    if (direction[0] == 'r') {
        dir = 0;
    } else if (direction[0] == 'w') {
        dir = 1;
    } else {
        _ALerr_str(AL_ERR_DIRECTION, "ALopenport", direction);
        return NULL;
    }
    if (integer_width_unusable(c)) {
        _ALerr_int(AL_ERR_WIDTH, "ALopenport", c->width);
        return NULL;
    }

    ALport port = calloc(1, sizeof *port);
    if (!port) {
        _ALerr(AL_ERR_NO_MEMORY, "ALopenport");
        return NULL;
    }
    port->check = AL_PORT_CHECK;
    port->base = NULL;
    port->direction = dir;
    strncpy(port->name, name, 19);
    port->name[19] = '\0';
    port->config = *c;

    int master = audiodev_open(AL_MASTER_PATH, O_RDWR);
    if (master < 0) {
        free(port);
        _ALerr_str(AL_ERR_DEVICE_ACCESS, "ALopenport", AL_MASTER_PATH);
        return NULL;
    }
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; tries++) {
        int32_t number;
        if (audiodev_ioctl(master, AUDIODEV_GET_PORT, &number) < 0) {
            audiodev_close(master);
            free(port);
            _ALerr(AL_ERR_STATE, "ALopenport");
            return NULL;
        }
        char path[64];
        snprintf(path, sizeof path, AL_PORT_PATH, (int)number);
        fd = audiodev_open(path, O_RDWR);
    }
    audiodev_close(master);
    if (fd < 0) {
        free(port);
        _ALerr(AL_ERR_NO_PORTS, "ALopenport");
        return NULL;
    }

    if (audiodev_ioctl(fd, AUDIODEV_SET_CHANNELS, (void *)(intptr_t)c->channels) < 0) {
        port->devchannels = 2;
        audiodev_ioctl(fd, AUDIODEV_SET_CHANNELS, (void *)(intptr_t)2);
    } else {
        port->devchannels = c->channels;
    }

    int32_t R = (c->queuesize * port->devchannels + c->channels - 1) / c->channels;
    if (c->style >= 0)
        R += 1;
    /* A ring that cannot hold one device frame would never be played and
     * its first write would wait forever. */
    if (R - 1 < port->devchannels) {
        audiodev_close(fd);
        free(port);
        _ALerr_int(AL_ERR_QUEUE_SIZE, "ALopenport", c->queuesize);
        return NULL;
    }
    port->ringlen = R;
    port->maplen = R * 4 + 16;

    void *base = audiodev_mmap(fd, (size_t)port->maplen);
    if (base == MAP_FAILED) {
        int e = errno;
        free(port);
        audiodev_close(fd);
        if (e == ENOMEM)
            _ALerr(AL_ERR_NO_MEMORY, "ALopenport");
        else if (e == EBUSY)
            _ALerr(AL_ERR_NO_PORTS, "ALopenport");
        else if (e == EFBIG)
            _ALerr_int(AL_ERR_QUEUE_SIZE, "ALopenport", c->queuesize);
        else
            _ALerr(AL_ERR_STATE, "ALopenport");
        return NULL;
    }

    unsigned char naming[24];
    memcpy(naming, port->name, 20);
    int32_t three = 3;
    memcpy(naming + 20, &three, 4);
    audiodev_ioctl(fd, AUDIODEV_SET_NAME, naming);

    unsigned char attach[5];
    int32_t words = R + 4;
    memcpy(attach, &words, 4);
    attach[4] = (unsigned char)dir;
    int request = c->style < 0 ? AUDIODEV_ATTACH_NOSPARE : AUDIODEV_ATTACH;
    if (audiodev_ioctl(fd, request, attach) < 0) {
        int e = errno;
        audiodev_munmap(base, (size_t)port->maplen);
        free(port);
        audiodev_close(fd);
        if (e == ENOMEM)
            _ALerr(AL_ERR_NO_MEMORY, "ALopenport");
        else if (e == EBUSY)
            _ALerr(AL_ERR_NO_PORTS, "ALopenport");
        else
            _ALerr(AL_ERR_STATE, "ALopenport");
        return NULL;
    }

    port->base = base;
    port->readp = (int32_t *)base;
    port->writep = (int32_t *)base + 1;
    port->fillp = (int32_t *)base + 3;
    port->data = (int32_t *)base + 4;
    port->dataend = port->data + R;
    port->fd = fd;
    _ALrecalcscalefactors(port);
    _ALassignfuncs(port);
    return port;
}

int ALcloseport(ALport port)
{
    if (_ALbadport(port, "ALcloseport"))
        return -1;
    audiodev_munmap(port->base, (size_t)port->maplen);
    audiodev_close(port->fd);
    port->fd = -1;
    port->check = AL_PORT_CLOSED;
    free(port);
    return 0;
}

ALconfig ALgetconfig(ALport port)
{
    if (_ALbadport(port, "ALgetconfig"))
        return NULL;
    ALconfig c = malloc(sizeof *c);
    if (!c) {
        _ALerr(AL_ERR_NO_MEMORY, "ALgetconfig");
        return NULL;
    }
    *c = port->config;
    c->check = AL_CONFIG_CHECK;
    return c;
}

int ALsetconfig(ALport port, ALconfig config)
{
    if (_ALbadport(port, "ALsetconfig"))
        return -1;
    if (_ALbadconfig(config, "ALsetconfig"))
        return -1;
    if (config->device != port->config.device) {
        _ALerr_int(AL_ERR_DEVICE, "ALsetconfig", config->device);
        return -1;
    }
    if (config->queuesize != port->config.queuesize) {
        _ALerr_int(AL_ERR_QUEUE_SIZE, "ALsetconfig", config->queuesize);
        return -1;
    }
    if (config->channels != port->config.channels) {
        _ALerr_int(AL_ERR_CHANNELS, "ALsetconfig", config->channels);
        return -1;
    }
    if (integer_width_unusable(config)) {
        _ALerr_int(AL_ERR_WIDTH, "ALsetconfig", config->width);
        return -1;
    }
    port->config.width = config->width;
    port->config.sampfmt = config->sampfmt;
    port->config.floatmax = config->floatmax;
    _ALrecalcscalefactors(port);
    _ALassignfuncs(port);
    return 0;
}
