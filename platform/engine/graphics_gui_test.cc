// Graphics in real Motif drawing areas: the calls' contract, drawing read
// back from the window, clicks at two zooms, highlighted regions, and
// damaged files that leave the shown picture alone.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over
#include <unistd.h>

#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"
#include "platform/engine/vector_format_writer.h"

namespace {

using bkl::Picture;
using bkl::Rgb;
using bkl::Shape;

// Names combine the process id with a counter that grows on each call, so neither two test
// programs running at once nor two calls in one program write to the same path. HOME is preferred,
// and /tmp serves when it is unset.
std::string writeFile(const std::string &data, const char *suffix) {
    static int n = 0;
    const char *home = std::getenv("HOME");
    std::string path = std::string(home ? home : "/tmp") + "/g" + std::to_string(getpid()) + "_" +
                       std::to_string(n++) + suffix;
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the caller opens it by name.
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// The two points mean different things: the first is the top left corner, the second the width and
// height, not the opposite corner. Values must fit 16 bits, since the casts cut off anything
// larger.
Shape filled(Shape::Kind k, Rgb c, int x, int y, int w, int h) {
    Shape s;
    s.kind = k;
    s.colour = c;
    s.filled = true;
    s.points = {{int16_t(x), int16_t(y)}, {int16_t(w), int16_t(h)}};
    return s;
}

// 200 x 150, white: red rectangle (20, 20) 60 x 40, blue ellipse in
// (120, 20) 60 x 60, a green rectangle (0, 100) 200 x 50, a text.
std::string vectorFile() {
    Picture p;
    p.kind = Picture::Vector;
    p.width = 200;
    p.height = 150;
    p.shapes.push_back(filled(Shape::Rect, {255, 0, 0}, 20, 20, 60, 40));
    p.shapes.push_back(filled(Shape::Ellipse, {0, 0, 255}, 120, 20, 60, 60));
    p.shapes.push_back(filled(Shape::Rect, {0, 128, 0}, 0, 100, 200, 50));
    Shape t;
    t.kind = Shape::Text;
    t.colour = {0, 0, 0};
    // One point only: the start of the baseline. The pixels that VectorPictureIsDrawn counts, x 10
    // to 54 and y 78 to 90, lie around it.
    t.points = {{10, 90}};
    t.textSize = 14;
    t.text = "Valve";
    p.shapes.push_back(t);
    auto b = bkl::encodeVectorPicture(p);
    return writeFile(std::string(b.begin(), b.end()), ".vg");
}

class GraphicGui : public ::testing::Test {
protected:
    // If the display cannot be opened, the assertion leaves SetUp at once. The test body is then
    // skipped, but TearDown still runs, so it checks each handle for null.
    void SetUp() override {
        XtToolkitInitialize();
        app_ = XtCreateApplicationContext();
        int argc = 0;
        display_ = XtOpenDisplay(app_, nullptr, "graphictest", "GraphicTest", nullptr, 0, &argc, nullptr);
        ASSERT_NE(display_, nullptr);
        shell_ = XtVaAppCreateShell("graphictest", "GraphicTest", topLevelShellWidgetClass, display_,
                                    XmNwidth, 400, XmNheight, 300, XmNx, 0, XmNy, 0, nullptr);
        form_ = XmCreateForm(shell_, const_cast<char *>("form"), nullptr, 0);
        XtManageChild(form_);
        ctx_ = BKLnewContextFromGUI("graphictest", "GraphicTest", "/nonexistent", nullptr, nullptr, nullptr);
    }
    // Order matters: the context goes while the display and widgets still exist, the shell then
    // takes its children with it, and what that sends is handled before the connection closes. The
    // application context goes last because the display belongs to it.
    void TearDown() override {
        if (ctx_) BKLdestroyContext(ctx_);
        if (shell_) XtDestroyWidget(shell_);
        if (display_) {
            settle();
            XtCloseDisplay(display_);
        }
        if (app_) XtDestroyApplicationContext(app_);
    }

    // Shows the shell.  Its windows are redirected off screen, so that what
    // they show can be read back even while other test programs' windows
    // cover them on the shared server.
    void realize() {
        // With this off, realizing creates the windows without showing them. That gap is needed:
        // the redirection takes an existing window and should be in place before the first
        // drawing.
        XtVaSetValues(shell_, XmNmappedWhenManaged, False, nullptr);
        XtRealizeWidget(shell_);
        int event, error;
        // Where the server lacks the extension the shell is simply mapped without redirection. The
        // event and error numbers are filled in because the call demands them; nothing here uses
        // them.
        if (XCompositeQueryExtension(display_, &event, &error))
            XCompositeRedirectWindow(display_, XtWindow(shell_), CompositeRedirectAutomatic);
        XtMapWidget(shell_);
        settle();
    }

    // Handles what the server sends until nothing is left.
    void settle() {
        // An idle connection still takes four rounds with three sleeps of 5 ms, which gives late
        // events time to arrive. Twenty rounds is the limit, so a steady stream of events cannot
        // hang a test.
        for (int round = 0; round < 20; ++round) {
            // Waits until the server has worked through the requests sent so far, so that the
            // events they cause are queued here. False keeps those events instead of throwing them
            // away.
            XSync(display_, False);
            bool any = false;
            // Only X events are taken; timers and other input sources are left alone, so they
            // neither run here nor keep the loop going.
            while (XtAppPending(app_) & XtIMXEvent) {
                XtAppProcessEvent(app_, XtIMXEvent);
                any = true;
            }
            if (!any && round > 2) break;
            usleep(5000);
        }
    }

    // Loads a picture, maps its graphic in the form and shows the shell. The checks are EXPECT
    // because the ASSERT macros need a function that returns void, so a failed load still hands
    // back the graphic. Callers test for null and destroy the graphic themselves.
    _BklGraphic *shown(const std::string &path) {
        _BklGui gui{display_, app_, reinterpret_cast<struct _WidgetRec *>(form_)};
        _BklGraphic *g = BKLnewGraphicFromGUI(ctx_, &gui, 1);
        EXPECT_NE(g, nullptr);
        if (!g) return nullptr;
        EXPECT_EQ(BKLloadGraphicFile(g, path.c_str()), 0);
        EXPECT_EQ(BKLmapGraphic(g), 0);
        realize();
        return g;
    }

    // The window exists once the widget is realized, so this is of use only after realize().
    Window windowOf(_BklGraphic *g) {
        return XtWindow(reinterpret_cast<Widget>(BKLinqGraphicGUI(g)->widget));
    }

    // The point must lie inside the window and the window must be viewable, or the server answers
    // the read with an error instead of an image.
    Rgb pixel(_BklGraphic *g, int x, int y) {
        XImage *img = XGetImage(display_, windowOf(g), x, y, 1, 1, AllPlanes, ZPixmap);
        EXPECT_NE(img, nullptr);
        if (!img) return {};
        unsigned long px = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        XColor c;
        // A pixel value means nothing without its colormap. Asking the server to translate it
        // keeps the colour checks independent of how the screen lays out its bits.
        c.pixel = px;
        XQueryColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &c);
        // X gives 16 bits per channel and the high byte is the 8 bit value: 0x8080 becomes 0x80,
        // which is 128.
        return Rgb{uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8)};
    }

