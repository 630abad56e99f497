// OkHelpView: the places a window has shown (Back and Forward) and the
// steps through the client's help-map topics.
//
// A place is a text of seven lines: "1" for a book section or "0" for a
// URL, the URL, the book's key, the client, the help id, the vertical
// scroll position and the user text.  Going back or forward hands the
// stored book, help id and client to the library manager again, as if a
// request had come in, and then restores the scroll position.

#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "helpmap/helpmap.h"

namespace {

void bell() { FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50); }

OkEPModel* helpMaps() { return theDocHost.helpMaps(); }

}  // namespace

void OkHelpView::setBackForward(bool back, bool forward) {
    if (backButton != nullptr) XtSetSensitive(backButton, back ? True : False);
    if (forwardButton != nullptr) XtSetSensitive(forwardButton, forward ? True : False);
    for (FwMenu* menu : {menuBar(), static_cast<FwMenu*>(popupMenu)}) {
        if (menu == nullptr) continue;
        if (back) menu->activateItem("goBack");
        else menu->deactivateItem("goBack");
        if (forward) menu->activateItem("goForward");
        else menu->deactivateItem("goForward");
    }
}

void OkHelpView::addHistory() {
    updateIndex();
    if (!historyOn) return;

    char scroll[16];
    snprintf(scroll, sizeof scroll, "%d", getScrollY());
    std::string entry;
    entry.append(url.slength > 1 ? "0" : "1").append("\n");
    entry.append(url.data).append("\n");
    entry.append(book != nullptr ? book->key.data : "").append("\n");
    entry.append(client.data).append("\n");
    entry.append(helpId.data).append("\n");
    entry.append(scroll).append("\n");
    entry.append(userText.data);

    if (historyCapacity > 0 && historyPosition >= 0 && history[historyPosition] != nullptr &&
        entry == history[historyPosition])
        return;

    historyPosition++;
    if (historyPosition >= historyCapacity) {
        const int capacity = historyCapacity + 8;
        char** grown = static_cast<char**>(realloc(history, capacity * sizeof(char*)));
        if (grown == nullptr) {
            historyPosition--;
            return;
        }
        for (int i = historyCapacity; i < capacity; i++) grown[i] = nullptr;
        history = grown;
        historyCapacity = capacity;
    }
    // A new place drops the forward entries.
    for (int i = historyPosition + 1; i < historyCapacity; i++) {
        free(history[i]);
        history[i] = nullptr;
    }
    free(history[historyPosition]);
    history[historyPosition] = strdup(entry.c_str());

    setBackForward(historyPosition > 0, false);
}

void OkHelpView::goback() {
    XmUpdateDisplay(baseWidget());
    // Nothing before the first entry (or with no entry at all).
    if (historyPosition <= 0) {
        bell();
        return;
    }
    historyPosition--;
    setBackForward(historyPosition > 0, true);
    loadHist(1);
}

void OkHelpView::goforward() {
    XmUpdateDisplay(baseWidget());
    const int next = historyPosition + 1;
    if (next >= historyCapacity || history[next] == nullptr) {
        bell();
        return;
    }
    historyPosition = next;
    const bool more = historyPosition + 1 < historyCapacity && history[historyPosition + 1] != nullptr;
    setBackForward(true, more);
    loadHist(0);
}

void OkHelpView::loadHist(char direction) {
    if (historyPosition < 0 || historyPosition >= historyCapacity || history[historyPosition] == nullptr) return;

    // The first seven lines of the entry.
    std::vector<std::string> lines;
    const char* p = history[historyPosition];
    while (lines.size() < 7) {
        const char* end = strchr(p, '\n');
        if (end == nullptr) {
            lines.emplace_back(p);
            break;
        }
        lines.emplace_back(p, end - p);
        p = end + 1;
    }
    lines.resize(7);

    const int kind = lines[0].empty() ? -1 : atoi(lines[0].c_str());
    const std::string href = lines[1].empty() ? std::string() : "href=" + lines[1];
    std::string bookText = lines[2];
    OkStr who(lines[3].c_str());
    OkStr id(lines[4].c_str());
    const int y = lines[5].empty() ? 0 : atoi(lines[5].c_str());

    const bool unusable = (kind != 0 && kind != 1) || (href.empty() && bookText.empty()) ||
                          (kind == 0 && href.empty()) || (kind == 1 && id.slength <= 1 && y == 0);
    bool shown = false;
    if (!unusable) {
        if (kind == 0) bookText = href;
        OkStr where(bookText.c_str());
        setActiveState(1);
        historyOn = false;
        shown = theDocHost.viewHelp(where.data, id.data, who.data);
        historyOn = true;
    }
    if (!shown) {
        // Skipped in the direction of travel.
        if (direction) goback();
        else goforward();
        return;
    }
    if (kind == 1) setScrollY(y);
}

void OkHelpView::updateIndex() {
    OkEPModel* model = helpMaps();
    int position = theDocViewMgr != nullptr ? theDocViewMgr->updateIndex(client.data, helpId.data) : -1;
    const int count = model != nullptr ? model->ptsPerApp(client.data) : 0;
    if (position == -1) {
        OkEP* entry = model != nullptr ? model->find(client.data, helpId.data, -1) : nullptr;
        if (entry == nullptr) return;
        position = entry->indexNumber;
    }
    if (position == -1) return;

    FwMenu* bar = menuBar();
    if (bar == nullptr) return;
    if (position == 0) bar->deactivateItem("goIndexBack");
    else if (count >= 2) bar->activateItem("goIndexBack");
    if (position + 1 == count) bar->deactivateItem("goIndexForward");
    else if (count >= 2) bar->activateItem("goIndexForward");
}

namespace {

// Shows the neighbouring topic of the client's help map.
void stepTopic(OkHelpView* view, bool forward) {
    if (view->client.slength <= 1 || view->helpId.slength <= 1) return;
    OkStr who(view->client), id(view->helpId);
    if (theDocViewMgr != nullptr && theDocViewMgr->indexNextPrev(who.data, forward ? 1 : 0)) return;

    OkEPModel* model = helpMaps();
    if (model == nullptr) return;
    OkEP* entry = model->find(who.data, id.data, -1);
    if (entry == nullptr) return;
    const int at = entry->indexNumber;
    const OkStr entryId(entry->helpId);
    OkEP* first = model->find(who.data, 0, 0);
    const int start = first != nullptr && first->helpId == entryId ? first->indexNumber : at;
    theDocHost.stepTopic(who.data, start, forward);
}

}  // namespace

void OkHelpView::goIndexBack() { stepTopic(this, false); }

void OkHelpView::goIndexForward() { stepTopic(this, true); }
