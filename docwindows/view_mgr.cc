// OkDocViewMgr: which help window shows a request, HTML help in the web
// browser, launch links, finding windows, and the idle timer.

#include <X11/Xlib.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/child_process.h"
#include "docwindows/docwindows.h"

namespace {

void bell() { FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50); }

void busy(const char* message = nullptr) {
    if (theApplication != nullptr) theApplication->busy(message, nullptr);
}

void notBusy() {
    if (theApplication != nullptr) theApplication->notBusy();
}

void stopTimer() { theDocHost.idleTimer(false); }

// The engine context of the server, for attribute parsing.
_BklContext* engineContext(OkDocViewMgr* mgr) {
    // The manager's own context wins once setBklId has stored one; until then the host's engine
    // serves.
    if (mgr->context != nullptr) return mgr->context;
    return theDocHost.engine();
}

// Compares pointers without following them, so display() can ask about a view that has meanwhile
// closed itself. Gives -1 when the view is not listed.
int indexOf(OkHelpViewArray& list, OkHelpView* view) {
    for (unsigned i = 0; i < list.length(); i++)
        if (list[i] == view) return static_cast<int>(i);
    return -1;
}

// Waits while the browser gets going, as the busy message says.
void pause(int seconds) {
    struct timespec t = {seconds, 0};
    // nanosleep writes the time still to go back into t, so a sleep cut short by a signal goes on
    // for the remainder. The seconds must not be negative, or the call would keep failing.
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

OkDocViewMgr::OkDocViewMgr() { theDocViews = this; }

OkDocViewMgr::~OkDocViewMgr() {
    if (theDocViews == this) theDocViews = nullptr;
    // The work procedure holds this manager as its client data and must not run after it is gone.
    if (pendingDisplay != 0) XtRemoveWorkProc(pendingDisplay);
    pendingDisplay = 0;
    closeAll();
    // Views handed to scheduleDelete wait in removed_; this frees them now and withdraws the work
    // procedure that would have done it later.
    deleteRemoved();
    helpViews.destroy();
    indexViews.destroy();
    deleteOthers();
}

void OkDocViewMgr::setBklId(_BklContext* ctx) {
    // The first context that is not null stays. Later calls do nothing, so the scripts are added
    // once and createOthers() does not replace existing pop-ups.
    if (context != nullptr || ctx == nullptr) return;
    // Must be set before createOthers(), which passes it on to makeFigures.
    context = ctx;
    // The figure manager and the pop-ups register the figure scripts and
    // come into being with the context as well (view_mgr_parts.cc).
    createOthers();
    BKLaddScript(ctx, "xel-glossary", &OkDocViewMgr::glossaryView, nullptr, nullptr, this);
    BKLaddScript(ctx, "onx-reveal", &OkDocViewMgr::revealView, nullptr, nullptr, this);
    BKLaddScript(ctx, "onx-link", &OkDocViewMgr::linkView, nullptr, nullptr, this);
    BKLaddScript(ctx, "onx-launch", &OkDocViewMgr::launch, nullptr, nullptr, this);
}

bool OkDocViewMgr::display() {
    OkLibrary* library = theDocHost.library();
    OkBook* target = library != nullptr ? library->viewBk : nullptr;
    const unsigned long element = library != nullptr ? library->viewElement : 0;
    if (target == nullptr || element < 4) {
        notBusy();
        bell();
        return false;
    }

    for (unsigned i = 0; i < helpViews.length(); i++) {
        OkHelpView* view = helpViews[i];
        // A window counts as showing the request when both the book and the start element match;
        // it is then activated instead of loading the section again.
        if (view->book == target && view->startElement == element) {
            view->setActiveState(1);
            notBusy();
            stopTimer();
            return true;
        }
    }

    // With no window on that very section, the active one is reused for it. If its update fails it
    // is closed, and the engine's error code goes to the host.
    if (OkHelpView* active = findActiveView()) {
        active->init(nullptr);
        if (active->update()) {
            stopTimer();
            return true;
        }
        active->close();
        bell();
        const int code = BKLgetError(nullptr);
        theDocHost.setEngineError(code);
        if (code == BKL_ERR_NO_STYLE) getTheWarningDialog()->post("noBookStyleErr");
        return false;
    }

    // The timer stops before the window is shown: a window that cannot show
    // the section closes itself at once and so starts it again.
    OkHelpView* view = new OkHelpView("helpBook");
    // Listed before init(), so that a view closing itself in there can be found and taken out
    // again. The return value below relies on this: still listed means shown.
    helpViews.append(&view);
    stopTimer();
    view->init(nullptr);
    return indexOf(helpViews, view) >= 0;
}

bool OkDocViewMgr::displayHTML(char* url) {
    // A URL beginning with "-" would reach the browser as an option.
    if (url == nullptr || *url == '\0' || *url == '-') {
        notBusy();
        bell();
        return false;
    }
    busy("launch_webbrowser");
    // Repaints the active window now, since no events are handled while pause() blocks further
    // down.
    if (OkHelpView* active = findActiveView()) XmUpdateDisplay(active->baseWidget());

    std::vector<std::string> argv;
    const char* browser = getenv("WEBBROWSER");
    // A setting that mentions netscape is passed over, so that the branch below can look for a
    // running one first. Any other setting is split into words and gets the URL as its last
    // argument.
    if (browser != nullptr && *browser != '\0' && strstr(browser, "netscape") == nullptr)
        argv = okdoc::splitWords(browser);
    if (!argv.empty()) {
        argv.push_back(url);
    } else {
        argv.push_back("netscape");
        Display* dpy = theApplication != nullptr ? theApplication->display() : nullptr;
        // A window with this title means a browser is running, which is asked to open the page:
        // for a.html the arguments are netscape, -remote and "openURL (a.html)". Otherwise a new
        // one starts with the URL.
        if (dpy != nullptr && findWnd(dpy, RootWindow(dpy, DefaultScreen(dpy)), "Netscape") != 0) {
            argv.push_back("-remote");
            argv.push_back(std::string("openURL (") + url + ")");
        } else {
            argv.push_back(url);
        }
    }

    // A browser that cannot be started is a failure, not a success.
    if (!okdoc::spawnDetached(argv, true)) {
        notBusy();
        bell();
        return false;
    }
    pause(3);
    notBusy();
    return true;
}

// Searches depth first, testing a window before its children, and returns the first match or 0. A
// window that cannot be queried ends the search of its own branch.
Window OkDocViewMgr::findWnd(Display* dpy, Window window, const char* text) {
    if (dpy == nullptr || window == 0 || text == nullptr) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, window, &root, &parent, &children, &count) == 0) return 0;
    char* name = nullptr;
    bool named = XFetchName(dpy, window, &name) != 0 && name != nullptr && strstr(name, text) != nullptr;
    if (name != nullptr) XFree(name);
    Window found = 0;
    // A titled window without children does not count, and the search goes on with its siblings.
    if (named && count > 0) found = window;
    for (unsigned int i = 0; found == 0 && i < count; i++) found = findWnd(dpy, children[i], text);
    if (children != nullptr) XFree(children);
    return found;
}

