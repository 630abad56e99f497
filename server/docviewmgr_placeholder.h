// PLACEHOLDER for the view manager OkDocViewMgr and the help window
// OkHelpView, until the document windows exist.  It keeps only what the
// application object and the engine error reporter call: closeAll and
// findView.  The document windows replace this header and
// docviewmgr_placeholder.cc.
#ifndef SERVER_DOCVIEWMGR_PLACEHOLDER_H
#define SERVER_DOCVIEWMGR_PLACEHOLDER_H

#include "platform/fw/fw.h"

class OkHelpView : public FwSimpleWindow {
public:
    explicit OkHelpView(const char* name);
};

class OkDocViewMgr {
public:
    OkDocViewMgr();
    virtual ~OkDocViewMgr();

    // Closes every help window, index window and pop-up.
    void closeAll();
    // The help window under the pointer, or null.
    OkHelpView* findView();
};

#endif
