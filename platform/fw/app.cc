// The application object: display, application context, hidden base widget,
// event loop and busy state.
#include "platform/fw/fw.h"
#include "platform/fw/seam.h"

#include <X11/Shell.h>
#include <X11/cursorfont.h>
#include <Xm/MessageB.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Set by the constructor and cleared by the destructor; the dialog code tests it for null before
// posting.
FwApp *theApplication = nullptr;

namespace {

// clientData is the address of a Widget variable, which is nulled as soon as its widget is
// destroyed, whoever destroys it.
void forgetWidgetCB(Widget, XtPointer clientData, XtPointer) {
    *static_cast<Widget *>(clientData) = nullptr;
}

}  // namespace

FwApp::FwApp(const char *appClass, int *argc, char **argv, XrmOptionDescList options,
             Cardinal numOptions)
    : _appClass(appClass ? appClass : "") {
    // Set before the display is open, so code that reaches the object through this pointer during
    // construction finds it half built.
    theApplication = this;
    XtToolkitInitialize();
    _appContext = XtCreateApplicationContext();
    int dummyArgc = 0;
    // XtOpenDisplay reads and rewrites the count through this pointer, so a null one is replaced
    // by the address of a zero.
    if (!argc)
        argc = &dummyArgc;
    _display = XtOpenDisplay(_appContext, nullptr, nullptr, _appClass.c_str(), options,
                             numOptions, argc, argv);
    if (!_display) {
        std::fprintf(stderr, "%s: cannot open display %s\n",
                     (argv && argv[0]) ? argv[0] : _appClass.c_str(),
                     XDisplayName(nullptr));
        std::exit(1);
    }
    // Xt has taken the options it recognised out of argc and argv by now; what is kept here is the
    // remainder.
    _argc = *argc;
    _argv = argv;

    // Test hook: the file named by KESTRIN_APP_DEFAULTS goes beneath every
    // resource that Xt has loaded already (never in a set-id process).
    if (const char *file = secure_getenv("KESTRIN_APP_DEFAULTS"); file && *file) {
        XrmDatabase db = XtScreenDatabase(DefaultScreenOfDisplay(_display));
        XrmDatabase before = db;
        // False keeps the entries already in the database wherever the file names the same
        // resource.
        XrmCombineFileDatabase(file, &db, False);
        if (db != before)
            XrmSetDatabase(_display, db);
    }

    String name = nullptr, cls = nullptr;
    XtGetApplicationNameAndClass(_display, &name, &cls);
    _appName = name ? name : "";

    // The shell is realized below but stays unmapped until show(). It has no child to take a size
    // from, and a shell of zero size cannot be realized, hence the 1 by 1.
    _base = XtVaAppCreateShell(nullptr, _appClass.c_str(), applicationShellWidgetClass, _display,
                               XmNmappedWhenManaged, False, XmNwidth, 1, XmNheight, 1, nullptr);
    // Realizing gives the shell its X window, which raise() needs.
    XtRealizeWidget(_base);
}

FwApp::~FwApp() {
    if (_busyBox) {
        // The callback holds the address of a member, and Xt may finish a destruction later, when
        // this object is gone; so it is removed first. The parent is destroyed because the box
        // sits in a dialog shell of its own.
        XtRemoveCallback(_busyBox, XmNdestroyCallback, forgetWidgetCB, &_busyBox);
        XtDestroyWidget(XtParent(_busyBox));
    }
    if (_busyCursor)
        XFreeCursor(_display, _busyCursor);
    if (theApplication == this)
        theApplication = nullptr;
}

void FwApp::show() {
    XtMapWidget(_base);
}

void FwApp::hide() {
    XtUnmapWidget(_base);
}

void FwApp::raise() {
    XRaiseWindow(_display, XtWindow(_base));
}

void FwApp::open() {
    show();
    raise();
}

void FwApp::terminate(int status) {
    std::exit(status);
}

// Does not return: the process ends through exit(), as in terminate().
void FwApp::run() {
    for (;;) {
        XEvent event;
        XtAppNextEvent(_appContext, &event);
        XtDispatchEvent(&event);
    }
}

