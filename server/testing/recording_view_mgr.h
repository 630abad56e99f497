// Test double of the view manager OkDocViewMgr and the help window
// OkHelpView, for the server's own tests.  It declares what the application
// object, the engine error reporter and the request dispatcher call
// (closeAll, findView, setBklId, display, displayIndex, displayHTML and the
// two window lists), opens no window, and records every call so that tests
// can see what the dispatcher asked for.  Tests reach it through
// server/testing/shadow, whose docwindows/docwindows.h stands in for the
// real header.
#ifndef SERVER_TESTING_RECORDING_VIEW_MGR_H
#define SERVER_TESTING_RECORDING_VIEW_MGR_H

#include <string>
#include <vector>

#include "okds/okds.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"

class OkLibrary;

class OkHelpView : public FwSimpleWindow {
public:
    explicit OkHelpView(const char* name);
};

class OkDocViewMgr {
public:
    OkDocViewMgr();
    virtual ~OkDocViewMgr();
    virtual const char* className() { return "OkDocViewMgr"; }

    // First call only: keeps the engine context.
    void setBklId(_BklContext* context);
    // Shows the catalog's view target (recorded as "display <book> <element>"
    // with the catalog given to watch()); leaves the busy state.  No target,
    // or an element below 4, rings the bell and fails.
    bool display();
    // Recorded as "displayIndex <client>".
    bool displayIndex(char* client);
    // Recorded as "displayHTML <url>".
    bool displayHTML(char* url);
    // Closes every help window, index window and pop-up.
    void closeAll();
    // The help window under the pointer, or null.
    OkHelpView* findView();

    OkHelpViewArray helpViews;
    OkIndexViewArray indexViews;
    _BklContext* context;

    // Test only: what display() reads the view target from, the
    // calls made so far and the results the three display calls give.
    void watch(OkLibrary* library) { watched = library; }
    OkLibrary* watched;
    std::vector<std::string> calls;
    bool displayResult;
    bool indexResult;
    bool htmlResult;
};

#endif
