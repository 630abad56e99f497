/* The System V spooler: printers and classes from the spool directory, lp,
 * cancel, lpstat and the state programs. */
#include <ctype.h>
#include <dirent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "printing/spool/spool_internal.h"

/* Answers questions about printers, jobs, states and queues by reading the spool directories or by
   running the spooler's commands and parsing what they print. Commands go through run, and each
   parser reads the shared lines in _SLspooler_out_buf before another command is started. When the
   member directory is absent, printers, classes and the default are taken from lpstat instead.
   Results live in the static variables below and are handed out as pointers, so a later call that
   refills the same variable ends the life of the earlier result. Failures set the library's error
   code and return -1. */
static SLPrinterEntry *plist = NULL;
static int pcount = 0;
/* The one entry _SLSysVGetPrinterInfo hands out. Being static it starts zeroed, which
   _SLInitPentry needs on the first call. */
static SLPrinterEntry info;
/* Filled from LPDEST, the scheduler or the default file. A line from _SLReadFirstLine has at most
   1023 characters, so it fits whole. */
static char defname[1024];
static char username[16];
static SLQueueEntry *queue = NULL;
static int qcount = 0;
/* Owned here and lent to the caller of _SLSysVSubmitJob until the next job is accepted. */
static char *last_job_id = NULL;

static int fail(int code)
{
    _SLSetError(code);
    return -1;
}

/* Runs a built argument vector; a vector that could not be built counts
 * as a failed command. */
static int run(SLArgv *a, const SLJob *job, int join, int timeout, int *timed_out)
{
    /* The vector is released on both paths, so a caller must neither free it nor use it after this
       call. */
    int st = a->broken ? -1 : _SLExec(job, a->v, join, timeout, timed_out);
    _SLArgvFree(a);
    return st;
}

int _SLSysVFindSpooler(void)
{
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPSTAT));
    _SLArgvAdd(&a, "-r");
    int st = run(&a, NULL, 0, 0, NULL);
    /* Exit status 0 is not enough, the first line must also say so: "scheduler is running" passes,
       while "scheduler is not running" does not contain "is running". */
    return st == 0 && _SLspooler_nout > 0 && strstr(_SLspooler_out_buf[0], "is running") != NULL;
}

/* ---- printers ---- */

static void read_interface(FILE *f, SLPrinterEntry *e, int remote)
{
    /* The keys and the fields below run in parallel: keys[k] fills *fields[k], and found[k] makes
       the first assignment win over later ones. */
    static const char *const keys[5] = {"TYPE", "NAME", "HOSTNAME", "HOSTPRINTER", "NETTYPE"};
    char **fields[5] = {&e->type, &e->description, &e->remote_host, &e->remote_printer,
                        &e->network_type};
    int found[5] = {0, 0, 0, 0, 0};
    char line[1024];
    while (fgets(line, sizeof line, f) != NULL) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        /* Cuts a closing quote after dropping blanks behind it. TYPE="laser" becomes TYPE="laser
           here, and the opening quote is stepped over below, which leaves laser. */
        size_t j = len;
        while (j > 0 && (line[j - 1] == ' ' || line[j - 1] == '\t'))
            j--;
        if (j > 0 && line[j - 1] == '"')
            line[j - 1] = '\0';
        const char *s = _SLSkipSpace(line);
        if (s != NULL && *s != '#') {
            for (int k = 0; k < 5; k++) {
                if (found[k])
                    continue;
                /* A letter before the match means the key is the tail of a longer one. In
                   HOSTNAME=x, NAME is found after a T and is passed over, and the next key,
                   HOSTNAME, then matches at the start. */
                char *p = strstr(line, keys[k]);
                if (p == NULL || (p > line && isalpha((unsigned char)p[-1])))
                    continue;
                const char *q = p + strlen(keys[k]);
                while (*q == ' ' || *q == '\t')
                    q++;
                /* Without an "=" after the key and its blanks the line is no assignment to this
                   key, and the remaining keys are still tried. */
                if (*q != '=')
                    continue;
                q++;
                while (*q == ' ' || *q == '\t')
                    q++;
                if (*q == '"')
                    q++;
                free(*fields[k]);
                *fields[k] = strdup(q);
                found[k] = 1;
                break;
            }
        }
        /* Stops reading once the needed fields are there. A remote printer also needs its host and
           printer name; NETTYPE is not waited for, so it counts only when read before the others
           are complete. */
        if (e->type != NULL && e->description != NULL &&
            (!remote || (e->remote_host != NULL && e->remote_printer != NULL)))
            break;
    }
}

/* Needs both the member file, whose first line is the device, and the interface file. On -1 the
   entry is untouched, because it is cleared only after both have been opened. */
static int read_member(const char *name, SLPrinterEntry *e)
{
    char *mpath = _SLPathIn(SL_PATH_MEMBER_DIR, name);
    char *ipath = _SLPathIn(SL_PATH_INTERFACE_DIR, name);
    char *device = mpath != NULL ? _SLReadFirstLine(mpath) : NULL;
    FILE *iface = (device != NULL && ipath != NULL) ? fopen(ipath, "r") : NULL;
    free(mpath);
    free(ipath);
    if (iface == NULL) {
        free(device);
        return -1;
    }
    _SLInitPentry(e);
    e->name = strdup(name);
    /* A device of /dev/null marks a printer on another host. Its entry keeps a null device, while
       for a local printer the string passes to the entry. */
    int remote = strcmp(device, "/dev/null") == 0;
    if (remote) {
        free(device);
        e->flags = SL_PRINTER_REMOTE;
    } else {
        e->device = device;
    }
    read_interface(iface, e, remote);
    fclose(iface);
    if (remote && e->network_type == NULL)
        e->network_type = strdup("oldxel");
    /* The type is settled before the description, which falls back to it. An interface file that
       sets neither gives "Unknown" for both. */
    if (e->type == NULL)
        e->type = strdup("Unknown");
    if (e->description == NULL)
        e->description = _SLStrdup(e->type);
    return 0;
}

/* Copies the strings of m, which stays the caller's. m must not be e itself, since e is cleared
   first. Of the member's flags only the remote one carries over, so a class is not marked default
   because its member is. */
