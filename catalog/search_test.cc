// Full-text search of the catalog on the sample library: scopes from the
// book list and the index configuration, hits listed by section with their
// titles, hit numbers across bookshelves, the warnings of refused requests,
// cancelling, books that fail to open, and the state string.  What the
// search tells the user goes to a recording stand-in for the server.

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "platform/fw/fw.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;
const std::string kShelf = kSamples + "/library/XEL_bookshelves/Help_Library";

std::string tempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/searchXXXXXX";
    std::vector<char> d(dir.begin(), dir.end());
    d.push_back('\0');
    if (mkdtemp(d.data()) == nullptr) return "/tmp";
    return d.data();
}

FwApp* app() {
    static FwApp* theApp = [] {
        static std::string dir = tempDir();
        std::ifstream in(KESTRIN_APP_DEFAULTS_FILE);
        std::stringstream all;
        all << in.rdbuf();
        std::string resources = dir + "/XelHelp";
        std::ofstream(resources) << all.str() << "\nXelHelp.OkLibrary.idxFile: " << kSamples
                                 << "/lib/xelidx.config\n";
        setenv("KESTRIN_APP_DEFAULTS", resources.c_str(), 1);
        setenv("KESTRIN_FW_DIALOGS", "record", 1);
        static char name[] = "searchtest";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        return new FwApp("XelHelp", &argc, argv);
    }();
    return theApp;
}

// What the result listener saw: per book, the bookshelf and the titles.
struct Seen {
    OkBookShelf* shelf;
    std::string book;
    std::vector<std::string> titles;
};
std::vector<Seen> seen;
int finalCalls = 0;
bool cancelOnFirstBook = false;

// What the search told the user through its host.  A Cancel pressed while
// the wait message is up arrives at the search's next poll.
struct Told {
    int waitStarts = 0;
    int waitEnds = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    OkLibrary* waiting = nullptr;  // the catalog whose wait message is up
    bool cancelPressed = false;
};
Told told;

void installRecordingHost() {
    theSearchHost.waitStart = [](OkLibrary* library) {
        ++told.waitStarts;
        told.waiting = library;
    };
    theSearchHost.waitPoll = [] {
        if (!told.cancelPressed || told.waiting == nullptr) return;
        told.cancelPressed = false;
        OkLibrary* library = told.waiting;
        told.waiting = nullptr;  // a Cancel takes the wait message down
        OkLibrary::cancelCB(nullptr, library, nullptr);
    };
    theSearchHost.waitEnd = [] {
        ++told.waitEnds;
        told.waiting = nullptr;
    };
    theSearchHost.warning = [](const char* name) { told.warnings.push_back(name); };
    theSearchHost.error = [](const char* text) { told.errors.push_back(text); };
}

bool toldNothing() { return told.waitStarts == 0 && told.warnings.empty() && told.errors.empty(); }

void listener(OkBookShelf* shelf, OkBook* book) {
    if (shelf == nullptr && book == nullptr) {
        ++finalCalls;
        return;
    }
    Seen s{shelf, book->name.data, {}};
    for (int i = 0; i < book->hitCount; ++i)
        s.titles.push_back(shelf->resultEntries[i] != nullptr ? shelf->resultEntries[i] : "");
    seen.push_back(s);
    if (cancelOnFirstBook) told.cancelPressed = true;
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(app(), nullptr);
        setenv("KESTRIN_FW_DIALOGS", "record", 1);
        FwClearTestRecords();
        installRecordingHost();
        told = Told();
        seen.clear();
        finalCalls = 0;
        cancelOnFirstBook = false;
        dir_ = tempDir();
        _BklGui gui{nullptr, nullptr, nullptr};
        ctx_ = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), "/tmp", "/tmp", &gui);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        // The catalog itself posts no dialog.
        EXPECT_TRUE(FwPostedDialogs().empty());
        theSearchHost = OkSearchHost();
        library_.reallyClose();
        BKLdestroyContext(ctx_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // The sample bookshelf, optionally followed by a second one whose book
    // list is given (its books come from the sample bookshelf).
    void open(const std::string& secondList = "") {
        std::string shelves = kShelf;
        if (!secondList.empty()) {
            second_ = dir_ + "/Second_Shelf";
            std::system(("mkdir -p '" + second_ + "' && ln -s '" + kShelf + "/books' '" + second_ + "/books'").c_str());
            std::ofstream(second_ + "/booklist.txt") << secondList;
            shelves += ":" + second_;
        }
        ASSERT_TRUE(library_.init(ctx_, (kSamples + "/library").c_str(), shelves.c_str(), 1));
        library_.resultListener = listener;
        library_.setState(nullptr);
        told = Told();
    }
    std::string dir_, second_;
    _BklContext* ctx_ = nullptr;
    OkLibrary library_;
};

