// The help index window: the outline of a client's help-map topics, topic
// opening and selection, keyword search with highlighted hits, stepping
// through the hits, the Active toggle and the Help button.

#include "docwindows/docwindows.h"

#include <Xm/DragDrop.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "helpmap/helpmap.h"
#include "platform/helpreq/helpreq.h"

// Shows one client's help topics as an outline, searches them by keyword and steps through the
// hits. init fills the list through createList, and a topic's index number, stored as its line's
// hook, ties the line to the help maps and to the hits. setEP turns such a number into
// currentEntry, and topicSend opens that topic through theDocHost. search fills hitList, which
// match then walks. The window can be refilled or closed during a search, so fills, searching and
// closeAfterSearch tell search whether its result still has a list.
Pixel OkIndexView::_searchHighlight = 0;
// Shared by all index windows: the first one with a base widget reads the colour and the others
// reuse it.
bool OkIndexView::_searchHighlightRead = false;

namespace {

const char* const kNoHitsText = "        ";

OkEPModel* helpMaps() { return theDocHost.helpMaps(); }

void setSensitive(Widget w, bool on) {
    if (w != nullptr) XtSetSensitive(w, on ? True : False);
}

// The keyword field's text ("" when it gives none).
std::string fieldText(Widget field) {
    if (field == nullptr) return std::string();
    char* text = XmTextFieldGetString(field);
    std::string out = text != nullptr ? text : "";
    XtFree(text);
    return out;
}

Widget makeButton(const char* name, Widget parent, XtCallbackProc cb, XtPointer data) {
    Widget w = XmCreatePushButton(parent, const_cast<char*>(name), nullptr, 0);
    XtAddCallback(w, XmNactivateCallback, cb, data);
    XtManageChild(w);
    return w;
}

// Left unmanaged: create first attaches the row, then manages it itself.
Widget makeRowColumn(const char* name, Widget parent) {
    Arg args[4];
    int n = 0;
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL), ++n;
    XtSetArg(args[n], XmNpacking, XmPACK_COLUMN), ++n;
    XtSetArg(args[n], XmNentryAlignment, XmALIGNMENT_CENTER), ++n;
    XtSetArg(args[n], XmNisAligned, True), ++n;
    return XmCreateRowColumn(parent, const_cast<char*>(name), args, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// List positions
// ---------------------------------------------------------------------------

void okListDeselectAllItems(Widget list) {
    if (list != nullptr) XmListDeselectAllItems(list);
}

void okListDeleteAllItems(Widget list) {
    if (list != nullptr) XmListDeleteAllItems(list);
}

void okListSetPos(Widget list, int position) {
    // Positions count from 1; Motif would read 0 as the last item, so it is kept out.
    if (list != nullptr && position >= 1) XmListSetPos(list, position);
}

void okListGetPositions(Widget list, int* top, int* visible, int* count) {
    int t = 0, v = 0, c = 0;
    if (list != nullptr)
        XtVaGetValues(list, XmNtopItemPosition, &t, XmNvisibleItemCount, &v, XmNitemCount, &c, nullptr);
    if (top != nullptr) *top = t;
    if (visible != nullptr) *visible = v;
    if (count != nullptr) *count = c;
}

int okListSelectedPos(Widget list) {
    int* positions = nullptr;
    int count = 0;
    // Motif hands out an array only when something is selected; it belongs to the caller and is
    // freed below. The result 0 means no selection, as real positions start at 1.
    if (list == nullptr || !XmListGetSelectedPos(list, &positions, &count)) return 0;
    const int first = count > 0 ? positions[0] : 0;
    XtFree(reinterpret_cast<char*>(positions));
    return first;
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

OkIndexView::OkIndexView(const char* name)
    : FwSimpleWindow(name),
      currentEntry(nullptr),
      created(false),
      endReached(false),
      outline(nullptr),
      highlightStyle(-1),
      activeToggle(nullptr),
      prevMatchButton(nullptr),
      nextMatchButton(nullptr),
      keywordsText(nullptr),
      hitsLabel(nullptr),
      searchButton(nullptr),
      clearButton(nullptr),
      hitList(nullptr),
      hitCount(0),
      currentHit(-1),
      listItemCount(0),
      searching(0),
      closeAfterSearch(false),
      fills(0) {
    if (!_searchHighlightRead && baseWidget() != nullptr) {
        _searchHighlight = static_cast<Pixel>(
            FwGetResource(baseWidget(), "searchHitColor", "searchHitColor", XmRPixel, "blue"));
        _searchHighlightRead = true;
    }
}

OkIndexView::~OkIndexView() {
    delete[] hitList;
    hitList = nullptr;
    delete outline;
    outline = nullptr;
}

// Builds the widgets once; later calls return at once, so init can refill the same window. Order
// matters, as a form attachment names a widget that must already exist: the label and the search
// area come before the text field stretched between them.
void OkIndexView::create() {
    if (created) return;
    Widget form = XmCreateForm(baseWidget(), const_cast<char*>("form"), nullptr, 0);
    XtManageChild(form);

    Widget keywordsLabel = XtVaCreateManagedWidget("keywordsLabel", xmLabelWidgetClass, form, XmNtopAttachment,
                                                   XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget searchArea = makeRowColumn("searchAreaRC", form);
    XtVaSetValues(searchArea, XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(searchArea);
    keywordsText = XtVaCreateManagedWidget(
        "keywordsText", xmTextFieldWidgetClass, form, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
        XmATTACH_WIDGET, XmNleftWidget, keywordsLabel, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget,
        searchArea, XmNresizeWidth, True, nullptr);
    XtAddCallback(keywordsText, XmNactivateCallback, searchCB, this);
    searchButton = makeButton("startSrch", searchArea, searchCB, this);
    clearButton = makeButton("clearSrch", searchArea, clearCB, this);

    hitsLabel = XtVaCreateManagedWidget("hitsLabel", xmLabelWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
                                        XmNtopWidget, keywordsText, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget sep = XtVaCreateManagedWidget("sep1", xmSeparatorWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
                                         XmNtopWidget, hitsLabel, XmNleftAttachment, XmATTACH_FORM,
                                         XmNrightAttachment, XmATTACH_FORM, nullptr);
    Widget indexLabel = XtVaCreateManagedWidget("helpindexl", xmLabelWidgetClass, form, XmNtopAttachment,
                                                XmATTACH_WIDGET, XmNtopWidget, sep, XmNleftAttachment,
                                                XmATTACH_FORM, nullptr);

    // The bottom row: the Active toggle on the left, the match buttons and
    // the command buttons on the right; the list ends above the row.
    activeToggle = XtVaCreateManagedWidget("active", xmToggleButtonWidgetClass, form, XmNleftAttachment,
                                           XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtAddCallback(activeToggle, XmNvalueChangedCallback, activeCB, this);

    Widget cmdArea = makeRowColumn("indexCmdArea", form);
    XtVaSetValues(cmdArea, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    Widget srchCmdArea = makeRowColumn("indexSrchCmdArea", form);
    XtVaSetValues(srchCmdArea, XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_WIDGET,
                  XmNrightWidget, cmdArea, nullptr);
    XtManageChild(srchCmdArea);
    prevMatchButton = makeButton("prevMatch", srchCmdArea, prevMatchCB, this);
    nextMatchButton = makeButton("nextMatch", srchCmdArea, nextMatchCB, this);
    XtManageChild(cmdArea);
    makeButton("close", cmdArea, quitCB, this);
    makeButton("helpB", cmdArea, helpCB, this);

    // The row's width and height from what its parts ask for: the window
    // is at least as wide as the row and the list ends above its tallest
    // part.  In a window made narrower the match buttons give way: they
    // keep to the right of the toggle.
    const int gap = 6;
    // Starts with a gap for each of the two spaces between the three parts: parts asking for 80,
    // 200 and 180 pixels without borders give 12 + 460 = 472.
    int rowWidth = 2 * gap, rowHeight = 0;
    for (Widget part : {activeToggle, srchCmdArea, cmdArea}) {
        XtWidgetGeometry want{};
        XtQueryGeometry(part, nullptr, &want);
        rowWidth += want.width + 2 * want.border_width;
        rowHeight = std::max(rowHeight, static_cast<int>(want.height + 2 * want.border_width));
    }
    // Made after the row is measured because its bottom offset depends on it: a tallest part of 30
    // pixels puts the list's end 36 above the form's bottom.
    outline = new FwOutlineASB("indexoutline", form);
    XtVaSetValues(outline->baseWidget(), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, indexLabel,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                  XmATTACH_FORM, XmNbottomOffset, rowHeight + gap, nullptr);
    XtAddCallback(outline->listWidget(), XmNdefaultActionCallback, topicSendCB, this);
    Dimension formWidth = 0;
    XtVaGetValues(form, XmNwidth, &formWidth, nullptr);
    if (formWidth < rowWidth) XtVaSetValues(form, XmNwidth, static_cast<Dimension>(rowWidth), nullptr);
    if (shell() != nullptr) XtVaSetValues(shell(), XmNminWidth, rowWidth, nullptr);
    XtVaSetValues(srchCmdArea, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, activeToggle, XmNleftOffset,
                  gap, nullptr);

    Pixel background = 0;
    XmFontList fontList = nullptr;
    XtVaGetValues(outline->listWidget(), XmNbackground, &background, XmNfontList, &fontList, nullptr);
    highlightStyle = outline->setHighlightAttributes(background, _searchHighlight, _searchHighlight, fontList);
    outline->setAnnotation(highlightStyle, true);

    created = true;
    setMatchButton(0);
}

bool OkIndexView::init(char* client) {
    // Tells a search still running for the old contents that its hits no longer belong to this
    // list.
    ++fills;
    // The array was sized for the old list; the next search allocates one for the new count
    // through clear and initSrch.
    delete[] hitList;
    hitList = nullptr;
    hitCount = 0;
    currentEntry = nullptr;

    // One drop-site batch for the whole rebuild of the list.
    XmDropSiteStartUpdate(baseWidget());
    clientName = client;
    const bool existed = created;
    if (!created) create();
    // Without topics the window is neither raised nor shown, and the drop-site batch must be
    // closed on this way out too.
    if (!createList()) {
        XmDropSiteEndUpdate(baseWidget());
        return false;
    }
    if (existed) raise();
    else show();
    setMatchButton(0);
    setKeywords(nullptr);
    setHits(-1);
    outline->displayAll();
    outline->select(1);
    XmDropSiteEndUpdate(baseWidget());
    return true;
}

bool OkIndexView::createList() {
    OkEPModel* maps = helpMaps();
    const char* format = FwGetResource("helpIndexTitle", className());
    if (format == nullptr || *format == '\0') format = "Index for %s";
    const char* appTitle = maps != nullptr ? maps->findTitle(clientName.data) : nullptr;
    OkStr title(appTitle != nullptr ? appTitle : clientName.data, OkCheckedFormat(format, "s", "Index for %s"));
    setTitle(title.data);

    // Checked before the outline is touched: a client with no topic 0 gets no list.
    if (maps == nullptr || maps->find(clientName.data, 0, 0) == nullptr) return false;
    const std::string root = title.data;
    outline->createPath({root}, {root});

    std::vector<std::string> keys;  // the remembered key path
    int entries = 0;
    // Entries come in outline order, and keys holds the path of the last one. Levels 0, 1, 1, 0
    // with keys a, b, c, d put b and c under a: at c the path a, b is cut to a and c is added; at
    // d it is cut to nothing and d hangs under the root.
    for (int number = 0;; ++number) {
        OkEP* entry = maps->find(clientName.data, number, 0);
        if (entry == nullptr) break;
        const size_t level = entry->level > 0 ? static_cast<size_t>(entry->level) : 0;
        std::vector<std::string> parent{root};
        // An entry deeper than the remembered path has no known parent and goes directly under the
        // root, for example level 3 after a path of two keys.
        if (level > 0 && keys.size() >= level) parent.insert(parent.end(), keys.begin(), keys.begin() + level);
        const std::string key = entry->indexC();
        outline->addChildren(parent, {entry->title.data}, {key}, {static_cast<long>(entry->indexNumber)});
        if (keys.size() > level) keys.resize(level);
        keys.push_back(key);
        ++entries;
    }
    listItemCount = entries + 1;
    return true;
}

void OkIndexView::topicSend() {
    if (currentEntry == nullptr) return;
    // With hits 3, 8 and 12, opening topic 8 leaves both buttons on, 3 turns Previous off and 12
    // turns Next off. This needs hitList in ascending order.
    if (hitCount > 0 && hitList != nullptr) {
        setSensitive(prevMatchButton, hitList[0] < currentEntry->indexNumber);
        setSensitive(nextMatchButton, hitList[hitCount - 1] > currentEntry->indexNumber);
    }
    // Copies: the entry may go when the help maps reload.
    OkStr book(currentEntry->book), helpId(currentEntry->helpId), client(clientName);
    theDocHost.viewHelp(book.data, helpId.data, client.data);
}

// Changes the current entry without touching the selection; an unknown number leaves it null, and
// topicSend then does nothing.
OkEP* OkIndexView::setEP(int indexNumber) {
    OkEPModel* maps = helpMaps();
    currentEntry = maps != nullptr ? maps->find(clientName.data, indexNumber, 0) : nullptr;
    return currentEntry;
}

// Looks the topic up by its help id, then lets the number overload find the line. When the line is
// to be selected, the number of the topic selected so far goes along as a hint for the lookup.
int OkIndexView::setEPSelect(char* helpId, unsigned char select) {
    const int hint = select ? getHint() : 0;
    OkEPModel* maps = helpMaps();
    currentEntry = (maps != nullptr && helpId != nullptr) ? maps->find(clientName.data, helpId, hint) : nullptr;
    if (currentEntry == nullptr) {
        // Nothing of the old selection stays: the topic is not in this list.
        if (outline != nullptr) okListDeselectAllItems(outline->listWidget());
        return -1;
    }
    return setEPSelect(currentEntry->indexNumber, select);
}

// Finds the line whose hook carries the number, starting at 2 to pass over the root. Returns the
// number, or -1 with the selection cleared when no line has it. currentEntry is not changed here;
// the help id overload or setEP does that.
int OkIndexView::setEPSelect(int indexNumber, unsigned char select) {
    if (outline == nullptr) return -1;
    int count = 0;
    okListGetPositions(outline->listWidget(), nullptr, nullptr, &count);
    for (int position = 2; position <= count; ++position) {
        if (outline->getHookAt(position) != indexNumber) continue;
        setListSelect(position, select);
        if (hitCount > 0 && hitList != nullptr) {
            setSensitive(prevMatchButton, hitList[0] < indexNumber);
            setSensitive(nextMatchButton, hitList[hitCount - 1] > indexNumber);
        }
        return indexNumber;
    }
    okListDeselectAllItems(outline->listWidget());
    return -1;
}

void OkIndexView::setListSelect(int position, unsigned char select) {
    if (outline == nullptr) return;
    Widget list = outline->listWidget();
    int top = 0, visible = 0, count = 0;
    okListGetPositions(list, &top, &visible, &count);
    const int bottom = top + visible;
    if (select) outline->select(position);
    if (position < top) {
        okListSetPos(list, position);
    } else if (position >= bottom) {
        if (position == bottom) okListSetPos(list, top + 1);
        else if (position > count - visible) okListSetPos(list, count - visible + 1);
        else okListSetPos(list, position);
    }
}

// The 0 for no selection is also a possible topic number, so callers that must tell the two apart
// use selectedIndex, with its -1, or test the selection first.
int OkIndexView::getHint() {
    if (outline == nullptr) return 0;
    const int position = okListSelectedPos(outline->listWidget());
    return position > 0 ? static_cast<int>(outline->getHookAt(position)) : 0;
}

int OkIndexView::selectedIndex() {
    if (outline == nullptr) return -1;
    const int position = okListSelectedPos(outline->listWidget());
    return position > 0 ? static_cast<int>(outline->getHookAt(position)) : -1;
}

bool OkIndexView::nextprev(unsigned char forward) {
    // The selection is tested first because getHint would answer 0 for none and the step would
    // start from topic 0.
    if (outline == nullptr || okListSelectedPos(outline->listWidget()) == 0) return false;
    OkEP* entry = setEP(getHint());
    if (entry == nullptr) return false;
    OkStr client(clientName);
    return theDocHost.stepTopic(client.data, entry->indexNumber, forward != 0);
}

// ---------------------------------------------------------------------------
// Keyword search
// ---------------------------------------------------------------------------

bool OkIndexView::previousHitExists(int selected) {
    if (hitCount <= 0 || hitList == nullptr) return false;
    if (selected >= 0) return hitList[0] < selected;
    // Mirrors match going back: with no selection and no current hit the step starts at the last
    // hit, so there is one; from hit 0 there is none.
    return currentHit >= 0 ? currentHit - 1 >= 0 : true;
}

// Checks and parses the keywords, clears the previous hits, runs the help maps' search and copies
// the hit numbers into hitList for match. The checks that reject a query come before clear, so a
// rejected one leaves the earlier result in place.
void OkIndexView::search() {
    std::string text = fieldText(keywordsText);
    if (text.empty() || text == "*") {
        getTheWarningDialog()->post("srchNoTermsMsg", nullptr, nullptr, nullptr, nullptr, baseWidget());
        return;
    }
    OkLibrary* library = theDocHost.library();
    // The catalog's parser; a catalog without search has none.
    std::unique_ptr<OkParser> ownParser;
    OkParser* parser = library != nullptr ? library->parser : nullptr;
    if (parser == nullptr) {
        ownParser.reset(new OkParser);
        parser = ownParser.get();
    }
    const int code = parser->parse(text.c_str());
    if (code == -1) {
        getTheWarningDialog()->post("srchGeneralMsg", nullptr, nullptr, nullptr, nullptr, baseWidget());
        return;
    }
    const std::string query = parser->result.data;
    if (code != 0 || query.empty()) {
        getTheWarningDialog()->post("srchInvalidMsg", nullptr, nullptr, nullptr, nullptr, baseWidget());
        return;
    }

    // Besides removing the old highlights this allocates hitList, which init leaves null.
    clear();
    OkEPModel* maps = helpMaps();
    if (theApplication != nullptr) theApplication->busy();
    const unsigned fill = fills;
    // While the count is above 0, close only hides the window, so the object outlives the call
    // even if events are handled inside it.
    ++searching;
    char** found = maps != nullptr ? maps->search(clientName.data, query.c_str()) : nullptr;
    --searching;
    if (closeAfterSearch || fill != fills) {
        // Closed, or showing other topics now: the hits have no list.
        if (theApplication != nullptr) theApplication->notBusy();
        if (maps != nullptr) maps->initSrch();
        // A nested search leaves the removal to the outermost one. Removal may end this object, so
        // nothing is touched after it.
        if (closeAfterSearch && searching == 0 && theDocViewMgr != nullptr) theDocViewMgr->remove(this);
        return;
    }
    if (maps != nullptr)
        for (unsigned i = 0; i < maps->openFailures.length(); i++) getTheErrorDialog()->post(maps->openFailures[i].data);
    if (found != nullptr) outline->highlight(found, highlightStyle);
    if (theApplication != nullptr) theApplication->notBusy();

    hitCount = maps != nullptr ? maps->hitCount : 0;
    setHits(hitCount);
    if (hitCount > 0 && found != nullptr && hitList != nullptr) {
        setMatchButton(1);
        int n = 0;
        // The bound is the size initSrch allocated, listItemCount + 1; hitCount is then set to
        // what was really stored, so that its last hit is a filled slot.
        for (char** t = found; *t != nullptr && n < listItemCount + 1; ++t) hitList[n++] = std::atoi(*t);
        hitCount = n;
        // Previous is offered exactly when stepping back finds a hit.
        setSensitive(prevMatchButton, previousHitExists(selectedIndex()));
    }
    if (maps != nullptr) maps->initSrch();
}

void OkIndexView::initSrch() {
    // Allocated once per list and kept for later searches; init and close free it, since its size
    // follows listItemCount.
    if (hitList == nullptr) hitList = new int[static_cast<size_t>(listItemCount + 1)];
    hitCount = 0;
    currentHit = -1;
    endReached = false;
    if (OkEPModel* maps = helpMaps()) maps->initSrch();
    setHits(-1);
}

// Leaves the keyword text alone, because search calls this while its keywords are still to be
// shown in the hits label; clearCB empties the field itself.
void OkIndexView::clear() {
    if (outline != nullptr) outline->unhighlight(highlightStyle);
    setHits(-1);
    setMatchButton(0);
    initSrch();
}

// Finds the neighbouring hit of the selected topic, which need not be a hit itself: with hits 3, 8
// and 12 and topic 5 selected, Next opens 8 and Previous opens 3. With no selection it goes on
// from currentHit, or starts at the first hit forward and the last hit backward.
void OkIndexView::match(unsigned char forward) {
    if (hitCount <= 0 || hitList == nullptr) {
        setMatchButton(0);
        return;
    }
    const int selected = selectedIndex();
    int i;
    int candidate = -1;
    if (forward) {
        if (selected < 0 && currentHit >= 0) {
            i = currentHit + 1;
        } else {
            for (i = 0; i < hitCount && hitList[i] <= selected; ++i) {}
        }
    } else if (selected >= 0) {
        for (i = hitCount - 1; i >= 0 && hitList[i] >= selected; --i) {}
    } else {
        i = currentHit >= 0 ? currentHit - 1 : hitCount - 1;
    }
    if (i >= 0 && i < hitCount) candidate = hitList[i];

    if (candidate >= 0) {
        currentHit = i;
        endReached = false;
        setEP(candidate);
        topicSend();
        return;
    }
    FwBell(XtDisplay(outline->listWidget()), 50);
    // The first step past the end rings the bell, the second also posts a message and starts over.
    // The flag serves both directions.
    if (!endReached) {
        endReached = true;
        return;
    }
    getTheWarningDialog()->post(forward ? "nextHitsMsg" : "prevHitsMsg");
    endReached = false;
}

void OkIndexView::setKeywords(char* text) {
    if (keywordsText != nullptr) XmTextFieldSetString(keywordsText, const_cast<char*>(text != nullptr ? text : ""));
}

// A negative count, or an empty keyword field, blanks the label. Otherwise 12 hits for printer
// read, with the default format: 12 entries whose content contains "printer".
void OkIndexView::setHits(int count) {
    if (hitsLabel == nullptr) return;
    const std::string keywords = fieldText(keywordsText);
    std::string text;
    if (count < 0 || keywords.empty()) {
        text = kNoHitsText;
    } else {
        const char* format = FwGetResource("*matchesLabel", className());
        if (format == nullptr || *format == '\0') format = "%d entries whose content contains";
        OkStr counted(count, OkCheckedFormat(format, "d", "%d entries whose content contains"));
        text = std::string(counted.data) + " \"" + keywords + "\"";
    }
    XmString label = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(hitsLabel, XmNlabelString, label, nullptr);
    XmStringFree(label);
    // The form lays itself out anew for the new width.
    XtUnmanageChild(hitsLabel);
    XtManageChild(hitsLabel);
}

void OkIndexView::setMatchButton(unsigned char on) {
    setSensitive(prevMatchButton, on != 0);
    setSensitive(nextMatchButton, on != 0);
}

void OkIndexView::setActive(unsigned char on) {
    // The last False keeps the toggle from calling activeCB, which would go back to the view
    // manager.
    if (activeToggle != nullptr) XmToggleButtonSetState(activeToggle, on ? True : False, False);
    // Only the window being marked comes forward; clearing the mark of the
    // others must not bury it.
    if (on) {
        open();
        raise();
    }
}

bool OkIndexView::active() { return activeToggle != nullptr && XmToggleButtonGetState(activeToggle); }

void OkIndexView::close() {
    // A search is running in this object: the window leaves the manager's list once, however often
    // it is closed, and is hidden; search removes it when it returns.
    if (searching > 0) {
        if (!closeAfterSearch && theDocViewMgr != nullptr) theDocViewMgr->unlist(this);
        closeAfterSearch = true;
        hide();
        return;
    }
    delete[] hitList;
    hitList = nullptr;
    hitCount = 0;
    if (theDocViewMgr != nullptr) theDocViewMgr->remove(this);
}

// Takes the Close button's way, so a running search delays this too.
void OkIndexView::handleWmDeleteMessage() { quitCB(nullptr, this, nullptr); }

void OkIndexView::handleWmQuitMessage() { quitCB(nullptr, this, nullptr); }

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

void OkIndexView::topicSendCB(Widget, XtPointer clientData, XtPointer callData) {
    OkIndexView* self = static_cast<OkIndexView*>(clientData);
    const XmListCallbackStruct* cbs = static_cast<XmListCallbackStruct*>(callData);
    if (self == nullptr || cbs == nullptr || cbs->item_position <= 0 || self->outline == nullptr) return;
    // Handles a double click or Return on a line: the hook gives the topic number, and the topic
    // opens as it does in match.
    self->setEP(static_cast<int>(self->outline->getHookAt(cbs->item_position)));
    self->topicSend();
}

void OkIndexView::searchCB(Widget, XtPointer clientData, XtPointer) { static_cast<OkIndexView*>(clientData)->search(); }

void OkIndexView::clearCB(Widget, XtPointer clientData, XtPointer) {
    OkIndexView* self = static_cast<OkIndexView*>(clientData);
    self->clear();
    self->setKeywords(nullptr);
}

void OkIndexView::prevMatchCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkIndexView*>(clientData)->match(0);
}

void OkIndexView::nextMatchCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkIndexView*>(clientData)->match(1);
}

void OkIndexView::activeCB(Widget, XtPointer clientData, XtPointer) {
    // The toggle has already changed itself when this runs; the manager is told which window was
    // picked, not the toggle's new state.
    if (theDocViewMgr != nullptr) theDocViewMgr->setActive(static_cast<OkIndexView*>(clientData));
}

void OkIndexView::helpCB(Widget, XtPointer, XtPointer) {
    // In restricted mode the button answers with the bell and opens no help.
    if (theDocHost.restricted()) {
        if (theApplication != nullptr) FwBell(theApplication->display(), 50);
        return;
    }
    XelHelpMsg("help_useindex", nullptr, nullptr);
}

void OkIndexView::quitCB(Widget, XtPointer clientData, XtPointer) { static_cast<OkIndexView*>(clientData)->close(); }
