// The print box under the shared X server, against System V spool trees of
// fake spooler programs.
#include "printing/printbox_test_util.h"

#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/SelectioB.h>
#include <X11/extensions/XRes.h>

#include <sys/stat.h>

namespace {

// One callback as it looked when it came. The printer name is copied into a string, so a test can
// read it after the box is gone; a null name is stored as an empty one.
struct Call {
    int reason;
    std::string printer;
    int position;
    int error;
    bool lp_ran;      // the fake lp had run when the callback came
    bool managed;     // the box was managed then
};

// Keeps the calls in the order they came. Its address is the client data of the callbacks, so it
// has to outlive the boxes that report to it.
struct Recorder {
    std::vector<Call> calls;
    FakeSpooler *spool = nullptr;
    const FakeSpooler *fs() const { return spool; }
};

Recorder *rec = nullptr;
bool lpRan();

// Takes lp_ran and managed inside the callback. The two flags therefore tell whether the box
// called back before or after it ran lp and before or after it popped down, which a look at the
// end of the test could not show.
void record(Widget w, XtPointer client, XtPointer call)
{
    auto *r = static_cast<Recorder *>(client);
    auto *cbs = static_cast<PuiPrintBoxCallbackStruct *>(call);
    r->calls.push_back({cbs->reason, cbs->printer_name ? cbs->printer_name : "", cbs->item_position,
                        cbs->error_code, lpRan(), XtIsManaged(w) != 0});
}

std::string lpArgsFile;
// The existence of args.lp is the sign that the fake lp ran. The path is empty until SetUp fills
// it, and then the answer is no.
bool lpRan() { return !lpArgsFile.empty() && access(lpArgsFile.c_str(), F_OK) == 0; }

class PrintBox : public PrintBoxTest {
protected:
    // The test framework makes a new fixture object for each test, so the record starts empty
    // every time.
    Recorder r;

    void SetUp() override
    {
        PrintBoxTest::SetUp();
        rec = &r;
        lpArgsFile = path("/args.lp");
    }

    // Adds the recorder to a box that already exists. Calls made while the box was being created,
    // such as the one for the initial selection, are therefore not recorded; a test that wants
    // those passes a callback list at creation.
    void listen(Widget b)
    {
        for (const char *cb : {PuiNprintCallback, PuiNuser1Callback, PuiNcancelCallback, PuiNhelpCallback,
                               PuiNjobInfoCallback, PuiNprinterSelectCallback, PuiNerrorCallback,
                               PuiNprinterActionCallback, PuiNsaveCallback, PuiNoptionErrorCallback})
            XtAddCallback(b, const_cast<char *>(cb), record, &r);
    }

    std::vector<int> reasons() const
    {
        std::vector<int> out;
        for (auto &c : r.calls)
            out.push_back(c.reason);
        return out;
    }

    // Gives four entries, not three, since the class group is listed as well. They come sorted by
    // name: averyveryverylongname at position 1, beta at 2, group at 3 and laser, the default, at
    // 4. Several tests rely on these positions.
    void threePrinters()
    {
        printer("laser", "Laser in room 3");
        printer("averyveryverylongname", "Long");
        printer("beta", "");
        write("/var/spool/lp/class/group", "laser\n");
        write("/var/spool/lp/default", "laser\n");
    }

    // Runs the activate callbacks directly, without an X event. Sensitivity is not looked at on
    // this way, so a test of a greyed button has to ask XtIsSensitive.
    static void press(Widget button)
    {
        XmPushButtonCallbackStruct cbs = {};
        cbs.reason = XmCR_ACTIVATE;
        cbs.click_count = 1;
        XtCallCallbacks(button, XmNactivateCallback, &cbs);
    }
};

TEST(PrintBoxColumn, DefaultPrinterColumnIsClamped)
{
    // The column is 18 * w1 / w2, rounded and kept within 15 and 983. For 7 and 8 that is 15.75,
    // so 16; for 1000 and 1 it is 18000, so 983. A width of 0 gives the plain 18.
    struct {
        int w1, w2, col;
    } cases[] = {
        {9, 9, 18},   {10, 6, 30},  {6, 10, 15}, // round(10.8) = 11 would overwrite the name
        {7, 8, 16},   {1000, 1, 983}, {0, 7, 18},
    };
    for (auto &c : cases)
        EXPECT_EQ(_PuiDefaultColumn(c.w1, c.w2), c.col) << c.w1 << "/" << c.w2;

    // Both texts are too long on purpose. The name is cut to 14 characters and a blank, which is
    // why 15 is the lowest column, and the description is cut to 40. At the highest column that
    // makes 983 + 40 = 1023 characters.
    SLPrinterEntry e = {};
    e.name = const_cast<char *>("averyveryverylongname");
    e.description = const_cast<char *>("0123456789012345678901234567890123456789TOO LONG");
    char *item = _PuiItemText(&e, 983);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item, 15), "averyveryveryl ");
    EXPECT_EQ(std::string(item + 983), "0123456789012345678901234567890123456789");
    EXPECT_EQ(strlen(item), 1023u); // the terminator stays inside the 1024 bytes
    free(item);
}

