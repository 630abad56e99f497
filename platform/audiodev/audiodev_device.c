/* Descriptors, requests, parameters and room signalling of the stand-in
 * audio device. */
#define _GNU_SOURCE
#include "platform/audiodev/audiodev_internal.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

/* Implements the calls a client makes on the audio device, all working on this one shared state. A
   client opens a port, maps its ring and then attaches it, which starts the device thread unless
   manual mode is on; releasing the last attached ring stops the thread again. Each descriptor is
   an eventfd whose writability mirrors the room in the ring, so waiting for room is a plain poll.
   The lock guards the state, while life serialises starting and stopping the thread and is taken
   before the lock, never while holding it. */
struct addevice audiodev_dev = {
    .lock = PTHREAD_MUTEX_INITIALIZER,
    .life = PTHREAD_MUTEX_INITIALIZER,
    .four_offered = 1,
    .active = -1,
};

/* A value that leaves an eventfd unwritable until it is read back. */
static const uint64_t kBlockValue = UINT64_C(0xfffffffffffffffe);

/* Shared by the initial fill, the reset and AUDIODEV_GET_DEFAULT, so the three cannot disagree. */
static int32_t default_param(int token)
{
    (void)token;
    return 0; /* rates 48000 Hz, no attenuation, plain words 0 */
}

/* Fills the parameters on first use only; later calls must not overwrite what a client has set.
   Call with the lock held, since the flag has no guard of its own. */
static void ensure_params(void)
{
    static int done;
    if (!done) {
        for (int t = 0; t < AUDIODEV_PARAM_COUNT; t++)
            audiodev_dev.params[t] = default_param(t);
        done = 1;
    }
}

/* Output ports attached now, of this process and of others. */
static int32_t outputs_in_use(void)
{
    /* Ports attached for input are left out; the other program simulated by the test hook adds
       one. */
    int32_t n = audiodev_dev.other_outputs;
    for (int i = 0; i < AUDIODEV_PORTS; i++)
        n += audiodev_dev.ports[i].attached && audiodev_dev.ports[i].direction == 1;
    return n;
}

/* Tells whether an operation must fail now, and sets errno if so. A positive count is used up by
   one per call (2 fails two calls, then passes), a negative one is never used up. The lock must be
   held, and callers save errno before unlocking. */
int audiodev_failing(int op)
{
    if (audiodev_dev.fail_times[op] == 0)
        return 0;
    if (audiodev_dev.fail_times[op] > 0)
        audiodev_dev.fail_times[op]--;
    errno = audiodev_dev.fail_err[op];
    return 1;
}

/* Turns a rate code into Hz, or 0 when the code names no rate, which callers use as the validity
   test. */
int audiodev_code_hz(int32_t code)
{
    static const int base[16] = {48000, 0, 32000, 0, 44100, 0, 29400, 0,
                                 0, 0, 0, 0, 48000, 0, 32000, 0};
    if (code < 0 || code > 127)
        return 0;
    int b = base[code & 15];
    int div = (code >> 4) + 1;
    /* Adding half the divider rounds to the nearest Hz: code 34 is selector 2 with divider 3, so
       (32000 + 1) / 3 = 10667, where plain division would give 10666. */
    return b ? (b + div / 2) / div : 0;
}

int audiodev_output_rate_hz(void)
{
    int32_t code = audiodev_dev.params[AUDIODEV_OUTPUT_RATE];
    /* Code 1 has no rate of its own and would decode to 0, so it is replaced by the input rate's
       code first. */
    if (code == 1)
        code = audiodev_dev.params[AUDIODEV_INPUT_RATE];
    int hz = audiodev_code_hz(code);
    return hz ? hz : 48000;
}

/* Reads the environment once and keeps the result until a reset clears env_read, so later changes
   to the variables have no effect before then. */
