// The glossary and reveal pop-up: a small window that shows one element of
// a book in an engine view of its own.  The view manager owns two of them,
// "glossaryView" for glossary terms and "revView" for reveal texts; each
// call replaces what the pop-up showed.  A reveal may lock a table's header
// rows in a header pane above the scrolled body; the header pane follows
// the body's horizontal scrolling.  The body is a page of any size seen
// through the visible area (docwindows/scrolled_page.h).
//
// Included by docwindows/docwindows.h.
#ifndef DOCWINDOWS_GLOSS_VIEW_H
#define DOCWINDOWS_GLOSS_VIEW_H

#include <X11/Intrinsic.h>
#include <stdint.h>

#include "okds/okds.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"
#include "docwindows/print_job.h"
#include "docwindows/scrolled_page.h"

class OkLibrary;

class OkGlossView : public FwSimpleWindow {
public:
    // The framework window without its widgets; no book, no views.
    explicit OkGlossView(const char* name);
    ~OkGlossView() override;

    // Shows the glossary entry that the link's "root" names: an element of
    // the calling view's book, else an entry of the glossary book.
    void glossary(OkLibrary* library, _BklView* view, char* attrText, double zoom);
    // Shows the reveal text of a link: the link's element, or the element
    // its "root" names, with an optional locked table header.
    void reveal(_BklView* view, unsigned long eid, char* attrText, double zoom);
    // (Re)makes the body view of the element and sizes the window.
    void update(_BklBook* book, char* styleSheet, unsigned long eid, int height, int width, int reveal,
                int hscrolling, double zoom);
    // Makes the header view of a locked table header.
    void createHdr(_BklBook* book, char* styleSheet, unsigned long header, double zoom);
    // Fits the views to the window and the content.
    void checkResize();
    // The width of the views: the clip area's width, or the content width
    // when that is wider; at least 1.
    int fitWidth();
    // Closes the pop-up when it shows the book (null: any book).
    void closeBook(_BklBook* book);

    // The header pane's height at a zoom factor.
    static int headerHeightFor(double zoom);
    // The vertical scroll step at a zoom factor.
    static int incrementFor(double zoom);

    // Callbacks; client data: the pop-up.
    static void checkResizeCB(Widget, XtPointer, XtPointer);
    static void quitCB(Widget, XtPointer, XtPointer);
    static void printCB(Widget, XtPointer, XtPointer);

    // Fields.
    Widget scrolledWindow = nullptr;  // "glossWnd"
    Widget bodyForm = nullptr;        // "glossWndForm", the visible area
    Widget headerForm = nullptr;      // "glossHdrForm"
    Widget clipWindow = nullptr;      // the visible area too
    Widget printButton = nullptr;     // "Print"
    Widget vScrollBar = nullptr;
    Widget hScrollBar = nullptr;
    _BklBook* bookShown = nullptr;
    _BklView* bodyView = nullptr;
    _BklView* headerView = nullptr;
    unsigned long elementShown = 0;
    // The engine view whose link made the last glossary or reveal call; a
    // link inside the pop-up acts for that view.
    _BklView* callingView = nullptr;
    int headerHeight = 0;
    uint16_t contentWidth = 0;  // 0: the views follow the window's width
    int scrollIncrement = 22;

    // Printing.
    OkStr message;
    OkWindowPrint print;  // the print dialog and its job while it is up

    // The body's page in the visible area, its header following sideways.
    okdoc::ScrolledPage page;

protected:
    Widget setUpInterface(Widget parent) override;
    void handleWmDeleteMessage() override;
    void handleWmQuitMessage() override;

private:
    void addResizeCallback(bool on);
    void dropHeader();
    void placeHeader(int width);
};

#endif