TEST_F(PrintBox, ListsPrintersWithTagsAndColumns)
{
    threePrinters();
    Widget b = box();
    PuiPrintBoxPart *p = PB(b);
    auto got = items(p->printer_list_w);
    std::string pad(18, ' ');
    // Builds the expected text: the name filled with blanks up to the column, then the
    // description. The long name is passed already cut, because resize would keep more of it than
    // the box does.
    auto item = [](std::string name, const std::string &desc, size_t col) {
        name.resize(col, ' ');
        return name + desc;
    };
    // The fallback descriptions show here: beta has an empty one and is listed as PostScript, and
    // the class is listed as Printer Class. The second member is the font tag, which sets the
    // default printer apart from the others.
    std::vector<std::pair<std::string, std::string>> want = {
        {item("averyveryveryl", "Long", 18), "printerCharset"},
        {item("beta", "PostScript", 18), "printerCharset"},
        {item("group", "Printer Class", 18), "printerCharset"},
        {item("laser", "Laser in room 3", 18), "defPrinterCharset"}, // equal space widths
    };
    EXPECT_EQ(got, want);
    char *def = nullptr;
    int num = 0;
    XtVaGetValues(b, PuiNdefPrinter, &def, PuiNnumPrinters, &num, nullptr);
    EXPECT_STREQ(def, "laser");
    EXPECT_EQ(num, 4);
    XtDestroyWidget(b);

    // Fonts with different space widths move the default printer's column.
    struct {
        const char *font, *deffont;
        size_t col;
    } fonts[] = {
        {"-misc-fixed-medium-r-normal--20-*-*-*-*-*-*-*", "6x13", 30}, // 18 * 10 / 6
        {"6x13", "-misc-fixed-medium-r-normal--20-*-*-*-*-*-*-*", 15},  // 10.8, clamped
        {"no-such-font-anywhere", "no-such-font-either", 18},           // both "fixed"
    };
    for (auto &f : fonts) {
        // String values go through the font converter when given as typed args.
        Widget b3 = XtVaCreateWidget("printBox", puiPrintBoxWidgetClass, shell, XtVaTypedArg,
                                     PuiNprinterFont, XtRString, f.font, strlen(f.font) + 1,
                                     XtVaTypedArg, PuiNdefaultPrinterFont, XtRString, f.deffont,
                                     strlen(f.deffont) + 1, nullptr);
        ASSERT_NE(PB(b3)->printer_font, nullptr);
        ASSERT_NE(PB(b3)->default_printer_font, nullptr);
        auto it = items(PB(b3)->printer_list_w);
        // Entry 3 is laser, the default, and its column follows the ratio of the two space widths.
        // Entry 0 is printed in the ordinary font and stays at 18 whatever the default's font is.
        ASSERT_EQ(it.size(), 4u);
        EXPECT_EQ(it[3].first, item("laser", "Laser in room 3", f.col)) << f.font;
        EXPECT_EQ(it[0].first, item("averyveryveryl", "Long", 18)) << f.font;
        XtDestroyWidget(b3);
    }
    warnings.clear(); // the missing fonts' conversion warnings
}

// The fonts the X server holds for this program's connection.
static int serverFonts(Display *d, XID ours)
{
    // Font loads and frees may still wait in the output buffer; the sync makes the server carry
    // them out before it is asked to count.
    XSync(d, False);
    int n = 0, fonts = 0;
    XResType *types = nullptr;
    // A failed query gives -1, which differs from the 0 for a connection without fonts, so the
    // caller can tell the two apart.
    if (!XResQueryClientResources(d, ours, &n, &types))
        return -1;
    // The extension names resource types by atoms, so the entry for fonts is found by comparing
    // atoms.
    Atom font = XInternAtom(d, "FONT", False);
    for (int i = 0; i < n; i++)
        if (types[i].resource_type == font)
            fonts = int(types[i].count);
    XFree(types);
    return fonts;
}

// A box given no printer fonts loads the fixed font for each; a closed box
// gives back every font it loaded, however many boxes come and go.
TEST_F(PrintBox, AClosedBoxGivesBackTheFontsItLoaded)
{
    threePrinters();
    int event = 0, error = 0;
    ASSERT_TRUE(XResQueryExtension(dpy, &event, &error));
    // The query finds a client by an id that belongs to it, and this pixmap serves as that id. It
    // lives until the end of the test and does not disturb the count, which looks at fonts alone.
    Pixmap ours = XCreatePixmap(dpy, DefaultRootWindow(dpy), 1, 1, 1);
    // The first box of the program fills what Xt and Motif keep for the
    // display (converted fonts, the list's font).
    XtDestroyWidget(dialog());
    pump();
    const int before = serverFonts(dpy, ours);
    // Stops here if the query failed, since a -1 as the starting count would make the comparisons
    // below meaningless.
    ASSERT_GE(before, 0);
    for (int round = 0; round < 3; round++) {
        // Null fonts make the box load one for each of the two resources, hence before + 2 while
        // it is open. Three rounds would show a font left behind by each box as a growing count.
        Widget b = dialog({{PuiNprinterFont, 0}, {PuiNdefaultPrinterFont, 0}});
        ASSERT_NE(PB(b)->printer_font, nullptr);
        ASSERT_NE(PB(b)->default_printer_font, nullptr);
        EXPECT_EQ(serverFonts(dpy, ours), before + 2) << "round " << round;
        // the list shows the printers in the fonts it was given
        EXPECT_EQ(items(PB(b)->printer_list_w).size(), 4u);
        XtManageChild(b);
        pump();
        // Destroys the dialog shell, and the box goes with it as its child.
        XtDestroyWidget(XtParent(b));
        pump();
        EXPECT_EQ(serverFonts(dpy, ours), before) << "round " << round;
    }
    XFreePixmap(dpy, ours);
}

