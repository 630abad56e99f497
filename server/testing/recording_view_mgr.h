// Test double of the document windows (OkDocViews) for the server's own
// tests.  It opens no window and records every call, so that tests can see
// what the dispatcher asked for.
#ifndef SERVER_TESTING_RECORDING_VIEW_MGR_H
#define SERVER_TESTING_RECORDING_VIEW_MGR_H

#include <string>
#include <vector>

#include "docwindows/doc_host.h"

class OkLibrary;

class OkRecordingViews : public OkDocViews {
public:
    // First call only: keeps the engine context.
    void setBklId(_BklContext* context) override;
    // Shows the catalog's view target (recorded as "display <book> <element>"
    // with the catalog given to watch()); leaves the busy state.  No target,
    // or an element below 4, rings the bell and fails.
    bool display() override;
    // Recorded as "displayIndex <client>".
    bool displayIndex(char* client) override;
    // Recorded as "displayHTML <url>".
    bool displayHTML(char* url) override;
    void closeAll() override {}
    bool anyWindow() override { return windows; }
    Widget windowUnderPointer() override { return underPointer; }

    _BklContext* context = nullptr;

    // Test only: what display() reads the view target from, the calls made
    // so far, the results the three display calls give, whether a window is
    // open and the window under the pointer.
    void watch(OkLibrary* library) { watched = library; }
    OkLibrary* watched = nullptr;
    std::vector<std::string> calls;
    bool displayResult = true;
    bool indexResult = true;
    bool htmlResult = true;
    bool windows = false;
    Widget underPointer = nullptr;
};

#endif
