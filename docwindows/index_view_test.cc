// Help index windows in-process with the sample library, each case on an X
// server of its own: the outline follows the help-map levels, topics open
// and are selected by help id or index number with the list scrolled to
// them, the keyword search labels and steps through its hits (also when a
// help request is served while it waits for a word index), the Active
// mark, and the Help button.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "docwindows/test_server_objects.h"
#include "helpmap/helpmap.h"
#include "platform/helpreq/helpreq.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"

using kestrin_test::writeFile;

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;

// The texts that index windows show.
class IndexWindowTest : public docwindows_test::ServerObjectsTest {
protected:
    static std::string text(XmString s) {
        char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        std::string out = t != nullptr ? t : "";
        XtFree(t);
        return out;
    }
    static std::string label(Widget w) {
        XmString s = nullptr;
        XtVaGetValues(w, XmNlabelString, &s, nullptr);
        std::string out = text(s);
        XmStringFree(s);
        return out;
    }
};

class IndexViewTest : public IndexWindowTest {
protected:
    void SetUp() override {
        IndexWindowTest::SetUp();
        if (HasFatalFailure()) return;
        // The sample help maps and one whose levels jump about.
        const std::string help = dir + "/help";
        ASSERT_EQ(system(("mkdir -p '" + help + "' && cp '" + kSamples + "'/help/*.helpmap '" + help + "'").c_str()), 0);
        writeFile(help + "/levels.helpmap",
                  "1;KestrinGuide;Alpha;2;overview;levels.a\n"
                  "2;KestrinGuide;Alpha One;1;help_start;levels.a.one\n"
                  "3;KestrinGuide;Deep;5;help_asking;levels.a.one.deep\n"
                  "4;KestrinGuide;Alpha Two;1;help_window;levels.a.two\n"
                  "5;KestrinGuide;Beta; ;help_moving;levels.b\n"
                  "# end\n");
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, help, kSamples + "/library",
                                                        kSamples + "/library/XEL_bookshelves/Help_Library",
                                                        kSamples + "/data",
                                                        "XelHelp*indexView*indexoutline.visibleItemCount: 5\n"));
    }
    void TearDown() override {
        for (OkIndexView* v : made) {
            bool listed = false;
            for (unsigned i = 0; i < theDocViewMgr->indexViews.length(); i++) listed |= theDocViewMgr->indexViews[i] == v;
            if (!listed) delete v;
        }
        IndexWindowTest::TearDown();
    }

    // A window of the client as the view manager makes it.
    OkIndexView* window(const char* client, const char* title = nullptr) {
        theLibraryMgr->epModel->readMap(client);
        if (title != nullptr) theLibraryMgr->epModel->addTitle(client, title, "");
        OkIndexView* v = new OkIndexView("indexView");
        made.push_back(v);
        EXPECT_TRUE(v->init(const_cast<char*>(client)));
        settle();
        return v;
    }
    void settle(unsigned long ms = 100) { docwindows_test::runEventsFor(ms); }
    static std::vector<std::string> items(OkIndexView* v) {
        XmStringTable table = nullptr;
        int count = 0;
        XtVaGetValues(v->outline->listWidget(), XmNitems, &table, XmNitemCount, &count, nullptr);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) out.push_back(text(table[i]));
        return out;
    }
    static std::string title(OkIndexView* v) {
        String t = nullptr;
        XtVaGetValues(v->shell(), XmNtitle, &t, nullptr);
        return t != nullptr ? t : "";
    }
    static int top(OkIndexView* v) {
        int t = 0;
        okListGetPositions(v->outline->listWidget(), &t, nullptr, nullptr);
        return t;
    }
    static int selected(OkIndexView* v) { return okListSelectedPos(v->outline->listWidget()); }
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const FwDialogRecord& r : FwPostedDialogs())
            if (r.kind == "warning") out.push_back(r.message);
        return out;
    }
    const char* shownId() { return theLibraryMgr->helpId.data; }
    // Runs a keyword search as the user does.
    void searchFor(OkIndexView* v, const char* words) {
        XmTextFieldSetString(v->keywordsText, const_cast<char*>(words));
        XtCallCallbacks(v->keywordsText, XmNactivateCallback, nullptr);
        settle();
    }
    void press(Widget button) {
        XtCallCallbacks(button, XmNactivateCallback, nullptr);
        settle(30);
    }

    std::vector<OkIndexView*> made;
};