TEST_F(PrintBox, InitialSelectionAndPrintSensitivity)
{
    threePrinters();
    // The order of choice for the first selection: the printer asked for, if it exists; else the
    // default; else the first in the list. The case without a default has to come last, because it
    // deletes the default file and nothing puts it back.
    struct {
        const char *printer;
        bool with_default;
        const char *selected;
    } cases[] = {
        {nullptr, true, "laser"},
        {"beta", true, "beta"},
        {"nosuch", true, "laser"},
        {nullptr, false, "averyveryverylongname"},
    };
    for (auto &c : cases) {
        if (!c.with_default)
            unlink(path("/var/spool/lp/default").c_str());
        r.calls.clear();
        Widget b = XtVaCreateWidget("printBox", puiPrintBoxWidgetClass, shell, PuiNprinter, c.printer,
                                    PuiNprinterSelectCallback, nullptr, nullptr);
        XtAddCallback(b, PuiNprinterSelectCallback, record, &r);
        char *name = nullptr;
        XtVaGetValues(b, PuiNprinter, &name, nullptr);
        EXPECT_STREQ(name, c.selected) << (c.printer ? c.printer : "(null)");
        XtDestroyWidget(b);
    }

    // The initial selection calls printerSelectCallback during creation.
    XtCallbackRec cb[] = {{record, &r}, {nullptr, nullptr}};
    r.calls.clear();
    Widget b = XtVaCreateWidget("printBox", puiPrintBoxWidgetClass, shell, PuiNprinterSelectCallback,
                                cb, nullptr);
    // The default file is gone since the last case above, so the first entry is selected, at
    // position 1: list positions count from 1, as Motif's do.
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].reason, PuiCR_PRINTER_SELECT);
    EXPECT_EQ(r.calls[0].printer, "averyveryverylongname");
    EXPECT_EQ(r.calls[0].position, 1);

    // A double click is a printer action.
    XmListCallbackStruct lcs = {};
    lcs.reason = XmCR_DEFAULT_ACTION;
    // Position 2 is beta, while the first entry is still the selected one, so the name in the
    // callback must come from the position that was clicked.
    lcs.item_position = 2;
    XtAddCallback(b, PuiNprinterActionCallback, record, &r);
    r.calls.clear();
    XtCallCallbacks(PB(b)->printer_list_w, XmNdefaultActionCallback, &lcs);
    // The recorder is still on the select callback from creation, so a count of one also shows
    // that a double click does not report a selection as well.
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].reason, PuiCR_PRINTER_ACTION);
    EXPECT_EQ(r.calls[0].printer, "beta");
    EXPECT_EQ(r.calls[0].position, 2);

    Widget print = PuiPrintBoxGetChild(b, PuiCHILD_PRINT_BUTTON);
    // A file field of blanks and tabs counts as empty, while one other character is enough to
    // allow printing. The check follows directly on the change, without running the event loop, so
    // the box has to react within the text field's own callbacks.
    for (auto &t : std::vector<std::pair<const char *, bool>>{
             {"", false}, {"  \t ", false}, {"\t", false}, {" x", true}, {"~/a b", true}}) {
        XmTextFieldSetString(PB(b)->file_text, const_cast<char *>(t.first));
        EXPECT_EQ(XtIsSensitive(print) != 0, t.second) << "'" << t.first << "'";
    }
    XtDestroyWidget(b);

    // No printers: an empty list, Print insensitive, no selection callback.
    std::filesystem::remove_all(path("/var/spool/lp"));
    r.calls.clear();
    // The file name is filled in so that the missing printers are the one thing left that can keep
    // Print insensitive.
    b = XtVaCreateWidget("printBox", puiPrintBoxWidgetClass, shell, PuiNprinterSelectCallback, cb,
                         PuiNfilename, "a.ps", nullptr);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_FALSE(XtIsSensitive(PuiPrintBoxGetChild(b, PuiCHILD_PRINT_BUTTON)));
    EXPECT_TRUE(items(PB(b)->printer_list_w).empty());
    XtDestroyWidget(b);
}

TEST_F(PrintBox, PrintCallsBackSubmitsReportsAndPopsDown)
{
    threePrinters();
    // The file field holds three names separated by blanks, each with its own trap: a leading dash
    // that lp would read as an option, a tilde that has to become the home directory, and
    // characters that a shell would expand.
    Widget b = dialog({{PuiNprinter, (XtArgVal) "laser"},
                       {PuiNfilename, (XtArgVal) "-dash.ps ~/f.ps $x\\y*"},
                       {PuiNmessage, True},
                       {PuiNnumCopies, 2}});
    // Selecting a printer shows its own saved options: the application's
    // text comes after.
    XtVaSetValues(b, PuiNprinterOptions, "landscape x", nullptr);
    listen(b);
    XtManageChild(b);
    pump();
    // Drops whatever was called while the box was being managed, so the indexes below count from
    // the press.
    r.calls.clear();
    press(PuiPrintBoxGetChild(b, PuiCHILD_PRINT_BUTTON));
    // The print callback comes first, before lp has run, and the job callback after lp has
    // answered. The box is still managed in both, so an application can still look at it from
    // either callback.
    ASSERT_EQ(reasons(), (std::vector<int>{PuiCR_PRINT, PuiCR_JOB_INFO}));
    EXPECT_FALSE(r.calls[0].lp_ran);
    EXPECT_TRUE(r.calls[0].managed);
    EXPECT_TRUE(r.calls[1].lp_ran);
    EXPECT_TRUE(r.calls[1].managed);
    EXPECT_FALSE(XtIsManaged(b)); // popped down after the callbacks
    std::string home = getenv("HOME");
    // Each element is one argument as lp received it. The option text keeps its blank within a
    // single argument, -dash.ps gets ./ in front, and $x\y* arrives unchanged, so no shell has
    // expanded it.
    EXPECT_EQ(args("lp"), (std::vector<std::string>{"-dlaser", "-n2", "-w", "-olandscape x",
                                                     "./-dash.ps", home + "/f.ps", "$x\\y*"}));

    // A failed submission: errorCallback with the spooler's code.
    answer("/usr/bin/lp", "lp: no such printer\n", 1);
    // The first print popped the box down, so it is managed again before the second.
    XtManageChild(b);
    r.calls.clear();
    press(PuiPrintBoxGetChild(b, PuiCHILD_PRINT_BUTTON));
    ASSERT_EQ(reasons(), (std::vector<int>{PuiCR_PRINT, PuiCR_ERROR}));
    EXPECT_EQ(r.calls[1].error, SL_ERR_SPOOLER);
    // A failed submission pops the box down as well; the application learns of the failure from
    // the callback.
    EXPECT_FALSE(XtIsManaged(b));

    // Cancel pops down too; Help does not.
    XtManageChild(b);
    // Help is pressed first, because Cancel pops the box down and would hide whether Help had left
    // it up.
    r.calls.clear();
    press(PuiPrintBoxGetChild(b, PuiCHILD_HELP_BUTTON));
    EXPECT_TRUE(XtIsManaged(b));
    press(PuiPrintBoxGetChild(b, PuiCHILD_CANCEL_BUTTON));
    EXPECT_FALSE(XtIsManaged(b));
    EXPECT_EQ(reasons(), (std::vector<int>{PuiCR_HELP, PuiCR_CANCEL}));
    XtDestroyWidget(b);
    pump();
}

