/* The spooler library's core: choosing a spooler, the public calls with
 * their checks, the job record and the error texts. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "printing/spool/spool_internal.h"

/* Checks the arguments of the public calls and passes them on to the spooler in use, through one
   row of function pointers per spooler. A call first makes sure that a row is chosen, then
   validates its arguments, replaces a null printer name by the default one where it takes a name,
   and calls the row's function. The probed mask, the chosen id and row, and the single job record
   are static and shared by all calls without a lock. Failures come back as -1 or null with the
   reason in SLerrno. */
int SLerrno = 0;
int SLnet_timeout = 20;
int SLdebug = 0;
const int SLnerr = 27;

/* No public call in this file clears the code on success, so SLerrno tells something only after a
   call has reported failure. */
void _SLSetError(int code)
{
    SLerrno = code;
}

/* Indexed by error code, so the order must follow the SL_ERR_ numbers, and SLnerr must grow with
   the list: SLErrorString uses it as the bound. */
const char *SLerrlist[] = {
    "no error detected",
    "error while finding spoolers",
    "SL_SPOOLER_NONE specified as default",
    "no spooling systems available",
    "spooling system specified is not available",
    "Invalid or missing filename specified",
    "invalid number of copies to print specified",
    "invalid job copy/link parameter specified",
    "no default printer registered with spooler",
    "spooling system error",
    "no job ID specified for cancellation",
    "invalid spooling function specified",
    "invalid spooling function state specified",
    "could not get spooler function state",
    "invalid printer structure specified",
    "error during remote execution (rsh)",
    "root privilege required for this function",
    "invalid mail parameter specified",
    "invalid file descriptor specified",
    "invalid buffer or amount specified",
    "invalid printer name specified",
    "invalid printer in class",
    "unable to create temporary file",
    "socket error",
    "printer does not support fast job submittal",
    "function requires System V spooler be selected",
    "cannot save options file",
    NULL,
};

/* The loops over this table stop at id 0, so that row must stay last. The ids are single bits,
   because probe gathers them in one mask. Order matters too: where several rows would fit, the
   earlier one is taken. */
const SLSpoolerOps _SLSpoolerTable[] = {
    {
        .id = SL_SPOOLER_BSD,
        .FindSpooler = _SLBsdFindSpooler,
        .GetPrinterList = _SLBsdGetPrinterList,
        .GetPrinterInfo = _SLBsdGetPrinterInfo,
        .GetDefPrinterName = _SLBsdGetDefPrinterName,
        .GetPrinterSettings = _SLBsdGetPrinterSettings,
        .SubmitJob = _SLBsdSubmitJob,
        .CancelJob = _SLBsdCancelJob,
        .GetSpoolerState = _SLBsdGetSpoolerState,
        .SetSpoolerState = _SLBsdSetSpoolerState,
        .GetQueue = _SLBsdGetQueue,
        .FindUserName = _SLBsdFindUserName,
    },
    {
        .id = SL_SPOOLER_SYSV,
        .FindSpooler = _SLSysVFindSpooler,
        .GetPrinterList = _SLSysVGetPrinterList,
        .GetPrinterInfo = _SLSysVGetPrinterInfo,
        .GetDefPrinterName = _SLSysVGetDefPrinterName,
        .GetPrinterSettings = _SLSysVGetPrinterSettings,
        .SubmitJob = _SLSysVSubmitJob,
        .CancelJob = _SLSysVCancelJob,
        .GetSpoolerState = _SLSysVGetSpoolerState,
        .SetSpoolerState = _SLSysVSetSpoolerState,
        .GetQueue = _SLSysVGetQueue,
        .FindUserName = _SLSysVFindUserName,
    },
    {.id = 0},
};

/* current_id stays 0 until SLSetSpooler succeeds, while current_row is also filled by an implicit
   choice. A set row therefore does not mean that the caller chose it. */
static int current_id = 0;
static int available = 0;
static const SLSpoolerOps *current_row = NULL;
static SLJobInfo job_info;

/* Forgets the probe and the choice, so the next call probes again, which a changed spool root
   needs. The last job record is left alone. */
