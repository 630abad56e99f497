// The figure manager: figure links, reuse of open windows, the messages of
// failed figures, in-line objects, the restricted instance and closing.
#include "viewers/figure_test_fixture.h"

#include <X11/Xlib.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <sys/stat.h>

#include "okds/fifo_testing.h"

namespace figtest {
namespace {

using FigureManager = FigureTest;

TEST_F(FigureManager, FigureLinksOpenWindowsOrSayWhyNot) {
    figure("pump.vg", vectorPicture(100, 80));
    // Longer than the attribute buffer, so the warning shows just the first 254 characters.
    const std::string longName(300, 'a');
    struct Case {
        const char* what;
        std::string attrs;
        bool opens;
        std::string title;    // of the window
        std::string warning;  // posted text
    } cases[] = {
        {"title from the link", "filename=\"pump.vg\" title=\"The Pump\"", true, "The Pump", ""},
        {"missing title: the file name", "filename=pump.vg", true, "pump.vg", ""},
        {"no file name", "title=\"x\"", false, "", "This figure link names no figure file."},
        {"unclosed quote", "filename=\"pump.vg", false, "", "This figure link names no figure file."},
        {"missing file", "filename=\"gone.vg\"", false, "", formatted("objDispErr", figures + "/gone.vg")},
        {"absolute name", "filename=\"/etc/passwd\"", false, "", formatted("objDispErr", "/etc/passwd")},
        {"parent component", "filename=\"../Fig.sgm\"", false, "", formatted("objDispErr", "../Fig.sgm")},
        {"300-byte name", "filename=\"" + longName + "\"", false, "",
         formatted("objDispErr", longName.substr(0, 254))},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that posted() shows the text of this case alone.
        FwClearTestRecords();
        dirtyStack();
        OkImgView* img = link(c.attrs);
        EXPECT_EQ(img != nullptr, c.opens) << c.what;
        EXPECT_EQ(posted(), c.warning) << c.what;
        if (img != nullptr) {
            // The title belongs to the shell, so it is not freed and is compared before the window
            // closes.
            String title = nullptr;
            XtVaGetValues(img->shell(), XmNtitle, &title, nullptr);
            EXPECT_STREQ(title, c.title.c_str()) << c.what;
            EXPECT_EQ(img->path, (figures + "/pump.vg").c_str()) << c.what;
            // The next opening case uses the same file; with this window still open, createObj
            // would raise it and return null.
            img->closeView(1);
        }
        EXPECT_EQ(mgr->imgViews.length(), 0u) << c.what;
    }
}

TEST_F(FigureManager, SameFileTwiceRaisesTheFirstWindow) {
    figure("pump.vg", vectorPicture(100, 80));
    OkImgView* first = link("filename=\"pump.vg\"");
    ASSERT_NE(first, nullptr);
    // Null here means reuse, not failure: the open window is raised and the new title is ignored.
    EXPECT_EQ(link("filename=\"pump.vg\" title=\"Again\""), nullptr);
    EXPECT_EQ(mgr->imgViews.length(), 1u);
    // Both lookups, by path and by engine graphic, have to lead to the same figure.
    EXPECT_EQ(mgr->findImg((figures + "/pump.vg").c_str()), first);
    EXPECT_EQ(mgr->findImg(first->image->graphic), first);
    EXPECT_TRUE(first->isVisible());
}

// Figure windows that cannot be made say why and never enter the list.
TEST_F(FigureManager, FailedWindowsPostTheirErrorText) {
    figure("pump.vg", vectorPicture(100, 80));
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end: 4 bytes and the 7 of "garbage" make 11.
    figure("damaged.vg", std::string("\x00\x3A\x00\x01garbage", 11));
    // It starts with 01 DA, which is 474, the number image_test.cc writes at the start of its
    // images. With 44 bytes it is shorter than the 512-byte header used there.
    figure("raw.rgb", std::string("\x01\xDA\x00\x01", 4) + std::string(40, '\0'));
    figure("clip.aiff", "no sound in here");
    figure("film.mv", "MOVI");
    struct Case {
        const char* what;
        const char* file;
        int type;
        unsigned char glx;
        std::string warning;
    } cases[] = {
        {"damaged graphic", "damaged.vg", kFigUnknown, 1, formatted("objDispErr", figures + "/damaged.vg")},
        {"unreadable raster image", "raw.rgb", kFigUnknown, 1, resource("objNoRGBErr")},
        {"raster image without GL", "raw.rgb", kFigRGB, 0, resource("objNoRGBErr")},
        {"audio the player refuses", "clip.aiff", kFigAudio, 1, formatted("objUnsupportedErr", "Audio")},
        {"movie that cannot be played", "film.mv", kFigMovie, 1, formatted("objUnsupportedErr", "Movie")},
        {"movie without GL", "film.mv", kFigMovie, 0, resource("objNoRGBErr")},
    };
    for (const auto& c : cases) {
        FwClearTestRecords();
        // Set by hand, so that the cases without GL also run on a display that has GLX.
        mgr->glx = c.glx;
        // Calling createObj directly skips the attributes and the path rule, and lets a case force
        // a type that the file does not match.
        EXPECT_EQ(mgr->createObj(view, nullptr, 4, (figures + "/" + c.file).c_str(), c.file, c.type), nullptr)
            << c.what;
        EXPECT_EQ(posted(), c.warning) << c.what;
        EXPECT_EQ(mgr->imgViews.length(), 0u) << c.what;
    }
}

TEST_F(FigureManager, CloseBookClosesItsWindowsAndNullClosesAll) {
    // The contents are equal but the paths differ, so the two links open two windows.
    figure("a.vg", vectorPicture(60, 40));
    figure("b.vg", vectorPicture(60, 40));
    ASSERT_NE(link("filename=a.vg"), nullptr);
    ASSERT_NE(link("filename=b.vg"), nullptr);
    ASSERT_EQ(mgr->imgViews.length(), 2u);
    _BklBook* other = BKLopenCachedBook(context, KESTRIN_SAMPLES_DIR "/library/XEL_bookshelves/Help_Library",
                                        "BrindleHelp");
    ASSERT_NE(other, nullptr);
    // A book that owns none of the windows must leave both open.
    mgr->closeBook(other);
    EXPECT_EQ(mgr->imgViews.length(), 2u);
    BKLcloseCachedBook(other);
    mgr->closeBook(book);
    EXPECT_EQ(mgr->imgViews.length(), 0u);
    ASSERT_NE(link("filename=a.vg"), nullptr);
    // A null book matches every figure. One is opened again first, since the call before emptied
    // the list.
    mgr->closeBook(nullptr);
    EXPECT_EQ(mgr->imgViews.length(), 0u);
}

TEST_F(FigureManager, EngineRefreshAndDestroyActOnlyOnTheirOwnLink) {
    figure("pump.vg", vectorPicture(100, 80));
    OkImgView* img = link("filename=pump.vg");
    ASSERT_NE(img, nullptr);
    // Only the address is used: the handlers compare links and do not read through them. It
    // differs from fakeXref(), which is the link the figure was opened with.
    static char otherCell;
    auto* otherXref = reinterpret_cast<_BklExref*>(&otherCell);
    // A call for another link still returns 0, so only the list shows that nothing was closed.
    EXPECT_EQ(OkImgViewMgr::grfxDestroy(view, img, otherXref, 4), 0);
    EXPECT_EQ(mgr->imgViews.length(), 1u);
    // Hidden first, so that the visible window afterwards is the work of the refresh.
    img->hide();
    EXPECT_EQ(OkImgViewMgr::grfxRefresh(view, img, fakeXref(), 4), 0);
    EXPECT_TRUE(img->isVisible());
    EXPECT_EQ(OkImgViewMgr::grfxDestroy(view, img, fakeXref(), 4), 0);
    EXPECT_EQ(mgr->imgViews.length(), 0u);
}

// In-line objects: a widget always lands in the text, a label when the
// object cannot be shown.
TEST_F(FigureManager, InlineObjectsBecomeFiguresOrLabels) {
    figure("pump.vg", vectorPicture(100, 80));
    figure("scene.iv", "# nothing\n");
    // Opening a FIFO for reading would normally block until a writer comes; the last check of the
    // test makes sure this did not happen.
    FifoInPlace fifo(figures + "/pipe.mov");
    ASSERT_TRUE(fifo.made());
    struct Case {
        const char* what;
        const char* attrs;
        unsigned char glx;
        const char* widgetClass;  // of the widget placed in the text
        std::string name;         // its name (a label's text)
        int figType;              // of the figure object, -2 when none
    } cases[] = {
        {"raster image without GL", "type=XELRGB parm1=pump.vg", 0, "XmLabel",
         formatted("objUnsupportedErr", "XELRGB"), -2},
        {"scene without GL", "type=\"XELTRIVEX\" parm1=scene.iv", 0, "XmLabel",
         formatted("objUnsupportedErr", "XELTRIVEX"), -2},
        {"unlisted type, readable file", "type=\"XELPDF\" parm1=\"pump.vg\"", 1, "XmForm", "baseInlineform",
         kFigUnsupported},
        {"missing file", "type=XELAUDIO parm1=\"gone.au\"", 1, "XmLabel",
         formatted("objOpenErr", figures + "/gone.au"), -2},
        {"refused name", "type=XELAUDIO parm1=\"../../x\"", 1, "XmLabel", formatted("objOpenErr", "../../x"), -2},
        {"audio the player refuses falls back", "type=XELAUDIO parm1=pump.vg", 1, "XmForm", "baseInlineform",
         kFigUnsupported},
        {"scene without nodes", "type=XELTRIVEX parm1=scene.iv", 1, "XmForm", "baseInlineform", kFigScene},
        {"movie that is a FIFO falls back", "type=XELVIDEO parm1=pipe.mov", 1, "XmForm", "baseInlineform",
         kFigUnsupported},
        {"error message", "type=XELERRMSG", 1, "XmForm", "workarea", -2},
    };
    for (const auto& c : cases) {
        mgr->glx = c.glx;
        _BklGui parent = {display, app()->appContext(), reinterpret_cast<struct _WidgetRec*>(form)};
        _BklGui out = {display, app()->appContext(), nullptr};
        // Starts as a non-null value, so that a null afterwards proves cr cleared it.
        void* object = reinterpret_cast<void*>(1);
        // cr takes writable text, so each case gets a copy of its own.
        std::string attrs = c.attrs;
        // Null in every case, successes included, because with a parent the results come through
        // out and object.
        EXPECT_EQ(OkImgViewMgr::cr(view, mgr, attrs.data(), &parent, 300, &out, &object), nullptr) << c.what;
        ASSERT_NE(out.widget, nullptr) << c.what;
        Widget w = reinterpret_cast<Widget>(out.widget);
        EXPECT_STREQ(XtClass(w)->core_class.class_name, c.widgetClass) << c.what;
        EXPECT_EQ(XtName(w), c.name) << c.what;
        auto* img = static_cast<OkImgView*>(object);
        // A label or error text has no figure behind it, and ds must cope with the null object
        // below.
        if (c.figType == -2) {
            EXPECT_EQ(img, nullptr) << c.what;
        } else {
            ASSERT_NE(img, nullptr) << c.what;
            EXPECT_EQ(img->type, c.figType) << c.what;
            EXPECT_TRUE(img->inlineFig) << c.what;
        }
        // Run after each case, with or without a figure, so that neither widgets nor figures pile
        // up in the shared form.
        EXPECT_EQ(OkImgViewMgr::ds(view, mgr, &out, object), 0) << c.what;
    }
    // In-line figures stay out of the window list, and their failures are shown as labels in the
    // text, not as posted warnings.
    EXPECT_EQ(mgr->imgViews.length(), 0u);
    EXPECT_EQ(posted(), "");
    EXPECT_TRUE(fifo.neverWaitedOn());
}

TEST_F(FigureManager, ErrorMessageLabelFitsANarrowParent) {
    // Taking 30 from a width of 20 would go below zero; the form must come out 1 wide instead.
    Widget narrow = XtVaCreateManagedWidget("narrow", xmFormWidgetClass, form, XmNwidth, 20, nullptr);
    _BklGui parent = {display, app()->appContext(), reinterpret_cast<struct _WidgetRec*>(narrow)};
    _BklGui out = {display, app()->appContext(), nullptr};
    mgr->createHelpLabel(view, &parent, &out);
    ASSERT_NE(out.widget, nullptr);
    Widget area = reinterpret_cast<Widget>(out.widget);
    EXPECT_STREQ(XtName(area), "workarea");
    EXPECT_EQ(widthOf(area), 1);
    Widget text = XtNameToWidget(area, "OkHelpLabel");
    ASSERT_NE(text, nullptr);
    // Motif returns a copy that the caller frees with XtFree. An empty help text is replaced by
    // one blank.
    char* value = XmTextGetString(text);
    EXPECT_STREQ(value, " ");
    XtFree(value);
    EXPECT_FALSE(XmTextGetEditable(text));
    // Without a parent nothing is made; through "xel-custom" nothing opens.
    _BklGui none = {display, app()->appContext(), nullptr};
    mgr->createHelpLabel(view, nullptr, &none);
    EXPECT_EQ(none.widget, nullptr);
    char attrs[] = "type=XELERRMSG";
    // mediaView passes no parent, so cr reaches the error message branch with nowhere to put a
    // widget and returns null.
    EXPECT_EQ(OkImgViewMgr::mediaView(view, mgr, fakeXref(), 4, attrs), nullptr);
    EXPECT_EQ(mgr->imgViews.length(), 0u);
    EXPECT_EQ(posted(), "");
}

// A click on the book's figure link goes through the engine's script.
class FigureLinkClick : public FigureTest {
protected:
    // The assertions in this helper end only the helper, not the test that called it; the caller's
    // own checks then notice that no figure opened.
    void clickLink() {
        BKLremoveViewScrollbars(view);
        Widget w = reinterpret_cast<Widget>(BKLinqViewGUI(view)->widget);
        // The widget is made as high as the element "c1" and 10 more, to give the link inside it
        // room.
        XtVaSetValues(w, XmNheight,
                      static_cast<Dimension>(BKLreportElementHeight(view, BKLNODEname2eid(book, "c1"), 480) + 10),
                      nullptr);
        ASSERT_EQ(BKLmapView(view), 0);
        // The layout is asked for only after the shell is mapped and its events have been handled.
        XtMapWidget(shell);
        settle(150);
        _BklElemGeom* recs = nullptr;
        int n = 0;
        ASSERT_EQ(BKLreportViewElements(view, &recs, &n), 0);
        const unsigned long eid = BKLNODEname2eid(book, "g1");
        _BklElemGeom g{};
        // The record is copied, so g stays valid after the engine's array is freed.
        for (int i = 0; i < n; ++i)
            if (recs[i].eid == eid) g = recs[i];
        BKLfreeElemGeoms(recs);
        // g began as zeros; a width of 0 means "g1" was not found, and the click would land at the
        // corner instead of on the link.
        ASSERT_GT(g.width, 0);
        XEvent ev;
        // Fields not set below are then zero instead of undefined.
        std::memset(&ev, 0, sizeof ev);
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.display = display;
        ev.xbutton.window = XtWindow(w);
        ev.xbutton.root = DefaultRootWindow(display);
        // The middle of the element: at x 10 with width 40 the click goes to 30.
        ev.xbutton.x = g.x + g.width / 2;
        ev.xbutton.y = g.y + g.height / 2;
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        XSendEvent(display, XtWindow(w), True, ButtonReleaseMask, &ev);
        // The event travels through the X server, so it has to be waited for and dispatched before
        // the callers look at the list.
        settle(150);
    }
};

TEST_F(FigureLinkClick, OpensTheFigureThroughTheScript) {
    figure("pump.vg", vectorPicture(100, 80));
    clickLink();
    EXPECT_EQ(mgr->imgViews.length(), 1u);
    // Resetting the view runs the destroy handler: the window closes.
    ASSERT_EQ(BKLresetView(view, 0, nullptr), 0);
    settle();
    EXPECT_EQ(mgr->imgViews.length(), 0u);
}

TEST_F(FigureLinkClick, RestrictedInstanceShowsNothing) {
    figure("pump.vg", vectorPicture(100, 80));
    // The restriction is read in the constructor, so the fixture's manager has to be replaced by a
    // new one.
    delete mgr;
    theDocHost.restricted = [] { return true; };
    mgr = new OkImgMgr(context);
    // Reset before the click: the manager must keep what it found when it was made, and later
    // tests see an unrestricted host.
    theDocHost.restricted = [] { return false; };
    clickLink();
    // noView returns null without posting anything, so there is neither a window nor a message.
    EXPECT_EQ(mgr->imgViews.length(), 0u);
    EXPECT_EQ(posted(), "");
    // In-line objects are still made.
    _BklGui parent = {display, app()->appContext(), reinterpret_cast<struct _WidgetRec*>(form)};
    _BklGui out = {display, app()->appContext(), nullptr};
    void* object = nullptr;
    char attrs[] = "type=XELERRMSG";
    // Called directly, as for a manager without the restriction; the text form still has to arrive
    // in out.
    OkImgViewMgr::cr(view, mgr, attrs, &parent, 300, &out, &object);
    EXPECT_NE(out.widget, nullptr);
    OkImgViewMgr::ds(view, mgr, &out, object);
}

}  // namespace
}  // namespace figtest
