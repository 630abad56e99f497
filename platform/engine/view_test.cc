// Views under a real X server: drawing, clicks on hot spots reaching their
// scripts, in-line objects, table errors, and handlers that reset or destroy
// the view that called them.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <Xm/BulletinB.h>
#include <Xm/Label.h>
#include <Xm/Xm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/engine/bkl.h"
#include "platform/engine/test_samples.h"

namespace {


// The ids are how tests reach elements. The note attribute of l1 is in single quotes and holds
// double quotes, so a handler gets its value back whole only if quoting survives the attribute
// string. The long words in the cells cannot fit side by side in a 200 pixel view.
const char kBook[] =
    "<!DOCTYPE DOC>\n"
    "<DOC id=\"top\">\n"
    "<TITLE>Test Page</TITLE>\n"
    "<PARA id=\"p1\">Go <LINK id=\"l1\" root=\"target\" note='a \"b\"'>there</LINK> or\n"
    "<LINK id=\"l2\" root=\"other\">elsewhere</LINK> now.</PARA>\n"
    "<OBJ id=\"o1\" type=\"XELERRMSG\">x</OBJ>\n"
    "<PARA id=\"after\">After the object.</PARA>\n"
    "<TABLE id=\"wide\"><ROW><CELL>Supercalifragilistic words</CELL>\n"
    "<CELL>Antidisestablishment more</CELL></ROW></TABLE>\n"
    "</DOC>\n";

// The script name on LINK must match the name given to BKLaddScript, or clicks reach no handler.
// The object display of OBJ sends it to the custom inline script instead.
const char kSheet[] =
    "*      font=sans size=12\n"
    "DOC    display=block\n"
    "TITLE  display=block size=20 weight=bold\n"
    "PARA   display=block after=6\n"
    "LINK   script=onx-link color=blue underline=single\n"
    "OBJ    display=object\n"
    "TABLE  display=table\n"
    "ROW    display=row\n"
    "CELL   display=cell\n";

// What the handlers saw.
struct Calls {
    int view = 0, refresh = 0, destroy = 0, other = 0;
    _BklView *lastView = nullptr;
    _BklExref *lastXref = nullptr;
    unsigned long lastEid = 0;
    // A copy of the attribute text, so a test can parse it after the handler has returned.
    std::string lastAttr;
    void *lastObject = nullptr;
    // The pointer given at registration, compared by address to show it comes back unchanged.
    void *clientData = nullptr;
    int tableErrors = 0;
    // Inline objects.
    int created = 0, inlineDestroyed = 0, offeredWidth = 0;
    unsigned long currentEid = 0;
    _BklGui lastBlock{};
} calls;

// Only the address matters: handlers return it as their object, and tests check that the same
// pointer reaches the refresh and destroy handlers.
int gObject = 7;

// The non-null result is kept in the cross-reference, so a second click on the same link goes to
// linkRefresh with that object instead of coming here.
void *linkView(_BklView *view, void *cd, _BklExref *xref, unsigned long eid, char *attr) {
    ++calls.view;
    calls.lastView = view;
    calls.clientData = cd;
    calls.lastXref = xref;
    calls.lastEid = eid;
    calls.lastAttr = attr;
    return &gObject;
}
int linkRefresh(_BklView *, void *object, _BklExref *xref, unsigned long) {
    ++calls.refresh;
    calls.lastObject = object;
    calls.lastXref = xref;
    return 0;
}
int linkDestroy(_BklView *, void *object, _BklExref *, unsigned long) {
    ++calls.destroy;
    calls.lastObject = object;
    return 0;
}
// Returns null, so the cross-reference holds no object and a later reset has nothing of it to hand
// to a destroy handler.
void *otherView(_BklView *, void *, _BklExref *, unsigned long, char *) {
    ++calls.other;
    return nullptr;
}
// Counts table errors and ignores other codes; the tests for missing style sheets read BKLgetError
// instead.
int errCb(_BklContext *, void *, const char *, int code, void *, void *) {
    if (code == BKL_ERR_TABLE) ++calls.tableErrors;
    return 0;
}

class ViewTest : public ::testing::Test {
protected:
    // One connection for the whole program, as the help server keeps
    // one: the toolkit's font caches outlive a closed display, and a new
    // one opened at the same address would meet fonts it never loaded.
    static void SetUpTestSuite() {
        // The connection is kept if the suite is set up again in the same process, for instance
        // when the tests are repeated.
        if (sharedDpy) return;
        XtToolkitInitialize();
        sharedApp = XtCreateApplicationContext();
        sharedDpy = XOpenDisplay(nullptr);
        if (!sharedDpy) return;
        int argc = 0;
        // A display opened with plain XOpenDisplay is unknown to the toolkit until this call ties
        // it to the application context; no shell can be created on it before that.
        XtDisplayInitialize(sharedApp, sharedDpy, "viewtest", "ViewTest", nullptr, 0, &argc, nullptr);
    }

