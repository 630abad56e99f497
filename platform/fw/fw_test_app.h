// The application object of the framework tests: one per test process, with
// the class "XelHelp", the server's resource file and dialogs answered OK.
#ifndef PLATFORM_FW_FW_TEST_APP_H
#define PLATFORM_FW_FW_TEST_APP_H

#include "platform/fw/fw.h"

#include <X11/Intrinsic.h>
#include <cstdlib>

inline FwApp *fwTestApp() {
    static FwApp *app = [] {
        setenv("KESTRIN_APP_DEFAULTS", KESTRIN_APP_DEFAULTS_FILE, 1);
        setenv("KESTRIN_FW_DIALOGS", "ok", 1);
        static char name[] = "fwtest";
        static char *argv[] = {name, nullptr};
        static int argc = 1;
        return new FwApp("XelHelp", &argc, argv);
    }();
    return app;
}

// Lets pending events, timeouts (dialog answers) and work procedures run.
inline void fwSettle() {
    fwTestApp()->handlePendingEvents();
}

// Sends a client message of the type (an atom name) to a widget's window,
// as another client would; it is queued after what is already there.
inline void sendClientMessage(Widget w, const char *type) {
    Display *display = XtDisplay(w);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = XtWindow(w);
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    XSendEvent(display, XtWindow(w), False, NoEventMask, &event);
}

// Asks a shell to close the way a window manager does: WM_DELETE_WINDOW.
inline void sendWmDelete(Widget shell) {
    Display *display = XtDisplay(shell);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = XtWindow(shell);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, XtWindow(shell), False, NoEventMask, &event);
}

#endif
