/*
 * User-interface framework over Xt and Motif.
 *
 * One application object (FwApp, reachable as theApplication) owns the
 * display, the application context and a hidden, realized base widget.
 * Components (FwComponent) wrap one base widget; windows (FwSimpleWindow,
 * FwWindow) are top-level shells named after the window, holding a Motif
 * main window whose view the subclass builds in setUpInterface.  Menus,
 * icon buttons, an outline list, resource lookup and the shared message
 * dialogs complete the set.
 *
 * Resources.  FwApp loads the normal Xt resources (app-defaults found
 * through XFILESEARCHPATH / XAPPLRESDIR, the user's resources, -xrm) and
 * then merges, beneath them, the resource file named by the environment
 * variable KESTRIN_APP_DEFAULTS when that is set (a test hook, ignored in a
 * set-id process).  FwGetResource(name, cls)
 * looks "name" up under the class "cls":
 *   - cls equal to the application class: the query is <app>.<name>, so a
 *     file line "XelHelp.TimeoutInMin: 5" answers it;
 *   - any other class: the query is <app>.<cls>.<name>, so a line
 *     "XelHelp.OkLibraryMgr.helpNotAvail: ..." (or "*helpNotAvail") answers.
 * A leading "*" or "." of the name is ignored; dots inside it add levels.
 *
 * Test seam.  The environment variable KESTRIN_FW_DIALOGS (read at each
 * post; a test hook, ignored in a set-id process) switches it on:
 *   "record"            posted dialogs and busy messages are recorded;
 *   "ok", "cancel",     recorded, and each posted dialog is answered at the
 *   "apply"             next turn of the event loop (a zero-time Xt timeout)
 *                       by that button, or by OK when that button is not on
 *                       the dialog; an interrupt dialog without the button
 *                       stays up.  The waiting form returns at once.
 * FwPostedDialogs() gives the records; FwBell() rings the bell and counts
 * every ring (FwBellCount()).  Call theApplication->handlePendingEvents()
 * to let the answers arrive outside the event loop.
 */
#ifndef PLATFORM_FW_FW_H
#define PLATFORM_FW_FW_H

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <memory>
#include <string>
#include <vector>

class FwSimpleWindow;
class FwDialogManager;

// ---------------------------------------------------------------------------
// Application object
// ---------------------------------------------------------------------------

class FwApp {
public:
    // Opens the display (exits with status 1 when that fails), creates the
    // application context and the hidden base widget, realized so that it
    // has a window.  Xt's own options are taken out of argc/argv.
    FwApp(const char *appClass, int *argc, char **argv,
          XrmOptionDescList options = nullptr, Cardinal numOptions = 0);
    virtual ~FwApp();

    virtual const char *className() const { return _appClass.c_str(); }

    // The base widget is never shown unless show() or open() is called.
    virtual void show();
    virtual void hide();
    virtual void raise();
    virtual void open();

    // Ends the process with the status; a subclass may refuse.
    virtual void terminate(int status);

    // The event loop; never returns.
    [[noreturn]] virtual void run();
    // Dispatches every event, timeout and work procedure that is pending.
    virtual void handlePendingEvents();

    // Busy state: nests.  busy() with a message resource name shows that
    // text (a resource under the application class) in a working box; the
    // windows get a busy cursor while the depth is above 0.  notBusy() when
    // not busy does nothing.  progressing() replaces the shown message and
    // lets the screen catch up.
    virtual void busy(const char *msgResource = nullptr, FwSimpleWindow *window = nullptr);
    virtual void notBusy();
    virtual void progressing(const char *msgResource = nullptr);
    bool isBusy() const { return _busyDepth > 0; }
    int busyDepth() const { return _busyDepth; }

    Display *display() const { return _display; }
    XtAppContext appContext() const { return _appContext; }
    Widget baseWidget() const { return _base; }
    operator Widget() const { return _base; }
    int argc() const { return _argc; }
    char **argv() const { return _argv; }
    const char *applicationName() const { return _appName.c_str(); }

    // Windows register themselves so that the busy cursor reaches them.
    void registerWindow(FwSimpleWindow *window);
    void unregisterWindow(FwSimpleWindow *window);

private:
    friend class FwSimpleWindow;
    void setCursors(bool busy);
    void showBusyMessage(const char *msgResource, Widget parent);

    std::string _appClass;
    std::string _appName;
    XtAppContext _appContext = nullptr;
    Display *_display = nullptr;
    Widget _base = nullptr;
    int _argc = 0;
    char **_argv = nullptr;
    int _busyDepth = 0;
    Cursor _busyCursor = 0;
    Widget _busyBox = nullptr;
    std::vector<FwSimpleWindow *> _windows;
};

