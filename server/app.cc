// OkKrApp: the application object of the help server.  It owns the help
// selection of its display and locale, reads each help request from the
// request property of its window and performs the orderly exit.

#include "server/server.h"

#include <X11/Xatom.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/helpreq/helpreq.h"
#include "server/library_mgr.h"

namespace {

// Request property reads stop after this many 32-bit units (8192 bytes).
const long kRequestUnits = 2048;

// SIGHUP and SIGQUIT: the handler only writes a byte into a pipe whose
// other end the event loop watches, so that the loop wakes for the signal
// whichever thread took it and however close to the loop's wait it came;
// the loop then runs the orderly exit.  Until the application object
// exists the signal is dropped.
volatile sig_atomic_t exitSignalFd = -1;

void onExitSignal(int) {
    int saved = errno;
    int fd = exitSignalFd;
    if (fd >= 0) {
        char byte = 1;
        ssize_t ignored = write(fd, &byte, 1);  // a full pipe already wakes the loop
        (void)ignored;
    }
    errno = saved;
}

void exitSignalCB(XtPointer, int*, XtInputId*) {
    if (theOkKrApp != nullptr) theOkKrApp->exit(0);
}

int reportXError(Display* dpy, XErrorEvent* e) {
    char text[128] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    char name[64] = "";
    if (e->request_code < 128) {
        char number[8];
        snprintf(number, sizeof number, "%d", e->request_code);
        XGetErrorDatabaseText(dpy, "XRequest", number, "", name, sizeof name);
    }
    fprintf(stderr, "kestrin: X error %s in request %d.%d%s%s%s on 0x%lx\n", text, e->request_code, e->minor_code,
            name[0] != '\0' ? " (" : "", name, name[0] != '\0' ? ")" : "", e->resourceid);
    return 0;
}

}  // namespace

void OkRouteExitSignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onExitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
}

void OkReportXErrors() { XSetErrorHandler(reportXError); }

OkKrApp::OkKrApp(const char* appClass, int* argc, char** argv) : FwApp(appClass, argc, argv, nullptr, 0) {
    // From here on a signal is kept until the event loop can act on it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        XtAppAddInput(appContext(), fds[0], reinterpret_cast<XtPointer>(XtInputReadMask), exitSignalCB,
                      nullptr);
        exitSignalFd = fds[1];
    } else {
        perror("kestrin: pipe");
    }
    busy("serverBusyMsg", nullptr);
    if (!_bSecure) initServer();

    int ms = 0;
    if (!_bSecure) {
        long minutes = 10;
        const char* value = FwGetResource("TimeoutInMin", className());
        if (value != nullptr) minutes = atoi(value);
        ms = OkIdleMinutesToMs(minutes);
    }
    timer = new OkTimer(ms);
}

OkKrApp::~OkKrApp() {}

void OkKrApp::initServer() {
    Display* dpy = display();
    char small[128];
    size_t length = XelHelpSelectionName(small, sizeof small);
    OkStr selection(small);
    if (length >= sizeof small) {
        selection = OkStr(static_cast<unsigned>(length));
        XelHelpSelectionName(selection.data, length + 1);
    }
    serverAtom = XInternAtom(dpy, selection.data, False);
    requestAtom = XInternAtom(dpy, "XEL_HELP_REQUEST", False);

    Widget w = baseWidget();
    XtAddEventHandler(w, PropertyChangeMask, False, &OkKrApp::messageHandler, nullptr);

    // The test for an owner and the taking are one step for the X server, so
    // two servers starting at the same moment cannot both see no owner and
    // both take it; only the one that really holds the selection stays.
    Window win = XtWindow(w);
    XGrabServer(dpy);
    Window owner = XGetSelectionOwner(dpy, serverAtom);
    if (owner == None) XSetSelectionOwner(dpy, serverAtom, win, CurrentTime);
    XUngrabServer(dpy);
    XSync(dpy, False);
    if (owner != None || XGetSelectionOwner(dpy, serverAtom) != win) ::exit(1);
}

void OkKrApp::messageHandler(Widget, XtPointer, XEvent* event, Boolean*) {
    if (event->type != PropertyNotify) return;
    XPropertyEvent* pe = &event->xproperty;
    if (theOkKrApp == nullptr || pe->atom != theOkKrApp->requestAtom) return;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(pe->display, pe->window, pe->atom, 0, kRequestUnits, False, AnyPropertyType,
                                    &type, &format, &items, &after, &data);
    if (status != Success || data == nullptr) return;
    // Requests are 8-bit text; a property of any other form is no request.
    if (type == None || format != 8 || items == 0) {
        XFree(data);
        return;
    }
    OkStr text(reinterpret_cast<char*>(data));
    XFree(data);
    if (text.slength < 2) return;

    if (doneInit == 0)
        _pending = text;
    else
        theLibraryMgr->handleRequest(text.data);
}

void OkKrApp::exit(char) {
    if (theDocViews != nullptr) theDocViews->closeAll();
    if (theInitMgr != nullptr) {
        theInitMgr->write();
        theInitMgr->clearTmp();
    }
    if (theLibraryMgr != nullptr) theLibraryMgr->quit();
    if (serverAtom != 0) {
        XSetSelectionOwner(display(), serverAtom, None, CurrentTime);
        XSync(display(), False);
    }
    terminate(0);
    ::exit(0);
}

void OkKrApp::versionCB(Widget, XtPointer clientData, XtPointer) {
    getTheInfoDialog()->post(initVersionString(), nullptr, nullptr, nullptr, nullptr, static_cast<Widget>(clientData));
}