void _SLResetSpoolers(void)
{
    current_id = 0;
    available = 0;
    current_row = NULL;
}

static void probe(void)
{
    /* A result is kept once one spooler was found: a second one that starts later goes unnoticed
       until _SLResetSpoolers. While none is found, each call probes anew. */
    if (available != 0)
        return;
    for (const SLSpoolerOps *row = _SLSpoolerTable; row->id != 0; row++)
        if (row->FindSpooler())
            available |= row->id;
}

/* A refused id leaves the earlier choice in force, since row and id are stored only after the
   checks have passed. */
int SLSetSpooler(int id)
{
    if (id == SL_SPOOLER_NONE) {
        _SLSetError(SL_ERR_NONE_AS_DEFAULT);
        return -1;
    }
    probe();
    if (available == 0) {
        _SLSetError(SL_ERR_NO_SPOOLERS);
        return -1;
    }
    /* All bits of id must be available: with only BSD found (mask 1), id 2 gives 2 & 1 = 0, which
       differs from 2, and is refused. */
    if ((id & available) != id) {
        _SLSetError(SL_ERR_SPOOLER_UNAVAILABLE);
        return -1;
    }
    for (const SLSpoolerOps *row = _SLSpoolerTable; row->id != 0; row++) {
        if (row->id & id) {
            current_row = row;
            current_id = id;
            return 0;
        }
    }
    _SLSetError(SL_ERR_SPOOLER_UNAVAILABLE);
    return -1;
}

/* Returns 0 even when no spooler was found; the caller sees that by a current id or mask of 0.
   Either pointer may be null. Without an explicit choice this also sets current_row, which
   ensure_spooler relies on. */
int SLGetSpooler(int *current, int *avail)
{
    probe();
    if (avail != NULL)
        *avail = available;
    int id = current_id;
    if (id == 0) {
        /* Implicit choice: the System V spooler when it runs, else the first
         * available one; the current id stays 0. */
        current_row = NULL;
        for (const SLSpoolerOps *row = _SLSpoolerTable; row->id != 0; row++) {
            if (row->id == SL_SPOOLER_SYSV && (available & row->id)) {
                current_row = row;
                break;
            }
        }
        /* Reached without a System V spooler only, so table order decides among the rest. */
        if (current_row == NULL) {
            for (const SLSpoolerOps *row = _SLSpoolerTable; row->id != 0; row++) {
                if (available & row->id) {
                    current_row = row;
                    break;
                }
            }
        }
        id = current_row != NULL ? current_row->id : 0;
    }
    if (current != NULL)
        *current = id;
    return 0;
}

/* Must come before current_row is used. An explicit choice returns at once; an implicit one is
   worked out again on each call, which costs little once probe has a result. */
static int ensure_spooler(void)
{
    if (current_id != 0 && current_row != NULL)
        return 0;
    int id = 0;
    if (SLGetSpooler(&id, NULL) < 0)
        return -1;
    /* SLGetSpooler does not fail when nothing is available, so the missing spooler has to be
       caught here. */
    if (id == 0 || current_row == NULL) {
        _SLSetError(SL_ERR_NO_SPOOLERS);
        return -1;
    }
    return 0;
}

/* A null printer name becomes the default name; a blank name, or one that
 * would act as an option or leave the spool directories, is refused. */
static int printer_name(const char *given, const char **out)
{
    /* The result is the caller's own text or a name that the row handed out; it is borrowed, so
       the callers do not free it. */
    if (given == NULL) {
        char *def = NULL;
        if (current_row->GetDefPrinterName(&def) < 0)
            return -1;
        given = def;
    }
    if (!_SLPrinterNameOk(given)) {
        _SLSetError(SL_ERR_BAD_PRINTER);
        return -1;
    }
    *out = given;
    return 0;
}

int SLGetPrinterList(SLPrinterEntry **list, int *count)
{
    if (ensure_spooler() < 0)
        return -1;
    if (current_row->GetPrinterList(list, count) < 0)
        return -1;
    /* Sorted here rather than in the rows, so that both spoolers' lists come back in the same kind
       of order. */
    _SLSortPrinters(*list, *count);
    return 0;
}

