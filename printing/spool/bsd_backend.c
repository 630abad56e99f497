/* The BSD spooler: printers from the printer capability file, lpr, lprm,
 * lpq and lpc. */
#include <ctype.h>
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "printing/spool/spool_internal.h"

/* Serves the spooler calls with the classic BSD tools: printers come from parsing the capability
   file, while jobs, queues and states come from running lpr, lprm, lpq and lpc. The command
   functions build an argument list, hand it to run, and where they need an answer scan the output
   lines left in _SLspooler_out_buf. Those lines are shared state, so they must be read before the
   next command runs. Lists and entries are returned as pointers to the static variables below,
   which the next call of the same getter resets. Errors are recorded through fail. */
static SLPrinterEntry *plist = NULL;
static int pcount = 0;
/* _SLBsdGetPrinterInfo hands out the address of this one entry, so a second lookup overwrites what
   the first caller still points at. */
static SLPrinterEntry info;
static SLQueueEntry *queue = NULL;
static int qcount = 0;
/* The same answer for every printer: copy the file, send no mail, no title, no options. */
static SLPrinterSettings settings = {1, 0, NULL, NULL};
/* Holds the name returned by _SLBsdGetDefPrinterName; snprintf cuts a longer one to 1023
   characters. */
static char defname[1024];

/* Always returns -1, so that a caller can record the error and leave in one statement. */
static int fail(int code)
{
    _SLSetError(code);
    return -1;
}

/* Takes over the argument list and frees it on every path, so callers must not use it afterwards.
   A list marked broken is never executed and gives -1, which callers treat like a failed command. */
static int run(SLArgv *a, const SLJob *job)
{
    int st = a->broken ? -1 : _SLExec(job, a->v, 1, 0, NULL);
    _SLArgvFree(a);
    return st;
}

int _SLBsdFindSpooler(void)
{
    FILE *f = fopen(_SLPath(SL_PATH_LPD_LOCK), "r");
    if (f == NULL)
        return errno != ENOENT;
    long pid = 0;
    int got = fscanf(f, "%ld", &pid);
    fclose(f);
    /* A pid of zero or below must not reach kill, which would take it as a process group. */
    if (got != 1 || pid <= 0)
        return 0;
    /* Signal 0 only tests whether the process exists. A daemon of another user gives EPERM, not
       ESRCH, and so still counts as running. */
    if (kill((pid_t)pid, 0) < 0 && errno == ESRCH)
        return 0;
    return 1;
}

/* ---- the printer capability file ---- */

/* Reads the next logical entry (physical lines joined at backslashes);
 * returns a malloc'd text or null at the end of the file. */
static char *read_entry(FILE *f)
{
    size_t len = 0;
    char *buf = NULL;
    char line[1024];
    int any = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        /* A line with # anywhere is dropped whole, together with a backslash at its end. Inside a
           continued entry the collecting goes on with the next line. */
        if (line[0] == '\n' || strchr(line, '#') != NULL)
            continue;
        line[strcspn(line, "\n")] = '\0';
        /* Leading blanks go, so a continuation line "\t:ty=PostScript:" is joined as
           ":ty=PostScript:". */
        const char *s = _SLSkipSpace(line);
        if (s == NULL)
            continue;
        size_t sl = strlen(s);
        char *grown = realloc(buf, len + sl + 1);
        /* A failed realloc leaves the old buffer valid, so the text collected so far is still
           returned below. */
        if (grown == NULL)
            break;
        buf = grown;
        memcpy(buf + len, s, sl + 1);
        len += sl;
        any = 1;
        /* Only a backslash that ends the line continues the entry. */
        if (len == 0 || buf[len - 1] != '\\')
            return buf;
        /* Stepping len back makes the next line overwrite the backslash: "lp|ps:\" followed by
           ":sh:" becomes "lp|ps::sh:". */
        buf[--len] = '\0';
    }
    /* The file may end while an entry still expects a continuation; the text read up to there is
       then returned as the entry. */
    if (!any) {
        free(buf);
        return NULL;
    }
    return buf;
}

