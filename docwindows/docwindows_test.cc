// Help windows in-process with the sample library, each case on an X server
// of its own: requests open, reuse or redirect windows, the idle timer
// follows the open windows, HTML help and launch links reach the programs
// they name, the full book viewer gets its arguments, and the page follows
// zoom, scrolling and resizes.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <Xm/ScrollBar.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/child_process.h"
#include "docwindows/docwindows.h"
#include "docwindows/test_server_objects.h"
#include "helpmap/helpmap.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"

using kestrin_test::fileExists;
using kestrin_test::readFile;
using kestrin_test::writeFile;

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;

// Fixture for the tests that need a running help server. Each test calls startServer() itself, so
// it can first change dataDir, _bSecure or the environment. The test directory dir is inherited
// from the base fixture.
class HelpWindowTest : public docwindows_test::ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it has to be
        // checked for here before dir is used.
        if (HasFatalFailure()) return;
        bin = dir + "/bin";
        mkdir(bin.c_str(), 0755);
        setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
        // A browser set in the environment of whoever runs the tests must not decide the results;
        // the cases that need one set it themselves.
        unsetenv("WEBBROWSER");
        // Kept in a member rather than passed as a constant so that a test can point it elsewhere
        // before startServer() reads it.
        dataDir = kSamples + "/data";
    }

    // The server objects on the sample library, with extra resource lines.
    void startServer(const std::string& resources = "", int dpi = 96) {
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, kSamples + "/help", kSamples + "/library",
                                                        kSamples + "/library/XEL_bookshelves/Help_Library", dataDir,
                                                        resources, dpi));
    }
    // A help request as the dispatcher gets it from the property.
    void request(const std::string& book, const std::string& id, const std::string& client = "kestrin") {
        docwindows_test::handViewRequest(book, id, client);
        // Windows are realized and laid out from events, so the loop has to run before a test can
        // look at the result.
        settle();
    }
    void settle(unsigned long ms = 150) { docwindows_test::runEventsFor(ms); }
    // A reference to the live list: closing a window takes it out at once, so an index can name
    // another window afterwards. Tests that close windows hold on to the OkHelpView pointer
    // instead.
    OkHelpViewArray& windows() { return theDocViewMgr->helpViews; }
    // Looks a help id up through the library rather than through a window, which gives the tests
    // an independent value to compare startElement with. The result is 0 when the book is not
    // found or does not open.
    unsigned long element(const char* book, const char* id) {
        OkBook* b = theLibraryMgr->library->find(book, nullptr);
        if (b == nullptr || !b->open()) return 0;
        return BKLgetElement(b->bklBook, "helpid", id);
    }
    // IsViewable asks for more than a mapped window: every ancestor must be mapped too. The
    // realized check comes first because a widget has no X window before that.
    bool viewable(Widget w) {
        if (w == nullptr || !XtIsRealized(w)) return false;
        XWindowAttributes a;
        return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) != 0 && a.map_state == IsViewable;
    }
    std::string title(OkHelpView* v) {
        String t = nullptr;
        XtVaGetValues(v->shell(), XmNtitle, &t, nullptr);
        // The string returned for XmNtitle belongs to the shell and must not be freed; the return
        // value is a copy of it.
        return t != nullptr ? t : "";
    }
    // Counts the posted dialogs of one kind. A message matches either the message name, as with
    // "noBookStyleErr", or the complete text, as with the launch warnings; null counts every
    // dialog of that kind.
    int dialogs(const char* kind, const char* message = nullptr) {
        int n = 0;
        for (const FwDialogRecord& r : FwPostedDialogs())
            n += r.kind == kind && (message == nullptr || r.message == message || r.text == message);
        return n;
    }
    // A stand-in program on PATH that writes its arguments, one a line, to
    // <dir>/<name>.args.
    std::string standIn(const std::string& name) {
        const std::string out = dir + "/" + name + ".args";
        // The arguments go to a .tmp file that is then renamed, so a test polling for the final
        // name never reads a half-written file. Without arguments printf still writes one empty
        // line, and the file then holds just a newline.
        writeFile(bin + "/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" +
                                        out + "'\n");
        chmod((bin + "/" + name).c_str(), 0755);
        return out;
    }
    std::string waitForFile(const std::string& path) {
        for (int i = 0; i < 300 && !fileExists(path); i++) usleep(10000);
        return fileExists(path) ? readFile(path) : "<none>";
    }
    bool timerArmed() { return theOkKrApp->timer->timeoutId != 0; }

    std::string bin, dataDir;
};

