// What the help server keeps in the X server: each kind of window it opens
// and closes (help window, index window, glossary and reveal pop-ups,
// figure windows of every kind of figure, the print dialog) gives back
// every X resource it made once it is closed.  The server runs all session
// long, so a window that leaves one pixmap behind fills the X server in
// the end.  The server's objects run on the sample library, with the
// figure viewers handed to the view manager as the server does; the X
// server counts the resources of the server's connection (X-Resource
// extension).

#include "docwindows/nav_test_library.h"

#include <X11/extensions/XRes.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "docwindows/gloss_view.h"
#include "docwindows/index_view.h"
#include "viewers/viewers.h"

namespace navtest {
namespace {

// The resources the X server holds for a client: a count for each kind
// (by the X server's name of the kind) and the bytes of its pixmaps.
struct ClientResources {
    std::map<std::string, unsigned> kinds;
    unsigned long pixmapBytes = 0;

    unsigned count(const char* kind) const {
        auto it = kinds.find(kind);
        return it == kinds.end() ? 0 : it->second;
    }
    // The kinds whose counts differ from those of before, with both counts.
    std::string changesSince(const ClientResources& before) const {
        std::map<std::string, std::pair<unsigned, unsigned>> both;
        for (const auto& k : before.kinds) both[k.first].first = k.second;
        for (const auto& k : kinds) both[k.first].second = k.second;
        std::string text;
        for (const auto& k : both)
            if (k.second.first != k.second.second)
                text += " " + k.first + " " + std::to_string(k.second.first) + "->" + std::to_string(k.second.second);
        if (pixmapBytes != before.pixmapBytes)
            text += " pixmap bytes " + std::to_string(before.pixmapBytes) + "->" + std::to_string(pixmapBytes);
        return text;
    }
};

// The resources of the client that owns the resource id, after the X
// server has handled every request sent so far.
ClientResources clientResources(Display* dpy, XID anyOfItsResources) {
    ClientResources r;
    XSync(dpy, False);
    int n = 0;
    XResType* types = nullptr;
    if (XResQueryClientResources(dpy, anyOfItsResources, &n, &types)) {
        for (int i = 0; i < n; i++) {
            char* name = XGetAtomName(dpy, types[i].resource_type);
            if (name != nullptr) r.kinds[name] = types[i].count;
            XFree(name);
        }
        XFree(types);
    }
    XResQueryClientPixmapBytes(dpy, anyOfItsResources, &r.pixmapBytes);
    return r;
}

class WindowResourcesTest : public NavTest {
protected:
    void SetUp() override {
        NavTest::SetUp();
        if (HasFatalFailure()) return;
        // The sample library as it is installed, in a folder of the case's
        // own (the catalog writes its word indexes beside the books).
        ASSERT_EQ(system(("cp -r '" + kSamples + "/library' '" + kSamples + "/help' '" + dir + "/'").c_str()), 0);
        // A System V spool tree of the case's own with one printer, for
        // the print dialogs' printer lists.
        const std::string spool = dir + "/spool";
        const std::string folders = "'" + spool + "/var/spool/lp/member' '" + spool + "/var/spool/lp/interface' '" +
                                    spool + "/usr/bin'";
        ASSERT_EQ(system(("mkdir -p " + folders).c_str()), 0);
        writeFile(spool + "/var/spool/lp/member/laser", "/dev/null0\n");
        writeFile(spool + "/var/spool/lp/interface/laser", "TYPE=PostScript\n");
        writeFile(spool + "/usr/bin/lpstat", "#!/bin/sh\necho scheduler is running\n");
        chmod((spool + "/usr/bin/lpstat").c_str(), 0755);
        setenv("KESTRIN_SPOOL_ROOT", spool.c_str(), 1);
        setenv("TMPDIR", dir.c_str(), 1);
        theDocHost.makeFigures = &OkImgMgr::make;
        ASSERT_TRUE(docwindows_test::startServerObjects(dir, dir + "/help", dir + "/library",
                                                        dir + "/library/XEL_bookshelves/Help_Library",
                                                        kSamples + "/data"));
        display = theOkKrApp->display();
        int event = 0, error = 0;
        ASSERT_TRUE(XResQueryExtension(display, &event, &error));
        self = XtWindow(theOkKrApp->baseWidget());
        ASSERT_NE(self, 0u);
    }
    void TearDown() override {
        unlink((std::string(getenv("HOME")) + "/.figsVistrel").c_str());
        unsetenv("KESTRIN_SPOOL_ROOT");
        unsetenv("TMPDIR");
        NavTest::TearDown();
    }

    // Opens and closes a kind of window: the first time fills what the
    // server keeps on purpose (its shared pop-ups, the toolkit's caches);
    // after that the counts stay where the first time left them.
    void expectNothingKept(const char* what, const std::function<void()>& openAndClose, int rounds = 3) {
        SCOPED_TRACE(what);
        openAndClose();
        if (HasFatalFailure()) return;
        settle(50);
        const ClientResources first = clientResources(display, self);
        for (int i = 1; i < rounds && !HasFatalFailure(); i++) openAndClose();
        if (HasFatalFailure()) return;
        settle(50);
        const ClientResources last = clientResources(display, self);
        EXPECT_EQ(last.changesSince(first), "") << what << " opened and closed " << rounds << " times";
        EXPECT_GT(first.count("PIXMAP"), 0u);  // the counts are read at all
    }

