// Topics taller than an X window can be (32767 pixels) in the help window
// and in the reveal pop-up: the page is seen through a window the size of
// the visible area, scrolls to its last line, and its links there work.

#include "docwindows/nav_test_library.h"

#include <X11/Xutil.h>
#include <Xm/ScrollBar.h>

#include "docwindows/gloss_view.h"

namespace navtest {
namespace {

// A chapter of 1500 paragraphs and a reveal text of as many; each ends in
// a line that is a link.
std::string longBook() {
    std::string text = "<!DOCTYPE BOOK>\n<BOOK id=\"long\" helpid=\"long\">\n<TITLE>Long</TITLE>\n"
                       "<CHAPTER id=\"c\" helpid=\"long_top\">\n<TITLE>A long chapter</TITLE>\n"
                       "<PARA><REVEAL id=\"r.long\" root=\"long.note\">long reveal</REVEAL></PARA>\n";
    std::string paragraphs;
    for (int i = 0; i < 1500; i++)
        paragraphs += "<PARA>Paragraph " + std::to_string(i) + " of a topic that goes on and on.</PARA>\n";
    text += paragraphs;
    text += "<PARA id=\"last\"><LINK id=\"l.last\" book=\"Alpha\" root=\"a1.s3\">The last line</LINK></PARA>\n"
            "</CHAPTER>\n<APPENDIX id=\"ap\" helpid=\"long_ap\">\n<TITLE>Notes</TITLE>\n<NOTE id=\"long.note\">\n";
    text += paragraphs;
    text += "<PARA id=\"note.last\">The last line of the note</PARA>\n</NOTE>\n</APPENDIX>\n</BOOK>\n";
    return text;
}

int barValue(Widget bar, const char* resource) {
    int v = 0;
    XtVaGetValues(bar, resource, &v, nullptr);
    return v;
}

// Pixels darker than mid-grey in a band of rows of a widget's window; -1
// when the window cannot be read.
int darkPixelsInRows(Widget w, int top, int height) {
    bool ok = false;
    const std::vector<unsigned long> band = windowRows(XtDisplay(w), XtWindow(w), top, std::max(height, 0), &ok);
    if (!ok) return -1;
    int dark = 0;
    for (unsigned long p : band)
        if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 3 * 128) dark++;
    return dark;
}

class LongTopicTest : public NavTest {
protected:
    void SetUp() override {
        NavTest::SetUp();
        addBook("Long", longBook());
        startServer();
        request("Long", "long_top");
        ASSERT_NE(window(), nullptr);
        ASSERT_EQ(window()->startElement, node("Long", "c"));
    }
};

TEST_F(LongTopicTest, HelpWindowScrollsToTheLastLineOfATopicTallerThanAnXWindow) {
    OkHelpView* w = window();
    XtVaSetValues(w->shell(), XmNwidth, 600, XmNheight, 500, nullptr);
    settle(300);
    Widget page = w->engineWidget;
    // The view's window is the visible area; the scroll bar holds the page.
    EXPECT_EQ(width(page), width(w->clipWindow));
    EXPECT_EQ(height(page), height(w->clipWindow));
    const int topicHeight = BKLreportElementHeight(w->view, w->startElement, 0);
    ASSERT_GT(topicHeight, 32767);
    EXPECT_EQ(barValue(w->vScrollBar, XmNmaximum), topicHeight + 40);
    EXPECT_EQ(barValue(w->vScrollBar, XmNsliderSize), height(w->clipWindow));

    // The wheel scrolls by three steps.
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xbutton.type = ButtonPress;
    ev.xbutton.display = XtDisplay(page);
    ev.xbutton.window = XtWindow(page);
    ev.xbutton.x = ev.xbutton.y = 20;
    ev.xbutton.button = Button5;
    ev.xbutton.same_screen = True;
    XSendEvent(XtDisplay(page), XtWindow(page), True, ButtonPressMask, &ev);
    settle();
    EXPECT_EQ(w->getScrollY(), 3 * barValue(w->vScrollBar, XmNincrement));

    // To the end: the last line is drawn at the bottom of the window.
    w->setScrollY(1 << 30);
    settle(300);
    const int y = w->getScrollY();
    EXPECT_EQ(y, topicHeight + 40 - height(w->clipWindow));
    const _BklElemGeom last = navtest::elementGeometry(w->view, node("Long", "last"));
    ASSERT_GT(last.y, 32767);
    ASSERT_GE(last.y - y, 0);
    ASSERT_LE(last.y + last.height - y, height(page));
    EXPECT_GT(darkPixelsInRows(page, last.y - y, last.height), 20);
    // The element at the top of the window is the one there on the page.
    const _BklElemGeom top = navtest::elementGeometry(w->view, w->getEid());
    EXPECT_LE(top.y, y);
    EXPECT_GT(top.y + top.height, y - 20);
    // Nothing is drawn below it.
    EXPECT_EQ(darkPixelsInRows(page, last.y + last.height - y + 2, 1000), 0);

    // Its link works: the window goes to the linked section.
    ASSERT_TRUE(click(w->view, "l.last"));
    EXPECT_STREQ(w->book->name.data, "Alpha");
    // Back returns to the place at the end of the long topic.
    w->goback();
    settle(300);
    EXPECT_STREQ(w->book->name.data, "Long");
    EXPECT_EQ(w->getScrollY(), y);
    EXPECT_GT(darkPixelsInRows(w->engineWidget, last.y - y, last.height), 20);
}

TEST_F(LongTopicTest, RevealPopUpScrollsToTheLastLineOfATextTallerThanAnXWindow) {
    ASSERT_TRUE(click(window()->view, "r.long"));
    OkGlossView* rev = theDocViewMgr->revView;
    ASSERT_TRUE(rev->isVisible());
    settle(300);
    Widget page = BKLinqViewGUI(rev->bodyView)->widget;
    EXPECT_EQ(height(page), height(rev->clipWindow));
    const int maximum = barValue(rev->vScrollBar, XmNmaximum);
    const int slider = barValue(rev->vScrollBar, XmNsliderSize);
    ASSERT_GT(maximum, 32767);
    XmScrollBarSetValues(rev->vScrollBar, maximum - slider, slider, rev->scrollIncrement, slider, True);
    settle(300);
    const _BklElemGeom last = navtest::elementGeometry(rev->bodyView, node("Long", "note.last"));
    const int y = maximum - slider;
    ASSERT_GT(last.y, 32767);
    ASSERT_GE(last.y - y, 0);
    ASSERT_LE(last.y + last.height - y, height(page));
    EXPECT_GT(darkPixelsInRows(page, last.y - y, last.height), 20);
}

}  // namespace
}  // namespace navtest
