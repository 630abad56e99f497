/* Printer option panels: separate X programs that a printer's interface
 * package installs.  They are started detached in a session of their own,
 * report the chosen options on their standard output, and their top-level
 * window is tracked so that it can be raised again and follow the
 * application's window when that is iconified and restored. */
#include "printing/printbox_private.h"

#include <X11/Xatom.h>

#include <assert.h>
#include <errno.h>
#include <pwd.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#define PANEL_DIR "/var/spool/lp/gui_interface"
#define RESOURCE_DIR "/var/spool/lp/app-defaults"
#define READ_MAX 10240

/* The string literal is true in any condition; it is there to show up in the message of a failed
   assertion. */
#define PANEL_ASSERT(cond) assert((cond) && "PrintOptionPanel")

/* Filled by userOfProcess() on first use and kept from then on. */
static char *processUser = NULL;
static Atom wmStateAtom = None;

/* The spool root of the spooler library: KESTRIN_SPOOL_ROOT, a test hook,
 * puts the panel and resource directories below another directory. */
static const char *spoolRoot(void)
{
    const char *root = secure_getenv("KESTRIN_SPOOL_ROOT");
    return root != NULL ? root : "";
}

/* The name becomes one component of the program path and of the resource directory, so "/", "."
   and ".." are refused. "%" is refused because the name also goes into XUSERFILESEARCHPATH, where
   Xt expands "%" sequences. */
Boolean _PuiPanelNameOk(const char *printer)
{
    return printer != NULL && printer[0] != '\0' && strcmp(printer, ".") != 0 &&
           strcmp(printer, "..") != 0 && strchr(printer, '/') == NULL && strchr(printer, '%') == NULL;
}

char *_PuiOptionPanelPath(const char *printer)
{
    if (!_PuiPanelNameOk(printer))
        return NULL;
    const char *root = spoolRoot();
    /* Each sizeof counts a terminator, so the sum is slightly generous. For "lp1" with an empty
       root it is 0 + 28 + 3 + 10 = 41 bytes, while "/var/spool/lp/gui_interface/ELF/lp1.gui" takes
       40 with its terminator. */
    size_t len = strlen(root) + sizeof PANEL_DIR + strlen(printer) + sizeof "/ELF/.gui";
    char *path = malloc(len);
    if (path != NULL)
        snprintf(path, len, "%s%s/ELF/%s.gui", root, PANEL_DIR, printer);
    return path;
}

Boolean _PuiOptionPanelExists(const char *printer)
{
    char *path = _PuiOptionPanelPath(printer);
    Boolean ok = path != NULL && access(path, R_OK | X_OK) == 0;
    free(path);
    return ok;
}

/* The first non-empty source wins: the hook, the password entry, then a made-up name such as
   "uid1000". The result belongs to the cache and must not be freed. If the copy fails, the caller
   gets "" and the next call tries again. */
static const char *userOfProcess(void)
{
    if (processUser == NULL) {
        const char *hook = secure_getenv("KESTRIN_PRINT_USER"); /* test hook, as the box's */
        struct passwd *pw = getpwuid(getuid());
        char buf[32];
        if (hook != NULL && hook[0] != '\0') {
            processUser = strdup(hook);
        } else if (pw != NULL) {
            processUser = strdup(pw->pw_name);
        } else {
            snprintf(buf, sizeof buf, "uid%u", (unsigned)getuid());
            processUser = strdup(buf);
        }
    }
    return processUser != NULL ? processUser : "";
}

/* Makes the record but starts nothing; _PuiOptionPanelExec() does that. NULL means the printer has
   no usable panel program. The record is released with _PuiOptionPanelDestroy(). */
