// Full-text search over the selected books of the catalog: requests, the
// engine queries per bookshelf and per book, sections and hit elements,
// result titles and hit numbers, results as view targets, the report of
// books that could not be opened, and the state string of hidden
// bookshelves and selected books.

#include "catalog/catalog.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fw/fw.h"

namespace {

// Takes exactly one string argument, the report built by checkInvalidBks, so a reworded text must
// keep its single %s.
const char* const kOpenErrFallback =
    "During the search process, the following books could not\n"
    "be opened for searching from their corresponding bookshelf:\n\n%s\n"
    "They have been 'unselected' for future search operations.\n"
    "The books may be outdated in which case they should be\n"
    "removed.";

// Lets a Cancel of the wait message arrive while the search works.
void checkForCancel() { theSearchHost.waitPoll(); }

// slength counts the terminating null: "abc" has 4 and an empty string has 1.
bool isEmpty(const OkStr& s) { return s.slength <= 1; }

}  // namespace

OkSearchHost theSearchHost;

// ---------------------------------------------------------------------------
// Books
// ---------------------------------------------------------------------------

OkStr OkBook::getTag(int i) { return OkListItem(srchScopes, i - 1); }

// The argument counts from 1 while list items count from 0, and stored levels start at 0. A stored
// 1 is therefore returned as 2, and text without a number gives 1.
int OkBook::getGran(int i) { return std::atoi(OkListItem(scopeLevels, i - 1).data) + 1; }

// Compares whole items, so "Chap" does not match "Chapters". token moves posn past the item it
// returns, which is what ends the loop.
bool OkBook::bIsValidTag(const char* label) {
    if (label == nullptr) return false;
    unsigned posn = scopeLabels.skip(0, ',');
    while (posn < scopeLabels.slength - 1) {
        OkStr item = scopeLabels.token(posn, ',');
        if (item == label) return true;
    }
    return false;
}

bool OkBook::bHasIndex() {
    if (isHtml()) return false;
    // A negative hasIndex means not looked up yet. The answer is kept after the first lookup,
    // which needs an open book; on a closed book with no answer yet the result is false and
    // nothing is stored, so a later call can still find the index.
    if (hasIndex < 0 && bklBook != nullptr) {
        OkStr locator = "<" | indexTag | ">";
        indexEid = OkLibrary::getAttrib(bklBook, locator.data, 0);
        hasIndex = indexEid != 0 ? 1 : 0;
        frontMatterEid = OkLibrary::getAttrib(bklBook, "<FRONTMATTER>", 0);
    }
    return hasIndex == 1;
}

namespace {

// A linear scan run for each candidate hit, so the cost grows with the square of the hits in a
// book. With a count of 0 the array is not read and may be null.
bool contains(const unsigned long* elements, int count, unsigned long element) {
    for (int i = 0; i < count; ++i)
        if (elements[i] == element) return true;
    return false;
}

}  // namespace

// Appends one hit element, growing the array as needed: the number of hits
// of a book's query has nothing to do with the number of its sections.
static void addHit(OkBook* book, unsigned long element) {
    // A capacity left over from an earlier array must not count once the array is gone.
    if (book->hitElements == nullptr) book->hitCapacity = 0;
    if (book->hitCount >= book->hitCapacity) {
        // Goes to 8 from anything below 4 and doubles from there: 1, 8, 16, 32.
        const int room = book->hitCapacity < 4 ? 8 : book->hitCapacity * 2;
        unsigned long* grown = new unsigned long[static_cast<size_t>(room)];
        if (book->hitCount > 0) std::memcpy(grown, book->hitElements, sizeof(unsigned long) * book->hitCount);
        delete[] book->hitElements;
        book->hitElements = grown;
        book->hitCapacity = room;
    }
    book->hitElements[book->hitCount++] = element;
}