TEST_F(IndexViewTest, OutlineFollowsTheHelpMapLevels) {
    OkIndexView* v = window("levels", "Level Test");
    EXPECT_EQ(title(v), "Index for Level Test");
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->listItemCount, 6);
    // The first entry has no remembered path to hang from: it goes under
    // the root whatever its level; levels deeper than one below the line
    // before are cut by the help maps.
    const std::vector<std::string> expected = {
        "Index for Level Test", "   Alpha", "      Alpha One", "         Deep", "      Alpha Two", "   Beta",
    };
    EXPECT_EQ(items(v), expected);
    for (int p = 2; p <= 6; p++) EXPECT_EQ(v->outline->getHookAt(p), p - 2) << p;
    EXPECT_EQ(selected(v), 1);
    EXPECT_EQ(label(v->hitsLabel), "        ");
    EXPECT_FALSE(XtIsSensitive(v->prevMatchButton));
    EXPECT_FALSE(XtIsSensitive(v->nextMatchButton));

    // Opening a topic from the list shows it through the library manager.
    XmListCallbackStruct cbs{};
    cbs.item_position = 5;
    XtCallCallbacks(v->outline->listWidget(), XmNdefaultActionCallback, &cbs);
    settle();
    EXPECT_STREQ(shownId(), "help_window");
    EXPECT_STREQ(theLibraryMgr->client.data, "levels");

    // A client without entries shows nothing.
    OkIndexView* none = new OkIndexView("indexView");
    made.push_back(none);
    EXPECT_FALSE(none->init(const_cast<char*>("nosuchclient")));
    EXPECT_FALSE(none->isVisible());
}

TEST_F(IndexViewTest, SelectionByHelpIdOrIndexScrollsTheList) {
    OkIndexView* v = window("kestrin");
    Widget list = v->outline->listWidget();
    int n = 0, visible = 0;
    okListGetPositions(list, nullptr, &visible, &n);
    ASSERT_EQ(visible, 5);
    ASSERT_EQ(n, v->listItemCount);
    ASSERT_GE(n, 15);

    EXPECT_EQ(v->setEPSelect(const_cast<char*>("help_zoom"), 1), 5);
    EXPECT_EQ(selected(v), 7);
    EXPECT_EQ(v->getHint(), 5);
    ASSERT_NE(v->currentEntry, nullptr);
    EXPECT_STREQ(v->currentEntry->helpId.data, "help_zoom");

    // Positioning from a top item and a position: below the top, just past
    // the bottom, in the last page, and further down.
    struct Case {
        int top, position, expectTop;
    } cases[] = {
        {6, 3, 3},
        {2, 7, 3},
        {1, n - 1, n - 4},
        {1, 9, 9},
        {4, 5, 4},
    };
    for (const Case& c : cases) {
        okListSetPos(list, c.top);
        v->setListSelect(c.position, 1);
        EXPECT_EQ(top(v), c.expectTop) << c.top << " " << c.position;
        EXPECT_EQ(selected(v), c.position);
    }
    v->setListSelect(3, 0);
    EXPECT_EQ(selected(v), 5);

    // An unknown help id or index number leaves nothing selected.
    EXPECT_EQ(v->setEPSelect(const_cast<char*>("no_such_topic"), 1), -1);
    EXPECT_EQ(selected(v), 0);
    EXPECT_EQ(v->currentEntry, nullptr);
    EXPECT_EQ(v->getHint(), 0);
    EXPECT_EQ(v->setEPSelect(2, 1), 2);
    EXPECT_EQ(v->setEPSelect(500, 1), -1);
    EXPECT_EQ(selected(v), 0);
    // Next and previous topic need a selection.
    EXPECT_FALSE(v->nextprev(1));
    v->setEPSelect(2, 1);
    EXPECT_TRUE(v->nextprev(1));
    settle();
    EXPECT_STREQ(shownId(), "help_window");
}

