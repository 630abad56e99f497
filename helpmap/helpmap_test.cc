// Help maps: reading the files, id paths with "*", index numbers, titles,
// the key lookup and the keyword search through the engine.

#include <gtest/gtest.h>

#include "helpmap/helpmap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes small help maps into a temporary directory, loads them with OkEPModel and compares
// entries, lookups and cursor positions with worked-out results. HelpMapTest makes and removes the
// directory for each test. HelpMapSearchTest adds the sample library and an engine context, and
// installs both in theEPServer for the length of a test. The samples are found through
// KESTRIN_SAMPLES_DIR, which the build must define as a string.
const std::string kSamples = KESTRIN_SAMPLES_DIR;

// Every test gets a directory of its own, so maps written by one are not seen by another.
class HelpMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/helpmapXXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> d(dir.begin(), dir.end());
        d.push_back('\0');
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        // The closing "/" is required: the model puts the file name directly after its directory.
        dir_ = std::string(d.data()) + "/";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a model reads it.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + name) << text; }

    std::string dir_;
};

// Covers the irregular lines a map may hold, then repeated loading and removal with a second
// client present.
TEST_F(HelpMapTest, ReadsLinesIntoEntries) {
    write("app.helpmap",
          "# comment\n"
          "1;BookA;First; ;id_first;app.first\n"
          "\n\n"
          "2;BookA;Second;3;id_second ;app.second;app.*.two\n"  // level 3 after 0 becomes 1
          "3;BookB;;1;id_short;app.short\n"                     // empty title: fields move up, no entry
          ";BookB;Fourth;-2;  id_fourth;app.fourth*\n"          // empty number, negative level
          "5;BookC;Last;0;id_last;app.last");                   // last line without a newline
    OkEPModel model(dir_.c_str());
    model.readMap("app");

    EXPECT_EQ(model.findApp("app"), 0);
    // Both numbers are 5 for different reasons: five lines are counted, while the second line
    // makes two entries and the third makes none.
    EXPECT_EQ(model.ptsPerApp("app"), 5);
    ASSERT_EQ(model.entries.length(), 5u);

    // The keys column lists the keys in order, each followed by "|". Index 2 is absent because the
    // line with the empty title used it up.
    struct Row {
        int index;
        const char* idPath;
        const char* helpId;
        int number;
        int level;
        const char* keys;
    } rows[] = {
        {0, "app.first", "id_first", 1, 0, "app|first|"},
        {1, "app.second", "id_second", 2, 1, "app|second|"},
        {1, "app..*.two", "id_second", 2, 1, "app|*|two|"},
        {3, "app.fourth.*.", "id_fourth", 0, 1, "app|fourth|*|"},
        {4, "app.last", "id_last", 5, 0, "app|last|"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.idPath);
        OkEP* e = nullptr;
        // Looks the entry up by its stored id path, since slots follow the sort order and not the
        // order of lines.
        for (unsigned i = 0; i < model.entries.length(); ++i)
            if (model.entries[i].idPath == row.idPath) e = &model.entries[i];
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->indexNumber, row.index);
        EXPECT_EQ(e->helpId, row.helpId);
        EXPECT_EQ(e->number, row.number);
        EXPECT_EQ(e->level, row.level);
        std::string keys;
        // pathC gives "" past the last key, which ends the loop.
        for (int k = 0; !(e->pathC(k) == ""); ++k) keys += std::string(e->pathC(k).data) + "|";
        EXPECT_EQ(keys, row.keys);
        EXPECT_EQ(std::string(e->indexC()), std::to_string(row.index));
    }
    // Entries are sorted by id path.
    for (unsigned i = 1; i < model.entries.length(); ++i)
        EXPECT_LT(compare(model.entries[i - 1], model.entries[i]), 0);

    // Loaded once; removeApp forgets the client with its entries, so that
    // reading it again (as after every "help not available") adds no copy.
    write("other.helpmap", "1;OtherBook;O; ;id_o;other.a\n");
    model.readMap("other");
    // app is already loaded, so the total stays at five entries plus the one of other.
    model.readMap("app");
    EXPECT_EQ(model.entries.length(), 6u);
    for (int round = 0; round < 3; ++round) {
        model.removeApp("app");
        EXPECT_EQ(model.ptsPerApp("app"), 0);
        // The remaining entry is that of other, which shows that removal goes by client.
        EXPECT_EQ(model.entries.length(), 1u);
        EXPECT_EQ(model.find("app", "id_last", -1), nullptr);
        model.readMap("app");
        EXPECT_EQ(model.entries.length(), 6u);
        EXPECT_STREQ(model.findBook("app", "id_last"), "BookC");
        // The other client's entry must survive each round of removing, loading and sorting.
        EXPECT_STREQ(model.findBook("other", "id_o"), "OtherBook");
    }
}