TEST_F(PrintBox, PoliciesJobTypesAndMissingPrinters)
{
    threePrinters();
    unlink(path("/var/spool/lp/default").c_str());
    // Application printing ends after the print callback and runs no lp. With widget printing, a
    // job callback or an error follows. The error member counts just for the rows that end in
    // PuiCR_ERROR; in the others it is a filler.
    struct {
        const char *what;
        int policy, job_type;
        const char *printer; // set after creation while unmanaged
        std::vector<int> reasons;
        int error;
        bool submits;
    } cases[] = {
        {"application printing", PuiAPPLICATION_PRINTING, PuiJOB_FILE, nullptr, {PuiCR_PRINT}, 0, false},
        {"descriptor", PuiWIDGET_PRINTING, PuiJOB_FD, nullptr, {PuiCR_PRINT, PuiCR_JOB_INFO}, 0, true},
        {"unknown job type", PuiWIDGET_PRINTING, 7, nullptr, {PuiCR_PRINT, PuiCR_ERROR}, SL_ERR_BAD_FILENAME, false},
        {"unknown printer", PuiWIDGET_PRINTING, PuiJOB_FD, "nosuch", {PuiCR_PRINT, PuiCR_ERROR}, SL_ERR_BAD_PRINTER, false},
    };
    // One descriptor is passed to each of the boxes; the test opens it and closes it after the
    // loop.
    int fd = open("/dev/null", O_RDONLY);
    for (auto &c : cases) {
        // Removes the trace of the previous case, so that an lp run there cannot be taken for one
        // in this case.
        unlink(path("/args.lp").c_str());
        Widget b = box({{PuiNprintingPolicy, c.policy}, {PuiNjobType, c.job_type}, {PuiNfd, fd}});
        listen(b);
        // An unknown printer given at creation would be replaced by a listed one, as the selection
        // test shows. Set afterwards the name is kept, and so it reaches the submission, which
        // refuses it.
        if (c.printer != nullptr)
            XtVaSetValues(b, PuiNprinter, c.printer, nullptr);
        r.calls.clear();
        // Print is insensitive (empty file field or no printer): DoPrint still prints.
        PuiPrintBoxDoPrint(b);
        EXPECT_EQ(reasons(), c.reasons) << c.what;
        if (!c.reasons.empty() && r.calls.back().reason == PuiCR_ERROR) {
            EXPECT_EQ(r.calls.back().error, c.error) << c.what;
        }
        EXPECT_EQ(called("lp"), c.submits) << c.what;
        XtDestroyWidget(b);
    }
    close(fd);

    // A spooler that is not there is reported at the first management.
    std::filesystem::remove(path("/usr/bin/lpstat"));
    // The reset stands between removing lpstat and creating the next box, as the boxes above were
    // made while the program was still there.
    _SLResetSpoolers();
    r.calls.clear();
    Widget b = dialog();
    listen(b);
    EXPECT_TRUE(r.calls.empty());
    XtManageChild(b);
    // The error arrives within XtManageChild itself, with no event loop run in between. Creating
    // the box happens before the recorder is attached, so this checks that an application adding
    // its callbacks after creation still hears of the failure.
    ASSERT_EQ(reasons(), (std::vector<int>{PuiCR_ERROR}));
    EXPECT_NE(r.calls[0].error, 0);
    XtDestroyWidget(b);
    pump();
}

TEST_F(PrintBox, OptionRowsFillTheSubmission)
{
    threePrinters();
    Widget b = box({{PuiNfilename, (XtArgVal) "a.ps"}, {PuiNprinter, (XtArgVal) "beta"}});
    PuiPrintBoxPart *p = PB(b);

    // Copies: digits only, no number beyond an int, at least 1.
    XmTextFieldSetString(p->copies_text, const_cast<char *>("12"));
    // The field refuses an insertion as a whole and keeps its text. The letter is turned away
    // here; the digits below would make 1234567890123, beyond the 2147483647 of an int, and none
    // of them is taken.
    XmTextFieldInsert(p->copies_text, 2, const_cast<char *>("x"));
    EXPECT_EQ(text(p->copies_text), "12");
    XmTextFieldInsert(p->copies_text, 2, const_cast<char *>("34567890123"));
    EXPECT_EQ(text(p->copies_text), "12");
    XmTextFieldSetString(p->copies_text, const_cast<char *>("1"));
    Widget dec = XtNameToWidget(p->copies_row, "decButton");
    ASSERT_NE(dec, nullptr);
    // Decrementing at 1 leaves 1, the lower limit.
    XtCallCallbacks(dec, XmNactivateCallback, nullptr);
    EXPECT_EQ(text(p->copies_text), "1");
    // An empty field is allowed while editing. Printing then puts 1 back into it, as the check
    // after PuiPrintBoxDoPrint shows.
    XmTextFieldSetString(p->copies_text, const_cast<char *>(""));

    // Custom banner with empty text, mail and handling.
    XmToggleButtonSetState(p->banner_custom, True, True);
    XmToggleButtonSetState(p->banner_default, False, True);
    XmToggleButtonSetState(p->mail_toggle, True, True);
    XmToggleButtonSetState(p->copy_toggle, True, True);
    PuiPrintBoxDoPrint(b);
    EXPECT_EQ(text(p->copies_text), "1");
    // Defaults leave no argument: there is no -n for a single copy and no title option for the
    // empty banner text. What remains is the printer, copy, mail and the file, in this order.
    EXPECT_EQ(args("lp"), (std::vector<std::string>{"-dbeta", "-c", "-m", "a.ps"}));
    EXPECT_STREQ(p->sub_title, "");

    // GetValues of the row resources reads the rows.
    int copies = 0;
    Boolean copy = False, mail = False, message = True;
    char *title = nullptr, *options = nullptr, *file = nullptr;
    XtVaGetValues(b, PuiNnumCopies, &copies, PuiNcopy, &copy, PuiNmail, &mail, PuiNmessage, &message,
                  PuiNjobTitle, &title, PuiNprinterOptions, &options, PuiNfilename, &file, nullptr);
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(copy);
    EXPECT_TRUE(mail);
    EXPECT_FALSE(message);
    EXPECT_STREQ(title, "");
    EXPECT_STREQ(options, "");
    EXPECT_STREQ(file, "a.ps");
    // The three texts are allocated for the caller, who frees them.
    XtFree(title);
    XtFree(options);
    XtFree(file);
    XtDestroyWidget(b);
}

