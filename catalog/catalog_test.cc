// Bookshelves, books and the catalog: book lists and their attributes,
// books directories, shelf lists, lookups, the view target, element
// locators, search scopes and the text callback.

#include <gtest/gtest.h>

#include "catalog/catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kSamples = KESTRIN_SAMPLES_DIR;
// A real shelf whose books the engine can open, unlike the ones written by shelf().
const std::string kShelf = kSamples + "/library/XEL_bookshelves/Help_Library";

// Each test gets its own root directory. A context is created only by tests that ask for one, so
// the rest show what the catalog does without the engine.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/catalogXXXXXX";
        std::vector<char> d(dir.begin(), dir.end());
        d.push_back('\0');
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        root_ = d.data();
    }
    void TearDown() override {
        // Libraries are locals of the test body, so their destructors have already run when the
        // context is destroyed here.
        if (context_ != nullptr) BKLdestroyContext(context_);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // A bookshelf directory with a book list, or with the given entries in
    // its "books" directory when list is null.
    std::string shelf(const std::string& name, const char* list, std::vector<std::string> books = {}) {
        // The name may hold slashes, as in "shelves/EndUser", which is why the path is made with
        // mkdir -p. The books directory is created in both cases, so with a null list and no
        // entries the result is a shelf without books.
        std::string path = root_ + "/" + name;
        std::system(("mkdir -p '" + path + "/books'").c_str());
        if (list != nullptr) std::ofstream(path + "/booklist.txt") << list;
        for (const std::string& b : books) mkdir((path + "/books/" + b).c_str(), 0755);
        return path;
    }

    // Call this at most once in a test, since TearDown destroys only the context stored last. The
    // engine gets a GUI record with three null handles.
    _BklContext* context() {
        _BklGui gui{nullptr, nullptr, nullptr};
        context_ = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), "/tmp", "/tmp", &gui);
        return context_;
    }

    std::string root_;
    _BklContext* context_ = nullptr;
};

