// OkHelpView: printing the shown section, to a printer through the print
// dialog or to a command of the user's.

#include <Xm/Xm.h>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "docwindows/print_job.h"
#include "platform/engine/bkl.h"

namespace {

bool renderSection(void* owner, OkPrintJob& job, std::FILE* out) {
    auto* self = static_cast<OkHelpView*>(owner);
    _BklBook* engineBook = self->book != nullptr ? self->book->bklBook : nullptr;
    return job.printElement(engineBook, "fulltext.pv", self->startElement, job.graphics(), out);
}

void printDown(void* owner) {
    auto* self = static_cast<OkHelpView*>(owner);
    OkPrintJob* job = self->printJob;
    self->printJob = nullptr;
    self->printDialog = nullptr;
    self->dialogUp = 0;
    OkPrintJob::dispose(job);
}

}  // namespace

void OkHelpView::printCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
    if (self->dialogUp) return;
    OkPrintJob::Setup setup = {};
    setup.parent = self->baseWidget();
    setup.resClass = self->className();
    setup.prefix = "kestrin";
    setup.graphicsToggle = true;
    setup.pipeForm = true;
    setup.autoUnmanage = false;
    setup.fileLabel = false;
    setup.printButtonInsensitive = true;
    setup.helpId = "help_printinfo";
    auto* job = new OkPrintJob(setup, renderSection, printDown, self);
    if (!job->open()) {
        delete job;
        return;
    }
    self->printJob = job;
    self->printDialog = job->dialog();
    self->dialogUp = 1;
}

void OkHelpView::PrintCancelCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
    if (self->printJob != nullptr) self->printJob->cancel();
    self->printDialog = nullptr;
    self->dialogUp = 0;
}
