/* Error codes, their message formats and the process-wide error handler. */
#include "audio/audio_private.h"

#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>

const char *const _ALerrortab[24] = {
    "%s is not implemented on this system\n",
    "%s: invalid port handle: %d\n",
    "%s: invalid config handle: %d\n",
    "%s: invalid device parameter: %d\n",
    "%s: unable to access audio device %s\n",
    "%s: invalid direction string '%s'\n",
    "%s: operation ran out of memory\n",
    "%s: all audio ports are in use\n",
    "%s: invalid sample width: %d\n",
    "%s: audio system is in an illegal state\n",
    "%s: invalid queue size: %d\n",
    "%s: invalid fillpoint: %d\n",
    "",
    "",
    "%s: invalid param/value buffer address: %d\n",
    "%s: cannot have negative bufferlength %d\n",
    "%s: cannot have odd bufferlength %d\n",
    "%s: invalid number of channels: %d\n",
    "%s: invalid audio device parameter: %d\n",
    "%s: invalid sample format: %d\n",
    "",
    "%s: transfer size (%d) must be a multiple of # channels\n",
    "%s: floatmax must be nonzero\n",
    "%s: invalid port style: %d\n",
};

static void _ALdefault_handler(long code, const char *fmt, ...)
{
    fprintf(stderr, "%s: code=%0x ", "_ALerror", (unsigned)code);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

/* The process-wide handler: read by the failing calls of every thread. */
static _Atomic(ALerrfunc) _ALerror = _ALdefault_handler;

/* Set on a thread whose calls report to no handler. */
static _Thread_local int thread_quiet;

ALerrfunc ALseterrorhandler(ALerrfunc handler)
{
    return atomic_exchange(&_ALerror, handler);
}

int ALsetthreadquiet(int quiet)
{
    int was = thread_quiet;
    thread_quiet = quiet != 0;
    return was;
}

/* The handler this thread's failure goes to; null for none. */
static ALerrfunc handler_now(void)
{
    return thread_quiet ? NULL : atomic_load(&_ALerror);
}

static const char *format_of(long code)
{
    return code >= 0 && code < 24 ? _ALerrortab[code] : "";
}

/* The code is stored before the handler runs and again afterwards, so that
 * what the handler does cannot change the error number callers read. */
void _ALerr(long code, const char *function)
{
    errno = (int)code;
    ALerrfunc handler = handler_now();
    if (handler)
        handler(code, format_of(code), function);
    errno = (int)code;
}

void _ALerr_int(long code, const char *function, long arg)
{
    errno = (int)code;
    ALerrfunc handler = handler_now();
    if (handler)
        handler(code, format_of(code), function, (int)arg);
    errno = (int)code;
}

void _ALerr_str(long code, const char *function, const char *arg)
{
    errno = (int)code;
    ALerrfunc handler = handler_now();
    if (handler)
        handler(code, format_of(code), function, arg);
    errno = (int)code;
}

int _ALhandle_arg(const void *handle)
{
    return (int)(uint32_t)(uintptr_t)handle;
}

int _ALbadport(ALport port, const char *function)
{
    if (_ALportopen(port))
        return 0;
    _ALerr_int(AL_ERR_PORT, function, _ALhandle_arg(port));
    return 1;
}

int _ALbadconfig(ALconfig config, const char *function)
{
    if (config && config->check == AL_CONFIG_CHECK)
        return 0;
    _ALerr_int(AL_ERR_CONFIG, function, _ALhandle_arg(config));
    return 1;
}
