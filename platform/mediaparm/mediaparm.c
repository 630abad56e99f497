/* Media-parameter lists: a growable array of typed elements in insertion
 * order.  Lists are small (a dozen keys), so lookups are linear. */
#include "platform/mediaparm/mediaparm.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* One named value. The type tells which member of the union holds it: i for both enum and int, f
   for float, s for string. The name and the string are heap copies owned by the element. */
typedef struct {
    char *name;
    int type;
    union {
        int i;
        double f;
        char *s;
    } v;
} dmElem;

/* The first count of the capacity elements are in use. Adding an element may move the array, so a
   dmElem pointer must not be kept across a slot() call that can add one. */
struct dmParams {
    dmElem *elems;
    int count;
    int capacity;
    /* Read by players while the list is set elsewhere (a length noted as
     * it is found): an atomic, so that a reader sees one stamp or the
     * other. */
    _Atomic uint64_t stamp;
};

/* Stamps are drawn from one counter of the process, so that no two lists
 * and no two states of one list share one. */
static uint64_t new_stamp(void)
{
    /* Relaxed order is enough because only uniqueness matters, and the atomic addition gives each
       caller a different number. The first stamp is 1, which leaves 0 to mean no list. */
    static _Atomic uint64_t last;
    return atomic_fetch_add_explicit(&last, 1, memory_order_relaxed) + 1;
}

int dmParamsCreate(dmParams **out)
{
    if (out == NULL)
        return -1;
    *out = calloc(1, sizeof(dmParams));
    if (*out == NULL)
        return -1;
    /* The zeroed memory is already a valid empty list: a capacity of 0 makes slot() allocate on
       the first set. Only the stamp needs a value of its own. */
    atomic_init(&(*out)->stamp, new_stamp());
    return 0;
}

uint64_t dmParamsStamp(const dmParams *list)
{
    /* The cast only suits the type of the atomic load; nothing is written. Relaxed order gives a
       whole stamp but does not order it against reads of the elements. */
    return list ? atomic_load_explicit(&((dmParams *)list)->stamp, memory_order_relaxed) : 0;
}

/* Must run while the type still describes the old value, since only a string owns memory and the
   bits of a number must not reach free(). The type is left as it was, so the caller sets type and
   value straight afterwards. */
static void free_value(dmElem *e)
{
    if (e->type == DM_TYPE_STRING)
        free(e->v.s);
    e->v.s = NULL;
}

void dmParamsDestroy(dmParams *list)
{
    if (list == NULL)
        return;
    for (int i = 0; i < list->count; i++) {
        free_value(&list->elems[i]);
        free(list->elems[i].name);
    }
    free(list->elems);
    free(list);
}

/* Names match exactly, case included. A NULL list or name counts as absent, which is how the
   getters come to give zero or NULL for them. */
static const dmElem *find(const dmParams *list, const char *name)
{
    if (list == NULL || name == NULL)
        return NULL;
    for (int i = 0; i < list->count; i++)
        if (strcmp(list->elems[i].name, name) == 0)
            return &list->elems[i];
    return NULL;
}

/* The element of that name, made (without a value) when absent; the list
 * takes a new stamp, as its caller sets the element. */
static dmElem *slot(dmParams *list, const char *name)
{
    if (list == NULL || name == NULL)
        return NULL;
    /* Taken before the allocations below, so the stamp changes even when one of them fails and the
       elements stay as they were. */
    atomic_store_explicit(&list->stamp, new_stamp(), memory_order_relaxed);
    dmElem *e = (dmElem *)find(list, name);
    if (e)
        return e;
    if (list->count == list->capacity) {
        /* Room grows 8, 16, 32 and so on. The result goes to a separate pointer first, so a failed
           realloc leaves the old array and its elements in place. */
        int cap = list->capacity ? list->capacity * 2 : 8;
        dmElem *grown = realloc(list->elems, (size_t)cap * sizeof(dmElem));
        if (grown == NULL)
            return NULL;
        list->elems = grown;
        list->capacity = cap;
    }
    /* Copied before the count is raised, so a failure here leaves no element without a name. */
    char *copy = strdup(name);
    if (copy == NULL)
        return NULL;
    e = &list->elems[list->count++];
    e->name = copy;
    /* The new memory is not cleared. A number type keeps the setter's free_value() from freeing a
       stray pointer. */
    e->type = DM_TYPE_INT;
    e->v.i = 0;
    return e;
}

int dmParamsIsPresent(const dmParams *list, const char *name)
{
    return find(list, name) != NULL;
}

int dmParamsGetEnum(const dmParams *list, const char *name)
{
    const dmElem *e = find(list, name);
    /* Enum and int read alike through either getter; a float or string gives 0 and is not
       converted. */
    return e && (e->type == DM_TYPE_ENUM || e->type == DM_TYPE_INT) ? e->v.i : 0;
}

int dmParamsGetInt(const dmParams *list, const char *name)
{
    return dmParamsGetEnum(list, name);
}

double dmParamsGetFloat(const dmParams *list, const char *name)
{
    const dmElem *e = find(list, name);
    return e && e->type == DM_TYPE_FLOAT ? e->v.f : 0.0;
}

const char *dmParamsGetString(const dmParams *list, const char *name)
{
    const dmElem *e = find(list, name);
    /* The next set of this element frees the returned text. */
    return e && e->type == DM_TYPE_STRING ? e->v.s : NULL;
}

/* Serves the enum and int setters and also dmParamsCopyElem, which passes on the type of its
   source. */
static int set_int(dmParams *list, const char *name, int type, int value)
{
    dmElem *e = slot(list, name);
    if (e == NULL)
        return -1;
    free_value(e);
    e->type = type;
    e->v.i = value;
    return 0;
}

int dmParamsSetEnum(dmParams *list, const char *name, int value)
{
    return set_int(list, name, DM_TYPE_ENUM, value);
}

int dmParamsSetInt(dmParams *list, const char *name, int value)
{
    return set_int(list, name, DM_TYPE_INT, value);
}

int dmParamsSetFloat(dmParams *list, const char *name, double value)
{
    dmElem *e = slot(list, name);
    if (e == NULL)
        return -1;
    free_value(e);
    e->type = DM_TYPE_FLOAT;
    e->v.f = value;
    return 0;
}

int dmParamsSetString(dmParams *list, const char *name, const char *value)
{
    if (value == NULL)
        return -1;
    /* Copy first: the value may be the element's own string. */
    char *copy = strdup(value);
    if (copy == NULL)
        return -1;
    /* Until the element takes it over the copy belongs to this function, so it is freed when no
       slot can be had. */
    dmElem *e = slot(list, name);
    if (e == NULL) {
        free(copy);
        return -1;
    }
    free_value(e);
    e->type = DM_TYPE_STRING;
    e->v.s = copy;
    return 0;
}

int dmParamsGetNumElems(const dmParams *list)
{
    return list ? list->count : 0;
}

const char *dmParamsGetElem(const dmParams *list, int index)
{
    if (list == NULL || index < 0 || index >= list->count)
        return NULL;
    return list->elems[index].name;
}

int dmParamsGetElemType(const dmParams *list, int index)
{
    if (list == NULL || index < 0 || index >= list->count)
        return -1;
    return list->elems[index].type;
}

int dmParamsCopyElem(const dmParams *from, const char *name, dmParams *to)
{
    const dmElem *e = find(from, name);
    if (e == NULL || to == NULL)
        return -1;
    /* Copying an element onto itself succeeds without a set, so the stamp stays. A missing element
       has already given -1. */
    if (from == to)
        return 0;
    /* Going through the setters gives the target its own copy of a string and a new stamp. */
    switch (e->type) {
    case DM_TYPE_STRING:
        return dmParamsSetString(to, e->name, e->v.s);
    case DM_TYPE_FLOAT:
        return dmParamsSetFloat(to, e->name, e->v.f);
    default:
        return set_int(to, e->name, e->type, e->v.i);
    }
}

/* Merges rather than replaces: elements found only in the target stay. A failure stops the loop
   and leaves the elements copied so far. */
int dmParamsCopyAllElems(const dmParams *from, dmParams *to)
{
    if (from == NULL || to == NULL)
        return -1;
    for (int i = 0; i < from->count; i++)
        if (dmParamsCopyElem(from, from->elems[i].name, to) != 0)
            return -1;
    return 0;
}

int dmSetImageDefaults(dmParams *list, int width, int height, int packing)
{
    /* The chain stops at the first setter that fails, so after -1 the earlier keys are already
       set. */
    if (dmParamsSetInt(list, "DM_IMAGE_WIDTH", width) ||
        dmParamsSetInt(list, "DM_IMAGE_HEIGHT", height) ||
        dmParamsSetFloat(list, "DM_IMAGE_RATE", 15.0) ||
        dmParamsSetString(list, "DM_IMAGE_COMPRESSION", "Uncompressed Video") ||
        dmParamsSetEnum(list, "DM_IMAGE_INTERLACING", 0) ||
        dmParamsSetEnum(list, "DM_IMAGE_PACKING", packing) ||
        dmParamsSetEnum(list, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP) ||
        dmParamsSetFloat(list, "DM_IMAGE_PIXEL_ASPECT", 1.0))
        return -1;
    return 0;
}

int dmSetAudioDefaults(dmParams *list, int width, double rate, int channels)
{
    if (dmParamsSetInt(list, "DM_AUDIO_WIDTH", width) ||
        dmParamsSetFloat(list, "DM_AUDIO_RATE", rate) ||
        dmParamsSetInt(list, "DM_AUDIO_CHANNELS", channels) ||
        dmParamsSetEnum(list, "DM_AUDIO_FORMAT", DM_AUDIO_TWOS_COMPLEMENT) ||
        dmParamsSetString(list, "DM_AUDIO_COMPRESSION", "Uncompressed Audio"))
        return -1;
    return 0;
}

static int bytes_per_pixel(int packing)
{
    switch (packing) {
    case 1001: case 1002: case 1090: case 2001: case 2002:
        return 4;
    case 1008: case 1091:
        return 2;
    case 1005:
        return 1;
    default:
        return 0;
    }
}

size_t dmImageFrameSize(const dmParams *list)
{
    if (!dmParamsIsPresent(list, "DM_IMAGE_WIDTH") ||
        !dmParamsIsPresent(list, "DM_IMAGE_HEIGHT") ||
        !dmParamsIsPresent(list, "DM_IMAGE_PACKING"))
        return 0;
    int w = dmParamsGetInt(list, "DM_IMAGE_WIDTH");
    int h = dmParamsGetInt(list, "DM_IMAGE_HEIGHT");
    if (w <= 0 || h <= 0)
        return 0;
    /* Widened before multiplying, so the product is not computed in int. 320 x 240 with packing
       1001 gives 320 * 240 * 4 = 307200; an unknown packing has 0 bytes per pixel and makes the
       whole 0. */
    return (size_t)w * (size_t)h *
           (size_t)bytes_per_pixel(dmParamsGetEnum(list, "DM_IMAGE_PACKING"));
}

size_t dmAudioFrameSize(const dmParams *list)
{
    int width = dmParamsGetInt(list, "DM_AUDIO_WIDTH");
    int channels = dmParamsGetInt(list, "DM_AUDIO_CHANNELS");
    if (width <= 0 || channels <= 0)
        return 0;
    /* Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2, so two channels take 4 bytes. */
    return (size_t)channels * (size_t)((width + 7) / 8);
}

/* The monotonic clock does not jump when the time of day is set. A reading of 3 s and 5 ns gives
   3000000005; on failure the output is not written. */
int dmGetUST(int64_t *ust)
{
    struct timespec ts;
    if (ust == NULL || clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return -1;
    *ust = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
    return 0;
}
