// Recording document windows without windows; see recording_view_mgr.h.

#include "server/testing/recording_view_mgr.h"

#include "catalog/catalog.h"
#include "platform/fw/fw.h"

void OkRecordingViews::setBklId(_BklContext* ctx) {
    if (context != nullptr || ctx == nullptr) return;
    context = ctx;
    calls.push_back("setBklId");
}

// As the view manager does: no target book, or an element id below 4 (no
// displayable element), leaves the busy state and rings the bell.
bool OkRecordingViews::display() {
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

bool OkRecordingViews::displayIndex(char* client) {
    calls.push_back(std::string("displayIndex ") + (client != nullptr ? client : ""));
    return indexResult;
}

bool OkRecordingViews::displayHTML(char* url) {
    calls.push_back(std::string("displayHTML ") + (url != nullptr ? url : ""));
    return htmlResult;
}
