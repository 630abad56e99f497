/* The device thread: takes frames from the ports' rings at the output rate,
 * mixes them into stereo and hands the mix to the sink. */
#define _GNU_SOURCE
#include "platform/audiodev/audiodev_internal.h"
#include "okds/okbytes.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Frames per device cycle: 10 ms at the output rate. */
static long cycle_frames(int rate)
{
    long n = rate / 100;
    return n > 0 ? n : 1;
}

int audiodev_any_attached(void)
{
    for (int i = 0; i < AUDIODEV_PORTS; i++)
        if (audiodev_dev.ports[i].attached)
            return 1;
    return 0;
}

static void capture_words(FILE *f, const int32_t *words, long n)
{
    unsigned char buf[4 * 256];
    while (n > 0) {
        long k = n < 256 ? n : 256;
        for (long i = 0; i < k; i++) {
            okPutBE32(buf + 4 * i, (uint32_t)words[i]);
        }
        fwrite(buf, 4, (size_t)k, f);
        words += k;
        n -= k;
    }
}

/* Takes up to `frames` device frames from one output port, adds them into
 * mix (stereo pairs, may be NULL) and returns the words taken. */
static long take_from_port(struct adport *p, long frames, int64_t *mix)
{
    int32_t R = p->ring;
    int32_t *ring = p->map + 4;
    int32_t r = __atomic_load_n(&p->map[0], __ATOMIC_RELAXED);
    int32_t w = __atomic_load_n(&p->map[1], __ATOMIC_ACQUIRE);
    if (r < 0 || r >= R || w < 0 || w >= R)
        return 0; /* a corrupt header: play nothing */
    int64_t queued = (int64_t)w - r;
    if (queued < 0)
        queued += R;
    int ch = p->channels;
    long n = (long)(queued / ch);
    if (n > frames)
        n = frames;
    int32_t frame[4];
    int32_t chunk[256];
    long chunked = 0;
    for (long f = 0; f < n; f++) {
        for (int c = 0; c < ch; c++) {
            frame[c] = ring[r];
            if (++r == R)
                r = 0;
        }
        if (mix) {
            if (ch == 2) {
                mix[2 * f] += frame[0];
                mix[2 * f + 1] += frame[1];
            } else {
                mix[2 * f] += (int64_t)frame[0] + frame[2];
                mix[2 * f + 1] += (int64_t)frame[1] + frame[3];
            }
        }
        if (p->capture) {
            if (chunked + ch > 256) {
                capture_words(p->capture, chunk, chunked);
                chunked = 0;
            }
            memcpy(chunk + chunked, frame, (size_t)ch * sizeof(int32_t));
            chunked += ch;
        }
    }
    if (p->capture && chunked)
        capture_words(p->capture, chunk, chunked);
    if (p->capture)
        fflush(p->capture);
    __atomic_store_n(&p->map[0], r, __ATOMIC_RELEASE);
    p->consumed += n * ch;
    return n * ch;
}

long audiodev_mix(long frames, int64_t *mix)
{
    long taken = 0;
    if (mix)
        memset(mix, 0, (size_t)frames * 2 * sizeof *mix);
    for (int i = 0; i < AUDIODEV_PORTS; i++) {
        struct adport *p = &audiodev_dev.ports[i];
        if (!p->attached || p->direction != 1)
            continue;
        taken += take_from_port(p, frames, mix);
        audiodev_update_room(p);
    }
    return taken;
}

static int32_t clip24(int64_t v)
{
    if (v > 8388607)
        return 8388607;
    if (v < -8388608)
        return -8388608;
    return (int32_t)v;
}

/* Applies the output attenuations and clips the mix to device words. */
static void finish_mix(const int64_t *mix, int32_t *out, long frames)
{
    int64_t keep[2];
    keep[0] = 8388607 - audiodev_dev.params[AUDIODEV_LEFT_ATTEN];
    keep[1] = 8388607 - audiodev_dev.params[AUDIODEV_RIGHT_ATTEN];
    for (long i = 0; i < 2 * frames; i++) {
        int64_t k = keep[i & 1];
        int64_t v = k == 8388607 ? mix[i] : clip24(mix[i]) * k / 8388607;
        out[i] = clip24(v);
    }
}

static void add_ns(struct timespec *t, long ns)
{
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        t->tv_sec++;
    }
}

static int64_t ns_between(const struct timespec *a, const struct timespec *b)
{
    return (int64_t)(b->tv_sec - a->tv_sec) * 1000000000 + (b->tv_nsec - a->tv_nsec);
}

/* How far ahead of the clock a sound-system output may run (the buffer it
 * is asked for), and how long a write must take to count as blocked. */
static const long kAlsaBufferNs = 100000000L;
static const long kBlockedNs = 2000000L;

/* Advances the deadline by `frames` at `rate` and sleeps until `lead`
 * nanoseconds before it; a deadline far behind the clock (the machine was
 * busy) starts again from now. */