static void read_env_sink(void)
{
    if (audiodev_dev.env_read)
        return;
    audiodev_dev.env_read = 1;
    struct adsink *s = &audiodev_dev.env_sink;
    /* Test hooks (see audiodev.h); ignored in a set-id process. */
    const char *v = secure_getenv("KESTRIN_AUDIO_SINK");
    const char *u = secure_getenv("KESTRIN_AUDIO_UNPACED");
    /* Set ahead of the comparisons, so an unrecognised value ends up as the automatic sink. */
    s->kind = AUDIODEV_SINK_AUTO;
    s->dir[0] = '\0';
    s->paced = !(u && *u);
    if (!v || !*v || strcmp(v, "auto") == 0) {
        s->kind = AUDIODEV_SINK_AUTO;
    } else if (strcmp(v, "silent") == 0) {
        s->kind = AUDIODEV_SINK_SILENT;
    } else if (strcmp(v, "none") == 0) {
        s->kind = AUDIODEV_SINK_NONE;
    } else if (strncmp(v, "capture:", 8) == 0) {
        s->kind = AUDIODEV_SINK_CAPTURE;
        snprintf(s->dir, sizeof s->dir, "%s", v + 8);
    }
}

/* A sink chosen by call wins over the environment, which is not even read in that case. The result
   points into the shared state, so use it only while the lock is held. */
const struct adsink *audiodev_current_sink(void)
{
    if (audiodev_dev.sink_chosen)
        return &audiodev_dev.sink;
    read_env_sink();
    return &audiodev_dev.env_sink;
}

/* Nothing running is touched here; the choice is only stored for later readers of
   audiodev_current_sink(). A null dir is stored as an empty string. */
void audiodev_set_sink(int kind, const char *dir, int paced)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    audiodev_dev.sink_chosen = 1;
    audiodev_dev.sink.kind = kind;
    snprintf(audiodev_dev.sink.dir, sizeof audiodev_dev.sink.dir, "%s", dir ? dir : "");
    audiodev_dev.sink.paced = paced;
    pthread_mutex_unlock(&audiodev_dev.lock);
}

/* ---- room ---------------------------------------------------------------- */

static void set_blocked(struct adport *p, int blocked)
{
    /* The eventfd counter is either 0 (writable) or kBlockValue (not writable). The blocked flag
       records which, so that repeated calls cost no system call, and it changes only when the
       transfer succeeded. */
    uint64_t v;
    if (blocked && !p->blocked) {
        v = kBlockValue;
        if (write(p->fd, &v, sizeof v) == (ssize_t)sizeof v)
            p->blocked = 1;
    } else if (!blocked && p->blocked) {
        /* Reading takes the counter back to 0, which makes the descriptor writable and wakes a
           thread polling it. */
        if (read(p->fd, &v, sizeof v) == (ssize_t)sizeof v)
            p->blocked = 0;
    }
}

/* Recomputes from the ring header whether the port's descriptor should be writable. The lock must
   be held; the indexes can still move meanwhile, because the writer advances them in shared memory
   without it. */
void audiodev_update_room(struct adport *p)
{
    /* A hung-up port stays writable whatever its ring holds, so that a later update cannot put its
       waiter back to sleep. */
    if (!p->attached || p->direction != 1 || p->hung_up) {
        set_blocked(p, 0);
        return;
    }
    int32_t R = p->ring;
    int32_t r = __atomic_load_n(&p->map[0], __ATOMIC_ACQUIRE);
    int32_t w = __atomic_load_n(&p->map[1], __ATOMIC_ACQUIRE);
    int32_t fill = __atomic_load_n(&p->map[3], __ATOMIC_ACQUIRE);
    if (r < 0 || r >= R || w < 0 || w >= R) {
        /* Let the writer look at the header and find the fault. */
        set_blocked(p, 0);
        return;
    }
    /* One word stays unused to tell full from empty. With R = 100, read 10 and write 50, the sum
       is -41, plus 100 gives 59 free words; equal indexes mean an empty ring with 99 free. */
    int64_t free_words = (int64_t)r - w - 1;
    if (free_words < 0)
        free_words += R;
    /* The fill point comes from shared memory and may hold any value, so the subtraction is done
       in 64 bits, where it cannot overflow. With R = 100 and fill point 60, the writer is let
       through from 40 free words. */
    int64_t wanted = (int64_t)R - fill;
    if (wanted < p->channels)
        wanted = p->channels;
    /* An empty ring has R - 1 free words, so asking for more would block the writer for good. This
       limit comes last so that it also wins in a ring smaller than one frame. */
    if (wanted > R - 1)
        wanted = R - 1;
    set_blocked(p, free_words < wanted);
}

/* ---- descriptors --------------------------------------------------------- */

