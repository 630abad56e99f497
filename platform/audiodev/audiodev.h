/*
 * Stand-in audio device.
 *
 * The audio library talks to an audio device through a master device and
 * numbered port devices: it opens them, sends small numbered requests,
 * maps a port's ring buffer, waits for room in it and releases it again.
 * This layer is that device, running inside the calling process:
 *
 *   - descriptors are real file descriptors (one eventfd each), so a writer
 *     waiting for room blocks in the kernel (poll) until the device thread
 *     frees room past the port's fill point, with no lost wake-ups;
 *   - a port's ring is shared memory that the device thread reads at the
 *     output rate, folding every attached output port into one stereo mix
 *     for the sink;
 *   - device parameters are 21 numbered words (tokens 0 to 20).
 *
 * Sinks.  The sink is chosen when the device thread starts (when the first
 * port is attached), from the last call of audiodev_set_sink() or, when
 * there was none, from the environment (test hooks, ignored in a set-id
 * process):
 *
 *   KESTRIN_AUDIO_SINK   unset, "" or "auto": the sound system's default
 *                        output (ALSA "default", which reaches PipeWire or
 *                        Pulse on a desktop); when it cannot be opened (no
 *                        sound card, as on Xvfb and CI machines) the silent
 *                        sink below takes its place.
 *                        "silent": the mix is dropped, paced by the clock.
 *                        "capture:DIR": every output port's consumed device
 *                        words are appended, byte-exact, to the file
 *                        "DIR/port<N>.raw" where <N> is the port's number
 *                        (each word as 4 bytes, most significant first); the
 *                        file is created afresh when the port is attached.
 *                        The mix itself is dropped as with "silent".
 *                        "none": there is no audio device: opening the master
 *                        or a port fails with ENOENT.
 *   KESTRIN_AUDIO_UNPACED  set and not empty: the silent and capture sinks
 *                        are not paced by the clock; the device consumes
 *                        whatever is queued as fast as it comes.
 *
 * Capabilities: ports run with 2 or 4 channels; one channel is always
 * refused (so one-channel data is spread over two channels by the library);
 * a four-channel port is folded into the stereo mix (left = channels 1 + 3,
 * right = channels 2 + 4).  Rates are device codes: a base selector in the
 * low 4 bits (0 48000 Hz, 4 44100 Hz, 2 32000 Hz, 6 29400 Hz, 12 48000 Hz,
 * 14 32000 Hz) plus 16 x (divider - 1), divider 1..8; the output-rate token
 * also takes code 1 ("follow the input rate").
 *
 * All functions are safe to call from several threads.
 */
#ifndef PLATFORM_AUDIODEV_AUDIODEV_H
#define PLATFORM_AUDIODEV_AUDIODEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device file names. */
#define AUDIODEV_MASTER_PATH "/dev/hdsp/hdsp0master"
#define AUDIODEV_PORT_PATH_FORMAT "/dev/hdsp/hdsp0r%d"

/* Number of port devices. */
enum { AUDIODEV_PORTS = 16 };

/* Largest mapping of one port's ring, header included, in bytes. */
enum { AUDIODEV_MAX_MAPPING = (1 << 21) + 16 };

/*
 * Requests (audiodev_ioctl).
 *   on the master:
 *     AUDIODEV_GET_PORT      int32_t *: filled with the lowest free port
 *                            number (0 when every port is taken, so that
 *                            opening it fails with EBUSY)
 *     AUDIODEV_SET_PARAMS    int32_t *: word 0 = words used (1 + 2 x pairs,
 *                            at most 63 pairs), then (token, value) pairs
 *     AUDIODEV_GET_PARAMS    the same layout; values are filled in place
 *     AUDIODEV_GET_DEFAULT   the token itself; the result is its default,
 *                            -1 with ENOENT for an unknown token
 *   on a port:
 *     AUDIODEV_SET_CHANNELS  the channel count itself (2 or 4)
 *     AUDIODEV_SET_NAME      char[20] NUL-terminated name, then an int32_t
 *     AUDIODEV_ATTACH        int32_t words mapped (ring + 4 header words),
 *     AUDIODEV_ATTACH_NOSPARE  then one byte: 1 output, 0 input
 *     AUDIODEV_HANG_UP       no argument: the port's owner is closing it;
 *                            every wait for room on the port, now or later,
 *                            returns -1 with EPIPE (the ring stays mapped
 *                            and attached until it is released)
 * Results are 0 (or the default) on success, -1 with errno on failure.
 */
enum {
    AUDIODEV_GET_PORT = 2,
    AUDIODEV_ATTACH = 3,
    AUDIODEV_SET_PARAMS = 4,
    AUDIODEV_GET_PARAMS = 5,
    AUDIODEV_SET_NAME = 8,
    AUDIODEV_SET_CHANNELS = 10,
    AUDIODEV_GET_DEFAULT = 17,
    AUDIODEV_ATTACH_NOSPARE = 18,
    AUDIODEV_HANG_UP = 19
};

