// OkGlossView: printing what the reveal pop-up shows.  This build has no
// print dialog for the pop-up: "Print" only rings the bell.

#include <Xm/Xm.h>

#include "docwindows/gloss_view.h"

void OkGlossView::printCB(Widget, XtPointer, XtPointer) {
    FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50);
}

void OkGlossView::PrintCancelCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkGlossView*>(clientData);
    if (!self->dialogUp) return;
    self->dialogUp = 0;
}