// sub/app.helpmap and .hidden.helpmap do exist, so those two names fail because of the name check
// and not for want of a file.
TEST_F(HelpMapTest, ClientNamesThatLeaveTheDirectoryHaveNoMap) {
    write("app.helpmap", "1;B;T; ;id;app.x\n");
    mkdir((dir_ + "sub").c_str(), 0755);
    write("sub/app.helpmap", "1;B;T; ;id;app.x\n");
    write(".hidden.helpmap", "1;B;T; ;id;app.x\n");
    OkEPModel model(dir_.c_str());
    for (const char* client : {"sub/app", "../app", ".hidden", "", "missing"}) {
        model.readMap(client);
        EXPECT_EQ(model.findApp(client), -1) << client;
    }
    // A null client is ignored, and the refused names before it must have added no entry.
    model.readMap(nullptr);
    EXPECT_EQ(model.entries.length(), 0u);
    // The plain name still loads from the same directory.
    model.readMap("app");
    EXPECT_EQ(model.entries.length(), 1u);
}

// Each request is checked twice: for the help id, and for the book found through the cursor that
// findId leaves.
TEST_F(HelpMapTest, FindIdChoosesByTheLastMatchingKey) {
    write("app.helpmap",
          "1;BookA;A; ;id_a;app.a\n"
          "2;BookB;B; ;id_b;app.b\n"
          "3;BookS;Star; ;id_star;app.*.s\n"
          "4;BookT;Tail; ;id_tail;app.t.*\n"
          "5;BookL;Long; ;id_long;app.l.m.n\n"
          "# end\n");
    write("other.helpmap", "1;OtherBook;O; ;id_o;other.a\n");
    OkEPModel model(dir_.c_str());
    model.readMap("app");
    model.readMap("other");

    // In "app.a.b" the b decides although app.a matches too. In "app.x.s" the x goes unused,
    // because the "*" of app.*.s needs no partner. "app..a" shows that an empty key is dropped.
    struct Case {
        const char* key;
        const char* separators;
        const char* helpId;
        const char* book;
    } cases[] = {
        {"app.a.b", ".", "id_b", "BookB"},
        {"app.a", ".", "id_a", "BookA"},
        {"app.x.s", ".", "id_star", "BookS"},
        {"app.t.x", ".", "", ""},  // a trailing "*" needs a request key "*"
        {"app.t.*", ".", "id_tail", "BookT"},
        {"app/b", "/.", "id_b", "BookB"},
        {"app..a", ".", "id_a", "BookA"},
        {"app.l.m", ".", "", ""},  // more keys than the request
        {"app.z", ".", "", ""},    // no match finds no book of another client
        {"nobody.a", ".", "", ""},
        {"", ".", "", ""},
        {"other.a", ".", "id_o", "OtherBook"},
    };
    // Long request keys (any client on the display may send one).
    std::string repeated = "app";
    // Gives 1001 keys: the client and a thousand times k.
    for (int i = 0; i < 1000; ++i) repeated += ".k";
    // longA has its matching key at the very end, where the choice starts. longB has it right
    // after the client, so the choice must go back over all the k keys. longNone has no candidate
    // at all.
    const std::string longA = repeated + ".a", longB = "app.b" + repeated.substr(3), longNone = repeated;
    // The cases hold pointers into the strings above, which must therefore outlive them.
    const Case longCases[] = {
        {longA.c_str(), ".", "id_a", "BookA"},
        {longB.c_str(), ".", "id_b", "BookB"},
        {longNone.c_str(), ".", "", ""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(longCases), std::end(longCases));
    for (const Case& c : all) {
        SCOPED_TRACE(std::string(c.key).substr(0, 40));
        // Has to run before the next check, which reads the cursor set here.
        EXPECT_STREQ(model.findId(c.key, c.separators), c.helpId);
        EXPECT_STREQ(model.findBook(static_cast<unsigned char>(1)), c.book);
    }
    EXPECT_STREQ(model.findBook(static_cast<unsigned char>(0)), "");
}

// Entries of one first key are not all together when another first key
// sorts between them ("app" < "app-x.y" < "app.b").
TEST_F(HelpMapTest, FindIdLooksPastIdPathsOfAnotherFirstKey) {
    // "-" sorts before ".", so the slots are app, app-x.y, app.b, and the two entries with first
    // key app are separated.
    write("app.helpmap",
          "1;BookApp;App;0;id_app;app\n"
          "2;BookX;X;1;id_x;app-x.y\n"
          "3;BookB;B;1;id_b;app.b\n"
          "# end\n");
    OkEPModel model(dir_.c_str());
    model.readMap("app");
    // "app.c" has no entry for c and falls back to the entry whose one key is app. "app.b" must be
    // found past app-x.y.
    struct Case {
        const char* key;
        const char* helpId;
        const char* book;
    } cases[] = {{"app.b", "id_b", "BookB"},
                 {"app.c", "id_app", "BookApp"},
                 {"app-x.y", "id_x", "BookX"},
                 {"app", "id_app", "BookApp"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(model.findId(c.key, "."), c.helpId) << c.key;
        EXPECT_STREQ(model.findBook(static_cast<unsigned char>(1)), c.book) << c.key;
    }
}

// The help id dup sits at index numbers 0, 2 and 4, so the answer shows in which direction a
// search around a hint went.
TEST_F(HelpMapTest, LookupsByNumberHelpIdAndTitle) {
    write("app.helpmap",
          "1;B;Zero; ;dup;app.zero\n"
          "2;B;One; ;x1;app.one\n"
          "3;B;Two; ;dup;app.two\n"
          "4;B;Three; ;x3;app.three\n"
          "5;B;Four; ;dup;app.four\n"
          "# end\n");
    OkEPModel model(dir_.c_str());
    model.readMap("app");

    ASSERT_NE(model.find("app", 3, 0), nullptr);
    EXPECT_EQ(model.find("app", 3, 0)->title, "Three");
    // Five lines take the numbers 0 to 4, so 5 is the first one without an entry.
    EXPECT_EQ(model.find("app", 5, 0), nullptr);
    EXPECT_EQ(model.find("nobody", 0, 0), nullptr);

    // Around a hint: the nearest higher index number first, then lower.
    EXPECT_EQ(model.find("app", "dup", 3)->indexNumber, 4);
    EXPECT_EQ(model.find("app", "dup", 4)->indexNumber, 2);
    EXPECT_EQ(model.find("app", "dup", 0)->indexNumber, 2);
    EXPECT_EQ(model.find("app", "x1", 1), nullptr);  // the hint's own entry is not looked at
    EXPECT_EQ(model.find("app", "x1", -1)->indexNumber, 1);
    EXPECT_EQ(model.find("app", "none", 2), nullptr);

    EXPECT_STREQ(model.findBook("app", "x3"), "B");
    // The order by id path is four, one, three, two, zero, which puts app.three in slot 2.
    EXPECT_EQ(model.cursor, 2);  // app.three sorts third
    EXPECT_STREQ(model.findBook("app", "none"), "");
    // After a miss the cursor equals the number of entries, one past the last slot.
    EXPECT_EQ(model.cursor, 5);

    model.addTitle("app", "Application", "books.one");
    // The second record for app must be ignored, as the checks for "Application" and "books.one"
    // show.
    model.addTitle("app", "Other", "books.two");
    model.addTitle("bare", nullptr, nullptr);
    model.addTitle("notitle", "", "sub");
    EXPECT_STREQ(model.findTitle("app"), "Application");
    EXPECT_STREQ(model.findBkSubsystem("app"), "books.one");
    EXPECT_STREQ(model.findTitle("bare"), "bare");
    EXPECT_STREQ(model.findBkSubsystem("bare"), "");
    EXPECT_STREQ(model.findTitle("notitle"), "notitle");
    EXPECT_STREQ(model.findBkSubsystem("notitle"), "sub");
    // An unknown client clears the text left by the lookup before it.
    EXPECT_STREQ(model.findTitle("unknown"), "");
}

// The keyword search asks the engine for each topic of the client, with
// the sample library's books.
class HelpMapSearchTest : public HelpMapTest {
protected:
    void SetUp() override {
        HelpMapTest::SetUp();
        // A lambda converts to a plain function pointer only if it captures nothing, so the
        // fixture's members are reached through static pointers, set anew for each test.
        static OkLibrary* lib;
        lib = &library_;
        std::string shelf = kSamples + "/library/XEL_bookshelves/Help_Library";
        ASSERT_TRUE(library_.init(nullptr, (kSamples + "/library").c_str(), shelf.c_str(), 0));
        static _BklContext** ctx;
        ctx = &context_;
        theEPServer.library = [] { return lib; };
        // Runs when a search finds the library without a context. Counting the calls lets a test
        // show that the context is made once.
        theEPServer.initBKL = [] {
            ++initCalls;
            _BklGui gui{nullptr, nullptr, nullptr};
            *ctx = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), "/tmp", "/tmp",
                                        &gui);
            // Hands the context to the library, so that the next topic finds one there and does
            // not ask again.
            lib->setBklId(*ctx);
            return *ctx != nullptr;
        };
        initCalls = 0;
    }
    void TearDown() override {
        // The library closes its books while the context still exists; the context goes after it.
        library_.reallyClose();
        if (context_ != nullptr) BKLdestroyContext(context_);
        // The installed functions reach into this fixture, which is about to be destroyed.
        theEPServer = {nullptr, nullptr};
        HelpMapTest::TearDown();
    }

    OkLibrary library_;
    _BklContext* context_ = nullptr;
    static int initCalls;
};
int HelpMapSearchTest::initCalls = 0;

