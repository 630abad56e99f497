// GoogleTest comes before the X headers, whose None and Bool macros it
// would otherwise meet.
#include <gtest/gtest.h>

#include "glwidget/glwidget.h"
#include "glwidget/glw_drawing_area_private.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Fixture that gives each test an unrealized shell on a shared X connection. The helpers create
// drawing areas under it and read their resources back through Xt, so the tests see what an
// application would see. Whatever a test leaves under the shell goes with it in TearDown.
class GLwTest : public ::testing::Test {
protected:
    // One connection for the whole program: the colormap cache outlives the
    // widgets, as it does in the server.
    static void SetUpTestSuite() {
        // Without DISPLAY the pointer stays null and SetUp fails each test with a message. The dpy
        // check keeps a second call from opening another connection. XtToolkitInitialize has to
        // come before the application context is created.
        if (dpy || !std::getenv("DISPLAY")) return;
        XtToolkitInitialize();
        app = XtCreateApplicationContext();
        int argc = 0;
        dpy = XtOpenDisplay(app, nullptr, "glwtest", "GLwTest", nullptr, 0, &argc, nullptr);
    }

    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which is
        // why TearDown checks both shell and dpy for null.
        ASSERT_NE(dpy, nullptr) << "no X server";
        // Other programs share the test server: a window of our own place,
        // mapped without a window manager, keeps clear of theirs at 0, 0.
        Arg args[5];
        XtSetArg(args[0], XtNwidth, 200);
        XtSetArg(args[1], XtNheight, 150);
        // The process id spreads simultaneous runs over x 500 to 999 and y 400 to 799. Process
        // 12345 gets x = 500 + 345 = 845 and y = 400 + 1763 % 400 = 563.
        XtSetArg(args[2], XtNx, 500 + getpid() % 500);
        XtSetArg(args[3], XtNy, 400 + getpid() / 7 % 400);
        XtSetArg(args[4], XtNoverrideRedirect, True);
        // The shell is left unrealized, so a test can set up children and callbacks before any
        // window exists and choose when to call XtRealizeWidget.
        shell = XtAppCreateShell("glwtest", "GLwTest", applicationShellWidgetClass, dpy, args, 5);
    }
    void TearDown() override {
        // Destroying the shell takes its descendants along. Outside event dispatch Xt does this
        // before returning, so the loop below only meets events left over from windows already
        // gone.
        if (shell) XtDestroyWidget(shell);
        if (dpy) {
            // False keeps the queued events, so that the loop dispatches them and the next test on
            // this connection starts with an empty queue.
            XSync(dpy, False);
            while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        }
    }

    // A drawing area under `parent` from (name, value) resources.
    Widget create(Widget parent, std::vector<std::pair<const char *, XtArgVal>> resources, const char *name = "gl") {
        std::vector<Arg> args;
        for (auto &r : resources) {
            Arg a;
            // XtSetArg is a macro that uses its first argument more than once, so it fills a named
            // Arg that is then pushed, not an expression with side effects.
            XtSetArg(a, const_cast<char *>(r.first), r.second);
            args.push_back(a);
        }
        return GLwCreateMDrawingArea(parent, const_cast<char *>(name), args.data(), Cardinal(args.size()));
    }

    // Copies the list up to its 0 terminator and adds the 0 back, so a null list comes out as {0}.
    // The scan can't tell a value from the terminator: a size of 0 inside a pair would end the
    // copy there.
    std::vector<int> attribList(Widget w) {
        int *list = nullptr;
        XtVaGetValues(w, GLwNattribList, &list, nullptr);
        std::vector<int> out;
        for (int i = 0; list && list[i] != 0; i++) out.push_back(list[i]);
        out.push_back(0);
        return out;
    }

    // Returns the widget's own pointer, not a copy. Callers must not free it, and must not use it
    // after the widget is destroyed if the widget chose the visual itself.
    XVisualInfo *visualInfo(Widget w) {
        XVisualInfo *vi = nullptr;
        XtVaGetValues(w, GLwNvisualInfo, &vi, nullptr);
        return vi;
    }

    Colormap colormap(Widget w) {
        Colormap c = 0;
        XtVaGetValues(w, XmNcolormap, &c, nullptr);
        return c;
    }

    std::vector<Window> colormapWindows() {
        Window *list = nullptr;
        int count = 0;
        std::vector<Window> out;
        // Needs a realized shell, since it asks about the shell's window. The call returns zero
        // when the property is absent, and the result is then an empty vector. The Xlib array is
        // copied before it is freed.
        if (XGetWMColormapWindows(dpy, XtWindow(shell), &list, &count)) {
            out.assign(list, list + count);
            XFree(list);
        }
        return out;
    }

    // Runs the event loop until the condition holds (or two seconds pass).
    bool pumpUntil(const std::function<bool()> &done) {
        // The condition is tested before any event is handled, so one that already holds returns
        // at once. It is tested again at the end, so a change made by the last pass still counts.
        // A condition that is always false turns this into a two-second pause that keeps handling
        // events.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done() && std::chrono::steady_clock::now() < until) {
            // The round trip makes the server process the requests sent so far, so the events they
            // cause are in the queue before XtAppPending looks.
            XSync(dpy, False);
            while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        }
        return done();
    }

    static XtAppContext app;
    static Display *dpy;
    // GoogleTest builds a new fixture object for each test, so this starts null each time, while
    // the static connection carries over.
    Widget shell = nullptr;
};

