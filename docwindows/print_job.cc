// OkPrintJob: the print dialog of a window, its temporary file or pipe, and
// the reports at the end of a print.

#include "docwindows/print_job.h"

#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "okds/okformat.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"
#include "platform/helpreq/helpreq.h"
#include "docwindows/doc_host.h"
#include "printing/printbox.h"

namespace {

// The directory of temporary print files: $TMPDIR, else the system's.
std::string tempDir() {
    // An empty TMPDIR counts as unset, since it would otherwise put the file in the root
    // directory: "" + "/" + prefix.
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : P_tmpdir;
}

// The resource text becomes the widget's name because a Motif toggle without a labelString shows
// its name as its label. A missing or empty text falls back to the resource's own name, such as
// "prnA4".
Widget toggle(Widget parent, const char* resource, Arg* extra, Cardinal n) {
    const char* name = FwGetResource(resource, "print");
    Widget w = XtCreateManagedWidget(const_cast<char*>(name != nullptr && name[0] ? name : resource),
                                     xmToggleButtonWidgetClass, parent, extra, n);
    return w;
}

}  // namespace

// Setup is copied, but its strings are held as bare pointers, and so is owner. They must stay
// valid until the job is deleted, which can be later than the moment the holder forgets it.
OkPrintJob::OkPrintJob(const Setup& setup, Render render, void* owner, OkWindowPrint* holder)
    : setup_(setup), render_(render), owner_(owner), holder_(holder) {}

OkPrintJob::~OkPrintJob() {
    // With no holder, cancel() cannot call back into down() and have this job disposed of a second
    // time while it is being destroyed.
    holder_ = nullptr;
    cancel();
    if (dialog_ != nullptr) {
        // Both callbacks carry this job as client data. They come off before the widget is
        // destroyed, since Xt may finish the destruction after the job's memory is gone.
        XtRemoveCallback(dialog_, XmNunmapCallback, unmapCB, this);
        XtRemoveCallback(dialog_, XmNdestroyCallback, destroyedCB, this);
        XtDestroyWidget(dialog_);
        dialog_ = nullptr;
    }
    // written_ is set once print() has a stream on the file, and by errorCB, which keeps the file.
    // A dialog closed without a print therefore leaves nothing behind.
    if (!written_) removeFile();
    if (fd_ >= 0) close(fd_);
    if (readFd_ >= 0) close(readFd_);
}

// The dialog can go together with its parent window. Clearing the pointer keeps cancel() and the
// destructor from touching a dead widget.
void OkPrintJob::destroyedCB(Widget, XtPointer client, XtPointer) {
    static_cast<OkPrintJob*>(client)->dialog_ = nullptr;
}

void OkPrintJob::deleteProc(XtPointer client, XtIntervalId*) {
    delete static_cast<OkPrintJob*>(client);
}

void OkPrintJob::dispose(OkPrintJob* job) {
    if (job == nullptr) return;
    job->holder_ = nullptr;
    // The box may still be running the callbacks that brought it down:
    // it goes once they are done.
    if (job->dialog_ != nullptr && !job->dialog_->core.being_destroyed) {
        if (XtIsManaged(job->dialog_)) XtUnmanageChild(job->dialog_);
        // A zero timeout runs from the event loop, after the current callback list has returned,
        // so callbacks still to come on that list find a live job.
        XtAppAddTimeOut(XtWidgetToApplicationContext(job->dialog_), 0, deleteProc, job);
    } else {
        delete job;
    }
}

bool OkPrintJob::a4() const { return a4Toggle_ != nullptr && XmToggleButtonGetState(a4Toggle_); }
bool OkPrintJob::graphics() const {
    return graphicsToggle_ != nullptr && XmToggleButtonGetState(graphicsToggle_);
}

std::string OkPrintJob::format(const char* resource) const {
    const char* fmt = OkCheckedFormat(FwGetResource(resource, setup_.resClass), "s", "%s");
    // The format's length plus the name's leaves room for the result and its end byte. "Cannot
    // print %s" (15) with a 10-character name gets 26 bytes and uses 23 characters; the resize
    // below cuts the unused zeros off.
    size_t len = std::strlen(fmt) + fileName_.size() + 1;
    std::string out(len, '\0');
    std::snprintf(out.data(), len, fmt, fileName_.c_str());
    out.resize(std::strlen(out.c_str()));
    return out;
}

void OkPrintJob::postError(const std::string& text) {
    getTheErrorDialog()->post(text.c_str(), nullptr, nullptr, nullptr, nullptr, setup_.parent);
}

