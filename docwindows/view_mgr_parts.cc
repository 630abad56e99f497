// The view manager's side of the help index windows, the glossary and
// reveal pop-ups and the figure manager.  Those windows live in their own
// files; in this build the manager makes none of them, so the index calls
// find no window and the pop-up scripts have nothing to show.

#include "docwindows/docwindows.h"

void OkDocViewMgr::createOthers() {}

void OkDocViewMgr::closeOthers() {}

void OkDocViewMgr::deleteOthers() {}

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

void* OkDocViewMgr::glossaryView(_BklView*, void*, _BklExref*, unsigned long, char*) { return nullptr; }

void* OkDocViewMgr::revealView(_BklView*, void*, _BklExref*, unsigned long, char*) { return nullptr; }