extern FwApp *theApplication;

// ---------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------

// The text of resource "name" under class "resClass" (see the top of this
// file), or null when it is not set.  The text stays valid while the
// resource database is unchanged.
const char *FwGetResource(const char *name, const char *resClass);

// The resource "name" (class "resClass") of the widget, looked up along the
// widget's own resource path and converted to "type" (an Xt representation
// such as XmRPixel, XmRInt, XmRBoolean, XmRString); "defaultValue" is
// converted when the resource is not set.  0 when no conversion succeeds.
XtArgVal FwGetResource(Widget widget, const char *name, const char *resClass,
                       const char *type, const char *defaultValue);

// ---------------------------------------------------------------------------
// Components and windows
// ---------------------------------------------------------------------------

class FwComponent {
public:
    explicit FwComponent(const char *name);
    // Destroys the base widget when it still exists.
    virtual ~FwComponent();

    virtual const char *className() const { return "FwComponent"; }
    virtual void show();  // manages the base widget
    virtual void hide();  // unmanages it

    Widget baseWidget() const { return _w; }
    operator Widget() const { return _w; }
    const char *name() const { return _name.c_str(); }

    // While installed, the destruction of the base widget from outside
    // (for example with its parent) makes the component forget it.
    void installDestroyHandler();
    void removeDestroyHandler();

    // Adds resource lines such as "*label.labelString: Text" below the
    // resources already loaded, for widgets under this component's name.
    void setDefaultResources(Widget parent, const String *resourceLines);

protected:
    virtual void widgetDestroyed();

    Widget _w = nullptr;
    std::string _name;

private:
    static void widgetDestroyedCB(Widget, XtPointer, XtPointer);
    bool _destroyHandler = false;
};

class FwSimpleWindow : public FwComponent {
public:
    // Creates the top-level shell (named after the window) and its main
    // window widget, which is the base widget; nothing is shown yet.
    explicit FwSimpleWindow(const char *name);
    ~FwSimpleWindow() override;

    const char *className() const override { return "FwSimpleWindow"; }

    // Builds the view on the first call (setUpInterface), pops the shell up
    // and, right after the first realize, calls afterRealizeHook as the
    // last thing it does: the hook may delete the window.
    void show() override;
    void hide() override;
    virtual void open();  // shows and de-iconifies
    virtual void raise();
    virtual void lower();
    virtual void iconify();

    // Builds the view once without showing the window.
    void build();

    bool isVisible() const { return _visible; }
    bool isRealized() const;
    Widget shell() const { return _shell; }
    Widget mainWindowWidget() const { return _w; }
    Widget viewWidget() const { return _view; }

    // The shell's title (at first the "title" resource of the shell, else
    // the window's name).  setTitle with a text that starts with "*" takes
    // the resource it names (for example "*revView.title")
    // under the application class, or the window's name when it is unset.
    const char *getTitle();
    void setTitle(const char *title);

protected:
    // Builds the window's content in the main window; the result becomes the
    // work window.  The default builds nothing; then the first plain child
    // made in the main window becomes the work window.
    virtual Widget setUpInterface(Widget parent);
    virtual void afterRealizeHook();
    // The window manager asks to close the window (WM_DELETE_WINDOW).  The
    // default hides it.  An override may delete the window.
    virtual void handleWmDeleteMessage();
    // The application is asked to quit from this window.  The default hides
    // the window.
    virtual void handleWmQuitMessage();

    Widget _shell = nullptr;
    Widget _view = nullptr;

private:
    static void wmDeleteCB(Widget, XtPointer, XtPointer);
    bool _built = false;
    bool _visible = false;
    bool _realizedOnce = false;
    std::string _title;
};

class FwMenu;

class FwWindow : public FwSimpleWindow {
public:
    // A window with a menu bar ("menuBar") whose help pane ("help") holds
    // the item "helpVersionMenuItem".
    explicit FwWindow(const char *name);
    ~FwWindow() override;

    const char *className() const override { return "FwWindow"; }

    // Adds a pane (pulldown "name" under a cascade button "name").
    FwMenu *addMenuPane(const char *name);
    FwMenu *menuBar() const { return _menuBar.get(); }
    FwMenu *helpPane() const { return _helpPane; }

private:
    static void versionCB(Widget, XtPointer, XtPointer);
    std::unique_ptr<FwMenu> _menuBar;
    FwMenu *_helpPane = nullptr;
};

