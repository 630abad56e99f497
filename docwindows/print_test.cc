// Printing from the help window: to a fake System V spooler (the print
// box's own route) and to a command of the user's.
#include "docwindows/print_test_fixture.h"

#include <Xm/Label.h>
#include <Xm/LabelG.h>

#include <csignal>

namespace printtest {
namespace {

TEST_F(PrintTest, HelpWindowPrintsThroughTheBoxAndRemovesItsFile) {
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    Widget box = v->print.dialog();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(tmpFiles().size(), 1u);
    EXPECT_EQ(tmpFiles()[0].rfind("kestrin", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat((tmp + "/" + tmpFiles()[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second "print" while the dialog is up does nothing.
    OkHelpView::printCB(nullptr, v, nullptr);
    EXPECT_EQ(v->print.dialog(), box);
    EXPECT_EQ(tmpFiles().size(), 1u);

    XmToggleButtonSetState(workToggle(box, "prnA4"), True, True);
    press(box);
    std::string printed = readFile(root + "/printed");
    EXPECT_EQ(printed.rfind("%!PS", 0), 0u) << printed.substr(0, 80);
    EXPECT_NE(printed.find("%%DocumentMedia: A4"), std::string::npos);
    EXPECT_TRUE(tmpFiles().empty());  // removed after the job report
    EXPECT_EQ(dialogs("info", "printOkMsg"), 1);
    EXPECT_FALSE(v->print.up());
    EXPECT_EQ(v->print.dialog(), nullptr);

    // The paper is set anew by each print; a failed submission keeps the file.
    program("/usr/bin/lp", "echo 'lp: printer is gone' >&2; exit 1");
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    press(v->print.dialog());
    EXPECT_EQ(dialogs("error"), 1);
    ASSERT_EQ(tmpFiles().size(), 1u);
    std::string kept = readFile(tmp + "/" + tmpFiles()[0]);
    EXPECT_EQ(kept.find("%%DocumentMedia: A4"), std::string::npos);
    EXPECT_FALSE(v->print.up());

    // Cancel before printing: the unwritten file goes with the dialog.
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_EQ(tmpFiles().size(), 2u);
    XtCallCallbacks(PuiPrintBoxGetChild(v->print.dialog(), PuiCHILD_CANCEL_BUTTON), XmNactivateCallback, nullptr);
    settle();
    EXPECT_EQ(tmpFiles().size(), 1u);
    EXPECT_FALSE(v->print.up());
}

TEST_F(PrintTest, HelpWindowPipesToACommand) {
    std::string out = dir + "/out.ps";
    struct {
        const char* what;
        std::string command;
        const char* info;   // posted by name, or null
        int error;          // -1: either (the output may fit the pipe)
    } cases[] = {
        {"cat to a file", "|cat > '" + out + "'", "printPipeMsg", 0},
        {"blank command", "   ", nullptr, 1},
        {"failing command", "exit 3", nullptr, 1},
        {"command that reads nothing", "true", nullptr, -1},
    };
    for (auto& c : cases) {
        FwClearTestRecords();
        OkHelpView::printCB(nullptr, v, nullptr);
        ASSERT_TRUE(v->print.up()) << c.what;
        Widget box = v->print.dialog();
        Widget pipe = workToggle(box, "prnPipe");
        ASSERT_NE(pipe, nullptr);
        XmToggleButtonSetState(pipe, True, True);
        Widget text = XtNameToWidget(XtParent(pipe), "text");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(XtIsSensitive(text));
        XmTextFieldSetString(text, const_cast<char*>(c.command.c_str()));
        press(box);
        if (c.info != nullptr) {
            EXPECT_EQ(dialogs("info", c.info), 1) << c.what;
        }
        if (c.error >= 0) {
            EXPECT_EQ(dialogs("error") > 0, c.error == 1) << c.what;
        }
        EXPECT_FALSE(fileExists(root + "/printed")) << c.what;  // nothing submitted
        v->print.cancel();
        settle();
    }
    std::string ps = readFile(out);
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u) << ps.substr(0, 80);
    EXPECT_TRUE(tmpFiles().empty()) << testing::PrintToString(tmpFiles());
}

// The user's command is a program of its own: a pipeline in it that is cut
// short ends quietly (SIGPIPE at its default action), while the server,
// which keeps writing, is not ended by a command that stops reading.
TEST_F(PrintTest, CommandRunsWithSigpipeAtItsDefault) {
    std::string err = dir + "/err";
    std::string sig = dir + "/sig";
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    Widget box = v->print.dialog();
    Widget pipe = workToggle(box, "prnPipe");
    ASSERT_NE(pipe, nullptr);
    XmToggleButtonSetState(pipe, True, True);
    std::string command = "grep SigIgn /proc/self/status > '" + sig + "'; yes 2> '" + err +
                          "' | head -c 1 > /dev/null; cat > /dev/null";
    XmTextFieldSetString(XtNameToWidget(XtParent(pipe), "text"), const_cast<char*>(command.c_str()));
    struct sigaction before = {}, after = {};
    sigaction(SIGPIPE, nullptr, &before);
    press(box);
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(dialogs("info", "printPipeMsg"), 1);
    EXPECT_TRUE(fileExists(err));
    EXPECT_EQ(readFile(err), "");  // not "Broken pipe"
    // SIGPIPE (13) is not among the signals the command ignores.
    std::string line = readFile(sig);
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    EXPECT_EQ(after.sa_handler, before.sa_handler);  // the server's own action is back
    v->print.cancel();
    settle();
}

// A temporary directory whose name has blanks (or a quote, or starts with
// "~") still prints the whole file: lp is handed no pieces of its name.
TEST_F(PrintTest, TemporaryDirectoryWithBlanksStillPrints) {
    program("/usr/bin/lp", "printf '%s\\n' \"$@\" > \"$r/args\"\nfor a; do f=\"$a\"; done\n"
                           "case \"$f\" in -*) cat > \"$r/printed\" ;; *) cp \"$f\" \"$r/printed\" ;; esac\n"
                           "echo 'request id is laser-4 (1 file(s))'");
    for (const char* name : {"/my  print files", "/say \"cheese\""}) {
        tmp = dir + name;
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0) << name;
        setenv("TMPDIR", tmp.c_str(), 1);
        unlink((root + "/printed").c_str());
        FwClearTestRecords();
        OkHelpView::printCB(nullptr, v, nullptr);
        ASSERT_TRUE(v->print.up()) << name;
        ASSERT_EQ(tmpFiles().size(), 1u) << name;
        press(v->print.dialog());
        std::string printed = readFile(root + "/printed");
        EXPECT_EQ(printed.rfind("%!PS", 0), 0u) << name << ": " << printed.substr(0, 80);
        EXPECT_NE(printed.find("%%EOF"), std::string::npos) << name;
        EXPECT_EQ(readFile(root + "/args"), "-dlaser\n-c\n") << name;
        EXPECT_EQ(dialogs("info", "printOkMsg"), 1) << name;
        EXPECT_EQ(dialogs("error"), 0) << name;
        EXPECT_TRUE(tmpFiles().empty()) << name;
        EXPECT_FALSE(v->print.up()) << name;
    }
}

TEST_F(PrintTest, ClosingTheWindowTakesTheDialogDown) {
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    v->close();
    settle();
    EXPECT_EQ(theDocViewMgr->helpViews.length(), 0u);
    EXPECT_TRUE(tmpFiles().empty());
}


// The figures of a topic are printed only with the graphics toggle on.
class FigureTopicPrintTest : public PrintTest {
protected:
    void SetUp() override { start("help_figures"); }
};

TEST_F(FigureTopicPrintTest, GraphicsToggleDecidesTheFigures) {
    std::string out = dir + "/out.ps";
    for (bool graphics : {true, false}) {
        unlink(out.c_str());
        OkHelpView::printCB(nullptr, v, nullptr);
        ASSERT_TRUE(v->print.up());
        Widget box = v->print.dialog();
        Widget toggle = workToggle(box, "prnGrfx");
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(XmToggleButtonGetState(toggle));  // on at first
        XmToggleButtonSetState(toggle, graphics, True);
        Widget pipe = workToggle(box, "prnPipe");
        XmToggleButtonSetState(pipe, True, True);
        XmTextFieldSetString(XtNameToWidget(XtParent(pipe), "text"), const_cast<char*>(("cat > " + out).c_str()));
        press(box);
        std::string ps = readFile(out);
        ASSERT_EQ(ps.rfind("%!PS", 0), 0u) << graphics;
        EXPECT_NE(postScriptText(out).find("Figures, Sound and Movies"), std::string::npos);
        EXPECT_EQ(ps.find(" scale\nnewpath 0 0 moveto") != std::string::npos, graphics) << "graphics " << graphics;
        v->print.cancel();
        settle();
    }
}

// The command row reads as one phrase: the toggle's text, then the field,
// with no word said twice ("Send to Command Command:").
TEST_F(PrintTest, CommandRowSaysCommandOnce) {
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    Widget form = XtNameToWidget(v->print.dialog(), "extra.pipe_form");
    ASSERT_NE(form, nullptr);
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(form, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    std::string row;
    for (Cardinal i = 0; i < n; ++i) {
        if (!XmIsLabel(kids[i]) && !XmIsLabelGadget(kids[i])) continue;  // the field
        XmString label = nullptr;
        XtVaGetValues(kids[i], XmNlabelString, &label, nullptr);
        char* text = nullptr;
        if (label != nullptr && XmStringGetLtoR(label, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) &&
            text != nullptr && text[0] != '\0')
            row += (row.empty() ? "" : " ") + std::string(text);
        XtFree(text);
        XmStringFree(label);
    }
    EXPECT_EQ(row, "Send to Command");
    v->print.cancel();
}

TEST_F(PrintTest, RestrictedInstanceHasNoCommandAndItsHelpRings) {
    _bSecure = 1;
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    Widget box = v->print.dialog();
    Widget form = XtNameToWidget(box, "extra.pipe_form");
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(XtIsManaged(form));
    int bells = FwBellCount();
    XtCallCallbacks(box, PuiNhelpCallback, nullptr);
    EXPECT_EQ(FwBellCount(), bells + 1);
    v->print.cancel();
    _bSecure = 0;
}

// Help asks the help server that owns the selection for the topic on
// printing.
TEST_F(PrintTest, HelpAsksTheSelectionOwnerForThePrintingTopic) {
    kestrin_test::HelpSelectionOwner owner(x->display());
    ASSERT_TRUE(owner.ok());
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    XtCallCallbacks(v->print.dialog(), PuiNhelpCallback, nullptr);
    settle();
    const std::string request = owner.takeRequest();
    EXPECT_NE(request.find("help_printinfo"), std::string::npos) << request;
    v->print.cancel();
}


// A directory where the temporary file cannot be made, and a book whose
// print style sheet is missing: each is reported, and nothing is printed.
class BadSetupPrintTest : public PrintTest {
protected:
    void SetUp() override {
        std::string data = kestrin_test::makeTempDir();
        ASSERT_EQ(system(("cp -r '" + kSamples + "/data/.' '" + data + "' && rm '" + data + "/styles/fulltext.pv'")
                             .c_str()),
                  0);
        start("help_zoom", data);
        dataCopy = data;
    }
    void TearDown() override {
        PrintTest::TearDown();
        if (system(("rm -rf '" + dataCopy + "'").c_str()) != 0) {
        }
    }
    std::string dataCopy;
};

TEST_F(BadSetupPrintTest, MissingTemporaryDirectoryAndStyleSheetAreReported) {
    setenv("TMPDIR", (dir + "/gone").c_str(), 1);
    OkHelpView::printCB(nullptr, v, nullptr);
    EXPECT_FALSE(v->print.up());
    ASSERT_EQ(dialogs("error"), 1);
    EXPECT_NE(FwPostedDialogs().back().text.find(dir + "/gone/kestrin"), std::string::npos)
        << FwPostedDialogs().back().text;

    setenv("TMPDIR", tmp.c_str(), 1);
    FwClearTestRecords();
    std::string out = dir + "/out.ps";
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    Widget pipe = workToggle(v->print.dialog(), "prnPipe");
    XmToggleButtonSetState(pipe, True, True);
    XmTextFieldSetString(XtNameToWidget(XtParent(pipe), "text"), const_cast<char*>(("cat > " + out).c_str()));
    press(v->print.dialog());
    EXPECT_EQ(dialogs("error", "printStyleErr"), 1);
    EXPECT_EQ(dialogs("info", "printPipeMsg"), 0);
    EXPECT_EQ(readFile(out), "");
}

}  // namespace
}  // namespace printtest