static void class_entry(const char *cls, const SLPrinterEntry *m, SLPrinterEntry *e)
{
    _SLInitPentry(e);
    e->name = strdup(cls);
    e->description = _SLStrdup(m->description);
    e->type = _SLStrdup(m->type);
    e->device = _SLStrdup(m->device);
    e->remote_host = _SLStrdup(m->remote_host);
    e->remote_printer = _SLStrdup(m->remote_printer);
    e->flags = (m->flags & SL_PRINTER_REMOTE) | SL_PRINTER_CLASS;
}

/* ---- printers known only to the scheduler ----
 * A spool tree without member files (a scheduler that keeps its queues to
 * itself) is read through lpstat instead: names and devices from "lpstat -v",
 * classes from "lpstat -c", descriptions from the "Description:" lines of
 * "lpstat -l -p" and the default from "lpstat -d".  The scheduler knows no
 * printer types, so every entry has type "Unknown"; none is marked remote. */

static int have_member_dir(void)
{
    struct stat st;
    /* Something at that path that is not a directory counts as no member directory, so lpstat is
       asked. */
    return stat(_SLPath(SL_PATH_MEMBER_DIR), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Runs lpstat with one or two options; its output lines stay in
 * _SLspooler_out_buf.  Returns the exit status (-1 when it did not run). */
static int run_lpstat(const char *opt1, const char *opt2)
{
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPSTAT));
    _SLArgvAdd(&a, opt1);
    if (opt2 != NULL)
        _SLArgvAdd(&a, opt2);
    return run(&a, NULL, 0, 0, NULL);
}

/* The text of line after prefix, or null when the line does not start so. */
static const char *after_prefix(const char *line, const char *prefix)
{
    size_t n = strlen(prefix);
    /* The result points into line and is an empty string when nothing follows the prefix. */
    return strncmp(line, prefix, n) == 0 ? line + n : NULL;
}

/* One queue of the scheduler's listing. */
typedef struct SchedQueue {
    /* The list owns the four strings of each queue; a null device, description or first_member
       means the listing gave none. */
    char *name;
    char *device;
    char *description;
    char *first_member; /* classes: the first member's name */
    int is_class;
} SchedQueue;

/* The scheduler's queues in listing order, with a hash table of their
 * names (open addressing, indices + 1, 0 for an empty slot), so that a
 * listing of many queues is read in linear time. */
typedef struct SchedList {
    /* Growing the list can move this array, so a SchedQueue pointer is good only until the next
       add_queue. */
    SchedQueue *q;
    int n, cap;
    int *slots;
    size_t nslots; /* a power of two, at least twice n */
} SchedList;

static void free_queues(SchedList *l)
{
    for (int i = 0; i < l->n; i++) {
        free(l->q[i].name);
        free(l->q[i].device);
        free(l->q[i].description);
        free(l->q[i].first_member);
    }
    free(l->q);
    free(l->slots);
    /* Zeroing makes the list empty again, so find_queue on it returns null instead of reading
       freed slots. */
    memset(l, 0, sizeof *l);
}

/* Hashes exactly len bytes, so a name inside a longer output line can be looked up without copying
   it first. The unsigned product simply wraps. */
static size_t name_hash(const char *s, size_t len)
{
    size_t h = 2166136261u;
    for (size_t i = 0; i < len; i++)
        h = (h ^ (unsigned char)s[i]) * 16777619u;
    return h;
}

/* The slot of name (len bytes): the one holding it, or the empty one
 * where it would go. */
static size_t find_slot(const SchedList *l, const char *name, size_t len)
{
    /* Masking stands in for a remainder, which works because nslots is a power of two. The probe
       loop ends because add_queue keeps at least half the slots empty. */
    size_t mask = l->nslots - 1, i = name_hash(name, len) & mask;
    while (l->slots[i] != 0) {
        const char *have = l->q[l->slots[i] - 1].name;
        /* The terminator test keeps a prefix from matching: looking for "lp", the stored "lp2"
           agrees in two bytes, but have[2] is '2', so the probe goes on. */
        if (strncmp(have, name, len) == 0 && have[len] == '\0')
            return i;
        i = (i + 1) & mask;
    }
    return i;
}

static SchedQueue *find_queue_n(const SchedList *l, const char *name, size_t len)
{
    /* A list without a table has no slots to probe and a mask of nslots - 1 would wrap around, so
       it is answered here. */
    if (l->nslots == 0)
        return NULL;
    size_t i = find_slot(l, name, len);
    return l->slots[i] != 0 ? &l->q[l->slots[i] - 1] : NULL;
}

static SchedQueue *find_queue(const SchedList *l, const char *name)
{
    return find_queue_n(l, name, strlen(name));
}

static int grow_slots(SchedList *l)
{
    /* Sizes go 64, 128, 256. The new table is allocated before the old one is freed, so a failure
       leaves the list usable. */
    size_t nslots = l->nslots ? l->nslots * 2 : 64;
    int *slots = calloc(nslots, sizeof *slots);
    if (slots == NULL)
        return -1;
    free(l->slots);
    l->slots = slots;
    l->nslots = nslots;
    /* A name's slot depends on the table size, so each queue is placed anew. find_slot reads
       l->slots, which is why the new table is installed before this loop. */
    for (int k = 0; k < l->n; k++)
        slots[find_slot(l, l->q[k].name, strlen(l->q[k].name))] = k + 1;
    return 0;
}

/* Adds a queue of that name (once); null when out of memory. */
static SchedQueue *add_queue(SchedList *l, const char *name, size_t len)
{
    SchedQueue *found = find_queue_n(l, name, len);
    if (found != NULL)
        return found;
    /* Keeps the table at least twice as large as the count: the 32nd name still fits in 64 slots
       (64 > 64 is false), the 33rd (66 > 64) doubles them to 128. */
    if ((size_t)(l->n + 1) * 2 > l->nslots && grow_slots(l) < 0)
        return NULL;
    if (l->n == l->cap) {
        int cap = l->cap ? l->cap * 2 : 16;
        SchedQueue *grown = realloc(l->q, (size_t)cap * sizeof *grown);
        if (grown == NULL)
            return NULL;
        l->q = grown;
        l->cap = cap;
    }
    /* The copy is made before the count changes, so running out of memory here leaves no
       half-filled queue behind. */
    char *copy = strndup(name, len);
    if (copy == NULL)
        return NULL;
    SchedQueue *e = &l->q[l->n];
    memset(e, 0, sizeof *e);
    e->name = copy;
    /* The slot stores index + 1, which is just the raised count: the first queue has index 0 and
       is stored as 1, leaving 0 to mean empty. */
    l->slots[find_slot(l, name, len)] = ++l->n;
    return e;
}

