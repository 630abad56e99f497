// Start-up, command line and request channel of the real kestrin program,
// each test on an X server of its own.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <regex>
#include <map>

#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "server/server.h"
#include "server/server_test_harness.h"

using kestrin_test::Child;
using kestrin_test::PrivateXServer;
using kestrin_test::fileExists;
using kestrin_test::readFile;
using kestrin_test::writeFile;

namespace {

const double kWait = 30;  // seconds; generous, but every wait is bounded
const char kInvalid[] = "\nkestrin: Error - Invalid Option.\nkestrin: See kestrin(1) for details.\n\n";

std::string attr(const std::string& text, const char* name) {
    char buffer[2048];
    return OkLibrary::XelparseAttribute(text.c_str(), name, buffer, sizeof buffer);
}

// The request texts a server traced with "-debug", in arrival order.
std::vector<std::string> requests(const std::string& out) {
    std::vector<std::string> result;
    size_t pos = 0;
    const std::string tag = "REQUEST =";
    while ((pos = out.find(tag, pos)) != std::string::npos) {
        size_t end = out.find('\n', pos);
        result.push_back(out.substr(pos + tag.size(), end - pos - tag.size()));
        pos = end;
    }
    return result;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { startX(96); }

    void startX(int dpi) {
        if (dpy != nullptr) XCloseDisplay(dpy);
        dpy = nullptr;
        x.reset();
        x = std::make_unique<PrivateXServer>(dpi);
        ASSERT_TRUE(x->ok());
        dpy = XOpenDisplay(x->display().c_str());
        ASSERT_NE(dpy, nullptr);
        home = getenv("HOME");
        lib = KESTRIN_SAMPLE_LIBRARY;
    }
    void TearDown() override {
        if (dpy != nullptr) XCloseDisplay(dpy);
    }

    std::map<std::string, std::string> env() {
        return {{"DISPLAY", x->display()},
                {"HOME", home},
                {"KESTRIN_APP_DEFAULTS", KESTRIN_APP_DEFAULTS_FILE},
                {"KESTRIN_FW_DIALOGS", "ok"}};
    }
    std::unique_ptr<Child> spawn(std::vector<std::string> args, std::map<std::string, std::string> extraEnv = {}) {
        auto e = env();
        for (auto& kv : extraEnv) e[kv.first] = kv.second;
        return std::make_unique<Child>(KESTRIN_BINARY, args, e);
    }
    // A server in the foreground with tracing, once it owns the selection.
    std::unique_ptr<Child> startServer(std::vector<std::string> extra = {},
                                       std::map<std::string, std::string> extraEnv = {}) {
        std::vector<std::string> args = {"-f", "-debug", "-l", lib};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = spawn(args, extraEnv);
        EXPECT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, kWait)) << server->err();
        return server;
    }
    // A server showing a topic of the sample library as the demo shows it:
    // with the sample style sheets and help maps; once its window is up.
    std::unique_ptr<Child> startShowing(const char* client, const char* helpId) {
        writeFile(home + "/.kestrinrc", "DATA_DIR " + lib + "/../data\n");
        writeFile(home + "/XelHelp", readFile(KESTRIN_APP_DEFAULTS_FILE) +
                                         "\nXelHelp.OkLibraryMgr.defHelpPath: " + lib + "/../help\n");
        auto server = startServer({"-a", client, "-k", helpId}, {{"KESTRIN_APP_DEFAULTS", home + "/XelHelp"}});
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
        while (!kestrin_test::topLevelShown(dpy, "helpBook") && server->running() &&
               std::chrono::steady_clock::now() < until)
            usleep(10000);
        EXPECT_TRUE(kestrin_test::topLevelShown(dpy, "helpBook")) << server->out() << server->err();
        return server;
    }
    int run(std::vector<std::string> args, std::map<std::string, std::string> extraEnv = {}) {
        auto child = spawn(args, extraEnv);
        int status = child->wait(kWait);
        lastErr = child->err();
        lastOut = child->out();
        return status;
    }
    void sendRaw(const std::string& text) {
        Window owner = kestrin_test::selectionOwner(dpy);
        ASSERT_NE(owner, None);
        kestrin_test::writeRequestProperty(dpy, owner, text.data(), 8, static_cast<int>(text.size()));
    }

    std::unique_ptr<PrivateXServer> x;
    Display* dpy = nullptr;
    std::string home, lib, lastErr, lastOut;
};

