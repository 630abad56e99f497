#include <gtest/gtest.h>

#include "platform/fw/fw.h"
#include "platform/fw/fw_test_app.h"

#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/XRes.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/ToggleB.h>
#include <Xm/XmP.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> calls;

void recordCB(Widget, XtPointer clientData, XtPointer) {
    calls.push_back(static_cast<const char *>(clientData));
}

// A window with a view and a menu bar, built the way the help windows are.
class MenuWindow : public FwWindow {
public:
    explicit MenuWindow(const char *name) : FwWindow(name) {}
    Widget form = nullptr;
    int realized = 0;
    bool realizedInsideShow = false;
    bool *deleted = nullptr;
    bool deleteOnWmDelete = false;
    ~MenuWindow() override {
        if (deleted)
            *deleted = true;
    }

protected:
    Widget setUpInterface(Widget parent) override {
        form = XmCreateForm(parent, const_cast<char *>("QvForm"), nullptr, 0);
        XtManageChild(XmCreatePushButton(form, const_cast<char *>("indexB"), nullptr, 0));
        return form;
    }
    void afterRealizeHook() override {
        ++realized;
        realizedInsideShow = isRealized() && XtWindow(shell()) != 0;
    }
    void handleWmDeleteMessage() override {
        if (deleteOnWmDelete)
            delete this;
        else
            FwWindow::handleWmDeleteMessage();
    }
};

// A window that deletes itself in its realize hook, as a help window does
// when its first topic cannot be shown.
class FailingWindow : public FwSimpleWindow {
public:
    explicit FailingWindow(bool *deleted) : FwSimpleWindow("failing"), deleted_(deleted) {}
    ~FailingWindow() override { *deleted_ = true; }

protected:
    void afterRealizeHook() override { delete this; }

private:
    bool *deleted_;
};


class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fwTestApp();
        calls.clear();
        FwClearTestRecords();
    }
};

TEST_F(WindowTest, ApplicationHasHiddenRealizedBaseWidget) {
    FwApp *app = fwTestApp();
    ASSERT_EQ(theApplication, app);
    ASSERT_NE(app->display(), nullptr);
    ASSERT_NE(app->appContext(), nullptr);
    ASSERT_TRUE(XtIsRealized(app->baseWidget()));
    XWindowAttributes attributes;
    XGetWindowAttributes(app->display(), XtWindow(app->baseWidget()), &attributes);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(app->argc(), 1);
    EXPECT_STREQ(app->argv()[0], "fwtest");
    EXPECT_STREQ(app->className(), "XelHelp");

    // Property changes on the base window reach an event handler.
    static int notified = 0;
    Atom atom = XInternAtom(app->display(), "FW_TEST_PROPERTY", False);
    XtAddEventHandler(app->baseWidget(), PropertyChangeMask, False,
                      [](Widget, XtPointer atom, XEvent *event, Boolean *) {
                          if (event->type == PropertyNotify &&
                              event->xproperty.atom == reinterpret_cast<Atom>(atom))
                              ++notified;
                      },
                      reinterpret_cast<XtPointer>(atom));
    XChangeProperty(app->display(), XtWindow(app->baseWidget()), atom, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>("x"), 1);
    fwSettle();
    EXPECT_EQ(notified, 1);
}

