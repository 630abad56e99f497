/* Records, tables and conversion routines inside the audio library (and its
 * tests). */
#ifndef AUDIO_AUDIO_PRIVATE_H
#define AUDIO_AUDIO_PRIVATE_H

#include "audio/audio.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AL_CONFIG_CHECK = 48002,
    AL_PORT_CHECK = 48001,
    AL_PORT_CLOSED = 48018
};

#define AL_MASTER_PATH "/dev/hdsp/hdsp0master"
#define AL_PORT_PATH "/dev/hdsp/hdsp0r%d"

struct _ALconfig {
    int32_t check;
    int32_t queuesize;
    int32_t width;
    int32_t sampfmt;
    int32_t channels;
    double floatmax;
    int32_t device;
    int32_t style;
};

/* Conversion routines (see alconvert.c).  Output routines read the caller's
 * buffer and write ring words; input routines do the opposite. */
typedef void (*_ALtransferfunc)(void *buffer, int32_t *ring, long count, ALport port);
typedef void (*_ALwrapfunc)(void *buffer, int32_t *at, long fit, int32_t *start, ALport port);

struct _ALport {
    int32_t check;
    int32_t maplen;             /* bytes mapped: ring words x 4 + 16 */
    int32_t ringlen;            /* R */
    void *base;                 /* ring header */
    int32_t *readp;             /* header word 0, advanced by the device */
    int32_t *writep;            /* header word 1 */
    int32_t *fillp;             /* header word 3 */
    int32_t *data;              /* first ring word */
    int32_t *dataend;           /* just past the last ring word */
    int32_t fd;
    int32_t direction;          /* 1 output, 0 input */
    struct _ALconfig config;
    int32_t devchannels;
    char name[20];
    _ALtransferfunc transfer;
    _ALwrapfunc wrap;
    int32_t bytes;              /* per caller sample */
    int32_t log2channels;
    int32_t log2devchannels;
    int32_t log2bytes;
    float readscale;
    float monoreadscale;
    float writescale;
    double dreadscale;
    double dmonoreadscale;
    double dwritescale;
    /* Closing while another thread works on the port (see alport.c): both
     * change under the library's port lock. */
    int32_t users;              /* calls working on the port, and a closer */
    int32_t closing;            /* ALcloseport has begun */
};

/* Errors. */
extern const char *const _ALerrortab[24];
extern const struct _ALconfig _ALdefault_config;
void _ALerr(long code, const char *function);
void _ALerr_int(long code, const char *function, long arg);
void _ALerr_str(long code, const char *function, const char *arg);
/* Handles as the "%d" argument of an error message. */
int _ALhandle_arg(const void *handle);
/* 0 for an open port (a valid config); else reports the bad handle for
 * `function` and returns 1.  A handle that is not an open port is never
 * dereferenced. */
int _ALbadport(ALport port, const char *function);
/* 1 when port is a port opened and not yet closed (alport.c). */
int _ALportopen(ALport port);
/* For calls that may run while another thread closes the port: enter keeps
 * the record and its ring alive until the matching leave (0, or -1 after
 * reporting a bad handle for `function`); leave releases a port whose
 * close has begun once no call works on it any more. */
int _ALportenter(ALport port, const char *function);
void _ALportleave(ALport port);
/* 1 once ALcloseport has begun on an entered port. */
int _ALportclosing(ALport port);
int _ALbadconfig(ALconfig config, const char *function);

/* Parameter tables. */
struct _ALrate_row {
    int32_t code;
    int32_t rate;
    int32_t flag;
};
enum { _ALrate_table_size = 49 };
extern const struct _ALrate_row _ALrate_table[_ALrate_table_size];
extern const int32_t _AL_atten_table[256];
int32_t _ALnearest_rate_code(long hz);

/* Ports and conversion. */
void _ALrecalcscalefactors(ALport port);
int _ALsamptype(ALport port);
void _ALassignfuncs(ALport port);
extern const _ALtransferfunc _ALtransfer_table[60];
extern const _ALwrapfunc _ALwrap_table[60];