    // Raw pixel values, row by row: point (x + i, y + j) is at index j * w + i. They are good for
    // comparing parts of one window, not for naming colours. A failed read gives an empty vector.
    std::vector<unsigned long> area(_BklGraphic *g, int x, int y, int w, int h) {
        XImage *img = XGetImage(display_, windowOf(g), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        std::vector<unsigned long> out;
        if (!img) return out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.push_back(XGetPixel(img, i, j));
        XDestroyImage(img);
        return out;
    }

    // Sends one half of a click, with coordinates relative to the drawing area's window, and
    // returns after the events have been handled, so callers can check the effect at once.
    void button(_BklGraphic *g, int type, unsigned which, int x, int y) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = display_;
        ev.xbutton.window = windowOf(g);
        ev.xbutton.root = DefaultRootWindow(display_);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = which;
        ev.xbutton.same_screen = True;
        ev.xbutton.time = CurrentTime;
        // X reports the buttons held just before the event: none for a press, the button itself
        // for a release. For button 3 the shift by two turns Button1Mask into Button3Mask.
        ev.xbutton.state = type == ButtonRelease ? (Button1Mask << (which - 1)) : 0;
        XSendEvent(display_, windowOf(g), True, ButtonPressMask | ButtonReleaseMask, &ev);
        settle();
    }
    void click(_BklGraphic *g, unsigned which, int x, int y) {
        // The press is fully handled before the release is sent, and the graphic is asked for its
        // window both times.
        button(g, ButtonPress, which, x, y);
        button(g, ButtonRelease, which, x, y);
    }