XtAppContext GLwTest::app = nullptr;
Display *GLwTest::dpy = nullptr;

TEST_F(GLwTest, AttributeListFromTheResources) {
    int rgbaAttrs[] = {GLX_RGBA, 0};
    // One real visual is lent to every widget in the table, so even lists that this server could
    // not match can be checked.
    XVisualInfo *given = glXChooseVisual(dpy, DefaultScreen(dpy), rgbaAttrs);
    ASSERT_NE(given, nullptr);
    // The expected numbers are GLX tokens. Flags such as GLX_RGBA (4) stand alone, sizes are token
    // and value pairs, and 0 ends the list: 4, 8, 1 means RGBA with a red size of 1. The last case
    // gives its resources in a mixed order to show that the widget's table, not the caller, fixes
    // the order.
    struct Case { const char *what; std::vector<std::pair<const char *, XtArgVal>> resources; std::vector<int> want; } cases[] = {
        {"rgba with the default colour sizes", {{GLwNrgba, True}}, {4, 8, 1, 9, 1, 10, 1, 0}},
        {"all defaults (colour index, sizes 1)", {}, {8, 1, 9, 1, 10, 1, 0}},
        {"zero sizes are left out", {{GLwNrgba, True}, {GLwNredSize, 0}, {GLwNgreenSize, 0}, {GLwNblueSize, 0}}, {4, 0}},
        {"every attribute, in table order",
         {{GLwNaccumAlphaSize, 16}, {GLwNstereo, True}, {GLwNrgba, True}, {GLwNdoublebuffer, True},
          {GLwNbufferSize, 32}, {GLwNlevel, 1}, {GLwNauxBuffers, 2}, {GLwNredSize, 8}, {GLwNgreenSize, 8},
          {GLwNblueSize, 8}, {GLwNalphaSize, 8}, {GLwNdepthSize, 24}, {GLwNstencilSize, 8},
          {GLwNaccumRedSize, 16}, {GLwNaccumGreenSize, 16}, {GLwNaccumBlueSize, 16}},
         {4, 5, 6, 2, 32, 3, 1, 7, 2, 8, 8, 9, 8, 10, 8, 11, 8, 12, 24, 13, 8, 14, 16, 15, 16, 16, 16, 17, 16, 0}},
    };
    for (auto &c : cases) {
        // The given visual spares the server from having to match the list.
        c.resources.push_back({GLwNvisualInfo, XtArgVal(given)});
        Widget w = create(shell, c.resources);
        EXPECT_EQ(attribList(w), c.want) << c.what;
        EXPECT_EQ(visualInfo(w), given) << c.what;
        XtDestroyWidget(w);
    }

    // The widget keeps this pointer, so the array must outlive the widget, which is destroyed
    // before the test returns.
    int own[] = {GLX_RGBA, GLX_DOUBLEBUFFER, 0};
    Widget w = create(shell, {{GLwNattribList, XtArgVal(own)}});
    int *got = nullptr;
    XtVaGetValues(w, GLwNattribList, &got, nullptr);
    EXPECT_EQ(got, own) << "a list of the caller's is used as it is";
    int dbl = 0;
    glXGetConfig(dpy, visualInfo(w), GLX_DOUBLEBUFFER, &dbl);
    EXPECT_TRUE(dbl);
    XtDestroyWidget(w);
    // Freed last, after the widgets that borrowed it are gone.
    XFree(given);
}

