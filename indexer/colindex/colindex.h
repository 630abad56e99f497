// Collection indexer: builds the index directory of one book collection:
// the book list record base "books.lst", the word index "freqs" (each
// book's vocabulary with counts, one posting per book) and the word index
// "elems" (the listed elements of each book: the element's tag and the
// words of its text, one posting per element).
//
// books.lst records (keys UCS-2, first unit the record kind):
//   1 under-name "#" book  -> tags indexed under that name, "#"-joined, UTF-8
//   2 book number ("%ld")  -> book name, UTF-8
//   3 book name            -> 8 bytes big-endian: book number, counter after
//                             the book's last element
//   4 "localePlm"          -> the default locale name
// Books and elements share one counter: a book takes N, its elements N+1 to
// N+k, and the next book N+k+2.
//
// Statuses are the engine's 32-bit HRESULT-like values below; 0 is success.
#ifndef INDEXER_COLINDEX_COLINDEX_H
#define INDEXER_COLINDEX_COLINDEX_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "indexer/ibase/ibase.h"
#include "platform/enginelib/enginelib.h"
#include "indexer/wordindex/wordindex.h"

constexpr int32_t kColOk = 0;
constexpr int32_t kColNotImplemented = (int32_t)0x80004001;  // document class without reader
constexpr int32_t kColFail = (int32_t)0x80004005;
constexpr int32_t kColUnexpected = (int32_t)0x8000ffff;
constexpr int32_t kColOutOfMemory = (int32_t)0x80041001;

// What addBook indexes.
enum COLaddHow { COL_VOCAB = 0, COL_ELEMS = 1, COL_BOTH = 2 };

// One entry of a book's element list: a tag and the name it is indexed
// under (empty: its own name), in the list's order.
using ElementList = std::vector<std::pair<std::string, std::string>>;

// Receives the indexer's messages (group "colindex"): severity, number and
// its argument; a negative return ends the call that reported.
using ColReporter = std::function<int(int severity, int number, const std::string &arg)>;

class ColIndexer {
public:
    // Removes and makes the directory anew, creates books.lst (with its
    // locale record) and the two word indexes; *status tells the outcome.
    ColIndexer(int32_t *status, const std::string &directory, ColReporter reporter = nullptr);
    ~ColIndexer();
    ColIndexer(const ColIndexer &) = delete;
    ColIndexer &operator=(const ColIndexer &) = delete;

    // Indexes the book `collection`/books/`book`, opened by its document
    // class (indexer/documents/documents.h).  The book name must be one
    // path component.  Returns 0, kColNotImplemented (a class without a
    // reader; "Zur2xDocument" at once unless OnxEliminateWarnings is set),
    // kColUnexpected (missing name, book already listed) or another
    // negative status (the book does not open or read).
    int32_t addBook(const std::string &collection, const std::string &book, const GUID &cls,
                    int how, const ElementList *list);
    // Restructures and closes books.lst, ends and closes both word indexes.
    int32_t finishBuild();
    // Why the last addBook failed, in words for the user ("" after success).
    const std::string &failure() const { return failure_; }

    int32_t counter() const { return counter_; }

private:
    struct Doc;
    int32_t addVocab(const Doc &doc);
    int32_t addElems(const Doc &doc, const ElementList &list);
    int32_t updateIbase(const ElementList *list, const std::string &book);
    int report(int severity, int number, const std::string &arg);
    int32_t fail(int32_t status, const std::string &why);

    std::string directory_;
    _Ibase *books_ = nullptr;
    _Index *freqs_ = nullptr;
    _Index *elems_ = nullptr;
    int32_t counter_ = 1;
    int32_t book_ = 0;
    std::string locale_;
    ColReporter reporter_;
    std::string failure_;
};

#endif