TEST_F(IndexViewTest, KeywordSearchLabelsAndStepsThroughHits) {
    OkIndexView* v = window("kestrin");
    searchFor(v, "printer");
    ASSERT_GT(v->hitCount, 1);
    const int hits = v->hitCount;
    EXPECT_EQ(label(v->hitsLabel), std::to_string(hits) + " entries whose content contains \"printer\"");
    for (int i = 1; i < hits; i++) EXPECT_LT(v->hitList[i - 1], v->hitList[i]);
    // Highlighted items are exactly the hits.
    int highlighted = 0;
    for (int p = 2; p <= v->listItemCount; p++) highlighted += v->outline->styleAt(p) == v->highlightStyle;
    EXPECT_EQ(highlighted, hits);
    // The root is selected: nothing lies before it.
    EXPECT_FALSE(XtIsSensitive(v->prevMatchButton));
    EXPECT_TRUE(XtIsSensitive(v->nextMatchButton));

    // With nothing selected Previous offers, and goes to, the last hit.
    okListDeselectAllItems(v->outline->listWidget());
    searchFor(v, "printer");
    EXPECT_TRUE(XtIsSensitive(v->prevMatchButton));
    press(v->prevMatchButton);
    EXPECT_EQ(v->currentHit, hits - 1);
    ASSERT_NE(v->currentEntry, nullptr);
    EXPECT_EQ(v->currentEntry->indexNumber, v->hitList[hits - 1]);
    EXPECT_STREQ(shownId(), v->currentEntry->helpId.data);
    EXPECT_TRUE(XtIsSensitive(v->prevMatchButton));
    EXPECT_FALSE(XtIsSensitive(v->nextMatchButton));

    // Next at the last hit: a ring, then the ring and the message, then a
    // ring only.
    const int rings = FwBellCount();
    FwClearTestRecords();
    v->setEPSelect(v->hitList[hits - 1], 1);
    v->match(1);
    EXPECT_EQ(FwBellCount(), rings + 1);
    EXPECT_TRUE(warnings().empty());
    v->match(1);
    EXPECT_EQ(FwBellCount(), rings + 2);
    EXPECT_EQ(warnings(), std::vector<std::string>{"nextHitsMsg"});
    v->match(1);
    EXPECT_EQ(FwBellCount(), rings + 3);
    EXPECT_EQ(warnings().size(), 1u);

    // Back from the last hit goes to the one before.
    v->match(0);
    ASSERT_NE(v->currentEntry, nullptr);
    EXPECT_EQ(v->currentEntry->indexNumber, v->hitList[hits - 2]);

    // "*" and empty text warn and keep the hits; bad expressions warn.
    struct Case {
        const char* words;
        const char* warning;
    } cases[] = {{"*", "srchNoTermsMsg"}, {"", "srchNoTermsMsg"}, {"?", "srchGeneralMsg"}, {"(printer", "srchInvalidMsg"}};
    for (const Case& c : cases) {
        FwClearTestRecords();
        searchFor(v, c.words);
        EXPECT_EQ(warnings(), std::vector<std::string>{c.warning}) << c.words;
        EXPECT_EQ(v->hitCount, hits);
    }
    highlighted = 0;
    for (int p = 2; p <= v->listItemCount; p++) highlighted += v->outline->styleAt(p) == v->highlightStyle;
    EXPECT_EQ(highlighted, hits);

    // Clear takes the marks, the label and the buttons away.
    press(v->clearButton);
    EXPECT_EQ(v->hitCount, 0);
    EXPECT_EQ(label(v->hitsLabel), "        ");
    EXPECT_FALSE(XtIsSensitive(v->nextMatchButton));
    for (int p = 2; p <= v->listItemCount; p++) EXPECT_NE(v->outline->styleAt(p), v->highlightStyle);
    char* words = XmTextFieldGetString(v->keywordsText);
    EXPECT_STREQ(words, "");
    XtFree(words);
    const int before = FwBellCount();
    v->match(1);
    EXPECT_EQ(FwBellCount(), before);
}