TEST_F(SearchTest, ScopesComeFromTheBookListAndTheIndexConfiguration) {
    open();
    // SECTION is indexed under CHAPTER, and BrindleHelp's CHAPTER is known.
    ASSERT_EQ(library_.commonScopes.length(), 3u);
    EXPECT_EQ(library_.commonScopes[0], "");
    EXPECT_EQ(library_.commonScopes[1], "<CHAPTER> or <APPENDIX>");
    EXPECT_EQ(library_.commonScopes[2], "<CHAPTER>");
    EXPECT_EQ(library_.commonLabels, "Everything,Chapters,Sections,");
    EXPECT_EQ(library_.commonLevels, "0,0,1,");
    EXPECT_EQ(library_.getCommonGran(2), 2);
    OkBook* guide = library_.find("KestrinGuide", nullptr);
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->srchScopes, "<CHAPTER> or <APPENDIX>;<SECTION>;");
    EXPECT_EQ(guide->scopeLabels, "Everything,Chapters,Sections,");
    EXPECT_EQ(guide->getTag(2), "<SECTION>");
    EXPECT_EQ(guide->getGran(2), 2);
    EXPECT_TRUE(guide->bIsValidTag("Chapters"));
    EXPECT_FALSE(guide->bIsValidTag("Figures"));
}

TEST_F(SearchTest, HitsAreListedBySectionAndNumberedAcrossBookshelves) {
    open("<BOOK name=\"BrindleHelp\" alias=\"Brindle again\">\n");
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>("notebook"), 0, nullptr));
    EXPECT_EQ(told.waitStarts, 1);
    EXPECT_EQ(told.waitEnds, 1);
    EXPECT_TRUE(told.warnings.empty());
    EXPECT_TRUE(told.errors.empty());
    EXPECT_EQ(finalCalls, 1);
    EXPECT_EQ(library_.searching, 0);

    // Only BrindleHelp speaks of notebooks: once on each bookshelf.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].book, "BrindleHelp");
    EXPECT_EQ(seen[1].book, "BrindleHelp");
    EXPECT_NE(seen[0].shelf, seen[1].shelf);
    const int perShelf = static_cast<int>(seen[0].titles.size());
    ASSERT_GT(perShelf, 0);
    ASSERT_EQ(library_.totalHits, 2 * perShelf);
    EXPECT_EQ(seen[0].titles[0], "Help Library - BrindleHelp: About Brindle");
    EXPECT_EQ(seen[1].titles[0], "Second Shelf - BrindleHelp: About Brindle");
    // A section is listed once however many hits it holds, and each entry is
    // the start of a section (a title element).
    OkBook* first = library_.find("BrindleHelp", kShelf.c_str());
    std::set<unsigned long> distinct(first->hitElements, first->hitElements + first->hitCount);
    EXPECT_EQ(static_cast<int>(distinct.size()), first->hitCount);

    // Hit numbers run over the first bookshelf, then the second one.
    for (int n = 1; n <= library_.totalHits; ++n) {
        ASSERT_TRUE(library_.getSrchEntry(n, 1)) << n;
        EXPECT_TRUE(library_.hitViewRequested);
        const int k = (n - 1) % perShelf;
        ASSERT_NE(library_.viewBk, nullptr);
        EXPECT_EQ(library_.viewBk->bookshelf, n <= perShelf ? seen[0].shelf : seen[1].shelf) << n;
        EXPECT_EQ(library_.viewElement, library_.viewBk->hitElements[k]);
        EXPECT_EQ(library_.viewBk->styleSheet, library_.viewStyleSheet);
    }
    EXPECT_FALSE(library_.requestSrchDoc(library_.totalHits + 1));
    EXPECT_FALSE(library_.getSrchEntry(0, 0));

    // The books were opened for the search only and are closed again.
    EXPECT_EQ(first->bklBook, nullptr);
    library_.clearSrch();
    EXPECT_EQ(library_.totalHits, 0);
    EXPECT_FALSE(library_.requestSrchDoc(1));
}