TEST_F(HelpWindowTest, RequestOpensWindowAtTopicAndReusesIt) {
    startServer();
    // Started by hand so that the check for an unarmed timer below proves that opening a window
    // stops it.
    theOkKrApp->timer->start();
    request("KestrinGuide", "help_zoom");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* v = windows()[0];
    EXPECT_STREQ(v->name(), "helpBook");
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the title.
    EXPECT_EQ(title(v).rfind("Help", 0), 0u) << title(v);
    EXPECT_STREQ(v->book->name.data, "KestrinGuide");
    EXPECT_EQ(v->startElement, element("KestrinGuide", "help_zoom"));
    EXPECT_STREQ(v->helpId.data, "help_zoom");
    EXPECT_STREQ(v->client.data, "kestrin");
    EXPECT_TRUE(v->active());
    EXPECT_TRUE(viewable(v->engineWidget));
    // The element at the top of the page is the requested one, so the window opens unscrolled at
    // its topic.
    EXPECT_EQ(v->getEid(), v->startElement);
    EXPECT_FALSE(timerArmed());
    EXPECT_FALSE(theOkKrApp->isBusy());

    // The same topic again: the same window, no new layout.
    _BklView* engineView = v->view;
    request("KestrinGuide", "help_zoom");
    ASSERT_EQ(windows().length(), 1u);
    EXPECT_EQ(windows()[0], v);
    // An unchanged view pointer shows that the engine view was kept and not destroyed and made
    // again.
    EXPECT_EQ(v->view, engineView);

    // Another topic of the same book: the Active window re-lays its view out.
    request("KestrinGuide", "help_moving");
    ASSERT_EQ(windows().length(), 1u);
    EXPECT_EQ(v->startElement, element("KestrinGuide", "help_moving"));
    // Within one book the engine view survives a change of topic; only its start element and
    // layout change.
    EXPECT_EQ(v->view, engineView);
    EXPECT_STREQ(v->helpId.data, "help_moving");

    // Another book: the old engine view goes, a new one is made.
    request("BrindleHelp", "brindle_overview", "brindle");
    ASSERT_EQ(windows().length(), 1u);
    EXPECT_STREQ(v->book->name.data, "BrindleHelp");
    EXPECT_TRUE(viewable(v->engineWidget));
    EXPECT_FALSE(theOkKrApp->isBusy());
}

TEST_F(HelpWindowTest, ActiveMarkDecidesWhichWindowIsReused) {
    startServer();
    request("KestrinGuide", "overview");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* first = windows()[0];
    // This is the only window, so clearing its mark leaves none that a request could reuse.
    first->setActiveState(0);
    // No window marked Active: a new place opens a new window.
    request("KestrinGuide", "help_keys");
    ASSERT_EQ(windows().length(), 2u);
    OkHelpView* second = windows()[1];
    EXPECT_TRUE(second->active());
    EXPECT_FALSE(first->active());

    // Marking the first clears the second; the next request goes there.
    XmToggleButtonSetState(first->activeToggle, True, True);
    // The toggle was set with its notify argument True, which runs the value-changed callbacks.
    // They carry the mark over from one window to the other; without them only the button's look
    // would change.
    EXPECT_TRUE(first->active());
    EXPECT_FALSE(second->active());
    request("KestrinGuide", "help_search");
    ASSERT_EQ(windows().length(), 2u);
    EXPECT_EQ(first->startElement, element("KestrinGuide", "help_search"));
    // The second window must be left alone: only the marked one takes a new topic.
    EXPECT_EQ(second->startElement, element("KestrinGuide", "help_keys"));

    // A request for what the second shows raises it and marks it.
    request("KestrinGuide", "help_keys");
    ASSERT_EQ(windows().length(), 2u);
    EXPECT_TRUE(second->active());
    EXPECT_FALSE(first->active());
}

TEST_F(HelpWindowTest, ClosingTheLastWindowStartsTheIdleTimerAndTheServerExits) {
    // The body runs in a child process, where a failed gtest check would not reach the parent, so
    // each check has an exit code of its own: 3 for the setup, 4 for a timer armed while a window
    // is still open, 5 for the state just after the last close. The interval is cut to 100 before
    // that close because the close arms the timer. Exit code 0 can then come only from run()
    // ending the process.
    EXPECT_EXIT(
        {
            startServer();
            request("KestrinGuide", "overview");
            request("BrindleHelp", "brindle_overview", "brindle");
            windows()[0]->setActiveState(0);
            request("KestrinGuide", "help_keys");
            if (windows().length() != 2u || timerArmed()) ::_exit(3);
            OkHelpView* last = windows()[1];
            windows()[0]->close();
            if (timerArmed()) ::_exit(4);
            theOkKrApp->timer->interval = 100;
            last->close();
            // Unlisted and hidden at once, deleted later from a work procedure.
            if (windows().length() != 0 || last->isVisible() || !timerArmed()) ::_exit(5);
            theOkKrApp->run();
        },
        ::testing::ExitedWithCode(0), "");
}

// At namespace scope because Xlib takes a plain function pointer as its error handler, which
// cannot carry captured state.
int xErrorsSeen = 0;
// Returning lets the program go on after an X error; Xlib's default handler would print the error
// and exit. Xlib ignores the returned value.
int countXError(Display*, XErrorEvent*) {
    ++xErrorsSeen;
    return 0;
}