TEST_F(IndexViewTest, ActiveMarkOnlyRaisesTheWindowItSets) {
    OkIndexView* a = window("kestrin");
    OkIndexView* b = window("levels");
    a->hide();
    b->hide();
    settle();
    a->setActive(0);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(a->active());
    a->setActive(1);
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(a->active());
    EXPECT_FALSE(b->isVisible());
}

TEST_F(IndexViewTest, HelpButtonAsksForTheIndexTopicUnlessRestricted) {
    OkIndexView* v = window("kestrin");
    Widget help = XtNameToWidget(v->baseWidget(), "*helpB");
    ASSERT_NE(help, nullptr);
    _bSecure = 1;
    const int rings = FwBellCount();
    press(help);
    EXPECT_EQ(FwBellCount(), rings + 1);
    EXPECT_STRNE(shownId(), "help_useindex");

    // Unrestricted: the request goes through the help protocol to this server.
    _bSecure = 0;
    press(help);
    settle(300);
    EXPECT_STREQ(shownId(), "help_useindex");
    EXPECT_EQ(FwBellCount(), rings + 1);
}

#ifdef HELPLAUNCH_BINARY
TEST_F(IndexViewTest, HelplaunchOpensTheDesktopIndexAndActiveMarksAreExclusive) {
    ASSERT_EQ(system(HELPLAUNCH_BINARY), 0);
    for (int i = 0; i < 50 && theDocViewMgr->indexViews.length() == 0; i++) settle(20);
    ASSERT_EQ(theDocViewMgr->indexViews.length(), 1u);
    OkIndexView* desk = theDocViewMgr->indexViews[0];
    EXPECT_STREQ(desk->name(), "indexView");
    EXPECT_STREQ(desk->clientName.data, "Vuzirivured");
    EXPECT_EQ(title(desk).rfind("Index for ", 0), 0u) << title(desk);
    const std::vector<std::string> topics = items(desk);
    ASSERT_EQ(topics.size(), 8u);
    EXPECT_EQ(topics[1], "   Getting Help on the Desktop");
    EXPECT_EQ(topics[2], "      Asking for Help");
    EXPECT_EQ(topics[5], "      Printing Help Topics");
    EXPECT_EQ(topics[6], "   Keeping Notes with Brindle");
    EXPECT_EQ(topics[7], "      Writing a New Note");
    EXPECT_TRUE(desk->isVisible());
    EXPECT_TRUE(desk->active());

    // A second client while the first window is Active reuses it; without
    // the mark a new window opens, and marking one clears the other.
    desk->setActive(0);
    ASSERT_TRUE(theLibraryMgr->viewIndex(const_cast<char*>("kestrin")));
    settle();
    ASSERT_EQ(theDocViewMgr->indexViews.length(), 2u);
    OkIndexView* own = theDocViewMgr->indexViews[1];
    EXPECT_TRUE(own->active());
    XmToggleButtonSetState(desk->activeToggle, True, True);
    settle();
    EXPECT_TRUE(desk->active());
    EXPECT_FALSE(own->active());
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(theDocViewMgr->findActiveIndex(), desk);

    // The Active window is emptied and refilled for a client without one;
    // closing the last index window starts the idle timer.
    ASSERT_TRUE(theLibraryMgr->viewIndex(const_cast<char*>("levels")));
    settle();
    ASSERT_EQ(theDocViewMgr->indexViews.length(), 2u);
    EXPECT_STREQ(desk->clientName.data, "levels");
    EXPECT_EQ(items(desk).size(), 6u);
    EXPECT_EQ(theDocViewMgr->updateIndex(const_cast<char*>("levels"), const_cast<char*>("help_window")), 3);
    EXPECT_EQ(theDocViewMgr->updateIndex(const_cast<char*>("brindle"), const_cast<char*>("help_window")), -1);
    own->close();
    EXPECT_EQ(theOkKrApp->timer->timeoutId, 0u);
    XtCallCallbacks(XtNameToWidget(desk->baseWidget(), "*close"), XmNactivateCallback, nullptr);
    EXPECT_EQ(theDocViewMgr->indexViews.length(), 0u);
    EXPECT_NE(theOkKrApp->timer->timeoutId, 0u);
}
#endif

