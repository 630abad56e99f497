// Queries over one book and over the books of a collection.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "platform/engine/engine_internal.h"
#include "platform/engine/text_codec.h"

namespace {

// Codes without a case of their own, such as the one for a query that ran but matched nothing,
// share the default text.
const char *outcome(int code) {
    switch (code) {
    case BKL_ERR_STOPWORDS: return "the query holds only stop words";
    case BKL_ERR_SYNTAX: return "the query is malformed";
    case BKL_ERR_NO_TERMS: return "no term of the query is in the book";
    case BKL_ERR_STOPPED: return "the query was given up";
    default: return "the query has no hits";
    }
}

// Makes sure the book's word index is there before a query that reads it:
// it is built on a thread of its own while this thread calls the
// application's wait callback, so the application keeps answering.  False
// when the callback gave the query up.
bool awaitWords(_BklBook *book) {
    const bkl::Book &model = *book->model;
    model.startWords();
    _BklContext *ctx = book->ctx;
    while (!model.waitWords(0)) {
        // The callback is looked up again in each round, so one that is registered or removed
        // while waiting takes effect. It is not called when the index is ready at once or while
        // events are suppressed.
        auto it = ctx->appCallbacks.find(BKL_CB_WAIT);
        if (it != ctx->appCallbacks.end() && ctx->suppressed == 0) {
            BklAppCallback cb = it->second.first;
            int stop = 0;
            cb(ctx, it->second.second, book, &stop, nullptr, nullptr);
            if (stop) return false;
        }
        // Waits a bounded time between two callbacks instead of spinning. The result is ignored
        // because the loop condition asks again.
        model.waitWords(40);
    }
    return true;
}

// The collection's index, read once per context while its files (books.lst
// and freqs/index) stay the same; null when the collection has none (or a
// damaged or unfinished one).
std::shared_ptr<const bkl::CollectionIndex> collectionIndex(_BklContext *ctx, const std::string &dbase) {
    std::string dir = dbase + "/index";
    auto it = ctx->indexes.find(dir);
    if (it != ctx->indexes.end() && it->second && bkl::isCurrent(*it->second, dir))
        return it->second;
    std::shared_ptr<const bkl::CollectionIndex> index = bkl::readCollectionIndex(dir);
    // Only a successful read is kept. After a failed one the stale entry goes too, so the next
    // query tries again. Queries share ownership of their index, so replacing the entry here does
    // not take it away from them.
    if (index) ctx->indexes[dir] = index;
    else ctx->indexes.erase(dir);
    return index;
}

// Lookup handed to candidateBooks, with the index as closure. Null means that no listed book has
// the word. The pointer leads into the index, so the index must outlive its use.
const std::vector<uint32_t> *booksOfWord(const void *closure, const std::u16string &word) {
    const auto *index = static_cast<const bkl::CollectionIndex *>(closure);
    auto it = index->words.find(word);
    return it == index->words.end() ? nullptr : &it->second;
}

bool olderThan(const std::string &path, const struct timespec &t) {
    struct stat st;
    // A missing file cannot have changed, so it counts as older; this matters because both .sgm
    // and .sgml are asked about. Any other failure gives false, which keeps the book from being
    // ruled out. Equal times also give false, since the file may have changed just after it was
    // listed.
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
    return st.st_mtim.tv_sec < t.tv_sec || (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec < t.tv_nsec);
}

// Whether the collection's index tells that the query cannot hold in the
// book: the index lists it, lists it since it last changed, and its number
// is not among the query's candidates.
bool ruledOut(const _BklLibQuery *q, const char *name) {
    // Every doubt in this function ends in false, which merely costs a scan of the book. A wrong
    // true would lose a hit.
    if (!q->index || !q->narrowed) return false;
    auto it = q->index->books.find(bkl::fromNative(name, std::strlen(name)));
    if (it == q->index->books.end()) return false;
    if (std::binary_search(q->candidates.begin(), q->candidates.end(), it->second)) return false;
    std::string dir = q->dbase + "/books/" + name + "/" + name;
    return olderThan(dir + ".sgm", q->index->listed) && olderThan(dir + ".sgml", q->index->listed) &&
           olderThan(q->dbase + "/books/" + name + "/onx/" + name + ".edr", q->index->listed);
}

bool validQuery(const _BklQuery *q) { return q && q->magic == _BklQuery::kMagic; }
bool validLibQuery(const _BklLibQuery *q) { return q && q->magic == _BklLibQuery::kMagic; }

}  // namespace