/* Fills type, device and remote settings from an entry's capabilities. */
static void parse_entry(const char *entry, SLPrinterEntry *e)
{
    char *copy = strdup(entry);
    if (copy == NULL)
        return;
    /* The slots run parallel to caps. A slot is filled only while it is null, so the caller must
       pass an entry whose strings are cleared. */
    char **slots[4] = {&e->device, &e->type, &e->remote_host, &e->remote_printer};
    static const char *const caps[4] = {"lp", "ty", "rm", "rp"};
    char *save = NULL;
    /* strtok_r treats a run of colons as one separator, so the "::" left by joined lines yields no
       empty field. */
    char *field = strtok_r(copy, ":", &save); /* the names */
    while (field != NULL && (field = strtok_r(NULL, ":", &save)) != NULL) {
        for (int k = 0; k < 4; k++) {
            if (strncmp(field, caps[k], 2) == 0) {
                /* The value starts after the two letters and the equals sign, hence the length
                   above 3: "lp=" is ignored. The first value wins, so with
                   "lp=/dev/x:lp=/dev/second" the device stays /dev/x. */
                if (strlen(field) > 3 && field[2] == '=' && *slots[k] == NULL)
                    *slots[k] = strdup(field + 3);
                break;
            }
        }
    }
    free(copy);
    /* A remote host alone makes the printer remote; a remote printer name without a host does not. */
    if (e->remote_host != NULL) {
        e->flags |= SL_PRINTER_REMOTE;
        e->network_type = strdup("bsd");
    }
    if (e->type == NULL)
        e->type = strdup("Unknown");
}

/* Compares whole names between the bars, not prefixes: "lp" has length 2 and so does not match the
   piece "lpx" of length 3. */
static int names_match(const char *names, const char *name)
{
    size_t nl = strlen(name);
    const char *p = names;
    for (;;) {
        size_t len = strcspn(p, "|");
        if (len == nl && strncmp(p, name, nl) == 0)
            return 1;
        if (p[len] == '\0')
            return 0;
        p += len + 1;
    }
}

/* The names field of an entry, malloc'd. */
static char *names_of(const char *entry)
{
    return strndup(entry, strcspn(entry, ":"));
}

/* The last name serves as description, and a sole name describes itself. The result points into
   names, so it is valid only as long as that string is. */
static const char *description_of(const char *names)
{
    const char *bar = strrchr(names, '|');
    return bar != NULL ? bar + 1 : names;
}

/* Chooses which printer is flagged as default. Unlike _SLBsdGetDefPrinterName it takes an empty
   PRINTER as unset and falls back to "lp". */
static const char *list_default(void)
{
    const char *p = getenv("PRINTER");
    return (p != NULL && p[0] != '\0') ? p : "lp";
}

int _SLBsdGetDefPrinterName(char **name)
{
    const char *p = getenv("PRINTER");
    /* A PRINTER that is set decides alone: an empty one is an error, and any other is returned
       without looking it up in the capability file. */
    if (p != NULL) {
        if (p[0] == '\0')
            return fail(SL_ERR_NO_DEFAULT);
        snprintf(defname, sizeof defname, "%s", p);
        *name = defname;
        return 0;
    }
    FILE *f = fopen(_SLPath(SL_PATH_PRINTCAP), "r");
    int found = 0;
    char *entry;
    /* found is tested before read_entry, so no further entry is allocated after the match. */
    while (f != NULL && !found && (entry = read_entry(f)) != NULL) {
        char *names = names_of(entry);
        found = names != NULL && names_match(names, "lp");
        free(names);
        free(entry);
    }
    if (f != NULL)
        fclose(f);
    if (!found)
        return fail(SL_ERR_NO_DEFAULT);
    snprintf(defname, sizeof defname, "lp");
    *name = defname;
    return 0;
}

