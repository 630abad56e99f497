// OkGlossView: the glossary and reveal pop-up.  Finding the glossary entry
// (an element of the calling book by node name, a locator in that book, or
// an entry of a glossary book), the reveal attributes, sizing the window to
// the content, the locked table header with its own engine view, and the
// header following the body's horizontal scrolling.

#include <Xm/DragDrop.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "catalog/catalog.h"
#include "docwindows/gloss_view.h"
#include "docwindows/scrolled_page.h"
#include "docwindows/print_job.h"

namespace {

void bell() { FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50); }

// Each busy must be matched by one notBusy, so every early return in glossary calls notBusy before
// the bell.
void busy() {
    if (theApplication != nullptr) theApplication->busy(nullptr, nullptr);
}

void notBusy() {
    if (theApplication != nullptr) theApplication->notBusy();
}

// One attribute of a link's attribute text; empty when absent.
struct Attr {
    // A fixed buffer, not const: reveal writes the default style sheet name into it and passes it
    // on as a char*.
    char text[256];
    Attr(_BklContext* ctx, const char* attrText, const char* name) {
        text[0] = '\0';
        // Null attribute text leaves the value empty, so callers handle "no attributes" and
        // "attribute absent" the same way.
        if (attrText != nullptr) BKLparseAttribute(ctx, attrText, name, text, sizeof text);
    }
    bool empty() const { return text[0] == '\0'; }
    // Compared in upper case with "TRUE"; an empty value reads as "false".
    bool isTrue() const {
        const char* t = "TRUE";
        const char* p = text;
        while (*p != '\0' && *t != '\0' && toupper(static_cast<unsigned char>(*p)) == *t) p++, t++;
        return *p == '\0' && *t == '\0';
    }
};

// An element found by a locator text, exact match first; 0 and 1 count as
// not found.
unsigned long locate(_BklBook* book, const char* locator) {
    unsigned long e = OkLibrary::getAttrib(book, locator, 1);
    if (e <= 1) e = OkLibrary::getAttrib(book, locator, 0);
    return e <= 1 ? 0 : e;
}

// The widget the engine made for a view, or null when there is no view or no GUI for it; callers
// take null as nothing to lay out.
Widget engineWidgetOf(_BklView* view) {
    _BklGui* gui = view != nullptr ? BKLinqViewGUI(view) : nullptr;
    return gui != nullptr ? gui->widget : nullptr;
}

}  // namespace

OkGlossView::OkGlossView(const char* name) : FwSimpleWindow(name) {}

// The print dialog and its job go first, then the views. After a normal close both view pointers
// are already null and only the print part has work to do.
OkGlossView::~OkGlossView() {
    print.dispose();
    // A pop-up deleted while it shows something takes its views with it.
    if (headerView != nullptr) BKLdestroyView(headerView);
    if (bodyView != nullptr) BKLdestroyView(bodyView);
    headerView = bodyView = nullptr;
}

// Steps, with each limit belonging to the smaller height: zoom 1.2 gives 42, 1.4 gives 52, and
// anything above 1.5 gives 62. placeHeader adds its margins to this value.
int OkGlossView::headerHeightFor(double zoom) {
    if (zoom <= 1.0) return 36;
    if (zoom <= 1.2) return 42;
    if (zoom <= 1.5) return 52;
    return 62;
}

// Only a zoom of exactly 1.0 gives 22, which is also the field's initial value; 0.8 gives 18 and
// 1.2 gives 26.
int OkGlossView::incrementFor(double zoom) {
    if (zoom < 1.0) return 18;
    if (zoom > 1.0) return 26;
    return 22;
}