    XtAppContext app_ = nullptr;
    Display *display_ = nullptr;
    Widget shell_ = nullptr, form_ = nullptr;
    _BklContext *ctx_ = nullptr;
};

// A channel may be off by up to 11, which leaves room for screens with fewer bits. With 5 bits,
// 128 is stored as 16 of 31 and reads back as about 131, which passes.
bool near(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12;
}

::testing::AssertionResult colourIs(Rgb got, Rgb want) {
    if (near(got, want)) return ::testing::AssertionSuccess();
    // The casts make the channels print as numbers; a byte sent to a stream would come out as a
    // character.
    return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << ","
                                         << int(got.b) << " want " << int(want.r) << ","
                                         << int(want.g) << "," << int(want.b);
}

// Nothing here calls realize(), so the test looks at return values, error codes and widget
// resources rather than at drawing.
TEST_F(GraphicGui, CallsKeepTheirContract) {
    // No display or no parent: no graphic.
    _BklGui none{nullptr, app_, reinterpret_cast<struct _WidgetRec *>(form_)};
    EXPECT_EQ(BKLnewGraphicFromGUI(ctx_, &none, 1), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_GENERAL);
    EXPECT_EQ(BKLnewGraphicFromGUI(ctx_, nullptr, 1), nullptr);
    _BklGui noParent{display_, app_, nullptr};
    EXPECT_EQ(BKLnewGraphicFromGUI(ctx_, &noParent, 0), nullptr);

    _BklGui gui{display_, app_, reinterpret_cast<struct _WidgetRec *>(form_)};
    _BklGraphic *g = BKLnewGraphicFromGUI(ctx_, &gui, 1);
    ASSERT_NE(g, nullptr);
    // The starting values of -1 show that the calls really write their results: an empty graphic
    // must report 0, not leave the variables alone.
    int w = -1, h = -1;
    double x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    EXPECT_EQ(BKLgetGraphicDimensions(g, &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(BKLgraphicOverallGraphicExtents(g, &x1, &y1, &x2, &y2), 0);
    EXPECT_EQ(x2, 0);

    _BklGui *block = BKLinqGraphicGUI(g);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->display, display_);
    Widget da = reinterpret_cast<Widget>(block->widget);
    ASSERT_NE(da, nullptr);
    EXPECT_TRUE(XmIsDrawingArea(da));
    EXPECT_EQ(XtParent(da), form_);
    EXPECT_FALSE(XtIsManaged(da)) << "shown only when mapped";

    EXPECT_EQ(BKLloadGraphicFile(g, "/nonexistent/figure.vg"), -1);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_NOT_FOUND);
    EXPECT_EQ(BKLloadGraphicFile(g, nullptr), -1);

    std::string path = vectorFile();
    ASSERT_EQ(BKLloadGraphicFile(g, path.c_str()), 0);
    // The failed loads above left an error in the context; a load that succeeds has to clear it.
    EXPECT_EQ(BKLgetError(ctx_), 0);
    EXPECT_EQ(BKLgetGraphicDimensions(g, &w, &h), 0);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);
    EXPECT_EQ(BKLgraphicOverallGraphicExtents(g, &x1, &y1, &x2, &y2), 0);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 200);
    EXPECT_EQ(y2, 150);
    EXPECT_EQ(BKLgetGraphicDimensions(g, nullptr, nullptr), 0);

    // A damaged file is an error and the picture shown stays.
    std::string damaged = writeFile(std::string("\x00\x3A\x00\x01\xff\xff", 6), ".vg");
    EXPECT_EQ(BKLloadGraphicFile(g, damaged.c_str()), -1);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_DAMAGED);
    EXPECT_EQ(BKLgetGraphicDimensions(g, &w, &h), 0);
    EXPECT_EQ(w, 200);

    // An unknown callback kind is refused even with a valid function, while a null function for a
    // known kind is accepted. The click test uses the latter to remove its callback.
    EXPECT_EQ(BKLaddGraphicCallback(g, 2, [](_BklGraphic *, void *, int, int) { return 0; }, nullptr), -1);
    EXPECT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_CB_CLICK, nullptr, nullptr), 0);
    EXPECT_EQ(BKLmapGraphic(g), 0);
    EXPECT_TRUE(XtIsManaged(da));
    Dimension dw = 0, dh = 0;
    XtVaGetValues(da, XmNwidth, &dw, XmNheight, &dh, nullptr);
    EXPECT_EQ(dw, 200) << "sized to the picture";
    EXPECT_EQ(dh, 150);
    EXPECT_EQ(BKLhighlightGraphicRegion(g, 1, 1, -1, 5), -1);
    EXPECT_EQ(BKLgraphicZoomReset(g), 0);
    BKLdestroyGraphic(g);

    // Bad handles.
    _BklGraphic *bad = reinterpret_cast<_BklGraphic *>(ctx_);
    EXPECT_EQ(BKLloadGraphicFile(nullptr, path.c_str()), -1);
    EXPECT_EQ(BKLloadGraphicFile(bad, path.c_str()), -1);
    EXPECT_EQ(BKLgetGraphicDimensions(nullptr, &w, &h), -1);
    // It held 200 from the checks above, so the failing call has to clear its results as well.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(BKLgraphicOverallGraphicExtents(nullptr, &x1, &y1, &x2, &y2), -1);
    EXPECT_EQ(BKLmapGraphic(nullptr), -1);
    EXPECT_EQ(BKLinqGraphicGUI(nullptr), nullptr);
    EXPECT_EQ(BKLgraphicZoomReset(nullptr), -1);
    EXPECT_EQ(BKLaddGraphicCallback(nullptr, 1, nullptr, nullptr), -1);
    EXPECT_EQ(BKLhighlightGraphicRegion(nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(BKLunhighlightGraphicRegion(nullptr), -1);
    BKLdestroyGraphic(nullptr);
    BKLdestroyGraphic(bad);
}

TEST_F(GraphicGui, VectorPictureIsDrawn) {
    _BklGraphic *g = shown(vectorFile());
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(colourIs(pixel(g, 50, 40), {255, 0, 0})) << "rectangle";
    EXPECT_TRUE(colourIs(pixel(g, 150, 50), {0, 0, 255})) << "ellipse centre";
    // The centre is (150, 50) and both radii are 30. This point is 28 away in each direction, and
    // 28 * 28 * 2 = 1568 is more than 30 * 30 = 900.
    EXPECT_TRUE(colourIs(pixel(g, 122, 22), {255, 255, 255})) << "outside the ellipse, inside its box";
    EXPECT_TRUE(colourIs(pixel(g, 100, 125), {0, 128, 0})) << "band";
    EXPECT_TRUE(colourIs(pixel(g, 100, 85), {255, 255, 255})) << "background";
    // The text leaves dark pixels around its baseline start.
    auto text = area(g, 10, 78, 45, 13);
    // Taken from the same window, as raw values can only be compared there; at() throws if the
    // read failed.
    unsigned long white = area(g, 100, 85, 1, 1).at(0);
    size_t inked = 0;
    for (unsigned long p : text) inked += p != white;
    // A low bar among 45 x 13 = 585 pixels, because the font that the server picks decides how
    // many are inked.
    EXPECT_GT(inked, 20u) << "text drawn";
    BKLdestroyGraphic(g);
}

// What recordClick() saw. The callback holds a bare pointer to it, so it must live until the
// callback is removed or the graphic destroyed.
struct Clicks {
    std::vector<std::pair<int, int>> at;
    _BklGraphic *graphic = nullptr;
};

int recordClick(_BklGraphic *g, void *data, int x, int y) {
    auto *c = static_cast<Clicks *>(data);
    c->graphic = g;
    c->at.emplace_back(x, y);
    return 0;
}

TEST_F(GraphicGui, ClicksGivePictureCoordinatesAtEveryZoom) {
    _BklGraphic *g = shown(vectorFile());
    ASSERT_NE(g, nullptr);
    Clicks clicks;
    ASSERT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_CB_CLICK, recordClick, &clicks), 0);

    click(g, 1, 30, 45);
    ASSERT_EQ(clicks.at.size(), 1u);
    EXPECT_EQ(clicks.graphic, g);
    EXPECT_EQ(clicks.at[0], std::make_pair(30, 45)) << "zoom 1";

    // Button 2 at (0, 0) zooms in about the top left corner: zoom 2.
    click(g, 2, 0, 0);
    EXPECT_EQ(clicks.at.size(), 1u) << "zooming is no click";
    EXPECT_TRUE(colourIs(pixel(g, 50, 50), {255, 0, 0})) << "picture (25, 25) is red";
    EXPECT_TRUE(colourIs(pixel(g, 170, 130), {255, 255, 255})) << "picture (85, 65) is white";
    // At zoom 2 the odd window position (61, 91) falls in the second half of a picture pixel;
    // halving drops the remainder and gives (30, 45).
    click(g, 1, 61, 91);
    ASSERT_EQ(clicks.at.size(), 2u);
    EXPECT_EQ(clicks.at[1], std::make_pair(30, 45)) << "zoom 2";

    // Zooming about another point keeps that point in place.
    click(g, 3, 100, 100);  // back to zoom 1 about window (100, 100) = picture (50, 50)
    click(g, 1, 100, 100);
    ASSERT_EQ(clicks.at.size(), 3u);
    EXPECT_EQ(clicks.at[2], std::make_pair(50, 50));
    click(g, 1, 60, 60);  // window (60, 60) is picture (10, 10) at zoom 1 with origin (50, 50)
    ASSERT_EQ(clicks.at.size(), 4u);
    EXPECT_EQ(clicks.at[3], std::make_pair(10, 10));

    // Reset: zoom 1 with the corner at the top left again.
    click(g, 2, 0, 0);
    ASSERT_EQ(BKLgraphicZoomReset(g), 0);
    settle();
    click(g, 1, 30, 45);
    ASSERT_EQ(clicks.at.size(), 5u);
    EXPECT_EQ(clicks.at[4], std::make_pair(30, 45));
    EXPECT_TRUE(colourIs(pixel(g, 50, 40), {255, 0, 0}));

    // Other buttons' releases, and clicks with the callback removed, report nothing.
    button(g, ButtonRelease, 3, 10, 10);
    ASSERT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_CB_CLICK, nullptr, nullptr), 0);
    click(g, 1, 30, 45);
    EXPECT_EQ(clicks.at.size(), 5u);
    BKLdestroyGraphic(g);
}