    void SetUp() override {
        // The handlers are plain functions that write to one global record, so each test has to
        // start from zero counts.
        calls = Calls{};
        app = sharedApp;
        dpy = sharedDpy;
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks each handle before using it.
        ASSERT_NE(dpy, nullptr) << "no X server";
        shell = XtVaAppCreateShell("viewtest", "ViewTest", applicationShellWidgetClass, dpy, XmNwidth, 600,
                                   XmNheight, 700, static_cast<char *>(nullptr));
        parent = XtVaCreateManagedWidget("sgmlDoc", xmBulletinBoardWidgetClass, shell, XmNmarginWidth, 0,
                                         XmNmarginHeight, 0, XmNwidth, 600, XmNheight, 700,
                                         static_cast<char *>(nullptr));
        // Realizing creates the X windows; XtWindow(shell) below would be None without it.
        XtRealizeWidget(shell);
        // Other tests share the X server: keep this window's contents
        // off screen, where no other window covers them.
        int event = 0, error = 0;
        if (XCompositeQueryExtension(dpy, &event, &error))
            XCompositeRedirectWindow(dpy, XtWindow(shell), CompositeRedirectAutomatic);
        // A collection with the test book and a data directory with its sheet.
        char tmpl[] = "/tmp/kestrinviewXXXXXX";
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // mkdir makes one level at a time, so parents come first. The book name T is both the
        // directory and the file stem, and the sheets lie in styles under the data directory given
        // to the context.
        mkdir((dir + "/books").c_str(), 0755);
        mkdir((dir + "/books/T").c_str(), 0755);
        mkdir((dir + "/data").c_str(), 0755);
        mkdir((dir + "/data/styles").c_str(), 0755);
        std::ofstream(dir + "/books/T/T.sgm") << kBook;
        std::ofstream(dir + "/data/styles/test") << kSheet;
        std::ofstream(dir + "/data/styles/fulltext.hlp")
            << std::ifstream(kSamples + "/data/styles/fulltext.hlp").rdbuf();
        _BklGui g{dpy, app, nullptr};
        ctx = BKLnewContextFromGUI("kestrin", "XelHelp", (dir + "/data").c_str(), nullptr, nullptr, &g);
        ASSERT_NE(ctx, nullptr);
        // Set before any view exists, because a table that is too wide is already reported while
        // newView lays it out.
        BKLsetErrCallback(ctx, errCb, nullptr);
        book = BKLopenCachedBook(ctx, dir.c_str(), "T");
        ASSERT_NE(book, nullptr);
        // The context was made without a widget, but a view needs one: its own widget becomes a
        // child of parent.
        gui = _BklGui{dpy, app, parent};
    }
    void TearDown() override {
        // The context goes before the widgets and the display is left open for the next test. The
        // final pump sends the destroy requests and handles the events they cause.
        if (ctx) BKLdestroyContext(ctx);
        if (shell) XtDestroyWidget(shell);
        if (dpy) pump();
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Handles what the X server sends for a while.
    void pump(int ms = 150) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // XSync waits until the server has handled all requests, so the events they cause are
            // queued before XtAppPending looks. The loop runs to its deadline even when the queue
            // is empty, since timers and later exposes can still bring work.
            XSync(dpy, False);
            while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Makes the widget as tall as the laid-out element plus 10 pixels, so nothing needs scrolling
    // and page coordinates equal window coordinates; clickOn relies on that. Returns null if the
    // view cannot be made, which callers must check.
    _BklView *newView(const char *id, const char *sheet = "test", int width = 560, int flags = 0) {
        unsigned long e = BKLNODEname2eid(book, id);
        _BklView *v = BKLnewViewFromGUI(book, &gui, sheet, e, width, 0, flags);
        if (!v) return nullptr;
        BKLremoveViewScrollbars(v);
        Widget w = BKLinqViewGUI(v)->widget;
        // Dimension is an unsigned 16-bit type, so this helper suits short pages only; the test
        // with the very tall page sizes its widget itself.
        XtVaSetValues(w, XmNheight, static_cast<Dimension>(BKLreportElementHeight(v, e, width) + 10),
                      static_cast<char *>(nullptr));
        EXPECT_EQ(BKLmapView(v), 0);
        pump();
        return v;
    }

    // The geometry record of an element.
    _BklElemGeom geometry(_BklView *v, unsigned long eid) {
        _BklElemGeom *recs = nullptr;
        int n = 0;
        // Stays all zero when the element has no record, so a width of 0 means not found. If
        // several records match, the last one wins.
        _BklElemGeom found{};
        EXPECT_EQ(BKLreportViewElements(v, &recs, &n), 0);
        for (int i = 0; i < n; ++i)
            if (recs[i].eid == eid) found = recs[i];
        // The array belongs to the caller; the match was copied by value and outlives it.
        BKLfreeElemGeoms(recs);
        return found;
    }

    // Sends only a button release, with no press before it. The coordinates are relative to the
    // view's window, and the pump lets the handlers finish before the caller checks their counts.
    void click(_BklView *v, int x, int y, unsigned button = Button1) {
        Widget w = BKLinqViewGUI(v)->widget;
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.display = dpy;
        ev.xbutton.window = XtWindow(w);
        ev.xbutton.root = DefaultRootWindow(dpy);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        // With propagation on, the event goes to an ancestor window if no client selects button
        // releases on this one.
        XSendEvent(dpy, XtWindow(w), True, ButtonReleaseMask, &ev);
        pump(60);
    }
    // Clicks the centre of the element: x 30 and width 40 give 50. It looks the id up in the test
    // book and ignores scrolling, so it fits unscrolled views of that book only. A failed
    // assertion leaves this helper but not the calling test.
    void clickOn(_BklView *v, const char *id, unsigned button = Button1) {
        _BklElemGeom g = geometry(v, BKLNODEname2eid(book, id));
        ASSERT_GT(g.width, 0) << id;
        click(v, g.x + g.width / 2, g.y + g.height / 2, button);
    }

    // Static because gtest builds a new fixture object for each test; app and dpy below are copies
    // of these.
    static inline XtAppContext sharedApp = nullptr;
    static inline Display *sharedDpy = nullptr;
    XtAppContext app = nullptr;
    Display *dpy = nullptr;
    Widget shell = nullptr, parent = nullptr;
    std::string dir;
    _BklContext *ctx = nullptr;
    _BklBook *book = nullptr;
    _BklGui gui{};
};

TEST_F(ViewTest, SampleBookAtAHelpIdDrawsText) {
    _BklBook *guide = BKLopenCachedBook(
        ctx, kShelf.c_str(), "KestrinGuide");
    ASSERT_NE(guide, nullptr);
    unsigned long e = BKLgetElement(guide, "helpid", "overview");
    ASSERT_GE(e, 4u);
    _BklView *v = BKLnewViewFromGUI(guide, &gui, "fulltext.hlp", e, 0, 0, 0);
    ASSERT_NE(v, nullptr);
    Widget w = BKLinqViewGUI(v)->widget;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(XtParent(w), parent);
    int height = BKLreportElementHeight(v, e, 560);
    ASSERT_GT(height, 100);
    // The view was created with width 0, so the widget gets the width the height was measured for;
    // another width would wrap the lines differently.
    XtVaSetValues(w, XmNwidth, 560, XmNheight, static_cast<Dimension>(height), static_cast<char *>(nullptr));
    ASSERT_EQ(BKLmapView(v), 0);
    pump(400);
    // The area read must lie inside the window, or the X server answers with an error; it is
    // exactly the size set above.
    XImage *img = XGetImage(dpy, XtWindow(w), 0, 0, 560, static_cast<unsigned>(height), AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int dark = 0, blue = 0, lastDarkRow = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 560; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            // Takes pixels as 8 bits a channel with red on top. Pure blue, 0x0000ff, sums to 255,
            // so it counts as blue but not as dark, for which the limit is 200.
            int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (r + g + b < 200) {
                ++dark;
                lastDarkRow = y;
            }
            if (b > 150 && r < 90 && g < 120) ++blue;
        }
    XDestroyImage(img);
    EXPECT_GT(dark, 2000);          // several paragraphs of text
    EXPECT_GT(blue, 20);            // the link "Getting Started"
    EXPECT_LT(lastDarkRow, height); // nothing drawn below the reported height
    EXPECT_GT(lastDarkRow, height / 2);
    BKLdestroyView(v);
    BKLcloseCachedBook(guide);
}

TEST_F(ViewTest, ClicksOnLinksReachTheirScript) {
    int client = 0;
    ASSERT_EQ(BKLaddScript(ctx, "onx-link", linkView, linkRefresh, linkDestroy, &client), 0);
    _BklView *v = newView("p1");
    ASSERT_NE(v, nullptr);
    unsigned long l1 = BKLNODEname2eid(book, "l1");

    clickOn(v, "l1");
    ASSERT_EQ(calls.view, 1);
    EXPECT_EQ(calls.lastView, v);
    EXPECT_EQ(calls.clientData, &client);
    EXPECT_EQ(calls.lastEid, l1);
    ASSERT_NE(calls.lastXref, nullptr);
    char buf[64];
    ASSERT_GT(BKLparseAttribute(ctx, calls.lastAttr.c_str(), "root", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "target");
    ASSERT_GT(BKLparseAttribute(ctx, calls.lastAttr.c_str(), "note", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a \"b\"");

    // The object kept in the cross-reference goes to the refresh handler.
    _BklExref *x = calls.lastXref;
    clickOn(v, "l1");
    EXPECT_EQ(calls.view, 1);
    EXPECT_EQ(calls.refresh, 1);
    EXPECT_EQ(calls.lastObject, &gObject);
    EXPECT_EQ(calls.lastXref, x);
    // Forgotten, the next click asks the view handler again.
    EXPECT_EQ(BKLremoveExref(v, x), 0);
    clickOn(v, "l1");
    EXPECT_EQ(calls.view, 2);

    // Clicks beside the links, with another button, or while suppressed do nothing.
    click(v, 2, 2);
    clickOn(v, "l1", Button3);
    // The click is handled while suppression is on and is lost, not kept for later: enabling
    // events again does not bring it back.
    BKLeventSuppress(ctx);
    clickOn(v, "l2");
    BKLeventEnable(ctx);
    EXPECT_EQ(calls.view, 2);
    EXPECT_EQ(calls.refresh, 1);

    // A later registration replaces the earlier one.
    ASSERT_EQ(BKLaddScript(ctx, "onx-link", otherView, nullptr, nullptr, nullptr), 0);
    // l2 is used because it holds no object yet; l1 holds one and would not ask a view handler.
    clickOn(v, "l2");
    EXPECT_EQ(calls.other, 1);
    EXPECT_EQ(calls.view, 2);

    // Reset calls the destroy handler of the cross-reference holding an
    // object, with the handlers it was made with gone: none registered now.
    ASSERT_EQ(BKLaddScript(ctx, "onx-link", linkView, linkRefresh, linkDestroy, &client), 0);
    EXPECT_EQ(BKLresetView(v, 0, nullptr), 0);
    // One call in all, for the object from the second view call on l1. BKLremoveExref did not pass
    // the first object to the destroy handler, and l2 got null from otherView.
    EXPECT_EQ(calls.destroy, 1);
    EXPECT_EQ(calls.lastObject, &gObject);
    clickOn(v, "l1");
    EXPECT_EQ(calls.view, 3);
    BKLdestroyView(v);
    EXPECT_EQ(calls.destroy, 2);
}

// Handlers that change the view that called them.
void *destroyingView(_BklView *view, void *, _BklExref *, unsigned long, char *) {
    ++calls.view;
    // The view is gone after this line, while the engine is still inside its click handling. The
    // object returned below has no cross-reference left to hold it.
    BKLdestroyView(view);
    return &gObject;
}
// Runs reset, rebuild, unmap and map in the middle of a click. The view pointer stays valid
// throughout, but the cross-reference passed in does not outlive the reset.
void *resettingView(_BklView *view, void *, _BklExref *, unsigned long, char *) {
    ++calls.view;
    BKLresetView(view, 0, "test");
    BKLrebuildView(view);
    BKLunmapView(view);
    BKLmapView(view);
    return &gObject;
}

TEST_F(ViewTest, HandlersMayResetOrDestroyTheirOwnView) {
    ASSERT_EQ(BKLaddScript(ctx, "onx-link", resettingView, nullptr, linkDestroy, nullptr), 0);
    _BklView *v = newView("p1");
    ASSERT_NE(v, nullptr);
    clickOn(v, "l1");
    EXPECT_EQ(calls.view, 1);
    // The reset dropped the cross-reference; its new object went with it.
    EXPECT_EQ(calls.destroy, 1);
    clickOn(v, "l1");
    // The first object was not kept, so the second click asks the view handler again and adds a
    // second destroy call.
    EXPECT_EQ(calls.view, 2);

    ASSERT_EQ(BKLaddScript(ctx, "onx-link", destroyingView, nullptr, linkDestroy, nullptr), 0);
    // After this click v points to a destroyed view and must not be used or destroyed again.
    clickOn(v, "l2");
    EXPECT_EQ(calls.view, 3);
    EXPECT_EQ(calls.destroy, 3);  // the destroyed view's handler result is dropped
    pump();
    // Another view in the same place still works.
    ASSERT_EQ(BKLaddScript(ctx, "onx-link", linkView, nullptr, nullptr, nullptr), 0);
    _BklView *w = newView("p1");
    ASSERT_NE(w, nullptr);
    clickOn(w, "l1");
    EXPECT_EQ(calls.view, 4);
    // Its widget destroyed with its parent first, the view still goes cleanly.
    XtDestroyWidget(parent);
    // gui still holds the destroyed widget, so no view may be created from it after this point in
    // the test.
    parent = nullptr;
    pump();
    BKLdestroyView(w);
}

void *makeLabel(_BklView *, void *, char *attr, _BklGui *parentBlock, int width, _BklGui *out,
                void **object) {
    ++calls.created;
    calls.offeredWidth = width;
    calls.lastAttr = attr;
    // Created unmanaged: the engine places and manages it. Turning recomputeSize off keeps the 30
    // pixel height, which the layout is expected to take over, instead of the label fitting its
    // own text.
    Widget w = XtVaCreateWidget("inline", xmLabelWidgetClass, parentBlock->widget, XmNheight, 30,
                                XmNwidth, width, XmNrecomputeSize, False, static_cast<char *>(nullptr));
    out->widget = w;
    *object = &gObject;
    return nullptr;
}
// The handler that drops the object destroys the widget itself and clears the block, so that it no
// longer points to a dead widget.
int dropLabel(_BklView *, void *, _BklGui *block, void *object) {
    ++calls.inlineDestroyed;
    calls.lastObject = object;
    if (block->widget) XtDestroyWidget(block->widget);
    block->widget = nullptr;
    return 0;
}

TEST_F(ViewTest, InlineObjectsArePlacedInThePage) {
    // A member function of a local class cannot use the automatic variables or the fixture of the
    // enclosing test, but it can use a static. It is assigned on every run because each test has a
    // new context.
    static _BklContext *current;
    current = ctx;
    struct Probe {
        static void *create(_BklView *v, void *cd, char *attr, _BklGui *p, int width, _BklGui *out,
                            void **object) {
            _BklView *cv = nullptr;
            BKLgetCurrentValues(current, nullptr, &cv, &calls.currentEid);
            EXPECT_EQ(cv, v);
            return makeLabel(v, cd, attr, p, width, out, object);
        }
    };
    ASSERT_EQ(BKLaddCustomInlineScript(ctx, Probe::create, nullptr, dropLabel, nullptr), 0);
    _BklView *v = newView("top");
    ASSERT_NE(v, nullptr);
    unsigned long o1 = BKLNODEname2eid(book, "o1");
    // Creating the view, measuring its height and mapping it make the object only once between
    // them.
    EXPECT_EQ(calls.created, 1);
    EXPECT_EQ(calls.currentEid, o1);
    EXPECT_GT(calls.offeredWidth, 500);
    EXPECT_NE(calls.lastAttr.find("type=\"XELERRMSG\""), std::string::npos);
    _BklElemGeom og = geometry(v, o1), after = geometry(v, BKLNODEname2eid(book, "after"));
    EXPECT_EQ(og.height, 30);
    EXPECT_GE(after.y, og.y + 30);
    // The label sits where the layout put it.
    Widget label = nullptr;
    WidgetList kids;
    Cardinal n = 0;
    XtVaGetValues(BKLinqViewGUI(v)->widget, XmNchildren, &kids, XmNnumChildren, &n,
                  static_cast<char *>(nullptr));
    // newView removed the scroll bars, so the label is the only child. The count is asserted
    // before kids is indexed; the list belongs to the widget and must not be freed.
    ASSERT_EQ(n, 1u);
    label = kids[0];
    Position y = 0;
    XtVaGetValues(label, XmNy, &y, static_cast<char *>(nullptr));
    EXPECT_EQ(y, og.y);
    EXPECT_TRUE(XtIsManaged(label));
    // Scrolling the page moves the object with it.
    EXPECT_EQ(BKLvscrollView(v, 12), 0);
    XtVaGetValues(label, XmNy, &y, static_cast<char *>(nullptr));
    // The label's y is in window coordinates and the geometry is in page coordinates, so they
    // differ by the scroll position: an object at 100 sits at 88 after scrolling by 12.
    EXPECT_EQ(y, og.y - 12);
    EXPECT_EQ(BKLvscrollView(v, 0), 0);
    // A rebuild keeps the object; a reset makes it again; destroy drops it.
    EXPECT_EQ(BKLrebuildView(v), 0);
    EXPECT_EQ(calls.created, 1);
    EXPECT_EQ(BKLresetView(v, 0, nullptr), 0);
    EXPECT_EQ(calls.inlineDestroyed, 1);
    EXPECT_EQ(calls.lastObject, &gObject);
    EXPECT_EQ(calls.created, 2);
    BKLdestroyView(v);
    EXPECT_EQ(calls.inlineDestroyed, 2);
}

TEST_F(ViewTest, TooWideTableReportsOncePerLayout) {
    _BklView *v = newView("wide", "test", 200);
    ASSERT_NE(v, nullptr);
    // One report, although newView lays the table out, measures it and maps it, all at width 200.
    EXPECT_EQ(calls.tableErrors, 1);
    unsigned long e = BKLNODEname2eid(book, "wide");
    int h200 = BKLreportElementHeight(v, e, 200);
    EXPECT_EQ(calls.tableErrors, 1);  // same width: no new layout
    int h600 = BKLreportElementHeight(v, e, 600);
    EXPECT_EQ(calls.tableErrors, 1);  // fits at 600
    EXPECT_GT(h200, h600);            // the cells wrapped
    EXPECT_GT(BKLreportElementHeight(v, e, 150), 0);  // a new layout that does not fit
    EXPECT_EQ(calls.tableErrors, 2);
    // No report while events are suppressed.
    BKLeventSuppress(ctx);
    // 160 has not been used before, so this needs a new layout; the silence comes from the
    // suppression and not from reuse.
    BKLreportElementHeight(v, e, 160);
    BKLeventEnable(ctx);
    EXPECT_EQ(calls.tableErrors, 2);
    BKLdestroyView(v);
    // A wide view keeps the table's width and says nothing.
    _BklView *w = newView("wide", "test", 200, BKL_VIEW_WIDE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(calls.tableErrors, 2);
    _BklElemGeom g = geometry(w, e);
    EXPECT_GT(g.width, 200);
    BKLdestroyView(w);
}

TEST_F(ViewTest, ZoomAndStyleSheetErrors) {
    _BklView *v = newView("p1");
    ASSERT_NE(v, nullptr);
    unsigned long e = BKLNODEname2eid(book, "p1");
    int h1 = BKLreportElementHeight(v, e, 560);
    EXPECT_EQ(BKLsetViewZoomFactor(v, 2.0), 0);
    EXPECT_EQ(BKLrebuildView(v), 0);
    int h2 = BKLreportElementHeight(v, e, 560);
    // Asks for more than one and a half times the height, not for exact doubling: an h1 of 20
    // needs an h2 above 30.
    EXPECT_GT(h2, h1 * 3 / 2);
    EXPECT_EQ(BKLsetViewZoomFactor(v, 0), -1);
    EXPECT_EQ(BKLsetViewMode(v, 1), 0);
    EXPECT_EQ(BKLhscrollView(v, 20), 0);
    // A missing sheet leaves the view as it was.
    EXPECT_EQ(BKLresetView(v, 0, "missing"), -1);
    EXPECT_EQ(BKLgetError(ctx), BKL_ERR_NO_STYLE);
    // Still the zoomed height, so neither the refused zoom factor of 0 nor the failed reset
    // changed the layout.
    EXPECT_EQ(BKLreportElementHeight(v, e, 560), h2);
    BKLdestroyView(v);
    EXPECT_EQ(BKLnewViewFromGUI(book, &gui, "missing", e, 0, 0, 0), nullptr);
    EXPECT_EQ(BKLgetError(ctx), BKL_ERR_NO_STYLE);
    // The sheet exists here, so the refusal is about element 2 and gives the general error instead
    // of the missing style one.
    EXPECT_EQ(BKLnewViewFromGUI(book, &gui, "test", 2, 0, 0, 0), nullptr);
    EXPECT_EQ(BKLgetError(ctx), BKL_ERR_GENERAL);
}

// The pixels of a widget's window.
std::vector<unsigned long> windowPixels(Display *dpy, Widget w) {
    std::vector<unsigned long> out;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, XtWindow(w), &a)) return out;
    XImage *img = XGetImage(dpy, XtWindow(w), 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img) return out;
    // Stored row by row: pixel (x, y) is at index y * width + x.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) out.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return out;
}

int darkPixels(const std::vector<unsigned long> &pixels) {
    int n = 0;
    // The sum is compared first and the true or false result is added as 1 or 0. Pure blue sums to
    // 255 and counts as dark here, so link text is included.
    for (unsigned long p : pixels) n += ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 300;
    return n;
}

TEST_F(ViewTest, ResizeDrawsTheTextOnce) {
    _BklView *v = newView("top");
    ASSERT_NE(v, nullptr);
    Widget w = BKLinqViewGUI(v)->widget;
    XtVaSetValues(w, XmNwidth, 500, static_cast<char *>(nullptr));
    pump(300);
    const std::vector<unsigned long> afterResize = windowPixels(dpy, w);
    // One clean drawing of the same layout.
    XClearArea(dpy, XtWindow(w), 0, 0, 0, 0, True);
    pump(300);
    const std::vector<unsigned long> clean = windowPixels(dpy, w);
    // Two blank windows would also be equal, so the comparison means something only once text is
    // known to be there.
    ASSERT_GT(darkPixels(clean), 100);
    EXPECT_EQ(darkPixels(afterResize), darkPixels(clean));
    EXPECT_TRUE(afterResize == clean);
    BKLdestroyView(v);
}

TEST_F(ViewTest, PageTallerThanAnXWindowScrollsToItsLastLine) {
    // 1500 paragraphs: far more than 32767 pixels.
    std::string text = "<!DOCTYPE DOC>\n<DOC id=\"top\">\n";
    for (int i = 0; i < 1500; ++i)
        text += "<PARA id=\"p" + std::to_string(i) + "\">Paragraph " + std::to_string(i) +
                " with some words that fill the line.</PARA>\n";
    text += "<PARA id=\"last\"><LINK id=\"end\" root=\"x\">The last line</LINK></PARA>\n</DOC>\n";
    mkdir((dir + "/books/L").c_str(), 0755);
    std::ofstream(dir + "/books/L/L.sgm") << text;
    _BklBook *longBook = BKLopenCachedBook(ctx, dir.c_str(), "L");
    ASSERT_NE(longBook, nullptr);
    ASSERT_EQ(BKLaddScript(ctx, "onx-link", linkView, linkRefresh, linkDestroy, &gObject), 0);
    const unsigned long top = BKLNODEname2eid(longBook, "top");
    // newView is not used: it looks ids up in the small test book and would make the widget as
    // tall as the page.
    _BklView *v = BKLnewViewFromGUI(longBook, &gui, "test", top, 560, 0, 0);
    ASSERT_NE(v, nullptr);
    const int height = BKLreportElementHeight(v, top, 560);
    ASSERT_GT(height, 40000);
    Widget w = BKLinqViewGUI(v)->widget;
    XtVaSetValues(w, XmNwidth, 560, XmNheight, 300, static_cast<char *>(nullptr));
    ASSERT_EQ(BKLmapView(v), 0);
    pump();
    ASSERT_GT(darkPixels(windowPixels(dpy, w)), 100);
    // The window shows the part of the page at the scroll position: the
    // bottom of the page holds the last line, which is drawn and clickable.
    ASSERT_EQ(BKLvscrollView(v, height - 300), 0);
    pump();
    EXPECT_GT(darkPixels(windowPixels(dpy, w)), 50);
    _BklElemGeom g = geometry(v, BKLNODEname2eid(longBook, "end"));
    ASSERT_GT(g.y, 40000);
    // Geometry stays in page coordinates, so the scroll position is taken off first: y 44970 at
    // scroll 44700 is row 270 of the window.
    click(v, g.x + g.width / 2, g.y - (height - 300) + g.height / 2);
    EXPECT_EQ(calls.view, 1);
    EXPECT_EQ(calls.lastEid, BKLNODEname2eid(longBook, "end"));
    // Past the page: nothing is drawn.
    ASSERT_EQ(BKLvscrollView(v, height + 10), 0);
    pump();
    EXPECT_EQ(darkPixels(windowPixels(dpy, w)), 0);
    EXPECT_EQ(BKLvscrollView(nullptr, 0), -1);
    // A page of a width of its own keeps it through exposes and resizes of
    // its widget; 0 gives the widget's width back.
    ASSERT_EQ(BKLvscrollView(v, 0), 0);
    ASSERT_EQ(BKLsetViewPageWidth(v, 200), 0);
    pump();
    // Width 0 measures at the page's current width, here the 200 just set, although the widget is
    // still 560 wide.
    const int narrow = BKLreportElementHeight(v, top, 0);
    EXPECT_GT(narrow, height * 3 / 2);
    XtVaSetValues(w, XmNwidth, 540, static_cast<char *>(nullptr));
    pump();
    EXPECT_EQ(BKLreportElementHeight(v, top, 0), narrow);
    ASSERT_EQ(BKLsetViewPageWidth(v, 0), 0);
    pump();
    EXPECT_LT(BKLreportElementHeight(v, top, 0), narrow);
    EXPECT_EQ(BKLsetViewPageWidth(v, -1), -1);
    // The view shows the book's content, so it goes before the book is closed.
    BKLdestroyView(v);
    BKLcloseCachedBook(longBook);
}

}  // namespace
