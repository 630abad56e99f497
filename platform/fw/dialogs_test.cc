/*
 * Exercises the shared message dialogs on a live display, from posting to answer. A test picks the
 * seam's mode through the environment, posts on one of the shared managers and calls fwSettle() to
 * let the answer arrive. It then compares the strings that the callbacks logged in `answers`, the
 * seam's records and the number of dialogs still up. The managers live as long as the process, so
 * a dialog left up by one test would show in the counts of the next.
 */
#include <gtest/gtest.h>

#include "platform/fw/fw.h"
#include "platform/fw/fw_test_app.h"

#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the callbacks saw, in the order they ran: the button's name, a colon and the client data.
std::vector<std::string> answers;

void okCB(Widget, XtPointer clientData, XtPointer) {
    // The client data must be a C string; a test that posts with null must not let these callbacks
    // run.
    answers.push_back(std::string("ok:") + static_cast<const char *>(clientData));
}
void cancelCB(Widget, XtPointer clientData, XtPointer) {
    answers.push_back(std::string("cancel:") + static_cast<const char *>(clientData));
}
void applyCB(Widget, XtPointer clientData, XtPointer) {
    answers.push_back(std::string("apply:") + static_cast<const char *>(clientData));
}

// Turns the dialog's compound string back into plain text, so that it can be compared with the
// resource's value.
std::string messageOf(Widget dialog) {
    XmString s = nullptr;
    // Motif hands out a copy of the string, which is freed at the end.
    XtVaGetValues(dialog, XmNmessageString, &s, nullptr);
    // Separators read back as newlines.
    XmString separator = XmStringSeparatorCreate();
    Arg args[4];
    XtSetArg(args[0], XmNpattern, "\n");
    XtSetArg(args[1], XmNpatternType, XmCHARSET_TEXT);
    XtSetArg(args[2], XmNsubstitute, separator);
    XtSetArg(args[3], XmNincludeStatus, XmINSERT);
    XmParseMapping mapping = XmParseMappingCreate(args, 4);
    XmStringFree(separator);
    char *text = static_cast<char *>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                     &mapping, 1, XmOUTPUT_ALL));
    XmParseMappingFree(mapping);
    std::string result = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    return result;
}

std::string labelOf(Widget dialog, unsigned char child) {
    Widget button = XmMessageBoxGetChild(dialog, child);
    // A hidden button gets a marker of its own, so it cannot be mistaken for one whose label is
    // empty.
    if (!XtIsManaged(button))
        return "<hidden>";
    XmString s = nullptr;
    XtVaGetValues(button, XmNlabelString, &s, nullptr);
    char *text = static_cast<char *>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string result = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    return result;
}


class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fwTestApp();
        // The default mode: posts are answered with OK unless a test asks for something else.
        setenv("KESTRIN_FW_DIALOGS", "ok", 1);
        FwClearTestRecords();
        answers.clear();
    }
    // The environment outlasts the test, so the mode is put back for whatever runs next.
    void TearDown() override { setenv("KESTRIN_FW_DIALOGS", "ok", 1); }
};

