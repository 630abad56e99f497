// OkHelpView: the help book window.  One section of one book laid out by
// the engine as a tall page in a scrolled window, with the command area,
// menus, the Active mark and the start of the full book viewer.

#include <Xm/DragDrop.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/child_process.h"
#include "docwindows/docwindows.h"
#include "docwindows/print_job.h"
#include "helpmap/helpmap.h"

namespace {

// Does nothing before theApplication exists, as does notBusy() below, so both can be called at any
// time.
void busy() {
    if (theApplication != nullptr) theApplication->busy(nullptr, nullptr);
}

void notBusy() {
    if (theApplication != nullptr) theApplication->notBusy();
}

// Arrow pixmaps: 20 by 20 pixels in the symbolic colours "background" and
// "foreground"; a filled triangle over rows 1 to 18, and for the insensitive
// state the same triangle as a checkerboard of single pixels.
struct ArrowXpm {
    std::vector<std::string> lines;
    std::vector<char*> data;
    // Each half-row widens by one pixel toward the middle. Row 1 has d = 0 and fills columns 13 to
    // 14; rows 9 and 10 have d = 8 and fill columns 5 to 14; row 18 is back at 13 to 14. The
    // right-pointing arrow mirrors each column as 19 - c, so column 5 becomes 14.
    ArrowXpm(bool left, bool checker) {
        lines.push_back("20 20 2 1");
        lines.push_back("  s background c gray75");
        lines.push_back(". s foreground c black");
        for (int r = 0; r < 20; r++) {
            std::string row(20, ' ');
            if (r >= 1 && r <= 18) {
                const int d = r - 1 < 18 - r ? r - 1 : 18 - r;  // 0 at the tips, 8 in the middle
                for (int c = 13 - d; c <= 14; c++) {
                    const int x = left ? c : 19 - c;
                    if (!checker || (r + x) % 2 == 0) row[x] = '.';
                }
            }
            lines.push_back(row);
        }
        // The pointers are taken only after the last push_back, because a growing vector moves its
        // strings and would leave earlier pointers dangling. For the same reason an ArrowXpm must
        // not be copied: the copy's data would still point into the lines of the source object.
        for (std::string& l : lines) data.push_back(&l[0]);
    }
    char** xpm() { return data.data(); }
};

// The four images are built on the first call and live until the program ends, so the pointers
// handed out by xpm() stay valid for every window.
ArrowXpm& arrow(bool left, bool checker) {
    static ArrowXpm backOn(true, false), backOff(true, true), forwardOn(false, false), forwardOff(false, true);
    return left ? (checker ? backOff : backOn) : (checker ? forwardOff : forwardOn);
}

}  // namespace

// Scroll increments shared by all help windows. Zero means not read yet; the first constructor to
// run fills them in.
int OkHelpView::_incrementS = 0;
int OkHelpView::_incrementM = 0;
int OkHelpView::_incrementL = 0;
// Two parallel tables: entry i of _zoomVals is the menu label for the factor at entry i of
// _zoomFactors.
OkStrArray OkHelpView::_zoomVals;
OkStrArray OkHelpView::_zoomFactors;

// Keeps the plain title aside, because setApp() builds the shown title from it anew for each
// client. The increments come from the resources, or from the fallback when a resource is missing.
// A resource that reads as 0 leaves the value at 0, so the next window looks it up again.
OkHelpView::OkHelpView(const char* name) : FwWindow(name) {
    baseTitle = getTitle();
    struct Step {
        int* value;
        const char* resource;
        int fallback;
    } steps[] = {{&_incrementS, "incrementS", 18}, {&_incrementM, "incrementM", 22}, {&_incrementL, "incrementL", 26}};
    for (const Step& s : steps) {
        if (*s.value != 0) continue;
        const char* text = FwGetResource(s.resource, className());
        *s.value = text != nullptr ? atoi(text) : s.fallback;
    }
}

