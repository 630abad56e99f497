// Printer option panels: shell-script panels and an xmessage window, alone
// and from the print box.
#include "printing/printbox_test_util.h"

#include <Xm/Form.h>

#include <csignal>

namespace {

// Collects what panelCB is told. The reasons are kept in order of arrival; the other members are
// filled only by the callback whose reason carries that value.
struct PanelLog {
    std::vector<int> reasons;
    std::vector<std::string> options;
    std::vector<int> errors;
    Window window = 0;
};

// One function serves all four callback slots, so the reason in the struct tells the calls apart.
// The option text is copied into a std::string, so the log does not depend on how long the caller
// keeps it.
void panelCB(PuiOptionPanel *, XtPointer client, PuiOptionPanelCallbackStruct *cbs)
{
    auto *log = static_cast<PanelLog *>(client);
    log->reasons.push_back(cbs->reason);
    if (cbs->reason == 3)
        log->options.push_back(cbs->options);
    if (cbs->reason == 1)
        log->errors.push_back(cbs->error_code);
    if (cbs->reason == 2)
        log->window = cbs->window;
}

class Panels : public PrintBoxTest {
protected:
    Widget form = nullptr;
    PanelLog log;

    void SetUp() override
    {
        PrintBoxTest::SetUp();
        form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr);
        // The form is already managed here, so it is realized along with the shell and has a
        // window before a test creates a panel under it.
        XtRealizeWidget(shell);
    }

    // The panel program of printer <name>: a shell script.
    void panelScript(const std::string &name, const std::string &body)
    {
        // The script runs as a separate process, so the test's root directory is written into it
        // as $r; the bodies use that to leave files the test can read back.
        write("/var/spool/lp/gui_interface/ELF/" + name + ".gui",
              "#!/bin/sh\nr=\"" + root + "\"\n" + body + "\n", 0755);
    }

    PuiOptionPanel *create(const std::string &name)
    {
        PuiOptionPanel *p = _PuiOptionPanelCreate(form, name.c_str(), True);
        // Creation may fail, so the null pointer is handed back for the test to judge.
        if (p != nullptr)
            for (int slot = 0; slot < 4; slot++)
                _PuiOptionPanelSetCallback(p, slot, panelCB, &log);
        return p;
    }

    // Waits until the newest reason is 4, the exit callback, so everything reported before it is
    // already in the log.
    bool exited() { return until([&] { return !log.reasons.empty() && log.reasons.back() == 4; }); }
};

TEST(PanelNames, NamesThatCannotBecomePaths)
{
    // A dot inside a name is fine, but "." and ".." are directories and a slash would add a path
    // level. A percent sign would be taken as a substitution in the resource search path, which
    // ends in "%N".
    struct {
        const char *name;
        bool ok;
    } cases[] = {{"laser", true}, {"laser-2.x", true}, {"", false}, {".", false},
                 {"..", false},   {"a/b", false},      {"a%N", false}, {nullptr, false}};
    for (auto &c : cases)
        EXPECT_EQ(_PuiPanelNameOk(c.name) != 0, c.ok) << (c.name ? c.name : "(null)");
}