TEST_F(DialogTest, EachDialogIsRecordedAndAnsweredAtOnce) {
    struct Case {
        FwDialogManager *dialog;
        const char *mode;
        const char *kind;
        const char *answer;     // the record's answer
        const char *callback;   // what the callbacks saw
    } cases[] = {
        {getTheErrorDialog(), "ok", "error", "ok", "ok:e"},
        {getTheWarningDialog(), "ok", "warning", "ok", "ok:e"},
        {getTheInfoDialog(), "ok", "info", "ok", "ok:e"},
        {getTheWarningDialog(), "cancel", "warning", "cancel", "cancel:e"},
        {getTheWarningDialog(), "apply", "warning", "apply", "apply:e"},
        {getTheInterruptDialog(), "cancel", "interrupt", "cancel", "cancel:e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.mode);
        // Cleared for every case, so that the count of one record below speaks for this case
        // alone.
        FwClearTestRecords();
        answers.clear();
        setenv("KESTRIN_FW_DIALOGS", c.mode, 1);
        // With three callbacks given, all three buttons are shown, so each mode finds its own
        // button and no case falls back to OK.
        Widget dialog = c.dialog->post("srchNoTermsMsg", const_cast<char *>("e"), okCB, cancelCB,
                                       applyCB);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(answers.empty());  // answered from the event loop, not inside post
        fwSettle();
        EXPECT_EQ(answers, std::vector<std::string>{c.callback});
        EXPECT_EQ(c.dialog->numPosted(), 0);
        ASSERT_EQ(FwPostedDialogs().size(), 1u);
        const FwDialogRecord &record = FwPostedDialogs()[0];
        EXPECT_EQ(record.kind, c.kind);
        // The record keeps the name as it was passed, next to the text found for it.
        EXPECT_EQ(record.message, "srchNoTermsMsg");
        EXPECT_EQ(record.text, "Type the words to search for.");
        EXPECT_EQ(record.answer, c.answer);
    }
}

TEST_F(DialogTest, MissingButtonIsAnsweredWithOkOrLeftUp) {
    // Cancel asked for, but the error dialog only offers OK.
    setenv("KESTRIN_FW_DIALOGS", "cancel", 1);
    // With no cancel callback that button is hidden, so the automatic answer falls back to OK.
    getTheErrorDialog()->post("libErr", const_cast<char *>("e"), okCB);
    fwSettle();
    EXPECT_EQ(answers, std::vector<std::string>{"ok:e"});

    // An interrupt dialog has no OK: it stays up until it is taken down.
    setenv("KESTRIN_FW_DIALOGS", "ok", 1);
    answers.clear();
    FwDialogManager *interrupt = getTheInterruptDialog();
    // Without an ok callback an interrupt shows just Cancel. Mode "ok" then finds no button to
    // press and sets no timer.
    interrupt->post("srchWait", const_cast<char *>("i"), nullptr, cancelCB);
    fwSettle();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(interrupt->numPosted(), 1);
    // Taking the dialog down is not an answer: the callback stays silent and the record says
    // "unposted".
    interrupt->unpost();
    fwSettle();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(interrupt->numPosted(), 0);
    EXPECT_EQ(FwPostedDialogs().back().answer, "unposted");
}

TEST_F(DialogTest, MessageIsAResourceNameOrAText) {
    // In order: a name with a resource, a name without one, a text whose blanks rule out a lookup,
    // and an empty message.
    struct {
        const char *message;
        const char *shown;
    } cases[] = {
        {"libErr",
         "The help library cannot be read.\nCheck the directory given with -l or the resource "
         "defLibPath."},
        {"noSuchMessage", "noSuchMessage"},
        {"The book x cannot be opened.", "The book x cannot be opened."},
        {"", ""},
    };
    for (const auto &c : cases) {
        Widget dialog = getTheInfoDialog()->post(c.message);
        // Read before fwSettle(), because the automatic answer destroys the dialog.
        EXPECT_EQ(messageOf(dialog), c.shown) << c.message;
        fwSettle();
    }
}

TEST_F(DialogTest, ButtonLabelsApplyToTheNextPost) {
    // Mode "record" answers nothing, so the dialogs stay up while their labels are read.
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    FwDialogManager *warning = getTheWarningDialog();
    // The null third label hides the Apply button.
    warning->setButtonLabels("Ok", "Kill Message", nullptr);
    Widget first = warning->post("narrowErr", const_cast<char *>("w"), okCB, cancelCB);
    EXPECT_EQ(labelOf(first, XmDIALOG_OK_BUTTON), "Ok");
    EXPECT_EQ(labelOf(first, XmDIALOG_CANCEL_BUTTON), "Kill Message");
    EXPECT_EQ(labelOf(first, XmDIALOG_HELP_BUTTON), "<hidden>");

    // The first post used the labels up. This one has no callbacks, so just OK is left.
    Widget second = warning->post("srchNoTermsMsg");
    EXPECT_EQ(labelOf(second, XmDIALOG_CANCEL_BUTTON), "<hidden>");
    EXPECT_EQ(labelOf(second, XmDIALOG_HELP_BUTTON), "<hidden>");
    // The null client data does no harm to applyCB here, since unpost() ends the dialog without
    // calling it.
    Widget third = warning->post("srchNoTermsMsg", nullptr, nullptr, nullptr, applyCB);
    EXPECT_EQ(labelOf(third, XmDIALOG_HELP_BUTTON), "Apply");
    EXPECT_EQ(warning->numPosted(), 3);
    warning->unpost();
    EXPECT_EQ(warning->numPosted(), 0);
}

TEST_F(DialogTest, UserAnswersThroughTheDialogButtonsAndWindowManager) {
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    Widget dialog =
        getTheWarningDialog()->post("narrowErr", const_cast<char *>("u"), okCB, cancelCB);
    fwSettle();
    EXPECT_TRUE(answers.empty());  // nobody answered yet
    Widget cancel = XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON);
    // The button is pressed by calling its activate callbacks with a made-up release event. The
    // message box listens to its buttons and passes the press on as its own cancel callback.
    XEvent event{};
    event.xbutton.type = ButtonRelease;
    event.xbutton.display = XtDisplayOfObject(cancel);
    event.xbutton.window = XtWindowOfObject(cancel);
    XmPushButtonCallbackStruct pressed{XmCR_ACTIVATE, &event, 1};
    XtCallCallbacks(cancel, XmNactivateCallback, &pressed);
    fwSettle();
    EXPECT_EQ(answers, std::vector<std::string>{"cancel:u"});
    EXPECT_EQ(FwPostedDialogs().back().answer, "cancel");

    // Closing the dialog through the window manager counts as Cancel.
    answers.clear();
    dialog = getTheWarningDialog()->post("narrowErr", const_cast<char *>("m"), okCB, cancelCB);
    fwSettle();
    // The request goes to the shell, the parent of the box, where the protocol callback is
    // registered.
    sendWmDelete(XtParent(dialog));
    fwSettle();
    EXPECT_EQ(answers, std::vector<std::string>{"cancel:m"});
}