// The history array comes from realloc and its entries from strdup, hence free rather than delete.
// Slots not in use are null, which free accepts, so the loop can run over the whole capacity
// instead of stopping at historyPosition.
OkHelpView::~OkHelpView() {
    print.dispose();
    removeView();
    for (int i = 0; i < historyCapacity; i++) free(history[i]);
    free(history);
    history = nullptr;
    historyCapacity = 0;
    delete popupMenu;
    popupMenu = nullptr;
}

// Builds the widgets from the bottom up: the command area comes before the scrolled window, and
// the Index and Close row before the arrow row, because the later widget of each pair names the
// earlier one in an attachment. The drop-site update opened here must be ended on each way out, so
// a new early return would need its own XmDropSiteEndUpdate.
Widget OkHelpView::setUpInterface(Widget parent) {
    XmDropSiteStartUpdate(parent);
    OkArgs args(12);

    form = XmCreateForm(parent, const_cast<char*>("QvForm"), nullptr, 0);
    XtManageChild(form);

    args.add(XmNleftAttachment, XmATTACH_FORM);
    args.add(XmNrightAttachment, XmATTACH_FORM);
    args.add(XmNbottomAttachment, XmATTACH_FORM);
    args.add(XmNnavigationType, XmEXCLUSIVE_TAB_GROUP);
    Widget commandArea = XmCreateForm(form, const_cast<char*>("commandArea"), args._args, args._count);
    XtManageChild(commandArea);

    args.reset();
    args.add(XmNleftAttachment, XmATTACH_FORM);
    args.add(XmNbottomAttachment, XmATTACH_FORM);
    activeToggle = XmCreateToggleButton(commandArea, const_cast<char*>("active"), args._args, args._count);
    XtAddCallback(activeToggle, XmNvalueChangedCallback, &OkHelpView::activeCB, this);
    XtManageChild(activeToggle);

    args.reset();
    args.add(XmNrightAttachment, XmATTACH_FORM);
    args.add(XmNbottomAttachment, XmATTACH_FORM);
    args.add(XmNorientation, XmHORIZONTAL);
    args.add(XmNpacking, XmPACK_COLUMN);
    args.add(XmNentryAlignment, XmALIGNMENT_CENTER);
    Widget cmd = XmCreateRowColumn(commandArea, const_cast<char*>("cmd"), args._args, args._count);
    XtManageChild(cmd);
    indexButton = XmCreatePushButton(cmd, const_cast<char*>("indexB"), nullptr, 0);
    XtAddCallback(indexButton, XmNactivateCallback, &OkHelpView::indexCB, this);
    XtManageChild(indexButton);
    closeButton = XmCreatePushButton(cmd, const_cast<char*>("close"), nullptr, 0);
    XtAddCallback(closeButton, XmNactivateCallback, &OkHelpView::quitCB, this);
    XtManageChild(closeButton);

    args.reset();
    args.add(XmNbottomAttachment, XmATTACH_FORM);
    args.add(XmNrightAttachment, XmATTACH_WIDGET);
    args.add(XmNrightWidget, cmd);
    args.add(XmNrightOffset, 6);
    args.add(XmNorientation, XmHORIZONTAL);
    args.add(XmNpacking, XmPACK_COLUMN);
    args.add(XmNentryAlignment, XmALIGNMENT_CENTER);
    Widget arrows = XmCreateRowColumn(commandArea, const_cast<char*>("DocCmdAreaRC"), args._args, args._count);
    XtManageChild(arrows);
    args.reset();
    args.add(XmNlabelType, XmPIXMAP);
    // The arrows start insensitive since a new window has no other place to go to;
    // setBackForward() changes that as history grows. The same argument list serves both arrow
    // buttons, so it is not reset between them.
    args.add(XmNsensitive, False);
    backButton = XmCreatePushButton(arrows, const_cast<char*>("backB"), args._args, args._count);
    XtAddCallback(backButton, XmNactivateCallback, &OkHelpView::goBackCB, this);
    XtManageChild(backButton);
    setPixmap(backButton, arrow(true, false).xpm(), arrow(true, true).xpm());
    forwardButton = XmCreatePushButton(arrows, const_cast<char*>("forwardB"), args._args, args._count);
    XtAddCallback(forwardButton, XmNactivateCallback, &OkHelpView::goForwardCB, this);
    XtManageChild(forwardButton);
    setPixmap(forwardButton, arrow(false, false).xpm(), arrow(false, true).xpm());

    args.reset();
    args.add(XmNtopAttachment, XmATTACH_FORM);
    args.add(XmNleftAttachment, XmATTACH_FORM);
    args.add(XmNrightAttachment, XmATTACH_FORM);
    args.add(XmNbottomAttachment, XmATTACH_WIDGET);
    args.add(XmNbottomWidget, commandArea);
    // The page scrolls itself: it may be taller than an X window.
    args.add(XmNscrollingPolicy, XmAPPLICATION_DEFINED);
    args.add(XmNscrollBarDisplayPolicy, XmSTATIC);
    displayArea = XmCreateScrolledWindow(form, const_cast<char*>("displayArea"), args._args, args._count);
    XtManageChild(displayArea);

    // docForm and clipWindow are one and the same widget: the engine lays its view out inside it,
    // and its resizing is what the resize callback listens to. A non-null docForm also tells
    // init() that the widgets are already built.
    docForm = clipWindow = page.build(displayArea, "sgmlDoc", false);
    vScrollBar = page.vbar;
    XtVaSetValues(vScrollBar, XmNtraversalOn, True, XmNhighlightOnEnter, True, XmNnavigationType,
                  XmEXCLUSIVE_TAB_GROUP, nullptr);
    addResizeCallback(true);

    XmDropSiteEndUpdate(parent);
    return form;
}

