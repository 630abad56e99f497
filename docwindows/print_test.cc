// Printing from the help window and the reveal pop-up: to a fake System V
// spooler (the print box's own route) and to a command of the user's.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include "docwindows/docwindows.h"
#include "docwindows/gloss_view.h"
#include "docwindows/print_job.h"
#include "docwindows/test_server_objects.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"
#include "printing/printbox.h"
#include "server/server_test_harness.h"

using kestrin_test::fileExists;
using kestrin_test::readFile;
using kestrin_test::writeFile;

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        x = std::make_unique<kestrin_test::PrivateXServer>();
        ASSERT_TRUE(x->ok());
        setenv("DISPLAY", x->display().c_str(), 1);
        setenv("KESTRIN_FW_DIALOGS", "record", 1);
        dir = kestrin_test::makeTempDir();
        tmp = dir + "/tmp";
        mkdir(tmp.c_str(), 0755);
        setenv("TMPDIR", tmp.c_str(), 1);
        // A System V spool tree with one printer whose lp keeps a copy of
        // the file it is given.
        root = dir + "/spool";
        program("/usr/bin/lpstat", "echo scheduler is running");
        program("/usr/bin/lp", "for a; do f=\"$a\"; done\ncp \"$f\" \"$r/printed\"\n"
                               "echo 'request id is laser-3 (1 file(s))'");
        if (system(("mkdir -p '" + root + "/var/spool/lp/member' '" + root + "/var/spool/lp/interface'").c_str()) != 0) {
        }
        writeFile(root + "/var/spool/lp/member/laser", "/dev/null0\n");
        writeFile(root + "/var/spool/lp/interface/laser", "TYPE=PostScript\n");
        setenv("KESTRIN_SPOOL_ROOT", root.c_str(), 1);
        _bSecure = 0;
        doneInit = 0;
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, kSamples + "/help", kSamples + "/library",
                                                        kSamples + "/library/XEL_bookshelves/Help_Library",
                                                        kSamples + "/data"));
        docwindows_test::handViewRequest("KestrinGuide", "help_zoom", "kestrin");
        settle();
        ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
        v = theDocViewMgr->helpViews[0];
    }
    void TearDown() override {
        if (theDocViewMgr != nullptr) {
            delete theDocViewMgr;
            theDocViewMgr = nullptr;
        }
        unsetenv("KESTRIN_SPOOL_ROOT");
        unsetenv("TMPDIR");
        if (system(("rm -rf '" + dir + "'").c_str()) != 0) {
        }
    }
    void program(const std::string& rel, const std::string& body) {
        std::string p = root + rel;
        if (system(("mkdir -p '" + p.substr(0, p.rfind('/')) + "'").c_str()) != 0) {
        }
        writeFile(p, "#!/bin/sh\nr='" + root + "'\n" + body + "\n");
        chmod(p.c_str(), 0755);
    }
    void settle(unsigned long ms = 150) { docwindows_test::runEventsFor(ms); }
    int dialogs(const char* kind, const char* message = nullptr) {
        int n = 0;
        for (const FwDialogRecord& r : FwPostedDialogs())
            n += r.kind == kind && (message == nullptr || r.message == message || r.text == message);
        return n;
    }
    std::vector<std::string> tmpFiles() {
        std::vector<std::string> out;
        DIR* d = opendir(tmp.c_str());
        for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;)
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        if (d != nullptr) closedir(d);
        return out;
    }
    // Presses Print the way the button does.
    static void press(Widget box) {
        XmPushButtonCallbackStruct cbs = {};
        cbs.reason = XmCR_ACTIVATE;
        cbs.click_count = 1;
        XtCallCallbacks(PuiPrintBoxGetChild(box, PuiCHILD_PRINT_BUTTON), XmNactivateCallback, &cbs);
        docwindows_test::runEventsFor(100);
    }
    // The work area's toggle of a resource text.
    Widget workToggle(Widget box, const char* resource) {
        Widget extra = XtNameToWidget(box, "extra");
        const char* name = FwGetResource(resource, "print");
        Widget w = extra != nullptr ? XtNameToWidget(extra, name) : nullptr;
        if (w == nullptr && extra != nullptr) {
            Widget pf = XtNameToWidget(extra, "pipe_form");
            if (pf != nullptr) w = XtNameToWidget(pf, name);
        }
        return w;
    }

    std::unique_ptr<kestrin_test::PrivateXServer> x;
    std::string dir, tmp, root;
    OkHelpView* v = nullptr;
};

TEST_F(PrintTest, HelpWindowPrintsThroughTheBoxAndRemovesItsFile) {
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->dialogUp);
    Widget box = v->printDialog;
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(tmpFiles().size(), 1u);
    EXPECT_EQ(tmpFiles()[0].rfind("kestrin", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat((tmp + "/" + tmpFiles()[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second "print" while the dialog is up does nothing.
    OkHelpView::printCB(nullptr, v, nullptr);
    EXPECT_EQ(v->printDialog, box);
    EXPECT_EQ(tmpFiles().size(), 1u);

    XmToggleButtonSetState(workToggle(box, "prnA4"), True, True);
    press(box);
    std::string printed = readFile(root + "/printed");
    EXPECT_EQ(printed.rfind("%!PS", 0), 0u) << printed.substr(0, 80);
    EXPECT_NE(printed.find("%%DocumentMedia: A4"), std::string::npos);
    EXPECT_TRUE(tmpFiles().empty());  // removed after the job report
    EXPECT_EQ(dialogs("info", "printOkMsg"), 1);
    EXPECT_FALSE(v->dialogUp);
    EXPECT_EQ(v->printDialog, nullptr);

    // The paper is set anew by each print; a failed submission keeps the file.
    program("/usr/bin/lp", "echo 'lp: printer is gone' >&2; exit 1");
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->dialogUp);
    press(v->printDialog);
    EXPECT_EQ(dialogs("error"), 1);
    ASSERT_EQ(tmpFiles().size(), 1u);
    std::string kept = readFile(tmp + "/" + tmpFiles()[0]);
    EXPECT_EQ(kept.find("%%DocumentMedia: A4"), std::string::npos);
    EXPECT_FALSE(v->dialogUp);

    // Cancel before printing: the unwritten file goes with the dialog.
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_EQ(tmpFiles().size(), 2u);
    XtCallCallbacks(PuiPrintBoxGetChild(v->printDialog, PuiCHILD_CANCEL_BUTTON), XmNactivateCallback, nullptr);
    settle();
    EXPECT_EQ(tmpFiles().size(), 1u);
    EXPECT_FALSE(v->dialogUp);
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
        ASSERT_TRUE(v->dialogUp) << c.what;
        Widget box = v->printDialog;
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
        if (v->dialogUp) OkHelpView::PrintCancelCB(nullptr, v, nullptr);
        settle();
    }
    std::string ps = readFile(out);
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u) << ps.substr(0, 80);
    EXPECT_TRUE(tmpFiles().empty()) << testing::PrintToString(tmpFiles());
}

TEST_F(PrintTest, ClosingTheWindowTakesTheDialogDown) {
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->dialogUp);
    v->close();
    settle();
    EXPECT_EQ(theDocViewMgr->helpViews.length(), 0u);
    EXPECT_TRUE(tmpFiles().empty());
}

}  // namespace
