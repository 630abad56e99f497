// Request dispatch in-process with the sample library: help maps to book and
// help id, the engine query for the topic, HTML URLs, next and previous
// topics, the report of unavailable help with its one retry, and the
// "-debug" traces.  The view manager is the recording test double.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/helpreq/helpreq.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"
#include "server/testing/recording_view_mgr.h"

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        x = std::make_unique<kestrin_test::PrivateXServer>();
        ASSERT_TRUE(x->ok());
        setenv("DISPLAY", x->display().c_str(), 1);
        setenv("KESTRIN_FW_DIALOGS", "record", 1);
        dir = kestrin_test::makeTempDir();
        shelf = dir + "/library/XEL_bookshelves/Help_Library";
        std::string samplesShelf = kSamples + "/library/XEL_bookshelves/Help_Library";
        ASSERT_EQ(system(("mkdir -p '" + dir + "/library/XEL_bookshelves' && cp -r '" + samplesShelf + "' '" + shelf +
                          "' && cp -r '" + kSamples + "/help' '" + dir + "/help'")
                             .c_str()),
                  0);
        addBooks();
        kestrin_test::writeFile(dir + "/XelHelp",
                                "XelHelp.TimeoutInMin: 10\n"
                                "XelHelp.OkLibraryMgr.defHelpPath: " + dir + "/help\n"
                                "XelHelp.OkLibraryMgr.helpNotAvail: Not available:\n"
                                "XelHelp.OkLibraryMgr.appDefault: the books\n");
        setenv("KESTRIN_APP_DEFAULTS", (dir + "/XelHelp").c_str(), 1);
        _bSecure = 0;

        // The server keeps its objects for the life of the process; those
        // of the cases before stay listed (in a list never destroyed, so
        // that the leak check at exit, in a death test's child too, still
        // finds them).
        static auto* earlier = new std::vector<const void*>;
        earlier->insert(earlier->end(), {theOkKrApp, theInitMgr, theLibraryMgr, theDocViews});
        static char name[] = "kestrin";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        theOkKrApp = new OkKrApp("XelHelp", &argc, argv);
        theOkKrApp->notBusy();
        theInitMgr = new OkInitMgr(96, 96);
        theInitMgr->libraryRoot = (dir + "/library").c_str();
        theInitMgr->shelfPath = shelf.c_str();
        theInitMgr->dataDir = (kSamples + "/data").c_str();
        theInitMgr->privateDir = dir.c_str();
        theInitMgr->publicDir = dir.c_str();
        theDocViews = views = new OkRecordingViews;
        mgr = theLibraryMgr = new OkLibraryMgr;
        ASSERT_TRUE(mgr->init(1));
        views->watch(mgr->library);
        doneInit = 1;
        FwClearTestRecords();
    }
    void TearDown() override { system(("rm -rf '" + dir + "'").c_str()); }
    // Books a fixture adds to the copied bookshelf before the catalog reads it.
    virtual void addBooks() {}

    // The element of the sample book whose "helpid" is id.
    unsigned long element(const char* book, const char* id) {
        OkBook* b = mgr->library->find(book, nullptr);
        if (b == nullptr || !b->open()) return 0;
        return BKLgetElement(b->bklBook, "helpid", id);
    }
    std::string shown(const char* book, const char* id) {
        return std::string("display ") + book + " " + std::to_string(element(book, id));
    }
    std::vector<std::string>& calls() { return views->calls; }
    std::string lastCall() { return calls().empty() ? "" : calls().back(); }
    int infoDialogs() {
        int n = 0;
        for (const FwDialogRecord& r : FwPostedDialogs()) n += r.kind == "info";
        return n;
    }
    // Handles a request and returns what it printed.
    std::string handle(const std::string& text) {
        testing::internal::CaptureStdout();
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        mgr->handleRequest(copy.data());
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<kestrin_test::PrivateXServer> x;
    std::string dir, shelf;
    OkLibraryMgr* mgr = nullptr;
    OkRecordingViews* views = nullptr;
};

