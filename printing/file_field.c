/* The file-name field of the print box: its character filter and the
 * expansion of its text into the file names handed to the spooler. */
#include "printing/printbox_private.h"

#include <Xm/TextF.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>

/* Characters that never enter the file-name field. */
const char _PuiRefusedCharacters[] = "><&;|\"'`()^";

/* Motif calls this before the text changes. client is the set of refused characters; one of them
   anywhere in the inserted text rejects the whole insertion, not just that character. */
void _PuiCharacterVerifyCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    const char *refused = (const char *)client;
    XmTextVerifyCallbackStruct *v = (XmTextVerifyCallbackStruct *)call;
    if (v == NULL)
        return;
    if (v->text == NULL)
        return;
    if (v->text->ptr == NULL || v->text->length <= 0)
        return; /* a deletion */
    for (int i = 0; i < v->text->length; i++) {
        /* strchr() also matches the terminator of the set, so a NUL byte in the text has to be
           excluded first. */
        if (v->text->ptr[i] != '\0' && refused != NULL && strchr(refused, v->text->ptr[i]) != NULL) {
            v->doit = False;
            return;
        }
    }
}

/* Joins the first alen bytes of a with the whole of b. The caller frees the result; NULL means no
   memory. */
static char *concat(const char *a, size_t alen, const char *b)
{
    size_t blen = strlen(b);
    char *out = malloc(alen + blen + 1);
    if (out == NULL)
        return NULL;
    memcpy(out, a, alen);
    memcpy(out + alen, b, blen + 1);
    return out;
}

/* The result is a new string in each case, to be released with free(); a null path gives an empty
   one. */
char *_PuiExpandTilde(const char *path)
{
    if (path == NULL)
        return strdup("");
    if (path[0] != '~')
        return strdup(path);
    const char *user = path + 1;
    /* For "~root/x" ulen is 4 and rest is "/x"; for "~/x" ulen is 0, which means the caller's own
       home. */
    size_t ulen = strcspn(user, "/");
    const char *rest = user + ulen;
    if (ulen == 0) {
        const char *home = getenv("HOME");
        return home != NULL ? concat(home, strlen(home), rest) : concat("~", 1, rest);
    }
    char *name = strndup(user, ulen);
    struct passwd *pw = name != NULL ? getpwnam(name) : NULL;
    free(name);
    if (pw != NULL && pw->pw_dir != NULL)
        return concat(pw->pw_dir, strlen(pw->pw_dir), rest);
    return strdup(path); /* no such user: as typed */
}

/* Cuts text apart in place, so the caller's buffer is changed. The result is released with
   XtFree() and is NULL when text holds no word. */
char *_PuiExpandFilenames(char *text)
{
    char *out = NULL;
    size_t len = 0;
    char *save = NULL;
    for (char *word = text != NULL ? strtok_r(text, " \t", &save) : NULL; word != NULL;
         word = strtok_r(NULL, " \t", &save)) {
        char *name = _PuiExpandTilde(word);
        if (name == NULL)
            continue;
        size_t nlen = strlen(name);
        /* Room for the text so far, a separating space unless this is the first word, the new name
           and the terminator. With HOME=/home/me, "~/a b" needs 10 + 1 = 11 bytes, then 10 + 1 + 1
           + 1 = 13. */
        out = XtRealloc(out, (Cardinal)(len + (len > 0 ? 1 : 0) + nlen + 1));
        if (len > 0)
            out[len++] = ' ';
        memcpy(out + len, name, nlen + 1);
        len += nlen;
        free(name);
    }
    return out;
}