/* Reads the scheduler's queues, with their descriptions, into l. */
static void read_scheduler(SchedList *l)
{
    /* The list is overwritten, not freed, so it must not own anything on entry. When "lpstat -v"
       fails it stays empty, and the two later listings are skipped. */
    memset(l, 0, sizeof *l);
    /* "device for kraw: file:///dev/x" */
    if (run_lpstat("-v", NULL) == 0) {
        for (int i = 0; i < _SLspooler_nout; i++) {
            const char *rest = after_prefix(_SLspooler_out_buf[i], "device for ");
            const char *colon = rest != NULL ? strstr(rest, ": ") : NULL;
            if (colon == NULL || colon == rest)
                continue;
            SchedQueue *e = add_queue(l, rest, (size_t)(colon - rest));
            /* A name listed twice keeps its first device, since add_queue returns the queue
               already there. */
            if (e != NULL && e->device == NULL)
                e->device = strdup(colon + 2);
        }
    }
    /* "members of class kclass:" followed by one indented member a line */
    if (l->n > 0 && run_lpstat("-c", NULL) == 0) {
        SchedQueue *cls = NULL;
        for (int i = 0; i < _SLspooler_nout; i++) {
            const char *line = _SLspooler_out_buf[i];
            const char *rest = after_prefix(line, "members of class ");
            if (rest != NULL) {
                size_t len = strlen(rest);
                if (len > 0 && rest[len - 1] == ':')
                    len--;
                /* A class that "lpstat -v" listed too is found again and only gets marked; one not
                   listed there is added without a device. */
                cls = len > 0 ? add_queue(l, rest, len) : NULL;
                if (cls != NULL)
                    cls->is_class = 1;
            } else if (cls != NULL && (line[0] == '\t' || line[0] == ' ')) {
                const char *m = _SLSkipSpace(line);
                /* Only the first member matters, because a class takes its fields from it; later
                   member lines are read and ignored. */
                if (m != NULL && cls->first_member == NULL)
                    cls->first_member = strndup(m, strcspn(m, " \t"));
            } else {
                /* An empty or unindented line ends the class, so indented lines after it are not
                   taken for its members. */
                cls = NULL;
            }
        }
    }
    /* "printer kraw is idle. ..." followed by "\tDescription: Raw queue" */
    if (l->n > 0 && run_lpstat("-l", "-p") == 0) {
        SchedQueue *cur = NULL;
        for (int i = 0; i < _SLspooler_nout; i++) {
            const char *line = _SLspooler_out_buf[i];
            const char *rest = after_prefix(line, "printer ");
            if (rest != NULL) {
                /* A printer that "lpstat -v" did not list gives null, and the description lines
                   that follow are then dropped, not added to the printer before it. */
                cur = find_queue_n(l, rest, strcspn(rest, " \t"));
                continue;
            }
            const char *s = _SLSkipSpace(line);
            /* The s != line test demands an indent, so a line that itself starts with
               "Description:" is not taken for a printer's detail line. */
            const char *desc = s != NULL && s != line ? after_prefix(s, "Description:") : NULL;
            if (cur != NULL && desc != NULL && cur->description == NULL) {
                /* A description of nothing but blanks stays null, and scheduler_entry then uses
                   the type instead. */
                desc = _SLSkipSpace(desc);
                if (desc != NULL)
                    cur->description = strdup(desc);
            }
        }
    }
}

/* The entry of printer (not class) e. */
static void scheduler_entry(const SchedQueue *e, SLPrinterEntry *out)
{
    /* Clearing frees the old strings of out, so the caller must pass an entry that is zeroed or
       properly filled. */
    _SLInitPentry(out);
    out->name = strdup(e->name);
    out->type = strdup("Unknown");
    out->device = _SLStrdup(e->device);
    out->description = _SLStrdup(e->description != NULL ? e->description : out->type);
}

/* Adds the scheduler's printers, then its classes (each with the fields of
 * its first member), to the library's list. */
static void scheduler_list(void)
{
    SchedList l;
    read_scheduler(&l);
    SchedQueue *q = l.q;
    int n = l.n;
    SLPrinterEntry e;
    /* Zeroed once only: _SLAddPrinter leaves the entry zeroed again after each use, so the loops
       can refill it. */
    memset(&e, 0, sizeof e);
    for (int i = 0; i < n; i++) {
        if (q[i].is_class)
            continue;
        scheduler_entry(&q[i], &e);
        _SLAddPrinter(&e, &plist, &pcount);
    }
    /* A class takes the fields of its first member, when that is one of
     * the printers above. */
    for (int i = 0; i < n; i++) {
        if (!q[i].is_class || q[i].first_member == NULL)
            continue;
        /* A class whose first member is unknown, or is itself a class, is left out of the list. */
        const SchedQueue *m = find_queue(&l, q[i].first_member);
        if (m == NULL || m->is_class)
            continue;
        SLPrinterEntry me;
        memset(&me, 0, sizeof me);
        scheduler_entry(m, &me);
        class_entry(q[i].name, &me, &e);
        /* class_entry made its own copies, so the temporary member entry is released here while e
           moves into the list. */
        _SLInitPentry(&me);
        _SLAddPrinter(&e, &plist, &pcount);
    }
    free_queues(&l);
}

/* One printer or class of the scheduler into *entry; -1 when it has none of
 * that name. */