PuiOptionPanel *_PuiOptionPanelCreate(Widget parent, const char *printer, Boolean follow_iconify)
{
    assert(parent != NULL && "parent != NULL");
    assert(printer != NULL && "printerName != NULL");
    char *program = _PuiOptionPanelPath(printer);
    if (program == NULL || access(program, R_OK | X_OK) != 0) {
        free(program);
        return NULL;
    }
    PuiOptionPanel *panel = (PuiOptionPanel *)XtCalloc(1, sizeof *panel);
    panel->printer = XtNewString(printer);
    /* The record takes over the path, which came from malloc() and so goes back with free(),
       whereas the printer name and the record itself go back with XtFree(). */
    panel->program = program;
    panel->parent = parent;
    panel->screen = XtScreen(parent);
    /* XtCalloc() leaves zeros, but 0 is a valid descriptor, so "none" has to be set as -1. */
    panel->fd = -1;
    panel->pty = -1;
    panel->pidfd = -1;
    /* The nearest shell at or above the parent is the window whose iconifying the panel follows. */
    Widget shell = parent;
    while (shell != NULL && !XtIsShell(shell))
        shell = XtParent(shell);
    panel->shell = shell != NULL ? shell : parent;
    panel->follow_iconify = follow_iconify ? 1 : 0;
    return panel;
}

/* A later call for the same slot replaces the earlier procedure; a null one silences the slot.
   Slots outside 0 to 3 are ignored. */
void _PuiOptionPanelSetCallback(PuiOptionPanel *panel, int slot, PuiOptionPanelProc proc,
                                XtPointer client)
{
    PANEL_ASSERT(panel != NULL);
    if (slot < 0 || slot > 3)
        return;
    panel->procs[slot] = proc;
    panel->clients[slot] = client;
}

/* Runs the procedure of a slot, if set. The callback structure lives on this stack and options
   belongs to the caller, so a procedure must copy what it wants to keep. The panel is not touched
   after the procedure returns. */
static void call(PuiOptionPanel *panel, int slot, int reason, int error, Window window, char *options)
{
    if (panel->procs[slot] == NULL)
        return;
    PuiOptionPanelCallbackStruct cbs;
    cbs.reason = reason;
    cbs.error_code = error;
    cbs.window = window;
    cbs.options = options;
    panel->procs[slot](panel, panel->clients[slot], &cbs);
}

/* The failure paths of _PuiOptionPanelExec() go on using the panel after this, so an error
   procedure must not destroy it. */
static void callError(PuiOptionPanel *panel, int error)
{
    call(panel, PUI_PANEL_ERROR, 1, error, 0, NULL);
}

static void callExit(PuiOptionPanel *panel)
{
    call(panel, PUI_PANEL_EXIT, 4, 0, 0, NULL);
}

/* ---- window state ---- */

/* The panel keeps its display and screen: its parent may be gone before
 * the panel record (children are destroyed first). */
static Display *panelDisplay(PuiOptionPanel *panel)
{
    return DisplayOfScreen(panel->screen);
}

/* The root-window widget of the panel's screen while it exists. */
static Widget rootWidget(PuiOptionPanel *panel)
{
    Screen *s = panel->screen;
    Widget w = XtWindowToWidget(DisplayOfScreen(s), RootWindowOfScreen(s));
    /* NULL and a widget of another class both count as no root widget, and the callers then skip
       removing the handler. */
    return w != NULL && XtClass(w) == puiRootWinWidgetClass ? w : NULL;
}

