// OkHelpView: printing the shown section.  This build has no print dialog:
// the print items only ring the bell.

#include <Xm/Xm.h>

#include "docwindows/docwindows.h"

void OkHelpView::printCB(Widget, XtPointer, XtPointer) {
    FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50);
}

void OkHelpView::PrintCancelCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
    if (!self->dialogUp) return;
    if (self->printDialog != nullptr) {
        if (XtIsManaged(self->printDialog)) XtUnmanageChild(self->printDialog);
        XtDestroyWidget(self->printDialog);
    }
    self->printDialog = nullptr;
    self->dialogUp = 0;
}
