/* Shared state of the stand-in audio device (inside platform/audiodev). */
#ifndef PLATFORM_AUDIODEV_AUDIODEV_INTERNAL_H
#define PLATFORM_AUDIODEV_AUDIODEV_INTERNAL_H

#include "platform/audiodev/audiodev.h"

#include <pthread.h>
#include <stdio.h>

enum { AUDIODEV_MAX_MASTERS = 64 };

struct adport {
    int open;
    int fd;            /* eventfd of the port device */
    int channels;      /* 2 or 4 */
    char name[20];
    int32_t name_word;
    int32_t *map;      /* ring mapping: 4 header words, then the ring */
    size_t maplen;
    int attached;
    int32_t ring;      /* R */
    int direction;
    int blocked;       /* eventfd holds the value that stops writers */
    int hung_up;       /* waits for room fail with EPIPE */
    long consumed;
    FILE *capture;
};

struct adsink {
    int kind;          /* AUDIODEV_SINK_* as configured */
    char dir[4096];
    int paced;
};

struct addevice {
    pthread_mutex_t lock;      /* everything below */
    pthread_mutex_t life;      /* starting and joining the thread */
    struct adport ports[AUDIODEV_PORTS];
    int masters[AUDIODEV_MAX_MASTERS];
    int nmasters;
    int32_t params[AUDIODEV_PARAM_COUNT];
    int fail_err[AUDIODEV_OP_COUNT];
    int fail_times[AUDIODEV_OP_COUNT];
    int four_offered;
    int other_outputs;         /* output ports of other programs (test hook) */
    int manual;
    int sink_chosen;           /* audiodev_set_sink() was called */
    struct adsink sink;        /* chosen sink, valid when sink_chosen */
    int env_read;
    struct adsink env_sink;    /* from the environment */
    pthread_t thread;
    int running;
    int stop;
    int active;                /* sink the thread uses, -1 when none */
};

extern struct addevice audiodev_dev;

/* With the lock held. */
int audiodev_failing(int op);
void audiodev_update_room(struct adport *p);
long audiodev_mix(long frames, int64_t *mix);
int audiodev_output_rate_hz(void);
const struct adsink *audiodev_current_sink(void);

/* Thread life (with `life` held, not `lock`). */
void audiodev_thread_start(void);
void audiodev_thread_stop(void);
int audiodev_any_attached(void);

/* Rate of a device code in Hz, 0 when the code has none. */
int audiodev_code_hz(int32_t code);

/* Sound-system sink (audiodev_alsa.c). */
struct adalsa;
struct adalsa *audiodev_alsa_open(int rate);
int audiodev_alsa_write(struct adalsa *a, const int32_t *frames, long n);
void audiodev_alsa_close(struct adalsa *a);

#endif
