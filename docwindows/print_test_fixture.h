// Set-up shared by the print tests of the help window: a private X server,
// the server objects on the sample library, one help window, and a spool
// tree and temporary directory of the test's own.
#ifndef DOCWINDOWS_PRINT_TEST_FIXTURE_H
#define DOCWINDOWS_PRINT_TEST_FIXTURE_H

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

namespace printtest {

using kestrin_test::fileExists;
using kestrin_test::postScriptText;
using kestrin_test::readFile;
using kestrin_test::writeFile;

inline const std::string kSamples = KESTRIN_SAMPLES_DIR;

// A private X server, the server objects on the sample library and one help
// window; print files go to tmp, and a System V spool tree under root has
// one printer whose lp keeps a copy of what it is given in root/printed.
class PrintTest : public docwindows_test::ServerObjectsTest {
protected:
    void SetUp() override { start("help_zoom"); }
    // Opens the topic of helpId; the engine's data (style sheets) come from
    // dataDir, or from the sample library's when it is empty.
    void start(const char* helpId, std::string dataDir = "") {
        ServerObjectsTest::SetUp();
        if (HasFatalFailure()) return;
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
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, kSamples + "/help", kSamples + "/library",
                                                        kSamples + "/library/XEL_bookshelves/Help_Library",
                                                        dataDir.empty() ? kSamples + "/data" : dataDir));
        docwindows_test::handViewRequest("KestrinGuide", helpId, "kestrin");
        settle();
        ASSERT_EQ(theDocViewMgr->helpViews.length(), 1u);
        v = theDocViewMgr->helpViews[0];
    }
    void TearDown() override {
        unsetenv("KESTRIN_SPOOL_ROOT");
        unsetenv("TMPDIR");
        ServerObjectsTest::TearDown();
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

    std::string tmp, root;
    OkHelpView* v = nullptr;
};

}  // namespace printtest

#endif
