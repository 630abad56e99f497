/*
 * Audio library: sample streams played through ports on the audio device.
 *
 * A caller describes the stream it will deliver in a config (queue size in
 * samples, sample width, sample format, channels, float range), opens a
 * port with a name and a direction ("w" output, "r" input), writes samples
 * into it (ALwritesamps blocks while the port's ring is full), asks how much
 * is still queued (ALgetfilled) and closes it.  Device-wide settings (rates,
 * gains) are read and written as (token, value) pairs on device 1.
 *
 * Failures return -1 (or a null handle), leave the error code in errno and
 * call the process-wide error handler with (code, message format, function
 * name, argument); the default handler writes "_ALerror: code=<hex> " and
 * the message to standard error, a null handler is silent.  Install the
 * handler before other threads use the library.  A library that calls this
 * one for an application silences its own calls on its own threads
 * (ALsetthreadquiet) and leaves the application's handler alone.  A port
 * belongs to one thread at a time, with one exception: another thread may
 * close it while a write, ALgetfilled or ALsetfillpoint is running; a write
 * blocked for room then returns -1 with error 1 (invalid port handle), and
 * the port's memory stays valid until that call has returned.
 */
#ifndef AUDIO_AUDIO_H
#define AUDIO_AUDIO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ALconfig *ALconfig;
typedef struct _ALport *ALport;

/* Error handler: code, message format, then the format's arguments (the
 * calling function's name first). */
typedef void (*ALerrfunc)(long code, const char *fmt, ...);

/* Error codes. */
enum {
    AL_ERR_NOT_IMPLEMENTED = 0,
    AL_ERR_PORT = 1,             /* invalid port handle */
    AL_ERR_CONFIG = 2,           /* invalid config handle */
    AL_ERR_DEVICE = 3,           /* invalid device */
    AL_ERR_DEVICE_ACCESS = 4,    /* the audio device cannot be opened */
    AL_ERR_DIRECTION = 5,        /* direction neither 'r' nor 'w' */
    AL_ERR_NO_MEMORY = 6,
    AL_ERR_NO_PORTS = 7,         /* all audio ports are in use */
    AL_ERR_WIDTH = 8,
    AL_ERR_STATE = 9,            /* audio system in an illegal state */
    AL_ERR_QUEUE_SIZE = 10,
    AL_ERR_FILLPOINT = 11,
    AL_ERR_PARAM_BUFFER = 14,    /* null param/value buffer */
    AL_ERR_NEGATIVE_LENGTH = 15,
    AL_ERR_ODD_LENGTH = 16,
    AL_ERR_CHANNELS = 17,
    AL_ERR_PARAM = 18,           /* parameter the device does not know */
    AL_ERR_SAMPLE_FORMAT = 19,
    AL_ERR_TRANSFER_SIZE = 21,   /* count not a multiple of the channels */
    AL_ERR_FLOATMAX = 22,
    AL_ERR_PORT_STYLE = 23
};

/* Sample widths (bytes of an integer sample; 32 and 64 go with the float
 * and double formats) and formats. */
enum { AL_WIDTH_8 = 1, AL_WIDTH_16 = 2, AL_WIDTH_24 = 4 };
enum { AL_FORMAT_INTEGER = 1, AL_FORMAT_FLOAT = 32, AL_FORMAT_DOUBLE = 64 };

/* The audio device, and the parameter tokens with a meaning to the library:
 * rates are given in Hz (or as the negative special values -1 .. -10),
 * gains as 0..255; tokens 10 and 11 read and set the flag of the input and
 * output rate; every other token passes through unchanged. */
enum { AL_DEVICE = 1 };
enum {
    AL_PARAM_INPUT_RATE = 3,
    AL_PARAM_OUTPUT_RATE = 4,
    AL_PARAM_INPUT_FLAG = 10,
    AL_PARAM_OUTPUT_FLAG = 11,
    AL_PARAM_GAIN_A = 13,
    AL_PARAM_GAIN_B = 14
};

ALerrfunc ALseterrorhandler(ALerrfunc handler);
/* While quiet is non-zero, failures of the calling thread's calls go to no
 * handler (they still return their failure value and set errno); the
 * process-wide handler and other threads' calls are not affected.  Returns
 * the thread's previous setting, to be put back afterwards. */
int ALsetthreadquiet(int quiet);

/* Configs: queue 100000 samples, width 2, integer format, 2 channels,
 * float range 1.0, device 1. */
ALconfig ALnewconfig(void);
int ALfreeconfig(ALconfig config);
int ALsetqueuesize(ALconfig config, long size);    /* 1..262139 */
int ALsetwidth(ALconfig config, long width);       /* 1, 2, 4, 32, 64 */
int ALsetchannels(ALconfig config, long channels); /* 1, 2, 4 */
int ALsetsampfmt(ALconfig config, long format);    /* 1, 32, 64 */

/* Ports.  A null config opens a port with the defaults; the port keeps its
 * own copy of the config.  At most 19 characters of the name are kept. */
ALport ALopenport(const char *name, const char *direction, ALconfig config);
/* Closes the port; what is still queued is dropped.  Calls on the port
 * running in other threads end (see above); the handle must not be used
 * afterwards (while its memory is not reused for another port, a late call
 * is refused with error 1). */
int ALcloseport(ALport port);
ALconfig ALgetconfig(ALport port);
/* Changes an open port's sample width, format and float range. */
int ALsetconfig(ALport port, ALconfig config);

/* Converts count samples (caller samples, not frames) into the port's ring,
 * waiting while it is full; returns once all are in the ring. */
int ALwritesamps(ALport port, const void *buffer, long count);
/* Samples queued and not yet taken by the device; -1 on failure. */
long ALgetfilled(ALport port);
/* How many samples' room a waiting writer asks the device for: R minus the
 * count (in device words) goes into the ring's fill-point word. */
int ALsetfillpoint(ALport port, long count);

/* Device parameters: buffer of (token, value) pairs, length in words. */
int ALsetparams(long device, long *buffer, long length);
int ALgetparams(long device, long *buffer, long length);
/* ALgetparams on a master device descriptor the caller has opened. */
int _ALgetparamsFD(int fd, long *buffer, long length);
/* The device's default for a token (a device code for rate tokens). */
long ALgetdefault(long device, long token);

#ifdef __cplusplus
}
#endif

#endif