// Two pixmaps are created even when there is no separate insensitive image. Each is tied to the
// button's lifetime on its own, so sharing one would release it twice.
void OkHelpView::setPixmap(Widget button, char** normal, char** insensitive) {
    if (button == nullptr || normal == nullptr) return;
    Pixmap on = FwCreateXPMPixmap(button, normal);
    Pixmap off = FwCreateXPMPixmap(button, insensitive != nullptr ? insensitive : normal);
    FwFreePixmapWithWidget(button, on);
    FwFreePixmapWithWidget(button, off);
    XtVaSetValues(button, XmNlabelType, XmPIXMAP, XmNlabelPixmap, on, XmNlabelInsensitivePixmap, off, nullptr);
}

// Runs once per window, guarded by menusBuilt_, and needs the form as parent of the pop-up menu.
// goBack and goForward exist in both the menu bar and the pop-up menu, so their state has to be
// changed in both, as setBackForward() does.
void OkHelpView::setupMenu() {
    if (menusBuilt_ || form == nullptr) return;
    menusBuilt_ = true;

    popupMenu = new FwPopupMenu("ViewerPopupMenu", form);
    popupMenu->addAction("goBack", &OkHelpView::goBackCB, this);
    popupMenu->addAction("goForward", &OkHelpView::goForwardCB, this);
    popupMenu->addSeparator();
    popupMenu->addAction("print", &OkHelpView::printCB, this);

    FwMenu* session = addMenuPane("session");
    session->addAction("print", &OkHelpView::printCB, this);
    session->addAction("index", &OkHelpView::indexCB, this);
    session->addSeparator();
    // In restricted mode the items that start the full viewer are not created at all. Code that
    // later switches goToBook must therefore test restricted() first, as update() does.
    if (!theDocHost.restricted()) {
        session->addAction("krwnd", &OkHelpView::krWndCB, nullptr);
        session->addAction("goToBook", &OkHelpView::openBkCB, this);
        session->addSeparator();
    }
    session->addAction("close", &OkHelpView::quitCB, this);
    session->addAction("quit", &OkHelpView::exitCB, nullptr);

    FwMenu* go = addMenuPane("goMenu");
    go->addAction("goBack", &OkHelpView::goBackCB, this);
    go->addAction("goForward", &OkHelpView::goForwardCB, this);
    go->addSeparator();
    go->addAction("goIndexBack", &OkHelpView::goIndexBackCB, this);
    go->addAction("goIndexForward", &OkHelpView::goIndexForwardCB, this);

    for (FwMenu* menu : {menuBar(), static_cast<FwMenu*>(popupMenu)}) {
        menu->deactivateItem("goBack");
        menu->deactivateItem("goForward");
    }

    // The zoom table is read once and shared by every window.
    if (_zoomVals.length() == 0) {
        // The resolution picks which resource supplies the factors; the labels are the same for
        // both.
        const bool loRes = theDocHost.lowResolution();
        zoomTable(FwGetResource("zoomLabels", className()),
                  FwGetResource(loRes ? "loResZoomData" : "hiResZoomData", className()), _zoomVals, _zoomFactors);
    }
    const double zoom = theDocHost.zoom();
    const int selected = zoomSelection(_zoomFactors, zoom);
    FwMenu* preferences = addMenuPane("preferences");
    FwMenu* sizes = preferences->addRadioSubmenu("fontSz");
    // Each toggle gets a pointer into the shared factor table as its callback data, so the table
    // must not be refilled or cleared while a menu built from it exists.
    for (unsigned i = 0; i < _zoomVals.length(); i++)
        sizes->addToggle(_zoomVals[i].data, &OkHelpView::zoomChangedCB, _zoomFactors[i].data,
                         static_cast<int>(i) == selected);
    preferences->addToggle("figinline", &OkHelpView::figChangedCB, nullptr,
                           theDocHost.figuresInline());

    if (theDocHost.restricted() && helpPane() != nullptr) helpPane()->deactivate();
    if (helpPane() != nullptr) {
        // The standard version item is replaced by one of the same name, so it has to be removed
        // before the new one is added.
        helpPane()->removeItem("helpVersionMenuItem");
        helpPane()->addAction("helpVersionMenuItem", theDocHost.versionCB, baseWidget());
    }
}

