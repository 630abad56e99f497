/* Printer lists, queues and the small text helpers of the spooler library. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "okds/okformat.h"
#include "platform/msgcat/gettxt.h"
#include "printing/spool/spool_internal.h"

/* Shared helpers of the spooler library: message lookup, tests on text, reading a first line,
   splitting words, and growable arrays of printers and queue entries. The arrays own the strings
   of their entries. An entry must be zeroed before its first use, because the clearing functions
   free whatever its pointers hold. The add functions grow an array by one element, and the init
   functions release an array and leave it empty, ready to be filled again. */
const char *_SLText(int n, const char *fallback)
{
    char id[32];
    snprintf(id, sizeof id, "uxxelqprt:%d", n);
    return gettxt(id, fallback);
}

const char *_SLFormat(int n, const char *builtin, const char *kinds)
{
    return OkCheckedFormat(_SLText(n, builtin), kinds, builtin);
}

char *_SLStrdup(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

/* Null comes back for null, empty and all-blank text alike, so callers need one test. Otherwise
   the result points into text and is not a copy. */
const char *_SLSkipSpace(const char *text)
{
    if (text == NULL)
        return NULL;
    while (*text != '\0' && isspace((unsigned char)*text))
        text++;
    return *text != '\0' ? text : NULL;
}

int _SLIsEmpty(const char *text)
{
    return _SLSkipSpace(text) == NULL;
}

int _SLPrinterNameOk(const char *name)
{
    if (_SLIsEmpty(name))
        return 0;
    /* A leading "-" would act as an option; "/" and ".." would leave the
     * spool directories when the name becomes part of a path. */
    return name[0] != '-' && strchr(name, '/') == NULL && strstr(name, "..") == NULL;
}

char *_SLReadFirstLine(const char *path)
{
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return NULL;
    char line[1024];
    char *got = fgets(line, sizeof line, f);
    fclose(f);
    if (got == NULL)
        return NULL;
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '\0')
        return NULL;
    return strdup(line);
}

/* The words point into the copy held in *storage, so the caller frees both the array and *storage,
   even when the result is 0. */
int _SLSplitWords(const char *line, char ***words, char **storage)
{
    *words = NULL;
    *storage = strdup(line != NULL ? line : "");
    if (*storage == NULL)
        return 0;
    int n = 0, cap = 0;
    char *save = NULL;
    for (char *w = strtok_r(*storage, " \t", &save); w != NULL; w = strtok_r(NULL, " \t", &save)) {
        /* Capacity goes 8, 16, 32 and so on. If growth fails, the words found so far are still
           returned. */
        if (n == cap) {
            int ncap = cap ? cap * 2 : 8;
            char **nw = realloc(*words, (size_t)ncap * sizeof *nw);
            if (nw == NULL)
                break;
            *words = nw;
            cap = ncap;
        }
        (*words)[n++] = w;
    }
    return n;
}

void _SLInitPentry(SLPrinterEntry *e)
{
    free(e->name);
    free(e->description);
    free(e->type);
    free(e->device);
    free(e->remote_host);
    free(e->remote_printer);
    free(e->network_type);
    memset(e, 0, sizeof *e);
}

void _SLInitPlist(SLPrinterEntry **list, int *count)
{
    if (*list != NULL)
        for (int i = 0; i < *count; i++)
            _SLInitPentry(&(*list)[i]);
    free(*list);
    *list = NULL;
    *count = 0;
}

/* Takes over the strings of entry whether or not the list can grow, and leaves entry zeroed, so
   the caller can fill it again at once. */
void _SLAddPrinter(SLPrinterEntry *entry, SLPrinterEntry **list, int *count)
{
    SLPrinterEntry *grown = realloc(*list, (size_t)(*count + 1) * sizeof *grown);
    if (grown == NULL) {
        _SLInitPentry(entry);
        return;
    }
    *list = grown;
    grown[*count] = *entry; /* the strings change owner */
    (*count)++;
    memset(entry, 0, sizeof *entry);
}

/* The returned slot is zeroed and stays valid only until the next add, since realloc may move the
   array. */
SLQueueEntry *_SLAddQueue(SLQueueEntry **queue, int *count)
{
    SLQueueEntry *grown = realloc(*queue, (size_t)(*count + 1) * sizeof *grown);
    if (grown == NULL)
        return NULL;
    *queue = grown;
    memset(&grown[*count], 0, sizeof grown[*count]);
    return &grown[(*count)++];
}

void _SLFreeQueueEntry(SLQueueEntry *e)
{
    free(e->job_id);
    free(e->owner);
    free(e->title);
    e->job_id = e->owner = e->title = NULL;
}

void _SLInitQueue(SLQueueEntry **queue, int *count)
{
    if (*queue != NULL)
        for (int i = 0; i < *count; i++)
            _SLFreeQueueEntry(&(*queue)[i]);
    free(*queue);
    *queue = NULL;
    *count = 0;
}

static int name_cmp(const SLPrinterEntry *a, const SLPrinterEntry *b)
{
    return strcasecmp(a->name ? a->name : "", b->name ? b->name : "");
}

void _SLSortPrinters(SLPrinterEntry *list, int count)
{
    /* Shell sort: the last gap, 1, is a plain insertion sort, so the result is ordered whatever
       the earlier passes did. Four entries use gaps 3, 2 and 1. */
    static const int gaps[] = {9, 5, 3, 2, 1};
    if (count <= 1)
        return;
    for (size_t g = 0; g < sizeof gaps / sizeof gaps[0]; g++) {
        int gap = gaps[g];
        if (gap >= count)
            continue;
        for (int i = gap; i < count; i++) {
            SLPrinterEntry moving = list[i];
            int j = i;
            while (j >= gap && name_cmp(&moving, &list[j - gap]) < 0) {
                list[j] = list[j - gap];
                j -= gap;
            }
            list[j] = moving;
        }
    }
}
