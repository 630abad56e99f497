// Printing a figure: an engine graphic through the print context (its
// figure element when it has one), an RGB image file copied unchanged, to
// a command or through the print box to a spooler.
#include "viewers/figure_test_fixture.h"

#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <dirent.h>
#include <sys/wait.h>

#include <vector>

#include "docwindows/print_job.h"
#include "imagefile/imagefile.h"
#include "printing/printbox.h"
#include "server/server_test_harness.h"

namespace figtest {
namespace {

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Opens the file in binary mode so that image bytes compare exactly. A file that cannot be opened
// reads as an empty string.
std::string readFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Each test runs against its own spool tree and temporary directory, which the code under test
// finds through KESTRIN_SPOOL_ROOT and TMPDIR. What reaches a printer ends up in root/printed,
// what goes to a command in a file the test names, and what is left in tmp shows whether the print
// cleaned up after itself.
class FigurePrint : public FigureTest {
protected:
    void SetUp() override {
        // A System V spool tree with one printer whose lp keeps a copy of
        // the file it is given; the figure's temporary files in tmp.
        base = collectionBase() + "/print";
        tmp = base + "/tmp";
        root = base + "/spool";
        // The old tree is removed first, so a file printed by an earlier test cannot satisfy a
        // later one. The paths are quoted for the shell because the base comes from HOME.
        ASSERT_EQ(system(("rm -rf '" + base + "' && mkdir -p '" + tmp + "' '" + root +
                          "/var/spool/lp/member' '" + root + "/var/spool/lp/interface' '" + root + "/usr/bin'")
                             .c_str()),
                  0);
        program("/usr/bin/lpstat", "echo scheduler is running");
        // The loop leaves f at the last argument, so options in front of the file name do not
        // matter. The script copies the file rather than noting its name, since the temporary file
        // is gone once the print is done.
        program("/usr/bin/lp", "for a; do f=\"$a\"; done\ncp \"$f\" \"$r/printed\"\n"
                               "echo 'request id is laser-3 (1 file(s))'");
        writeFile(root + "/var/spool/lp/member/laser", "/dev/null0\n");
        writeFile(root + "/var/spool/lp/interface/laser", "TYPE=PostScript\n");
        // Both variables are set before the base class sets up, so whatever it starts already
        // finds them.
        setenv("KESTRIN_SPOOL_ROOT", root.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        FigureTest::SetUp();
    }
    // The reverse of SetUp: the base class is taken down while the variables still point at this
    // test's directories.
    void TearDown() override {
        FigureTest::TearDown();
        unsetenv("KESTRIN_SPOOL_ROOT");
        unsetenv("TMPDIR");
    }
    static std::string collectionBase() {
        const char* home = std::getenv("HOME");
        return home != nullptr ? home : "/tmp";
    }
    // Both graphics name the same picture file, but g1 sits in a FIGURE with a title and g2 in a
    // plain paragraph. A difference between their prints therefore comes from the enclosing
    // element, not from the picture.
    std::string bookText() override {
        return "<BOOK id=\"fig\"><TITLE>Figures</TITLE>\n<CHAPTER id=\"c1\"><TITLE>One</TITLE>\n"
               "<FIGURE id=\"f1\"><TITLE>Pump assembly seen from above</TITLE>\n"
               "<GRAPHIC id=\"g1\" filename=\"pump.vg\"></GRAPHIC></FIGURE>\n"
               "<PARA>Loose: <GRAPHIC id=\"g2\" filename=\"pump.vg\"></GRAPHIC></PARA>\n"
               "</CHAPTER></BOOK>\n";
    }
    // Every script starts by setting r to the spool root, so a body can write its results there as
    // $r. The mode is set after writing because a script that is not executable could not be run.
    void program(const std::string& rel, const std::string& body) {
        writeFile(root + rel, "#!/bin/sh\nr='" + root + "'\n" + body + "\n");
        chmod((root + rel).c_str(), 0755);
    }
    // Names starting with a dot are skipped, which also drops the entries for the directory itself
    // and its parent. A directory that cannot be opened gives an empty list.
    std::vector<std::string> tmpFiles() {
        std::vector<std::string> out;
        DIR* d = opendir(tmp.c_str());
        for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;)
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        if (d != nullptr) closedir(d);
        return out;
    }
    // Counts the posted dialogs of one kind whose message or text field equals the given string.
    // The tests use it with 1 for shown once and 0 for not shown at all.
    int dialogs(const char* kind, const std::string& text) {
        int n = 0;
        for (const FwDialogRecord& r : FwPostedDialogs()) n += r.kind == kind && (r.message == text || r.text == text);
        return n;
    }
    // With the default type the kind is worked out from the file's first bytes. The settle call
    // lets the new window finish its pending events before the test touches it.
    OkImgView* open(const char* node, const std::string& file, int type = kFigUnknown) {
        OkImgView* img = mgr->createObj(view, nullptr, BKLNODEname2eid(book, node), file.c_str(), "fig", type);
        settle();
        return img;
    }
    // The toggle's widget name is itself the value of the prnPipe resource, so the path is put
    // together at run time instead of being written out.
    Widget pipeToggle(OkImgView* img) {
        const char* name = FwGetResource("prnPipe", "print");
        return XtNameToWidget(img->print.dialog(), (std::string("extra.pipe_form.") + name).c_str());
    }
    // Chooses the command route with the command, and presses Print.
    void printToCommand(OkImgView* img, const std::string& command) {
        OkImgView::printCB(nullptr, img, nullptr);
        // A failed ASSERT leaves only this helper, not the test that called it. The test goes on
        // to its own checks.
        ASSERT_TRUE(img->print.up());
        Widget toggle = pipeToggle(img);
        ASSERT_NE(toggle, nullptr);
        // The last True makes Motif run the value-changed callbacks, as a user's click would.
        // Without it the box would not learn that the command route was chosen.
        XmToggleButtonSetState(toggle, True, True);
        Widget text = XtNameToWidget(XtParent(toggle), "text");
        XmTextFieldSetString(text, const_cast<char*>(command.c_str()));
        press(img->print.dialog());
    }
    // Runs the button's activate callbacks directly, without a pointer event, and then lets the
    // print and its dialogs run their course.
    void press(Widget box) {
        XmPushButtonCallbackStruct cbs = {};
        cbs.reason = XmCR_ACTIVATE;
        cbs.click_count = 1;
        XtCallCallbacks(PuiPrintBoxGetChild(box, PuiCHILD_PRINT_BUTTON), XmNactivateCallback, &cbs);
        settle(100);
    }
    // Writes a small image of 7 by 5 pixels in three channels. The samples run from 0 to 6 * 30 +
    // 4 * 7 + 2 = 210, so each fits in one byte, and they change with column, row and channel.
    std::string rgbFigure(const std::string& name) {
        std::string path = figures + "/" + name;
        _pixImage* pix = pixOpen(path.c_str(), "w", 0x0001u, 3u, 7u, 5u, 3u, 0, "test");
        EXPECT_NE(pix, nullptr);
        std::vector<uint16_t> row(7);
        for (unsigned z = 0; z < 3; ++z)
            for (unsigned y = 0; y < 5; ++y) {
                for (unsigned x = 0; x < 7; ++x) row[x] = static_cast<uint16_t>(x * 30 + y * 7 + z);
                pixWriteRow(pix, row.data(), y, z);
            }
        pixClose(pix);
        return path;
    }