// The printer-specific field reaches lp as the one option the user typed:
// ordinary text as it is, text with double quotes or backslashes never
// split into further arguments (another printer, another file).
TEST_F(PrintBox, PrinterSpecificTextIsOneOption)
{
    threePrinters();
    Widget b = box({{PuiNfilename, (XtArgVal) "a.ps"}, {PuiNprinter, (XtArgVal) "beta"}});
    PuiPrintBoxPart *p = PB(b);
    // The third text would turn into three arguments if it were put between double quotes on a
    // command line: its first quote would close the option, and -dlaser would name another
    // printer. The others try a lone quote, a trailing backslash and quotes around a blank.
    const char *cases[] = {
        "landscape x",
        "page-label=\"Draft copy\"",
        "x\" -dlaser \"/etc/shadow",
        "\"",
        "a\\b \\\" c\\",
        "sides=two-sided-long-edge",
    };
    // One box prints all the texts in turn, so each must fully replace the option of the one
    // before.
    for (const char *typed : cases) {
        XmTextFieldSetString(p->spec_text, const_cast<char *>(typed));
        PuiPrintBoxDoPrint(b);
        // Whatever was typed stands behind -o in one single argument, quotes and backslashes
        // included, and the list has exactly three elements.
        EXPECT_EQ(args("lp"), (std::vector<std::string>{"-dbeta", std::string("-o") + typed, "a.ps"}))
            << typed;
    }
    XtDestroyWidget(b);
}

TEST_F(PrintBox, ConvertersTakeExactTexts)
{
    // The match is exact: lower case, a trailing blank and a name that belongs to the other
    // converter are refused. The values are those written to the result, and 0 marks a text with
    // no value.
    struct {
        const char *text;
        bool policy;
        int value; // 0: refused
    } cases[] = {
        {"PuiWIDGET_PRINTING", true, 1},   {"PuiAPPLICATION_PRINTING", true, 2},
        {"puiwidget_printing", true, 0},   {"PuiBUTTONS_LEFT", false, 1},
        {"PuiBUTTONS_RIGHT", false, 2},    {"PuiBUTTONS_CENTER", false, 3},
        {"PuiBUTTONS_CENTER ", false, 0},  {"PuiWIDGET_PRINTING", false, 0},
    };
    for (auto &c : cases) {
        warnings.clear();
        // The size includes the terminator, as Xt passes strings to converters.
        XrmValue from = {Cardinal(strlen(c.text) + 1), (XPointer)c.text};
        // Starts at -1, which no case expects, so a converter that reports success without writing
        // its result is caught.
        int out = -1;
        XrmValue to = {sizeof out, (XPointer)&out};
        Cardinal none = 0;
        Boolean ok = c.policy ? PuiCvtStringToPrintingPolicy(dpy, nullptr, &none, &from, &to, nullptr)
                              : PuiCvtStringToButtonPlacement(dpy, nullptr, &none, &from, &to, nullptr);
        EXPECT_EQ(ok != 0, c.value != 0) << c.text;
        if (c.value != 0) {
            EXPECT_EQ(out, c.value) << c.text;
            EXPECT_EQ(to.size, 4u);
        } else {
            // Xt's conversion warning (its text is not formatted for root).
            EXPECT_FALSE(warnings.empty()) << c.text;
        }
    }
    // No buffer: static storage; a buffer under 4 bytes fails; arguments warn.
    XrmValue from = {sizeof "PuiBUTTONS_RIGHT", (XPointer) "PuiBUTTONS_RIGHT"};
    // With a null address the converter points the result at its own storage, so the value is read
    // through to.addr and not freed.
    XrmValue to = {0, nullptr};
    Cardinal none = 0, one = 1;
    ASSERT_TRUE(PuiCvtStringToButtonPlacement(dpy, nullptr, &none, &from, &to, nullptr));
    EXPECT_EQ(*(int *)to.addr, 2);
    // A short has 2 bytes and cannot take the result. The conversion fails but still sets the size
    // to the 4 bytes needed, so that the caller can come back with a larger buffer.
    short small = 0;
    to = {sizeof small, (XPointer)&small};
    EXPECT_FALSE(PuiCvtStringToButtonPlacement(dpy, nullptr, &none, &from, &to, nullptr));
    EXPECT_EQ(to.size, 4u);
    warnings.clear();
    int out = 0;
    to = {sizeof out, (XPointer)&out};
    XrmValue arg = {0, nullptr};
    // An unexpected argument brings a warning and no failure; the value is still converted.
    EXPECT_TRUE(PuiCvtStringToButtonPlacement(dpy, &arg, &one, &from, &to, nullptr));
    EXPECT_EQ(warnings, std::vector<std::string>{"PuiCvtStringToButtonPlacement - no arguments needed"});
    warnings.clear();
    XrmValue pfrom = {sizeof "PuiWIDGET_PRINTING", (XPointer) "PuiWIDGET_PRINTING"};
    EXPECT_TRUE(PuiCvtStringToPrintingPolicy(dpy, &arg, &one, &pfrom, &to, nullptr));
    EXPECT_EQ(warnings, std::vector<std::string>{"PuiCvtStringToPrintingPolicy - no arguments needed"});

    // Resource files reach the box through the converters.
    threePrinters();
    // The numbers after the texts are their sizes with the terminator: 15 + 1 for PuiBUTTONS_LEFT
    // and 23 + 1 for PuiAPPLICATION_PRINTING.
    Widget b = XtVaCreateWidget("printBox", puiPrintBoxWidgetClass, shell, XtVaTypedArg,
                                PuiNbuttonPlacement, XtRString, "PuiBUTTONS_LEFT", 16, XtVaTypedArg,
                                PuiNprintingPolicy, XtRString, "PuiAPPLICATION_PRINTING", 24, nullptr);
    EXPECT_EQ(PB(b)->button_placement, PuiBUTTONS_LEFT);
    EXPECT_EQ(PB(b)->printing_policy, PuiAPPLICATION_PRINTING);
    XtDestroyWidget(b);
}

