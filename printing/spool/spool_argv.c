/* Argument vectors for the spooler programs. */
#include <stdlib.h>
#include <string.h>

#include "printing/spool/spool_internal.h"

/* Builds the argument vectors for the spooler programs and quotes texts for a shell. The adding
   calls make their own copy of a word and hand it to push; _SLArgvFree releases words and vector
   together. A failed allocation does not stop the sequence but sets the broken mark, which stays
   until the next init or free, so a caller can add all words first and test the mark once before
   using the vector. */
void _SLArgvInit(SLArgv *a)
{
    memset(a, 0, sizeof *a);
}

static void push(SLArgv *a, char *word)
{
    /* push owns word from here on; a null one means that the allocation of the word failed. */
    if (word == NULL) {
        a->broken = 1;
        return;
    }
    /* Room is needed for the word and the closing null: with cap 16, the sixteenth word (n 15, 17
       > 16) doubles the vector. */
    if (a->n + 2 > a->cap) {
        int ncap = a->cap ? a->cap * 2 : 16;
        char **nv = realloc(a->v, (size_t)ncap * sizeof *nv);
        if (nv == NULL) {
            free(word);
            a->broken = 1;
            return;
        }
        a->v = nv;
        a->cap = ncap;
    }
    a->v[a->n++] = word;
    a->v[a->n] = NULL;
}

void _SLArgvAdd(SLArgv *a, const char *word)
{
    push(a, strdup(word != NULL ? word : ""));
}

void _SLArgvAddGlued(SLArgv *a, const char *option, const char *value)
{
    size_t lo = strlen(option), lv = strlen(value != NULL ? value : "");
    char *w = malloc(lo + lv + 1);
    if (w != NULL) {
        memcpy(w, option, lo);
        memcpy(w + lo, value != NULL ? value : "", lv + 1);
    }
    push(a, w);
}

char *SLOptionWord(const char *option, const char *text)
{
    /* The 3 covers two quotes and the NUL: -o with a"b needs 2 + 3 + 4 = 9 bytes. */
    size_t lo = strlen(option), n = lo + 3;
    for (const char *p = text; *p; p++)
        n += (*p == '"' || *p == '\\') ? 2 : 1;
    char *w = malloc(n), *o = w;
    if (w == NULL)
        return NULL;
    memcpy(o, option, lo);
    o += lo;
    *o++ = '"';
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\\')
            *o++ = '\\';
        *o++ = *p;
    }
    *o++ = '"';
    *o = '\0';
    return w;
}

void _SLArgvAddWords(SLArgv *a, const char *text, int as_files)
{
    if (text == NULL)
        return;
    size_t len = strlen(text);
    /* One buffer serves all words, as none outgrows text; the extra bytes hold "./" and the NUL. */
    char *word = malloc(len + 3);
    if (word == NULL) {
        a->broken = 1;
        return;
    }
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        size_t n = 0;
        int quoted = 0;
        /* A quote only toggles the state: a"b c"d is the one word ab cd, "" an empty word, and an
           unclosed quote runs to the end of the text. */
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            if (!as_files && *p == '\\' && (p[1] == '"' || p[1] == '\\'))
                word[n++] = *++p;
            else if (*p == '"')
                quoted = !quoted;
            else
                word[n++] = *p;
            p++;
        }
        word[n] = '\0';
        /* A file named -r becomes ./-r, so that it cannot act as an option. */
        if (as_files && word[0] == '-') {
            memmove(word + 2, word, n + 1);
            word[0] = '.';
            word[1] = '/';
        }
        _SLArgvAdd(a, word);
    }
    free(word);
}

void _SLArgvFree(SLArgv *a)
{
    for (int i = 0; i < a->n; i++)
        free(a->v[i]);
    free(a->v);
    memset(a, 0, sizeof *a);
}

char *_SLShellQuote(const char *text)
{
    size_t n = 2;
    /* A single quote becomes '\'' (close, escaped quote, reopen): it's takes 2 + 3 + 4 = 9 bytes. */
    for (const char *p = text; *p; p++)
        n += *p == '\'' ? 4 : 1;
    char *q = malloc(n + 1), *o = q;
    if (q == NULL)
        return NULL;
    *o++ = '\'';
    for (const char *p = text; *p; p++) {
        if (*p == '\'') {
            memcpy(o, "'\\''", 4);
            o += 4;
        } else {
            *o++ = *p;
        }
    }
    *o++ = '\'';
    *o = '\0';
    return q;
}

char *_SLQuoteArgv(char *const argv[])
{
    size_t len = 0;
    char *line = malloc(1);
    if (line == NULL)
        return NULL;
    line[0] = '\0';
    for (int i = 0; argv[i] != NULL; i++) {
        char *q = _SLShellQuote(argv[i]);
        if (q == NULL) {
            free(line);
            return NULL;
        }
        size_t ql = strlen(q);
        char *nl = realloc(line, len + ql + 2);
        if (nl == NULL) {
            free(q);
            free(line);
            return NULL;
        }
        line = nl;
        if (len > 0)
            line[len++] = ' ';
        memcpy(line + len, q, ql + 1);
        len += ql;
        free(q);
    }
    return line;
}