static int scheduler_info(const char *name, SLPrinterEntry *entry)
{
    /* The entry is written only on success. A class needs a first member that is a printer in the
       listing; otherwise the result is -1, as for an unknown name. */
    int rc = -1;
    SchedList l;
    read_scheduler(&l);
    SchedQueue *e = find_queue(&l, name);
    if (e != NULL && !e->is_class) {
        scheduler_entry(e, entry);
        rc = 0;
    } else if (e != NULL && e->first_member != NULL) {
        SchedQueue *m = find_queue(&l, e->first_member);
        if (m != NULL && !m->is_class) {
            SLPrinterEntry me;
            memset(&me, 0, sizeof me);
            scheduler_entry(m, &me);
            class_entry(name, &me, entry);
            _SLInitPentry(&me);
            rc = 0;
        }
    }
    free_queues(&l);
    return rc;
}

/* The scheduler's default destination into defname; -1 when it has none. */
static int scheduler_default(void)
{
    if (run_lpstat("-d", NULL) != 0)
        return -1;
    for (int i = 0; i < _SLspooler_nout; i++) {
        const char *rest = after_prefix(_SLspooler_out_buf[i], "system default destination: ");
        /* "system default destination: kraw" yields kraw. The name is copied to defname, so it no
           longer depends on the output lines. */
        if (rest != NULL && rest[0] != '\0') {
            snprintf(defname, sizeof defname, "%s", rest);
            return 0;
        }
    }
    return -1;
}

/* The default printer's name, or null (SLerrno untouched). */
static const char *default_name(void)
{
    /* Having no default printer is no error for callers that only want to flag it, so the code set
       by the lookup is replaced with the earlier one. The returned name is defname itself. */
    int saved = SLerrno;
    char *name = NULL;
    if (_SLSysVGetDefPrinterName(&name) < 0)
        name = NULL;
    _SLSetError(saved);
    return name;
}

int _SLSysVGetPrinterList(SLPrinterEntry **list, int *count)
{
    /* Frees the list given out by the previous call, together with its strings. */
    _SLInitPlist(&plist, &pcount);
    DIR *d = opendir(_SLPath(SL_PATH_MEMBER_DIR));
    /* A directory that exists but cannot be opened does not lead to the scheduler: the list is
       then empty and the call still succeeds. */
    if (d == NULL && !have_member_dir()) {
        scheduler_list();
    } else if (d != NULL) {
        struct dirent *de;
        SLPrinterEntry e;
        memset(&e, 0, sizeof e);
        while ((de = readdir(d)) != NULL) {
            if (de->d_name[0] == '.')
                continue;
            /* A name that read_member cannot turn into an entry is skipped, and e stays zeroed for
               the next one. */
            if (read_member(de->d_name, &e) == 0)
                _SLAddPrinter(&e, &plist, &pcount);
        }
        closedir(d);
        /* Classes are appended to the same array, so the member search stops at this count; a
           class is thus never taken as the member of another. */
        int members = pcount;
        d = opendir(_SLPath(SL_PATH_CLASS_DIR));
        while (d != NULL && (de = readdir(d)) != NULL) {
            if (de->d_name[0] == '.')
                continue;
            char *cpath = _SLPathIn(SL_PATH_CLASS_DIR, de->d_name);
            char *first = cpath != NULL ? _SLReadFirstLine(cpath) : NULL;
            free(cpath);
            for (int i = 0; first != NULL && i < members; i++) {
                if (strcmp(plist[i].name, first) == 0) {
                    /* The copies are made before _SLAddPrinter grows the list, since growing may
                       move the element that plist[i] refers to. */
                    class_entry(de->d_name, &plist[i], &e);
                    _SLAddPrinter(&e, &plist, &pcount);
                    break;
                }
            }
            free(first);
        }
        if (d != NULL)
            closedir(d);
    }
    /* An empty list has nothing to flag, so the lookup, which may run lpstat, is saved. */
    const char *def = pcount > 0 ? default_name() : NULL;
    for (int i = 0; def != NULL && i < pcount; i++) {
        if (strcmp(plist[i].name, def) == 0) {
            plist[i].flags |= SL_PRINTER_DEFAULT;
            break;
        }
    }
    *list = plist;
    *count = pcount;
    return 0;
}

int _SLSysVGetPrinterInfo(const char *name, SLPrinterEntry **entry)
{
    /* The entry handed out by the previous call is this same one, so its strings are gone from
       here on. */
    _SLInitPentry(&info);
    if (!have_member_dir()) {
        if (scheduler_info(name, &info) < 0)
            return fail(SL_ERR_BAD_PRINTER);
    } else if (read_member(name, &info) < 0) {
        char *cpath = _SLPathIn(SL_PATH_CLASS_DIR, name);
        if (cpath == NULL || access(cpath, F_OK) != 0) {
            free(cpath);
            return fail(SL_ERR_BAD_PRINTER);
        }
        char *first = _SLReadFirstLine(cpath);
        free(cpath);
        SLPrinterEntry m;
        memset(&m, 0, sizeof m);
        /* The member name comes from a file and becomes part of a path, so it is checked first.
           The order matters: null is caught before the name is used, and m stays zeroed when
           read_member fails. */
        if (first == NULL || !_SLPrinterNameOk(first) || read_member(first, &m) < 0) {
            free(first);
            return fail(SL_ERR_BAD_CLASS_MEMBER);
        }
        free(first);
        class_entry(name, &m, &info);
        _SLInitPentry(&m);
    }
    const char *def = default_name();
    if (def != NULL && strcmp(def, name) == 0)
        info.flags |= SL_PRINTER_DEFAULT;
    *entry = &info;
    return 0;
}

int _SLSysVGetDefPrinterName(char **name)
{
    /* LPDEST goes first, and when set but empty it means no default at all, so neither the
       scheduler nor the default file is asked. When the scheduler names none, the default file is
       still tried. */
    const char *env = getenv("LPDEST");
    if (env != NULL) {
        if (env[0] == '\0')
            return fail(SL_ERR_NO_DEFAULT);
        snprintf(defname, sizeof defname, "%s", env);
    } else if (!have_member_dir() && scheduler_default() == 0) {
        /* the scheduler's default destination */
    } else {
        char *line = _SLReadFirstLine(_SLPath(SL_PATH_DEFAULT_FILE));
        if (line == NULL)
            return fail(SL_ERR_NO_DEFAULT);
        snprintf(defname, sizeof defname, "%s", line);
        free(line);
    }
    *name = defname;
    return 0;
}

