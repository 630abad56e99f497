// The engine's calls as the help server uses them, on the sample library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/engine/bkl.h"
#include "platform/engine/engine_internal.h"
#include "platform/engine/test_samples.h"

namespace {


// Tags longer than 255 characters would come back cut.
std::string tag(_BklBook *b, unsigned long e) {
    char buf[256];
    BKLgetTag(b, e, buf, sizeof buf);
    return buf;
}

// The size includes the terminator, and longer text is cut to fit. Pass a larger size when the end
// of the text matters, as the whole-book check does.
std::string text(_BklBook *b, unsigned long e, int size = 256) {
    std::vector<char> buf(static_cast<size_t>(size));
    BKLgetAllText(b, e, buf.data(), size);
    return buf.data();
}

// An absent attribute gives an empty string, so callers test with empty() and cannot tell it from
// an attribute that is present but empty.
std::string attr(_BklBook *b, unsigned long e, const char *name) {
    char buf[256];
    BKLgetAttr(b, e, name, buf, sizeof buf);
    return buf;
}

// Element locators as the catalog writes them: "query(...)", "parent(...)",
// and the exact match on the term after " containing ".
unsigned long locate(_BklBook *book, std::string loc, bool exact) {
    bool parent = loc.find("parent(") != std::string::npos;
    size_t q = loc.find("query(");
    // Skips the six characters of "query(". A locator without it, such as the root of a glossary
    // term, is taken whole as the query.
    std::string rest = q == std::string::npos ? loc : loc.substr(q + 6);
    // Turns the wrapper's closing brackets into blanks that the next loop trims:
    // "parent(query(<XELINDEX>))" becomes "<XELINDEX>". Brackets inside the query go the same way,
    // so a query that needs grouping cannot be passed through here. \xa0 is the no-break space.
    for (char &c : rest)
        if (c == '(' || c == ')' || c == '/' || c == '\xa0') c = ' ';
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    if (rest.empty()) return 0;
    _BklQuery *query = BKLnewQuery(book, rest.c_str(), 0);
    // A query that cannot be built, whether for its syntax or for want of hits, is reported as
    // element 0, which is no element.
    if (!query) return 0;
    unsigned long e = 0;
    if (BKLqueryStartSequence(query) == 0) {
        // The exact match matters only when there is a choice: a single hit is taken as it is.
        if (!exact || BKLqueryGetFreq(query, 1) < 2) {
            BKLqueryNextSequence(query, &e, nullptr, nullptr, nullptr);
        } else {
            // The term starts 12 characters on, the length of " containing ". Without that word
            // the whole query serves as the term.
            size_t c = rest.find(" containing ");
            std::string term = c == std::string::npos ? rest : rest.substr(c + 12);
            term.erase(0, term.find_first_not_of(' '));
            // Stops at the first hit whose first child is a text equal to the term. When the hits
            // run out, e keeps the last one, since the end of a sequence leaves the outputs alone.
            while (BKLqueryNextSequence(query, &e, nullptr, nullptr, nullptr) == 0) {
                unsigned long child = BKLgetFirstChild(book, e);
                if (tag(book, child) == "#CDATA" && text(book, child) == term) break;
            }
        }
    }
    BKLdestroyQuery(query);
    if (parent) e = BKLgetParent(book, e);
    return e;
}

struct ErrorLog {
    std::vector<std::pair<int, std::string>> seen;
    // Static, so that it can be passed as a plain function; the log it writes to comes back
    // through data. The message is copied into a string.
    static int cb(_BklContext *, void *data, const char *msg, int code, void *, void *) {
        static_cast<ErrorLog *>(data)->seen.emplace_back(code, msg);
        return 0;
    }
};

class EngineTest : public ::testing::Test {
protected:
    // Each test gets a context of its own with the guide open in it, so callbacks and errors do
    // not carry over from one test to the next.
    void SetUp() override {
        _BklGui gui{nullptr, nullptr, nullptr};
        ctx_ = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), "/tmp",
                                    "/tmp", &gui);
        ASSERT_NE(ctx_, nullptr);
        guide_ = BKLopenCachedBook(ctx_, kShelf.c_str(), "KestrinGuide");
        ASSERT_NE(guide_, nullptr) << BKLgetError(ctx_);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the check for a guide that was not
    // opened.
    void TearDown() override {
        if (guide_) BKLcloseCachedBook(guide_);
        BKLdestroyContext(ctx_);
    }

