// Test fixture of the navigation tests: the server objects on a small
// library of its own (books "Alpha" and "Beta", a glossary book "Terms" and
// the default glossary "glossary", the help map of the client "nav"), on
// an X server of the test's own, and clicks sent to engine views as the X
// server would send them.
#ifndef DOCWINDOWS_NAV_TEST_LIBRARY_H
#define DOCWINDOWS_NAV_TEST_LIBRARY_H

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "docwindows/test_server_objects.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"

namespace navtest {

// Where a view laid out an element; all zero when it is not shown.
inline _BklElemGeom elementGeometry(_BklView* view, unsigned long eid) {
    // Value-initialised, so a failed report and an element without a record both give zero width;
    // click() takes a width of zero or less as "not shown".
    _BklElemGeom g{};
    _BklElemGeom* records = nullptr;
    int count = 0;
    if (BKLreportViewElements(view, &records, &count) != 0) return g;
    // The loop has no early exit: if several records carry the same element, the last one is
    // returned.
    for (int i = 0; i < count; i++)
        if (records[i].eid == eid) g = records[i];
    // The match was copied into g by value, so the record array can be released before returning.
    // The failure return above leaves without this call.
    BKLfreeElemGeoms(records);
    return g;
}

// The pixels of rows [top, top + rows) of a window, row by row, the band
// cut to the window (rows < 0: down to its bottom).  ok, when given, is
// set false when the window cannot be read; an empty band is no failure.
inline std::vector<unsigned long> windowRows(Display* dpy, Window w, int top = 0, int rows = -1,
                                             bool* ok = nullptr) {
    std::vector<unsigned long> out;
    // Cleared first so that both early returns below report a failure without setting it
    // themselves; the flag becomes true only at the end.
    if (ok != nullptr) *ok = false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return out;
    top = std::max(0, top);
    // For a window 400 high, top 350 and rows 100 give 50 rows; top 450 gives -50, which skips the
    // read and yields an empty band with ok true. A negative top is raised to 0 without shortening
    // rows.
    rows = rows < 0 ? a.height - top : std::min(rows, a.height - top);
    if (rows > 0) {
        // XGetImage raises a BadMatch error when the rectangle leaves the window, so top and rows
        // must be clamped before this call. The window must also be viewable.
        XImage* img = XGetImage(dpy, w, 0, top, a.width, rows, AllPlanes, ZPixmap);
        if (img == nullptr) return out;
        // Pixel (x, y) of the band lands at index y * a.width + x, with y counted from the clamped
        // top.
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < a.width; x++) out.push_back(XGetPixel(img, x, y));
        XDestroyImage(img);
    }
    if (ok != nullptr) *ok = true;
    return out;
}


using kestrin_test::writeFile;

// The samples folder comes from a macro set by the build; startServer() appends "/data" to it.
const std::string kSamples = KESTRIN_SAMPLES_DIR;