/* LOGNAME is believed for root, for the uid that the name belongs to, and for a process running as
   lp. Otherwise the password entry of the real uid decides, and without one the uid is written as
   a number. */
const char *_SLSysVFindUserName(void)
{
    uid_t ruid = getuid();
    const char *logname = getenv("LOGNAME");
    const char *pick = NULL;
    if (logname != NULL && logname[0] != '\0') {
        struct passwd *pw;
        if (ruid == 0)
            pick = logname;
        else if ((pw = getpwnam(logname)) != NULL && pw->pw_uid == ruid)
            pick = logname;
        else if ((pw = getpwnam("lp")) != NULL && pw->pw_uid == ruid)
            pick = logname;
    }
    if (pick == NULL) {
        struct passwd *pw = getpwuid(ruid);
        if (pw != NULL) {
            pick = pw->pw_name;
        } else {
            snprintf(username, sizeof username, "%u", (unsigned)ruid);
            return username;
        }
    }
    /* pick may point into the environment or a static password entry, so the caller gets a copy
       that later lookups do not change. */
    snprintf(username, sizeof username, "%s", pick);
    return username;
}

/* ---- jobs ---- */

int _SLSysVSubmitJob(const SLJob *job, const char *printer, int copies, int copy, int mail,
                     const char *title, const char *options, char **job_id)
{
    SLArgv a;
    char num[16];
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LP));
    _SLArgvAddGlued(&a, "-d", printer);
    /* For one copy or fewer no -n is passed, and lp uses its own default. */
    if (copies > 1) {
        snprintf(num, sizeof num, "%d", copies);
        _SLArgvAddGlued(&a, "-n", num);
    }
    if (copy)
        _SLArgvAdd(&a, "-c");
    if (mail)
        _SLArgvAdd(&a, "-m");
    if (title != NULL && title[0] != '\0')
        _SLArgvAddGlued(&a, "-t", title); /* the spooler gets the title unchanged */
    _SLArgvAddWords(&a, options, 0);
    if (job->type == SL_JOB_FILE)
        _SLArgvAddWords(&a, job->name, 1);
    /* On failure the previous job id is kept, so a pointer given out earlier stays valid. */
    if (run(&a, job, 1, 0, NULL) != 0)
        return fail(SL_ERR_SPOOLER);

    free(last_job_id);
    /* Cleared so that a reply without a recognisable id gives a null *job_id; the call still
       returns 0, since the job was accepted. */
    last_job_id = NULL;
    if (_SLspooler_nout > 0) {
        /* "request id is laser-42 (1 file(s))": from "<printer>-" to the
         * next blank. */
        const char *last = _SLspooler_out_buf[_SLspooler_nout - 1];
        size_t plen = strlen(printer);
        /* With printer laser, the line "request id is laser-42 (1 file(s))" matches where p[5] is
           '-', and the copy up to the blank is laser-42. A match not followed by "-" is passed
           over. */
        for (const char *p = strstr(last, printer); p != NULL; p = strstr(p + 1, printer)) {
            if (p[plen] == '-') {
                last_job_id = strndup(p, strcspn(p, " \t"));
                break;
            }
        }
    }
    *job_id = last_job_id;
    return 0;
}

/* Whether the spool tree has a printer or class of that name (exactly, as
 * its file names are). */
static int tree_destination(const char *name)
{
    /* The name is about to become part of a path, so one that could leave the directory is treated
       as unknown. */
    if (!_SLPrinterNameOk(name))
        return 0;
    for (int dir = 0; dir < 2; dir++) {
        char *path = _SLPathIn(dir == 0 ? SL_PATH_MEMBER_DIR : SL_PATH_CLASS_DIR, name);
        int there = path != NULL && access(path, F_OK) == 0;
        free(path);
        if (there)
            return 1;
    }
    return 0;
}

/* Whether the scheduler has a printer or class of that name.  It is asked
 * about that name alone ("lpstat -v<name>"), and matches names without
 * regard to case, as it does itself; lpstat fails for a name it does not
 * know. */
static int scheduler_destination(const char *name)
{
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPSTAT));
    _SLArgvAddGlued(&a, "-v", name);
    run(&a, NULL, 0, 0, NULL);
    size_t len = strlen(name);
    /* "device for KRAW: file:///dev/x" */
    for (int i = 0; i < _SLspooler_nout; i++) {
        const char *rest = after_prefix(_SLspooler_out_buf[i], "device for ");
        /* The ": " right after the name rules out longer names: asking for kraw accepts "KRAW:
           ..." but not "kraw2: ...". */
        if (rest != NULL && strncasecmp(rest, name, len) == 0 && strncmp(rest + len, ": ", 2) == 0)
            return 1;
    }
    return 0;
}

/* Shape of a request id whose printer part is not known as a destination
 * (a remote queue's, say): letters, digits, "_", "." and "-". */
static int plain_printer_part(const char *id, size_t len)
{
    if (len == 0 || id[0] == '-')
        return 0;
    for (size_t i = 0; i < len; i++)
        if (!isalnum((unsigned char)id[i]) && id[i] != '_' && id[i] != '.' && id[i] != '-')
            return 0;
    return 1;
}

/* Returns 1 for an id that may go to cancel, 0 for one that may not, and -1 with the error set
   when the scheduler cannot be asked. */