/* The first 32-bit value of the window's "WM_STATE"; -1 when unknown. */
static long wmState(Display *dpy, Window w)
{
    if (wmStateAtom == None)
        wmStateAtom = XInternAtom(dpy, "WM_STATE", True);
    if (wmStateAtom == None)
        return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    long state = -1;
    if (XGetWindowProperty(dpy, w, wmStateAtom, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != NULL && count > 0 && format == 32)
        state = ((long *)(void *)data)[0];
    if (data != NULL)
        XFree(data);
    return state;
}

/* Looks for the window carrying WM_STATE below w: first among all direct children, then inside
   each of them. Gives 0 when none is found; the depth limit of 16 bounds the recursion. Each child
   list from XQueryTree() is released here. */
static Window searchClient(Display *dpy, Window w, int depth)
{
    Window root, parent, *children = NULL, found = 0;
    unsigned int n = 0;
    if (depth > 16 || !XQueryTree(dpy, w, &root, &parent, &children, &n))
        return 0;
    for (unsigned int i = 0; i < n && found == 0; i++)
        if (wmState(dpy, children[i]) >= 0)
            found = children[i];
    for (unsigned int i = 0; i < n && found == 0; i++)
        found = searchClient(dpy, children[i], depth + 1);
    if (children != NULL)
        XFree(children);
    return found;
}

/* A window manager may wrap a client in a frame, and then the frame is what gets mapped on the
   root. This goes from such a frame to the client inside, or gives w back when w has the state
   itself or nothing better is found. */
static Window clientWindow(Display *dpy, Window w)
{
    if (wmStateAtom == None)
        wmStateAtom = XInternAtom(dpy, "WM_STATE", True);
    if (wmStateAtom == None || wmState(dpy, w) >= 0)
        return w;
    Window c = searchClient(dpy, w, 0);
    return c != 0 ? c : w;
}

/* Tries the resource name, then the window title, then the icon name; one exact match is enough.
   The program is started with the printer's name as argv[0], which an Xt program normally takes as
   its resource name. */
static Boolean namesPrinter(Display *dpy, Window w, const char *printer)
{
    Boolean match = False;
    XClassHint hint = {NULL, NULL};
    if (XGetClassHint(dpy, w, &hint)) {
        match = hint.res_name != NULL && strcmp(hint.res_name, printer) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    char *name = NULL;
    if (!match && XFetchName(dpy, w, &name) && name != NULL)
        match = strcmp(name, printer) == 0;
    if (name != NULL)
        XFree(name);
    name = NULL;
    if (!match && XGetIconName(dpy, w, &name) && name != NULL)
        match = strcmp(name, printer) == 0;
    if (name != NULL)
        XFree(name);
    return match;
}

/* Windows of other clients may go away at any time: requests about them
 * run with X errors ignored. */
static int xerror_seen;
/* There is one slot for the outer handler, so trapErrors() and untrapErrors() must come in pairs
   and must not be nested. */
static XErrorHandler outer_handler;

static int ignoreError(Display *dpy, XErrorEvent *e)
{
    (void)dpy;
    (void)e;
    xerror_seen = 1;
    return 0;
}

static void trapErrors(Display *dpy)
{
    /* Lets errors of earlier requests reach the outer handler before the trap is set. */
    XSync(dpy, False);
    xerror_seen = 0;
    outer_handler = XSetErrorHandler(ignoreError);
}

static void untrapErrors(Display *dpy)
{
    /* Waits until the errors of the trapped requests have come in. Without it they could reach the
       outer handler later, and xerror_seen would not be final yet. */
    XSync(dpy, False);
    XSetErrorHandler(outer_handler);
}

static void iconifyHandler(Widget w, XtPointer client, XEvent *event, Boolean *cont);

/* Sees the windows mapped on the root and picks the first one that bears the printer's name. Menus
   and other override-redirect windows are passed over. Once the window is found the handler
   removes itself, so there is one window callback for each search. */
static void trackHandler(Widget w, XtPointer client, XEvent *event, Boolean *cont)
{
    (void)w;
    (void)cont;
    PuiOptionPanel *panel = (PuiOptionPanel *)client;
    if (!panel->waiting || event->type != MapNotify || event->xmap.override_redirect)
        return;
    Display *dpy = panelDisplay(panel);
    trapErrors(dpy);
    Window c = clientWindow(dpy, event->xmap.window);
    Boolean ours = namesPrinter(dpy, c, panel->printer);
    untrapErrors(dpy);
    /* An X error means the window may have vanished during the questions, so the answer is not
       used and the search goes on with the next window. */
    if (!ours || xerror_seen)
        return;
    panel->waiting = 0;
    Widget root = rootWidget(panel);
    if (root != NULL)
        XtRemoveEventHandler(root, SubstructureNotifyMask, False, trackHandler, (XtPointer)panel);
    panel->window = c;
    if (panel->follow_iconify) {
        XtAddEventHandler(panel->shell, StructureNotifyMask, False, iconifyHandler, (XtPointer)panel);
        XFlush(dpy);
    }
    call(panel, PUI_PANEL_WINDOW, 2, 0, c, NULL);
}

/* May be called at any time and more than once: Xt ignores the removal of a handler that is not
   registered. */
static void stopTracking(PuiOptionPanel *panel)
{
    Widget root = rootWidget(panel);
    if (root != NULL)
        XtRemoveEventHandler(root, SubstructureNotifyMask, False, trackHandler, (XtPointer)panel);
}

/* Follows the application's shell: when it is unmapped, the panel's window is withdrawn and its
   hints are saved; when it is mapped again, a window that reads as withdrawn gets the hints back
   and is mapped. */
static void iconifyHandler(Widget w, XtPointer client, XEvent *event, Boolean *cont)
{
    (void)w;
    (void)cont;
    PuiOptionPanel *panel = (PuiOptionPanel *)client;
    if (panel->window == 0)
        return;
    Display *dpy = panelDisplay(panel);
    trapErrors(dpy);
    long state = wmState(dpy, panel->window);
    /* A window whose state cannot be read counts as normal. */
    if (state < 0)
        state = NormalState;
    if (event->type == UnmapNotify && state != WithdrawnState) {
        XWMHints *hints = XGetWMHints(dpy, panel->window);
        if (hints != NULL) {
            panel->wm_hints = *hints;
            XFree(hints);
        } else {
            memset(&panel->wm_hints, 0, sizeof panel->wm_hints);
            panel->wm_hints.flags = StateHint;
        }
        panel->wm_hints.flags |= StateHint;
        /* Remembers how the window was shown, so a panel that was an icon (state 3) asks to come
           back as an icon and a normal one (state 1) as a window. */
        panel->wm_hints.initial_state = (int)state;
        Window root;
        int x, y;
        unsigned int width, height, border, depth;
        memset(&panel->size_hints, 0, sizeof panel->size_hints);
        if (XGetGeometry(dpy, panel->window, &root, &x, &y, &width, &height, &border, &depth)) {
            panel->size_hints.flags = USPosition | USSize;
            panel->size_hints.x = x;
            panel->size_hints.y = y;
            panel->size_hints.width = (int)width;
            panel->size_hints.height = (int)height;
        }
        XWithdrawWindow(dpy, panel->window, XScreenNumberOfScreen(panel->screen));
    } else if (event->type == MapNotify && state == WithdrawnState) {
        XSetWMHints(dpy, panel->window, &panel->wm_hints);
        XSetWMNormalHints(dpy, panel->window, &panel->size_hints);
        XMapWindow(dpy, panel->window);
    }
    untrapErrors(dpy);
}

/* Does nothing until trackHandler() has found the window. The errors are trapped because the panel
   may close it at any moment. */
static void raisePanel(PuiOptionPanel *panel)
{
    if (panel->window == 0)
        return;
    Display *dpy = panelDisplay(panel);
    trapErrors(dpy);
    if (wmState(dpy, panel->window) != NormalState) {
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = panel->window;
        ev.xclient.message_type = XInternAtom(dpy, "WM_CHANGE_STATE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = NormalState;
        XSendEvent(dpy, RootWindowOfScreen(panel->screen), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    XRaiseWindow(dpy, panel->window);
    untrapErrors(dpy);
}

/* ---- the process ---- */

static void stopWatching(PuiOptionPanel *panel)
{
    if (panel->input != 0) {
        /* Must come before the close below, or Xt would keep polling a descriptor that is closed
           or already reused. */
        XtRemoveInput(panel->input);
        XFlush(panelDisplay(panel));
    }
    if (panel->fd >= 0)
        close(panel->fd);
    if (panel->follow_iconify)
        XtRemoveEventHandler(panel->shell, StructureNotifyMask, False, iconifyHandler,
                             (XtPointer)panel);
    if (panel->pidfd >= 0)
        close(panel->pidfd);
    panel->pidfd = -1;
    panel->pid = 0;
    panel->window = 0;
    panel->waiting = 0;
    panel->input = 0;
    panel->fd = -1;
}

/* Closing the master side hangs up the terminal of the panel's session. */
static void closePty(PuiOptionPanel *panel)
{
    if (panel->pty >= 0)
        close(panel->pty);
    panel->pty = -1;
}

/* Runs from the event loop when the panel has written something or closed its output. The first
   call ends the search for its window, whether or not that was found. */
static void readOutput(XtPointer client, int *source, XtInputId *id)
{
    (void)source;
    (void)id;
    PuiOptionPanel *panel = (PuiOptionPanel *)client;
    stopTracking(panel);
    char buf[READ_MAX + 1];
    ssize_t n = read(panel->fd, buf, READ_MAX);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            callError(panel, errno);
        /* An interrupted or empty read is not an error; the input stays registered and this runs
           again. */
        return;
    }
    if (n == 0) {
        /* The record is reset before the callback, so the exit procedure already finds the panel
           not alive. */
        stopWatching(panel);
        closePty(panel);
        callExit(panel);
        return;
    }
    /* A read of n bytes is ended at index n; a full one of 10240 bytes gives up its last byte, at
       index 10239, to the terminator. */
    buf[n == READ_MAX ? READ_MAX - 1 : n] = '\0';
    /* Just the first line is handed on: "a b\nmore" becomes "a b". The buffer is on this stack, so
       the string is valid only during the callback. */
    buf[strcspn(buf, "\n")] = '\0';
    call(panel, PUI_PANEL_OPTIONS, 3, 0, 0, buf);
}

/* The process descriptor keeps meaning the same process even when its id is reused, so it is
   preferred; kill() by id is for systems without it or when it could not be opened. Signal 0 just
   tests for existence. */
static int sendSignal(PuiOptionPanel *panel, int sig)
{
#ifdef SYS_pidfd_send_signal
    if (panel->pidfd >= 0)
        return (int)syscall(SYS_pidfd_send_signal, panel->pidfd, sig, NULL, 0);
#endif
    return kill(panel->pid, sig);
}

Boolean _PuiOptionPanelAlive(PuiOptionPanel *panel)
{
    PANEL_ASSERT(panel != NULL);
    /* The end of the panel's output is the end of the panel: once its pipe
     * is closed the process id may belong to somebody else. */
    return panel->pid != 0 && panel->fd >= 0 && sendSignal(panel, 0) == 0;
}

/* Sends SIGTERM and lets go of the panel at once, without waiting for it to end. A panel that is
   not alive is left as it is, and no exit callback is made for it. */
void _PuiOptionPanelKill(PuiOptionPanel *panel, Boolean notify)
{
    PANEL_ASSERT(panel != NULL);
    if (!_PuiOptionPanelAlive(panel))
        return;
    sendSignal(panel, SIGTERM);
    stopTracking(panel);
    stopWatching(panel);
    closePty(panel);
    if (notify)
        callExit(panel);
}

void _PuiOptionPanelDestroy(PuiOptionPanel *panel)
{
    if (panel == NULL)
        return;
    _PuiOptionPanelKill(panel, False);
    stopTracking(panel);
    /* The kill above does nothing when the process has already ended but its end of output was not
       read yet; the input and the pipe are then still open and are released here. */
    if (panel->input != 0 || panel->fd >= 0)
        stopWatching(panel);
    closePty(panel);
    XtFree(panel->printer);
    free(panel->program);
    XtFree((char *)panel);
}

/* The environment of the panel: the caller's with the printer's resource
 * directory in front of XUSERFILESEARCHPATH. */
static char **panelEnvironment(const char *printer)
{
    extern char **environ;
    const char *old = getenv("XUSERFILESEARCHPATH");
    const char *root = spoolRoot();
    /* The sizeof terms each include a terminator, which leaves enough room for the ":" before the
       old value. */
    size_t len = sizeof "XUSERFILESEARCHPATH=" + strlen(root) + sizeof RESOURCE_DIR +
                 strlen(printer) + sizeof "//%N:" + (old != NULL ? strlen(old) : 0);
    char *var = malloc(len);
    size_t n = 0;
    for (char **e = environ; e != NULL && *e != NULL; e++)
        n++;
    /* One slot for the new variable and one for the closing NULL. */
    char **env = calloc(n + 2, sizeof *env);
    if (var == NULL || env == NULL) {
        free(var);
        free(env);
        return NULL;
    }
    /* "%%N" prints as "%N", which Xt replaces when it searches. For "lp1" with an empty root and
       an old value of "/a/%N" the value is "/var/spool/lp/app-defaults/lp1/%N:/a/%N". */
    snprintf(var, len, "XUSERFILESEARCHPATH=%s%s/%s/%%N%s%s", root, RESOURCE_DIR, printer,
             old != NULL ? ":" : "", old != NULL ? old : "");
    size_t k = 0;
    env[k++] = var;
    for (char **e = environ; e != NULL && *e != NULL; e++)
        if (strncmp(*e, "XUSERFILESEARCHPATH=", 20) != 0)
            env[k++] = *e;
    env[k] = NULL;
    return env;
}

/* Only env[0] was allocated by panelEnvironment(); the other entries point into the application's
   environment, and the argument strings are borrowed too. */
static void freeArgv(char **argv, char **env)
{
    free(argv);
    if (env != NULL)
        free(env[0]);
    free(env);
}

/* Runs in the new process and does not return: it ends in the panel program or in _exit(). A
   failure here brings no error callback; the exit closes the pipe, readOutput() sees the end of
   output and reports an exit, and the cause goes to syslog. */
static void grandchild(PuiOptionPanel *panel, int out, const char *slave, char **argv, char **env)
{
    /* Works because a freshly forked process is not a group leader. The new session has no
       controlling terminal yet. */
    setsid();
    signal(SIGHUP, SIG_DFL);
    if (out != 1) {
        /* The pipe becomes the panel's standard output, which readOutput() reads at the other end. */
        dup2(out, 1);
        close(out);
    }
    long max = sysconf(_SC_OPEN_MAX);
    /* Caps the loop when the limit is unknown or very high. The loop drops what the application
       had open, including its X connection and the master side of the pseudo-terminal. */
    if (max < 0 || max > 65536)
        max = 65536;
    for (long fd = max - 1; fd >= 3; fd--)
        close((int)fd);
    /* Opened without O_NOCTTY by a session leader that has no terminal, the slave becomes the
       controlling terminal. It has to come after the closing loop, which would close it again. */
    int tty = open(slave, O_RDWR);
    if (tty < 0) {
        int e = errno;
        syslog(LOG_ERR, "Could not open pty for option panel %s: %m", panel->program);
        _exit(e);
    }
    if (env != NULL)
        execve(panel->program, argv, env);
    else
        execv(panel->program, argv);
    int e = errno;
    syslog(LOG_ERR, "Could not exec option panel %s: %m", panel->program);
    _exit(e);
}

/* Reads exactly len bytes and no more, so anything the panel writes after them stays in the pipe
   for readOutput(). False on an error or an early end. */
static Boolean readAll(int fd, void *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, (char *)buf + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return False;
        got += (size_t)n;
    }
    return True;
}

/* Shows the panel: one that is alive is raised, otherwise the program is started through two
   forks. Every failure on the way gives an error callback, then an exit callback, after undoing
   what was set up so far. */
void _PuiOptionPanelExec(PuiOptionPanel *panel, const PuiOptionPanelInfo *info)
{
    PANEL_ASSERT(panel != NULL);
    Widget root = _PuiCreateRootWin(panel->parent, "_puiRootWin", NULL, 0);
    if (_PuiOptionPanelAlive(panel)) {
        raisePanel(panel);
        call(panel, PUI_PANEL_WINDOW, 2, 0, panel->window, NULL);
        return;
    }

    int extra = info != NULL ? info->num_extra : 0;
    /* Four fixed arguments, the extra ones and spare room. calloc() clears the slots, so the one
       after the last argument is the closing NULL; without info that is argv[3]. */
    char **argv = calloc((size_t)extra + 10, sizeof *argv);
    if (argv == NULL) {
        callError(panel, ENOMEM);
        callExit(panel);
        return;
    }
    argv[0] = panel->printer;
    argv[1] = (char *)(info != NULL && info->user != NULL ? info->user : userOfProcess());
    argv[2] = (char *)(info != NULL && info->files != NULL ? info->files : "");
    if (info != NULL) {
        argv[3] = info->options != NULL ? info->options : "";
        for (int i = 0; i < extra; i++)
            argv[4 + i] = info->extra[i] != NULL ? info->extra[i] : "";
    }
    char **env = panelEnvironment(panel->printer);

    /* Registered and flushed before the program is started, so the server already reports mapped
       windows when the panel opens its own. */
    XtAddEventHandler(root, SubstructureNotifyMask, False, trackHandler, (XtPointer)panel);
    XFlush(panelDisplay(panel));

    int fds[2];
    if (pipe(fds) < 0) {
        int e = errno;
        callError(panel, e);
        stopTracking(panel);
        freeArgv(argv, env);
        callExit(panel);
        return;
    }
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    /* Default handling for as long as the short-lived child exists: if the application ignored
       SIGCHLD, the system would reap the child and waitpid() would fail. The old setting is
       restored on each way out. */
    sigaction(SIGCHLD, &dfl, &old);

    char *slave = NULL;
    panel->pty = posix_openpt(O_RDWR | O_NOCTTY);
    if (panel->pty >= 0 && (grantpt(panel->pty) < 0 || unlockpt(panel->pty) < 0 ||
                            (slave = ptsname(panel->pty)) == NULL)) {
        int e = errno;
        close(panel->pty);
        panel->pty = -1;
        /* close() may change errno, and the branch below reports it as the reason. */
        errno = e;
    }
    if (panel->pty < 0) {
        int e = errno;
        callError(panel, e);
        sigaction(SIGCHLD, &old, NULL);
        close(fds[0]);
        close(fds[1]);
        stopTracking(panel);
        freeArgv(argv, env);
        callExit(panel);
        return;
    }
    /* ptsname() returns a static buffer, so the name is copied. */
    slave = strdup(slave);

    panel->waiting = 1;
    pid_t child = slave != NULL ? fork() : -1;
    if (child < 0) {
        int e = slave != NULL ? errno : ENOMEM;
        callError(panel, e);
        sigaction(SIGCHLD, &old, NULL);
        close(fds[0]);
        close(fds[1]);
        closePty(panel);
        panel->waiting = 0;
        stopTracking(panel);
        freeArgv(argv, env);
        free(slave);
        callExit(panel);
        return;
    }
    if (child == 0) {
        signal(SIGCHLD, SIG_DFL);
        close(fds[0]);
        /* The second fork separates the panel from the application: its parent exits at once, so
           the application has no panel process of its own to reap. */
        pid_t gc = fork();
        if (gc < 0) {
            int e = errno, bad = -1;
            (void)!write(fds[1], &bad, sizeof bad);
            /* _exit() skips the exit handlers and stdio buffers copied from the application. The
               status carries errno to the parent. */
            _exit(e);
        }
        if (gc == 0)
            grandchild(panel, fds[1], slave, argv, env);
        int id = (int)gc;
        (void)!write(fds[1], &id, sizeof id);
        _exit(0);
    }

    /* The application must not keep a write end of its own, or it would never see the end of the
       panel's output. */
    close(fds[1]);
    free(slave);
    int id = -1;
    Boolean got = readAll(fds[0], &id, sizeof id);
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR)
        ;
    int failure = 0;
    /* The status of the child is looked at first, since it holds the errno of a failed second
       fork. A child ended by a signal has no such value and counts as EIO. */
    if (waited < 0)
        failure = errno;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
    else if (!got || id <= 0)
        failure = EIO; /* no process id came: no panel */
    sigaction(SIGCHLD, &old, NULL);
    freeArgv(argv, env);
    if (failure != 0) {
        callError(panel, failure);
        close(fds[0]);
        closePty(panel);
        panel->waiting = 0;
        stopTracking(panel);
        callExit(panel);
        return;
    }
    /* From here on the panel is alive for the other calls. The read end of the pipe stays open as
       fd and is closed by stopWatching(). */
    panel->pid = (pid_t)id;
    panel->fd = fds[0];
#ifdef SYS_pidfd_open
    /* When this fails the field is -1 again, and sendSignal() falls back to the process id. */
    panel->pidfd = (int)syscall(SYS_pidfd_open, panel->pid, 0);
#endif
    panel->input = XtAppAddInput(XtWidgetToApplicationContext(panel->shell), panel->fd,
                                 (XtPointer)XtInputReadMask, readOutput, (XtPointer)panel);
}
