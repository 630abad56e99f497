// The catalog: bookshelves, book lookups, the view target, the element
// locator and the engine's text callback.

#include "catalog/catalog.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fw/fw.h"

namespace {

// Position i here becomes attrPatterns[i], so the order must agree with the attribute constants in
// OkLibrary. A name added or removed in one place has to be changed in the other.
const char* const kAttrNames[OkLibrary::AttrCount] = {
    "name",          "xelalias",      "alias",       "xeltitletag",    "titletag",
    "xelchaptertag", "chaptertag",    "xelindextag", "indextag",       "xelglossarytag",
    "glossarytag",   "xelgrantag",    "grantag",     "xeltype",        "type",
    "xelgroup",      "group",         "xelversion",  "version",        "xelhide",
    "hide",          "xelsrchres",    "srchres",     "xelsrchtags",    "srchtags"};

// A program can use the catalog without the framework's application object; the busy state is then
// simply not shown.
void busy() {
    if (theApplication != nullptr) theApplication->busy();
}

void notBusy() {
    if (theApplication != nullptr) theApplication->notBusy();
}

// An unknown or empty locale name is treated like "C".
bool cLocale() {
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    return locale == nullptr || *locale == '\0' || std::strcmp(locale, "C") == 0;
}

}  // namespace

OkLibrary::OkLibrary()
    : parser(nullptr),
      context(nullptr),
      searchEnabled(false),
      hitViewRequested(false),
      cancelled(false),
      searching(0),
      scopeIndex(0),
      totalHits(0),
      viewBk(nullptr),
      viewElement(1),
      newWindow(false),
      resultListener(nullptr) {
    // init() deletes the old patterns before it builds new ones, so the pointers must be null from
    // the start.
    for (OkRegEx*& p : attrPatterns) p = nullptr;
}

// The library owns its shelves, patterns and parser. The context belongs to whoever created it and
// is not destroyed here.
OkLibrary::~OkLibrary() {
    for (unsigned i = 0; i < shelves.length(); ++i) delete shelves[i];
    deleteAttrSet();
    delete parser;
}

// Sets up the search state first and reads the shelves last. It fails when the shelf list adds no
// book, so a second call on a filled library that finds nothing new returns false as well. On
// failure the busy state raised by the caller is lowered; on success it is left alone. The reason
// receives the name of a message resource and not its text.
bool OkLibrary::init(_BklContext* ctx, const char* libraryPath, const char* shelfList,
                     unsigned char enableSearch, OkStr* reason) {
    path = libraryPath;
    const char* slash = std::strrchr(path.data, '/');
    // "/x/lib" gives "lib"; a path without a slash is used whole.
    name = slash != nullptr ? slash + 1 : path.data;

    resultListener = nullptr;
    totalHits = 0;
    searching = 0;
    scopeIndex = 0;
    searchEnabled = enableSearch != 0;

    commonScopes.remove(0, commonScopes.length());
    // The first scope, label and level belong together and stand for a search without restriction.
    // Later entries must be added to all three lists in step.
    OkStr blank(" ");
    commonScopes.append(&blank);
    commonLabels = "Everything,";
    commonLevels = "0,";

    if (ctx != nullptr) setBklId(ctx);

    if (searchEnabled) {
        // The resource value must carry its own trailing comma, as in "All,", because further
        // labels are appended directly behind it.
        const char* all = FwGetResource("allTag", "OkLibrary");
        commonLabels = (all != nullptr && *all != '\0') ? all : "Everything,";
        // A repeated init replaces the parser, so the previous one is released first.
        delete parser;
        parser = new OkParser;
        getIdx();
    }

    initAttrSet();

    if (!addNew(shelfList)) {
        notBusy();
        if (reason != nullptr) *reason = "noShelfsErr";
        return false;
    }
    if (searchEnabled) fixTags();
    return true;
}

// The first context is kept and later ones are ignored, so the text callback is registered at most
// once. It is needed only in the C locale, where mangleCB substitutes plain characters for two
// that it picks out.
void OkLibrary::setBklId(_BklContext* ctx) {
    if (context != nullptr || ctx == nullptr) return;
    context = ctx;
    if (cLocale()) BKLaddApplicationCallback(context, BKL_CB_TEXT, mangleCB, nullptr);
}