// Builds the section table that okToAddEid and prepareResult work on. The engine is asked for the
// granTag elements, or for the titles when there is no granTag, leaving out those inside the
// index: "<TITLE> not inside <INDEX>".
void OkBook::prepareEids() {
    OkStr pattern = "<" | (isEmpty(granTag) ? titleTag : granTag) | ">";
    if (bHasIndex()) pattern = pattern | " not inside <" | indexTag | ">";
    _BklQuery* q = BKLnewQuery(bklBook, pattern.data, 0);
    int capacity = 1;
    if (q != nullptr) {
        const int n = BKLqueryGetFreq(q, 1);
        // One slot more than the query's hits, for the whole-book entry at 0. If the query fails,
        // the table still has room for that entry.
        if (n > 0) capacity = n + 1;
    }
    releaseSections();
    sectStart = new unsigned long[static_cast<size_t>(capacity)];
    sectEnd = new unsigned long[static_cast<size_t>(capacity)];
    sectParent = new unsigned long[static_cast<size_t>(capacity)];
    // Entry 0 stands for the whole book, whose root is element 1. It is the fallback for hits
    // outside the other sections, and it keeps sectCount above 0, which prepareResult reads as
    // "table built".
    sectStart[0] = 1;
    sectEnd[0] = BKLgetNumElements(bklBook, 1) + 1;
    sectParent[0] = 1;
    sectCount = 1;
    if (q != nullptr) {
        unsigned long first = 0, second = 0;
        // The capacity test keeps the writes inside the arrays even if the engine yields more
        // sequences than the frequency announced.
        while (sectCount < capacity && BKLqueryNextSequence(q, &first, &second, nullptr, nullptr) == 0) {
            if (second == 0 || second == 1) continue;
            // What is stored is the title element, since that is what a hit shows and opens. A
            // plain title query delivers it directly; for a granTag the title is looked up as a
            // child of the section found.
            unsigned long element = isEmpty(granTag) ? second : BKLgetNamedChild(bklBook, first, titleTag.data);
            const unsigned long parent = BKLgetParent(bklBook, element);
            sectStart[sectCount] = element;
            sectParent[sectCount] = parent;
            sectEnd[sectCount] = BKLgetNumElements(bklBook, parent) + element;
            ++sectCount;
        }
        BKLdestroyQuery(q);
    }
    hitElements = new unsigned long[static_cast<size_t>(capacity)];
    hitCapacity = capacity;
    hitCount = 0;
}

// Maps a hit to the index of the section to list, or -1 if it is to be dropped. The search runs
// backwards, so the later entry wins where ranges overlap: with ranges 2 to 50 and 10 to 20 stored
// in that order, element 12 belongs to the second. If no range fits, k stays 0, the whole book.
int OkBook::okToAddEid(unsigned long element) {
    // The index is taken to reach to the end of the book, so everything from its first element on
    // is dropped.
    if (bHasIndex() && indexEid != 0 && element >= indexEid) return -1;
    int k = 0;
    for (int i = sectCount - 1; i > 0; --i)
        if (sectParent[i] <= element && element <= sectEnd[i]) {
            k = i;
            break;
        }
    if (sectCount == 0) return -1;
    // Keeps a section from being listed twice, however many hits fall into it.
    if (contains(hitElements, hitCount, sectStart[k])) return -1;
    return k;
}

// Fills hitElements in one of three ways: with the sections of the table if the first argument is
// set, with the sections that contain hits below level 2, or with the hit elements themselves from
// level 2 up.
void OkBook::prepareResult(unsigned char all, int level) {
    if (isHtml() || bklBook == nullptr) return;
    if (sectCount == 0) prepareEids();
    hitCount = 0;
    // The whole-book entry is listed here only when the book has no other section.
    const int first = sectCount > 1 ? 1 : 0;
    if (all) {
        for (int k = first; k < sectCount; ++k) addHit(this, sectStart[k]);
        return;
    }
    if (query == nullptr || BKLqueryStartSequence(query) != 0) return;
    OkLibrary* library = bookshelf != nullptr ? bookshelf->library : nullptr;
    const bool hasIdx = bHasIndex() && indexEid != 0;
    for (;;) {
        // The poll must come before the flag is read, since a waiting Cancel is delivered by it.
        // After a cancel the hits found so far stay in the array, and OkBookShelf::search does not
        // pass them on.
        checkForCancel();
        if (library != nullptr && library->cancelled) break;
        unsigned long element = 0;
        if (BKLqueryNextSequence(query, &element, nullptr, nullptr, nullptr) != 0) break;
        if (level < 2) {
            if (element == 0 || element == 1) continue;
            const int k = okToAddEid(element);
            if (k >= 0) addHit(this, sectStart[k]);
        } else {
            if (contains(hitElements, hitCount, element)) continue;
            if (hasIdx && element >= indexEid) continue;
            addHit(this, element);
        }
    }
}