// Runs against a real book: a word that occurs, then one that does not.
TEST_F(HelpMapSearchTest, SearchListsTopicsThatHoldTheExpression) {
    OkEPModel model((kSamples + "/help/").c_str());
    model.readMap("brindle");
    ASSERT_EQ(model.ptsPerApp("brindle"), 8);
    model.initSrch();
    char** hits = model.search("brindle", "notebook");
    EXPECT_EQ(initCalls, 1);
    std::vector<std::string> found;
    // The list has no count of its own; the null ends it.
    for (char** h = hits; *h != nullptr; ++h) found.push_back(*h);
    EXPECT_FALSE(found.empty());
    for (const std::string& f : found) {
        // A hit is an index number as text, so it converts back to the entry it came from.
        OkEP* e = model.find("brindle", std::atoi(f.c_str()), 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->book, "BrindleHelp");
    }
    // The topic "Notebooks" holds the word; "Preferences" does not.
    EXPECT_NE(std::find(found.begin(), found.end(), "5"), found.end());

    // Starts a new list; otherwise the hits for "notebook" would still stand before the new ones.
    model.initSrch();
    hits = model.search("brindle", "zyxwvut");
    EXPECT_EQ(hits[0], nullptr);
    EXPECT_EQ(initCalls, 1);  // the context is made once
}

