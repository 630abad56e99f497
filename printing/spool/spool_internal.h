/*
 * Inside the print-spooler library: the back-end table, running spooler
 * programs, argument vectors, the path table and the record helpers shared
 * by the core and the two back ends.  Not for callers of the library.
 */
#ifndef PRINTING_SPOOL_SPOOL_INTERNAL_H
#define PRINTING_SPOOL_SPOOL_INTERNAL_H

#include <stddef.h>

#include "printing/spool/spool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- job sources ---- */
#define SL_JOB_FILE 1
#define SL_JOB_FD 2
#define SL_JOB_BUFFER 3

typedef struct SLJob {
    int type;           /* SL_JOB_* */
    const char *name;   /* file-name text (SL_JOB_FILE) */
    int fd;             /* descriptor (SL_JOB_FD) */
    const void *buffer; /* SL_JOB_BUFFER */
    size_t length;      /* bytes in buffer */
} SLJob;

/* Leaves code in SLerrno: every error of the library is set here. */
void _SLSetError(int code);

/* ---- the back-end table ---- */
typedef struct SLSpoolerOps {
    int id;
    int (*FindSpooler)(void);
    int (*GetPrinterList)(SLPrinterEntry **list, int *count);
    int (*GetPrinterInfo)(const char *name, SLPrinterEntry **entry);
    int (*GetDefPrinterName)(char **name);
    int (*GetPrinterSettings)(const char *name, SLPrinterSettings **settings);
    int (*SubmitJob)(const SLJob *job, const char *printer, int copies, int copy, int mail,
                     const char *title, const char *options, char **job_id);
    int (*CancelJob)(const char *job_id, const char *printer);
    int (*GetSpoolerState)(const char *printer, int function, int *state);
    int (*SetSpoolerState)(const char *printer, int function, int state);
    int (*GetQueue)(const SLPrinterEntry *entry, int scope, SLQueueEntry **queue, int *count);
    const char *(*FindUserName)(void);
} SLSpoolerOps;

extern const SLSpoolerOps _SLSpoolerTable[];

/* Forget the probe and the chosen spooler (tests use it between cases). */
void _SLResetSpoolers(void);

/* ---- paths of spooler programs and files ---- */
enum {
    SL_PATH_LPSTAT,
    SL_PATH_LP,
    SL_PATH_CANCEL,
    SL_PATH_ENABLE,
    SL_PATH_DISABLE,
    SL_PATH_ACCEPT,
    SL_PATH_REJECT,
    SL_PATH_RSH,
    SL_PATH_LPR,
    SL_PATH_LPQ,
    SL_PATH_LPRM,
    SL_PATH_LPC,
    SL_PATH_SPOOL_DIR,
    SL_PATH_MEMBER_DIR,
    SL_PATH_INTERFACE_DIR,
    SL_PATH_CLASS_DIR,
    SL_PATH_DEFAULT_FILE,
    SL_PATH_SETTINGS_DIR,
    SL_PATH_LIBLP,
    SL_PATH_LPD_LOCK,
    SL_PATH_PRINTCAP,
    SL_PATH_COUNT
};
/* The path with the test root in front; "" when it does not fit. */
const char *_SLPath(int which);
/* The path of file <name> in directory <which>, malloc'd; null on failure. */
char *_SLPathIn(int which, const char *name);

/* ---- running spooler programs ---- */
extern char **_SLspooler_out_buf;
extern int _SLspooler_nout;
extern int _SLspooler_exit;

/* Runs argv[0] with the arguments argv (null-terminated) and collects its
 * output lines.  join_stderr: standard error goes into the output as well.
 * timeout: stop when the program stays silent for SLnet_timeout seconds and
 * kill its process group.  Returns the exit status, -1 on a time-out or an
 * internal failure. */
int _SLExec(const SLJob *job, char *const argv[], int join_stderr, int timeout,
            int *timed_out);

/* Test seam for the readers of spooler output (fuzz targets, benchmarks):
 * while set, _SLExec starts no program but hands argv to the seam, which
 * gives the bytes the program would print (*output, *length; the seam keeps
 * them) and returns its exit status.  Set only by tests. */
typedef int (*SLExecSeam)(char *const argv[], const char **output, size_t *length);
extern SLExecSeam _SLExecSeam;

/* Growable argument vector; a failed allocation marks it broken. */
typedef struct SLArgv {
    char **v;
    int n;
    int cap;
    int broken;
} SLArgv;
void _SLArgvInit(SLArgv *a);
void _SLArgvAdd(SLArgv *a, const char *word);
void _SLArgvAddGlued(SLArgv *a, const char *option, const char *value);
/* Split text into words at blanks and tabs; a stretch between double quotes
 * belongs to the current word without its quotes.  With as_files, a relative
 * word beginning with "-" gets "./" in front; without, a backslash before a
 * double quote or backslash makes that character an ordinary one. */
