// The sample library's topic with a movie and a sound clip, on the server's
// own objects with the figure viewers handed to the view manager as the
// server does, and requests read from the request property as the server
// reads them: in the dispatch of the property's notification.  The topic is
// replaced while the play buttons of its figures still have exposes queued;
// those are drawn before the dispatch ends (the help window lets the screen
// catch up as it shows the next topic), when the figures are already gone.

#include "docwindows/nav_test_library.h"

#include <Xm/Xm.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/helpreq/helpreq.h"
#include "viewers/movie_button.h"
#include "viewers/viewers.h"

namespace navtest {
namespace {

// The X errors the server hears of while a case looks (request, error).
std::vector<std::pair<int, int>> xErrors;

int recordXError(Display*, XErrorEvent* e) {
    xErrors.push_back({e->request_code, e->error_code});
    return 0;
}

class MediaTopicTest : public NavTest {
protected:
    void SetUp() override {
        NavTest::SetUp();
        if (HasFatalFailure()) return;
        // The sample library as it is installed, in a folder of the case's
        // own (the catalog writes its word indexes beside the books).
        ASSERT_EQ(system(("cp -r '" + kSamples + "/library' '" + kSamples + "/help' '" + dir + "/'").c_str()), 0);
        theDocHost.makeFigures = &OkImgMgr::make;
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, dir + "/help", dir + "/library",
                                                        dir + "/library/XEL_bookshelves/Help_Library",
                                                        kSamples + "/data"));
        client = XOpenDisplay(x->display().c_str());
        ASSERT_NE(client, nullptr);
        display = theOkKrApp->display();
    }
    void TearDown() override {
        if (client != nullptr) XCloseDisplay(client);
        std::string marker = std::string(getenv("HOME")) + "/.figsVistrel";
        unlink(marker.c_str());
        NavTest::TearDown();
    }

    // A request as a client application sends it.
    void send(const char* app, const char* id) {
        ASSERT_EQ(XelHelpInit(client, app, "."), 1);
        ASSERT_EQ(XelHelpMsg(id, "", ""), 1);
    }
    // Sends a request and runs the event loop until the help window shows
    // the topic and has settled.
    void show(const char* app, const char* id) {
        send(app, id);
        for (int i = 0; i < 100 && !(window() != nullptr && window()->helpId == id); i++) settle(20);
        ASSERT_NE(window(), nullptr);
        ASSERT_EQ(std::string(window()->helpId.data), id);
        settle(300);
    }

    // The next request arrives, then exposes of the buttons: the server
    // handles the request in the dispatch of its notification, with the
    // exposes still queued.  The X errors of that dispatch.
    std::vector<std::pair<int, int>> replaceTopicWithExposesQueued(const std::vector<Widget>& buttons) {
        settle(100);
        std::vector<Window> windows;
        for (Widget b : buttons) {
            XWindowAttributes a;
            EXPECT_TRUE(XGetWindowAttributes(display, XtWindow(b), &a) != 0 && a.map_state == IsViewable)
                << XtName(b);
            windows.push_back(XtWindow(b));
        }
        send("brindle", "brindle_prefs");
        for (Window w : windows) XClearArea(display, w, 0, 0, 0, 0, True);
        XSync(display, False);
        EXPECT_GT(XQLength(display), static_cast<int>(windows.size()));
        xErrors.clear();
        XErrorHandler previous = XSetErrorHandler(recordXError);
        XtAppProcessEvent(theOkKrApp->appContext(), XtIMXEvent);
        XSync(display, False);
        settle(100);
        XSetErrorHandler(previous);
        EXPECT_EQ(std::string(window()->helpId.data), "brindle_prefs");
        return xErrors;
    }

    OkImgViewMgr* figures() { return static_cast<OkImgViewMgr*>(theDocViewMgr->figures); }

    Display* client = nullptr;
    Display* display = nullptr;
};

std::string describe(const std::vector<std::pair<int, int>>& errors) {
    std::string text;
    for (const auto& e : errors) text += " request " + std::to_string(e.first) + " error " + std::to_string(e.second);
    return text;
}

