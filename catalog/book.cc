// One book of a bookshelf: its defaults, types and groups, and opening it
// through the document engine.

#include "catalog/catalog.h"

#include <cstdlib>
#include <cstring>

#include "platform/fw/fw.h"

// Sets only the plain members, to the values that init() assigns again. The text defaults, such as
// the tag names, come from init() alone, so a book is ready for use only after init().
OkBook::OkBook()
    : bookshelf(nullptr),
      hidden(false),
      personal(false),
      srchRes(1),
      openedForSearch(false),
      type(OtherType),
      group(XelDoc),
      isSelected(false),
      inView(false),
      sectStart(nullptr),
      sectEnd(nullptr),
      sectParent(nullptr),
      sectCount(0),
      hitCount(0),
      hitElements(nullptr),
      bklBook(nullptr),
      query(nullptr),
      hasIndex(-1),
      indexEid(0),
      frontMatterEid(0),
      lastSearchNumber(0) {}

// Frees the section arrays and hit list but not the engine handles, which closeView() releases.
// close() therefore has to come first for a book that was opened.
OkBook::~OkBook() { releaseSections(); }

bool OkBook::init(const char* path, const char* bookName, OkBookShelf* shelf) {
    name = bookName;
    bookshelf = shelf;
    shelfPath = path;
    key = shelfPath | "/books/" | name;
    title = name;
    version = "";
    styleSheet = "fulltext";
    srchScopes = "";
    // A missing and an empty resource both fall back to the built-in label.
    const char* all = FwGetResource("allTag", "OkBook");
    scopeLabels = (all != nullptr && *all != '\0') ? all : "Everything,";
    scopeLevels = "";
    hidden = false;
    personal = false;
    srchRes = 1;
    openedForSearch = false;
    type = OtherType;
    group = XelDoc;
    lastQuery = "";
    currentScope = "";
    chapTag = "INTRODUCTION,CHAPTER,APPENDIX";
    titleTag = "TITLE";
    indexTag = "XELINDEX";
    glossTag = "GLOSSARY";
    granTag = "";
    isSelected = false;
    inView = false;
    releaseSections();
    hitCount = 0;
    // The two handles are only forgotten here, not given back to the engine, so init() is meant
    // for a new or closed book.
    bklBook = nullptr;
    query = nullptr;
    hasIndex = -1;
    indexEid = 0;
    frontMatterEid = 0;
    lastSearch = "";
    lastSearchNumber = 0;
    return true;
}

bool OkBook::open(OkStr* reason) {
    // An HTML book succeeds without an engine book, so true does not imply that bklBook is set. A
    // book already open keeps its openedForSearch flag.
    if (isHtml() || bklBook != nullptr) return true;
    openedForSearch = false;
    _BklContext* ctx = (bookshelf != nullptr && bookshelf->library != nullptr) ? bookshelf->library->context
                                                                             : nullptr;
    BKLeventSuppress(ctx);
    _BklBook* handle = BKLopenCachedBook(ctx, shelfPath.data, name.data);
    // Events are enabled again before the handle is tested, so that success and failure both end
    // the suppression.
    BKLeventEnable(ctx);
    if (handle != nullptr) {
        bklBook = handle;
        return true;
    }
    // Two engine errors have their own message; every other code falls back to "openMsg".
    const int code = BKLgetError(ctx);
    const char* resource = code == BKL_ERR_OLD_BOOK ? "oldBookMsg1" : code == BKL_ERR_DAMAGED ? "indexMsg" : "openMsg";
    if (reason != nullptr) *reason = OkStr(name.data, OkCheckedFormat(FwGetResource(resource, "OkBook"), "s", "%s"));
    return false;
}

bool OkBook::view(OkStr* reason) {
    if (bklBook == nullptr && !open(reason)) return false;
    // Needed even after open(), which returns early for a book that is already open and leaves the
    // flag set.
    openedForSearch = false;
    return true;
}

void OkBook::close() {
    closeView();
    // closeView() by itself keeps the section arrays; only a full close drops them.
    if (sectCount > 0) releaseSections();
}

void OkBook::closeView() {
    // The query goes first, while its engine book is still open. Both pointers are then cleared,
    // so a second call does nothing to the engine and open() knows that it has to open the book
    // again.
    if (query != nullptr) BKLdestroyQuery(query);
    if (bklBook != nullptr) BKLcloseCachedBook(bklBook);
    query = nullptr;
    bklBook = nullptr;
    setOpened(0);
}

