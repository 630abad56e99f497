// Figure windows: the kind of a figure file, window sizes, hot-spot
// stepping and clicks, 3-D scenes and closing twice.
#include "viewers/figure_test_fixture.h"

#include <X11/Xlib.h>
#include <Xm/BulletinB.h>
#include <Xm/Label.h>

#include "imagefile/imagefile.h"
#include "platform/fw/fw_test_app.h"
#include "platform/scene/scene.h"

namespace figtest {
namespace {

using FigureWindow = FigureTest;

// A raster image file of w x h pixels, three channels, made by the
// project's image-file writer.
std::string rasterImage(const std::string& path, unsigned w, unsigned h) {
    _pixImage* pix = pixOpen(path.c_str(), "w", 0x0001u, 3u, w, h, 3u, 0, "test");
    if (pix == nullptr) return path;
    std::vector<uint16_t> row(w);
    for (unsigned z = 0; z < 3; ++z)
        for (unsigned y = 0; y < h; ++y) {
            for (unsigned x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(z == 0 ? 255 : 0);
            pixWriteRow(pix, row.data(), y, z);
        }
    pixClose(pix);
    return path;
}

TEST_F(FigureWindow, KindOfFileFromItsFirstBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        int type;
    } cases[] = {
        {"raster image magic", std::string("\x01\xDA\x00\x01", 4), kFigRGB},
        {"byte-swapped magic", std::string("\xDA\x01\x01\x00", 4), kFigOther},
        {"engine graphic", std::string("\x00\x3A\x00\x00", 4), kFigGraphic},
        {"three bytes", std::string("\x01\xDA\x00", 3), kFigOther},
        {"empty", "", kFigOther},
        {"picture file", "P6\n2 2\n255\n", kFigOther},
    };
    for (const auto& c : cases) {
        OkImgView img("OkImgView");
        img.init(mgr, view, 4, figure("f", c.bytes).c_str(), "", kFigUnknown, 0, 0, 0, 1, nullptr);
        EXPECT_EQ(img.determineType(), c.type) << c.what;
        EXPECT_STREQ(img.title.data, img.path.data) << c.what;
    }
    OkImgView img("OkImgView");
    img.init(mgr, view, 4, (figures + "/gone").c_str(), "t", kFigUnknown, 0, 0, 0, 1, nullptr);
    EXPECT_EQ(img.determineType(), kFigUnknown);
    EXPECT_EQ(img.errText, formatted("objOpenErr", figures + "/gone").c_str());
    // A pipe in a figure's place is refused, not waited on.
    ASSERT_EQ(mkfifo((figures + "/pipe").c_str(), 0600), 0);
    img.init(mgr, view, 4, (figures + "/pipe").c_str(), "t", kFigUnknown, 0, 0, 0, 1, nullptr);
    EXPECT_EQ(img.determineType(), kFigUnknown);
}

TEST_F(FigureWindow, DisplayAreaSizes) {
    figure("pump.vg", vectorPicture(100, 80));
    figure("plain.vg", vectorPicture(100, 80));
    figure("pump.vg.hot", "10,10,50,40 :plain.vg\n");
    rasterImage(figures + "/wide.rgb", 1000, 20);
    figure("empty.iv", "# a scene without nodes\n\n");
    struct Case {
        const char* what;
        const char* file;
        const char* widget;  // under the content form
        Dimension width, height;
    } cases[] = {
        {"graphic with hot spots", "pump.vg", "displayArea", 557, 107},
        {"graphic without hot spots", "plain.vg", "displayArea", 227, 107},
        {"raster image wider than half the screen", "wide.rgb", "displayArea.imgScrolledW", 647, 27},
        {"scene file without nodes", "empty.iv", "bulletin3D", 495, 358},
    };
    for (const auto& c : cases) {
        const int type = std::string(c.file).find(".iv") != std::string::npos ? kFigScene : kFigUnknown;
        OkImgView* img = mgr->createObj(view, nullptr, 4, (figures + "/" + c.file).c_str(), c.file, type);
        ASSERT_NE(img, nullptr) << c.what;
        settle();
        Widget w = XtNameToWidget(img->grfxForm, c.widget);
        ASSERT_NE(w, nullptr) << c.what;
        // The label above and the control row below may need more width
        // than the picture: the form then widens the area with them.
        Dimension want = c.width;
        for (Widget other : {img->ctlrc, img->msgLabel})
            if (other != nullptr && widthOf(other) > want) want = widthOf(other);
        EXPECT_EQ(widthOf(w), want) << c.what;
        EXPECT_EQ(heightOf(w), c.height) << c.what;
        EXPECT_EQ(img->viewer3D, nullptr) << c.what;
        img->closeView(1);
    }
    EXPECT_EQ(posted(), "");
}

// A figure taller than the screen, or nearly as tall: the whole window,
// Print and Close included, fits the screen and the picture scrolls.
TEST_F(FigureWindow, TallFigureWindowsFitTheScreen) {
    const int screenH = HeightOfScreen(DefaultScreenOfDisplay(display));
    figure("tall.vg", vectorPicture(100, screenH + 500));
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"raster image taller than the screen", rasterImage(figures + "/tall.rgb", 40, screenH + 200)},
        {"raster image a little lower than the screen", rasterImage(figures + "/high.rgb", 40, screenH - 30)},
        {"engine graphic taller than the screen", figures + "/tall.vg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OkImgView* img = mgr->createObj(view, nullptr, 4, c.path.c_str(), "tall", kFigUnknown);
        ASSERT_NE(img, nullptr);
        settle(150);
        Widget shell = img->shell();
        Position sx = 0, sy = 0;
        XtTranslateCoords(shell, 0, 0, &sx, &sy);
        EXPECT_GE(sy, 0);
        EXPECT_LE(sy + heightOf(shell), screenH);
        for (Widget button : {img->printButton, img->closeButton}) {
            ASSERT_NE(button, nullptr);
            Position bx = 0, by = 0;
            XtTranslateCoords(button, 0, 0, &bx, &by);
            EXPECT_LE(by + heightOf(button), screenH) << XtName(button);
        }
        img->closeView(1);
    }
    EXPECT_EQ(posted(), "");
}

TEST_F(FigureWindow, HotSpotsStepAndEndOnce) {
    figure("pump.vg", vectorPicture(200, 150));
    figure("pump.vg.hot", "# pump\n10,10,50,40 :valve.vg\n30,20,90,60 x =part\n100,100,150,140 t /q\n");
    OkImgView* img = link("filename=pump.vg");
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->highlightrc, nullptr);
    ASSERT_EQ(img->hotspots.length(), 3u);
    const int bells = FwBellCount();
    XtCallCallbacks(img->prevButton, XmNactivateCallback, nullptr);
    EXPECT_EQ(img->currentHotspot, 2);  // prev right after opening: the last
    img->currentHotspot = -1;
    for (int expect : {0, 1, 2}) {
        XtCallCallbacks(img->nextButton, XmNactivateCallback, nullptr);
        EXPECT_EQ(img->currentHotspot, expect);
    }
    XtCallCallbacks(img->nextButton, XmNactivateCallback, nullptr);
    EXPECT_EQ(img->currentHotspot, -1);
    EXPECT_EQ(FwBellCount(), bells + 1);
    EXPECT_EQ(posted("info"), resource("hotspotMsg"));
    XtCallCallbacks(img->nextButton, XmNactivateCallback, nullptr);
    EXPECT_EQ(img->currentHotspot, 0);
    img->currentHotspot = 2;
    XtCallCallbacks(img->nextButton, XmNactivateCallback, nullptr);
    EXPECT_EQ(FwBellCount(), bells + 1);
    EXPECT_EQ(FwPostedDialogs().size(), 1u);
    // prev runs down to the first, then wraps to the last.
    img->currentHotspot = 0;
    XtCallCallbacks(img->prevButton, XmNactivateCallback, nullptr);
    EXPECT_EQ(img->currentHotspot, 2);
    // Hit testing: first in file order wins in an overlap; edges hit.
    EXPECT_EQ(img->isHotSpot(40, 30), 0);
    EXPECT_EQ(img->isHotSpot(90, 60), 1);
    EXPECT_EQ(img->isHotSpot(95, 60), -1);
}