// Returns 0 when the search ran or there was nothing to do, -1 when the book could not be opened,
// and otherwise the engine's error code, after reporting it. Callers treat the three differently:
// -1 unselects the book, while another code ends the search.
int OkBook::search(const char* queryText, int level) {
    if (isHtml()) return 0;
    openedForSearch = false;
    OkLibrary* library = bookshelf != nullptr ? bookshelf->library : nullptr;
    const bool cancelledNow = library != nullptr && library->cancelled;
    if (hidden || queryText == nullptr || *queryText == '\0' || cancelledNow) return 0;
    if (bklBook == nullptr) {
        if (!open()) return -1;  // listed as unopened by the caller
        openedForSearch = true;
    }
    // A Cancel may have come in while the book was being opened. openedForSearch is already set,
    // so OkLibrary::search closes the book all the same.
    if (library != nullptr && library->cancelled) return 0;
    // The leading colon only marks a raw query and is not meant for the engine: ":<TITLE>" is run
    // as "<TITLE>".
    lastQuery = queryText[0] == ':' ? queryText + 1 : queryText;
    if (query != nullptr) BKLdestroyQuery(query);
    query = BKLnewQuery(bklBook, lastQuery.data, 0);
    if (query == nullptr) {
        const int code = BKLgetError(library != nullptr ? library->context : nullptr);
        // A query given up because the search was cancelled has no hits either.
        if (code == BKL_ERR_NO_TERMS || code == BKL_ERR_NO_HITS || code == BKL_ERR_STOPPED) return 0;
        OkStr message;
        if (code == BKL_ERR_STOPWORDS || code == BKL_ERR_SYNTAX) {
            const char* resource = code == BKL_ERR_STOPWORDS ? "srchStoplistErr" : "srchQueryErr";
            // The resource text is used as a format for the book's name, so it is first checked to
            // take one string; the plain "%s" stands in otherwise.
            message = OkStr(name.data, OkCheckedFormat(FwGetResource(resource, "OkBook"), "s", "%s"));
        }
        theSearchHost.error(message.data);
        return code;
    }
    if (library == nullptr || !library->cancelled) prepareResult(0, level);
    return 0;
}

void OkBook::initResult() {
    if (query != nullptr) BKLdestroyQuery(query);
    query = nullptr;
    lastQuery = "";
    // sectCount above 0 means the array has at least one slot. The section table itself is kept,
    // so the next search can use it again.
    if (sectCount > 0 && hitElements != nullptr) hitElements[0] = 1;
    hitCount = 0;
    setLastSearch("", 0);
}

// Out-of-range numbers answer 1, the root, so a caller with a bad index is led to the start of the
// book: with one hit, hitEids(5) is 1.
unsigned long OkBook::hitEids(int i) {
    if (hitElements == nullptr || i < 0 || i >= hitCount) return 1;
    return hitElements[i];
}

// ---------------------------------------------------------------------------
// Bookshelves
// ---------------------------------------------------------------------------

bool OkBookShelf::selected() {
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (bookList[i]->selected()) return true;
    return false;
}

void OkBookShelf::setAllBooksSelected(unsigned char flag) {
    for (unsigned i = 0; i < bookList.length(); ++i) bookList[i]->setSelected(flag);
}

int OkBookShelf::hits() {
    int total = 0;
    for (unsigned i = 0; i < bookList.length(); ++i) total += bookList[i]->hitCount;
    return total;
}