static struct adport *port_of(int fd)
{
    if (fd < 0)
        return NULL;
    /* The open flag must be tested as well: entries of the zero-initialised table hold descriptor
       0 before their first use. */
    for (int i = 0; i < AUDIODEV_PORTS; i++)
        if (audiodev_dev.ports[i].open && audiodev_dev.ports[i].fd == fd)
            return &audiodev_dev.ports[i];
    return NULL;
}

static int master_index(int fd)
{
    if (fd < 0)
        return -1;
    for (int i = 0; i < audiodev_dev.nmasters; i++)
        if (audiodev_dev.masters[i] == fd)
            return i;
    return -1;
}

/* Gives the number after the port prefix, or -1 when the rest is not one to three digits. The
   caller checks the upper limit; the length check keeps the sum at 999 or less. Leading zeros are
   accepted, so "007" is port 7. */
static int parse_port_path(const char *path)
{
    const char *prefix = "/dev/hdsp/hdsp0r";
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0)
        return -1;
    const char *d = path + n;
    if (!*d || strlen(d) > 3)
        return -1;
    int v = 0;
    for (; *d; d++) {
        if (*d < '0' || *d > '9')
            return -1;
        v = v * 10 + (*d - '0');
    }
    return v;
}

/* Opens the master, several times over if asked, or a port, which has one opener at a time. The
   error is carried in err and stored in errno only after unlocking, so the unlock cannot disturb
   it. */
int audiodev_open(const char *path, int flags)
{
    (void)flags;
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    pthread_mutex_lock(&audiodev_dev.lock);
    ensure_params();
    int result = -1;
    int err = ENOENT;
    /* Comes before the failure hooks, so a missing device does not use up a failure that a test
       has set. */
    if (audiodev_current_sink()->kind == AUDIODEV_SINK_NONE) {
        err = ENOENT;
    } else if (strcmp(path, AUDIODEV_MASTER_PATH) == 0) {
        if (audiodev_failing(AUDIODEV_OP_OPEN_MASTER)) {
            err = errno;
        } else if (audiodev_dev.nmasters == AUDIODEV_MAX_MASTERS) {
            err = EMFILE;
        } else {
            /* A counter of 0 makes the new descriptor writable, in line with a blocked flag of 0. */
            int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) {
                err = errno;
            } else {
                audiodev_dev.masters[audiodev_dev.nmasters++] = fd;
                result = fd;
            }
        }
    } else {
        int n = parse_port_path(path);
        if (n < 0 || n >= AUDIODEV_PORTS) {
            err = ENOENT;
        } else if (audiodev_failing(AUDIODEV_OP_OPEN_PORT)) {
            err = errno;
        } else if (audiodev_dev.ports[n].open) {
            err = EBUSY;
        } else {
            int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) {
                err = errno;
            } else {
                struct adport *p = &audiodev_dev.ports[n];
                /* Clears what the previous opener left behind, such as the name, the consumed
                   count and the hang-up flag. No mapping is lost, because closing a port releases
                   its ring first. */
                memset(p, 0, sizeof *p);
                p->open = 1;
                p->fd = fd;
                p->channels = 2;
                p->direction = 1;
                result = fd;
            }
        }
    }
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (result < 0)
        errno = err;
    return result;
}

/* Detaches and unmaps a port's ring; with the lock held. */
static void release_ring(struct adport *p)
{
    if (p->capture) {
        fclose(p->capture);
        /* The port must still be open with its descriptor valid, since the last step may read from
           it to wake a waiting writer. */
        p->capture = NULL;
    }
    p->attached = 0;
    if (p->map) {
        munmap(p->map, p->maplen);
        p->map = NULL;
        p->maplen = 0;
    }
    set_blocked(p, 0);
}

/* Stops the device thread when no ring is attached. Holding life from the check to the stop keeps
   another caller from starting the thread in between. Call it without the lock, which it takes
   itself and drops before stopping the thread. */
static void stop_thread_if_idle(void)
{
    pthread_mutex_lock(&audiodev_dev.life);
    pthread_mutex_lock(&audiodev_dev.lock);
    int idle = !audiodev_any_attached();
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (idle)
        audiodev_thread_stop();
    pthread_mutex_unlock(&audiodev_dev.life);
}