TEST_F(GraphicGui, HighlightMarksARegionAndUnhighlightRestoresIt) {
    _BklGraphic *g = shown(vectorFile());
    ASSERT_NE(g, nullptr);
    auto before = area(g, 0, 0, 200, 150);
    // The region spans x 100 to 190 and y 10 to 90, well clear of the ellipse. Its left edge runs
    // over white background, so a probe at (100, 50) tells frame from no frame.
    ASSERT_EQ(BKLhighlightGraphicRegion(g, 100, 10, 90, 80), 0);
    settle();
    auto lit = area(g, 0, 0, 200, 150);
    EXPECT_NE(lit, before);
    EXPECT_FALSE(colourIs(pixel(g, 100, 50), {255, 255, 255})) << "frame on the region's left edge";
    EXPECT_TRUE(colourIs(pixel(g, 150, 50), {0, 0, 255})) << "inside stays as it was";
    // A second region replaces the first.
    ASSERT_EQ(BKLhighlightGraphicRegion(g, 20, 20, 60, 40), 0);
    settle();
    EXPECT_TRUE(colourIs(pixel(g, 100, 50), {255, 255, 255})) << "first frame gone";
    EXPECT_FALSE(colourIs(pixel(g, 20, 40), {255, 0, 0})) << "second frame drawn";
    ASSERT_EQ(BKLunhighlightGraphicRegion(g), 0);
    settle();
    // Compares exact pixel values over the whole picture, so a single leftover pixel of a frame
    // fails the test.
    EXPECT_EQ(area(g, 0, 0, 200, 150), before);
    EXPECT_EQ(BKLunhighlightGraphicRegion(g), 0) << "nothing to remove is fine";
    BKLdestroyGraphic(g);
}