// The catalog gives its reason; the server posts it before its own report.
TEST_F(DispatchTest, EmptyLibraryPostsTheCatalogsReasonThenTheLibraryError) {
    theInitMgr->shelfPath = (dir + "/none").c_str();
    OkLibraryMgr empty;
    EXPECT_FALSE(empty.init(0));
    std::vector<std::string> errors;
    for (const FwDialogRecord& r : FwPostedDialogs())
        if (r.kind == "error") errors.push_back(r.message);
    EXPECT_EQ(errors, (std::vector<std::string>{"noShelfsErr", "libErr"}));
    delete empty.library;
    empty.library = nullptr;
}

// A full-text search of the catalog speaks through the shared dialogs: the
// interrupt dialog while it runs (taken down at the end, or by its Cancel,
// which stops the search), warnings by name, error reports by text.
TEST_F(DispatchTest, CatalogSearchesSpeakThroughTheSharedDialogs) {
    ASSERT_TRUE(mgr->initBKL());
    OkLibrary* library = mgr->library;
    library->setState(nullptr);
    auto records = [] {
        std::vector<std::string> out;
        for (const FwDialogRecord& r : FwPostedDialogs()) out.push_back(r.kind + " " + r.message);
        return out;
    };
    ASSERT_TRUE(library->requestSrch(const_cast<char*>("zanzibar"), 0, nullptr));
    EXPECT_EQ(records(), (std::vector<std::string>{"interrupt srchWait", "warning srchNoHitsMsg"}));
    EXPECT_EQ(getTheInterruptDialog()->numPosted(), 0);
    FwClearTestRecords();
    EXPECT_FALSE(library->requestSrch(const_cast<char*>(""), 0, nullptr));
    EXPECT_EQ(records(), std::vector<std::string>{"warning srchNoTermsMsg"});

    // The engine refuses the query: the error names the book (the text
    // without its resource).
    FwClearTestRecords();
    library->setAllSelected(0);
    library->find("KestrinGuide", nullptr)->setSelected(1);
    ASSERT_TRUE(library->requestSrch(const_cast<char*>(":window and and"), 0, nullptr));
    EXPECT_EQ(records(), (std::vector<std::string>{"interrupt srchWait", "error KestrinGuide"}));

    // Cancel pressed while the first book's hits are listed.
    FwClearTestRecords();
    library->setAllSelected(1);
    setenv("KESTRIN_FW_DIALOGS", "cancel", 1);
    library->resultListener = [](OkBookShelf*, OkBook* book) {
        if (book != nullptr) theOkKrApp->handlePendingEvents();  // the Cancel arrives
    };
    ASSERT_TRUE(library->requestSrch(const_cast<char*>(":<TITLE>"), 0, nullptr));
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    library->resultListener = nullptr;
    EXPECT_TRUE(library->cancelled);
    ASSERT_EQ(records(), std::vector<std::string>{"interrupt srchWait"});
    EXPECT_EQ(FwPostedDialogs()[0].answer, "cancel");
    EXPECT_EQ(library->find("BrindleHelp", nullptr)->lastQuery, "");
}

TEST_F(DispatchTest, ClientLibraryRequestReachesTheTopicWithTraces) {
    Display* client = XOpenDisplay(x->display().c_str());
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(XelHelpInit(client, "brindle", "."), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(XelHelpMsg("notes.new", "", nullptr), 1);
    XFlush(client);
    for (int i = 0; i < 200 && calls().size() < 2; ++i) {
        theOkKrApp->handlePendingEvents();
        usleep(10000);
    }
    std::string out = testing::internal::GetCapturedStdout();
    XCloseDisplay(client);

    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0], "setBklId");
    EXPECT_EQ(calls()[1], shown("BrindleHelp", "brindle_new"));
    EXPECT_NE(element("BrindleHelp", "brindle_new"), 0u);
    EXPECT_EQ(mgr->library->viewStyleSheet, "fulltext");
    EXPECT_NE(mgr->bklId, nullptr);
    EXPECT_EQ(mgr->library->context, mgr->bklId);
    EXPECT_EQ(views->context, mgr->bklId);
    EXPECT_EQ(mgr->client, "brindle");
    EXPECT_EQ(mgr->helpId, "brindle_new");
    EXPECT_FALSE(theOkKrApp->isBusy());

    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex("REQUEST =([^\n]*)\nINFO FOR HELPMAP =brindle\\.notes\\.new\n\n")))
        << out;
    EXPECT_NE(m[1].str().find("client=\"brindle\""), std::string::npos);
    EXPECT_NE(m[1].str().find("keyvalue=\"notes.new\""), std::string::npos);
    EXPECT_EQ(infoDialogs(), 0);
}

