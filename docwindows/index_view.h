// The help index window of one client application: the outline of the
// client's help-map topics, opening a topic, keyword search over the topics
// with highlighted hits, stepping from hit to hit, and the Active mark by
// which the next index request of any client reuses the window.
//
// Included by docwindows/docwindows.h; the view manager creates, fills,
// reuses and deletes these windows.
#ifndef DOCWINDOWS_INDEX_VIEW_H
#define DOCWINDOWS_INDEX_VIEW_H

#include <X11/Intrinsic.h>

#include "okds/okds.h"
#include "platform/fw/fw.h"

class OkEP;

class OkIndexView : public FwSimpleWindow {
public:
    // Builds the framework window without its widgets.
    explicit OkIndexView(const char* name);
    ~OkIndexView() override;

    // (Re)fills the window with the client's topics and shows it; false
    // when the client has no help-map entries.
    bool init(char* client);
    // Builds the widget tree (once).
    void create();
    // Sets the window title and fills the outline; false when the client
    // has no entry with index number 0.
    bool createList();
    // Shows the current entry's topic in a help window.
    void topicSend();
    OkEP* setEP(int indexNumber);
    // Selects the client's entry of a help id, or the item of an index
    // number; the index number, or -1 (then nothing stays selected).
    int setEPSelect(char* helpId, unsigned char select);
    int setEPSelect(int indexNumber, unsigned char select);
    // Selects a list position and scrolls it into view.
    void setListSelect(int position, unsigned char select);
    // Index number of the selected item; 0 when nothing is selected.
    int getHint();
    // Shows the client's next or previous topic; false when nothing is
    // selected.
    bool nextprev(unsigned char forward);

    void search();
    void initSrch();
    void clear();
    void match(unsigned char forward);
    void setKeywords(char* text);
    void setHits(int count);
    void setMatchButton(unsigned char on);
    // Sets the Active toggle without its callback; setting it also opens
    // and raises the window.
    void setActive(unsigned char on);
    bool active();
    // Frees the hit list and asks the view manager to remove the window;
    // while a search runs in it, the window is hidden and unlisted now and
    // removed when the search ends.
    void close();

    static void topicSendCB(Widget, XtPointer, XtPointer);
    static void searchCB(Widget, XtPointer, XtPointer);
    static void clearCB(Widget, XtPointer, XtPointer);
    static void prevMatchCB(Widget, XtPointer, XtPointer);
    static void nextMatchCB(Widget, XtPointer, XtPointer);
    static void activeCB(Widget, XtPointer, XtPointer);
    static void helpCB(Widget, XtPointer, XtPointer);
    static void quitCB(Widget, XtPointer, XtPointer);

    OkEP* currentEntry;
    bool created;
    bool endReached;
    OkStr clientName;
    FwOutlineASB* outline;
    int highlightStyle;
    Widget activeToggle;
    Widget prevMatchButton;
    Widget nextMatchButton;
    Widget keywordsText;
    Widget hitsLabel;
    Widget searchButton;
    Widget clearButton;
    int* hitList;       // index numbers of the last search's hits, ascending
    int hitCount;
    int currentHit;     // position in hitList shown last by a match step
    int listItemCount;  // the client's entries plus the root item
    // A keyword search may wait for a book's word index, and requests and
    // clicks are served meanwhile: one may close the window or refill it
    // with another client's topics.  Searches running in the window; the
    // window was closed during one (it goes when they end); fillings of
    // the list, so that a search whose list was refilled drops its hits.
    int searching;
    bool closeAfterSearch;
    unsigned fills;

    static Pixel _searchHighlight;

protected:
    void handleWmDeleteMessage() override;
    void handleWmQuitMessage() override;

private:
    // Whether stepping back from the selection finds a hit.
    bool previousHitExists(int selected);
    // Index number of the selected item, -1 when nothing is selected.
    int selectedIndex();
    static bool _searchHighlightRead;
};

// List positions of a Motif list (counted from 1), as the index window and
// the view manager use them.
void okListDeselectAllItems(Widget list);
void okListDeleteAllItems(Widget list);
// Scrolls the list so that the position is its top item.
void okListSetPos(Widget list, int position);
// The list's top item position, visible item count and item count.
void okListGetPositions(Widget list, int* top, int* visible, int* count);
// The first selected position, 0 when nothing is selected.
int okListSelectedPos(Widget list);

#endif