TEST_F(Panels, ShellScriptPanelsReportTheirFirstLine)
{
    // The script takes the printer name from its own file name; the box's
    // arguments come after it.
    panelScript("pan1", "n=$(basename \"$0\" .gui)\n"
                        "printf '%s\\n' \"$n\" \"$1\" \"$2\" \"$3\" \"$XUSERFILESEARCHPATH\" > \"$r/pan1.args\"\n"
                        "if (: </dev/tty) 2>/dev/null; then echo ctty; fi > \"$r/pan1.tty\"\n"
                        "printf 'a b\\nc'\n");
    panelScript("quiet", "exit 0");
    panelScript("broken", "");
    // Replaces the script just written. The file stays executable, so creating the panel succeeds
    // and the failure shows only when the program is started.
    write("/var/spool/lp/gui_interface/ELF/broken.gui", "#!/nonexistent/interpreter\n", 0755);
    // Without execute permission the file does not count as a panel: Exists says no and Create
    // returns null.
    write("/var/spool/lp/gui_interface/ELF/noexec.gui", "#!/bin/sh\n", 0644);

    EXPECT_TRUE(_PuiOptionPanelExists("pan1"));
    EXPECT_FALSE(_PuiOptionPanelExists("noexec"));
    EXPECT_FALSE(_PuiOptionPanelExists("missing"));
    EXPECT_EQ(_PuiOptionPanelCreate(form, "noexec", True), nullptr);

    PuiOptionPanel *p = create("pan1");
    ASSERT_NE(p, nullptr);
    PuiOptionPanelInfo info = {};
    info.user = const_cast<char *>("someone");
    info.files = const_cast<char *>("a.ps b.ps");
    info.options = nullptr;
    _PuiOptionPanelExec(p, &info);
    ASSERT_TRUE(exited());
    // The script prints "a b", a newline and "c"; the first line alone is reported, in a single
    // options callback followed by the exit callback.
    EXPECT_EQ(log.options, std::vector<std::string>{"a b"});
    EXPECT_EQ(log.reasons, (std::vector<int>{3, 4}));
    // The empty line is the third argument: null options still reach the script as an empty
    // string, so the argument positions do not shift.
    std::string want = "pan1\nsomeone\na.ps b.ps\n\n" + root + "/var/spool/lp/app-defaults/pan1/%N";
    // Only the beginning is compared, so the search path may go on after this entry.
    EXPECT_EQ(read("/pan1.args").substr(0, want.size()), want);
    EXPECT_EQ(read("/pan1.tty"), "ctty\n"); // the terminal is its controlling one
    EXPECT_FALSE(_PuiOptionPanelAlive(p));
    _PuiOptionPanelDestroy(p);

    // No output, or a program that cannot run: only the exit callback.
    for (const char *name : {"quiet", "broken"}) {
        // A fresh log is needed for each panel; the 4 left by the previous one would satisfy
        // exited() at once.
        log = PanelLog();
        p = create(name);
        ASSERT_NE(p, nullptr) << name;
        _PuiOptionPanelExec(p, nullptr);
        ASSERT_TRUE(exited()) << name;
        EXPECT_EQ(log.reasons, std::vector<int>{4}) << name;
        _PuiOptionPanelDestroy(p);
    }
}

TEST_F(Panels, XmessageWindowIsTrackedRaisedAndTerminated)
{
    if (system("command -v xmessage >/dev/null") != 0)
        GTEST_SKIP() << "xmessage is not installed";
    // With exec, xmessage takes over the shell's process, so the panel's pid is the window's owner
    // and a signal reaches it directly. The -name option supplies the class hint name checked
    // below, and the timeout ends the window even if the test stops early.
    panelScript("xpan", "exec xmessage -name \"$(basename \"$0\" .gui)\" -timeout 30 option panel");
    PuiOptionPanel *p = create("xpan");
    ASSERT_NE(p, nullptr);
    _PuiOptionPanelExec(p, nullptr);
    ASSERT_TRUE(until([&] { return log.window != 0; }));
    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(dpy, log.window, &hint));
    EXPECT_STREQ(hint.res_name, "xpan");
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_TRUE(_PuiOptionPanelAlive(p));
    pid_t pid = p->pid;

    // A second Exec raises the running panel and starts nothing new.
    Window first = log.window;
    // Cleared so that the comparison proves the second Exec reported the window again, and did so
    // before returning.
    log.window = 0;
    _PuiOptionPanelExec(p, nullptr);
    EXPECT_EQ(log.window, first);
    EXPECT_EQ(p->pid, pid);

    // Kill with notification: SIGTERM, then the exit callback.
    log.reasons.clear();
    _PuiOptionPanelKill(p, True);
    // Checked without waiting: the callback has to come before Kill returns.
    EXPECT_EQ(log.reasons, std::vector<int>{4});
    EXPECT_FALSE(_PuiOptionPanelAlive(p));
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child exists
    // until it has been waited for, so this also requires that the panel was reaped.
    EXPECT_TRUE(until([&] { return kill(pid, 0) != 0; }));
    _PuiOptionPanelDestroy(p);
}

