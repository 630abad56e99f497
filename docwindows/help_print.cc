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

}  // namespace

void OkHelpView::printCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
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
    self->print.open(setup, renderSection, self);
}