TEST_F(HelpWindowTest, AClosedWindowFreesTheArrowPixmapsOfItsButtons) {
    // Each window makes the back and forward arrows, drawn and greyed out:
    // a server that opens and closes windows all day must not keep them.
    startServer();
    request("KestrinGuide", "overview");
    // Without the Active mark the next request opens a second window, so the server still has one
    // when this one is closed.
    windows()[0]->setActiveState(0);
    request("KestrinGuide", "help_keys");
    ASSERT_EQ(windows().length(), 2u);
    OkHelpView* v = windows()[0];
    std::vector<Pixmap> pixmaps;
    for (Widget button : {v->backButton, v->forwardButton}) {
        Pixmap on = 0, off = 0;
        // Two buttons with a normal and an insensitive pixmap each give the four ids that are
        // checked before and after the close.
        XtVaGetValues(button, XmNlabelPixmap, &on, XmNlabelInsensitivePixmap, &off, nullptr);
        pixmaps.push_back(on);
        pixmaps.push_back(off);
    }
    // Fetched now because v is deleted after the close, while the display connection stays usable.
    Display* display = XtDisplay(v->shell());
    // Counts how many of the pixmaps the X server no longer knows, by asking for the geometry of
    // each; a freed id raises an X error.
    auto missing = [&] {
        // Errors from earlier requests are flushed out to the old handler first, so they are not
        // counted as missing pixmaps.
        XSync(display, False);
        xErrorsSeen = 0;
        XErrorHandler previous = XSetErrorHandler(countXError);
        for (Pixmap p : pixmaps) {
            Window root;
            int x, y;
            unsigned width, height, border, depth;
            XGetGeometry(display, p, &root, &x, &y, &width, &height, &border, &depth);
        }
        // Brings in any error still on its way before the old handler is put back.
        XSync(display, False);
        XSetErrorHandler(previous);
        return xErrorsSeen;
    };
    EXPECT_EQ(missing(), 0);
    v->close();
    // close() only hides and unlists the window. The deletion that frees the pixmaps runs later
    // from the event loop.
    settle();
    ASSERT_EQ(windows().length(), 1u);
    EXPECT_EQ(missing(), 4);
}