int audiodev_close(int fd)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    int m = master_index(fd);
    if (m >= 0) {
        /* The last entry fills the gap, since order does not matter: closing 5 in {5, 6, 7} leaves
           {7, 6}. */
        audiodev_dev.masters[m] = audiodev_dev.masters[--audiodev_dev.nmasters];
        pthread_mutex_unlock(&audiodev_dev.lock);
        return close(fd);
    }
    struct adport *p = port_of(fd);
    if (!p) {
        pthread_mutex_unlock(&audiodev_dev.lock);
        errno = EBADF;
        return -1;
    }
    /* Noted now because release_ring() clears the flag, and the thread can be stopped only after
       unlocking. */
    int had_ring = p->attached;
    /* Releasing also makes the descriptor writable, so a thread waiting in poll wakes up, and then
       finds the port gone. */
    release_ring(p);
    p->open = 0;
    p->fd = -1;
    pthread_mutex_unlock(&audiodev_dev.lock);
    close(fd);
    if (had_ring)
        stop_thread_if_idle();
    return 0;
}

/* Gives the port its ring memory, one mapping at a time. The device does not use it until an
   attach request; anonymous memory starts as zeros, so both indexes begin at 0 and the ring is
   empty. */
void *audiodev_mmap(int fd, size_t length)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    struct adport *p = port_of(fd);
    void *result = MAP_FAILED;
    int err = 0;
    if (!p) {
        err = master_index(fd) >= 0 ? ENODEV : EBADF;
    } else if (audiodev_failing(AUDIODEV_OP_MMAP)) {
        err = errno;
    } else if (p->map) {
        err = EBUSY;
    } else if (length > AUDIODEV_MAX_MAPPING) {
        /* The smallest mapping is five words: the four header words and one ring word. */
        err = EFBIG;
    } else if (length < 5 * sizeof(int32_t) || length % sizeof(int32_t) != 0) {
        err = EINVAL;
    } else {
        void *m = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            err = errno;
        } else {
            p->map = m;
            p->maplen = length;
            result = m;
        }
    }
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (result == MAP_FAILED)
        errno = err;
    return result;
}

/* Takes only the whole mapping, by its exact address and length. Unmapping an attached ring also
   detaches it, which may stop the device thread. */
int audiodev_munmap(void *addr, size_t length)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    struct adport *p = NULL;
    for (int i = 0; i < AUDIODEV_PORTS; i++)
        if (audiodev_dev.ports[i].open && audiodev_dev.ports[i].map == addr)
            p = &audiodev_dev.ports[i];
    if (!p || p->maplen != length) {
        pthread_mutex_unlock(&audiodev_dev.lock);
        errno = EINVAL;
        return -1;
    }
    int had_ring = p->attached;
    release_ring(p);
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (had_ring)
        stop_thread_if_idle();
    return 0;
}

int audiodev_wait_writable(int fd)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    struct adport *p = port_of(fd);
    if (!p) {
        pthread_mutex_unlock(&audiodev_dev.lock);
        errno = EBADF;
        return -1;
    }
    /* An injected failure is reported even on a port that has been hung up. */
    if (audiodev_failing(AUDIODEV_OP_WAIT)) {
        int err = errno;
        pthread_mutex_unlock(&audiodev_dev.lock);
        errno = err;
        return -1;
    }
    if (p->hung_up) {
        pthread_mutex_unlock(&audiodev_dev.lock);
        errno = EPIPE;
        return -1;
    }
    /* Look at the ring now, as a driver's poll does, so that a writer that
     * has just filled the ring is not let through by an old wake-up. */
    audiodev_update_room(p);
    pthread_mutex_unlock(&audiodev_dev.lock);

    struct pollfd pfd = {.fd = fd, .events = POLLOUT};
    /* The lock must be free here, because hanging up, closing or stepping the device needs it to
       end the wait. A signal makes poll fail with EINTR, which is passed on as it is. */
    int n = poll(&pfd, 1, -1);
    if (n < 0)
        return -1;
    if (pfd.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    /* A hang-up while waiting wakes the writer (see AUDIODEV_HANG_UP). */
    pthread_mutex_lock(&audiodev_dev.lock);
    /* The port may have been closed during the wait, so it is looked up afresh rather than through
       the old pointer. */
    p = port_of(fd);
    int hung_up = !p || p->hung_up;
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (hung_up) {
        errno = EPIPE;
        return -1;
    }
    return 1;
}

/* Really opens the master for a moment, so an open failure set by a test is used up here and makes
   the device seem absent. */