/* Parameter tokens with a meaning to the device; the others are plain
 * words.  Rates are device codes, attenuations 0 (none) .. 8388607 (full). */
enum {
    AUDIODEV_PARAM_COUNT = 21,
    AUDIODEV_INPUT_RATE = 3,
    AUDIODEV_OUTPUT_RATE = 4,
    AUDIODEV_OUTPUTS_IN_USE = 8, /* read only: output ports attached now */
    AUDIODEV_LEFT_ATTEN = 13,
    AUDIODEV_RIGHT_ATTEN = 14,
    AUDIODEV_ALT_RATE = 20
};

/*
 * Ring mapping, shared with the device: 32-bit words
 *   0 read index (the device advances it), 1 write index (the writer
 *   advances it), 2 unused, 3 fill point, then R ring words.
 * The device wakes a waiting writer once the free words (read - write - 1,
 * plus R when negative) reach R - fill point, but never asks for less than
 * one device frame nor more than R - 1 words.
 */

/* Descriptor-level operations.  Paths other than the master and the
 * numbered ports fail with ENOENT; flags are accepted and ignored. */
int audiodev_open(const char *path, int flags);
int audiodev_close(int fd);
int audiodev_ioctl(int fd, int request, void *arg);
/* Maps the port's ring (length bytes, shared, read-write); MAP_FAILED with
 * errno on failure (EFBIG when longer than AUDIODEV_MAX_MAPPING). */
void *audiodev_mmap(int fd, size_t length);
int audiodev_munmap(void *addr, size_t length);
/* Waits, without a time-out, until the port has room as described above;
 * 1 when it has, -1 with errno (EINTR when interrupted by a signal, EPIPE
 * once the port is hung up). */
int audiodev_wait_writable(int fd);

/* 1 when the audio device exists (its master device opens), else 0. */
int audiodev_exists(void);

/* Sink selection (see above); dir is used by the capture sink.  Takes
 * effect the next time the device thread starts. */
enum {
    AUDIODEV_SINK_AUTO,
    AUDIODEV_SINK_SILENT,
    AUDIODEV_SINK_CAPTURE,
    AUDIODEV_SINK_NONE
};
void audiodev_set_sink(int kind, const char *dir, int paced);

/* ---- Test hooks -------------------------------------------------------- */

/* Device operations that can be made to fail. */
enum {
    AUDIODEV_OP_OPEN_MASTER,
    AUDIODEV_OP_GET_PORT,
    AUDIODEV_OP_OPEN_PORT,
    AUDIODEV_OP_SET_CHANNELS,
    AUDIODEV_OP_MMAP,
    AUDIODEV_OP_SET_NAME,
    AUDIODEV_OP_ATTACH,
    AUDIODEV_OP_SET_PARAMS,
    AUDIODEV_OP_GET_PARAMS,
    AUDIODEV_OP_GET_DEFAULT,
    AUDIODEV_OP_WAIT,
    AUDIODEV_OP_COUNT
};

/* The next `times` calls of operation op fail with errno err (times < 0:
 * every call, until reset). */
void audiodev_test_fail(int op, int err, int times);
/* Whether four-channel ports are offered (default 1). */
void audiodev_test_offer_four_channels(int offered);
/* Manual mode: no device thread runs; the device moves only when
 * audiodev_test_step() is called.  Change it only with no port attached. */
void audiodev_test_manual(int on);
/* One device cycle by hand: takes up to `frames` device frames from every
 * attached output port (as the thread would, capture included) and wakes
 * writers that now have room.  Returns the device words taken in all. */
long audiodev_test_step(long frames);

struct audiodev_port_state {
    int open;          /* port device open */
    int attached;      /* ring attached */
    int channels;      /* device channels */
    int direction;     /* 1 output, 0 input */
    int32_t ring;      /* R, ring words */
    char name[20];     /* name given by the name request */
    int32_t name_word; /* the word after the name */
    long consumed;     /* device words taken since the port was attached */
};
/* State of port number n; 0, or -1 when n is not a port number. */
int audiodev_test_port(int n, struct audiodev_port_state *state);
/* The sink the device thread is using: AUDIODEV_SINK_AUTO when it plays
 * through the sound system, AUDIODEV_SINK_SILENT (also the fallback) or
 * AUDIODEV_SINK_CAPTURE; -1 while no device thread runs. */
int audiodev_test_active_sink(void);
/* Master and port descriptors open now. */
int audiodev_test_open_descriptors(void);
/* Current device word of a parameter token (0..20); 0 for others. */
int32_t audiodev_test_param(int token);
/* Another program plays (1) or not (0) through the device: one more output
 * port counts as in use; rate_hz > 0 also sets the output rate to the
 * device rate nearest to it. */
void audiodev_test_other_program(int playing, int rate_hz);
/* Back to the start: stops and joins the device thread, releases every
 * port and master descriptor, forgets failures, offers four channels,
 * leaves manual mode, restores the parameters' defaults, forgets the sink
 * chosen by audiodev_set_sink() and reads the environment again. */
void audiodev_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif
