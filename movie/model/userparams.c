/* Registry of user parameter names: a doubly linked list whose head record
 * points at the most recently registered name. */
#include "movie/model/userparams.h"

#include "movie/model/errors.h"

#include <stdlib.h>
#include <string.h>

/* Decides which elements of one parameter list are passed on to others, either because their name
   was registered or because the caller asks for one by name. Registration fills a static list that
   the first add creates. The bulk copy looks up each source element there, checks that it holds a
   string and hands it to up to two destinations. A name must be registered before that copy runs,
   or its element is skipped without an error. */
typedef struct mvUserParam {
    char *name;
    struct mvUserParam *next;
    struct mvUserParam *prev;
} mvUserParam;

typedef struct {
    mvUserParam head;
} mvUserParamList;

static mvUserParamList *registry;

int __mvUP_Present(const char *name)
{
    if (registry == NULL || name == NULL)
        return 0;
    for (mvUserParam *p = registry->head.next; p; p = p->next)
        if (strcmp(p->name, name) == 0)
            return 1;
    return 0;
}

int __mvUP_Add(const char *name)
{
    if (name == NULL) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        return -1;
    }
    if (registry == NULL) {
        registry = calloc(1, sizeof *registry);
        if (registry == NULL) {
            __mvSetErrno(MV_ERR_NO_MEMORY);
            return -1;
        }
    }
    /* Adding a known name succeeds without a new record, so the list holds each name once. */
    if (__mvUP_Present(name))
        return 0;
    mvUserParam *p = calloc(1, sizeof *p);
    if (p)
        p->name = strdup(name);
    if (p == NULL || p->name == NULL) {
        free(p);
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    /* The first record's prev is the embedded head, not NULL. Adding A and then B gives head, B,
       A. */
    p->prev = &registry->head;
    p->next = registry->head.next;
    if (p->next)
        p->next->prev = p;
    registry->head.next = p;
    return 0;
}

int mvAddUserParam(const char *name)
{
    return __mvUP_Add(name);
}

int __mvUP_ElemType(mvParams *list, const char *name)
{
    int n = dmParamsGetNumElems(list);
    for (int i = 0; i < n; i++) {
        const char *elem = dmParamsGetElem(list, i);
        if (elem && strcmp(elem, name) == 0)
            return dmParamsGetElemType(list, i);
    }
    return -1;
}

/* Either destination may be NULL and is then skipped. If the second copy fails, the first
   destination keeps the element. */
static int copy_into(mvParams *source, const char *name, mvParams *first,
                     mvParams *second)
{
    if ((first && dmParamsCopyElem(source, name, first) != 0) ||
        (second && dmParamsCopyElem(source, name, second) != 0)) {
        __mvSetErrno(MV_ERR_NO_MEMORY);
        return -1;
    }
    return 0;
}

int __mvUP_SetUserParams(mvParams *source, mvParams *first, mvParams *second)
{
    int n = dmParamsGetNumElems(source);
    for (int i = 0; i < n; i++) {
        const char *name = dmParamsGetElem(source, i);
        if (!__mvUP_Present(name))
            continue;
        /* A wrong type ends the walk but undoes nothing: if element 2 fails, registered elements 0
           and 1 are already copied. */
        if (dmParamsGetElemType(source, i) != DM_TYPE_STRING) {
            __mvSetErrorDetail("%s", name);
            __mvSetErrno(MV_ERR_USER_PARAM_TYPE);
            return -1;
        }
        if (copy_into(source, name, first, second) != 0)
            return -1;
    }
    return 0;
}

int __mvUP_CopyParam(const char *name, int type, mvParams *source,
                     mvParams *first, mvParams *second)
{
    /* Absence must be ruled out first, since the type lookup would give -1 and be reported as a
       type mismatch. */
    if (!dmParamsIsPresent(source, name))
        return 0;
    if (__mvUP_ElemType(source, name) != type) {
        __mvSetErrorDetail("%s", name);
        __mvSetErrno(MV_ERR_PARAM_TYPE);
        return -1;
    }
    return copy_into(source, name, first, second);
}

int __mvUP_IsLibraryKey(const char *name)
{
    static const char *const keys[] = {
        "FILE_FORMAT",  "LOOP_LIMIT",     "LOOP_MODE",       "OPTIMIZED",
        "TITLE",        "COMMENT",        "MV_NUM_ATRACKS",  "MV_NUM_ITRACKS",
        "TRACK_LENGTH", "SCANNED_LENGTH", "SMPTE_START",     "DEFAULT_VOL",
        "DIR_COUNT",    "MV_IMAGE_CSIZE", "MV_IMAGE_STRIDE", "MV_AUDIO_BYTE_ORDER",
        "MV_KEY_FRAME",
    };
    if (name == NULL)
        return 0;
    /* Three characters are compared, so "DM_" itself matches but "DM" does not. */
    if (strncmp(name, "DM_", 3) == 0)
        return 1;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (strcmp(name, keys[i]) == 0)
            return 1;
    return 0;
}
