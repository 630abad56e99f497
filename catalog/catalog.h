// The book catalog: bookshelves and their books, the element locator over
// engine books, the view target, the search scopes and the search-expression
// parser.
//
// One catalog (OkLibrary) knows every book that the help server can show.
// A bookshelf (OkBookShelf) is a directory whose books are listed in its
// "booklist.txt" or found in its "books" subdirectory; a book (OkBook) keeps
// what the catalog knows of one of them and, once opened, its engine book.
// Everything runs on the server's event-loop thread.
#ifndef CATALOG_CATALOG_H
#define CATALOG_CATALOG_H

#include "okds/okds.h"
#include "platform/engine/bkl.h"

class OkLibrary;
class OkBookShelf;
class OkBook;
class OkParser;

// ---------------------------------------------------------------------------
// Search-expression parser
// ---------------------------------------------------------------------------

// One node of the operator tree.  Operators have no text; NOT and the
// bracket group have only a right child.
class OkPNode {
public:
    enum Type {
        Or = 1, And = 2, Near = 3, Not = 4, Group = 5, Phrase = 6,
        Open = 7, Close = 8, OpenBracket = 9, CloseBracket = 10, Term = 11
    };

    OkPNode() : type(0), left(nullptr), right(nullptr) {}
    virtual ~OkPNode() {}
    virtual const char* className() const { return "OkPNode"; }
    void destroy() { delete this; }

    OkStr text;
    int type;
    OkPNode* left;
    OkPNode* right;
};

// Turns what a user types into a search field into a query text of the
// document engine.  After parse() returns 0 the query text is in result.
//
// Result codes: 0 success; -1 general failure (text of 1024 characters or
// more, "?", a star term of two characters or less, a blank term); 1 no
// usable terms; 2 an open "("; 3 an open "["; 4 an operator without its
// operands; 5 operands or operators left over; 10 out of memory.
class OkParser {
public:
    // Reads the operator words, the proximity format and the reserved words
    // from the resources of the class "OkParser".
    OkParser();
    virtual ~OkParser();
    virtual const char* className() const { return "OkParser"; }

    int parse(const char* text);
    OkStr preParse(OkStr text);
    void parseString(OkStr text);
    void getTokens(OkStr text);
    bool stackToken(OkPNode* node);
    void stackAnd();
    bool push(OkPNode* node, unsigned char op);
    OkPNode* pop(unsigned char op);
    bool reduce();
    OkPNode* createNode(unsigned int type);
    void Print(OkPNode* node, unsigned char inBrackets);
    void freeTree();
    void freeNode(OkPNode* node);
    bool isReserved(const OkStr& text);
    bool isBool(const OkStr& text);
    bool isBoolOp(int c);

    OkStr result;
    OkStr proximityText;
    OkStr proximityFormat;
    int distance;
    int error;
    OkStrArray operatorWords;  // OR, AND, NEAR, NOT
    OkStrArray reservedWords;
    OkPNodeArray operatorStack;
    OkPNodeArray operandStack;
};

// ---------------------------------------------------------------------------
// Books
// ---------------------------------------------------------------------------

class OkBook {
public:
    // Book types and groups.
    enum { EndUser = 0, Developer = 1, Admin = 2, OtherType = 4, Html = 6 };
    enum { XelDoc = 0, DocBook = 1, XHelp = 2, HtmlGroup = 3, OtherGroup = 4 };

    OkBook();
    virtual ~OkBook();
    virtual const char* className() const { return "OkBook"; }

    // Sets every field to its default; always true.
    bool init(const char* shelfPath, const char* name, OkBookShelf* shelf);

    // Opens the engine book when needed; an HTML book is never opened.
    // False on failure, with *reason (when given) set to what the caller
    // posts in the error dialog: the text of "oldBookMsg1", "indexMsg" or
    // "openMsg" with the book's name.
    bool open(OkStr* reason = nullptr);
    // open() when there is no engine book; clears "opened for search".
    bool view(OkStr* reason = nullptr);
    void close();
    void closeView();
    // Hit count of the query (or of the book's own one); 0 for HTML books.
    int hits(_BklQuery* q);

    bool isHtml() const { return group == HtmlGroup; }

    void setBkTitle(const char* s);
    void setVersion(const char* s);
    void setTitleTag(const char* s);
    void setChapTag(const char* s);
    void setIndexTag(const char* s);
    void setGlossTag(const char* s);
    void setGranTag(const char* s);
    void setBkType(const char* s);
    void setBkGroup(const char* s);
    void setBHidden(unsigned char flag);
    void setOpened(unsigned char flag);
    void setSelected(unsigned char flag);
    bool selected() const { return isSelected; }
    void setBSrchRes(unsigned char flag) { srchRes = flag; }
    void setBPersonal(unsigned char flag) { personal = flag != 0; }
    void setLastSearch(const char* text, int number);
    void clone(OkBook* other);

    // Search scopes: element names, labels and levels as ";" lists.  The
    // names become query fragments; the labels follow the "allTag" label.
    void setSrchTags(OkStr names, OkStr labels, OkStr levels);

