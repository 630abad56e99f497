// The shared message dialogs, the bell and the test seam.
#include "platform/fw/fw.h"
#include "platform/fw/seam.h"

#include <Xm/MessageB.h>
#include <Xm/Protocols.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Test seam
// ---------------------------------------------------------------------------

namespace {

// In the order of posting; a record's position is the handle that record() returns.
std::vector<FwDialogRecord> records;
int bells = 0;

}  // namespace

namespace fwseam {

// The environment is read on each call, so a test can change the mode between two posts. A value
// that matches none of the names below means AnswerOk.
Mode mode() {
    // Test hook; ignored in a set-id process.
    const char *value = secure_getenv("KESTRIN_FW_DIALOGS");
    if (!value || !*value)
        return Off;
    if (std::strcmp(value, "record") == 0)
        return Record;
    if (std::strcmp(value, "cancel") == 0)
        return AnswerCancel;
    if (std::strcmp(value, "apply") == 0)
        return AnswerApply;
    return AnswerOk;
}

int record(const char *kind, const char *message, const char *text) {
    // With the seam off nothing is kept, and the -1 makes the later answer() call do nothing.
    if (mode() == Off)
        return -1;
    records.push_back({kind, message ? message : "", text ? text : "", ""});
    return static_cast<int>(records.size()) - 1;
}

void answer(int index, const char *answer) {
    // The upper bound matters once the records have been cleared while a dialog was still up.
    if (index >= 0 && index < static_cast<int>(records.size()))
        records[index].answer = answer;
}

}  // namespace fwseam

const std::vector<FwDialogRecord> &FwPostedDialogs() {
    return records;
}

void FwClearTestRecords() {
    records.clear();
    bells = 0;
}

void FwBell(Display *display, int volume) {
    // Counted with or without a display, so the count tells how often the bell was asked for, not
    // how often it rang.
    ++bells;
    if (display)
        XBell(display, volume);
}

int FwBellCount() {
    return bells;
}

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------

struct FwDialogManager::Post {
    FwDialogManager *manager = nullptr;
    Widget dialog = nullptr;
    // Ok, cancel and apply in this order, as in `shown`; an answer's index is its FwDialogAnswer
    // value minus one.
    XtCallbackProc callbacks[3] = {nullptr, nullptr, nullptr};
    XtPointer clientData = nullptr;
    bool shown[3] = {false, false, false};
    // Index of the seam's record, or -1 when none was made.
    int record = -1;
    // True while postAndWait() still needs the post: finish() and destroyedCB() then leave the
    // deleting to it.
    bool waiting = false;
    // Set by the first thing that ends the dialog, be it a button, the timer, unpost() or the
    // parent's destruction; later ones see it and do not answer again.
    bool done = false;
    FwDialogAnswer answer = FwDialogNone;
    FwDialogAnswer autoAnswer = FwDialogNone;
    // The pending automatic answer, 0 when there is none.
    XtIntervalId timer = 0;

    // Drops the post from its manager and deletes it.
    void forget() {
        auto &posts = manager->_posts;
        for (auto it = posts.begin(); it != posts.end(); ++it) {
            if (*it == this) {
                posts.erase(it);
                break;
            }
        }
        // The post is gone after this, so a caller must not touch it again.
        delete this;
    }
};