TEST_F(DispatchTest, RequestsResolveThroughTheHelpMaps) {
    struct Case {
        const char* request;
        const char* book;  // shown book, or null for another outcome
        const char* id;
        const char* client;
        bool traced;  // INFO FOR HELPMAP printed
    } cases[] = {
        // A help id listed in the map shows its book directly.
        {"client=\"brindle\" book=\"*\" keyvalue=\" brindle_find \"", "BrindleHelp", "brindle_find", "brindle", false},
        // No keyvalue: "overview".
        {"client=\"kestrin\"", "KestrinGuide", "overview", "kestrin", false},
        // Id paths with the separator and "*".
        {"client=\"brindle\" keyvalue=\"edit/delete\" separator=\"/\"", "BrindleHelp", "brindle_edit", "brindle", true},
        {"client=\"brindle\" keyvalue=\"any.prefs\"", "BrindleHelp", "brindle_prefs", "brindle", true},
        {"client=\"kestrin\" keyvalue=\"window.zoom\"", "KestrinGuide", "help_zoom", "kestrin", true},
        // The topic with a movie and a sound clip, by help id and by id path.
        {"client=\"kestrin\" keyvalue=\"help_media\"", "KestrinGuide", "help_media", "kestrin", false},
        {"client=\"kestrin\" keyvalue=\"media\"", "KestrinGuide", "help_media", "kestrin", true},
        // A book and a help id without a client: the client comes from the maps.
        {"book=\"KestrinGuide\" keyvalue=\"help_zoom\"", "KestrinGuide", "help_zoom", "kestrin", false},
        {"book=\"KestrinGuide\" keyvalue=\"help_asking\"", "KestrinGuide", "help_asking", "Vuzirivured", false},
        // The book by its key.
        {nullptr, "KestrinGuide", "help_keys", "", false},
    };
    for (const Case& c : cases) {
        std::string request = c.request != nullptr
                                  ? c.request
                                  : "book=\"" + shelf + "/books/KestrinGuide\" keyvalue=\"help_keys\"";
        SCOPED_TRACE(request);
        calls().clear();
        std::string out = handle(request);
        EXPECT_EQ(lastCall(), shown(c.book, c.id));
        EXPECT_EQ(mgr->client, c.client);
        EXPECT_EQ(mgr->helpId, c.id);
        EXPECT_EQ(out.find("INFO FOR HELPMAP =") != std::string::npos, c.traced) << out;
        EXPECT_EQ(out.rfind("REQUEST =" + request + "\n", 0), 0u) << out;
        EXPECT_FALSE(theOkKrApp->isBusy());
    }
    EXPECT_EQ(infoDialogs(), 0);
    EXPECT_EQ(FwBellCount(), 0);

    // Request texts are never patterns: "help.*" names no help id.
    handle("book=\"KestrinGuide\" keyvalue=\"help.*\"");
    EXPECT_EQ(mgr->client, "");
    EXPECT_EQ(FwBellCount(), 1);
    EXPECT_EQ(infoDialogs(), 1);
    OkLibraryMgr::okCB(nullptr, mgr, nullptr);

    // The index commands, in lower case only.
    calls().clear();
    handle("client=\"kestrin\" command=\"index\"");
    handle("client=\"brindle\" command=\"list\"");
    EXPECT_EQ(calls(), (std::vector<std::string>{"displayIndex kestrin", "displayIndex brindle"}));
    FwClearTestRecords();
    handle("client=\"kestrin\" command=\"LIST\"");
    EXPECT_EQ(infoDialogs(), 1);
}

