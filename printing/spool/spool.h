/*
 * Print-spooler library.
 *
 * One interface to the two print spoolers of the workstation: the BSD spooler
 * (lpr, lpq, lprm, lpc, the printer capability file) and the System V spooler
 * (lp, lpstat, cancel, the state programs, the spool directory).  The library
 * lists printers, describes one printer, names the default printer, submits
 * files, descriptors and memory buffers as print jobs, lists and cancels jobs,
 * reads and sets whether a printer prints and accepts jobs, and keeps the
 * per-user and per-printer option settings of the System V spooler.
 *
 * Calls return 0 for success and -1 for failure (submissions: the job record
 * or null) and leave the reason in SLerrno (0 to 26); SLErrorString turns it
 * into text.  Results (printer lists, entries, queues, settings, the job
 * record) are owned by the library and stay valid until the next call of the
 * same kind.  The library is not thread-safe: call it from one thread.
 *
 * Spooler programs are started directly with an argument vector (never
 * through a shell), with LANG=C and LC_ALL=C in their environment; the rest
 * of the caller's environment (CUPS_SERVER, for example) passes through.
 *
 * Program paths and spool-file locations: the library uses the fixed paths
 * of the spooler programs and files (for example "/usr/bin/lp" and
 * "/var/spool/lp/member"); when the environment variable KESTRIN_SPOOL_ROOT
 * is set and not empty, every one of those paths is looked for below that
 * directory instead ("$KESTRIN_SPOOL_ROOT/usr/bin/lp").  It is a test hook:
 * read at each use, so tests may change it between calls, and ignored in a
 * set-id process.
 */
#ifndef PRINTING_SPOOL_SPOOL_H
#define PRINTING_SPOOL_SPOOL_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spooler ids, also the bits of the availability mask. */
#define SL_SPOOLER_NONE 0
#define SL_SPOOLER_BSD 1
#define SL_SPOOLER_SYSV 2

/* SLPrinterEntry flags. */
#define SL_PRINTER_DEFAULT 0x80000000u /* the default printer */
#define SL_PRINTER_CLASS 0x40000000u   /* a printer class */
#define SL_PRINTER_REMOTE 0x20000000u  /* a printer on another host */

/* SLQueueEntry flags. */
#define SL_QUEUE_LOCAL 0x80000000u /* the entry came from the local spooler */

/* Functions and states of SLGetSpoolerState / SLSetSpoolerState. */
#define SL_FUNCTION_PRINTING 0
#define SL_FUNCTION_QUEUING 1
#define SL_STATE_OFF 0
#define SL_STATE_ON 1

/* Scope of SLGetQueue for a remote printer: the local spool only, the
 * remote host only, or both merged.  Local printers ignore it. */
#define SL_SCOPE_LOCAL 1
#define SL_SCOPE_REMOTE 2
#define SL_SCOPE_ALL 3

/* Error codes (SLerrno). */
#define SL_ERR_NONE 0
#define SL_ERR_FIND_SPOOLERS 1
#define SL_ERR_NONE_AS_DEFAULT 2
#define SL_ERR_NO_SPOOLERS 3
#define SL_ERR_SPOOLER_UNAVAILABLE 4
#define SL_ERR_BAD_FILENAME 5
#define SL_ERR_BAD_COPIES 6
#define SL_ERR_BAD_COPY_FLAG 7
#define SL_ERR_NO_DEFAULT 8
#define SL_ERR_SPOOLER 9
#define SL_ERR_NO_JOB_ID 10
#define SL_ERR_BAD_FUNCTION 11
#define SL_ERR_BAD_STATE 12
#define SL_ERR_NO_STATE 13
#define SL_ERR_BAD_PRINTER_ENTRY 14
#define SL_ERR_REMOTE 15
#define SL_ERR_NOT_ROOT 16
#define SL_ERR_BAD_MAIL_FLAG 17
#define SL_ERR_BAD_FD 18
#define SL_ERR_BAD_BUFFER 19
#define SL_ERR_BAD_PRINTER 20
#define SL_ERR_BAD_CLASS_MEMBER 21
#define SL_ERR_TEMPFILE 22
#define SL_ERR_SOCKET 23
#define SL_ERR_NO_FAST_SUBMIT 24
#define SL_ERR_NOT_SYSV 25
#define SL_ERR_SAVE_OPTIONS 26