// The widget's box in its shell's coordinates.
XRectangle boxOf(Widget w) {
    Position x = 0, y = 0;
    XtTranslateCoords(w, 0, 0, &x, &y);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    return XRectangle{x, y, width, height};
}

bool overlap(const XRectangle& a, const XRectangle& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST_F(IndexViewTest, NothingOverlapsAtTheDefaultSizeOrWhenMadeSmaller) {
    OkIndexView* v = window("kestrin");
    ASSERT_TRUE(v->isVisible());
    Widget list = v->outline->baseWidget();
    Widget commands = XtNameToWidget(v->baseWidget(), "*indexCmdArea");
    ASSERT_NE(commands, nullptr);
    for (Dimension w : {Dimension(0), Dimension(240)}) {
        SCOPED_TRACE(w);
        if (w != 0) XtVaSetValues(v->shell(), XmNwidth, w, XmNheight, w, nullptr);
        settle(200);
        const XRectangle toggle = boxOf(v->activeToggle), matches = boxOf(XtParent(v->prevMatchButton)),
                         command = boxOf(commands), outline = boxOf(list), text = boxOf(v->keywordsText),
                         search = boxOf(v->searchButton);
        EXPECT_FALSE(overlap(toggle, matches)) << toggle.x << "+" << toggle.width << " against " << matches.x;
        EXPECT_FALSE(overlap(matches, command));
        EXPECT_FALSE(overlap(outline, toggle));
        EXPECT_FALSE(overlap(outline, matches));
        EXPECT_FALSE(overlap(text, search));
        EXPECT_GT(outline.height, 20);
        if (w == 0) {
            // At the default size every button shows whole.
            const XRectangle next = boxOf(v->nextMatchButton);
            EXPECT_LE(next.x + next.width, matches.x + matches.width);
        }
    }
}

// A book big enough that its first search waits for the word index, and a
// help request from another client, whose map is not loaded yet, waiting in
// the queue: it is served while the index window's search waits, and loading
// its map must neither crash the search nor change what it finds.
class WaitingSearchTest : public IndexWindowTest {
protected:
    void SetUp() override {
        IndexWindowTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string help = dir + "/help", shelf = dir + "/library/XEL_bookshelves/Help_Library";
        ASSERT_EQ(system(("mkdir -p '" + help + "' '" + dir + "/library/XEL_bookshelves' && cp '" + kSamples +
                          "'/help/*.helpmap '" + help + "' && cp -r '" + kSamples +
                          "/library/XEL_bookshelves/Help_Library' '" + shelf + "' && mkdir -p '" + shelf +
                          "/books/big'")
                             .c_str()),
                  0);
        writeFile(help + "/bigclient.helpmap",
                  "0;big;Big;0;c0;bigclient.top\n"
                  "1;big;Second; ;c1;bigclient.second\n"
                  "2;big;Third; ;c2;bigclient.third\n"
                  "# end\n");
        // The rare word is in the first and third topic; the bulk after them
        // makes building the book's word index take a while.
        std::string src = "<!DOCTYPE BOOK>\n<BOOK><TITLE>Big</TITLE>\n";
        const char* topics[][2] = {{"c0", "the quokka lives here"}, {"c1", "nothing rare"}, {"c2", "a quokka again"}};
        for (const auto& t : topics)
            src += std::string("<SECTION helpid=\"") + t[0] + "\"><TITLE>" + t[0] + "</TITLE><PARA>" + t[1] +
                   "</PARA></SECTION>\n";
        for (int s = 0; s < 1500; ++s) {
            src += "<SECTION><TITLE>Bulk " + std::to_string(s) + "</TITLE><PARA>";
            for (int w = 0; w < 40; ++w) src += "word" + std::to_string((s * 7 + w * 13) % 5000) + " ";
            src += "</PARA></SECTION>\n";
        }
        writeFile(shelf + "/books/big/big.sgm", src + "</BOOK>\n");
        writeFile(shelf + "/booklist.txt", kestrin_test::readFile(shelf + "/booklist.txt") +
                                               "<BOOK name=\"big\" alias=\"Big\" type=\"xel_end_user\">\n");
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, help, dir + "/library", shelf, kSamples + "/data"));
    }
    static void request(const char* text) { docwindows_test::handRequest(text); }
    // Shows bigclient's topic, opens its index window, lets queue() put
    // events in the server's queue from another client, then searches
    // for "quokka" as the user does.  Those events are read only while the
    // search waits.  The index window, or null when the request failed.
    OkIndexView* searchWhile(const std::function<void(Display*, OkIndexView*)>& queue) {
        request("client=\"bigclient\" keyvalue=\"top\"");
        docwindows_test::runEventsFor(100);
        EXPECT_STREQ(theLibraryMgr->helpId.data, "c0");
        request("client=\"bigclient\" command=\"index\"");
        docwindows_test::runEventsFor(100);
        if (theDocViewMgr->indexViews.length() != 1) return nullptr;
        OkIndexView* v = theDocViewMgr->indexViews[0];
        EXPECT_EQ(theLibraryMgr->epModel->findApp("brindle"), -1);
        Display* other = XOpenDisplay(x->display().c_str());
        if (other == nullptr) return nullptr;
        queue(other, v);
        XSync(other, False);
        XmTextFieldSetString(v->keywordsText, const_cast<char*>("quokka"));
        XtCallCallbacks(v->searchButton, XmNactivateCallback, nullptr);
        XCloseDisplay(other);
        return v;
    }
};