// Only records the text. The end of the print posts it, through printToPipe() or jobInfoCB, so
// that the engine is finished before a message appears.
void OkPrintJob::fail(const char* resource) {
    failed_ = true;
    message_ = format(resource);
}

// Leaves message_ empty on purpose: the code that ends a print posts a failure only when message_
// has text, so this one is not reported twice.
void OkPrintJob::failAndPost(const char* resource) {
    failed_ = true;
    getTheErrorDialog()->post(resource, nullptr, nullptr, nullptr, nullptr, setup_.parent);
}

_BklPrint* OkPrintJob::newPrintContext(_BklBook* book, const char* sheet, std::FILE* out) {
    _BklContext* ctx = book != nullptr ? BKLinqContext(book) : nullptr;
    // The paper is an option of the book's context rather than of the print, so it is set for
    // every print, before the print context is created.
    if (ctx != nullptr) BKLsetOption(ctx, BKL_OPT_PAPER, a4() ? "A4" : nullptr);
    _BklPrint* pc = book != nullptr ? BKLnewPrintContext(book, sheet, out) : nullptr;
    if (pc == nullptr) failAndPost("printStyleErr");
    return pc;
}

bool OkPrintJob::printElement(_BklBook* book, const char* sheet, unsigned long eid, bool graphics,
                              std::FILE* out) {
    _BklPrint* pc = newPrintContext(book, sheet, out);
    if (pc == nullptr) return false;
    _BklContext* ctx = BKLinqContext(book);
    if (graphics) BKLprintControl(pc, 1);
    bool ok = true;
    // Both signs are needed for a failure: a nonzero return while BKLgetError() is zero or
    // negative still counts as printed. The print context is destroyed in either case.
    if (BKLprintElement(pc, eid, graphics ? 1 : 0) != 0 && BKLgetError(ctx) > 0) {
        fail("printErr");
        ok = false;
    }
    BKLdestroyPrintContext(pc);
    return ok;
}

void OkPrintJob::removeFile() {
    if (!fileName_.empty()) unlink(fileName_.c_str());
}

