// OkLibraryMgr: request dispatch.

#include "server/library_mgr.h"

#include <Xm/Xm.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/server.h"

namespace {

// While a search waits for a book's word index (built on a thread of its
// own), the server goes on answering: windows redraw, dialogs work and
// later requests are served.  A search cancelled from its interrupt dialog
// gives its query up at once; a query of a request served meanwhile (a
// nested wait) is not the search's and goes on.
void waitCB(_BklContext*, void* clientData, void*, void* stop, void*, void*) {
    // Handling events can serve a request that itself waits and re-enters this callback. A search
    // waiting at depth 1 with a request nested at depth 2 leaves the inner call at 1 after the
    // decrement, so only the outermost wait can be stopped by Cancel.
    static int depth = 0;
    ++depth;
    if (theOkKrApp != nullptr) theOkKrApp->handlePendingEvents();
    --depth;
    const OkLibrary* library = static_cast<OkLibraryMgr*>(clientData)->library;
    if (depth == 0 && stop != nullptr && library != nullptr && library->searching && library->cancelled)
        *static_cast<int*>(stop) = 1;
}

// Values of request attributes are read into a buffer of this size.
const int kAttrBuffer = 2048;

OkStr attribute(const char* text, const char* name) {
    char buffer[kAttrBuffer];
    return OkStr(OkLibrary::XelparseAttribute(text, name, buffer, sizeof buffer));
}

bool startsNoCase(const char* text, const char* prefix) {
    return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Only the text is lowered, so word must be given in lower case: "HREF=x" matches "href=".
bool containsNoCase(const char* text, const char* word) {
    if (text == nullptr) return false;
    OkStr lowered(text);
    lowered.lower();
    return std::strstr(lowered.data, word) != nullptr;
}

// slength counts the terminating null, so an empty string has length 1. "*" leaves the choice of
// book to the help maps.
bool emptyOrStar(const OkStr& book) { return book.slength <= 1 || book == "*"; }

void bell() { FwBell(theOkKrApp != nullptr ? theOkKrApp->display() : nullptr, 50); }

void notBusy() {
    if (theOkKrApp != nullptr) theOkKrApp->notBusy();
}

OkLibrary* catalogOfServer() { return theLibraryMgr != nullptr ? theLibraryMgr->library : nullptr; }

bool engineOfServer() { return theLibraryMgr != nullptr && theLibraryMgr->initBKL(); }

// What the document windows need of the server, filled in once the
// catalog and the help maps exist.
void installDocHost() {
    // The lambdas look up the globals at each call and return null, false, an empty text or a
    // default while an object is missing.
    OkDocHost& h = theDocHost;
    h.library = catalogOfServer;
    h.helpMaps = [] { return theLibraryMgr != nullptr ? theLibraryMgr->epModel : nullptr; };
    h.engine = [] { return theLibraryMgr != nullptr ? theLibraryMgr->bklId : nullptr; };
    h.viewHelp = [](const char* book, const char* helpId, const char* client) {
        if (theLibraryMgr == nullptr) return false;
        OkStr b(book), id(helpId), who(client);
        return theLibraryMgr->viewHelp(b.data, id.data, who.data);
    };
    h.viewIndex = [](const char* client) {
        if (theLibraryMgr == nullptr) return false;
        OkStr who(client);
        return theLibraryMgr->viewIndex(who.data);
    };
    h.stepTopic = [](const char* client, int index, bool next) {
        if (theLibraryMgr == nullptr) return false;
        OkStr who(client);
        return theLibraryMgr->nextprev(who.data, index, next ? 1 : 0);
    };
    // This and the next two hooks lend a pointer into the manager's own string, which a later
    // request assigns anew.
    h.requestClient = [] { return theLibraryMgr != nullptr ? theLibraryMgr->client.data : ""; };
    h.requestHelpId = [] { return theLibraryMgr != nullptr ? theLibraryMgr->helpId.data : ""; };
    h.requestInfo = [] { return theLibraryMgr != nullptr ? theLibraryMgr->info.data : ""; };
    h.setRequest = [](const char* client, const char* helpId) {
        if (theLibraryMgr == nullptr) return;
        theLibraryMgr->client = client;
        theLibraryMgr->helpId = helpId;
    };
    // Code 10 tells helpErr that the failure has already been reported, so it posts no dialog.
    h.setEngineError = [](int code) {
        if (theLibraryMgr != nullptr) theLibraryMgr->lastError = code;
    };
    h.zoom = [] { return theInitMgr != nullptr ? theInitMgr->zoom : 1.0; };
    h.setZoom = [](double factor) {
        if (theInitMgr != nullptr) theInitMgr->zoom = factor;
    };
    h.figuresInline = [] { return theInitMgr != nullptr && theInitMgr->figsInline != 0; };
    h.setFiguresInline = [](bool on) {
        if (theInitMgr != nullptr) theInitMgr->setbFigsInline(on ? 1 : 0);
    };
    // Both axes must be below 80: 75 by 75 counts as low resolution, 75 by 100 does not.
    h.lowResolution = [] { return theInitMgr != nullptr && theInitMgr->xDpi < 80 && theInitMgr->yDpi < 80; };
    h.restricted = [] { return _bSecure != 0; };
    h.idleTimer = [](bool run) {
        if (theOkKrApp == nullptr || theOkKrApp->timer == nullptr) return;
        if (run) theOkKrApp->timer->start();
        else theOkKrApp->timer->stop();
    };
    h.quit = [] {
        if (theOkKrApp != nullptr) theOkKrApp->exit(1);
    };
    h.versionCB = &OkKrApp::versionCB;
    // Forgets the last engine error only if it concerned this window. The reporter is null until
    // initBKL has made the context.
    h.windowRelaidOut = [](Widget window) {
        OkErrMgr* reporter = theLibraryMgr != nullptr ? theLibraryMgr->errMgr : nullptr;
        if (reporter != nullptr && reporter->lastWidget == window) reporter->setLastErr(0, nullptr, 0);
    };
}

// A full-text search of the catalog speaks to the user through the shared
// dialogs: the interrupt dialog as its wait message, whose Cancel stops it.
void installSearchHost() {
    OkSearchHost& h = theSearchHost;
    h.waitStart = [](OkLibrary* library) {
        getTheInterruptDialog()->post("srchWait", library, nullptr, OkLibrary::cancelCB);
    };
    h.waitPoll = [] { getTheInterruptDialog()->checkForInterrupt(); };
    h.waitEnd = [] { getTheInterruptDialog()->unpost(); };
    h.warning = [](const char* messageName) { getTheWarningDialog()->post(messageName); };
    h.error = [](const char* text) { getTheErrorDialog()->post(text); };
}

}  // namespace

// Nothing is created here: init makes the catalog and the help maps, and initBKL makes the context
// and its error reporter when a topic first needs them.
OkLibraryMgr::OkLibraryMgr()
    : library(nullptr),
      bklId(nullptr),
      lastError(0),
      epModel(nullptr),
      errMgr(nullptr),
      catalogFresh(0),
      errPosted(0),
      debug(0) {}

OkLibraryMgr::~OkLibraryMgr() {}

// On failure the help maps stay null, which handleRequest takes as the sign that start-up did not
// finish, and the host hooks are not installed.
bool OkLibraryMgr::init(unsigned char debugFlag) {
    debug = debugFlag;
    library = new OkLibrary;
    const char* root = theInitMgr != nullptr ? theInitMgr->libraryRoot.data : "";
    const char* shelves = theInitMgr != nullptr ? theInitMgr->shelfPath.data : "";
    OkStr reason;
    if (!library->init(nullptr, root, shelves, 1, &reason)) {
        notBusy();
        if (reason.slength > 1) getTheErrorDialog()->post(reason.data);
        getTheErrorDialog()->post("libErr");
        return false;
    }

    if (epModel == nullptr) {
        const char* dir = FwGetResource("defHelpPath", "OkLibraryMgr");
        OkStr helpDir = OkStr(dir != nullptr ? dir : "/usr/share/help") | "/";
        const char* locale = std::setlocale(LC_CTYPE, nullptr);
        // The locale is only queried, not set. With "de_DE" the default directory becomes
        // /usr/share/help/de_DE/, while "C" keeps the base. The trailing slash is needed because
        // getApp appends file names directly.
        if (locale != nullptr && *locale != '\0' && std::strcmp(locale, "C") != 0) helpDir = helpDir | locale | "/";
        epModel = new OkEPModel(helpDir.data);
    }
    theEPServer.library = catalogOfServer;
    theEPServer.initBKL = engineOfServer;
    installDocHost();
    installSearchHost();

    client = "";
    helpId = "";
    info = "";
    lastRequest = "";
    // The shelves have just been read, so the first failure is reported without looking for new
    // books.
    catalogFresh = 1;
    errPosted = 0;
    lastError = 0;
    return true;
}

// Reads the attributes, fills in defaults, then resolves book and help id through the help maps
// and passes them to viewHelp. Null or empty text is ignored.
void OkLibraryMgr::handleRequest(char* text) {
    if (text == nullptr || *text == '\0') return;
    // While the report is up, a repeat of the same request is dropped but a different one is
    // served. The retry in helpErr gets past this because it clears errPosted first.
    if (errPosted && lastRequest == text) return;

    lastRequest = text;
    lastError = 0;
    if (debug) {
        std::printf("REQUEST =%s\n", text);
        std::fflush(stdout);
    }

    OkStr requestClient = attribute(text, "client");
    OkStr lowered(requestClient);
    lowered.lower();
    // The client is compared in lower case, so "CLogin" also exits, whereas the quit keyvalue
    // below must match exactly. The client keeps its own case for the help maps.
    if (lowered == "clogin") theOkKrApp->exit(0);
    client = requestClient;
    helpId = "";

    OkStr book = attribute(text, "book");
    OkStr id = attribute(text, "keyvalue");
    if (id.slength <= 1) id = "overview";
    if (id == "XEL_HELP_SERVER_QUIT") theOkKrApp->exit(0);
    OkStr separator = attribute(text, "separator");
    if (separator.slength <= 1) separator = ".";
    OkStr command = attribute(text, "command");
    if (command.slength <= 1) command = "view";
    OkStr userData = attribute(text, "user_data");
    // Built before the id is trimmed, so blanks around the keyvalue stay in info: " help_zoom "
    // gives " help_zoom \nfrom the menu".
    info = userData.slength > 1 ? OkStr(id | "\n" | userData) : OkStr();
    // Restricts the whole process, not just this request: later requests without "-nop" do not
    // clear the flag.
    if (userData == "-nop") {
        _bSecure = 1;
        info = "";
    }
    if (epModel == nullptr) return;  // start-up did not finish
    OkStr title = attribute(text, "title");
    OkStr subsystem = attribute(text, "subsys");

    // end is exclusive. For " brindle_find " start is 1 and end is 13, so 12 characters are kept;
    // an id of blanks alone becomes empty.
    const unsigned start = id.skip(0, ' ');
    const unsigned end = id.skipR(id.slength - 1, ' ');
    id = end > start ? id.extract(start, end - start) : OkStr();

    // Without a client, the help map that lists this book and id supplies one.
    if (client.slength <= 1 && !emptyOrStar(book) && id.slength > 1) getApp(book.data, id.data);
    if (client == "Vuzirivured") subsystem = "desktop_qfe.books.Desktop_UG\ndesktop_qfe.books.HowDoI_Help";
    epModel->addTitle(client.data, title.data, subsystem.data);

    // Commands match in lower case only: "LIST", an unknown command or a client without an index
    // ends in the unavailable-help report.
    if (command != "view") {
        OkStr who(client);
        if ((command == "list" || command == "index") && who.slength > 1 && viewIndex(who.data)) return;
        helpErr();
        return;
    }

    // First attempt: the keyvalue is taken as a help id listed in the client's map. A book named
    // in the request is kept.
    if (emptyOrStar(book)) epModel->readMap(client.data);
    if (emptyOrStar(book) || id.slength <= 1) book = epModel->findBook(client.data, id.data);
    if (book.slength <= 1 || id.slength <= 1) {
        // Second attempt: the keyvalue is taken as an id path. Client "brindle" and "notes.new"
        // give the key "brindle.notes.new", which the sample map turns into help id brindle_new.
        // The key uses the client as requested, not one that getApp found.
        OkStr key = requestClient | separator | id;
        id = epModel->findId(key.data, separator.data);
        // This overload takes no key, so it must come after findId, whose lookup it continues. The
        // cast selects the overload.
        book = epModel->findBook(static_cast<unsigned char>(1));
        if (debug) {
            std::printf("INFO FOR HELPMAP =%s\n\n", key.data);
            std::fflush(stdout);
        }
    }
    helpId = id;
    OkStr who(client);
    viewHelp(book.data, id.data, who.data);
}

// Sets client to the name of a help map that has the book and the id on one line; without a match
// client is unchanged. The last matching file in sorted order wins, except that a match in
// "Vuzirivured" ends the scan at once.
void OkLibraryMgr::getApp(char* book, char* id) {
    if (book == nullptr || id == nullptr || epModel == nullptr) return;
    DIR* dir = opendir(epModel->helpDir.data);
    if (dir == nullptr) return;
    std::vector<std::string> files;
    const std::string suffix = ".helpmap";
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the chosen client the same on every run.
    std::sort(files.begin(), files.end());

    // Both texts are matched as they are, never as patterns.
    const std::string bookField = std::string(";") + book + ";";
    // The semicolons force whole fields to match: "help_zoom" does not match ";help_zoom2;".
    const std::string idField = std::string(";") + id + ";";
    for (const std::string& file : files) {
        std::string contents;
        if (!OkReadFile((std::string(epModel->helpDir.data) + file).c_str(), contents)) continue;
        const std::string owner = file.substr(0, file.find('.'));
        size_t lineStart = 0;
        bool matched = false;
        while (lineStart < contents.size()) {
            size_t lineEnd = contents.find('\n', lineStart);
            // A last line without a newline is still examined; lineStart then passes the end and
            // the loop stops.
            if (lineEnd == std::string::npos) lineEnd = contents.size();
            const std::string line = contents.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            if (line.find(bookField) != std::string::npos && line.find(idField) != std::string::npos) {
                client = owner.c_str();
                matched = true;
            }
        }
        if (matched && owner == "Vuzirivured") return;
    }
}

// Looks the book up by key, then by name. HTML books and "href=" references go to the browser
// without the engine; other books need the context and must open before the topic is queried.
bool OkLibraryMgr::viewHelp(char* book, char* id, char* who) {
    // Copies: the arguments may be this manager's own strings.
    const OkStr bookName(book);
    const OkStr theId(id);
    const OkStr theClient(who);
    OkBook* found = nullptr;
    if (bookName.slength > 1) {
        found = library->findBkByKey(bookName.data);
        if (found == nullptr) found = library->find(bookName.data, nullptr);
    }

    if ((found != nullptr && found->isHtml()) || containsNoCase(id, "href=") || containsNoCase(book, "href=")) {
        if (who != nullptr) client = theClient;
        if (id != nullptr) helpId = theId;
        return viewHTMLHelp(const_cast<char*>(bookName.data), const_cast<char*>(theId.data), found);
    }
    if (found == nullptr) {
        helpErr();
        return false;
    }
    // The first engine topic pays for creating the context, so a message is shown meanwhile;
    // initBKL ends the busy state.
    if (bklId == nullptr) {
        if (theOkKrApp != nullptr) {
            if (theOkKrApp->isBusy()) theOkKrApp->progressing("serverInitMsg");
            else theOkKrApp->busy("serverInitMsg", nullptr);
        }
        if (!initBKL()) return false;
    }
    OkStr reason;
    if (found->bklBook == nullptr && !found->open(&reason)) {
        getTheErrorDialog()->post(reason.data);
        bell();
        return false;
    }
    // Recorded only after the book has opened, so a failure above leaves the previous client and
    // help id. A null argument also keeps the old value.
    if (who != nullptr) client = theClient;
    if (id != nullptr) helpId = theId;
    return viewHelp(found, const_cast<char*>(theId.data));
}

// Asks the engine for the element with this help id, for example query(<helpid="brindle_new">),
// and has the view manager display it.
bool OkLibraryMgr::viewHelp(OkBook* book, char* id) {
    // A double quote would end the value inside the engine query.
    if (id == nullptr || *id == '\0' || std::strchr(id, '"') != nullptr) {
        notBusy();
        bell();
        return false;
    }
    OkStr query = OkStr("query(<helpid=\"") | id | "\">)";
    OkStr reason;
    const bool shown = library->viewBook(book, query.data, 0, nullptr, &reason);
    if (reason.slength > 1) getTheErrorDialog()->post(reason.data);
    if (shown) {
        // The query was accepted but there is no element to show: the bell rings and no report is
        // posted.
        if (library->viewElement == 0) {
            notBusy();
            bell();
            return false;
        }
        if (theDocViews != nullptr && theDocViews->display()) return true;
    }
    helpErr();
    return false;
}

OkStr OkLibraryMgr::htmlUrl(const char* book, const char* id, OkBook* found) {
    const OkStr theId(id);
    OkStr rest;
    // Ids shorter than two characters count as absent: "x" opens index.html of an HTML book.
    bool haveRest = theId.slength - 1 >= 2;
    if (haveRest) {
        const char* r = theId.data;
        if (startsNoCase(r, "href=")) r += 5;
        rest = r;
    }
    const bool absolute = haveRest && (startsNoCase(rest.data, "http:") || startsNoCase(rest.data, "file:"));

    OkStr url;
    if (found != nullptr && found->isHtml()) {
        url = OkStr("file:") | found->key;
        // The last character sits at slength - 2, before the terminating null.
        if (url.data[url.slength - 2] != '/') url.append('/');
        if (!haveRest) {
            url.append("index.html");
        } else {
            // Dropping the slash keeps "/page.html" inside the book's directory. It can also
            // uncover an absolute address, as in "/file:/doc/x.html", hence the second test.
            if (rest.slength > 1 && rest.data[0] == '/') rest = rest.tail(rest.slength - 2);
            const bool abs = startsNoCase(rest.data, "http:") || startsNoCase(rest.data, "file:");
            if (abs) url = rest;
            else url.append(rest.data);
        }
        return url;
    }
    if (startsNoCase(book, "href=")) url = book + 5;
    if (haveRest) {
        if (absolute) {
            url = rest;
        } else if (std::strchr(url.data, '#') == nullptr) {
            if (rest.data[0] != '#') url.append('#');
            url.append(rest.data);
        }
    }
    return url;
}

bool OkLibraryMgr::viewHTMLHelp(char* book, char* id, OkBook* found) {
    OkStr url = htmlUrl(book, id, found);
    if (debug) {
        std::printf("URL =%s\n", url.data);
        std::fflush(stdout);
    }
    if (url.slength <= 1) {
        helpErr();
        return false;
    }
    library->initView();
    // found is null when the book argument is itself an "href=" reference.
    if (found != nullptr) library->viewBk = found;
    if (theDocViews != nullptr && theDocViews->displayHTML(url.data)) return true;
    helpErr();
    return false;
}

// False when the client's map has no entries or no window can show them; reporting is left to the
// caller.
bool OkLibraryMgr::viewIndex(char* who) {
    epModel->readMap(who);
    return epModel->find(who, 0, 0) != nullptr && theDocViews != nullptr && theDocViews->displayIndex(who);
}

// Steps from index to the nearest entry that is a topic. From 0 forward, with "APP=" entries at 1
// and 2, it shows entry 3. Running off either end rings the bell.
bool OkLibraryMgr::nextprev(char* who, int index, unsigned char next) {
    if (who == nullptr) return false;
    const OkStr theClient(who);
    for (;;) {
        index += next ? 1 : -1;
        OkEP* entry = epModel->find(theClient.data, index, 0);
        if (entry == nullptr) {
            bell();
            return false;
        }
        if (startsNoCase(entry->book.data, "APP=")) continue;
        // Copied because a failing viewHelp reaches helpErr, which removes the client's entries
        // from the help maps.
        OkStr book(entry->book), id(entry->helpId);
        return viewHelp(book.data, id.data, const_cast<char*>(theClient.data));
    }
}

// Creates the context once; later calls return true at once. A failed attempt leaves bklId null,
// so the next call tries again.
bool OkLibraryMgr::initBKL() {
    if (bklId != nullptr) return true;
    if (theOkKrApp == nullptr || theInitMgr == nullptr) return false;
    if (!theOkKrApp->isBusy()) theOkKrApp->busy();
    // Draws pending exposures now, since no events are handled while the context is being created.
    XmUpdateDisplay(theOkKrApp->baseWidget());

    BKLsetVariable("BKL__BACKGROUND_ANNOTATIONS_VARIABLE", "1");
    BKLsetVariable("DATA_DIR", theInitMgr->dataDir.data);
    _BklGui gui{theOkKrApp->display(), theOkKrApp->appContext(), nullptr};
    const char* program = theOkKrApp->argc() > 0 ? theOkKrApp->argv()[0] : "kestrin";
    _BklContext* ctx = BKLnewContextFromGUI(program, "XelHelp", theInitMgr->dataDir.data,
                                            theInitMgr->privateDir.data, theInitMgr->publicDir.data, &gui);
    if (ctx == nullptr) {
        if (theOkKrApp->isBusy()) theOkKrApp->notBusy();
        // The message is a resource used as a printf format, so it is checked to take one integer
        // before the error code is formatted. There is no context yet, hence the null.
        const char* format = OkCheckedFormat(FwGetResource("initMsg", "OkLibraryMgr"), "d", "%d");
        OkStr message(BKLgetError(nullptr), format);
        getTheErrorDialog()->postAndWait(message.data);
        return false;
    }
    bklId = ctx;
    BKLsetOption(bklId, BKL_OPT_LINKS, 2);
    // Requests and clicks served from the wait callback may change anything:
    // a help map loaded or dropped sorts, grows and shrinks the help maps'
    // entries; an index window may be closed or refilled.  The rule that
    // keeps a waiting search safe: it walks copies of what it asks and
    // writes into shared state only after its last wait
    // (OkEPModel::search); its index window stays alive until then and
    // drops the hits when it was closed or refilled meanwhile
    // (OkIndexView::search, close).  Requests are served at once, never
    // deferred.
    BKLaddApplicationCallback(bklId, BKL_CB_WAIT, waitCB, this);
    // The catalog, the error reporter and the view manager share this one context.
    library->setBklId(bklId);
    errMgr = new OkErrMgr(bklId);
    if (theDocViews != nullptr) theDocViews->setBklId(bklId);
    if (theOkKrApp->isBusy()) theOkKrApp->notBusy();
    return true;
}

// Reports unavailable help, but first retries the last request once if books have been added to
// the shelves since.
void OkLibraryMgr::helpErr() {
    // Clearing the code lets the next failure be reported.
    if (errPosted || lastError == 10) {
        lastError = 0;
        return;
    }
    if (!catalogFresh && theInitMgr != nullptr && library->addNew(theInitMgr->shelfPath.data)) {
        // Set before the retry so that a second failure goes on to the report instead of
        // recursing. It is cleared afterwards, so later failures look for new books again.
        catalogFresh = 1;
        errPosted = 0;
        // Copied because handleRequest assigns lastRequest.
        OkStr again(lastRequest);
        handleRequest(again.data);
        catalogFresh = 0;
        return;
    }
    catalogFresh = 0;
    errPosted = 1;

    const char* notAvail = FwGetResource("helpNotAvail", "OkLibraryMgr");
    OkStr message(notAvail != nullptr ? notAvail : "");
    OkStr who(client);
    // The map supplies the subsystem that completes the message, as in "Not
    // available:brindle.books"; without one the appDefault text is used.
    epModel->readMap(who.data);
    const char* subsystem = epModel->findBkSubsystem(who.data);
    if (subsystem != nullptr && *subsystem != '\0') {
        message.append(subsystem);
    } else if (const char* appDefault = FwGetResource("appDefault", "OkLibraryMgr")) {
        message.append(appDefault);
    }
    getTheInfoDialog()->post(message.data, this, okCB, nullptr, nullptr,
                             theOkKrApp != nullptr ? theOkKrApp->baseWidget() : nullptr);
    // Dropping the client's entries makes its map be read again at the next request.
    epModel->removeApp(who.data);

    // With no window open, the idle timer must run or nothing would count down to the server's
    // end.
    if (theDocViews != nullptr && !theDocViews->anyWindow() && theOkKrApp != nullptr && theOkKrApp->timer != nullptr)
        theOkKrApp->timer->start();
}

// Dismissing the report allows the next failure to post one.
void OkLibraryMgr::okCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<OkLibraryMgr*>(clientData)->errPosted = 0;
}

void OkLibraryMgr::close() {
    if (library != nullptr) library->close();
}

// With the help maps gone, handleRequest stops before it resolves anything.
void OkLibraryMgr::reallyClose() {
    delete epModel;
    epModel = nullptr;
    if (library != nullptr) library->reallyClose();
}

// The context goes last, after the catalog is closed and the reporter deleted, as both were given
// it.
void OkLibraryMgr::quit() {
    reallyClose();
    delete errMgr;
    errMgr = nullptr;
    if (bklId != nullptr) BKLdestroyContext(bklId);
    bklId = nullptr;
}