TEST_F(HelpWindowTest, RestrictedInstanceExitsWhenItsWindowCloses) {
    // _bSecure is set before the server starts, and only in the child process, so it does not leak
    // into other tests. The close itself has to end the process with code 0; reaching the last
    // _exit(6) means that it returned.
    EXPECT_EXIT(
        {
            _bSecure = 1;
            startServer();
            request("KestrinGuide", "overview");
            if (windows().length() != 1u) ::_exit(3);
            // No book viewer items in a restricted window.
            if (windows()[0]->menuBar()->findItem("krwnd") != nullptr) ::_exit(4);
            if (windows()[0]->helpPane()->isActive()) ::_exit(5);
            windows()[0]->close();
            ::_exit(6);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HelpWindowTest, WindowThatCannotShowItsBookReportsFailureAndLeavesTimerRunning) {
    // A data directory without the book style sheets.
    dataDir = dir + "/data";
    // Only the configuration is copied and the styles directory stays empty, so the server starts
    // normally and the failure comes when a book is to be shown.
    ASSERT_EQ(system(("mkdir -p '" + dataDir + "/styles' && cp -r '" + kSamples + "/data/config' '" + dataDir + "/'").c_str()),
              0);
    startServer();
    // The steps leading up to display() are done by hand here, so that the test can call it
    // directly and check its return value.
    theLibraryMgr->initBKL();
    // Armed beforehand, so that a failed display that stopped the timer and did not start it again
    // would be noticed. With no window open, the server would then never exit on its own.
    theOkKrApp->timer->start();
    OkLibrary* library = theLibraryMgr->library;
    OkBook* book = library->find("KestrinGuide", nullptr);
    ASSERT_TRUE(book != nullptr && book->open());
    library->viewBk = book;
    library->viewElement = element("KestrinGuide", "overview");
    // Set first, so that the later check shows display() clears the busy state on its failure path
    // too.
    theOkKrApp->busy();
    EXPECT_FALSE(theDocViewMgr->display());
    EXPECT_EQ(windows().length(), 0u);
    EXPECT_TRUE(timerArmed());
    EXPECT_FALSE(theOkKrApp->isBusy());
    EXPECT_EQ(theLibraryMgr->lastError, BKL_ERR_NO_STYLE);
    EXPECT_EQ(dialogs("warning", "noBookStyleErr"), 1);
    settle();  // the closed window is deleted now
    // The warning is still up for the user to read: it did not go with the
    // window that could not show the book.
    for (const FwDialogRecord& r : FwPostedDialogs())
        if (r.message == "noBookStyleErr") {
            EXPECT_EQ(r.answer, "") << "the warning was taken down unread";
        }
}

TEST_F(HelpWindowTest, NoTargetRingsTheBell) {
    startServer();
    const int bells = FwBellCount();
    // A null viewBk stands for a request without a target.
    theLibraryMgr->library->viewBk = nullptr;
    theOkKrApp->busy();
    EXPECT_FALSE(theDocViewMgr->display());
    EXPECT_EQ(FwBellCount(), bells + 1);
    EXPECT_FALSE(theOkKrApp->isBusy());
}

struct BrowserCase {
    const char* name;
    const char* webbrowser;  // null: unset
    const char* program;     // the stand-in that must run
    const char* url;
    const char* args;  // what it receives; null: refused
};

// gtest finds this by argument lookup and prints the case name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name; }

// HelpWindowTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class BrowserTest : public HelpWindowTest, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(BrowserTest, UrlReachesTheBrowser) {
    const BrowserCase& c = GetParam();
    startServer();
    const std::string out = standIn(c.program);
    if (c.webbrowser != nullptr) setenv("WEBBROWSER", c.webbrowser, 1);
    const int bells = FwBellCount();
    std::string url = c.url;
    // displayHTML() takes a writable char pointer, hence the std::string copy. The empty URL of a
    // case is handed over as null.
    const bool shown = theDocViewMgr->displayHTML(url.empty() ? nullptr : &url[0]);
    EXPECT_FALSE(theOkKrApp->isBusy());
    if (c.args == nullptr) {
        EXPECT_FALSE(shown);
        EXPECT_EQ(FwBellCount(), bells + 1);
        usleep(200000);
        EXPECT_FALSE(fileExists(out));
    } else {
        EXPECT_TRUE(shown);
        EXPECT_EQ(waitForFile(out), c.args);
        EXPECT_EQ(dialogs("busy", "launch_webbrowser"), 1);
    }
}

// WEBBROWSER is split at blanks, a double blank adds no empty argument, and the URL follows as the
// last one: "mybrowser --new-tab  -x" yields --new-tab, -x and the URL. No shell sees the URL, so
// & and $(id) arrive unchanged. A value containing "netscape" is replaced by plain netscape, found
// on PATH. A URL starting with a dash is refused because the browser would take it for an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserTest,
    ::testing::Values(
        BrowserCase{"FromEnvironmentWithWords", "mybrowser --new-tab  -x", "mybrowser", "file:/a/b.html#top",
                    "--new-tab\n-x\nfile:/a/b.html#top\n"},
        BrowserCase{"UrlWithShellCharactersIsOneWord", "mybrowser", "mybrowser", "http://h/x?a=1&b=$(id);`id`",
                    "http://h/x?a=1&b=$(id);`id`\n"},
        BrowserCase{"DefaultWhenUnset", nullptr, "netscape", "file:/a.html", "file:/a.html\n"},
        BrowserCase{"NetscapeInValueMeansDefault", "/opt/netscape/bin/x", "netscape", "file:/a.html", "file:/a.html\n"},
        BrowserCase{"OptionLikeUrlRefused", "mybrowser", "mybrowser", "-remote", nullptr},
        BrowserCase{"EmptyUrlRefused", "mybrowser", "mybrowser", "", nullptr}),
    [](const ::testing::TestParamInfo<BrowserCase>& info) { return info.param.name; });

TEST_F(HelpWindowTest, BrowserThatCannotStartIsAFailure) {
    startServer();
    // The path names no file, so starting the program fails and displayHTML() has to report that
    // to its caller.
    setenv("WEBBROWSER", (dir + "/no-such-browser").c_str(), 1);
    char url[] = "file:/a.html";
    EXPECT_FALSE(theDocViewMgr->displayHTML(url));
    EXPECT_FALSE(theOkKrApp->isBusy());
}