bool OkPrintJob::open() {
    theApplication->busy();
    // The temporary file exists from now on (0600, made exclusively): the
    // box shows and submits its name.
    std::string tmpl = tempDir() + "/" + setup_.prefix + "XXXXXX";
    // mkstemp() writes the chosen name over the X's in tmpl itself, which is why fileName_ is
    // taken from tmpl only afterwards.
    fd_ = mkstemp(tmpl.data());
    if (fd_ < 0) {
        fileName_ = tmpl;
        theApplication->notBusy();
        message_ = format("printFileCreateErr");
        postError(message_);
        return false;
    }
    fileName_ = tmpl;

    bool restricted = theDocHost.restricted();
    // At most 13 slots are used: autoUnmanage, two for a descriptor job, nine fixed settings and
    // the file label. Raise the size when adding settings beyond 17.
    Arg args[17];
    Cardinal n = 0;
    // XtSetArg is a macro that evaluates its first argument twice, so n++ must stay outside it.
    XtSetArg(args[n], XmNautoUnmanage, setup_.autoUnmanage ? True : False); n++;
    // The box splits its file text at blanks (and reads quotes and "~"): a
    // name that would not come through whole goes as a descriptor, read
    // from the start of the file whatever the print writes.
    if (fileName_.find_first_of(" \t\"") != std::string::npos || fileName_[0] == '~')
        readFd_ = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd_ >= 0) {
        XtSetArg(args[n], PuiNjobType, PuiJOB_FD); n++;
        XtSetArg(args[n], PuiNfd, readFd_); n++;
    } else {
        XtSetArg(args[n], PuiNjobType, PuiJOB_FILE); n++;
    }
    XtSetArg(args[n], PuiNfilename, ""); n++;
    XtSetArg(args[n], PuiNshowFilename, False); n++;
    XtSetArg(args[n], PuiNshowPrinterOptions, restricted ? False : True); n++;
    XtSetArg(args[n], PuiNshowBannerTitle, restricted ? False : True); n++;
    XtSetArg(args[n], PuiNshowOptionsButton, False); n++;
    XtSetArg(args[n], PuiNshowSaveButton, False); n++;
    XtSetArg(args[n], PuiNfilenameSensitive, False); n++;
    XtSetArg(args[n], PuiNprintingPolicy, PuiWIDGET_PRINTING); n++;
    XtSetArg(args[n], PuiNcopy, True); n++;
    XmString label = nullptr;
    if (setup_.fileLabel) {
        const char* text = FwGetResource("tmpFname", "print");
        label = XmStringCreateLocalized(const_cast<char*>(text != nullptr ? text : "tmpFname"));
        XtSetArg(args[n], PuiNfilenameLabelString, label); n++;
    }
    dialog_ = PuiCreatePrintDialog(setup_.parent, const_cast<char*>("Print Box"), args, n);
    if (label != nullptr) XmStringFree(label);
    // From here on every callback gets this job as client data, so the job must not be deleted
    // while the box can still call one of them.
    XtAddCallback(dialog_, XmNdestroyCallback, destroyedCB, this);
    XtAddCallback(dialog_, PuiNprintCallback, printCB, this);
    XtAddCallback(dialog_, PuiNjobInfoCallback, jobInfoCB, this);
    XtAddCallback(dialog_, PuiNerrorCallback, errorCB, this);
    XtAddCallback(dialog_, PuiNcancelCallback, cancelCB, this);
    XtAddCallback(dialog_, PuiNhelpCallback, helpCB, this);
    // Closing the dialog from the window manager then unmaps it instead of destroying it, and
    // unmapCB treats that like Cancel.
    XtVaSetValues(XtParent(dialog_), XmNdeleteResponse, XmUNMAP, nullptr);
    XtAddCallback(dialog_, XmNunmapCallback, unmapCB, this);

    Widget extra = XtVaCreateManagedWidget("extra", xmFormWidgetClass, dialog_, XmNtopAttachment,
                                           XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                           XmNrightAttachment, XmATTACH_FORM, nullptr);
    Widget above = nullptr;
    if (setup_.graphicsToggle) {
        Arg a[2];
        XtSetArg(a[0], XmNset, True);
        XtSetArg(a[1], XmNtopAttachment, XmATTACH_FORM);
        graphicsToggle_ = toggle(extra, "prnGrfx", a, 2);
        above = graphicsToggle_;
    }
    Arg a[3];
    Cardinal k = 0;
    XtSetArg(a[k], XmNset, False); k++;
    // The A4 toggle hangs below the graphics toggle when there is one, else from the top of the
    // form.
    if (above != nullptr) {
        XtSetArg(a[k], XmNtopAttachment, XmATTACH_WIDGET); k++;
        XtSetArg(a[k], XmNtopWidget, above); k++;
    } else {
        XtSetArg(a[k], XmNtopAttachment, XmATTACH_FORM); k++;
    }
    a4Toggle_ = toggle(extra, "prnA4", a, k);
    if (setup_.pipeForm) {
        // Created unmanaged, so it stays hidden until the restricted check at the end of this
        // block. The toggle and command field exist even when the form is never shown.
        Widget form = XtVaCreateWidget("pipe_form", xmFormWidgetClass, extra, XmNtopAttachment,
                                       XmATTACH_WIDGET, XmNtopWidget, a4Toggle_, XmNleftAttachment,
                                       XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                       XmNborderWidth, 1, nullptr);
        Arg p[2];
        XtSetArg(p[0], XmNset, False);
        XtSetArg(p[1], XmNleftAttachment, XmATTACH_FORM);
        pipeToggle_ = toggle(form, "prnPipe", p, 2);
        XtAddCallback(pipeToggle_, XmNvalueChangedCallback, pipeToggleCB, this);
        // The label before the command field; an empty "prnCmd" text shows
        // none, so that the toggle's own text ("Send to Command") leads
        // into the field without saying "Command" twice.
        const char* cmd = FwGetResource("prnCmd", "print");
        Widget lab = XtVaCreateManagedWidget(cmd != nullptr && cmd[0] ? cmd : "prnCmd",
                                             xmLabelGadgetClass, form, XmNleftAttachment,
                                             XmATTACH_WIDGET, XmNleftWidget, pipeToggle_,
                                             XmNmarginTop, 3, nullptr);
        if (cmd != nullptr && cmd[0] == '\0') {
            XmString none = XmStringCreateLocalized(const_cast<char*>(""));
            XtVaSetValues(lab, XmNlabelString, none, nullptr);
            XmStringFree(none);
        }
        // Starts insensitive to match the unset toggle; pipeToggleCB keeps the two in step.
        command_ = XtVaCreateManagedWidget("text", xmTextFieldWidgetClass, form, XmNleftAttachment,
                                           XmATTACH_WIDGET, XmNleftWidget, lab, XmNrightAttachment,
                                           XmATTACH_FORM, XmNsensitive, False, nullptr);
        // A restricted instance never runs a command.
        if (!restricted) XtManageChild(form);
    }

    XtVaSetValues(dialog_, PuiNfilename, fileName_.c_str(), nullptr);
    XtManageChild(dialog_);
    theApplication->notBusy();
    // Set last: a callback that calls cancel() while the dialog is first being managed finds up_
    // false and does nothing, at a time when the holder has not stored the job yet.
    up_ = true;
    return true;
}

