/* Device parameters: (token, value) pairs translated between the values
 * callers use (rates in Hz, gains 0..255) and the device's own codes. */
#include "audio/audio_private.h"
#include "platform/audiodev/audiodev.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

/* Each row is {code, rate in Hz, flag}. The first block must stay in falling order of rate down to
   its 0-Hz row, because _ALnearest_rate_code stops at the first rate that is not above the
   request. The 0-Hz row repeats code 118, so a request of 1 Hz, nearer to 0 than to 3675, still
   sends 118. The flagged rows lie beyond that scan and serve the lookups by code, which take the
   first match: 118 reads as 3675. */
const struct _ALrate_row _ALrate_table[_ALrate_table_size] = {
    {0, 48000, 0},  {4, 44100, 0},  {2, 32000, 0},  {6, 29400, 0},
    {16, 24000, 0}, {20, 22050, 0}, {32, 16000, 0}, {18, 16000, 0},
    {36, 14700, 0}, {22, 14700, 0}, {48, 12000, 0}, {52, 11025, 0},
    {34, 10667, 0}, {38, 9800, 0},  {64, 9600, 0},  {68, 8820, 0},
    {80, 8000, 0},  {50, 8000, 0},  {84, 7350, 0},  {54, 7350, 0},
    {96, 6857, 0},  {66, 6400, 0},  {100, 6300, 0}, {112, 6000, 0},
    {70, 5880, 0},  {116, 5512, 0}, {82, 5333, 0},  {86, 4900, 0},
    {98, 4571, 0},  {102, 4200, 0}, {114, 4000, 0}, {118, 3675, 0},
    {118, 0, 0},
    {12, 48000, 1}, {28, 24000, 1}, {44, 16000, 1}, {60, 12000, 1},
    {76, 9600, 1},  {92, 8000, 1},  {108, 6857, 1}, {124, 6000, 1},
    {14, 32000, 1}, {30, 16000, 1}, {46, 10667, 1}, {62, 8000, 1},
    {78, 6300, 1},  {94, 5333, 1},  {110, 4571, 1}, {126, 4000, 1},
};

/* Attenuation falls as gain rises: gain 1 gives 254 * 32767 = 8322818 and gain 255 gives 0. Gain 0
   stands apart at 8388607, above the 8355585 that the formula would give it. */
#define ATTEN(i) ((i) == 0 ? 8388607 : (255 - (i)) * 32767)
#define ATTEN4(i) ATTEN(i), ATTEN((i) + 1), ATTEN((i) + 2), ATTEN((i) + 3)
#define ATTEN16(i) ATTEN4(i), ATTEN4((i) + 4), ATTEN4((i) + 8), ATTEN4((i) + 12)
/* Indexed by gain, so a caller must bring the gain into 0..255 first. No two gains share a word,
   which lets gain_of_word turn an exact word back into its one gain. */
const int32_t _AL_atten_table[256] = {
    ATTEN16(0),   ATTEN16(16),  ATTEN16(32),  ATTEN16(48),  ATTEN16(64),  ATTEN16(80),
    ATTEN16(96),  ATTEN16(112), ATTEN16(128), ATTEN16(144), ATTEN16(160), ATTEN16(176),
    ATTEN16(192), ATTEN16(208), ATTEN16(224), ATTEN16(240),
};

/* Sizes the request array of both directions: one length word and 31 pairs make 63 words. Pairs
   beyond the limit are left out without an error. */
enum { MAX_PAIRS = 31 };

/* Special rate values and their device codes, both ways. */
static const struct {
    /* ALsetparams picks an entry by position, -value - 2, so the entries must run from -2 downward
       without a gap: -5 takes index 3, code 60. */
    int32_t value, code;
} special_send[] = {{-2, 12}, {-3, 28}, {-4, 44}, {-5, 60}, {-6, 92}, {-7, 14}};
static const struct {
    /* Searched by code, so its order is free. It also holds values that ALsetparams does not take:
       -8, -9 and -10 only come back from the device. */
    int32_t code, value;
} special_read[] = {{12, -2}, {28, -3}, {44, -4}, {60, -5}, {92, -6},
                    {14, -7}, {1, -1},  {-1, -8}, {-2, -9}, {-3, -10}};

/* Finds the two neighbouring rates around hz and returns the code of the nearer one. The caller
   must pass a positive rate; a negative one would run past the 0-Hz row. */
int32_t _ALnearest_rate_code(long hz)
{
    int below = 0;
    while (_ALrate_table[below].rate > hz)
        below++; /* the 0-Hz row ends every scan of a positive rate */
    /* Both neighbours are the same row on an exact match or above the top rate, so 100000 Hz gives
       code 0. Stopping at the first equal rate also makes 16000 give 32, not 18. */
    int above = below == 0 || _ALrate_table[below].rate == hz ? below : below - 1;
    long d_above = labs(_ALrate_table[above].rate - hz);
    long d_below = labs(_ALrate_table[below].rate - hz);
    /* The strict comparison sends a tie to the lower rate: 46050 is 1950 away from both 48000 and
       44100 and gives code 4. */
    return d_above < d_below ? _ALrate_table[above].code : _ALrate_table[below].code;
}

