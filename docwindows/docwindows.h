// Document windows: the view manager that opens, reuses and closes the help
// windows and receives the engine's link, launch, glossary and reveal
// scripts, and the help book window with its scrolling and zoom.
//
// Everything runs on the server's event-loop thread.  Windows are owned by
// the view manager (theDocViewMgr); a window asks the manager to remove it,
// and the manager unlists and hides it at once and deletes it from a work
// procedure, so that no window is deleted while its own code is running.
#ifndef DOCWINDOWS_DOCWINDOWS_H
#define DOCWINDOWS_DOCWINDOWS_H

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "okds/okds.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"

#include "docwindows/doc_host.h"
#include "docwindows/index_view.h"
#include "docwindows/gloss_view.h"
#include "docwindows/print_job.h"
#include "docwindows/scrolled_page.h"

class OkBook;
class OkGlossView;
class OkIndexView;
class OkHelpView;

// ---------------------------------------------------------------------------
// View manager
// ---------------------------------------------------------------------------

class OkDocViewMgr : public OkDocViews {
public:
    OkDocViewMgr();
    ~OkDocViewMgr() override;
    virtual const char* className() { return "OkDocViewMgr"; }

    // First call only: keeps the context, creates the error reporter and
    // registers the scripts "xel-glossary", "onx-reveal", "onx-link" and
    // "onx-launch".
    void setBklId(_BklContext* context) override;

    // Shows the catalog's view target in a help window: one already there,
    // else the Active one, else a new "helpBook".  The caller has entered
    // the busy state; this call or the window leaves it.
    bool display() override;
    bool displayIndex(char* client) override;
    // Hands the URL to the web browser (WEBBROWSER, else "netscape").
    bool displayHTML(char* url) override;
    int updateIndex(char* client, char* helpId);
    bool indexNextPrev(char* client, unsigned char forward);
    void resetViews();

    // Unlists and hides the window; it is deleted from a work procedure.
    // With no help and no index window left the idle timer starts.
    void remove(OkHelpView* view);
    void remove(OkIndexView* view);
    // Takes the window off the list without deleting it: no request
    // reuses it any more.
    void unlist(OkIndexView* view);
    void setActive(OkHelpView* view);
    void setActive(OkIndexView* view);
    void closeAll() override;
    bool anyWindow() override;
    Widget windowUnderPointer() override;

    OkHelpView* findView();
    OkHelpView* findView(_BklView* view);
    OkHelpView* findView(_BklBook* book);
    OkHelpView* findActiveView();
    OkIndexView* findIndex(char* client);
    OkIndexView* findActiveIndex();
    // Depth-first search for a window whose name holds text and that has
    // children; 0 when there is none.
    static Window findWnd(Display* display, Window window, const char* text);

    // Script handlers (client data: the manager); each returns 0.
    static void* glossaryView(_BklView* view, void* clientData, _BklExref* xref, unsigned long eid,
                              char* attrText);
    static void* revealView(_BklView* view, void* clientData, _BklExref* xref, unsigned long eid,
                            char* attrText);
    static void* linkView(_BklView* view, void* clientData, _BklExref* xref, unsigned long eid,
                          char* attrText);
    static void* launch(_BklView* view, void* clientData, _BklExref* xref, unsigned long eid, char* attrText);
    void processLink(_BklView* view, unsigned long eid, char* attrText);
    void processLaunch(_BklView* view, char* attrText);
    // Work procedure of a deferred display: calls display once.
    static Boolean doDisplay(XtPointer clientData);

    // Deletes the windows that were removed; the work procedure calls it.
    void deleteRemoved();

    OkHelpViewArray helpViews;
    OkIndexViewArray indexViews;
    OkFigureWindows* figures = nullptr;  // theDocHost.makeFigures's, or null
    _BklContext* context = nullptr;
    OkGlossView* glossView = nullptr;
    OkGlossView* revView = nullptr;
    XtWorkProcId pendingDisplay = 0;

private:
    static Boolean deleteRemovedWP(XtPointer clientData);
    void scheduleDelete(OkHelpView* view);
    void startTimerWhenIdle();
    // Index windows, pop-ups and the figure manager.
    void createOthers();
    void closeOthers();
    void deleteOthers();

    std::vector<OkHelpView*> removed_;
    XtWorkProcId deleteWP_ = 0;
    bool closingAll_ = false;
};

// The view manager of the server; the windows reach each other through it.
extern OkDocViewMgr* theDocViewMgr;

// ---------------------------------------------------------------------------
// Help book window
// ---------------------------------------------------------------------------

class FwPopupMenu;