TEST_F(StartupTest, ClientModeForwardsRequestAndServerReadsItsAttributes) {
    auto server = startServer();
    struct Case {
        std::vector<std::string> args;
        const char *client, *command, *book, *keyvalue, *userData;
    } cases[] = {
        {{"-k", "intro", "-b", "UserGuide", "-a", "MyApp", "-m", "some data"},
         "MyApp", "view", "UserGuide", "intro", "some data"},
        {{"-k", "alone"}, "", "view", "*", "alone", ""},
        // A word that is no option is ignored when the line carries a request.
        {{"-zz", "-k", "Topic.Two", "-c", "VIEW"}, "", "view", "*", "Topic.Two", ""},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), 0) << lastErr;
        EXPECT_EQ(lastErr, "");
        ASSERT_TRUE(server->waitForOutput("keyvalue=\"" + std::string(c.keyvalue) + "\"", kWait));
        auto got = requests(server->out());
        ASSERT_EQ(got.size(), ++seen);
        const std::string& r = got.back();
        EXPECT_EQ(attr(r, "client"), c.client) << r;
        EXPECT_EQ(attr(r, "command"), c.command) << r;
        EXPECT_EQ(attr(r, "book"), c.book) << r;
        EXPECT_EQ(attr(r, "keyvalue"), c.keyvalue) << r;
        EXPECT_EQ(attr(r, "separator"), ".") << r;
        EXPECT_EQ(attr(r, "user_data"), c.userData) << r;
    }

    // An index request for a client.
    EXPECT_EQ(run({"-f", "-c", "index", "-a", "IdxApp"}), 0) << lastErr;
    ASSERT_TRUE(server->waitForOutput("IdxApp", kWait));
    std::string r = requests(server->out()).back();
    EXPECT_EQ(attr(r, "client"), "IdxApp");
    std::string command = attr(r, "command");
    EXPECT_TRUE(command == "index" || command == "list") << r;
    EXPECT_TRUE(server->running());
}

TEST_F(StartupTest, CommandLineRequestIsPendingWhenNoServerRuns) {
    auto server = startServer({"-k", "topic", "-b", "Book", "-m", "u d"});
    ASSERT_TRUE(server->waitForOutput("REQUEST", kWait));
    EXPECT_EQ(requests(server->out()).front(),
              "client=\"\" command=\"view\" book=\"Book\" keyvalue=\"topic\" separator=\".\" user_data=\"u d\"");
    server->signal(SIGHUP);
    EXPECT_EQ(server->wait(kWait), 0);

    // "-pending" takes the text as it is; words after it are not read.
    auto second = startServer({"-pending", "client=\"a\" keyvalue=\"b\"", "-bogus"});
    ASSERT_TRUE(second->waitForOutput("REQUEST", kWait));
    EXPECT_EQ(requests(second->out()).front(), "client=\"a\" keyvalue=\"b\"");
    EXPECT_EQ(second->err(), "");
}

TEST_F(StartupTest, SecondServerWithoutRequestEndsWithStatusOne) {
    auto server = startServer();
    Window owner = kestrin_test::selectionOwner(dpy);
    EXPECT_EQ(run({"-f", "-l", lib}), 1) << lastErr;
    // "list" is no request on the command line: nothing is forwarded.
    EXPECT_EQ(run({"-f", "-l", lib, "-c", "list", "-a", "App"}), 1) << lastErr;
    EXPECT_EQ(kestrin_test::selectionOwner(dpy), owner);
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(requests(server->out()).empty());
}

