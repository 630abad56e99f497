// helplaunch against a real help server on an X server of its own.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "server/server_test_harness.h"

using kestrin_test::Child;
using kestrin_test::PrivateXServer;

namespace {

// Runs the helplaunch program as a child process, first without a usable display and then beside a
// real help server on a private X server. The limit in kWait applies to each wait, so a hanging
// process fails the test.
const double kWait = 30;

TEST(Helplaunch, WithoutDisplayEndsSilently) {
    // An unset DISPLAY and one that names no running server both make XOpenDisplay return null, on
    // which the launcher ends with 0.
    for (const char* display : {kestrin_test::kUnset, ":999.0"}) {
        Child launcher(HELPLAUNCH_BINARY, {"ignored", "arguments"}, {{"DISPLAY", display}});
        EXPECT_EQ(launcher.wait(kWait), 0) << display;
        EXPECT_EQ(launcher.out(), "");
        EXPECT_EQ(launcher.err(), "");
    }
}

TEST(Helplaunch, AsksTheRunningServerForTheDesktopIndex) {
    PrivateXServer x;
    ASSERT_TRUE(x.ok());
    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    std::string lib = KESTRIN_SAMPLE_LIBRARY;
    // Server and launcher get the same environment, so that both use the private display.
    std::map<std::string, std::string> env = {{"DISPLAY", x.display()}, {"KESTRIN_FW_DIALOGS", "ok"}};

    {
        Child server(KESTRIN_BINARY, {"-f", "-debug", "-l", lib}, env);
        // The launcher may start only when the server owns its selection; before that there would
        // be nobody to take the request.
        ASSERT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, kWait)) << server.err();
        Child launcher(HELPLAUNCH_BINARY, {}, env);
        EXPECT_EQ(launcher.wait(kWait), 0);
        EXPECT_EQ(launcher.out(), "");
        ASSERT_TRUE(server.waitForOutput("Vuzirivured", kWait));
        std::string out = server.out();
        EXPECT_NE(out.find("client=\"Vuzirivured\""), std::string::npos) << out;
        EXPECT_TRUE(out.find("command=\"index\"") != std::string::npos ||
                    out.find("command=\"list\"") != std::string::npos)
            << out;
        server.signal(SIGHUP);
        EXPECT_EQ(server.wait(kWait), 0);
    }
    XCloseDisplay(dpy);
}

}  // namespace