// In the text, the movie and the sound clip each show their rewind, stop
// and play buttons whole, as large as they want to be, inside the slot the
// page keeps for the figure.
TEST_F(MediaTopicTest, FiguresInTheTextShowTheirButtonsWhole) {
    show("kestrin", "help_media");
    const struct {
        const char* object;
        const char* row;
    } figures[] = {{"media.movie", "ctrlRC"}, {"media.sound", "audrc"}};
    for (const auto& f : figures) {
        SCOPED_TRACE(f.object);
        const _BklElemGeom slot = elementGeometry(window()->view, node("KestrinGuide", f.object));
        ASSERT_GT(slot.height, 0);
        Widget row = XtNameToWidget(window()->engineWidget, (std::string("*") + f.row).c_str());
        ASSERT_NE(row, nullptr);
        Widget form = XtParent(row);
        while (form != nullptr && std::string(XtName(form)) != "baseInlineform") form = XtParent(form);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(height(form), slot.height);
        Position formX = 0, formY = 0;
        XtTranslateCoords(form, 0, 0, &formX, &formY);
        for (const char* name : {"rewindB", "stopB", "playB"}) {
            Widget b = XtNameToWidget(row, name);
            ASSERT_NE(b, nullptr) << name;
            XtWidgetGeometry wanted{};
            XtQueryGeometry(b, nullptr, &wanted);
            EXPECT_GE(width(b), wanted.width) << name;
            EXPECT_GE(height(b), wanted.height) << name;
            Position x = 0, y = 0;
            XtTranslateCoords(b, 0, 0, &x, &y);
            EXPECT_GE(x, formX) << name;
            EXPECT_GE(y, formY) << name;
            EXPECT_LE(x + width(b), formX + width(form)) << name;
            EXPECT_LE(y + height(b), formY + height(form)) << name;
        }
    }
}

// In the text: the movie's and the sound clip's rewind, stop and play
// buttons.
TEST_F(MediaTopicTest, TopicReplacedWhileItsFigureButtonsWaitToBeDrawn) {
    show("kestrin", "help_media");
    std::vector<Widget> buttons;
    for (const char* row : {"ctrlRC", "audrc"})
        for (const char* name : {"rewindB", "stopB", "playB"}) {
            Widget b = XtNameToWidget(window()->engineWidget, (std::string("*") + row + "." + name).c_str());
            ASSERT_NE(b, nullptr) << row << "." << name;
            buttons.push_back(b);
        }
    const auto errors = replaceTopicWithExposesQueued(buttons);
    EXPECT_TRUE(errors.empty()) << describe(errors);
    // The next ordinary request is shown.
    show("kestrin", "help_keys");
}

// Figures shown apart: the movie's and the sound clip's links open figure
// windows, which close with the topic.
TEST_F(MediaTopicTest, FigureWindowClosedWithItsTopicWhileItsButtonsWaitToBeDrawn) {
    writeFile(std::string(getenv("HOME")) + "/.figsVistrel", "");
    for (const char* object : {"media.movie", "media.sound"}) {
        SCOPED_TRACE(object);
        show("kestrin", "help_media");
        ASSERT_TRUE(click(window()->view, object));
        settle(300);
        ASSERT_EQ(figures()->imgViews.length(), 1u);
        OkImgView* figure = figures()->imgViews[0];
        std::vector<Widget> buttons;
        if (figure->movie != nullptr) {
            for (const char* name : {"rewindB", "stopB", "playB"})
                buttons.push_back(XtNameToWidget(figure->movie->baseWidget(), (std::string("*") + name).c_str()));
        } else {
            for (FwIconButton* b : {figure->rewindB, figure->stopB, figure->playB})
                buttons.push_back(b != nullptr ? b->baseWidget() : nullptr);
        }
        for (Widget b : buttons) ASSERT_NE(b, nullptr);
        const auto errors = replaceTopicWithExposesQueued(buttons);
        EXPECT_TRUE(errors.empty()) << describe(errors);
        EXPECT_EQ(figures()->imgViews.length(), 0u);
    }
}

}  // namespace
}  // namespace navtest
