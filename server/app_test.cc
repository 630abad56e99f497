// The application object in-process: idle time from the resources, the
// idle timer, requests parked during start-up and the restricted instance.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"

using kestrin_test::readFile;
using kestrin_test::writeFile;

namespace {

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        x = std::make_unique<kestrin_test::PrivateXServer>();
        ASSERT_TRUE(x->ok());
        setenv("DISPLAY", x->display().c_str(), 1);
        setenv("KESTRIN_FW_DIALOGS", "ok", 1);
        home = getenv("HOME");
        _bSecure = 0;
        doneInit = 0;
    }
    // A resource file with the idle time, or none.
    void idleMinutes(const char* value) {
        if (value == nullptr) {
            unsetenv("KESTRIN_APP_DEFAULTS");
            return;
        }
        std::string file = home + "/XelHelp";
        writeFile(file, std::string("XelHelp.TimeoutInMin: ") + value + "\n");
        setenv("KESTRIN_APP_DEFAULTS", file.c_str(), 1);
    }
    void makeApp() {
        static char name[] = "kestrin";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        theOkKrApp = new OkKrApp("XelHelp", &argc, argv);
    }
    // Runs the event loop for a moment.
    void settle(unsigned long ms = 200) {
        bool fired = false;
        XtAppAddTimeOut(theOkKrApp->appContext(), ms,
                        [](XtPointer done, XtIntervalId*) { *static_cast<bool*>(done) = true; }, &fired);
        while (!fired) XtAppProcessEvent(theOkKrApp->appContext(), XtIMAll);
    }
    void request(Display* dpy, const std::string& text) {
        kestrin_test::writeRequestProperty(dpy, kestrin_test::selectionOwner(dpy), text.data(), 8,
                                           static_cast<int>(text.size()));
    }

    std::unique_ptr<kestrin_test::PrivateXServer> x;
    std::string home;
};

struct IdleCase {
    const char* name;
    const char* minutes;  // the resource, or null when it is not set
    int ms;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleTimeTest : public AppTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTimeTest, TimerIntervalFromResource) {
    idleMinutes(GetParam().minutes);
    makeApp();
    EXPECT_EQ(theOkKrApp->timer->interval, GetParam().ms);
    EXPECT_EQ(theOkKrApp->timer->timeoutId, 0u);
    EXPECT_NE(theOkKrApp->serverAtom, 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, IdleTimeTest,
                         ::testing::Values(IdleCase{"Unset", nullptr, 600000}, IdleCase{"Two", "2", 120000},
                                           IdleCase{"NotNumeric", "abc", 0},
                                           IdleCase{"TooLarge", "99999999", INT_MAX}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

TEST_F(AppTest, IdleTimerEndsTheServerInOrder) {
    writeFile(home + "/.kestrinrc", "ZOOM=1.25\n");
    idleMinutes("10");
    EXPECT_EXIT(
        {
            makeApp();
            theInitMgr = new OkInitMgr(96, 96);
            theInitMgr->init(home.c_str());
            theInitMgr->zoom = 0.75;
            theOkKrApp->timer->interval = 50;
            theOkKrApp->timer->start();
            theOkKrApp->run();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "#\nZOOM=0.750000\nFIGS_INLINE=1\n");
}

// SIGHUP and SIGQUIT end an idle server in order also when the kernel
// hands them to another thread than the one waiting in the event loop (a
// thread that plays sound, say): the loop wakes for them.  A server that
// missed the signal is ended by the alarm instead.
TEST_F(AppTest, AnExitSignalTakenByAnotherThreadEndsTheIdleServer) {
    idleMinutes("10");
    for (int sig : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                OkRouteExitSignals();
                makeApp();
                theInitMgr = new OkInitMgr(96, 96);
                theInitMgr->init(home.c_str());
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, sig);
                pthread_sigmask(SIG_BLOCK, &only, nullptr);
                std::thread([only, sig] {
                    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
                    usleep(200000);  // the loop waits by now
                    kill(getpid(), sig);
                    for (;;) pause();
                }).detach();
                alarm(5);
                theOkKrApp->run();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(AppTest, StoppedTimerDoesNotFire) {
    idleMinutes("10");
    makeApp();
    OkTimer* timer = theOkKrApp->timer;
    timer->interval = 30;
    timer->start();
    XtIntervalId first = timer->timeoutId;
    EXPECT_NE(first, 0u);
    timer->start();  // armed again, not twice
    timer->stop();
    EXPECT_EQ(timer->timeoutId, 0u);
    settle(300);
    SUCCEED();  // still running
}

TEST_F(AppTest, RequestsDuringStartUpArePendingAndOnlyTheLastIsKept) {
    // The whole run happens in a child process that must end with status 0
    // through the quit request; any other outcome is a failure.
    EXPECT_EXIT(
        {
            makeApp();
            Display* dpy = XOpenDisplay(x->display().c_str());
            if (dpy == nullptr) _exit(2);
            request(dpy, "client=\"first\"");
            settle(100);
            request(dpy, "client=\"second\"");
            settle(100);
            if (strcmp(_pending.data, "client=\"second\"") != 0) _exit(3);
            // After start-up a request goes to the dispatcher, which ends the
            // server for the quit request.
            theInitMgr = new OkInitMgr(96, 96);
            if (!theInitMgr->init(KESTRIN_SAMPLE_LIBRARY)) _exit(4);
            theLibraryMgr = new OkLibraryMgr;
            if (!theLibraryMgr->init(0)) _exit(5);
            doneInit = 1;
            request(dpy, "keyvalue=\"XEL_HELP_SERVER_QUIT\"");
            theOkKrApp->run();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(AppTest, RestrictedInstanceHasNoChannelAndEndsWhenTimerStarts) {
    _bSecure = 1;
    idleMinutes("10");
    makeApp();
    EXPECT_EQ(theOkKrApp->serverAtom, 0u);
    EXPECT_EQ(theOkKrApp->timer->interval, 0);
    Display* dpy = XOpenDisplay(x->display().c_str());
    ASSERT_NE(dpy, nullptr);
    EXPECT_EQ(kestrin_test::selectionOwner(dpy), static_cast<Window>(None));
    XCloseDisplay(dpy);
    EXPECT_EXIT(theOkKrApp->timer->start(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AppTest, VersionDialog) {
    makeApp();
    FwClearTestRecords();
    OkKrApp::versionCB(nullptr, theOkKrApp->baseWidget(), nullptr);
    ASSERT_EQ(FwPostedDialogs().size(), 1u);
    EXPECT_EQ(FwPostedDialogs()[0].kind, "info");
    EXPECT_EQ(FwPostedDialogs()[0].message, std::string(initVersionString()));
    std::string text = initVersionString();
    EXPECT_EQ(text.rfind("kestrin version 2.0.4\n", 0), 0u);
    EXPECT_EQ(std::string(verString()), text.substr(0, text.find("\n\nBuilt on ")) + "\n" + bldString());
    EXPECT_EQ(std::string(bldString()).rfind("Built on ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

}  // namespace