// Hot spots carry an "id" so that the tests can find and click them.
const char kAlpha[] = R"(<!DOCTYPE BOOK>
<BOOK id="alpha" helpid="alpha">
<TITLE>Alpha</TITLE>
<CHAPTER id="a1" helpid="a_one">
<TITLE>Alpha One</TITLE>
<PARA>Terms: <GLOSSTERM id="g.local" root="local.def">local</GLOSSTERM>,
<GLOSSTERM id="g.widget" root="<GLOSSENTRY> containing widget">widget</GLOSSTERM>,
<GLOSSTERM id="g.gizmo" root="<GLOSSENTRY> containing gizmo">gizmo</GLOSSTERM>,
<GLOSSTERM id="g.gadget" book="Terms" root="<GLOSSENTRY> containing gadget">gadget</GLOSSTERM>,
<GLOSSTERM id="g.fallback" book="Nowhere" root="<GLOSSENTRY> containing widget">fallback</GLOSSTERM>,
<GLOSSTERM id="g.noroot">noroot</GLOSSTERM>,
<GLOSSTERM id="g.missing" root="<GLOSSENTRY> containing nothingatall">missing</GLOSSTERM>.</PARA>
<PARA>Reveals: <REVEAL id="r.plain" root="plain.note">plain</REVEAL>,
<REVEAL id="r.wide" root="wide.table" width="800" hscroll="TRUE" title="Wide">wide</REVEAL>,
<REVEAL id="r.w500" root="wide.table" width="500">narrow</REVEAL>,
<REVEAL id="r.h300" root="wide.table" height="300">tall</REVEAL>,
<REVEAL id="r.locked" root="tab" width="700" lockhdrs="True" hscroll="false" tablehdr="tab.head" tablebody="tab.body">locked</REVEAL>,
<REVEAL id="r.badbody" root="tab" lockhdrs="true" tablehdr="tab.head" tablebody="nosuch">badbody</REVEAL>,
<REVEAL id="r.tiny" root="empty.note">tiny</REVEAL>,
<REVEAL id="r.link" root="link.note">linked</REVEAL>.</PARA>
<PARA>Links: <LINK id="l.near" root="a1.s3">near</LINK>,
<LINK id="l.far" root="a2.s1.p">far</LINK>,
<LINK id="l.beta1" book="Beta" root="b.one">beta one</LINK>,
<LINK id="l.beta2" book="Beta" root="b.two">beta two</LINK>,
<LINK id="l.nobook" book="Nowhere" root="x">nowhere</LINK>,
<LINK id="l.noelem" book="Beta">no element</LINK>,
<LINK id="l.new" root="a1.s3" window="NEW">new</LINK>.</PARA>
<SECTION id="a1.s1" helpid="a_one_one">
<TITLE>Alpha One One</TITLE>
<PARA>First section of the first chapter, with enough words in it to take a
few lines of the window, so that the sections below it start further down
the page than the window is high.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
</SECTION>
<SECTION id="a1.s2" helpid="a_one_two">
<TITLE>Alpha One Two</TITLE>
<PARA>Second section. More text. More text. More text. More text. More
text. More text. More text. More text. More text. More text.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
</SECTION>
<SECTION id="a1.s3" helpid="a_one_three">
<TITLE>Alpha One Three</TITLE>
<PARA>Third section. More text. More text. More text. More text. More
text. More text. More text. More text. More text. More text.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
<PARA>More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
</SECTION>
</CHAPTER>
<CHAPTER id="a2" helpid="a_two">
<TITLE>Alpha Two</TITLE>
<SECTION id="a2.s1" helpid="a_two_one">
<TITLE>Alpha Two One</TITLE>
<PARA id="a2.s1.p">A paragraph of the second chapter.</PARA>
</SECTION>
</CHAPTER>
<APPENDIX id="a3" helpid="a_three">
<TITLE>Pop-up texts</TITLE>
<NOTE id="local.def">A term that this book explains itself.</NOTE>
<NOTE id="plain.note">A plain reveal text.</NOTE>
<NOTE id="empty.note"></NOTE>
<NOTE id="link.note">Read the <LINK id="l.inpopup" root="a1.s3">third section</LINK>.</NOTE>
<TABLE id="wide.table">
<ROW><CELL>Wide cell one with many words in it</CELL><CELL>Wide cell two with many words in it</CELL><CELL>Wide cell three with many words in it</CELL><CELL>Wide cell four with many words</CELL></ROW>
<ROW><CELL>a</CELL><CELL>b</CELL><CELL>c</CELL><CELL>d</CELL></ROW>
</TABLE>
<TABLE id="tab">
<THEAD id="tab.head">
<ROW><CELL>Heading number one of the table</CELL><CELL>Heading number two of the table</CELL><CELL>Heading number three of the table</CELL></ROW>
</THEAD>
<TBODY id="tab.body">
<ROW><CELL>Body cell one of the table with words</CELL><CELL>Body cell two of the table with words</CELL><CELL>Body cell three of the table</CELL></ROW>
<ROW><CELL>x</CELL><CELL>y</CELL><CELL>z</CELL></ROW>
</TBODY>
</TABLE>
</APPENDIX>
</BOOK>
)";

// The links l.beta1 and l.beta2 of Alpha name these two chapter ids. The link l.noelem names the
// book without an element, so processLink() keeps element 1, which is below 4, and rings the bell.
const char kBeta[] = R"(<!DOCTYPE BOOK>
<BOOK id="beta" helpid="beta">
<TITLE>Beta</TITLE>
<CHAPTER id="b.one" helpid="b_one">
<TITLE>Beta One</TITLE>
<PARA>The first chapter of the other book.</PARA>
</CHAPTER>
<CHAPTER id="b.two" helpid="b_two">
<TITLE>Beta Two</TITLE>
<PARA>The second chapter of the other book.</PARA>
</CHAPTER>
</BOOK>
)";

// Holds entries for widget and gizmo but none for gadget, so a gadget lookup that succeeds must
// have used Terms.
const char kGlossary[] = R"(<!DOCTYPE GLOSSARY>
<GLOSSARY id="glossary">
<TITLE>Glossary</TITLE>
<GLOSSENTRY id="gl.widget">widget<DEF>A thing on the screen.</DEF></GLOSSENTRY>
<GLOSSENTRY id="gl.gizmo">gizmo<DEF>Another thing on the screen.</DEF></GLOSSENTRY>
</GLOSSARY>
)";

const char kTerms[] = R"(<!DOCTYPE GLOSSARY>
<GLOSSARY id="terms">
<TITLE>Terms</TITLE>
<GLOSSENTRY id="t.gadget">gadget<DEF>A small tool.</DEF></GLOSSENTRY>
</GLOSSARY>
)";