int _SLBsdGetPrinterList(SLPrinterEntry **list, int *count)
{
    _SLInitPlist(&plist, &pcount);
    const char *def = list_default();
    FILE *f = fopen(_SLPath(SL_PATH_PRINTCAP), "r");
    char *entry;
    while (f != NULL && (entry = read_entry(f)) != NULL) {
        SLPrinterEntry parsed;
        memset(&parsed, 0, sizeof parsed);
        parse_entry(entry, &parsed);
        char *names = names_of(entry);
        free(entry);
        if (names == NULL) {
            _SLInitPentry(&parsed);
            continue;
        }
        uint32_t flags = parsed.flags & SL_PRINTER_REMOTE;
        if (names_match(names, def))
            flags |= SL_PRINTER_DEFAULT;
        /* desc points into names, which is therefore freed only after the loop over the names. */
        const char *desc = description_of(names);
        /* Every name of the entry, the description too, is a printer; a name
         * that the entry repeats (a description equal to the name) counts
         * once. */
        const char *p = names;
        /* The step moves past the bar to the next name, also after continue. The last name has no
           bar behind it, so each path must break there before the step would run past the
           terminator. */
        for (;; p += strcspn(p, "|") + 1) {
            size_t len = strcspn(p, "|");
            int repeated = 0;
            /* Looks for the same name earlier in the entry. In "dup|dup" the second piece equals
               the first, so only one printer is added. */
            for (const char *o = names; o < p && !repeated; o += strcspn(o, "|") + 1)
                repeated = strcspn(o, "|") == len && strncmp(o, p, len) == 0;
            if (repeated) {
                if (p[len] == '\0')
                    break;
                continue;
            }
            SLPrinterEntry e;
            memset(&e, 0, sizeof e);
            /* Each printer gets its own copies of the strings, since parsed is shared by the names
               of the entry and reset after them. */
            e.name = strndup(p, len);
            e.description = strdup(desc);
            e.type = _SLStrdup(parsed.type);
            e.device = _SLStrdup(parsed.device);
            e.remote_host = _SLStrdup(parsed.remote_host);
            e.remote_printer = _SLStrdup(parsed.remote_printer);
            e.network_type = _SLStrdup(parsed.network_type);
            e.flags = flags;
            _SLAddPrinter(&e, &plist, &pcount);
            if (p[len] == '\0')
                break;
        }
        free(names);
        _SLInitPentry(&parsed);
    }
    if (f != NULL)
        fclose(f);
    *list = plist;
    *count = pcount;
    return 0;
}

/* The first logical entry of the capability file with a name equal to
 * name; its names field goes to *names.  Both malloc'd; null when no entry
 * has that name. */
static char *find_entry(const char *name, char **names)
{
    FILE *f = fopen(_SLPath(SL_PATH_PRINTCAP), "r");
    char *entry = NULL;
    *names = NULL;
    while (f != NULL && (entry = read_entry(f)) != NULL) {
        *names = names_of(entry);
        /* Leaving here keeps both the entry and its names for the caller. Without a match the loop
           ends with entry null and *names cleared again. */
        if (*names != NULL && names_match(*names, name))
            break;
        free(*names);
        *names = NULL;
        free(entry);
    }
    if (f != NULL)
        fclose(f);
    return entry;
}

int _SLBsdGetPrinterInfo(const char *name, SLPrinterEntry **out)
{
    /* Must come before parse_entry, which fills only empty slots and would otherwise keep values
       of the previous printer. */
    _SLInitPentry(&info);
    char *names;
    char *entry = find_entry(name, &names);
    if (entry == NULL)
        return fail(SL_ERR_BAD_PRINTER);
    parse_entry(entry, &info);
    /* The name is the one asked for, not the first of the entry: looking up "ps" in "lp|ps|Laser
       printer" gives "ps". */
    info.name = strdup(name);
    info.description = strdup(description_of(names));
    if (names_match(names, list_default()))
        info.flags |= SL_PRINTER_DEFAULT;
    free(names);
    free(entry);
    *out = &info;
    return 0;
}

int _SLBsdGetPrinterSettings(const char *name, SLPrinterSettings **out)
{
    (void)name;
    *out = &settings;
    return 0;
}

/* The name belongs to the storage of getpwuid, which a later password lookup may overwrite. */
const char *_SLBsdFindUserName(void)
{
    struct passwd *pw = getpwuid(getuid());
    return pw != NULL ? pw->pw_name : "Unknown";
}

/* ---- jobs ---- */