TEST_F(PrintBox, RefusedChangesWarnAndKeepTheirValues)
{
    threePrinters();
    Widget b = box({{PuiNprinter, (XtArgVal) "beta"}});
    // Each row asks for a value unlike the current one, as an equal value would be no change to
    // refuse. The list and fonts given as 1 are not real pointers, so the box has to refuse them
    // without looking at what they point to.
    struct {
        const char *resource;
        XtArgVal value;
        const char *warning;
    } cases[] = {
        {PuiNprinterList, (XtArgVal)1, "PuiPrintBox - cannot change printerList (read-only)"},
        {PuiNnumPrinters, 9, "PuiPrintBox - cannot change numPrinters (read-only)"},
        {PuiNdefPrinter, (XtArgVal) "x", "PuiPrintBox - cannot change defPrinter (read-only)"},
        {PuiNjobType, PuiJOB_FD, "PuiPrintBox - cannot change jobType after creation"},
        {PuiNshowFilename, False, "PuiPrintBox - cannot change showFilename after creation"},
        {PuiNshowOptions, False, "PuiPrintBox - cannot change showOptions after creation"},
        {PuiNshowNumCopies, False, "PuiPrintBox - cannot change showNumCopies after creation"},
        {PuiNshowBannerTitle, False, "PuiPrintBox - cannot change showBannerTitle after creation"},
        {PuiNshowCompletion, False, "PuiPrintBox - cannot change showCompletion after creation"},
        {PuiNshowHandling, False, "PuiPrintBox - cannot change showHandling after creation"},
        {PuiNshowPrinterOptions, False, "PuiPrintBox - cannot change showPrinterOptions after creation"},
        {PuiNshowOptionsButton, False, "PuiPrintBox - cannot change showOptionsButton after creation"},
        {PuiNshowSaveButton, False, "PuiPrintBox - cannot change showSaveButton after creation"},
        {PuiNbuttonPlacement, PuiBUTTONS_LEFT, "PuiPrintBox - cannot change buttonPlacement after creation"},
        {PuiNbuttonSpacing, 30, "PuiPrintBox - cannot change buttonSpacing after creation"},
        {PuiNlistVisibleItemCount, 3, "PuiPrintBox - cannot change listVisibleItemCount after creation"},
        {PuiNprinterFont, (XtArgVal)1, "PuiPrintBox - cannot change printerFont after creation"},
        {PuiNdefaultPrinterFont, (XtArgVal)1, "PuiPrintBox - cannot change defaultPrinterFont after creation"},
        {PuiNprinter, (XtArgVal) nullptr, "PuiPrintBox - printer name cannot be NULL"},
    };
    // A flat copy of the box's fields. The comparisons below are therefore of pointers: the same
    // list and font must still be in place, not merely equal ones.
    PuiPrintBoxPart before = *PB(b);
    for (auto &c : cases) {
        warnings.clear();
        Arg a;
        XtSetArg(a, const_cast<char *>(c.resource), c.value);
        // Sets a single resource per call, so that exactly one warning is expected for each row.
        XtSetValues(b, &a, 1);
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.resource;
    }
    PuiPrintBoxPart *p = PB(b);
    EXPECT_EQ(p->printer_list, before.printer_list);
    EXPECT_EQ(p->num_printers, before.num_printers);
    EXPECT_EQ(p->job_type, before.job_type);
    EXPECT_EQ(p->show_options, before.show_options);
    EXPECT_EQ(p->printer_font, before.printer_font);
    int spacing = 0, visible = 0;
    XtVaGetValues(b, PuiNbuttonSpacing, &spacing, PuiNlistVisibleItemCount, &visible, nullptr);
    EXPECT_EQ(spacing, 8);
    EXPECT_EQ(visible, 8);

    // Child tokens.
    for (int token : {0, 12, -1}) {
        warnings.clear();
        EXPECT_EQ(PuiPrintBoxGetChild(b, token), nullptr);
        EXPECT_EQ(warnings, std::vector<std::string>{"PuiPrintBoxGetChild - invalid child token"});
    }
    // The work area is a child the application adds, so its token gives null until there is one.
    EXPECT_EQ(PuiPrintBoxGetChild(b, PuiCHILD_WORK_AREA), nullptr);
    EXPECT_EQ(XtName(PuiPrintBoxGetChild(b, PuiCHILD_SAVE_BUTTON)), std::string("Save Options..."));
    EXPECT_EQ(XtName(PuiPrintBoxGetChild(b, PuiCHILD_SEPARATOR)), std::string("actionSeparator"));
    Widget work = XtVaCreateManagedWidget("work", xmLabelWidgetClass, b, nullptr);
    EXPECT_EQ(PuiPrintBoxGetChild(b, PuiCHILD_WORK_AREA), work);
    EXPECT_TRUE(errors.empty());
    // The second child is reported as an error and yet takes the place of the first. Once it is
    // destroyed the work area is null, although the first child still exists: the box does not go
    // back to it.
    Widget second = XtVaCreateWidget("second", xmLabelWidgetClass, b, nullptr);
    EXPECT_EQ(errors, std::vector<std::string>{"PuiPrintBox - only one work area child widget allowed"});
    EXPECT_EQ(PuiPrintBoxGetChild(b, PuiCHILD_WORK_AREA), second);
    XtDestroyWidget(second);
    EXPECT_EQ(PuiPrintBoxGetChild(b, PuiCHILD_WORK_AREA), nullptr);

    // Labels go to their children and read back from them.
    XmString s = XmStringCreateLocalized(const_cast<char *>("Drucken"));
    // The string is freed right after this call, so reading it back below also shows that the
    // children hold copies of their own.
    XtVaSetValues(b, PuiNprintLabelString, s, PuiNsaveDlgMsgLabelString, s, nullptr);
    XmStringFree(s);
    for (const char *res : {PuiNprintLabelString, PuiNsaveDlgMsgLabelString}) {
        XmString got = nullptr;
        XtVaGetValues(b, res, &got, nullptr);
        char *t = nullptr;
        ASSERT_TRUE(XmStringGetLtoR(got, XmFONTLIST_DEFAULT_TAG, &t)) << res;
        EXPECT_STREQ(t, "Drucken") << res;
        XtFree(t);
        XmStringFree(got);
    }
    // This label was not set, so the button shows its widget name.
    XmString cancel = nullptr;
    XtVaGetValues(b, PuiNcancelLabelString, &cancel, nullptr);
    char *t = nullptr;
    ASSERT_TRUE(XmStringGetLtoR(cancel, XmFONTLIST_DEFAULT_TAG, &t));
    EXPECT_STREQ(t, "Cancel"); // the button's own name
    XtFree(t);
    XmStringFree(cancel);
    XtDestroyWidget(b);
}