int audiodev_exists(void)
{
    int fd = audiodev_open(AUDIODEV_MASTER_PATH, 2);
    if (fd < 0)
        return 0;
    audiodev_close(fd);
    return 1;
}

/* ---- requests ------------------------------------------------------------- */

static int valid_rate_code(int token, int32_t code)
{
    /* Code 1 decodes to 0 Hz, so it needs this exception, and only the output rate may follow the
       input. */
    if (token == AUDIODEV_OUTPUT_RATE && code == 1)
        return 1;
    return audiodev_code_hz(code) != 0;
}

/* Checks the whole list before master_request() applies any of it, so one bad pair leaves every
   parameter unchanged. Returns 0 or an errno value; values are checked only when setting. */
static int check_pairs(const int32_t *req, int setting)
{
    int32_t words = req[0];
    /* The count includes its own word, so it is odd: 1 is an empty list and 127 is 63 pairs. */
    if (words < 1 || words > 127 || (words & 1) == 0)
        return EINVAL;
    for (int32_t i = 1; i < words; i += 2) {
        int32_t token = req[i], value = req[i + 1];
        if (token < 0 || token >= AUDIODEV_PARAM_COUNT)
            return EINVAL;
        if (!setting)
            continue;
        if ((token == AUDIODEV_INPUT_RATE || token == AUDIODEV_OUTPUT_RATE ||
             token == AUDIODEV_ALT_RATE) && !valid_rate_code(token, value))
            return EINVAL;
        if ((token == AUDIODEV_LEFT_ATTEN || token == AUDIODEV_RIGHT_ATTEN) &&
            (value < 0 || value > 8388607))
            return EINVAL;
    }
    return 0;
}

/* Runs with the lock held and reports errors through errno, which audiodev_ioctl() saves before
   unlocking. */
static int master_request(int request, void *arg)
{
    switch (request) {
    case AUDIODEV_GET_PORT:
        if (audiodev_failing(AUDIODEV_OP_GET_PORT))
            return -1;
        /* The number is not reserved: another caller may open the port first, and opening it then
           fails with EBUSY. */
        for (int i = 0; i < AUDIODEV_PORTS; i++) {
            if (!audiodev_dev.ports[i].open) {
                *(int32_t *)arg = i;
                return 0;
            }
        }
        *(int32_t *)arg = 0;
        return 0;
    case AUDIODEV_SET_PARAMS:
    case AUDIODEV_GET_PARAMS: {
        int setting = request == AUDIODEV_SET_PARAMS;
        if (audiodev_failing(setting ? AUDIODEV_OP_SET_PARAMS : AUDIODEV_OP_GET_PARAMS))
            return -1;
        int32_t *req = arg;
        if (!req) {
            errno = EFAULT;
            return -1;
        }
        int err = check_pairs(req, setting);
        if (err) {
            errno = err;
            return -1;
        }
        /* The count of outputs in use is worked out at the moment of reading; a value written to
           that token is stored but never returned here. */
        for (int32_t i = 1; i < req[0]; i += 2) {
            if (setting)
                audiodev_dev.params[req[i]] = req[i + 1];
            else if (req[i] == AUDIODEV_OUTPUTS_IN_USE)
                req[i + 1] = outputs_in_use();
            else
                req[i + 1] = audiodev_dev.params[req[i]];
        }
        return 0;
    }
    case AUDIODEV_GET_DEFAULT: {
        if (audiodev_failing(AUDIODEV_OP_GET_DEFAULT))
            return -1;
        /* The argument is the token itself carried in the pointer, so its range is checked before
           it is narrowed to int. */
        intptr_t token = (intptr_t)arg;
        if (token < 0 || token >= AUDIODEV_PARAM_COUNT) {
            errno = ENOENT;
            return -1;
        }
        return default_param((int)token);
    }
    default:
        errno = EINVAL;
        return -1;
    }
}

/* Runs with the lock held. It cannot start the device thread itself, because that needs life,
   which must be taken before the lock; it sets *start_thread for audiodev_ioctl() instead. */