    // Full-text search of the book.  search() returns 0 (also for no hits),
    // -1 when the book cannot be opened, or the engine's error code.
    OkStr getTag(int i);
    int getGran(int i);
    bool bIsValidTag(const char* label);
    bool bHasIndex();
    int search(const char* queryText, int level);
    void prepareEids();
    void prepareResult(unsigned char all, int level);
    int okToAddEid(unsigned long element);
    void initResult();
    unsigned long hitEids(int i);
    // Room of hitElements, in elements; it grows as hits are added.
    int hitCapacity = 0;

    OkStr name;
    OkBookShelf* bookshelf;
    OkStr shelfPath;
    OkStr key;          // shelfPath + "/books/" + name
    OkStr title;
    OkStr version;
    OkStr styleSheet;
    OkStr srchScopes;
    OkStr scopeLabels;
    OkStr scopeLevels;
    bool hidden;
    bool personal;
    unsigned char srchRes;
    bool openedForSearch;
    int type;
    int group;
    OkStr lastQuery;
    OkStr currentScope;
    OkStr chapTag;
    OkStr titleTag;
    OkStr indexTag;
    OkStr glossTag;
    OkStr granTag;
    bool isSelected;
    bool inView;
    unsigned long* sectStart;
    unsigned long* sectEnd;
    unsigned long* sectParent;
    int sectCount;
    int hitCount;
    unsigned long* hitElements;
    _BklBook* bklBook;
    _BklQuery* query;
    int hasIndex;
    unsigned long indexEid;
    unsigned long frontMatterEid;
    OkStr lastSearch;
    int lastSearchNumber;

private:
    void releaseSections();
};

// ---------------------------------------------------------------------------
// Bookshelves
// ---------------------------------------------------------------------------

class OkBookShelf {
public:
    OkBookShelf();
    virtual ~OkBookShelf();
    virtual const char* className() const { return "OkBookShelf"; }

    // Sets path and names, then reads the books; true when it found any.
    bool init(const char* path, OkLibrary* library);
    // Reads "booklist.txt", or the "books" directory when the list cannot
    // be read; true when books were appended.
    bool addNew();
    void checkBookList(OkStr fileName);
    void checkDirectory();
    void setAttributes(OkBook* book, const char* attributes);
    int bkExists(const char* name);
    OkBook* books(int index);
    int booksLen(unsigned char all);
    OkBook* findBkByKey(const char* key);
    bool addNew(OkBook* book, int position);
    bool mvBk(OkBook* book, int position);
    void removeBk(OkBook* book);
    void setBHidden(unsigned char flag) { hidden = flag != 0; }
    void setBooksDisplayed(unsigned char flag) { booksDisplayed = flag != 0; }

    // Full-text search over the selected books of the bookshelf.
    bool selected();
    void setAllBooksSelected(unsigned char flag);
    int search(const char* queryText, int level);
    void prepareResult(OkBook* book, int hits, const char* bookName);
    void initResult();
    int hits();
    int get(int hit);
    int getEid(int hit);
    void close();
    void reallyClose();

    OkStr path;
    OkStr parentDir;    // path up to and including its last "/"
    OkStr displayName;  // dirName with every "_" shown as a blank
    OkStr dirName;      // last component of path
    OkStr resultText;
    OkStr unopenedBooks;
    char** resultEntries;
    OkLibrary* library;
    OkBookArray bookList;
    bool booksDisplayed;
    bool hidden;
    int resultCursor;
};

// ---------------------------------------------------------------------------
// What a full-text search needs of the code that shows it
// ---------------------------------------------------------------------------

// A search runs on the event-loop thread and tells the user about itself
// only through these calls: a wait message with a Cancel button while it
// runs, warnings when a request is refused or finds nothing, and error
// reports.  The help server fills in theSearchHost at start-up (the shared
// dialogs); until then every call does nothing and no search can be
// cancelled.
struct OkSearchHost {
    // A search starts: the wait message "srchWait" goes up, and its Cancel
    // calls OkLibrary::cancelCB with the catalog as client data.
    void (*waitStart)(OkLibrary* library) = [](OkLibrary*) {};
    // Called between books and between hits: lets a Cancel arrive.
    void (*waitPoll)() = [] {};
    // The search ended without a Cancel: the wait message goes.
    void (*waitEnd)() = [] {};
    // A warning by message name: "srchSelectMsg", "srchNoTermsMsg",
    // "srchGeneralMsg", "srchInvalidMsg", "srchNoHitsMsg",
    // "srchNoHitsMsgChk".
    void (*warning)(const char* messageName) = [](const char*) {};
    // An error report with its text, which may be empty: the engine refused
    // a book's query, or books could not be opened for the search.
    void (*error)(const char* text) = [](const char*) {};
};

extern OkSearchHost theSearchHost;

// ---------------------------------------------------------------------------
// The catalog
// ---------------------------------------------------------------------------

class OkLibrary {
public:
    enum { AttrCount = 25 };