/* When the spooler or the name is refused, *entry keeps its old value; it is set to null only just
   before the row is asked. Test the return value first. */
int SLGetPrinterInfo(const char *printer, SLPrinterEntry **entry)
{
    if (ensure_spooler() < 0)
        return -1;
    const char *name;
    if (printer_name(printer, &name) < 0)
        return -1;
    *entry = NULL;
    return current_row->GetPrinterInfo(name, entry);
}

int SLGetDefPrinterName(char **name)
{
    if (ensure_spooler() < 0)
        return -1;
    *name = NULL;
    return current_row->GetDefPrinterName(name);
}

int SLGetPrinterSettings(const char *printer, SLPrinterSettings **settings)
{
    if (ensure_spooler() < 0)
        return -1;
    const char *name;
    if (printer_name(printer, &name) < 0)
        return -1;
    *settings = NULL;
    return current_row->GetPrinterSettings(name, settings);
}

/* The memset keeps the record consistent when the submission fails afterwards: the next clearing
   then frees null pointers, which does nothing. */
static void clear_job_info(void)
{
    free(job_info.printer);
    free(job_info.file);
    free(job_info.user);
    free(job_info.job_id);
    memset(&job_info, 0, sizeof job_info);
}

/* Common path of the submitting calls, which differ only in the SLJob they fill in. The checks on
   copies, copy and mail come before the old record is cleared, so a refusal there leaves the
   previous job's record intact; a bad printer name or a spooler failure empties it. */
static SLJobInfo *submit(const SLJob *job, const char *printer, int copies, int copy, int mail,
                         const char *title, const char *options)
{
    if (ensure_spooler() < 0)
        return NULL;
    if (copies < 1) {
        _SLSetError(SL_ERR_BAD_COPIES);
        return NULL;
    }
    if (copy != 0 && copy != 1) {
        _SLSetError(SL_ERR_BAD_COPY_FLAG);
        return NULL;
    }
    if (mail != 0 && mail != 1) {
        _SLSetError(SL_ERR_BAD_MAIL_FLAG);
        return NULL;
    }
    clear_job_info();
    const char *name;
    if (printer_name(printer, &name) < 0)
        return NULL;
    /* The default name may live in a buffer that the next call reuses. */
    char *used = strdup(name);
    if (used == NULL) {
        _SLSetError(SL_ERR_SPOOLER);
        return NULL;
    }
    char *job_id = NULL;
    if (current_row->SubmitJob(job, used, copies, copy, mail, title, options, &job_id) < 0) {
        free(used);
        return NULL;
    }
    job_info.spooler = current_id;
    /* The record takes over used and clear_job_info frees it later; on the failure path above it
       is freed at once. */
    job_info.printer = used;
    job_info.file = strdup(job->type == SL_JOB_FILE ? job->name : "Standard Input");
    job_info.user = _SLStrdup(current_row->FindUserName());
    job_info.job_id = _SLStrdup(job_id);
    time_t now = time(NULL);
    struct tm tm;
    /* Going through local time and back cuts the seconds: a job sent at 12:34:56 is recorded as
       12:34:00. */
    localtime_r(&now, &tm);
    tm.tm_sec = 0;
    job_info.time = mktime(&tm);
    return &job_info;
}

SLJobInfo *SLSubmitJob(const char *files, const char *printer, int copies, int copy, int mail,
                       const char *title, const char *options)
{
    /* Checked before a spooler is looked for, so a missing file name is reported as such even on a
       machine without spoolers. */
    if (_SLIsEmpty(files)) {
        _SLSetError(SL_ERR_BAD_FILENAME);
        return NULL;
    }
    SLJob job = {SL_JOB_FILE, files, -1, NULL, 0};
    return submit(&job, printer, copies, copy, mail, title, options);
}