// "short line" takes index number 2 but makes no entry, so the topic with number 3 is not asked.
TEST_F(HelpMapSearchTest, SearchStopsAtAGapAndStaysInsideItsList) {
    write("gap.helpmap",
          "1;BrindleHelp;A; ;brindle_notes;gap.a\n"
          "2;BrindleHelp;B; ;brindle_new;gap.b\n"
          "short line\n"
          "3;BrindleHelp;C; ;brindle_find;gap.c\n");
    OkEPModel model(dir_.c_str());
    model.readMap("gap");
    model.initSrch();
    char** hits = model.search("gap", "note");
    std::vector<std::string> found;
    for (char** h = hits; *h != nullptr; ++h) found.push_back(*h);
    // Topics 0 and 1 hold the word; the search ended at the gap after them.
    EXPECT_EQ(found, (std::vector<std::string>{"0", "1"}));

    // A second search without initSrch appends only what the list holds.
    hits = model.search("gap", "note");
    int n = 0;
    while (hits[n] != nullptr) ++n;
    // Three entries give three places. The first search filled two, the second adds one of its two
    // hits, and the closing null takes the extra place.
    EXPECT_EQ(n, 3);
}

// A topic whose book cannot be opened is not a hit; the reason is kept,
// once per topic, for the window that searched to show.
TEST_F(HelpMapSearchTest, BooksThatCannotBeOpenedAreLeftForTheCaller) {
    // Makes a book directory with nothing in it: the catalog can list Broken, but opening it
    // fails.
    std::system(("mkdir -p '" + dir_ + "shelf/books/Broken'").c_str());
    ASSERT_TRUE(library_.addNew((dir_ + "shelf").c_str()));
    write("broken.helpmap",
          "1;Broken;A; ;a;broken.a\n"
          "2;BrindleHelp;B; ;brindle_notes;broken.b\n"
          "3;Broken;C; ;c;broken.c\n");
    OkEPModel model(dir_.c_str());
    model.readMap("broken");
    model.initSrch();
    char** hits = model.search("broken", "notebook");
    ASSERT_NE(hits[0], nullptr);
    // The openable book between the two broken ones is still searched; index number 1 is its line.
    EXPECT_STREQ(hits[0], "1");
    EXPECT_EQ(hits[1], nullptr);
    // Without resources the reason is the book's name alone.
    ASSERT_EQ(model.openFailures.length(), 2u);
    EXPECT_EQ(model.openFailures[0], "Broken");
    EXPECT_EQ(model.openFailures[1], "Broken");
    // Each search starts a fresh list.
    model.search("nobody", "notebook");
    // This client has no topics, so nothing can fail, and the two earlier reasons must be gone.
    EXPECT_EQ(model.openFailures.length(), 0u);
}

}  // namespace