TEST_F(SearchTest, ScopesAndRawQueries) {
    open();
    // Scope 2 (sections, level 1): each hit element once, none in the index.
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>("window"), 2, nullptr));
    OkBook* guide = library_.find("KestrinGuide", nullptr);
    ASSERT_GT(guide->hitCount, 0);
    EXPECT_EQ(std::string(guide->lastQuery.data), std::string(library_.parser->result.data) + " inside <CHAPTER>");
    std::set<unsigned long> distinct(guide->hitElements, guide->hitElements + guide->hitCount);
    EXPECT_EQ(static_cast<int>(distinct.size()), guide->hitCount);
    ASSERT_TRUE(guide->bHasIndex());
    for (int i = 0; i < guide->hitCount; ++i) EXPECT_LT(guide->hitElements[i], guide->indexEid);

    // A query beginning with ":" is neither parsed nor scoped.
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>(":<INDEXENTRY>"), 1, nullptr));
    EXPECT_EQ(guide->lastQuery, "<INDEXENTRY>");
    // Hits in the index are dropped at level 0 too: there are no hits.
    EXPECT_EQ(library_.totalHits, 0);
    EXPECT_EQ(told.warnings, std::vector<std::string>{"srchNoHitsMsgChk"});
    told = Told();
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>("zanzibar"), 0, nullptr));
    EXPECT_EQ(told.warnings, std::vector<std::string>{"srchNoHitsMsg"});
}

TEST_F(SearchTest, ManyHitsInABookWithoutSections) {
    // No TITLE elements: one section, while the level-2 scope lists every
    // paragraph that holds the word.
    std::string shelf = dir_ + "/Flat";
    std::system(("mkdir -p '" + shelf + "/books/Flat'").c_str());
    std::ofstream(shelf + "/booklist.txt") << "<BOOK name=\"Flat\" srchtags=\"PARA:Paragraphs:1\">\n";
    std::ofstream book(shelf + "/books/Flat/Flat.sgm");
    book << "<!DOCTYPE BOOK>\n<BOOK id=\"flat\">\n";
    for (int i = 0; i < 40; ++i) book << "<PARA>apple number " << i << "</PARA>\n";
    book << "</BOOK>\n";
    book.close();
    ASSERT_TRUE(library_.init(ctx_, dir_.c_str(), shelf.c_str(), 1));
    library_.setState(nullptr);
    ASSERT_EQ(library_.commonScopes[1], "<PARA>");
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>("apple"), 1, nullptr));
    OkBook* flat = library_.find("Flat", nullptr);
    EXPECT_EQ(flat->sectCount, 1);
    EXPECT_EQ(flat->hitCount, 40);
    EXPECT_EQ(library_.totalHits, 40);
    // Whole-book search: the whole book is the one hit.
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>("apple"), 0, nullptr));
    EXPECT_EQ(flat->hitCount, 1);
    EXPECT_EQ(flat->hitEids(0), 1u);
    EXPECT_EQ(flat->hitEids(5), 1u);
}

TEST_F(SearchTest, RefusedRequestsWarnAndLeaveNoSearchRunning) {
    open();
    struct Case {
        const char* text;
        bool selectNone;
        const char* warning;
    } cases[] = {
        {"window", true, "srchSelectMsg"},
        {"", false, "srchNoTermsMsg"},
        {nullptr, false, "srchNoTermsMsg"},
        {"?", false, "srchGeneralMsg"},
        {"(window", false, "srchInvalidMsg"},
        {"and", false, "srchInvalidMsg"},
    };
    for (const Case& c : cases) {
        told = Told();
        library_.setAllSelected(c.selectNone ? 0 : 1);
        EXPECT_FALSE(library_.requestSrch(const_cast<char*>(c.text), 0, nullptr)) << c.warning;
        EXPECT_EQ(told.warnings, std::vector<std::string>{c.warning}) << (c.text ? c.text : "null");
        EXPECT_EQ(told.waitStarts, 0);
        EXPECT_EQ(library_.searching, 0);
    }
    // A given bookshelf without selected books.
    told = Told();
    library_.setAllSelected(0);
    EXPECT_FALSE(library_.requestSrch(const_cast<char*>("window"), 0, library_.bookShelfs(0)));
    EXPECT_EQ(told.warnings, std::vector<std::string>{"srchSelectMsg"});

    // A running search, or search not enabled: refused without a word.
    told = Told();
    library_.setAllSelected(1);
    library_.searching = 1;
    EXPECT_FALSE(library_.requestSrch(const_cast<char*>("window"), 0, nullptr));
    library_.searching = 0;
    library_.searchEnabled = false;
    EXPECT_FALSE(library_.requestSrch(const_cast<char*>("window"), 0, nullptr));
    EXPECT_TRUE(toldNothing());
    EXPECT_EQ(finalCalls, 0);
}

