// Top-level windows: a shell named after the window holding a Motif main
// window, with an optional menu bar.
#include "platform/fw/fw.h"

#include <X11/Shell.h>
#include <Xm/MainW.h>
#include <Xm/Protocols.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrollBar.h>
#include <Xm/Separator.h>
#include <Xm/SeparatoG.h>

namespace {

// Keeps a popup shell and the Motif main window inside it behind one C++ object, and adds a
// variant with a menu bar and help pane. The constructor makes the widgets and registers the
// window with the application; the view comes later, when the first show() calls build(), pops the
// shell up and then runs the realize hook. That hook and the close handler may delete the object,
// so each is the last thing its caller does. Xt may destroy the shell first, which clears _shell,
// so methods test it before use.
void shellDestroyedCB(Widget, XtPointer clientData, XtPointer) {
    // The shell went with the application's base widget: forget it.
    *static_cast<Widget *>(clientData) = nullptr;
}

}  // namespace

FwSimpleWindow::FwSimpleWindow(const char *name) : FwComponent(name) {
    if (!theApplication)
        return;
    // By default Motif destroys a shell when the user closes it. XmDO_NOTHING leaves that to the
    // protocol callback added below.
    _shell = XtVaCreatePopupShell(_name.c_str(), topLevelShellWidgetClass,
                                  theApplication->baseWidget(), XmNdeleteResponse, XmDO_NOTHING,
                                  nullptr);
    Atom wmDelete = XmInternAtom(XtDisplay(_shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(_shell, wmDelete, wmDeleteCB, this);
    // The address of the member is the client data, so the callback can clear it; removal needs
    // the same pair.
    XtAddCallback(_shell, XmNdestroyCallback, shellDestroyedCB, &_shell);
    _w = XmCreateMainWindow(_shell, const_cast<char *>("mainWindow"), nullptr, 0);
    XtManageChild(_w);
    installDestroyHandler();
    theApplication->registerWindow(this);
}

FwSimpleWindow::~FwSimpleWindow() {
    if (theApplication)
        theApplication->unregisterWindow(this);
    removeDestroyHandler();
    _w = nullptr;  // goes with the shell
    if (_shell) {
        Atom wmDelete =
            XmInternAtom(XtDisplay(_shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
        XmRemoveWMProtocolCallback(_shell, wmDelete, wmDeleteCB, this);
        // Must come before XtDestroyWidget: inside an event dispatch Xt puts off the real
        // destruction, and the callback would then write into a freed object.
        XtRemoveCallback(_shell, XmNdestroyCallback, shellDestroyedCB, &_shell);
        XtDestroyWidget(_shell);
        _shell = nullptr;
    }
}

// Returning null makes build() look for the view among the main window's children.
Widget FwSimpleWindow::setUpInterface(Widget) {
    return nullptr;
}

void FwSimpleWindow::afterRealizeHook() {}

void FwSimpleWindow::handleWmDeleteMessage() {
    hide();
}

void FwSimpleWindow::handleWmQuitMessage() {
    hide();
}

void FwSimpleWindow::wmDeleteCB(Widget, XtPointer clientData, XtPointer) {
    // Nothing may touch the window after the hook: it may have deleted it.
    static_cast<FwSimpleWindow *>(clientData)->handleWmDeleteMessage();
}

bool FwSimpleWindow::isRealized() const {
    return _shell && XtIsRealized(_shell);
}

void FwSimpleWindow::build() {
    if (_built || !_w)
        return;
    // Set before the virtual call, so a show() from within setUpInterface() does not build a
    // second time.
    _built = true;
    Widget view = setUpInterface(_w);
    // setUpInterface() may have destroyed the main window, so _w is tested again.
    if (!_w)
        return;
    if (!view) {
        // The first plain child that the window made itself.
        Widget menuBar = nullptr;
        WidgetList children = nullptr;
        Cardinal count = 0;
        // Xt hands out a pointer to the widget's own child array, not a copy: don't free it, and
        // don't use it once children are added or removed.
        XtVaGetValues(_w, XmNmenuBar, &menuBar, XmNchildren, &children, XmNnumChildren, &count,
                      nullptr);
        for (Cardinal i = 0; i < count && !view; ++i) {
            Widget child = children[i];
            // Passes over the main window's trimmings. With children menuBar, a separator and
            // form, the loop skips two and takes form.
            if (child == menuBar || XmIsScrollBar(child) || XmIsSeparator(child) ||
                XmIsSeparatorGadget(child) || XtIsShell(child))
                continue;
            view = child;
        }
    }
    if (view) {
        _view = view;
        XtManageChild(view);
        XtVaSetValues(_w, XmNworkWindow, view, nullptr);
    }
}

void FwSimpleWindow::show() {
    if (!_shell || !_w)
        return;
    build();
    XtManageChild(_w);
    bool first = !_realizedOnce;
    // Set before the popup and the hook, so a show() made from the hook does not run the hook
    // again.
    _realizedOnce = true;
    XtPopup(_shell, XtGrabNone);
    _visible = true;
    // The shell gets its X window only when first popped up, so a busy cursor set earlier could
    // not reach it.
    if (first && theApplication && theApplication->isBusy())
        theApplication->setCursors(true);
    if (first)
        afterRealizeHook();  // last: the hook may delete the window
}

void FwSimpleWindow::hide() {
    if (_shell)
        XtPopdown(_shell);
    _visible = false;
}

void FwSimpleWindow::open() {
    if (!_shell)
        return;
    // The first opening must go through show(), which builds the view and runs the hook.
    if (!_realizedOnce) {
        show();
        return;
    }
    // If the shell is already popped up, Xt merely raises it, which does not bring back an icon;
    // hence the map request that follows.
    XtPopup(_shell, XtGrabNone);
    XMapWindow(XtDisplay(_shell), XtWindow(_shell));  // de-iconifies
    _visible = true;
}

void FwSimpleWindow::raise() {
    // Before realization XtWindow() is 0, and a request on it would be an X error.
    if (isRealized())
        XRaiseWindow(XtDisplay(_shell), XtWindow(_shell));
}

void FwSimpleWindow::lower() {
    if (isRealized())
        XLowerWindow(XtDisplay(_shell), XtWindow(_shell));
}

void FwSimpleWindow::iconify() {
    if (isRealized())
        XIconifyWindow(XtDisplay(_shell), XtWindow(_shell),
                       XScreenNumberOfScreen(XtScreen(_shell)));
}

const char *FwSimpleWindow::getTitle() {
    String title = nullptr;
    if (_shell)
        XtVaGetValues(_shell, XmNtitle, &title, nullptr);
    // Copied because the string from Xt belongs to the shell. The returned pointer holds until the
    // next getTitle() or the end of the window.
    _title = title ? title : _name;
    return _title.c_str();
}

void FwSimpleWindow::setTitle(const char *title) {
    if (!_shell || !title)
        return;
    std::string text = title;
    // "Table 3" is used as it is, while "*revView.title" is looked up as a resource; if nothing is
    // found, the window's name becomes the title.
    if (title[0] == '*') {
        const char *value = theApplication ? FwGetResource(title, theApplication->className()) : nullptr;
        text = value ? value : _name;
    }
    XtVaSetValues(_shell, XmNtitle, text.c_str(), nullptr);
}

// ---------------------------------------------------------------------------

FwWindow::FwWindow(const char *name) : FwSimpleWindow(name) {
    if (!_w)
        return;
    Widget bar = XmCreateMenuBar(_w, const_cast<char *>("menuBar"), nullptr, 0);
    XtManageChild(bar);
    XtVaSetValues(_w, XmNmenuBar, bar, nullptr);
    _menuBar = FwMenu::makeBar(bar);
    _helpPane = _menuBar->addSubmenu("help");
    // Motif sets the help widget apart at the end of the bar, whatever panes are added later.
    XtVaSetValues(bar, XmNmenuHelpWidget, _helpPane->widget(), nullptr);
    _helpPane->addAction("helpVersionMenuItem", versionCB, this);
}

FwWindow::~FwWindow() = default;

FwMenu *FwWindow::addMenuPane(const char *name) {
    return _menuBar ? _menuBar->addSubmenu(name) : nullptr;
}

void FwWindow::versionCB(Widget, XtPointer clientData, XtPointer) {
    auto *window = static_cast<FwWindow *>(clientData);
    getTheInfoDialog()->post(theApplication->className(), nullptr, nullptr, nullptr, nullptr,
                             window->baseWidget());
}
