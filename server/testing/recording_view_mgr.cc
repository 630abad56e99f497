// Recording view manager without windows; see recording_view_mgr.h.

#include "server/testing/recording_view_mgr.h"

#include "catalog/catalog.h"

OkHelpView::OkHelpView(const char* name) : FwSimpleWindow(name) {}

OkDocViewMgr::OkDocViewMgr()
    : context(nullptr), watched(nullptr), displayResult(true), indexResult(true), htmlResult(true) {}

OkDocViewMgr::~OkDocViewMgr() {}

void OkDocViewMgr::setBklId(_BklContext* ctx) {
    if (context != nullptr || ctx == nullptr) return;
    context = ctx;
    calls.push_back("setBklId");
}

// As the view manager does: no target book, or an element id below 4 (no
// displayable element), leaves the busy state and rings the bell.
bool OkDocViewMgr::display() {
    std::string call = "display";
    const bool target = watched != nullptr && watched->viewBk != nullptr;
    if (target) call += std::string(" ") + watched->viewBk->name.data + " " + std::to_string(watched->viewElement);
    calls.push_back(call);
    if (theApplication != nullptr) theApplication->notBusy();
    if (!target || watched->viewElement < 4) {
        FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50);
        return false;
    }
    return displayResult;
}

bool OkDocViewMgr::displayIndex(char* client) {
    calls.push_back(std::string("displayIndex ") + (client != nullptr ? client : ""));
    return indexResult;
}

bool OkDocViewMgr::displayHTML(char* url) {
    calls.push_back(std::string("displayHTML ") + (url != nullptr ? url : ""));
    return htmlResult;
}

void OkDocViewMgr::closeAll() {}

OkHelpView* OkDocViewMgr::findView() { return nullptr; }
