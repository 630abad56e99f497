// PLACEHOLDER view manager without windows; see docviewmgr_placeholder.h.

#include "server/docviewmgr_placeholder.h"

OkHelpView::OkHelpView(const char* name) : FwSimpleWindow(name) {}

OkDocViewMgr::OkDocViewMgr() {}

OkDocViewMgr::~OkDocViewMgr() {}

void OkDocViewMgr::closeAll() {}

OkHelpView* OkDocViewMgr::findView() { return nullptr; }