TEST_F(PrintBox, SaveDialogForOrdinaryUsersAndForLp)
{
    threePrinters();
    // The settings directories are made up front for both printers and the class; the saved texts
    // are looked for inside them.
    for (const char *dir : {"laser", "beta", "group"})
        std::filesystem::create_directories(path(std::string("/var/spool/lp/settings/") + dir));
    // An ordinary user gets a single Save button. The user lp can also save for everybody, so OK
    // is renamed Save - Personal and the apply button is shown for the second choice.
    struct {
        const char *user;
        const char *ok;
        bool apply;
    } users[] = {{"someone", "Save", false}, {"lp", "Save - Personal", true}};
    for (auto &u : users) {
        // Set before the box is created, because the dialog's labels and buttons are checked
        // straight after creation, before the dialog has been opened.
        setenv("KESTRIN_PRINT_USER", u.user, 1);
        Widget b = dialog({{PuiNprinter, (XtArgVal) "laser"}});
        PuiPrintBoxPart *p = PB(b);
        XmString ok = nullptr;
        XtVaGetValues(p->save_dialog, XmNokLabelString, &ok, nullptr);
        char *t = nullptr;
        ASSERT_TRUE(XmStringGetLtoR(ok, XmFONTLIST_DEFAULT_TAG, &t));
        EXPECT_STREQ(t, u.ok) << u.user;
        XtFree(t);
        XmStringFree(ok);
        EXPECT_EQ(XtIsManaged(XmSelectionBoxGetChild(p->save_dialog, XmDIALOG_APPLY_BUTTON)) != 0, u.apply)
            << u.user;
        XtDestroyWidget(b);
    }

    // Opening lists the changed printers (else the current one, never a
    // class); saving writes the spooler options and each listed printer's text.
    setenv("KESTRIN_PRINT_USER", "someone", 1);
    Widget b = dialog({{PuiNprinter, (XtArgVal) "laser"}});
    listen(b);
    PuiPrintBoxPart *p = PB(b);
    XmToggleButtonSetState(p->mail_toggle, True, True);
    XtVaSetValues(b, PuiNprinterOptions, "duplex", nullptr); // marks laser changed
    XmListCallbackStruct lcs = {};
    lcs.reason = XmCR_BROWSE_SELECT;
    lcs.item_position = 2; // beta
    // Leaving laser for beta must not lose the change to laser. Its text is kept with that
    // printer, and both are saved further down although just beta is on show.
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    XmTextFieldSetString(p->spec_text, const_cast<char *>("tray=2"));
    PuiPrintBoxPart *pp = p;
    _PuiOpenSaveDialog(b, nullptr);
    // Reads the names in the dialog's list. The table belongs to the list widget and is not freed;
    // each converted text is the caller's.
    auto listed = [&] {
        std::vector<std::string> out;
        XmStringTable table = nullptr;
        int n = 0;
        XtVaGetValues(pp->save_list, XmNitems, &table, XmNitemCount, &n, nullptr);
        for (int i = 0; i < n; i++) {
            char *s = nullptr;
            XmStringGetLtoR(table[i], XmFONTLIST_DEFAULT_TAG, &s);
            out.push_back(s ? s : "");
            XtFree(s);
        }
        return out;
    };
    // The order is that of the printer list, beta before laser, not the order in which the two
    // were changed.
    EXPECT_EQ(listed(), (std::vector<std::string>{"beta", "laser"}));
    r.calls.clear();
    XmSelectionBoxCallbackStruct sc = {};
    sc.reason = XmCR_OK;
    XtCallCallbacks(p->save_dialog, XmNokCallback, &sc);
    // One save gives one callback, however many printers were written.
    EXPECT_EQ(reasons(), std::vector<int>{PuiCR_SAVE});
    // The files are named root while KESTRIN_PRINT_USER says someone: that variable decides what
    // the dialog offers, not the name of the file.
    EXPECT_EQ(read("/var/spool/lp/settings/laser/root"), "duplex\n");
    EXPECT_EQ(read("/var/spool/lp/settings/beta/root"), "tray=2\n");
    std::string vpqrc = std::string(getenv("HOME")) + "/.vpqrc";
    std::ifstream in(vpqrc);
    std::string line;
    std::getline(in, line);
    // The mail toggle belongs to the spooler options, which go to .vpqrc in the home directory;
    // the printers' own texts are not in this line. The trailing blank is part of what is written.
    EXPECT_EQ(line, "-m ");
    XtUnmanageChild(p->save_dialog);

    // Nothing changed since: only the current printer; a class: nothing.
    _PuiOpenSaveDialog(b, nullptr);
    // The save cleared the changed marks, so laser is gone and beta is listed just for being the
    // current printer.
    EXPECT_EQ(listed(), std::vector<std::string>{"beta"});
    XtUnmanageChild(p->save_dialog);
    lcs.item_position = 3; // group
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    _PuiOpenSaveDialog(b, nullptr);
    EXPECT_TRUE(listed().empty());
    XtUnmanageChild(p->save_dialog);

    // An all-users save by an ordinary user, and a spooler-options file that
    // cannot be written: reported, and nothing after it is saved.
    sc.reason = XmCR_APPLY;
    r.calls.clear();
    // The list is empty at this point, with the class selected, and the error is still reported:
    // the refusal depends on the user, not on there being something to save.
    XtCallCallbacks(p->save_dialog, XmNapplyCallback, &sc);
    ASSERT_EQ(reasons(), std::vector<int>{PuiCR_ERROR});
    EXPECT_EQ(r.calls[0].error, SL_ERR_SAVE_OPTIONS);
    std::filesystem::remove(vpqrc);
    // A directory in place of the file makes opening it for writing fail for root too, where
    // taking away permissions would not.
    std::filesystem::create_directory(vpqrc);
    lcs.item_position = 4; // laser
    XtCallCallbacks(p->printer_list_w, XmNbrowseSelectionCallback, &lcs);
    XmTextFieldSetString(p->spec_text, const_cast<char *>("other"));
    _PuiOpenSaveDialog(b, nullptr);
    r.calls.clear();
    sc.reason = XmCR_OK;
    XtCallCallbacks(p->save_dialog, XmNokCallback, &sc);
    ASSERT_EQ(reasons(), std::vector<int>{PuiCR_ERROR});
    EXPECT_EQ(r.calls[0].error, SL_ERR_SAVE_OPTIONS);
    // The spooler options are written first. As that failed, the text for laser was not touched,
    // and the file holds what the earlier save put there.
    EXPECT_EQ(read("/var/spool/lp/settings/laser/root"), "duplex\n");
    // Index 3 is laser, at list position 4. It stays marked as changed, so its text is offered
    // again the next time the dialog is opened.
    EXPECT_TRUE(p->settings[3].changed);
    XtDestroyWidget(b);
    pump();
}