void OkBook::releaseSections() {
    delete[] sectStart;
    delete[] sectEnd;
    delete[] sectParent;
    delete[] hitElements;
    // The null pointers let init(), close() and the destructor each call this without freeing
    // anything twice.
    sectStart = sectEnd = sectParent = hitElements = nullptr;
    sectCount = 0;
}

int OkBook::hits(_BklQuery* q) {
    if (isHtml()) return 0;
    if (q == nullptr) q = query;
    if (q == nullptr) return 0;
    const int n = BKLqueryGetFreq(q, 1);
    // A negative frequency from the engine counts as no hits.
    return n < 0 ? 0 : n;
}

void OkBook::setBkTitle(const char* s) { title = s; }
void OkBook::setVersion(const char* s) { version = s; }
void OkBook::setTitleTag(const char* s) { titleTag = s; }
void OkBook::setChapTag(const char* s) { chapTag = s; }
void OkBook::setIndexTag(const char* s) { indexTag = s; }
void OkBook::setGlossTag(const char* s) { glossTag = s; }
void OkBook::setGranTag(const char* s) { granTag = s; }

void OkBook::setBkType(const char* s) {
    OkStr v(s);
    v.lower();
    if (v == "xel_end_user" || v == "xel_enduser") {
        type = EndUser;
    } else if (v == "xel_developer") {
        type = Developer;
    } else if (v == "xel_admin") {
        type = Admin;
    } else if (v == "xel_html" || v == "html") {
        type = Html;
        // isHtml() tests the group and not the type, so an HTML type has to set both.
        group = HtmlGroup;
    } else {
        type = OtherType;
    }
}

void OkBook::setBkGroup(const char* s) {
    // The type outranks the group text, so setBkType() must run before this method, as it does in
    // OkBookShelf::setAttributes().
    if (type == Html) {
        group = HtmlGroup;
        return;
    }
    OkStr v(s);
    v.lower();
    // slength counts the terminator, so 1 means empty text, which selects XelDoc. Further down,
    // "html" may stand anywhere in the text: "HTML3" gives HtmlGroup, although the type stays what
    // it was.
    if (v == "xeldoc" || v.slength == 1) group = XelDoc;
    else if (v == "docbook") group = DocBook;
    else if (v == "xhelp") group = XHelp;
    else if (std::strstr(v.data, "html") != nullptr) group = HtmlGroup;
    else group = OtherGroup;
}

void OkBook::setBHidden(unsigned char flag) {
    hidden = flag != 0;
    // The selection has to be cleared here, because setSelected() ignores hidden books. Showing
    // the book again does not bring it back.
    if (hidden) isSelected = false;
}

void OkBook::setOpened(unsigned char flag) {
    if (hidden) return;
    inView = flag != 0;
    // Opening a book also selects it, but closing it leaves the selection alone.
    if (inView) isSelected = true;
}

void OkBook::setSelected(unsigned char flag) {
    if (hidden) return;
    // A book in view cannot be deselected: with flag 0 and inView set, the result is still true.
    isSelected = flag != 0 || inView;
}

void OkBook::setLastSearch(const char* text, int number) {
    lastSearch = text;
    lastSearchNumber = number;
}

void OkBook::clone(OkBook* other) {
    if (other == nullptr || other == this) return;
    name = other->name;
    bookshelf = other->bookshelf;
    shelfPath = other->shelfPath;
    styleSheet = other->styleSheet;
    title = other->title;
    version = other->version;
    titleTag = other->titleTag;
    chapTag = other->chapTag;
    indexTag = other->indexTag;
    glossTag = other->glossTag;
    granTag = other->granTag;
    srchScopes = other->srchScopes;
    scopeLabels = other->scopeLabels;
    personal = other->personal;
    hidden = other->hidden;
    srchRes = other->srchRes;
    type = other->type;
    group = other->group;
    // The engine handles are shared, not duplicated. Only one of the two books may close them,
    // since the other would be left with handles that are no longer valid.
    bklBook = other->bklBook;
    query = other->query;
    sectCount = other->sectCount;
    indexEid = other->indexEid;
    frontMatterEid = other->frontMatterEid;
    hitCount = other->hitCount;
}
