// helplaunch: asks the help server of the user's display to show the help
// index of the desktop, then ends.  Arguments are ignored.

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <locale.h>

#include "platform/helpreq/helpreq.h"

int main() {
    setlocale(LC_ALL, "");
    XtSetLanguageProc(nullptr, nullptr, nullptr);
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 0;
    XelHelpInit(dpy, "Vuzirivured", ".");
    XelHelpIndexMsg("Vuzirivured", nullptr);
    return XCloseDisplay(dpy);
}