void OkPrintJob::cancel() {
    if (!up_) return;
    // Cleared before anything else, so that an unmap caused by the steps below cannot run the rest
    // again.
    up_ = false;
    if (dialog_ != nullptr) {
        XtRemoveCallback(dialog_, XmNunmapCallback, unmapCB, this);
        // A box with autoUnmanage pops down by itself; the others are taken down here.
        if (!setup_.autoUnmanage && XtIsManaged(dialog_)) XtUnmanageChild(dialog_);
    }
    // This may delete the job at once when its dialog is gone, so nothing after this call may use
    // a member.
    if (holder_ != nullptr) holder_->down();  // the holder disposes of the job now
}

void OkPrintJob::pipeToggleCB(Widget, XtPointer client, XtPointer) {
    auto* self = static_cast<OkPrintJob*>(client);
    Widget print = PuiPrintBoxGetChild(self->dialog_, PuiCHILD_PRINT_BUTTON);
    SLPrinterEntry* list = nullptr;
    int count = 0;
    // A failed query counts as no printers. Print is then usable only while output goes to a
    // command, as the last line of this function sets.
    if (SLGetPrinterList(&list, &count) < 0) count = 0;
    bool on = XmToggleButtonGetState(self->pipeToggle_);
    XtSetSensitive(self->command_, on);
    // The label is looked up in the window's class first, then in "print", and ends at a built-in
    // word.
    const char* text = FwGetResource(on ? "pipeLabel" : "printLabel", self->setup_.resClass);
    if (text == nullptr) text = FwGetResource(on ? "pipeLabel" : "printLabel", "print");
    XmString s = XmStringCreateLocalized(const_cast<char*>(text != nullptr ? text : (on ? "Send" : "Print")));
    XtVaSetValues(self->dialog_, PuiNprintLabelString, s, nullptr);
    XmStringFree(s);
    // A lone blank counts as no command in printToPipe().
    if (!on) XmTextFieldSetString(self->command_, const_cast<char*>(" "));
    if (count == 0) XtSetSensitive(print, on);
}

void OkPrintJob::printCB(Widget, XtPointer client, XtPointer) {
    static_cast<OkPrintJob*>(client)->print();
}