// GLX treats depth and stencil sizes as minimums, so the visual may offer more than was asked and
// those checks use "at least". The widget must take the visual's depth because X refuses a window
// whose depth and visual disagree.
TEST_F(GLwTest, ChoosesAVisualThatMatchesAndTakesItsDepth) {
    Widget w = create(shell, {{GLwNrgba, True}, {GLwNdoublebuffer, True}, {GLwNdepthSize, 16}, {GLwNstencilSize, 8}});
    XVisualInfo *vi = visualInfo(w);
    ASSERT_NE(vi, nullptr);
    int rgba = 0, dbl = 0, depth = 0, stencil = 0;
    glXGetConfig(dpy, vi, GLX_RGBA, &rgba);
    glXGetConfig(dpy, vi, GLX_DOUBLEBUFFER, &dbl);
    glXGetConfig(dpy, vi, GLX_DEPTH_SIZE, &depth);
    glXGetConfig(dpy, vi, GLX_STENCIL_SIZE, &stencil);
    EXPECT_TRUE(rgba);
    EXPECT_TRUE(dbl);
    EXPECT_GE(depth, 16);
    EXPECT_GE(stencil, 8);
    int widgetDepth = 0;
    XtVaGetValues(w, XtNdepth, &widgetDepth, nullptr);
    EXPECT_EQ(widgetDepth, vi->depth);
}

TEST_F(GLwTest, SizeDefaultsTo100) {
    // A dimension of 0 stands for "not given", and each one is filled in by itself: 30 by 0
    // becomes 30 by 100. Xt won't realize a widget with a zero dimension.
    struct Case { Dimension w, h, wantW, wantH; } cases[] = {{0, 0, 100, 100}, {30, 0, 30, 100}, {0, 40, 100, 40}, {30, 40, 30, 40}};
    for (const auto &c : cases) {
        Widget w = create(shell, {{GLwNrgba, True}, {XtNwidth, c.w}, {XtNheight, c.h}});
        Dimension width = 0, height = 0;
        XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
        EXPECT_EQ(width, c.wantW);
        EXPECT_EQ(height, c.wantH);
        XtDestroyWidget(w);
    }
}

TEST_F(GLwTest, MotifResourcesAreOffByDefault) {
    Widget w = create(shell, {{GLwNrgba, True}});
    // Each variable starts at the opposite of the expected value, so a resource that XtVaGetValues
    // leaves unwritten fails its check.
    Boolean traversal = True, onEnter = True, install = False, allocBg = True, allocOther = True, installBg = False;
    Dimension thickness = 9;
    XtVaGetValues(w, XmNtraversalOn, &traversal, XmNhighlightOnEnter, &onEnter, XmNhighlightThickness, &thickness,
                  GLwNinstallColormap, &install, GLwNallocateBackground, &allocBg, GLwNallocateOtherColors,
                  &allocOther, GLwNinstallBackground, &installBg, nullptr);
    EXPECT_FALSE(traversal);
    EXPECT_FALSE(onEnter);
    EXPECT_EQ(thickness, 0);
    EXPECT_TRUE(install);
    EXPECT_FALSE(allocBg);
    EXPECT_FALSE(allocOther);
    EXPECT_TRUE(installBg);
}