TEST_F(GraphicGui, RasterPicturesAreDrawnAndZoomed) {
    // 4 x 2 PNM: top row red, bottom row blue.
    std::string ppm = "P6 4 2 255\n";
    // The length is given because the data holds zero bytes, at which a plain C string would end.
    for (int i = 0; i < 4; ++i) ppm += std::string("\xff\x00\x00", 3);
    for (int i = 0; i < 4; ++i) ppm += std::string("\x00\x00\xff", 3);
    _BklGraphic *g = shown(writeFile(ppm, ".ppm"));
    ASSERT_NE(g, nullptr);
    // The picture is only 4 x 2, and the probes at zoom 4 reach (15, 7). The drawing area is
    // enlarged so that they fall inside its window.
    XtVaSetValues(reinterpret_cast<Widget>(BKLinqGraphicGUI(g)->widget), XmNwidth, 40, XmNheight, 40,
                  nullptr);
    settle();
    EXPECT_TRUE(colourIs(pixel(g, 3, 0), {255, 0, 0}));
    EXPECT_TRUE(colourIs(pixel(g, 3, 1), {0, 0, 255}));
    click(g, 2, 0, 0);
    click(g, 2, 0, 0);  // zoom 4
    // Picture pixel (3, 0) now covers window x 12 to 15 and y 0 to 3, so this is its last corner.
    // The next two probes are the first and last rows of the pixel below it.
    EXPECT_TRUE(colourIs(pixel(g, 15, 3), {255, 0, 0}));
    EXPECT_TRUE(colourIs(pixel(g, 15, 4), {0, 0, 255}));
    EXPECT_TRUE(colourIs(pixel(g, 15, 7), {0, 0, 255}));
    BKLdestroyGraphic(g);
}