// Used for the first load and for rescans. The result compares the number of books, hidden ones
// included, before and after.
bool OkLibrary::addNew(const char* shelfList) {
    const int before = szLibrary(1);
    OkStr list(shelfList);
    const char* separators = ": ;\t";
    unsigned posn = 0;
    while (posn < list.slength - 1) {
        OkStr word = list.token(posn, separators);
        // slength counts the terminating null, so a length of 1 is an empty word. That ends the
        // scan, which means a list starting with a separator adds nothing.
        if (word.slength <= 1) break;
        const int index = bkShlfExists(word.data);
        if (index < 0) {
            OkBookShelf* shelf = new OkBookShelf;
            // A shelf that fails to initialise is not remembered, so a later call with the same
            // list tries it again.
            if (shelf->init(word.data, this)) shelves.append(&shelf);
            else delete shelf;
        } else {
            shelves[static_cast<unsigned>(index)]->addNew();
        }
    }
    return szLibrary(1) != before;
}

int OkLibrary::bkShlfExists(const char* shelfPath) {
    if (shelfPath == nullptr) return -1;
    for (unsigned i = 0; i < shelves.length(); ++i)
        if (shelves[i]->path == shelfPath) return static_cast<int>(i);
    return -1;
}

// With all set this is the number of books. Otherwise it is the number of rows on display: a shelf
// with three visible books counts 4 when expanded and 1 when collapsed, and a shelf with only
// hidden books counts 0.
int OkLibrary::szLibrary(unsigned char all) {
    int rows = 0;
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* shelf = shelves[i];
        if (all) {
            rows += shelf->booksLen(1);
            continue;
        }
        const int shown = shelf->booksLen(0);
        if (shown > 0) rows += 1 + (shelf->booksDisplayed ? shown : 0);
    }
    return rows;
}

OkBookShelf* OkLibrary::bookShelfs(int index) {
    if (index < 0 || static_cast<unsigned>(index) >= shelves.length()) return nullptr;
    return shelves[static_cast<unsigned>(index)];
}

// Searches in three steps, from narrow to wide: the shelf given by path or directory name, then
// shelves under the same parent directory, then every shelf in order. A wrong or outdated shelf
// therefore still leads to a book of that name if one exists.
OkBook* OkLibrary::find(const char* bookName, const char* shelfDir) {
    if (bookName == nullptr || *bookName == '\0') return nullptr;
    if (shelfDir != nullptr && *shelfDir != '\0') {
        for (unsigned i = 0; i < shelves.length(); ++i) {
            OkBookShelf* shelf = shelves[i];
            if (shelf->path == shelfDir || shelf->dirName == shelfDir) {
                const int k = shelf->bkExists(bookName);
                if (k >= 0) return shelf->books(k);
                // Only the first matching shelf is asked; a second one with the same directory
                // name waits for the later steps.
                break;
            }
        }
        const char* slash = std::strrchr(shelfDir, '/');
        if (slash != nullptr) {
            // The slash is kept, because parentDir ends with one: "/x/shelves/EndUser" gives
            // "/x/shelves/". A bare directory name has no slash and skips this step.
            OkStr parent(shelfDir, static_cast<unsigned>(slash - shelfDir + 1));
            for (unsigned i = 0; i < shelves.length(); ++i) {
                OkBookShelf* shelf = shelves[i];
                if (shelf->parentDir != parent) continue;
                const int k = shelf->bkExists(bookName);
                if (k >= 0) return shelf->books(k);
            }
        }
    }
    for (unsigned i = 0; i < shelves.length(); ++i) {
        const int k = shelves[i]->bkExists(bookName);
        if (k >= 0) return shelves[i]->books(k);
    }
    return nullptr;
}

OkBook* OkLibrary::findBkByKey(const char* bookKey) {
    for (unsigned i = 0; i < shelves.length(); ++i)
        if (OkBook* book = shelves[i]->findBkByKey(bookKey)) return book;
    return nullptr;
}

OkBook* OkLibrary::find(_BklBook* bklBook) {
    // Books that are not open have a null handle, so without this check a null argument would
    // match the first of them.
    if (bklBook == nullptr) return nullptr;
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* shelf = shelves[i];
        for (int k = 0; k < shelf->booksLen(1); ++k)
            if (shelf->books(k)->bklBook == bklBook) return shelf->books(k);
    }
    return nullptr;
}

