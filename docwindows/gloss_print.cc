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

}  // namespace

void OkGlossView::printCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkGlossView*>(clientData);
    OkPrintJob::Setup setup = {};
    setup.parent = self->baseWidget();
    setup.resClass = self->className();
    setup.prefix = "revidaz";
    setup.graphicsToggle = false;
    setup.pipeForm = false;
    setup.autoUnmanage = true;
    setup.fileLabel = true;
    setup.printButtonInsensitive = false;
    setup.helpId = OkWindowPrint::helpId("help_printinfo");
    self->print.open(setup, renderElement, self);
}
