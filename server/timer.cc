// OkTimer: the idle-exit timer of the server.

#include "server/server.h"

// start() replaces a pending Xt timeout, so each call begins the full interval again; expiry exits
// the application.
OkTimer::OkTimer(int intervalMs) : interval(intervalMs), timeoutId(0) {}

OkTimer::~OkTimer() { stop(); }

void OkTimer::start() {
    if (timeoutId != 0) {
        XtRemoveTimeOut(timeoutId);
        timeoutId = 0;
    }
    // An interval of zero exits here, without waiting for the event loop.
    if (interval == 0) theOkKrApp->exit(0);
    timeoutId = XtAppAddTimeOut(theOkKrApp->appContext(), static_cast<unsigned long>(interval),
                                &OkTimer::intervalCB, nullptr);
}

void OkTimer::stop() {
    if (timeoutId != 0) XtRemoveTimeOut(timeoutId);
    timeoutId = 0;
}

void OkTimer::intervalCB(XtPointer, XtIntervalId*) { theOkKrApp->exit(0); }
