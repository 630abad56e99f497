/*
 * Sends help requests over a real X display and checks the exact text that reaches the owner of
 * the selection. The fixture holds two connections: the library sends on one, and the other owns
 * the selection and reads back the property. A typical case takes the selection, initialises the
 * library, sends, and then compares text and notifications. The library remembers its display,
 * client name and separator between calls, so teardown resets them before the connections close.
 * The last case runs the command-line tool as a separate process and checks its output and exit
 * status.
 */
#include <gtest/gtest.h>

#include "platform/helpreq/helpreq.h"

#include <X11/Xatom.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// Plays the help server: owns the selection on its own connection and reads
// what arrives in its request property.
class HelpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The selection name depends on the locale; "C" gives the bare name that ownSelection()
        // takes by default.
        std::setlocale(LC_ALL, "C");
        server = XOpenDisplay(nullptr);
        ASSERT_NE(server, nullptr);
        window = XCreateSimpleWindow(server, DefaultRootWindow(server), 0, 0, 1, 1, 0, 0, 0);
        // Property events reach only a client that has selected them, so this must come before the
        // first request for propertyNotifications() to count it.
        XSelectInput(server, window, PropertyChangeMask);
        requestAtom = XInternAtom(server, "XEL_HELP_REQUEST", False);
        client = XOpenDisplay(nullptr);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        // Back to the library's state before any call: no display of a
        // case that is about to close it, the client "kestrin" and ".".
        XelHelpInit(nullptr, "kestrin", nullptr);
        XCloseDisplay(client);
        XDestroyWindow(server, window);
        XCloseDisplay(server);
    }
    // The XSync makes the X server handle the change of owner before this returns. Otherwise it
    // could still wait in this connection's buffer while the library, on its own connection, finds
    // no owner.
    void ownSelection(const char *name = "XEL_HELP_SERVER") {
        XSetSelectionOwner(server, XInternAtom(server, name, False), window, CurrentTime);
        XSync(server, False);
    }
    // The property's text; "<none>" when the property does not exist.
    std::string request() {
        XSync(server, False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        // The limit of 2048 is in 32-bit units, so up to 8192 bytes are read. The property is not
        // deleted, so a second call gives the same text until another request replaces it. A
        // missing property is reported as Success with type None, hence the two tests.
        if (XGetWindowProperty(server, window, requestAtom, 0, 2048, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success ||
            type == None) {
            if (data)
                XFree(data);
            return "<none>";
        }
        EXPECT_EQ(type, XA_STRING);
        EXPECT_EQ(format, 8);
        // The count is in items of the property's format, so with format 8 it is the length in
        // bytes.
        std::string text(reinterpret_cast<char *>(data), count);
        XFree(data);
        return text;
    }
    // Empties the queue of the window's PropertyNotify events and counts those for the request
    // property, so each call tells only of changes since the one before.
    int propertyNotifications() {
        XSync(server, False);
        int n = 0;
        XEvent event;
        while (XCheckTypedWindowEvent(server, window, PropertyNotify, &event))
            n += event.xproperty.atom == requestAtom;
        return n;
    }
    Display *server = nullptr;
    Display *client = nullptr;
    // Owns the selection and holds the request property. A case that destroys it must put a live
    // window here for TearDown.
    Window window = 0;
    Atom requestAtom = 0;
};

TEST_F(HelpRequestTest, ViewRequestArrivesInTheOwnersProperty) {
    ownSelection();
    ASSERT_EQ(XelHelpInit(client, "myapp", "."), 1);
    ASSERT_EQ(XelHelpMsg("Printing.Setup", "UserGuide", "from menu"), 1);
    EXPECT_EQ(request(), "client=\"myapp\" command=\"view\" book=\"UserGuide\" "
                         "keyvalue=\"Printing.Setup\" separator=\".\" user_data=\"from menu\"");
    // Exactly one change for each request: the text is written in one step, not in pieces.
    EXPECT_EQ(propertyNotifications(), 1);

    // The next request replaces the text; null texts are sent empty.
    ASSERT_EQ(XelHelpMsg("help_printinfo", nullptr, nullptr), 1);
    EXPECT_EQ(request(), "client=\"myapp\" command=\"view\" book=\"\" "
                         "keyvalue=\"help_printinfo\" separator=\".\" user_data=\"\"");
    EXPECT_EQ(propertyNotifications(), 1);
}

TEST_F(HelpRequestTest, IndexRequestNamesTheClient) {
    ownSelection();
    ASSERT_EQ(XelHelpInit(client, "Vuzirivured", "."), 1);
    ASSERT_EQ(XelHelpIndexMsg("Vuzirivured", nullptr), 1);
    EXPECT_EQ(request(), "client=\"Vuzirivured\" command=\"index\"");
    ASSERT_EQ(XelHelpIndexMsg(nullptr, nullptr), 1);  // the initialised client
    EXPECT_EQ(request(), "client=\"Vuzirivured\" command=\"index\"");
}

// Double quotes delimit the values in the request, so those inside a value are left out. This
// holds for what XelHelpInit was given as well as for the arguments of the message: the separator
// "\"/\"" arrives as "/".
TEST_F(HelpRequestTest, DoubleQuotesAreDroppedFromValues) {
    ownSelection();
    XelHelpInit(client, "my\"app", "\"/\"");
    ASSERT_EQ(XelHelpMsg("say \"hi\"", "\"Book\"", "a\"b"), 1);
    EXPECT_EQ(request(), "client=\"myapp\" command=\"view\" book=\"Book\" keyvalue=\"say hi\" "
                         "separator=\"/\" user_data=\"ab\"");
}

TEST_F(HelpRequestTest, NoOwnerMeansFailureAndNothingSent) {
    XelHelpInit(client, "myapp", ".");
    EXPECT_EQ(XelHelpMsg("overview", "", ""), 0);
    EXPECT_EQ(XelHelpIndexMsg("myapp", nullptr), 0);
    EXPECT_EQ(XelHelpSendRequest(client, "client=\"x\""), 0);
    EXPECT_EQ(request(), "<none>");

    // An owner of another locale's selection is not this locale's server.
    ownSelection("XEL_HELP_SERVER_ja_JP.EUC");
    EXPECT_EQ(XelHelpMsg("overview", "", ""), 0);
    EXPECT_EQ(request(), "<none>");

    // Once the owner has gone the selection has no owner again.
    ownSelection();
    XDestroyWindow(server, window);
    XSync(server, False);
    EXPECT_EQ(XelHelpMsg("overview", "", ""), 0);
    // TearDown destroys this window, and destroying the old one a second time would raise a
    // BadWindow error, which ends the process by default.
    window = XCreateSimpleWindow(server, DefaultRootWindow(server), 0, 0, 1, 1, 0, 0, 0);

    EXPECT_EQ(XelHelpSendRequest(nullptr, "x"), 0);
    EXPECT_EQ(XelHelpInit(nullptr, "myapp", "."), 0);
}

// Depends on the reset in TearDown: without it the client name and display of an earlier case in
// the same process would still be in use.
TEST_F(HelpRequestTest, WithoutInitTheDefaultDisplayAndClientKestrinAreUsed) {
    ownSelection();
    ASSERT_EQ(XelHelpMsg("help_useindex", nullptr, nullptr), 1);
    EXPECT_EQ(request(), "client=\"kestrin\" command=\"view\" book=\"\" "
                         "keyvalue=\"help_useindex\" separator=\".\" user_data=\"\"");
}

TEST_F(HelpRequestTest, SelectionNameCarriesTheLocaleUnlessItIsC) {
    char name[64];
    // The returned length leaves out the terminating null: 15 for the bare name, and 15 + 1 + 7 =
    // 23 once "_" and "C.UTF-8" are added.
    EXPECT_EQ(XelHelpSelectionName(name, sizeof name), 15u);
    EXPECT_STREQ(name, "XEL_HELP_SERVER");
    // setlocale gives null where this locale is not installed, and the part that needs it is then
    // skipped.
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_EQ(XelHelpSelectionName(name, sizeof name), 23u);
        EXPECT_STREQ(name, "XEL_HELP_SERVER_C.UTF-8");
        // A small buffer holds the beginning; the length tells the whole.
        char small[6];
        // Five characters and the terminating null fill the six bytes.
        EXPECT_EQ(XelHelpSelectionName(small, sizeof small), 23u);
        EXPECT_STREQ(small, "XEL_H");

        // The client finds the server of its own locale.
        ownSelection("XEL_HELP_SERVER_C.UTF-8");
        XelHelpInit(client, "app", ".");
        EXPECT_EQ(XelHelpIndexMsg("app", nullptr), 1);
        EXPECT_EQ(request(), "client=\"app\" command=\"index\"");
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(XelHelpSelectionName(nullptr, 0), 15u);
}

TEST_F(HelpRequestTest, FormatRequestWritesAttributesInOrder) {
    // A null value and a value made up only of quotes both come out empty, and no attributes at
    // all give an empty, terminated string.
    struct {
        std::vector<const char *> names, values;
        const char *text;
    } cases[] = {
        {{"client", "command"}, {"a", "index"}, "client=\"a\" command=\"index\""},
        {{"keyvalue"}, {nullptr}, "keyvalue=\"\""},
        {{"title"}, {"\"\"\""}, "title=\"\""},
        {{}, {}, ""},
    };
    for (const auto &c : cases) {
        char text[128];
        size_t length = XelHelpFormatRequest(text, sizeof text, c.names.data(), c.values.data(),
                                             c.names.size());
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(length, std::string(c.text).size());
    }
}

// Runs the tool through the shell, so callers quote the arguments for it. Standard error is
// collected along with the output. The result is the exit status, or -1 when the pipe cannot be
// opened or the command did not exit normally.
int runTool(const std::string &arguments, std::string *output) {
    std::string command = std::string(HELPREQ_TOOL) + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[256];
    output->clear();
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        *output += buffer;
    int status = pipe ? pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool takes its locale from the environment, not from this process's setlocale, so the bare
// selection name is expected only where the environment gives the "C" locale.
TEST_F(HelpRequestTest, ToolShowsTheOwnerAndSendsRawText) {
    std::string output;
    EXPECT_EQ(runTool("owner", &output), 1);
    EXPECT_EQ(output, "XEL_HELP_SERVER none\n");
    EXPECT_EQ(runTool("send 'client=\"x\"'", &output), 1);

    ownSelection();
    EXPECT_EQ(runTool("owner", &output), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "XEL_HELP_SERVER 0x%lx\n", window);
    EXPECT_EQ(output, expected);
    // The single quotes are for the shell; the double quotes inside must arrive unchanged, as raw
    // text is not filtered like the values of XelHelpMsg.
    EXPECT_EQ(runTool("send 'client=\"x\" keyvalue=\"XEL_HELP_SERVER_QUIT\"'", &output), 0);
    EXPECT_EQ(request(), "client=\"x\" keyvalue=\"XEL_HELP_SERVER_QUIT\"");

    EXPECT_EQ(runTool("", &output), 2);
    EXPECT_EQ(runTool("send", &output), 2);
}

}  // namespace