TEST_F(Panels, TheBoxRunsPanelsAndEndsThemOnAnotherSelection)
{
    sysv_running();
    // The list positions used below follow the names, not this order: "a%b" is 1, "pan1" is 2 and
    // "slow" is 3.
    printer("pan1", "with a panel");
    printer("slow", "panel that stays");
    printer("a%b", "odd name");
    panelScript("pan1", "echo 'duplex=on\nignored'");
    // Closing its terminal also hangs the panel up: it notes that and waits
    // for the termination signal.
    panelScript("slow", "trap 'echo hup >> \"$r/slow.hup\"' HUP\n"
                        "trap 'echo term > \"$r/slow.term\"; exit 0' TERM\n"
                        "echo started > \"$r/slow.started\"\n"
                        "while :; do sleep 0.05; done");
    // The program exists and is executable, so if the button is insensitive the reason must be the
    // name.
    write("/var/spool/lp/gui_interface/ELF/a%b.gui", "#!/bin/sh\necho bad\n", 0755);

    Widget b = box({{PuiNprinter, (XtArgVal) "pan1"}});
    PuiPrintBoxPart *p = PB(b);
    Widget more = PuiPrintBoxGetChild(b, PuiCHILD_OPTIONS_BUTTON);
    EXPECT_TRUE(XtIsSensitive(more));
    XtCallCallbacks(more, XmNactivateCallback, nullptr);
    Boolean editable = True;
    XtVaGetValues(p->spec_text, XmNeditable, &editable, nullptr);
    EXPECT_FALSE(editable); // until the panel ends
    ASSERT_TRUE(until([&] { return text(p->spec_text) == "duplex=on"; }));
    // Waited for separately, because the text and the end of the panel are two different events.
    ASSERT_TRUE(until([&] {
        XtVaGetValues(p->spec_text, XmNeditable, &editable, nullptr);
        return editable != 0;
    }));
    char *opts = nullptr;
    XtVaGetValues(b, PuiNprinterOptions, &opts, nullptr);
    EXPECT_STREQ(opts, "duplex=on");
    XtFree(opts);

    // A printer whose name cannot become a path is listed without a panel.
    XmListCallbackStruct lcs = {};
    // The callbacks are called directly with a hand-made struct instead of a click. List positions
    // count from 1, while the box's panels array counts from 0.
    lcs.reason = XmCR_BROWSE_SELECT;
    lcs.item_position = 1; // "a%b"
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    EXPECT_FALSE(XtIsSensitive(more));
    EXPECT_EQ(p->panels[0], nullptr);

    // A panel that stays is ended by another selection.
    lcs.item_position = 3; // "slow"
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    ASSERT_TRUE(XtIsSensitive(more));
    XtCallCallbacks(more, XmNactivateCallback, nullptr);
    // The script writes this file after setting both traps, so the signal sent by the next
    // selection cannot arrive before the script is ready to record it.
    ASSERT_TRUE(until([&] { return called("slow.started") || access(path("/slow.started").c_str(), F_OK) == 0; }));
    lcs.item_position = 2; // "pan1"
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    EXPECT_TRUE(until([&] { return read("/slow.term") == "term\n"; }));
    XtVaGetValues(p->spec_text, XmNeditable, &editable, nullptr);
    EXPECT_TRUE(editable);

    // Destroying the box ends a running panel.
    std::filesystem::remove(path("/slow.term"));
    std::filesystem::remove(path("/slow.started"));
    lcs.item_position = 3;
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    XtCallCallbacks(more, XmNactivateCallback, nullptr);
    ASSERT_TRUE(until([&] { return access(path("/slow.started").c_str(), F_OK) == 0; }));
    XtDestroyWidget(b);
    // The box and its part are gone by now, so the file written by the script is the evidence that
    // it was terminated.
    EXPECT_TRUE(until([&] { return read("/slow.term") == "term\n"; }));
}

} // namespace