void _SLArgvAddWords(SLArgv *a, const char *text, int as_files);
void _SLArgvFree(SLArgv *a);
/* The argument vector as one line with each word quoted for a shell. */
char *_SLQuoteArgv(char *const argv[]);
/* text quoted for a shell: between single quotes, ' written as '\''. */
char *_SLShellQuote(const char *text);

/* ---- records ---- */
void _SLAddPrinter(SLPrinterEntry *entry, SLPrinterEntry **list, int *count);
void _SLInitPentry(SLPrinterEntry *entry);
void _SLInitPlist(SLPrinterEntry **list, int *count);
SLQueueEntry *_SLAddQueue(SLQueueEntry **queue, int *count);
void _SLFreeQueueEntry(SLQueueEntry *entry);
void _SLInitQueue(SLQueueEntry **queue, int *count);
void _SLSortPrinters(SLPrinterEntry *list, int count);

/* ---- text helpers ---- */
const char *_SLSkipSpace(const char *text);
int _SLIsEmpty(const char *text);
char *_SLStrdup(const char *text); /* null for null */
/* A printer name that may go to a spooler program or into a path. */
int _SLPrinterNameOk(const char *name);
/* Reads the first line of a file (at most 1023 characters, the newline
 * dropped) into a malloc'd text; null when it cannot be read or is empty. */
char *_SLReadFirstLine(const char *path);
/* Splits a line into words at runs of blanks and tabs; returns the count,
 * the words point into the copy stored in *storage (free it). */
int _SLSplitWords(const char *line, char ***words, char **storage);
/* The message-catalog text of catalog number n. */
const char *_SLText(int n, const char *fallback);
/* The message-catalog text n used as a printf format: the catalog's text
 * when its conversions fit the arguments (kinds as for OkCheckedFormat,
 * okds/okformat.h), else the built-in format. */
const char *_SLFormat(int n, const char *builtin, const char *kinds);

/* ---- System V helpers visible to tests ---- */
/* Whether id may go to cancel as a request id: a printer or class name,
 * "-" and a number, and not itself the name of a printer or class.  1 when
 * it may, 0 when it is no request id, -1 (error 9) when the scheduler did
 * not answer. */
int _SLSysVJobIdOk(const char *id);
time_t _SLSysVDateToTime(const char *text);

/* ---- back ends ---- */
int _SLBsdFindSpooler(void);
int _SLBsdGetPrinterList(SLPrinterEntry **list, int *count);
int _SLBsdGetPrinterInfo(const char *name, SLPrinterEntry **entry);
int _SLBsdGetDefPrinterName(char **name);
int _SLBsdGetPrinterSettings(const char *name, SLPrinterSettings **settings);
int _SLBsdSubmitJob(const SLJob *job, const char *printer, int copies, int copy, int mail,
                    const char *title, const char *options, char **job_id);
int _SLBsdCancelJob(const char *job_id, const char *printer);
/* Whether id may go to lprm as a job number: a decimal number that is not
 * also the name of a printer in the capability file (1 or 0). */
int _SLBsdJobIdOk(const char *id);
int _SLBsdGetSpoolerState(const char *printer, int function, int *state);
int _SLBsdSetSpoolerState(const char *printer, int function, int state);
int _SLBsdGetQueue(const SLPrinterEntry *entry, int scope, SLQueueEntry **queue, int *count);
const char *_SLBsdFindUserName(void);

int _SLSysVFindSpooler(void);
int _SLSysVGetPrinterList(SLPrinterEntry **list, int *count);
int _SLSysVGetPrinterInfo(const char *name, SLPrinterEntry **entry);
int _SLSysVGetDefPrinterName(char **name);
int _SLSysVGetPrinterSettings(const char *name, SLPrinterSettings **settings);
int _SLSysVSubmitJob(const SLJob *job, const char *printer, int copies, int copy, int mail,
                     const char *title, const char *options, char **job_id);
int _SLSysVCancelJob(const char *job_id, const char *printer);
int _SLSysVGetSpoolerState(const char *printer, int function, int *state);
int _SLSysVSetSpoolerState(const char *printer, int function, int state);
int _SLSysVGetQueue(const SLPrinterEntry *entry, int scope, SLQueueEntry **queue, int *count);
const char *_SLSysVFindUserName(void);
int _SLSysVGetSpoolerOptions(SLSpoolerOptions **options);
int _SLSysVSaveSpoolerOptions(const SLSpoolerOptions *options);
int _SLSysVGetPrinterOptions(const char *printer, char **text);
int _SLSysVSavePrinterOptions(const char *printer, const char *text, int all_users);

#ifdef __cplusplus
}
#endif

#endif