TEST_F(StartupTest, QuitRequestsAndSignalsEndTheServerAndWriteSettings) {
    enum How { ClientLogin, QuitId, Hangup, Quit };
    for (How how : {ClientLogin, QuitId, Hangup, Quit}) {
        SCOPED_TRACE(how);
        writeFile(home + "/.kestrinrc", "DATA_DIR /d\nZOOM=1.2\nFIGS_INLINE=0\nFOO=bar\n");
        auto server = startServer();
        switch (how) {
        case ClientLogin: sendRaw("client=\"CLOGIN\" keyvalue=\"x\""); break;
        case QuitId: EXPECT_EQ(run({"-f", "-k", "XEL_HELP_SERVER_QUIT"}), 0) << lastErr; break;
        case Hangup: server->signal(SIGHUP); break;
        case Quit: server->signal(SIGQUIT); break;
        }
        EXPECT_EQ(server->wait(kWait), 0) << server->err();
        EXPECT_EQ(readFile(home + "/.kestrinrc"), "DATA_DIR /d\n#\nZOOM=1.200000\nFIGS_INLINE=0\n");
        EXPECT_TRUE(fileExists(home + "/.figsVistrel"));
        EXPECT_EQ(readFile(home + "/.kestrintmp"),
                  "REGISTRY /usr/lib/Vistrel/data/onxcom.txt\nLIBRARY_PATH /usr/lib\n");
        EXPECT_EQ(kestrin_test::selectionOwner(dpy), static_cast<Window>(None));
    }
}

TEST_F(StartupTest, ZoomDefaultFollowsScreenResolution) {
    for (int dpi : {72, 96}) {
        startX(dpi);
        unlink((home + "/.kestrinrc").c_str());
        auto server = startServer();
        server->signal(SIGHUP);
        EXPECT_EQ(server->wait(kWait), 0);
        EXPECT_EQ(readFile(home + "/.kestrinrc"),
                  dpi == 72 ? "#\nZOOM=1.100000\nFIGS_INLINE=1\n" : "#\nZOOM=0.850000\nFIGS_INLINE=1\n");
    }
}

TEST_F(StartupTest, RestrictedInstancesNeverTakeTheSelection) {
    writeFile(home + "/.kestrinrc", "ZOOM=1.2\n");
    // With nothing to show (alone, or with an empty pending request) it
    // never owns the selection, so nothing could reach it: it ends.
    for (std::vector<std::string> args : {std::vector<std::string>{"-f", "-nop", "-l", lib},
                                          std::vector<std::string>{"-f", "-nop", "-l", lib, "-pending", ""}}) {
        auto alone = spawn(args);
        EXPECT_EQ(alone->wait(kWait), 0) << alone->err();
        EXPECT_EQ(kestrin_test::selectionOwner(dpy), static_cast<Window>(None));
    }

    // Beside a server, with a request: nothing is forwarded; the request is
    // its own.
    auto server = startServer();
    Window owner = kestrin_test::selectionOwner(dpy);
    auto restricted = spawn({"-f", "-nop", "-debug", "-l", lib, "-k", "mine"});
    ASSERT_TRUE(restricted->waitForOutput("REQUEST", kWait)) << restricted->err();
    EXPECT_EQ(attr(requests(restricted->out()).front(), "keyvalue"), "mine");
    EXPECT_EQ(kestrin_test::selectionOwner(dpy), owner);
    // No book has that topic: a restricted instance then ends at once.
    EXPECT_EQ(restricted->wait(kWait), 0);
    EXPECT_TRUE(requests(server->out()).empty());
    // The restricted instance wrote no settings.
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "ZOOM=1.2\n");
}

// A server showing a text topic has mapped no decoding library: the movie
// decoders come with the first movie that needs them.
TEST_F(StartupTest, TextTopicMapsNoDecodingLibrary) {
    // The sample style sheets: without them the topic cannot be laid out and
    // its window closes as soon as it is up.
    writeFile(home + "/.kestrinrc", "DATA_DIR " + lib + "/../data\n");
    auto server = startServer();
    sendRaw("book=\"KestrinGuide\" keyvalue=\"overview\"");
    XFlush(dpy);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
    bool shown = false;
    while (!(shown = kestrin_test::topLevelShown(dpy, "helpBook")) && server->running() &&
           std::chrono::steady_clock::now() < until)
        usleep(10000);
    ASSERT_TRUE(shown) << server->out() << server->err();
    std::vector<std::string> objects = kestrin_test::mappedSharedObjects(server->pid());
    EXPECT_FALSE(objects.empty());
    for (const std::string& path : objects)
        for (const char* codec : {"libavcodec", "libavutil", "libswscale", "kestrin-codecs"})
            EXPECT_EQ(path.find(codec), std::string::npos) << path;
    // The window shows the topic: it is still up.
    EXPECT_TRUE(kestrin_test::topLevelShown(dpy, "helpBook"));
    server->signal(SIGHUP);
    EXPECT_EQ(server->wait(kWait), 0) << server->err();
}