static void pace(struct timespec *deadline, long frames, int rate, long lead)
{
    add_ns(deadline, (long)(frames * 1000000000LL / rate));
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (ns_between(deadline, &now) > 100000000) /* fell far behind */
        *deadline = now;
    if (ns_between(&now, deadline) <= lead)
        return;
    struct timespec wake = *deadline;
    wake.tv_sec -= lead / 1000000000L;
    wake.tv_nsec -= lead % 1000000000L;
    if (wake.tv_nsec < 0) {
        wake.tv_nsec += 1000000000L;
        wake.tv_sec--;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, NULL) == EINTR)
        ;
}

static void *device_thread(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&audiodev_dev.lock);
    struct adsink sink = *audiodev_current_sink();
    int rate = audiodev_output_rate_hz();
    pthread_mutex_unlock(&audiodev_dev.lock);

    struct adalsa *alsa = NULL;
    if (sink.kind == AUDIODEV_SINK_AUTO) {
        alsa = audiodev_alsa_open(rate);
        sink.paced = 1; /* the silent fallback keeps time */
    }
    pthread_mutex_lock(&audiodev_dev.lock);
    audiodev_dev.active = alsa ? AUDIODEV_SINK_AUTO
                               : (sink.kind == AUDIODEV_SINK_CAPTURE ? AUDIODEV_SINK_CAPTURE
                                                                     : AUDIODEV_SINK_SILENT);
    pthread_mutex_unlock(&audiodev_dev.lock);
    long max_frames = cycle_frames(48000 * 2);
    int64_t *mix = calloc((size_t)max_frames * 2, sizeof *mix);
    int32_t *out = calloc((size_t)max_frames * 2, sizeof *out);

    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (;;) {
        pthread_mutex_lock(&audiodev_dev.lock);
        if (audiodev_dev.stop) {
            pthread_mutex_unlock(&audiodev_dev.lock);
            break;
        }
        int now_rate = audiodev_output_rate_hz();
        long frames = cycle_frames(now_rate);
        if (frames > max_frames)
            frames = max_frames;
        long taken = audiodev_mix(frames, mix);
        finish_mix(mix, out, frames);
        pthread_mutex_unlock(&audiodev_dev.lock);

        if (alsa && now_rate != rate) {
            audiodev_alsa_close(alsa);
            alsa = audiodev_alsa_open(now_rate);
            if (!alsa) {
                pthread_mutex_lock(&audiodev_dev.lock);
                audiodev_dev.active = AUDIODEV_SINK_SILENT;
                pthread_mutex_unlock(&audiodev_dev.lock);
                clock_gettime(CLOCK_MONOTONIC, &deadline);
            }
        }
        rate = now_rate;
        if (alsa) {
            struct timespec before, now;
            clock_gettime(CLOCK_MONOTONIC, &before);
            if (audiodev_alsa_write(alsa, out, frames) < 0) {
                audiodev_alsa_close(alsa); /* the silent sink takes over */
                alsa = NULL;
                pthread_mutex_lock(&audiodev_dev.lock);
                audiodev_dev.active = AUDIODEV_SINK_SILENT;
                pthread_mutex_unlock(&audiodev_dev.lock);
                clock_gettime(CLOCK_MONOTONIC, &deadline);
                continue;
            }
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (ns_between(&before, &now) > kBlockedNs) {
                /* The device blocked us: its buffer is full, so what it
                 * holds ends one buffer from now. */
                deadline = now;
                add_ns(&deadline, kAlsaBufferNs);
            } else {
                /* Some outputs (ALSA's null device) take everything at
                 * once: keep to the clock, at most one buffer ahead. */
                pace(&deadline, frames, rate, kAlsaBufferNs);
            }
            continue;
        }
        if (sink.paced) {
            pace(&deadline, frames, rate, 0);
        } else if (taken == 0) {
            struct timespec idle = {0, 1000000};
            nanosleep(&idle, NULL);
        }
    }
    if (alsa)
        audiodev_alsa_close(alsa);
    free(mix);
    free(out);
    return NULL;
}

void audiodev_thread_start(void)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    int wanted = !audiodev_dev.running && !audiodev_dev.manual && audiodev_any_attached();
    if (wanted)
        audiodev_dev.stop = 0;
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (!wanted)
        return;
    if (pthread_create(&audiodev_dev.thread, NULL, device_thread, NULL) == 0) {
        pthread_mutex_lock(&audiodev_dev.lock);
        audiodev_dev.running = 1;
        pthread_mutex_unlock(&audiodev_dev.lock);
    }
}

void audiodev_thread_stop(void)
{
    pthread_mutex_lock(&audiodev_dev.lock);
    int running = audiodev_dev.running;
    audiodev_dev.stop = 1;
    pthread_mutex_unlock(&audiodev_dev.lock);
    if (!running)
        return;
    pthread_join(audiodev_dev.thread, NULL);
    pthread_mutex_lock(&audiodev_dev.lock);
    audiodev_dev.running = 0;
    audiodev_dev.active = -1;
    pthread_mutex_unlock(&audiodev_dev.lock);
}