TEST_F(GLwTest, ColoursAllocatedInTheWidgetsColormap) {
    // Colours read again for the widget's own colormap, given or computed by
    // Motif; the window, with its background pixel kept when both
    // "allocateBackground" and "installBackground" are set, is made without
    // an X error.
    struct Case { bool allocate, given; } cases[] = {{true, true}, {true, false}, {false, false}};
    for (const auto &c : cases) {
        // A shell lays out a single managed child, so each case gets its own box and destroys it
        // at the end.
        Widget box = XtCreateManagedWidget("box", xmRowColumnWidgetClass, shell, nullptr, 0);
        std::vector<std::pair<const char *, XtArgVal>> res = {{GLwNrgba, True},
                                                              {GLwNallocateBackground, c.allocate},
                                                              {GLwNallocateOtherColors, c.allocate}};
        if (c.given) res.push_back({XmNbackground, 0x123456});
        Widget w = create(box, res);
        XtManageChild(w);
        // Only the first case realizes the shell. In later cases the box and the widget are
        // realized as soon as they are managed, because their parent already is.
        if (!XtIsRealized(shell)) XtRealizeWidget(shell);
        // X errors arrive asynchronously. The round trip brings in any error from creating the
        // window here, within the case that caused it.
        XSync(dpy, False);
        ASSERT_TRUE(XtIsRealized(w));
        Pixel bg = 0, fg = 0;
        XtVaGetValues(w, XmNbackground, &bg, XmNforeground, &fg, nullptr);
        if (c.given) {
            EXPECT_EQ(bg, 0x123456u);
        }
        if (c.allocate) {
            EXPECT_NE(bg, fg) << "computed foreground contrasts with the background";
        }
        XtDestroyWidget(box);
    }
}

TEST_F(GLwTest, WidgetsOfOneVisualShareOneColormap) {
    int before = 0, capacity = 0;
    // The cache belongs to the process, so earlier tests may have left entries in it. The checks
    // below compare against this starting count.
    _GLwColormapCacheState(&before, &capacity);

    // Visuals that no other test here asks for.
    Widget a = create(shell, {{GLwNrgba, True}, {GLwNaccumRedSize, 16}}, "a");
    Widget b = create(shell, {{GLwNrgba, True}, {GLwNaccumRedSize, 16}}, "b");
    ASSERT_EQ(visualInfo(a)->visualid, visualInfo(b)->visualid);
    EXPECT_EQ(colormap(a), colormap(b));
    EXPECT_NE(colormap(a), DefaultColormap(dpy, DefaultScreen(dpy)));

    // Widgets of other visuals get colormaps of their own.
    Widget c = create(shell, {{GLwNrgba, True}, {GLwNdepthSize, 24}, {GLwNstencilSize, 8}, {GLwNaccumRedSize, 16}}, "c");
    Widget d = create(shell, {{GLwNrgba, True}, {GLwNdepthSize, 32}}, "d");
    std::vector<VisualID> ids = {visualInfo(a)->visualid, visualInfo(c)->visualid, visualInfo(d)->visualid};
    // The visuals must differ for the colormap and count checks to mean anything: two widgets on
    // one visual would share an entry, and the count would grow by less than three.
    ASSERT_NE(ids[0], ids[1]);
    ASSERT_NE(ids[0], ids[2]);
    ASSERT_NE(ids[1], ids[2]);
    EXPECT_NE(colormap(c), colormap(a));
    EXPECT_NE(colormap(d), colormap(a));
    EXPECT_NE(colormap(d), colormap(c));

    int count = 0;
    _GLwColormapCacheState(&count, &capacity);
    EXPECT_EQ(count, before + 3);
    // Finds the smallest power of two that holds count: for 3 entries want goes 1, 2, 4, and for 5
    // it ends at 8.
    int want = 1;
    while (want < count) want *= 2;
    EXPECT_EQ(capacity, want) << "room starts at 1 and doubles";
    // True only when no earlier test in this process has filled the cache, for example when this
    // test runs alone.
    if (before == 0) {
        EXPECT_EQ(capacity, 4) << "the third visual grows the cache from 2 to 4";
    }

    // A colormap of the caller's is taken as it is and not cached.
    Colormap mine = XCreateColormap(dpy, DefaultRootWindow(dpy), visualInfo(a)->visual, AllocNone);
    Widget e = create(shell, {{GLwNrgba, True}, {XmNcolormap, mine}}, "e");
    EXPECT_EQ(colormap(e), mine);
    int after = 0;
    _GLwColormapCacheState(&after, &capacity);
    EXPECT_EQ(after, count);
}