// Runs until done() holds or the server has ended; done()'s answer.
bool waitWhileRunning(Child& server, const std::function<bool()>& done, double seconds = kWait) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (!server.running() || std::chrono::steady_clock::now() >= until) return done();
        usleep(10000);
    }
    return true;
}

// The bundled topic with a movie and a sound clip in its text, replaced by
// requests in quick succession while its buttons are still being drawn:
// pairs 10 ms apart (the topic, then another application's topic), then a
// burst of requests sent at once.  The server stays up, prints no X error,
// and draws the next ordinary request.
TEST_F(StartupTest, MediaTopicStaysUpUnderRequestsInQuickSuccession) {
    auto server = startShowing("kestrin", "help_media");
    ASSERT_FALSE(HasFailure());
    const std::string media = "client=\"kestrin\" keyvalue=\"help_media\"";
    const std::string other = "client=\"brindle\" keyvalue=\"brindle_prefs\"";
    auto send = [&](const std::string& text) {
        sendRaw(text);
        XFlush(dpy);
    };
    for (int i = 0; i < 25; ++i) {
        send(media);
        usleep(10000);
        send(other);
        usleep(10000);
    }
    const std::string mixed[] = {media,
                                 "client=\"kestrin\" keyvalue=\"help_figures\"",
                                 "client=\"brindle\" keyvalue=\"brindle_new\"",
                                 "client=\"kestrin\" keyvalue=\"overview\"",
                                 "book=\"KestrinGuide\" keyvalue=\"help_media\"",
                                 "client=\"Vuzirivured\" keyvalue=\"help.window\"",
                                 other};
    for (int i = 0; i < 100; ++i) send(mixed[i * 5 % 7]);
    send(other);
    ASSERT_TRUE(waitWhileRunning(*server, [&] { return kestrin_test::topLevelTitle(dpy, "helpBook") == "Help: brindle"; }))
        << server->err();

    // The next ordinary request: the help viewer's own topic.  The window
    // may still show a request of the burst that came after the last
    // brindle one, so the request itself is waited for, then its window.
    send("client=\"kestrin\" keyvalue=\"help_keys\"");
    EXPECT_TRUE(waitWhileRunning(*server, [&] {
        auto got = requests(server->out());
        return !got.empty() && attr(got.back(), "keyvalue") == "help_keys" &&
               kestrin_test::topLevelTitle(dpy, "helpBook") == "Help: kestrin";
    })) << server->err();
    EXPECT_TRUE(server->running()) << server->err();
    EXPECT_EQ(server->err().find("X Error"), std::string::npos) << server->err();
    EXPECT_EQ(server->err().find("X error"), std::string::npos) << server->err();
    server->signal(SIGHUP);
    EXPECT_EQ(server->wait(kWait), 0) << server->err();
}

// A request that fails in the X server (here on windows of a help window
// that another client destroyed) is reported on one line of standard error
// and the server goes on: it still serves requests and ends in order.
// Losing the display connection ends it with status 1.
TEST_F(StartupTest, ProtocolErrorsAreReportedAndOnlyALostDisplayEndsTheServer) {
    auto server = startShowing("kestrin", "help_window");
    ASSERT_FALSE(HasFailure());
    Window shell = kestrin_test::topLevelWindow(dpy, "helpBook");
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    ASSERT_NE(XQueryTree(dpy, shell, &root, &parent, &children, &n), 0);
    ASSERT_GT(n, 0u);
    for (unsigned int i = 0; i < n; ++i) XDestroySubwindows(dpy, children[i]);
    XFree(children);
    sendRaw("client=\"kestrin\" keyvalue=\"help_media\"");
    XSync(dpy, False);
    ASSERT_TRUE(waitWhileRunning(*server, [&] { return server->err().find("X error") != std::string::npos; }))
        << server->err();
    sendRaw("client=\"brindle\" keyvalue=\"brindle_prefs\"");
    XSync(dpy, False);
    EXPECT_TRUE(waitWhileRunning(*server, [&] {
        return attr(requests(server->out()).back(), "keyvalue") == "brindle_prefs";
    })) << server->err();
    EXPECT_TRUE(server->running());
    const std::string err = server->err();
    const std::regex line("kestrin: X error [^\n]* in request [0-9]+\\.[0-9]+[^\n]* on 0x[0-9a-f]+\n");
    size_t lines = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) ++lines;
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(static_cast<size_t>(std::count(err.begin(), err.end(), '\n')), lines) << err;
    server->signal(SIGHUP);
    EXPECT_EQ(server->wait(kWait), 0) << server->err();

    auto lost = startServer();
    XCloseDisplay(dpy);
    dpy = nullptr;
    x.reset();
    EXPECT_EQ(lost->wait(kWait), 1) << lost->err();
}