    // Runs the event loop until the X server and the toolkit have nothing
    // left to hand over (at most a second), and then the work procedures
    // (the view manager deletes closed windows in one).
    void idle() {
        XtAppContext app = theOkKrApp->appContext();
        for (int quiet = 0, i = 0; quiet < 2 && i < 500; i++) {
            XSync(display, False);
            if (XtAppPending(app) != 0) {
                quiet = 0;
                while (XtAppPending(app) != 0) XtAppProcessEvent(app, XtIMAll);
            } else {
                quiet++;
                usleep(2000);
            }
        }
        settle(5);
    }
    // Shows a topic of the sample guide in the help window.
    void show(const char* helpId) {
        docwindows_test::handViewRequest("KestrinGuide", helpId, "kestrin");
        idle();
        ASSERT_NE(window(), nullptr);
        ASSERT_STREQ(window()->helpId.data, helpId);
    }
    // The first element of the guide with the tag whose attribute holds the value.
    unsigned long guideElement(const char* tag, const char* attr, const char* value) {
        return hotSpot("KestrinGuide", tag, attr, value);
    }
    OkImgViewMgr* figures() { return static_cast<OkImgViewMgr*>(theDocViewMgr->figures); }

    Display* display = nullptr;
    Window self = 0;
};

TEST_F(WindowResourcesTest, AClosedWindowGivesBackWhatItMade) {
    expectNothingKept(
        "help window",
        [&] {
            show("help_keys");
            window()->close();
            idle();
            ASSERT_EQ(window(), nullptr);
        },
        5);
    expectNothingKept("help window with its print dialog", [&] {
        show("help_zoom");
        OkHelpView::printCB(nullptr, window(), nullptr);
        idle();
        ASSERT_TRUE(window()->print.up());
        window()->close();
        idle();
        ASSERT_EQ(window(), nullptr);
    });
    expectNothingKept("index window", [&] {
        docwindows_test::handRequest("client=\"kestrin\" command=\"index\"");
        idle();
        ASSERT_EQ(theDocViewMgr->indexViews.length(), 1u);
        theDocViewMgr->indexViews[0]->close();
        idle();
        ASSERT_EQ(theDocViewMgr->indexViews.length(), 0u);
    });

    // The pop-ups and figure windows open from a help window that stays.
    show("overview");
    expectNothingKept("glossary pop-up", [&] {
        ASSERT_TRUE(click(window()->view, guideElement("GLOSSTERM", "root", "<GLOSSENTRY> containing book")));
        ASSERT_TRUE(theDocViewMgr->glossView->isVisible());
        OkGlossView::quitCB(nullptr, theDocViewMgr->glossView, nullptr);
        idle();
        ASSERT_FALSE(theDocViewMgr->glossView->isVisible());
    });
    show("help_window");
    expectNothingKept("reveal pop-up and its print dialog", [&] {
        ASSERT_TRUE(click(window()->view, guideElement("REVEAL", "root", "keys")));
        OkGlossView* reveal = theDocViewMgr->revView;
        ASSERT_TRUE(reveal->isVisible());
        OkGlossView::printCB(nullptr, reveal, nullptr);
        idle();
        ASSERT_TRUE(reveal->print.up());
        OkGlossView::quitCB(nullptr, reveal, nullptr);
        idle();
        ASSERT_FALSE(reveal->isVisible());
    });

    // Figures shown apart, each in a figure window of its own.
    writeFile(std::string(getenv("HOME")) + "/.figsVistrel", "");
    const struct {
        const char* topic;
        const char* tag;
        const char* attr;
        const char* value;
    } figureLinks[] = {
        {"help_figures", "VECTOR", "filename", "help_window.vg"},
        {"help_figures", "GRAPHIC", "filename", "toolbar.ppm"},
        {"help_media", "OBJECT", "id", "media.movie"},
        {"help_media", "OBJECT", "id", "media.sound"},
    };
    for (const auto& f : figureLinks) {
        show(f.topic);
        expectNothingKept((std::string("figure window of ") + f.value + " with its print dialog").c_str(), [&] {
            ASSERT_TRUE(click(window()->view, guideElement(f.tag, f.attr, f.value)));
            idle();
            ASSERT_EQ(figures()->imgViews.length(), 1u);
            OkImgView* figure = figures()->imgViews[0];
            OkImgView::printCB(nullptr, figure, nullptr);
            idle();
            ASSERT_TRUE(figure->print.up());
            OkImgView::quitCB(nullptr, figure, nullptr);
            idle();
            ASSERT_EQ(figures()->imgViews.length(), 0u);
        });
    }
}

}  // namespace
}  // namespace navtest