// ---------------------------------------------------------------------------
// Menus
// ---------------------------------------------------------------------------

class FwMenuItem {
public:
    FwMenuItem(const char *name, Widget widget);
    virtual ~FwMenuItem();

    const char *name() const { return _name.c_str(); }
    Widget widget() const { return _widget; }
    void activate();    // sensitive
    void deactivate();  // insensitive
    bool isActive() const;
    // Toggle items: state without calling the callbacks.
    void setState(bool on);
    bool getState() const;

protected:
    void watch(Widget widget);
    std::string _name;
    Widget _widget = nullptr;

private:
    static void destroyedCB(Widget, XtPointer, XtPointer);
};

// A pulldown pane, a radio submenu, a menu bar or a pop-up menu.  Item names
// are widget names, so their labels come from the resources.  Callbacks are
// Xt callbacks: activate for actions, value changed for toggles.
class FwMenu : public FwMenuItem {
public:
    ~FwMenu() override;

    FwMenuItem *addAction(const char *name, XtCallbackProc callback, XtPointer clientData = nullptr);
    FwMenuItem *addToggle(const char *name, XtCallbackProc callback, XtPointer clientData = nullptr,
                          bool state = false);
    void addSeparator();
    // A cascading submenu whose toggles exclude each other.
    FwMenu *addRadioSubmenu(const char *name);
    FwMenu *addSubmenu(const char *name);

    // Look the item up by name in this menu and its submenus.
    FwMenuItem *findItem(const char *name) const;
    bool activateItem(const char *name);
    bool deactivateItem(const char *name);
    bool removeItem(const char *name);

    Widget pane() const { return _pane; }
    int numItems() const { return static_cast<int>(_items.size()); }

protected:
    FwMenu(const char *name, Widget cascade, Widget pane);
    void clearItems() { _items.clear(); }
    static void paneDestroyedCB(Widget, XtPointer, XtPointer);
    Widget _pane = nullptr;

private:
    friend class FwWindow;
    static std::unique_ptr<FwMenu> makeBar(Widget bar);
    std::vector<std::unique_ptr<FwMenuItem>> _items;
};

// A pop-up menu attached to a widget: mouse button 3 on the widget or its
// children posts it.
class FwPopupMenu : public FwMenu {
public:
    FwPopupMenu(const char *name, Widget attachTo);
    ~FwPopupMenu() override;
};

// ---------------------------------------------------------------------------
// Pixmaps and icon buttons
// ---------------------------------------------------------------------------

// Makes a pixmap from XPM data for the widget's screen, depth and colormap;
// the symbolic colours "background" and "foreground" take the widget's own.
// The mask is returned when asked for.  0 on failure.
Pixmap FwCreateXPMPixmap(Widget widget, char **xpmData, Pixmap *mask = nullptr);

// Frees the pixmap when the widget that shows it is really destroyed (Xt
// does that at the end of the event dispatch that asked for it; exposes
// still queued until then draw the pixmap).  0 is ignored.
void FwFreePixmapWithWidget(Widget widget, Pixmap pixmap);

// A push button showing an XPM image; framed: 1 draws the button's shadow.
// The image's pixmap is freed when the button widget is really destroyed
// (Xt may do that after the component is gone), not before.
class FwIconButton : public FwComponent {
public:
    FwIconButton(const char *name, Widget parent, char **xpmData, int framed = 1);
    ~FwIconButton() override;
    const char *className() const override { return "FwIconButton"; }
};

// ---------------------------------------------------------------------------
// Outline list
// ---------------------------------------------------------------------------

// A scrolled Motif list that shows a tree of items, each indented by its
// depth.  Items have a name (unique among siblings), a label and an integer
// hook.  Paths are lists of names from a top-level item down.  Changes of
// the tree reach the list at displayAll(); list positions count from 1.
class FwOutlineASB : public FwComponent {
public:
    FwOutlineASB(const char *name, Widget parent);
    ~FwOutlineASB() override;
    const char *className() const override { return "FwOutlineASB"; }

    Widget listWidget() const { return _list; }

