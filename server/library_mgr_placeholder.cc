// PLACEHOLDER request dispatcher; see library_mgr_placeholder.h.

#include "server/library_mgr_placeholder.h"

#include <stdio.h>
#include <string.h>

#include "catalog/catalog.h"
#include "server/server.h"

// Traces each non-empty request when debug is on and exits for the client "clogin" or the quit
// keyvalue; any other request has no further effect.
OkLibraryMgr::OkLibraryMgr() : debug(0) {}

OkLibraryMgr::~OkLibraryMgr() {}

const char* OkLibraryMgr::className() { return "OkLibraryMgr"; }

bool OkLibraryMgr::init(unsigned char debugFlag) {
    debug = debugFlag;
    return true;
}

void OkLibraryMgr::handleRequest(char* text) {
    if (text == nullptr || *text == '\0') return;
    if (debug) {
        printf("REQUEST =%s\n", text);
        fflush(stdout);
    }
    char value[2048];
    OkStr client(OkLibrary::XelparseAttribute(text, "client", value, sizeof value));
    // Only the client ignores case: "CLogin" exits, but "xel_help_server_quit" does not.
    client.lower();
    if (client == "clogin") theOkKrApp->exit(0);
    if (strcmp(OkLibrary::XelparseAttribute(text, "keyvalue", value, sizeof value), "XEL_HELP_SERVER_QUIT") == 0)
        theOkKrApp->exit(0);
}

void OkLibraryMgr::quit() {}
