/* The sound-system sink: the mix goes to ALSA's default output device as
 * 32-bit stereo frames.  Writing blocks once the output's buffer is full,
 * which paces the device thread (outputs that never block are paced by the
 * clock in audiodev_thread.c). */
#include "platform/audiodev/audiodev_internal.h"

#include <alsa/asoundlib.h>
#include <stdarg.h>
#include <stdlib.h>

struct adalsa {
    snd_pcm_t *pcm;
    int32_t buf[2 * 1024];
};

/* Machines without a sound card are normal here: keep ALSA quiet. */
static void quiet(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    (void)file;
    (void)line;
    (void)function;
    (void)err;
    (void)fmt;
}

struct adalsa *audiodev_alsa_open(int rate)
{
    static int quieted;
    if (!quieted) {
        snd_lib_error_set_handler(quiet);
        quieted = 1;
    }
    struct adalsa *a = calloc(1, sizeof *a);
    if (!a)
        return NULL;
    if (snd_pcm_open(&a->pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        free(a);
        return NULL;
    }
    if (snd_pcm_set_params(a->pcm, SND_PCM_FORMAT_S32, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                           (unsigned)rate, 1, 100000) < 0) {
        snd_pcm_close(a->pcm);
        free(a);
        return NULL;
    }
    return a;
}

int audiodev_alsa_write(struct adalsa *a, const int32_t *frames, long n)
{
    while (n > 0) {
        long k = n < 1024 ? n : 1024;
        for (long i = 0; i < 2 * k; i++)
            a->buf[i] = (int32_t)((uint32_t)frames[i] << 8);
        const int32_t *p = a->buf;
        long left = k;
        while (left > 0) {
            snd_pcm_sframes_t done = snd_pcm_writei(a->pcm, p, (snd_pcm_uframes_t)left);
            if (done < 0) {
                if (snd_pcm_recover(a->pcm, (int)done, 1) < 0)
                    return -1;
                continue;
            }
            p += 2 * done;
            left -= done;
        }
        frames += 2 * k;
        n -= k;
    }
    return 0;
}

void audiodev_alsa_close(struct adalsa *a)
{
    if (!a)
        return;
    snd_pcm_drop(a->pcm);
    snd_pcm_close(a->pcm);
    free(a);
}