Widget OkGlossView::setUpInterface(Widget parent) {
    Widget top = parent;
    // Drop site changes are batched while the widgets are made; the matching XmDropSiteEndUpdate
    // must be reached on the same widget.
    XmDropSiteStartUpdate(top);
    OkArgs args(16);

    Widget form = XmCreateForm(parent, const_cast<char*>("glossForm"), nullptr, 0);

    args.add(XmNtopAttachment, XmATTACH_FORM);
    args.add(XmNtopOffset, 4);
    args.add(XmNleftAttachment, XmATTACH_FORM);
    args.add(XmNleftOffset, 0);
    args.add(XmNrightAttachment, XmATTACH_FORM);
    headerForm = XmCreateForm(form, const_cast<char*>("glossHdrForm"), args._args, args._count);
    XtManageChild(headerForm);

    args.reset();
    args.add(XmNrightAttachment, XmATTACH_FORM);
    args.add(XmNbottomAttachment, XmATTACH_FORM);
    // Created before the scrolled window, because that window's bottom edge is attached to this
    // button, but managed only after it.
    Widget closeButton = XmCreatePushButton(form, const_cast<char*>("close"), args._args, args._count);
    XtAddCallback(closeButton, XmNactivateCallback, &OkGlossView::quitCB, this);

    args.reset();
    args.add(XmNtopAttachment, XmATTACH_FORM);
    args.add(XmNtopOffset, 6);
    args.add(XmNleftAttachment, XmATTACH_FORM);
    args.add(XmNrightAttachment, XmATTACH_FORM);
    args.add(XmNbottomAttachment, XmATTACH_WIDGET);
    args.add(XmNbottomWidget, closeButton);
    // The page scrolls itself: it may be larger than an X window.
    args.add(XmNscrollingPolicy, XmAPPLICATION_DEFINED);
    args.add(XmNscrollBarDisplayPolicy, XmSTATIC);
    scrolledWindow = XmCreateScrolledWindow(form, const_cast<char*>("glossWnd"), args._args, args._count);
    XtManageChild(scrolledWindow);
    // Both fields name the same widget, the visible area: new body views are made inside bodyForm,
    // and the resize callback is set on clipWindow.
    bodyForm = clipWindow = page.build(scrolledWindow, "glossWndForm", true);
    vScrollBar = page.vbar;
    hScrollBar = page.hbar;
    addResizeCallback(true);

    XtManageChild(closeButton);

    args.reset();
    args.add(XmNbottomAttachment, XmATTACH_FORM);
    args.add(XmNbottomOffset, 4);
    args.add(XmNrightAttachment, XmATTACH_WIDGET);
    args.add(XmNrightWidget, closeButton);
    args.add(XmNrightOffset, 6);
    printButton = XmCreatePushButton(form, const_cast<char*>("Print"), args._args, args._count);
    XtAddCallback(printButton, XmNactivateCallback, &OkGlossView::printCB, this);
    XtManageChild(printButton);

    XmDropSiteEndUpdate(top);
    return form;
}

void OkGlossView::addResizeCallback(bool on) {
    if (clipWindow == nullptr) return;
    // Removing first keeps the callback registered at most once however often this is called with
    // true; Xt would otherwise run it once per registration.
    XtRemoveCallback(clipWindow, XmNresizeCallback, &OkGlossView::checkResizeCB, this);
    if (on) XtAddCallback(clipWindow, XmNresizeCallback, &OkGlossView::checkResizeCB, this);
}

// No locked header: the header pane goes and the body moves up.
void OkGlossView::dropHeader() {
    if (headerForm != nullptr && XtIsManaged(headerForm)) XtUnmanageChild(headerForm);
    if (headerView != nullptr) {
        BKLunmapView(headerView);
        BKLdestroyView(headerView);
        headerView = nullptr;
    }
    // The page must not keep a pointer to the destroyed header view, since it scrolls its follower
    // along with the body.
    page.follower = nullptr;
    // Back to the top offset that setUpInterface gave the window, undoing the larger one from
    // placeHeader.
    if (scrolledWindow != nullptr) XtVaSetValues(scrolledWindow, XmNtopOffset, 6, nullptr);
}

void OkGlossView::placeHeader(int width) {
    // The header pane stands right above the visible area of the body.
    Position x = 0;
    Dimension areaWidth = 0, windowWidth = 0;
    XtVaGetValues(page.area, XmNx, &x, XmNwidth, &areaWidth, nullptr);
    XtVaGetValues(scrolledWindow, XmNwidth, &windowWidth, nullptr);
    // Keeps the pane from reaching over the space right of the visible area. With a window 400
    // wide, the area at x 2 and 380 wide, the right offset is 18.
    const int right = std::max(0, windowWidth - x - areaWidth);
    XtVaSetValues(headerForm, XmNheight, static_cast<Dimension>(headerHeight + 4), XmNtopOffset, 4, XmNleftOffset,
                  std::max<int>(0, x), XmNrightOffset, right, nullptr);
    // The pane starts at 4 and is headerHeight + 4 tall, so the body begins right where it ends:
    // for a header of 36 that is 4 + 40 = 44.
    XtVaSetValues(scrolledWindow, XmNtopOffset, headerHeight + 8, nullptr);
    Widget w = engineWidgetOf(headerView);
    if (w == nullptr) return;
    // The bottom offset keeps the pane 4 pixels taller than the header.
    // The header's page is as wide as the body's and scrolls with it.
    BKLsetViewPageWidth(headerView, width);
    XtVaSetValues(w, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 0,
                  XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 4, XmNrightAttachment, XmATTACH_FORM, XmNheight, static_cast<Dimension>(headerHeight), XmNborderWidth, 0,
                  XmNshadowThickness, 0, XmNscrolledWindowMarginWidth, 0, XmNscrolledWindowMarginHeight, 0,
                  nullptr);
}