    // A collection of its own under the temporary directory.
    std::string collection(const std::string &name, const std::string &source) {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bklXXXXXX";
        // mkdtemp writes into its argument, so it gets a writable copy with its own terminator.
        std::vector<char> d(dir.begin(), dir.end());
        d.push_back('\0');
        EXPECT_NE(mkdtemp(d.data()), nullptr);
        dir = d.data();
        mkdir((dir + "/books").c_str(), 0755);
        mkdir((dir + "/books/" + name).c_str(), 0755);
        std::ofstream(dir + "/books/" + name + "/" + name + ".sgm") << source;
        // Remembered for the destructor, which runs after TearDown has closed the books and the
        // context; the files are therefore still there while a book is open.
        dirs_.push_back(dir);
        return dir;
    }
    ~EngineTest() override {
        for (const auto &d : dirs_) std::system(("rm -rf '" + d + "'").c_str());
    }

    _BklContext *ctx_ = nullptr;
    _BklBook *guide_ = nullptr;
    std::vector<std::string> dirs_;
};

TEST_F(EngineTest, ContextOptionsAndErrors) {
    EXPECT_EQ(BKLsetVariable("BKL__BACKGROUND_ANNOTATIONS_VARIABLE", "1"), 0);
    EXPECT_EQ(BKLsetOption(ctx_, BKL_OPT_LINKS, 2), 0);
    EXPECT_EQ(BKLsetOption(ctx_, BKL_OPT_PAPER, "A4"), 0);
    EXPECT_EQ(BKLsetOption(ctx_, BKL_OPT_PAPER, static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(BKLgetError(ctx_), 0);
    // 99 stands for an option the engine does not know: the call fails and leaves the general
    // error behind.
    EXPECT_EQ(BKLsetOption(ctx_, 99, 0), -1);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_GENERAL);

    ErrorLog log;
    BKLsetErrCallback(ctx_, ErrorLog::cb, &log);
    EXPECT_EQ(BKLopenCachedBook(ctx_, kShelf.c_str(), "NoSuchBook"), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_NOT_FOUND);
    // Without a context the latest error is still reported.
    EXPECT_EQ(BKLgetError(nullptr), BKL_ERR_NOT_FOUND);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].first, BKL_ERR_NOT_FOUND);

    // No callbacks while suppressed, however deep.
    BKLeventSuppress(ctx_);
    // Suppression nests. Two calls and one enable leave one level in force, so the failing open
    // below must not reach the log; the second enable lifts it.
    BKLeventSuppress(ctx_);
    BKLeventEnable(ctx_);
    EXPECT_EQ(BKLopenCachedBook(ctx_, kShelf.c_str(), "NoSuchBook"), nullptr);
    BKLeventEnable(ctx_);
    // Still the one entry from the first failure.
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_NE(BKLopenCachedBook(ctx_, kShelf.c_str(), "glossary"), nullptr);
    // A successful open clears the error left by the failed one.
    EXPECT_EQ(BKLgetError(ctx_), 0);
}

TEST_F(EngineTest, BooksThatCannotBeOpened) {
    ErrorLog log;
    BKLsetErrCallback(ctx_, ErrorLog::cb, &log);
    struct Case {
        const char *dbase, *name;
    } notFound[] = {
        {kShelf.c_str(), "../Help_Library/books/KestrinGuide"},
        {kShelf.c_str(), ".."},
        {kShelf.c_str(), ""},
        {"", "KestrinGuide"},
        {"/nonexistent", "KestrinGuide"},
    };
    // Names with a path in them, an empty name and collections that are empty or absent count as
    // not found, not as damaged.
    for (const auto &c : notFound) {
        EXPECT_EQ(BKLopenCachedBook(ctx_, c.dbase, c.name), nullptr) << c.name;
        EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_NOT_FOUND) << c.name;
    }
    // The undefined entity stands on the third line of the source. The message has to name the
    // file and that line, which the search for "bad.sgm:3:" checks.
    std::string damaged = collection("bad", "<book>\n<title>T</title>\n<p>a &bogus; b</p></book>");
    // Leaves only the next failure in the log, so that the count of one holds.
    log.seen.clear();
    EXPECT_EQ(BKLopenCachedBook(ctx_, damaged.c_str(), "bad"), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_DAMAGED);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_NE(log.seen[0].second.find("bad.sgm:3:"), std::string::npos) << log.seen[0].second;

    // Not a plain file: a directory, and a pipe that nobody writes to.
    std::string odd = collection("fifo", "");
    std::string path = odd + "/books/fifo/fifo.sgm";
    // collection() wrote an ordinary empty file; it makes way for the pipe. An ordinary open of a
    // pipe for reading blocks until a writer comes, so this test would hang if the engine did not
    // look at the file type first.
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(BKLopenCachedBook(ctx_, odd.c_str(), "fifo"), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_DAMAGED);
    std::remove(path.c_str());
    mkdir(path.c_str(), 0755);
    EXPECT_EQ(BKLopenCachedBook(ctx_, odd.c_str(), "fifo"), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_DAMAGED);
}