namespace {

// Indexed by Kind, so the order must follow that enumeration.
const char *const kindNames[] = {"error", "warning", "info", "interrupt"};
// Indexed by FwDialogAnswer; the empty first entry stands for FwDialogNone.
const char *const answerNames[] = {"", "ok", "cancel", "apply"};

// A message that reads like a resource name is looked up; a name without a
// resource, and any other text, is shown as it is.
std::string messageText(const char *message) {
    if (!message)
        return "";
    // "srchWait" passes both tests and is looked up, while "The book x" fails at its first blank.
    // An empty message fails here already and comes back empty.
    bool name = std::isalpha(static_cast<unsigned char>(message[0])) || message[0] == '_' ||
                message[0] == '*';
    for (const char *p = message; *p && name; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        name = std::isalnum(c) || c == '_' || c == '.' || c == '*' || c == '-';
    }
    if (name && theApplication) {
        if (const char *text = FwGetResource(message, theApplication->className()))
            return text;
    }
    return message;
}

void finish(FwDialogManager::Post *post);

void respond(FwDialogManager::Post *post, FwDialogAnswer which, XtPointer callData) {
    if (post->done)
        return;
    // Set before the callback runs, so a callback that calls unpost() does not have this same post
    // finished under it.
    post->done = true;
    post->answer = which;
    if (post->timer) {
        // A user's answer may come before the automatic one; the timer must not fire on a post
        // that has been deleted.
        XtRemoveTimeOut(post->timer);
        post->timer = 0;
    }
    fwseam::answer(post->record, answerNames[which]);
    if (post->dialog)
        XtUnmanageChild(post->dialog);
    // FwDialogOk picks entry 0, FwDialogCancel 1 and FwDialogApply 2. The dialog is hidden by now
    // but still exists, so the callback gets a valid widget.
    if (XtCallbackProc callback = post->callbacks[which - 1])
        callback(post->dialog, post->clientData, callData);
    finish(post);
}

void okCB(Widget, XtPointer post, XtPointer call) {
    respond(static_cast<FwDialogManager::Post *>(post), FwDialogOk, call);
}

void cancelCB(Widget, XtPointer post, XtPointer call) {
    respond(static_cast<FwDialogManager::Post *>(post), FwDialogCancel, call);
}

void applyCB(Widget, XtPointer post, XtPointer call) {
    respond(static_cast<FwDialogManager::Post *>(post), FwDialogApply, call);
}

void autoAnswerCB(XtPointer clientData, XtIntervalId *) {
    auto *post = static_cast<FwDialogManager::Post *>(clientData);
    // A timer that has fired no longer exists, so its id is cleared before respond() could try to
    // remove it.
    post->timer = 0;
    XmAnyCallbackStruct data{};
    // Apply sits on Motif's Help button, so its reason is XmCR_HELP, as with a real press.
    data.reason = post->autoAnswer == FwDialogOk       ? XmCR_OK
                  : post->autoAnswer == FwDialogCancel ? XmCR_CANCEL
                                                       : XmCR_HELP;
    respond(post, post->autoAnswer, &data);
}

void destroyedCB(Widget, XtPointer clientData, XtPointer) {
    // The dialog went with its parent.
    auto *post = static_cast<FwDialogManager::Post *>(clientData);
    // Keeps finish() from destroying the dialog a second time.
    post->dialog = nullptr;
    if (!post->done) {
        // The caller's callbacks are not run. The answer stays FwDialogNone, which is what a
        // waiting postAndWait() then returns.
        post->done = true;
        if (post->timer) {
            XtRemoveTimeOut(post->timer);
            post->timer = 0;
        }
        fwseam::answer(post->record, "unposted");
    }
    if (!post->waiting)
        post->forget();
}

void wmCloseCB(Widget, XtPointer clientData, XtPointer) {
    auto *post = static_cast<FwDialogManager::Post *>(clientData);
    XmAnyCallbackStruct data{};
    // Closing the window counts as Cancel where that button is shown, otherwise as OK.
    data.reason = post->shown[1] ? XmCR_CANCEL : XmCR_OK;
    respond(post, post->shown[1] ? FwDialogCancel : FwDialogOk, &data);
}

Atom wmDeleteAtom(Widget w) {
    return XmInternAtom(XtDisplay(w), const_cast<char *>("WM_DELETE_WINDOW"), False);
}

// Takes the dialog down and frees the post. A waiting post comes here twice: respond() has its
// dialog destroyed, then postAndWait() clears `waiting` and the second call, finding no dialog,
// frees the post.
void finish(FwDialogManager::Post *post) {
    if (Widget dialog = post->dialog) {
        post->dialog = nullptr;
        // Xt may complete the destruction later, when the post is already deleted, so no callback
        // may still hold its address.
        XtRemoveCallback(dialog, XmNokCallback, okCB, post);
        XtRemoveCallback(dialog, XmNcancelCallback, cancelCB, post);
        XtRemoveCallback(dialog, XmNhelpCallback, applyCB, post);
        XtRemoveCallback(dialog, XmNdestroyCallback, destroyedCB, post);
        XmRemoveWMProtocolCallback(XtParent(dialog), wmDeleteAtom(dialog), wmCloseCB, post);
        // The parent is the dialog shell that the XmCreate...Dialog call made around the box.
        XtDestroyWidget(XtParent(dialog));
    }
    if (!post->waiting)
        post->forget();
}

}  // namespace

FwDialogManager::FwDialogManager(Kind kind) : _kind(kind) {}

FwDialogManager::~FwDialogManager() {
    // Takes down what is still up without running the callers' callbacks.
    unpost();
}

int FwDialogManager::numPosted() const {
    // A post being answered still counts while its callback runs; it leaves the list in finish().
    return static_cast<int>(_posts.size());
}