    OkLibrary();
    virtual ~OkLibrary();
    virtual const char* className() const { return "OkLibrary"; }

    // Builds the catalog from the bookshelf list (words separated by ":",
    // ";", blanks or tabs); false when no bookshelf yields a book, with
    // *reason (when given) set to the error dialog's message "noShelfsErr"
    // for the caller to post.
    bool init(_BklContext* context, const char* libraryPath, const char* shelfList,
              unsigned char searchEnabled, OkStr* reason = nullptr);
    // Stores the engine context once; in the "C" locale it also registers
    // mangleCB as the engine's text callback.
    void setBklId(_BklContext* context);
    // Adds bookshelves and books not yet known; true when books were added.
    bool addNew(const char* shelfList);
    int bkShlfExists(const char* path);
    int szLibrary(unsigned char all);
    OkBookShelf* bookShelfs(int index);
    int bookShelfsLen() const { return static_cast<int>(shelves.length()); }

    OkBook* find(const char* bookName, const char* shelfDir);
    OkBook* findBkByKey(const char* key);
    OkBook* find(_BklBook* bklBook);

    // The view target.  False when the book is unknown or cannot be
    // opened; in the second case *reason (when given) is what the caller
    // posts in the error dialog (see OkBook::open).
    void initView();
    bool viewBookElement(OkBook* book, unsigned long element, unsigned char newWindow,
                         const char* styleSheet, OkStr* reason = nullptr);
    bool viewBook(OkBook* book, const char* locator, unsigned char newWindow, const char* styleSheet,
                  OkStr* reason = nullptr);
    bool viewBookElement(const char* bookName, const char* shelfDir, unsigned long element,
                         unsigned char newWindow, const char* styleSheet, OkStr* reason = nullptr);
    bool viewBook(const char* bookName, const char* shelfDir, const char* locator,
                  unsigned char newWindow, const char* styleSheet, OkStr* reason = nullptr);

    // The element that a locator ("query(...)", "idmatch(...)", with
    // "parent(", "ancestor(", "lsibling(" or "rsibling(") names; 0: none.
    static unsigned long getAttrib(_BklBook* book, const char* locator, unsigned char exact);
    static unsigned long queryExactMatch(_BklBook* book, _BklQuery* query, const char* text);
    // Engine text callback: shows the characters 183 and 190 as "." and "-".
    static void mangleCB(_BklContext* context, void* clientData, void* arg3, void* text, void* arg5,
                         void* arg6);

    void close();
    void reallyClose();

    // Attribute texts of book lists.
    void initAttrSet();
    void deleteAttrSet();
    char* XelparseAttribute(const char* text, int index, char* buffer, int size);

    // Copies the value of the attribute name of a help-request text (name,
    // "=", the value between double quotes; blanks allowed around "=") into
    // buffer, at most size - 1 characters, and returns buffer.  The name is
    // matched in lower case; the value keeps its case and ends at its
    // closing double quote or at the end of the text.  A missing attribute
    // leaves buffer empty.
    static char* XelparseAttribute(const char* text, const char* name, char* buffer, int size);

    // Search scopes and the index configuration.
    void getIdx();
    void computeCommonTags(OkStr names, OkStr labels, OkStr levels);
    void fixTags();

    // Full-text search over the selected books (see search.cc); what the
    // user is told goes through theSearchHost.
    int getCommonGran(int index);
    bool requestSrch(char* text, int index, OkBookShelf* shelf);
    void search(char* queryText, int level, OkBookShelf* shelf);
    void clearSrch() { initResult(); }
    void initResult();
    bool requestSrchDoc(int hit);
    bool getSrchEntry(int hit, unsigned char flag);
    void checkInvalidBks();
    bool anySelected();
    void setAllSelected(unsigned char flag);
    char* save();
    void setState(char* state);
    void update(OkBookShelf* shelf, OkBook* book);
    void dumpTitle(_BklBook* book, unsigned long element);
    void resetDumpTitle();
    static void cancelCB(Widget widget, XtPointer clientData, XtPointer callData);

    OkStr path;
    OkStr name;
    OkBookShelfArray shelves;
    OkParser* parser;
    _BklContext* context;
    bool searchEnabled;
    bool hitViewRequested;
    bool cancelled;
    int searching;
    int scopeIndex;
    OkStrArray commonScopes;
    OkStr commonLabels;
    OkStr commonLevels;
    OkStrArray indexTags;
    OkStrArray indexParents;
    int totalHits;
    OkStr scratch;
    OkBook* viewBk;
    unsigned long viewElement;
    OkStr viewStyleSheet;
    bool newWindow;
    OkRegEx* attrPatterns[AttrCount];
    void (*resultListener)(OkBookShelf*, OkBook*);
};

// A scope text as a query fragment: "<" and ">" around it, each blank
// between names becoming "> or <" and each comma "> inside <".
OkStr OkScopeFragment(const OkStr& text);

// The part of text at a ";"-separated position, counted from 0 (runs of ";"
// count as one); empty past the end.
OkStr OkListItem(const OkStr& text, int index, char separator = ';');

#endif
