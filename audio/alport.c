/* Opening, closing and reconfiguring ports on the audio device.
 *
 * Closing and writing from two threads.  A port may be closed by one
 * thread while another is writing into it or is blocked waiting for room
 * (a player stopping its sound).  Open ports are kept in a list, so that a
 * handle is looked up there before anything of it is read.  Calls that may
 * run during a close (writing, the fill level and the fill point) count
 * themselves as users of the port while they work; ALcloseport takes the
 * port off the list, marks it closing, hangs up its device (which ends
 * every wait for room on it) and the last user to leave - the closer
 * itself when nobody else works on the port - unmaps the ring, closes the
 * device and frees the record.  A writer that finds its port closing
 * returns -1 with error 1.  A handle used after ALcloseport has returned
 * is refused with error 1 as long as the memory has not been handed out
 * again to a new port. */
#include "audio/audio_private.h"
#include "platform/audiodev/audiodev.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

static pthread_mutex_t open_lock = PTHREAD_MUTEX_INITIALIZER;
static ALport *open_ports; /* with open_lock */
static size_t open_count, open_capacity;

/* Index of port in the list, or -1; with open_lock held. */
static long open_index(ALport port)
{
    for (size_t i = 0; i < open_count; i++)
        if (open_ports[i] == port)
            return (long)i;
    return -1;
}

static int add_open(ALport port)
{
    pthread_mutex_lock(&open_lock);
    if (open_count == open_capacity) {
        size_t cap = open_capacity ? 2 * open_capacity : 16;
        ALport *grown = realloc(open_ports, cap * sizeof *grown);
        if (!grown) {
            pthread_mutex_unlock(&open_lock);
            return -1;
        }
        open_ports = grown;
        open_capacity = cap;
    }
    open_ports[open_count++] = port;
    pthread_mutex_unlock(&open_lock);
    return 0;
}

int _ALportopen(ALport port)
{
    if (!port)
        return 0;
    pthread_mutex_lock(&open_lock);
    int open = open_index(port) >= 0 && port->check == AL_PORT_CHECK;
    pthread_mutex_unlock(&open_lock);
    return open;
}

int _ALportenter(ALport port, const char *function)
{
    int open = 0;
    if (port) {
        pthread_mutex_lock(&open_lock);
        open = open_index(port) >= 0 && port->check == AL_PORT_CHECK;
        if (open)
            port->users++;
        pthread_mutex_unlock(&open_lock);
    }
    if (!open) {
        _ALerr_int(AL_ERR_PORT, function, _ALhandle_arg(port));
        return -1;
    }
    return 0;
}

int _ALportclosing(ALport port)
{
    return __atomic_load_n(&port->closing, __ATOMIC_ACQUIRE);
}

/* Unmaps the ring, closes the port's device and frees the record. */
static void release_port(ALport port)
{
    audiodev_munmap(port->base, (size_t)port->maplen);
    audiodev_close(port->fd);
    port->fd = -1;
    port->check = AL_PORT_CLOSED;
    free(port);
}

void _ALportleave(ALport port)
{
    pthread_mutex_lock(&open_lock);
    int last = --port->users == 0 && port->closing;
    pthread_mutex_unlock(&open_lock);
    if (last)
        release_port(port);
}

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
    if (add_open(port) < 0) {
        release_port(port);
        _ALerr(AL_ERR_NO_MEMORY, "ALopenport");
        return NULL;
    }
    return port;
}

int ALcloseport(ALport port)
{
    pthread_mutex_lock(&open_lock);
    long i = port ? open_index(port) : -1;
    if (i < 0 || port->check != AL_PORT_CHECK) {
        pthread_mutex_unlock(&open_lock);
        _ALerr_int(AL_ERR_PORT, "ALcloseport", _ALhandle_arg(port));
        return -1;
    }
    open_ports[i] = open_ports[--open_count];
    __atomic_store_n(&port->closing, 1, __ATOMIC_RELEASE);
    int busy = port->users > 0;
    port->users++; /* the closer, until the hang-up is sent */
    pthread_mutex_unlock(&open_lock);
    if (busy)
        audiodev_ioctl(port->fd, AUDIODEV_HANG_UP, NULL);
    _ALportleave(port);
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