// Runs at the start of each view call, so a failed one leaves no target from an earlier view.
void OkLibrary::initView() {
    viewBk = nullptr;
    viewElement = 1;
    viewStyleSheet = "";
    newWindow = false;
}

// The other view functions end here. The target is filled in only after the book has opened. On
// failure the busy state is lowered again, but on success it stays raised, and the code that
// displays the target has to lower it.
bool OkLibrary::viewBookElement(OkBook* book, unsigned long element, unsigned char inNewWindow,
                                const char* styleSheet, OkStr* reason) {
    initView();
    busy();
    if (book == nullptr || !book->view(reason)) {
        notBusy();
        return false;
    }
    viewBk = book;
    newWindow = inNewWindow != 0;
    viewElement = element == 0 ? 1 : element;
    viewStyleSheet = (styleSheet != nullptr && *styleSheet != '\0') ? OkStr(styleSheet) : book->styleSheet;
    return true;
}

bool OkLibrary::viewBook(OkBook* book, const char* locator, unsigned char inNewWindow, const char* styleSheet,
                         OkStr* reason) {
    initView();
    if (book == nullptr || !book->view(reason)) return false;
    // The book must be open before the locator can be resolved. A book without an engine handle,
    // such as an HTML one, gets 0 here and so element 1.
    const unsigned long element = locator != nullptr ? getAttrib(book->bklBook, locator, 0) : 0;
    return viewBookElement(book, element, inNewWindow, styleSheet, reason);
}

bool OkLibrary::viewBookElement(const char* bookName, const char* shelfDir, unsigned long element,
                                unsigned char inNewWindow, const char* styleSheet, OkStr* reason) {
    initView();
    OkBook* book = find(bookName, shelfDir);
    if (book == nullptr) return false;
    return viewBookElement(book, element, inNewWindow, styleSheet, reason);
}

bool OkLibrary::viewBook(const char* bookName, const char* shelfDir, const char* locator,
                         unsigned char inNewWindow, const char* styleSheet, OkStr* reason) {
    initView();
    OkBook* book = find(bookName, shelfDir);
    if (book == nullptr) return false;
    return viewBook(book, locator, inNewWindow, styleSheet, reason);
}

// Turns a locator into an element number, or 0 when nothing is found. The text holds a query or an
// idmatch, optionally wrapped in one navigation word that moves the result by one step.
unsigned long OkLibrary::getAttrib(_BklBook* book, const char* locator, unsigned char exact) {
    if (book == nullptr || locator == nullptr) return 0;
    enum { NoNav, ToParent, ToLeft, ToRight } nav = NoNav;
    // "ancestor(" is handled just like "parent(" and goes up a single level.
    if (std::strstr(locator, "parent(") || std::strstr(locator, "ancestor(")) nav = ToParent;
    else if (std::strstr(locator, "lsibling(")) nav = ToLeft;
    else if (std::strstr(locator, "rsibling(")) nav = ToRight;

    bool idMatch = false;
    const char* rest = locator;
    if (const char* q = std::strstr(locator, "query(")) {
        // 6 is the length of "query(", and 8 below that of "idmatch(". With neither present the
        // whole locator is the query.
        rest = q + 6;
    } else if (const char* m = std::strstr(locator, "idmatch(")) {
        rest = m + 8;
        idMatch = true;
    }
    OkStr text(rest);
    // Closing brackets of the wrappers become blanks and are then trimmed: "helpid,help_zoom))"
    // ends up as "helpid,help_zoom". This works on a copy, so the caller's locator stays
    // unchanged.
    for (unsigned i = 0; i + 1 < text.slength; ++i) {
        unsigned char c = static_cast<unsigned char>(text.data[i]);
        if (c == '(' || c == ')' || c == '/' || c == 160) text.data[i] = ' ';
    }
    text = text.head(text.skipR(text.slength - 1, ' '));
    if (text.slength <= 1) return 0;

    unsigned long element = 0;
    if (!idMatch) {
        _BklQuery* query = BKLnewQuery(book, text.data, 0);
        if (query == nullptr) return 0;
        // With fewer than two hits there is nothing to choose from, so the first hit serves the
        // exact form too.
        if (!exact || BKLqueryGetFreq(query, 1) < 2) {
            if (BKLqueryStartSequence(query) == 0) BKLqueryNextSequence(query, &element, nullptr, nullptr, nullptr);
        } else {
            element = queryExactMatch(book, query, text.data);
        }
        BKLdestroyQuery(query);
    } else {
        if (text.data[0] == ',') return 0;
        unsigned posn = 0;
        OkStr first = text.token(posn, ',');
        // The token used up the whole text, so there was no comma and the text is an element
        // number. Otherwise the two parts are an attribute name and its value.
        if (posn >= text.slength - 1) {
            element = std::strtoul(first.data, nullptr, 10);
        } else {
            OkStr second = text.token(posn, ',');
            element = BKLgetElement(book, first.data, second.data);
        }
    }

    switch (nav) {
    case ToParent: element = BKLgetParent(book, element); break;
    case ToLeft: element = BKLgetLeftSister(book, element); break;
    case ToRight: element = BKLgetRightSister(book, element); break;
    case NoNav: break;
    }
    return element;
}