void OkDocViewMgr::resetViews() {
    busy();
    for (unsigned i = 0; i < helpViews.length(); i++) {
        OkHelpView* view = helpViews[i];
        view->resetView(view->view, view->styleSheet.data);
    }
    notBusy();
}

// Unlists the view at once but leaves its deletion to a work procedure, so a view still running
// its own code during this call is not destroyed under it.
void OkDocViewMgr::remove(OkHelpView* view) {
    if (view == nullptr) return;
    const int at = indexOf(helpViews, view);
    if (at >= 0) helpViews.remove(static_cast<unsigned>(at), 1);
    scheduleDelete(view);
    startTimerWhenIdle();
}

void OkDocViewMgr::scheduleDelete(OkHelpView* view) {
    for (OkHelpView* v : removed_)
        if (v == view) return;
    view->hide();
    removed_.push_back(view);
    // One work procedure serves however many views are waiting. Without an application they stay
    // in removed_ until deleteRemoved() is called directly, as the destructor does.
    if (deleteWP_ == 0 && theApplication != nullptr)
        deleteWP_ = XtAppAddWorkProc(theApplication->appContext(), &OkDocViewMgr::deleteRemovedWP, this);
}

Boolean OkDocViewMgr::deleteRemovedWP(XtPointer clientData) {
    auto* mgr = static_cast<OkDocViewMgr*>(clientData);
    // Cleared first, so that deleteRemoved() does not try to remove the procedure that is running.
    // Returning True makes Xt drop it.
    mgr->deleteWP_ = 0;
    mgr->deleteRemoved();
    return True;
}

void OkDocViewMgr::deleteRemoved() {
    if (deleteWP_ != 0) {
        XtRemoveWorkProc(deleteWP_);
        deleteWP_ = 0;
    }
    std::vector<OkHelpView*> gone;
    // Swapped out so that a view scheduled while others are being deleted lands in a fresh list,
    // not in the one being walked.
    gone.swap(removed_);
    for (OkHelpView* view : gone) delete view;
}

void OkDocViewMgr::startTimerWhenIdle() {
    // The idle timer starts once neither help nor index windows are left, but not during
    // closeAll(), where the lists run empty on purpose.
    if (closingAll_ || helpViews.length() != 0 || indexViews.length() != 0) return;
    theDocHost.idleTimer(true);
}

