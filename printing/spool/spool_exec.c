/* Running one spooler program and collecting its output lines. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "printing/spool/spool_internal.h"

/* Starts one spooler program, feeds it a job from a buffer or descriptor, and gathers what it
   prints as an array of separate strings. _SLExec clears the previous result, forks, then moves
   input and output through pipes in one poll loop; take_output cuts the bytes into lines and
   add_line stores them. The lines, their count and the exit status stay in globals until the next
   call, which frees them, so a caller must copy what it wants to keep. That shared state allows
   one run at a time. */
extern char **environ;

char **_SLspooler_out_buf = NULL;
int _SLspooler_nout = 0;
int _SLspooler_exit = 0;

/* Longest piece of output kept as one line; longer lines come in pieces. */
#define SL_LINE_MAX 1023

static int out_cap = 0;

static void free_output(void)
{
    for (int i = 0; i < _SLspooler_nout; i++)
        free(_SLspooler_out_buf[i]);
    free(_SLspooler_out_buf);
    _SLspooler_out_buf = NULL;
    _SLspooler_nout = 0;
    out_cap = 0;
}

/* Takes len bytes that need no terminator and stores a terminated copy. Room doubles from 16, so
   the 17th line grows the array to 32. When an allocation fails the line is dropped, and the count
   and earlier lines stay valid. */
static void add_line(const char *text, size_t len)
{
    if (_SLspooler_nout == out_cap) {
        int cap = out_cap ? out_cap * 2 : 16;
        char **grown = realloc(_SLspooler_out_buf, (size_t)cap * sizeof *grown);
        if (grown == NULL)
            return;
        _SLspooler_out_buf = grown;
        out_cap = cap;
    }
    char *copy = malloc(len + 1);
    if (copy == NULL)
        return;
    memcpy(copy, text, len);
    copy[len] = '\0';
    _SLspooler_out_buf[_SLspooler_nout++] = copy;
}

/* The caller's environment with the spooler's locale and message settings. */
static char **child_environment(void)
{
    static char *const ours[] = {"LANG=C", "LC_ALL=C", "MSGVERB=label:text:action"};
    size_t n = 0;
    for (char **e = environ; e != NULL && *e != NULL; e++)
        n++;
    /* Room for every inherited entry, our three and the closing null. Only this array is
       allocated; the strings still belong to environ, so the caller frees the array alone. */
    char **env = malloc((n + 4) * sizeof *env);
    if (env == NULL)
        return NULL;
    size_t k = 0;
    for (char **e = environ; e != NULL && *e != NULL; e++) {
        /* Old settings are left out first, since a duplicate name would leave it to the program
           which value wins. The "=" in each prefix keeps names such as LANGUAGE from matching. */
        if (strncmp(*e, "LANG=", 5) == 0 || strncmp(*e, "LC_ALL=", 7) == 0 ||
            strncmp(*e, "MSGVERB=", 8) == 0)
            continue;
        env[k++] = *e;
    }
    for (size_t i = 0; i < 3; i++)
        env[k++] = ours[i];
    env[k] = NULL;
    return env;
}

SLExecSeam _SLExecSeam = NULL;

/* Splits output bytes into lines: at each newline, and into pieces of
 * SL_LINE_MAX characters; line holds the unfinished line of *llen bytes. */
static void take_output(const char *chunk, size_t n, char *line, size_t *llen)
{
    for (size_t i = 0; i < n; i++) {
        if (chunk[i] == '\n') {
            add_line(line, *llen);
            *llen = 0;
        } else {
            line[(*llen)++] = chunk[i];
            /* Flushing at 1023 bytes keeps the write index inside the callers' arrays of 1024. An
               unfinished piece stays in line between calls, so a line may span several reads. */
            if (*llen == SL_LINE_MAX) {
                add_line(line, *llen);
                *llen = 0;
            }
        }
    }
}

/* Gives callers something to show when a program fails without a word. Any collected line, even an
   empty one, suppresses the three texts. */
static void failure_lines(int status)
{
    if (status != 0 && _SLspooler_nout == 0) {
        static const char *const fallback[3] = {"Spooler command execution error.",
                                                "Filenames or other input data may",
                                                "be improperly specified."};
        for (int i = 0; i < 3; i++) {
            const char *text = _SLText(i + 1, fallback[i]);
            add_line(text, strlen(text));
        }
    }
}

