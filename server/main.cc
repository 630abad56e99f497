// kestrin: start-up of the help server.  The command line either forwards a
// help request to the server already running for this display and locale,
// is refused, or makes this process the server.

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/helpreq/helpreq.h"
#include "docwindows/docwindows.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "viewers/viewers.h"

namespace {

// putenv keeps these buffers; they live as long as the process.
char onxParallelEntry[] = "ONX_PARALLEL=0";
char langEntry[sizeof "LANG=ja_JP.EUC"] = "LANG=C";

const char kInvalidOption[] = "\nkestrin: Error - Invalid Option.\nkestrin: See kestrin(1) for details.\n\n";

void setLang(const char* name) {
    snprintf(langEntry, sizeof langEntry, "LANG=%s", name);
    putenv(langEntry);
}

void useCLocale() {
    setLang("C");
    setlocale(LC_ALL, "C");
}

void localeMessage() {
    const char* lang = getenv("LANG");
    fprintf(stderr, "\nkestrin: Cannot use locale %s, using \"C\"\n", lang != nullptr ? lang : "");
}

// Replaces a Japanese EUC locale name by "ja_JP.EUC" in the environment and
// the locale; returns the name to use from now on.
std::string normaliseJapanese(const char* name) {
    if (!OkIsJapaneseEuc(name)) return name;
    setLang("ja_JP.EUC");
    setlocale(LC_ALL, "ja_JP.EUC");
    return "ja_JP.EUC";
}

bool readable(const OkStr& dir) { return dir.slength > 1 && access(dir.data, R_OK) == 0; }

[[noreturn]] void failWithDialog(const char* message) {
    getTheErrorDialog()->postAndWait(message, theOkKrApp->baseWidget());
    exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    putenv(onxParallelEntry);
    // Before any code that puts a handler of its own in place for a while
    // and then puts back the one it found.
    OkReportXErrors();

    bool foreground = false;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "-f") == 0 || strcmp(argv[i], "-nofork") == 0) foreground = true;
    if (!foreground) {
        pid_t pid = fork();
        if (pid != 0) _exit(255);  // the parent, or no child could be made
        close_range(3, ~0U, 0);
    }

    OkRouteExitSignals();

    OkStr libDir, client, command("view"), book("*"), helpId, userData;
    unsigned char debug = 0;
    bool invalidOption = false, libError = false;

    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(word, "-l") == 0) {
            if (value != nullptr) {
                libDir = value;
                i++;
            }
            if (!readable(libDir)) {
                libError = true;
                break;
            }
        } else if (strcmp(word, "-app") == 0 || strcmp(word, "-a") == 0) {
            if (value == nullptr) continue;
            client = value;
            i++;
            OkStr lowered(client);
            lowered.lower();
            if (lowered == "clogin") exit(1);
        } else if (strcmp(word, "-b") == 0) {
            if (value == nullptr) continue;
            book = value;
            i++;
        } else if (strcmp(word, "-c") == 0) {
            if (value == nullptr) continue;
            command = value;
            command.lower();
            i++;
        } else if (strcmp(word, "-k") == 0) {
            if (value == nullptr) continue;
            helpId = value;
            i++;
        } else if (strcmp(word, "-m") == 0) {
            if (value == nullptr) continue;
            userData = value;
            i++;
        } else if (strcmp(word, "-debug") == 0) {
            debug = 1;
        } else if (strcmp(word, "-nop") == 0) {
            _bSecure = 1;
        } else if (strcmp(word, "-pending") == 0) {
            if (value == nullptr) continue;
            _pending = value;
            invalidOption = false;
            break;
        } else if (strcmp(word, "-f") == 0 || strcmp(word, "-nofork") == 0) {
            // Already handled: the process stays in the foreground.
        } else {
            invalidOption = true;
        }
    }

    bool hasRequest = (helpId.slength > 1 && (book.slength > 1 || client.slength > 1)) ||
                      (command == "index" && client.slength > 1);
    if (!hasRequest) {
        if (invalidOption) {
            fputs(kInvalidOption, stderr);
            exit(1);
        }
    } else {
        if (command.slength < 2) command = "view";
        // The locale must be usable before the display is opened.
        if (setlocale(LC_ALL, "") == nullptr) {
            localeMessage();
            useCLocale();
        }
        XtSetLanguageProc(nullptr, nullptr, nullptr);
        Display* dpy = XOpenDisplay(nullptr);
        if (dpy != nullptr) {
            const char* loc = setlocale(LC_CTYPE, nullptr);
            if (loc != nullptr && *loc != '\0' && strcmp(loc, "C") != 0) normaliseJapanese(loc);
            // The selection the request below is sent to.
            std::string selection(XelHelpSelectionName(nullptr, 0), '\0');
            XelHelpSelectionName(&selection[0], selection.size() + 1);
            Atom atom = XInternAtom(dpy, selection.c_str(), False);
            if (!_bSecure && XGetSelectionOwner(dpy, atom) != None) {
                XelHelpInit(dpy, client.data, ".");
                if (command == "view")
                    XelHelpMsg(helpId.data, book.data, userData.data);
                else
                    XelHelpIndexMsg(client.data, nullptr);
                XCloseDisplay(dpy);
                exit(0);
            }
        }
        _pending = OkRequestText(client.data, command.data, book.data, helpId.data, userData.data);
        if (dpy != nullptr) XCloseDisplay(dpy);
    }

    if (setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) {
        localeMessage();
        useCLocale();
    }
    XtSetLanguageProc(nullptr, nullptr, nullptr);

    theOkKrApp = new OkKrApp("XelHelp", &argc, argv);

    if (libDir.slength < 2) {
        const char* def = FwGetResource("defLibPath", "XelHelp");
        if (def != nullptr) {
            libDir = def;
            if (libDir.slength > 1 && !readable(libDir)) libError = true;
        }
    }
    if (libError) failWithDialog("libErr");

    Screen* screen = XtScreen(theOkKrApp->baseWidget());
    int xDpi = static_cast<int>(static_cast<float>(WidthOfScreen(screen)) /
                                (static_cast<float>(WidthMMOfScreen(screen)) / 25.4f));
    int yDpi = static_cast<int>(static_cast<float>(HeightOfScreen(screen)) /
                                (static_cast<float>(HeightMMOfScreen(screen)) / 25.4f));

    theInitMgr = new OkInitMgr(yDpi, xDpi);
    if (!theInitMgr->init(libDir.data)) {
        theOkKrApp->notBusy();
        failWithDialog("initErr");
    }

    if (const char* lang = getenv("LANG")) {
        std::string name = normaliseJapanese(lang);
        std::string path = std::string(theInitMgr->dataDir.data) + "/config/" + name;
        if (access(path.c_str(), F_OK) != 0) useCLocale();
    }

    theLibraryMgr = new OkLibraryMgr;
    if (!theLibraryMgr->init(debug)) {
        theInitMgr->clearTmp();
        exit(1);
    }

    // The view manager makes the figure viewers with the engine context.
    theDocHost.makeFigures = &OkImgMgr::make;
    theDocViewMgr = new OkDocViewMgr;

    theOkKrApp->notBusy();
    doneInit = 1;

    if (_pending.slength > 1) {
        OkStr request(_pending);
        theLibraryMgr->handleRequest(request.data);
    } else if (_bSecure && theOkKrApp->timer != nullptr) {
        // A restricted instance owns no selection, so no request can reach
        // it later: with nothing to show it ends as an idle one does.
        theOkKrApp->timer->start();
    }

    theOkKrApp->run();
    return 0;
}