static int port_request(struct adport *p, int request, void *arg, int *start_thread)
{
    switch (request) {
    case AUDIODEV_SET_CHANNELS: {
        if (audiodev_failing(AUDIODEV_OP_SET_CHANNELS))
            return -1;
        intptr_t n = (intptr_t)arg;
        /* The channel count is fixed while a ring is attached, as the room calculation uses it as
           the frame size. */
        if (p->attached) {
            errno = EBUSY;
            return -1;
        }
        if (n == 2 || (n == 4 && audiodev_dev.four_offered)) {
            p->channels = (int)n;
            return 0;
        }
        errno = EINVAL;
        return -1;
    }
    case AUDIODEV_SET_NAME: {
        if (audiodev_failing(AUDIODEV_OP_SET_NAME))
            return -1;
        const unsigned char *b = arg;
        /* The argument is 24 bytes, a 20-byte name and then a word. The last name byte is
           overwritten with NUL, so 19 characters at most survive. */
        memcpy(p->name, b, 20);
        p->name[19] = '\0';
        memcpy(&p->name_word, b + 20, sizeof p->name_word);
        return 0;
    }
    case AUDIODEV_ATTACH:
    case AUDIODEV_ATTACH_NOSPARE: {
        if (audiodev_failing(AUDIODEV_OP_ATTACH))
            return -1;
        const unsigned char *b = arg;
        int32_t words;
        /* Copied bytewise, so the argument needs no alignment; the direction byte follows at
           offset 4. */
        memcpy(&words, b, sizeof words);
        if (p->attached) {
            errno = EBUSY;
            return -1;
        }
        /* The ring must have been mapped before, and the sizes must agree exactly: 1028 words need
           a mapping of 4112 bytes and give a ring of 1024. */
        if (!p->map || words < 5 || (size_t)words * sizeof(int32_t) != p->maplen) {
            errno = EINVAL;
            return -1;
        }
        const struct adsink *s = audiodev_current_sink();
        if (s->kind == AUDIODEV_SINK_CAPTURE && b[4] == 1) {
            char path[4200];
            snprintf(path, sizeof path, "%s/port%d.raw", s->dir, (int)(p - audiodev_dev.ports));
            /* Opened before the port's state changes, so a failure leaves the port unattached,
               with errno from fopen. */
            p->capture = fopen(path, "wbe");
            if (!p->capture)
                return -1;
        }
        p->ring = words - 4;
        p->direction = b[4] == 1;
        p->consumed = 0;
        p->attached = 1;
        *start_thread = !audiodev_dev.manual;
        return 0;
    }
    case AUDIODEV_HANG_UP:
        /* The flag is set before the waiter is released, both under the lock, so the woken thread
           finds it and returns EPIPE. */
        p->hung_up = 1;
        set_blocked(p, 0);
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}

int audiodev_ioctl(int fd, int request, void *arg)
{
    int start_thread = 0;
    int result, err;
    pthread_mutex_lock(&audiodev_dev.lock);
    ensure_params();
    struct adport *p = port_of(fd);
    if (master_index(fd) >= 0) {
        result = master_request(request, arg);
    } else if (p) {
        result = port_request(p, request, arg, &start_thread);
    } else {
        errno = EBADF;
        result = -1;
    }
    /* Kept because unlocking and starting the thread may change errno. */
    err = errno;
    pthread_mutex_unlock(&audiodev_dev.lock);
    /* Done after unlocking, to keep the order of life before lock. */
    if (start_thread) {
        pthread_mutex_lock(&audiodev_dev.life);
        audiodev_thread_start();
        pthread_mutex_unlock(&audiodev_dev.life);
    }
    errno = err;
    return result;
}

/* ---- test hooks ------------------------------------------------------------ */

void audiodev_test_fail(int op, int err, int times)
{
    /* The operation is an index into the failure arrays, so numbers outside them are ignored. A
       new call replaces any count still left. */
    if (op < 0 || op >= AUDIODEV_OP_COUNT)
        return;
    pthread_mutex_lock(&audiodev_dev.lock);
    audiodev_dev.fail_err[op] = err;
    audiodev_dev.fail_times[op] = times;
    pthread_mutex_unlock(&audiodev_dev.lock);
}

/* Affects later channel requests only; a port already set to four channels keeps them. */
void audiodev_test_offer_four_channels(int offered)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    audiodev_dev.four_offered = offered != 0;
    pthread_mutex_unlock(&audiodev_dev.lock);
}

void audiodev_test_manual(int on)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    audiodev_dev.manual = on != 0;
    pthread_mutex_unlock(&audiodev_dev.lock);
}