// Takes the book and start element from the library, which must have been set to the wanted place
// beforehand. Client, help id and user text are cleared here and filled in again by update() and
// initHook(). When the widgets already exist nothing is displayed yet: that is left to a following
// update().
void OkHelpView::init(char* newUrl) {
    OkBook* previous = book;
    OkLibrary* library = theDocHost.library();
    book = library != nullptr ? library->viewBk : nullptr;
    startElement = library != nullptr ? library->viewElement : 0;
    styleSheet = "fulltext.hlp";
    helpId = "";
    client = "";
    userText = "";
    url = newUrl != nullptr ? newUrl : "";

    if (docForm != nullptr) {
        firstShow = false;
        // An engine view belongs to one book. Another book drops it, and update() then creates a
        // new one; the same book keeps it, and update() only resets it to the new section.
        if (book != previous) removeView();
    } else {
        // Must be set before show(), because update() runs inside that call and reads the flag to
        // leave initHook() to afterRealizeHook().
        firstShow = true;
        show();  // builds the widgets; afterRealizeHook follows (it may close the window)
    }
}

// Second half of the first display. The menus have to exist before update() and initHook(), which
// switch items in them. If the section cannot be shown, the engine's error code is saved and the
// window closes itself; only a missing style sheet is also reported in a dialog.
void OkHelpView::afterRealizeHook() {
    setupMenu();
    if (update()) {
        initHook();
        return;
    }
    if (_BklContext* engine = theDocHost.engine()) {
        const int code = BKLgetError(engine);
        theDocHost.setEngineError(code);
        // Posted over the application, not this window: the window goes
        // below and would take the warning with it unread.
        if (code == BKL_ERR_NO_STYLE) getTheWarningDialog()->post("noBookStyleErr");
    }
    close();
}