// Finds the book that holds a hit, counted from 1 within this bookshelf. With 2, 0 and 3 hits per
// book, hit 3 passes the running totals 2 and 2 and stops at 5, giving book 2. Books without hits
// are stepped over; a number outside the range gives -1.
int OkBookShelf::get(int hit) {
    if (hit < 1) return -1;
    int total = 0;
    for (unsigned i = 0; i < bookList.length(); ++i) {
        total += bookList[i]->hitCount;
        if (hit <= total) return static_cast<int>(i);
    }
    return -1;
}

// Despite its name it returns a position for OkBook::hitEids, not an element. With 2, 0 and 3 hits
// per book, hit 3 gives 3 - 2 - 1 = 0, the first hit of the third book. It must count in the same
// way as get, as getSrchEntry combines the two.
int OkBookShelf::getEid(int hit) {
    if (hit < 1) return -1;
    int total = 0;
    for (unsigned i = 0; i < bookList.length(); ++i) {
        const int n = bookList[i]->hitCount;
        if (hit <= total + n) return hit - total - 1;
        total += n;
    }
    return -1;
}

void OkBookShelf::initResult() {
    resultText = "";
    resultCursor = 0;
    // The entries point into resultText and are not freed one by one. The array comes from malloc
    // in search, hence free and not delete.
    std::free(resultEntries);
    resultEntries = nullptr;
}

void OkBookShelf::prepareResult(OkBook* book, int hitsOfBook, const char* bookName) {
    std::string prefix;
    // A book name of 100 characters or more gets no prefix, just like a null name.
    if (bookName != nullptr && std::strlen(bookName) < 100)
        prefix = std::string(displayName.data) + " - " + bookName + ": ";
    // The text holds a null after each title, so its length must come from slength; strlen would
    // stop after the first title.
    std::string text(resultText.data, resultText.slength > 0 ? resultText.slength - 1 : 0);
    text.resize(static_cast<size_t>(resultCursor));
    for (int i = 0; i < hitsOfBook; ++i) {
        checkForCancel();
        if (library->cancelled) break;
        const unsigned long element = book->hitEids(i);
        if (element == 0) {
            text += ' ';
        } else {
            library->resetDumpTitle();
            library->dumpTitle(book->bklBook, element);
            // The hit element has no text of its own. Its title child is tried first, then an
            // enclosing title.
            if (isEmpty(library->scratch)) {
                unsigned long titled = BKLgetNamedChild(book->bklBook, element, book->titleTag.data);
                if (titled == 0) titled = BKLgetNamedAncestor(book->bklBook, element, book->titleTag.data);
                if (titled != 0) library->dumpTitle(book->bklBook, titled);
            }
            text += prefix;
            text += library->scratch.data;
        }
        // Each title ends in its own null, so that search can point its entries straight into the
        // text.
        text += '\0';
    }
    resultCursor = static_cast<int>(text.size());
    resultText = OkStr(text.data(), static_cast<unsigned>(text.size()));
}

