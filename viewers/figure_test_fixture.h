// Shared set-up of the figure tests: the application (dialogs recorded),
// a collection with one book "Fig" whose figures the cases write, an
// engine context, a view of the book and the figure manager.
#ifndef VIEWERS_FIGURE_TEST_FIXTURE_H
#define VIEWERS_FIGURE_TEST_FIXTURE_H

#include <gtest/gtest.h>  // before the X headers

#include <X11/Shell.h>
#include <X11/extensions/Xcomposite.h>
#include <Xm/Form.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/engine/graphic_picture.h"
#include "platform/engine/vector_format_writer.h"
#include "platform/fw/fw.h"
#include "docwindows/doc_host.h"
#include "viewers/viewers.h"

namespace figtest {

// Starts a private Xvfb without the GLX extension and points DISPLAY at it;
// the process is ended at exit.  For cases that need a display without GL.
inline void useDisplayWithoutGlx() {
    static pid_t pid = 0;
    if (pid != 0) return;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
        dup2(fds[1], 3);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-extension", "GLX", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit([] {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    });
}

// Fills a good stretch of the stack below the caller with non-zero bytes,
// so that a buffer the next call leaves unwritten does not read as empty.
__attribute__((noinline)) inline void dirtyStack() {
    volatile char junk[64 * 1024];
    for (size_t i = 0; i < sizeof junk; i++) junk[i] = 'Z';
}

inline FwApp* app() {
    static FwApp* a = [] {
        setenv("KESTRIN_APP_DEFAULTS", KESTRIN_APP_DEFAULTS_FILE, 1);
        setenv("KESTRIN_FW_DIALOGS", "record", 1);
        static char name[] = "kestrin";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        return new FwApp("XelHelp", &argc, argv);
    }();
    return a;
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A vector picture of the engine, w x h, one filled rectangle.
inline std::string vectorPicture(int w, int h) {
    bkl::Picture p;
    p.kind = bkl::Picture::Vector;
    p.width = w;
    p.height = h;
    bkl::Shape s;
    s.kind = bkl::Shape::Rect;
    s.colour = {200, 40, 40};
    s.filled = true;
    s.points = {{10, 10}, {int16_t(w / 2), int16_t(h / 2)}};
    p.shapes.push_back(s);
    auto bytes = bkl::encodeVectorPicture(p);
    return std::string(bytes.begin(), bytes.end());
}

class FigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        FwApp* a = app();
        display = a->display();
        const char* home = std::getenv("HOME");
        collection = std::string(home != nullptr ? home : "/tmp") + "/lib";
        figures = collection + "/books/Fig/figures";
        mkdir(collection.c_str(), 0755);
        mkdir((collection + "/books").c_str(), 0755);
        mkdir((collection + "/books/Fig").c_str(), 0755);
        mkdir(figures.c_str(), 0755);
        writeFile(collection + "/books/Fig/Fig.sgm", bookText());
        _BklGui gui = {display, a->appContext(), nullptr};
        context = BKLnewContextFromGUI("kestrin", "XelHelp", KESTRIN_SAMPLES_DIR "/data", home, home, &gui);
        ASSERT_NE(context, nullptr);
        book = BKLopenCachedBook(context, collection.c_str(), "Fig");
        ASSERT_NE(book, nullptr);
        shell = XtVaAppCreateShell("figtest", "XelHelp", topLevelShellWidgetClass, display, XmNwidth, 500,
                                   XmNheight, 300, XmNmappedWhenManaged, False, nullptr);
        form = XmCreateForm(shell, const_cast<char*>("form"), nullptr, 0);
        XtManageChild(form);
        XtRealizeWidget(shell);
        _BklGui vgui = {display, a->appContext(), reinterpret_cast<struct _WidgetRec*>(form)};
        view = BKLnewViewFromGUI(book, &vgui, "fulltext", BKLNODEname2eid(book, "c1"), 480, 0, 0);
        ASSERT_NE(view, nullptr);
        theDocHost.restricted = [] { return false; };
        mgr = new OkImgMgr(context);
        FwClearTestRecords();
    }

    void TearDown() override {
        if (mgr != nullptr) {
            mgr->closeBook(nullptr);
            delete mgr;
        }
        if (view != nullptr) BKLdestroyView(view);
        if (book != nullptr) BKLcloseCachedBook(book);
        if (context != nullptr) BKLdestroyContext(context);
        if (shell != nullptr) XtDestroyWidget(shell);
        settle();
    }

    virtual std::string bookText() {
        return "<BOOK id=\"fig\"><TITLE>Figures</TITLE>\n<CHAPTER id=\"c1\"><TITLE>One</TITLE>\n"
               "<PARA>See <GRAPHIC id=\"g1\" filename=\"pump.vg\">the pump</GRAPHIC>.</PARA>\n"
               "</CHAPTER></BOOK>\n";
    }

    // Lets the server and the toolkit catch up.
    void settle(int ms = 60) {
        XtAppContext ac = app()->appContext();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            XSync(display, False);
            while (XtAppPending(ac)) XtAppProcessEvent(ac, XtIMAll);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
    }

    std::string figure(const std::string& name, const std::string& data) {
        writeFile(figures + "/" + name, data);
        return figures + "/" + name;
    }

    // A figure link of the book opened through the figure manager's script.
    OkImgView* link(const std::string& attrText, int type = kFigUnknown) {
        std::string copy = attrText;
        return mgr->showGraphic(view, fakeXref(), 4, copy.data(), type);
    }
    static _BklExref* fakeXref() {
        static char cell;
        return reinterpret_cast<_BklExref*>(&cell);
    }

    static Dimension widthOf(Widget w) {
        Dimension v = 0;
        XtVaGetValues(w, XmNwidth, &v, nullptr);
        return v;
    }
    static Dimension heightOf(Widget w) {
        Dimension v = 0;
        XtVaGetValues(w, XmNheight, &v, nullptr);
        return v;
    }

    // The texts of the dialogs posted since the last clear, joined.
    static std::string posted(const char* kind = "warning") {
        std::string all;
        for (const auto& r : FwPostedDialogs())
            if (r.kind == kind) all += (all.empty() ? "" : "|") + r.text;
        return all;
    }

    std::string resource(const char* name) {
        const char* t = FwGetResource(name, "OkImgView");
        return t != nullptr ? t : "";
    }
    std::string formatted(const char* name, const std::string& arg) {
        std::string f = resource(name);
        size_t at = f.find("%s");
        return at == std::string::npos ? f : f.replace(at, 2, arg);
    }

    Display* display = nullptr;
    std::string collection, figures;
    _BklContext* context = nullptr;
    _BklBook* book = nullptr;
    Widget shell = nullptr, form = nullptr;
    _BklView* view = nullptr;
    OkImgMgr* mgr = nullptr;
};

}  // namespace figtest

#endif