// Walks the hits until one has a first child that is text equal to the term. When none matches,
// the result is not reset to 0 but is whatever the walk left in element.
unsigned long OkLibrary::queryExactMatch(_BklBook* book, _BklQuery* query, const char* text) {
    if (text == nullptr) return 0;
    const char* term = text;
    // For "<TITLE> containing Index" the term is "Index"; 12 and 8 are the lengths of the two
    // words with their blanks. A query with neither word is compared whole.
    if (const char* c = std::strstr(text, " containing ")) term = c + 12;
    else if (const char* in = std::strstr(text, " inside ")) term = in + 8;
    OkStr t(term);
    unsigned start = t.skip(0, ' ');
    unsigned end = t.skipR(t.slength - 1, ' ');
    t = end > start ? t.extract(start, end - start) : OkStr();

    if (BKLqueryStartSequence(query) != 0) return 0;
    unsigned long element = 0;
    while (BKLqueryNextSequence(query, &element, nullptr, nullptr, nullptr) == 0) {
        const unsigned long child = BKLgetFirstChild(book, element);
        char tag[256];
        // Hits that begin with a nested element instead of text are passed over, even if their
        // full text would match.
        if (BKLgetTag(book, child, tag, sizeof tag) < 0 || std::strcmp(tag, "#CDATA") != 0) continue;
        char content[256];
        if (BKLgetAllText(book, child, content, sizeof content) >= 0 && t == content) break;
    }
    return element;
}

// The engine passes the text as its fourth argument, and the result is written back into the same
// buffer. If a conversion to native characters fails, the text is left as it was.
void OkLibrary::mangleCB(_BklContext*, void*, void*, void* arg4, void*, void*) {
    uint16_t* text = static_cast<uint16_t*>(arg4);
    if (text == nullptr) return;
    const int length = BKLunicodeLength(text);
    if (length < 0) return;
    std::vector<char> native(static_cast<size_t>(length) + 1, '\0');
    if (BKLunicode2native(text, native.data(), length + 1) < 0) return;
    // One byte replaces one byte, so the text never grows beyond the length measured above.
    for (char& c : native) {
        if (c == '\0') break;
        if (static_cast<unsigned char>(c) == 183) c = '.';
        else if (static_cast<unsigned char>(c) == 190) c = '-';
    }
    BKLnative2unicode(native.data(), text, length + 1);
}

// Closes the books but keeps the shelves, so they can be opened again.
void OkLibrary::close() {
    for (unsigned i = 0; i < shelves.length(); ++i) shelves[i]->close();
}

void OkLibrary::reallyClose() {
    for (unsigned i = 0; i < shelves.length(); ++i) {
        shelves[i]->reallyClose();
        delete shelves[i];
    }
    // The pointers were just deleted, so they must leave the list before the destructor walks it
    // again.
    shelves.remove(0, shelves.length());
    deleteAttrSet();
    initView();
}

void OkLibrary::initAttrSet() {
    deleteAttrSet();
    for (int i = 0; i < AttrCount; ++i) {
        // Each pattern runs up to and including the opening quote, with blanks allowed around the
        // equals sign: it matches alias = " but not an unquoted value.
        OkStr expression = OkStr(kAttrNames[i]) | "[ ]*=[ ]*\"";
        attrPatterns[i] = new OkRegEx(expression.data);
    }
}

// Setting the pointers to null makes repeated calls harmless, for example reallyClose() followed
// by the destructor.
void OkLibrary::deleteAttrSet() {
    for (OkRegEx*& p : attrPatterns) {
        delete p;
        p = nullptr;
    }
}
