// The server's side of the document windows, as the server fills it in.

#include "docwindows/doc_host.h"

#include "docwindows/docwindows.h"

OkDocHost theDocHost;
OkDocViewMgr* theDocViewMgr = nullptr;
OkDocViews* theDocViews = nullptr;

bool OkDocViewMgr::anyWindow() {
    return helpViews.length() != 0 || indexViews.length() != 0;
}

Widget OkDocViewMgr::windowUnderPointer() {
    OkHelpView* view = findView();
    return view != nullptr ? view->baseWidget() : nullptr;
}
