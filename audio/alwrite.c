/* Writing samples into a port's ring, the fill level and the fill point.
 * Each may run while another thread closes the port (see alport.c).
 *
 * The ring is shared with the device: the device advances the read index,
 * this side the write index and the fill point.  Data words are stored
 * before the write index that covers them is published (release), and the
 * read index is read with acquire so that room the device has freed is
 * really free. */
#include "audio/audio_private.h"
#include "platform/audiodev/audiodev.h"

#include <errno.h>

static int32_t load_read(ALport port)
{
    return __atomic_load_n(port->readp, __ATOMIC_ACQUIRE);
}

static void publish_write(ALport port, int32_t w)
{
    __atomic_store_n(port->writep, w, __ATOMIC_RELEASE);
}

static void store_fill(ALport port, int32_t fill)
{
    __atomic_store_n(port->fillp, fill, __ATOMIC_RELEASE);
}

/* Free ring words, or -1 when the device's read index is out of range. */
static long free_words(ALport port, int32_t w)
{
    int32_t R = port->ringlen;
    int32_t r = load_read(port);
    if (r < 0 || r >= R)
        return -1;
    long f = (long)r - w - 1;
    return f < 0 ? f + R : f;
}

/* The port is being closed by another thread: the write ends here. */
static int closed_under(ALport port)
{
    if (!_ALportclosing(port))
        return 0;
    _ALerr_int(AL_ERR_PORT, "ALwritesamps", _ALhandle_arg(port));
    return 1;
}

/* Waits for room; 0, or -1 after reporting the failure. */
static int wait_room(ALport port)
{
    while (audiodev_wait_writable(port->fd) < 0) {
        if (closed_under(port))
            return -1;
        if (errno != EINTR) {
            _ALerr(AL_ERR_STATE, "ALwritesamps");
            return -1;
        }
    }
    return closed_under(port) ? -1 : 0;
}

static long least(long a, long b)
{
    return a < b ? a : b;
}

static int write_samps(ALport port, const void *buffer, long count)
{
    /* Only an open output port has writing routines. */
    if (port->direction != 1) {
        _ALerr_int(AL_ERR_PORT, "ALwritesamps", _ALhandle_arg(port));
        return -1;
    }
    const int32_t R = port->ringlen;
    int32_t *ring = port->data;
    unsigned char *b = (unsigned char *)buffer;
    const int channels = port->config.channels;

    if (channels != 2 && (count & (channels - 1)) != 0) {
        _ALerr_int(AL_ERR_TRANSFER_SIZE, "ALwritesamps", count);
        return -1;
    }
    int32_t w = __atomic_load_n(port->writep, __ATOMIC_RELAXED);
    if (w < 0 || w >= R) {
        _ALerr(AL_ERR_STATE, "ALwritesamps");
        return -1;
    }

    if (channels == 2) {
        long remaining = count;
        while (remaining > 0) {
            if (closed_under(port))
                return -1;
            long avail = free_words(port, w);
            while (avail == 0) {
                store_fill(port, (int32_t)(R - least(R / 2, remaining)));
                if (wait_room(port) < 0)
                    return -1;
                avail = free_words(port, w);
            }
            if (avail < 0) {
                _ALerr(AL_ERR_STATE, "ALwritesamps");
                return -1;
            }
            long n = least(least(remaining, avail), least(R - w, 256));
            port->transfer(b, ring + w, n, port);
            w += (int32_t)n;
            remaining -= n;
            b += n * port->bytes;
            if (w == R)
                w = 0;
            publish_write(port, w);
        }
        return 0;
    }

    const int32_t dch = port->devchannels;
    const long frame_bytes = (long)port->bytes * channels;
    long frames = count / channels;
    while (frames > 0) {
        if (closed_under(port))
            return -1;
        long avail = free_words(port, w);
        long free_frames = avail / dch;
        while (avail >= 0 && free_frames == 0) {
            store_fill(port, (int32_t)(R - least(R / 2, frames * channels)));
            if (wait_room(port) < 0)
                return -1;
            avail = free_words(port, w);
            free_frames = avail / dch;
        }
        if (avail < 0) {
            _ALerr(AL_ERR_STATE, "ALwritesamps");
            return -1;
        }
        int32_t contiguous = R - w;
        long contiguous_frames = contiguous / dch;
        if (contiguous_frames == 0) {
            /* The frame straddles the ring's end. */
            port->wrap(b, ring + w, contiguous, ring, port);
            w = dch - contiguous;
            frames -= 1;
            publish_write(port, w);
            b += frame_bytes;
        } else {
            long n = least(least(frames, free_frames), least(contiguous_frames, 256));
            port->transfer(b, ring + w, n, port);
            frames -= n;
            w += (int32_t)(n * dch);
            if (w >= R)
                w -= R;
            publish_write(port, w);
            b += n * frame_bytes;
        }
    }
    return 0;
}

int ALwritesamps(ALport port, const void *buffer, long count)
{
    if (_ALportenter(port, "ALwritesamps") < 0)
        return -1;
    int result = write_samps(port, buffer, count);
    _ALportleave(port);
    return result;
}

static long get_filled(ALport port)
{
    int32_t R = port->ringlen;
    int32_t r = load_read(port);
    int32_t w = __atomic_load_n(port->writep, __ATOMIC_RELAXED);
    if (r < 0 || r >= R || w < 0 || w >= R) {
        _ALerr(AL_ERR_STATE, "ALgetfilled");
        return -1;
    }
    long q = (long)w - r;
    if (q < 0)
        q += R;
    if (port->config.channels == 1)
        return q / 2;
    if (port->config.channels == 4 && port->devchannels == 2)
        return q * 2;
    return q;
}

long ALgetfilled(ALport port)
{
    if (_ALportenter(port, "ALgetfilled") < 0)
        return -1;
    long filled = get_filled(port);
    _ALportleave(port);
    return filled;
}

int ALsetfillpoint(ALport port, long count)
{
    if (_ALportenter(port, "ALsetfillpoint") < 0)
        return -1;
    long words = count;
    if (port->config.channels == 1)
        words = (long)((unsigned long)count * 2);
    else if (port->config.channels == 4 && port->devchannels == 2)
        words = count / 2;
    store_fill(port, (int32_t)((uint32_t)port->ringlen - (uint32_t)words));
    _ALportleave(port);
    return 0;
}