// One list covers accepted and rejected lines, the precedence of attributes and the defaults. Each
// expected book is looked up by name, so the table need not follow the order of the list.
TEST_F(CatalogTest, BookListAttributes) {
    // 300 characters, to go beyond the 255 that a title keeps.
    std::string longTitle(300, 't');
    // BOOK, Book and book are accepted as the element name, but bOOK is not, nor is the plural
    // BOOKS. A line starting with # is ignored even though it contains a whole element, and a name
    // without quotes gives no book.
    std::string list =
        "# comment <BOOK name=\"Comment\">\n"
        "not a book\n"
        "\n"
        "<BOOK name=\"Plain\" alias=\"\">\n"
        "<BOOK name=\"Both\" xelalias=\"Xel Title\" alias=\"Plain Title\" version=\"2.1\">\n"
        "<Book NAME=\"Caps\" ALIAS = \"Capital\">\n"
        "<book name=\"Tags\" titletag=\"HEAD\" xelchaptertag=\"PART\" indextag=\"IDX\" glossarytag=\"GL\" "
        "grantag=\"SECT\" srchres=\"0\">\n"
        "<BOOK name=Unquoted>\n"
        "<BOOKS name=\"Plural\">\n"
        "<bOOK name=\"Mixed\">\n"
        "<BOOK name=\"Plain\" alias=\"Duplicate\">\n"
        "<BOOK name=\"Long\" alias=\"" + longTitle + "\">\n"
        "<BOOK name=\"H1\" hide=\"true\">\n"
        "<BOOK name=\"H2\" xelhide=\"TRUE\">\n"
        "<BOOK name=\"H3\" hide=\"1\">\n"
        "<BOOK name=\"H4\" hide=\"no\">\n"
        "<BOOK name=\"T1\" type=\"XEL_HTML\" group=\"docbook\">\n"
        "<BOOK name=\"T2\" type=\"xel_developer\" group=\"my-html-books\">\n"
        "<BOOK name=\"T3\" xeltype=\"xel_admin\" group=\"\">\n"
        "<BOOK name=\"T4\" type=\"xel_enduser\" group=\"docbook\">\n"
        "<BOOK name=\"T5\" type=\"manual\" xelgroup=\"xhelp\" group=\"docbook\">\n"
        "<BOOK name=\"T6\" type=\"html\" group=\"other\">\n"
        "<BOOK name=\"T7\" group=\"other\">\n";
    OkLibrary library;
    ASSERT_TRUE(library.init(nullptr, root_.c_str(), shelf("Shelf", list.c_str()).c_str(), 0));
    OkBookShelf* s = library.bookShelfs(0);
    ASSERT_NE(s, nullptr);

    // Type 4 is the result for a missing or unrecognised type and group 0 for a missing or empty
    // group. T1 shows that an HTML type forces group 3 even when the group says docbook. T2 shows
    // that "html" anywhere in the group name gives 3 as well, while its type stays 1. In T5
    // xelgroup wins over group, giving 2 instead of 1.
    struct Row {
        const char* name;
        const char* title;
        bool hidden;
        int type;
        int group;
    } rows[] = {
        {"Plain", "Plain", false, 4, 0},  {"Both", "Xel Title", false, 4, 0}, {"Caps", "Capital", false, 4, 0},
        {"Tags", "Tags", false, 4, 0},    {"H1", "H1", true, 4, 0},           {"H2", "H2", true, 4, 0},
        {"H3", "H3", true, 4, 0},         {"H4", "H4", false, 4, 0},          {"T1", "T1", false, 6, 3},
        {"T2", "T2", false, 1, 3},        {"T3", "T3", false, 2, 0},          {"T4", "T4", false, 0, 1},
        {"T5", "T5", false, 4, 2},        {"T6", "T6", false, 6, 3},          {"T7", "T7", false, 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // bkExists returns the index of the book or -1, so it has to be checked before it is
        // passed to books().
        int k = s->bkExists(row.name);
        ASSERT_GE(k, 0);
        OkBook* b = s->books(k);
        EXPECT_EQ(b->title, row.title);
        EXPECT_EQ(b->hidden, row.hidden);
        EXPECT_EQ(b->type, row.type);
        EXPECT_EQ(b->group, row.group);
        // The key is the full path of the book's directory, built from the shelf path whether or
        // not that directory exists.
        EXPECT_EQ(b->key, (s->path | "/books/" | row.name));
        EXPECT_EQ(b->bookshelf, s);
    }
    for (const char* missing : {"Comment", "Unquoted", "Plural", "Mixed"}) EXPECT_EQ(s->bkExists(missing), -1) << missing;
    // The 15 rows above and Long make 16 books. H1, H2 and H3 are hidden, which leaves 13;
    // hide="no" does not hide H4.
    EXPECT_EQ(s->booksLen(1), 16);
    EXPECT_EQ(s->booksLen(0), 13);

    OkBook* both = s->books(s->bkExists("Both"));
    EXPECT_EQ(both->version, "2.1");
    // Neither the style sheet nor the chapter tags are given in the list line, so these are the
    // defaults.
    EXPECT_EQ(both->styleSheet, "fulltext");
    EXPECT_EQ(both->chapTag, "INTRODUCTION,CHAPTER,APPENDIX");
    OkBook* tags = s->books(s->bkExists("Tags"));
    // The plain attribute names work where no xel form is present; the chapter tag is given in its
    // xel form only.
    EXPECT_EQ(tags->titleTag, "HEAD");
    EXPECT_EQ(tags->chapTag, "PART");
    EXPECT_EQ(tags->indexTag, "IDX");
    EXPECT_EQ(tags->glossTag, "GL");
    EXPECT_EQ(tags->granTag, "SECT");
    EXPECT_EQ(tags->srchRes, 0);
    // slength counts the terminating null, so one is taken off to get the 255 characters kept from
    // 300.
    EXPECT_EQ(s->books(s->bkExists("Long"))->title.slength - 1, 255u);
    // Order of the list; the duplicate line is skipped.
    EXPECT_EQ(s->books(0)->name, "Plain");
    EXPECT_EQ(s->books(1)->name, "Both");
    // An index past the end gives null and is no error.
    EXPECT_EQ(s->books(99), nullptr);
}

// Without a list the names come out sorted, although the directories were made as zeta, alpha,
// mid. A plain file counts as an entry too.
TEST_F(CatalogTest, BooksDirectoryAndShelfNames) {
    std::string path = shelf("My_Books", nullptr, {"zeta", "alpha", "mid"});
    std::ofstream(path + "/books/plainfile") << "x";
    OkLibrary library;
    // The library path is never created on disk. Only the part after its last slash is used here,
    // as the name.
    ASSERT_TRUE(library.init(nullptr, (root_ + "/lib").c_str(), path.c_str(), 0));
    EXPECT_EQ(library.name, "lib");
    OkBookShelf* s = library.bookShelfs(0);
    // Underscores become spaces for display only; dirName keeps them, and lookups by directory
    // compare against that.
    EXPECT_EQ(s->displayName, "My Books");
    EXPECT_EQ(s->dirName, "My_Books");
    // The parent directory keeps its trailing slash, which the sibling lookup in find() relies on.
    EXPECT_EQ(s->parentDir, (root_ + "/").c_str());
    std::vector<std::string> names;
    for (int i = 0; i < s->booksLen(1); ++i) names.push_back(s->books(i)->name.data);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "plainfile", "zeta"}));
    EXPECT_EQ(s->books(0)->title, "alpha");
    EXPECT_EQ(s->books(0)->type, 4);
}

