// Figures shown in the text of the help window: every in-line object lies
// in the slot that the page keeps for it, on the topic's first display,
// after the window narrows and the text flows again, and after the page
// scrolls; nothing of an object is drawn outside the page's window.

#include "docwindows/nav_test_library.h"

#include <X11/Xutil.h>
#include <Xm/ScrollBar.h>

#include <vector>

#include "imagefile/imagefile.h"
#include "viewers/viewers.h"

namespace navtest {
namespace {

// A topic with a raster image, a 3-D scene, an object of a kind no viewer
// shows, a missing figure whose message is wider than the page, and the
// request's message, each between paragraphs that end in links.
const char kFigs[] = R"(<!DOCTYPE BOOK>
<BOOK id="figs" helpid="figs">
<TITLE>Figures</TITLE>
<CHAPTER id="f1" helpid="figs_top">
<TITLE>Figures in the text</TITLE>
<PARA id="p0">Before the picture there is a paragraph long enough to take a few
lines when the window is narrow and fewer when it is wide, so that what
follows moves when the window changes its width, <LINK id="l0" book="Alpha"
root="a1.s3">a link</LINK>.</PARA>
<OBJECT id="o.rgb" type="XELRGB" parm1="picture.rgb"></OBJECT>
<PARA id="p1">After the picture, <LINK id="l1" book="Alpha" root="a1.s3">a link</LINK>.</PARA>
<OBJECT id="o.scene" type="XELTRIVEX" parm1="scene.iv"></OBJECT>
<PARA id="p2">After the scene, <LINK id="l2" book="Alpha" root="a1.s3">a link</LINK>.</PARA>
<OBJECT id="o.other" type="XELPDF" parm1="scene.iv"></OBJECT>
<PARA id="p3">After the label, <LINK id="l3" book="Alpha" root="a1.s3">a link</LINK>.</PARA>
<OBJECT id="o.gone" type="XELRGB" parm1="a-figure-file-whose-name-is-long-enough-to-make-its-message-wider-than-the-page.rgb"></OBJECT>
<PARA id="p4">After the error, <LINK id="l4" book="Alpha" root="a1.s3">a link</LINK>.</PARA>
<OBJECT id="o.msg" type="XELERRMSG"></OBJECT>
<PARA id="p5">After the message, <LINK id="l5" book="Alpha" root="a1.s3">a link</LINK>.</PARA>
<PARA id="p6">More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
<PARA id="p7">More text. More text. More text. More text. More text. More text.
More text. More text. More text. More text. More text. More text.</PARA>
</CHAPTER>
</BOOK>
)";

// The objects in the order of the text, with the paragraph after each.
const struct {
    const char* object;
    const char* next;
} kSlots[] = {{"o.rgb", "p1"}, {"o.scene", "p2"}, {"o.other", "p3"}, {"o.gone", "p4"}, {"o.msg", "p5"}};

// Where a window lies inside another, as the X server has it.
XRectangle placeIn(Display* dpy, Window w, Window in) {
    XWindowAttributes a;
    XRectangle r{};
    if (!XGetWindowAttributes(dpy, w, &a)) return r;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, in, 0, 0, &x, &y, &child);
    r.x = static_cast<short>(x);
    r.y = static_cast<short>(y);
    r.width = static_cast<unsigned short>(a.width);
    r.height = static_cast<unsigned short>(a.height);
    return r;
}

class InlineObjectsTest : public NavTest {
protected:
    void SetUp() override {
        NavTest::SetUp();
        const std::string bookDir = addBook("Figs", kFigs);
        ASSERT_EQ(mkdir((bookDir + "/figures").c_str(), 0755), 0);
        writeFile(bookDir + "/figures/scene.iv", "cube 1 0 0  0 0 0  1\n");
        // 60 x 40, grey, written by the image-file library.
        _pixImage* pix = pixOpen((bookDir + "/figures/picture.rgb").c_str(), "w", 0x0001u, 2u, 60u, 40u, 1u, 0,
                                 "picture");
        ASSERT_NE(pix, nullptr);
        std::vector<uint16_t> row(60, 90);
        for (unsigned y = 0; y < 40; y++) pixWriteRow(pix, row.data(), y, 0);
        ASSERT_EQ(pixClose(pix), 0);
        theDocHost.makeFigures = &OkImgMgr::make;
        startServer();
        request("Figs", "figs_top");
        ASSERT_NE(window(), nullptr);
        settle(300);
    }