int _SLSysVJobIdOk(const char *id)
{
    /* A request id: a destination's name, "-" and a decimal number. */
    size_t n = strlen(id), digits = 0;
    /* Counts digits from the end, so a "-" within the printer's name does no harm. In laser-42, n
       is 8 and digits 2, id[5] is the dash, and the printer part has 5 characters. */
    while (digits < n && isdigit((unsigned char)id[n - 1 - digits]))
        digits++;
    /* digits + 2 > n demands a character before the dash and keeps the index below from wrapping:
       "-42" has n 3 and digits 2, and 4 > 3 refuses it. */
    if (digits == 0 || digits + 2 > n || id[n - digits - 1] != '-' || id[0] == '-')
        return 0;
    size_t plen = n - digits - 1;
    int (*destination)(const char *) = tree_destination;
    if (!have_member_dir()) {
        /* Without an answer from the scheduler nothing tells an id from a
         * destination's name: nothing is sent. */
        if (!_SLSysVFindSpooler()) {
            /* "lpstat -r" can exit with 0 and still report no running scheduler, so the stored
               status is made nonzero to agree with the error. */
            if (_SLspooler_exit == 0)
                _SLspooler_exit = 1;
            _SLSetError(SL_ERR_SPOOLER);
            return -1;
        }
        destination = scheduler_destination;
    }
    /* cancel takes the name of a destination as "every job there": an id
     * that is also a destination's name is never sent. */
    if (destination(id))
        return 0;
    /* Must come after the destination test: an id such as laser-42 has a plain shape even when a
       printer bears exactly that name. */
    if (plain_printer_part(id, plen))
        return 1;
    /* A printer part with other characters is accepted only if it names a known destination.
       Running out of memory counts as not known. */
    char *part = strndup(id, plen);
    int known = part != NULL && destination(part);
    free(part);
    return known;
}

int _SLSysVCancelJob(const char *job_id, const char *printer)
{
    (void)printer;
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_CANCEL));
    _SLArgvAdd(&a, job_id);
    return run(&a, NULL, 1, 0, NULL) != 0 ? fail(SL_ERR_SPOOLER) : 0;
}

/* ---- states ---- */

/* The part of a status line after the printer's name, so that a name that
 * contains "enabled" or "accepting" does not count. */
static const char *after_name(const char *line, const char *printer)
{
    size_t plen = strlen(printer);
    /* The name must stand as a whole word. For a printer called enabled, "printer enabled disabled
       since" leaves " disabled since". If the name is not found, the whole line is returned. */
    for (const char *p = strstr(line, printer); p != NULL; p = strstr(p + 1, printer))
        if ((p == line || p[-1] == ' ') && (p[plen] == ' ' || p[plen] == '\0'))
            return p + plen;
    return line;
}

int _SLSysVGetSpoolerState(const char *printer, int function, int *state)
{
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPSTAT));
    _SLArgvAddGlued(&a, function == SL_FUNCTION_PRINTING ? "-p" : "-a", printer);
    if (run(&a, NULL, 1, 0, NULL) != 0)
        return fail(SL_ERR_SPOOLER);
    if (_SLspooler_nout == 0)
        return fail(SL_ERR_NO_STATE);
    const char *rest = after_name(_SLspooler_out_buf[0], printer);
    if (function == SL_FUNCTION_PRINTING) {
        if (strstr(rest, "disabled") != NULL) {
            *state = 0;
            return 0;
        }
        if (strstr(rest, "enabled") != NULL) {
            *state = 1;
            return 0;
        }
    } else {
        /* Tested before the plain word, because "not accepting" contains "accepting" and would
           otherwise be reported as state 1. */
        if (strstr(rest, "not accepting") != NULL) {
            *state = 0;
            return 0;
        }
        if (strstr(rest, "accepting") != NULL) {
            *state = 1;
            return 0;
        }
    }
    /* The command succeeded but its reply fits neither state, so the stored exit status is made
       nonzero to go with the error. */
    _SLspooler_exit = 1;
    return fail(SL_ERR_SPOOLER);
}

int _SLSysVSetSpoolerState(const char *printer, int function, int state)
{
    struct stat st;
    int have_owner = stat(_SLPath(SL_PATH_SPOOL_DIR), &st) == 0;
    /* Enabling and disabling go by the effective uid, accepting and rejecting by the real one. The
       user must be root or own the spool directory; if that directory cannot be examined, only
       root passes. */
    uid_t who = function == SL_FUNCTION_PRINTING ? geteuid() : getuid();
    if (who != 0 && !(have_owner && who == st.st_uid))
        return fail(SL_ERR_NOT_ROOT);
    int prog = function == SL_FUNCTION_PRINTING ? (state ? SL_PATH_ENABLE : SL_PATH_DISABLE)
                                                : (state ? SL_PATH_ACCEPT : SL_PATH_REJECT);
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(prog));
    _SLArgvAdd(&a, printer);
    if (run(&a, NULL, 1, 0, NULL) != 0)
        return fail(SL_ERR_SPOOLER);
    /* For printing, an exit status of 0 is checked against the first reply line, which must
       mention the new state. A command that prints nothing is taken at its word. */
    if (function == SL_FUNCTION_PRINTING && _SLspooler_nout > 0 &&
        strstr(_SLspooler_out_buf[0], state ? "enabled" : "disabled") == NULL) {
        _SLspooler_exit = 1;
        return fail(SL_ERR_SPOOLER);
    }
    return 0;
}

/* ---- queues ---- */

time_t _SLSysVDateToTime(const char *text)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    /* Holds 26 characters, enough for the 24 of "Thu Jan  1 00:00:00 1970"; longer text is cut. It
       is a copy because strtok_r writes into it. */
    char buf[27];
    snprintf(buf, sizeof buf, "%s", text != NULL ? text : "");
    time_t now = time(NULL), zero = 0;
    struct tm cur, tm;
    localtime_r(&now, &cur);
    localtime_r(&zero, &tm);
    /* Fields absent from the text keep the local values of time 0, except the year: "Jan 5 10:30"
       is placed in the current year. */
    tm.tm_year = cur.tm_year;

    char *save = NULL;
    char *w = strtok_r(buf, " ", &save);
    if (w != NULL) {
        /* The weekday is optional and plays no part in the result; when present, it is stepped
           over to reach the month. */
        for (int i = 0; i < 7; i++) {
            if (strcmp(w, days[i]) == 0) {
                w = strtok_r(NULL, " ", &save);
                break;
            }
        }
    }
    /* The months are packed without gaps, so only offsets divisible by 3 are real ones: "Mar" lies
       at 6 and gives month 2, while "anF" at 1 is refused. */
    const char *m = (w != NULL && strlen(w) == 3) ? strstr(months, w) : NULL;
    if (m != NULL && (m - months) % 3 == 0) {
        tm.tm_mon = (int)((m - months) / 3);
        if ((w = strtok_r(NULL, " ", &save)) != NULL)
            tm.tm_mday = atoi(w);
        char *clock = strtok_r(NULL, " ", &save);
        char *year = strtok_r(NULL, " ", &save);
        if (clock != NULL) {
            char *cs = NULL;
            char *h = strtok_r(clock, ":", &cs);
            char *mi = h ? strtok_r(NULL, ":", &cs) : NULL;
            char *s = mi ? strtok_r(NULL, ":", &cs) : NULL;
            tm.tm_hour = h ? atoi(h) : 0;
            tm.tm_min = mi ? atoi(mi) : 0;
            tm.tm_sec = s ? atoi(s) : 0;
        }
        int y = year != NULL ? atoi(year) : 0;
        /* A full year is reduced to the count from 1900 that struct tm wants, so 2024 becomes 124.
           A short one such as 99 is already that count and means 1999. */
        if (y >= 1901)
            tm.tm_year = y - 1900;
        else if (y >= 1)
            tm.tm_year = y;
    }
    /* Lets mktime work out for itself whether daylight saving time applied on that date. */
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    return t < 0 ? 0 : t;
}

