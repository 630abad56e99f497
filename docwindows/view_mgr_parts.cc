// The view manager's side of the help index windows, the glossary and
// reveal pop-ups and the figure manager.  Those windows live in their own
// files.  The manager makes the two pop-ups with the engine context; in
// this build it makes no index windows and no figure manager, so the index
// calls find no window.

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "server/library_mgr.h"
#include "server/server.h"

namespace {

double zoomFactor() { return theInitMgr != nullptr ? theInitMgr->zoom : 1.0; }

}  // namespace

void OkDocViewMgr::createOthers() {
    glossView = new OkGlossView("glossaryView");
    revView = new OkGlossView("revView");
}

void OkDocViewMgr::closeOthers() {
    if (revView != nullptr) revView->closeBook(nullptr);
    if (glossView != nullptr) glossView->closeBook(nullptr);
}

void OkDocViewMgr::deleteOthers() {
    delete glossView;
    glossView = nullptr;
    delete revView;
    revView = nullptr;
}

bool OkDocViewMgr::displayIndex(char*) { return false; }

OkIndexView* OkDocViewMgr::findIndex(char*) { return nullptr; }

OkIndexView* OkDocViewMgr::findActiveIndex() { return nullptr; }

int OkDocViewMgr::updateIndex(char*, char*) { return -1; }

bool OkDocViewMgr::indexNextPrev(char*, unsigned char) { return false; }

void OkDocViewMgr::remove(OkIndexView* view) {
    for (unsigned i = 0; i < indexViews.length(); i++)
        if (indexViews[i] == view) {
            indexViews.remove(i, 1);
            break;
        }
    startTimerWhenIdle();
}

void OkDocViewMgr::setActive(OkIndexView*) {}

void* OkDocViewMgr::glossaryView(_BklView* view, void* clientData, _BklExref*, unsigned long, char* attrText) {
    auto* mgr = static_cast<OkDocViewMgr*>(clientData);
    if (mgr->glossView != nullptr)
        mgr->glossView->glossary(theLibraryMgr != nullptr ? theLibraryMgr->library : nullptr, view, attrText,
                                 zoomFactor());
    return nullptr;
}

void* OkDocViewMgr::revealView(_BklView* view, void* clientData, _BklExref*, unsigned long eid, char* attrText) {
    auto* mgr = static_cast<OkDocViewMgr*>(clientData);
    if (mgr->revView != nullptr) mgr->revView->reveal(view, eid, attrText, zoomFactor());
    return nullptr;
}
