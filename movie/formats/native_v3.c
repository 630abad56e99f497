/* Native movie files, version 3: a 24-byte file head, text parameter
 * sections under fixed keywords (the movie's, then one per track), one
 * index per track, and the media data after the header area.
 *
 * Keywords that no table row names travel as user parameters.  Numbers in
 * value texts are written and parsed in the C locale whatever locale the
 * process runs in. */
#define _GNU_SOURCE 1  /* strtod_l */
#include "movie/formats/file_formats.h"
#include "movie/formats/native_format.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "movie/model/userparams.h"
#include "okds/okbytes.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    KEYWORD_SIZE = 16,
    ENTRY_HEAD = 20,
    FILE_HEAD = 24,
    SECTION_HEAD = 12,
    INDEX_ENTRY = 16,
    MAX_VALUE_LENGTH = 1024 * 1024
};

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* C locale for number texts */

static locale_t c_locale;
static pthread_once_t c_locale_once = PTHREAD_ONCE_INIT;

static void make_c_locale(void)
{
    c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
}

/* A whole text that is a finite number in C form; 0, or -1 for anything
 * else (trailing text, a decimal comma, an empty text). */
static int parse_float(const char *text, double *value)
{
    pthread_once(&c_locale_once, make_c_locale);
    char *end = NULL;
    errno = 0;
    *value = c_locale ? strtod_l(text, &end, c_locale) : strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !isfinite(*value) ||
        isspace((unsigned char)text[0]))
        return -1;
    return 0;
}

/* A whole text that is a decimal integer in the range of int. */
static int parse_int(const char *text, int *value)
{
    const char *digits = text[0] == '-' ? text + 1 : text;
    if (!isdigit((unsigned char)digits[0]))
        return -1;
    char *end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return -1;
    *value = (int)v;
    return 0;
}

static void format_float(char *text, size_t size, double value)
{
    pthread_once(&c_locale_once, make_c_locale);
    locale_t old = c_locale ? uselocale(c_locale) : (locale_t)0;
    snprintf(text, size, "%f", value);
    if (old)
        uselocale(old);
}

/* The value buffer of one read or write */

typedef struct ValueBuffer {
    char *text;
    size_t capacity;
} ValueBuffer;

/* Makes room for n bytes (at least 1024); the old contents go. */
static int value_reserve(ValueBuffer *v, size_t n)
{
    if (n < 1024)
        n = 1024;
    if (v->capacity >= n)
        return 0;
    char *grown = malloc(n + 100);
    if (grown == NULL)
        return fail(MV_ERR_NO_MEMORY);
    free(v->text);
    v->text = grown;
    v->capacity = n + 100;
    return 0;
}

/* Converters: work in place on a NUL-ended text of at least 1024 bytes of
 * room (length is the value's byte count as stored); 1 keeps the entry, 0
 * drops it, -1 refuses the file.  Those that swap a code for a name (or
 * back) take the pairs from their row. */

typedef struct KeywordRow KeywordRow;
typedef int (*Converter)(const KeywordRow *row, char *text, size_t length);

typedef struct CodePair {
    const char *code;
    const char *name;
} CodePair;

struct KeywordRow {
    const char *keyword;
    const char *param;      /* "" when the keyword sets no parameter */
    Converter read;
    Converter write;
    int type;
    const CodePair *codes;  /* for to_name and to_code */
};

static const CodePair kImageCodes[] = {
    {"1", "MVC1"},        {"2", "Uncompressed Video"}, {"3", "RLE"},
    {"4", "MPEG-1 Video"}, {"5", "8RGB"},              {"6", "Apple Video"},
    {"7", "Apple Animation"}, {"10", "JPEG"},          {NULL, NULL},
};
static const CodePair kAudioCodes[] = {{"100", "Uncompressed Audio"}, {NULL, NULL}};
static const CodePair kWidths[] = {{"1", "8"}, {"2", "16"}, {NULL, NULL}};

/* The other side of the pair whose code (toName) or name is text; NULL
 * when no pair has it. */
static const char *other_side(const CodePair *table, const char *text, int toName)
{
    for (const CodePair *p = table; p->code; p++)
        if (strcmp(text, toName ? p->code : p->name) == 0)
            return toName ? p->name : p->code;
    return NULL;
}

/* A text that is one side of a pair becomes the other side; any other
 * text stays. */
static void swap_text(char *text, const CodePair *table, int toName)
{
    const char *other = other_side(table, text, toName);
    if (other != NULL)
        strcpy(text, other);
}

static int drop(const KeywordRow *row, char *text, size_t length)
{
    (void)row;
    (void)text;
    (void)length;
    return 0;
}

static int keep(const KeywordRow *row, char *text, size_t length)
{
    (void)row;
    (void)text;
    (void)length;
    return 1;
}

static int binary_integer(const KeywordRow *row, char *text, size_t length)
{
    (void)row;
    if (length < 4)
        return fail(MV_ERR_NOT_MOVIE);
    int32_t value = (int32_t)okGetBE32((const unsigned char *)text);
    snprintf(text, 16, "%d", value);
    return 1;
}

static int to_name(const KeywordRow *row, char *text, size_t length)
{
    (void)length;
    swap_text(text, row->codes, 1);
    return 1;
}

static int to_code(const KeywordRow *row, char *text, size_t length)
{
    (void)length;
    swap_text(text, row->codes, 0);
    return 1;
}

static int binary_to_name(const KeywordRow *row, char *text, size_t length)
{
    if (binary_integer(row, text, length) < 0)
        return -1;
    return to_name(row, text, length);
}

/* Keyword tables */

#define ROW(k, p, r, w, t) {.keyword = k, .param = p, .read = r, .write = w, .type = t}
#define CODED_ROW(k, p, r, w, t, c) \
    {.keyword = k, .param = p, .read = r, .write = w, .type = t, .codes = c}