TEST_F(WindowTest, WindowWithMenuIsBuiltShownAndRealizedOnce) {
    auto *window = new MenuWindow("helpBook");
    // The main window exists before the window is shown; the shell bears the name.
    ASSERT_NE(window->mainWindowWidget(), nullptr);
    EXPECT_STREQ(XtName(window->shell()), "helpBook");
    EXPECT_FALSE(window->isVisible());
    EXPECT_STREQ(window->getTitle(), "Help: ");  // from the resource file

    window->show();
    EXPECT_EQ(window->realized, 1);
    EXPECT_TRUE(window->realizedInsideShow);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->viewWidget(), window->form);
    window->hide();
    EXPECT_FALSE(window->isVisible());
    window->show();
    window->open();
    window->raise();
    EXPECT_EQ(window->realized, 1);

    FwMenu *session = window->addMenuPane("session");
    ASSERT_NE(session, nullptr);
    session->addAction("print", recordCB, const_cast<char *>("print"));
    session->addSeparator();
    FwMenuItem *quit = session->addAction("quit", recordCB, const_cast<char *>("quit"));
    FwMenu *preferences = window->addMenuPane("preferences");
    FwMenu *sizes = preferences->addRadioSubmenu("fontSz");
    FwMenuItem *small = sizes->addToggle("Small", recordCB, const_cast<char *>("0.85"), true);
    FwMenuItem *large = sizes->addToggle("Large", recordCB, const_cast<char *>("1.15"));
    FwMenuItem *figures = preferences->addToggle("figinline", recordCB, const_cast<char *>("fig"), true);
    fwSettle();

    // Items are found by name across the panes of the menu bar.
    FwMenu *bar = window->menuBar();
    EXPECT_EQ(bar->findItem("quit"), quit);
    EXPECT_EQ(bar->findItem("Large"), large);
    EXPECT_EQ(bar->findItem("nothing"), nullptr);
    EXPECT_TRUE(bar->deactivateItem("quit"));
    EXPECT_FALSE(quit->isActive());
    EXPECT_TRUE(bar->activateItem("quit"));
    EXPECT_TRUE(quit->isActive());
    EXPECT_FALSE(bar->deactivateItem("nothing"));

    // Activating items runs their callbacks with their client data.
    XtCallCallbacks(quit->widget(), XmNactivateCallback, nullptr);
    XmToggleButtonSetState(large->widget(), True, True);
    EXPECT_EQ(calls, (std::vector<std::string>{"quit", "0.85", "1.15"}));
    EXPECT_TRUE(large->getState());
    EXPECT_FALSE(small->getState());
    EXPECT_TRUE(figures->getState());
    figures->setState(false);
    EXPECT_FALSE(figures->getState());
    EXPECT_EQ(calls.size(), 3u);  // setState calls nothing

    // The help pane holds the version item, which can be replaced.
    ASSERT_NE(window->helpPane(), nullptr);
    EXPECT_NE(bar->findItem("helpVersionMenuItem"), nullptr);
    EXPECT_TRUE(bar->removeItem("helpVersionMenuItem"));
    EXPECT_EQ(bar->findItem("helpVersionMenuItem"), nullptr);
    window->helpPane()->addAction("helpVersionMenuItem", recordCB, const_cast<char *>("version"));
    window->helpPane()->deactivate();
    EXPECT_FALSE(window->helpPane()->isActive());
    EXPECT_FALSE(bar->removeItem("helpVersionMenuItem2"));

    // Removing a submenu takes its items with it.
    EXPECT_TRUE(bar->removeItem("fontSz"));
    EXPECT_EQ(bar->findItem("Large"), nullptr);
    EXPECT_EQ(bar->findItem("fontSz"), nullptr);
    fwSettle();
    EXPECT_EQ(XtNameToWidget(preferences->pane(), "fontSz"), nullptr);
    EXPECT_NE(XtNameToWidget(preferences->pane(), "figinline"), nullptr);

    // A pop-up menu on the view.
    FwPopupMenu popup("ViewerPopupMenu", window->form);
    popup.addAction("goBack", recordCB, const_cast<char *>("back"));
    EXPECT_TRUE(popup.deactivateItem("goBack"));
    EXPECT_FALSE(popup.findItem("goBack")->isActive());
    EXPECT_STREQ(XtName(popup.pane()), "ViewerPopupMenu");
    delete window;
}

TEST_F(WindowTest, TitleStartingWithStarNamesAResource) {
    FwSimpleWindow window("revView");
    EXPECT_STREQ(window.getTitle(), "More Information");
    window.setTitle("Table 3");
    EXPECT_STREQ(window.getTitle(), "Table 3");
    window.setTitle("*revView.title");
    EXPECT_STREQ(window.getTitle(), "More Information");
    window.setTitle("*noSuchWindow.title");
    EXPECT_STREQ(window.getTitle(), "revView");
}