TEST_F(StartupTest, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-f", "-bogus"}, kInvalid},
        {{"-f", "-debug", "x"}, kInvalid},
        {{"-f", "-c", "list", "-a", "App", "-q"}, kInvalid},
        // Library errors: posted as a dialog (answered by the test seam).
        {{"-f", "-l"}, ""},
        {{"-f", "-l", "/no/such/library"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.args.back();
        if (!c.err.empty()) {
            EXPECT_EQ(lastErr, c.err) << c.args.back();
        }
    }
    EXPECT_EQ(kestrin_test::selectionOwner(dpy), static_cast<Window>(None));

    // The library directory from the resource "defLibPath" must be readable too.
    std::string resources = home + "/XelHelp";
    writeFile(resources, "XelHelp.defLibPath: /no/such/library\n");
    EXPECT_EQ(run({"-f"}, {{"KESTRIN_APP_DEFAULTS", resources}}), 1) << lastErr;
    writeFile(resources, "XelHelp.defLibPath: " + lib + "\n");
    auto fromResource = spawn({"-f"}, {{"KESTRIN_APP_DEFAULTS", resources}});
    EXPECT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, kWait)) << fromResource->err();
    fromResource->signal(SIGHUP);
    EXPECT_EQ(fromResource->wait(kWait), 0);

    // No temporary engine configuration can be written: "initErr", status 1.
    unlink((home + "/.kestrintmp").c_str());
    ASSERT_EQ(mkdir((home + "/.kestrintmp").c_str(), 0755), 0);
    EXPECT_EQ(run({"-f", "-l", lib}, {{"TMPDIR", home + "/missing"}}), 1) << lastErr;
    EXPECT_EQ(kestrin_test::selectionOwner(dpy), static_cast<Window>(None));
}

TEST_F(StartupTest, ServersStartingTogetherLeaveExactlyOne) {
    std::vector<std::unique_ptr<Child>> servers;
    for (int i = 0; i < 4; i++) servers.push_back(spawn({"-f", "-l", lib}));
    ASSERT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, kWait));
    // A loaded machine may take long to bring the others as far as the
    // selection: wait for three to end, then look at all four.
    auto ended = [&] {
        int n = 0;
        for (auto& server : servers) n += server->running() ? 0 : 1;
        return n;
    };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
         ended() < 3 && std::chrono::steady_clock::now() < end;)
        usleep(20 * 1000);
    int running = 0, refused = 0;
    for (auto& server : servers) {
        int status = server->wait(0);
        if (status == -1)
            running++;
        else if (status == 1)
            refused++;
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(refused, 3);
}

TEST_F(StartupTest, CloginEndsBeforeAnyDisplayIsOpened) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"-f", "-a", "clogin"}, {"-f", "-app", "CLogin"}, {"-f", "-k", "x", "-a", "cLOGIN", "-bogus"}}) {
        EXPECT_EQ(run(args, {{"DISPLAY", kestrin_test::kUnset}}), 1) << args[2];
        EXPECT_EQ(lastErr, "");
    }
}

TEST_F(StartupTest, RequestPropertyIsReadAsEightBitTextOnly) {
    auto server = startServer();
    Window owner = kestrin_test::selectionOwner(dpy);
    long numbers[3] = {1, 2, 3};
    kestrin_test::writeRequestProperty(dpy, owner, numbers, 32, 3);
    // Longer than 8192 bytes: only the first 8192 are read.
    std::string big = "keyvalue=\"" + std::string(9000, 'k') + "\"";
    sendRaw(big);
    ASSERT_TRUE(server->waitForOutput("REQUEST", kWait));
    sendRaw("client=\"last\"");
    ASSERT_TRUE(server->waitForOutput("last", kWait));
    // The numbers were no request.  (A notification may be read after a
    // newer text replaced the property; then it reads that text.)
    auto got = requests(server->out());
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), big.substr(0, 8192));
    EXPECT_EQ(got.back(), "client=\"last\"");
    for (const std::string& r : got) EXPECT_TRUE(r == big.substr(0, 8192) || r == "client=\"last\"") << r.size();
}