    // Makes the items of the path that do not exist yet.
    bool createPath(const std::vector<std::string> &names, const std::vector<std::string> &labels);
    // Appends children (labels, names and hooks in step) under the item of
    // the path; false when the path names no item or the lists differ.
    bool addChildren(const std::vector<std::string> &parentPath,
                     const std::vector<std::string> &labels,
                     const std::vector<std::string> &names,
                     const std::vector<long> &hooks);
    // Shows every item of the tree in the list, in tree order.
    void displayAll();
    // Selects a list position (no callbacks) and deselects the others.
    void select(int position);
    // The hook of the item at a list position, 0 when there is none.
    long getHookAt(int position) const;
    // Shows the items whose names appear in the null-terminated list with a
    // highlight style; unhighlight takes the style off every item.
    void highlight(const char *const *names, int style);
    void unhighlight(int style);
    // Makes a highlight style (item foreground and background); returns its
    // number.  The annotation colour and font list are kept for the style.
    int setHighlightAttributes(Pixel background, Pixel foreground, Pixel annotation,
                               XmFontList fontList);
    // Marks items of the style in the scroll-bar annotations (kept as state).
    void setAnnotation(int style, bool on);
    bool annotation(int style) const;
    // Empties the tree and the list.
    void reset();

    int itemCount() const { return static_cast<int>(_shown.size()); }
    int styleAt(int position) const;

private:
    struct Node;
    Node *findPath(const std::vector<std::string> &path) const;
    void refreshItem(int position);
    XmString itemString(const Node *node) const;

    Widget _list = nullptr;
    std::vector<std::unique_ptr<Node>> _roots;
    std::vector<Node *> _shown;
    struct Style {
        std::string tag;
        bool annotated;
    };
    std::vector<Style> _styles;
};

// ---------------------------------------------------------------------------
// Shared dialogs
// ---------------------------------------------------------------------------

enum FwDialogAnswer { FwDialogNone = 0, FwDialogOk = 1, FwDialogCancel = 2, FwDialogApply = 3 };

class FwDialogManager {
public:
    enum Kind { Error, Warning, Info, Interrupt };
    explicit FwDialogManager(Kind kind);
    ~FwDialogManager();

    // Posts the message and returns at once.  The message is a resource name
    // (looked up under the application class; a name without a resource is
    // shown as it is) or a text.  Buttons: OK always (an interrupt dialog
    // only with an OK callback), Cancel and Apply with their callback (an
    // interrupt dialog always has Cancel); after setButtonLabels exactly the
    // buttons with a label.  The button pressed takes the dialog down, then
    // its callback runs with the client data.  The parent is a widget of the
    // window the dialog belongs to (null: the application's base widget); the
    // dialog goes, without callback, when its parent is destroyed.  Closing
    // it through the window manager counts as Cancel (OK when there is no
    // Cancel).  Returns the dialog widget.
    Widget post(const char *message, XtPointer clientData = nullptr,
                XtCallbackProc ok = nullptr, XtCallbackProc cancel = nullptr,
                XtCallbackProc apply = nullptr, Widget parent = nullptr);
    // Posts a modal message with OK only and waits for the answer (the event
    // loop runs meanwhile); used before an exit.
    FwDialogAnswer postAndWait(const char *message, Widget parent = nullptr);
    // Labels of the OK, Cancel and Apply buttons for the next post; a null
    // label leaves that button out.
    void setButtonLabels(const char *ok, const char *cancel, const char *apply);
    // Takes down every dialog of this kind that is up.
    void unpost();
    // For long work outside the event loop: dispatches the pending events of
    // this kind's dialogs only (a Cancel pressed meanwhile runs its
    // callback); other events stay queued.
    void checkForInterrupt();

    Kind kind() const { return _kind; }
    int numPosted() const;

    struct Post;  // one dialog that is up

private:
    Post *create(const char *message, XtPointer clientData, XtCallbackProc ok,
                 XtCallbackProc cancel, XtCallbackProc apply, Widget parent, bool modal);
    Kind _kind;
    bool _labelsSet = false;
    bool _haveLabel[3] = {false, false, false};
    std::string _labels[3];
    std::vector<Post *> _posts;
};

FwDialogManager *getTheErrorDialog();
FwDialogManager *getTheWarningDialog();
FwDialogManager *getTheInfoDialog();
FwDialogManager *getTheInterruptDialog();

// One posted dialog or busy message, recorded while the test seam is on.
struct FwDialogRecord {
    std::string kind;     // "error", "warning", "info", "interrupt", "busy"
    std::string message;  // what the caller passed: resource name or text
    std::string text;     // the text shown
    std::string answer;   // "ok", "cancel", "apply", "unposted", "" (none yet)
};
const std::vector<FwDialogRecord> &FwPostedDialogs();
void FwClearTestRecords();

// Rings the bell (XBell) and counts the ring.
void FwBell(Display *display, int volume = 50);
int FwBellCount();

#endif