/* Old line format: job id, owner, size and the date text, separated by
 * blanks (one or more, for padded columns). */
static int parse_old_line(const char *line, SLQueueEntry *e)
{
    char **w = NULL, *store = NULL;
    int n = _SLSplitWords(line, &w, &store);
    /* A blank line leaves the entry untouched, but the word storage may still have been allocated
       and is freed here too. */
    if (n == 0) {
        free(w);
        free(store);
        return -1;
    }
    e->job_id = strdup(w[0]);
    e->owner = n > 1 ? strdup(w[1]) : NULL;
    e->size = n > 2 ? atoi(w[2]) : 0;
    if (n > 3) {
        /* The date text is the rest of the line from the fourth word on. */
        const char *p = line;
        /* The word splitter cut up its own copy, so the date is found by walking the original line
           past three words and the blanks between them, which keeps the date text in one piece. */
        for (int k = 0; k < 3; k++) {
            p += strspn(p, " \t");
            p += strcspn(p, " \t");
        }
        p += strspn(p, " \t");
        e->time = _SLSysVDateToTime(p);
    }
    free(w);
    free(store);
    return 0;
}

static int job_line(const char *line)
{
    /* Indented and empty lines carry no job of their own. */
    return line[0] != '\0' && line[0] != ' ' && line[0] != '\t';
}

static void append_old_lines(int from, uint32_t flags)
{
    for (int i = from; i < _SLspooler_nout; i++) {
        if (!job_line(_SLspooler_out_buf[i]))
            continue;
        SLQueueEntry *e = _SLAddQueue(&queue, &qcount);
        if (e == NULL)
            return;
        if (parse_old_line(_SLspooler_out_buf[i], e) < 0) {
            /* Gives the reserved slot back. The failed parse stored nothing in it, so there is
               nothing to free. */
            qcount--;
            continue;
        }
        e->flags = flags;
    }
}

static char *field_dup(const char *start, size_t len)
{
    return len > 0 ? strndup(start, len) : NULL;
}

/* Newer format: job id;owner;size;title;date, an empty field being null. */
static void parse_new_line(const char *line, SLQueueEntry *e)
{
    const char *p = line;
    for (int k = 0; k < 5; k++) {
        size_t len = strcspn(p, ";");
        switch (k) {
        case 0: e->job_id = field_dup(p, len); break;
        case 1: e->owner = field_dup(p, len); break;
        /* atoi stops at the next ";", and an empty field counts as size 0. */
        case 2: e->size = atoi(p); break;
        case 3: e->title = field_dup(p, len); break;
        case 4: {
            char *d = field_dup(p, len);
            e->time = d != NULL ? _SLSysVDateToTime(d) : 0;
            free(d);
            break;
        }
        }
        /* Ends the loop on a short line, since stepping on would go past the terminator. */
        if (p[len] == '\0')
            break;
        p += len + 1;
    }
}

static int same_job(const SLPrinterEntry *printer, const SLQueueEntry *a, const SLQueueEntry *b)
{
    if (printer->network_type != NULL && strcmp(printer->network_type, "bsd") == 0 &&
        a->job_id != NULL && b->job_id != NULL && strchr(a->job_id, '-') != NULL &&
        strchr(b->job_id, '-') != NULL) {
        /* For a "bsd" printer the job numbers are compared by their last three digits, so
           laser-1042 and kraw-42 both give 42 and match, unless both owners are known and differ. */
        long na = atol(strchr(a->job_id, '-') + 1), nb = atol(strchr(b->job_id, '-') + 1);
        return na % 1000 == nb % 1000 &&
               (a->owner == NULL || b->owner == NULL || strcmp(a->owner, b->owner) == 0);
    }
    /* Otherwise size and owner decide, and an unknown owner never matches. */
    return a->size == b->size && a->owner != NULL && b->owner != NULL &&
           strcmp(a->owner, b->owner) == 0;
}

static int newer_queue(const SLPrinterEntry *e, int scope)
{
    int remote = (e->flags & SL_PRINTER_REMOTE) != 0;
    /* Local printers are asked with -l whatever the scope. A remote one gets -n for its remote
       jobs alone, -l for the local ones, and -b for both. */
    const char *opt = "-l";
    uint32_t flags = SL_QUEUE_LOCAL;
    if (remote && scope == SL_SCOPE_REMOTE) {
        opt = "-n";
        flags = 0;
    } else if (remote && scope != SL_SCOPE_LOCAL) {
        opt = "-b";
        flags = 0;
    }
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPSTAT));
    _SLArgvAddGlued(&a, opt, e->name);
    if (run(&a, NULL, 1, 0, NULL) != 0)
        return fail(SL_ERR_SPOOLER);
    int first_local = 0;
    for (int i = 0; i < _SLspooler_nout; i++) {
        const char *line = _SLspooler_out_buf[i];
        /* An empty line separates the remote jobs from the local ones, so the next job line is the
           first local job. */
        if (line[0] == '\0') {
            first_local = 1;
            continue;
        }
        SLQueueEntry parsed;
        memset(&parsed, 0, sizeof parsed);
        parse_new_line(line, &parsed);
        if (first_local) {
            first_local = 0;
            /* Lasts beyond this line: the jobs that follow are local as well. */
            flags = SL_QUEUE_LOCAL;
            parsed.flags = SL_QUEUE_LOCAL;
            int j;
            /* The first local job may be one the remote part has already listed. The local entry
               then takes that entry's place, so the job appears once. */
            for (j = qcount - 1; j >= 0; j--)
                if (same_job(e, &queue[j], &parsed))
                    break;
            if (j >= 0) {
                _SLFreeQueueEntry(&queue[j]);
                queue[j] = parsed;
                continue;
            }
        }
        parsed.flags = flags;
        SLQueueEntry *slot = _SLAddQueue(&queue, &qcount);
        if (slot == NULL) {
            /* No slot took over the strings, so they are released; the entries gathered so far are
               still returned. */
            _SLFreeQueueEntry(&parsed);
            break;
        }
        *slot = parsed;
    }
    return 0;
}