TEST_F(GraphicGui, SampleFiguresLoad) {
    std::string dir = std::string(KESTRIN_SAMPLES_DIR) +
                      "/library/XEL_bookshelves/Help_Library/books/KestrinGuide/figures/";
    for (const char *name : {"help_window.vg", "toolbar.ppm"}) {
        // On the second pass the shell is already realized and mapped, so this graphic is added to
        // a form that is on screen.
        _BklGraphic *g = shown(dir + name);
        ASSERT_NE(g, nullptr) << name;
        int w = 0, h = 0;
        BKLgetGraphicDimensions(g, &w, &h);
        EXPECT_GT(w, 0) << name;
        EXPECT_GT(h, 0) << name;
        BKLdestroyGraphic(g);
    }
}

TEST_F(GraphicGui, ClickCallbackMayDestroyItsGraphic) {
    _BklGraphic *g = shown(vectorFile());
    ASSERT_NE(g, nullptr);
    int calls = 0;
    ASSERT_EQ(BKLaddGraphicCallback(
                  g, BKL_GRAPHIC_CB_CLICK,
                  [](_BklGraphic *gr, void *data, int, int) {
                      // A lambda that captures nothing can serve as a plain function pointer, so
                      // the counter comes in through the data argument.
                      ++*static_cast<int *>(data);
                      BKLdestroyGraphic(gr);
                      return 0;
                  },
                  &calls),
              0);
    // The release half still asks the graphic for its window, so the destruction has to come after
    // the release is sent. Nothing below touches g again.
    click(g, 1, 10, 10);
    EXPECT_EQ(calls, 1);
    // Handles whatever the destruction left in the queue, so that an event for the dead graphic
    // would show up in this test.
    settle();
}

TEST_F(GraphicGui, GraphicOutlivesItsDestroyedWidget) {
    _BklGraphic *g = shown(vectorFile());
    ASSERT_NE(g, nullptr);
    // The drawing area is a child of the form and goes with it, while the graphic's own handle
    // stays with the test.
    XtDestroyWidget(form_);
    form_ = nullptr;
    settle();
    // Calls that change only the graphic's state still succeed without a widget; mapping needs one
    // and must fail.
    EXPECT_EQ(BKLhighlightGraphicRegion(g, 0, 0, 5, 5), 0);
    EXPECT_EQ(BKLgraphicZoomReset(g), 0);
    EXPECT_EQ(BKLmapGraphic(g), -1) << "nothing left to show";
    BKLdestroyGraphic(g);
}

}  // namespace