TEST_F(DialogTest, CancelReachesLongWorkThroughCheckForInterrupt) {
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    FwDialogManager *interrupt = getTheInterruptDialog();
    // An interrupt with just a cancel callback: closing the window therefore counts as Cancel.
    Widget dialog = interrupt->post("srchWait", const_cast<char *>("s"), nullptr, cancelCB);
    fwSettle();
    // The user closes the box while the work goes on; another event waits too.
    Widget base = fwTestApp()->baseWidget();
    Display *display = XtDisplay(base);
    sendWmDelete(XtParent(dialog));
    // Sent to the base widget, outside the dialog's widget tree, so checkForInterrupt() must pass
    // it over.
    sendClientMessage(base, "FW_TEST_OTHER");
    XSync(display, False);

    interrupt->checkForInterrupt();
    EXPECT_EQ(answers, std::vector<std::string>{"cancel:s"});
    EXPECT_EQ(interrupt->numPosted(), 0);
    XEvent left;
    // Finding the message still queued shows that it was left for the main loop; the call also
    // takes it out.
    EXPECT_TRUE(XCheckTypedWindowEvent(display, XtWindow(base), ClientMessage, &left));
    interrupt->checkForInterrupt();  // nothing up: nothing happens
}

TEST_F(DialogTest, WaitingFormReturnsTheAnswer) {
    // No fwSettle() is needed: postAndWait() runs the event loop itself, and that fires the timer
    // with the answer.
    EXPECT_EQ(getTheErrorDialog()->postAndWait("initErr"), FwDialogOk);
    setenv("KESTRIN_FW_DIALOGS", "cancel", 1);  // the waiting form only offers OK
    EXPECT_EQ(getTheErrorDialog()->postAndWait("libErr"), FwDialogOk);
    ASSERT_EQ(FwPostedDialogs().size(), 2u);
    EXPECT_EQ(FwPostedDialogs()[0].message, "initErr");
    EXPECT_EQ(FwPostedDialogs()[1].answer, "ok");
    EXPECT_EQ(getTheErrorDialog()->numPosted(), 0);
}

TEST_F(DialogTest, DialogGoesWithItsParentWithoutCallback) {
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    // A parent of the test's own, so that it can be destroyed without touching the base widget.
    Widget parent = XmCreateForm(fwTestApp()->baseWidget(), const_cast<char *>("p"), nullptr, 0);
    getTheErrorDialog()->post("printCmdErr", const_cast<char *>("p"), okCB, nullptr, nullptr,
                              parent);
    EXPECT_EQ(getTheErrorDialog()->numPosted(), 1);
    // The dialog's shell is a child of the form and goes with it; the manager learns of it through
    // the destroy callback and drops the post.
    XtDestroyWidget(parent);
    fwSettle();
    EXPECT_EQ(getTheErrorDialog()->numPosted(), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(FwPostedDialogs().back().answer, "unposted");
}

TEST_F(DialogTest, SeamOffRecordsNothingAndBellIsCounted) {
    // Without the variable the seam is off: the dialog is neither recorded nor answered, so the
    // test has to take it down itself.
    unsetenv("KESTRIN_FW_DIALOGS");
    Widget dialog = getTheInfoDialog()->post("printOkMsg");
    EXPECT_TRUE(FwPostedDialogs().empty());
    getTheInfoDialog()->unpost();
    fwSettle();
    (void)dialog;

    // SetUp() cleared the count together with the records.
    EXPECT_EQ(FwBellCount(), 0);
    FwBell(fwTestApp()->display(), 50);
    FwBell(fwTestApp()->display());
    EXPECT_EQ(FwBellCount(), 2);
    FwClearTestRecords();
    EXPECT_EQ(FwBellCount(), 0);
}

}  // namespace