TEST_F(WindowTest, WindowMayDeleteItselfInItsWmDeleteHook) {
    bool deleted = false;
    auto *window = new MenuWindow("closing");
    window->deleted = &deleted;
    window->show();
    Widget shell = window->shell();

    // Without an override the window is only hidden.
    sendWmDelete(shell);
    fwSettle();
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(window->isVisible());

    window->show();
    window->deleteOnWmDelete = true;
    sendWmDelete(shell);
    fwSettle();
    EXPECT_TRUE(deleted);
}

TEST_F(WindowTest, WindowMayDeleteItselfInItsRealizeHook) {
    bool deleted = false;
    (new FailingWindow(&deleted))->show();
    fwSettle();
    EXPECT_TRUE(deleted);
}

TEST_F(WindowTest, WindowWithoutSetUpInterfaceUsesItsOwnChildAsView) {
    FwSimpleWindow window("indexView");
    Widget form = XmCreateForm(window.mainWindowWidget(), const_cast<char *>("form"), nullptr, 0);
    window.show();
    EXPECT_EQ(window.viewWidget(), form);
    EXPECT_TRUE(XtIsManaged(form));
}

TEST_F(WindowTest, BusyStateNestsAndNeverGoesBelowZero) {
    FwApp *app = fwTestApp();
    FwSimpleWindow window("busyWindow");
    window.show();
    EXPECT_FALSE(app->isBusy());
    app->notBusy();  // harmless when not busy
    app->progressing("serverInitMsg");  // shows nothing when not busy
    EXPECT_EQ(app->busyDepth(), 0);

    app->busy("serverBusyMsg");
    app->busy();
    app->progressing("serverInitMsg");
    EXPECT_EQ(app->busyDepth(), 2);
    app->notBusy();
    EXPECT_TRUE(app->isBusy());
    app->notBusy();
    app->notBusy();
    EXPECT_FALSE(app->isBusy());
    EXPECT_EQ(app->busyDepth(), 0);
    app->busy();
    EXPECT_EQ(app->busyDepth(), 1);
    app->notBusy();

    const auto &records = FwPostedDialogs();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "busy");
    EXPECT_EQ(records[0].message, "serverBusyMsg");
    EXPECT_EQ(records[0].text, "Starting the help server ...");
    EXPECT_EQ(records[1].message, "serverInitMsg");
}

// clang-format off
static const char *arrow[] = {
    "4 3 2 1",
    "  s background c gray75",
    "X s foreground c black",
    "X   ",
    "XX  ",
    "XXX ",
};
// clang-format on

TEST_F(WindowTest, XpmPixmapsAndIconButtons) {
    Widget parent = XmCreateForm(fwTestApp()->baseWidget(), const_cast<char *>("icons"), nullptr, 0);
    Pixmap mask = 0;
    Pixmap pixmap = FwCreateXPMPixmap(parent, const_cast<char **>(arrow), &mask);
    ASSERT_NE(pixmap, 0u);
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(XtDisplay(parent), pixmap, &root, &x, &y, &width, &height, &border, &depth);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 3u);
    XFreePixmap(XtDisplay(parent), pixmap);
    if (mask)
        XFreePixmap(XtDisplay(parent), mask);

    static const char *broken[] = {"not xpm"};
    EXPECT_EQ(FwCreateXPMPixmap(parent, const_cast<char **>(broken)), 0u);

    FwIconButton button("playB", parent, const_cast<char **>(arrow), 1);
    ASSERT_NE(button.baseWidget(), nullptr);
    button.show();
    EXPECT_TRUE(XtIsManaged(button.baseWidget()));
    unsigned char type = 0;
    Pixmap label = 0;
    XtVaGetValues(button.baseWidget(), XmNlabelType, &type, XmNlabelPixmap, &label, nullptr);
    EXPECT_EQ(type, XmPIXMAP);
    EXPECT_NE(label, 0u);
    XtAddCallback(button.baseWidget(), XmNactivateCallback, recordCB, const_cast<char *>("play"));
    XtCallCallbacks(button.baseWidget(), XmNactivateCallback, nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"play"});
    XtDestroyWidget(parent);
}