// Deactivates the other help windows; the given view's own state is not touched here.
void OkDocViewMgr::setActive(OkHelpView* view) {
    for (unsigned i = 0; i < helpViews.length(); i++)
        if (helpViews[i] != view) helpViews[i]->setActiveState(0);
}

void OkDocViewMgr::closeAll() {
    closingAll_ = true;
    while (helpViews.length() > 0) {
        const unsigned before = helpViews.length();
        helpViews[before - 1]->close();
        // If close() did not take the view off the list, the entry is dropped here, as the loop
        // would otherwise never end.
        if (helpViews.length() == before) helpViews.remove(before - 1, 1);
    }
    // Still under closingAll_, because removing an index window also asks for the idle timer.
    closeOthers();
    closingAll_ = false;
}

// Finds the help window under the pointer. XQueryPointer needs a realized widget, and it sets
// child to None when the pointer is in no child of that window.
OkHelpView* OkDocViewMgr::findView() {
    for (unsigned i = 0; i < helpViews.length(); i++) {
        OkHelpView* view = helpViews[i];
        Widget w = view->baseWidget();
        if (w == nullptr || !XtIsRealized(w) || !view->isVisible()) continue;
        Window root = 0, child = 0;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (XQueryPointer(XtDisplay(w), XtWindow(w), &root, &child, &rx, &ry, &wx, &wy, &mask) && child != None)
            return view;
    }
    return nullptr;
}

// Has no early exit, so the last match in the list would win; the lookup by book below works the
// same way.
OkHelpView* OkDocViewMgr::findView(_BklView* engineView) {
    OkHelpView* found = nullptr;
    if (engineView == nullptr) return nullptr;
    for (unsigned i = 0; i < helpViews.length(); i++)
        if (helpViews[i]->view == engineView) found = helpViews[i];
    return found;
}

OkHelpView* OkDocViewMgr::findView(_BklBook* engineBook) {
    OkHelpView* found = nullptr;
    if (engineBook == nullptr) return nullptr;
    for (unsigned i = 0; i < helpViews.length(); i++) {
        OkHelpView* view = helpViews[i];
        if (view->book != nullptr && view->book->bklBook == engineBook) found = view;
    }
    return found;
}

OkHelpView* OkDocViewMgr::findActiveView() {
    for (unsigned i = 0; i < helpViews.length(); i++)
        if (helpViews[i]->active()) return helpViews[i];
    return nullptr;
}

void* OkDocViewMgr::linkView(_BklView* view, void* clientData, _BklExref*, unsigned long eid, char* attrText) {
    static_cast<OkDocViewMgr*>(clientData)->processLink(view, eid, attrText);
    return nullptr;
}

void* OkDocViewMgr::launch(_BklView* view, void* clientData, _BklExref*, unsigned long, char* attrText) {
    if (theDocHost.restricted()) return nullptr;
    static_cast<OkDocViewMgr*>(clientData)->processLaunch(view, attrText);
    return nullptr;
}

void OkDocViewMgr::processLaunch(_BklView* view, char* attrText) {
    char buffer[1024];
    // Stays an empty string if the parser writes nothing, which then leads to the "<empty>"
    // warning.
    buffer[0] = '\0';
    BKLparseAttribute(engineContext(this), attrText, "cmd", buffer, sizeof buffer);
    const std::string command = buffer;

    std::string program;
    const size_t start = command.find_first_not_of(' ');
    // The first word: "  /usr/bin/tool -x" starts at 2 with the next space at 15, which gives 13
    // characters, "/usr/bin/tool". With no later space the count is huge and substr stops at the
    // end.
    if (start != std::string::npos) program = command.substr(start, command.find(' ', start) - start);

    // A program given by full path must be executable before the shell gets the whole command;
    // other names are left for the shell to find. Either failure falls through to the warning.
    if (!program.empty()) {
        // The command is the book's own; it runs as the shell command line
        // it is, in the background.
        if ((program[0] != '/' || access(program.c_str(), X_OK) == 0) && okdoc::spawnShellDetached(command))
            return;
    } else {
        program = "<empty>";
    }

    bell();
    const char* format = OkCheckedFormat(FwGetResource("launchMsg", className()), "s", "%s");
    OkStr message(program.c_str(), format);
    // Null when no help window holds this engine view; the dialog is then posted without an owner
    // widget.
    OkHelpView* owner = findView(view);
    getTheWarningDialog()->post(message.data, nullptr, nullptr, nullptr, nullptr,
                                owner != nullptr ? owner->baseWidget() : nullptr);
}

Boolean OkDocViewMgr::doDisplay(XtPointer clientData) {
    auto* mgr = static_cast<OkDocViewMgr*>(clientData);
    // Cleared before display(), so the destructor does not remove a procedure that has already
    // run. It returns True whatever display() reports, so there is no second try.
    mgr->pendingDisplay = 0;
    mgr->display();
    return True;
}