TEST_F(FigureWindow, CommentOnlyHotSpotFileGivesNoRow) {
    figure("pump.vg", vectorPicture(100, 80));
    figure("pump.vg.hot", "# nothing here\n\n#\n");
    OkImgView* img = link("filename=pump.vg");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->highlightrc, nullptr);
    EXPECT_EQ(XtNameToWidget(img->grfxForm, "*highlightrc"), nullptr);
}

// Clicks reach the hot spots through the graphic's callback.
TEST_F(FigureWindow, ClicksOnHotSpotsOpenFiguresOrAreRefused) {
    figure("pump.vg", vectorPicture(200, 150));
    figure("valve.vg", vectorPicture(60, 40));
    // The last hot spot reaches far past the picture and names a file
    // too long for a figure link.
    const std::string longName(2000, 'b');
    figure("pump.vg.hot", "10,10,50,40 :valve.vg\n60,10,90,40 :bad\"name\n100,10,150,40 :gone.vg\n"
                          "-5,0,99999999999,1 :" + longName + "\n");
    OkImgView* img = link("filename=pump.vg");
    ASSERT_NE(img, nullptr);
    _BklGraphic* g = img->image->graphic;
    // A real click reaches the manager through the graphic's callback.
    Widget area = reinterpret_cast<Widget>(BKLinqGraphicGUI(g)->widget);
    settle();
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xbutton.type = type;
        ev.xbutton.display = display;
        ev.xbutton.window = XtWindow(area);
        ev.xbutton.root = DefaultRootWindow(display);
        ev.xbutton.button = Button1;
        ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        ev.xbutton.x = 30;
        ev.xbutton.y = 20;
        ev.xbutton.same_screen = True;
        XtDispatchEvent(&ev);
    }
    settle();
    ASSERT_EQ(mgr->imgViews.length(), 2u);
    mgr->imgViews[1]->closeView(1);
    mgr->processHotSpot(g, 70, 20);  // a quote in the target: refused
    EXPECT_EQ(mgr->imgViews.length(), 1u);
    EXPECT_EQ(posted(), "");
    mgr->processHotSpot(g, 120, 20);
    EXPECT_EQ(posted(), formatted("objDispErr", figures + "/gone.vg"));
    FwClearTestRecords();
    dirtyStack();
    mgr->processHotSpot(g, 180, 1);
    EXPECT_EQ(posted(), formatted("objDispErr", longName.substr(0, 254)));
    mgr->processHotSpot(g, 180, 120);  // outside every hot spot
    mgr->processHotSpot(g, 30, 20);
    ASSERT_EQ(mgr->imgViews.length(), 2u);
    OkImgView* valve = mgr->imgViews[1];
    EXPECT_STREQ(valve->title.data, "valve.vg");
    EXPECT_EQ(valve->xref, nullptr);
    // A graphic without hot spots gets no click callback: nothing happens.
    mgr->processHotSpot(valve->image->graphic, 10, 10);
    EXPECT_EQ(mgr->imgViews.length(), 2u);
}