extern "C" {

// Runs the whole query at once and stores the hits as steps; the sequence calls below just walk
// them. The caller owns the result and frees it with BKLdestroyQuery. Null leaves the reason in
// the context. The last argument is ignored.
_BklQuery *BKLnewQuery(_BklBook *book, const char *text, int) {
    if (!bkl::validBook(book)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no book");
        return nullptr;
    }
    _BklContext *ctx = book->ctx;
    bkl::clearError(ctx);
    if (!text) {
        bkl::setError(ctx, BKL_ERR_SYNTAX, outcome(BKL_ERR_SYNTAX));
        return nullptr;
    }
    try {
        bkl::QueryProgram program;
        int rc = program.parse(bkl::fromNative(text, std::strlen(text)));
        std::vector<bkl::Hit> hits;
        // Only queries that read words wait for the index, so a pure element query is not delayed.
        // Each stage runs only while rc is still 0, so the first failure is the one reported.
        if (rc == 0 && program.usesWords() && !awaitWords(book)) rc = BKL_ERR_STOPPED;
        if (rc == 0) rc = program.run(*book->model, &hits);
        if (rc) {
            bkl::setError(ctx, rc, outcome(rc));
            return nullptr;
        }
        auto q = std::make_unique<_BklQuery>();
        q->book = book;
        const bkl::Book &b = *book->model;
        const bkl::WordIndex *wi = nullptr;
        q->steps.reserve(hits.size());
        for (const bkl::Hit &h : hits) {
            // An element hit keeps this form: the element stands for its own text, with offset and
            // length 0.
            BklHitStep s{h.elem, h.elem, 0, 0};
            if (h.wfirst != bkl::Hit::kNoWord) {
                if (!wi) wi = &b.words();
                const bkl::WordOcc &f = wi->occ[h.wfirst];
                const bkl::WordOcc &l = wi->occ[h.wlast];
                s.textEid = f.text;
                s.offset = f.offset;
                // Within one text node the length runs to the end of the last word: first word at
                // 10, last at 18 with length 5, gives 23 - 10 = 13. When the hit ends in another
                // node, it covers the rest of the first one: with a count of 25, 25 - 10 = 15.
                s.length = (l.text == f.text ? l.offset + l.length : b.nodes[f.text].count) - f.offset;
                // wlast is inclusive, so words 3 to 5 count as 3. Element hits add nothing.
                q->words += h.wlast - h.wfirst + 1;
            }
            q->steps.push_back(s);
        }
        return q.release();
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int BKLqueryGetFreq(_BklQuery *query, int which) {
    if (!validQuery(query)) return -1;
    // 1 asks for the number of hits; any other value gets the number of words they cover.
    return static_cast<int>(which == 1 ? query->steps.size() : query->words);
}

int BKLqueryStartSequence(_BklQuery *query) {
    if (!validQuery(query)) return -1;
    query->cursor = 0;
    return query->steps.empty() ? 1 : 0;
}

int BKLqueryNextSequence(_BklQuery *query, unsigned long *eid, unsigned long *textEid,
                         unsigned long *offset, unsigned long *length) {
    // 1 means the end as well as an invalid query, and the outputs are then left untouched. Output
    // pointers may be null.
    if (!validQuery(query) || query->cursor >= query->steps.size()) return 1;
    const BklHitStep &s = query->steps[query->cursor++];
    if (eid) *eid = s.eid;
    if (textEid) *textEid = s.textEid;
    if (offset) *offset = s.offset;
    if (length) *length = s.length;
    return 0;
}

void BKLdestroyQuery(_BklQuery *query) {
    if (!validQuery(query)) return;
    query->magic = 0;
    delete query;
}

_BklLibQuery *BKLnewLibQuery(_BklContext *ctx, const char *dbase, const char *text, int) {
    if (!bkl::validContext(ctx)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no context");
        return nullptr;
    }
    bkl::clearError(ctx);
    try {
        auto q = std::make_unique<_BklLibQuery>();
        q->ctx = ctx;
        q->dbase = dbase ? dbase : "";
        // A null text is handled as a malformed query instead of being passed to the parser.
        int rc = text ? q->program.parse(bkl::fromNative(text, std::strlen(text))) : BKL_ERR_SYNTAX;
        if (rc) {
            bkl::setError(ctx, rc, outcome(rc));
            return nullptr;
        }
        if (!q->dbase.empty()) q->index = collectionIndex(ctx, q->dbase);
        if (q->index)
            q->narrowed = q->program.candidateBooks(booksOfWord, q->index.get(), &q->candidates);
        return q.release();
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int BKLlibQuery(_BklLibQuery *query, const char *dbase, const char *name, int) {
    if (!validLibQuery(query) || !bkl::validContext(query->ctx)) return 0;
    _BklContext *ctx = query->ctx;
    // The index describes only the query's own collection, so another dbase goes straight to the
    // scan. The name becomes part of file paths in ruledOut, hence no slash.
    if ((!dbase || !*dbase || query->dbase == dbase) && name && *name && !std::strchr(name, '/') &&
        ruledOut(query, name))
        return 0;
    // Scanning the book is this engine's own business: it reports nothing.
    int savedError = ctx->error;
    std::string savedText = ctx->errorText;
    BKLeventSuppress(ctx);
    _BklBook *book = BKLopenCachedBook(ctx, dbase && *dbase ? dbase : query->dbase.c_str(), name);
    BKLeventEnable(ctx);
    // A book that cannot be opened, or for which memory runs out, counts as a match: 0 is kept for
    // books where the query failed or the wait was given up.
    int answer = 1;
    if (book) {
        try {
            std::vector<bkl::Hit> hits;
            if (query->program.usesWords() && !awaitWords(book)) answer = 0;
            else answer = query->program.run(*book->model, &hits) == 0 ? 1 : 0;
        } catch (const std::bad_alloc &) {
            answer = 1;
        }
        BKLcloseCachedBook(book);
    }
    // Restored last, after the book is closed, so that no call made above can leave its error
    // behind.
    ctx->error = savedError;
    ctx->errorText = savedText;
    return answer;
}

void BKLdestroyLibQuery(_BklLibQuery *query) {
    if (!validLibQuery(query)) return;
    query->magic = 0;
    delete query;
}

}  // extern "C"