FwDialogManager::Post *FwDialogManager::create(const char *message, XtPointer clientData,
                                               XtCallbackProc ok, XtCallbackProc cancel,
                                               XtCallbackProc apply, Widget parent, bool modal) {
    if (!theApplication)
        return nullptr;
    while (parent && !XtIsWidget(parent))
        parent = XtParent(parent);  // a gadget cannot parent a dialog
    if (!parent)
        parent = theApplication->baseWidget();
    std::string text = messageText(message);

    auto *post = new Post;
    post->manager = this;
    post->callbacks[0] = ok;
    post->callbacks[1] = cancel;
    post->callbacks[2] = apply;
    post->clientData = clientData;
    post->waiting = modal;
    // By default the callbacks decide which buttons appear. An error with just an ok callback
    // shows OK; an interrupt with just a cancel callback shows Cancel. Cancel is always there on
    // an interrupt, and OK on the other kinds.
    post->shown[0] = _kind != Interrupt || ok;
    post->shown[1] = _kind == Interrupt || cancel;
    post->shown[2] = apply != nullptr;
    if (_labelsSet) {
        // Labels set for this post replace the choice made from the callbacks: a button without a
        // label is hidden even if it has a callback.
        for (int i = 0; i < 3; ++i)
            post->shown[i] = _haveLabel[i];
    }
    if (modal) {
        // The waiting form offers OK alone, whatever the kind or the labels say.
        post->shown[0] = true;
        post->shown[1] = post->shown[2] = false;
    }
    if (!post->shown[0] && !post->shown[1] && !post->shown[2])
        post->shown[_kind == Interrupt ? 1 : 0] = true;  // something must end it

    char *name = const_cast<char *>(_kind == Error     ? "errorDialog"
                                    : _kind == Warning ? "warningDialog"
                                    : _kind == Info    ? "infoDialog"
                                                       : "interruptDialog");
    Arg args[2];
    // Motif would otherwise unmanage the dialog itself on a button press; respond() does that
    // here, after it has marked the post done.
    XtSetArg(args[0], XmNautoUnmanage, False);
    XtSetArg(args[1], XmNdialogStyle,
             modal ? XmDIALOG_FULL_APPLICATION_MODAL : XmDIALOG_MODELESS);
    Widget dialog = _kind == Error     ? XmCreateErrorDialog(parent, name, args, 2)
                    : _kind == Warning ? XmCreateWarningDialog(parent, name, args, 2)
                    : _kind == Info    ? XmCreateInformationDialog(parent, name, args, 2)
                                       : XmCreateWorkingDialog(parent, name, args, 2);
    post->dialog = dialog;

    XmString s = XmStringCreateLtoR(const_cast<char *>(text.c_str()),
                                    const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(dialog, XmNmessageString, s, nullptr);
    XmStringFree(s);
    const char *labelResources[3] = {XmNokLabelString, XmNcancelLabelString, XmNhelpLabelString};
    const unsigned char children[3] = {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON,
                                       XmDIALOG_HELP_BUTTON};
    for (int i = 0; i < 3; ++i) {
        // The third button is Motif's Help button, so it needs "Apply" even without labels of its
        // own; a null label leaves the other two with Motif's default text.
        const char *label = (_labelsSet && _haveLabel[i]) ? _labels[i].c_str()
                            : i == 2                     ? "Apply"
                                                         : nullptr;
        if (label) {
            XmString l = XmStringCreateLocalized(const_cast<char *>(label));
            XtVaSetValues(dialog, labelResources[i], l, nullptr);
            XmStringFree(l);
        }
        if (!post->shown[i])
            XtUnmanageChild(XmMessageBoxGetChild(dialog, children[i]));
    }
    // Labels serve one post; the next one goes back to the default buttons.
    _labelsSet = false;

    XtAddCallback(dialog, XmNokCallback, okCB, post);
    XtAddCallback(dialog, XmNcancelCallback, cancelCB, post);
    XtAddCallback(dialog, XmNhelpCallback, applyCB, post);
    XtAddCallback(dialog, XmNdestroyCallback, destroyedCB, post);
    // Stops the shell from closing itself, so that the window manager's close request is handled
    // by wmCloseCB alone.
    XtVaSetValues(XtParent(dialog), XmNdeleteResponse, XmDO_NOTHING, nullptr);
    XmAddWMProtocolCallback(XtParent(dialog), wmDeleteAtom(dialog), wmCloseCB, post);
    _posts.push_back(post);

    post->record = fwseam::record(kindNames[_kind], message, text.c_str());
    fwseam::Mode mode = fwseam::mode();
    // Relies on the order of the enumeration: the answering modes come from AnswerOk on, Off and
    // Record before it.
    if (mode >= fwseam::AnswerOk) {
        FwDialogAnswer wanted = mode == fwseam::AnswerOk       ? FwDialogOk
                                : mode == fwseam::AnswerCancel ? FwDialogCancel
                                                               : FwDialogApply;
        // A button that is not shown cannot be the answer. With "cancel" asked for and just OK
        // shown, the answer is OK; with "ok" asked for and just Cancel shown, there is none and
        // the dialog stays up.
        if (post->shown[wanted - 1])
            post->autoAnswer = wanted;
        else if (post->shown[0])
            post->autoAnswer = FwDialogOk;
        if (post->autoAnswer != FwDialogNone)
            post->timer = XtAppAddTimeOut(theApplication->appContext(), 0, autoAnswerCB, post);
    }
    XtManageChild(dialog);
    return post;
}

Widget FwDialogManager::post(const char *message, XtPointer clientData, XtCallbackProc ok,
                             XtCallbackProc cancel, XtCallbackProc apply, Widget parent) {
    Post *post = create(message, clientData, ok, cancel, apply, parent, false);
    // The widget belongs to the manager and is destroyed once the dialog is answered or unposted,
    // so it must not be kept beyond that.
    return post ? post->dialog : nullptr;
}

FwDialogAnswer FwDialogManager::postAndWait(const char *message, Widget parent) {
    Post *post = create(message, nullptr, nullptr, nullptr, nullptr, parent, true);
    if (!post)
        return FwDialogNone;
    // Runs the application's events here, so other callbacks can run before this call returns.
    while (!post->done)
        XtAppProcessEvent(theApplication->appContext(), XtIMAll);
    // Read before finish(), which deletes the post now that `waiting` is cleared.
    FwDialogAnswer answer = post->answer;
    post->waiting = false;
    finish(post);
    return answer;
}

void FwDialogManager::setButtonLabels(const char *ok, const char *cancel, const char *apply) {
    _labelsSet = true;
    const char *labels[3] = {ok, cancel, apply};
    for (int i = 0; i < 3; ++i) {
        // A null label hides its button, while an empty string shows the button with an empty
        // label. If no label is given, create() still shows one button, Cancel for an interrupt
        // and OK otherwise.
        _haveLabel[i] = labels[i] != nullptr;
        _labels[i] = labels[i] ? labels[i] : "";
    }
}

void FwDialogManager::unpost() {
    // A copy, because finish() erases entries from _posts during the loop.
    std::vector<Post *> up = _posts;
    for (Post *post : up) {
        // A post already done is being finished by respond() or postAndWait(), further up the call
        // stack.
        if (post->done)
            continue;
        post->done = true;
        if (post->timer) {
            XtRemoveTimeOut(post->timer);
            post->timer = 0;
        }
        fwseam::answer(post->record, "unposted");
        finish(post);
    }
}

namespace {

// Whether an event belongs to the window tree of one of the dialogs.
Bool forDialogs(Display *display, XEvent *event, XPointer posts) {
    // A window that belongs to no widget of this program gives null, and the event is left alone.
    Widget target = XtWindowToWidget(display, event->xany.window);
    for (Widget w = target; w; w = XtParent(w)) {
        for (FwDialogManager::Post *post : *reinterpret_cast<std::vector<FwDialogManager::Post *> *>(posts)) {
            // The comparison is with the dialog shell, so events for the shell itself, such as a
            // close request, match as well as those for the buttons inside.
            if (post->dialog && w == XtParent(post->dialog))
                return True;
        }
    }
    return False;
}

}  // namespace

void FwDialogManager::checkForInterrupt() {
    if (!theApplication || _posts.empty())
        return;
    Display *display = theApplication->display();
    // Brings in events the server has already sent, such as a click made during the work.
    XSync(display, False);
    XEvent event;
    // Takes just the dialogs' events and leaves the others queued for the main loop. The list is
    // tested again each time because a dispatched event may have taken the last dialog down.
    while (!_posts.empty() &&
           XCheckIfEvent(display, &event, forDialogs, reinterpret_cast<XPointer>(&_posts)))
        XtDispatchEvent(&event);
}

FwDialogManager *getTheErrorDialog() {
    // Made on the first call and never deleted, so every caller shares one list of posts and one
    // set of pending labels.
    static FwDialogManager *dialog = new FwDialogManager(FwDialogManager::Error);
    return dialog;
}

FwDialogManager *getTheWarningDialog() {
    static FwDialogManager *dialog = new FwDialogManager(FwDialogManager::Warning);
    return dialog;
}

FwDialogManager *getTheInfoDialog() {
    static FwDialogManager *dialog = new FwDialogManager(FwDialogManager::Info);
    return dialog;
}

FwDialogManager *getTheInterruptDialog() {
    static FwDialogManager *dialog = new FwDialogManager(FwDialogManager::Interrupt);
    return dialog;
}