struct LaunchCase {
    const char* name;
    bool restricted;
    const char* cmd;      // the attribute value, with {dir} for the test directory
    const char* creates;  // file the command makes; null: none
    const char* warning;  // the program named in the warning; null: no warning
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class LaunchTest : public HelpWindowTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, LaunchLinkRunsItsCommand) {
    const LaunchCase& c = GetParam();
    // Set in both directions, so a case does not depend on the value left by the one before, and
    // set ahead of startServer() as in the other restricted test.
    _bSecure = c.restricted ? 1 : 0;
    startServer();
    theLibraryMgr->initBKL();
    auto expand = [this](std::string s) {
        // Replaces every {dir}, five characters long, until none is left. This ends because the
        // test directory's own path does not contain the marker.
        for (size_t p; (p = s.find("{dir}")) != std::string::npos;) s.replace(p, 5, dir);
        return s;
    };
    std::string attr = "cmd=\"" + expand(c.cmd) + "\"";
    // An attribute string without cmd at all, as opposed to one whose cmd is blank; both must lead
    // to the same warning.
    if (std::string(c.cmd) == "<absent>") attr = "other=\"x\"";
    const int bells = FwBellCount();
    OkDocViewMgr::launch(nullptr, theDocViewMgr, nullptr, 5, &attr[0]);
    if (c.creates != nullptr) {
        // The commands write to o.tmp and then rename it, so the file is complete as soon as it
        // can be seen.
        EXPECT_EQ(waitForFile(expand(c.creates)), "ran\n");
    }
    if (c.warning != nullptr) {
        EXPECT_EQ(FwBellCount(), bells + 1);
        // The warning names the program without its arguments: for "{dir}/nothing here" it is
        // "{dir}/nothing".
        const std::string text = "The program " + expand(c.warning) + " cannot be started.";
        EXPECT_EQ(dialogs("warning", text.c_str()), 1);
    } else {
        EXPECT_EQ(FwBellCount(), bells);
        EXPECT_EQ(dialogs("warning"), 0);
    }
}