// The book names, titles and help ids must stay equal to those in kAlpha and kBeta. For example,
// the entry for "Alpha One One" carries a_one_one, the helpid of section a1.s1.
const char kHelpMap[] = R"(# Help map of the navigation tests.
1;Alpha;Alpha One; ;a_one;nav.one
2;Alpha;Alpha One One;1;a_one_one;nav.one.one
3;Alpha;Alpha Two; ;a_two;nav.two
4;Beta;Beta One; ;b_one;nav.beta
# end
)";

// SetUp() only writes files; no server object is started there. A derived fixture can therefore
// call addBook() next, then startServer(), and then request(), as LongTopicTest does. The lookups
// and clicks below need the started server.
class NavTest : public docwindows_test::ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // A fatal assertion in the base SetUp() returns from that function only, so the failure
        // has to be checked here before anything is built on dir.
        if (HasFatalFailure()) return;
        libRoot = dir + "/lib";
        shelf = libRoot + "/XEL_bookshelves/Nav";
        // Each name serves as folder name, as file name before ".sgm" and as the name in
        // booklist.txt, so a renamed book must change in the list below too.
        const std::pair<const char*, const char*> books[] = {
            {"Alpha", kAlpha}, {"Beta", kBeta}, {"glossary", kGlossary}, {"Terms", kTerms}};
        for (const auto& b : books) {
            const std::string bookDir = shelf + "/books/" + b.first;
            // The help folder is created again on each pass, which mkdir -p accepts. It must exist
            // before the help map is written after the loop.
            ASSERT_EQ(system(("mkdir -p '" + bookDir + "' '" + dir + "/help'").c_str()), 0);
            writeFile(bookDir + "/" + b.first + ".sgm", b.second);
        }
        writeFile(shelf + "/booklist.txt",
                  "<BOOK name=\"Alpha\">\n<BOOK name=\"Beta\">\n<BOOK name=\"glossary\" hide=\"true\">\n"
                  "<BOOK name=\"Terms\" hide=\"true\">\n");
        writeFile(dir + "/help/nav.helpmap", kHelpMap);
    }

    // Adds a book of the text to the shelf, listed last; its folder.
    std::string addBook(const std::string& name, const std::string& text) {
        // shelf is set in SetUp(), so a derived fixture must run NavTest::SetUp() before adding a
        // book.
        const std::string bookDir = shelf + "/books/" + name;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // After a failure the code still goes on to write the files.
        EXPECT_EQ(system(("mkdir -p '" + bookDir + "'").c_str()), 0);
        writeFile(bookDir + "/" + name + ".sgm", text);
        // The old list is read completely while the argument is built, before writeFile() replaces
        // the file. Names are not checked for duplicates: adding the same one twice lists it
        // twice.
        writeFile(shelf + "/booklist.txt",
                  kestrin_test::readFile(shelf + "/booklist.txt") + "<BOOK name=\"" + name + "\">\n");
        return bookDir;
    }
    void startServer() {
        // A failure here ends only startServer(); the calling test continues unless it checks
        // HasFatalFailure().
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, dir + "/help", libRoot, shelf, kSamples + "/data"));
    }
    // A help request as the dispatcher gets it from the property.
    void request(const std::string& book, const std::string& id, const std::string& client = "nav") {
        docwindows_test::handViewRequest(book, id, client);
        // Lets the request take effect before returning, so that callers can look at window()
        // straight away.
        settle();
    }
    // Runs the event loop for a while: events, timeouts, work procedures.
    void settle(unsigned long ms = 150) { docwindows_test::runEventsFor(ms); }
    // Indexes the view manager's current list, so the same number can mean another window once the
    // list changes. An index past the end gives null, which tests can assert on.
    OkHelpView* window(unsigned i = 0) {
        return i < theDocViewMgr->helpViews.length() ? theDocViewMgr->helpViews[i] : nullptr;
    }
    // Dereferences the library manager without a check, so the server must have been started. An
    // unknown book is handled by the callers, which test the result for null.
    OkBook* book(const char* name) { return theLibraryMgr->library->find(name, nullptr); }
    // The element of a node name in a book of the test library.
    unsigned long node(const char* bookName, const char* id) {
        OkBook* b = book(bookName);
        // The book is opened first because the lookup below works on its bklBook. A missing or
        // unopenable book gives 0, which click() refuses.
        if (b == nullptr || !b->open()) return 0;
        return BKLNODEname2eid(b->bklBook, id);
    }
    // A release of mouse button 1 over the middle of a hot element of an
    // engine view, sent to the view's window; the engine's click handling
    // calls the element's script.
    bool click(_BklView* view, const char* id) {
        // The id is resolved in the book that the view shows, so a pop-up showing another book
        // needs an id from that book. The null test has to come before BKLinqBook().
        return view != nullptr && click(view, BKLNODEname2eid(BKLinqBook(view), id));
    }
    bool click(_BklView* view, unsigned long eid) {
        if (view == nullptr || eid == 0) return false;
        const _BklElemGeom g = elementGeometry(view, eid);
        // Without a layout record there is no point to aim at; returning false lets
        // ASSERT_TRUE(click(...)) stop the test.
        if (g.width <= 0) return false;
        Widget w = BKLinqViewGUI(view)->widget;
        Display* dpy = XtDisplay(w);
        XEvent ev;
        // Clears the whole union, so that fields not set below, such as the modifier state and the
        // time, are zero instead of stack contents.
        memset(&ev, 0, sizeof ev);
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.display = dpy;
        ev.xbutton.window = XtWindow(w);
        ev.xbutton.root = DefaultRootWindow(dpy);
        // The window shows the page from the scroll position of the
        // scrolled window around it.
        int dx = 0, dy = 0;
        // The page widget sits in a clip window, whose parent is the scrolled window, hence two
        // steps up. With another kind of grandparent both offsets stay 0.
        Widget scrolled = XtParent(XtParent(w));
        if (XmIsScrolledWindow(scrolled)) {
            Widget hsb = nullptr, vsb = nullptr;
            XtVaGetValues(scrolled, XmNhorizontalScrollBar, &hsb, XmNverticalScrollBar, &vsb, nullptr);
            // XmNvalue is an int resource, so dx and dy must be int. A missing bar leaves its
            // offset at 0.
            if (hsb != nullptr) XtVaGetValues(hsb, XmNvalue, &dx, nullptr);
            if (vsb != nullptr) XtVaGetValues(vsb, XmNvalue, &dy, nullptr);
        }
        // Geometry is in page coordinates, the event in window coordinates. An element at y 40000,
        // 20 high, with the bar at 39600 is clicked at 40010 - 39600 = 410. The subtraction also
        // matters because the X protocol carries event coordinates in 16 signed bits, which 40010
        // would exceed.
        ev.xbutton.x = g.x + g.width / 2 - dx;
        ev.xbutton.y = g.y + g.height / 2 - dy;
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        // The event goes through the X server and arrives in the normal event loop, so nothing has
        // happened yet when this call returns.
        XSendEvent(dpy, XtWindow(w), True, ButtonReleaseMask, &ev);
        // Gives the event time to arrive and also runs work procedures, which processLink() uses
        // to show a target in another book.
        settle();
        // True means that the click was sent, not that a link reacted. An element scrolled out of
        // sight also gets here, with coordinates outside the window.
        return true;
    }
    // The first element of a tag whose attribute has a value.
    unsigned long hotSpot(const char* bookName, const char* tag, const char* attr, const char* value) {
        OkBook* b = book(bookName);
        if (b == nullptr || !b->open()) return 0;
        // The tag is wrapped into a query, so "LINK" becomes "<LINK>"; the matches are then
        // filtered by attribute one at a time.
        _BklQuery* q = BKLnewQuery(b->bklBook, (std::string("<") + tag + ">").c_str(), 0);
        if (q == nullptr) return 0;
        unsigned long e = 0, found = 0;
        BKLqueryStartSequence(q);
        // found is tested first, so the sequence is not advanced past the first match. A nonzero
        // result from the query ends the loop with found still 0.
        while (found == 0 && BKLqueryNextSequence(q, &e, nullptr, nullptr, nullptr) == 0) {
            char buffer[256];
            // A negative result skips the element before the uninitialised buffer is read.
            // Building a std::string makes this a comparison of text, not of pointers.
            if (BKLgetAttr(b->bklBook, e, attr, buffer, sizeof buffer) >= 0 && value == std::string(buffer)) found = e;
        }
        // Reached with or without a match, so the query is released either way.
        BKLdestroyQuery(q);
        return found;
    }
    Dimension width(Widget w) {
        // Xt stores as many bytes as the resource type has, so the variable must be a Dimension;
        // an int is right for scroll bar values, but not here.
        Dimension v = 0;
        XtVaGetValues(w, XmNwidth, &v, nullptr);
        return v;
    }
    Dimension height(Widget w) {
        // A Dimension has 16 bits, so this suits widgets but not the height of a long topic, which
        // the tests take from the engine or the scroll bar.
        Dimension v = 0;
        XtVaGetValues(w, XmNheight, &v, nullptr);
        return v;
    }

    // Both are derived from dir in SetUp() and are empty before it. shelf lies below libRoot, and
    // startServer() passes on the two separately.
    std::string libRoot, shelf;
};

}  // namespace navtest

#endif