TEST_F(DispatchTest, UserDataAndRestrictedInstances) {
    handle("client=\"kestrin\" keyvalue=\" help_zoom \" user_data=\"from the menu\"");
    EXPECT_EQ(mgr->info, " help_zoom \nfrom the menu");
    handle("client=\"kestrin\" keyvalue=\"help_zoom\"");
    EXPECT_EQ(mgr->info, "");
    EXPECT_EQ(_bSecure, 0);
    handle("client=\"kestrin\" keyvalue=\"help_zoom\" user_data=\"-nop\"");
    EXPECT_EQ(_bSecure, 1);
    EXPECT_EQ(mgr->info, "");
    _bSecure = 0;
}

TEST_F(DispatchTest, UnavailableHelpIsReportedOnceAndMissesOtherClientsBooks) {
    mgr->epModel->addTitle("brindle", "Brindle", "brindle.books");
    // No id path matches: nothing is shown, not even another client's book.
    handle("client=\"brindle\" keyvalue=\"no.such.topic\"");
    handle("client=\"brindle\" keyvalue=\"no.such.topic\"");
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(FwPostedDialogs().size(), 1u);
    EXPECT_EQ(FwPostedDialogs()[0].kind, "info");
    EXPECT_EQ(FwPostedDialogs()[0].text, "Not available:brindle.books");
    EXPECT_EQ(mgr->errPosted, 1);
    EXPECT_NE(theOkKrApp->timer->timeoutId, 0u);  // idle timer started
    EXPECT_EQ(mgr->epModel->findApp("brindle"), -1);  // map read again next time

    // Another failing request while the report is up: no second dialog.
    handle("client=\"nobody\" keyvalue=\"x\"");
    EXPECT_EQ(FwPostedDialogs().size(), 1u);
    EXPECT_EQ(mgr->errPosted, 1);

    OkLibraryMgr::okCB(nullptr, mgr, nullptr);
    EXPECT_EQ(mgr->errPosted, 0);
    handle("client=\"nobody\" keyvalue=\"x\"");
    ASSERT_EQ(FwPostedDialogs().size(), 2u);
    EXPECT_EQ(FwPostedDialogs()[1].text, "Not available:the books");

    // The missing book style already reported by the help window.
    OkLibraryMgr::okCB(nullptr, mgr, nullptr);
    mgr->lastError = 10;
    mgr->helpErr();
    EXPECT_EQ(FwPostedDialogs().size(), 2u);
    EXPECT_EQ(mgr->lastError, 0);
}

TEST_F(DispatchTest, RefusedHelpIdsRingTheBell) {
    char book[] = "BrindleHelp";
    char quoted[] = "brindle_new\" or <TITLE";
    char missing[] = "no_such_helpid";
    char who[] = "brindle";
    EXPECT_FALSE(mgr->viewHelp(book, quoted, who));
    EXPECT_EQ(FwBellCount(), 1);
    EXPECT_FALSE(theOkKrApp->isBusy());
    // A help id that the book does not hold is not shown.
    EXPECT_FALSE(mgr->viewHelp(book, missing, who));
    EXPECT_EQ(lastCall(), "display BrindleHelp 1");
    EXPECT_EQ(FwBellCount(), 2);
    EXPECT_EQ(infoDialogs(), 1);
    EXPECT_FALSE(theOkKrApp->isBusy());
}