// A shelf that yields no books is left out of the catalog but can join it on a later scan, and a
// known shelf is read again in place.
TEST_F(CatalogTest, ShelfListsAndRescans) {
    std::string a = shelf("a", "<BOOK name=\"A1\">\n");
    std::string b = shelf("b", nullptr, {"B1"});
    std::string c = shelf("c", "<BOOK name=\"C1\">\n");
    std::string d = shelf("d", nullptr, {"D1"});
    std::string empty = shelf("empty", nullptr);

    OkLibrary library;
    // All four separators appear, some of them doubled between two paths; a run of them counts as
    // one.
    std::string list = a + ":" + b + ";;" + c + "  " + d + "\t" + empty;
    ASSERT_TRUE(library.init(nullptr, root_.c_str(), list.c_str(), 0));
    ASSERT_EQ(library.bookShelfsLen(), 4);
    const char* expected[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(library.bookShelfs(i)->dirName, expected[i]);
    EXPECT_EQ(library.bookShelfs(4), nullptr);
    EXPECT_EQ(library.bkShlfExists(c.c_str()), 2);
    // The empty shelf was tried and discarded, so it has no index and the four others keep
    // consecutive ones.
    EXPECT_EQ(library.bkShlfExists(empty.c_str()), -1);
    // With 1 the books are counted: four shelves with one book each. With 0 the rows on display
    // are counted: four collapsed shelves give one row each, and also 4. Expanding the first adds
    // its single book and makes 5.
    EXPECT_EQ(library.szLibrary(1), 4);
    EXPECT_EQ(library.szLibrary(0), 4);
    library.bookShelfs(0)->setBooksDisplayed(1);
    EXPECT_EQ(library.szLibrary(0), 5);

    // Nothing new, then a book added to a list and one to an empty shelf.
    EXPECT_FALSE(library.addNew(list.c_str()));
    std::ofstream(c + "/booklist.txt", std::ios::app) << "<BOOK name=\"C2\">\n";
    mkdir((empty + "/books/E1").c_str(), 0755);
    // The total goes from 4 to 6. Shelf c is updated where it stands, at index 2, while the
    // formerly empty shelf is appended at index 4.
    EXPECT_TRUE(library.addNew(list.c_str()));
    EXPECT_EQ(library.bookShelfsLen(), 5);
    EXPECT_EQ(library.bookShelfs(2)->booksLen(1), 2);
    EXPECT_EQ(library.bookShelfs(2)->books(1)->name, "C2");
    EXPECT_EQ(library.bookShelfs(4)->dirName, "empty");

    OkLibrary none;
    // A separator at the very start gives an empty first token, which ends the scan, so shelf a is
    // never reached.
    EXPECT_FALSE(none.init(nullptr, root_.c_str(), (":" + a).c_str(), 0));
    EXPECT_EQ(none.bookShelfsLen(), 0);
}

// Two shelves share the directory name EndUser, and Guide and Ops occur on more than one shelf, so
// each case shows which step of the lookup decides.
TEST_F(CatalogTest, FindsBooksByNameDirectoryAndKey) {
    std::string endUser = shelf("shelves/EndUser", "<BOOK name=\"Hidden\" hide=\"1\">\n<BOOK name=\"Guide\">\n");
    std::string admin = shelf("shelves/Admin", "<BOOK name=\"Guide\">\n<BOOK name=\"Ops\">\n");
    std::string other = shelf("other/EndUser", "<BOOK name=\"Guide\">\n<BOOK name=\"Ops\">\n<BOOK name=\"Far\">\n");
    OkLibrary library;
    // The order matters: the shelf from other/ comes first and wins whenever the search falls back
    // to the plain order of shelves.
    ASSERT_TRUE(library.init(nullptr, root_.c_str(), (other + ":" + endUser + ":" + admin).c_str(), 0));
    OkBookShelf* sOther = library.bookShelfs(0);
    OkBookShelf* sEnd = library.bookShelfs(1);
    OkBookShelf* sAdmin = library.bookShelfs(2);

    // Ops is the telling case. The shelf named by its path lacks the book, so shelves under the
    // same parent are tried next and Admin wins, although the first shelf in the list has an Ops
    // too. Far is on neither shelf under that parent, so only the last step, over every shelf,
    // finds it.
    struct Case {
        const char* name;
        std::string dir;
        OkBookShelf* shelf;  // null: not found
    } cases[] = {
        {"Guide", endUser, sEnd},        // exactly that path
        {"Guide", "EndUser", sOther},    // first shelf whose directory name is EndUser
        {"Ops", endUser, sAdmin},        // a sibling under the same parent directory
        {"Far", endUser, sOther},        // any shelf
        {"Guide", "", sOther},
        {"guide", "", nullptr},          // names are compared exactly
        {"Hidden", "", sEnd},            // hidden books are found too
        {"Missing", endUser, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.dir);
        OkBook* b = library.find(c.name, c.dir.empty() ? nullptr : c.dir.c_str());
        if (c.shelf == nullptr) {
            EXPECT_EQ(b, nullptr);
        } else {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->bookshelf, c.shelf);
        }
    }
    EXPECT_EQ(library.find(nullptr, nullptr), nullptr);

    // Every book is searched by key, also behind a hidden one.
    OkBook* guide = library.findBkByKey((endUser + "/books/Guide").c_str());
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->bookshelf, sEnd);
    EXPECT_EQ(sEnd->findBkByKey((endUser + "/books/Guide").c_str()), guide);
    EXPECT_EQ(library.findBkByKey((endUser + "/books/guide").c_str()), nullptr);
    EXPECT_EQ(library.findBkByKey("Guide"), nullptr);
}