// The X errors the server reports while a case runs (request, error code).
std::vector<std::pair<int, int>> xErrors;

int recordXError(Display *, XErrorEvent *e) {
    xErrors.push_back({e->request_code, e->error_code});
    return 0;
}

// What an event handler of the test shell does with the icon button when a
// client message reaches it: it is dispatched like a help request, and what
// it destroys Xt destroys only once that dispatch is over.
struct InDispatch {
    FwIconButton *button;
    Widget destroyFirst;  // the button's parent, destroyed before it is deleted
    Widget shell;
    bool ran;
};

void deleteAndRedrawEH(Widget, XtPointer clientData, XEvent *event, Boolean *) {
    auto *d = static_cast<InDispatch *>(clientData);
    if (event->type != ClientMessage || d->ran)
        return;
    d->ran = true;
    if (d->destroyFirst)
        XtDestroyWidget(d->destroyFirst);
    delete d->button;
    // As the help window does when it shows its next topic.
    XmUpdateDisplay(d->shell);
}

// An icon button deleted (or destroyed with its parent and then deleted)
// inside an event dispatch while it still has exposes queued: the exposes
// dispatched before the end of that dispatch draw its pixmap, which goes
// only with the widget.
TEST_F(WindowTest, IconButtonPixmapGoesWithItsWidget) {
    Display *display = fwTestApp()->display();
    for (bool withParent : {false, true}) {
        SCOPED_TRACE(withParent ? "destroyed with its parent" : "deleted");
        Widget shell = XtVaAppCreateShell("icons", "XelHelp", topLevelShellWidgetClass, display,
                                          XmNwidth, 100, XmNheight, 60, nullptr);
        Widget form = XmCreateForm(shell, const_cast<char *>("form"), nullptr, 0);
        XtManageChild(form);
        Widget holder = XmCreateForm(form, const_cast<char *>("holder"), nullptr, 0);
        XtManageChild(holder);
        auto *button = new FwIconButton("playB", holder, const_cast<char **>(arrow), 1);
        button->show();
        XtRealizeWidget(shell);
        for (int i = 0; i < 20; ++i)
            fwSettle();
        Pixmap pixmap = 0;
        XtVaGetValues(button->baseWidget(), XmNlabelPixmap, &pixmap, nullptr);
        ASSERT_NE(pixmap, 0u);
        InDispatch d{button, withParent ? holder : nullptr, shell, false};
        XtAddEventHandler(shell, NoEventMask, True, deleteAndRedrawEH, &d);

        // The message first, then the button's exposes.
        sendClientMessage(shell, "FW_TEST_REQUEST");
        XClearArea(display, XtWindow(button->baseWidget()), 0, 0, 0, 0, True);
        XSync(display, False);

        xErrors.clear();
        XErrorHandler previous = XSetErrorHandler(recordXError);
        XtAppProcessEvent(fwTestApp()->appContext(), XtIMXEvent);
        XSync(display, False);
        EXPECT_TRUE(d.ran);
        EXPECT_TRUE(xErrors.empty()) << "request " << xErrors[0].first << ", error "
                                     << xErrors[0].second;

        // Once the dispatch is over the widget is gone, and so is the pixmap.
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        xErrors.clear();
        XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth);
        XSync(display, False);
        EXPECT_EQ(xErrors.size(), 1u);
        // Motif has forgotten it too: a record left behind would describe
        // whatever pixmap gets its id next, and each button ever shown
        // would keep one.
        char *name = nullptr;
        Pixel fg = 0, bg = 0;
        int pixmapDepth = 0, hotX = 0, hotY = 0;
        EXPECT_FALSE(XmeGetPixmapData(XtScreen(shell), pixmap, &name, &pixmapDepth, &fg, &bg, &hotX, &hotY,
                                      &width, &height));
        XSync(display, False);
        XSetErrorHandler(previous);
        XtDestroyWidget(shell);
        fwSettle();
    }
}