// Another client's topic: its map loads in the middle of the search, which
// still finds exactly its own topics.
TEST_F(WaitingSearchTest, HelpRequestOfAnotherClientIsServedAndTheHitsStay) {
    OkIndexView* v = searchWhile([](Display* other, OkIndexView*) {
        ASSERT_EQ(XelHelpSendRequest(other, "client=\"brindle\" keyvalue=\"notes.new\" separator=\".\""), 1);
    });
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(theLibraryMgr->client.data, "brindle");
    EXPECT_STREQ(theLibraryMgr->helpId.data, "brindle_new");
    EXPECT_GE(theLibraryMgr->epModel->findApp("brindle"), 0);
    ASSERT_EQ(v->hitCount, 2);
    EXPECT_EQ(v->hitList[0], 0);
    EXPECT_EQ(v->hitList[1], 2);
    EXPECT_EQ(label(v->hitsLabel), "2 entries whose content contains \"quokka\"");
}

// An index request of another client refills the (active) window while it
// searches: the old client's hits are not shown in the new list.
TEST_F(WaitingSearchTest, IndexOfAnotherClientMeanwhileShowsNoneOfTheOldHits) {
    OkIndexView* v = searchWhile([](Display* other, OkIndexView*) {
        ASSERT_EQ(XelHelpSendRequest(other, "client=\"brindle\" command=\"index\""), 1);
    });
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(theDocViewMgr->indexViews.length(), 1u);
    EXPECT_EQ(theDocViewMgr->indexViews[0], v);
    EXPECT_STREQ(v->clientName.data, "brindle");
    EXPECT_EQ(v->hitCount, 0);
    EXPECT_EQ(label(v->hitsLabel), "        ");
    for (int p = 2; p <= v->listItemCount; p++) EXPECT_NE(v->outline->styleAt(p), v->highlightStyle) << p;
}

// The window closed from the window manager while it searches goes when
// the search ends.
TEST_F(WaitingSearchTest, WindowClosedWhileItSearchesGoesWhenTheSearchEnds) {
    OkIndexView* v = searchWhile([](Display* other, OkIndexView* window) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = XtWindow(window->shell());
        close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
        XSendEvent(other, close.xclient.window, False, NoEventMask, &close);
    });
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(theDocViewMgr->indexViews.length(), 0u);
    // The user can open the index again.
    request("client=\"bigclient\" command=\"index\"");
    docwindows_test::runEventsFor(100);
    ASSERT_EQ(theDocViewMgr->indexViews.length(), 1u);
    EXPECT_TRUE(theDocViewMgr->indexViews[0]->isVisible());
}

}  // namespace