// A command may start with blanks and use redirection, && and ;, as in a shell. One that begins
// with an absolute path of a missing program is reported by name, and a blank or absent command as
// "<empty>". In a restricted instance the link is ignored silently, without a bell or a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTest,
    ::testing::Values(
        LaunchCase{"ShellCommandLineRuns", false, "  echo ran > {dir}/o.tmp && mv {dir}/o.tmp {dir}/out; true", "{dir}/out", nullptr},
        LaunchCase{"AbsoluteExecutableRuns", false, "/bin/sh -c 'echo ran > {dir}/o.tmp && mv {dir}/o.tmp {dir}/out2'", "{dir}/out2", nullptr},
        LaunchCase{"AbsoluteMissingProgramIsReported", false, "{dir}/nothing here", nullptr, "{dir}/nothing"},
        LaunchCase{"EmptyCommandIsReported", false, "   ", nullptr, "<empty>"},
        LaunchCase{"AbsentCommandIsReported", false, "<absent>", nullptr, "<empty>"},
        LaunchCase{"RestrictedInstanceDoesNothing", true, "echo ran > {dir}/out3", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

TEST_F(HelpWindowTest, BookViewerGetsTheShownTopic) {
    startServer();
    const std::string out = standIn("vistrel");
    request("KestrinGuide", "help_zoom");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* v = windows()[0];
    FwMenuItem* item = v->menuBar()->findItem("goToBook");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isActive());
    OkHelpView::openBkCB(nullptr, v, nullptr);
    // Waited for: the arguments are there when the callback returns.
    ASSERT_TRUE(fileExists(out));
    // The topic is passed as a query on its help id, followed by the path of the book's shelf and
    // the name of the book.
    EXPECT_EQ(readFile(out), "-a\nquery(<helpid='help_zoom'>)\n-b\n" + std::string(v->book->bookshelf->path.data) +
                                 "\n-v\nKestrinGuide\n");
    OkHelpView::krWndCB(nullptr, nullptr, nullptr);
    // The file from the first call is still there, so only a callback that waits for the program
    // can make this immediate read see the new content.
    EXPECT_EQ(readFile(out), "\n");  // no arguments
    EXPECT_FALSE(theOkKrApp->isBusy());
}

// A plain TEST, since these functions need no X server. The waitpid() near the end must return -1,
// meaning that the process has no children at all; 0 would mean that one is still running.
TEST(ChildProcess, ProgramsRunWithoutShellAndNoneIsLeftUnreaped) {
    const std::string dir = kestrin_test::makeTempDir();
    const std::string out = dir + "/args";
    writeFile(dir + "/quick", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    chmod((dir + "/quick").c_str(), 0755);
    // "a b" stays one argument and $(id) is not expanded, which shows that no shell splits or
    // interprets the words.
    EXPECT_TRUE(okdoc::spawnDetached({dir + "/quick", "a b", "$(id)"}, true));
    for (int i = 0; i < 300 && !fileExists(out); i++) usleep(10000);
    EXPECT_EQ(readFile(out), "a b\n$(id)\n");
    // A program that cannot be executed is reported to the caller, although the child is detached.
    EXPECT_FALSE(okdoc::spawnDetached({dir + "/missing"}, true));
    EXPECT_EQ(okdoc::runAndWait({"sh", "-c", "exit 3"}), 3);
    // -1 lies outside the range of exit codes, 0 to 255, so a failed start cannot be mistaken for
    // a program's own result.
    EXPECT_EQ(okdoc::runAndWait({dir + "/missing"}), -1);
    // Runs of blanks and tabs separate words, and those at either end produce no empty words.
    EXPECT_EQ(okdoc::splitWords("  a\tb  c "), (std::vector<std::string>{"a", "b", "c"}));
    // Nothing is left for a later wait (a pipe close, the spooler) to collect.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Labels and factors as they stand in the resources, with the two columns of the table expected
// from them.
struct ZoomCase {
    const char* name;
    const char* labels;
    const char* factors;
    std::vector<std::string> vals, facts;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomTableTest : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomTableTest, TableFromResources) {
    OkStrArray vals, facts;
    // vals and facts are filled in parallel: the label at an index belongs to the factor at the
    // same index.
    OkHelpView::zoomTable(GetParam().labels, GetParam().factors, vals, facts);
    std::vector<std::string> v, f;
    for (unsigned i = 0; i < vals.length(); i++) v.push_back(vals[i].data);
    for (unsigned i = 0; i < facts.length(); i++) f.push_back(facts[i].data);
    EXPECT_EQ(v, GetParam().vals);
    EXPECT_EQ(f, GetParam().facts);
}

// Colon, semicolon, comma and tab separate entries, but a blank does not, so "Big Text" is one
// label. The table is as long as the shorter list, and an empty label ends it: "A::C" with "1:2:3"
// keeps only A and 1. If no pair is left, the table is the single entry Default with 1.00.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomTableTest,
    ::testing::Values(ZoomCase{"Pairs", "Small:Big Text", "0.8;1.2", {"Small", "Big Text"}, {"0.8", "1.2"}},
                      ZoomCase{"MixedSeparators", "A,B\tC", "1:2;3", {"A", "B", "C"}, {"1", "2", "3"}},
                      ZoomCase{"SurplusLabelsDropped", "A:B:C", "0.9:1.1", {"A", "B"}, {"0.9", "1.1"}},
                      ZoomCase{"SurplusFactorsIgnored", "A", "0.9:1.1", {"A"}, {"0.9"}},
                      ZoomCase{"EmptyLabelEndsTable", "A::C", "1:2:3", {"A"}, {"1"}},
                      ZoomCase{"Missing", nullptr, nullptr, {"Default"}, {"1.00"}},
                      ZoomCase{"NoFactors", "A:B", "", {"Default"}, {"1.00"}}),
    [](const ::testing::TestParamInfo<ZoomCase>& info) { return info.param.name; });

TEST(ZoomSteps, SelectionAndScrollStep) {
    OkStrArray facts;
    for (const char* f : {"0.75", "0.85", "1.0", "1.15"}) {
        OkStr s(f);
        facts.append(&s);
    }
    // The selection is the first factor not below the zoom, and the last one if all are below.
    // With 0.75, 0.85, 1.0 and 1.15, a zoom of 0.9 passes over the first two and gives index 2,
    // while 2.0 gives index 3.
    EXPECT_EQ(OkHelpView::zoomSelection(facts, 0.5), 0);
    EXPECT_EQ(OkHelpView::zoomSelection(facts, 0.85), 1);
    EXPECT_EQ(OkHelpView::zoomSelection(facts, 0.9), 2);
    EXPECT_EQ(OkHelpView::zoomSelection(facts, 2.0), 3);
    // The steps are static and shared by all windows, so they are set here directly instead of
    // being read from resources.
    OkHelpView::_incrementS = 18;
    OkHelpView::_incrementM = 22;
    OkHelpView::_incrementL = 26;
    // Only a zoom of exactly 1.0 takes the middle step; the slightest difference below or above
    // takes the small or the large one.
    EXPECT_EQ(OkHelpView::incrementFor(0.99), 18);
    EXPECT_EQ(OkHelpView::incrementFor(1.0), 22);
    EXPECT_EQ(OkHelpView::incrementFor(1.01), 26);
}

struct ResolutionCase {
    const char* name;
    int dpi;
    double zoom;
    const char* selected;
    int increment;
    const char* click;  // the item chosen next
    double clicked;     // its factor
};

void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

class ZoomMenuTest : public HelpWindowTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ZoomMenuTest, MenuFollowsResourcesAndResolution) {
    const ResolutionCase& c = GetParam();
    // Four labels meet three factors, so "Unpaired" must not reach the menu. The two factor lists
    // differ in their outer values, which shows which of them was used.
    startServer("XelHelp.FwWindow.zoomLabels: Tiny:Normal:Huge:Unpaired\n"
                "XelHelp.FwWindow.loResZoomData: 0.9:1.0:1.3\n"
                "XelHelp.FwWindow.hiResZoomData: 0.7:1.0:1.5\n"
                "XelHelp.FwWindow.incrementS: 11\n",
                c.dpi);
    // Set before the first request, because the menu state and the scroll step are derived from it
    // when the window is made.
    theInitMgr->zoom = c.zoom;
    // The table is read by the first window of the process.
    OkHelpView::_zoomVals.remove(0, OkHelpView::_zoomVals.length());
    OkHelpView::_zoomFactors.remove(0, OkHelpView::_zoomFactors.length());
    // Zeroed so that values left by an earlier test in this process cannot pass for the ones read
    // now.
    OkHelpView::_incrementS = OkHelpView::_incrementM = OkHelpView::_incrementL = 0;
    request("KestrinGuide", "overview");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* v = windows()[0];
    ASSERT_EQ(OkHelpView::_zoomVals.length(), 3u);
    FwMenuItem* sizes = v->menuBar()->findItem("fontSz");
    ASSERT_NE(sizes, nullptr);
    std::string on;
    for (const char* label : {"Tiny", "Normal", "Huge"}) {
        FwMenuItem* item = v->menuBar()->findItem(label);
        ASSERT_NE(item, nullptr) << label;
        // The labels of all items that are on are joined, so the comparison also fails if two
        // items are on at once or none is.
        if (item->getState()) on += label;
    }
    EXPECT_EQ(on, c.selected);
    EXPECT_EQ(v->menuBar()->findItem("Unpaired"), nullptr);
    int increment = 0;
    XtVaGetValues(v->vScrollBar, XmNincrement, &increment, nullptr);
    EXPECT_EQ(increment, c.increment);

    // Choosing an item sets the zoom and lays every window out again.
    // (the laid-out height: the page itself is at least as high as the
    // clip area)
    const int before = BKLreportElementHeight(v->view, v->startElement, 0);
    FwMenuItem* item = v->menuBar()->findItem(c.click);
    // The second True runs the item's callback, as a click would; setting the state alone would
    // not change the zoom.
    XmToggleButtonSetState(item->widget(), True, True);
    settle();
    EXPECT_DOUBLE_EQ(theInitMgr->zoom, c.clicked);
    const int after = BKLreportElementHeight(v->view, v->startElement, 0);
    // Larger type makes the same topic taller and smaller type makes it shorter, so the height
    // tells whether the page was really laid out again.
    if (c.clicked > c.zoom) {
        EXPECT_GT(after, before);
    } else {
        EXPECT_LT(after, before);
    }
}

// At 96 dpi the factors are 0.7, 1.0 and 1.5, so a zoom of 0.8 selects Normal; at 75 dpi they are
// 0.9, 1.0 and 1.3, and the same zoom selects Tiny. The scroll step follows the zoom and not the
// selected factor: 0.8 gives 11 even where Normal is on. The steps 22 and 26 are expected without
// any resource line for them.
INSTANTIATE_TEST_SUITE_P(Cases, ZoomMenuTest,
                         ::testing::Values(ResolutionCase{"HighResolution", 96, 0.8, "Normal", 11, "Huge", 1.5},
                                           ResolutionCase{"LowResolution", 75, 0.8, "Tiny", 11, "Huge", 1.3},
                                           ResolutionCase{"AboveEveryFactor", 96, 2.0, "Huge", 26, "Tiny", 0.7},
                                           ResolutionCase{"ExactFactor", 96, 1.0, "Normal", 22, "Tiny", 0.7}),
                         [](const ::testing::TestParamInfo<ResolutionCase>& info) { return info.param.name; });

TEST_F(HelpWindowTest, ScrollingAndResizeKeepThePlace) {
    startServer();
    request("KestrinGuide", "help_start");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* v = windows()[0];
    // Made small so that the section is taller than the window and there is something to scroll.
    XtVaSetValues(v->shell(), XmNwidth, 500, XmNheight, 300, nullptr);
    settle(300);
    Dimension clip = 0, page = 0;
    XtVaGetValues(v->clipWindow, XmNwidth, &clip, nullptr);
    XtVaGetValues(v->engineWidget, XmNwidth, &page, nullptr);
    EXPECT_EQ(page, clip);

    int value = 0, slider = 0, increment = 0, pageIncrement = 0, maximum = 0;
    XmScrollBarGetValues(v->vScrollBar, &value, &slider, &increment, &pageIncrement);
    XtVaGetValues(v->vScrollBar, XmNmaximum, &maximum, nullptr);
    // The scroll position runs from 0 to maximum minus slider, so with equal values the checks
    // below would have no range to work in.
    ASSERT_LT(slider, maximum) << "the section must be taller than the window";

    // An element further down: scrolled to its position, and it is at the top.
    const unsigned long target = element("KestrinGuide", "help_zoom");
    v->scrollView(target);
    const int atTarget = v->getScrollY();
    EXPECT_GT(atTarget, 0);
    int expected = 0;
    for (int i = 0; i < v->geomCount; i++) {
        // An element whose y is 0 takes the position of the last one before it that has a
        // position. With y values 0, 120 and 0 and the third element as target, 120 is expected.
        if (v->geoms[i].y != 0) expected = v->geoms[i].y;
        if (v->geoms[i].eid == target) break;
    }
    // A target near the end cannot reach the top of the window, because scrolling stops at the
    // last full page.
    EXPECT_EQ(atTarget, std::min(expected, maximum - slider));
    const unsigned long top = v->getEid();
    EXPECT_GT(top, v->startElement);
    // The element found at the top may come before the target, but never after it.
    EXPECT_LE(top, target);
    v->scrollView(v->startElement + v->elementCount);  // beyond the section: nothing
    EXPECT_EQ(v->getScrollY(), atTarget);
    v->scrollView(v->startElement);
    EXPECT_EQ(v->getScrollY(), 0);
    // Far beyond any page height, to show that the position is cut to the largest valid one.
    v->setScrollY(1 << 20);
    EXPECT_EQ(v->getScrollY(), maximum - slider);

    v->setScrollY(60);
    XtVaSetValues(v->shell(), XmNwidth, 450, XmNheight, 320, nullptr);
    settle(300);
    XtVaGetValues(v->clipWindow, XmNwidth, &clip, nullptr);
    XtVaGetValues(v->engineWidget, XmNwidth, &page, nullptr);
    EXPECT_EQ(page, clip);
    // The resize lays the page out again at a new width, and the scroll position has to survive
    // that.
    EXPECT_EQ(v->getScrollY(), 60);

    // The whole page fits: neither kind of scrolling moves it.
    XtVaSetValues(v->shell(), XmNheight, 1000, XmNwidth, 1200, nullptr);
    settle(300);
    XmScrollBarGetValues(v->vScrollBar, &value, &slider, &increment, &pageIncrement);
    XtVaGetValues(v->vScrollBar, XmNmaximum, &maximum, nullptr);
    // Whether the page fits depends on the size the shell really got and on the fonts, so this
    // part runs only if it does.
    if (slider == maximum) {
        v->setScrollY(40);
        v->scrollView(target);
        EXPECT_EQ(v->getScrollY(), value);
    }
}

// The size of a widget.
XRectangle sizeOf(Widget w) {
    // Xt writes exactly as many bytes as the resource has, so these must be of type Dimension and
    // not int.
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    return XRectangle{0, 0, width, height};
}

TEST_F(HelpWindowTest, PageFillsTheClipAreaAndIsExactlyItsWidth) {
    startServer();
    struct Case {
        const char* topic;
        Dimension width, height;
    } cases[] = {
        {"overview", 640, 900},     // a short topic in a tall window
        {"help_start", 640, 300},   // a long topic
        {"help_start", 420, 260},   // made smaller
    };
    request("KestrinGuide", "overview");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* v = windows()[0];
    // One window goes through all the cases, so each starts from the size and topic left by the
    // one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        request("KestrinGuide", c.topic);
        XtVaSetValues(v->shell(), XmNwidth, c.width, XmNheight, c.height, nullptr);
        settle(400);
        const XRectangle clip = sizeOf(v->clipWindow), page = sizeOf(v->engineWidget), work = sizeOf(v->docForm);
        // The view's window is the visible area; the scroll bar holds the
        // page, at least as high as the area.
        EXPECT_EQ(page.width, clip.width);
        EXPECT_EQ(page.height, clip.height);
        EXPECT_EQ(work.width, page.width);
        EXPECT_EQ(work.height, page.height);
        int maximum = 0;
        XtVaGetValues(v->vScrollBar, XmNmaximum, &maximum, nullptr);
        // The scroll range is the laid-out height plus 40, but never less than the visible area.
        // With a clip height of 260, a topic 500 high gives 540, and one 100 high gives 260.
        EXPECT_EQ(maximum, std::max<int>(clip.height, BKLreportElementHeight(v->view, v->startElement, 0) + 40));
        // No horizontal scrolling.
        Widget hsb = nullptr;
        XtVaGetValues(v->displayArea, XmNhorizontalScrollBar, &hsb, nullptr);
        // The scrolled window may have no horizontal bar at all or an unmanaged one; either way
        // none is shown.
        EXPECT_FALSE(hsb != nullptr && XtIsManaged(hsb));
    }
}

TEST_F(HelpWindowTest, NarrowWindowKeepsAPositiveWidth) {
    startServer();
    request("KestrinGuide", "overview");
    ASSERT_EQ(windows().length(), 1u);
    OkHelpView* v = windows()[0];
    XtVaSetValues(v->shell(), XmNwidth, 20, nullptr);
    settle();
    Dimension base = 0;
    XtVaGetValues(v->baseWidget(), XmNwidth, &base, nullptr);
    // Makes sure that the shell really became this narrow; otherwise the checks below would prove
    // nothing.
    ASSERT_LE(base, 30);
    // Called directly, so the width is computed for the narrow window whether or not a resize
    // event has already done it.
    v->checkResize();
    Dimension page = 0;
    XtVaGetValues(v->engineWidget, XmNwidth, &page, nullptr);
    EXPECT_GE(page, 1);
    // Dimension is unsigned 16-bit, so a width computed as -10 would appear as 65526. The lower
    // bound alone would accept that; this upper bound catches it.
    EXPECT_LT(page, 100);
}

}  // namespace