SLJobInfo *SLSubmitJobFd(int fd, const char *printer, int copies, int copy, int mail,
                         const char *title, const char *options)
{
    struct stat st;
    /* fstat serves only to prove that the descriptor is open; st is not read afterwards. */
    if (fd < 0 || fstat(fd, &st) < 0) {
        _SLSetError(SL_ERR_BAD_FD);
        return NULL;
    }
    SLJob job = {SL_JOB_FD, NULL, fd, NULL, 0};
    return submit(&job, printer, copies, copy, mail, title, options);
}

SLJobInfo *SLSubmitJobBuf(const void *buffer, int length, const char *printer, int copies,
                          int copy, int mail, const char *title, const char *options)
{
    /* A negative length must be stopped here, as the cast to size_t below would turn -1 into a
       huge size. */
    if (buffer == NULL || length <= 0) {
        _SLSetError(SL_ERR_BAD_BUFFER);
        return NULL;
    }
    SLJob job = {SL_JOB_BUFFER, NULL, -1, buffer, (size_t)length};
    return submit(&job, printer, copies, copy, mail, title, options);
}

SLJobInfo *SLSubmitJobSimple(const char *files)
{
    return SLSubmitJob(files, NULL, 1, 0, 0, NULL, NULL);
}

/* A job id as the spooler reports one: BSD a decimal number (see
 * _SLBsdJobIdOk); System V "printer-N" (see _SLSysVJobIdOk).  Anything else
 * (a printer name, which "cancel" and "lprm" would take as "every job of
 * that printer", an option, an empty text) is no job id.  1 for a job id,
 * 0 for none, -1 (SLerrno set) when that could not be told. */
static int job_id_ok(const char *id, int spooler)
{
    return spooler == SL_SPOOLER_SYSV ? _SLSysVJobIdOk(id) : _SLBsdJobIdOk(id);
}

/* A spooler other than 0 redirects this one cancellation; the current choice stays as it was.
   ensure_spooler has to run in both cases, because it also fills the available mask tested below. */
int SLCancelJob(const char *job_id, int spooler, const char *printer)
{
    if (ensure_spooler() < 0)
        return -1;
    /* A job id that begins with "-" would act as an option ("cancel -a"). */
    if (_SLIsEmpty(job_id) || _SLSkipSpace(job_id)[0] == '-') {
        _SLSetError(SL_ERR_NO_JOB_ID);
        return -1;
    }
    const SLSpoolerOps *row = current_row;
    if (spooler != 0) {
        if ((spooler & available) != spooler) {
            _SLSetError(SL_ERR_SPOOLER_UNAVAILABLE);
            return -1;
        }
        for (const SLSpoolerOps *r = _SLSpoolerTable; r->id != 0; r++) {
            if (r->id & spooler) {
                row = r;
                break;
            }
        }
    }
    /* A null printer is passed on as null; unlike in the other calls, no default name is looked
       up. */
    if (printer != NULL && !_SLPrinterNameOk(printer)) {
        _SLSetError(SL_ERR_BAD_PRINTER);
        return -1;
    }
    /* The id is judged by the rules of the row that will receive it, which may differ from the
       current spooler's. */
    int ok = job_id_ok(job_id, row->id);
    if (ok <= 0) {
        /* Only a plain "no" gets its code here; at -1 the reason is already in SLerrno and must
           not be overwritten. */
        if (ok == 0)
            _SLSetError(SL_ERR_NO_JOB_ID);
        return -1;
    }
    return row->CancelJob(job_id, printer);
}

/* The printer comes as an entry, so there is no default to fall back on: a null entry is error 14,
   an unusable name in it error 20. scope goes to the row unchecked. */
int SLGetQueue(const SLPrinterEntry *printer, int scope, SLQueueEntry **queue, int *count)
{
    if (ensure_spooler() < 0)
        return -1;
    if (printer == NULL) {
        _SLSetError(SL_ERR_BAD_PRINTER_ENTRY);
        return -1;
    }
    if (!_SLPrinterNameOk(printer->name)) {
        _SLSetError(SL_ERR_BAD_PRINTER);
        return -1;
    }
    *queue = NULL;
    *count = 0;
    return current_row->GetQueue(printer, scope, queue, count);
}