TEST_F(SearchTest, EngineRefusalShowsTheBookAndForgetsResults) {
    open();
    library_.setAllSelected(0);
    library_.find("KestrinGuide", nullptr)->setSelected(1);
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>(":window and and"), 0, nullptr));
    EXPECT_EQ(told.errors, std::vector<std::string>{"The search cannot be run in the book KestrinGuide."});
    EXPECT_EQ(told.waitEnds, 1);
    EXPECT_EQ(library_.totalHits, 0);
    EXPECT_TRUE(told.warnings.empty());
    EXPECT_EQ(library_.bookShelfs(0)->resultEntries, nullptr);
}

TEST_F(SearchTest, CancelStopsBetweenBooksWithoutNoHitsWarning) {
    open();
    cancelOnFirstBook = true;
    // Both books have a TITLE; the first one with hits cancels the search.
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>(":<TITLE>"), 0, nullptr));
    EXPECT_TRUE(library_.cancelled);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].book, "KestrinGuide");
    EXPECT_EQ(library_.find("BrindleHelp", nullptr)->lastQuery, "");
    EXPECT_TRUE(told.warnings.empty());
    // The wait message went up once and was taken down by its Cancel only.
    EXPECT_EQ(told.waitStarts, 1);
    EXPECT_EQ(told.waitEnds, 0);
    // The next search starts afresh.
    cancelOnFirstBook = false;
    seen.clear();
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>(":<TITLE>"), 0, nullptr));
    EXPECT_FALSE(library_.cancelled);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SearchTest, BooksThatCannotBeOpenedAreReportedAndUnselected) {
    open("<BOOK name=\"Gone\">\n<BOOK name=\"AlsoGone\">\n<BOOK name=\"BrindleHelp\">\n");
    ASSERT_TRUE(library_.requestSrch(const_cast<char*>("notebook"), 0, nullptr));
    ASSERT_EQ(told.errors.size(), 1u);
    const std::string text = told.errors.back();
    EXPECT_NE(text.find("Second Shelf:\n\n     Gone, AlsoGone\n\n"), std::string::npos) << text;
    EXPECT_FALSE(library_.find("Gone", second_.c_str())->selected());
    EXPECT_TRUE(library_.find("BrindleHelp", second_.c_str())->selected());
    EXPECT_GT(library_.totalHits, 0);
    // Reported once: the lists are emptied.
    told = Told();
    library_.checkInvalidBks();
    EXPECT_TRUE(toldNothing());
}

TEST_F(SearchTest, StateStringRoundTrip) {
    open("<BOOK name=\"BrindleHelp\">\n");
    library_.setAllSelected(0);
    library_.bookShelfs(1)->setBHidden(1);
    library_.find("KestrinGuide", nullptr)->setSelected(1);
    const std::string state = library_.save();
    EXPECT_EQ(state, kShelf + ":KestrinGuide;" + second_ + ",0;");

    OkLibrary other;
    ASSERT_TRUE(other.init(ctx_, (kSamples + "/library").c_str(), (kShelf + ":" + second_).c_str(), 1));
    other.setState(const_cast<char*>(state.c_str()));
    EXPECT_TRUE(other.bookShelfs(1)->hidden);
    EXPECT_FALSE(other.bookShelfs(0)->hidden);
    EXPECT_TRUE(other.find("KestrinGuide", kShelf.c_str())->selected());
    EXPECT_TRUE(other.bookShelfs(0)->booksDisplayed);
    EXPECT_FALSE(other.find("BrindleHelp", kShelf.c_str())->selected());
    EXPECT_EQ(std::string(other.save()), state);
    // A text beginning with ";" holds no items.
    OkLibrary third;
    ASSERT_TRUE(third.init(ctx_, (kSamples + "/library").c_str(), (kShelf + ":" + second_).c_str(), 1));
    third.setState(const_cast<char*>((";" + state).c_str()));
    EXPECT_EQ(std::string(third.save()), "");
    other.reallyClose();
    third.reallyClose();
}

}  // namespace