TEST_F(GLwTest, ColormapWindowsPropertyOfTheShell) {
    // The box lets several drawing areas sit under a shell that manages one child.
    Widget box = XtCreateManagedWidget("box", xmRowColumnWidgetClass, shell, nullptr, 0);
    Widget a = create(box, {{GLwNrgba, True}}, "a");
    XtManageChild(a);
    XtRealizeWidget(shell);
    EXPECT_EQ(colormapWindows(), (std::vector<Window>{XtWindow(a), XtWindow(shell)}))
        << "a shell without the property gets exactly two windows";

    Widget b = create(box, {{GLwNrgba, True}}, "b");
    XtManageChild(b);   // realized at once under a realized parent
    ASSERT_TRUE(XtIsRealized(b));
    // A new window goes to the front and the shell stays last. The order matters because window
    // managers treat the list as a priority order.
    EXPECT_EQ(colormapWindows(), (std::vector<Window>{XtWindow(b), XtWindow(a), XtWindow(shell)}));

    Widget c = create(box, {{GLwNrgba, True}, {GLwNinstallColormap, False}}, "c");
    XtManageChild(c);
    EXPECT_EQ(colormapWindows().size(), 3u) << "installColormap off leaves the list alone";

    // Saved for the failure message, since the widget can't be asked for its window once
    // destroyed.
    Window aw = XtWindow(a);
    XtDestroyWidget(a);
    auto left = colormapWindows();
    EXPECT_EQ(left, (std::vector<Window>{XtWindow(b), XtWindow(shell)})) << "removed again: " << aw;
    XtDestroyWidget(b);
    EXPECT_EQ(colormapWindows(), (std::vector<Window>{XtWindow(shell)}));
}

// A copy of the callback data, so it can be checked later. The event itself belongs to the caller
// and is reduced to its type.
struct Call {
    int reason;
    int eventType;   // 0 without an event
    Dimension width, height;
};

void record(Widget, XtPointer client, XtPointer call) {
    auto *calls = static_cast<std::vector<Call> *>(client);
    auto *data = static_cast<GLwMDrawingAreaCallbackData *>(call);
    calls->push_back({data->reason, data->event ? data->event->type : 0, data->width, data->height});
}

TEST_F(GLwTest, CallbacksAndTheirReasons) {
    std::vector<Call> calls;
    Widget w = create(shell, {{GLwNrgba, True}, {XtNwidth, 120}, {XtNheight, 80}});
    // All four lists feed one vector, so it also shows the order of calls across them, and the
    // reason tells them apart.
    for (const char *list : {GLwNginitCallback, GLwNexposeCallback, GLwNresizeCallback, GLwNinputCallback})
        XtAddCallback(w, list, record, &calls);
    XtManageChild(w);

    XtResizeWidget(w, 110, 70, 0);
    EXPECT_TRUE(calls.empty()) << "resize before the window exists calls nothing";

    XtRealizeWidget(shell);
    // Realizing the shell runs the ginit callback directly. Expose has to wait for the event loop,
    // so exactly one call is expected here.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reason, GLwCR_GINIT);
    EXPECT_EQ(calls[0].eventType, 0);
    // The shell fits its only child to itself when it is realized.
    EXPECT_EQ(calls[0].width, XtWidth(w));
    EXPECT_EQ(calls[0].height, XtHeight(w));
    calls.clear();

    ASSERT_TRUE(pumpUntil([&] { return !calls.empty(); })) << "no expose after mapping";
    EXPECT_EQ(calls[0].reason, GLwCR_EXPOSE);
    EXPECT_EQ(calls[0].eventType, Expose);
    pumpUntil([] { return false; });   // let the map settle; later exposes are fine
    calls.clear();

    // Xt calls the widget's resize method directly, so the callback has run by the next line and
    // carries no event.
    XtResizeWidget(w, 90, 60, 0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].reason, GLwCR_RESIZE);
    EXPECT_EQ(calls[0].eventType, 0);
    EXPECT_EQ(calls[0].width, 90);
    EXPECT_EQ(calls[0].height, 60);
    // Handles the exposures that the resize may have caused before clearing, so they can't be
    // counted as input below.
    XSync(dpy, False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    calls.clear();

    // Key and button use goes to the input callbacks with its event.
    KeyCode key = XKeysymToKeycode(dpy, XK_a);
    // In X the state field describes the buttons just before the event. A press of button 1
    // therefore has state 0, while the motion and the release carry Button1Mask.
    struct Input { int type; unsigned state; unsigned detail; } inputs[] = {
        {KeyPress, 0, key}, {KeyRelease, 0, key}, {ButtonPress, 0, Button1},
        {MotionNotify, Button1Mask, 0}, {ButtonRelease, Button1Mask, Button1},
    };
    for (const auto &in : inputs) {
        // The events are built by hand and dispatched inside this process. Xt finds the widget
        // from the display and window fields, and the callbacks have run when XtDispatchEvent
        // returns.
        XEvent ev = {};
        ev.type = in.type;
        ev.xany.display = dpy;
        ev.xany.window = XtWindow(w);
        if (in.type == KeyPress || in.type == KeyRelease) {
            ev.xkey.keycode = in.detail;
            ev.xkey.state = in.state;
            ev.xkey.root = DefaultRootWindow(dpy);
            ev.xkey.same_screen = True;
        } else if (in.type == MotionNotify) {
            ev.xmotion.state = in.state;
            ev.xmotion.root = DefaultRootWindow(dpy);
            ev.xmotion.same_screen = True;
        } else {
            ev.xbutton.button = in.detail;
            ev.xbutton.state = in.state;
            ev.xbutton.root = DefaultRootWindow(dpy);
            ev.xbutton.same_screen = True;
        }
        calls.clear();
        XtDispatchEvent(&ev);
        ASSERT_EQ(calls.size(), 1u) << "event type " << in.type;
        EXPECT_EQ(calls[0].reason, GLwCR_INPUT);
        EXPECT_EQ(calls[0].eventType, in.type);
        EXPECT_EQ(calls[0].width, 90);
    }
}