// Writes through the user's command: its own command line for this print,
// run by the shell.  A command that stops reading must not end the server;
// the command itself starts with SIGPIPE at its default action.
bool OkPrintJob::printToPipe() {
    char* text = XmTextFieldGetString(command_);
    std::string cmd = text != nullptr ? text : "";
    XtFree(text);
    size_t start = cmd.find_first_not_of(" \t");
    cmd = start == std::string::npos ? "" : cmd.substr(start);
    // One leading bar is accepted, as in a shell pipeline: "  | lpr" becomes "| lpr" and then "
    // lpr". A bare "|" ends up empty and is refused.
    if (!cmd.empty() && cmd[0] == '|') cmd.erase(0, 1);
    if (cmd.find_first_not_of(" \t") == std::string::npos) {
        theApplication->notBusy();
        failAndPost("printNoPipeErr");
        return false;
    }
    std::FILE* out = popen(cmd.c_str(), "w");
    if (out == nullptr) {
        theApplication->notBusy();
        failAndPost("printCmdErr");
        return false;
    }
    // Only now, in the server alone: the command keeps the default action
    // (a pipeline of its own that is cut short ends quietly).
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    bool ok = render_(owner_, *this, out);
    // Flushed while the stream is still open, because pclose() returns the command's status and
    // would hide a failed write of the last buffer.
    if (std::fflush(out) != 0 || std::ferror(out)) ok = false;
    int status = pclose(out);
    // Restored only after pclose(), which may still write to the pipe.
    sigaction(SIGPIPE, &old, nullptr);
    theApplication->notBusy();
    // A complete output is still a failure when the command was killed by a signal or exited
    // nonzero. When the output itself failed, that earlier failure is the one reported.
    if (ok && (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        failed_ = true;
        message_ = format("printCmdFailErr");
    } else if (!ok && !failed_) {
        fail("printErr");
    }
    if (!failed_)
        getTheInfoDialog()->post("printPipeMsg", nullptr, nullptr, nullptr, nullptr, setup_.parent);
    else if (!message_.empty())
        postError(message_);
    return true;
}

void OkPrintJob::print() {
    // From now on errorCB takes an error from the box as a failed print. The old failure state is
    // cleared because the dialog can stay up after a command that could not start.
    printed_ = true;
    failed_ = false;
    message_.clear();
    Widget printButton = PuiPrintBoxGetChild(dialog_, PuiCHILD_PRINT_BUTTON);
    Widget cancelButton = PuiPrintBoxGetChild(dialog_, PuiCHILD_CANCEL_BUTTON);
    if (setup_.printButtonInsensitive) XtSetSensitive(printButton, False);
    XtSetSensitive(cancelButton, False);
    // Redraws now, since the event loop does not run again until the output is written.
    XmUpdateDisplay(dialog_);
    theApplication->busy("printMsg");

    // Output to a command is never submitted, not even when the command
    // cannot run; a file is.
    bool toPipe = pipeToggle_ != nullptr && XmToggleButtonGetState(pipeToggle_);
    // Set on each print, as the toggle may have changed since the dialog was created.
    XtVaSetValues(dialog_, PuiNprintingPolicy, toPipe ? PuiAPPLICATION_PRINTING : PuiWIDGET_PRINTING,
                  nullptr);
    if (toPipe) {
        if (printToPipe()) cancel();
        return;
    }
    std::FILE* out = fd_ >= 0 ? fdopen(fd_, "w") : nullptr;
    if (out == nullptr) {
        theApplication->notBusy();
        fail("printFileCreateErr");
        postError(message_);
        return;
    }
    fd_ = -1;  // the stream owns it now
    written_ = true;
    bool ok = render_(owner_, *this, out);
    // fclose() writes the last buffer, so a full disk may show only here. An earlier failure keeps
    // its own message.
    if (std::fclose(out) != 0 && ok) fail("printErr");
    theApplication->notBusy();
    // The box submits the file next (and reports through jobInfoCB or errorCB).
}

void OkPrintJob::jobInfoCB(Widget, XtPointer client, XtPointer) {
    auto* self = static_cast<OkPrintJob*>(client);
    // The job has been handed over, so the file goes even when the output had failed; only the
    // message differs.
    if (unlink(self->fileName_.c_str()) != 0) {
        self->postError(self->format("printFileErr"));
    } else if (!self->failed_) {
        getTheInfoDialog()->post("printOkMsg", nullptr, nullptr, nullptr, nullptr, self->setup_.parent);
    } else if (!self->message_.empty()) {
        self->postError(self->message_);
    }
    // With no name left, the destructor has nothing to unlink. cancel() comes last because it
    // hands the job over for deletion.
    self->fileName_.clear();
    self->cancel();
}

void OkPrintJob::errorCB(Widget, XtPointer client, XtPointer) {
    auto* self = static_cast<OkPrintJob*>(client);
    // A box without a spooler reports that when it first shows: no print
    // has failed then, and the dialog stays (its printer list is empty).
    if (!self->printed_) return;
    if (!self->failed_) {
        self->fail("printErr");
        self->postError(self->message_);
    }
    self->written_ = true;  // the file stays
    self->cancel();
}

void OkPrintJob::cancelCB(Widget, XtPointer client, XtPointer) {
    static_cast<OkPrintJob*>(client)->cancel();
}

// May follow cancelCB for the same click; the second cancel() finds up_ false, and the job is
// still alive because its deletion waits for the event loop.
void OkPrintJob::unmapCB(Widget, XtPointer client, XtPointer) {
    static_cast<OkPrintJob*>(client)->cancel();
}

void OkPrintJob::helpCB(Widget, XtPointer client, XtPointer) {
    auto* self = static_cast<OkPrintJob*>(client);
    if (theDocHost.restricted()) {
        FwBell(XtDisplay(self->dialog_), 50);
        return;
    }
    XelHelpMsg(self->setup_.helpId, nullptr, nullptr);
}

void OkWindowPrint::open(const OkPrintJob::Setup& setup, OkPrintJob::Render render, void* owner) {
    if (up()) return;
    auto* job = new OkPrintJob(setup, render, owner, this);
    if (!job->open()) {
        // The dialog was never up, so the destructor does not call back to this holder.
        delete job;
        return;
    }
    job_ = job;
}

void OkWindowPrint::cancel() {
    if (job_ != nullptr) job_->cancel();
    // Does nothing after a normal cancel(), which has already cleared job_ through down(); it
    // still drops a job that was not up.
    dispose();
}

void OkWindowPrint::dispose() {
    OkPrintJob* job = job_;
    // Cleared first, so that up() is false and a nested call finds no job while the box is coming
    // down.
    job_ = nullptr;
    OkPrintJob::dispose(job);
}

const char* OkWindowPrint::helpId(const char* fallback) {
    const char* id = FwGetResource("printHelp", "print");
    return id != nullptr && id[0] != '\0' ? id : fallback;
}