// Lays out the section chosen by init() and returns whether it is on screen. It creates a view or
// resets the present one, then applies zoom and size, maps it and brings the window forward. It
// never enters the busy state itself, only leaves it, so a new failure return before the notBusy()
// ahead of checkResize() must call notBusy() too.
bool OkHelpView::update() {
    // Off while the view is being replaced, so that a resize does not reach it half way; it is
    // added again once the view is mapped.
    addResizeCallback(false);
    userText = theDocHost.requestInfo();
    if (url.slength > 1) return false;

    XtManageChild(displayArea);
    XmUpdateDisplay(baseWidget());

    _BklBook* engineBook = book != nullptr ? book->bklBook : nullptr;
    // The subtraction is done on a signed value: a count of 0 gives -1 instead of a huge unsigned
    // number. A count of 1 gives 0, so a section holding a single element is refused as well.
    const long count = static_cast<long>(BKLgetNumElements(engineBook, startElement)) - 1;
    if (count < 1) {
        notBusy();
        return false;
    }
    elementCount = static_cast<unsigned long>(count);

    if (view == nullptr) {
        _BklGui gui{theApplication->display(), theApplication->appContext(), docForm};
        view = BKLnewViewFromGUI(engineBook, &gui, styleSheet.data, startElement, 0, 0, 0);
        // Books without the help style sheet fall back to the general one. Only the missing-style
        // error leads to the second try; any other error fails at once. The name that worked is
        // kept in styleSheet.
        if (view == nullptr && BKLgetError(BKLinqContext(engineBook)) == BKL_ERR_NO_STYLE &&
            styleSheet == "fulltext.hlp") {
            view = BKLnewViewFromGUI(engineBook, &gui, "fulltext", startElement, 0, 0, 0);
            if (view != nullptr) styleSheet = "fulltext";
        }
        if (view == nullptr) {
            notBusy();
            return false;
        }
        // The view is mapped just long enough to ask for its widget, then stays unmapped until
        // zoom and size are settled, and is mapped for good further down.
        BKLremoveViewScrollbars(view);
        BKLmapView(view);
        _BklGui* own = BKLinqViewGUI(view);
        engineWidget = own != nullptr ? own->widget : nullptr;
        BKLunmapView(view);
    } else {
        BKLunmapView(view);
        if (BKLresetView(view, startElement, styleSheet.data) != 0 &&
            BKLgetError(BKLinqContext(engineBook)) == BKL_ERR_NO_STYLE && styleSheet == "fulltext.hlp") {
            if (BKLresetView(view, startElement, "fulltext") != 0) {
                notBusy();
                return false;
            }
            styleSheet = "fulltext";
        }
        _BklGui* own = BKLinqViewGUI(view);
        engineWidget = own != nullptr ? own->widget : nullptr;
    }

    // The page only borrows the view; removeView() clears this pointer together with view.
    page.body = view;
    const double zoom = theDocHost.zoom();
    if (zoom != 1.0) BKLsetViewZoomFactor(view, zoom);

    notBusy();
    checkResize();

    // The busy state was left above; a failed map does not leave it again.
    if (BKLmapView(view) != 0) return false;

    book->setOpened(1);
    if (!theDocHost.restricted()) {
        // The item follows the book now shown, so it has to be switched both ways: the window may
        // have held a hidden book before.
        if (book->hidden) menuBar()->deactivateItem("goToBook");
        else menuBar()->activateItem("goToBook");
    }
    if (vScrollBar != nullptr) XtVaSetValues(vScrollBar, XmNincrement, incrementFor(zoom), nullptr);
    addResizeCallback(true);
    if (vScrollBar != nullptr) XmProcessTraversal(vScrollBar, XmTRAVERSE_CURRENT);
    open();
    raise();
    // On a first show afterRealizeHook() calls initHook() instead. Calling it in both places would
    // run the history step twice for one display.
    if (!firstShow) initHook();
    return true;
}