static long rate_of_code(int32_t code)
{
    /* The special codes must be tried before the rate table, since some are in both: 12 has a
       48000-Hz row but has to read back as -2. */
    for (size_t i = 0; i < sizeof special_read / sizeof special_read[0]; i++)
        if (special_read[i].code == code)
            return special_read[i].value;
    for (int i = 0; i < _ALrate_table_size; i++)
        if (_ALrate_table[i].code == code)
            return _ALrate_table[i].rate;
    /* A code found in neither table reads as 0 Hz. */
    return 0;
}

/* Uses the same rate word as rate_of_code but returns the flag column: 12 gives 1, 0 gives 0, and
   a code without a row gives 0. */
static long flag_of_code(int32_t code)
{
    if (code == 1)
        return 0;
    for (int i = 0; i < _ALrate_table_size; i++)
        if (_ALrate_table[i].code == code)
            return _ALrate_table[i].flag;
    return 0;
}

/* The gain whose attenuation word this is; for a word that no gain gives
 * (set by other means), the gain with the nearest word. */
static long gain_of_word(int32_t word)
{
    int best = 0;
    int64_t best_d = -1;
    for (int g = 0; g < 256; g++) {
        /* The difference needs 64 bits: the word may be any int32_t, and 8388607 minus a large
           negative word does not fit in 32. */
        int64_t d = (int64_t)_AL_atten_table[g] - word;
        if (d < 0)
            d = -d;
        if (d == 0)
            return g;
        /* A negative best_d means that no gain has been measured yet, so gain 0 is always taken
           first. */
        if (best_d < 0 || d < best_d) {
            best = g;
            best_d = d;
        }
    }
    return best;
}

/* Checks shared by ALsetparams and ALgetparams; opens the master. */
static int open_checked(long device, const long *buffer, long length, const char *function)
{
    /* The order of the checks decides which error is reported when several arguments are bad. All
       of them come before the open, so a refused call leaves no descriptor behind. */
    if (device != AL_DEVICE) {
        _ALerr_int(AL_ERR_DEVICE, function, device);
        return -1;
    }
    if (!buffer) {
        _ALerr_int(AL_ERR_PARAM_BUFFER, function, 0);
        return -1;
    }
    /* Must precede the odd test, because -1 also has its low bit set and would be reported as odd. */
    if (length < 0) {
        _ALerr_int(AL_ERR_NEGATIVE_LENGTH, function, length);
        return -1;
    }
    if (length & 1) {
        _ALerr_int(AL_ERR_ODD_LENGTH, function, length);
        return -1;
    }
    int fd = audiodev_open(AL_MASTER_PATH, O_RDWR);
    if (fd < 0) {
        _ALerr_str(AL_ERR_DEVICE_ACCESS, function, AL_MASTER_PATH);
        return -1;
    }
    /* The descriptor now belongs to the caller, which has to close it on every path. A length of 0
       gets this far and is valid. */
    return fd;
}

/* Builds one request from the caller's pairs, converting rates, flags and gains to device words,
   and sends it in a single call. The buffer is only read. */
int ALsetparams(long device, long *buffer, long length)
{
    int fd = open_checked(device, buffer, length, "ALsetparams");
    if (fd < 0)
        return -1;
    int32_t req[1 + 2 * MAX_PAIRS];
    int pairs = 0;
    /* i walks the caller's pairs while pairs counts those kept, so a pair dropped by continue uses
       up none of the 31 places. */
    for (long i = 0; i + 1 < length && pairs < MAX_PAIRS; i += 2) {
        long token = buffer[i], value = buffer[i + 1];
        int32_t t = (int32_t)token, v;
        switch (token) {
        case AL_PARAM_INPUT_RATE:
        case AL_PARAM_OUTPUT_RATE:
            if (value > 0) {
                v = _ALnearest_rate_code(value);
            } else if (value <= -2 && value >= -7) {
                /* The range test above keeps the index within 0..5. */
                v = special_send[-value - 2].code;
            } else if (token == AL_PARAM_OUTPUT_RATE && value == -1) {
                v = 1;
            } else {
                /* Drops the pair without an error: 0, values below -7, and -1 for the input rate. */
                continue;
            }
            break;
        case AL_PARAM_INPUT_FLAG:
        case AL_PARAM_OUTPUT_FLAG:
            if (value == 0)
                continue;
            /* A flag has no device word of its own. Setting it to any nonzero value writes code 12
               to the matching rate token, the same word that rate -2 sends; zero sends nothing and
               leaves the rate alone. */
            t = token == AL_PARAM_INPUT_FLAG ? AL_PARAM_INPUT_RATE : AL_PARAM_OUTPUT_RATE;
            v = 12;
            break;
        case AL_PARAM_GAIN_A:
        case AL_PARAM_GAIN_B:
            /* Clamping keeps the index inside the table: -5 acts as gain 0 and 300 as gain 255. */
            v = _AL_atten_table[value < 0 ? 0 : (value > 255 ? 255 : value)];
            break;
        default:
            v = (int32_t)value;
            break;
        }
        req[1 + 2 * pairs] = t;
        req[2 + 2 * pairs] = v;
        pairs++;
    }
    /* The first word counts itself: two pairs give 5. If every pair was dropped, the request still
       goes out with a 1 here. */
    req[0] = 1 + 2 * pairs;
    if (audiodev_ioctl(fd, AUDIODEV_SET_PARAMS, req) < 0) {
        audiodev_close(fd);
        _ALerr(AL_ERR_STATE, "ALsetparams");
        return -1;
    }
    audiodev_close(fd);
    return 0;
}