TEST_F(DispatchTest, NextAndPreviousTopicsSkipApplicationMarkers) {
    kestrin_test::writeFile(dir + "/help/steps.helpmap",
                            "1;BrindleHelp;One; ;brindle_notes;steps.one\n"
                            "2;APP=brindle;Launch; ;brindle;steps.launch\n"
                            "3;app=other;Launch; ;other;steps.other\n"
                            "4;BrindleHelp;Four; ;brindle_find;steps.four\n"
                            "# end\n");
    mgr->epModel->readMap("steps");
    char who[] = "steps";
    EXPECT_TRUE(mgr->nextprev(who, 0, 1));
    EXPECT_EQ(lastCall(), shown("BrindleHelp", "brindle_find"));
    EXPECT_EQ(mgr->helpId, "brindle_find");
    EXPECT_TRUE(mgr->nextprev(who, 3, 0));
    EXPECT_EQ(lastCall(), shown("BrindleHelp", "brindle_notes"));
    EXPECT_EQ(FwBellCount(), 0);
    EXPECT_FALSE(mgr->nextprev(who, 3, 1));
    EXPECT_FALSE(mgr->nextprev(who, 0, 0));
    EXPECT_EQ(FwBellCount(), 2);
    EXPECT_FALSE(mgr->nextprev(nullptr, 0, 1));
}

TEST_F(DispatchTest, HtmlHelpGoesToTheBrowser) {
    OkBook web;
    web.init("/shelf", "Web", nullptr);
    web.setBkType("html");
    struct Case {
        const char* book;
        const char* id;
        bool htmlBook;
        const char* url;
    } cases[] = {
        {"Web", "", true, "file:/shelf/books/Web/index.html"},
        {"Web", "x", true, "file:/shelf/books/Web/index.html"},
        {"Web", "page.html#a", true, "file:/shelf/books/Web/page.html#a"},
        {"Web", "HREF=/page.html", true, "file:/shelf/books/Web/page.html"},
        {"Web", "href=Http://host/p", true, "Http://host/p"},
        {"Web", "/file:/doc/x.html", true, "file:/doc/x.html"},
        {"href=http://host/doc", "sec1", false, "http://host/doc#sec1"},
        {"HREF=http://host/doc", "#sec1", false, "http://host/doc#sec1"},
        {"href=http://host/doc#top", "sec1", false, "http://host/doc#top"},
        {"Guide", "href=http://host/p", false, "http://host/p"},
        {"Guide", "href=FILE:/p", false, "FILE:/p"},
        {"Guide", "href=sec", false, "#sec"},
        {"Guide", "a", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.book) + " " + c.id);
        EXPECT_EQ(OkLibraryMgr::htmlUrl(c.book, c.id, c.htmlBook ? &web : nullptr), c.url);
    }

    std::string out = handle("client=\"kestrin\" book=\"href=http://host/doc\" keyvalue=\"top\"");
    EXPECT_EQ(lastCall(), "displayHTML http://host/doc#top");
    EXPECT_NE(out.find("\nURL =http://host/doc#top\n"), std::string::npos) << out;
    EXPECT_EQ(mgr->client, "kestrin");
    EXPECT_EQ(mgr->helpId, "top");
    // A help id beginning with "href=" for a book that is not HTML.
    handle("client=\"kestrin\" book=\"KestrinGuide\" keyvalue=\"href=http://host/other\"");
    EXPECT_EQ(lastCall(), "displayHTML http://host/other");
    EXPECT_EQ(mgr->library->viewBk, mgr->library->find("KestrinGuide", nullptr));
    EXPECT_EQ(infoDialogs(), 0);
    // No URL at all.
    handle("client=\"kestrin\" book=\"href=\" keyvalue=\"h\"");
    EXPECT_EQ(infoDialogs(), 1);
}

