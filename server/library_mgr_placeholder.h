// PLACEHOLDER for the request dispatcher OkLibraryMgr, until the catalog,
// help maps and dispatch exist.  It keeps only what start-up and the
// application object call: init, handleRequest (the "-debug" trace and the
// two requests that end the server) and quit.  The dispatcher replaces this
// header and library_mgr_placeholder.cc.
#ifndef SERVER_LIBRARY_MGR_PLACEHOLDER_H
#define SERVER_LIBRARY_MGR_PLACEHOLDER_H

class OkLibraryMgr {
public:
    OkLibraryMgr();
    virtual ~OkLibraryMgr();
    virtual const char* className();

    bool init(unsigned char debugFlag);
    void handleRequest(char* text);
    void quit();

    unsigned char debug;
};

#endif