TEST_F(FigureWindow, SceneWithNodesIsShownAndMalformedOneIsNot) {
    figure("ok.iv", "# two shapes\ncube 1 0 0  0 0 0  1\nsphere 0 0.5 1  1.5 0 0 0.8\n");
    figure("bad.iv", "cube 1 0 0 0 0 0 1\ncube red\n");
    OkImgView* img = mgr->createObj(view, nullptr, 4, (figures + "/ok.iv").c_str(), "ok", kFigScene);
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->viewer3D, nullptr);
    ASSERT_NE(img->viewer3D->getSceneGraph(), nullptr);
    EXPECT_EQ(static_cast<SoSeparator*>(img->viewer3D->getSceneGraph())->getNumChildren(), 2);
    settle(200);
    EXPECT_TRUE(img->viewer3D->redraw());
    // A drag with button 1 turns the scene.
    Widget area = img->viewer3D->getWidget();
    const float yaw = img->viewer3D->yaw();
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xbutton.display = display;
    ev.xbutton.window = XtWindow(area);
    ev.xbutton.same_screen = True;
    ev.xbutton.type = ButtonPress;
    ev.xbutton.button = Button1;
    ev.xbutton.x = 100;
    ev.xbutton.y = 100;
    XtDispatchEvent(&ev);
    ev.xmotion.type = MotionNotify;
    ev.xmotion.state = Button1Mask;
    ev.xmotion.x = 160;
    ev.xmotion.y = 100;
    XtDispatchEvent(&ev);
    EXPECT_FLOAT_EQ(img->viewer3D->yaw(), yaw + 30);
    OkImgView* bad = mgr->createObj(view, nullptr, 4, (figures + "/bad.iv").c_str(), "bad", kFigScene);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->viewer3D, nullptr);
    EXPECT_EQ(posted(), "");
}