// Searches the selected books one after the other and hands the titles of each book with hits to
// the listener before going on to the next. A book that cannot be opened is noted and skipped;
// another error ends the loop and is returned.
int OkBookShelf::search(const char* queryText, int level) {
    unopenedBooks = "";
    int selectedBooks = 0;
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (bookList[i]->selected()) ++selectedBooks;
    if (selectedBooks == 0) return 0;

    OkStr forLibrary(queryText);
    // The library query gets a blank in place of the raw mark, while the books get the query
    // unchanged and strip the colon themselves.
    if (forLibrary.slength > 1 && forLibrary.data[0] == ':') forLibrary.data[0] = ' ';
    _BklLibQuery* libQuery = nullptr;
    // With several books, one query over the bookshelf comes first, so that books it rules out
    // need not be opened. Without it, each selected book is simply searched.
    if (selectedBooks > 1) libQuery = BKLnewLibQuery(library->context, path.data, forLibrary.data, 1);

    int code = 0;
    for (unsigned i = 0; i < bookList.length(); ++i) {
        checkForCancel();
        if (library->cancelled) break;
        OkBook* book = bookList[i];
        if (!book->selected()) continue;
        if (libQuery != nullptr && BKLlibQuery(libQuery, path.data, book->name.data, 0) == 0) continue;
        code = book->search(queryText, level);
        if (code == 0) {
            if (book->hitCount > 0 && !library->cancelled) {
                const int n = book->hitCount;
                // Drops the titles of the book before, so the numbering of resultEntries starts at
                // 0 for each book.
                initResult();
                resultEntries = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(n)));
                prepareResult(book, n, book->name.data);
                int entry = 0;
                const unsigned used = static_cast<unsigned>(resultCursor);
                // Steps from null to null: for "About" and "Use" the entries start at offsets 0
                // and 6, and the loop ends at 10. resultText must not change while these pointers
                // are in use.
                for (unsigned at = 0; at < used && entry < n;) {
                    resultEntries[entry++] = resultText.data + at;
                    at += static_cast<unsigned>(std::strlen(resultText.data + at)) + 1;
                }
                // A cancel can leave fewer titles than hits; the listener has to expect null
                // entries.
                for (; entry < n; ++entry) resultEntries[entry] = nullptr;
                library->totalHits += n;
                // The entries are valid only during this call, so a listener must copy the titles
                // it wants to keep.
                library->update(this, book);
            }
        } else if (code == -1) {
            if (!isEmpty(unopenedBooks)) unopenedBooks.append(", ");
            unopenedBooks.append(book->name.data);
            book->setSelected(0);
            // An unopened book is not a failure of the search, so the code must not reach the
            // caller.
            code = 0;
        } else {
            break;
        }
    }
    if (libQuery != nullptr) BKLdestroyLibQuery(libQuery);
    // The titles are only for the result listener; they go on every return.
    initResult();
    return code;
}

// ---------------------------------------------------------------------------
// The catalog
// ---------------------------------------------------------------------------

int OkLibrary::getCommonGran(int index) { return std::atoi(OkListItem(commonLevels, index, ',').data) + 1; }

bool OkLibrary::anySelected() {
    for (unsigned i = 0; i < shelves.length(); ++i)
        if (shelves[i]->selected()) return true;
    return false;
}

void OkLibrary::setAllSelected(unsigned char flag) {
    for (unsigned i = 0; i < shelves.length(); ++i) shelves[i]->setAllBooksSelected(flag);
}

// Called with both arguments null once a request is finished, which tells the listener that no
// more books follow.
void OkLibrary::update(OkBookShelf* shelf, OkBook* book) {
    if (resultListener != nullptr) resultListener(shelf, book);
}

void OkLibrary::cancelCB(Widget, XtPointer clientData, XtPointer) {
    // Only raises the flag; the search loops see it at their next test and wind up in order,
    // closing books and queries.
    if (clientData != nullptr) static_cast<OkLibrary*>(clientData)->cancelled = true;
}

// Checks a request, turns the user's text into an engine query and runs it. True means that the
// search was run, even if it found nothing, was cancelled or met an engine error.
bool OkLibrary::requestSrch(char* text, int index, OkBookShelf* shelf) {
    if (searching || !searchEnabled) return false;
    // Refuses a second request made from a callback during the search. Each return below has to
    // clear it, or later requests would be turned away silently.
    searching = 1;
    if (shelf == nullptr ? !anySelected() : !shelf->selected()) {
        searching = 0;
        theSearchHost.warning("srchSelectMsg");
        return false;
    }
    OkStr queryText(text != nullptr ? text : "");
    if (isEmpty(queryText)) {
        searching = 0;
        theSearchHost.warning("srchNoTermsMsg");
        return false;
    }
    const bool raw = queryText.data[0] == ':';
    if (!raw) {
        if (parser == nullptr) parser = new OkParser;
        const int code = parser->parse(queryText.data);
        queryText = parser->result;
        if (code == -1) {
            searching = 0;
            theSearchHost.warning("srchGeneralMsg");
            return false;
        }
        if (code != 0 || isEmpty(queryText)) {
            searching = 0;
            theSearchHost.warning("srchInvalidMsg");
            return false;
        }
    }
    scopeIndex = index;
    int level = 0;
    // Index 0 means no scope. With levels "0,0,1," index 2 gives level 2, so hit elements are
    // listed, while index 1 gives level 1 and lists sections.
    if (index > 0 && static_cast<unsigned>(index) < commonScopes.length() && !raw) {
        level = getCommonGran(index);
        queryText = queryText | " inside " | commonScopes[static_cast<unsigned>(index)];
    }
    search(queryText.data, level, shelf);
    // Cleared before the final update, so the listener may already start a new request from there.
    searching = 0;
    update(nullptr, nullptr);
    return true;
}

