// Helpers shared by the document-window tests: the set-up every case on
// the server's objects begins with, the server's objects made in-process on
// a given library, help requests handed to the dispatcher as it reads them
// from the request property, and the event loop run for a while.
#ifndef DOCWINDOWS_TEST_SERVER_OBJECTS_H
#define DOCWINDOWS_TEST_SERVER_OBJECTS_H

#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"

namespace docwindows_test {

// The server makes its application, settings and library manager once and
// keeps them for the life of the process; a test program makes a set for
// each case.  The sets of the cases before stay listed here, as the server
// keeps its one set, so that the leak check at exit does not take them for
// memory lost.
struct ServerObjects {
    OkKrApp* app;
    OkInitMgr* settings;
    OkLibraryMgr* libraryMgr;
};
inline std::vector<ServerObjects>& earlierServerObjects() {
    // Never destroyed: the list must still be there when the leak check
    // runs, after the static destructors.
    static auto* sets = new std::vector<ServerObjects>;
    return *sets;
}

// Writes the resource file into dir (the defaults, the help-map folder and
// the extra resource lines), makes the application, the settings, the view
// manager and the library manager, and starts the library manager.  False
// when it does not start; otherwise the recorded dialogs are cleared.
inline bool startServerObjects(const std::string& dir, const std::string& helpPath, const std::string& libraryRoot,
                               const std::string& shelfPath, const std::string& dataDir,
                               const std::string& resources = "", int dpi = 96) {
    kestrin_test::writeFile(dir + "/XelHelp", kestrin_test::readFile(KESTRIN_APP_DEFAULTS_FILE) +
                                                  "\nXelHelp.OkLibraryMgr.defHelpPath: " + helpPath + "\n" +
                                                  resources);
    setenv("KESTRIN_APP_DEFAULTS", (dir + "/XelHelp").c_str(), 1);
    if (theOkKrApp != nullptr || theInitMgr != nullptr || theLibraryMgr != nullptr)
        earlierServerObjects().push_back({theOkKrApp, theInitMgr, theLibraryMgr});
    static char name[] = "kestrin";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    theOkKrApp = new OkKrApp("XelHelp", &argc, argv);
    theOkKrApp->notBusy();
    theInitMgr = new OkInitMgr(dpi, dpi);
    theInitMgr->libraryRoot = libraryRoot.c_str();
    theInitMgr->shelfPath = shelfPath.c_str();
    theInitMgr->dataDir = dataDir.c_str();
    theInitMgr->privateDir = dir.c_str();
    theInitMgr->publicDir = dir.c_str();
    theInitMgr->zoom = 1.0;
    theDocViewMgr = new OkDocViewMgr;
    theLibraryMgr = new OkLibraryMgr;
    if (!theLibraryMgr->init(0)) return false;
    doneInit = 1;
    FwClearTestRecords();
    return true;
}

// A request text as the dispatcher gets it from the request property.
inline void handRequest(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    theLibraryMgr->handleRequest(copy.data());
}

// A "view" request as the dispatcher gets it from the request property.
inline void handViewRequest(const std::string& book, const std::string& id, const std::string& client) {
    handRequest("client=\"" + client + "\" command=\"view\" book=\"" + book + "\" keyvalue=\"" + id +
                "\" separator=\".\"");
}

// Runs the event loop for ms milliseconds: events, timeouts, work procedures.
inline void runEventsFor(unsigned long ms) {
    bool fired = false;
    XtAppAddTimeOut(theOkKrApp->appContext(), ms,
                    [](XtPointer done, XtIntervalId*) { *static_cast<bool*>(done) = true; }, &fired);
    while (!fired) XtAppProcessEvent(theOkKrApp->appContext(), XtIMAll);
}

// What every case on the server's objects begins with: an X server of its
// own that DISPLAY names, the dialogs recorded instead of shown, an empty
// temporary folder dir, and the start-up flags of the case before cleared.
// A fixture's SetUp calls this one first and stops on a fatal failure; its
// TearDown calls this one last, which deletes the view manager and dir.
class ServerObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        x = std::make_unique<kestrin_test::PrivateXServer>();
        ASSERT_TRUE(x->ok());
        setenv("DISPLAY", x->display().c_str(), 1);
        setenv("KESTRIN_FW_DIALOGS", "record", 1);
        dir = kestrin_test::makeTempDir();
        ASSERT_FALSE(dir.empty());
        _bSecure = 0;
        doneInit = 0;
    }
    void TearDown() override {
        delete theDocViewMgr;
        theDocViewMgr = nullptr;
        if (!dir.empty() && system(("rm -rf '" + dir + "'").c_str()) != 0) {
        }
    }

    std::unique_ptr<kestrin_test::PrivateXServer> x;
    std::string dir;
};

}  // namespace docwindows_test

#endif