/* One printer or printer class; every text may be null. */
typedef struct SLPrinterEntry {
    char *name;           /* printer (or class) name */
    char *description;    /* free description */
    char *type;           /* printer type, "Unknown" when none is known */
    char *device;         /* device file; null for a remote printer */
    uint32_t flags;       /* SL_PRINTER_* */
    char *remote_host;    /* host of a remote printer */
    char *remote_printer; /* printer name on that host */
    char *network_type;   /* protocol of a remote printer ("bsd", "oldxel", ...) */
} SLPrinterEntry;

/* What a submission returns (one record, overwritten by the next one). */
typedef struct SLJobInfo {
    int spooler;    /* current spooler id, 0 when it was chosen implicitly */
    char *printer;  /* printer the job went to */
    char *file;     /* the file-name text, or "Standard Input" */
    char *user;     /* submitting user */
    char *job_id;   /* the spooler's job id, null when it reported none */
    time_t time;    /* submit time, seconds set to 0 */
} SLJobInfo;

/* One job in a queue. */
typedef struct SLQueueEntry {
    char *job_id;
    char *owner;
    char *title; /* title or file, null when the listing gives none */
    int size;    /* bytes */
    uint32_t flags; /* SL_QUEUE_LOCAL */
    time_t time; /* seconds since the epoch, 0 when the listing gives none */
} SLQueueEntry;

/* Settings of one printer for a submission. */
typedef struct SLPrinterSettings {
    int copy;
    int mail;
    char *title;
    char *options;
} SLPrinterSettings;

/* The per-user options of the System V spooler. */
typedef struct SLSpoolerOptions {
    int copy;
    int mail;
    int write;  /* console message when done */
    int silent;
    char *title;
} SLSpoolerOptions;

extern int SLerrno;               /* last error code, 0 to 26 */
extern const char *SLerrlist[];   /* the built-in error texts */
extern const int SLnerr;          /* 27 */
extern int SLnet_timeout;         /* seconds a timed command may stay silent (20) */
extern int SLdebug;               /* non-zero: "morvil Debug: " lines on stderr */

/* Choosing the spooler. */
int SLSetSpooler(int id);
int SLGetSpooler(int *current, int *available);

/* Printers. */
int SLGetPrinterList(SLPrinterEntry **list, int *count);
int SLGetPrinterInfo(const char *printer, SLPrinterEntry **entry);
int SLGetDefPrinterName(char **name);
int SLGetPrinterSettings(const char *printer, SLPrinterSettings **settings);

/* Jobs.  The file-name text holds one or more names separated by blanks
 * (a stretch between double quotes belongs to one name); the option text
 * holds the spooler's option words the same way, where in addition a
 * backslash makes the double quote or backslash after it an ordinary
 * character (SLOptionWord writes a word so). */
SLJobInfo *SLSubmitJob(const char *files, const char *printer, int copies, int copy,
                       int mail, const char *title, const char *options);
SLJobInfo *SLSubmitJobFd(int fd, const char *printer, int copies, int copy, int mail,
                         const char *title, const char *options);
SLJobInfo *SLSubmitJobBuf(const void *buffer, int length, const char *printer, int copies,
                          int copy, int mail, const char *title, const char *options);
SLJobInfo *SLSubmitJobSimple(const char *files);
/* The option word for an option text: option (such as "-o") followed by
 * text between double quotes, each double quote and backslash of text with
 * a backslash in front, so that the word reaches the spooler program as
 * option and text exactly.  Malloc'd (the caller frees it); null when out
 * of memory. */
char *SLOptionWord(const char *option, const char *text);
int SLCancelJob(const char *job_id, int spooler, const char *printer);
int SLGetQueue(const SLPrinterEntry *printer, int scope, SLQueueEntry **queue, int *count);

/* Printer states: function SL_FUNCTION_*, state SL_STATE_*. */
int SLGetSpoolerState(const char *printer, int function, int *state);
int SLSetSpoolerState(const char *printer, int function, int state);

/* System V spooler only. */
int SLSysVGetSpoolerOptions(SLSpoolerOptions **options);
int SLSysVSaveSpoolerOptions(const SLSpoolerOptions *options);
int SLSysVGetPrinterOptions(const char *printer, char **text);
int SLSysVSavePrinterOptions(const char *printer, const char *text, int all_users);

/* Errors. */
const char *SLErrorString(int code);
void SLPerror(const char *prefix);
/* After error 9: the failed command's output lines; returns its exit status. */
int SLGetSpoolerError(char ***lines, int *count);

#ifdef __cplusplus
}
#endif

#endif