// Fills in client and help id from the request and then records the place. addHistory() comes last
// because it stores both values, and because its updateIndex() call refines the topic items that
// setApp() has just switched. While loadHist() shows a stored place historyOn is false, so only
// that index update takes effect.
void OkHelpView::initHook() {
    setActiveState(1);
    setApp(const_cast<char*>(theDocHost.requestClient()));
    if (url.slength > 1) {
        setKey(const_cast<char*>(theDocHost.requestHelpId()));
    } else {
        // The help id is taken from the element actually shown, not from the request. The buffer
        // starts empty, so without a book the help id becomes empty.
        char buffer[256];
        buffer[0] = '\0';
        if (book != nullptr) BKLgetAttr(book->bklBook, startElement, "helpid", buffer, sizeof buffer);
        setKey(buffer);
    }
    addHistory();
    firstShow = false;
}

// Sets the topic controls from the number of help-map topics alone. With none, both step items and
// the index button are off; with one, only the button is on; with two or more, all are on.
// updateIndex() then corrects for the position: at the first of four topics it turns goIndexBack
// off, at the fourth goIndexForward.
void OkHelpView::setApp(char* name) {
    if (name == nullptr) return;
    client = name;
    OkEPModel* model = theDocHost.helpMaps();
    int n = 0;
    if (model != nullptr) {
        // The client's map is read before its topics are counted and its title is looked up.
        model->readMap(client.data);
        n = model->ptsPerApp(client.data);
    }
    if (n < 2) {
        menuBar()->deactivateItem("goIndexBack");
        menuBar()->deactivateItem("goIndexForward");
        if (indexButton != nullptr) XtSetSensitive(indexButton, n == 1);
    } else {
        menuBar()->activateItem("goIndexBack");
        menuBar()->activateItem("goIndexForward");
        if (indexButton != nullptr) XtSetSensitive(indexButton, True);
    }
    // Starts from baseTitle each time, so the titles of earlier clients do not pile up.
    OkStr title(baseTitle);
    if (model != nullptr) title.append(model->findTitle(client.data));
    if (shell() != nullptr) XtVaSetValues(shell(), XmNtitle, title.data, nullptr);
}

void OkHelpView::setKey(char* id) { helpId = id != nullptr ? id : ""; }

void OkHelpView::setUrl(char* text) { url = text != nullptr ? text : ""; }

void OkHelpView::setUserMsg(char* text) { userText = text != nullptr ? text : ""; }

// The last argument of XmToggleButtonSetState suppresses the value-changed callback; otherwise
// activeCB() would call back into this method. Turning the mark off changes the toggle and nothing
// else, while turning it on also opens and raises the window and tells the view manager.
void OkHelpView::setActiveState(unsigned char on) {
    if (activeToggle != nullptr) XmToggleButtonSetState(activeToggle, on ? True : False, False);
    if (!on) return;
    open();
    raise();
    if (theDocViewMgr != nullptr) theDocViewMgr->setActive(this);
}

bool OkHelpView::active() { return activeToggle != nullptr && XmToggleButtonGetState(activeToggle); }

// Printing is cancelled first, while the window is still whole. Handing the window to the manager
// stays the last step, and the callers here touch no member afterwards; keep it so, since the
// manager decides what becomes of the window. Without a manager the window is just hidden.
void OkHelpView::close() {
    print.cancel();
    if (theDocViewMgr != nullptr) theDocViewMgr->remove(this);
    else hide();
}