int _SLBsdSubmitJob(const SLJob *job, const char *printer, int copies, int copy, int mail,
                    const char *title, const char *options, char **job_id)
{
    SLArgv a;
    char num[16];
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPR));
    _SLArgvAddGlued(&a, "-P", printer);
    /* A single copy is what lpr prints anyway, so the option is left out. */
    if (copies > 1) {
        snprintf(num, sizeof num, "%d", copies);
        _SLArgvAddGlued(&a, "-#", num);
    }
    /* With -s lpr links to the file instead of copying it, so the file must stay in place until it
       is printed. */
    if (!copy)
        _SLArgvAdd(&a, "-s");
    if (mail)
        _SLArgvAdd(&a, "-m");
    if (title != NULL && title[0] != '\0')
        _SLArgvAddGlued(&a, "-J", title); /* the spooler gets the title unchanged */
    _SLArgvAddWords(&a, options, 0);
    /* Only a file job has names to pass; otherwise lpr gets no file argument and reads its
       standard input. */
    if (job->type == SL_JOB_FILE)
        _SLArgvAddWords(&a, job->name, 1);
    if (run(&a, job) != 0)
        return fail(SL_ERR_SPOOLER);
    *job_id = NULL; /* lpr reports no job id */
    return 0;
}

int _SLBsdJobIdOk(const char *id)
{
    size_t n = strlen(id);
    /* Accepts digits only: for "12a" strspn gives 2 while the length is 3, so it is refused. */
    if (n == 0 || strspn(id, "0123456789") != n)
        return 0;
    /* lprm takes the name of a destination as "that destination's jobs": a
     * number that is also a printer's name is never sent. */
    char *names;
    char *entry = find_entry(id, &names);
    int named = entry != NULL;
    free(names);
    free(entry);
    return !named;
}

int _SLBsdCancelJob(const char *job_id, const char *printer)
{
    if (printer == NULL) {
        char *def = NULL;
        if (_SLBsdGetDefPrinterName(&def) < 0)
            return -1;
        /* Points into defname, so no other default lookup may come between here and the use of the
           name. */
        printer = def;
    }
    if (!_SLPrinterNameOk(printer))
        return fail(SL_ERR_BAD_PRINTER);
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPRM));
    _SLArgvAddGlued(&a, "-P", printer);
    _SLArgvAdd(&a, job_id);
    return run(&a, NULL) != 0 ? fail(SL_ERR_SPOOLER) : 0;
}

/* ---- states ---- */

/* lpc's status lines begin with the function ("printing is enabled",
 * "queuing is disabled"); their place differs between spoolers, so look for
 * the line that begins with the word. */
static const char *status_line(const char *word)
{
    size_t wl = strlen(word);
    /* Starts at 1 because the first line names the printer, as in "lp:". The blank required after
       the word keeps longer words from matching. */
    for (int i = 1; i < _SLspooler_nout; i++) {
        const char *line = _SLSkipSpace(_SLspooler_out_buf[i]);
        if (line != NULL && strncmp(line, word, wl) == 0 && (line[wl] == ' ' || line[wl] == '\t'))
            return line;
    }
    return NULL;
}

int _SLBsdGetSpoolerState(const char *printer, int function, int *state)
{
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPC));
    _SLArgvAdd(&a, "status");
    _SLArgvAdd(&a, printer);
    if (run(&a, NULL) != 0)
        return fail(SL_ERR_SPOOLER);
    /* A useful answer has at least the printer's line and two status lines; a shorter one is
       reported as having no state. */
    if (_SLspooler_nout < 3)
        return fail(SL_ERR_NO_STATE);
    const char *line = status_line(function == SL_FUNCTION_PRINTING ? "printing" : "queuing");
    if (line != NULL && strstr(line, "disabled") != NULL) {
        *state = 0;
        return 0;
    }
    if (line != NULL && strstr(line, "enabled") != NULL) {
        *state = 1;
        return 0;
    }
    /* lpc itself succeeded here, so the exit value is set by hand to go with the spooler error for
       an answer without a usable state. */
    _SLspooler_exit = 1;
    return fail(SL_ERR_SPOOLER);
}

