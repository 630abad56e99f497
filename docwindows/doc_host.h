// The document windows and the help server they live in, each seen by the
// other through one small interface.
//
// OkDocHost is what the windows need of the server: the catalog, the help
// maps and the engine context, the requests a window makes (show a topic,
// the client's index, the next or previous topic), the request being shown,
// the viewing settings and the server's idle timer.  The server fills in
// theDocHost at start-up; until then every call answers "nothing" (null,
// false, the default zoom) and changes nothing.
//
// OkDocViews is what the server asks of the windows; the view manager
// (OkDocViewMgr) is one, and the server's tests use a double of it.
//
// OkFigureWindows is what the view manager asks of the figure viewers,
// which sit above the document windows: the server hands the view manager
// a maker of them through theDocHost.makeFigures.  Without one no figure
// windows are made and figure links and in-line figures are the engine's
// own.
#ifndef DOCWINDOWS_DOC_HOST_H
#define DOCWINDOWS_DOC_HOST_H

#include <X11/Intrinsic.h>

#include "platform/engine/bkl.h"

class OkLibrary;
class OkEPModel;

class OkFigureWindows {
public:
    virtual ~OkFigureWindows() = default;
    // Closes the separate figure windows of the book (null: all).
    virtual void closeBook(_BklBook* book) = 0;
};

struct OkDocHost {
    // The book catalog and the help maps (null until start-up has made
    // them) and the engine context (null until the first book is shown).
    OkLibrary* (*library)() = [] { return static_cast<OkLibrary*>(nullptr); };
    OkEPModel* (*helpMaps)() = [] { return static_cast<OkEPModel*>(nullptr); };
    _BklContext* (*engine)() = [] { return static_cast<_BklContext*>(nullptr); };

    // Requests: a topic of a book for a client, the client's topic index,
    // and the topic before or after entry `index` of the client's help map.
    // False when nothing was shown (the server has told the user why).
    bool (*viewHelp)(const char* book, const char* helpId, const char* client) =
        [](const char*, const char*, const char*) { return false; };
    bool (*viewIndex)(const char* client) = [](const char*) { return false; };
    bool (*stepTopic)(const char* client, int index, bool next) = [](const char*, int, bool) { return false; };

    // The request being shown: its client and help id (a link that shows
    // another topic sets them), the client's text sent with it, and the
    // engine's reason when a section could not be shown.  The texts stay
    // valid until the next request.
    const char* (*requestClient)() = [] { return ""; };
    const char* (*requestHelpId)() = [] { return ""; };
    const char* (*requestInfo)() = [] { return ""; };
    void (*setRequest)(const char* client, const char* helpId) = [](const char*, const char*) {};
    void (*setEngineError)(int code) = [](int) {};

    // Viewing settings: zoom factor, figures inline, a low-resolution
    // screen (below 80 dots per inch both ways).
    double (*zoom)() = [] { return 1.0; };
    void (*setZoom)(double factor) = [](double) {};
    bool (*figuresInline)() = [] { return false; };
    void (*setFiguresInline)(bool on) = [](bool) {};
    bool (*lowResolution)() = [] { return false; };

    // The server: a restricted instance (no book viewer, no launching, no
    // help on help), the idle timer (run: no window is left), the orderly
    // exit, the version dialog (an Xt callback; client data: the parent
    // widget) and the engine-error reporter's forgetting of a window whose
    // layout changed.
    bool (*restricted)() = [] { return false; };
    void (*idleTimer)(bool run) = [](bool) {};
    void (*quit)() = [] {};
    XtCallbackProc versionCB = [](Widget, XtPointer, XtPointer) {};
    void (*windowRelaidOut)(Widget window) = [](Widget) {};

    // The figure viewers of an engine context, made once by the view
    // manager when it is given the context, owned and deleted by it; null:
    // no figure viewers.
    OkFigureWindows* (*makeFigures)(_BklContext* context) = [](_BklContext*) {
        return static_cast<OkFigureWindows*>(nullptr);
    };
};

extern OkDocHost theDocHost;

class OkDocViews {
public:
    virtual ~OkDocViews() = default;
    // First call only: the engine context the windows show books with.
    virtual void setBklId(_BklContext* context) = 0;
    // Shows the catalog's view target; the caller has entered the busy
    // state, which this call or the window leaves.  False: nothing shown.
    virtual bool display() = 0;
    virtual bool displayIndex(char* client) = 0;
    virtual bool displayHTML(char* url) = 0;
    virtual void closeAll() = 0;
    // True while a help or index window is open.
    virtual bool anyWindow() = 0;
    // The top widget of the help window under the pointer, or null.
    virtual Widget windowUnderPointer() = 0;
};

// The document windows the server works with.  The view manager puts itself
// here when it is made and takes itself out when it is deleted; a test may
// put a double here instead.
extern OkDocViews* theDocViews;

#endif