// The one-letter book names let order() show the whole shelf as a short string.
TEST_F(CatalogTest, MovesAndRemovesBooks) {
    OkLibrary library;
    ASSERT_TRUE(library.init(nullptr, root_.c_str(), shelf("s", nullptr, {"a", "b", "c", "d"}).c_str(), 0));
    OkBookShelf* s = library.bookShelfs(0);
    auto order = [s] {
        std::string o;
        for (int i = 0; i < s->booksLen(1); ++i) o += s->books(i)->name.data;
        return o;
    };
    // The target index is counted before the book is taken out. Moving a from 0 to 3 in abcd puts
    // it in front of d, which gives bcad and not bcda.
    EXPECT_TRUE(s->mvBk(s->books(0), 3));
    EXPECT_EQ(order(), "bcad");
    EXPECT_TRUE(s->mvBk(s->books(3), 0));
    EXPECT_EQ(order(), "dbca");
    // An index past the end means the end.
    EXPECT_TRUE(s->mvBk(s->books(1), 99));
    EXPECT_EQ(order(), "dcab");
    EXPECT_FALSE(s->mvBk(nullptr, 0));
    OkBook* b = s->books(3);
    // Removing only takes the book off the shelf. The object stays alive and can be put back
    // below, so until then it belongs to the caller.
    s->removeBk(b);
    EXPECT_EQ(order(), "dca");
    // A book that is not on the shelf cannot be moved.
    EXPECT_FALSE(s->mvBk(b, 0));
    EXPECT_TRUE(s->addNew(b, 1));
    EXPECT_EQ(order(), "dbca");
    EXPECT_FALSE(s->addNew(nullptr, 0));

    // Selection follows the hidden and in-view flags.
    OkBook* a = s->books(s->bkExists("a"));
    // An opened book counts as selected and cannot be deselected until it is closed. Hiding a book
    // ends its selection, and a hidden book cannot be selected.
    a->setOpened(1);
    EXPECT_TRUE(a->selected());
    a->setSelected(0);
    EXPECT_TRUE(a->selected());
    a->setOpened(0);
    a->setSelected(0);
    EXPECT_FALSE(a->selected());
    a->setSelected(1);
    a->setBHidden(1);
    EXPECT_FALSE(a->selected());
    a->setSelected(1);
    EXPECT_FALSE(a->selected());
}

