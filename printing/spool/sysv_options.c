/* The System V per-user options file ".vpqrc" and the per-printer settings
 * files under the spool directory's "settings". */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "printing/spool/spool_internal.h"

/* Reads and writes the user's ".vpqrc" and the settings files of each printer, and hands the
   results to callers in static records. Every read or write of their contents goes through
   read_locked or write_locked, which take a whole-file lock on a descriptor that the caller opens
   and closes. The printer files are opened through open_settings, which checks type and owner
   first. The getters overwrite or free what their previous call returned, so callers must not free
   it or keep it across calls. */
static SLPrinterSettings settings;
static SLSpoolerOptions options;
static char *printer_text = NULL;

static int lock_fd(int fd, short type)
{
    /* With l_start and l_len both zero and SEEK_SET, the lock runs from the first byte to the end
       of the file, however far it grows. */
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int r;
    /* F_SETLKW waits for other holders, and a signal may interrupt that wait; only EINTR is tried
       again. */
    while ((r = fcntl(fd, F_SETLKW, &fl)) < 0 && errno == EINTR)
        ;
    return r;
}

/* Reads an open file whole under a shared lock; null when empty. */
static char *read_locked(int fd)
{
    if (lock_fd(fd, F_RDLCK) < 0)
        return NULL;
    size_t len = 0, cap = 256;
    char *text = malloc(cap);
    while (text != NULL) {
        /* One byte is kept back for the terminator. With cap 256 at most 255 bytes are read, then
           len + 1 reaches cap and the buffer doubles to 512. */
        if (len + 1 >= cap) {
            char *grown = realloc(text, cap * 2);
            if (grown == NULL) {
                free(text);
                text = NULL;
                break;
            }
            text = grown;
            cap *= 2;
        }
        ssize_t got = read(fd, text + len, cap - len - 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        len += (size_t)got;
    }
    lock_fd(fd, F_UNLCK);
    if (text != NULL)
        text[len] = '\0';
    if (text != NULL && len == 0) {
        free(text);
        text = NULL;
    }
    return text;
}

/* Truncates and writes an open file under an exclusive lock, then gives it
 * mode 0644. */
static int write_locked(int fd, const char *text)
{
    if (lock_fd(fd, F_WRLCK) < 0)
        return -1;
    /* The file is emptied only once the lock is held, which is why the callers open it without
       O_TRUNC: a reader holding the shared lock never sees its text vanish. */
    int ok = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
    size_t len = strlen(text);
    for (size_t done = 0; ok && done < len;) {
        ssize_t w = write(fd, text + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            ok = 0;
        else
            done += (size_t)w;
    }
    /* The umask may have narrowed the mode asked for at creation; fchmod is not subject to it. */
    if (ok && fchmod(fd, 0644) != 0)
        ok = 0;
    lock_fd(fd, F_UNLCK);
    return ok ? 0 : -1;
}

static char *vpqrc_path(void)
{
    const char *home = getenv("HOME");
    if (home == NULL || home[0] == '\0') {
        struct passwd *pw = getpwuid(getuid());
        home = pw != NULL ? pw->pw_dir : NULL;
    }
    if (home == NULL)
        return NULL;
    /* sizeof counts the terminator too: for "/home/a" this gives 7 + 8 = 15 bytes. */
    size_t len = strlen(home) + sizeof "/.vpqrc";
    char *path = malloc(len);
    if (path != NULL)
        snprintf(path, len, "%s/.vpqrc", home);
    return path;
}

/* Appends entry to the malloc'd string *text, with a space between, or starts the string when it
   is null. If memory runs out, the old string stays as it was. */
static void join_option(char **text, const char *entry)
{
    size_t old = *text != NULL ? strlen(*text) : 0;
    /* The 2 covers the space and the terminator: "-w" joined with "-s" needs 2 + 2 + 2 = 6 bytes. */
    char *grown = realloc(*text, old + strlen(entry) + 2);
    if (grown == NULL)
        return;
    if (old == 0)
        strcpy(grown, entry);
    else
        sprintf(grown + old, " %s", entry);
    *text = grown;
}

/* Reads ".vpqrc" into the options record (opts) or the settings record. */
static void read_vpqrc(SLSpoolerOptions *opts, SLPrinterSettings *set)
{
    char *path = vpqrc_path();
    int fd = path != NULL ? open(path, O_RDONLY) : -1;
    free(path);
    if (fd < 0)
        return;
    char *text = read_locked(fd);
    close(fd);
    if (text == NULL)
        return;
    char *nl = strrchr(text, '\n');
    if (nl != NULL)
        *nl = '\0';
    char *save = NULL;
    /* Splitting at "-" leaves each piece starting with its option letter. The line -c -m -t"My
       Job" yields c, m and t"My Job", and the last one sets the title to My Job. */
    for (char *piece = strtok_r(text, "-", &save); piece != NULL; piece = strtok_r(NULL, "-", &save)) {
        size_t len = strlen(piece);
        while (len > 0 && (piece[len - 1] == ' ' || piece[len - 1] == '\t'))
            piece[--len] = '\0';
        switch (piece[0]) {
        case 'c':
            if (opts) opts->copy = 1; else set->copy = 1;
            break;
        case 'm':
            if (opts) opts->mail = 1; else set->mail = 1;
            break;
        case 'w':
            /* The settings record is given -w and -s as words in its option text, whereas the
               options record has a flag for each. */
            if (opts) opts->write = 1; else join_option(&set->options, "-w");
            break;
        case 's':
            if (opts) opts->silent = 1; else join_option(&set->options, "-s");
            break;
        case 't': {
            char *t = piece + 1;
            if (*t == '"')
                t++;
            char *q = strrchr(t, '"');
            if (q != NULL)
                *q = '\0';
            if (*t != '\0') {
                char **title = opts ? &opts->title : &set->title;
                /* A repeated -t replaces the earlier title; an empty one leaves it alone. */
                free(*title);
                *title = strdup(t);
            }
            break;
        }
        default:
            break;
        }
    }
    free(text);
}

int _SLSysVGetSpoolerOptions(SLSpoolerOptions **out)
{
    /* read_vpqrc only turns options on, so the record must be cleared first. Without a readable
       file the caller gets these defaults, and still 0. */
    options.copy = options.mail = options.write = options.silent = 0;
    free(options.title);
    options.title = NULL;
    read_vpqrc(&options, NULL);
    *out = &options;
    return 0;
}

int _SLSysVSaveSpoolerOptions(const SLSpoolerOptions *o)
{
    if (o == NULL) {
        _SLSetError(SL_ERR_SAVE_OPTIONS);
        return -1;
    }
    char *path = vpqrc_path();
    int fd = path != NULL ? open(path, O_RDWR | O_CREAT, 0666) : -1;
    free(path);
    if (fd < 0) {
        _SLSetError(SL_ERR_SAVE_OPTIONS);
        return -1;
    }
    /* Four flags take 12 characters, the title's wrapping 5, newline and terminator 2: 19 in all,
       so 32 plus the title is enough for the strcat calls below. */
    size_t len = 32 + (o->title != NULL ? strlen(o->title) : 0);
    char *line = malloc(len);
    int r = -1;
    if (line != NULL) {
        snprintf(line, len, "%s%s%s%s", o->copy ? "-c " : "", o->mail ? "-m " : "",
                 o->write ? "-w " : "", o->silent ? "-s " : "");
        if (o->title != NULL) {
            strcat(line, "-t\"");
            strcat(line, o->title);
            strcat(line, "\" ");
        }
        strcat(line, "\n");
        r = write_locked(fd, line);
        free(line);
    }
    close(fd);
    if (r < 0)
        _SLSetError(SL_ERR_SAVE_OPTIONS);
    return r;
}

/* ---- per-printer settings ---- */

static const char *real_user_name(void)
{
    /* The name lies in storage that a later getpw call may overwrite. open_settings copies it into
       its path before owner_ok looks up "lp". */
    struct passwd *pw = getpwuid(getuid());
    return pw != NULL ? pw->pw_name : NULL;
}

/* A file for all users must belong to root or lp; a personal one to the real or effective user, or
   root. */
static int owner_ok(uid_t owner, int for_all_users)
{
    if (for_all_users) {
        struct passwd *lp = getpwnam("lp");
        return owner == 0 || (lp != NULL && owner == lp->pw_uid);
    }
    return owner == getuid() || owner == geteuid() || owner == 0;
}

/* Opens a settings file without following a symbolic link; it must be a
 * regular file of the expected owner. */
static int open_settings(const char *printer, const char *file, int flags, int for_all_users)
{
    char *dir = _SLPathIn(SL_PATH_SETTINGS_DIR, printer);
    char *path = NULL;
    if (dir != NULL && file != NULL) {
        path = malloc(strlen(dir) + strlen(file) + 2);
        if (path != NULL)
            sprintf(path, "%s/%s", dir, file);
    }
    free(dir);
    if (path == NULL)
        return -1;
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    free(path);
    if (fd < 0)
        return -1;
    struct stat st;
    /* The checks use the open descriptor, so they apply to the very file that will be read or
       written, even if the path changes meanwhile. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !owner_ok(st.st_uid, for_all_users)) {
        close(fd);
        return -1;
    }
    return fd;
}

/* The saved option text of a printer (malloc'd), or null. */
static char *printer_settings_text(const char *printer)
{
    const char *user = real_user_name();
    int fd = -1;
    if (user != NULL && _SLPrinterNameOk(user))
        fd = open_settings(printer, user, O_RDONLY, 0);
    /* The default is tried only when the user's own file cannot be opened. An own file that is
       empty gives null without falling back. */
    if (fd < 0)
        fd = open_settings(printer, "defaultSettings", O_RDONLY, 1);
    if (fd < 0)
        return NULL;
    char *text = read_locked(fd);
    close(fd);
    if (text != NULL)
        text[strcspn(text, "\n")] = '\0';
    return text;
}

int _SLSysVGetPrinterOptions(const char *printer, char **text)
{
    /* The text is kept until the next call; a printer without settings gives null and still 0. */
    free(printer_text);
    printer_text = printer_settings_text(printer);
    *text = printer_text;
    return 0;
}

int _SLSysVSavePrinterOptions(const char *printer, const char *text, int all_users)
{
    const char *file;
    if (all_users) {
        /* Saving for all users is decided by the effective user, while a personal file is named
           after the real one. */
        struct passwd *pw = getpwuid(geteuid());
        if (pw == NULL || (strcmp(pw->pw_name, "root") != 0 && strcmp(pw->pw_name, "lp") != 0)) {
            _SLSetError(SL_ERR_SAVE_OPTIONS);
            return -1;
        }
        file = "defaultSettings";
    } else {
        file = real_user_name();
        if (file == NULL || !_SLPrinterNameOk(file)) {
            _SLSetError(SL_ERR_SAVE_OPTIONS);
            return -1;
        }
    }
    int fd = open_settings(printer, file, O_RDWR | O_CREAT, all_users);
    if (fd < 0) {
        _SLSetError(SL_ERR_SAVE_OPTIONS);
        return -1;
    }
    size_t len = (text != NULL ? strlen(text) : 0) + 2;
    char *line = malloc(len);
    int r = -1;
    if (line != NULL) {
        /* Null or empty text is stored as a lone newline. It reads back as an empty string, not
           null, and so still hides the printer's default settings. */
        snprintf(line, len, "%s\n", text != NULL ? text : "");
        r = write_locked(fd, line);
        free(line);
    }
    close(fd);
    if (r < 0)
        _SLSetError(SL_ERR_SAVE_OPTIONS);
    return r;
}

int _SLSysVGetPrinterSettings(const char *printer, SLPrinterSettings **out)
{
    settings.copy = settings.mail = 0;
    free(settings.title);
    free(settings.options);
    settings.title = settings.options = NULL;
    read_vpqrc(NULL, &settings);
    /* This copy is separate from printer_text, so text handed out by _SLSysVGetPrinterOptions
       stays valid. */
    char *text = printer_settings_text(printer);
    if (text != NULL) {
        char *opt = SLOptionWord("-o", text);
        if (opt != NULL) {
            /* The printer's -o word goes after any -w and -s taken from ".vpqrc". */
            join_option(&settings.options, opt);
            free(opt);
        }
        free(text);
    }
    *out = &settings;
    return 0;
}