void FwApp::handlePendingEvents() {
    // Waits until the server has handled the requests sent so far, so that the events they cause
    // are queued before the loop looks.
    XSync(_display, False);
    while (XtAppPending(_appContext))
        XtAppProcessEvent(_appContext, XtIMAll);
}

void FwApp::registerWindow(FwSimpleWindow *window) {
    _windows.push_back(window);
}

void FwApp::unregisterWindow(FwSimpleWindow *window) {
    // Removes every entry equal to the pointer; a window that is not in the list changes nothing.
    // The windows themselves are not owned here.
    _windows.erase(std::remove(_windows.begin(), _windows.end(), window), _windows.end());
}

void FwApp::setCursors(bool busy) {
    // Made on first use and kept for later busy periods; the destructor frees it.
    if (busy && !_busyCursor)
        _busyCursor = XCreateFontCursor(_display, XC_watch);
    for (FwSimpleWindow *window : _windows) {
        Widget shell = window->shell();
        // An unrealized shell has no X window to set a cursor on.
        if (!shell || !XtIsRealized(shell))
            continue;
        if (busy)
            XDefineCursor(_display, XtWindow(shell), _busyCursor);
        else
            XUndefineCursor(_display, XtWindow(shell));
    }
    // Busy work may not return to the event loop for a while, so the requests are sent out now.
    XFlush(_display);
}

void FwApp::showBusyMessage(const char *msgResource, Widget parent) {
    const char *text = FwGetResource(msgResource, _appClass.c_str());
    // A name without a resource is shown as the text itself.
    if (!text)
        text = msgResource;
    fwseam::record("busy", msgResource, text);
    // The box's parent is its dialog shell and the shell's parent is the widget asked for. The box
    // is reused while that stays the same; a new parent needs a new box.
    if (!_busyBox || XtParent(XtParent(_busyBox)) != parent) {
        if (_busyBox) {
            XtRemoveCallback(_busyBox, XmNdestroyCallback, forgetWidgetCB, &_busyBox);
            XtDestroyWidget(XtParent(_busyBox));
        }
        _busyBox = XmCreateWorkingDialog(parent, const_cast<char *>("busyBox"), nullptr, 0);
        // The box only informs, so it gets no buttons.
        for (unsigned char child : {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON, XmDIALOG_HELP_BUTTON})
            XtUnmanageChild(XmMessageBoxGetChild(_busyBox, child));
        // Destroying the parent takes the box along; the callback then nulls _busyBox, so the next
        // message builds a new one.
        XtAddCallback(_busyBox, XmNdestroyCallback, forgetWidgetCB, &_busyBox);
    }
    XmString s = XmStringCreateLocalized(const_cast<char *>(text));
    XtVaSetValues(_busyBox, XmNmessageString, s, nullptr);
    XmStringFree(s);
    XtManageChild(_busyBox);
    // Handles the pending exposures at once, since the caller is about to work without running the
    // event loop.
    XmUpdateDisplay(_busyBox);
}

void FwApp::busy(const char *msgResource, FwSimpleWindow *window) {
    // Calls nest: two busy() calls bring the depth to 2, and the cursor goes back only when the
    // second notBusy() brings it to 0.
    if (++_busyDepth == 1)
        setCursors(true);
    if (msgResource && *msgResource) {
        Widget parent = (window && window->baseWidget()) ? window->baseWidget() : _base;
        showBusyMessage(msgResource, parent);
    }
}

void FwApp::notBusy() {
    // A surplus call is ignored, so the depth cannot drop below zero.
    if (_busyDepth == 0)
        return;
    if (--_busyDepth == 0) {
        setCursors(false);
        if (_busyBox)
            XtUnmanageChild(_busyBox);
    }
}

void FwApp::progressing(const char *msgResource) {
    if (_busyDepth > 0 && msgResource && *msgResource) {
        // Keeps the parent that busy() chose, so the box is updated in place and not rebuilt on
        // the base widget.
        Widget parent = _busyBox ? XtParent(XtParent(_busyBox)) : _base;
        showBusyMessage(msgResource, parent);
    } else {
        // Without a message, or when not busy, the call just lets the pending exposures be drawn.
        XmUpdateDisplay(_base);
    }
}