TEST_F(DispatchTest, FailingRequestIsRetriedOnceAfterBooksWereAdded) {
    // The first report clears the catalog's freshness.
    handle("client=\"nobody\" keyvalue=\"x\"");
    ASSERT_EQ(infoDialogs(), 1);
    OkLibraryMgr::okCB(nullptr, mgr, nullptr);

    // Unknown book, nothing new on the shelves: reported.
    const std::string request = "client=\"brindle\" book=\"NewBook\" keyvalue=\"brindle_find\"";
    handle(request);
    EXPECT_EQ(infoDialogs(), 2);
    OkLibraryMgr::okCB(nullptr, mgr, nullptr);

    // Installed meanwhile: the same request is retried once and shown.
    ASSERT_EQ(system(("cp -r '" + shelf + "/books/BrindleHelp' '" + shelf + "/books/NewBook' && mv '" + shelf +
                      "/books/NewBook/BrindleHelp.sgm' '" + shelf + "/books/NewBook/NewBook.sgm' && echo '<BOOK " +
                      "name=\"NewBook\">' >> '" + shelf + "/booklist.txt'")
                         .c_str()),
              0);
    calls().clear();
    std::string out = handle(request);
    EXPECT_EQ(lastCall(), shown("NewBook", "brindle_find"));
    EXPECT_EQ(infoDialogs(), 2);
    EXPECT_EQ(mgr->catalogFresh, 0);
    EXPECT_EQ(out, "REQUEST =" + request + "\nREQUEST =" + request + "\n");
}

// Each exit runs in a child of its own test: the child's exit uses the X
// connection that it shares with the test.
TEST_F(DispatchTest, LoginClientEndsTheServer) {
    handle("client=\"kestrin\" keyvalue=\"xel_help_server_quit\"");  // exact case only
    EXPECT_EXIT(handle("client=\"CLogin\" keyvalue=\"x\""), ::testing::ExitedWithCode(0), "");
}

TEST_F(DispatchTest, QuitHelpIdEndsTheServer) {
    EXPECT_EXIT(handle("client=\"kestrin\" keyvalue=\"XEL_HELP_SERVER_QUIT\""), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The program itself with the sample library: a request from the client
// library is traced and resolved, and the quit request ends the server.
TEST(DispatchProgram, ClientRequestIsTracedAndResolved) {
    kestrin_test::PrivateXServer x;
    ASSERT_TRUE(x.ok());
    std::string home = kestrin_test::makeTempDir();
    kestrin_test::writeFile(home + "/XelHelp", "XelHelp.OkLibraryMgr.defHelpPath: " + kSamples + "/help\n");
    kestrin_test::Child server(KESTRIN_BINARY, {"-f", "-debug", "-l", kSamples + "/library"},
                               {{"DISPLAY", x.display()},
                                {"HOME", home},
                                {"KESTRIN_APP_DEFAULTS", home + "/XelHelp"},
                                {"KESTRIN_FW_DIALOGS", "ok"}});
    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    ASSERT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, 30)) << server.err();

    ASSERT_EQ(XelHelpInit(dpy, "brindle", "."), 1);
    ASSERT_EQ(XelHelpMsg("notes.new", "", ""), 1);
    XFlush(dpy);
    ASSERT_TRUE(server.waitForOutput("INFO FOR HELPMAP =brindle.notes.new\n\n", 30)) << server.out() << server.err();
    std::smatch m;
    const std::string out = server.out();
    ASSERT_TRUE(std::regex_match(out, m, std::regex("REQUEST =([^\n]*)\nINFO FOR HELPMAP =brindle\\.notes\\.new\n\n")))
        << out;
    EXPECT_NE(m[1].str().find("keyvalue=\"notes.new\""), std::string::npos);

    const char quit[] = "keyvalue=\"XEL_HELP_SERVER_QUIT\"";
    ASSERT_EQ(XelHelpSendRequest(dpy, quit), 1);
    XFlush(dpy);
    EXPECT_EQ(server.wait(30), 0) << server.err();
    EXPECT_NE(server.out().find(std::string("REQUEST =") + quit + "\n"), std::string::npos);
    XCloseDisplay(dpy);
    system(("rm -rf '" + home + "'").c_str());
}

