// OkGlossView: printing what the reveal pop-up shows, through the print
// dialog to a printer.

#include <Xm/Xm.h>

#include "docwindows/gloss_view.h"
#include "docwindows/print_job.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"

namespace {

bool renderElement(void* owner, OkPrintJob& job, std::FILE* out) {
    auto* self = static_cast<OkGlossView*>(owner);
    _BklBook* book = self->bookShown;
    // A locked header belongs to the element's parent: print both.
    unsigned long eid = self->elementShown;
    if (book != nullptr && self->headerView != nullptr) eid = BKLgetParent(book, eid);
    return job.printElement(book, "fulltext", eid, true, out);
}

void printDown(void* owner) {
    auto* self = static_cast<OkGlossView*>(owner);
    OkPrintJob* job = self->printJob;
    self->printJob = nullptr;
    self->printDialog = nullptr;
    self->dialogUp = 0;
    OkPrintJob::dispose(job);
}

}  // namespace

void OkGlossView::printCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkGlossView*>(clientData);
    if (self->dialogUp) return;
    // A box of an earlier print that is still around goes now.
    OkPrintJob::dispose(self->printJob);
    self->printJob = nullptr;
    OkPrintJob::Setup setup = {};
    setup.parent = self->baseWidget();
    setup.resClass = self->className();
    setup.prefix = "revidaz";
    setup.graphicsToggle = false;
    setup.pipeForm = false;
    setup.autoUnmanage = true;
    setup.fileLabel = true;
    setup.printButtonInsensitive = false;
    const char* helpId = FwGetResource("printHelp", "print");
    setup.helpId = helpId != nullptr && helpId[0] != '\0' ? helpId : "help_printinfo";
    auto* job = new OkPrintJob(setup, renderElement, printDown, self);
    if (!job->open()) {
        delete job;
        return;
    }
    self->printJob = job;
    self->printDialog = job->dialog();
    self->dialogUp = 1;
}

void OkGlossView::PrintCancelCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkGlossView*>(clientData);
    if (self->printJob != nullptr) self->printJob->cancel();
    self->printDialog = nullptr;
    self->dialogUp = 0;
}