TEST_F(EngineTest, CachedBooksAreCounted) {
    _BklBook *again = BKLopenCachedBook(ctx_, kShelf.c_str(), "KestrinGuide");
    // Opening a book that is already open gives the same pointer and adds a reference. The close
    // below takes back only that one, so guide_ must still answer.
    EXPECT_EQ(again, guide_);
    EXPECT_STREQ(BKLinqBookName(guide_), "KestrinGuide");
    EXPECT_EQ(BKLinqBookDbase(guide_), kShelf);
    EXPECT_EQ(BKLinqContext(guide_), ctx_);
    BKLcloseCachedBook(again);
    EXPECT_EQ(tag(guide_, 1), "BOOK");  // still open: one reference left
    _BklView view;
    // Only the view's book member is set, which is enough for BKLinqBook to give it back.
    view.book = guide_;
    EXPECT_EQ(BKLinqBook(&view), guide_);
    EXPECT_EQ(BKLinqBook(nullptr), nullptr);
    // A book left open is closed with its context (the sanitizer build
    // checks that nothing leaks).
    EXPECT_NE(BKLopenCachedBook(ctx_, kShelf.c_str(), "BrindleHelp"), nullptr);
}

// Every book of the sample bookshelf's list opens, and its tree is sound.
TEST_F(EngineTest, ElementTreesOfTheSampleBooksHold) {
    std::vector<std::string> names;
    std::ifstream list(kShelf + "/booklist.txt");
    for (std::string line; std::getline(list, line);) {
        // Takes the value between the quotes after name=, whose six characters are skipped, on
        // lines that start with a BOOK tag.
        size_t n = line.find("name=\"");
        if (line.rfind("<BOOK ", 0) == 0 && n != std::string::npos)
            names.push_back(line.substr(n + 6, line.find('"', n + 6) - n - 6));
    }
    // Pins the list, so a list that is empty or no longer parsed fails here instead of letting the
    // loop below pass without checking a book.
    EXPECT_EQ(names, (std::vector<std::string>{"KestrinGuide", "BrindleHelp", "glossary"}));
    for (const std::string &nm : names) {
        const char *name = nm.c_str();
        _BklBook *b = BKLopenCachedBook(ctx_, kShelf.c_str(), name);
        ASSERT_NE(b, nullptr) << name;
        // Elements are numbered from 1 in document order, an element before its children. The root
        // is 1, so its subtree size n is also the highest number; 0 and n + 1 name nothing and
        // count as empty.
        unsigned long n = BKLgetNumElements(b, 1);
        EXPECT_GT(n, 20u);
        EXPECT_EQ(BKLgetNumElements(b, n + 1), 0u);
        EXPECT_EQ(BKLgetNumElements(b, 0), 0u);
        // Elements 2 and 3 are taken by these two in each book, so a book's own elements start at
        // 4. This is why other tests ask for element numbers of at least 4.
        EXPECT_EQ(tag(b, 2), "#DOCTYPE");
        EXPECT_EQ(tag(b, 3), "#RESERVED");
        EXPECT_EQ(BKLgetFirstChild(b, 1), 2u);
        EXPECT_EQ(BKLgetRightSister(b, 3), 4u);
        EXPECT_EQ(BKLgetParent(b, 1), 0u);
        for (unsigned long e = 1; e <= n; ++e) {
            unsigned long size = BKLgetNumElements(b, e);
            ASSERT_GE(size, 1u);
            // The children tile the subtree, left to right.
            unsigned long next = e + 1, prev = 0;
            // Follows the sisters and checks that each child begins where the one before ended.
            // For an element e of size 6 with children of size 2 and 3, the children are e + 1 and
            // e + 3, and next ends at e + 6.
            for (unsigned long c = BKLgetFirstChild(b, e); c; c = BKLgetRightSister(b, c)) {
                ASSERT_EQ(c, next) << name << " element " << e;
                ASSERT_EQ(BKLgetParent(b, c), e);
                // The first child has no left sister, which reads as 0.
                ASSERT_EQ(BKLgetLeftSister(b, c), prev);
                prev = c;
                next = c + BKLgetNumElements(b, c);
            }
            // A gap or an overlap among the children, or a wrong size, shows up here.
            ASSERT_EQ(next, e + size) << name << " element " << e;
            // Text elements are leaves, so their subtree is the element alone.
            if (tag(b, e) == "#CDATA") {
                ASSERT_EQ(size, 1u);
            }
        }
        BKLcloseCachedBook(b);
    }
}