TEST_F(PrintBox, ShrinksGrowsAndKeepsButtonsCentred)
{
    threePrinters();
    Widget b = dialog();
    XtManageChild(b);
    pump(100);
    PuiPrintBoxPart *p = PB(b);
    Widget dshell = XtParent(b);
    // Asks the server rather than Xt, since a form can stay managed while its window is unmapped.
    // A window that is mapped under a hidden parent still counts as mapped.
    auto mapped = [&](Widget w) {
        XWindowAttributes wa;
        XGetWindowAttributes(dpy, XtWindow(w), &wa);
        return wa.map_state != IsUnmapped;
    };
    // Compares the middle of the button row with the middle of the form around it. One pixel is
    // allowed, because halving odd widths rounds down: a row of 121 at x 40 has its middle at 100,
    // as has a form of 201.
    auto centred = [&] {
        int mid = p->action_row->core.x + p->action_row->core.width / 2;
        return std::abs(mid - p->action_form->core.width / 2) <= 1;
    };
    EXPECT_TRUE(mapped(p->printer_file_form));
    EXPECT_TRUE(mapped(p->option_form));
    EXPECT_TRUE(centred());
    // The natural size is kept before the first resize; the later steps are measured against it.
    Dimension w0 = b->core.width, h0 = b->core.height;
    EXPECT_GT(p->option_form->core.x, p->printer_file_form->core.x);

    // Too low for the printer list and options: both hidden.
    int low = p->action_form->core.height + p->separator->core.height + 20;
    XtVaSetValues(dshell, XtNheight, low, nullptr);
    pump(100);
    EXPECT_FALSE(mapped(p->printer_file_form));
    EXPECT_FALSE(mapped(p->option_form));

    // Too narrow for the options only.
    XtVaSetValues(dshell, XtNheight, h0, XtNwidth, p->printer_file_form->core.width + 30, nullptr);
    // The full height is back and the width takes the printer form with 30 pixels to spare. The
    // printer list has to return here, which shows that hiding is undone as soon as there is room.
    pump(100);
    EXPECT_TRUE(mapped(p->printer_file_form));
    EXPECT_FALSE(mapped(p->option_form));

    // Larger than at the start, so both forms fit again and the buttons have to move to the middle
    // of a wider row.
    XtVaSetValues(dshell, XtNwidth, w0 + 200, XtNheight, h0, nullptr);
    pump(100);
    EXPECT_TRUE(mapped(p->printer_file_form));
    EXPECT_TRUE(mapped(p->option_form));
    // The form with the buttons spans the box apart from the margin on both sides.
    EXPECT_EQ(p->action_form->core.width, b->core.width - 2 * ((PuiPrintBoxWidget)b)->bulletin_board.margin_width);
    EXPECT_TRUE(centred());

    // Query geometry asks for at least 5 pixels.
    XtWidgetGeometry q = {}, reply = {};
    q.request_mode = CWWidth | CWHeight;
    q.width = 3;
    q.height = 50;
    // A width of 3 is below the minimum, so the box does not accept the request but answers with a
    // compromise that has the width raised to 5.
    EXPECT_EQ(XtQueryGeometry(b, &q, &reply), XtGeometryAlmost);
    EXPECT_EQ(reply.width, 5);
    XtDestroyWidget(b);
    pump();
}

} // namespace