// The steps depend on each other: the first view opens the book, the zoom element found next
// serves as the reference for the locator table, and closing comes last because it invalidates the
// engine's book handle.
TEST_F(CatalogTest, ViewTargetAndLocatorsWithTheEngine) {
    OkLibrary library;
    ASSERT_TRUE(library.init(nullptr, (kSamples + "/library").c_str(), kShelf.c_str(), 0));
    OkBook* guide = library.find("KestrinGuide", nullptr);
    ASSERT_NE(guide, nullptr);

    // Without a context the book cannot open.
    EXPECT_FALSE(library.viewBookElement(guide, 0, 0, nullptr));
    EXPECT_EQ(library.viewBk, nullptr);

    ASSERT_NE(context(), nullptr);
    library.setBklId(context_);
    // The second pointer is no context at all. That does no harm, because setBklId returns before
    // using it once a context is set.
    library.setBklId(reinterpret_cast<_BklContext*>(&library));  // kept once
    EXPECT_EQ(library.context, context_);

    // Element 0 stands for the start of the book and is stored as 1. A null style sheet selects
    // the book's own, here "fulltext".
    EXPECT_TRUE(library.viewBookElement(guide, 0, 1, nullptr));
    EXPECT_EQ(library.viewBk, guide);
    EXPECT_EQ(library.viewElement, 1u);
    EXPECT_EQ(library.viewStyleSheet, "fulltext");
    EXPECT_TRUE(library.newWindow);
    ASSERT_NE(guide->bklBook, nullptr);
    EXPECT_EQ(library.find(guide->bklBook), guide);
    EXPECT_EQ(library.find(static_cast<_BklBook*>(nullptr)), nullptr);

    // The locator is resolved after the book has been opened. The attribute is read back from the
    // engine, so the check does not depend on a fixed element number.
    EXPECT_TRUE(library.viewBook(guide, "query(<helpid=\"help_zoom\">)", 0, "fulltext.hlp"));
    const unsigned long zoom = library.viewElement;
    char buf[256];
    ASSERT_GT(BKLgetAttr(guide->bklBook, zoom, "helpid", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "help_zoom");
    EXPECT_EQ(library.viewStyleSheet, "fulltext.hlp");
    EXPECT_FALSE(library.newWindow);

    // A locator without a hit is not a failure: it gives 0, and the view falls back to element 1.
    EXPECT_TRUE(library.viewBook("KestrinGuide", kShelf.c_str(), "query(<helpid=\"no_such_id\">)", 0, nullptr));
    EXPECT_EQ(library.viewElement, 1u);
    EXPECT_FALSE(library.viewBook("NoBook", nullptr, nullptr, 0, nullptr));
    EXPECT_FALSE(library.viewBookElement("NoBook", nullptr, 5, 0, nullptr));

    _BklBook* bk = guide->bklBook;
    const unsigned long index = OkLibrary::getAttrib(bk, "query(<XELINDEX>)", 0);
    ASSERT_NE(index, 0u);
    ASSERT_GT(BKLgetTag(bk, index, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "XELINDEX");
    // A lone number in idmatch is returned as it stands, while a name and value pair is looked up.
    // A leading comma leaves no name and gives 0. A locator without any wrapper is run as a query,
    // and an empty query is never sent to the engine. The navigation rows compare with what the
    // engine itself reports for the neighbours of zoom.
    struct Case {
        const char* locator;
        unsigned long element;
    } cases[] = {
        {"parent(query(<XELINDEX>))", 1},
        {"idmatch(125)", 125},
        {"idmatch(,helpid)", 0},
        {"idmatch(helpid,help_zoom)", zoom},
        {"parent(idmatch(helpid,help_zoom))", BKLgetParent(bk, zoom)},
        {"rsibling(idmatch(helpid,help_zoom))", BKLgetRightSister(bk, zoom)},
        {"lsibling(idmatch(helpid,help_zoom))", BKLgetLeftSister(bk, zoom)},
        {"<helpid=\"help_zoom\">", zoom},
        {"query()", 0},
        {"query(<helpid=\"nothing\">)", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(OkLibrary::getAttrib(bk, c.locator, 0), c.element) << c.locator;
    EXPECT_EQ(OkLibrary::getAttrib(nullptr, "idmatch(5)", 0), 0u);
    EXPECT_EQ(OkLibrary::getAttrib(bk, nullptr, 0), 0u);

    // The exact form prefers the hit whose first text equals the term.
    _BklQuery* titles = BKLnewQuery(bk, "<TITLE>", 0);
    ASSERT_NE(titles, nullptr);
    ASSERT_GE(BKLqueryGetFreq(titles, 1), 2);
    BKLdestroyQuery(titles);
    // The first hit in book order merely contains the word. The exact search passes over it, since
    // "Using the Help Index" is not equal to the term "Index".
    const unsigned long loose = OkLibrary::getAttrib(bk, "query(<TITLE> containing Index)", 0);
    const unsigned long exact = OkLibrary::getAttrib(bk, "query(<TITLE> containing Index)", 1);
    ASSERT_GT(BKLgetAllText(bk, loose, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Using the Help Index");
    ASSERT_GT(BKLgetAllText(bk, exact, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Index");

    // close() gives up the engine's handle but keeps shelves, books and context, so view() can
    // open the same book again.
    library.close();
    EXPECT_EQ(guide->bklBook, nullptr);
    EXPECT_TRUE(guide->view());
    EXPECT_NE(guide->bklBook, nullptr);
    EXPECT_EQ(guide->hits(nullptr), 0);
    // The shelves are deleted here, so guide must not be used from this point on.
    library.reallyClose();
    EXPECT_EQ(library.bookShelfsLen(), 0);
}

// Opening an HTML book succeeds without a context and leaves no engine handle behind.
TEST_F(CatalogTest, HtmlBooksAreNeverOpened) {
    OkLibrary library;
    ASSERT_TRUE(library.init(nullptr, root_.c_str(),
                             shelf("s", "<BOOK name=\"Web\" type=\"html\">\n<BOOK name=\"Gone\">\n").c_str(), 0));
    OkBook* web = library.find("Web", nullptr);
    OkBook* gone = library.find("Gone", nullptr);
    EXPECT_TRUE(web->open());
    EXPECT_EQ(web->bklBook, nullptr);
    // The argument is not a real query. With no engine book, hits() has to answer 0 without
    // looking at it.
    EXPECT_EQ(web->hits(reinterpret_cast<_BklQuery*>(web)), 0);
    ASSERT_NE(context(), nullptr);
    library.setBklId(context_);
    // Only the list entry exists for this book, with no directory behind it, so having a context
    // does not help.
    EXPECT_FALSE(gone->open());
    EXPECT_FALSE(library.viewBookElement(gone, 4, 0, nullptr));
}

// Only the fourth argument is used, so the others can be null. Each replacement is one character
// for one and is made in the caller's buffer; the loop runs to 6 to include the terminating zero.
TEST_F(CatalogTest, TextCallbackShowsMiddleDotAndThreeQuarters) {
    uint16_t text[] = {'a', 183, 'b', 190, 'c', 0};
    OkLibrary::mangleCB(nullptr, nullptr, nullptr, text, nullptr, nullptr);
    const uint16_t expected[] = {'a', '.', 'b', '-', 'c', 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(text[i], expected[i]) << i;
}

// The first part checks the translation of one tag list, the second how the scopes of three books
// are merged into the common list.
TEST_F(CatalogTest, SearchScopes) {
    struct Fragment {
        const char* in;
        // A space joins tags with "or" and a comma with "inside". After the first of two spaces
        // the second becomes part of the next tag, hence "< B>". Text already in angle brackets is
        // left alone.
        const char* out;
    } fragments[] = {
        {"CHAPTER APPENDIX", "<CHAPTER> or <APPENDIX>"},
        {"SECTION,CHAPTER", "<SECTION> inside <CHAPTER>"},
        {"CHAPTER", "<CHAPTER>"},
        {"A  B", "<A> or < B>"},
        {"<X>", "<X>"},
    };
    for (const Fragment& f : fragments) EXPECT_EQ(OkScopeFragment(f.in), f.out) << f.in;

    // Entries are separated by semicolons and hold tags, label and level. NOLABEL has no label and
    // the one starting with a colon has no tags, so both are dropped; an empty level becomes 0.
    // Doubled colons count as one separator, so in the second entry of Two the label is "2" and
    // the level is "Skipped".
    std::string list =
        "<BOOK name=\"One\" srchtags=\"CHAPTER APPENDIX:Chapters:0;NOLABEL;SECT1:Sections:;:Empty:1\">\n"
        "<BOOK name=\"Two\" xelsrchtags=\"CHAPTER APPENDIX:Chapters again:0;SECT1 SECT2::2:Skipped\">\n"
        "<BOOK name=\"Three\" srchtags=\"FIGURE:: Figures:3\">\n";
    OkLibrary library;
    OkStr tag("SECT1"), parent("CHAPTER");
    // The pair is added before init, which does not clear these lists, so it takes effect when the
    // common scopes are built.
    library.indexTags.append(&tag);
    library.indexParents.append(&parent);
    ASSERT_TRUE(library.init(nullptr, root_.c_str(), shelf("s", list.c_str()).c_str(), 1));
    ASSERT_NE(library.parser, nullptr);

    OkBook* one = library.find("One", nullptr);
    EXPECT_EQ(one->srchScopes, "<CHAPTER> or <APPENDIX>;<SECT1>;");
    EXPECT_EQ(one->scopeLabels, "Everything,Chapters,Sections,");
    EXPECT_EQ(one->scopeLevels, "0;0;");
    OkBook* three = library.find("Three", nullptr);
    // The book's own label keeps the leading space; the common label loses it.
    EXPECT_EQ(three->scopeLabels, "Everything, Figures,");

    ASSERT_EQ(library.commonScopes.length(), 5u);
    // The blank scope for everything comes first. SECT1 is replaced by CHAPTER, which turns SECT1
    // SECT2 into the fourth entry. The first entry of Two repeats a scope that One already
    // supplied, so it is not added and the label "Chapters" stays.
    const char* scopes[] = {"", "<CHAPTER> or <APPENDIX>", "<CHAPTER>", "<CHAPTER> or <SECT2>", "<FIGURE>"};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(library.commonScopes[i], scopes[i]) << i;
    // Labels and levels run parallel to the scopes, one item for each of the five entries.
    EXPECT_EQ(library.commonLabels, "Everything,Chapters,Sections,2,Figures,");
    EXPECT_EQ(library.commonLevels, "0,0,0,Skipped,3,");
}

}  // namespace