/* Works on a descriptor that the caller opened and still has to close, also on failure. It does
   not check buffer or length itself. */
int _ALgetparamsFD(int fd, long *buffer, long length)
{
    int32_t req[1 + 2 * MAX_PAIRS];
    long pairs = length / 2;
    if (pairs > MAX_PAIRS)
        pairs = MAX_PAIRS;
    for (long i = 0; i < pairs; i++) {
        long token = buffer[2 * i];
        int32_t t = (int32_t)token;
        /* Flags are asked for through their rate token, as the flag is derived from the rate code. */
        if (token == AL_PARAM_INPUT_FLAG)
            t = AL_PARAM_INPUT_RATE;
        else if (token == AL_PARAM_OUTPUT_FLAG)
            t = AL_PARAM_OUTPUT_RATE;
        req[1 + 2 * i] = t;
        req[2 + 2 * i] = (int32_t)buffer[2 * i + 1];
    }
    req[0] = (int32_t)(1 + 2 * pairs);
    if (audiodev_ioctl(fd, AUDIODEV_GET_PARAMS, req) < 0) {
        _ALerr(AL_ERR_STATE, "ALgetparams");
        return -1;
    }
    /* The buffer is changed only after the device call has succeeded, so on failure the caller's
       tokens and values are intact. The token is read again here because a flag's request carries
       a different one. */
    for (long i = 0; i < pairs; i++) {
        long token = buffer[2 * i];
        int32_t rt = req[1 + 2 * i], rv = req[2 + 2 * i];
        switch (token) {
        case AL_PARAM_INPUT_RATE:
        case AL_PARAM_OUTPUT_RATE:
        case 20:
            buffer[2 * i] = rt;
            buffer[2 * i + 1] = rate_of_code(rv);
            break;
        case AL_PARAM_INPUT_FLAG:
        case AL_PARAM_OUTPUT_FLAG:
            /* Only the value is stored: rt is the rate token here, and copying it would replace
               the caller's flag token. */
            buffer[2 * i + 1] = flag_of_code(rv);
            break;
        case AL_PARAM_GAIN_A:
        case AL_PARAM_GAIN_B:
            buffer[2 * i] = rt;
            buffer[2 * i + 1] = gain_of_word(rv);
            break;
        default:
            buffer[2 * i] = rt;
            buffer[2 * i + 1] = rv;
            break;
        }
    }
    return 0;
}

int ALgetparams(long device, long *buffer, long length)
{
    int fd = open_checked(device, buffer, length, "ALgetparams");
    if (fd < 0)
        return -1;
    if (_ALgetparamsFD(fd, buffer, length) < 0) {
        /* Keeps the error code that _ALgetparamsFD left in errno from being overwritten by the
           close. */
        int code = errno;
        audiodev_close(fd);
        errno = code;
        return -1;
    }
    audiodev_close(fd);
    return 0;
}

/* Returns the device's own word without the translation ALgetparams does: an output rate of 48000
   Hz comes back as code 0. */
long ALgetdefault(long device, long token)
{
    if (device != AL_DEVICE) {
        _ALerr_int(AL_ERR_DEVICE, "ALgetdefault", device);
        return -1;
    }
    int fd = audiodev_open(AL_MASTER_PATH, O_RDWR);
    if (fd < 0) {
        _ALerr_str(AL_ERR_DEVICE_ACCESS, "ALgetdefault", AL_MASTER_PATH);
        return -1;
    }
    int result = audiodev_ioctl(fd, AUDIODEV_GET_DEFAULT, (void *)(intptr_t)token);
    if (result < 0) {
        /* errno has to be saved before the close, since it decides the message: ENOENT blames the
           token, anything else the device state. */
        int e = errno;
        audiodev_close(fd);
        if (e == ENOENT)
            _ALerr_int(AL_ERR_PARAM, "ALgetdefault", token);
        else
            _ALerr(AL_ERR_STATE, "ALgetdefault");
        return -1;
    }
    audiodev_close(fd);
    return result;
}
