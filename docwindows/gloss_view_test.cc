// The glossary and reveal pop-ups, opened by clicks on the glossary terms
// and reveal links of a help window: where the glossary entry is found,
// how the reveal attributes size the window, the locked table header and
// its horizontal scrolling, and the bell for what cannot be shown.

#include "docwindows/nav_test_library.h"

#include <X11/Xutil.h>
#include <Xm/PushB.h>
#include <Xm/ScrollBar.h>
#include <sys/stat.h>

#include "docwindows/gloss_view.h"
#include "docwindows/print_job.h"
#include "printing/printbox.h"
#include "server/server_test_harness.h"

namespace navtest {
namespace {

// The page's extent along a scroll bar: its maximum.
int pageExtent(Widget bar) {
    int maximum = 0;
    XtVaGetValues(bar, XmNmaximum, &maximum, nullptr);
    return maximum;
}

class GlossViewTest : public NavTest {
protected:
    void SetUp() override {
        NavTest::SetUp();
        startServer();
        request("Alpha", "a_one");
        ASSERT_NE(window(), nullptr);
        ASSERT_NE(theDocViewMgr->glossView, nullptr);
        ASSERT_NE(theDocViewMgr->revView, nullptr);
        gloss = theDocViewMgr->glossView;
        rev = theDocViewMgr->revView;
    }
    OkGlossView* gloss = nullptr;
    OkGlossView* rev = nullptr;
};

TEST_F(GlossViewTest, GlossaryTermsFindTheirEntries) {
    EXPECT_STREQ(gloss->name(), "glossaryView");
    EXPECT_STREQ(rev->name(), "revView");

    // Without "root" only the bell: the pop-up does not appear.
    int bells = FwBellCount();
    ASSERT_TRUE(click(window()->view, "g.noroot"));
    EXPECT_EQ(FwBellCount(), bells + 1);
    EXPECT_FALSE(gloss->isVisible());

    struct Case {
        const char* term;
        const char* book;   // where the entry is found
        const char* entry;  // its node name
    } cases[] = {
        {"g.local", "Alpha", "local.def"},       // the calling book names it, though a glossary exists
        {"g.widget", "glossary", "gl.widget"},   // the default glossary book
        {"g.gadget", "Terms", "t.gadget"},       // the glossary book the link names
        {"g.fallback", "glossary", "gl.widget"}, // a named book that does not exist: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        bells = FwBellCount();
        ASSERT_TRUE(click(window()->view, c.term));
        EXPECT_EQ(FwBellCount(), bells);
        EXPECT_TRUE(gloss->isVisible());
        EXPECT_EQ(gloss->bookShown, book(c.book)->bklBook);
        EXPECT_EQ(gloss->elementShown, node(c.book, c.entry));
        EXPECT_EQ(gloss->callingView, window()->view);
        ASSERT_NE(gloss->bodyView, nullptr);
        EXPECT_EQ(gloss->headerView, nullptr);
        EXPECT_FALSE(XtIsManaged(gloss->printButton));
        EXPECT_FALSE(theOkKrApp->isBusy());
    }
    EXPECT_FALSE(rev->isVisible());

    // Another entry of the book shown re-uses the body view.
    _BklView* body = gloss->bodyView;
    ASSERT_TRUE(click(window()->view, "g.gizmo"));
    EXPECT_EQ(gloss->elementShown, node("glossary", "gl.gizmo"));
    EXPECT_EQ(gloss->bodyView, body);

    // A term found nowhere rings the bell and leaves the pop-up as it was.
    bells = FwBellCount();
    ASSERT_TRUE(click(window()->view, "g.missing"));
    EXPECT_EQ(FwBellCount(), bells + 1);
    EXPECT_EQ(gloss->elementShown, node("glossary", "gl.gizmo"));
    EXPECT_FALSE(theOkKrApp->isBusy());

    // Close hides it and drops its views; the book shown stays recorded.
    OkGlossView::quitCB(nullptr, gloss, nullptr);
    EXPECT_FALSE(gloss->isVisible());
    EXPECT_EQ(gloss->bodyView, nullptr);
    EXPECT_EQ(gloss->bookShown, book("glossary")->bklBook);
    bells = FwBellCount();
    ASSERT_TRUE(click(window()->view, "g.widget"));
    EXPECT_EQ(FwBellCount(), bells);
    EXPECT_TRUE(gloss->isVisible());
    ASSERT_NE(node("Beta", "b.one"), 0u);  // opens the book
    gloss->closeBook(book("Beta")->bklBook);  // not the book shown: nothing
    EXPECT_TRUE(gloss->isVisible());
    gloss->closeBook(nullptr);
    EXPECT_FALSE(gloss->isVisible());
}

TEST_F(GlossViewTest, RevealAttributesSizeTheWindow) {
    ASSERT_TRUE(click(window()->view, "r.plain"));
    ASSERT_TRUE(rev->isVisible());
    EXPECT_EQ(rev->elementShown, node("Alpha", "plain.note"));
    EXPECT_TRUE(XtIsManaged(rev->printButton));
    EXPECT_EQ(rev->callingView, window()->view);

    struct Case {
        const char* link;
        Dimension w, h;            // the window before
        Dimension wantW, wantH;    // and after
        unsigned short content;    // content width
    } cases[] = {
        {"r.wide", 600, 300, 792, 300, 800},  // target 760 + 32
        {"r.w500", 400, 300, 532, 300, 0},
        {"r.w500", 600, 300, 600, 300, 0},
        {"r.h300", 500, 200, 500, 320, 0},
        {"r.h300", 500, 400, 500, 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        XtVaSetValues(rev->shell(), XmNwidth, c.w, XmNheight, c.h, nullptr);
        settle();
        ASSERT_EQ(width(rev->shell()), c.w);
        ASSERT_TRUE(click(window()->view, c.link));
        EXPECT_EQ(width(rev->shell()), c.wantW);
        EXPECT_EQ(height(rev->shell()), c.wantH);
        EXPECT_EQ(rev->contentWidth, c.content);
        EXPECT_EQ(rev->elementShown, node("Alpha", "wide.table"));
        // The page is as wide as the content asks, at least as the visible
        // area; the view's widget is the visible area.
        Widget body = BKLinqViewGUI(rev->bodyView)->widget;
        const Dimension clip = width(rev->clipWindow);
        EXPECT_EQ(width(body), clip);
        EXPECT_EQ(pageExtent(rev->hScrollBar), std::max<int>(c.content, clip));
    }
    std::string title;
    {
        String t = nullptr;
        XtVaGetValues(rev->shell(), XmNtitle, &t, nullptr);
        title = t != nullptr ? t : "";
    }
    EXPECT_EQ(title, "More Information");  // the last reveal has no title of its own

    // An element with fewer than two elements rings the bell and changes
    // nothing.
    const int bells = FwBellCount();
    const unsigned long shown = rev->elementShown;
    ASSERT_TRUE(click(window()->view, "r.tiny"));
    EXPECT_EQ(FwBellCount(), bells + 1);
    EXPECT_EQ(rev->elementShown, shown);
}

TEST_F(GlossViewTest, ScrollStepAndHeaderHeightFollowTheZoom) {
    struct Case {
        double zoom;
        int increment, header;
    } cases[] = {{0.8, 18, 36}, {1.0, 22, 36}, {1.2, 26, 42}, {1.4, 26, 52}, {1.6, 26, 62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        theInitMgr->zoom = c.zoom;
        ASSERT_TRUE(click(window()->view, "r.locked"));
        int value = 0, slider = 0, increment = 0, page = 0;
        XmScrollBarGetValues(rev->vScrollBar, &value, &slider, &increment, &page);
        EXPECT_EQ(increment, c.increment);
        EXPECT_EQ(rev->scrollIncrement, c.increment);
        EXPECT_EQ(rev->headerHeight, c.header);
        EXPECT_EQ(height(rev->headerForm), c.header + 4);
        EXPECT_EQ(height(BKLinqViewGUI(rev->headerView)->widget), c.header);
    }
}

// The pixels of a widget's window.
std::vector<unsigned long> pixels(Widget w) { return windowRows(XtDisplay(w), XtWindow(w)); }

TEST_F(GlossViewTest, LockedHeaderHasItsOwnViewThatFollowsTheBody) {
    XtVaSetValues(window()->shell(), XmNwidth, 500, nullptr);
    ASSERT_TRUE(click(window()->view, "r.locked"));
    ASSERT_TRUE(rev->isVisible());
    ASSERT_NE(rev->headerView, nullptr);
    EXPECT_TRUE(XtIsManaged(rev->headerForm));
    EXPECT_EQ(rev->elementShown, node("Alpha", "tab.body"));
    EXPECT_EQ(rev->headerHeight, 36);
    EXPECT_EQ(height(rev->headerForm), 40);
    // Horizontal scrolling is on whatever "hscroll" says: the content keeps
    // the width the link asks for.
    EXPECT_EQ(rev->contentWidth, 700);
    int top = 0;
    XtVaGetValues(rev->scrolledWindow, XmNtopOffset, &top, nullptr);
    EXPECT_EQ(top, 36 + 8);

    // Scrolling the body sideways moves the header with it.
    XtVaSetValues(rev->shell(), XmNwidth, 400, nullptr);
    settle(300);
    Widget header = BKLinqViewGUI(rev->headerView)->widget;
    const std::vector<unsigned long> before = pixels(header);
    int value = 0, slider = 0, increment = 0, page = 0, maximum = 0;
    XmScrollBarGetValues(rev->hScrollBar, &value, &slider, &increment, &page);
    XtVaGetValues(rev->hScrollBar, XmNmaximum, &maximum, nullptr);
    ASSERT_LT(slider, maximum) << "the table must be wider than the window";
    XmScrollBarSetValues(rev->hScrollBar, 150, slider, increment, page, True);
    XmScrollBarCallbackStruct cbs{};
    cbs.reason = XmCR_DRAG;
    cbs.value = 150;
    XtCallCallbacks(rev->hScrollBar, XmNdragCallback, &cbs);
    settle();
    EXPECT_NE(pixels(header), before);

    // A locked reveal whose body names nothing shows the root without a
    // header pane.
    ASSERT_TRUE(click(window()->view, "r.badbody"));
    EXPECT_EQ(rev->headerView, nullptr);
    EXPECT_FALSE(XtIsManaged(rev->headerForm));
    EXPECT_EQ(rev->elementShown, node("Alpha", "tab"));
    XtVaGetValues(rev->scrolledWindow, XmNtopOffset, &top, nullptr);
    EXPECT_EQ(top, 6);
}

// One print box at a time; closing the pop-up forgets it and removes the
// temporary file that no print wrote.
TEST_F(GlossViewTest, PrintMakesOneBoxThatClosingThePopUpForgets) {
    setenv("KESTRIN_SPOOL_ROOT", dir.c_str(), 1);  // a spool tree without printers
    setenv("TMPDIR", dir.c_str(), 1);
    ASSERT_TRUE(click(window()->view, "r.locked"));
    OkGlossView::printCB(nullptr, rev, nullptr);
    ASSERT_TRUE(rev->print.up());
    Widget box = rev->print.dialog();
    ASSERT_NE(box, nullptr);
    OkGlossView::printCB(nullptr, rev, nullptr);
    EXPECT_EQ(rev->print.dialog(), box);
    std::string file = rev->print.job()->fileName();
    EXPECT_EQ(file.rfind(dir + "/revidaz", 0), 0u) << file;
    OkGlossView::quitCB(nullptr, rev, nullptr);
    settle();
    // The box goes once the callbacks that took it down are done.
    XtAppContext app = XtWidgetToApplicationContext(window()->baseWidget());
    for (int i = 0; i < 100 && access(file.c_str(), F_OK) == 0; i++) {
        if (XtAppPending(app) & XtIMTimer)
            XtAppProcessEvent(app, XtIMTimer);
        else
            usleep(10000);
    }
    EXPECT_FALSE(rev->print.up());
    EXPECT_EQ(rev->print.dialog(), nullptr);
    EXPECT_EQ(rev->print.job(), nullptr);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    unsetenv("KESTRIN_SPOOL_ROOT");
    unsetenv("TMPDIR");
}

// A reveal with a locked header prints the whole table (header and body);
// a new print takes the box of the one before it away.
TEST_F(GlossViewTest, LockedRevealPrintsItsTableAndANewPrintTakesTheOldBox) {
    const std::string spool = dir + "/spool";
    ASSERT_EQ(system(("mkdir -p '" + spool + "/usr/bin' '" + spool + "/var/spool/lp/member' '" + spool +
                      "/var/spool/lp/interface' '" + dir + "/tmp'")
                         .c_str()),
              0);
    writeFile(spool + "/usr/bin/lpstat", "#!/bin/sh\necho scheduler is running\n");
    writeFile(spool + "/usr/bin/lp", "#!/bin/sh\nfor a; do f=\"$a\"; done\ncp \"$f\" '" + dir +
                                         "/printed.ps'\necho 'request id is laser-3 (1 file(s))'\n");
    chmod((spool + "/usr/bin/lpstat").c_str(), 0755);
    chmod((spool + "/usr/bin/lp").c_str(), 0755);
    writeFile(spool + "/var/spool/lp/member/laser", "/dev/null0\n");
    writeFile(spool + "/var/spool/lp/interface/laser", "TYPE=PostScript\n");
    setenv("KESTRIN_SPOOL_ROOT", spool.c_str(), 1);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);

    ASSERT_TRUE(click(window()->view, "r.locked"));
    ASSERT_NE(rev->headerView, nullptr);
    OkGlossView::printCB(nullptr, rev, nullptr);
    ASSERT_TRUE(rev->print.up());
    Widget first = rev->print.dialog();
    bool firstGone = false;
    XtAddCallback(first, XmNdestroyCallback, [](Widget, XtPointer gone, XtPointer) { *static_cast<bool*>(gone) = true; },
                  &firstGone);
    XmPushButtonCallbackStruct cbs = {};
    cbs.reason = XmCR_ACTIVATE;
    cbs.click_count = 1;
    XtCallCallbacks(PuiPrintBoxGetChild(first, PuiCHILD_PRINT_BUTTON), XmNactivateCallback, &cbs);
    settle();
    std::string text = kestrin_test::postScriptText(dir + "/printed.ps");
    EXPECT_NE(text.find("Heading number one of the table"), std::string::npos) << text;
    EXPECT_NE(text.find("Body cell one of the table"), std::string::npos) << text;
    EXPECT_FALSE(rev->print.up());

    OkGlossView::printCB(nullptr, rev, nullptr);
    settle();
    EXPECT_TRUE(firstGone);
    EXPECT_NE(rev->print.dialog(), nullptr);
    OkGlossView::quitCB(nullptr, rev, nullptr);
    settle();
    unsetenv("KESTRIN_SPOOL_ROOT");
    unsetenv("TMPDIR");
}

TEST_F(GlossViewTest, PopUpsOpenReadableAndLayTheirTextOutAgainWhenResized) {
    for (const char* link : {"g.widget", "r.plain"}) {
        SCOPED_TRACE(link);
        OkGlossView* popup = link[0] == 'g' ? gloss : rev;
        ASSERT_TRUE(click(window()->view, link));
        settle(300);
        ASSERT_TRUE(popup->isVisible());
        Widget body = BKLinqViewGUI(popup->bodyView)->widget;
        EXPECT_GE(width(popup->clipWindow), 300);
        EXPECT_GE(height(popup->clipWindow), 150);
        // The page fills the visible area and is exactly its width; the
        // view's widget is the visible area.
        EXPECT_EQ(width(body), width(popup->clipWindow));
        EXPECT_EQ(height(body), height(popup->clipWindow));
        EXPECT_EQ(pageExtent(popup->hScrollBar), width(popup->clipWindow));
        EXPECT_GE(pageExtent(popup->vScrollBar), height(popup->clipWindow));

        const Dimension before = width(popup->clipWindow);
        XtVaSetValues(popup->shell(), XmNwidth, width(popup->shell()) + 150, nullptr);
        settle(300);
        ASSERT_EQ(width(popup->clipWindow), before + 150);
        EXPECT_EQ(width(body), width(popup->clipWindow));
        EXPECT_EQ(width(popup->bodyForm), width(body));
        EXPECT_EQ(height(body), height(popup->clipWindow));
        EXPECT_EQ(pageExtent(popup->vScrollBar),
                  std::max<int>(height(popup->clipWindow),
                                BKLreportElementHeight(popup->bodyView, popup->elementShown, 0) + 30));
    }
}

TEST_F(GlossViewTest, NarrowWindowKeepsAPositiveWidth) {
    ASSERT_TRUE(click(window()->view, "r.plain"));
    XtVaSetValues(rev->shell(), XmNwidth, 20, nullptr);
    settle();
    ASSERT_LE(width(rev->baseWidget()), 30);
    rev->checkResize();
    const Dimension w = width(BKLinqViewGUI(rev->bodyView)->widget);
    EXPECT_GE(w, 1);
    EXPECT_LT(w, 100);
}

}  // namespace
}  // namespace navtest
