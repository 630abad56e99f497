// Time from a help request to its topic drawn, on a private Xvfb:
//   - warm: a server running in this process; a request is written to the
//     request property and the time runs until the help window shows the
//     topic and the X server has nothing more to do for it;
//   - cold: the kestrin program started with the request on its command
//     line, until its help window is on the screen.
// Both on the sample library's guide and on a generated book of several
// megabytes of text.  Run by hand; the median of the repetitions is the
// figure.  The cold rows also count the shared objects the program has
// mapped when its window is up (and how many of them are decoding
// libraries, which a text topic does not need), and the sample guide's
// topic is shown by headless Chromium, cold, beside it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "server/library_mgr.h"
#include "server/server.h"
#include "server/server_test_harness.h"

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;

struct Setup {
    std::unique_ptr<kestrin_test::PrivateXServer> x;
    std::string dir, resources, lib;
    Display* client = nullptr;
    Atom requestAtom = 0;
};

// A book of chapters "big_0" ... with paragraphs of plain text.
void writeLargeBook(const std::string& shelf, int chapters, int paragraphs) {
    const std::string bookDir = shelf + "/books/BigBook";
    if (system(("mkdir -p '" + bookDir + "'").c_str()) != 0) return;
    std::ofstream out(bookDir + "/BigBook.sgm");
    out << "<BOOK id=\"big\" helpid=\"big\">\n<TITLE>A Large Book</TITLE>\n";
    const char* words[] = {"window", "topic", "help", "index", "printer", "figure", "settings", "search",
                           "glossary", "section", "library", "bookshelf", "request", "zoom", "scroll"};
    unsigned seed = 7;
    for (int c = 0; c < chapters; c++) {
        out << "<CHAPTER id=\"c" << c << "\" helpid=\"big_" << c << "\">\n<TITLE>Chapter " << c << "</TITLE>\n";
        for (int p = 0; p < paragraphs; p++) {
            out << "<PARA>";
            for (int w = 0; w < 120; w++) {
                seed = seed * 1103515245u + 12345u;
                out << words[(seed >> 16) % 15] << (w % 17 == 16 ? ". " : " ");
            }
            out << "</PARA>\n";
        }
        out << "</CHAPTER>\n";
    }
    out << "</BOOK>\n";
}

Setup& setup() {
    static Setup s;
    if (s.x) return s;
    s.x = std::make_unique<kestrin_test::PrivateXServer>();
    setenv("DISPLAY", s.x->display().c_str(), 1);
    setenv("KESTRIN_FW_DIALOGS", "ok", 1);
    setenv("LC_ALL", "C", 1);
    s.dir = kestrin_test::makeTempDir();
    atexit([] {
        if (system(("rm -rf '" + setup().dir + "'").c_str()) != 0) {
        }
    });
    setenv("HOME", s.dir.c_str(), 1);
    s.lib = s.dir + "/library";
    const std::string shelves = s.lib + "/XEL_bookshelves";
    if (system(("mkdir -p '" + shelves + "' && ln -s '" + kSamples + "/library/XEL_bookshelves/Help_Library' '" +
                shelves + "/Help_Library'")
                   .c_str()) != 0)
        abort();
    writeLargeBook(shelves + "/Large", 40, 120);  // about 4 megabytes of text
    s.resources = s.dir + "/XelHelp";
    kestrin_test::writeFile(s.resources, kestrin_test::readFile(KESTRIN_APP_DEFAULTS_FILE) +
                                             "\nXelHelp.OkLibraryMgr.defHelpPath: " + kSamples + "/help\n");
    setenv("KESTRIN_APP_DEFAULTS", s.resources.c_str(), 1);
    kestrin_test::writeFile(s.dir + "/.kestrinrc", "DATA_DIR=" + kSamples + "/data\n");
    if (chdir(s.dir.c_str()) != 0) abort();
    s.client = XOpenDisplay(s.x->display().c_str());
    s.requestAtom = XInternAtom(s.client, "XEL_HELP_REQUEST", False);
    return s;
}

// The in-process server, made once.
void warmServer() {
    Setup& s = setup();
    if (theOkKrApp != nullptr) return;
    static char name[] = "kestrin";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    theOkKrApp = new OkKrApp("XelHelp", &argc, argv);
    theOkKrApp->notBusy();
    theInitMgr = new OkInitMgr(96, 96);
    theInitMgr->init(s.lib.c_str());
    theDocViewMgr = new OkDocViewMgr;
    theLibraryMgr = new OkLibraryMgr;
    theLibraryMgr->init(0);
    doneInit = 1;
}

bool viewable(Display* dpy, Window w) {
    XWindowAttributes a;
    return w != 0 && XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
}