void OkGlossView::glossary(OkLibrary* library, _BklView* view, char* attrText, double zoom) {
    busy();
    _BklBook* calling = view != nullptr ? BKLinqBook(view) : nullptr;
    _BklContext* ctx = calling != nullptr ? BKLinqContext(calling) : nullptr;
    const char* dbase = calling != nullptr ? BKLinqBookDbase(calling) : nullptr;
    OkBook* book = library != nullptr && calling != nullptr ? library->find(BKLinqBookName(calling), dbase) : nullptr;
    if (book == nullptr) {
        notBusy();
        bell();
        return;
    }

    // A style sheet named by the link wins over the one of the calling book.
    Attr sheet(ctx, attrText, "stylesheet");
    OkStr styleSheet(sheet.empty() ? book->styleSheet.data : sheet.text);
    Attr root(ctx, attrText, "root");
    if (root.empty()) {
        notBusy();
        bell();
        return;
    }

    // The calling book first, by node name, then by locator.
    _BklBook* where = calling;
    unsigned long element = BKLNODEname2eid(calling, root.text);
    if (element == 0) element = locate(calling, root.text);

    // Else the glossary book that the link names, or the one named
    // "glossary".
    if (element == 0) {
        Attr name(ctx, attrText, "book");
        // A link may name a book that the library does not have; the lookup then falls through to
        // the default glossary just as if no name were given.
        OkBook* glossaryBook = name.empty() ? nullptr : library->find(name.text, dbase);
        if (glossaryBook == nullptr) glossaryBook = library->find("glossary", nullptr);
        OkStr reason;
        // The entry can only be looked up in an open book, so the book is opened here on demand. A
        // failure posts the reason if there is one, and rings the bell either way.
        if (glossaryBook == nullptr || !glossaryBook->open(&reason) || glossaryBook->bklBook == nullptr) {
            if (reason.slength > 1) getTheErrorDialog()->post(reason.data);
            notBusy();
            bell();
            return;
        }
        where = glossaryBook->bklBook;
        element = locate(where, root.text);
        if (element == 0) {
            notBusy();
            bell();
            return;
        }
    }

    // Reached only once an entry has been found, so a failed lookup leaves the pop-up hidden or
    // showing its former entry.
    show();
    open();
    raise();
    notBusy();
    callingView = view;
    // Zero height and width keep the window's present size; zero for reveal hides the print button
    // and the header pane.
    update(where, styleSheet.data, element, 0, 0, 0, 0, zoom);
}

void OkGlossView::reveal(_BklView* view, unsigned long eid, char* attrText, double zoom) {
    _BklBook* calling = view != nullptr ? BKLinqBook(view) : nullptr;
    _BklContext* ctx = calling != nullptr ? BKLinqContext(calling) : nullptr;

    Attr sheet(ctx, attrText, "stylesheet");
    Attr title(ctx, attrText, "title");
    // An absent attribute is empty text, which atoi turns into 0, and update reads 0 as no size
    // asked for.
    const int height = atoi(Attr(ctx, attrText, "height").text);
    const int width = atoi(Attr(ctx, attrText, "width").text);
    // Set ahead of update because createHdr lays the header out through fitWidth, which reads this
    // field. Widths under 100 count as none here, so the header then follows the window.
    contentWidth = static_cast<uint16_t>(width);
    if (contentWidth < 100) contentWidth = 0;

    unsigned long body = eid;
    Attr root(ctx, attrText, "root");
    if (!root.empty()) body = BKLNODEname2eid(calling, root.text);
    int hscrolling = Attr(ctx, attrText, "hscroll").isTrue() ? 1 : 0;

    show();
    open();
    raise();
    setTitle(title.empty() ? "*revView.title" : title.text);

    unsigned long header = 0;
    if (Attr(ctx, attrText, "lockhdrs").isTrue()) {
        Attr hdr(ctx, attrText, "tablehdr");
        if (!hdr.empty()) header = BKLNODEname2eid(calling, hdr.text);
        Attr tbody(ctx, attrText, "tablebody");
        // Without "tablebody" the body stays the root or the link's own element. A name that finds
        // nothing also gives up the header, so the root is shown whole instead of a header over
        // the wrong rows.
        if (!tbody.empty()) {
            const unsigned long e = BKLNODEname2eid(calling, tbody.text);
            if (e <= 1) header = 0;
            else body = e;
        }
        if (header != 0) {
            char fulltext[] = "fulltext";
            createHdr(calling, sheet.empty() ? fulltext : sheet.text, header, zoom);
            // The header's page is as wide as the body's, so the content width has to survive in
            // update, which keeps it only with horizontal scrolling on. This overrides "hscroll".
            hscrolling = 1;
        }
    }
    if (header == 0) dropHeader();

    // Points into the attribute's own buffer, so the default name copied in on the next line is
    // what update receives.
    char* styleSheet = sheet.text;
    if (sheet.empty()) strcpy(sheet.text, "fulltext");
    callingView = view;
    update(calling, styleSheet, body, height, width, 1, hscrolling, zoom);
}