// What a figure window does: a context on the widget's visual at ginit, and
// drawing at expose.  The pixels are read back from the window.
struct Drawing {
    // Stays null until ginitDraw runs, and exposeDraw draws nothing while it is null.
    GLXContext context = nullptr;
    int drawn = 0;
    std::vector<unsigned char> corner;
};

void ginitDraw(Widget w, XtPointer client, XtPointer) {
    auto *d = static_cast<Drawing *>(client);
    XVisualInfo *vi = nullptr;
    XtVaGetValues(w, GLwNvisualInfo, &vi, nullptr);
    // The context uses the same visual as the widget's window, since GLX refuses to bind a context
    // to a window with which it doesn't match.
    d->context = glXCreateContext(XtDisplay(w), vi, nullptr, True);
}

// Draws a red window with a 20 by 10 blue block at the bottom left, then saves the corner pixel.
// The widget is created without double buffering, so the drawing goes straight to the window and
// needs no buffer swap.
void exposeDraw(Widget w, XtPointer client, XtPointer call) {
    auto *d = static_cast<Drawing *>(client);
    auto *data = static_cast<GLwMDrawingAreaCallbackData *>(call);
    if (!d->context) return;
    glXMakeCurrent(XtDisplay(w), XtWindow(w), d->context);
    glViewport(0, 0, data->width, data->height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Makes one GL unit equal one pixel, with the origin at the bottom left.
    glOrtho(0, data->width, 0, data->height, -1, 1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<unsigned char> blue(20 * 10 * 4);
    // Pixels are four bytes, RGBA. Only blue and alpha are set, giving 0, 0, 255, 255.
    for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 255, blue[i + 3] = 255;
    // A position slightly inside the first pixel still lands the block on column 0 and row 0, and
    // keeps rounding at the edge from putting it outside the view, where glDrawPixels would draw
    // nothing.
    glRasterPos2f(0.25f, 0.25f);
    glDrawPixels(20, 10, GL_RGBA, GL_UNSIGNED_BYTE, blue.data());
    // The drawing must be complete before the X side reads the window: glFinish waits for GL, and
    // glXWaitGL orders it ahead of later X requests.
    glFinish();
    glXWaitGL();
    // What GL holds, whatever covers the window.
    d->corner.resize(4);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, d->corner.data());
    // The context is current only within this function, so the test can destroy it later without
    // releasing it first.
    glXMakeCurrent(XtDisplay(w), None, nullptr);
    d->drawn++;
}

// Moves the mask down to bit 0 and cuts out the same bits of the pixel: pixel 0x123456 with mask
// 0xff00 is shifted by 8 and gives 0x34. The result isn't scaled, so full intensity reads 255 only
// for an eight-bit channel. A zero mask gives 0.
unsigned channel(unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, shift++;
    return unsigned((pixel >> shift) & mask);
}

TEST_F(GLwTest, PixelsDrawnAtExposeReachTheWindow) {
    Drawing d;
    Widget w = create(shell, {{GLwNrgba, True}});
    XtAddCallback(w, GLwNginitCallback, ginitDraw, &d);
    XtAddCallback(w, GLwNexposeCallback, exposeDraw, &d);
    // -1 means that no visibility event has arrived yet. The handler is added before the window
    // exists, so the first event isn't missed.
    int visibility = -1;
    XtAddEventHandler(w, VisibilityChangeMask, False,
                      [](Widget, XtPointer client, XEvent *ev, Boolean *) {
                          *static_cast<int *>(client) = ev->xvisibility.state;
                      },
                      &visibility);
    XtManageChild(w);
    XtRealizeWidget(shell);
    ASSERT_NE(d.context, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return d.drawn > 0; }));
    EXPECT_EQ(d.corner, (std::vector<unsigned char>{0, 0, 255, 255}));

    // The window itself: wait until nothing covers it and it was drawn since.
    XRaiseWindow(dpy, XtWindow(shell));
    // Remembers the count so that the wait asks for a drawing made after the raise, not an earlier
    // one.
    int drawn = d.drawn;
    // The result is ignored on purpose of the next check: an uncovered window may get no new
    // expose from the raise, and then the wait runs its two seconds and the test goes on.
    pumpUntil([&] { return visibility == VisibilityUnobscured && d.drawn > drawn; });
    if (visibility != VisibilityUnobscured) GTEST_SKIP() << "another client covers the test window";

    XWindowAttributes wa;
    XGetWindowAttributes(dpy, XtWindow(w), &wa);
    const int W = wa.width, H = wa.height;   // the shell fits its child to itself
    // XGetImage reads what is on the screen, including other windows on top, so it must come after
    // the visibility check.
    XImage *img = XGetImage(dpy, XtWindow(w), 0, 0, unsigned(W), unsigned(H), AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    auto rgb = [&](int x, int y) {
        unsigned long p = XGetPixel(img, x, y);
        return std::vector<unsigned>{channel(p, wa.visual->red_mask), channel(p, wa.visual->green_mask),
                                     channel(p, wa.visual->blue_mask)};
    };
    // GL's origin is the bottom left: the blue block sits in the window's
    // bottom-left corner, the rest is the red clear colour.
    const std::vector<unsigned> blue = {0, 0, 255}, red = {255, 0, 0};
    // XImage rows count down from the top, so the block fills columns 0 to 19 and rows H - 10 to H
    // - 1. With H = 150 that is rows 140 to 149. The points test two opposite corners of the
    // block, then the first column and first row outside it.
    EXPECT_EQ(rgb(0, H - 1), blue);
    EXPECT_EQ(rgb(19, H - 10), blue);
    EXPECT_EQ(rgb(20, H - 1), red);
    EXPECT_EQ(rgb(0, H - 11), red);
    EXPECT_EQ(rgb(W - 1, 0), red);
    XDestroyImage(img);
    glXDestroyContext(dpy, d.context);
}

// Uses no fixture because the child process opens its own connection. GoogleTest runs suites whose
// names end in DeathTest before the others.
TEST(GLwDeathTest, UnsupportedVisualIsAToolkitError) {
    // The threadsafe style starts the test program afresh for the child, so it doesn't inherit an
    // X connection from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Level 7 must be matched exactly by GLX, and the test relies on the server having no such
    // visual. Xt's default error handler prints the message and exits with 1. If creation
    // succeeds, the child reaches exit(0) and the test fails.
    EXPECT_EXIT(
        {
            XtToolkitInitialize();
            XtAppContext app = XtCreateApplicationContext();
            int argc = 0;
            Display *dpy = XtOpenDisplay(app, nullptr, "glwtest", "GLwTest", nullptr, 0, &argc, nullptr);
            Widget shell = XtAppCreateShell("glwtest", "GLwTest", applicationShellWidgetClass, dpy, nullptr, 0);
            Arg args[2];
            XtSetArg(args[0], const_cast<char *>(GLwNrgba), True);
            XtSetArg(args[1], const_cast<char *>(GLwNlevel), 7);
            GLwCreateMDrawingArea(shell, const_cast<char *>("gl"), args, 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "GLwMDrawingArea: requested visual not supported");
}

}  // namespace
