// Test helper for the print box: one X connection for the program, a System
// V spool tree of fake spooler programs under KESTRIN_SPOOL_ROOT, a
// recording warning and error handler, and event pumping.
#ifndef PRINTING_PRINTBOX_TEST_UTIL_H
#define PRINTING_PRINTBOX_TEST_UTIL_H

// GoogleTest comes before the X headers, whose None and Bool macros it would
// otherwise meet.
#include "printing/spool/fake_spooler.h"

extern "C" {
#include "printing/printbox_private.h"
}

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Lets print box tests run against a live X server while the spooler commands are faked. The
// application context, display and message lists are static and shared by the tests of the
// program, whereas the shell is made anew for each test and destroyed after it. A test typically
// writes its printers first, since a box reads them once at creation, then builds a box or dialog
// under the shell, drives the event loop and inspects fields, list items or recorded messages.
class PrintBoxTest : public FakeSpooler {
protected:
    static inline XtAppContext app = nullptr;
    static inline Display *dpy = nullptr;
    static inline std::vector<std::string> warnings;
    static inline std::vector<std::string> errors;
    Widget shell = nullptr;

    static void warningHandler(String text) { warnings.push_back(text); }
    // Xt's default error handler ends the process. This one returns, so code after an Xt error
    // keeps running and the test can inspect the text.
    static void errorHandler(String text) { errors.push_back(text); }

    static void SetUpTestSuite()
    {
        // The connection outlives a suite, so a later suite reuses it. Without DISPLAY it stays
        // null and the assertion in SetUp fails each test.
        if (dpy != nullptr || std::getenv("DISPLAY") == nullptr)
            return;
        XtToolkitInitialize();
        app = XtCreateApplicationContext();
        int argc = 0;
        dpy = XtOpenDisplay(app, nullptr, "pbtest", "PbTest", nullptr, 0, &argc, nullptr);
        XtAppSetWarningHandler(app, warningHandler);
        XtAppSetErrorHandler(app, errorHandler);
    }

    void SetUp() override
    {
        FakeSpooler::SetUp();
        ASSERT_NE(dpy, nullptr) << "no X server";
        warnings.clear();
        errors.clear();
        sysv_running();
        answer("/usr/bin/lp", "request id is laser-7 (1 file(s))\n");
        Arg args[4];
        // The process id spreads the shells of test programs running at once: x lies in 300..699
        // and y in 200..499. Process 1234 gets x = 300 + 34 = 334 and y = 200 + 176 = 376.
        XtSetArg(args[0], XtNx, 300 + getpid() % 400);
        XtSetArg(args[1], XtNy, 200 + getpid() / 7 % 300);
        XtSetArg(args[2], XtNwidth, 50);
        XtSetArg(args[3], XtNheight, 50);
        shell = XtAppCreateShell("pbtest", "PbTest", applicationShellWidgetClass, dpy, args, 4);
    }

    void TearDown() override
    {
        // Null when SetUp stopped at its display assertion, because TearDown runs even then.
        if (shell != nullptr)
            XtDestroyWidget(shell);
        pump();
        unsetenv("KESTRIN_PRINT_USER");
        FakeSpooler::TearDown();
    }

    // A printer of the spool tree (member and interface files).
    void printer(const std::string &name, const std::string &description,
                 const std::string &device = "/dev/null0")
    {
        write("/var/spool/lp/member/" + name, device + "\n");
        write("/var/spool/lp/interface/" + name,
              "TYPE=PostScript\n" + (description.empty() ? "" : "NAME=\"" + description + "\"\n"));
    }

    void pump(int ms = 0)
    {
        if (dpy == nullptr)
            return;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The body runs at least once, so pump() with 0 ms still drains what is pending, without
        // sleeping.
        do {
            // Waits until the server has handled the requests sent so far, so the events they
            // cause are already queued for the loop below.
            XSync(dpy, False);
            while (XtAppPending(app) != 0)
                XtAppProcessEvent(app, XtIMAll);
            if (ms > 0)
                usleep(5000);
        } while (std::chrono::steady_clock::now() < end);
    }

    bool until(const std::function<bool()> &cond, int seconds = 10)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before the deadline and again after each single event, so a
        // state that holds only briefly between two events is still seen.
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            XSync(dpy, False);
            if (XtAppPending(app) != 0)
                XtAppProcessEvent(app, XtIMAll);
            else
                usleep(5000);
        }
        return true;
    }

    using Res = std::vector<std::pair<const char *, XtArgVal>>;

    static std::vector<Arg> argList(const Res &r)
    {
        std::vector<Arg> args;
        for (auto &p : r) {
            Arg a;
            XtSetArg(a, const_cast<char *>(p.first), p.second);
            args.push_back(a);
        }
        return args;
    }

    Widget dialog(const Res &r = {})
    {
        auto args = argList(r);
        return PuiCreatePrintDialog(shell, const_cast<char *>("printBox"), args.data(),
                                    Cardinal(args.size()));
    }

    Widget box(const Res &r = {})
    {
        auto args = argList(r);
        return PuiCreatePrintBox(shell, const_cast<char *>("printBox"), args.data(),
                                 Cardinal(args.size()));
    }

    static std::string text(Widget field)
    {
        char *t = XmTextFieldGetString(field);
        std::string s = t != nullptr ? t : "";
        // The field hands out a heap copy, which must be released with XtFree.
        XtFree(t);
        return s;
    }

    // The list items as (text, tag) pairs.
    static std::vector<std::pair<std::string, std::string>> items(Widget list)
    {
        XmStringTable table = nullptr;
        int count = 0;
        XtVaGetValues(list, XmNitems, &table, XmNitemCount, &count, nullptr);
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < count; i++) {
            // Each item yields at most one pair, from the first tag that matches. An item with
            // neither tag is skipped, so the result can be shorter than the list.
            for (const char *tag : {"printerCharset", "defPrinterCharset"}) {
                char *t = nullptr;
                if (XmStringGetLtoR(table[i], const_cast<char *>(tag), &t) && t != nullptr) {
                    out.emplace_back(t, tag);
                    XtFree(t);
                    break;
                }
            }
        }
        return out;
    }
};

#endif