void OkGlossView::update(_BklBook* book, char* styleSheet, unsigned long eid, int height, int width, int reveal,
                         int hscrolling, double zoom) {
    // An element count below 2 is refused before the body view, the book shown and the element
    // shown are touched.
    if (BKLgetNumElements(book, eid) < 2) {
        bell();
        return;
    }
    // Resizing the shell and fitting the page below change the visible area; with the callback
    // still set, checkResizeCB would rebuild the views in the middle of this.
    addResizeCallback(false);

    if (!reveal) {
        if (printButton != nullptr && XtIsManaged(printButton)) XtUnmanageChild(printButton);
        if (headerForm != nullptr && XtIsManaged(headerForm)) dropHeader();
    }

    // A view belongs to one book and is made with the flags of its kind. A glossary entry from the
    // same book re-uses it through BKLresetView; another book, or any reveal, needs a new one.
    if (bodyView != nullptr && (book != bookShown || reveal)) {
        BKLunmapView(bodyView);
        BKLdestroyView(bodyView);
        bodyView = nullptr;
        page.body = nullptr;
    }

    contentWidth = 0;
    if ((height != 0 || width != 0) && shell() != nullptr) {
        Dimension w = 0, h = 0;
        XtVaGetValues(shell(), XmNwidth, &w, XmNheight, &h, nullptr);
        OkArgs size(2);
        // The window only grows. A height of 300 turns a window of 200 into 320 and leaves one of
        // 400 alone.
        if (height > 0 && h < height) size.add(XmNheight, static_cast<Dimension>(height + 20));
        if (width > 0) {
            if (hscrolling) contentWidth = static_cast<uint16_t>(width);
            // With horizontal scrolling a wide content does not widen the window without limit:
            // width 800 gives target 760 and a window of 792, while contentWidth stays 800 and the
            // rest is scrolled. Width 500 gives 532.
            const int target = width > 740 && hscrolling ? 760 : width;
            if (w < target) size.add(XmNwidth, static_cast<Dimension>(target + 32));
        }
        if (size._count > 0) XtSetValues(shell(), size._args, size._count);
    }

    if (bodyView == nullptr) {
        _BklGui gui{theApplication->display(), theApplication->appContext(), bodyForm};
        bodyView = BKLnewViewFromGUI(book, &gui, styleSheet, eid, 0, 0,
                                     reveal ? (BKL_VIEW_TIGHT | BKL_VIEW_WIDE) : 0);
        if (bodyView == nullptr) {
            bell();
            return;
        }
        page.body = bodyView;
        BKLremoveViewScrollbars(bodyView);
        BKLmapView(bodyView);
        BKLunmapView(bodyView);
    } else {
        BKLunmapView(bodyView);
        BKLresetView(bodyView, eid, styleSheet);
    }

    // Must be set before checkResize, which fits the page to elementShown. Printing and closeBook
    // read these two fields as well.
    bookShown = book;
    elementShown = eid;
    BKLsetViewZoomFactor(bodyView, zoom);
    BKLsetViewMode(bodyView, 1);
    checkResize();

    if (BKLmapView(bodyView) != 0) {
        bell();
        return;
    }

    scrollIncrement = incrementFor(zoom);
    if (vScrollBar != nullptr) {
        // The local page hides the member of that name inside this block. The values are read
        // first so that only the step changes and the position, slider and page step are written
        // back as they were.
        int value = 0, slider = 0, increment = 0, page = 0;
        XmScrollBarGetValues(vScrollBar, &value, &slider, &increment, &page);
        XmScrollBarSetValues(vScrollBar, value, slider, scrollIncrement, page, True);
    }
    addResizeCallback(true);
    // Size changes made while the callback was off were not reported, so the page is fitted once
    // more.
    checkResize();
}