class OkHelpView : public FwWindow {
public:
    explicit OkHelpView(const char* name);
    ~OkHelpView() override;

    // Takes the catalog's view target; shows the window the first time.
    void init(char* url);
    // Makes or re-lays out the engine view at the start element and shows
    // the window; false when the section cannot be shown.
    bool update();
    virtual void initHook();
    void setupMenu();
    void removeView();
    void setApp(char* client);
    void setKey(char* helpId);
    void setUrl(char* url);
    void setUserMsg(char* text);
    void setActiveState(unsigned char on);
    bool active();
    // Takes a print dialog down and asks the view manager to remove the window.
    void close();
    void setPixmap(Widget button, char** normal, char** insensitive);

    // History of places (Back and Forward) and stepping through the
    // client's topics.
    void addHistory();
    void goback();
    void goforward();
    virtual void loadHist(char direction);
    virtual void updateIndex();
    virtual void goIndexBack();
    virtual void goIndexForward();

    // Scrolling and zoom.
    void checkResize();
    int getScrollY();
    void setScrollY(int y);
    void scrollView(unsigned long eid);
    bool zoomView(double factor);
    void resetView(_BklView* view, char* styleSheet);
    void changeStyle(char* styleSheet);
    unsigned long getEid();
    // The scroll step of a zoom factor.
    static int incrementFor(double zoom);
    // Splits the zoom resources into the menu table (labels, factor texts);
    // the "Default" item when nothing usable is left.
    static void zoomTable(const char* labels, const char* factors, OkStrArray& vals, OkStrArray& facts);
    // The table item selected for a zoom factor.
    static int zoomSelection(const OkStrArray& facts, double zoom);
    // The full book viewer's arguments for a help id and a book.
    static std::vector<std::string> bookViewerArgs(const char* helpId, OkBook* book);

    // Callbacks (client data: the window unless said otherwise).
    static void goBackCB(Widget, XtPointer, XtPointer);
    static void goForwardCB(Widget, XtPointer, XtPointer);
    static void goIndexBackCB(Widget, XtPointer, XtPointer);
    static void goIndexForwardCB(Widget, XtPointer, XtPointer);
    static void indexCB(Widget, XtPointer, XtPointer);
    static void activeCB(Widget, XtPointer, XtPointer);
    static void quitCB(Widget, XtPointer, XtPointer);
    static void exitCB(Widget, XtPointer, XtPointer);
    static void krWndCB(Widget, XtPointer, XtPointer);
    static void openBkCB(Widget, XtPointer, XtPointer);
    static void printCB(Widget, XtPointer, XtPointer);
    static void zoomChangedCB(Widget, XtPointer, XtPointer);  // client data: a factor text
    static void figChangedCB(Widget, XtPointer, XtPointer);   // no client data
    static void checkResizeCB(Widget, XtPointer, XtPointer);

    // Fields.
    OkBook* book = nullptr;
    _BklView* view = nullptr;
    OkStr message;
    OkStr styleSheet;
    OkStr client;
    OkStr helpId;
    OkStr url;
    OkStr userText;
    OkStr baseTitle;
    unsigned long startElement = 0;
    unsigned long elementCount = 0;
    int geomCount = 0;
    bool firstShow = false;
    bool historyOn = true;
    char** history = nullptr;
    int historyCapacity = 0;
    int historyPosition = -1;
    Widget form = nullptr;
    // The scrolled window, its visible area (the page's parent: docForm and
    // clipWindow are one widget) and vertical scroll bar; the page's
    // widget, the size of the visible area.
    Widget displayArea = nullptr;
    Widget docForm = nullptr;
    Widget engineWidget = nullptr;
    Widget clipWindow = nullptr;
    Widget vScrollBar = nullptr;
    okdoc::ScrolledPage page;
    Widget activeToggle = nullptr;
    Widget backButton = nullptr;
    Widget forwardButton = nullptr;
    Widget indexButton = nullptr;
    Widget closeButton = nullptr;
    FwPopupMenu* popupMenu = nullptr;
    _BklElemGeom* geoms = nullptr;
    OkWindowPrint print;  // the print dialog and its job while it is up

    static int _incrementS;
    static int _incrementM;
    static int _incrementL;
    static OkStrArray _zoomVals;
    static OkStrArray _zoomFactors;

protected:
    Widget setUpInterface(Widget parent) override;
    void afterRealizeHook() override;
    void handleWmDeleteMessage() override;
    void handleWmQuitMessage() override;

private:
    void setBackForward(bool back, bool forward);
    void addResizeCallback(bool on);
    void askGeometries();
    void runBookViewer(const std::vector<std::string>& args);
    bool menusBuilt_ = false;
};

#endif