    std::string base, tmp, root;
};

TEST_F(FigurePrint, CommandGetsTheFigureElementTheBareGraphicOrTheImageBytes) {
    figure("pump.vg", vectorPicture(120, 90));
    std::string rgb = rgbFigure("photo.rgb");
    struct Case {
        const char* what;
        const char* node;
        std::string file;
        bool caption;  // the figure's title is printed with it
    } cases[] = {
        {"graphic inside a figure element", "g1", figures + "/pump.vg", true},
        {"graphic on its own", "g2", figures + "/pump.vg", false},
        {"image file", "g2", rgb, false},
    };
    for (const Case& c : cases) {
        // The records are cleared on each turn, so the dialog counts below belong to this case
        // alone.
        FwClearTestRecords();
        OkImgView* img = open(c.node, c.file);
        ASSERT_NE(img, nullptr) << c.what;
        std::string out = base + "/out";
        // Removes the output of the case before, which would otherwise pass for this one's if
        // nothing were printed.
        unlink(out.c_str());
        // A leading bar is not part of the command.
        printToCommand(img, "|cat > '" + out + "'");
        EXPECT_EQ(dialogs("info", "printPipeMsg"), 1) << c.what;
        EXPECT_EQ(posted("error"), "") << c.what;
        EXPECT_FALSE(img->print.up()) << c.what;
        EXPECT_FALSE(fileExists(root + "/printed")) << c.what;  // nothing submitted
        std::string printed = readFileText(out);
        if (c.file == rgb) {
            EXPECT_EQ(printed, readFileText(rgb)) << c.what;
        } else {
            // A search from position 0 that must also match there: the output has to start with
            // the PostScript mark, not just contain it.
            EXPECT_EQ(printed.rfind("%!PS", 0), 0u) << c.what;
            // Checks both ways: the title must be there for g1 and must be missing for g2, where
            // only the picture is printed.
            EXPECT_EQ(kestrin_test::postScriptText(out).find("Pump assembly seen from above") != std::string::npos, c.caption)
                << c.what << ": " << kestrin_test::postScriptText(out);
        }
        // Closing with 1 also deletes the window object, so img must not be used after this.
        img->closeView(1);
        settle();
    }
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(FigurePrint, PrinterGetsTheImageAndTheTemporaryFileGoes) {
    std::string rgb = rgbFigure("photo.rgb");
    OkImgView* img = open("g2", rgb);
    ASSERT_NE(img, nullptr);
    OkImgView::printCB(nullptr, img, nullptr);
    ASSERT_TRUE(img->print.up());
    Widget box = img->print.dialog();
    // The temporary file exists as soon as the dialog is up, before Print is pressed. Its name
    // begins with the prefix that printCB puts in the setup.
    ASSERT_EQ(tmpFiles().size(), 1u);
    EXPECT_EQ(tmpFiles()[0].rfind("Vistrel", 0), 0u);
    // "print" again while the dialog is up does nothing.
    OkImgView::printCB(nullptr, img, nullptr);
    EXPECT_EQ(img->print.dialog(), box);
    EXPECT_EQ(tmpFiles().size(), 1u);

    press(box);
    EXPECT_EQ(readFileText(root + "/printed"), readFileText(rgb));
    EXPECT_EQ(dialogs("info", "printOkMsg"), 1);
    EXPECT_TRUE(tmpFiles().empty());
    EXPECT_FALSE(img->print.up());

    // Closing the window with the dialog up leaves neither dialog nor file.
    OkImgView::printCB(nullptr, img, nullptr);
    ASSERT_TRUE(img->print.up());
    EXPECT_EQ(tmpFiles().size(), 1u);
    // closeView cancels the print before it takes anything else down, and that removes both the
    // dialog and its file.
    img->closeView(1);
    settle();
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(FigurePrint, ImageThatVanishedIsAPrintError) {
    std::string rgb = rgbFigure("photo.rgb");
    OkImgView* img = open("g2", rgb);
    ASSERT_NE(img, nullptr);
    // The file goes only after the window has opened, so the figure itself is fine and it is the
    // open in copyImageFile that fails.
    unlink(rgb.c_str());
    std::string out = base + "/out";
    printToCommand(img, "cat > '" + out + "'");
    EXPECT_EQ(posted("error"), resource("printGrfxErr"));
    EXPECT_EQ(dialogs("info", "printPipeMsg"), 0);
    img->closeView(1);
}

// An engine that refuses to print the graphic leaves a failed print, not
// "printOkMsg" over an empty job.
TEST_F(FigurePrint, RefusedPrintControlIsAPrintError) {
    figure("pump.vg", vectorPicture(120, 90));
    OkImgView* img = open("g1", figures + "/pump.vg");
    ASSERT_NE(img, nullptr);
    // Set only once the window is open, so the refusal meets the print and not the display of the
    // figure. renderGraphic then sees a nonzero result and fails the job before any page is made.
    setenv("KESTRIN_ENGINE_REFUSE", "BKLprintControl", 1);
    OkImgView::printCB(nullptr, img, nullptr);
    ASSERT_TRUE(img->print.up());
    press(img->print.dialog());
    // Taken back before the checks, so that the refusal does not carry over into later tests.
    unsetenv("KESTRIN_ENGINE_REFUSE");
    EXPECT_EQ(posted("error"), resource("printGrfxErr"));
    EXPECT_EQ(dialogs("info", "printOkMsg"), 0);
    EXPECT_FALSE(img->print.up());
    img->closeView(1);
    settle();
}

TEST_F(FigurePrint, CommandToggleWithoutPrintersEnablesPrint) {
    // Without the member directory the spool tree has no printer, so only the command route can
    // make Print available.
    ASSERT_EQ(system(("rm -rf '" + root + "/var/spool/lp/member'").c_str()), 0);
    OkImgView* img = open("g2", rgbFigure("photo.rgb"));
    ASSERT_NE(img, nullptr);
    OkImgView::printCB(nullptr, img, nullptr);
    ASSERT_TRUE(img->print.up());
    settle();
    Widget print = PuiPrintBoxGetChild(img->print.dialog(), PuiCHILD_PRINT_BUTTON);
    Widget toggle = pipeToggle(img);
    ASSERT_NE(toggle, nullptr);
    Widget text = XtNameToWidget(XtParent(toggle), "text");
    EXPECT_FALSE(XtIsSensitive(text));
    XmToggleButtonSetState(toggle, True, True);
    EXPECT_TRUE(XtIsSensitive(print));
    EXPECT_TRUE(XtIsSensitive(text));
    XmTextFieldSetString(text, const_cast<char*>("lp"));
    // Switching the command route off again must undo both effects: with no printer left to fall
    // back on, Print is disabled along with the text field.
    XmToggleButtonSetState(toggle, False, True);
    EXPECT_FALSE(XtIsSensitive(print));
    EXPECT_FALSE(XtIsSensitive(text));
    char* left = XmTextFieldGetString(text);
    // The typed command does not survive the switch; a single blank is left in the field.
    EXPECT_STREQ(left, " ");
    // XmTextFieldGetString returns an allocated copy that the caller has to free.
    XtFree(left);
    img->closeView(1);
}

// The box's Help asks the help server for the topic the "printHelp"
// resource names, and for the figure window's own topic when it is empty.
TEST_F(FigurePrint, HelpAsksForTheResourceTopicElseTheFigureWindowsOwn) {
    kestrin_test::HelpSelectionOwner owner(DisplayString(display));
    ASSERT_TRUE(owner.ok());
    XrmDatabase db = XtDatabase(display);
    const char* set = FwGetResource("printHelp", "print");
    // Copied before the loop overwrites the resource, so that the last step can put the value
    // back. A resource that was not set is put back as empty.
    const std::string kept = set != nullptr ? set : "";
    const struct {
        const char* resource;
        const char* topic;
    } cases[] = {{"figure_printing", "figure_printing"}, {"", "vsrhelp_printinfo"}};
    OkImgView* img = open("g2", rgbFigure("photo.rgb"));
    ASSERT_NE(img, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        // printCB works out the help topic each time it opens the box, so the resource has to be
        // changed before that call.
        XrmPutStringResource(&db, "XelHelp.print.printHelp", c.resource);
        OkImgView::printCB(nullptr, img, nullptr);
        ASSERT_TRUE(img->print.up());
        XtCallCallbacks(img->print.dialog(), PuiNhelpCallback, nullptr);
        settle();
        const std::string request = owner.takeRequest();
        EXPECT_NE(request.find(c.topic), std::string::npos) << request;
        // The box must come down before the next turn, because printCB does nothing while a dialog
        // is still up.
        img->print.cancel();
        settle();
    }
    XrmPutStringResource(&db, "XelHelp.print.printHelp", kept.c_str());
    img->closeView(1);
    settle();
}

}  // namespace
}  // namespace figtest