int _SLExec(const SLJob *job, char *const argv[], int join_stderr, int timeout, int *timed_out)
{
    /* -1 marks an end that is not open, which lets the cleanup at out close exactly what remains
       on every path. */
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    int status = -1, did_time_out = 0;

    free_output();
    if (timed_out != NULL)
        *timed_out = 0;
    if (argv == NULL || argv[0] == NULL)
        return _SLspooler_exit = -1;

    /* The seam's bytes take the same route through take_output and failure_lines as real output,
       but the job is not used and no time-out is reported. */
    if (_SLExecSeam != NULL) {
        const char *text = NULL;
        size_t len = 0, llen = 0;
        char line[SL_LINE_MAX + 1];
        status = _SLExecSeam(argv, &text, &len);
        take_output(text != NULL ? text : "", text != NULL ? len : 0, line, &llen);
        if (llen > 0)
            add_line(line, llen);
        failure_lines(status);
        return _SLspooler_exit = status;
    }

    if (SLdebug) {
        if (job == NULL || job->type == SL_JOB_FILE)
            fputs(_SLText(4, "morvil Debug: _SLExec filename job\n"), stderr);
        else if (job->type == SL_JOB_FD)
            fputs(_SLText(5, "morvil Debug: _SLExec fd job\n"), stderr);
        else
            fputs(_SLText(6, "morvil Debug: _SLExec buffer job\n"), stderr);
        char *line = _SLQuoteArgv(argv);
        fprintf(stderr, _SLFormat(7, "morvil Debug: _SLExec command \"%s\"\n", "s"), line ? line : argv[0]);
        free(line);
    }

    char **env = child_environment();
    if (env == NULL)
        return _SLspooler_exit = -1;

    int buffer_job = job != NULL && job->type == SL_JOB_BUFFER;
    struct sigaction dfl, old_chld, ign, old_pipe;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    /* If the caller ignored SIGCHLD, the kernel would reap the child itself and waitpid could not
       deliver its status. The old action returns at out. */
    sigaction(SIGCHLD, &dfl, &old_chld);
    /* A spooler that exits before reading all of a buffer must not kill
     * the caller with SIGPIPE. */
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old_pipe);

    if ((buffer_job && pipe(in_pipe) < 0) || pipe(out_pipe) < 0) {
        fprintf(stderr, _SLFormat(9, "morvil INTERNAL ERROR: _SLExec pipe failed (errno=%d)\n", "d"), errno);
        goto out;
    }

    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, _SLFormat(10, "morvil INTERNAL ERROR: _SLExec fork failed (errno=%d)\n", "d"), errno);
        goto out;
    }
    if (pid == 0) {
        /* A group of its own lets kill(-pid) reach helpers the program starts without touching the
           caller's group. */
        setpgid(0, 0);
        /* An ignored signal stays ignored across execve, so the program would otherwise inherit
           the parent's SIG_IGN. */
        sigaction(SIGPIPE, &dfl, NULL);
        if (job != NULL && job->type == SL_JOB_FD) {
            if (job->fd != 0 && dup2(job->fd, 0) < 0)
                _exit(1);
        } else if (buffer_job) {
            if (dup2(in_pipe[0], 0) < 0)
                _exit(1);
            /* The child's copy of the write end must go, or the program would hold its own input
               open and never see end of file. */
            close(in_pipe[0]);
            close(in_pipe[1]);
        }
        if (dup2(out_pipe[1], 1) < 0 || (join_stderr && dup2(out_pipe[1], 2) < 0))
            _exit(1);
        close(out_pipe[0]);
        close(out_pipe[1]);
        /* No shell and no PATH search: argv[0] must be a usable path, and the arguments arrive as
           they are. If execve fails, _exit ends the child with status 1 without flushing stdio
           buffers copied from the parent. */
        execve(argv[0], argv, env);
        _exit(1);
    }
    setpgid(pid, pid); /* also here, so that a kill right away reaches the group */

    /* While the parent held this write end, read could never report end of file. */
    close(out_pipe[1]);
    out_pipe[1] = -1;
    int wfd = -1;
    const unsigned char *wbuf = NULL;
    size_t wleft = 0;
    if (buffer_job) {
        close(in_pipe[0]);
        in_pipe[0] = -1;
        wfd = in_pipe[1];
        wbuf = job->buffer;
        wleft = job->length;
        /* POLLOUT promises only some room, so a blocking write of a large piece could still stall.
           Now it writes what fits or gives EAGAIN, and the loop polls again. */
        fcntl(wfd, F_SETFL, fcntl(wfd, F_GETFL) | O_NONBLOCK);
        /* An empty buffer is closed at once, so the program reads end of file straight away. */
        if (wleft == 0) {
            close(wfd);
            in_pipe[1] = wfd = -1;
        }
    }

    /* Read and write at once, so that a chatty spooler never blocks on its
     * output while we block on its input. */
    char line[SL_LINE_MAX + 1];
    size_t llen = 0;
    int rfd = out_pipe[0];
    while (rfd >= 0 || wfd >= 0) {
        struct pollfd pf[2];
        int np = 0, ri = -1, wi = -1;
        if (rfd >= 0) {
            pf[np].fd = rfd;
            pf[np].events = POLLIN;
            ri = np++;
        }
        if (wfd >= 0) {
            pf[np].fd = wfd;
            pf[np].events = POLLOUT;
            wi = np++;
        }
        /* The limit is in milliseconds and starts anew with each poll, so it measures silence and
           not total run time; accepted input also counts as activity. Without timeout the wait is
           unlimited. */
        int r = poll(pf, (nfds_t)np, timeout ? SLnet_timeout * 1000 : -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            /* Silent for too long (or the wait failed): stop reading. */
            did_time_out = timeout;
            break;
        }
        if (wi >= 0 && pf[wi].revents != 0) {
            ssize_t w = write(wfd, wbuf, wleft > 65536 ? 65536 : wleft);
            if (w > 0) {
                wbuf += w;
                wleft -= (size_t)w;
            }
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || wleft == 0) {
                /* EPIPE: the spooler stopped reading; that is the end. */
                close(wfd);
                in_pipe[1] = wfd = -1;
            }
        }
        if (ri >= 0 && pf[ri].revents != 0) {
            char chunk[4096];
            ssize_t got = read(rfd, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            /* End of output comes once every holder of the write end has closed it, helpers
               included. The loop goes on while input is still to be written; out closes the
               descriptor itself. */
            if (got <= 0) {
                rfd = -1;
                continue;
            }
            take_output(chunk, (size_t)got, line, &llen);
        }
    }
    if (llen > 0)
        add_line(line, llen); /* a last line without a newline keeps all it has */

    if (did_time_out) {
        if (SLdebug)
            fprintf(stderr, _SLFormat(8, "morvil Debug: _SLExec timeout - killing pid %d\n", "d"), (int)pid);
        /* The negative pid addresses the whole process group. This must precede waitpid, which
           would otherwise wait for a program that may never end. */
        kill(-pid, SIGKILL);
    }
    if (wfd >= 0) {
        close(wfd);
        in_pipe[1] = -1;
    }

    int wst;
    pid_t w;
    while ((w = waitpid(pid, &wst, 0)) < 0 && errno == EINTR)
        ;
    if (w < 0 || did_time_out)
        status = -1;
    else if (WIFEXITED(wst))
        status = WEXITSTATUS(wst);
    else if (WIFSIGNALED(wst))
        status = 128 + WTERMSIG(wst);
    if (timed_out != NULL)
        *timed_out = did_time_out;

/* Pipe and fork failures arrive here with status still -1, so they also restore both signal
   actions and leave the three fallback lines. */
out:
    for (int i = 0; i < 2; i++) {
        if (in_pipe[i] >= 0)
            close(in_pipe[i]);
        if (out_pipe[i] >= 0)
            close(out_pipe[i]);
    }
    sigaction(SIGPIPE, &old_pipe, NULL);
    sigaction(SIGCHLD, &old_chld, NULL);
    free(env);
    _SLspooler_exit = status;
    failure_lines(status);
    return status;
}