void OkLibrary::search(char* queryText, int level, OkBookShelf* shelf) {
    clearSrch();
    theSearchHost.waitStart(this);
    int code = 0;
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* s = shelves[i];
        if (shelf != nullptr ? s != shelf : !s->selected()) continue;
        code = s->search(queryText, level);
        for (unsigned k = 0; k < s->bookList.length(); ++k) {
            OkBook* book = s->bookList[k];
            // Closes the books that were opened just for this search and leaves those the user had
            // open. It runs before the break below, so a cancel or an error does not leave them
            // open. The hit elements are still needed afterwards by getSrchEntry.
            if (book->openedForSearch) {
                book->closeView();
                book->openedForSearch = false;
            }
        }
        if (shelf == nullptr && (code != 0 || cancelled)) break;
    }
    // A Cancel has already taken the wait message down.
    if (!cancelled) theSearchHost.waitEnd();
    if (code == 0) {
        if (!cancelled && totalHits == 0)
            theSearchHost.warning(scopeIndex < 1 ? "srchNoHitsMsg" : "srchNoHitsMsgChk");
    } else {
        // After an engine error the hits of the books already searched are dropped too.
        clearSrch();
    }
    checkInvalidBks();
}

void OkLibrary::initResult() {
    totalHits = 0;
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* s = shelves[i];
        s->initResult();
        for (unsigned k = 0; k < s->bookList.length(); ++k) s->bookList[k]->initResult();
    }
    // A flag left from the last search would stop the next one before its first book.
    cancelled = false;
    hitViewRequested = false;
}

bool OkLibrary::requestSrchDoc(int hit) {
    initView();
    return getSrchEntry(hit, 1);
}

// Turns a hit number into a view target. Numbers start at 1 and run through the bookshelves in
// order: with 4 and 3 hits, hit 6 is hit 2 of the second bookshelf. A number outside the range
// returns false.
bool OkLibrary::getSrchEntry(int hit, unsigned char flag) {
    initView();
    hitViewRequested = flag != 0;
    int total = 0;
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* s = shelves[i];
        const int n = s->hits();
        if (hit > total && hit <= total + n) {
            OkBook* book = s->books(s->get(hit - total));
            if (book == nullptr) return false;
            viewBk = book;
            viewElement = book->hitEids(s->getEid(hit - total));
            viewStyleSheet = book->styleSheet;
            newWindow = false;
            return true;
        }
        total += n;
    }
    return false;
}

// Puts the unopened books of the bookshelves into one message and empties the lists, so that a
// book is reported once.
void OkLibrary::checkInvalidBks() {
    std::string report;
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* s = shelves[i];
        if (isEmpty(s->unopenedBooks)) continue;
        if (!report.empty()) report += "\n\n";
        report += s->displayName.data;
        report += ":\n\n     ";
        report += s->unopenedBooks.data;
        s->unopenedBooks = "";
    }
    if (report.empty()) return;
    report += "\n\n";
    const char* format = FwGetResource("srchOpenErr", "OkLibrary");
    const bool missing = format == nullptr || *format == '\0';
    // The resource is used as a format only if it takes one string; otherwise the built-in text is
    // used.
    OkStr message(report.c_str(), missing ? kOpenErrFallback : OkCheckedFormat(format, "s", kOpenErrFallback));
    theSearchHost.error(message.data);
}