// Can be called repeatedly: without a view it returns at once. The geometry records are freed and
// the resize callback removed before the view is destroyed, and each pointer to the view or its
// widget is cleared so that update() builds a new one.
void OkHelpView::removeView() {
    if (view == nullptr) return;
    if (geoms != nullptr) BKLfreeElemGeoms(geoms);
    geoms = nullptr;
    geomCount = 0;
    addResizeCallback(false);
    BKLunmapView(view);
    BKLdestroyView(view);
    view = nullptr;
    page.body = nullptr;
    engineWidget = nullptr;
}

// Closing from the window manager takes the same route as the Close button, so a print in progress
// is cancelled here too.
void OkHelpView::handleWmDeleteMessage() { quitCB(nullptr, this, nullptr); }

void OkHelpView::handleWmQuitMessage() { quitCB(nullptr, this, nullptr); }

// Builds one list entry per argument. For help id "a_one" the third entry is
// query(<helpid='a_one'>), and a null id gives an empty value between the quotes. The shelf path
// comes from the book's bookshelf if it has one, else from its own shelfPath. With no book the
// list ends after the query.
std::vector<std::string> OkHelpView::bookViewerArgs(const char* id, OkBook* shown) {
    std::vector<std::string> args = {"vistrel", "-a",
                                     std::string("query(<helpid='") + (id != nullptr ? id : "") + "'>)"};
    if (shown != nullptr) {
        args.push_back("-b");
        args.push_back(shown->bookshelf != nullptr ? shown->bookshelf->path.data : shown->shelfPath.data);
        args.push_back("-v");
        args.push_back(shown->name.data);
    }
    return args;
}

void OkHelpView::runBookViewer(const std::vector<std::string>& args) {
    busy();
    okdoc::runAndWait(args);  // a viewer that cannot be run is not reported
    notBusy();
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

void OkHelpView::goBackCB(Widget, XtPointer clientData, XtPointer) { static_cast<OkHelpView*>(clientData)->goback(); }

void OkHelpView::goForwardCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkHelpView*>(clientData)->goforward();
}

void OkHelpView::goIndexBackCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkHelpView*>(clientData)->goIndexBack();
}

void OkHelpView::goIndexForwardCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkHelpView*>(clientData)->goIndexForward();
}

// Hands viewIndex() a copy of the client name, so the window's own text may change while that call
// runs. Without a client only the topic items are refreshed.
void OkHelpView::indexCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
    busy();
    if (self->client.slength > 1) {
        OkStr who(self->client);
        theDocHost.viewIndex(who.data);
    }
    self->updateIndex();
    notBusy();
}

// Motif has already flipped the toggle when this runs, so the state read here is the new one.
void OkHelpView::activeCB(Widget w, XtPointer clientData, XtPointer) {
    static_cast<OkHelpView*>(clientData)->setActiveState(XmToggleButtonGetState(w) ? 1 : 0);
}

void OkHelpView::quitCB(Widget, XtPointer clientData, XtPointer) { static_cast<OkHelpView*>(clientData)->close(); }

// Registered with null client data, so it must not use that argument; the same holds for krWndCB()
// below.
void OkHelpView::exitCB(Widget, XtPointer, XtPointer) {
    theDocHost.quit();
}

void OkHelpView::krWndCB(Widget, XtPointer, XtPointer) {
    busy();
    okdoc::runAndWait({"vistrel"});
    notBusy();
}

void OkHelpView::openBkCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
    self->runBookViewer(bookViewerArgs(self->helpId.data, self->book));
}

// Always removes before adding, so repeated calls with true leave exactly one registration and
// checkResizeCB() runs once per resize. Removing a callback that is not there does nothing. Xt
// matches on both function and client data, so both calls must pass the same pair.
void OkHelpView::addResizeCallback(bool on) {
    if (clipWindow == nullptr) return;
    XtRemoveCallback(clipWindow, XmNresizeCallback, &OkHelpView::checkResizeCB, this);
    if (on) XtAddCallback(clipWindow, XmNresizeCallback, &OkHelpView::checkResizeCB, this);
}