struct CloseInDispatch {
    OkImgView* img = nullptr;
    Widget glDoc = nullptr;
    bool ran = false;
    XtCallbackStatus expose = XtCallbackHasSome;
};

// Closes the figure window in the dispatch of a client message, then lets
// the screen catch up as a help window does when it shows its next topic.
void closeAndRedrawEH(Widget w, XtPointer clientData, XEvent* event, Boolean*) {
    auto* d = static_cast<CloseInDispatch*>(clientData);
    if (event->type != ClientMessage || d->ran) return;
    d->ran = true;
    d->img->closeView(1);
    // The drawing area goes at the end of this dispatch.
    d->expose = XtHasCallbacks(d->glDoc, "exposeCallback");
    XmUpdateDisplay(w);
}

// A raster figure on a display that refuses the figure its GL context (an
// X server that makes no indirect contexts, reached without direct
// rendering), closed while its picture still has exposes queued: the
// drawing area, which Xt destroys only at the end of the dispatch, calls
// nothing of the window that is gone.
TEST_F(FigureWindow, RasterFigureWithoutGlContextClosedWhileItsPictureWaitsToBeDrawn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LIBGL_ALWAYS_INDIRECT", "1", 1);
    EXPECT_EXIT(
        {
            XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the refused context
            OkImgView* img = mgr->createObj(view, nullptr, 4, rasterImage(figures + "/red.rgb", 40, 30).c_str(),
                                            "red", kFigUnknown);
            ASSERT_NE(img, nullptr);
            settle(200);
            ASSERT_NE(img->displayArea, nullptr);
            Widget glDoc = img->displayArea->glDoc;
            ASSERT_NE(glDoc, nullptr);
            ASSERT_TRUE(XtIsRealized(glDoc));
            EXPECT_EQ(img->glxContext, nullptr);
            CloseInDispatch d;
            d.img = img;
            d.glDoc = glDoc;
            XtAddEventHandler(shell, NoEventMask, True, closeAndRedrawEH, &d);
            sendClientMessage(shell, "FIGURE_TEST_CLOSE");
            XClearArea(display, XtWindow(glDoc), 0, 0, 0, 0, True);
            XSync(display, False);
            XtAppProcessEvent(app()->appContext(), XtIMXEvent);
            EXPECT_TRUE(d.ran);
            EXPECT_EQ(d.expose, XtCallbackHasNone);
            EXPECT_EQ(mgr->imgViews.length(), 0u);
            XtRemoveEventHandler(shell, NoEventMask, True, closeAndRedrawEH, &d);
            bool failed = ::testing::Test::HasFailure();
            TearDown();
            fflush(stdout);
            std::_Exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("LIBGL_ALWAYS_INDIRECT");
}

TEST_F(FigureWindow, ClosingTwiceAndDeletingUnopenedWindows) {
    figure("pump.vg", vectorPicture(100, 80));
    figure("pump.vg.hot", "1,1,5,5\n");
    OkImgView* img = mgr->createObj(view, nullptr, 4, (figures + "/pump.vg").c_str(), "p", kFigUnknown);
    ASSERT_NE(img, nullptr);
    img->closeView(0);
    EXPECT_EQ(img->image, nullptr);
    EXPECT_EQ(img->grfxForm, nullptr);
    EXPECT_EQ(img->hotspots.length(), 0u);
    img->closeView(0);
    img->closeView(1);  // unlists and deletes
    EXPECT_EQ(mgr->imgViews.length(), 0u);
    delete new OkImgView("OkImgView");  // never opened: no display area touched
}

}  // namespace
}  // namespace figtest