TEST_F(StartupTest, ForkedServerLeavesTheParentWithStatus255) {
    auto parent = spawn({"-debug", "-l", lib});
    EXPECT_EQ(parent->wait(kWait), 255);
    ASSERT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, kWait));
    sendRaw("client=\"clogin\"");
    EXPECT_TRUE(kestrin_test::waitForSelectionOwner(dpy, false, kWait));
}

TEST_F(StartupTest, LocaleNamesTheSelection) {
    std::map<std::string, std::string> utf8 = {{"LC_ALL", kestrin_test::kUnset}, {"LANG", "C.UTF-8"}};
    auto server = spawn({"-f", "-debug", "-l", lib}, utf8);
    Atom named = XInternAtom(dpy, "XEL_HELP_SERVER_C.UTF-8", False);
    bool owned = false;
    for (int i = 0; i < 1500 && !owned; i++) {
        owned = XGetSelectionOwner(dpy, named) != None;
        if (!owned) usleep(20 * 1000);
    }
    ASSERT_TRUE(owned) << server->err();
    EXPECT_EQ(kestrin_test::selectionOwner(dpy), static_cast<Window>(None));
    // A client in the same locale finds it.
    EXPECT_EQ(run({"-f", "-k", "in_utf8"}, utf8), 0) << lastErr;
    EXPECT_TRUE(server->waitForOutput("in_utf8", kWait));
    server->signal(SIGHUP);
    EXPECT_EQ(server->wait(kWait), 0);
}

TEST_F(StartupTest, UnusableLocaleFallsBackToC) {
    auto server = spawn({"-f", "-l", lib}, {{"LC_ALL", kestrin_test::kUnset}, {"LANG", "xx_YY.nothing"}});
    ASSERT_TRUE(kestrin_test::waitForSelectionOwner(dpy, true, kWait)) << server->err();
    EXPECT_EQ(server->err(), "\nkestrin: Cannot use locale xx_YY.nothing, using \"C\"\n");
    server->signal(SIGHUP);
    EXPECT_EQ(server->wait(kWait), 0);
}

TEST(StartupRules, JapaneseEucNames) {
    struct Case {
        const char* name;
        bool euc;
    } cases[] = {
        {"ja_JP.eucJP", true}, {"JA_jp.EUC", true},    {"ja_JP.ujis", false}, {"ja_.euc", true},
        {"ja_", false},        {"jp_JP.eucJP", false}, {"ja-JP.euc", false},  {"ja_JP.Euc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(OkIsJapaneseEuc(c.name), c.euc) << c.name;
    EXPECT_FALSE(OkIsJapaneseEuc(nullptr));
}

TEST(StartupRules, RequestTextAndIdleMinutes) {
    EXPECT_EQ(OkRequestText("c", "view", "*", "id", ""),
              OkStr("client=\"c\" command=\"view\" book=\"*\" keyvalue=\"id\" separator=\".\" user_data=\"\""));
    // A double quote in a value cannot start another attribute (here a quit).
    EXPECT_EQ(OkRequestText("x\" keyvalue=\"XEL_HELP_SERVER_QUIT", "view", "", "k\"", "u\"\""),
              OkStr("client=\"x keyvalue=XEL_HELP_SERVER_QUIT\" command=\"view\" book=\"\" keyvalue=\"k\" "
                    "separator=\".\" user_data=\"u\""));
    EXPECT_EQ(OkIdleMinutesToMs(10), 600000);
    EXPECT_EQ(OkIdleMinutesToMs(0), 0);
    EXPECT_EQ(OkIdleMinutesToMs(35791), 2147460000);
    EXPECT_EQ(OkIdleMinutesToMs(35792), INT_MAX);
    EXPECT_EQ(OkIdleMinutesToMs(-5), INT_MAX);
}

}  // namespace