#define END_ROW {.keyword = NULL}

static const KeywordRow kMovieTable[] = {
    ROW("MV_MAXWIDTH", "", drop, drop, DM_TYPE_INT),
    ROW("MV_MAXHEIGHT", "", drop, drop, DM_TYPE_INT),
    ROW("MV_MAXFPS", "", drop, drop, DM_TYPE_FLOAT),
    ROW("MV_NUMATRACKS", "MV_NUM_ATRACKS", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_NUMITRACKS", "MV_NUM_ITRACKS", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_FRAME_COUNT", "", drop, drop, DM_TYPE_INT),
    ROW("MV_MVSMPTE_START", "SMPTE_START", keep, drop, DM_TYPE_STRING),
    ROW("MV_MVNUMLOOPS", "LOOP_LIMIT", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_MVLOOP_MODE", "LOOP_MODE", binary_integer, drop, DM_TYPE_ENUM),
    ROW("MV_MVLOCATION", "", drop, drop, DM_TYPE_INT),
    ROW("FILE_FORMAT", "", drop, drop, DM_TYPE_ENUM),
    ROW("NUM_LOOPS", "LOOP_LIMIT", keep, keep, DM_TYPE_INT),
    ROW("LOOP_MODE", "LOOP_MODE", keep, keep, DM_TYPE_ENUM),
    ROW("TITLE", "TITLE", keep, keep, DM_TYPE_STRING),
    ROW("COMMENT", "COMMENT", keep, keep, DM_TYPE_STRING),
    ROW("OPTIMIZED", "OPTIMIZED", keep, keep, DM_TYPE_INT),
    ROW("__NUM_A_TRACKS", "MV_NUM_ATRACKS", keep, keep, DM_TYPE_INT),
    ROW("__NUM_I_TRACKS", "MV_NUM_ITRACKS", keep, keep, DM_TYPE_INT),
    END_ROW,
};

static const KeywordRow kImageTable[] = {
    ROW("MV_FRAME_COUNT", "DIR_COUNT", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_SMPTE_START", "SMPTE_START", keep, drop, DM_TYPE_STRING),
    ROW("MV_NUMLOOPS", "", drop, drop, DM_TYPE_INT),
    ROW("MV_LOOP_MODE", "", drop, drop, DM_TYPE_ENUM),
    CODED_ROW("MV_COMPRESSION", "DM_IMAGE_COMPRESSION", to_name, drop, DM_TYPE_STRING,
              kImageCodes),
    ROW("MV_FILE_NAME", "", drop, drop, DM_TYPE_STRING),
    ROW("MV_WIDTH", "DM_IMAGE_WIDTH", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_HEIGHT", "DM_IMAGE_HEIGHT", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_MOVIE_TYPE", "", drop, drop, DM_TYPE_ENUM),
    ROW("MV_SHOW_TYPE", "", drop, drop, DM_TYPE_ENUM),
    ROW("MV_DATA_FORMAT", "", drop, drop, DM_TYPE_ENUM),
    ROW("TRACK_TYPE", "", drop, drop, DM_TYPE_ENUM),
    CODED_ROW("COMPRESSION", "DM_IMAGE_COMPRESSION", to_name, to_code, DM_TYPE_STRING,
              kImageCodes),
    ROW("LENGTH", "", drop, drop, DM_TYPE_INT),
    ROW("SAMPLE_FORMAT", "", drop, drop, DM_TYPE_ENUM),
    ROW("SAMPLE_SIZE", "", drop, drop, DM_TYPE_INT),
    ROW("__DIR_COUNT", "DIR_COUNT", keep, keep, DM_TYPE_INT),
    ROW("WIDTH", "DM_IMAGE_WIDTH", keep, keep, DM_TYPE_INT),
    ROW("HEIGHT", "DM_IMAGE_HEIGHT", keep, keep, DM_TYPE_INT),
    ROW("FPS", "DM_IMAGE_RATE", keep, keep, DM_TYPE_FLOAT),
    ROW("IMAGE_CSIZE", "", drop, drop, DM_TYPE_INT),
    ROW("PACKING", "DM_IMAGE_PACKING", keep, keep, DM_TYPE_ENUM),
    ROW("ORIENTATION", "DM_IMAGE_ORIENTATION", keep, keep, DM_TYPE_ENUM),
    ROW("INTERLACING", "DM_IMAGE_INTERLACING", keep, keep, DM_TYPE_ENUM),
    ROW("SMPTE_START", "SMPTE_START", keep, keep, DM_TYPE_STRING),
    ROW("PIXEL_ASPECT", "DM_IMAGE_PIXEL_ASPECT", keep, keep, DM_TYPE_FLOAT),
    ROW("Q_SPATIAL", "DM_IMAGE_QUALITY_SPATIAL", keep, keep, DM_TYPE_FLOAT),
    ROW("Q_TEMPORAL", "DM_IMAGE_QUALITY_TEMPORAL", keep, keep, DM_TYPE_FLOAT),
    END_ROW,
};

static const KeywordRow kAudioTable[] = {
    ROW("MV_FRAME_COUNT", "DIR_COUNT", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_SMPTE_START", "SMPTE_START", keep, drop, DM_TYPE_STRING),
    ROW("MV_NUMLOOPS", "", drop, drop, DM_TYPE_INT),
    ROW("MV_LOOP_MODE", "", drop, drop, DM_TYPE_ENUM),
    CODED_ROW("MV_COMPRESSION", "DM_AUDIO_COMPRESSION", to_name, drop, DM_TYPE_STRING,
              kAudioCodes),
    ROW("MV_FILE_NAME", "", drop, drop, DM_TYPE_STRING),
    CODED_ROW("MV_ASAMPLE_SIZE", "DM_AUDIO_WIDTH", binary_to_name, drop, DM_TYPE_INT, kWidths),
    ROW("MV_ASAMPLE_RATE", "DM_AUDIO_RATE", keep, drop, DM_TYPE_FLOAT),
    ROW("MV_ASAMPLE_FRMT", "", drop, drop, DM_TYPE_ENUM),
    ROW("MV_ANUM_CHANNELS", "DM_AUDIO_CHANNELS", binary_integer, drop, DM_TYPE_INT),
    ROW("MV_AFRAME_SAMPLE", "", drop, drop, DM_TYPE_INT),
    ROW("MV_DEFAULT_VOL", "DEFAULT_VOL", keep, drop, DM_TYPE_FLOAT),
    ROW("MV_DATA_FORMAT", "", drop, drop, DM_TYPE_ENUM),
    ROW("TRACK_TYPE", "", drop, drop, DM_TYPE_ENUM),
    CODED_ROW("COMPRESSION", "DM_AUDIO_COMPRESSION", to_name, to_code, DM_TYPE_STRING,
              kAudioCodes),
    ROW("LENGTH", "", drop, drop, DM_TYPE_INT),
    ROW("SAMPLE_FORMAT", "", drop, drop, DM_TYPE_ENUM),
    ROW("SAMPLE_SIZE", "", drop, drop, DM_TYPE_INT),
    ROW("__DIR_COUNT", "DIR_COUNT", keep, keep, DM_TYPE_INT),
    CODED_ROW("SAMPLE_WIDTH", "DM_AUDIO_WIDTH", to_name, to_code, DM_TYPE_INT, kWidths),
    ROW("SAMPLE_RATE", "DM_AUDIO_RATE", keep, keep, DM_TYPE_FLOAT),
    ROW("NUM_CHANNELS", "DM_AUDIO_CHANNELS", keep, keep, DM_TYPE_INT),
    ROW("DEFAULT_VOL", "DEFAULT_VOL", keep, keep, DM_TYPE_FLOAT),
    ROW("AUDIO_FORMAT", "DM_AUDIO_FORMAT", keep, keep, DM_TYPE_ENUM),
    ROW("SMPTE_START", "SMPTE_START", keep, keep, DM_TYPE_STRING),
    END_ROW,
};

/* Shared helpers of the native formats */

const char *_mvXelCompressionName(int code)
{
    char text[16];
    snprintf(text, sizeof text, "%d", code);
    return other_side(kImageCodes, text, 1);
}

int _mvXelMarkBigEndianAudio(mvTrack track)
{
    mvParams *entry = __mvDL_GetDataParamsByIndex(__mvT_DirList(track), 0);
    if (entry && dmParamsSetEnum(entry, "MV_AUDIO_BYTE_ORDER", 1) != 0)
        return fail(MV_ERR_NO_MEMORY);
    return 0;
}

int _mvXelRead(mvStorage storage, void *buffer, size_t n)
{
    int before = mvError;
    mvError = 0;
    if (__mvS_Read(storage, buffer, n) == 0) {
        mvError = before;
        return 0;
    }
    if (mvError == 0)
        __mvSetErrno(MV_ERR_NOT_MOVIE);
    return -1;
}

int64_t _mvXelStorageSize(mvStorage storage)
{
    int64_t here = 0, end = 0;
    if (__mvS_Seek(storage, 0, 1, &here) != 0 || __mvS_Seek(storage, 0, 2, &end) != 0 ||
        __mvS_Seek(storage, here, 0, NULL) != 0)
        return -1;
    return end;
}

int _mvXelEndsEarly(mvStorage storage, int64_t size, int64_t reach)
{
    char name[PATH_MAX];
    int n = __mvS_GetStorageFname(storage, sizeof name, name);
    return _mvFailDataFileEnd(n > 0 && memchr(name, '\0', sizeof name) ? name : NULL, size, reach);
}

/* Reading */

/* The header is read front to back in small fields (12 bytes an index
 * entry): the reader reads ahead of them in blocks. */
enum { READ_AHEAD = 65536 };

typedef struct Reader {
    mvStorage storage;
    int64_t size;
    int64_t pos;            /* the bytes taken */
    ValueBuffer value;
    unsigned char *ahead;   /* bytes read past pos: [aheadAt, aheadHave) */
    size_t aheadAt, aheadHave;
} Reader;

static int64_t left(const Reader *r)
{
    return r->size > r->pos ? r->size - r->pos : 0;
}

/* The file ends before the n bytes (fewer than 2^40) from where the
 * reader is. */
static int ends_early(const Reader *r, uint64_t n)
{
    return _mvXelEndsEarly(r->storage, r->size, r->pos + (int64_t)n);
}

static int read_bytes(Reader *r, void *buffer, size_t n)
{
    if ((uint64_t)n > (uint64_t)left(r))
        return ends_early(r, n);
    unsigned char *to = buffer;
    size_t buffered = r->aheadHave - r->aheadAt;
    size_t first = n < buffered ? n : buffered;
    if (first > 0) {
        memcpy(to, r->ahead + r->aheadAt, first);
        r->aheadAt += first;
        r->pos += (int64_t)first;
        to += first;
        n -= first;
    }
    if (n == 0)
        return 0;
    if (n >= READ_AHEAD || (r->ahead == NULL && (r->ahead = malloc(READ_AHEAD)) == NULL)) {
        /* A long text value: read where it lies. */
        if (_mvXelRead(r->storage, to, n) != 0)
            return -1;
        r->pos += (int64_t)n;
        return 0;
    }
    int64_t rest = left(r);
    size_t block = rest < READ_AHEAD ? (size_t)rest : READ_AHEAD;
    r->aheadAt = r->aheadHave = 0;
    if (_mvXelRead(r->storage, r->ahead, block) != 0)
        return -1;
    r->aheadHave = block;
    memcpy(to, r->ahead, n);
    r->aheadAt = n;
    r->pos += (int64_t)n;
    return 0;
}

/* Numbers are written in C form ("%d", "%f"): a value that is not one
 * whole number of its type makes the file no movie. */
static int set_from_text(mvParams *list, const char *name, int type, const char *text)
{
    int rc, i;
    double f;
    switch (type) {
    case DM_TYPE_ENUM:
    case DM_TYPE_INT:
        if (parse_int(text, &i) != 0) {
            __mvSetErrorDetail("%s is not an integer", name);
            return fail(MV_ERR_NOT_MOVIE);
        }
        rc = type == DM_TYPE_ENUM ? dmParamsSetEnum(list, name, i) : dmParamsSetInt(list, name, i);
        break;
    case DM_TYPE_FLOAT:
        if (parse_float(text, &f) != 0) {
            __mvSetErrorDetail("%s is not a number", name);
            return fail(MV_ERR_NOT_MOVIE);
        }
        rc = dmParamsSetFloat(list, name, f);
        break;
    default: rc = dmParamsSetString(list, name, text); break;
    }
    return rc == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}

/* Reads n parameter entries into list through the table. */
static int read_section(Reader *r, const KeywordRow *table, uint32_t n, mvParams *list)
{
    if ((uint64_t)n * ENTRY_HEAD > (uint64_t)left(r))
        return ends_early(r, (uint64_t)n * ENTRY_HEAD);
    for (uint32_t i = 0; i < n; i++) {
        unsigned char head[ENTRY_HEAD];
        if (read_bytes(r, head, sizeof head) != 0)
            return -1;
        char keyword[KEYWORD_SIZE + 1];
        memcpy(keyword, head, KEYWORD_SIZE);
        keyword[KEYWORD_SIZE] = '\0';
        uint32_t length = okGetBE32(head + 16);
        if (length > MAX_VALUE_LENGTH)
            return fail(MV_ERR_NOT_MOVIE);
        if (length > (uint64_t)left(r))
            return ends_early(r, length);
        if (value_reserve(&r->value, (size_t)length + 1) != 0 ||
            read_bytes(r, r->value.text, length) != 0)
            return -1;
        char *text = r->value.text;
        text[length] = '\0';
        int known = 0;
        for (const KeywordRow *row = table; row->keyword; row++) {
            if (strcmp(row->keyword, keyword) != 0)
                continue;
            known = 1;
            int kept = row->read(row, text, length);
            if (kept < 0)
                return -1;
            if (kept && row->param[0] && set_from_text(list, row->param, row->type, text) != 0)
                return -1;
        }
        /* A keyword naming one of the library's own parameters in a
         * section whose table does not have it is passed over: registered,
         * it would turn that parameter into a user parameter for every
         * movie of the process, and every list giving it a number would be
         * refused from then on. */
        if (!known && keyword[0] && !__mvUP_IsLibraryKey(keyword)) {
            if (__mvUP_Add(keyword) != 0 || set_from_text(list, keyword, DM_TYPE_STRING, text) != 0)
                return -1;
        }
    }
    return 0;
}

static int default_enum(mvParams *list, const char *name, int value)
{
    return dmParamsIsPresent(list, name) ? 0 : dmParamsSetEnum(list, name, value);
}

static int default_int(mvParams *list, const char *name, int value)
{
    return dmParamsIsPresent(list, name) ? 0 : dmParamsSetInt(list, name, value);
}

static int audio_defaults(mvParams *list)
{
    if (default_enum(list, "DM_AUDIO_FORMAT", 401) != 0 ||
        (!dmParamsIsPresent(list, "DM_AUDIO_COMPRESSION") &&
         dmParamsSetString(list, "DM_AUDIO_COMPRESSION", "Uncompressed Audio") != 0))
        return fail(MV_ERR_NO_MEMORY);
    return 0;
}

static int image_defaults(mvParams *list)
{
    if (default_enum(list, "DM_IMAGE_INTERLACING", 0) != 0 ||
        default_enum(list, "DM_IMAGE_PACKING", 1001) != 0 ||
        default_enum(list, "DM_IMAGE_ORIENTATION", 1101) != 0 ||
        (!dmParamsIsPresent(list, "DM_IMAGE_PIXEL_ASPECT") &&
         dmParamsSetFloat(list, "DM_IMAGE_PIXEL_ASPECT", 1.0) != 0))
        return fail(MV_ERR_NO_MEMORY);
    return 0;
}

/* Reads one track's section and adds the track. */
static int read_track(Reader *r, mvMovie m, int medium, mvTrack *track, uint32_t *dirCount)
{
    unsigned char head[SECTION_HEAD];
    if (read_bytes(r, head, sizeof head) != 0)
        return -1;
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    int audio = medium == MV_MEDIUM_AUDIO;
    int rc = read_section(r, audio ? kAudioTable : kImageTable, okGetBE32(head + 4), list);
    if (rc == 0)
        rc = audio ? audio_defaults(list) : image_defaults(list);
    int count = dmParamsIsPresent(list, "DIR_COUNT") ? dmParamsGetInt(list, "DIR_COUNT") : 0;
    if (rc == 0 && count < 0) {
        __mvSetErrorDetail("DIR_COUNT is negative");
        rc = fail(MV_ERR_NOT_MOVIE);
    }
    if (rc == 0)
        rc = mvAddTrack(m, (mvMedium)medium, list, NULL, track);
    if (rc == 0) {
        *dirCount = (uint32_t)count;
        __mvT_SetMatrix2dIdentity(*track);
        if (audio)
            rc = _mvXelMarkBigEndianAudio(*track);
        else {
            __mvT_SetDisplayWidth(*track, dmParamsGetInt(list, "DM_IMAGE_WIDTH"));
            __mvT_SetDisplayHeight(*track, dmParamsGetInt(list, "DM_IMAGE_HEIGHT"));
        }
    }
    dmParamsDestroy(list);
    return rc;
}

static int read_index(Reader *r, mvTrack t, uint32_t count)
{
    int medium = __mvT_GetMedium(t);
    if (medium != MV_MEDIUM_IMAGE && medium != MV_MEDIUM_AUDIO)
        return fail(MV_ERR_MEDIUM);
    const KeywordRow *table = medium == MV_MEDIUM_AUDIO ? kAudioTable : kImageTable;
    if ((uint64_t)count * INDEX_ENTRY > (uint64_t)left(r))
        return ends_early(r, (uint64_t)count * INDEX_ENTRY);
    for (uint32_t i = 0; i < count; i++) {
        unsigned char e[INDEX_ENTRY];
        if (read_bytes(r, e, sizeof e) != 0)
            return -1;
        uint32_t offset = okGetBE32(e), size = okGetBE32(e + 4), params = okGetBE32(e + 8);
        if (params > 0) {
            mvParams *scratch;
            if (dmParamsCreate(&scratch) != 0)
                return fail(MV_ERR_NO_MEMORY);
            int rc = read_section(r, table, params, scratch);
            dmParamsDestroy(scratch);
            if (rc != 0)
                return -1;
        }
        if (size > INT32_MAX)
            return fail(MV_ERR_NOT_MOVIE);
        if ((uint64_t)offset + size > (uint64_t)r->size)
            return _mvXelEndsEarly(r->storage, r->size, (int64_t)offset + size);
        if (__mvT_InitDirEntry(t, offset, size) != 0)
            return -1;
    }
    return 0;
}

static int movie_list(Reader *r, const unsigned char *head, mvParams **out)
{
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    if (read_section(r, kMovieTable, okGetBE32(head + 16), list) != 0) {
        dmParamsDestroy(list);
        return -1;
    }
    if (dmParamsSetEnum(list, "FILE_FORMAT", MV_FORMAT_XEL3) != 0) {
        dmParamsDestroy(list);
        return fail(MV_ERR_NO_MEMORY);
    }
    default_enum(list, "LOOP_MODE", 0);
    default_int(list, "LOOP_LIMIT", 0);
    default_int(list, "OPTIMIZED", 0);
    *out = list;
    return 0;
}

static int track_count(mvParams *list, const char *name)
{
    return dmParamsIsPresent(list, name) ? dmParamsGetInt(list, name) : 0;
}

int __mvReadXel3(mvStorage s, int flags, int resourceId, mvMovie *out)
{
    (void)flags;
    (void)resourceId;
    Reader r = {.storage = s};
    mvParams *list = NULL;
    mvMovie m = NULL;
    mvTrack *tracks = NULL;
    uint32_t *counts = NULL;
    unsigned char head[FILE_HEAD];

    r.size = _mvXelStorageSize(s);
    if (r.size < 0 || __mvS_Seek(s, 0, 0, NULL) != 0)
        goto failed;
    if (read_bytes(&r, head, sizeof head) != 0 || movie_list(&r, head, &list) != 0)
        goto failed;
    int na = track_count(list, "MV_NUM_ATRACKS"), ni = track_count(list, "MV_NUM_ITRACKS");
    if (na < 0 || ni < 0) {
        __mvSetErrno(MV_ERR_NOT_MOVIE);
        goto failed;
    }
    if ((uint64_t)((int64_t)na + ni) * SECTION_HEAD > (uint64_t)left(&r)) {
        ends_early(&r, (uint64_t)((int64_t)na + ni) * SECTION_HEAD);
        goto failed;
    }
    int n = na + ni;
    if (__mvMV_Create(s, list, NULL, &m) != 0)
        goto failed;
    dmParamsDestroy(list);
    list = NULL;
    tracks = calloc((size_t)n + 1, sizeof *tracks);
    counts = calloc((size_t)n + 1, sizeof *counts);
    if (tracks == NULL || counts == NULL) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        goto failed;
    }
    for (int i = 0; i < n; i++)
        if (read_track(&r, m, i < na ? MV_MEDIUM_AUDIO : MV_MEDIUM_IMAGE, &tracks[i],
                       &counts[i]) != 0)
            goto failed;
    /* A file announcing no track keeps the default time scale. */
    if (n > 0)
        __mvMV_SetTimeScale(m, __mvT_GetTimeScale(tracks[0]));
    for (int i = 0; i < n; i++)
        if (read_index(&r, tracks[i], counts[i]) != 0)
            goto failed;
    __mvMV_SetDirSize(m, (int)r.pos);
    __mvMV_SetMatrix2dIdentity(m);
    int rect[4];
    if (__mvMV_GetBoundingRect(m, rect) == 0)
        __mvMV_SetRect(m, rect);
    if (__mvMV_InitDone(m) != 0)
        goto failed;
    free(tracks);
    free(counts);
    free(r.value.text);
    free(r.ahead);
    *out = m;
    return 0;

failed:
    __mvMV_Discard(m);
    dmParamsDestroy(list);
    free(tracks);
    free(counts);
    free(r.value.text);
    free(r.ahead);
    return -1;
}

/* Writing */

typedef struct Bytes {
    unsigned char *data;
    size_t size;
    size_t capacity;
} Bytes;

static int put(Bytes *b, const void *data, size_t n)
{
    if (b->size + n > b->capacity) {
        size_t cap = b->capacity ? b->capacity : 4096;
        while (cap < b->size + n)
            cap *= 2;
        unsigned char *grown = realloc(b->data, cap);
        if (grown == NULL)
            return fail(MV_ERR_NO_MEMORY);
        b->data = grown;
        b->capacity = cap;
    }
    if (n)
        memcpy(b->data + b->size, data, n);
    b->size += n;
    return 0;
}

static int put32(Bytes *b, uint32_t v)
{
    unsigned char p[4];
    okPutBE32(p, v);
    return put(b, p, 4);
}

static int put_entry(Bytes *b, const char *keyword, const char *text)
{
    unsigned char head[ENTRY_HEAD];
    memset(head, ' ', KEYWORD_SIZE);
    size_t k = strlen(keyword) + 1;
    memcpy(head, keyword, k < KEYWORD_SIZE ? k : KEYWORD_SIZE);
    size_t length = strlen(text) + 1;
    okPutBE32(head + 16, (uint32_t)length);
    return put(b, head, sizeof head) == 0 && put(b, text, length) == 0 ? 0 : -1;
}

/* The element's value text, made by its own type. */
static int element_text(mvParams *list, const char *name, int type, ValueBuffer *v)
{
    const char *s = type == DM_TYPE_STRING ? dmParamsGetString(list, name) : NULL;
    if (value_reserve(v, s ? strlen(s) + 1 : 512) != 0)
        return -1;
    switch (type) {
    case DM_TYPE_ENUM: snprintf(v->text, v->capacity, "%d", dmParamsGetEnum(list, name)); break;
    case DM_TYPE_INT: snprintf(v->text, v->capacity, "%d", dmParamsGetInt(list, name)); break;
    case DM_TYPE_FLOAT: format_float(v->text, v->capacity, dmParamsGetFloat(list, name)); break;
    case DM_TYPE_STRING: strcpy(v->text, s ? s : ""); break;
    default: v->text[0] = '\0'; break;
    }
    return 0;
}

static int is_keyword(const KeywordRow *table, const char *name)
{
    for (const KeywordRow *row = table; row->keyword; row++)
        if (strcmp(row->keyword, name) == 0)
            return 1;
    return 0;
}

/* Appends a section's entries; its entry count goes to *count.  What the
 * reader would not take back is refused: a user parameter whose name is
 * longer than a keyword, is a keyword of the section (it would be read as
 * that keyword's parameter) or is one of the library's own parameters (it
 * would be passed over), and a number under a name registered as a user
 * parameter (the reader refuses any user parameter that is no string). */
static int write_section(Bytes *b, const KeywordRow *table, mvParams *list, ValueBuffer *v,
                         uint32_t *count)
{
    *count = 0;
    int n = dmParamsGetNumElems(list);
    for (int i = 0; i < n; i++) {
        const char *name = dmParamsGetElem(list, i);
        if (element_text(list, name, dmParamsGetElemType(list, i), v) != 0)
            return -1;
        int written = 0;
        for (const KeywordRow *row = table; row->keyword; row++) {
            if (row->param[0] == '\0' || strcmp(row->param, name) != 0)
                continue;
            if (!row->write(row, v->text, strlen(v->text)))
                continue;
            if (row->type != DM_TYPE_STRING && __mvUP_Present(row->param)) {
                __mvSetErrorDetail("%s", row->param);
                return fail(MV_ERR_USER_PARAM_TYPE);
            }
            if (put_entry(b, row->keyword, v->text) != 0)
                return -1;
            written = 1;
            ++*count;
        }
        if (!written && __mvUP_Present(name)) {
            if (strlen(name) > KEYWORD_SIZE) {
                __mvSetErrorDetail("user parameter %s is longer than %d characters", name,
                                   KEYWORD_SIZE);
                return fail(MV_ERR_BAD_ARG);
            }
            if (is_keyword(table, name) || __mvUP_IsLibraryKey(name)) {
                __mvSetErrorDetail("user parameter %s has the name of a parameter of the file",
                                   name);
                return fail(MV_ERR_BAD_ARG);
            }
            if (put_entry(b, name, v->text) != 0)
                return -1;
            ++*count;
        }
    }
    return 0;
}

/* The index points into the movie's own file only: sound or pictures that
 * an edit plays from another file cannot be saved. */
static int in_own_file(mvDirList *dl, int i)
{
    if (_mvDL_InMovieFile(dl, i))
        return 0;
    __mvSetErrorDetail("data of another file cannot be saved in a native movie");
    return fail(MV_ERR_XEL_SAVE);
}

/* Appends one index entry for size bytes at offset, counted in *entries. */
static int put_index_entry(Bytes *b, int64_t offset, int64_t size, int64_t *entries)
{
    if (offset < 0 || offset > (int64_t)UINT32_MAX || size < 0 || size > INT32_MAX) {
        __mvSetErrorDetail("data offset %lld does not fit the index", (long long)offset);
        return fail(MV_ERR_PARAM_RANGE);
    }
    if (*entries >= INT32_MAX / INDEX_ENTRY)
        return fail(MV_ERR_PARAM_RANGE);
    unsigned char e[INDEX_ENTRY] = {0};
    okPutBE32(e, (uint32_t)offset);
    okPutBE32(e + 4, (uint32_t)size);
    if (put(b, e, sizeof e) != 0)
        return -1;
    ++*entries;
    return 0;
}

/* Appends a sound track's index entries: the stored frames its edits play,
 * in the order they play them, one entry for each run of frames that
 * follow each other in one chunk.  So the file holds what plays and
 * nothing else: the part of a chunk an edit plays, a frame held or
 * repeated as often as it plays, the frames a faster edit plays. */
static int write_sound_index(Bytes *b, mvTrack t)
{
    mvDirList *dl = __mvT_DirList(t);
    int64_t length = __mvT_GetLength(t), entries = 0, offset = 0, size = 0;
    int pending = -1;   /* the chunk of the entry [offset, offset + size) gathered */
    for (int64_t f = 0; f < length;) {
        mvSoundRun run;
        int64_t at;
        int32_t paramsIndex;
        if (_mvAT_SoundRun(t, f, length - f, &run) != 0)
            return -1;
        f += run.count;
        if (run.chunk < 0) {
            /* Like an empty edit: the file holds no silence. */
            __mvSetErrorDetail("sound that plays no stored frame cannot be saved in a native movie");
            return fail(MV_ERR_XEL_SAVE);
        }
        if (in_own_file(dl, run.chunk) != 0 || __mvDL_GetDataOffset(dl, run.chunk, &at) != 0 ||
            __mvDL_GetDataInfo(dl, run.chunk, NULL, &paramsIndex, NULL, NULL) != 0)
            return -1;
        mvParams *p = __mvDL_GetDataParamsByIndex(dl, paramsIndex);
        int64_t fs = p ? (int64_t)dmAudioFrameSize(p) : 0;
        if (fs <= 0)
            return fail(MV_ERR_AUDIO_PARAMS);
        /* A held frame is one entry each time it plays. */
        int64_t from = at + run.first * fs, bytes = run.held ? fs : run.count * fs;
        int64_t times = run.held ? run.count : 1;
        if (times - 1 > INT32_MAX / INDEX_ENTRY - entries)
            return fail(MV_ERR_PARAM_RANGE);
        for (int64_t k = 0; k < times; k++) {
            if (pending == run.chunk && k == 0 && from == offset + size) {
                size += bytes;
                continue;
            }
            if (pending >= 0 && put_index_entry(b, offset, size, &entries) != 0)
                return -1;
            pending = run.chunk;
            offset = from;
            size = bytes;
        }
    }
    return pending >= 0 ? put_index_entry(b, offset, size, &entries) : 0;
}

/* Appends a picture track's index entries: for each frame the track shows,
 * in order, the entry it shows (as a read finds it).  So a frame held,
 * repeated or skipped by an edit is written as it plays.  A frame past the
 * stored pictures (an edit reaching past the directory) shows none and is
 * not written. */
static int write_picture_index(Bytes *b, mvTrack t)
{
    mvDirList *dl = __mvT_DirList(t);
    int32_t ts = __mvT_GetTimeScale(t);
    int length = __mvT_GetLength(t);
    int64_t entries = 0;
    if (length > INT32_MAX / INDEX_ENTRY)
        return fail(MV_ERR_PARAM_RANGE);
    for (int f = 0; f < length; f++) {
        int i = __mvT_TimeToDataIndex(t, __mvT_GetTrackTime(t, f), ts);
        int64_t offset;
        int32_t size;
        if (i < 0)
            continue;
        if (in_own_file(dl, i) != 0 || __mvDL_DirEntry(dl, i, &offset, &size, NULL, NULL) != 0 ||
            put_index_entry(b, offset, size, &entries) != 0)
            return -1;
    }
    return 0;
}

/* Appends a track's index entries as its edit list plays them. */
static int write_index(Bytes *b, mvTrack t)
{
    return __mvT_GetMedium(t) == MV_MEDIUM_AUDIO ? write_sound_index(b, t)
                                                 : write_picture_index(b, t);
}

static int write_track_section(Bytes *b, mvTrack t, uint32_t dirCount, ValueBuffer *v)
{
    mvParams *list;
    if (dmParamsCreate(&list) != 0)
        return fail(MV_ERR_NO_MEMORY);
    uint32_t count = 0;
    size_t at = b->size;
    int audio = __mvT_GetMedium(t) == MV_MEDIUM_AUDIO;
    int rc = dmParamsCopyAllElems(__mvT_GetParams(t), list) == 0 &&
                     dmParamsSetInt(list, "DIR_COUNT", (int)dirCount) == 0
                 ? 0
                 : fail(MV_ERR_NO_MEMORY);
    if (rc == 0)
        rc = put32(b, 0) == 0 && put32(b, 0) == 0 && put32(b, 0) == 0 ? 0 : -1;
    if (rc == 0)
        rc = write_section(b, audio ? kAudioTable : kImageTable, list, v, &count);
    if (rc == 0)
        okPutBE32(b->data + at + 4, count);
    dmParamsDestroy(list);
    return rc;
}

/* The whole header: file head, sections and indexes. */
static int build_header(mvMovie m, mvTrack tracks[2], Bytes *out, ValueBuffer *v)
{
    Bytes index[2] = {{0}};
    mvParams *list = NULL;
    int rc = -1;
    for (int k = 0; k < 2; k++)
        if (tracks[k] && write_index(&index[k], tracks[k]) != 0)
            goto done;
    if (dmParamsCreate(&list) != 0 || dmParamsCopyAllElems(m->params, list) != 0 ||
        dmParamsSetInt(list, "MV_NUM_ATRACKS", tracks[0] ? 1 : 0) != 0 ||
        dmParamsSetInt(list, "MV_NUM_ITRACKS", tracks[1] ? 1 : 0) != 0) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        goto done;
    }
    unsigned char head[FILE_HEAD] = {'M', 'O', 'V', 'I', 0, 0, 0, 3};
    uint32_t count;
    if (put(out, head, sizeof head) != 0 || write_section(out, kMovieTable, list, v, &count) != 0)
        goto done;
    okPutBE32(out->data + 16, count);
    for (int k = 0; k < 2; k++)
        if (tracks[k] &&
            write_track_section(out, tracks[k], (uint32_t)(index[k].size / INDEX_ENTRY), v) != 0)
            goto done;
    for (int k = 0; k < 2; k++)
        if (put(out, index[k].data, index[k].size) != 0)
            goto done;
    if (out->size > INT32_MAX) {
        __mvSetErrno(MV_ERR_PARAM_RANGE);
        goto done;
    }
    rc = 0;
done:
    dmParamsDestroy(list);
    free(index[0].data);
    free(index[1].data);
    return rc;
}

static int is_identity(mvTrack t)
{
    float matrix[9];
    __mvT_GetMatrix2d(t, matrix);
    for (int i = 0; i < 9; i++)
        if (matrix[i] != (i % 4 == 0 ? 1.0f : 0.0f))
            return 0;
    return 1;
}

/* What of a track the format cannot hold, NULL when it holds the track. */
static const char *refusal(mvTrack t)
{
    if (__mvT_GetNumDataParamsEntry(t) > 1)
        return "a track of more than one data format";
    if (!is_identity(t))
        return "a track whose matrix is not the identity";
    if (__mvEL_HasEmptyEdits(__mvT_EditList(t)))
        return "a track with an empty edit";
    return NULL;
}

/* The audio track (0) and image track (1) of a movie that the format can
 * hold, or 2054 with a detail that says why not. */
static int writable_tracks(mvMovie m, mvTrack tracks[2])
{
    int n = __mvMV_GetNumTracks(m), counts[2] = {0, 0};
    tracks[0] = tracks[1] = NULL;
    for (int i = 0; i < n; i++) {
        mvTrack t;
        if (__mvMV_FindTrackByIndex(m, i, &t) != 0)
            return -1;
        const char *refused = refusal(t);
        if (refused) {
            __mvSetErrorDetail("%s cannot be saved in a native movie", refused);
            return fail(MV_ERR_XEL_SAVE);
        }
        /* The file has no place for a start offset: it would be lost. */
        if (__mvEL_GetOffset(__mvT_EditList(t)) != 0) {
            __mvSetErrorDetail("a track's start offset cannot be saved in a native movie");
            return fail(MV_ERR_XEL_SAVE);
        }
    }
    for (int i = 0; i < n; i++) {
        mvTrack t;
        __mvMV_FindTrackByIndex(m, i, &t);
        int medium = __mvT_GetMedium(t);
        if (medium != MV_MEDIUM_AUDIO && medium != MV_MEDIUM_IMAGE)
            return fail(MV_ERR_MEDIUM);
        int k = medium == MV_MEDIUM_IMAGE;
        tracks[k] = t;
        counts[k]++;
    }
    if (counts[0] > 1 || counts[1] > 1) {
        __mvSetErrorDetail("more than one %s track cannot be saved in a native movie",
                           counts[1] > 1 ? "image" : "audio");
        return fail(MV_ERR_XEL_SAVE);
    }
    return 0;
}

int __mvWriteXel3(mvMovie m, mvStorage s, mvFileManager *fm)
{
    mvTrack tracks[2];
    /* A refusal without a detail of its own shows none of an earlier call. */
    __mvErrorDetail[0] = '\0';
    if (writable_tracks(m, tracks) != 0)
        return -1;
    ValueBuffer v = {0};
    Bytes header = {0};
    int rc = -1;
    /* Measure first: every refusal comes before the file is touched. */
    if (build_header(m, tracks, &header, &v) != 0)
        goto done;
    size_t size = header.size;
    __mvMV_SetDirSize(m, (int)size);
    if (__mvFM_EnsureDirSpace(fm, (int64_t)size) != 0)
        goto done;
    /* The media may have moved: build again with their new offsets. */
    header.size = 0;
    if (build_header(m, tracks, &header, &v) != 0)
        goto done;
    if (header.size != size) {
        __mvSetErrno(MV_ERR_INTERNAL);
        goto done;
    }
    /* A player may be reading the file meanwhile. */
    if (_mvS_SeeknWrite(s, 0, header.data, header.size) != 0)
        goto done;
    rc = 0;
done:
    free(header.data);
    free(v.text);
    return rc;
}

/* Image parameters of a new native track */

int __mvCheckImageParamsXel3(mvParams *params)
{
    static const char *const schemes[] = {"MVC1", "MVC2", "RLE", "RLE24", "MPEG-1 Video",
                                          "Uncompressed Video", "JPEG"};
    if (!dmParamsIsPresent(params, "DM_IMAGE_COMPRESSION") &&
        dmParamsSetString(params, "DM_IMAGE_COMPRESSION", "Uncompressed Video") != 0)
        return fail(MV_ERR_NO_MEMORY);
    const char *scheme = dmParamsGetString(params, "DM_IMAGE_COMPRESSION");
    size_t i = 0;
    while (i < sizeof schemes / sizeof schemes[0] && (scheme == NULL || strcmp(scheme, schemes[i])))
        i++;
    if (i == sizeof schemes / sizeof schemes[0])
        return fail(MV_ERR_IMAGE_PARAMS);
    int jpeg = strcmp(scheme, "JPEG") == 0;
    if (strcmp(scheme, "MVC2") == 0 && dmParamsIsPresent(params, "DM_IMAGE_WIDTH") &&
        dmParamsIsPresent(params, "DM_IMAGE_HEIGHT") &&
        (dmParamsGetInt(params, "DM_IMAGE_WIDTH") < 4 ||
         dmParamsGetInt(params, "DM_IMAGE_HEIGHT") < 4))
        return fail(MV_ERR_IMAGE_PARAMS);
    int rc;
    if (jpeg) {
        rc = dmParamsSetEnum(params, "DM_IMAGE_ORIENTATION", 1100) |
             dmParamsSetEnum(params, "DM_IMAGE_PACKING", 1008);
    } else {
        int packing = dmParamsIsPresent(params, "DM_IMAGE_PACKING")
                          ? dmParamsGetEnum(params, "DM_IMAGE_PACKING")
                          : 0;
        rc = dmParamsSetEnum(params, "DM_IMAGE_PACKING",
                             packing == 1001 || packing == 1005 ? packing : 1001) |
             dmParamsSetEnum(params, "DM_IMAGE_INTERLACING", 0);
    }
    return rc == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}