void OkGlossView::createHdr(_BklBook* book, char* styleSheet, unsigned long header, double zoom) {
    // Managing the pane and moving the body down resize the visible area, which must not start a
    // rebuild while the header is being made.
    addResizeCallback(false);
    if (headerView != nullptr) dropHeader();

    XtManageChild(headerForm);
    _BklGui gui{theApplication->display(), theApplication->appContext(), headerForm};
    headerView = BKLnewViewFromGUI(book, &gui, styleSheet, header, 0, 0, BKL_VIEW_TIGHT | BKL_VIEW_WIDE);
    if (headerView == nullptr) {
        bell();
        return;
    }
    page.follower = headerView;
    BKLremoveViewScrollbars(headerView);
    BKLmapView(headerView);
    BKLunmapView(headerView);
    BKLsetViewZoomFactor(headerView, zoom);
    BKLsetViewMode(headerView, 1);
    // Laid out at the content width, or at the window's width when the
    // content follows the window (a widget cannot be 0 pixels wide).
    const int width = fitWidth();
    BKLreportElementHeight(headerView, header, width);

    // The height depends on the zoom alone; the value returned by the layout call above is not
    // used.
    headerHeight = headerHeightFor(zoom);
    placeHeader(width);
    if (BKLmapView(headerView) != 0) bell();
}

int OkGlossView::fitWidth() { return page.pageWidth(contentWidth); }

void OkGlossView::checkResize() {
    Widget body = engineWidgetOf(bodyView);
    // Does nothing without a body view, so it may be called while the pop-up is empty.
    if (body == nullptr) return;
    BKLmapView(bodyView);
    XmUpdateDisplay(body);
    // The page fills the visible area, 30 pixels below the text; it is as
    // wide as the area or as the content's own width.
    page.body = bodyView;
    page.follower = headerView;
    const okdoc::PageSize size = page.fit(elementShown, 30, contentWidth);
    // Uses the width that the page was just given, so that header and body columns line up and
    // share one horizontal scroll range.
    if (headerView != nullptr) placeHeader(size.width);
}

void OkGlossView::checkResizeCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkGlossView*>(clientData);
    if (self->bodyView == nullptr) return;
    // checkResize may move the body through placeHeader, which would call this again; the callback
    // comes back only at the end.
    self->addResizeCallback(false);

    // A new width lays the text out again from the top left.
    self->page.toTop();
    self->page.toLeft();
    if (self->headerView != nullptr) {
        BKLunmapView(self->headerView);
        BKLrebuildView(self->headerView);
    }
    BKLunmapView(self->bodyView);
    BKLrebuildView(self->bodyView);
    self->checkResize();
    self->page.toTop();
    self->page.toLeft();
    BKLmapView(self->bodyView);
    // checkResize maps the body view only, so the header, unmapped above for its rebuild, has to
    // be mapped here.
    if (self->headerView != nullptr) BKLmapView(self->headerView);
    XmUpdateDisplay(self->baseWidget());
    self->addResizeCallback(true);
}

void OkGlossView::quitCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkGlossView*>(clientData);
    // Printing is cancelled while the views still exist: renderElement looks at headerView to
    // decide whether to print the parent of the element shown.
    self->print.cancel();
    if (self->headerView != nullptr) BKLunmapView(self->headerView);
    if (self->bodyView != nullptr) BKLunmapView(self->bodyView);
    self->hide();
    if (self->bodyView != nullptr) BKLdestroyView(self->bodyView);
    if (self->headerView != nullptr) BKLdestroyView(self->headerView);
    self->bodyView = nullptr;
    self->headerView = nullptr;
    // The page would otherwise keep pointers to destroyed views. bookShown and elementShown stay;
    // with bodyView null, the next update makes a new view even for the same book.
    self->page.body = self->page.follower = nullptr;
}

// The window manager's close acts like the close button: the pop-up is hidden and can be shown
// again. quitCB ignores its widget argument, so null will do.
void OkGlossView::handleWmDeleteMessage() { quitCB(nullptr, this, nullptr); }

void OkGlossView::handleWmQuitMessage() { quitCB(nullptr, this, nullptr); }

void OkGlossView::closeBook(_BklBook* book) {
    if (book != nullptr && book != bookShown) return;
    // bookShown outlives a close, so a match alone does not mean the pop-up is up; the visibility
    // test keeps a hidden one from being closed again.
    if (isVisible()) quitCB(nullptr, this, nullptr);
}
