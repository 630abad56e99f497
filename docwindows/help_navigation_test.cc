// Navigation in help windows, driven by clicks on the links of the shown
// page: Back and Forward through the recorded places, stepping through the
// client's help-map topics, links that scroll, re-lay out in place or show
// another book from a work procedure, and links inside a pop-up acting on
// the help window behind it.

#include "docwindows/nav_test_library.h"

#include <Xm/ScrollBar.h>

#include "docwindows/gloss_view.h"
#include "helpmap/helpmap.h"

namespace navtest {
namespace {

class NavigationTest : public NavTest {
protected:
    void SetUp() override {
        NavTest::SetUp();
        startServer();
        request("Alpha", "a_one");
        ASSERT_NE(window(), nullptr);
        // A window lower than the first chapter, so that its sections are
        // reached by scrolling.
        XtVaSetValues(window()->shell(), XmNwidth, 600, XmNheight, 300, nullptr);
        settle(300);
    }
    // The recorded places of a window, in order.
    std::vector<std::string> history(OkHelpView* w) {
        std::vector<std::string> out;
        for (int i = 0; i < w->historyCapacity && w->history[i] != nullptr; i++) out.push_back(w->history[i]);
        return out;
    }
    std::string place(const char* bookName, const char* id, int y) {
        return std::string("1\n\n") + book(bookName)->key.data + "\nnav\n" + id + "\n" + std::to_string(y) + "\n";
    }
    bool sensitive(Widget w) { return XtIsSensitive(w); }
    bool itemActive(OkHelpView* w, const char* name) {
        FwMenuItem* item = w->menuBar()->findItem(name);
        return item != nullptr && item->isActive();
    }
    // The scroll position at which an element is at the top.
    int positionOf(OkHelpView* w, const char* id) {
        const unsigned long e = node("Alpha", id);
        int y = 0;
        _BklElemGeom* records = nullptr;
        int count = 0;
        if (BKLreportViewElements(w->view, &records, &count) != 0) return -1;
        for (int i = 0; i < count; i++) {
            if (records[i].y != 0) y = records[i].y;
            if (records[i].eid == e) break;
        }
        BKLfreeElemGeoms(records);
        int value = 0, slider = 0, increment = 0, page = 0, maximum = 0;
        XmScrollBarGetValues(w->vScrollBar, &value, &slider, &increment, &page);
        XtVaGetValues(w->vScrollBar, XmNmaximum, &maximum, nullptr);
        return std::min(y, maximum - slider);
    }
};

TEST_F(NavigationTest, BackAndForwardReturnToEachPlace) {
    OkHelpView* w = window();
    EXPECT_EQ(history(w), std::vector<std::string>{place("Alpha", "a_one", 0)});
    EXPECT_FALSE(sensitive(w->backButton));
    EXPECT_FALSE(sensitive(w->forwardButton));

    // A link to a section on the page scrolls; a link out of the page
    // re-lays the window out at the chapter above the target.
    ASSERT_TRUE(click(w->view, "l.near"));
    const int y = w->getScrollY();
    ASSERT_GT(y, 0);
    ASSERT_TRUE(click(w->view, "l.far"));
    EXPECT_EQ(w->startElement, node("Alpha", "a2"));
    const std::vector<std::string> all = {place("Alpha", "a_one", 0), place("Alpha", "a_one", y),
                                          place("Alpha", "a_two", 0)};
    EXPECT_EQ(history(w), all);
    EXPECT_EQ(w->historyPosition, 2);
    EXPECT_EQ(w->historyCapacity, 8);
    EXPECT_TRUE(sensitive(w->backButton));
    EXPECT_FALSE(sensitive(w->forwardButton));
    EXPECT_TRUE(itemActive(w, "goBack"));
    EXPECT_FALSE(itemActive(w, "goForward"));

    struct Step {
        void (OkHelpView::*go)();
        bool bell;
        const char* start;  // node shown afterwards
        int scroll;
        int position;
        bool back, forward;
    } steps[] = {
        {&OkHelpView::goback, false, "a1", y, 1, true, true},
        {&OkHelpView::goback, false, "a1", 0, 0, false, true},
        {&OkHelpView::goback, true, "a1", 0, 0, false, true},  // nothing before the first place
        {&OkHelpView::goforward, false, "a1", y, 1, true, true},
        {&OkHelpView::goforward, false, "a2", 0, 2, true, false},
        {&OkHelpView::goforward, true, "a2", 0, 2, true, false},  // nothing after the last
        {&OkHelpView::goback, false, "a1", y, 1, true, true},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        const int bells = FwBellCount();
        (w->*s.go)();
        settle();
        EXPECT_EQ(FwBellCount(), bells + (s.bell ? 1 : 0));
        ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
        EXPECT_EQ(w->startElement, node("Alpha", s.start));
        EXPECT_EQ(w->getScrollY(), s.scroll);
        EXPECT_EQ(w->historyPosition, s.position);
        EXPECT_EQ(history(w), all) << "showing a stored place records nothing";
        EXPECT_EQ(sensitive(w->backButton), s.back);
        EXPECT_EQ(sensitive(w->forwardButton), s.forward);
        EXPECT_EQ(itemActive(w, "goBack"), s.back);
        EXPECT_EQ(itemActive(w, "goForward"), s.forward);
        EXPECT_FALSE(theOkKrApp->isBusy());
    }

    // Back twice, then a link: the forward places are gone.
    w->goback();
    settle();
    ASSERT_EQ(w->historyPosition, 0);
    ASSERT_TRUE(click(w->view, "l.near"));
    EXPECT_EQ(history(w), (std::vector<std::string>{place("Alpha", "a_one", 0), place("Alpha", "a_one", y)}));
    EXPECT_FALSE(sensitive(w->forwardButton));
    EXPECT_TRUE(sensitive(w->backButton));
}

TEST_F(NavigationTest, SteppingThroughTheHelpMapTopics) {
    OkHelpView* w = window();
    EXPECT_FALSE(itemActive(w, "goIndexBack"));
    EXPECT_TRUE(itemActive(w, "goIndexForward"));
    struct Step {
        bool forward;
        const char* book;
        const char* id;
        bool back, next;  // the index-step items afterwards
    } steps[] = {
        {true, "Alpha", "a_one_one", true, true},
        {true, "Alpha", "a_two", true, true},
        {true, "Beta", "b_one", true, false},
        {true, "Beta", "b_one", true, false},  // the last topic: the bell
        {false, "Alpha", "a_two", true, true},
        {false, "Alpha", "a_one_one", true, true},
        {false, "Alpha", "a_one", false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.forward ? "forward to " : "back to ") + s.id);
        if (s.forward) OkHelpView::goIndexForwardCB(nullptr, w, nullptr);
        else OkHelpView::goIndexBackCB(nullptr, w, nullptr);
        settle();
        ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
        EXPECT_STREQ(w->book->name.data, s.book);
        EXPECT_STREQ(w->helpId.data, s.id);
        EXPECT_EQ(itemActive(w, "goIndexBack"), s.back);
        EXPECT_EQ(itemActive(w, "goIndexForward"), s.next);
    }
    // Each topic is a place of the window's history; the ninth place grows
    // the history by eight slots.
    EXPECT_EQ(history(w).size(), 7u);
    EXPECT_EQ(w->historyCapacity, 8);
    OkHelpView::goIndexForwardCB(nullptr, w, nullptr);
    OkHelpView::goIndexForwardCB(nullptr, w, nullptr);
    settle();
    EXPECT_EQ(history(w).size(), 9u);
    EXPECT_EQ(w->historyCapacity, 16);
}

struct LinkCase {
    const char* name;
    const char* link;
    bool bell;
    const char* warning;  // text of the warning dialog, null: none
    const char* start;    // node the window shows afterwards
    const char* top;      // node scrolled to the top, null: not scrolled
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTest : public NavigationTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, LinkActsOnTheWindow) {
    const LinkCase& c = GetParam();
    OkHelpView* w = window();
    _BklView* engineView = w->view;
    const int bells = FwBellCount();
    ASSERT_TRUE(click(w->view, c.link));
    EXPECT_EQ(FwBellCount(), bells + (c.bell ? 1 : 0));
    int warnings = 0;
    for (const FwDialogRecord& r : FwPostedDialogs())
        if (r.kind == "warning") {
            warnings++;
            if (c.warning != nullptr) {
                EXPECT_EQ(r.text, c.warning);
            }
        }
    EXPECT_EQ(warnings, c.warning != nullptr ? 1 : 0);
    ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
    EXPECT_EQ(w->startElement, node("Alpha", c.start));
    EXPECT_EQ(w->view, engineView) << "the same book keeps its engine view";
    const int y = c.top != nullptr ? positionOf(w, c.top) : 0;
    EXPECT_EQ(w->getScrollY(), y);
    if (c.top != nullptr) {
        ASSERT_GT(y, 0);
        // The place before the jump and the place after it.
        EXPECT_EQ(history(w), (std::vector<std::string>{place("Alpha", "a_one", 0), place("Alpha", "a_one", y)}));
    } else if (c.bell) {
        EXPECT_EQ(history(w), std::vector<std::string>{place("Alpha", "a_one", 0)});
    }
    EXPECT_FALSE(theOkKrApp->isBusy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTest,
    ::testing::Values(
        LinkCase{"OnScreenOnlyScrolls", "l.near", false, nullptr, "a1", "a1.s3"},
        LinkCase{"NewWindowOnScreenScrollsTheWindowShowingIt", "l.new", false, nullptr, "a1", "a1.s3"},
        LinkCase{"OffScreenShowsTheChapterAbove", "l.far", false, nullptr, "a2", nullptr},
        LinkCase{"BookNotInstalled", "l.nobook", true, "The book Nowhere that this link leads to is not installed.", "a1",
                 nullptr},
        LinkCase{"NoElement", "l.noelem", true, nullptr, "a1", nullptr}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(NavigationTest, TwoQuickCrossBookLinksShowOnlyTheSecond) {
    OkHelpView* w = window();
    // Both clicks are queued before the event loop runs: the second link
    // replaces the display the first one left pending.
    Widget page = BKLinqViewGUI(w->view)->widget;
    auto send = [&](const char* id) {
        const unsigned long e = node("Alpha", id);
        _BklElemGeom* records = nullptr;
        int count = 0;
        ASSERT_EQ(BKLreportViewElements(w->view, &records, &count), 0);
        _BklElemGeom g{};
        for (int i = 0; i < count; i++)
            if (records[i].eid == e) g = records[i];
        BKLfreeElemGeoms(records);
        ASSERT_GT(g.width, 0);
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.display = XtDisplay(page);
        ev.xbutton.window = XtWindow(page);
        ev.xbutton.x = g.x + g.width / 2;
        ev.xbutton.y = g.y + g.height / 2;
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        XSendEvent(XtDisplay(page), XtWindow(page), True, ButtonReleaseMask, &ev);
    };
    send("l.beta1");
    send("l.beta2");
    XSync(XtDisplay(page), False);
    settle(300);
    ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
    EXPECT_STREQ(w->book->name.data, "Beta");
    EXPECT_EQ(w->startElement, node("Beta", "b.two"));
    EXPECT_EQ(theDocViewMgr->pendingDisplay, 0u);
    const std::string beta2 = std::string("1\n\n") + book("Beta")->key.data + "\nnav\nb_two\n0\n";
    EXPECT_EQ(history(w), (std::vector<std::string>{place("Alpha", "a_one", 0), beta2}));
    EXPECT_FALSE(theOkKrApp->isBusy());
}

TEST_F(NavigationTest, LinkInsideAPopupActsOnTheHelpWindowBehindIt) {
    OkHelpView* w = window();
    OkGlossView* rev = theDocViewMgr->revView;
    ASSERT_TRUE(click(w->view, "r.link"));
    ASSERT_TRUE(rev->isVisible());
    ASSERT_EQ(rev->elementShown, node("Alpha", "link.note"));
    ASSERT_TRUE(click(rev->bodyView, "l.inpopup"));
    const int y = positionOf(w, "a1.s3");
    ASSERT_GT(y, 0);
    EXPECT_EQ(w->getScrollY(), y);
    EXPECT_EQ(history(w), (std::vector<std::string>{place("Alpha", "a_one", 0), place("Alpha", "a_one", y)}));
    EXPECT_EQ(rev->elementShown, node("Alpha", "link.note"));
    EXPECT_TRUE(rev->isVisible());

    // With the help window gone the link has nobody to act for.
    w->close();
    settle();
    const int bells = FwBellCount();
    ASSERT_TRUE(click(rev->bodyView, "l.inpopup"));
    EXPECT_EQ(FwBellCount(), bells);
    EXPECT_EQ(theDocViewMgr->helpViews.length(), 0u);
}

// The sample library shows each kind of navigation to a person.
TEST_F(NavTest, SampleLibraryShowsLinksGlossaryAndLockedHeader) {
    libRoot = kSamples + "/library";
    shelf = libRoot + "/XEL_bookshelves/Help_Library";
    ASSERT_EQ(system(("cp '" + kSamples + "/help/'*.helpmap '" + dir + "/help/'").c_str()), 0);
    startServer();
    request("KestrinGuide", "help_start", "kestrin");
    OkHelpView* w = window();
    ASSERT_NE(w, nullptr);
    XtVaSetValues(w->shell(), XmNwidth, 600, XmNheight, 300, nullptr);
    settle(300);

    // A glossary term of the guide: its entry is in the glossary book.
    ASSERT_TRUE(click(w->view, hotSpot("KestrinGuide", "GLOSSTERM", "root", "<GLOSSENTRY> containing link")));
    OkGlossView* gloss = theDocViewMgr->glossView;
    ASSERT_TRUE(gloss->isVisible());
    EXPECT_EQ(gloss->bookShown, book("glossary")->bklBook);

    // The keys of the help window: a table whose header row stays put.
    ASSERT_TRUE(click(w->view, hotSpot("KestrinGuide", "REVEAL", "root", "keys")));
    OkGlossView* rev = theDocViewMgr->revView;
    ASSERT_TRUE(rev->isVisible());
    EXPECT_NE(rev->headerView, nullptr);
    EXPECT_EQ(rev->elementShown, node("KestrinGuide", "keys.body"));

    // A link to a section on the same page scrolls to it.
    const unsigned long start = w->startElement;
    ASSERT_TRUE(click(w->view, hotSpot("KestrinGuide", "LINK", "root", "zoom")));
    EXPECT_EQ(w->startElement, start);
    EXPECT_GT(w->getScrollY(), 0);

    // A link into the help of another program shows that book.
    ASSERT_TRUE(click(w->view, hotSpot("KestrinGuide", "LINK", "book", "BrindleHelp")));
    settle();
    ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
    EXPECT_STREQ(w->book->name.data, "BrindleHelp");
    EXPECT_EQ(w->startElement, node("BrindleHelp", "br.overview"));
}

}  // namespace
}  // namespace navtest