TEST_F(EngineTest, NavigationTagsAttributesAndText) {
    unsigned long sect = BKLNODEname2eid(guide_, "useindex");
    ASSERT_GE(sect, 4u);
    EXPECT_EQ(tag(guide_, sect), "SECTION");
    // The name is given in mixed case on purpose: attribute names match whatever their case, as
    // the lower-case lookup below confirms.
    EXPECT_EQ(attr(guide_, sect, "HelpId"), "help_useindex");
    EXPECT_EQ(BKLgetElement(guide_, "helpid", "help_useindex"), sect);
    EXPECT_EQ(BKLgetElement(guide_, "helpid", "no_such_id"), 0u);
    EXPECT_EQ(BKLNODEname2eid(guide_, "no.such.id"), 0u);
    unsigned long chapter = BKLgetParent(guide_, sect);
    EXPECT_EQ(attr(guide_, chapter, "id"), "finding");
    unsigned long title = BKLgetNamedChild(guide_, sect, "title");
    // The title is the section's first child, and numbering goes parent first, so it directly
    // follows the section.
    EXPECT_EQ(title, sect + 1);
    EXPECT_EQ(text(guide_, title), "Using the Help Index");
    // Starts from the text inside the title and climbs past the section to the chapter.
    EXPECT_EQ(BKLgetNamedAncestor(guide_, title + 1, "CHAPTER"), chapter);
    // The search begins above the element, so a chapter is not its own ancestor.
    EXPECT_EQ(BKLgetNamedAncestor(guide_, chapter, "CHAPTER"), 0u);
    EXPECT_EQ(BKLgetNamedChild(guide_, sect, "FIGURE"), 0u);
    EXPECT_EQ(tag(guide_, BKLgetRightSister(guide_, title)), "PARA");

    // Buffers: cut and terminated; an absent attribute reads as empty.
    char buf[6];
    // Six bytes hold five characters and the terminator; the result is the number of characters
    // written, not the length of the full text.
    EXPECT_EQ(BKLgetAllText(guide_, title, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Using");
    EXPECT_EQ(BKLgetTag(guide_, sect, buf, 4), 3);
    EXPECT_STREQ(buf, "SEC");
    EXPECT_EQ(BKLgetAttr(guide_, sect, "title", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    // A number beyond the last element gives -1 from calls that fill a buffer and 0 from calls
    // that return an element.
    EXPECT_EQ(BKLgetTag(guide_, 999999, buf, sizeof buf), -1);
    EXPECT_EQ(BKLgetParent(guide_, 999999), 0u);
    EXPECT_EQ(BKLgetParent(nullptr, 5), 0u);
    // The whole book's text reaches the end of a large buffer.
    std::string all = text(guide_, 1, 1 << 16);
    // Texts of neighbouring elements are joined with nothing between them, so the end of one title
    // runs straight into the next.
    EXPECT_NE(all.find("Help Viewer User's GuideAbout the Help Viewer"), std::string::npos);
    EXPECT_NE(all.find("Home, End"), std::string::npos);
}

TEST_F(EngineTest, ParseAttribute) {
    const char *link = "book=\"KestrinGuide\" ROOT='start'  window=new empty=\"\" q=\"a &quot;b&quot;\" broken=\"x";
    struct Case {
        const char *name;
        int rc;
        const char *value;
    } cases[] = {
        {"book", 12, "KestrinGuide"}, {"root", 5, "start"}, {"Window", 3, "new"},
        {"empty", 0, ""},             {"q", 5, "a \"b\""},  {"target", -1, "unchanged"},
        {"broken", -1, "unchanged"},
    };
    // The expected result is the length of the value with entities resolved: q reads a "b", which
    // is 5 characters. Names match regardless of case, so root finds ROOT.
    for (const auto &c : cases) {
        char buf[64] = "unchanged";
        // An attribute that is missing, or whose quote is not closed, gives -1 and leaves the
        // buffer alone, whereas BKLgetAttr empties it.
        EXPECT_EQ(BKLparseAttribute(ctx_, link, c.name, buf, sizeof buf), c.rc) << c.name;
        EXPECT_STREQ(buf, c.value) << c.name;
    }
    char small[4];
    // Room for three characters and the terminator, so the value is cut to "Kes" and 3 is
    // returned.
    EXPECT_EQ(BKLparseAttribute(ctx_, link, "book", small, sizeof small), 3);
    EXPECT_STREQ(small, "Kes");
}

// Every help id of every sample help map names one element of its book, as
// the dispatcher's query "query(<helpid=...>)" finds it.
TEST_F(EngineTest, EveryHelpMapEntryResolves) {
    int entries = 0;
    for (const char *client : {"kestrin", "brindle", "Vuzirivured"}) {
        std::ifstream in(kSamples + "/help/" + client + ".helpmap");
        ASSERT_TRUE(in) << client;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            // Empty parts are dropped before counting, so the indexes below count filled fields
            // only: 1 is the book, 4 the help id and 5 a name that starts with the client and a
            // dot.
            std::vector<std::string> f;
            std::stringstream ss(line);
            for (std::string part; std::getline(ss, part, ';');)
                if (!part.empty()) f.push_back(part);
            ASSERT_GE(f.size(), 6u) << line;
            EXPECT_EQ(f[5].substr(0, std::strlen(client) + 1), std::string(client) + ".") << line;
            _BklBook *b = BKLopenCachedBook(ctx_, kShelf.c_str(), f[1].c_str());
            ASSERT_NE(b, nullptr) << line;
            unsigned long e = locate(b, "query(<helpid=\"" + f[4] + "\">)", false);
            // Not only found, but found among the book's own elements, which start at 4.
            EXPECT_GE(e, 4u) << line;
            EXPECT_EQ(attr(b, e, "helpid"), f[4]);
            BKLcloseCachedBook(b);
            ++entries;
        }
    }
    // A lower bound, so that maps emptied by mistake do not pass with nothing checked.
    EXPECT_GE(entries, 25);
}

TEST_F(EngineTest, LocatorsAndQueriesThatTheServerSends) {
    // The index section and its parent.
    unsigned long index = locate(guide_, "query(<XELINDEX>)", false);
    EXPECT_EQ(tag(guide_, index), "XELINDEX");
    // The index hangs directly below the root, which is element 1.
    EXPECT_EQ(locate(guide_, "parent(query(<XELINDEX>))", false), 1u);
    EXPECT_EQ(locate(guide_, "query(<helpid=\"nothing\">)", false), 0u);

    // Section titles outside the index, in document order.
    _BklQuery *q = BKLnewQuery(guide_, "<TITLE> not inside <XELINDEX>", 0);
    ASSERT_NE(q, nullptr);
    int titles = BKLqueryGetFreq(q, 1);
    // The number of titles in the sample guide outside its index; it changes when sections are
    // added to the sample.
    EXPECT_EQ(titles, 19);
    ASSERT_EQ(BKLqueryStartSequence(q), 0);
    unsigned long e = 0, t, o, l, last = 0;
    int steps = 0;
    // Hits come in document order. For a hit on an element rather than a word, the second output
    // repeats the element, and the titles all lie before the index.
    while (BKLqueryNextSequence(q, &e, &t, &o, &l) == 0) {
        EXPECT_EQ(tag(guide_, e), "TITLE");
        EXPECT_EQ(t, e);
        EXPECT_GT(e, last);
        EXPECT_LT(e, index);
        last = e;
        ++steps;
    }
    EXPECT_EQ(steps, titles);
    EXPECT_EQ(e, last);  // the end leaves the outputs alone
    // A finished sequence stays finished until it is started again, which rewinds it to the first
    // hit.
    EXPECT_NE(BKLqueryNextSequence(q, &e, &t, &o, &l), 0);
    ASSERT_EQ(BKLqueryStartSequence(q), 0);
    // Outputs that are not wanted may be null.
    BKLqueryNextSequence(q, &e, nullptr, nullptr, nullptr);
    EXPECT_EQ(e, 4u);
    BKLdestroyQuery(q);

    // Word hits point at the word in its text.
    q = BKLnewQuery(guide_, "asterisk", 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(BKLqueryGetFreq(q, 1), 1);
    EXPECT_EQ(BKLqueryGetFreq(q, 0), 1);
    BKLqueryStartSequence(q);
    ASSERT_EQ(BKLqueryNextSequence(q, &e, &t, &o, &l), 0);
    // For a word, e is the element around the text, t the text element itself, and o and l give
    // the word's offset and length in that text.
    EXPECT_EQ(tag(guide_, t), "#CDATA");
    EXPECT_EQ(BKLgetParent(guide_, t), e);
    // The larger buffer keeps the text from being cut before the word's offset.
    EXPECT_EQ(text(guide_, t, 1024).substr(o, l), "asterisk");
    BKLdestroyQuery(q);

    // The help index window's queries: parser output inside a topic.
    // Expected: the number of hits, 0 for some hits, or minus the error.
    struct Case {
        const char *query;
        int freqOrError;
    } cases[] = {
        {" ( HELP within 12 words of WINDOW )  inside (<SECTION> with helpid=\"help_window\")", 0},
        {"HELP NOT WINDOW  inside (<SECTION> with helpid=\"help_window\")", -BKL_ERR_NO_HITS},
        {"PRINTER inside (<SECTION> with helpid=\"help_zoom\")", -BKL_ERR_NO_HITS},
        {" NOT PRINTER inside (<SECTION> with helpid=\"help_zoom\")", 1},
        {"WINDOW \"IN\" MOTIF  inside (<SECTION> with helpid=\"help_window\")", -BKL_ERR_NO_HITS},
        {"ZOOM inside (<SECTION> with helpid=\"help_zoom\")", 1},
        {"\"AND\" inside (<INTRODUCTION> with helpid=\"overview\")", -BKL_ERR_STOPWORDS},
        {"<CHAPTER> or <APPENDIX>", 6},
        {"<SECTION> inside <CHAPTER>", 10},
        {"BRINDLE", -BKL_ERR_NO_TERMS},
        {"( HELP", -BKL_ERR_SYNTAX},
    };
    // The errors are told apart: a word that the book lacks gives NO_TERMS, words that occur but
    // not as asked give NO_HITS, and a query of nothing but common words gives STOPWORDS. In
    // quotes, "IN" and "AND" are words and not operators.
    for (const auto &c : cases) {
        q = BKLnewQuery(guide_, c.query, 0);
        // A failing query is not created at all; the reason is left in the context.
        if (c.freqOrError < 0) {
            EXPECT_EQ(q, nullptr) << c.query;
            EXPECT_EQ(BKLgetError(ctx_), -c.freqOrError) << c.query;
        } else {
            ASSERT_NE(q, nullptr) << c.query << " error " << BKLgetError(ctx_);
            if (c.freqOrError > 0) EXPECT_EQ(BKLqueryGetFreq(q, 1), c.freqOrError) << c.query;
            else EXPECT_GT(BKLqueryGetFreq(q, 1), 0) << c.query;
            BKLdestroyQuery(q);
        }
    }
}

// Links and reveal texts of the sample books lead to elements that exist.
TEST_F(EngineTest, LinksOfTheSampleBooksLeadSomewhere) {
    int links = 0;
    for (const char *name : {"KestrinGuide", "BrindleHelp"}) {
        _BklBook *b = BKLopenCachedBook(ctx_, kShelf.c_str(), name);
        ASSERT_NE(b, nullptr);
        for (const char *kind : {"<LINK>", "<REVEAL>"}) {
            _BklQuery *q = BKLnewQuery(b, kind, 0);
            if (!q) continue;  // the book has none
            BKLqueryStartSequence(q);
            unsigned long e;
            while (BKLqueryNextSequence(q, &e, nullptr, nullptr, nullptr) == 0) {
                std::string target = attr(b, e, "book");
                // An empty book attribute means a link within the same book. Opening that book
                // again only adds a reference, which the close at the end of the loop takes back.
                _BklBook *t = BKLopenCachedBook(ctx_, kShelf.c_str(), target.empty() ? name : target.c_str());
                ASSERT_NE(t, nullptr) << target;
                // An element may carry up to three references; those present must each name an
                // element of the target book.
                for (const char *a : {"root", "tablehdr", "tablebody"}) {
                    std::string id = attr(b, e, a);
                    if (!id.empty()) {
                        EXPECT_GE(BKLNODEname2eid(t, id.c_str()), 4u) << name << " " << a << "=" << id;
                    }
                }
                // The root is required of links and reveals alike, while the table attributes are
                // optional.
                EXPECT_FALSE(attr(b, e, "root").empty());
                BKLcloseCachedBook(t);
                ++links;
            }
            BKLdestroyQuery(q);
        }
        BKLcloseCachedBook(b);
    }
    // Books without a kind are skipped above, so this bound makes sure that links were checked at
    // all.
    EXPECT_GE(links, 10);
}

// Glossary terms: their roots are found in no user book, then in the
// glossary, where the exact match picks the entry of that very term.
TEST_F(EngineTest, GlossaryTermsReachTheirEntries) {
    _BklBook *gloss = BKLopenCachedBook(ctx_, kShelf.c_str(), "glossary");
    ASSERT_NE(gloss, nullptr);
    _BklQuery *terms = BKLnewQuery(guide_, "<GLOSSTERM>", 0);
    ASSERT_NE(terms, nullptr);
    BKLqueryStartSequence(terms);
    unsigned long e;
    int seen = 0;
    while (BKLqueryNextSequence(terms, &e, nullptr, nullptr, nullptr) == 0) {
        std::string root = attr(guide_, e, "root");
        ASSERT_FALSE(root.empty());
        // The root is a query and not an id, so looking it up as an id finds nothing; the query in
        // the guide finds nothing either, and only the glossary answers.
        EXPECT_EQ(BKLNODEname2eid(guide_, root.c_str()), 0u);
        EXPECT_EQ(locate(guide_, root, true), 0u) << root;
        unsigned long entry = locate(gloss, root, true);
        ASSERT_GE(entry, 4u) << root;
        EXPECT_EQ(tag(gloss, entry), "GLOSSENTRY");
        // Cuts out the term after " containing ", 12 characters long, in the same way as locate()
        // does.
        std::string term = root.substr(root.find(" containing ") + 12);
        // Compares the start of the entry with the term itself, so an entry that merely mentions
        // the term would fail.
        EXPECT_EQ(text(gloss, BKLgetFirstChild(gloss, entry)), term);
        EXPECT_GE(BKLgetNumElements(gloss, entry), 2u);
        ++seen;
    }
    // Fixes the number of terms in the sample guide, so that a loop cut short is noticed.
    EXPECT_EQ(seen, 4);
    BKLdestroyQuery(terms);
    BKLcloseCachedBook(gloss);
}

TEST_F(EngineTest, LibraryQueries) {
    ErrorLog log;
    BKLsetErrCallback(ctx_, ErrorLog::cb, &log);
    // Blanks around the search text are accepted, and the star makes it a prefix search.
    _BklLibQuery *lq = BKLnewLibQuery(ctx_, kShelf.c_str(), " notebook* ", 1);
    ASSERT_NE(lq, nullptr);
    EXPECT_EQ(BKLlibQuery(lq, kShelf.c_str(), "BrindleHelp", 0), 1);
    EXPECT_EQ(BKLlibQuery(lq, kShelf.c_str(), "KestrinGuide", 0), 0);
    // Without a collection the one given at creation is used. The 0 shows that the book was opened
    // and had no hit, since a book that cannot be opened answers 1.
    EXPECT_EQ(BKLlibQuery(lq, nullptr, "glossary", 0), 0);
    // A book that cannot be opened is left for the book search to report.
    EXPECT_EQ(BKLlibQuery(lq, kShelf.c_str(), "Missing", 0), 1);
    // The failed open above must leave no trace: no callback and no error in the context.
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(BKLgetError(ctx_), 0);
    BKLdestroyLibQuery(lq);
    // Text that cannot be searched for is turned down when the query is made, before a book is
    // looked at.
    EXPECT_EQ(BKLnewLibQuery(ctx_, kShelf.c_str(), "a (", 1), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_SYNTAX);
    EXPECT_EQ(BKLnewLibQuery(ctx_, kShelf.c_str(), "the", 1), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_STOPWORDS);
}

// Changes the text in place: data is the test's call counter, text a terminated buffer of 16-bit
// characters, and eid the element number passed as a pointer.
void dotsForMiddleDots(_BklContext *, void *data, void *, void *text, void *eid, void *) {
    ++*static_cast<int *>(data);
    EXPECT_NE(reinterpret_cast<uintptr_t>(eid), 0u);
    // What the catalog's callback does in the "C" locale.
    uint16_t *u = static_cast<uint16_t *>(text);
    // One place more than the length, for the terminator.
    std::vector<char> native(static_cast<size_t>(BKLunicodeLength(u)) + 1);
    BKLunicode2native(u, native.data(), static_cast<int>(native.size()));
    for (char &c : native)
        if (static_cast<unsigned char>(c) == 183) c = '.';
    // A dot replaces a middle dot one for one, so the text keeps its length and fits back into the
    // buffer it came from.
    BKLnative2unicode(native.data(), u, static_cast<int>(native.size()));
}

TEST_F(EngineTest, TextCallbackSeesEachTextBeforeLayout) {
    std::string dir = collection("dots", "<book><p>a&#183;b&#183;c</p></book>");
    _BklBook *b = BKLopenCachedBook(ctx_, dir.c_str(), "dots");
    ASSERT_NE(b, nullptr);
    int calls = 0;
    EXPECT_EQ(BKLaddApplicationCallback(ctx_, BKL_CB_TEXT, dotsForMiddleDots, &calls), 0);
    // Element 5 is the text: 1 is the root, 2 and 3 are the reserved ones and 4 is the paragraph.
    EXPECT_EQ(bkl::layoutText(b, 5), u"a.b.c");
    EXPECT_EQ(calls, 1);
    // The book's own text stays as it is.
    EXPECT_EQ(text(b, 5), "a\xB7" "b\xB7" "c");
    BKLeventSuppress(ctx_);
    // With events suppressed the callback is not run, so the layout gets the middle dots and the
    // counter stays at 1.
    EXPECT_EQ(bkl::layoutText(b, 5), u"a\u00b7b\u00b7c");
    BKLeventEnable(ctx_);
    EXPECT_EQ(calls, 1);
    BKLcloseCachedBook(b);
}

// What the server's wait callback stands for: a later request, served
// while a search waits for a word index.
struct LaterRequest {
    _BklBook *book = nullptr;
    int calls = 0;
    // Whether the index was still unfinished at the first callback, which shows that the request
    // was served during the build and not after it.
    bool indexWasBuilding = false;
    unsigned long section = 0;
};

void serveLaterRequest(_BklContext *, void *data, void *book, void *, void *, void *) {
    auto *r = static_cast<LaterRequest *>(data);
    // Only the first call does the work; later ones are just counted.
    if (r->calls++ > 0) return;
    EXPECT_EQ(book, r->book);
    // A wait of 0 asks whether the index is ready without holding up the callback.
    r->indexWasBuilding = !r->book->model->waitWords(0);
    // A query by tag and attribute contains no word, so it can be answered while the word index is
    // still being built.
    _BklQuery *q = BKLnewQuery(r->book, "<para> with id=p1500", 0);
    if (q && BKLqueryStartSequence(q) == 0) BKLqueryNextSequence(q, &r->section, nullptr, nullptr, nullptr);
    BKLdestroyQuery(q);
}

// A book whose word index takes a while to build: 3000 paragraphs
// "p0".."p2999" of 60 words, each ending in "help window".
std::string bigBook() {
    std::string src = "<book><title>Big</title>";
    for (int p = 0; p < 3000; ++p) {
        src += "<para id=p" + std::to_string(p) + ">";
        // Spreads the words over up to 9000 different ones: p = 1, w = 2 gives word33, and sums
        // above 8999 wrap round. Within a paragraph the numbers span at most 767, so its 60 words
        // all differ.
        for (int w = 0; w < 60; ++w) src += "word" + std::to_string((p * 7 + w * 13) % 9000) + " ";
        src += "help window</para>";
    }
    return src + "</book>";
}

TEST_F(EngineTest, AWordQueryLetsTheApplicationWorkWhileTheIndexBuilds) {
    std::string dir = collection("big", bigBook());
    LaterRequest later;
    later.book = BKLopenCachedBook(ctx_, dir.c_str(), "big");
    ASSERT_NE(later.book, nullptr);
    ASSERT_EQ(BKLaddApplicationCallback(ctx_, BKL_CB_WAIT, serveLaterRequest, &later), 0);
    _BklQuery *q = BKLnewQuery(later.book, "help window", 0);
    ASSERT_NE(q, nullptr);
    // The phrase ends each of the 3000 paragraphs and occurs nowhere else.
    EXPECT_EQ(BKLqueryGetFreq(q, 1), 3000);
    BKLdestroyQuery(q);
    EXPECT_GE(later.calls, 1);
    EXPECT_TRUE(later.indexWasBuilding);
    EXPECT_GT(later.section, 0u);
    // The element found from inside the callback is the right one, so the answer was not disturbed
    // by the query that was waiting.
    EXPECT_EQ(attr(later.book, later.section, "id"), "p1500");
    // Built once: the next query does not wait.
    later.calls = 0;
    BKLdestroyQuery(BKLnewQuery(later.book, "word17", 0));
    EXPECT_EQ(later.calls, 0);
    BKLcloseCachedBook(later.book);
}

// What the server's wait callback does once the user cancelled a search.
void giveUp(_BklContext *, void *data, void *, void *stop, void *, void *) {
    // Counts the calls; the stop argument points to an int, and a value other than 0 tells the
    // waiting query to give up.
    ++*static_cast<int *>(data);
    *static_cast<int *>(stop) = 1;
}

TEST_F(EngineTest, TheWaitCallbackCanGiveAQueryUpWhileTheIndexBuilds) {
    std::string dir = collection("big", bigBook());
    int calls = 0;
    ASSERT_EQ(BKLaddApplicationCallback(ctx_, BKL_CB_WAIT, giveUp, &calls), 0);
    _BklBook *b = BKLopenCachedBook(ctx_, dir.c_str(), "big");
    ASSERT_NE(b, nullptr);
    // Giving up looks like any other failure to the caller: no query is returned, and the error
    // says that it was stopped.
    EXPECT_EQ(BKLnewQuery(b, "help window", 0), nullptr);
    EXPECT_EQ(BKLgetError(ctx_), BKL_ERR_STOPPED);
    EXPECT_EQ(calls, 1);  // given up at the first call, not after the build
    // Closing the book stops its build; a library query gives up the same way.
    BKLcloseCachedBook(b);
    _BklLibQuery *lq = BKLnewLibQuery(ctx_, dir.c_str(), "help window", 1);
    ASSERT_NE(lq, nullptr);
    // The library query itself was made without trouble, as no book is searched until here. A
    // search that is given up reports no hits.
    EXPECT_EQ(BKLlibQuery(lq, dir.c_str(), "big", 0), 0);
    // One call more than before, so this search too was given up at its first callback.
    EXPECT_EQ(calls, 2);
    BKLdestroyLibQuery(lq);
    // Without the callback the same queries wait for the index and answer.
    ASSERT_EQ(BKLaddApplicationCallback(ctx_, BKL_CB_WAIT, nullptr, nullptr), 0);
    // Opened afresh after the earlier close, to show that giving up did no lasting harm: the index
    // is built in full and the hits are all there.
    b = BKLopenCachedBook(ctx_, dir.c_str(), "big");
    _BklQuery *q = BKLnewQuery(b, "help window", 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(BKLqueryGetFreq(q, 1), 3000);
    BKLdestroyQuery(q);
    BKLcloseCachedBook(b);
}

}  // namespace
