// Following the links of a book ("onx-link"): the target book through the
// catalog, the target element from the link's attributes, then scrolling a
// help window that already shows the element, re-laying out the window of
// the link in place, or showing the target through the view manager, at
// once for the same book and from a work procedure for another book.

#include <Xm/Xm.h>
#include <string.h>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"

namespace {

void bell() { FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50); }

// One attribute of the link into a buffer that starts empty.
struct LinkAttr {
    char text[1024];
    LinkAttr(_BklContext* ctx, const char* attrText, const char* name, int size) {
        text[0] = '\0';
        if (attrText != nullptr) BKLparseAttribute(ctx, attrText, name, text, size);
    }
    bool empty() const { return text[0] == '\0'; }
};

// An element found by name and value in another book than the link's
// window shows is lifted to its section.
unsigned long liftToSection(_BklBook* book, unsigned long e) {
    if (e < 4) return e;
    const unsigned long parent = BKLgetParent(book, e);
    e = parent;
    if (parent >= 4) {
        const unsigned long grand = BKLgetParent(book, parent);
        if (grand >= 4) e = grand;
    }
    return e;
}

// The near rule: the section two levels above the target.
unsigned long nearSection(_BklBook* book, unsigned long e) {
    if (e == 0 || e == 1) return e;
    const unsigned long parent = BKLgetParent(book, e);
    if (parent == 0 || parent == 1) return e;
    const unsigned long grand = BKLgetParent(book, parent);
    if (grand == 0 || grand == 1) return parent;
    return grand;
}

bool inRange(OkHelpView* w, unsigned long e) {
    return w != nullptr && e >= w->startElement && e < w->startElement + w->elementCount;
}

OkStr helpIdOf(_BklBook* book, unsigned long e) {
    char buffer[256];
    buffer[0] = '\0';
    if (BKLgetAttr(book, e, "helpid", buffer, sizeof buffer) < 0) buffer[0] = '\0';
    return OkStr(buffer);
}

}  // namespace

void OkDocViewMgr::processLink(_BklView* view, unsigned long, char* attrText) {
    OkLibrary* library = theDocHost.library();
    if (library == nullptr || view == nullptr) return;

    // A link inside a pop-up acts for the view from which the pop-up was
    // opened; that view must still belong to a help window.
    _BklView* source = view;
    if (glossView != nullptr && view == glossView->bodyView) source = glossView->callingView;
    else if (revView != nullptr && view == revView->bodyView) source = revView->callingView;
    if (source != view && findView(source) == nullptr) return;

    _BklBook* sourceBook = BKLinqBook(source);
    _BklContext* ctx = context != nullptr ? context : BKLinqContext(sourceBook);

    LinkAttr bookName(ctx, attrText, "book", 255);
    if (bookName.empty() && sourceBook != nullptr) {
        strncpy(bookName.text, BKLinqBookName(sourceBook), 255);
        bookName.text[255] = '\0';
    }
    LinkAttr dbase(ctx, attrText, "database", 1023);
    if (dbase.empty()) {
        LinkAttr collection(ctx, attrText, "collection", 1023);
        if (!collection.empty()) memcpy(dbase.text, collection.text, sizeof dbase.text);
        else if (sourceBook != nullptr) {
            strncpy(dbase.text, BKLinqBookDbase(sourceBook), 1023);
            dbase.text[1023] = '\0';
        }
    }

    OkBook* book = library->find(bookName.text, dbase.text);
    if (book == nullptr) {
        bell();
        const char* format = OkCheckedFormat(FwGetResource("linkMsg", className()), "s", "%s");
        OkStr message(bookName.text, format);
        OkHelpView* owner = findView(source);
        getTheWarningDialog()->post(message.data, nullptr, nullptr, nullptr, nullptr,
                                    owner != nullptr ? owner->baseWidget() : nullptr);
        return;
    }
    OkStr reason;
    if (book->bklBook == nullptr && (!book->open(&reason) || book->bklBook == nullptr)) {
        if (reason.slength > 1) getTheErrorDialog()->post(reason.data);
        bell();
        return;
    }
    _BklBook* target = book->bklBook;

    OkHelpView* window = findView(source);
    if (window == nullptr) return;
    const bool otherBook = book != window->book;

    unsigned long element = 1;
    LinkAttr root(ctx, attrText, "root", 255);
    if (!root.empty()) {
        element = BKLNODEname2eid(target, root.text);
    } else {
        LinkAttr rname(ctx, attrText, "rname", 255), rvalue(ctx, attrText, "rvalue", 255);
        if (!rname.empty() && !rvalue.empty()) {
            element = BKLgetElement(target, rname.text, rvalue.text);
            if (otherBook) element = liftToSection(target, element);
        }
    }

    bool newWindow = false;
    LinkAttr where(ctx, attrText, "window", 255);
    OkStr whereText(where.text);
    whereText.raise();
    if (whereText == "NEW") newWindow = true;

    LinkAttr targetName(ctx, attrText, "target", 255);
    if (!targetName.empty()) {
        element = BKLNODEname2eid(target, targetName.text);
        newWindow = false;
    } else {
        LinkAttr tname(ctx, attrText, "tname", 255), tvalue(ctx, attrText, "tvalue", 255);
        if (!tname.empty() && !tvalue.empty()) {
            element = BKLgetElement(target, tname.text, tvalue.text);
            if (otherBook) element = liftToSection(target, element);
        }
    }

    if (element < 4) {
        bell();
        return;
    }

    // Back returns to where the link was activated.
    window->addHistory();

    if (!otherBook && !newWindow && window->active()) {
        if (inRange(window, element)) {
            OkStr who(window->client);
            window->setApp(who.data);
            window->scrollView(element);
            window->addHistory();
            return;
        }
        element = nearSection(target, element);
        library->viewBk = book;
        library->viewElement = element;
        library->viewStyleSheet = window->styleSheet;
        theDocHost.setRequest(window->client.data, helpIdOf(target, element).data);
        window->init(nullptr);
        if (theApplication != nullptr) theApplication->busy(nullptr, nullptr);
        window->update();
        return;
    }

    OkHelpView* showing = findView(target);
    if (showing != nullptr && inRange(showing, element)) {
        OkStr who(window->client);
        showing->setApp(who.data);
        showing->scrollView(element);
        showing->addHistory();
        return;
    }

    if (!otherBook) element = nearSection(target, element);
    if (!library->viewBookElement(book, element, newWindow ? 1 : 0, nullptr, &reason)) {
        if (reason.slength > 1) getTheErrorDialog()->post(reason.data);
        return;
    }
    theDocHost.setRequest(window->client.data, helpIdOf(target, element).data);
    if (!otherBook) {
        display();
        return;
    }
    // Another book is shown once the engine has finished with this event;
    // a later link replaces one still pending, and leaves the busy state
    // that the replaced one entered.
    if (pendingDisplay != 0) {
        XtRemoveWorkProc(pendingDisplay);
        if (theApplication != nullptr) theApplication->notBusy();
    }
    pendingDisplay = 0;
    if (theApplication != nullptr)
        pendingDisplay = XtAppAddWorkProc(theApplication->appContext(), &OkDocViewMgr::doDisplay, this);
}
