// The request dispatcher: turns a help request into a topic, an index or an
// HTML page on the screen, through the help maps, the book catalog, the
// engine context (made on first use) and the view manager.
#ifndef SERVER_LIBRARY_MGR_H
#define SERVER_LIBRARY_MGR_H

#include <X11/Intrinsic.h>

#include "catalog/catalog.h"
#include "helpmap/helpmap.h"
#include "okds/okds.h"
#include "platform/engine/bkl.h"

class OkErrMgr;

class OkLibraryMgr {
public:
    OkLibraryMgr();
    virtual ~OkLibraryMgr();
    virtual const char* className() { return "OkLibraryMgr"; }

    // Builds the catalog and the help-map model; false (after the error
    // dialog "libErr") when the catalog finds no book.
    bool init(unsigned char debugFlag);
    void handleRequest(char* text);
    bool viewHelp(char* book, char* helpId, char* client);
    bool viewHelp(OkBook* book, char* helpId);
    bool viewHTMLHelp(char* book, char* helpId, OkBook* found);
    bool viewIndex(char* client);
    bool nextprev(char* client, int index, unsigned char next);
    void getApp(char* book, char* helpId);
    bool initBKL();
    void helpErr();
    static void okCB(Widget w, XtPointer clientData, XtPointer callData);
    void close();
    void reallyClose();
    void quit();

    // The URL that viewHTMLHelp hands to the browser; empty when there is none.
    static OkStr htmlUrl(const char* book, const char* helpId, OkBook* found);

    OkLibrary* library;
    _BklContext* bklId;
    OkStr client;
    OkStr helpId;
    OkStr info;
    OkStr lastRequest;
    int lastError;
    OkEPModel* epModel;
    OkErrMgr* errMgr;  // the engine's error reporter, made with the context
    unsigned char catalogFresh;
    unsigned char errPosted;
    unsigned char debug;
};

#endif