int _SLBsdSetSpoolerState(const char *printer, int function, int state)
{
    /* Both tables are indexed by function (0 printing, 1 queuing) and state (0 off, 1 on), so both
       arguments must be 0 or 1. */
    static const char *const commands[2][2] = {{"stop", "start"}, {"disable", "enable"}};
    static const char *const confirm[2][2] = {{"printing disabled", "printing enabled"},
                                              {"queuing disabled", "queuing enabled"}};
    if (getuid() != 0)
        return fail(SL_ERR_NOT_ROOT);
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPC));
    _SLArgvAdd(&a, commands[function][state]);
    _SLArgvAdd(&a, printer);
    if (run(&a, NULL) != 0)
        return fail(SL_ERR_SPOOLER);
    /* Success only when lpc confirms the change: some spoolers answer an
     * unknown printer or an unsupported command with exit status 0. */
    int confirmed = 0;
    for (int i = 0; i < _SLspooler_nout; i++) {
        /* A refusal outweighs a confirmation found on an earlier line and ends the search. */
        if (strstr(_SLspooler_out_buf[i], "unknown printer") != NULL ||
            strstr(_SLspooler_out_buf[i], "not implemented") != NULL) {
            confirmed = 0;
            break;
        }
        if (strstr(_SLspooler_out_buf[i], confirm[function][state]) != NULL)
            confirmed = 1;
    }
    if (!confirmed) {
        _SLspooler_exit = 1;
        return fail(SL_ERR_SPOOLER);
    }
    return 0;
}

/* ---- queues ---- */

/* A job line begins with its rank: "active" or an ordinal such as "1st". */
static int rank_word(const char *line)
{
    if (strncmp(line, "active", 6) == 0 && (line[6] == ' ' || line[6] == '\t'))
        return 1;
    const char *p = line;
    if (!isdigit((unsigned char)*p))
        return 0;
    while (isdigit((unsigned char)*p))
        p++;
    /* Reading p[2] stays inside the string, because a matched two-letter ending is followed at
       least by the terminator. */
    return (strncmp(p, "st", 2) == 0 || strncmp(p, "nd", 2) == 0 || strncmp(p, "rd", 2) == 0 ||
            strncmp(p, "th", 2) == 0) &&
           (p[2] == ' ' || p[2] == '\t');
}

static int size_before_bytes(const char *line)
{
    const char *b = strstr(line, "byte");
    /* The test against line comes before b[-1], which would otherwise read in front of the string. */
    if (b == NULL || b == line || (b[-1] != ' ' && b[-1] != '\t'))
        return 0;
    const char *end = b - 1; /* the blank in front of "byte" */
    const char *start = end;
    /* Walks back over the digits: for "512 bytes" start moves three places, and atoi stops at the
       blank with 512. If no digit stands directly before the blank, the size is 0. */
    while (start > line && isdigit((unsigned char)start[-1]))
        start--;
    return start < end ? atoi(start) : 0;
}

int _SLBsdGetQueue(const SLPrinterEntry *e, int scope, SLQueueEntry **out, int *count)
{
    (void)scope;
    _SLInitQueue(&queue, &qcount);
    SLArgv a;
    _SLArgvInit(&a);
    _SLArgvAdd(&a, _SLPath(SL_PATH_LPQ));
    _SLArgvAddGlued(&a, "-P", e->name);
    if (run(&a, NULL) != 0)
        return fail(SL_ERR_SPOOLER);
    int i = 0;
    /* Skips the status and heading lines; if no line starts with a rank the queue is empty, which
       is no error. */
    while (i < _SLspooler_nout && !rank_word(_SLspooler_out_buf[i]))
        i++;
    /* A blank line ends the local jobs, so text after it, such as a remote host's answer, is not
       taken for jobs. */
    for (; i < _SLspooler_nout && !_SLIsEmpty(_SLspooler_out_buf[i]); i++) {
        const char *line = _SLspooler_out_buf[i];
        if (!rank_word(line))
            continue;
        char **w = NULL, *store = NULL;
        int n = _SLSplitWords(line, &w, &store);
        SLQueueEntry *q = _SLAddQueue(&queue, &qcount);
        if (q != NULL) {
            /* The words are rank, owner and job id, in that order. Owner and id are copied because
               the word storage is freed below. */
            q->owner = n > 1 ? strdup(w[1]) : NULL;
            q->job_id = n > 2 ? strdup(w[2]) : NULL;
            /* Taken from the whole line, since file names with blanks make the number of the
               size's word vary. */
            q->size = size_before_bytes(line);
            q->flags = SL_QUEUE_LOCAL;
        }
        free(w);
        free(store);
    }
    *out = queue;
    *count = qcount;
    return 0;
}