// A bookshelf that also holds "BigBook", whose word index takes a while to
// build: 4000 sections of 90 words, each ending in "help window".
class BigBookTest : public DispatchTest {
protected:
    void addBooks() override {
        std::string src = "<!DOCTYPE book>\n<book><title>Big Book</title>\n";
        for (int s = 0; s < 4000; ++s) {
            src += "<section><title>Section " + std::to_string(s) + "</title><para>";
            for (int w = 0; w < 90; ++w) src += "word" + std::to_string((s * 7 + w * 13) % 5000) + " ";
            src += "help window</para></section>\n";
        }
        ASSERT_EQ(system(("mkdir -p '" + shelf + "/books/BigBook'").c_str()), 0);
        kestrin_test::writeFile(shelf + "/books/BigBook/BigBook.sgm", src + "</book>\n");
        std::string list = kestrin_test::readFile(shelf + "/booklist.txt");
        kestrin_test::writeFile(shelf + "/booklist.txt",
                                list + "<BOOK name=\"BigBook\" alias=\"Big Book\" type=\"xel_end_user\">\n");
    }
    // Selects BigBook alone for searching.
    OkBook* searchBigBookOnly() {
        EXPECT_TRUE(mgr->initBKL());
        mgr->library->setAllSelected(0);
        OkBook* big = mgr->library->find("BigBook", nullptr);
        if (big != nullptr) big->setSelected(1);
        return big;
    }
};

std::vector<std::string>* searchCalls = nullptr;

void recordResults(OkBookShelf* shelf, OkBook* book) {
    if (shelf != nullptr && book != nullptr)
        searchCalls->push_back(std::string("results ") + book->name.data + " " + std::to_string(book->hitCount));
}

TEST_F(BigBookTest, HelpRequestIsServedWhileASearchWaitsForTheWordIndex) {
    OkBook* big = searchBigBookOnly();
    ASSERT_NE(big, nullptr);
    searchCalls = &calls();
    mgr->library->resultListener = recordResults;
    // The request reaches the server's queue before the search starts; the
    // server handles events during the search only while it waits for the
    // book's word index, which is built the first time the book is searched.
    Display* client = XOpenDisplay(x->display().c_str());
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(XelHelpInit(client, "brindle", "."), 1);
    ASSERT_EQ(XelHelpMsg("notes.new", "", nullptr), 1);
    XSync(client, False);
    ASSERT_TRUE(mgr->library->requestSrch(const_cast<char*>("help window"), 0, nullptr));
    XCloseDisplay(client);
    mgr->library->resultListener = nullptr;

    std::vector<std::string> expected = {shown("BrindleHelp", "brindle_new"), "results BigBook 4000"};
    ASSERT_GE(calls().size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls().end() - 2, calls().end()), expected);
    EXPECT_EQ(mgr->library->totalHits, 4000);
}

TEST_F(BigBookTest, SearchCancelledWhileItWaitsForTheWordIndexStopsAtOnce) {
    OkBook* big = searchBigBookOnly();
    ASSERT_NE(big, nullptr);
    // The interrupt dialog is answered Cancel as soon as events are handled:
    // while the search waits for the index.
    setenv("KESTRIN_FW_DIALOGS", "cancel", 1);
    ASSERT_TRUE(mgr->library->requestSrch(const_cast<char*>("help window"), 0, nullptr));
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    EXPECT_TRUE(mgr->library->cancelled);
    // The book was searched, but its query was given up instead of waiting
    // for the index to be built: no query, no hits and nothing reported.
    EXPECT_STRNE(big->lastQuery.data, "");
    EXPECT_EQ(big->query, nullptr);
    EXPECT_EQ(mgr->library->totalHits, 0);
    for (const FwDialogRecord& r : FwPostedDialogs()) EXPECT_EQ(r.kind, "interrupt") << r.message;
    // The next search waits for the index and finds the hits.
    ASSERT_TRUE(mgr->library->requestSrch(const_cast<char*>("help window"), 0, nullptr));
    EXPECT_FALSE(mgr->library->cancelled);
    EXPECT_EQ(mgr->library->totalHits, 4000);
}

}  // namespace