#define AL_ROUTINES(X)                                                                          \
    X(_ALWriteMonoToStereo_ft) X(_ALWriteMonoToStereo_dt) X(_ALWriteMonoToStereo_8t)             \
    X(_ALWriteMonoToStereo_16t) X(_ALWriteMonoToStereo_24t)                                       \
    X(_ALReadMonoFromStereo_ft) X(_ALReadMonoFromStereo_dt) X(_ALReadMonoFromStereo_8t)           \
    X(_ALReadMonoFromStereo_16t) X(_ALReadMonoFromStereo_24t)                                     \
    X(_ALWriteStereoToStereo_f) X(_ALWriteStereoToStereo_d) X(_ALWriteStereoToStereo_8t)          \
    X(_ALWriteStereoToStereo_16t) X(_ALWriteStereoToStereo_24t)                                   \
    X(_ALReadStereoFromStereo_f) X(_ALReadStereoFromStereo_d) X(_ALReadStereoFromStereo_8)        \
    X(_ALReadStereoFromStereo_16) X(_ALReadStereoFromStereo_24)                                   \
    X(_ALWrite4ChanTo2Chan_ft) X(_ALWrite4ChanTo2Chan_dt) X(_ALWrite4ChanTo2Chan_8t)             \
    X(_ALWrite4ChanTo2Chan_16t) X(_ALWrite4ChanTo2Chan_24t)                                       \
    X(_ALWrite4ChanTo4Chan_ft) X(_ALWrite4ChanTo4Chan_dt) X(_ALWrite4ChanTo4Chan_8t)             \
    X(_ALWrite4ChanTo4Chan_16t) X(_ALWrite4ChanTo4Chan_24t)                                       \
    X(_ALRead4ChanFromStereo_ft) X(_ALRead4ChanFromStereo_dt) X(_ALRead4ChanFromStereo_8t)       \
    X(_ALRead4ChanFromStereo_16t) X(_ALRead4ChanFromStereo_24t)                                   \
    X(_ALRead4ChanFrom4Chan_ft) X(_ALRead4ChanFrom4Chan_dt) X(_ALRead4ChanFrom4Chan_8t)          \
    X(_ALRead4ChanFrom4Chan_16t) X(_ALRead4ChanFrom4Chan_24t)

#define AL_WRAP_ROUTINES(X)                                                                     \
    X(_ALWriteMonoToStereo_fw) X(_ALWriteMonoToStereo_dw) X(_ALWriteMonoToStereo_8w)             \
    X(_ALWriteMonoToStereo_16w) X(_ALWriteMonoToStereo_24w)                                       \
    X(_ALReadMonoFromStereo_fw) X(_ALReadMonoFromStereo_dw) X(_ALReadMonoFromStereo_8w)           \
    X(_ALReadMonoFromStereo_16w) X(_ALReadMonoFromStereo_24w)                                     \
    X(_ALWrite4ChanTo2Chan_fw) X(_ALWrite4ChanTo2Chan_dw) X(_ALWrite4ChanTo2Chan_8w)             \
    X(_ALWrite4ChanTo2Chan_16w) X(_ALWrite4ChanTo2Chan_24w)                                       \
    X(_ALWrite4ChanTo4Chan_fw) X(_ALWrite4ChanTo4Chan_dw) X(_ALWrite4ChanTo4Chan_8w)             \
    X(_ALWrite4ChanTo4Chan_16w) X(_ALWrite4ChanTo4Chan_24w)                                       \
    X(_ALRead4ChanFromStereo_fw) X(_ALRead4ChanFromStereo_dw) X(_ALRead4ChanFromStereo_8w)       \
    X(_ALRead4ChanFromStereo_16w) X(_ALRead4ChanFromStereo_24w)                                   \
    X(_ALRead4ChanFrom4Chan_fw) X(_ALRead4ChanFrom4Chan_dw) X(_ALRead4ChanFrom4Chan_8w)          \
    X(_ALRead4ChanFrom4Chan_16w) X(_ALRead4ChanFrom4Chan_24w)

#define AL_DECLARE_TRANSFER(name) void name(void *buffer, int32_t *ring, long count, ALport port);
#define AL_DECLARE_WRAP(name) \
    void name(void *buffer, int32_t *at, long fit, int32_t *start, ALport port);
AL_ROUTINES(AL_DECLARE_TRANSFER)
AL_WRAP_ROUTINES(AL_DECLARE_WRAP)
#undef AL_DECLARE_TRANSFER
#undef AL_DECLARE_WRAP

#ifdef __cplusplus
}
#endif

#endif