long audiodev_test_step(long frames)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    /* The lock is held for the whole cycle, so no ring can be unmapped while it is being read. */
    long taken = audiodev_mix(frames, NULL);
    pthread_mutex_unlock(&audiodev_dev.lock);
    return taken;
}

int audiodev_test_port(int n, struct audiodev_port_state *state)
{
    if (n < 0 || n >= AUDIODEV_PORTS || !state)
        return -1;
    pthread_mutex_lock(&audiodev_dev.lock);
    const struct adport *p = &audiodev_dev.ports[n];
    memset(state, 0, sizeof *state);
    state->open = p->open;
    state->attached = p->attached;
    state->channels = p->channels;
    state->direction = p->direction;
    /* The port keeps its old ring size after detaching, so 0 is reported then. The name and
       consumed count can still be read after closing, until the port is opened again. */
    state->ring = p->attached ? p->ring : 0;
    memcpy(state->name, p->name, sizeof state->name);
    state->name_word = p->name_word;
    state->consumed = p->consumed;
    pthread_mutex_unlock(&audiodev_dev.lock);
    return 0;
}

int audiodev_test_active_sink(void)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    int kind = audiodev_dev.active;
    pthread_mutex_unlock(&audiodev_dev.lock);
    return kind;
}

int audiodev_test_open_descriptors(void)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    int n = audiodev_dev.nmasters;
    for (int i = 0; i < AUDIODEV_PORTS; i++)
        n += audiodev_dev.ports[i].open;
    pthread_mutex_unlock(&audiodev_dev.lock);
    return n;
}

/* Gives the stored word, so for the outputs-in-use token it is not the live count that
   AUDIODEV_GET_PARAMS returns. */
int32_t audiodev_test_param(int token)
{
    if (token < 0 || token >= AUDIODEV_PARAM_COUNT)
        return 0;
    pthread_mutex_lock(&audiodev_dev.lock);
    ensure_params();
    int32_t v = audiodev_dev.params[token];
    pthread_mutex_unlock(&audiodev_dev.lock);
    return v;
}

void audiodev_test_other_program(int playing, int rate_hz)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    ensure_params();
    audiodev_dev.other_outputs = playing ? 1 : 0;
    if (rate_hz > 0) {
        int32_t best = 0;
        for (int32_t code = 0; code < 128; code++) {
            int hz = audiodev_code_hz(code);
            /* Only a strictly nearer rate replaces the best so far, so among equal rates the
               lowest code wins. For 22000 Hz the result is code 20, which is 44100 / 2 = 22050. */
            if (hz && abs(hz - rate_hz) < abs(audiodev_code_hz(best) - rate_hz))
                best = code;
        }
        audiodev_dev.params[AUDIODEV_OUTPUT_RATE] = best;
    }
    pthread_mutex_unlock(&audiodev_dev.lock);
}

void audiodev_test_reset(void)
{
    pthread_mutex_lock(&audiodev_dev.life);
    /* Stopped before the lock is taken, as in stop_thread_if_idle(); life stays held to the end,
       so no attach can start the thread halfway through. */
    audiodev_thread_stop();
    pthread_mutex_lock(&audiodev_dev.lock);
    for (int i = 0; i < AUDIODEV_PORTS; i++) {
        struct adport *p = &audiodev_dev.ports[i];
        if (p->open) {
            /* Must come before the close, because releasing the ring may still read from the
               descriptor. */
            release_ring(p);
            close(p->fd);
        }
        memset(p, 0, sizeof *p);
        /* Marks the descriptor as closed; the zero left by memset would be a valid descriptor
           number. */
        p->fd = -1;
    }
    for (int i = 0; i < audiodev_dev.nmasters; i++)
        close(audiodev_dev.masters[i]);
    audiodev_dev.nmasters = 0;
    for (int op = 0; op < AUDIODEV_OP_COUNT; op++)
        audiodev_dev.fail_times[op] = 0;
    audiodev_dev.four_offered = 1;
    audiodev_dev.other_outputs = 0;
    audiodev_dev.manual = 0;
    audiodev_dev.sink_chosen = 0;
    audiodev_dev.env_read = 0;
    /* Written directly, since ensure_params() does nothing after its first run. */
    for (int t = 0; t < AUDIODEV_PARAM_COUNT; t++)
        audiodev_dev.params[t] = default_param(t);
    pthread_mutex_unlock(&audiodev_dev.lock);
    pthread_mutex_unlock(&audiodev_dev.life);
}