void OkLibrary::resetDumpTitle() { scratch = ""; }

// Collects the text below an element into scratch, depth first and joined by blanks. Callers reset
// scratch beforehand, since text is added to what is there.
void OkLibrary::dumpTitle(_BklBook* book, unsigned long element) {
    char tag[256];
    if (BKLgetTag(book, element, tag, sizeof tag) < 0) return;
    if (std::strcmp(tag, "#CDATA") == 0) {
        char text[256];
        if (BKLgetAllText(book, element, text, sizeof text) < 0) return;
        // The length is tested before appending, so the title can run past 256 by one more piece.
        // A piece equal to the whole text so far is left out.
        if (scratch.slength - 1 < 256 && scratch != text) {
            if (!isEmpty(scratch)) scratch.append(' ');
            scratch.append(text);
        }
        return;
    }
    unsigned long child = BKLgetFirstChild(book, element);
    if (child == 0) return;
    dumpTitle(book, child);
    for (unsigned long sister = BKLgetRightSister(book, child); sister != 0;
         sister = BKLgetRightSister(book, sister)) {
        dumpTitle(book, sister);
        if (scratch.slength - 1 >= 256) break;
    }
}

// Writes "path,0;" for a hidden bookshelf and "path:book;" for a selected book. The result lives
// in scratch, so it must be copied before the next save or dumpTitle.
char* OkLibrary::save() {
    scratch = "";
    for (unsigned i = 0; i < shelves.length(); ++i) {
        OkBookShelf* s = shelves[i];
        if (s->hidden) scratch = scratch | s->path | ",0;";
        for (unsigned k = 0; k < s->bookList.length(); ++k)
            if (s->bookList[k]->selected()) scratch = scratch | s->path | ":" | s->bookList[k]->name | ";";
    }
    return scratch.data;
}

// Reads the string written by save. Null displays and selects everything. Items only hide
// bookshelves and select books and undo nothing, so the result adds to the state already set.
void OkLibrary::setState(char* state) {
    if (state == nullptr) {
        for (unsigned i = 0; i < shelves.length(); ++i) {
            shelves[i]->setBooksDisplayed(1);
            shelves[i]->setAllBooksSelected(1);
        }
        return;
    }
    if (state[0] == ';') return;
    OkStr text(state);
    unsigned posn = text.skip(0, ';');
    while (posn < text.slength - 1) {
        OkStr item = text.token(posn, ';');
        // For "/a/Shelf:Guide" the colon is at 8, first becomes "/a/Shelf" and second "Guide".
        unsigned colon = item.next(0, ':');
        OkStr first = item.head(colon);
        OkStr second;
        if (colon < item.slength - 1) {
            unsigned after = colon + 1;
            second = item.extract(after, item.next(after, ':') - after);
        }
        const OkStr& shelfItem = isEmpty(first) ? item : first;
        unsigned comma = shelfItem.next(0, ',');
        OkStr shelfPath = shelfItem.head(comma);
        if (comma < shelfItem.slength - 1) {
            // For "/a/Shelf,0" the comma is at 8 and slength is 11, so the tail is 11 - 2 - 8 = 1
            // character, the "0".
            OkStr flag = shelfItem.tail(shelfItem.slength - 2 - comma);
            if (flag == "0")
                for (unsigned i = 0; i < shelves.length(); ++i)
                    if (shelves[i]->path == shelfPath) shelves[i]->setBHidden(1);
        }
        if (!isEmpty(second)) {
            OkBook* book = find(second.data, isEmpty(shelfPath) ? first.data : shelfPath.data);
            // A book that is no longer in the catalog is passed over, so an outdated state string
            // does no more than select less.
            if (book != nullptr) {
                book->setSelected(1);
                if (book->bookshelf != nullptr) book->bookshelf->setBooksDisplayed(1);
            }
        }
    }
}