    // The objects are the page's children, made in the order of the text.
    std::vector<Widget> objects() {
        Widget page = window()->engineWidget;
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(page, XmNchildren, &children, XmNnumChildren, &count, nullptr);
        std::vector<Widget> out;
        for (Cardinal i = 0; i < count; i++)
            if (XtIsManaged(children[i]) && XtIsRealized(children[i])) out.push_back(children[i]);
        return out;
    }

    // Each object's window against its slot on the page: its top at the
    // slot's top, its bottom above the next paragraph, its left edge at the
    // slot's.  Objects out of sight are not looked at; at least one is.
    void expectObjectsInTheirSlots(const char* when) {
        OkHelpView* w = window();
        Widget page = w->engineWidget;
        ASSERT_NE(page, nullptr);
        Display* dpy = XtDisplay(page);
        XSync(dpy, False);
        const int scroll = w->getScrollY();
        std::vector<Widget> objs = objects();
        ASSERT_EQ(objs.size(), sizeof kSlots / sizeof kSlots[0]) << when;
        int seen = 0;
        for (size_t i = 0; i < objs.size(); i++) {
            SCOPED_TRACE(std::string(when) + ": " + kSlots[i].object);
            const _BklElemGeom g = navtest::elementGeometry(w->view, node("Figs", kSlots[i].object));
            const _BklElemGeom next = navtest::elementGeometry(w->view, node("Figs", kSlots[i].next));
            ASSERT_GT(g.height, 0);
            ASSERT_GE(next.y, g.y + g.height);
            const XRectangle r = placeIn(dpy, XtWindow(objs[i]), XtWindow(page));
            if (g.y + g.height <= scroll || g.y >= scroll + height(page)) continue;
            ++seen;
            EXPECT_EQ(r.y + scroll, g.y);
            EXPECT_LE(r.y + scroll + r.height, next.y);
            EXPECT_EQ(r.x, g.x);
        }
        EXPECT_GT(seen, 0) << when;
    }
};

TEST_F(InlineObjectsTest, ObjectsLieInTheirSlotsWhateverTheWidthAndScrollPosition) {
    OkHelpView* w = window();
    expectObjectsInTheirSlots("first display");
    // The picture is shown whole, with the display area's frame of 7.
    std::vector<Widget> objs = objects();
    ASSERT_FALSE(objs.empty());
    EXPECT_EQ(placeIn(XtDisplay(objs[0]), XtWindow(objs[0]), XtWindow(w->engineWidget)).height, 40 + 7);

    XtVaSetValues(w->shell(), XmNwidth, 700, XmNheight, 560, nullptr);
    settle(300);
    expectObjectsInTheirSlots("wide");
    XtVaSetValues(w->shell(), XmNwidth, 380, nullptr);
    settle(300);
    expectObjectsInTheirSlots("narrow");
    w->setScrollY(60);
    settle(200);
    expectObjectsInTheirSlots("scrolled");
}

// The scene scrolled up past the page's top edge: nothing of it is drawn
// over the menu bar or anything else above the page.
TEST_F(InlineObjectsTest, SceneScrolledPastThePageTopStaysInsideThePage) {
    OkHelpView* w = window();
    XtVaSetValues(w->shell(), XmNwidth, 700, XmNheight, 560, nullptr);
    settle(300);
    Widget page = w->engineWidget;
    Display* dpy = XtDisplay(page);
    Window shellWindow = XtWindow(w->shell());
    const XRectangle pageBox = placeIn(dpy, XtWindow(page), shellWindow);
    ASSERT_GT(pageBox.y, 0);
    const std::vector<unsigned long> above = windowRows(dpy, shellWindow, 0, pageBox.y);
    ASSERT_FALSE(above.empty());
    // A page down as the scroll bar's key makes it, until the scene's top
    // lies above the page.
    const _BklElemGeom scene = navtest::elementGeometry(w->view, node("Figs", "o.scene"));
    ASSERT_GT(scene.height, 100);
    for (int i = 0; i < 10 && w->getScrollY() <= scene.y; i++) {
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = dpy;
        ev.xkey.window = XtWindow(w->vScrollBar);
        String down[] = {const_cast<String>("0")};
        XtCallActionProc(w->vScrollBar, "PageDownOrRight", &ev, down, 1);
        settle(150);
    }
    const int scroll = w->getScrollY();
    ASSERT_GT(scroll, scene.y);
    ASSERT_LT(scroll, scene.y + scene.height);
    settle(300);
    XSync(dpy, False);
    const XRectangle r = placeIn(dpy, XtWindow(objects()[1]), XtWindow(page));
    EXPECT_EQ(r.y, scene.y - scroll);
    EXPECT_TRUE(windowRows(dpy, shellWindow, 0, pageBox.y) == above);
}

}  // namespace
}  // namespace navtest