/* The remote listing command: the printer name passes through the remote
 * login shell and the remote "sh -c", so it is quoted for each. */
static char *remote_command(const char *printer)
{
    char *qp = _SLShellQuote(printer);
    if (qp == NULL)
        return NULL;
    /* The fixed locale keeps the reply in the wording and month names the parsers look for. The
       trailing 2>&1 puts lpstat's error messages into the output, where _SLSysVGetQueue searches
       for them. */
    static const char head[] = "LANG=C LC_ALL=C MSGVERB=label:text:action /usr/bin/lpstat -o";
    /* sizeof head already counts the terminator and " 2>&1" takes five more, so the 8 extra bytes
       suffice. */
    size_t len = sizeof head + strlen(qp) + 8;
    char *inner = malloc(len);
    if (inner != NULL)
        snprintf(inner, len, "%s%s 2>&1", head, qp);
    free(qp);
    if (inner == NULL)
        return NULL;
    /* Quoting the whole inner command makes it a single argument of "sh -c"; the login shell
       strips this layer and leaves the inner quotes around the printer name. */
    char *qi = _SLShellQuote(inner);
    free(inner);
    if (qi == NULL)
        return NULL;
    len = strlen(qi) + 8;
    char *cmd = malloc(len);
    if (cmd != NULL)
        snprintf(cmd, len, "sh -c %s", qi);
    free(qi);
    return cmd;
}

int _SLSysVGetQueue(const SLPrinterEntry *e, int scope, SLQueueEntry **out, int *count)
{
    /* Releases the queue given out by the previous call, even if this one fails. */
    _SLInitQueue(&queue, &qcount);
    if (access(_SLPath(SL_PATH_LIBLP), F_OK) == 0) {
        if (newer_queue(e, scope) < 0)
            return -1;
        *out = queue;
        *count = qcount;
        return 0;
    }
    int remote = (e->flags & SL_PRINTER_REMOTE) != 0;
    if (remote && scope != SL_SCOPE_LOCAL) {
        const char *host = e->remote_host;
        const char *rp = e->remote_printer != NULL ? e->remote_printer : e->name;
        /* A host starting with "-" would be read by the remote shell command as an option. */
        if (_SLIsEmpty(host) || host[0] == '-')
            return fail(SL_ERR_BAD_PRINTER_ENTRY);
        char *cmd = remote_command(rp);
        if (cmd == NULL)
            return fail(SL_ERR_REMOTE);
        SLArgv a;
        _SLArgvInit(&a);
        _SLArgvAdd(&a, _SLPath(SL_PATH_RSH));
        _SLArgvAdd(&a, host);
        _SLArgvAdd(&a, "-n");
        _SLArgvAdd(&a, "-l");
        _SLArgvAdd(&a, "lp");
        _SLArgvAdd(&a, cmd);
        free(cmd);
        int timed_out = 0;
        if (run(&a, NULL, 1, 1, &timed_out) != 0 || timed_out)
            return fail(SL_ERR_REMOTE);
        /* lpstat can report a problem in its output while the remote shell command itself exits
           with 0, so the first line is examined as well. */
        if (_SLspooler_nout > 0 && strstr(_SLspooler_out_buf[0], "lpstat:") != NULL) {
            _SLspooler_exit = 1;
            return fail(SL_ERR_SPOOLER);
        }
        append_old_lines(0, 0);
    }
    /* For both scopes together this runs after the remote part, so the remote jobs are already in
       the queue for the merge below. */
    if (!remote || scope != SL_SCOPE_REMOTE) {
        SLArgv a;
        _SLArgvInit(&a);
        _SLArgvAdd(&a, _SLPath(SL_PATH_LPSTAT));
        _SLArgvAddGlued(&a, "-o", e->name);
        if (run(&a, NULL, 1, 0, NULL) != 0)
            return fail(SL_ERR_SPOOLER);
        if (_SLspooler_nout > 0 && strstr(_SLspooler_out_buf[0], "lpstat:") != NULL) {
            _SLspooler_exit = 1;
            return fail(SL_ERR_SPOOLER);
        }
        int from = 0;
        if (remote && scope == SL_SCOPE_ALL && _SLspooler_nout > 0) {
            /* The first local job is usually the one the remote host has
             * taken: merge it into the remote entry. */
            SLQueueEntry local;
            memset(&local, 0, sizeof local);
            if (parse_old_line(_SLspooler_out_buf[0], &local) == 0) {
                local.flags = SL_QUEUE_LOCAL;
                int j;
                for (j = qcount - 1; j >= 0; j--)
                    if (queue[j].owner != NULL && local.owner != NULL &&
                        strcmp(queue[j].owner, local.owner) == 0 && queue[j].size == local.size)
                        break;
                if (j >= 0) {
                    _SLFreeQueueEntry(&queue[j]);
                    /* The local entry replaces the remote one and takes its flags along; from = 1
                       keeps the same line from being added a second time. */
                    queue[j] = local;
                    from = 1;
                } else {
                    /* Nothing to merge with: this copy is dropped, and append_old_lines parses the
                       line again as an ordinary local job. */
                    _SLFreeQueueEntry(&local);
                }
            }
        }
        append_old_lines(from, SL_QUEUE_LOCAL);
    }
    *out = queue;
    *count = qcount;
    return 0;
}
