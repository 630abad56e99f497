// The view manager's side of the help index windows, the glossary and
// reveal pop-ups and the figure viewers.  Those windows live in their own
// files (the figure viewers in a folder above this one, made through the
// host's makeFigures).  The manager makes the two pop-ups and the figure
// viewers with the engine context and the index windows on index requests.

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "docwindows/index_view.h"

namespace {

double zoomFactor() { return theDocHost.zoom(); }

void stopIdleTimer() { theDocHost.idleTimer(false); }

}  // namespace

void OkDocViewMgr::createOthers() {
    figures = theDocHost.makeFigures(context);
    glossView = new OkGlossView("glossaryView");
    revView = new OkGlossView("revView");
}

void OkDocViewMgr::closeOthers() {
    while (indexViews.length() > 0) {
        const unsigned before = indexViews.length();
        indexViews[before - 1]->close();
        if (indexViews.length() == before) indexViews.remove(before - 1, 1);
    }
    if (revView != nullptr) revView->closeBook(nullptr);
    if (glossView != nullptr) glossView->closeBook(nullptr);
    if (figures != nullptr) figures->closeBook(nullptr);
}

void OkDocViewMgr::deleteOthers() {
    delete figures;
    figures = nullptr;
    delete glossView;
    glossView = nullptr;
    delete revView;
    revView = nullptr;
}

// Index windows: one per client; the one marked Active takes the next
// index request of a client that has none.
bool OkDocViewMgr::displayIndex(char* client) {
    if (client == nullptr) return false;
    if (OkIndexView* view = findIndex(client)) {
        view->setActive(1);
        setActive(view);
        stopIdleTimer();
        return true;
    }
    if (OkIndexView* view = findActiveIndex()) {
        view->open();
        view->raise();
        if (view->outline != nullptr) {
            okListDeselectAllItems(view->outline->listWidget());
            okListDeleteAllItems(view->outline->listWidget());
            view->outline->reset();
        }
        stopIdleTimer();
        return view->init(client);
    }
    OkIndexView* view = new OkIndexView("indexView");
    if (!view->init(client)) {
        view->close();  // deletes it
        return false;
    }
    indexViews.append(&view);
    view->setActive(1);
    setActive(view);
    stopIdleTimer();
    return true;
}

OkIndexView* OkDocViewMgr::findIndex(char* client) {
    if (client == nullptr) return nullptr;
    for (unsigned i = 0; i < indexViews.length(); i++)
        if (indexViews[i]->clientName == client) return indexViews[i];
    return nullptr;
}

OkIndexView* OkDocViewMgr::findActiveIndex() {
    for (unsigned i = 0; i < indexViews.length(); i++)
        if (indexViews[i]->active()) return indexViews[i];
    return nullptr;
}

int OkDocViewMgr::updateIndex(char* client, char* helpId) {
    OkIndexView* view = findIndex(client);
    return view != nullptr ? view->setEPSelect(helpId, 1) : -1;
}

bool OkDocViewMgr::indexNextPrev(char* client, unsigned char forward) {
    OkIndexView* view = findIndex(client);
    return view != nullptr && view->nextprev(forward);
}

void OkDocViewMgr::unlist(OkIndexView* view) {
    for (unsigned i = 0; i < indexViews.length(); i++)
        if (indexViews[i] == view) {
            indexViews.remove(i, 1);
            break;
        }
}

void OkDocViewMgr::remove(OkIndexView* view) {
    if (view == nullptr) return;
    unlist(view);
    view->hide();
    delete view;
    startTimerWhenIdle();
}

void OkDocViewMgr::setActive(OkIndexView* view) {
    for (unsigned i = 0; i < indexViews.length(); i++)
        if (indexViews[i] != view) indexViews[i]->setActive(0);
}

void* OkDocViewMgr::glossaryView(_BklView* view, void* clientData, _BklExref*, unsigned long, char* attrText) {
    auto* mgr = static_cast<OkDocViewMgr*>(clientData);
    if (mgr->glossView != nullptr)
        mgr->glossView->glossary(theDocHost.library(), view, attrText,
                                 zoomFactor());
    return nullptr;
}

void* OkDocViewMgr::revealView(_BklView* view, void* clientData, _BklExref*, unsigned long eid, char* attrText) {
    auto* mgr = static_cast<OkDocViewMgr*>(clientData);
    if (mgr->revView != nullptr) mgr->revView->reveal(view, eid, attrText, zoomFactor());
    return nullptr;
}