void showInProcess(benchmark::State& state, const char* book, const char* ids[2]) {
    Setup& s = setup();
    warmServer();
    Window owner = kestrin_test::selectionOwner(s.client);
    int turn = 0;
    for (auto _ : state) {
        const char* id = ids[turn++ % 2];
        OkStr text = OkRequestText("", "view", book, id, "");
        auto start = std::chrono::steady_clock::now();
        XChangeProperty(s.client, owner, s.requestAtom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<unsigned char*>(text.data), static_cast<int>(text.slength - 1));
        XFlush(s.client);
        XtAppContext app = theOkKrApp->appContext();
        for (;;) {
            OkHelpView* v = theDocViewMgr->helpViews.length() > 0 ? theDocViewMgr->helpViews[0] : nullptr;
            if (v != nullptr && v->engineWidget != nullptr && v->helpId == id &&
                viewable(theOkKrApp->display(), XtWindow(v->engineWidget)))
                break;
            XtAppProcessEvent(app, XtIMAll);
        }
        // Drawn: every event the layout caused has been handled.
        do {
            XSync(theOkKrApp->display(), False);
            while (XtAppPending(app) & (XtIMXEvent | XtIMTimer)) XtAppProcessEvent(app, XtIMXEvent | XtIMTimer);
        } while (XPending(theOkKrApp->display()) > 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_WarmRequestSampleGuide(benchmark::State& state) {
    const char* ids[2] = {"help_start", "help_keys"};
    showInProcess(state, "KestrinGuide", ids);
}

void BM_WarmRequestLargeBook(benchmark::State& state) {
    const char* ids[2] = {"big_3", "big_30"};
    showInProcess(state, "BigBook", ids);
}

void coldStart(benchmark::State& state, const char* book, const char* id) {
    Setup& s = setup();
    for (auto _ : state) {
        // A warm server in this process would take the request: the program
        // runs restricted so that it makes its own window.
        auto start = std::chrono::steady_clock::now();
        kestrin_test::Child server(KESTRIN_BINARY, {"-f", "-nop", "-l", s.lib, "-b", book, "-k", id},
                                   {{"DISPLAY", s.x->display()}});
        while (!kestrin_test::topLevelShown(s.client, "helpBook") && server.running()) usleep(2000);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // What the program has mapped once its window is up.
        int codecs = 0, objects = 0;
        for (const std::string& path : kestrin_test::mappedSharedObjects(server.pid())) {
            objects++;
            if (path.find("libavcodec") != std::string::npos || path.find("libswscale") != std::string::npos ||
                path.find("libavutil") != std::string::npos)
                codecs++;
        }
        state.counters["shared_objects"] = objects;
        state.counters["codec_libraries"] = codecs;
        server.signal(SIGHUP);
        server.wait(10);
    }
}

void BM_ColdStartSampleGuide(benchmark::State& state) { coldStart(state, "KestrinGuide", "overview"); }

void BM_ColdStartLargeBook(benchmark::State& state) { coldStart(state, "BigBook", "big_3"); }

// The peer: headless Chromium started on the same topic written as HTML
// (the title and paragraphs of the guide's "overview" topic), until it has
// written its screenshot and ended; a fresh profile each time, as a cold
// start of ours reads no state.
void BM_ColdStartChromiumSameTopic(benchmark::State& state) {
    Setup& s = setup();
    const char* chromium = "/usr/bin/chromium";
    if (access(chromium, X_OK) != 0) {
        state.SkipWithError("chromium is not installed");
        return;
    }
    const std::string page = s.dir + "/overview.html";
    kestrin_test::writeFile(page,
                            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Help Viewer User's "
                            "Guide</title></head><body>\n"
                            "<h1>About the Help Viewer</h1>\n"
                            "<p>The help viewer shows the online help of the applications on your desktop. When you "
                            "press the Help button of an application, or choose an item of its Help menu, the help "
                            "viewer opens a help window at the topic that describes what you are doing.</p>\n"
                            "<p>Help topics live in online <a href=\"#books\">books</a>. The books stand on <a "
                            "href=\"#bookshelves\">bookshelves</a>, and each application has a <a href=\"#map\">help "
                            "map</a> that tells which topic of which book answers each of its help buttons.</p>\n"
                            "<p>This guide tells you how to read help topics, how to move from topic to topic, how "
                            "to find a topic with the help index, and how to print what you read. <a "
                            "href=\"#start\">Getting Started</a> is a good place to begin.</p>\n"
                            "</body></html>\n");
    int run = 0;
    for (auto _ : state) {
        const std::string profile = s.dir + "/chromium-" + std::to_string(run++);
        const std::string shot = profile + ".png";
        auto start = std::chrono::steady_clock::now();
        kestrin_test::Child peer(chromium,
                                 {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                                  "--window-size=800,600", "--screenshot=" + shot, "file://" + page},
                                 {});
        int status = peer.wait(120);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0 || !kestrin_test::fileExists(shot)) {
            state.SkipWithError(("chromium made no screenshot: " + peer.err()).c_str());
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_ColdStartSampleGuide)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStartChromiumSameTopic)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStartLargeBook)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmRequestSampleGuide)->UseManualTime()->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmRequestLargeBook)->UseManualTime()->Iterations(4)->Repetitions(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
