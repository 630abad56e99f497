// OkErr and OkErrMgr: engine error reporting.  The engine's error callback
// never shows anything itself; a table error schedules one work procedure,
// so that a burst of errors during one layout leads to one report.

#include "server/server.h"

namespace {

const int kTableError = 2000;

}  // namespace

OkErr::OkErr(_BklContext* context) { construct(context); }

void OkErr::construct(_BklContext* context) {
    const char* ok = FwGetResource("okLabel", className());
    okLabel = ok != nullptr ? ok : "Ok";
    const char* kill = FwGetResource("killLabel", className());
    killLabel = kill != nullptr ? kill : "Kill Message";
    setLastErr(0, nullptr, 0);
    setCancelErr(0);
    workProc = 0;
    BKLsetErrCallback(context, &OkErr::errCB, this);
}

const char* OkErr::className() { return "OkErr"; }

void OkErr::processTableErr() {}

int OkErr::errCB(_BklContext* context, void* clientData, const char*, int code, void*, void*) {
    OkErr* self = static_cast<OkErr*>(clientData);
    BKLeventSuppress(context);
    if (code == kTableError && !self->cancelErr) self->doWP();
    BKLeventEnable(context);
    return 0;
}

void OkErr::doWP() {
    if (workProc != 0) XtRemoveWorkProc(workProc);
    workProc = XtAppAddWorkProc(theApplication->appContext(), &OkErr::processErr, this);
}

Boolean OkErr::processErr(XtPointer clientData) {
    OkErr* self = static_cast<OkErr*>(clientData);
    // Xt reuses the records of finished work procedures: the id must not be
    // removed again once the procedure has run.
    self->workProc = 0;
    self->processTableErr();
    return True;
}

void OkErr::showErr() {
    if (cancelErr) return;
    const char* text = FwGetResource("narrowErr", className());
    FwDialogManager* dialog = getTheWarningDialog();
    dialog->setButtonLabels(okLabel.data, killLabel.data, nullptr);
    posted = 1;
    dialog->post(text != nullptr ? text : "narrowErr", this, &OkErr::okErrCB, &OkErr::cancelErrCB, nullptr,
                 lastWidget);
}

void OkErr::okErrCB(Widget, XtPointer clientData, XtPointer) { static_cast<OkErr*>(clientData)->setCancelErr(0); }

void OkErr::cancelErrCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkErr*>(clientData)->setCancelErr(1);
}

void OkErr::setLastErr(int code, Widget w, unsigned long detail) {
    lastErr = code;
    lastWidget = w;
    lastDetail = detail;
}

void OkErr::setCancelErr(unsigned char flag) {
    cancelErr = flag;
    posted = 0;
}

OkErrMgr::OkErrMgr(_BklContext* context) { construct(context); }

OkErrMgr::~OkErrMgr() {}

void OkErrMgr::processTableErr() {
    if (posted || theDocViews == nullptr) return;
    Widget w = theDocViews->windowUnderPointer();
    if (w == nullptr || w == lastWidget) return;
    setLastErr(kTableError, w, 0);
    showErr();
}