int SLGetSpoolerState(const char *printer, int function, int *state)
{
    if (ensure_spooler() < 0)
        return -1;
    /* Tested ahead of printer_name, so a wrong function number does not cost a lookup of the
       default printer. */
    if (function != SL_FUNCTION_PRINTING && function != SL_FUNCTION_QUEUING) {
        _SLSetError(SL_ERR_BAD_FUNCTION);
        return -1;
    }
    const char *name;
    if (printer_name(printer, &name) < 0)
        return -1;
    *state = 0;
    return current_row->GetSpoolerState(name, function, state);
}

int SLSetSpoolerState(const char *printer, int function, int state)
{
    if (ensure_spooler() < 0)
        return -1;
    if (function != SL_FUNCTION_PRINTING && function != SL_FUNCTION_QUEUING) {
        _SLSetError(SL_ERR_BAD_FUNCTION);
        return -1;
    }
    if (state != SL_STATE_OFF && state != SL_STATE_ON) {
        _SLSetError(SL_ERR_BAD_STATE);
        return -1;
    }
    const char *name;
    if (printer_name(printer, &name) < 0)
        return -1;
    return current_row->SetSpoolerState(name, function, state);
}

static int ensure_sysv(void)
{
    if (ensure_spooler() < 0)
        return -1;
    /* Goes by the row in use, so an implicit choice of System V passes as well, while an explicit
       choice of BSD gives error 25 even where both spoolers run. */
    if (current_row->id != SL_SPOOLER_SYSV) {
        _SLSetError(SL_ERR_NOT_SYSV);
        return -1;
    }
    return 0;
}

int SLSysVGetSpoolerOptions(SLSpoolerOptions **options)
{
    if (ensure_sysv() < 0)
        return -1;
    return _SLSysVGetSpoolerOptions(options);
}

int SLSysVSaveSpoolerOptions(const SLSpoolerOptions *options)
{
    if (ensure_sysv() < 0)
        return -1;
    return _SLSysVSaveSpoolerOptions(options);
}

int SLSysVGetPrinterOptions(const char *printer, char **text)
{
    if (ensure_sysv() < 0)
        return -1;
    const char *name;
    if (printer_name(printer, &name) < 0)
        return -1;
    return _SLSysVGetPrinterOptions(name, text);
}

int SLSysVSavePrinterOptions(const char *printer, const char *text, int all_users)
{
    if (ensure_sysv() < 0)
        return -1;
    const char *name;
    if (printer_name(printer, &name) < 0)
        return -1;
    /* Only exactly 1 saves for all users; other values, 2 or -1 for instance, count as 0. */
    return _SLSysVSavePrinterOptions(name, text, all_users == 1 ? 1 : 0);
}

const char *SLErrorString(int code)
{
    /* A few results stay valid at once, so that two calls in one
     * expression give two texts. */
    static char other[4][128];
    static unsigned next = 0;
    /* Message numbers follow the codes at a distance of 12: code 9 is message 21, and code 26 is
       message 38, just before the 39 used for unknown codes. */
    if (code >= 0 && code < SLnerr)
        return _SLText(12 + code, SLerrlist[code]);
    /* The buffers are used in turn, so the fifth unknown code overwrites the text of the first. */
    char *text = other[next++ % 4];
    snprintf(text, sizeof other[0], _SLFormat(39, "error code %d", "d"), code);
    return text;
}

void SLPerror(const char *prefix)
{
    if (prefix != NULL && prefix[0] != '\0')
        fprintf(stderr, "%s: ", prefix);
    fprintf(stderr, "%s\n", SLErrorString(SLerrno));
}

int SLGetSpoolerError(char ***lines, int *count)
{
    /* The output is handed out only while SLerrno still holds 9, so ask before another call fails
       with a different code. The lines belong to the library. In other cases the count becomes 0
       and *lines is left untouched, so go by the count. */
    if (SLerrno == SL_ERR_SPOOLER) {
        if (lines != NULL)
            *lines = _SLspooler_out_buf;
        if (count != NULL)
            *count = _SLspooler_nout;
        return _SLspooler_exit;
    }
    if (count != NULL)
        *count = 0;
    return 0;
}