// The resources of this client in the X server: a count for each kind and
// the pixmaps' bytes, after the server has handled every request sent.
std::map<std::string, unsigned long> clientResources(Display *display) {
    std::map<std::string, unsigned long> counts;
    XSync(display, False);
    XID self = XtWindow(fwTestApp()->baseWidget());
    int n = 0;
    XResType *types = nullptr;
    if (XResQueryClientResources(display, self, &n, &types)) {
        for (int i = 0; i < n; ++i) {
            char *name = XGetAtomName(display, types[i].resource_type);
            counts[name] = types[i].count;
            XFree(name);
        }
        XFree(types);
    }
    unsigned long bytes = 0;
    XResQueryClientPixmapBytes(display, self, &bytes);
    counts["pixmap bytes"] = bytes;
    return counts;
}

// A radio submenu inside a menu pane, as the help window's Text Size menu
// is: Motif draws an arrow for its button into pixmaps.  Windows of each
// text size and colour opened and closed leave no pixmap behind, and the
// arrows follow the text size.
TEST_F(WindowTest, SubmenuArrowsOfClosedWindowsLeaveNothingInTheXServer) {
    Display *display = fwTestApp()->display();
    int event = 0, error = 0;
    ASSERT_TRUE(XResQueryExtension(display, &event, &error));
    XrmDatabase db = XtDatabase(display);
    XrmPutLineResource(&db, "XelHelp*fixed20*fontList: 10x20");
    XrmPutLineResource(&db, "XelHelp*fixed24*fontList: 12x24");
    XrmPutLineResource(&db, "XelHelp*coloured*background: #4060a0");
    struct Case {
        const char *window;
        unsigned arrowAtLeast, arrowAtMost;  // the arrow pixmap's side
    } cases[] = {{"sized", 8, 16}, {"fixed20", 13, 22}, {"fixed24", 16, 26}, {"coloured", 8, 16}};
    unsigned previousSide = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        Pixmap arrow = 0;
        auto openAndClose = [&] {
            auto *window = new MenuWindow(c.window);
            window->show();
            FwMenu *sizes = window->addMenuPane("preferences")->addRadioSubmenu("fontSz");
            ASSERT_NE(sizes, nullptr);
            sizes->addToggle("small", recordCB, const_cast<char *>("small"), true);
            sizes->addToggle("large", recordCB, const_cast<char *>("large"), false);
            fwSettle();
            XtVaGetValues(sizes->widget(), XmNcascadePixmap, &arrow, nullptr);
            delete window;
            fwSettle();
        };
        openAndClose();
        const auto first = clientResources(display);
        for (int i = 0; i < 4; ++i)
            openAndClose();
        const auto last = clientResources(display);
        for (const char *kind : {"PIXMAP", "pixmap bytes", "GC", "WINDOW", "FONT", "CURSOR"}) {
            auto before = first.find(kind), after = last.find(kind);
            EXPECT_EQ(after == last.end() ? 0 : after->second, before == first.end() ? 0 : before->second)
                << kind;
        }
        // The arrow of the last window is still there (shared), as large as
        // the text asks.
        Window root;
        int x, y;
        unsigned width = 0, height = 0, border, depth = 0;
        ASSERT_TRUE(XGetGeometry(display, arrow, &root, &x, &y, &width, &height, &border, &depth));
        EXPECT_EQ(width, height);
        EXPECT_GE(width, c.arrowAtLeast);
        EXPECT_LE(width, c.arrowAtMost);
        EXPECT_EQ(static_cast<int>(depth), DefaultDepth(display, DefaultScreen(display)));
        if (std::strcmp(c.window, "fixed24") == 0) {
            EXPECT_GT(width, previousSide);
        }
        previousSide = width;
    }
}

TEST_F(WindowTest, ComponentForgetsBaseWidgetDestroyedWithItsParent) {
    Widget parent = XmCreateForm(fwTestApp()->baseWidget(), const_cast<char *>("parent"), nullptr, 0);
    auto *component = new FwOutlineASB("outline", parent);
    ASSERT_NE(component->baseWidget(), nullptr);
    XtDestroyWidget(parent);
    EXPECT_EQ(component->baseWidget(), nullptr);
    EXPECT_EQ(component->listWidget(), nullptr);
    delete component;  // must not touch the destroyed widgets
}

}  // namespace
